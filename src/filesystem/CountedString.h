#pragma once
// Length-prefixed strings on a raw stream, shared by the stream's and the adapter's string
// operations: a u32 count of characters, then the characters without terminator.
#include "core/Debug.h"
#include "filesystem/ByteStream.h"

#include <string>

namespace fsdetail
{
// False when the stream ends inside the count or the characters, or when the count does not
// leave room for the terminator in maxLen characters; overrun(length) is called first then.
// The text is always terminated, and nothing beyond its first character is written on failure.
template <class C, class Overrun>
bool ReadCounted(ByteStream& stream, C* buffer, u32 maxLen, u32& length, Overrun overrun)
{
    length = 0;
    dbAssert(buffer != nullptr && maxLen > 0);
    if (!buffer || maxLen == 0)
        return false;
    buffer[0] = 0;
    if (stream.Read(&length, sizeof length) != sizeof length)
    {
        length = 0;
        return false;
    }
    if (length >= maxLen)
    {
        overrun(length);
        return false;
    }
    const u32 bytes = length * u32(sizeof(C));
    if (bytes != 0 && stream.Read(buffer, bytes) != bytes)
    {
        buffer[0] = 0;
        return false;
    }
    buffer[length] = 0;
    return true;
}

// True when the count and every character were written; an empty text writes the count only.
template <class C> bool WriteCounted(ByteStream& stream, const C* text)
{
    dbAssert(text != nullptr);
    if (!text)
        return false;
    const size_t length = std::char_traits<C>::length(text);
    dbAssert(length <= 0xFFFFFFFFu / sizeof(C));
    if (length > 0xFFFFFFFFu / sizeof(C))
        return false;
    const u32 count = u32(length);
    const u32 bytes = count * u32(sizeof(C));
    return stream.Write(&count, sizeof count) == sizeof count &&
           (bytes == 0 || stream.Write(text, bytes) == bytes);
}
} // namespace fsdetail
