#pragma once
// The one way a tool makes a folder: `mode` less the umask, as the system makes it, but never
// without the owner's write and search, as `mkdir -p` makes the folders on its way. A umask that
// takes the owner's bits (0277) would otherwise leave the tool a folder it cannot write into, and
// a colleague after it one nobody can use; the rest of the umask holds as given.

struct stat;

// Makes the folder at the system's path `path`: 0 when this call made it, else the system's reason
// (EEXIST when something stands at the name already, which is left as it is). Made, its status in
// `made` where given: the folder's own, asked of it as it was made.
int MakeFolder(const char* path, unsigned mode = 0777, struct stat* made = nullptr);
