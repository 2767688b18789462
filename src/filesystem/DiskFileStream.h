#pragma once
// Byte streams over files on disk. Files opened only for reading get a stream that reads them in
// 256 KB blocks and serves small reads and backward seeks within the block from memory. A file
// written whole (OSFileWholeWrite), which nobody sees before it takes its name, gathers its bytes
// in up to 256 KB and reaches the disk in few large writes; the other writing streams (read-write
// files, logs), seen as they grow, hand every write to the operating system.
#include "filesystem/ByteStream.h"
#include "filesystem/OSFile.h"

#include <memory>

class DiskFileStream : public ByteStream
{
public:
    DiskFileStream() = default;
    ~DiskFileStream() override;

    // Closes any open file first. Mode_Read opens an existing file, Mode_Write creates or
    // truncates one, Mode_Both opens or creates one positioned at its end. On success the stream
    // is named after the path.
    virtual bool Open(const char* path, u32 mode, bool share);
    // False also when no file is open.
    bool Close() override;
    bool IsOpen() const { return m_handle != nullptr; }

    u32 Read(void* dest, u32 size) override;
    u32 Write(const void* src, u32 size) override;
    // Hands the gathered bytes of a whole write to the operating system; else only checks that a
    // file is open: every write already reached it.
    void Flush() override;
    bool Seek(u32 position) override;
    u32 GetPos() const override;
    u32 GetSize() const override;
    void Abandon() override { m_writeFailed = true; }
    int GetWriteError() const override { return m_writeError; }

protected:
    OSFile::Handle m_handle = nullptr;

private:
    // Writes the gathered bytes where they belong; false (the write failed) when they could not be.
    bool PutGathered();
    u32 WriteGathered(const void* src, u32 size);

    // A written file takes its name only when it is closed whole: not after a failed write, nor
    // when the stream goes away while an exception leaves the writer.
    bool m_writeFailed = false;
    // A whole write's bytes [m_gatherAt, m_gatherAt + m_gathered) not yet in the file, its position
    // and the size of what reached the file.
    bool m_gathering = false;
    std::unique_ptr<u8[]> m_gather;
    u32 m_gatherCapacity = 0;
    u32 m_gatherAt = 0;
    u32 m_gathered = 0;
    u32 m_position = 0;
    u32 m_fileSize = 0;
    int m_writeError = 0; // the system's reason for the first failed write
    int m_exceptionsAtOpen = 0;
};

// A read-buffered stream (from a pool shared by all threads) for Mode_Read, a DiskFileStream for
// the other modes; null when the file cannot be opened.
ByteStream* OpenDiskFileStream(const char* path, u32 mode, bool share);

// The buffered streams' pool: objects handed out, free slots and blocks of four.
struct DiskStreamPoolStats
{
    u32 inUse;
    u32 freeSlots;
    u32 blocks;
};
DiskStreamPoolStats GetDiskStreamPoolStats();
