#pragma once
// Names taken from an output path: the model's name, and whether the path is a reference model.

// out (260 characters) = the file name without extension; a file "REF" in a folder "REFERENCE"
// takes the name of the folder that holds "REFERENCE".
void ModelNameFromPath(char* out, const char* path);
// The path ends with "REFERENCE\REF.SGM" (either slash), case ignored.
bool IsReferenceModelPath(const char* path);
// out (260 characters) = the data-relative folder and file name of a source file (no alias, no
// extension; separators and case as the pipeline gives them). A file outside every pipeline
// project gives false, with out = the file's own name without extension.
bool DataNameFromSource(char* outName, const char* inName);
// newPath (260 characters) = oldPath in lower case (A to Z) with forward slashes.
void ToForwardSlashes(char* newPath, const char* oldPath);
