#pragma once
// Names taken from an output path: the model's name, and whether the path is a reference model.
#include <string>

class INode;

// out (260 characters) = the file name without extension; a file "REF" in a folder "REFERENCE"
// takes the name of the folder that holds "REFERENCE".
void ModelNameFromPath(char* out, const char* path);
// The path ends with "REFERENCE\REF.SGM" (either slash), case ignored.
bool IsReferenceModelPath(const char* path);
// out (260 characters) = the data-relative folder and file name of a source file (no alias, no
// extension; separators and case as the pipeline gives them). A file outside every pipeline
// project gives false, with out = the file's own name without extension and why, when given, what
// it lies outside of.
bool DataNameFromSource(char* outName, const char* inName, std::string* why = nullptr);
// outName (260 characters) = the model an XRef mesh node brings in, in lower case with forward
// slashes: the data-relative folder and name of the referenced file, or for a file "REF" in a
// folder "REFERENCE" the folder above. False (outName empty) for a node that is no XRef mesh. A
// referenced file outside every pipeline project is named from the file itself (as the output
// model is named) and clears *inProject; when it lies below a pipeline.ini that cannot be used,
// *unusablePipeline says why.
bool GetXRefModelName(INode* pNode, char* outName, bool* inProject = nullptr,
                      std::string* unusablePipeline = nullptr);
// Why the pipeline.ini found above the file cannot be used (the ini and, for a missing key, the
// key and its section); empty when none is found or it loads.
std::string UnusablePipeline(const char* file);
// newPath (260 characters) = oldPath in lower case (A to Z) with forward slashes.
void ToForwardSlashes(char* newPath, const char* oldPath);
