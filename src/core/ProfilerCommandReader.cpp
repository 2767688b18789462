/*
 * Turns a byte stream into profiler commands, however the messages are split between receives. The
 * caller writes at FreeSpace, then calls Received, which moves m_write on and has Parse consume
 * whole messages from m_read. An unfinished message stays buffered between calls, and m_skip
 * carries what is left of a payload being dropped.
 */
#include "core/ProfilerCommandReader.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr u32 PrefixBytes = 4;
constexpr u32 RunToFrameBytes = 5;

u32 LittleEndian32(const u8* p)
{
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

u32 BigEndian32(const u8* p)
{
    return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
}

// The command of a one-byte payload; false for bytes that name none.
bool CommandOfByte(u8 byte, u32& command)
{
    // Bytes 0 to 5 equal their codes. 6 is refused, since run-to-frame is taken only with its
    // frame number in a five-byte payload.
    if (byte <= ProfilerCommand_Resume)
        command = byte;
    else if (byte == 16)
        command = ProfilerCommand_MemoryReport;
    else if (byte == 255)
        command = ProfilerCommand_Disconnect;
    else
        return false;
    return true;
}
} // namespace

void ProfilerCommandReader::Reset()
{
    m_read = m_write = m_skip = 0;
}

void ProfilerCommandReader::Received(u32 count, std::vector<ProfilerCommand>& out)
{
    m_write += std::min(count, FreeBytes());
    Parse(out);
    if (m_read == m_write)
        m_read = m_write = 0;
    else if (m_write == BufferSize)
    {
        // At most 8 bytes remain here (a prefix and 4 of 5 payload bytes), so moving them to the
        // front frees nearly the whole buffer.
        memmove(m_buffer, m_buffer + m_read, m_write - m_read);
        m_write -= m_read;
        m_read = 0;
    }
}

void ProfilerCommandReader::Parse(std::vector<ProfilerCommand>& out)
{
    for (;;)
    {
        if (m_skip)
        {
            const u32 drop = std::min(m_skip, m_write - m_read);
            m_read += drop;
            m_skip -= drop;
            if (m_skip)
                return;
        }
        if (m_write - m_read < PrefixBytes)
            return;
        const u8* message = m_buffer + m_read;
        const u32 length = LittleEndian32(message);
        if (length != 1 && length != RunToFrameBytes)
        {
            // Only the prefix is consumed, so a length of 0 leaves m_skip at 0 and parsing goes on
            // with the next prefix.
            m_read += PrefixBytes;
            m_skip = length;
            continue;
        }
        // A partial message is left for later bytes, never read as commands.
        if (m_write - m_read < PrefixBytes + length)
            return;
        const u8* payload = message + PrefixBytes;
        u32 command = 0;
        if (length == RunToFrameBytes && payload[0] == ProfilerCommand_RunToFrame)
            out.push_back(ProfilerCommand{ProfilerCommand_RunToFrame, BigEndian32(payload + 1)});
        else if (length == 1 && CommandOfByte(payload[0], command))
            out.push_back(ProfilerCommand{command, 0});
        m_read += PrefixBytes + length;
    }
}
