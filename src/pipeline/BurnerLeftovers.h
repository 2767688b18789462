#pragma once
// What a burner host leaves behind when it is killed: the folder of its session pipe and its
// private copy of the burner module. A host starting a session removes those of this user's hosts
// that have ended; their names carry the host's stamp (platform/Leftovers.h).
#include <string>

namespace BurnerLeftovers
{
// The name of a copy of the burner module made by this process: "Burner_<stamp>_".
std::string CopyPrefix();
// The start of the name of a fresh private folder of this process's sessions, made beside the
// fixed ones where another user holds those: "es-burner-<uid>-<stamp>-".
std::string FreshFolderPrefix();
// Removes the pipe folders, module copies (in copyFolder) and fresh folders (with the pipe folders
// and copies in them) of this user's hosts that have ended.
// Anything not plainly this user's (another owner, a link, a name of another form) stays.
void Remove(const std::string& copyFolder);
} // namespace BurnerLeftovers
