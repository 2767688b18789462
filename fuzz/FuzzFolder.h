#pragma once
// A private folder of the fuzz run's own, taken as the tests take theirs (support/TempFolder.h), made
// at the first call and removed when the run ends (libFuzzer ends a run by exit()). A run that cannot
// make it aborts naming the folder and the reason.
#include "support/TempFolder.h"

#include <string>

namespace FuzzFolder
{
inline const std::string& Path()
{
    static const test::TempFolder s_folder;
    return s_folder.Path();
}
} // namespace FuzzFolder
