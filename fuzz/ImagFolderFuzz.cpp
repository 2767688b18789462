// Any bytes given to the IMAG folder reader end in an image or a chunky or stream exception: no
// crash, no hang, no read outside the input and no assertion.
#include "ImageFuzzCommon.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "model/ImageLoad.h"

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
        for (u32 i = 0; i < 4; ++i)
        {
            std::unique_ptr<Image> image(ImageLoad::ReadImage(chunky, size % 3));
            if (!image)
                break;
        }
    }
    catch (const Chunky::Exception&)
    {
    }
    catch (const ByteStream::Exception&)
    {
    }
    return 0;
}
