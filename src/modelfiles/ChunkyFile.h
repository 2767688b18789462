#pragma once
// Whole files of the chunky readers and writers: a stream opened through the path aliases, a
// chunky reader or writer over it without byte converter, and one use of it. A stream that did not
// open raises the chunky error "Unable to open file!" with the system's reason; every exception
// passes to the caller, which reports it in its own words.
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"
#include "filesystem/NameEnding.h"
#include "filesystem/OSFile.h"

#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <type_traits>

namespace ChunkyFile
{
// use(chunky) over the opened stream; its result is returned.
template <class UseFn> auto Use(const ByteStreamPtr& stream, UseFn&& use)
{
    if (!stream)
        throw Chunky::Exception::NoStream();
    ByteStreamAdapter adapter(stream.get());
    Chunky chunky(adapter);
    return use(chunky);
}

template <class UseFn> auto Read(const char* path, UseFn&& use)
{
    return Use(FilePath::OpenStream(path, ByteStream::Mode_Read), use);
}

// Closes a stream written whole; a file that could not take its name raises "Unable to write
// file!" with the system's reason.
inline void Place(ByteStream& stream)
{
    if (!stream.Close())
        throw Chunky::Exception::OfSystem("Unable to write file!", Chunky::Code_WriteFailed,
                                          OSFile::GetLastError());
}

// The file takes its name only once written whole: a failed write (an exception, or a use that
// returns false) leaves the old file, or none.
template <class UseFn> auto Write(const char* path, UseFn&& use)
{
    OSFileWholeWrite whole;
    const ByteStreamPtr stream = FilePath::OpenStream(path, ByteStream::Mode_Write);
    if constexpr (std::is_void_v<decltype(Use(stream, use))>)
    {
        Use(stream, use);
        Place(*stream);
    }
    else
    {
        auto result = Use(stream, use);
        if constexpr (std::is_same_v<decltype(result), bool>)
            if (!result)
            {
                stream->Abandon();
                return result;
            }
        Place(*stream);
        return result;
    }
}
} // namespace ChunkyFile

// Whether a file name's extension (after the last '.') is the given one, in any letter case.
inline bool HasExtensionNoCase(const char* fileName, const char* extension)
{
    const std::string_view ending = fileName ? NameExtension(fileName) : std::string_view();
    return !ending.empty() && strcasecmp(std::string(ending.substr(1)).c_str(), extension) == 0;
}
