#include "filesystem/ByteStreamAdapter.h"

#include "core/Debug.h"

#include <cstring>

namespace
{
[[noreturn]] void ThrowOverrun()
{
    throw ByteStream::Exception("String buffer overrun!", 0);
}
[[noreturn]] void ThrowTruncated()
{
    throw ByteStream::Exception("String read past the end of the stream!", 1);
}

// The raw string read shared by narrow and wide text.
template <class C> u32 ReadRawString(ByteStreamAdapter& adapter, C* buffer, u32 maxLen)
{
    buffer[0] = 0;
    u32 length = 0;
    if (adapter.ReadRaw(&length, sizeof length) != sizeof length)
        ThrowTruncated();
    if (length >= maxLen)
        ThrowOverrun();
    if (length != 0)
    {
        u32 bytes = length * u32(sizeof(C));
        if (adapter.ReadRaw(buffer, bytes) != bytes)
        {
            buffer[0] = 0;
            ThrowTruncated();
        }
    }
    buffer[length] = 0;
    return length;
}

template <class C> bool WriteRawString(ByteStreamAdapter& adapter, const C* text, size_t length)
{
    dbAssert(length <= 0xFFFFFFFFu / sizeof(C));
    if (length > 0xFFFFFFFFu / sizeof(C))
        return false;
    u32 count = u32(length);
    u32 bytes = count * u32(sizeof(C));
    return adapter.WriteRaw(&count, sizeof count) == sizeof count &&
           (bytes == 0 || adapter.WriteRaw(text, bytes) == bytes);
}
} // namespace

u32 ByteStreamAdapter::TooLarge()
{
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
    return WriteRawString(*this, text, strlen(text));
}

bool ByteStreamAdapter::WriteWString(const char16_t* text)
{
    dbAssert(text != nullptr);
    if (!text)
        return false;
    if (m_converter)
        return m_converter->WriteWString(text);
    return WriteRawString(*this, text, std::char_traits<char16_t>::length(text));
}

u32 ByteStreamAdapter::ReadString(char* buffer, u32 maxLen)
{
    dbAssert(buffer != nullptr && maxLen > 0);
    if (!buffer || maxLen == 0)
        return 0;
    if (m_converter)
        return m_converter->ReadString(buffer, maxLen);
    return ReadRawString(*this, buffer, maxLen);
}

u32 ByteStreamAdapter::ReadWString(char16_t* buffer, u32 maxLen)
{
    dbAssert(buffer != nullptr && maxLen > 0);
    if (!buffer || maxLen == 0)
        return 0;
    if (m_converter)
        return m_converter->ReadWString(buffer, maxLen);
    return ReadRawString(*this, buffer, maxLen);
}

u32 ByteStreamAdapter::ReadStdString(std::string& text)
{
    char buffer[1024];
    buffer[0] = 0;
    u32 length = ReadString(buffer, sizeof buffer);
    text.assign(buffer);
    return length;
}
