#pragma once
// The names in folders, looked up without regard to letter case (CaseFold), for finding the
// spelling on disk of a name written in another case.
//
// A folder is read once and its names are then kept up to date from the kernel's reports of every
// change to it (inotify), whichever process makes the change, so that a name costs the same however
// many the folder holds: writing thousands of new files into one folder would otherwise read it
// once for each. The names of the 64 folders last looked in are kept. Where the kernel cannot
// report every change (no inotify, a file system shared with other machines) the folder is read
// for each name; on such a disk that finds a name in any case (exFAT through FUSE, a share of a
// Windows server) the names are kept for the run instead, the disk saying in one look whether a
// name stands: one that stands and is not kept was made since, and the folder is read again. Safe
// to call from several threads.
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace FolderNames
{
// The entry of `folder` (a Linux path; empty for the working folder) whose name equals `name`
// ignoring letter case; of several, the first in byte order. False when there is none or the folder
// cannot be read. folderStatus, when given, is the folder's status taken just before by the caller;
// with exactFirst, an entry spelled exactly as name is found before any other.
bool Find(const std::string& folder, std::string_view name, std::string& found,
          const struct stat* folderStatus = nullptr, bool exactFirst = false);
// Every entry of `folder` whose name equals `name` ignoring letter case, in byte order.
std::vector<std::string> FindAll(const std::string& folder, std::string_view name);
// The name with the case of its ASCII letters swapped: on a disk that finds a name in any case it
// stands where the name stands, and elsewhere it is another name (a test of the disk).
std::string AsciiCaseFlipped(std::string_view name);
} // namespace FolderNames
