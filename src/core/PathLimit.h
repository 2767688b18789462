#pragma once
// The one rule for the length of a file name that a tool takes from outside (a command line, a
// script command's arguments, a burn list): at most kLongestName bytes, counted on the full name the
// tool uses. The path buffers hold MAXPATH - 1 characters; the margin keeps what a tool adds to a
// name it was given (an alias such as "TOOL:", a log's ".log") inside them, so a name that passes
// never meets a buffer too small for it, and one that does not pass is refused before anything is
// made.
#include "core/Types.h"

#include <string>
#include <system_error>

constexpr size_t kLongestName = 250;
static_assert(kLongestName + 9 < MAXPATH, "an alias prefix must still fit the path buffers");

// The name as a tool uses it, and hands on to the file layer: joined to the current folder when
// relative, '\' taken as '/', "." steps, doubled separators and a separator at the end folded away,
// and ".." steps taken as the system takes them: after a link, from where the link leads. A ".."
// after a link that leads to no folder, or after a step that is not there or no folder, and what
// follows it, stay as spelt, so that the name fails where the system's would. A relative name
// where the working folder is gone stays relative.
std::string FullNameForLength(const std::string& name);

// A folder a settings file names, taken from `folder` (a full folder) when relative, as
// FullNameForLength takes a name from the working folder, but for a ".." after a step that is no
// link: that one is taken by the text, missing or not, as such values always were (a step that is
// missing leads there too once it is made).
std::string FullNameIn(const std::string& folder, const std::string& name);

// The full name (FullNameForLength) a tool takes `name` from outside as, folded once: a tool uses
// this name, never folds the given one again, so a link changed meanwhile cannot make it longer
// than was measured. Empty, with `why` saying so, when the name is refused: relative where the
// working folder is gone (the system would take it from a folder that no longer stands, and a
// join would take it from the root), or past the length rule, naming the name as given, the
// length of its full form and the limit.
std::string UsableFullName(const std::string& name, std::string& why);

// Empty when `name` passes UsableFullName; else why it is refused.
std::string NameTooLong(const std::string& name);

// What says that the working folder is gone, and what needed it: "cannot find the working folder,
// <neededFor>: <cause>".
std::string NoWorkingFolder(const std::string& neededFor, const std::error_code& cause);

#ifdef ES_AFTER_NAME_MEASURED
// Only in the tools' test builds, which compile this unit again with the switch: called with each
// full name UsableFullName has just measured, to change the disk between a name's measure and its
// use. A shipped program has no such call, nor a name another library could fill.
void AfterNameMeasured(const std::string& full);
#endif
