#pragma once
// What a burner host leaves behind when it is killed: the folder of its session pipe and its
// private copy of the burner module. A host starting a session removes those of this user's hosts
// that no longer run; their names carry the host's process id.
#include <string>
#include <sys/types.h>

namespace BurnerLeftovers
{
// The name of a copy of the burner module made by this process: "Burner_<pid>_".
std::string CopyPrefix();
// Removes the pipe folders and module copies (in copyFolder) of this user's hosts that no longer
// run. Anything not plainly this user's (another owner, a link, a name of another form) stays.
void Remove(const std::string& copyFolder);
// Whether a process of that id runs (of any user).
bool IsRunning(pid_t pid);
} // namespace BurnerLeftovers
