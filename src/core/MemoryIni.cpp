/*
 * Decides which debugging override a pool name gets, from tables filled out of memory.ini on the
 * first lookup. The file streams through a small stack block into a line buffer, a section reader
 * keeps the wanted section's lines, and each line becomes an override entry, an excluded name or
 * part of the ALL default. Later lookups search only the static tables, which callers guard with
 * the library lock. It works in fixed arrays and raw file descriptor calls, because the code that
 * allocates memory is itself waiting for the answer.
 */
#include "core/MemoryIni.h"
#include "core/FastString.h"

#include "core/MemCore.h"
#include "core/ProcessInfo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr u32 MaxEntries = 64;
constexpr u32 SectionBytes = 8192;
constexpr u32 MaxLine = 1024;

struct OverrideEntry
{
    char name[32];
    u32 vmMode;
    bool info;
};

struct Tables
{
    // Set once a read has been attempted, whether or not a file was found.
    bool read;
    u32 overrideCount;
    u32 excludeCount;
    OverrideEntry overrides[MaxEntries];
    char excludes[MaxEntries][40];
    MemIniOverride all;
};

// Read under the library lock, possibly before any constructor runs: constant-initialised.
constinit Tables s_tables{};

bool EqualNoCase(const char* a, const char* b)
{
    // Stops at the first difference or at the end of a, so the last comparison decides: "Foo"
    // against "foobar" ends by comparing NUL with 'b' and fails.
    for (; *a && FastString::ToLower(*a) == FastString::ToLower(*b); ++a, ++b)
    {
    }
    return FastString::ToLower(*a) == FastString::ToLower(*b);
}

bool EqualNoCase(const char* a, size_t length, const char* b)
{
    for (size_t i = 0; i < length; ++i, ++b)
        if (!*b || FastString::ToLower(a[i]) != FastString::ToLower(*b))
            return false;
    // The counted text matched so far; b must end here too, or "INF" would match "INFO".
    return *b == 0;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Trims [begin, end) in place of the two pointers.
void Trim(const char*& begin, const char*& end)
{
    while (begin < end && IsBlank(*begin))
        ++begin;
    while (end > begin && IsBlank(end[-1]))
        --end;
}

void CopyCut(char* out, size_t capacity, const char* text, size_t length)
{
    // Capacity must be at least 1, since capacity - 1 would wrap at 0. A 40-character key copied
    // into a 32-byte name keeps 31 characters and the terminator.
    const size_t n = length < capacity - 1 ? length : capacity - 1;
    memcpy(out, text, n);
    out[n] = 0;
}

// Collects the lines of one section into the caller's buffer, line by line as the file streams in.
class SectionReader
{
public:
    SectionReader(const char* section, char* out, u32 size) : m_section(section), m_out(out), m_size(size) {}

    // False once the section has ended or the buffer is full.
    bool Line(const char* begin, const char* end)
    {
        Trim(begin, end);
        if (begin == end)
            return true;
        if (*begin == '[')
        {
            // The next header ends the section, even one that repeats the same name.
            if (m_inSection)
                return false;
            const char* close = static_cast<const char*>(memchr(begin, ']', size_t(end - begin)));
            const char* nameBegin = begin + 1;
            // Without a closing bracket the name runs to the end of the line.
            const char* nameEnd = close ? close : end;
            Trim(nameBegin, nameEnd);
            m_inSection = EqualNoCase(nameBegin, size_t(nameEnd - nameBegin), m_section);
            return true;
        }
        if (!m_inSection)
            return true;
        const size_t length = size_t(end - begin);
        // The 2 covers this line's terminator and the final one that Finish writes. With size 8, a
        // 4-character line needs 6 bytes and moves m_used to 5; a 2-character line would then need
        // 9 and ends the reading.
        if (m_used + length + 2 > m_size)
            return false;
        memcpy(m_out + m_used, begin, length);
        m_out[m_used + length] = 0;
        m_used += u32(length + 1);
        return true;
    }

    u32 Finish()
    {
        if (m_size > 0)
            m_out[m_used] = 0;
        return m_used;
    }

private:
    const char* m_section;
    char* m_out;
    u32 m_size;
    u32 m_used = 0;
    bool m_inSection = false;
};

// The caller must have checked that both arrays have a free slot, as the counts are not tested
// here.
void AddEntry(const char* key, size_t keyLength, const char* value, size_t valueLength)
{
    // Every key that begins with ALL addresses the ALL line.
    const bool isAll = keyLength >= 3 && FastString::ToLower(key[0]) == 'a' && FastString::ToLower(key[1]) == 'l' && FastString::ToLower(key[2]) == 'l';
    u32 vmMode = MemVM_None;
    bool info = false;
    if (EqualNoCase(value, valueLength, "EXCLUDE"))
    {
        CopyCut(s_tables.excludes[s_tables.excludeCount++], sizeof s_tables.excludes[0], key, keyLength);
        return;
    }
    if (EqualNoCase(value, valueLength, "VMOVER"))
        vmMode = MemVM_OverWrite;
    else if (EqualNoCase(value, valueLength, "VMUNDER"))
        vmMode = MemVM_UnderWrite;
    else if (EqualNoCase(value, valueLength, "INFO"))
        info = true;
    else
        return;
    if (isAll)
    {
        // Several ALL lines add up: ALL=VMOVER and ALL=INFO set both fields, while a later VM mode
        // replaces an earlier one.
        if (vmMode != MemVM_None)
            s_tables.all.vmMode = vmMode;
        if (info)
            s_tables.all.info = true;
        return;
    }
    OverrideEntry& entry = s_tables.overrides[s_tables.overrideCount++];
    CopyCut(entry.name, sizeof entry.name, key, keyLength);
    entry.vmMode = vmMode;
    entry.info = info;
}

void ReadTables()
{
    // Set before anything can fail, so a missing file is not opened again on every lookup;
    // MemIniForget clears it.
    s_tables.read = true;
    const char* folder = dbGetExecutableFolder();
    char path[4096];
    const int n = snprintf(path, sizeof path, "%s/memory.ini", folder ? folder : ".");
    if (n < 0 || size_t(n) >= sizeof path)
        return;
    // Static to keep 8 KB off the stack of whichever thread allocates first; the library lock
    // keeps it to one user at a time.
    static char section[SectionBytes];
    MemIniReadSection(path, "overrides", section, sizeof section);
    // Steps from string to string over each terminator; an empty string ends the list, which is
    // also what a missing file yields.
    for (const char* line = section; *line; line += strlen(line) + 1)
    {
        if (s_tables.overrideCount >= MaxEntries || s_tables.excludeCount >= MaxEntries)
            break;
        const char* equals = strchr(line, '=');
        // A semicolon before the equals sign marks a comment line. One after it stays in the
        // value, so "INFO ;x" matches no keyword.
        if (!equals || memchr(line, ';', size_t(equals - line)))
            continue;
        const char* keyBegin = line;
        const char* keyEnd = equals;
        const char* valueBegin = equals + 1;
        const char* valueEnd = valueBegin + strlen(valueBegin);
        Trim(keyBegin, keyEnd);
        Trim(valueBegin, valueEnd);
        if (keyBegin == keyEnd)
            continue;
        AddEntry(keyBegin, size_t(keyEnd - keyBegin), valueBegin, size_t(valueEnd - valueBegin));
    }
}
} // namespace

u32 MemIniReadSection(const char* path, const char* section, char* out, u32 size)
{
    if (size > 0)
        out[0] = 0;
    if (size < 2 || !path || !section)
        return 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    SectionReader reader(section, out, size);
    char block[4096];
    char line[MaxLine];
    size_t lineLength = 0;
    bool overlong = false; // lines longer than MaxLine are left out whole
    bool more = true;
    while (more)
    {
        const ssize_t got = read(fd, block, sizeof block);
        // A signal interrupted the read before any data arrived, so it is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got && more; ++i)
        {
            const char c = block[i];
            // A NUL also ends a line, so no stored line can contain one and break the
            // NUL-separated list.
            if (c == '\n' || c == '\0')
            {
                if (!overlong)
                    more = reader.Line(line, line + lineLength);
                lineLength = 0;
                overlong = false;
            }
            else if (lineLength < MaxLine)
                line[lineLength++] = c;
            else
                overlong = true;
        }
    }
    // The last line may lack a newline. It is skipped if the reader has already asked to stop.
    if (more && !overlong && lineLength > 0)
        reader.Line(line, line + lineLength);
    close(fd);
    return reader.Finish();
}

MemIniOverride MemIniLookup(const char* poolName)
{
    if (!s_tables.read)
        ReadTables();
    if (!poolName)
        return s_tables.all;
    // The first matching entry wins when a name is listed twice, and an override beats an
    // exclusion of the same name.
    for (u32 i = 0; i < s_tables.overrideCount; ++i)
        if (EqualNoCase(s_tables.overrides[i].name, poolName))
            return {s_tables.overrides[i].vmMode, s_tables.overrides[i].info};
    for (u32 i = 0; i < s_tables.excludeCount; ++i)
        if (EqualNoCase(s_tables.excludes[i], poolName))
            return {MemVM_None, false};
    return s_tables.all;
}

void MemIniForget()
{
    // Takes the lock itself, unlike MemIniLookup, which relies on its caller holding it.
    MemLockLibrary();
    s_tables = Tables{};
    MemUnlockLibrary();
}
