// The codec's FFT-based MDCT against FFTW's DCT-IV of the MDCT's half length behind the same
// fold (the usual way to build an MDCT on FFTW), at the three block sizes; and block decoding and
// encoding in blocks per second, with the multiple of real time (one block is 11.61 ms).
#include "ipp/ipps.h"
#include "sound/FDADecoder.h"
#include "sound/FDAEncoder.h"
#include "sound/FDATransform.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// 512 samples at 44100 Hz, or 512 / 44100 s. SetBlockRates uses it to turn a block count into
// seconds of sound.
constexpr f64 BlockSeconds = 0.011609977722167969;

// A sine with a period of about 203 samples plus noise, within 10000 either way. The fixed seed
// gives both sides of a comparison the same input.
std::vector<f32> Signal(u32 n, u32 seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<f32> level(-1.0f, 1.0f);
    std::vector<f32> v(n);
    for (u32 i = 0; i < n; ++i)
        v[i] = 8000.0f * std::sin(0.031f * f32(i)) + 2000.0f * level(random);
    return v;
}

// MDCT of n inputs through a DCT-IV of n/2: fold the four quarters, transform.
struct FftwMDCT
{
    // n must be a multiple of 4, since the fold works on quarters of n / 4 values.
    explicit FftwMDCT(u32 n) : n(n), folded(fftwf_alloc_real(n / 2)), coefs(fftwf_alloc_real(n / 2))
    {
        // The plan is tied to these two arrays, so Forward and Inverse both work through them.
        // FFTW_MEASURE overwrites them while planning, so they are filled only afterwards.
        plan = fftwf_plan_r2r_1d(int(n / 2), folded, coefs, FFTW_REDFT11, FFTW_MEASURE);
    }
    ~FftwMDCT()
    {
        fftwf_destroy_plan(plan);
        fftwf_free(folded);
        fftwf_free(coefs);
    }
    void Forward(const f32* in)
    {
        const u32 h = n / 2, q = n / 4;
        // For n = 8, folded becomes -in[5] - in[6], -in[4] - in[7], in[0] - in[3], in[1] - in[2].
        for (u32 i = 0; i < q; ++i)
        {
            folded[i] = -in[3 * q - 1 - i] - in[3 * q + i];
            folded[q + i] = in[i] - in[h - 1 - i];
        }
        fftwf_execute(plan);
    }
    // The DCT-IV is its own inverse but for a factor, so Forward's plan serves here too. FFTW does
    // not normalise, and the factor n left by a forward and an inverse transform is not divided
    // out.
    void Inverse(const f32* in, f32* out)
    {
        const u32 h = n / 2, q = n / 4;
        for (u32 i = 0; i < h; ++i)
            folded[i] = in[i];
        fftwf_execute(plan);
        // Unfolds with the signs of the fold: for n = 8, coefs[0] goes negated to out[5] and
        // out[6], coefs[2] to out[0] and negated to out[3].
        for (u32 i = 0; i < q; ++i)
        {
            out[3 * q - 1 - i] = -coefs[i];
            out[3 * q + i] = -coefs[i];
            out[i] = coefs[q + i];
            out[h - 1 - i] = -coefs[q + i];
        }
    }

    u32 n;
    f32* folded;
    f32* coefs;
    fftwf_plan plan;
};

void Ours_ForwardMDCT(benchmark::State& state)
{
    const u32 n = u32(state.range(0));
    IppsMDCTFwdSpec_32f* plan = nullptr;
    // Made before the loop, so that planning is not timed.
    ippsMDCTFwdInitAlloc_32f(&plan, int(n));
    const std::vector<f32> in = Signal(n, 1);
    std::vector<f32> out(n / 2);
    for (auto _ : state)
    {
        ippsMDCTFwd_32f(in.data(), out.data(), plan, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    ippsMDCTFwdFree_32f(plan);
}

void FFTW_ForwardMDCT(benchmark::State& state)
{
    FftwMDCT mdct(u32(state.range(0)));
    const std::vector<f32> in = Signal(u32(state.range(0)), 1);
    for (auto _ : state)
    {
        mdct.Forward(in.data());
        benchmark::DoNotOptimize(mdct.coefs);
    }
    state.SetItemsProcessed(state.iterations());
}

void Ours_InverseMDCT(benchmark::State& state)
{
    const u32 n = u32(state.range(0));
    IppsMDCTInvSpec_32f* plan = nullptr;
    ippsMDCTInvInitAlloc_32f(&plan, int(n));
    const std::vector<f32> in = Signal(n / 2, 2);
    std::vector<f32> out(n);
    for (auto _ : state)
    {
        ippsMDCTInv_32f(in.data(), out.data(), plan, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    ippsMDCTInvFree_32f(plan);
}

void FFTW_InverseMDCT(benchmark::State& state)
{
    const u32 n = u32(state.range(0));
    FftwMDCT mdct(n);
    const std::vector<f32> in = Signal(n / 2, 2);
    std::vector<f32> out(n);
    for (auto _ : state)
    {
        mdct.Inverse(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// A second of 44100 Hz sound coded at range(0) bits per block.
struct CodedSecond
{
    // The byte count rounds up: 512 bits take 64 bytes, 513 take 65.
    explicit CodedSecond(u32 bitRate) : bitRate(bitRate), byteRate((bitRate + 7) / 8)
    {
        FDADequantizerInit();
        FDATransformInit();
        const std::vector<f32> pcm = Signal(512 * Blocks, 3);
        FDAEncoder encoder(bitRate, 256, byteRate);
        std::vector<f32> prev(512, 0.0f);
        // The 4 extra bytes cover the size DecodeBlocks gives the decoder, byteRate + 4: at 512
        // bits the last block starts at 5440, and its 68 bytes end at 5508.
        bytes.assign(Blocks * byteRate + 4, 0);
        for (u32 b = 0; b < Blocks; ++b)
        {
            FDACoefPair pair;
            FDAForwardBlock(prev.data(), pcm.data() + b * 512, pair.a, pair.b, FDAGetWindow(512), 512);
            frames.push_back(pair);
            u8* out = bytes.data() + b * byteRate;
            encoder.EncodeBlock(&out, pair.a, pair.b, b == 0 ? FDAEncoder::Flag_Reset : 0);
        }
    }
    // 86 * 512 = 44032 samples, just under one second.
    static constexpr u32 Blocks = 86;
    u32 bitRate, byteRate;
    std::vector<u8> bytes;
    std::vector<FDACoefPair> frames;
};

void SetBlockRates(benchmark::State& state, u64 blocks)
{
    state.SetItemsProcessed(s64(blocks));
    // kIsRate divides by the measured time: 8600 blocks are 99.8 s of sound, so done in 0.1 s they
    // show about 998.
    state.counters["realtime_x"] =
        benchmark::Counter(f64(blocks) * BlockSeconds, benchmark::Counter::kIsRate);
}

void DecodeBlocks(benchmark::State& state)
{
    const CodedSecond coded(u32(state.range(0)));
    FDADecoder decoder;
    decoder.Init(coded.bitRate, 512, coded.byteRate + 4);
    FDACoefPair pair;
    u64 blocks = 0;
    // One iteration is all 86 blocks, so blocks are counted apart from the iterations.
    for (auto _ : state)
        for (u32 b = 0; b < CodedSecond::Blocks; ++b, ++blocks)
        {
            const u8* p = coded.bytes.data() + b * coded.byteRate;
            decoder.DecodeBlock(&p, pair);
            benchmark::DoNotOptimize(pair.a);
        }
    SetBlockRates(state, blocks);
}

void EncodeBlocks(benchmark::State& state)
{
    const CodedSecond coded(u32(state.range(0)));
    FDAEncoder encoder(coded.bitRate, 256, coded.byteRate);
    std::vector<u8> out(coded.byteRate + 4);
    u64 blocks = 0;
    for (auto _ : state)
        for (u32 b = 0; b < CodedSecond::Blocks; ++b, ++blocks)
        {
            u8* p = out.data();
            // Block 0 is flagged as in CodedSecond, so each pass over the second asks for the same
            // fresh start.
            encoder.EncodeBlock(&p, coded.frames[b].a, coded.frames[b].b,
                                b == 0 ? FDAEncoder::Flag_Reset : 0);
            benchmark::DoNotOptimize(out.data());
        }
    SetBlockRates(state, blocks);
}
} // namespace

BENCHMARK(Ours_ForwardMDCT)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK(FFTW_ForwardMDCT)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK(Ours_InverseMDCT)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK(FFTW_InverseMDCT)->Arg(128)->Arg(256)->Arg(512);
// 512 bits per block of 512 samples is 44100 bits per second; 2048 is 176400.
BENCHMARK(DecodeBlocks)->Arg(512)->Arg(1024)->Arg(2048);
BENCHMARK(EncodeBlocks)->Arg(512)->Arg(1024)->Arg(2048);

BENCHMARK_MAIN();
