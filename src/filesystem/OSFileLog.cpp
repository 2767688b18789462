// OSFile's part in a log: a log is written in place as it grows, so another user's file at its name
// is replaced as a whole write replaces a file, and the log is then written into the new file.
#include "filesystem/OSFileInternal.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int OSFile::ReplaceForLog(const char* name, int& error)
{
    const OSFileWholeWrite whole;
    SetLastError(0);
    Handle handle = Open(name, Open_Write, false, false);
    if (!handle)
    {
        error = GetLastError() != 0 ? GetLastError() : EIO;
        return -1;
    }
    // Kept open past the close: the file that took the name is this process's, known by the
    // descriptor whoever owns it by then (root's rewrite keeps the old owner).
    const int fd = fcntl(handle->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
    {
        error = errno;
        Discard(handle);
        return -1;
    }
    if (Close(handle))
        return fd;
    error = GetLastError() != 0 ? GetLastError() : EIO;
    close(fd);
    return -1;
}
