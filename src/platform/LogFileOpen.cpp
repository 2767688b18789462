#include "platform/LogFileOpen.h"

#include "platform/WriteRight.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Why the name's open failed, where what stands there says it better than the system: a link
// refused by O_NOFOLLOW, a pipe without a reader or a socket, a file refused for its bits (one
// without a write bit is read-only, whoever writes).
int WhyNotOpened(const char* name, int error)
{
    struct stat st;
    const bool odd = (error == ELOOP || error == ENXIO || error == EACCES) && lstat(name, &st) == 0;
    if (!odd)
        return error;
    if (S_ISLNK(st.st_mode))
        return Plat::Error_Link;
    if (error != EACCES)
        return S_ISREG(st.st_mode) ? error : int(Plat::Error_NotRegular);
    const int why = S_ISREG(st.st_mode) ? Plat::WhyNotWritable(name, st) : 0;
    return why != 0 ? why : error;
}

// Why the file open as fd takes no log: what is no regular file, or a file with a second name
// (written in place, it would change what that name holds too); 0 where it may.
int WhyNoLog(int fd, struct stat& st)
{
    return fstat(fd, &st) != 0    ? errno
           : !S_ISREG(st.st_mode) ? int(Plat::Error_NotRegular)
           : st.st_nlink != 1     ? int(Plat::Error_Link)
                                  : 0;
}

// The lock plays the part of the exclusive write share: it keeps two loggers out of one file. A disk
// that keeps no locks keeps no logger out.
int WhyNotLocked(int fd)
{
    return flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? int(Plat::Error_InUse) : 0;
}
} // namespace

Plat::LogFileOpened Plat::OpenLogFile(const char* name, LogFileReplacer replace, bool replaceOwn)
{
    LogFileOpened opened;
    // Not blocking on the open: a pipe would block the writer for ever. Made as a model is (0666
    // less the umask), so that a colleague of a group-shared tree can replace it as any file.
    const int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 3; ++attempt)
    {
        fd = open(name, flags | O_CREAT | O_EXCL, 0666);
        opened.made = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = open(name, flags);
        // Gone between the two opens: made anew.
        if (fd < 0 && errno != ENOENT)
            break;
    }
    if (fd < 0)
    {
        opened.error = WhyNotOpened(name, errno);
        return opened;
    }
    // One this call made is written through the descriptor that made it, whatever mode the umask
    // gave it (0400 under one that takes the owner's write); one that stood there is asked as a
    // whole write asks, and another run's logger holding it keeps it.
    struct stat st;
    int error = WhyNoLog(fd, st);
    if (error == 0 && !opened.made)
        error = WhyNotWritable(name, st);
    if (error == 0)
        error = WhyNotLocked(fd);
    // Another user's file is never written into: whoever made it may hold it open, or change who
    // reads it. A new file of this process's takes its place, or the log is not written. So does
    // this user's own where the one replacing it keeps it aside.
    if (error == 0 && !opened.made && (st.st_uid != geteuid() || (replaceOwn && replace)))
    {
        close(fd);
        fd = replace ? replace(name, error) : -1;
        if (!replace)
            error = Error_OthersFile;
        if (fd >= 0)
        {
            error = WhyNoLog(fd, st);
            if (error == 0)
                error = WhyNotLocked(fd);
        }
    }
    if (error == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    // Truncated only under the lock, so that another logger's log survives.
    if (error == 0 && ftruncate(fd, 0) != 0)
        error = errno;
    if (error != 0)
    {
        // A file this call made and cannot use goes again: no empty log is left for one not written.
        if (fd >= 0 && opened.made)
            RemoveLogFile(name, fd);
        if (fd >= 0)
            close(fd);
        opened.made = false;
        opened.error = error;
        return opened;
    }
    opened.fd = fd;
    return opened;
}

void Plat::RemoveLogFile(const char* name, int fd)
{
    struct stat named, held;
    if (lstat(name, &named) == 0 && fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
        unlink(name);
}

int Plat::WriteLogText(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        size -= size_t(n);
    }
    return 0;
}
