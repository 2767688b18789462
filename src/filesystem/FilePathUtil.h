#pragma once
// Free functions on path texts: alias paths (alias, colon, relative path) and operating-system
// paths, whose drive letter plays the part of the alias. Output buffers hold MAXPATH + 1 bytes
// unless a size is passed; a result that would not fit is refused with false and leaves the
// buffer as it was.
#include "core/Types.h"

namespace FilePathUtil
{
// Normal form: alias in lower case; after the colon only single '\' separators (a leading pair
// kept), no leading '\', no parent references. False without an alias part.
bool Normalize(char* path);
// '/' to '\', doubled '\' collapsed (a leading pair kept), a single leading '\' removed.
void CleanSlashes(char* text);
// Removes every whole ".." component together with the component before it.
void RemoveDotDot(char* text);

// alias with its colon, folder with its trailing '\', name, extension with its '.'. Any output
// may be null.
bool SplitPath(const char* fullPath, char* alias, char* folder, char* name, char* extension);
bool MakePath(char* fullPath, const char* alias, const char* folder, const char* name, const char* extension);
// folder + '\' + name, cleaned.
bool JoinPath(char* out, const char* folder, const char* name);
// The same without the final cleaning; returns out, or null when the result does not fit.
char* CombinePath(char* out, const char* folder, const char* name);

// A colon at index 2 or later: a one-letter drive is no alias.
bool HasAlias(const char* path);
bool GetAlias(const char* path, char* out);
// Just after the last '.' of the whole path; the path itself when it has none.
const char* GetExtension(const char* path);
bool CopyExtension(const char* path, char* out);
bool HasExtension(const char* path, const char* extension);
const char* GetFileName(const char* path);
bool GetBaseName(const char* path, char* out);
bool GetRelativeFolder(const char* path, char* out);
// The normalised path cut after its last '\' (at most size - 1 characters when size is not 0);
// returns the index of that '\', 0 when there is none.
u32 GetFolder(const char* path, char* out, u32 size);
bool HasPathSeparator(const char* text);

bool SetExtension(char* path, const char* extension);
bool SetFileName(char* path, const char* name);
bool SetAlias(char* path, const char* alias);
// Replaces the first occurrence of search (case-insensitive, in the normalised path).
bool Replace(char* path, const char* search, const char* replacement);
// Replace with nothing; a result with an alias loses it.
bool Remove(char* path, const char* search);
} // namespace FilePathUtil
