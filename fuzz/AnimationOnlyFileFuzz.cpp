// Any bytes given to modelinfo's reader of animation-only files end in its animations, "not such a
// file", or a chunky or model file exception: no crash, no hang, no read outside the input and no
// assertion.
#include "AnimationOnlyFile.h"
#include "ImageFuzzCommon.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"

#include <exception>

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
        AnimationOnlyFile file;
        ReadAnimationOnlyFile(chunky, file);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
