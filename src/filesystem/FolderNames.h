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
// name stands: one that stands and is not kept was made since, and the folder is read again; the
// changes made on this machine are still reported there, and a folder whose name was reported
// changed is read again when that name is wanted, since only its listing tells the new spelling
// (a folder renamed in another case). Safe to call from several threads.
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
// The folder whose parts, from `base` ("/" or another folder; empty for the working folder), are
// `parts`, each spelt as its folder lists it (an entry spelt exactly as given first; a part not
// listed, as in a folder that may be entered but not read, as given). True when status holds what
// the folder is. The spelling is kept for the run while every folder on the way is kept here with
// no change reported to a name equal to its part and the spelling still leads to the folder it led
// to (one look): a folder on the way renamed or made again in another case is spelt anew.
bool SpeltFolder(const std::string& base, const std::vector<std::string_view>& parts, std::string& spelt,
                 struct stat& status);
// Every entry of `folder` whose name equals `name` ignoring letter case, in byte order.
std::vector<std::string> FindAll(const std::string& folder, std::string_view name);
// The name with the case of its ASCII letters swapped: on a disk that finds a name in any case it
// stands where the name stands, and elsewhere it is another name (a test of the disk).
std::string AsciiCaseFlipped(std::string_view name);
} // namespace FolderNames
