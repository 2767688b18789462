#pragma once
// Target names of a source file: the same relative place under another folder of its project.
#include "pipeline/Pipeline.h"

#include <string>

// out (260 characters) = the project's folder of that kind followed by the source's path relative
// to the project's source folder, both in the projects' form (Pipeline::FullName). Loads and
// releases the pipeline itself (none may be loaded). On failure out is empty and why, when given,
// says why the name has no target.
bool ConvertSourceFilename(char* out, const char* sourceFileName, Pipeline::FolderKind kind,
                           std::string* why = nullptr);
// out (260 characters) = "DATA:" followed by the source's relative path; why as above.
bool ConvertSourceFilenameToData(char* out, const char* sourceFileName, std::string* why = nullptr);
