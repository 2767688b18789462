/*
 * Notes which folders on a path do not exist yet, so that they can be taken away again unless Keep
 * is called. The constructor must run before they are made; it lists them deepest first and
 * registers each with OSFile. Remove, which the destructor also runs, withdraws those
 * registrations and deletes the folders, while Keep empties the list so that nothing is left to
 * delete.
 */
#include "filesystem/FoldersMade.h"

#include "filesystem/OSFile.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The one entry of the folder, or empty when it holds none or more. A folder made under a umask
// that takes its owner's read is read for the look, and given its mode back.
std::string OnlyEntry(const std::string& folder)
{
    // O_PATH needs no read permission on the folder, and the path through the descriptor keeps the
    // chmod and the listing on this same folder.
    const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
    {
        if (fd >= 0)
            close(fd);
        return std::string();
    }
    char viaFolder[40];
    std::snprintf(viaFolder, sizeof viaFolder, "/proc/self/fd/%d", fd);
    const bool unread = (st.st_mode & S_IRUSR) == 0 && chmod(viaFolder, (st.st_mode & 07777) | S_IRUSR) == 0;
    std::string only;
    int count = 0;
    if (DIR* dir = opendir(viaFolder))
    {
        while (const dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            only = name;
            ++count;
        }
        closedir(dir);
    }
    if (unread)
        chmod(viaFolder, st.st_mode & 07777);
    close(fd);
    return count == 1 ? only : std::string();
}
} // namespace

FoldersMade::FoldersMade(const std::string& folder, const std::string& alone)
{
    if (folder.empty())
        return;
    std::string native = OSFile::ToNativePath(folder.c_str());
    // With a trailing slash, parent_path of "/a/b/" is "/a/b", and the same folder would be listed
    // twice.
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    struct stat st;
    // With only /a present, /a/b/c gives /a/b/c, then /a/b.
    for (std::filesystem::path at = native;
         at.has_relative_path() && lstat(at.c_str(), &st) != 0 && errno == ENOENT; at = at.parent_path())
        m_missing.push_back(at.string());
    if (m_missing.empty())
        return;
    if (!alone.empty())
    {
        const std::filesystem::path file = OSFile::ToNativePath(alone.c_str());
        if (file.parent_path() == m_missing.front())
            m_alone = file.string();
    }
    for (const std::string& missing : m_missing)
        m_atEnd.push_back(OSFile::RemoveAtEnd(missing, true, !alone.empty()));
}

void FoldersMade::Keep()
{
    ForgetAtEnd();
    m_missing.clear();
}

void FoldersMade::ForgetAtEnd()
{
    for (int entry : m_atEnd)
        OSFile::ForgetAtEnd(entry);
    m_atEnd.clear();
}

FoldersMade::~FoldersMade()
{
    Remove();
}

void FoldersMade::Remove()
{
    ForgetAtEnd();
    if (!m_missing.empty() && !m_alone.empty())
    {
        const std::filesystem::path file = m_alone;
        struct stat st;
        // The file goes only when it is a regular file with nothing beside it.
        if (OnlyEntry(m_missing.front()) == file.filename() && lstat(file.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            unlink(file.c_str());
    }
    // rmdir refuses a folder that still holds something, and its parents then hold it, so the
    // first failure ends the climb.
    for (const std::string& folder : m_missing)
        if (rmdir(folder.c_str()) != 0)
            break;
    m_missing.clear();
}
