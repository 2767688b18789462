// The tools' test builds that change the disk between a name's measure and its use, as a
// colleague's sync may while a tool runs: just after the full name ES_TEST_FLIP_MEASURED names is
// measured, the link ES_TEST_FLIP_LINK names is made to lead to ES_TEST_FLIP_TARGET. One variable
// each, as a name may hold any byte but NUL (a line end among them). A tool that folds the name it
// was given a second time meets the new target; one that uses the name it measured does not.
#include "core/PathLimit.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

void AfterNameMeasured(const std::string& full)
{
    const char* measured = std::getenv("ES_TEST_FLIP_MEASURED");
    const char* link = std::getenv("ES_TEST_FLIP_LINK");
    const char* target = std::getenv("ES_TEST_FLIP_TARGET");
    if (!measured || !link || !target || full != measured)
        return;
    if (::unlink(link) != 0 || ::symlink(target, link) != 0)
        std::abort();
}
