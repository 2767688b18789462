#pragma once
// Unaligned little-endian loads for the hash and checksum loops.
#include "core/Types.h"

#include <bit>
#include <cstring>

inline u32 LoadLE32(const void* p)
{
    const u8* b = static_cast<const u8*>(p);
    if constexpr (std::endian::native == std::endian::little)
    {
        u32 w;
        memcpy(&w, b, 4);
        return w;
    }
    else
    {
        return u32(b[0]) | (u32(b[1]) << 8) | (u32(b[2]) << 16) | (u32(b[3]) << 24);
    }
}
