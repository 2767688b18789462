#pragma once
// Per-platform conversion of typed arrays and strings around a stream. The system ships no
// converter: every adapter is built without one, so values go to streams as their little-endian
// bytes. Like the raw stream path, each typed operation returns the number of bytes it moved;
// the string operations return the length read or whether the whole string was written.
#include "filesystem/ByteStream.h"

class ByteStreamConverter
{
public:
    explicit ByteStreamConverter(ByteStream* stream) : m_stream(stream) {}
    virtual ~ByteStreamConverter();
    ByteStreamConverter(const ByteStreamConverter&) = delete;
    ByteStreamConverter& operator=(const ByteStreamConverter&) = delete;

    ByteStream* GetStream() const { return m_stream; }
    const char* GetName() const { return m_stream->GetName(); }
    u32 GetPos() const { return m_stream->GetPos(); }
    bool Seek(u32 position) { return m_stream->Seek(position); }
    u32 GetSize() const { return m_stream->GetSize(); }
    u32 GetMode() const { return m_stream->GetMode(); }

    // Reads; each write twin follows the reads in the same order. The slots marked unused belong
    // to the interface but nothing calls them.
    virtual u32 ReadUnused1(void*, u32) { return 0; }
    virtual u32 ReadFloat(float* dest, u32 count) = 0;
    virtual u32 ReadUnused3(void*, u32) { return 0; }
    virtual u32 ReadInt(s32* dest, u32 count) = 0;
    virtual u32 ReadUInt(u32* dest, u32 count) = 0;
    virtual u32 ReadShort(s16* dest, u32 count) = 0;
    virtual u32 ReadUChar(u8* dest, u32 count) = 0;
    virtual u32 ReadUnused8(void*, u32) { return 0; }
    // The 4-byte long of the file formats.
    virtual u32 ReadULong(u32* dest, u32 count) = 0;
    virtual u32 ReadLong(s32* dest, u32 count) = 0;
    virtual u32 ReadUnused11(void*, u32) { return 0; }
    virtual u32 ReadChar(char* dest, u32 count) = 0;
    virtual u32 ReadBool(bool* dest, u32 count) = 0;
    virtual u32 ReadWString(char16_t* buffer, u32 maxLen) = 0;
    virtual u32 ReadString(char* buffer, u32 maxLen) = 0;
    virtual u32 ReadUnused16(void*, u32) { return 0; }
    virtual u32 ReadRaw(void* dest, u32 bytes) = 0;

    virtual u32 WriteUnused1(const void*, u32) { return 0; }
    virtual u32 WriteFloat(const float* src, u32 count) = 0;
    virtual u32 WriteUnused3(const void*, u32) { return 0; }
    virtual u32 WriteInt(const s32* src, u32 count) = 0;
    virtual u32 WriteUInt(const u32* src, u32 count) = 0;
    virtual u32 WriteShort(const s16* src, u32 count) = 0;
    virtual u32 WriteUChar(const u8* src, u32 count) = 0;
    virtual u32 WriteUnused8(const void*, u32) { return 0; }
    virtual u32 WriteULong(const u32* src, u32 count) = 0;
    virtual u32 WriteLong(const s32* src, u32 count) = 0;
    virtual u32 WriteUnused11(const void*, u32) { return 0; }
    virtual u32 WriteChar(const char* src, u32 count) = 0;
    virtual u32 WriteBool(const bool* src, u32 count) = 0;
    virtual bool WriteWString(const char16_t* text) = 0;
    virtual bool WriteString(const char* text) = 0;
    virtual u32 WriteUnused16(const void*, u32) { return 0; }
    virtual u32 WriteRaw(const void* src, u32 bytes) = 0;

    virtual void Unused35() {}
    virtual void Unused36() {}
    virtual u32 GetPlatform() const = 0;

protected:
    ByteStream* m_stream;
};
