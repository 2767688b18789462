/*
 * Reads strings and skips bytes within one chunk, keeping m_remaining in step with the stream
 * position. Without a converter a length is checked before its characters are read; with one, the
 * bytes consumed are measured from the position afterwards.
 */
#include "filesystem/ChunkReader.h"

#include "core/Debug.h"

void ChunkReader::ThrowPastEnd()
{
    throw Chunky::Exception(Chunky::Error_PastEnd);
}

void ChunkReader::ThrowBadCount()
{
    throw Chunky::Exception(Chunky::Error_BadCount);
}

u32 ChunkReader::ReadString(char* buffer, u32 maxLen)
{
    dbAssert(buffer != nullptr && maxLen > 0);
    if (!buffer || maxLen == 0)
        return 0;
    // Leaves an empty string behind when the length is refused below.
    buffer[0] = 0;
    if (m_adapter.GetConverter())
    {
        // A converter keeps its own string layout: its read is bounded afterwards.
        const u32 start = m_adapter.GetPos();
        const u32 length = m_adapter.ReadString(buffer, maxLen);
        const u32 consumed = m_adapter.GetPos() - start;
        if (consumed > m_remaining)
            ThrowPastEnd();
        m_remaining -= consumed;
        return length;
    }
    u32 length = 0;
    Read(length);
    // The terminator needs a place too: with maxLen 16, length 15 passes and 16 throws.
    if (length >= maxLen)
        ByteStreamAdapter::ThrowStringOverrun();
    ReadArray(buffer, length);
    buffer[length] = 0;
    return length;
}

void ChunkReader::ReadString(std::string& text, u32 maxLen)
{
    dbAssert(maxLen > 0);
    u32 length = 0;
    if (m_adapter.GetConverter())
    {
        std::vector<char> buffer(maxLen);
        length = ReadString(buffer.data(), maxLen);
        text.assign(buffer.data(), length);
        return;
    }
    Read(length);
    if (length >= maxLen)
        ByteStreamAdapter::ThrowStringOverrun();
    // Thrown before the resize, so text keeps its old contents.
    if (length > m_remaining)
        ThrowPastEnd();
    text.resize(length);
    ReadArray(text.data(), length);
}

void ChunkReader::Skip(u32 bytes)
{
    if (bytes > m_remaining)
        ThrowPastEnd();
    const u32 target = m_adapter.GetPos() + bytes;
    // The seek must succeed and land on target before m_remaining is lowered.
    if (!m_adapter.Seek(target) || m_adapter.GetPos() != target)
        throw Chunky::Exception(Chunky::Error_SeekFailed);
    m_remaining -= bytes;
}
