#pragma once
// Hostile names, as a file, a scene or a folder on disk may carry them, and what a test asks of the
// text a tool prints about them: nothing in it can act on a terminal or forge a line.
#include "core/NameShown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace test
{
struct HostileName
{
    const char* what;
    std::string name;  // as it stands (a file or folder name: no '/', no NUL)
    std::string shown; // how every message shows it
    std::string mark;  // the escape in it, which shows however the name's letters are cased
};

// One of each kind of byte that acts on a terminal or is no character, in a name that is otherwise
// plain.
inline const std::vector<HostileName>& HostileNames()
{
    static const std::vector<HostileName> names = {
        {"an ESC colour sequence", "red\x1b[31mcoat\x1b[0m", "red\\x1b[31mcoat\\x1b[0m", "\\x1b[31m"},
        {"a line end before a forged line", "a\nexport: the export succeeded",
         "a\\nexport: the export succeeded", "\\nexport: "},
        {"DEL", "del\x7fname", "del\\x7fname", "\\x7f"},
        {"a C1 control (CSI)",
         "csi\xc2\x9b"
         "2j",
         "csi\\xc2\\x9b2j", "\\xc2\\x9b"},
        {"a Latin-1 byte", "caf\xe9", "caf\\xe9", "\\xe9"},
        {"a tab", "tab\tbed", "tab\\tbed", "\\t"},
        {"a right-to-left override",
         "rlo\xe2\x80\xae"
         "drow",
         "rlo\\u202Edrow", "\\u202E"},
        {"a right-to-left isolate left open",
         "rli\xe2\x81\xa7"
         "name",
         "rli\\u2067name", "\\u2067"},
    };
    return names;
}

// Success where every line of `text` (split at the line ends the tool writes itself) is as
// NameWithEscapes shows it: no control byte, no DEL, no C1 control, no bidirectional format
// character, nothing that is not UTF-8.
inline ::testing::AssertionResult ShownSafely(std::string_view text)
{
    size_t lineNumber = 1;
    for (size_t start = 0; start < text.size(); ++lineNumber)
    {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        if (NameWithEscapes(line) != line)
            return ::testing::AssertionFailure()
                   << "line " << lineNumber
                   << " holds what acts on a terminal or is no character: " << NameWithEscapes(line);
        start = end + 1;
    }
    return ::testing::AssertionSuccess();
}
} // namespace test
