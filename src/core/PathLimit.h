#pragma once
// The one limit on the length of a file name the system handles: its path buffers hold MAXPATH
// bytes with the terminator, so a name has at most MAXPATH - 1 characters. Programs check names
// from outside against it before anything holds them.
#include "core/Types.h"

#include <string>

// Empty when `name` fits, with `prefix` characters that the program puts before it (an alias);
// else the message that says why it cannot be used.
inline std::string PathTooLongMessage(const std::string& name, size_t prefix = 0)
{
    if (name.size() + prefix < MAXPATH)
        return std::string();
    return "the name '" + name + "' is too long (" + std::to_string(name.size()) + " characters, at most " +
           std::to_string(MAXPATH - 1 - prefix) + ")";
}
