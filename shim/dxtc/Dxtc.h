#pragma once
// The texture-compression library's entry point as texture read-back calls it: one source level
// of 32-bit pixels in, every requested level of DXT blocks out. Levels after the first are made by
// halving the one before with a 2 x 2 box filter (each side rounding down, never below 1); blocks
// are fitted one at a time on the calling thread with the cluster fit.
#include "core/Types.h"

// One output level: the caller's buffer and its size in bytes, which must be the level's block
// bytes exactly.
struct DXTCLevel
{
    u32 size;
    void* data;
};

enum DXTCMode : u32
{
    DXTC_DXT1 = 0,        // opaque DXT1: the source alpha is ignored
    DXTC_DXT1_OneBit = 1, // DXT1 with transparent texels where alpha is below 128
    DXTC_DXT3 = 2,
    DXTC_DXT5 = 3,
};

// pixels: width x height 32-bit pixels (bytes blue, green, red, alpha), rows pitch bytes apart.
// oneBitAlpha is passed by the caller with DXTC_DXT1_OneBit. Non-zero on success; 0 for bad
// arguments (sizes of 0 or above 4096, a pitch below width x 4, a level size that does not match).
int DXTC_DoCompression(const void* pixels, u32 width, u32 height, u32 pitch, u32 oneBitAlpha,
                       DXTCLevel* levels, u32 levelCount, u32 mode);

// Bytes of one level of that size in that mode.
u32 DXTC_LevelBytes(u32 width, u32 height, u32 mode);
