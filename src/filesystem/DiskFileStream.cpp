#include "filesystem/DiskFileStream.h"

#include "core/Debug.h"
#include "filesystem/FixedSizeObjAllocator.h"
#include "platform/Mutex.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

// --- DiskFileStream ---------------------------------------------------------------------------------

DiskFileStream::~DiskFileStream()
{
    Close();
}

bool DiskFileStream::Open(const char* path, u32 mode, bool share)
{
    Close();
    dbAssert(path && path[0]);
    if (!path || !path[0])
        return false;
    // The stream holds its name: a longer one is refused as the system refuses a name past its
    // limit, whoever hands it on.
    if (strlen(path) > MAXPATH)
    {
        errno = ENAMETOOLONG;
        return false;
    }
    u32 openMode;
    switch (mode)
    {
    case Mode_Read:
        openMode = OSFile::Open_Read;
        break;
    case Mode_Write:
        openMode = OSFile::Open_Write;
        break;
    case Mode_Both:
        openMode = OSFile::Open_ReadWrite;
        break;
    default:
        dbBreak();
        return false;
    }
    m_handle = OSFile::Open(path, openMode, share, false);
    if (!m_handle)
        return false;
    m_writeFailed = false;
    m_writeError = 0;
    m_exceptionsAtOpen = std::uncaught_exceptions();
    m_gathering = mode == Mode_Write && OSFile::IsWritingWhole(m_handle);
    m_gatherAt = m_gathered = m_position = m_fileSize = 0;
    SetName(path);
    SetMode(mode);
    return true;
}

bool DiskFileStream::Close()
{
    bool closed = false;
    if (m_handle)
    {
        const bool discard = m_writeFailed || std::uncaught_exceptions() > m_exceptionsAtOpen;
        if (discard || (m_gathering && !PutGathered()))
        {
            OSFile::Discard(m_handle);
            if (m_writeError)
                OSFile::SetLastError(m_writeError);
        }
        else
            closed = OSFile::Close(m_handle);
        m_handle = nullptr;
    }
    m_gathering = false;
    m_gather.reset();
    m_gatherCapacity = 0;
    SetWindow(nullptr, nullptr, nullptr, 0);
    m_mode = Mode_None;
    m_name = "";
    return closed;
}

u32 DiskFileStream::Read(void* dest, u32 size)
{
    dbAssert(dest);
    dbAssert(m_handle && (m_mode & Mode_Read));
    if (!dest || !m_handle || !(m_mode & Mode_Read) || size == 0)
        return 0;
    return OSFile::Read(m_handle, dest, size);
}

u32 DiskFileStream::Write(const void* src, u32 size)
{
    dbAssert(src);
    dbAssert(m_handle && (m_mode & Mode_Write));
    if (!src || !m_handle || !(m_mode & Mode_Write) || size == 0)
        return 0;
    if (m_gathering)
        return WriteGathered(src, size);
    const u32 written = OSFile::Write(m_handle, src, size);
    if (written != size && !m_writeFailed)
    {
        m_writeFailed = true;
        m_writeError = OSFile::GetLastError();
    }
    return written;
}

void DiskFileStream::Flush()
{
    dbAssert(m_handle);
    if (m_handle && m_gathering)
        PutGathered();
}

bool DiskFileStream::Seek(u32 position)
{
    dbAssert(m_handle);
    if (m_handle && m_gathering)
    {
        m_position = position;
        return true;
    }
    return m_handle && OSFile::Seek(m_handle, position);
}

u32 DiskFileStream::GetPos() const
{
    dbAssert(m_handle);
    if (m_handle && m_gathering)
        return m_position;
    return m_handle ? OSFile::Tell(m_handle) : 0;
}

u32 DiskFileStream::GetSize() const
{
    dbAssert(m_handle);
    if (m_handle && m_gathering)
        return std::max(m_fileSize, m_gathered ? m_gatherAt + m_gathered : 0);
    return m_handle ? OSFile::GetSize(m_handle) : 0;
}

namespace
{
// The most a whole write gathers, as much as a reading stream holds.
constexpr u32 kMostGathered = 0x40000;
} // namespace

bool DiskFileStream::PutGathered()
{
    if (m_writeFailed)
        return false;
    if (m_gathered == 0)
        return true;
    const u32 gathered = std::exchange(m_gathered, 0);
    const u32 written = OSFile::WriteAt(m_handle, m_gatherAt, m_gather.get(), gathered);
    if (written != 0)
        m_fileSize = std::max(m_fileSize, m_gatherAt + written);
    if (written == gathered)
        return true;
    m_writeFailed = true;
    m_writeError = OSFile::GetLastError();
    return false;
}

u32 DiskFileStream::WriteGathered(const void* src, u32 size)
{
    if (m_writeFailed)
        return 0;
    // Positions are 32 bits: bytes past 4 GiB - 1 would wrap to the start of the file.
    if (size > UINT32_MAX - m_position)
    {
        m_writeFailed = true;
        m_writeError = EFBIG;
        return 0;
    }
    // Bytes that do not follow on or overwrite the gathered ones start a new gathering.
    if (m_position < m_gatherAt || m_position > m_gatherAt + m_gathered)
    {
        if (!PutGathered())
            return 0;
        m_gatherAt = m_position;
    }
    u32 offset = m_position - m_gatherAt;
    if (offset + size > m_gatherCapacity)
    {
        if (offset + size > kMostGathered)
        {
            if (!PutGathered())
                return 0;
            m_gatherAt = m_position;
            offset = 0;
            if (size >= kMostGathered)
            {
                // As large as the gathering: straight to the file.
                const u32 written = OSFile::WriteAt(m_handle, m_position, src, size);
                if (written != 0)
                    m_fileSize = std::max(m_fileSize, m_position + written);
                m_position += written;
                m_gatherAt = m_position;
                if (written != size)
                {
                    m_writeFailed = true;
                    m_writeError = OSFile::GetLastError();
                }
                return written;
            }
        }
        u32 capacity = std::max<u32>(m_gatherCapacity, 0x1000);
        while (capacity < offset + size)
            capacity *= 2;
        std::unique_ptr<u8[]> grown(new u8[capacity]);
        if (m_gathered)
            memcpy(grown.get(), m_gather.get(), m_gathered);
        m_gather = std::move(grown);
        m_gatherCapacity = capacity;
    }
    memcpy(m_gather.get() + offset, src, size);
    m_gathered = std::max(m_gathered, offset + size);
    m_position += size;
    return size;
}

// --- the buffered stream ----------------------------------------------------------------------------

namespace
{
class BufferedDiskFileStream : public DiskFileStream
{
public:
    static constexpr u32 BUFFER_SIZE = 0x40000;

    static void* operator new(size_t size);
    static void operator delete(void* p);

    bool Open(const char* path, u32 mode, bool share) override;
    u32 Read(void* dest, u32 size) override;
    u32 Write(const void* src, u32 size) override;
    bool Seek(u32 position) override;
    // The buffered bytes are the read window.
    u32 GetPos() const override { return m_windowPos + u32(m_windowCur - m_windowBegin); }
    u32 GetSize() const override { return m_fileSize; }

private:
    void Fill();

    u32 m_filePos = 0; // the file offset just after the buffered bytes
    u32 m_fileSize = 0;
    u8 m_buffer[BUFFER_SIZE];
};

using StreamAllocator = FixedSizeObjAllocator<BufferedDiskFileStream, 4>;

struct StreamPool
{
    Plat::Mutex lock;
    StreamAllocator allocator{"__thiscall FixedSizeObjAllocator<class `anonymous "
                              "namespace'::BufferedDiskFileStream,4>::~FixedSizeObjAllocator(void)"};
};

StreamPool& Pool()
{
    static StreamPool s_pool;
    return s_pool;
}

// The first block is taken when the program starts.
[[maybe_unused]] const StreamPool& s_poolAtStart = Pool();

void* BufferedDiskFileStream::operator new(size_t size)
{
    dbAssert(size == sizeof(BufferedDiskFileStream));
    StreamPool& pool = Pool();
    Plat::ScopedLock lock(pool.lock);
    void* slot = pool.allocator.Allocate();
    if (!slot)
        throw std::bad_alloc();
    return slot;
}

void BufferedDiskFileStream::operator delete(void* p)
{
    if (!p)
        return;
    StreamPool& pool = Pool();
    Plat::ScopedLock lock(pool.lock);
    pool.allocator.Free(p);
}

bool BufferedDiskFileStream::Open(const char* path, u32 mode, bool share)
{
    dbAssert(mode == Mode_Read);
    if (mode != Mode_Read || !DiskFileStream::Open(path, mode, share))
    {
        Close();
        m_filePos = m_fileSize = 0;
        SetWindow(m_buffer, m_buffer, m_buffer, 0);
        return false;
    }
    m_filePos = OSFile::Tell(m_handle);
    m_fileSize = OSFile::GetSize(m_handle);
    Fill();
    return true;
}

void BufferedDiskFileStream::Fill()
{
    const u32 want = m_fileSize > m_filePos ? std::min(BUFFER_SIZE, m_fileSize - m_filePos) : 0;
    const u32 got = want == 0 ? 0 : DiskFileStream::Read(m_buffer, want);
    SetWindow(m_buffer, m_buffer, m_buffer + got, m_filePos);
    m_filePos += got;
}

u32 BufferedDiskFileStream::Read(void* dest, u32 size)
{
    dbAssert(dest);
    dbAssert(m_handle);
    if (!dest || !m_handle || size == 0)
        return 0;
    u8* out = static_cast<u8*>(dest);
    u32 remaining = size;
    while (remaining > u32(m_windowEnd - m_windowCur))
    {
        const u32 rest = u32(m_windowEnd - m_windowCur);
        memcpy(out, m_windowCur, rest);
        out += rest;
        remaining -= rest;
        const u32 fileLeft = m_fileSize > m_filePos ? m_fileSize - m_filePos : 0;
        const u32 direct = std::min(remaining - remaining % BUFFER_SIZE, fileLeft);
        if (direct != 0)
        {
            // Whole blocks go from the file straight into the caller's memory, copied once.
            const u32 got = DiskFileStream::Read(out, direct);
            out += got;
            remaining -= got;
            m_filePos += got;
            SetWindow(m_buffer, m_buffer, m_buffer, m_filePos);
            if (got != direct)
                return size - remaining;
            continue;
        }
        Fill();
        if (m_windowEnd == m_windowBegin)
            return size - remaining;
    }
    memcpy(out, m_windowCur, remaining);
    m_windowCur += remaining;
    return size;
}

u32 BufferedDiskFileStream::Write(const void*, u32)
{
    dbBreak();
    return 0;
}

bool BufferedDiskFileStream::Seek(u32 position)
{
    dbAssert(m_handle);
    dbAssert(position <= m_fileSize);
    if (!m_handle || position > m_fileSize)
        return false;
    if (position >= m_windowPos && position < m_filePos)
    {
        m_windowCur = m_windowBegin + (position - m_windowPos);
        return true;
    }
    if (!DiskFileStream::Seek(position))
        return false;
    m_filePos = position;
    Fill();
    return true;
}
} // namespace

ByteStream* OpenDiskFileStream(const char* path, u32 mode, bool share)
{
    DiskFileStream* stream = mode == ByteStream::Mode_Read ? new BufferedDiskFileStream : new DiskFileStream;
    if (!stream->Open(path, mode, share))
    {
        delete stream;
        return nullptr;
    }
    return stream;
}

DiskStreamPoolStats GetDiskStreamPoolStats()
{
    StreamPool& pool = Pool();
    Plat::ScopedLock lock(pool.lock);
    return {pool.allocator.GetCount(), pool.allocator.GetFreeCount(), pool.allocator.GetBlockCount()};
}
