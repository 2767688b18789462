#include "core/MakeFolder.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int MakeFolder(const char* path, unsigned mode, struct stat* made)
{
    if (!path || !path[0])
        return ENOENT;
    if (mkdir(path, mode_t(mode)) != 0)
        return errno;
    // Asked of the folder itself (O_PATH needs no right on it): not of whatever another user could
    // put at the name meanwhile.
    const int fd = open(path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    int error = 0;
    if (fd < 0 || fstat(fd, &st) != 0)
        error = errno;
    else if ((st.st_mode & S_IWUSR) == 0 || (st.st_mode & S_IXUSR) == 0)
    {
        char viaFolder[40];
        std::snprintf(viaFolder, sizeof viaFolder, "/proc/self/fd/%d", fd);
        if (chmod(viaFolder, (st.st_mode & 07777) | S_IWUSR | S_IXUSR) != 0)
            error = errno;
    }
    if (error == 0 && made)
        *made = st;
    if (fd >= 0)
        close(fd);
    // A folder this call made and cannot give the owner's rights is of no use to anyone.
    if (error != 0)
        rmdir(path);
    return error;
}
