// Any bytes given to the team pattern reader end in a pattern or a chunky or stream exception: no
// crash, no hang, no read outside the file, no leak and no assertion.
#include "ImageFuzzCommon.h"
#include "filesystem/Chunky.h"
#include "model/TeamColourPattern.h"
#include "modelfiles/PatternLoad.h"

#include <exception>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImageFuzz::Prepare();
    RamStream stream;
    if (!ImageFuzz::Attach(stream, data, size))
        return 0;
    try
    {
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        std::unique_ptr<TeamColour::Pattern>(PatternLoad::ReadPattern(chunky));
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
