#pragma once
// Target names of a source file: the same relative place under another folder of its project.
#include "pipeline/Pipeline.h"

// out (260 characters) = the project's folder of that kind followed by the source's path relative
// to the project's source folder. Loads and releases the pipeline itself (none may be loaded).
bool ConvertSourceFilename(char* out, const char* sourceFileName, Pipeline::FolderKind kind);
// out (260 characters) = "DATA:" followed by the source's relative path.
bool ConvertSourceFilenameToData(char* out, const char* sourceFileName);
