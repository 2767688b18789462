#pragma once
// Whole files of the action-tree readers and writers: a stream opened through the path aliases, a
// chunky reader or writer over it without byte converter, and one use of it. A stream that did not
// open raises the chunky error "Unable to open file!"; every exception passes to the caller, which
// reports it in its own words.
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"

namespace ChunkyFile
{
// use(chunky) over the opened stream; its result is returned.
template <class UseFn> auto Use(ByteStreamPtr stream, UseFn&& use)
{
    if (!stream)
        throw Chunky::Exception(Chunky::Error_NoStream);
    ByteStreamAdapter adapter(stream.get());
    Chunky chunky(adapter);
    return use(chunky);
}

template <class UseFn> auto Read(const char* path, UseFn&& use)
{
    return Use(FilePath::OpenStream(path, ByteStream::Mode_Read), use);
}

template <class UseFn> auto Write(const char* path, UseFn&& use)
{
    return Use(FilePath::OpenStream(path, ByteStream::Mode_Write), use);
}
} // namespace ChunkyFile
