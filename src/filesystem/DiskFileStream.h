#pragma once
// Byte streams over files on disk. Files opened only for reading get a stream that reads them in
// 256 KB blocks and serves small reads and backward seeks within the block from memory; the other
// modes write through to the operating system with every call.
#include "filesystem/ByteStream.h"
#include "filesystem/OSFile.h"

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
    // Only checks that a file is open: every write already reached the operating system.
    void Flush() override;
    bool Seek(u32 position) override;
    u32 GetPos() const override;
    u32 GetSize() const override;
    void Abandon() override { m_writeFailed = true; }
    int GetWriteError() const override { return m_writeError; }

protected:
    OSFile::Handle m_handle = nullptr;

private:
    // A written file takes its name only when it is closed whole: not after a failed write, nor
    // when the stream goes away while an exception leaves the writer.
    bool m_writeFailed = false;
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
