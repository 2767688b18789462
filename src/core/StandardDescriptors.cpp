/*
 * Puts /dev/null on whichever of descriptors 0 to 2 is closed, and moves a descriptor found in
 * that range above it.
 */
#include "core/StandardDescriptors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void OpenStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: `fd` itself, those below it being open.
        const int null = ::open("/dev/null", O_RDWR);
        if (null == fd)
            continue;
        if (null >= 0)
            ::close(null);
        static const char said[] = ": cannot open /dev/null on a closed standard descriptor\n";
        const char* name = program_invocation_short_name;
        (void)!::write(STDERR_FILENO, name, std::strlen(name));
        (void)!::write(STDERR_FILENO, said, sizeof said - 1);
        ::_exit(1);
    }
}

int AboveStandardDescriptors(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    // Read first so that the duplicate inherits close-on-exec, which plain F_DUPFD would clear; a
    // failure here skips the duplication and returns -1.
    const int flags = ::fcntl(fd, F_GETFD);
    const int above =
        flags < 0 ? -1 : ::fcntl(fd, flags & FD_CLOEXEC ? F_DUPFD_CLOEXEC : F_DUPFD, STDERR_FILENO + 1);
    // close may overwrite errno, and the caller needs the one from fcntl.
    const int error = errno;
    ::close(fd);
    errno = error;
    return above;
}
