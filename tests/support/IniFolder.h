#pragma once
// Where a tree lies whose pipeline.ini names folders by their full names: the folder for trees,
// unless TMPDIR's name holds a line end, which no line of the ini can hold (/tmp then).
#include "support/TempFolder.h"

#include <string>

namespace test
{
inline std::string FolderTheIniCanName()
{
    const std::string folder = FolderForTrees();
    return folder.find_first_of("\r\n") == std::string::npos ? folder : "/tmp";
}
} // namespace test
