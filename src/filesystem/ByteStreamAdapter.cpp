/*
 * Moves length-prefixed strings between memory and a stream. Each call first refuses a null text
 * or a missing buffer, then leaves the whole job to the converter when there is one, and otherwise
 * goes to the stream through the counted-string helpers. On that raw path, strings that are too
 * long or cut short end in an exception, not in a return value.
 */
#include "filesystem/ByteStreamAdapter.h"

#include "core/Debug.h"
#include "filesystem/CountedString.h"

#include <cstring>

namespace
{
[[noreturn]] void ThrowTruncated()
{
    throw ByteStream::Exception("String read past the end of the stream!", 1);
}

template <class C> u32 ReadRawString(ByteStream& stream, C* buffer, u32 maxLen)
{
    u32 length;
    if (!fsdetail::ReadCounted(stream, buffer, maxLen, length,
                               [](u32) { ByteStreamAdapter::ThrowStringOverrun(); }))
        ThrowTruncated();
    return length;
}
} // namespace

void ByteStreamAdapter::ThrowStringOverrun()
{
    throw ByteStream::Exception("String buffer overrun!", 0);
}

u32 ByteStreamAdapter::TooLarge()
{
    // The 0 reads as a transfer of no bytes, so a caller that compares byte counts sees a failure.
    dbBreak();
    return 0;
}

bool ByteStreamAdapter::WriteString(const char* text)
{
    dbAssert(text != nullptr);
    if (!text)
        return false;
    if (m_converter)
        return m_converter->WriteString(text);
    return fsdetail::WriteCounted(*m_stream, text);
}

bool ByteStreamAdapter::WriteWString(const char16_t* text)
{
    dbAssert(text != nullptr);
    if (!text)
        return false;
    if (m_converter)
        return m_converter->WriteWString(text);
    return fsdetail::WriteCounted(*m_stream, text);
}

u32 ByteStreamAdapter::ReadString(char* buffer, u32 maxLen)
{
    dbAssert(buffer != nullptr && maxLen > 0);
    if (!buffer || maxLen == 0)
        return 0;
    if (m_converter)
        return m_converter->ReadString(buffer, maxLen);
    return ReadRawString(*m_stream, buffer, maxLen);
}

u32 ByteStreamAdapter::ReadWString(char16_t* buffer, u32 maxLen)
{
    dbAssert(buffer != nullptr && maxLen > 0);
    if (!buffer || maxLen == 0)
        return 0;
    if (m_converter)
        return m_converter->ReadWString(buffer, maxLen);
    return ReadRawString(*m_stream, buffer, maxLen);
}

u32 ByteStreamAdapter::ReadStdString(std::string& text)
{
    char buffer[1024];
    // Gives assign a terminated text even if ReadString stores nothing.
    buffer[0] = 0;
    u32 length = ReadString(buffer, sizeof buffer);
    // Copies up to the first zero byte, so text can be shorter than the returned length.
    text.assign(buffer);
    return length;
}
