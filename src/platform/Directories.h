#pragma once
// The process's module and working folders, and file names made safe from a free text.
#include "core/Types.h"

#include <string>

namespace Plat
{
// Module folder (and its copy, the base folder) from the executable's folder; the working folder
// from the run option "wkdir" when allowed and present, else the current folder. Each ends in '/'.
bool InitDirectories(bool allowRunOption);
// Stores the path and changes into it; false for paths of MAXPATH characters or more, or when
// the change fails.
bool SetWorkingDirectory(const char* path);
const char* GetModuleDirectory();
const char* GetBaseDirectory();
const char* GetWorkingDirectory();
void ClearDirectories();

// The first MAXPATH characters of name with each of \ / : ? * < > | replaced by '-'.
void MakeSafeFileName(std::string& out, const char* name);
} // namespace Plat
