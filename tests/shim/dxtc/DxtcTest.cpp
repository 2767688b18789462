/*
 * Compresses small generated pictures and judges the blocks by decoding them with squish, so the
 * tests depend on picture quality and not on exact encoder output. Picture supplies BGRA input,
 * while squish returns RGBA, so red and blue change places in every comparison. The remaining
 * tests cover row pitch, the alpha switch of DXT1 and rejected arguments.
 */
#include "dxtc/Dxtc.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// BGRA pixels of a smooth picture with a hard edge.
std::vector<u8> Picture(u32 w, u32 h)
{
    std::vector<u8> p(size_t(w) * h * 4);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x)
        {
            u8* px = &p[(size_t(y) * w + x) * 4];
            px[0] = u8(x * 255 / w);
            px[1] = u8(y * 255 / h);
            // The jump from 40 to 220 lies at w / 2, which is a block border at width 32 but falls
            // inside the block at width 4.
            px[2] = x < w / 2 ? 40 : 220;
            px[3] = u8(255 - x * 2);
        }
    return p;
}

double Psnr(const std::vector<u8>& bgra, const u8* decodedRgba, u32 count, bool alpha)
{
    double sum = 0;
    for (u32 i = 0; i < count; ++i)
    {
        const int d[4] = {bgra[4 * i + 2] - decodedRgba[4 * i], bgra[4 * i + 1] - decodedRgba[4 * i + 1],
                          bgra[4 * i] - decodedRgba[4 * i + 2], bgra[4 * i + 3] - decodedRgba[4 * i + 3]};
        for (int c = 0; c < (alpha ? 4 : 3); ++c)
            sum += d[c] * d[c];
    }
    // Identical pixels give a sum of 0, so 99 stands in for an infinite ratio. A mean squared
    // error of 65.025 gives exactly 30 dB, since 65025 / 65.025 is 1000.
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * count * (alpha ? 4 : 3) / sum);
}
} // namespace

TEST(Dxtc, CompressesEveryLevelOfAChain)
{
    const std::vector<u8> source = Picture(32, 8);
    std::vector<std::vector<u8>> buffers;
    std::vector<DXTCLevel> levels;
    // The sizes run 32x8, 16x4, 8x2, 4x1, 2x1, 1x1; the clamp to 1 keeps the height from reaching
    // 0 after the fourth level.
    for (u32 w = 32, h = 8, l = 0; l < 6; ++l, w = std::max(w / 2, 1u), h = std::max(h / 2, 1u))
        buffers.emplace_back(DXTC_LevelBytes(w, h, DXTC_DXT5), 0xAB);
    for (auto& b : buffers)
        levels.push_back({u32(b.size()), b.data()});
    ASSERT_NE(DXTC_DoCompression(source.data(), 32, 8, 32 * 4, 0, levels.data(), 6, DXTC_DXT5), 0);
    EXPECT_EQ(buffers[0].size(), 8u * 2 * 16);
    EXPECT_EQ(buffers[5].size(), 16u);
    // Decoded pixels within a stated tolerance, never bytes: level 0 above 30 dB.
    std::vector<u8> decoded(32 * 8 * 4);
    squish::DecompressImage(decoded.data(), 32, 8, buffers[0].data(), squish::kDxt5);
    EXPECT_GT(Psnr(source, decoded.data(), 32 * 8, true), 30.0);
    // The 1 x 1 level holds the average colour of the picture within a few steps.
    u8 last[64];
    squish::Decompress(last, buffers[5].data(), squish::kDxt5);
    // Index 2 is blue after decoding, the ramp x * 255 / 32, whose mean over the 32 columns is
    // about 123.
    EXPECT_NEAR(last[2], 127, 12);
}

TEST(Dxtc, OpaqueDxt1IgnoresAlphaAndOneBitKeepsHoles)
{
    std::vector<u8> source = Picture(4, 4);
    source[3] = 0; // one transparent texel
    u8 block[8];
    DXTCLevel level{8, block};
    u8 rgba[64];
    ASSERT_NE(DXTC_DoCompression(source.data(), 4, 4, 16, 0, &level, 1, DXTC_DXT1), 0);
    squish::Decompress(rgba, block, squish::kDxt1);
    EXPECT_EQ(rgba[3], 255);
    // Only the fifth argument differs from the first call: with 1 the texel of alpha 0 decodes as
    // a hole, with 0 it became opaque.
    ASSERT_NE(DXTC_DoCompression(source.data(), 4, 4, 16, 1, &level, 1, DXTC_DXT1), 0);
    squish::Decompress(rgba, block, squish::kDxt1);
    EXPECT_EQ(rgba[3], 0);
}

TEST(Dxtc, RowsFollowThePitch)
{
    const std::vector<u8> tight = Picture(8, 4);
    std::vector<u8> padded(8 * 4 * 4 + 4 * 12, 0x77);
    // Each row has 32 bytes of pixels in a pitch of 44; if the 12 filler bytes were taken for
    // pixels, the two outputs would differ.
    for (u32 y = 0; y < 4; ++y)
        std::copy_n(&tight[y * 32], 32, &padded[y * 44]);
    u8 a[32], b[32];
    DXTCLevel la{32, a}, lb{32, b};
    ASSERT_NE(DXTC_DoCompression(tight.data(), 8, 4, 32, 0, &la, 1, DXTC_DXT3), 0);
    ASSERT_NE(DXTC_DoCompression(padded.data(), 8, 4, 44, 0, &lb, 1, DXTC_DXT3), 0);
    EXPECT_EQ(memcmp(a, b, 32), 0);
}

TEST(Dxtc, RefusesBadArguments)
{
    const std::vector<u8> source = Picture(8, 8);
    u8 block[64];
    // An 8x8 DXT1 level is four blocks of 8 bytes, so 32 is the exact size and 31 is one short.
    // Each call below spoils a single argument.
    DXTCLevel good{32, block}, wrong{31, block};
    EXPECT_EQ(DXTC_DoCompression(source.data(), 8, 8, 32, 0, &wrong, 1, DXTC_DXT1), 0);
    EXPECT_EQ(DXTC_DoCompression(source.data(), 8, 8, 31, 0, &good, 1, DXTC_DXT1), 0);
    EXPECT_EQ(DXTC_DoCompression(source.data(), 0, 8, 32, 0, &good, 1, DXTC_DXT1), 0);
    EXPECT_EQ(DXTC_DoCompression(source.data(), 8, 8, 32, 0, &good, 1, 4), 0);
    EXPECT_EQ(DXTC_DoCompression(nullptr, 8, 8, 32, 0, &good, 1, DXTC_DXT1), 0);
    DXTCLevel none{32, nullptr};
    EXPECT_EQ(DXTC_DoCompression(source.data(), 8, 8, 32, 0, &none, 1, DXTC_DXT1), 0);
}
