#pragma once
// The profiler viewer's commands as they arrive from the network: length-prefixed messages (u32
// length, least significant byte first, then the payload) gathered in a 4096-byte buffer. A
// command is acted on only once its whole message is in; payloads of other lengths are skipped as
// their bytes arrive, however long they claim to be, so nothing is held at the peer's will.
#include "core/Types.h"

#include <vector>

enum ProfilerCommandCode : u32
{
    ProfilerCommand_Test = 0,
    ProfilerCommand_Capture = 1,
    ProfilerCommand_Status = 2,
    ProfilerCommand_StatusNextFrame = 3,
    ProfilerCommand_Pause = 4,
    ProfilerCommand_Resume = 5,
    ProfilerCommand_RunToFrame = 6,
    ProfilerCommand_MemoryReport = 7,
    ProfilerCommand_Disconnect = 8,
};

struct ProfilerCommand
{
    u32 command;
    u32 argument; // the frame of run-to-frame, else 0
    bool operator==(const ProfilerCommand&) const = default;
};

class ProfilerCommandReader
{
public:
    static constexpr u32 BufferSize = 4096;

    // Where the next received bytes go, and how many fit; bytes that do not fit stay in the
    // socket until there is room.
    u8* FreeSpace() { return m_buffer + m_write; }
    u32 FreeBytes() const { return BufferSize - m_write; }
    // Takes count bytes written at FreeSpace and appends the commands of every whole message.
    void Received(u32 count, std::vector<ProfilerCommand>& out);
    // Forgets everything received (a new viewer starts afresh).
    void Reset();

    u32 GetBufferedBytes() const { return m_write - m_read; }

private:
    void Parse(std::vector<ProfilerCommand>& out);

    u8 m_buffer[BufferSize];
    u32 m_read = 0;
    u32 m_write = 0;
    // Payload bytes of a skipped message still to come.
    u32 m_skip = 0;
};
