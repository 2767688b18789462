/*
 * Serves files named by full operating-system paths, with no root folder of its own. The source's
 * methods pass a name through Rooted and hand the result to the static functions below, which take
 * paths as they are and work through OSFile and OpenDiskFileStream. Opening for writing creates
 * the folders first. FileListRaw is a receiver for FindFiles: it gets bare names and stores them
 * behind its prefix.
 */
#include "filesystem/FilePathHDRaw.h"

#include "core/Debug.h"
#include "core/StlExString.h"
#include "filesystem/DiskFileStream.h"
#include "filesystem/OSFile.h"

#include <cstring>
#include <string>

namespace
{
inline bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Names reach the source as full paths with the alias parser's leading separator removed: a name
// without a drive or a network prefix is rooted again, so "ALIAS:/usr/x" means /usr/x and never a
// path below the current folder.
std::string Rooted(const char* name)
{
    // A second character ':' marks a drive, so "c:\a" stays as it is, while "usr/x" becomes
    // "/usr/x". Null and empty names both come back empty and are not turned into the root folder.
    if (!name || !name[0] || IsSeparator(name[0]) || (name[0] && name[1] == ':'))
        return name ? name : "";
    return std::string("/") + name;
}
} // namespace

// --- the source -------------------------------------------------------------------------------------

bool FilePathHDRaw::ResolveName(char* out, const char* name, u32 /*mode*/)
{
    dbAssert(out && name);
    if (!out || !name)
        return false;
    const std::string rooted = Rooted(name);
    // The caller's buffer holds MAXPATH characters and the terminator. The check follows the
    // rooting because the added '/' counts too.
    if (rooted.size() > MAXPATH)
    {
        out[0] = 0;
        return false;
    }
    StlEx::StrCopy(out, rooted.c_str(), MAXPATH + 1);
    return true;
}

bool FilePathHDRaw::MakeRelative(char* out, const char* /*osPath*/)
{
    // With no root there is nothing a path could be relative to, so the answer is false and an
    // empty text.
    if (out)
        out[0] = 0;
    return false;
}

ByteStream* FilePathHDRaw::OpenStream(const char* path, u32 mode)
{
    return OpenStream(path ? Rooted(path).c_str() : nullptr, mode, m_share);
}

bool FilePathHDRaw::DeleteFile(const char* path)
{
    return path && DeletePath(Rooted(path).c_str());
}

bool FilePathHDRaw::CanAccess(const char* name, u32 mode)
{
    if (!name)
        return false;
    const std::string rooted = Rooted(name);
    const char* path = rooted.c_str();
    // The name itself, never the files a pattern of it matches.
    if (GetPathTypeOf(path) == 0 || OSFile::IsPattern(path))
        return false;
    const u32 attributes = OSFile::GetAttributes(path);
    if ((mode & ByteStream::Mode_Read) && !(attributes & OSFile::Attr_Exists))
        return false;
    if ((mode & ByteStream::Mode_Write) && !(attributes & OSFile::Attr_Writable))
        return false;
    return true;
}

u32 FilePathHDRaw::GetPathType(const char* path)
{
    return path ? GetPathTypeOf(Rooted(path).c_str()) : 0;
}

void FilePathHDRaw::FindFiles(const char* name, FilePath::FileListObj* list)
{
    // Kept in a named string because searchPath points into it until the search ends.
    const std::string rooted = name ? Rooted(name) : std::string();
    const char* searchPath = name ? rooted.c_str() : nullptr;
    // A network path begins with exactly two backslashes.
    const bool refused = !searchPath || !searchPath[0] || (searchPath[0] == '\\' && searchPath[1] != '\\') ||
                         (searchPath[0] == '\\' && searchPath[1] == '\\' && searchPath[2] == '\\');
    dbAssert(!refused);
    dbAssert(list);
    if (refused || !list)
        return;
    OSFile::FindEntries(searchPath,
                        [&](const OSFile::FindEntry& entry)
                        {
                            if (!entry.linkToFolder)
                                list->AddFile(entry.name);
                        });
}

// --- without a source -------------------------------------------------------------------------------

ByteStream* FilePathHDRaw::OpenStream(const char* path, u32 mode, bool share)
{
    dbAssert(path && path[0]);
    if (!path || !path[0])
        return nullptr;
    if ((mode & ByteStream::Mode_Write) && !CreatePath(path))
        return nullptr;
    return OpenDiskFileStream(path, mode, share);
}

bool FilePathHDRaw::DeletePath(const char* path)
{
    const u32 result = OSFile::Delete(path);
    return result == OSFile::Result_Done || result == OSFile::Result_NotFound;
}

bool FilePathHDRaw::MoveFile(const char* from, const char* to)
{
    // Result_NotFound also counts as success, so true does not prove that the target exists;
    // CopyFile answers the same way.
    const u32 result = OSFile::Move(from, to);
    return result == OSFile::Result_Done || result == OSFile::Result_NotFound;
}

bool FilePathHDRaw::CopyFile(const char* from, const char* to, bool failIfExists)
{
    const u32 result = OSFile::Copy(from, to, failIfExists);
    return result == OSFile::Result_Done || result == OSFile::Result_NotFound;
}

u32 FilePathHDRaw::GetPathTypeOf(const char* path)
{
    dbAssert(path);
    if (!path || !path[0])
        return 0;
    std::string copy(path);
    if (copy.size() > 1 && copy.back() == '\\')
        copy.pop_back();

    // Attributes are asked before the pattern test, so an existing entry whose name looks like a
    // pattern is reported by its own type.
    const u32 attributes = OSFile::GetAttributes(copy.c_str());
    if (attributes & OSFile::Attr_Folder)
        return 2;
    if (attributes & OSFile::Attr_Exists)
        return 1;
    if (!OSFile::IsPattern(copy.c_str()))
        return 0;
    bool matched = false;
    OSFile::FindEntries(copy.c_str(), [&](const OSFile::FindEntry& entry)
                        { matched = matched || (!entry.hidden && !entry.folder); });
    return matched ? 1 : 0;
}

bool FilePathHDRaw::IsFile(const char* path)
{
    return GetPathTypeOf(path) == 1;
}

bool FilePathHDRaw::CreatePath(const char* path)
{
    if (!dbVerify(path))
        return false;
    std::string prefix(path);
    // Starting at 1 steps over a root separator: the prefix before it would be empty, and back()
    // on an empty string is undefined.
    size_t start = 1;
    // After a network prefix: two backslashes, the server name and its separator.
    if (prefix.size() > 2 && IsSeparator(prefix[0]) && IsSeparator(prefix[1]))
    {
        // For "\\srv\share\f" the server name ends at index 5 and start becomes 6, so the first
        // prefix tried is "\\srv\share" and not the bare server.
        start = 2;
        while (start < prefix.size() && !IsSeparator(prefix[start]))
            ++start;
        ++start;
    }
    // Every folder above an existing folder exists: the walk from the root is for a path not
    // there yet.
    const size_t last = prefix.find_last_of("\\/");
    if (last != std::string::npos && last >= start &&
        (OSFile::GetAttributes(prefix.substr(0, last).c_str()) & OSFile::Attr_Folder))
        return true;
    // For "/a/b/f.txt" the prefixes are "/a" and "/a/b"; the text after the last separator is not
    // created as a folder. When one step fails, folders made before it stay.
    for (size_t i = start; i < prefix.size(); ++i)
    {
        if (!IsSeparator(prefix[i]))
            continue;
        const std::string folder = prefix.substr(0, i);
        // With a doubled separator, as in "a//b", the prefix "a/" names the folder already handled
        // as "a".
        if (IsSeparator(folder.back()))
            continue;
        if (OSFile::GetAttributes(folder.c_str()) & OSFile::Attr_Folder)
            continue;
        if (!OSFile::CreateFolder(folder.c_str()))
            return false;
    }
    return true;
}

u32 FilePathHDRaw::GetModifiedTime(const char* path)
{
    return OSFile::GetModifiedTime(path);
}

// --- FileListRaw ------------------------------------------------------------------------------------

FileListRaw::FileListRaw(const char* prefix) : m_prefix(prefix ? prefix : "")
{
    if (!m_prefix.empty() && m_prefix.back() != '\\')
        m_prefix += '\\';
}

void FileListRaw::AddFile(const char* name)
{
    dbAssert(name && name[0]);
    if (!name || !name[0])
        return;
    m_files.push_back(m_prefix + name);
}

const char* FileListRaw::GetFileName(u32 index) const
{
    dbAssert(index < m_files.size());
    // The pointer refers to the stored string and must not be kept across a later AddFile, which
    // may move the strings.
    return index < m_files.size() ? m_files[index].c_str() : "";
}
