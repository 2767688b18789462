// Any bytes given to the team pattern reader end in a pattern or a chunky or stream exception: no
// crash, no hang, no read outside the file, no leak and no assertion. A pattern that was read is
// written back and read again, and gives the same file a second time: the writer neither writes
// what its reader refuses nor reads outside what it holds.
#include "ImageFuzzCommon.h"
#include "filesystem/Chunky.h"
#include "model/TeamColourPattern.h"
#include "modelfiles/PatternLoad.h"

#include <exception>
#include <memory>
#include <string>

namespace
{
[[noreturn]] void Broken(const char* what)
{
    fprintf(stderr, "broken: %s\n", what);
    abort();
}

std::unique_ptr<TeamColour::Pattern> Read(const void* data, size_t size)
{
    RamStream stream;
    if (!ImageFuzz::Attach(stream, static_cast<const uint8_t*>(data), size))
        return nullptr;
    ByteStreamAdapter adapter(&stream);
    Chunky chunky(adapter);
    return std::unique_ptr<TeamColour::Pattern>(PatternLoad::ReadPattern(chunky));
}

// The pattern as its writer puts it; empty when it outgrows a memory stream.
std::string Write(const TeamColour::Pattern& pattern)
{
    RamStream stream;
    stream.Allocate(16, ByteStream::Mode_Write);
    try
    {
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        PatternLoad::WritePattern(chunky, pattern);
    }
    catch (const std::exception& e)
    {
        if (stream.GetSize() + (1u << 20) >= RamStream::GrowthLimit)
            return std::string();
        fprintf(stderr, "writing: %s\n", e.what());
        Broken("a pattern that was read could not be written");
    }
    return std::string(static_cast<const char*>(stream.GetBuffer()), stream.GetSize());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImageFuzz::Prepare();
    std::unique_ptr<TeamColour::Pattern> pattern;
    try
    {
        pattern = Read(data, size);
    }
    catch (const std::exception&)
    {
        return 0;
    }
    if (!pattern)
        return 0;
    const std::string written = Write(*pattern);
    if (written.empty())
        return 0;
    std::unique_ptr<TeamColour::Pattern> back;
    try
    {
        back = Read(written.data(), written.size());
    }
    catch (const std::exception& e)
    {
        fprintf(stderr, "reading back: %s\n", e.what());
        Broken("the reader refused what its writer wrote");
    }
    if (!back)
        Broken("the written pattern read as none");
    if (Write(*back) != written)
        Broken("the pattern read back writes another file");
    return 0;
}
