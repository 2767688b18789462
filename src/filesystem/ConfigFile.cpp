#include "filesystem/ConfigFile.h"

#include "core/Debug.h"
#include "core/FastString.h"
#include "core/StlExSmallVector.h"
#include "core/StlExString.h"
#include "core/Utf8.h"
#include "filesystem/ByteStream.h"
#include "filesystem/FilePathHDRaw.h"
#include "filesystem/OSFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

namespace
{
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

void Trim(std::string& s)
{
    size_t begin = 0;
    while (begin < s.size() && IsBlank(s[begin]))
        ++begin;
    size_t end = s.size();
    while (end > begin && IsBlank(s[end - 1]))
        --end;
    s = s.substr(begin, end - begin);
}

void Lower(std::string& s)
{
    for (char& c : s)
        c = FastString::ToLower(c);
}

// Lower case, cut to the longest name kept.
std::string KeyOf(const char* key)
{
    std::string k(key, strnlen(key, ConfigFile::MaxNameLength));
    Lower(k);
    return k;
}

bool HasLineBreak(const char* s)
{
    return strpbrk(s, "\r\n") != nullptr;
}

// The wide encoding a text is saved in, by its byte-order mark or, without one, by the NULs of its
// characters; null for a text of bytes, UTF-8 or ASCII. UTF-32 first: its little-endian mark begins
// with UTF-16's.
const char* WideEncoding(std::string_view text)
{
    struct Mark
    {
        std::string_view bytes;
        const char* encoding;
    };
    static constexpr Mark kMarks[] = {
        {{"\xFF\xFE\0\0", 4}, "UTF-32, little endian"},
        {{"\0\0\xFE\xFF", 4}, "UTF-32, big endian"},
        {"\xFF\xFE", "UTF-16, little endian"},
        {"\xFE\xFF", "UTF-16, big endian"},
    };
    for (const Mark& mark : kMarks)
        if (text.starts_with(mark.bytes))
            return mark.encoding;
    // Without a mark: the whole text, every character one byte of Latin-1 and NULs. Only the whole
    // text: what this reader wrote ends in a blank line, which no such text does, so it never
    // refuses a file it wrote, whatever bytes its names hold.
    auto widened = [&](size_t width, size_t at)
    {
        if (text.empty() || text.size() % width != 0)
            return false;
        for (size_t c = 0; c < text.size(); c += width)
            for (size_t b = 0; b < width; ++b)
                if ((text[c + b] == '\0') != (b != at))
                    return false;
        return true;
    };
    if (widened(4, 0))
        return "UTF-32, little endian";
    if (widened(4, 3))
        return "UTF-32, big endian";
    if (widened(2, 0))
        return "UTF-16, little endian";
    if (widened(2, 1))
        return "UTF-16, big endian";
    return nullptr;
}

bool HasEdgeBlank(const char* s)
{
    const size_t n = strlen(s);
    return n > 0 && (IsBlank(s[0]) || IsBlank(s[n - 1]));
}
} // namespace

ConfigFile::ConfigFile(const char* fileName)
{
    Load(fileName);
}

bool ConfigFile::Load(const char* fileName)
{
    if (!fileName)
        return IsLoaded();
    m_fileName = fileName;
    // A file that does not open says why through the system's reason of this open alone.
    OSFile::SetLastError(0);
    ByteStreamPtr stream(FilePathHDRaw::OpenStream(fileName, ByteStream::Mode_Read, true));
    Read(stream.get());
    return IsLoaded();
}

bool ConfigFile::Read(ByteStream* stream)
{
    m_sections.clear();
    m_currentSection.clear();
    m_loaded = 0;
    m_byteOrderMark = false;
    m_unreadEncoding = nullptr;
    if (!stream)
        return false;

    std::string text;
    char block[4096];
    for (;;)
    {
        const u32 n = stream->Read(block, sizeof block);
        if (n == 0)
            break;
        text.append(block, n);
    }
    m_unreadEncoding = WideEncoding(text);
    if (m_unreadEncoding)
        return false;
    // Editors on Windows start UTF-8 files with a byte-order mark; it is no part of the first line.
    if (text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0)
    {
        m_byteOrderMark = true;
        text.erase(0, kByteOrderMark.size());
    }

    Section* receiving = nullptr;
    m_repeated.clear();
    m_valuesWithNul.clear();
    m_lines.clear();
    m_inRepeat = false;
    u32 lineNumber = 0;
    size_t pos = 0;
    while (pos < text.size())
    {
        // A line is read whole, however long: a value cut at some length would pass the limits
        // of what it names as another, shorter value.
        const size_t lf = std::min(text.find('\n', pos), text.size());
        std::string line = text.substr(pos, lf - pos);
        pos = lf + 1;
        ParseLine(line, lineNumber, stream->GetName(), receiving);
        ++lineNumber;
    }

    if (!m_sections.empty())
        m_currentSection = m_sections.begin()->first;
    m_loaded = 1;
    return true;
}

void ConfigFile::ParseLine(std::string& line, u32 lineNumber, const char* streamName, Section*& receiving)
{
    Trim(line);
    if (line.empty() || line[0] == ';')
        return;
    if (line[0] == '[')
    {
        if (line.size() < 2 || line.back() != ']')
        {
            dbTrace("Failed to read line %d from %s", int(lineNumber), streamName);
            return;
        }
        std::string name = line.substr(1, line.size() - 2);
        Lower(name);
        Trim(name);
        auto found = m_sections.find(name);
        m_inRepeat = found != m_sections.end();
        if (m_inRepeat)
        {
            dbTrace("Duplicate section at line %d from %s", int(lineNumber), streamName);
            m_repeated.push_back({name, lineNumber + 1, {}});
        }
        else
        {
            found = m_sections.emplace(name, Section()).first;
            m_lines.emplace(std::make_pair(name, std::string()), lineNumber + 1);
        }
        receiving = &found->second;
        m_receivingName = found->first;
        return;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0)
    {
        dbTrace("Failed to read line %d from %s", int(lineNumber), streamName);
        return;
    }
    if (!receiving)
    {
        dbTrace("Key outside section at line %d from %s", int(lineNumber), streamName);
        return;
    }
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    Lower(key);
    Trim(key);
    Trim(value);
    // A repeated key keeps its first value.
    const bool nul = value.find('\0') != std::string::npos;
    const auto [at, added] = receiving->emplace(std::move(key), std::move(value));
    if (added && m_inRepeat)
        m_repeated.back().keys.push_back(at->first);
    if (added)
        m_lines.emplace(std::make_pair(m_receivingName, at->first), lineNumber + 1);
    if (added && nul)
        m_valuesWithNul.push_back({m_receivingName, at->first, lineNumber + 1});
}

u32 ConfigFile::GetLine(const std::string& section, const std::string& key) const
{
    const auto found = m_lines.find({section, key});
    return found == m_lines.end() ? 0 : found->second;
}

bool ConfigFile::Write(const char* fileName) const
{
    const std::string name = fileName ? std::string(fileName) : m_fileName;
    // Only the owner's write bit is added: the file's other permissions stay as they were.
    const std::string native = OSFile::ToNativePath(name.c_str());
    struct stat info;
    if (!native.empty() && stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        !(info.st_mode & S_IWUSR))
        chmod(native.c_str(), (info.st_mode & 07777) | S_IWUSR);

    OSFileWholeWrite whole; // the file takes its name only once written whole
    ByteStreamPtr stream(FilePathHDRaw::OpenStream(name.c_str(), ByteStream::Mode_Write, false));
    const bool opened = bool(stream);
    if (opened && Write(*stream) && stream->Close())
        return true;
    dbWarningf(opened ? "Couldn't write config file %s%s" : "Couldn't open config file %s for writing%s",
               name.c_str(), OSFile::GetLastErrorSuffix().c_str());
    return false;
}

bool ConfigFile::Write(ByteStream& stream) const
{
    // Appended byte for byte: whatever was read is written back unchanged, the mark included.
    std::string text(m_byteOrderMark ? kByteOrderMark : std::string_view());
    for (const auto& [section, keys] : m_sections)
    {
        text += "[" + section + "]\n";
        for (const auto& [key, value] : keys)
            text += key + "=" + value + "\n";
    }
    text += "\n";
    return stream.Write(text.data(), u32(text.size())) == text.size();
}

const char* ConfigFile::GetSectionName(u32 index) const
{
    if (index >= m_sections.size())
    {
        dbBreak();
        return "";
    }
    auto it = m_sections.begin();
    std::advance(it, index);
    return it->first.c_str();
}

bool ConfigFile::SetSection(const char* name, char* prevOut, u32 prevSize)
{
    if (prevOut && prevSize)
        StlEx::StrCopy(prevOut, m_currentSection.c_str(), prevSize);
    // A name that would not read back as given is refused like one that is too long.
    if (!name || strlen(name) > MaxNameLength || HasLineBreak(name) || HasEdgeBlank(name))
    {
        dbBreak();
        return false;
    }
    m_currentSection = name;
    Lower(m_currentSection);
    return true;
}

const ConfigFile::Section* ConfigFile::CurrentSection() const
{
    const auto found = m_sections.find(m_currentSection);
    return found == m_sections.end() ? nullptr : &found->second;
}

const std::string* ConfigFile::FindValue(const char* key) const
{
    const Section* section = CurrentSection();
    if (!section)
        return nullptr;
    const auto found = section->find(KeyOf(key));
    return found == section->end() ? nullptr : &found->second;
}

u32 ConfigFile::GetNumKeys() const
{
    const Section* section = CurrentSection();
    return section ? u32(section->size()) : 0;
}

const char* ConfigFile::GetKeyName(u32 index) const
{
    const Section* section = CurrentSection();
    if (!section || index >= section->size())
    {
        dbBreak();
        return "";
    }
    auto it = section->begin();
    std::advance(it, index);
    return it->first.c_str();
}

bool ConfigFile::GetValue(const char* key, char* buf, u32 size) const
{
    if (!key || !key[0] || !buf || size == 0)
    {
        dbBreak();
        return false;
    }
    buf[0] = 0;
    const std::string* value = FindValue(key);
    if (!value || value->size() >= size)
        return false;
    memcpy(buf, value->c_str(), value->size() + 1);
    return true;
}

bool ConfigFile::GetValueW(const char* key, char16_t* buf, u32 count) const
{
    if (!buf || count == 0)
    {
        dbBreak();
        return false;
    }
    buf[0] = 0;
    StlExSmallVector<char, 4096> bytes;
    bytes.resize(count * 4, 0);
    if (!GetValue(key, &bytes[0], count * 4))
        return false;
    return UTF8ToWide(&bytes[0], buf, int(count));
}

bool ConfigFile::GetValueString(const char* key, std::string& out) const
{
    out.clear();
    if (!key || !key[0])
    {
        dbBreak();
        return false;
    }
    const std::string* value = FindValue(key);
    if (value)
        out = *value;
    return value != nullptr;
}

bool ConfigFile::SetValue(const char* key, const char* value)
{
    if (!key || !key[0] || !value || strpbrk(key, "=;") || strpbrk(value, "=;"))
    {
        dbBreak();
        return false;
    }
    const std::string k = KeyOf(key);
    // What the reader would take otherwise: another line, a header, trimmed blanks.
    if (HasLineBreak(k.c_str()) || HasLineBreak(value) || HasEdgeBlank(k.c_str()) || HasEdgeBlank(value) ||
        k[0] == '[')
    {
        dbBreak();
        return false;
    }
    m_sections[m_currentSection][k] = value;
    return true;
}

bool ConfigFile::SetValueInt(const char* key, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return SetValue(key, text);
}

bool ConfigFile::RemoveKey(const char* key)
{
    if (!key || !key[0])
    {
        dbBreak();
        return false;
    }
    const auto section = m_sections.find(m_currentSection);
    if (section == m_sections.end())
        return false;
    return section->second.erase(KeyOf(key)) != 0;
}

bool ConfigFile::RemoveSection()
{
    const auto section = m_sections.find(m_currentSection);
    if (section == m_sections.end())
        return false;
    m_sections.erase(section);
    m_currentSection = m_sections.empty() ? std::string() : m_sections.begin()->first;
    return true;
}
