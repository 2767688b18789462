/*
 * Serves reads and writes from one block of memory and keeps the position in one of two places.
 * With a bounded readable stream the cursor of the ByteStream window is the true position;
 * otherwise m_position is. SetMode and Write therefore take the position back first and rebuild
 * the window last. Allocate or Attach must supply the block before the stream is read, written or
 * sought.
 */
#include "filesystem/RamStream.h"

#include "core/Debug.h"
#include "core/Memory.h"

#include <cstring>

namespace
{
// The header asks callers for the same two kinds in Attach and after Release, so changing either
// changes what they must pass.
const u32 s_allocKind = 2;
const u32 s_freeKind = 12;
} // namespace

RamStream::~RamStream()
{
    if (m_ownsBuffer)
        MemFree(m_buffer, s_freeKind);
}

void RamStream::Reset()
{
    m_buffer = nullptr;
    m_capacity = 0;
    m_size = 0;
    m_ownsBuffer = 0;
    m_growable = 0;
    m_unboundedRead = 0;
    m_position = 0;
    // Set directly, because SetMode would first take the position back from the old window.
    m_mode = Mode_None;
    UpdateWindow();
}

void RamStream::UpdateWindow()
{
    if (m_buffer && (m_mode & Mode_Read) && !m_unboundedRead)
        SetWindow(m_buffer, m_buffer + m_position, m_buffer + m_size, 0);
    else
        SetWindow(nullptr, nullptr, nullptr, 0);
}

void RamStream::SetMode(u32 mode)
{
    SyncPosition();
    ByteStream::SetMode(mode);
    UpdateWindow();
}

// An exact power still doubles: 15 gives 16, 16 gives 32 and 100 gives 128. The need must stay
// below 2^31, from where the shift would reach 0 and the loop would not end; Write keeps it under
// GrowthLimit.
u32 RamStream::GrownCapacity(u32 needed)
{
    if (needed < 16)
        return 16;
    u32 capacity = 16;
    while (capacity <= needed)
        capacity <<= 1;
    return capacity;
}

bool RamStream::Allocate(u32 size, u32 mode)
{
    dbAssert(m_buffer == nullptr);
    dbAssert(size > 0);
    dbAssert(mode <= Mode_Both);
    if (m_buffer || size == 0 || mode > Mode_Both)
        return false;
    m_buffer = static_cast<u8*>(MemAlloc(size, s_allocKind));
    if (!m_buffer)
        return false;
    m_capacity = size;
    m_ownsBuffer = 1;
    m_growable = 1;
    m_unboundedRead = 0;
    m_position = 0;
    if (mode == Mode_Read)
    {
        memset(m_buffer, 0, size);
        m_size = size;
    }
    else
    {
        m_size = 0;
    }
    SetMode(mode);
    UpdateWindow();
    return true;
}

bool RamStream::Attach(void* buffer, u32 size, bool owns, u32 mode)
{
    dbAssert(m_buffer == nullptr);
    dbAssert(buffer != nullptr);
    dbAssert(mode == Mode_Read || mode == Mode_Write);
    if (m_buffer || !buffer || (mode != Mode_Read && mode != Mode_Write))
        return false;
    m_buffer = static_cast<u8*>(buffer);
    m_capacity = size;
    // The whole buffer counts as content in write mode too, so Seek reaches any offset up to size
    // at once.
    m_size = size;
    m_ownsBuffer = owns ? 1 : 0;
    m_growable = 0;
    m_unboundedRead = 0;
    m_position = 0;
    SetMode(mode);
    UpdateWindow();
    return true;
}

bool RamStream::AttachUnbounded(void* buffer, bool owns)
{
    if (!Attach(buffer, 0, owns, Mode_Read))
        return false;
    // Attach has just set a window of length 0; dropping it sends reads through m_position
    // instead.
    m_unboundedRead = 1;
    UpdateWindow();
    return true;
}

void* RamStream::Release()
{
    dbAssert(m_buffer != nullptr);
    dbAssert(m_ownsBuffer);
    if (!m_buffer || !m_ownsBuffer)
        return nullptr;
    void* buffer = m_buffer;
    // Clears the ownership, so that the destructor does not free what the caller now holds.
    // GetSize gives 0 from here on.
    Reset();
    return buffer;
}

void* RamStream::GetBuffer()
{
    dbAssert(m_buffer != nullptr);
    return m_buffer;
}

const void* RamStream::GetBuffer() const
{
    dbAssert(m_buffer != nullptr);
    return m_buffer;
}

u32 RamStream::Read(void* dest, u32 size)
{
    dbAssert(m_buffer != nullptr);
    dbAssert(m_mode & Mode_Read);
    if (!m_buffer || !(m_mode & Mode_Read))
        return 0;
    if (m_windowBegin)
    {
        // Bounded: the window is the content, and its cursor the position.
        const u32 rest = u32(m_windowEnd - m_windowCur);
        if (size > rest)
            size = rest;
        if (size != 0)
            memcpy(dest, m_windowCur, size);
        m_windowCur += size;
        return size;
    }
    SyncPosition();
    if (m_unboundedRead)
    {
        // A request past the 32-bit position is refused whole, not shortened.
        dbAssert(u64(m_position) + size <= 0xFFFFFFFFu);
        if (u64(m_position) + size > 0xFFFFFFFFu)
            return 0;
    }
    else
    {
        if (!dbVerify(m_position <= m_size))
            return 0;
        if (u64(m_position) + size >= m_size)
            size = m_size - m_position;
    }
    if (size != 0)
        memcpy(dest, m_buffer + m_position, size);
    m_position += size;
    UpdateWindow();
    return size;
}

u32 RamStream::Write(const void* src, u32 size)
{
    dbAssert(m_buffer != nullptr);
    dbAssert(m_mode & Mode_Write);
    if (!m_buffer || !(m_mode & Mode_Write))
        return 0;
    SyncPosition();
    // 64 bits wide, so that the sum cannot wrap and pass the capacity test.
    u64 end = u64(m_position) + size;
    if (end > m_capacity)
    {
        dbAssert(m_growable);
        dbAssert(end < GrowthLimit);
        if (!m_growable || end >= GrowthLimit)
            return 0;
        u32 capacity = GrownCapacity(u32(end));
        // The old block is freed only once the new one is filled, so a failed allocation leaves
        // the stream as it was. src must not point into the old block.
        u8* grown = static_cast<u8*>(MemAlloc(capacity, s_allocKind));
        if (!grown)
            return 0;
        memcpy(grown, m_buffer, m_size);
        MemFree(m_buffer, s_freeKind);
        m_buffer = grown;
        m_capacity = capacity;
    }
    if (size != 0)
        memcpy(m_buffer + m_position, src, size);
    m_position = u32(end);
    if (m_position > m_size)
        m_size = m_position;
    // Until this call the window may point into the freed block or end at the old size.
    UpdateWindow();
    return size;
}

bool RamStream::Seek(u32 position)
{
    dbAssert(m_buffer != nullptr);
    if (!m_buffer)
        return false;
    if (!m_unboundedRead)
    {
        if (!dbVerify(position <= m_size))
            return false;
    }
    m_position = position;
    UpdateWindow();
    return true;
}
