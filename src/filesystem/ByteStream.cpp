/*
 * Holds the base stream's text and string helpers, all built on the stream's own Write, Seek and
 * position calls. Text that passes through WriteText leaves with CR LF line breaks whatever breaks
 * it came with; Printf and the first WriteLine take that path. The counted string functions hand
 * over to fsdetail and differ in how they treat a string that does not fit.
 */
#include "filesystem/ByteStream.h"

#include "core/Debug.h"
#include "filesystem/CountedString.h"
#include "filesystem/FileSystemText.h"

#include <cstring>
#include <string>

namespace
{
// Two bytes without a terminator, so it must be written with its length.
const char s_crlf[2] = {'\r', '\n'};

bool WriteAll(ByteStream& stream, const void* data, u32 size)
{
    // A short write counts as a failure; the bytes already written stay in the stream.
    return stream.Write(data, size) == size;
}

// Moves past length bytes of a string that cannot be taken, never backwards and never beyond the
// stream's end. A stream read without a known length reports a size below its position; there
// the skip is bounded only by the position range.
void SkipString(ByteStream& stream, u32 length)
{
    const u32 pos = stream.GetPos();
    // Added in 64 bits so that a large length cannot wrap round to an earlier position. At
    // position 100 of a 120-byte stream, a length of 50 gives 150, which is held to 120.
    const u64 target = u64(pos) + length;
    const u64 end = stream.GetSize() >= pos ? stream.GetSize() : 0xFFFFFFFFu;
    stream.Seek(u32(target > end ? end : target));
}
} // namespace

ByteStream::~ByteStream() = default;

void ByteStream::SetName(const char* name)
{
    dbAssert(name != nullptr);
    m_name = name ? name : "";
}

void ByteStream::SetMode(u32 mode)
{
    dbAssert(mode <= Mode_Both);
    // A value above Mode_Both leaves the previous mode in force.
    if (mode <= Mode_Both)
        m_mode = mode;
}

ByteStream& ByteStreamPtr::operator*() const
{
    dbAssert(m_stream != nullptr);
    return *m_stream;
}

ByteStream* ByteStreamPtr::operator->() const
{
    dbAssert(m_stream != nullptr);
    return m_stream;
}

bool ByteStream::WriteText(const char* text, ByteStream& stream)
{
    dbAssert(text != nullptr);
    if (!text)
        return false;
    const char* cur = text;
    size_t rest = strlen(text);
    while (rest != 0)
    {
        const char* cr = static_cast<const char*>(memchr(cur, '\r', rest));
        const char* lf = static_cast<const char*>(memchr(cur, '\n', rest));
        // The nearer of the two breaks, or the only one found; null means the rest is one last
        // piece.
        const char* brk = (cr && lf) ? (cr < lf ? cr : lf) : (cr ? cr : lf);
        size_t piece = brk ? size_t(brk - cur) : rest;
        size_t breakLength = 0;
        if (brk)
            breakLength = (brk == cr && brk + 1 == lf) ? 2 : 1;
        // The piece is empty when the text starts with a break or two breaks meet; then only the
        // CR LF is written.
        if (piece != 0 && !WriteAll(stream, cur, u32(piece)))
            return false;
        if (brk && !WriteAll(stream, s_crlf, 2))
            return false;
        cur += piece + breakLength;
        rest -= piece + breakLength;
    }
    return true;
}

bool ByteStream::WriteLine(ByteStream& stream, const char* text, bool lineBreak)
{
    if (!WriteText(text, stream))
        return false;
    return !lineBreak || WriteAll(stream, s_crlf, 2);
}

bool ByteStream::WriteLine(ByteStream& stream, const char* text, u32 length, bool lineBreak)
{
    dbAssert(text != nullptr || length == 0);
    if (!text && length != 0)
        return false;
    // Unlike the overload without a length, this writes the bytes as they are, so breaks and zeros
    // inside the text stay unchanged.
    if (length != 0 && !WriteAll(stream, text, length))
        return false;
    return !lineBreak || WriteAll(stream, s_crlf, 2);
}

bool ByteStream::Printf(ByteStream& stream, const char* format, ...)
{
    dbAssert(format != nullptr);
    if (!format)
        return false;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = fsdetail::FormatV(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        buffer[0] = 0;
    return WriteText(buffer, stream);
}

bool ByteStream::ReadString(ByteStream& stream, char* buffer, u32 maxLen)
{
    u32 length;
    return fsdetail::ReadCounted(stream, buffer, maxLen, length,
                                 [&](u32 tooLong)
                                 {
                                     dbAssert(tooLong < maxLen);
                                     // Moves on past the string that was not taken, so the next
                                     // read does not start in its middle.
                                     SkipString(stream, tooLong);
                                 });
}

bool ByteStream::ReadWString(ByteStream& stream, char16_t* buffer, u32 maxLen)
{
    u32 length;
    return fsdetail::ReadCounted(stream, buffer, maxLen, length,
                                 [](u32) { throw Exception("String buffer overrun!", 0); });
}

bool ByteStream::WriteString(ByteStream& stream, const char* text)
{
    return fsdetail::WriteCounted(stream, text);
}

bool ByteStream::WriteWString(ByteStream& stream, const char16_t* text)
{
    return fsdetail::WriteCounted(stream, text);
}
