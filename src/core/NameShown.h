#pragma once
// How a message writes a name: a character that would end its line or jump is written as its
// escape ("\r", "\n", "\t"), so that a message read line by line (the crash notice the burn relays,
// the tools' messages) keeps its lines and names the file that is there.
#include <string>

// The escape of a character of a name; null where the character is written as it is.
constexpr const char* NameCharacterEscape(char c)
{
    return c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : nullptr;
}

// The name with every such character escaped.
inline std::string NameWithEscapes(const std::string& name)
{
    std::string shown;
    for (const char c : name)
    {
        const char* escape = NameCharacterEscape(c);
        shown += escape ? std::string(escape) : std::string(1, c);
    }
    return shown;
}
