/*
 * Turns one bitmap into a chain of DXT levels through libsquish. The entry point checks the
 * arguments and every level's size first, then converts the source into a packed red-first image.
 * For each level it compresses the current image block by block into the caller's buffer, halving
 * the image between levels. The working image is a local, so nothing is kept from one call to the
 * next.
 */
#include "dxtc/Dxtc.h"

#include <squish.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
constexpr u32 kMaxSide = 4096;

// Rows are packed without padding: pixel (x, y) starts at byte (y * width + x) * 4, whatever the
// source pitch was.
struct Level
{
    u32 width = 0, height = 0;
    std::vector<u8> rgba; // 4 bytes a pixel, red first
};

Level FromSource(const u8* pixels, u32 width, u32 height, u32 pitch)
{
    Level level{width, height, std::vector<u8>(size_t(width) * height * 4)};
    for (u32 y = 0; y < height; ++y)
    {
        const u8* row = pixels + size_t(y) * pitch;
        u8* out = level.rgba.data() + size_t(y) * width * 4;
        for (u32 x = 0; x < width; ++x)
        {
            out[4 * x + 0] = row[4 * x + 2];
            out[4 * x + 1] = row[4 * x + 1];
            out[4 * x + 2] = row[4 * x + 0];
            out[4 * x + 3] = row[4 * x + 3];
        }
    }
    return level;
}

// The 2 x 2 box average; an odd side drops its last row or column, a side of 1 stays 1.
Level Halve(const Level& from)
{
    Level to;
    to.width = std::max(from.width / 2, 1u);
    to.height = std::max(from.height / 2, 1u);
    to.rgba.resize(size_t(to.width) * to.height * 4);
    for (u32 y = 0; y < to.height; ++y)
        for (u32 x = 0; x < to.width; ++x)
        {
            // The clamps make a side of 1 read its only row or column twice, so dividing by 4
            // still gives an average.
            const u32 x0 = std::min(2 * x, from.width - 1), x1 = std::min(2 * x + 1, from.width - 1);
            const u32 y0 = std::min(2 * y, from.height - 1), y1 = std::min(2 * y + 1, from.height - 1);
            for (u32 c = 0; c < 4; ++c)
            {
                const auto at = [&](u32 px, u32 py)
                { return u32(from.rgba[(size_t(py) * from.width + px) * 4 + c]); };
                // Adding 2 rounds to nearest: 10, 11, 11, 11 sum to 43, and 45 / 4 gives 11 where
                // 43 / 4 would give 10.
                to.rgba[(size_t(y) * to.width + x) * 4 + c] =
                    u8((at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1) + 2) / 4);
            }
        }
    return to;
}

int SquishFlags(u32 mode)
{
    const int fit = squish::kColourClusterFit;
    switch (mode)
    {
    case DXTC_DXT3:
        return squish::kDxt3 | fit;
    case DXTC_DXT5:
        return squish::kDxt5 | fit;
    default:
        return squish::kDxt1 | fit;
    }
}

// Blocks of a level; sides below 4 fill their blocks' other texels by the mask.
void CompressLevel(const Level& level, u32 mode, u8* out)
{
    const int flags = SquishFlags(mode);
    const u32 blockBytes = mode == DXTC_DXT1 || mode == DXTC_DXT1_OneBit ? 8 : 16;
    const u32 bw = std::max(level.width / 4, 1u), bh = std::max(level.height / 4, 1u);
    u8 texels[64];
    for (u32 by = 0; by < bh; ++by)
        for (u32 bx = 0; bx < bw; ++bx)
        {
            // Bit t tells squish that texel t is real. A 2 x 2 level sets bits 0, 1, 4 and 5, a
            // mask of 0x33.
            int mask = 0;
            for (u32 t = 0; t < 16; ++t)
            {
                const u32 x = bx * 4 + t % 4, y = by * 4 + t / 4;
                if (x >= level.width || y >= level.height)
                {
                    memset(texels + 4 * t, 0, 4);
                    continue;
                }
                memcpy(texels + 4 * t, &level.rgba[(size_t(y) * level.width + x) * 4], 4);
                // Squish's DXT1 encodes alpha below 128 as transparent, so the opaque mode has to
                // overwrite alpha before the fit.
                if (mode == DXTC_DXT1)
                    texels[4 * t + 3] = 255;
                mask |= 1 << t;
            }
            squish::CompressMasked(texels, mask, out + (size_t(by) * bw + bx) * blockBytes, flags);
        }
}
} // namespace

u32 DXTC_LevelBytes(u32 width, u32 height, u32 mode)
{
    // Must count blocks as CompressLevel does, since buffers are checked against this size: 16 x 8
    // in DXT5 is 4 * 2 * 16 = 128 bytes.
    const u32 blockBytes = mode == DXTC_DXT1 || mode == DXTC_DXT1_OneBit ? 8 : 16;
    return std::max(width / 4, 1u) * std::max(height / 4, 1u) * blockBytes;
}

int DXTC_DoCompression(const void* pixels, u32 width, u32 height, u32 pitch, u32 oneBitAlpha,
                       DXTCLevel* levels, u32 levelCount, u32 mode)
{
    if (!pixels || !levels || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        pitch < width * 4 || mode > DXTC_DXT5)
        return 0;
    if (mode == DXTC_DXT1 && oneBitAlpha)
        mode = DXTC_DXT1_OneBit;
    // Every level is checked before any is written, so a mismatch leaves all buffers untouched.
    // The sides must shrink exactly as in Halve: 8 x 4, 4 x 2, 2 x 1, 1 x 1.
    u32 w = width, h = height;
    for (u32 l = 0; l < levelCount; ++l)
    {
        if (!levels[l].data || levels[l].size != DXTC_LevelBytes(w, h, mode))
            return 0;
        w = std::max(w / 2, 1u);
        h = std::max(h / 2, 1u);
    }
    Level level = FromSource(static_cast<const u8*>(pixels), width, height, pitch);
    for (u32 l = 0; l < levelCount; ++l)
    {
        if (l > 0)
            level = Halve(level);
        CompressLevel(level, mode, static_cast<u8*>(levels[l].data));
    }
    return 1;
}
