#pragma once
// The abstract byte stream under every file and memory block, its exception, and the owning
// pointer that the file system hands out.
#include "core/FixedString.h"
#include "core/Types.h"
#include "filesystem/CodedException.h"

#include <cstdint>

class ByteStream
{
public:
    enum Mode : u32
    {
        Mode_None = 0,
        Mode_Read = 1,
        Mode_Write = 2,
        Mode_Both = 3,
    };

    class Exception : public CodedException
    {
    public:
        using CodedException::CodedException;
    };

    ByteStream() = default;
    virtual ~ByteStream();
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    virtual void SetName(const char* name);
    virtual u32 Read(void* dest, u32 size) = 0;
    virtual u32 Write(const void* src, u32 size) = 0;
    virtual void Flush() = 0;
    virtual bool Seek(u32 position) = 0;
    virtual u32 GetPos() const = 0;
    virtual u32 GetSize() const = 0;
    virtual void SetMode(u32 mode);
    // What was written is not wanted: a file written whole (OSFileWholeWrite) keeps its old
    // contents when the stream closes. Nothing for other streams.
    virtual void Abandon() {}
    // Ends the stream; a file written whole takes its name now, unless it was abandoned or a write
    // failed. False when what was written is not in place (the system's reason in
    // OSFile::GetLastError); nothing but deleting the stream may follow. True for a stream that
    // keeps nothing.
    virtual bool Close() { return true; }
    // The system's reason (an errno value) for the first write the stream refused; 0 when none
    // was refused or no system lies beneath.
    virtual int GetWriteError() const { return 0; }

    const char* GetName() const { return m_name.c_str(); }
    u32 GetMode() const { return m_mode; }

    // Read, GetPos and Seek, served inline from the stream's read window when it can: readers of
    // many small values (chunk headers, chunk contents) pay no call for each of them.
    u32 ReadBuffered(void* dest, u32 size)
    {
        if (m_windowCur && size <= u32(m_windowEnd - m_windowCur))
        {
            if (size != 0) // an empty array may have no address
                __builtin_memcpy(dest, m_windowCur, size);
            m_windowCur += size;
            return size;
        }
        return Read(dest, size);
    }
    // The next size bytes when the window holds them, else null (always null without a window);
    // SkipBuffered then passes over them.
    const u8* PeekBuffered(u32 size) const
    {
        return size <= size_t(m_windowEnd - m_windowCur) ? m_windowCur : nullptr;
    }
    void SkipBuffered(u32 size) { m_windowCur += size; }
    // A stream that reads through a window keeps one while it is open for reading.
    bool HasWindow() const { return m_windowBegin != nullptr; }
    // The position of a stream that has a window, without a call.
    u32 GetPosInWindow() const { return u32(reinterpret_cast<uintptr_t>(m_windowCur) - m_windowOrigin); }
    // Whether the window holds the next size bytes; true for none even without a window.
    bool WindowHolds(u32 size) const { return size <= size_t(m_windowEnd - m_windowCur); }
    const u8* WindowCursor() const { return m_windowCur; }
    u32 GetPosBuffered() const { return m_windowBegin ? GetPosInWindow() : GetPos(); }
    bool SeekBuffered(u32 position)
    {
        if (m_windowBegin && position >= m_windowPos &&
            position - m_windowPos <= u32(m_windowEnd - m_windowBegin))
        {
            m_windowCur = m_windowBegin + (position - m_windowPos);
            return true;
        }
        return Seek(position);
    }

    // Text with every line break (CR, LF, CR LF, LF CR) written as CR LF; false on a short write.
    static bool WriteText(const char* text, ByteStream& stream);
    static bool WriteLine(ByteStream& stream, const char* text, bool lineBreak);
    // Exactly length bytes of text, unconverted, then CR LF when asked.
    static bool WriteLine(ByteStream& stream, const char* text, u32 length, bool lineBreak);
    // Formats in the C locale into 1024 bytes (cut to 1023 characters) and writes with WriteText.
    static bool Printf(ByteStream& stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Length-prefixed strings: a u32 length (bytes, or 16-bit characters for wide text), then the
    // characters without terminator. maxLen is the full size of the buffer in characters.
    static bool ReadString(ByteStream& stream, char* buffer, u32 maxLen);
    static bool ReadWString(ByteStream& stream, char16_t* buffer, u32 maxLen);
    static bool WriteString(ByteStream& stream, const char* text);
    static bool WriteWString(ByteStream& stream, const char16_t* text);

protected:
    // Sets the read window: bytes [begin, end) of the stream, from stream position `position`,
    // the next one read at cur. A stream with a window keeps its position in it; one without
    // leaves it empty.
    void SetWindow(const u8* begin, const u8* cur, const u8* end, u32 position)
    {
        m_windowBegin = begin;
        m_windowCur = cur;
        m_windowEnd = end;
        m_windowPos = position;
        // Wraps as it must: only the low 32 bits of a difference from it are taken.
        m_windowOrigin = reinterpret_cast<uintptr_t>(begin) - position;
    }

    u32 m_mode = Mode_None;
    FixedString<MAXPATH> m_name;
    const u8* m_windowBegin = nullptr;
    const u8* m_windowCur = nullptr;
    const u8* m_windowEnd = nullptr;
    u32 m_windowPos = 0;
    uintptr_t m_windowOrigin = 0; // the address stream position 0 would have in the window
};

// Owns one stream. Copying and assignment hand the stream over and leave the source empty.
class ByteStreamPtr
{
public:
    ByteStreamPtr() = default;
    explicit ByteStreamPtr(ByteStream* stream) : m_stream(stream) {}
    ByteStreamPtr(ByteStreamPtr& other) : m_stream(other.release()) {}
    ByteStreamPtr(ByteStreamPtr&& other) noexcept : m_stream(other.release()) {}
    ByteStreamPtr& operator=(ByteStreamPtr& other) { return Take(other); }
    ByteStreamPtr& operator=(ByteStreamPtr&& other) noexcept { return Take(other); }
    ~ByteStreamPtr() { delete m_stream; }

    ByteStream& operator*() const;
    ByteStream* operator->() const;
    ByteStream* get() const { return m_stream; }
    explicit operator bool() const { return m_stream != nullptr; }
    ByteStream* release()
    {
        ByteStream* stream = m_stream;
        m_stream = nullptr;
        return stream;
    }

private:
    ByteStreamPtr& Take(ByteStreamPtr& other)
    {
        if (&other != this)
        {
            delete m_stream;
            m_stream = other.release();
        }
        return *this;
    }

    ByteStream* m_stream = nullptr;
};
