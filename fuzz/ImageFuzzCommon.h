#pragma once
// Shared by the picture-reader targets: assertions reached from file data abort the run, and the
// bytes are read through a memory stream.
#include "FuzzAssert.h"
#include "filesystem/RamStream.h"
#include "model/Image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace ImageFuzz
{
inline void Prepare()
{
    FuzzAssert::Install();
}

// A read-only stream over the input; false for inputs too large for a stream.
inline bool Attach(RamStream& stream, const uint8_t* data, size_t size)
{
    static u8 s_empty;
    if (size > 0xFFFFFFFFu)
        return false;
    return stream.Attach(size ? const_cast<uint8_t*>(data) : &s_empty, u32(size), false,
                         ByteStream::Mode_Read);
}

// One run of a reader: the input as a stream, read(hint, stream) gives an image or null. Every byte
// of an image it gives was written: reading them all shows no uninitialised memory.
template <class Read> int Run(const uint8_t* data, size_t size, Read read)
{
    Prepare();
    RamStream stream;
    if (!Attach(stream, data, size))
        return 0;
    u32 hint = 0;
    std::unique_ptr<Image> image(read(&hint, stream));
    if (image && image->GetMipMaps() > 0 && image->GetDataSize() > 0)
    {
        volatile u8 sum = 0;
        for (u32 level = 0; level < image->GetMipMaps(); ++level)
            for (u32 i = 0; i < image->GetLevelSize(level); ++i)
                sum = u8(sum + image->GetLevelData(level)[i]);
    }
    return 0;
}
} // namespace ImageFuzz
