#pragma once
// A chunky file opened through the file system for the length of one call.
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"

#include <cstring>
#include <strings.h>

// Runs fn(Chunky&) over the file; what the stream and chunky layers throw passes through.
template <class F> auto WithChunkyFile(const char* path, u32 mode, F&& fn)
{
    ByteStreamPtr stream = FilePath::OpenStream(path, mode);
    ByteStreamAdapter adapter(stream.get());
    Chunky chunky(adapter);
    return fn(chunky);
}

// Whether a file name's extension (after the last '.') is the given one, in any letter case.
inline bool HasExtensionNoCase(const char* fileName, const char* extension)
{
    const char* dot = fileName ? std::strrchr(fileName, '.') : nullptr;
    return dot && strcasecmp(dot + 1, extension) == 0;
}
