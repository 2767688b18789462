#pragma once
// A stream and an optional converter, through which readers and writers move typed values and
// length-prefixed strings. Neither pointer is owned; adapters are built on the stack around a
// stream the caller already holds.
#include "filesystem/ByteStream.h"
#include "filesystem/ByteStreamConverter.h"

#include <string>
#include <type_traits>

class ByteStreamAdapter
{
public:
    ByteStreamAdapter(ByteStream* stream, ByteStreamConverter* converter = nullptr)
        : m_stream(stream), m_converter(converter)
    {
    }

    ByteStream* GetStream() const { return m_stream; }
    ByteStreamConverter* GetConverter() const { return m_converter; }

    u32 ReadRaw(void* dest, u32 bytes)
    {
        return m_converter ? m_converter->ReadRaw(dest, bytes) : m_stream->ReadBuffered(dest, bytes);
    }
    u32 WriteRaw(const void* src, u32 bytes)
    {
        return m_converter ? m_converter->WriteRaw(src, bytes) : m_stream->Write(src, bytes);
    }

    // count elements of T: the converter's operation for T, else count * sizeof(T) raw bytes.
    // Windows' 4-byte long is s32 or u32 here and takes the Int or UInt operation.
    template <class T> [[gnu::always_inline]] inline u32 Read(T* dest, u32 count);
    template <class T> [[gnu::always_inline]] inline u32 Write(const T* src, u32 count);

    // A u32 length (strlen, or 16-bit characters for wide text), then the characters without
    // terminator. True when every byte was written; an empty text writes four zero bytes.
    bool WriteString(const char* text);
    bool WriteWString(const char16_t* text);
    // Returns the length read. A length that leaves no room for the terminator in maxLen
    // characters throws ByteStream::Exception "String buffer overrun!" (code 0); a stream that
    // ends inside the length or the characters throws "String read past the end of the stream!"
    // (code 1). The text is always terminated.
    u32 ReadString(char* buffer, u32 maxLen);
    u32 ReadWString(char16_t* buffer, u32 maxLen);
    // ReadString into a 1024-byte buffer, so at most 1023 characters.
    u32 ReadStdString(std::string& text);
    // Throws the overrun of ReadString.
    [[noreturn]] static void ThrowStringOverrun();

    u32 GetPos() const { return m_converter ? m_converter->GetPos() : m_stream->GetPosBuffered(); }
    bool Seek(u32 position)
    {
        return m_converter ? m_converter->Seek(position) : m_stream->SeekBuffered(position);
    }
    u32 GetSize() const { return m_converter ? m_converter->GetSize() : m_stream->GetSize(); }
    u32 GetMode() const { return m_converter ? m_converter->GetMode() : m_stream->GetMode(); }
    // The converter's platform, else 1; chunky files store it in their header.
    u32 GetPlatform() const { return m_converter ? m_converter->GetPlatform() : 1; }

private:
    u32 RawRead(void* dest, u64 bytes)
    {
        return bytes <= 0xFFFFFFFFu ? m_stream->ReadBuffered(dest, u32(bytes)) : TooLarge();
    }
    u32 RawWrite(const void* src, u64 bytes)
    {
        return bytes <= 0xFFFFFFFFu ? m_stream->Write(src, u32(bytes)) : TooLarge();
    }
    // A typed count whose byte size does not fit a stream count: reported, nothing moved.
    static u32 TooLarge();
    // The converter's operation for T; kept out of the raw path so that the raw path inlines.
    template <class T> [[gnu::noinline]] u32 ConvertedRead(T* dest, u32 count);
    template <class T> [[gnu::noinline]] u32 ConvertedWrite(const T* src, u32 count);

    ByteStream* m_stream;
    ByteStreamConverter* m_converter;
};

template <class T> inline u32 ByteStreamAdapter::Read(T* dest, u32 count)
{
    if (!m_converter) [[likely]]
        return RawRead(dest, u64(count) * sizeof(T));
    return ConvertedRead(dest, count);
}

template <class T> inline u32 ByteStreamAdapter::Write(const T* src, u32 count)
{
    if (!m_converter) [[likely]]
        return RawWrite(src, u64(count) * sizeof(T));
    return ConvertedWrite(src, count);
}

template <class T> u32 ByteStreamAdapter::ConvertedRead(T* dest, u32 count)
{
    if constexpr (std::is_same_v<T, float>)
        return m_converter->ReadFloat(dest, count);
    else if constexpr (std::is_same_v<T, s32>)
        return m_converter->ReadInt(dest, count);
    else if constexpr (std::is_same_v<T, u32>)
        return m_converter->ReadUInt(dest, count);
    else if constexpr (std::is_same_v<T, s16> || std::is_same_v<T, u16>)
        return m_converter->ReadShort(reinterpret_cast<s16*>(dest), count);
    else if constexpr (std::is_same_v<T, u8>)
        return m_converter->ReadUChar(dest, count);
    else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, s8>)
        return m_converter->ReadChar(reinterpret_cast<char*>(dest), count);
    else if constexpr (std::is_same_v<T, bool>)
        return m_converter->ReadBool(dest, count);
    else
        static_assert(!sizeof(T), "no converter operation for this element type");
}

template <class T> u32 ByteStreamAdapter::ConvertedWrite(const T* src, u32 count)
{
    if constexpr (std::is_same_v<T, float>)
        return m_converter->WriteFloat(src, count);
    else if constexpr (std::is_same_v<T, s32>)
        return m_converter->WriteInt(src, count);
    else if constexpr (std::is_same_v<T, u32>)
        return m_converter->WriteUInt(src, count);
    else if constexpr (std::is_same_v<T, s16> || std::is_same_v<T, u16>)
        return m_converter->WriteShort(reinterpret_cast<const s16*>(src), count);
    else if constexpr (std::is_same_v<T, u8>)
        return m_converter->WriteUChar(src, count);
    else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, s8>)
        return m_converter->WriteChar(reinterpret_cast<const char*>(src), count);
    else if constexpr (std::is_same_v<T, bool>)
        return m_converter->WriteBool(src, count);
    else
        static_assert(!sizeof(T), "no converter operation for this element type");
}
