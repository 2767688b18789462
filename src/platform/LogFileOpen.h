#pragma once
// The one way a log's file is opened, by the logger and by the file system's logs alike: a log is
// written in place as it grows, so it is written only into a file this user made. A file this call
// makes, or this user's own (made by it or by an earlier run of it), is written; another user's is
// replaced as a rewrite replaces a file (by the file system, which plans its rights) or refused,
// never written into; nor is anything written through a link or into what is no regular file.
#include <cstddef>

namespace Plat
{
// Puts a new, empty file in place of the regular file of another user at `name` (a Linux path), as a
// rewrite replaces a file, giving every user the access the old one gave: the new file's descriptor,
// open for writing, or -1 with the reason (an errno value or a WriteError, as the whole write's
// refusal gives it) in `error`.
using LogFileReplacer = int (*)(const char* name, int& error);

struct LogFileOpened
{
    int fd = -1;       // open for writing and blocking; -1 where the log is not written
    bool made = false; // made by this call where nothing stood at the name
    int error = 0;     // why not: an errno value or a WriteError; 0 with a descriptor
};

// Opens the file at `name` (a Linux path) for a log, without blocking on it, and empties it: one
// this call makes where nothing stands, or this user's regular file with one name that may
// be written (Plat::WhyNotWritable). Another user's is replaced by `replace`, or without one refused
// (Error_OthersFile); so is this user's own where `replaceOwn` (a command's log, which keeps the
// file it replaces until it is done). A link (symbolic, or a second name of a file: Error_Link), a pipe, a
// socket, a device (Error_NotRegular) or a folder (EISDIR) is refused, nothing written through it, as is a
// file another logger holds (Error_InUse). The descriptor holds the file's lock for its logger.
LogFileOpened OpenLogFile(const char* name, LogFileReplacer replace, bool replaceOwn = false);
// Removes the file at `name` while the name still leads to the file open as fd: a log this process
// made and does not keep.
void RemoveLogFile(const char* name, int fd);
// Writes the bytes whole to the log open as fd: 0, or the system's reason where they did not all
// reach the file (a full disk, the file-size limit).
int WriteLogText(int fd, const char* data, size_t size);
} // namespace Plat
