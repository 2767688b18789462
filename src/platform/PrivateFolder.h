#pragma once
// Folders a process makes for itself alone in a place others share (the runtime or the temporary
// folder): made with the owner's rights whatever the umask, and removed only while their name
// still leads to the folder this process made.
#include <string>

namespace PrivateFolder
{
// Gives the folder open as fd (O_PATH will do) mode 0700: a folder this process made, or one of
// this user's alone, that the umask left without the owner's rights. False (errno set) on failure.
bool GiveOwnerRights(int fd);
// Makes "<parent>/<prefix>XXXXXX", the X being letters and digits nobody can name in advance, of
// mode 0700 whatever the umask: its name in `path` and its descriptor (O_PATH). -1 with `why`
// naming the folder and the cause otherwise.
int MakeFresh(const std::string& parent, const std::string& prefix, std::string& path, std::string& why);
// Whether `path` names the folder open as fd, without following a link at its end.
bool IsSame(const std::string& path, int fd);
// Removes the empty folder `path` when its name still leads to the folder open as fd: one another
// user put at the name since (the shared folder swapped) stays. True when it was removed.
bool RemoveIfSame(const std::string& path, int fd);
} // namespace PrivateFolder
