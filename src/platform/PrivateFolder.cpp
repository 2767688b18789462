/*
 * Makes private folders and takes them away again, tying each step after creation to an open
 * descriptor, not just to a name. MakeFresh creates the folder, opens it and has GiveOwnerRights
 * settle its mode; on success the caller owns the descriptor and can later pass it with the path
 * to RemoveIfSame.
 */
#include "platform/PrivateFolder.h"

#include "core/NameShown.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFolder
{
bool GiveOwnerRights(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    if ((info.st_mode & 07777) == 0700)
        return true;
    // A descriptor of the folder itself: no name that another user could change in the meantime.
    char viaFolder[40];
    // fchmod refuses an O_PATH descriptor, so the mode is changed through its /proc entry.
    std::snprintf(viaFolder, sizeof viaFolder, "/proc/self/fd/%d", fd);
    return chmod(viaFolder, 0700) == 0;
}

int MakeFresh(const std::string& parent, const std::string& prefix, std::string& path, std::string& why)
{
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data()))
    {
        why = "the folder '" + NameWithEscapes(pattern) + "' could not be made: " + strerror(errno);
        return -1;
    }
    const int fd = open(pattern.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !GiveOwnerRights(fd))
    {
        why = "the folder '" + NameWithEscapes(pattern) + "' could not be made private: " + strerror(errno);
        if (fd >= 0)
        {
            RemoveIfSame(pattern, fd);
            close(fd);
        }
        else
            rmdir(pattern.c_str()); // made a moment ago, under a name nobody could know
        return -1;
    }
    path = pattern;
    return fd;
}

bool IsSame(const std::string& path, int fd)
{
    struct stat named, held;
    // While fd stays open its inode number cannot be reused, so equal device and inode mean the
    // same folder.
    return fd >= 0 && lstat(path.c_str(), &named) == 0 && fstat(fd, &held) == 0 && S_ISDIR(named.st_mode) &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool RemoveIfSame(const std::string& path, int fd)
{
    return IsSame(path, fd) && rmdir(path.c_str()) == 0;
}
} // namespace PrivateFolder
