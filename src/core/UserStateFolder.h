#pragma once
// The user's own folder for this system's records (crash logs, dumps and reports, the records of
// files a command keeps): "ember-siege" in $XDG_STATE_HOME, else in ~/.local/state. Only ever the
// running user's: where XDG_STATE_HOME or HOME name a folder of another user's (as `sudo -E`, `su -m`
// and `su` leave them), the home the user database gives the running user is taken instead.
#include <cstddef>

// Its full name into out, from the environment and the user database; "" where no home can be found
// or the name does not fit. Asks the user database, which no signal handler may: a crash takes the
// name found at start-up.
void UserStateFolder(char* out, size_t size);

// Makes the folder, and the folders on its way that are missing, for this user alone (0700), and
// checks it: 0 where it is a folder of this user's that no link leads to, else why not (an errno:
// ENOTDIR for a link or a file at its name or on its way, EACCES for a folder that would be made in
// one of another user's, which is never done, EPERM for another user's folder at its name, or what
// the system said while making it), with the folder it is said of in `unmade` (where given): the
// first on the way that could not be made, or the folder itself. Only calls that are safe in a
// crashing process.
int MakeUserStateFolder(const char* path, char* unmade = nullptr, size_t unmadeSize = 0);
