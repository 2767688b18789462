// One output block of the mixer with 8, 32, 128 and 1024 voices, mixed the engine's way (each
// voice decodes and adds coefficients, one inverse transform per output side) beside the same
// voices mixed in the time domain (each voice decodes and runs its own inverse transform, and the
// samples are added). "budget" is the fraction of one block's 11.61 ms that one block took on
// one core; "blocks_per_s" is the mixing rate.
#include "FDACodecTestSupport.h"
#include "MixerTestSupport.h"

#include "ipp/ipps.h"
#include "sound/FDADecoder.h"
#include "sound/FDAMixParams.h"
#include "sound/FDATransform.h"
#include "sound/MixerChannel.h"
#include "sound/SoundPatch.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr f64 BlockSeconds = 0.011609977722167969;
constexpr u32 NumPatches = 8;

// Eight looping tones of two seconds, made once for the program.
struct Voices
{
    Voices()
    {
        for (u32 i = 0; i < NumPatches; ++i)
        {
            const std::string name = "tone" + std::to_string(i);
            tree.WriteTone(name, 200.0 + 350.0 * i, 2.0, 4000.0f, 1024);
            tree.WriteVat(name, "loopCount = 0\n");
            patches.push_back(tree.LoadPatch(name));
        }
    }
    test::SoundTree tree;
    std::vector<std::unique_ptr<se::SoundPatch>> patches;
};

Voices& GetVoices()
{
    static Voices s_voices;
    return s_voices;
}

void Report(benchmark::State& state)
{
    state.counters["budget"] = benchmark::Counter(f64(state.iterations()) * BlockSeconds,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["blocks_per_s"] = benchmark::Counter(f64(state.iterations()), benchmark::Counter::kIsRate);
}

void Ours_CoefficientMix(benchmark::State& state)
{
    Voices& voices = GetVoices();
    const u32 count = u32(state.range(0));
    Plat::Thread::MessageQueue device, streamer;
    std::vector<MixerChannel> channels(count);
    MixerListener listener;
    FDACoefPair scratchL, scratchR;
    for (u32 i = 0; i < count; ++i)
    {
        channels[i].SetQueues(&device, &streamer);
        se::PlayRequest request;
        request.volume = 1.0f / f32(count);
        channels[i].Play(i, voices.patches[i % NumPatches].get(), request, 0.0f);
        // Spread the voices over the sample.
        for (u32 skip = 0; skip < i % 64; ++skip)
            channels[i].MixBlock(scratchL, scratchR, listener);
    }
    while (Plat::Thread::MessageQueue::Message* m = device.Pop())
        delete m;
    FDACoefPair left, right;
    f32 stateL[512] = {}, stateR[512] = {}, outL[512], outR[512];
    for (auto _ : state)
    {
        left.Clear();
        right.Clear();
        for (MixerChannel& channel : channels)
            channel.MixBlock(left, right, listener);
        FDAInverseByCode(left, outL, stateL, 2, 2);
        FDAInverseByCode(right, outR, stateR, 2, 2);
        benchmark::DoNotOptimize(outL);
        benchmark::DoNotOptimize(outR);
        // The device's side of the channel updates: taken out of the queue and freed.
        while (Plat::Thread::MessageQueue::Message* m = device.Pop())
            delete m;
    }
    Report(state);
}

// Every voice decodes its block, synthesises its own 256 samples and adds them with its gain.
void Reference_TimeDomainMix(benchmark::State& state)
{
    Voices& voices = GetVoices();
    const u32 count = u32(state.range(0));
    struct Voice
    {
        const FDASndSample* data;
        u32 block;
        FDADecoder decoder;
        FDACoefPair coefs;
        f32 overlap[512] = {};
    };
    std::vector<Voice> list(count);
    for (u32 i = 0; i < count; ++i)
    {
        Voice& v = list[i];
        v.data = voices.patches[i % NumPatches]->GetSample(0).Get()->GetData();
        v.block = i % 64;
        v.decoder.Init(v.data->GetBitRate(), v.data->GetBlockSize(),
                       v.data->GetByteRate() + FDASndSample::SlackBytes);
    }
    const f32 gain = 1.0f / f32(count);
    f32 mixL[512], mixR[512], samples[512];
    for (auto _ : state)
    {
        ippsZero_32f(mixL, 256);
        ippsZero_32f(mixR, 256);
        for (Voice& v : list)
        {
            const u8* block = v.data->GetBlock(v.block);
            v.decoder.DecodeBlock(&block, v.coefs);
            FDAInverseByCode(v.coefs, samples, v.overlap, 2, 2);
            ippsAddProductC_32f(samples, gain, mixL, 256);
            ippsAddProductC_32f(samples, gain, mixR, 256);
            if (++v.block >= v.data->GetNumBlocks())
                v.block = 0;
        }
        benchmark::DoNotOptimize(mixL);
        benchmark::DoNotOptimize(mixR);
    }
    Report(state);
}

BENCHMARK(Ours_CoefficientMix)->Arg(8)->Arg(32)->Arg(128)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(Reference_TimeDomainMix)->Arg(8)->Arg(32)->Arg(128)->Arg(1024)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
