#pragma once
// The one rule for the length of a file name that a tool takes from outside (a command line, a
// script command's arguments, a burn list): at most kLongestName bytes, counted on the full name the
// tool uses. The path buffers hold MAXPATH - 1 characters; the margin keeps what a tool adds to a
// name it was given (an alias such as "TOOL:", a log's ".log") inside them, so a name that passes
// never meets a buffer too small for it, and one that does not pass is refused before anything is
// made.
#include "core/Types.h"

#include <string>

constexpr size_t kLongestName = 250;
static_assert(kLongestName + 9 < MAXPATH, "an alias prefix must still fit the path buffers");

// The name as a tool uses it, and hands on to the file layer: joined to the current folder when
// relative, '\' taken as '/', "." steps, doubled separators and a separator at the end folded away,
// and ".." steps taken as the system takes them: after a link, from where the link leads. A ".."
// after a link that leads to no folder, and what follows it, stay as spelt.
std::string FullNameForLength(const std::string& name);

// Empty when the full form of `name` fits; else the message that says why it is refused, naming
// the name as given, the length of its full form and the limit.
std::string NameTooLong(const std::string& name);
