#include "platform/WriteRight.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int Plat::WhyNotWritable(const char* path, const struct stat& st)
{
    if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)))
        return Error_ReadOnly;
    // Root writes any file with a write bit; another process asks as itself (its effective ids),
    // as the system will when it writes. A file gone meanwhile protects nothing.
    if (geteuid() == 0 || faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0 || errno == ENOENT)
        return 0;
    return errno;
}
