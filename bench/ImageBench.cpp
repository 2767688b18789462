// DXT compression, the bell-filter rescale and a whole mip chain, each beside its reference on the
// same 1024 x 1024 picture made here: smooth gradients, hard-edged shapes and noise in three bands.
// Every compressor runs on one thread, block by block; PSNR is over the decoded pixels (RGB for
// DXT1, RGBA for DXT5).
#include "dxtc/Dxtc.h"
#include "model/Image.h"
#include "model/ImageConvert.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

// The references are header-only; their implementations need the standard headers above.
#define STB_DXT_IMPLEMENTATION
#include <stb_dxt.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

namespace
{
// The side must be a multiple of 4 for the block loops and a power of two for the mip chain to
// halve evenly down to 1.
constexpr u32 kSide = 1024;

// RGBA bytes (red first).
const std::vector<u8>& Picture()
{
    // Made once and then shared. The fixed seed gives the same noise on every run, so the PSNR
    // figures can be compared between runs.
    static const std::vector<u8> s_picture = []
    {
        std::vector<u8> p(size_t(kSide) * kSide * 4);
        std::mt19937 random(1234);
        for (u32 y = 0; y < kSide; ++y)
            for (u32 x = 0; x < kSide; ++x)
            {
                u8* px = &p[(size_t(y) * kSide + x) * 4];
                // The first 341 rows are smooth. Every expression stays within a byte: red at x =
                // 512 is 127, blue swings between 1 and 255, and alpha falls from 255 to 128
                // across the width.
                if (y < kSide / 3)
                {
                    px[0] = u8(x * 255 / kSide);
                    px[1] = u8(y * 255 / (kSide / 3));
                    px[2] = u8(128 + 127 * std::sin(x * 0.01));
                    px[3] = u8(255 - x / 8);
                }
                else if (y < 2 * kSide / 3)
                {
                    // Boxes of 37 x 53 do not line up with the 4 x 4 blocks, so many edges fall
                    // inside a block, where compression is hardest.
                    const bool box = ((x / 37) + (y / 53)) % 2 == 0;
                    // Circles of radius 30 repeat every 128 pixels. The subtraction wraps for
                    // unsigned values below 64, but squaring wraps back: 60 - 64 still gives 16,
                    // so the test is right without signed types.
                    const bool circle =
                        (x % 128 - 64) * (x % 128 - 64) + (y % 128 - 64) * (y % 128 - 64) < 900;
                    px[0] = box ? 230 : 20;
                    px[1] = circle ? 250 : 40;
                    px[2] = box != circle ? 200 : 60;
                    px[3] = circle ? 0 : 255;
                }
                else
                    for (int c = 0; c < 4; ++c)
                        px[c] = u8(random());
            }
        return p;
    }();
    return s_picture;
}

// Gives the picture with red and blue swapped, the order our compressor and the images are fed.
// The squish and stb compressors read Picture directly.
std::vector<u8> Bgra()
{
    std::vector<u8> p = Picture();
    for (size_t i = 0; i < p.size(); i += 4)
        std::swap(p[i], p[i + 2]);
    return p;
}

// PSNR of the decoded rows [firstRow, lastRow).
double Psnr(const std::vector<u8>& decoded, bool withAlpha, u32 firstRow, u32 lastRow)
{
    const std::vector<u8>& p = Picture();
    double sum = 0;
    size_t n = 0;
    for (size_t i = size_t(firstRow) * kSide * 4; i < size_t(lastRow) * kSide * 4; ++i)
    {
        // Without alpha, every fourth byte is left out of both the sum and the count, so the mean
        // is over three channels.
        if (!withAlpha && i % 4 == 3)
            continue;
        const double d = double(p[i]) - decoded[i];
        sum += d * d;
        ++n;
    }
    // The squared peak over the mean squared error, in decibels: a mean error of 65.025 gives a
    // ratio of 1000 and so 30 dB. Identical pixels make the sum zero and the result infinite.
    return 10 * std::log10(255.0 * 255.0 * n / sum);
}

// Copies one 4 x 4 block as four rows of 16 bytes. Block (2, 1) starts at pixel 4 x 1024 + 8 =
// 4104, which is byte 16416. Opaque is set for DXT1, where squish would otherwise treat texels
// with alpha below 128 as transparent.
void Gather(const std::vector<u8>& p, u32 bx, u32 by, u8* block, bool opaque)
{
    for (u32 row = 0; row < 4; ++row)
        memcpy(block + row * 16, &p[(size_t(by * 4 + row) * kSide + bx * 4) * 4], 16);
    if (opaque)
        for (int t = 0; t < 16; ++t)
            block[4 * t + 3] = 255;
}

// Called after the timed loop. Every compressor's blocks go through the same squish decoder, so
// PSNR differences come from the compressors alone.
void Finish(benchmark::State& state, const std::vector<u8>& blocks, bool dxt5)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
    state.counters["Mpix/s"] =
        benchmark::Counter(double(kSide) * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    std::vector<u8> decoded(size_t(kSide) * kSide * 4);
    squish::DecompressImage(decoded.data(), kSide, kSide, blocks.data(),
                            dxt5 ? squish::kDxt5 : squish::kDxt1);
    state.counters["PSNR"] = Psnr(decoded, dxt5, 0, kSide);
    // The row limits repeat those in Picture and must change with them. Row 341 is not a block
    // boundary: the blocks covering rows 340 to 343 hold both gradient and edges, so neighbouring
    // bands affect each other slightly there.
    state.counters["PSNR_grad"] = Psnr(decoded, dxt5, 0, kSide / 3);
    state.counters["PSNR_edges"] = Psnr(decoded, dxt5, kSide / 3, 2 * kSide / 3);
    state.counters["PSNR_noise"] = Psnr(decoded, dxt5, 2 * kSide / 3, kSide);
}

void BM_Ours(benchmark::State& state, bool dxt5)
{
    const std::vector<u8> source = Bgra();
    const u32 mode = dxt5 ? DXTC_DXT5 : DXTC_DXT1;
    std::vector<u8> blocks(DXTC_LevelBytes(kSide, kSide, mode));
    // The level points into the blocks vector, which must not be resized while it is in use. Each
    // iteration overwrites the same blocks, and the last result is the one scored.
    DXTCLevel level{u32(blocks.size()), blocks.data()};
    for (auto _ : state)
    {
        DXTC_DoCompression(source.data(), kSide, kSide, kSide * 4, 0, &level, 1, mode);
        benchmark::DoNotOptimize(blocks.data());
    }
    Finish(state, blocks, dxt5);
}

void BM_Squish(benchmark::State& state, bool dxt5, int fit)
{
    const std::vector<u8>& p = Picture();
    const u32 blockBytes = dxt5 ? 16 : 8;
    // One DXT1 block takes 8 bytes and one DXT5 block 16, so the 256 x 256 blocks need 512 KiB or
    // 1 MiB.
    std::vector<u8> blocks(size_t(kSide / 4) * (kSide / 4) * blockBytes);
    u8 block[64];
    for (auto _ : state)
        for (u32 by = 0; by < kSide / 4; ++by)
            for (u32 bx = 0; bx < kSide / 4; ++bx)
            {
                Gather(p, bx, by, block, !dxt5);
                // The mask 0xFFFF marks all 16 texels as valid. Blocks are stored row by row: in
                // DXT1, block (3, 1) goes to byte (256 + 3) x 8 = 2072.
                squish::CompressMasked(block, 0xFFFF, &blocks[(size_t(by) * (kSide / 4) + bx) * blockBytes],
                                       (dxt5 ? squish::kDxt5 : squish::kDxt1) | fit);
            }
    Finish(state, blocks, dxt5);
}

void BM_Stb(benchmark::State& state, bool dxt5)
{
    const std::vector<u8>& p = Picture();
    const u32 blockBytes = dxt5 ? 16 : 8;
    std::vector<u8> blocks(size_t(kSide / 4) * (kSide / 4) * blockBytes);
    u8 block[64];
    for (auto _ : state)
        for (u32 by = 0; by < kSide / 4; ++by)
            for (u32 bx = 0; bx < kSide / 4; ++bx)
            {
                // Gathering is inside the timed loop here as in the squish run, so both references
                // pay the same cost for it.
                Gather(p, bx, by, block, !dxt5);
                stb_compress_dxt_block(&blocks[(size_t(by) * (kSide / 4) + bx) * blockBytes], block,
                                       dxt5 ? 1 : 0, STB_DXT_HIGHQUAL);
            }
    Finish(state, blocks, dxt5);
}

// The second argument becomes part of the reported name, as in BM_Ours/DXT1, and the rest are
// passed to the function.
BENCHMARK_CAPTURE(BM_Ours, DXT1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Squish, DXT1_RangeFit, false, squish::kColourRangeFit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Squish, DXT1_ClusterFit, false, squish::kColourClusterFit)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stb, DXT1_HighQual, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, DXT5, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Squish, DXT5_RangeFit, true, squish::kColourRangeFit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Squish, DXT5_ClusterFit, true, squish::kColourClusterFit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stb, DXT5_HighQual, true)->Unit(benchmark::kMillisecond);

// Rescale and mip chain.

Image_RGBA32* MakeImage()
{
    // The caller owns the image. The temporary from Bgra lives until the copy statement ends, so
    // its data stays valid for the memcpy.
    auto* image = new Image_RGBA32;
    image->Create(kSide, kSide, true);
    memcpy(image->GetData(), Bgra().data(), image->GetDataSize());
    return image;
}

void PixelRate(benchmark::State& state, double pixels)
{
    // The value is the pixels of one iteration; the library multiplies by the iterations and
    // divides by the time.
    state.counters["Mpix/s"] =
        benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// 1024 x 1024 down to 640 x 480 (output pixels counted).
void BM_RescaleOurs(benchmark::State& state)
{
    std::unique_ptr<Image_RGBA32> src(MakeImage());
    Image_RGBA32 dst;
    dst.Create(640, 480, true);
    for (auto _ : state)
    {
        RescaleImage(src.get(), &dst);
        benchmark::DoNotOptimize(dst.GetData());
    }
    PixelRate(state, 640.0 * 480);
}

void BM_RescaleStb(benchmark::State& state)
{
    std::unique_ptr<Image_RGBA32> src(MakeImage());
    std::vector<u8> dst(640 * 480 * 4);
    for (auto _ : state)
    {
        // The zero strides mean tightly packed rows. Channel 3 is named as alpha with no flags
        // set, so colours are weighted by alpha while filtering.
        stbir_resize_uint8_generic(src->GetData(), kSide, kSide, 0, dst.data(), 640, 480, 0, 4, 3, 0,
                                   STBIR_EDGE_REFLECT, STBIR_FILTER_CUBICBSPLINE, STBIR_COLORSPACE_LINEAR,
                                   nullptr);
        benchmark::DoNotOptimize(dst.data());
    }
    PixelRate(state, 640.0 * 480);
}

// The whole chain from 1024 x 1024 down to 1 x 1 (input pixels of the top level counted).
void BM_MipChainOurs(benchmark::State& state)
{
    std::unique_ptr<Image_RGBA32> master(MakeImage());
    Image_RGBA32 work;
    for (auto _ : state)
    {
        // The chain shrinks the image in place, so each iteration must set the full size again and
        // copy the master back. That copy is timed, as it is in the stb version.
        work.Create(kSide, kSide, false);
        memcpy(work.GetData(), master->GetData(), master->GetDataSize());
        // Ten halvings take 1024 down to 1. Testing the width alone is enough because the image is
        // square.
        while (work.GetWidth() > 1)
            CreateMipMapInPlace(&work);
        benchmark::DoNotOptimize(work.GetData());
    }
    PixelRate(state, double(kSide) * kSide);
}

void BM_MipChainStb(benchmark::State& state)
{
    std::unique_ptr<Image_RGBA32> master(MakeImage());
    // The buffers are equal in size because they trade places after every level, and the copy at
    // the top of an iteration takes its length from whichever is then called a.
    std::vector<u8> a(master->GetDataSize()), b(master->GetDataSize());
    for (auto _ : state)
    {
        memcpy(a.data(), master->GetData(), a.size());
        for (u32 side = kSide; side > 1; side /= 2)
        {
            stbir_resize_uint8_generic(a.data(), int(side), int(side), 0, b.data(), int(side / 2),
                                       int(side / 2), 0, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_BOX,
                                       STBIR_COLORSPACE_LINEAR, nullptr);
            // Swapping exchanges only the vectors' storage, so the level just written becomes the
            // next input without a copy.
            std::swap(a, b);
        }
        benchmark::DoNotOptimize(a.data());
    }
    PixelRate(state, double(kSide) * kSide);
}

BENCHMARK(BM_RescaleOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RescaleStb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MipChainOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MipChainStb)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
