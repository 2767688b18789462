#pragma once
// A byte stream over a block of memory: an owned buffer that grows as it is written, or a
// caller's fixed buffer, optionally read without a known length. A readable stream of known
// length is its own read window, so inline reads copy straight from the block.
#include "filesystem/ByteStream.h"

class RamStream : public ByteStream
{
public:
    // Needs at or above this many bytes are refused when a buffer grows.
    static constexpr u32 GrowthLimit = 1u << 24;

    RamStream() = default;
    ~RamStream() override;

    // An owned, growable buffer of size bytes. With Mode_Read all of it is content (zeroed),
    // otherwise the stream starts empty.
    bool Allocate(u32 size, u32 mode);
    // The caller's buffer of size bytes, not growable; mode Mode_Read or Mode_Write. An owned
    // buffer must come from MemAlloc (kind 2).
    bool Attach(void* buffer, u32 size, bool owns, u32 mode);
    // Reads and seeks anywhere, for a block whose length the reader learns from its content.
    bool AttachUnbounded(void* buffer, bool owns);
    // Hands an owned buffer to the caller (free it with MemFree(p, 12)) and empties the stream.
    void* Release();

    void* GetBuffer();
    const void* GetBuffer() const;
    u32 GetCapacity() const { return m_capacity; }

    u32 Read(void* dest, u32 size) override;
    u32 Write(const void* src, u32 size) override;
    void Flush() override {}
    bool Seek(u32 position) override;
    u32 GetPos() const override { return m_windowBegin ? u32(m_windowCur - m_windowBegin) : m_position; }
    void SetMode(u32 mode) override;
    u32 GetSize() const override { return m_size; }

    // The capacity a growable buffer takes for a need of `needed` bytes: 16, or the smallest
    // power of two above it.
    static u32 GrownCapacity(u32 needed);

private:
    void Reset();
    // Takes the position back from the window before an operation that moves it.
    void SyncPosition() { m_position = GetPos(); }
    // The window over the whole content when the stream reads with a known length, at m_position.
    void UpdateWindow();

    u8* m_buffer = nullptr;
    u32 m_capacity = 0;
    u32 m_size = 0;
    u8 m_ownsBuffer = 0;
    u8 m_growable = 0;
    u8 m_unboundedRead = 0;
    u32 m_position = 0;
};
