#pragma once
// Names taken from an output path: the model's name, and whether the path is a reference model.

// out (260 characters) = the file name without extension; a file "REF" in a folder "REFERENCE"
// takes the name of the folder that holds "REFERENCE".
void ModelNameFromPath(char* out, const char* path);
// The path ends with "REFERENCE\REF.SGM" (either slash), case ignored.
bool IsReferenceModelPath(const char* path);
