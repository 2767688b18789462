// Bytes from the network through the profiler viewer's command reader, arriving in pieces of a size
// the input chooses: every command is a known one, and the commands do not depend on how the bytes
// were cut.
#include "FuzzAssert.h"
#include "core/ProfilerCommandReader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void Check(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "broken: %s\n", what);
        abort();
    }
}

std::vector<ProfilerCommand> Feed(const u8* data, size_t size, size_t piece)
{
    ProfilerCommandReader reader;
    std::vector<ProfilerCommand> out;
    size_t offset = 0;
    while (offset < size)
    {
        Check(reader.FreeBytes() > 0, "buffer full");
        const size_t n = std::min({piece, size - offset, size_t(reader.FreeBytes())});
        memcpy(reader.FreeSpace(), data + offset, n);
        reader.Received(u32(n), out);
        offset += n;
        Check(reader.GetBufferedBytes() <= ProfilerCommandReader::BufferSize, "buffered too much");
    }
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    FuzzAssert::Install();
    if (size < 1)
        return 0;
    const size_t piece = size_t(data[0]) + 1;
    const std::vector<ProfilerCommand> cut = Feed(data + 1, size - 1, piece);
    const std::vector<ProfilerCommand> whole = Feed(data + 1, size - 1, size);
    Check(cut == whole, "commands depend on the cut");
    for (const ProfilerCommand& command : cut)
    {
        Check(command.command <= ProfilerCommand_Disconnect, "unknown command");
        Check(command.command == ProfilerCommand_RunToFrame || command.argument == 0, "stray argument");
    }
    return 0;
}
