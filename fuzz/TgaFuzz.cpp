// Any bytes given to the picture reader end in an image or null: no crash, no hang, no read outside
// the input and no assertion.
#include "ImageFuzzCommon.h"
#include "model/ImageCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return ImageFuzz::Run(data, size,
                          [](u32* hint, RamStream& stream)
                          { return ImageCodec::ReadTGA(hint, stream, "fuzz.tga"); });
}
