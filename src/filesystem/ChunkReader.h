#pragma once
// The one checked reader of a data chunk's contents from a file. Every count is compared with the
// bytes left in the chunk before anything is read or allocated, in division form, so that a count
// taken from the file cannot overflow the product; a read that would pass the chunk's end throws
// Chunky::Exception "Read past the Chunk end!" (Chunky::Code_PastChunkEnd) and reads nothing.
//
//     chunky.OpenDataChunk('MESH', 2);
//     ChunkReader reader(chunky);
//     reader.Read(vertexCount);
//     reader.ReadCountedArray(indices, maxIndices);
//     chunky.PopChunk();
//
// While a reader is in use, the chunk's contents are read through it only.
#include "filesystem/Chunky.h"

#include <string>
#include <type_traits>
#include <vector>

class ChunkReader
{
public:
    // Reads the innermost entered chunk of chunky from the current position to the chunk's end.
    explicit ChunkReader(Chunky& chunky)
        : m_adapter(chunky.GetAdapter()), m_stream(chunky.m_fastStream), m_remaining(chunky.GetBytesLeft())
    {
    }
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // Bytes of the chunk not read yet.
    u32 Remaining() const { return m_remaining; }

    // One value, or count values, of the element types the stream adapter reads.
    template <class T> void Read(T& value) { ReadArray(&value, 1); }
    template <class T> void ReadArray(T* dest, u32 count)
    {
        if (count > m_remaining / sizeof(T))
            ThrowPastEnd();
        const u32 bytes = count * u32(sizeof(T));
        // Bytes in the stream's window are copied from it here, past one bounds check. The
        // stream of a reader keeps its window while it is read.
        if (m_stream && m_stream->WindowHolds(bytes)) [[likely]]
        {
            const u8* p = m_stream->WindowCursor();
            if (__builtin_constant_p(count) && count <= 4)
                // Value by value: a caller's small array then reads back what was stored whole.
                for (u32 i = 0; i < count; ++i)
                    __builtin_memcpy(static_cast<void*>(dest + i), p + i * sizeof(T), sizeof(T));
            else if (bytes != 0) // an empty array may have no address
                __builtin_memcpy(static_cast<void*>(dest), p, bytes);
            m_stream->SkipBuffered(bytes);
            m_remaining -= bytes;
            return;
        }
        if (m_adapter.Read(dest, count) != bytes)
            ThrowPastEnd();
        m_remaining -= bytes;
    }

    // A u32 count, then that many elements into values (resized to the count). A count above
    // maxCount throws Chunky::Exception "Invalid element count in chunk!" (Chunky::Code_BadChunk)
    // before anything is allocated. Returns the count.
    template <class T> u32 ReadCountedArray(std::vector<T>& values, u32 maxCount)
    {
        u32 count = 0;
        Read(count);
        if (count > maxCount)
            ThrowBadCount();
        if (count > m_remaining / sizeof(T))
            ThrowPastEnd();
        if constexpr (std::is_same_v<T, u8> || std::is_same_v<T, char>)
        {
            // Bytes the stream's window holds are copied once, without first clearing the array.
            if (m_stream)
                if (const u8* p = m_stream->PeekBuffered(count))
                {
                    const T* bytes = reinterpret_cast<const T*>(p);
                    values.clear(); // then one copy into the capacity, not two
                    values.insert(values.end(), bytes, bytes + count);
                    m_stream->SkipBuffered(count);
                    m_remaining -= count;
                    return count;
                }
        }
        values.resize(count);
        ReadArray(values.data(), count);
        return count;
    }

    // A length-prefixed string (u32 length, then the characters) into a buffer of maxLen
    // characters with its terminator; a longer one throws ByteStream::Exception "String buffer
    // overrun!" (code 0). Returns the length.
    u32 ReadString(char* buffer, u32 maxLen);
    // The same, through a buffer of maxLen characters (at most maxLen - 1 of text).
    void ReadString(std::string& text, u32 maxLen = 1024);

    // Passes over bytes of the chunk.
    void Skip(u32 bytes);

    [[noreturn]] static void ThrowPastEnd();
    [[noreturn]] static void ThrowBadCount();

private:
    ByteStreamAdapter& m_adapter;
    ByteStream* m_stream; // the adapter's stream when read through its window, else null
    u32 m_remaining;
};
