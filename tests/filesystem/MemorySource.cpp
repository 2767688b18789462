/*
 * Serves named files held in an in-memory map through the FilePath::Source interface. A read gets
 * a stream filled with a copy of the stored content; a write gets a stream that reaches the map
 * only when the caller deletes it, so Has and Get don't see the new content before then. The
 * source and its write streams share ownership of the map, so such a stream may outlive the
 * source. File lookups are case sensitive, while the root prefix and wildcard masks ignore ASCII
 * case.
 */
#include "MemorySource.h"

#include "filesystem/RamStream.h"

#include <cctype>
#include <cstring>
#include <set>

namespace test
{
namespace
{
// A memory stream that stores what was written into its file when it is destroyed.
class CommitStream : public RamStream
{
public:
    CommitStream(std::shared_ptr<MemorySource::Files> files, std::string name)
        : m_files(std::move(files)), m_name(std::move(name))
    {
    }
    ~CommitStream() override
    {
        // The base class is destroyed after this body, so its buffer can still be read here.
        const char* data = static_cast<const char*>(GetBuffer());
        (*m_files)[m_name] = std::string(data, GetSize());
    }

private:
    std::shared_ptr<MemorySource::Files> m_files;
    std::string m_name;
};

std::string LowerCase(std::string text)
{
    for (char& c : text)
        c = char(tolower(static_cast<unsigned char>(c)));
    return text;
}
} // namespace

bool WildcardMatch(const char* pattern, const char* name)
{
    if (*pattern == 0)
        return *name == 0;
    // '*' either matches nothing or takes one character and stays in force: for "*.tga" and
    // "a.tga", ".tga" fails against "a.tga", then '*' takes 'a' and the rest matches.
    if (*pattern == '*')
        return WildcardMatch(pattern + 1, name) || (*name && WildcardMatch(pattern, name + 1));
    if (*name == 0)
        return false;
    if (*pattern != '?' &&
        tolower(static_cast<unsigned char>(*pattern)) != tolower(static_cast<unsigned char>(*name)))
        return false;
    return WildcardMatch(pattern + 1, name + 1);
}

MemorySource::MemorySource(std::string root, u32 access, bool* destroyed)
    : m_root(std::move(root)), m_access(access), m_destroyed(destroyed), m_files(std::make_shared<Files>())
{
}

MemorySource::~MemorySource()
{
    if (m_destroyed)
        *m_destroyed = true;
}

std::string MemorySource::Get(const std::string& name) const
{
    // operator[] would add an empty file for a missing name. A missing file and an empty one both
    // return "", so use Has to tell them apart.
    auto it = m_files->find(name);
    return it == m_files->end() ? std::string() : it->second;
}

bool MemorySource::ResolveName(char* out, const char* name, u32 mode)
{
    out[0] = 0;
    // Only a pure read needs the file to exist; other modes also resolve names yet to be created.
    if (!Allows(mode) || (mode == ByteStream::Mode_Read && !Has(name)))
        return false;
    std::string full = m_root + name;
    for (char& c : full)
        if (c == '\\')
            c = '/';
    // A name of exactly MAXPATH characters passes, so out needs room for those and the terminator.
    if (full.size() > MAXPATH)
        return false;
    memcpy(out, full.c_str(), full.size() + 1);
    return true;
}

bool MemorySource::MakeRelative(char* out, const char* osPath)
{
    out[0] = 0;
    std::string path = osPath;
    // With root "/mem/a/", "/MEM/A/art/x.txt" passes and yields "art\x.txt"; a path shorter than
    // the root fails.
    if (LowerCase(path.substr(0, m_root.size())) != LowerCase(m_root))
        return false;
    std::string relative = path.substr(m_root.size());
    for (char& c : relative)
        if (c == '/')
            c = '\\';
    memcpy(out, relative.c_str(), relative.size() + 1);
    return true;
}

ByteStream* MemorySource::OpenStream(const char* name, u32 mode)
{
    if (!Allows(mode))
        return nullptr;
    if (mode == ByteStream::Mode_Read)
    {
        auto it = m_files->find(name);
        if (it == m_files->end())
            return nullptr;
        // Reads of missing files have already returned, so they are not recorded.
        m_opened.push_back(name);
        RamStream* stream = new RamStream;
        stream->Allocate(u32(it->second.size()) + 1, ByteStream::Mode_Write);
        stream->Write(it->second.data(), u32(it->second.size()));
        stream->Seek(0);
        stream->SetMode(ByteStream::Mode_Read);
        return stream;
    }
    m_opened.push_back(name);
    CommitStream* stream = new CommitStream(m_files, name);
    stream->Allocate(16, ByteStream::Mode_Write);
    if (mode == ByteStream::Mode_Both)
    {
        // There is no Seek here as there is for reads, so writing continues after the old content.
        const std::string existing = Get(name);
        stream->Write(existing.data(), u32(existing.size()));
        stream->SetMode(ByteStream::Mode_Both);
    }
    return stream;
}

bool MemorySource::DeleteFile(const char* name)
{
    if (!Allows(ByteStream::Mode_Write))
        return false;
    m_files->erase(name);
    return true;
}

bool MemorySource::CanAccess(const char* name, u32 mode)
{
    // Unlike ResolveName, this refuses a name that doesn't exist yet, even for writing; folders
    // count as existing.
    return Allows(mode) && GetPathType(name) != 0;
}

u32 MemorySource::GetPathType(const char* name)
{
    if (Has(name))
        return 1;
    // The trailing separator keeps "art" from matching "artwork\x.txt".
    const std::string folder = std::string(name) + '\\';
    for (const auto& file : *m_files)
        if (file.first.compare(0, folder.size(), folder) == 0)
            return 2;
    return 0;
}

void MemorySource::FindFiles(const char* searchPath, FilePath::FileListObj* list)
{
    const std::string propertySpec = searchPath;
    const size_t slash = propertySpec.rfind('\\');
    // "art\*.tga" splits into "art\" and "*.tga"; without a backslash the folder is empty and
    // every file passes the prefix test.
    const std::string folder = slash == std::string::npos ? "" : propertySpec.substr(0, slash + 1);
    const std::string mask = propertySpec.substr(folder.size());
    std::set<std::string> children;
    for (const auto& file : *m_files)
    {
        if (file.first.compare(0, folder.size(), folder) != 0)
            continue;
        std::string rest = file.first.substr(folder.size());
        // Keeps only the next path component; the set reduces a subfolder holding several files to
        // one entry and sorts the listing.
        children.insert(rest.substr(0, rest.find('\\')));
    }
    for (const std::string& child : children)
        if (WildcardMatch(mask.c_str(), child.c_str()))
            list->AddFile(child.c_str());
}
} // namespace test
