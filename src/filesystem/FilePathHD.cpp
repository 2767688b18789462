#include "filesystem/FilePathHD.h"

#include "core/Debug.h"
#include "core/FastString.h"
#include "core/StlExString.h"
#include "filesystem/FilePathHDRaw.h"
#include "filesystem/OSFile.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
// A name that climbs out of the folder it is relative to. Both separators count: the disk takes
// '/' as one too.
bool HasParentComponent(const char* name)
{
    for (const char* p = name; *p;)
    {
        const size_t length = strcspn(p, "\\/");
        if (length == 2 && p[0] == '.' && p[1] == '.')
            return true;
        p += length + (p[length] ? 1 : 0);
    }
    return false;
}

// The names a disk folder serves: relative, without drive, stream or '/', never climbing out.
bool IsAcceptableName(const char* name)
{
    return name && name[0] && name[0] != '\\' && !strchr(name, ':') && !strchr(name, '/') &&
           !strstr(name, "..\\") && !HasParentComponent(name);
}

bool IsAbsolute(const char* path)
{
    const char upper = char(path[0] & 0xDF);
    return (upper >= 'A' && upper <= 'Z' && path[1] == ':') || path[0] == '\\';
}

// The process's current folder as an operating-system path: lower case, '\' separators and a
// trailing '\'; empty when the folder is gone (removed while the process stood in it), never the
// root in its place.
std::string CurrentFolder()
{
    char buffer[4096];
    std::string folder = getcwd(buffer, sizeof buffer) ? buffer : "";
    if (folder.empty())
        return folder;
    for (char& c : folder)
    {
        if (c == '/')
            c = '\\';
        else
            c = FastString::ToLower(c);
    }
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    return folder;
}

// Empty for a relative path where the working folder is gone.
std::string Absolute(const char* path)
{
    if (IsAbsolute(path))
        return path;
    const std::string folder = CurrentFolder();
    return folder.empty() ? folder : folder + path;
}
} // namespace

FilePathHD* FilePathHD::Create(const char* root, u32 mode)
{
    return CreateEx(root, mode, mode == ByteStream::Mode_Read, false);
}

FilePathHD* FilePathHD::CreateEx(const char* root, u32 mode, bool share, bool watch)
{
    const bool modeValid =
        mode == ByteStream::Mode_Read || mode == ByteStream::Mode_Write || mode == ByteStream::Mode_Both;
    if (!dbVerify(modeValid))
        return nullptr;
    if (!dbVerify(root))
        return nullptr;
    const size_t length = strlen(root);
    const bool needsSeparator = length == 0 || root[length - 1] != '\\';
    const bool rootValid =
        length < MAXPATH && !strchr(root, '/') && length + (needsSeparator ? 1 : 0) < MAXPATH;
    if (!dbVerify(rootValid))
        return nullptr;

    char lowered[MAXPATH];
    char spelled[MAXPATH];
    for (size_t i = 0; i <= length; ++i)
    {
        lowered[i] = FastString::ToLower(root[i]);
        spelled[i] = root[i];
    }
    if (needsSeparator)
    {
        lowered[length] = spelled[length] = '\\';
        lowered[length + 1] = spelled[length + 1] = 0;
    }

    // The user knows the folder by its place on the disk, not by the drive form given here.
    if (mode == ByteStream::Mode_Read)
    {
        if (FilePathHDRaw::GetPathTypeOf(spelled) != 2)
        {
            dbWarningf("FILESYSTEM -- filepath failure, path does not exist '%s'",
                       OSFile::ToNativePath(root).c_str());
            return nullptr;
        }
    }
    // Made as spelled, where no folder of that name in any letter case stands.
    else if (FilePathHDRaw::GetPathTypeOf(spelled) != 2 && !FilePathHDRaw::CreatePath(spelled))
    {
        dbWarningf("FILESYSTEM -- filepath failure, failed to create path '%s'",
                   OSFile::ToNativePath(root).c_str());
        return nullptr;
    }
    return new FilePathHD(lowered, spelled, mode, share, watch);
}

FilePathHD::FilePathHD(const char* root, const char* diskRoot, u32 mode, bool share, bool watch)
    : m_mode(mode), m_share(share)
{
    StlEx::StrCopy(m_root, root, MAXPATH);
    StlEx::StrCopy(m_diskRoot, diskRoot, MAXPATH);
    if (watch)
        m_notification = std::make_unique<HDNotification>(m_diskRoot);
}

bool FilePathHD::HasChanged(std::vector<FixedString<MAXPATH>>& changed)
{
    changed.clear();
    return m_notification && m_notification->GetChanges(changed);
}

bool FilePathHD::Join(char* out, const char* name) const
{
    const size_t rootLength = strlen(m_diskRoot);
    const size_t nameLength = strlen(name);
    if (rootLength + nameLength > MAXPATH)
        return false;
    memcpy(out, m_diskRoot, rootLength);
    memcpy(out + rootLength, name, nameLength + 1);
    return true;
}

bool FilePathHD::ResolveName(char* out, const char* name, u32 mode)
{
    if (!dbVerify(out))
        return false;
    out[0] = 0;
    dbAssert(name && name[0] != '\\');
    if (!name || name[0] == '\\')
        return false;
    if (!Allows(mode))
        return false;
    // Whatever the caller does with the result, it stays inside the root.
    dbAssert(!HasParentComponent(name));
    if (HasParentComponent(name) || !Join(out, name))
    {
        out[0] = 0;
        return false;
    }
    if ((mode & ByteStream::Mode_Write) && !FilePathHDRaw::CreatePath(out))
        return false;
    if (mode == ByteStream::Mode_Read && !(OSFile::GetAttributes(out) & OSFile::Attr_File))
        return false;
    return true;
}

bool FilePathHD::MakeRelative(char* out, const char* osPath)
{
    dbAssert(out && osPath);
    if (!out || !osPath)
        return false;
    out[0] = 0;
    const std::string root = Absolute(m_root);
    const std::string path = Absolute(osPath);
    if (root.empty() || path.empty() ||
        !FastString::EqualNoCaseN(path.c_str(), root.c_str(), u32(root.size())))
        return false;
    // The stored root must stand, as stored, where the absolute root ends; an earlier occurrence
    // (a folder of the same name above the current folder) is not the root.
    const size_t rootLength = strlen(m_root);
    if (strncmp(path.c_str() + root.size() - rootLength, m_root, rootLength) != 0)
        return false;
    const char* relative = path.c_str() + root.size();
    if (strlen(relative) > MAXPATH)
        return false;
    StlEx::StrCopy(out, relative, MAXPATH + 1);
    return true;
}

ByteStream* FilePathHD::OpenStream(const char* name, u32 mode)
{
    if (!IsAcceptableName(name))
    {
        dbTrace("file %s is missing.", name ? name : "");
        dbAssert(IsAcceptableName(name));
        return nullptr;
    }
    char path[MAXPATH + 1];
    if (!Allows(mode) || !Join(path, name))
        return nullptr;
    return FilePathHDRaw::OpenStream(path, mode, m_share);
}

bool FilePathHD::DeleteFile(const char* name)
{
    dbAssert(IsAcceptableName(name));
    if (!IsAcceptableName(name) || !(m_mode & ByteStream::Mode_Write))
        return false;
    char path[MAXPATH + 1];
    return Join(path, name) && FilePathHDRaw::DeletePath(path);
}

bool FilePathHD::CanAccess(const char* name, u32 mode)
{
    if (!Allows(mode) || GetPathType(name) == 0)
        return false;
    // The name itself, never the files a pattern of it matches.
    char path[MAXPATH + 1];
    return Join(path, name) && !OSFile::IsPattern(path);
}

u32 FilePathHD::GetPathType(const char* name)
{
    dbAssert(IsAcceptableName(name));
    char path[MAXPATH + 1];
    if (!IsAcceptableName(name) || !Join(path, name))
        return 0;
    return FilePathHDRaw::GetPathTypeOf(path);
}

void FilePathHD::FindFiles(const char* searchPath, FilePath::FileListObj* list)
{
    dbAssert(IsAcceptableName(searchPath));
    char path[MAXPATH + 1];
    if (!IsAcceptableName(searchPath) || !Join(path, searchPath))
        return;
    FilePathHDRaw(m_share).FindFiles(path, list);
}
