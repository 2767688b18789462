// Any bytes given to the .fda reader end in a sample or a refusal: no crash, no hang, no read
// outside the input and no assertion. Every block of a loaded sample is decoded as the mixer
// decodes it, so the reader's slack promise is checked too.
#include "FuzzAssert.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "filesystem/RamStream.h"
#include "sound/FDADecoder.h"
#include "sound/FDASndSample.h"
#include "sound/FDASndSampleIO.h"

#include <cstdint>
#include <exception>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAssert::Install();
    if (size > 0xFFFFFFFFu)
        return 0;
    for (bool streaming : {false, true})
    {
        static u8 s_empty;
        RamStream stream;
        stream.Attach(size ? const_cast<uint8_t*>(data) : &s_empty, u32(size), false, ByteStream::Mode_Read);
        try
        {
            ByteStreamAdapter adapter(&stream);
            Chunky chunky(adapter);
            std::unique_ptr<FDASndSample> sample(LoadFDAInternal(chunky, streaming));
            FDADecoder decoder;
            decoder.Init(sample->GetBitRate(), sample->GetBlockSize(),
                         sample->GetByteRate() + FDASndSample::SlackBytes);
            FDACoefPair pair;
            for (u32 i = 0; i < sample->GetNumBlocks() && i < 4096; ++i)
                if (const u8* block = sample->GetBlock(i))
                    decoder.DecodeBlock(&block, pair);
        }
        catch (const std::exception&)
        {
        }
    }
    return 0;
}
