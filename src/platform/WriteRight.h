#pragma once
// Who may write over a file that exists: the one rule of every writer, whole writes and logs alike.
// A file without any write permission bit stays read-only whoever writes, root included; a file
// with one may be written by root, and by another process only where the system lets it write.
#include <sys/stat.h>

namespace Plat
{
// Reasons beside the errno values, for what refuses a write that the system itself would allow.
enum WriteError : int
{
    Error_ReadOnly = 0x10000,   // no write permission bit: "File is read-only"
    Error_NotRegular = 0x10001, // a pipe, a device or a socket at the name: "Not a regular file"
    Error_Link = 0x10002,       // a link at a log's name: "File is a link"
    Error_InUse = 0x10003,      // another logger holds a log's lock: another run writes it
    Error_OthersFile = 0x10004, // another user's file at a log's name, which nothing replaced
};

// 0 when this process may write over the file at `path`, whose status `st` the caller has just
// taken; otherwise the reason: Error_ReadOnly, or the system's (EACCES, EROFS).
int WhyNotWritable(const char* path, const struct stat& st);
} // namespace Plat
