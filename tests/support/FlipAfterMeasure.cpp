// The tools' test builds that change the disk between a name's measure and its use, as a
// colleague's sync may while a tool runs: just after the full name ES_TEST_FLIP_AFTER names is
// measured, the link it names is made to lead to its new target. The variable holds the three,
// one a line: "MEASURED\nLINK\nTARGET". A tool that folds the name it was given a second time
// meets the new target; one that uses the name it measured does not.
#include "core/PathLimit.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

void AfterNameMeasured(const std::string& full)
{
    const char* asked = std::getenv("ES_TEST_FLIP_AFTER");
    if (!asked)
        return;
    const std::string text = asked;
    const size_t first = text.find('\n');
    const size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
    if (second == std::string::npos || text.substr(0, first) != full)
        return;
    const std::string link = text.substr(first + 1, second - first - 1);
    if (::unlink(link.c_str()) != 0 || ::symlink(text.c_str() + second + 1, link.c_str()) != 0)
        std::abort();
}
