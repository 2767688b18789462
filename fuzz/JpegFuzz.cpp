// Any bytes given to the picture reader end in an image or null: no crash, no hang, no read outside
// the input and no assertion.
#include "ImageFuzzCommon.h"
#include "model/ImageCodecs.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImageFuzz::Prepare();
    RamStream stream;
    if (!ImageFuzz::Attach(stream, data, size))
        return 0;
    u32 hint = 0;
    std::unique_ptr<Image> image(ImageCodec::ReadJPG(&hint, stream, "fuzz.jpg"));
    if (image && image->GetMipMaps() > 0 && image->GetDataSize() > 0)
    {
        // Every byte of the image was written: reading them all shows no uninitialised memory.
        volatile u8 sum = 0;
        for (u32 level = 0; level < image->GetMipMaps(); ++level)
            for (u32 i = 0; i < image->GetLevelSize(level); ++i)
                sum = u8(sum + image->GetLevelData(level)[i]);
    }
    return 0;
}
