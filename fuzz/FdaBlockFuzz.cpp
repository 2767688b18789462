// Any coded block decodes without reading outside its buffer: the first two bytes pick the bit
// and coefficient limits, the rest is the block, in a buffer of exactly its size. Two decodes in a
// row carry the scale classes from one block to the next, as on a mixer channel.
#include "FuzzAssert.h"
#include "sound/FDADecoder.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAssert::Install();
    if (size < 2 || size > 8192)
        return 0;
    const u32 bitLimit = u32(data[0]) * 16 + 1;
    const u32 coefLimit = u32(data[1]) + 1;
    const u32 bytes = u32(size - 2);
    std::unique_ptr<u8[]> block(new u8[bytes ? bytes : 1]);
    if (bytes)
        std::memcpy(block.get(), data + 2, bytes);
    FDADecoder decoder;
    decoder.Init(bitLimit, coefLimit, bytes);
    FDACoefPair pair;
    for (int round = 0; round < 2; ++round)
    {
        const u8* p = block.get();
        decoder.DecodeBlock(&p, pair);
        for (u32 i = 0; i < FDACoefPair::Capacity; ++i)
            if (!std::isfinite(pair.a[i]) || !std::isfinite(pair.b[i]) ||
                (i >= coefLimit && pair.a[i] != 0.0f))
                abort();
    }
    return 0;
}
