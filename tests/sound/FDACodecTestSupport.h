#pragma once
// PCM through the whole codec as a player hears it: blocks analysed, coded into an FDASndSample,
// decoded and synthesised back, with the codec's one block of latency taken out.
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "sound/FDADecoder.h"
#include "sound/FDAEncoder.h"
#include "sound/FDASndSample.h"
#include "sound/FDATransform.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace test
{
using Pcm = std::vector<f32>;

// A test whose files live under the alias "snd:", a fresh temporary folder.
class SoundFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string root = m_folder.Path();
        std::replace(root.begin(), root.end(), '/', '\\');
        ASSERT_TRUE(
            FilePath::AddAlias("snd", "test", 0, FilePathHD::Create(root.c_str(), ByteStream::Mode_Both)));
    }
    void TearDown() override { FilePath::RemoveAlias("snd", "test"); }

    TempFolder m_folder;
};

// The codec's tables once for the program; the engines again whenever a mixer has freed them.
inline void StartCodec()
{
    static const bool s_started = FDADequantizerInit();
    (void)s_started;
    FDATransformInit();
}

// Codes one or two channels of equal length (blocks alternate left, right) at bitRate bits per block.
inline std::unique_ptr<FDASndSample> Encode(const std::vector<Pcm>& channels, u32 sampleRate, u32 bitRate)
{
    StartCodec();
    const u32 n = FDASndSample::BlockSizeForRate(sampleRate);
    const u32 length = u32(channels[0].size());
    // One more block than the signal needs: synthesis lags one block.
    const u32 frames = (length + n - 1) / n + 1;
    const u32 count = u32(channels.size());
    auto sample =
        std::make_unique<FDASndSample>(false, count, 16, bitRate, sampleRate, frames * count, -1, -1, -1);
    const u32 byteRate = sample->GetByteRate();
    std::vector<FDAEncoder> encoders(count, FDAEncoder(bitRate, n / 2, byteRate));
    std::vector<Pcm> prev(count, Pcm(n, 0.0f));
    FDACoefPair pair;
    for (u32 f = 0; f < frames; ++f)
        for (u32 c = 0; c < count; ++c)
        {
            Pcm cur(n, 0.0f);
            for (u32 i = 0; i < n && f * n + i < length; ++i)
                cur[i] = channels[c][f * n + i];
            pair.Clear();
            EXPECT_TRUE(FDAForwardBlock(prev[c].data(), cur.data(), pair.a, pair.b, FDAGetWindow(n), n));
            u8* out = sample->GetBuffer().GetData() + (f * count + c) * byteRate;
            encoders[c].EncodeBlock(&out, pair.a, pair.b, f == 0 ? FDAEncoder::Flag_Reset : 0);
            EXPECT_LE(encoders[c].GetLastBits(), bitRate);
        }
    return sample;
}

inline std::unique_ptr<FDASndSample> Encode(const Pcm& mono, u32 sampleRate, u32 bitRate)
{
    return Encode(std::vector<Pcm>{mono}, sampleRate, bitRate);
}

// Every channel of the sample back as PCM, `length` samples each.
inline std::vector<Pcm> Decode(const FDASndSample& sample, u32 length)
{
    StartCodec();
    const u32 n = sample.GetBlockSize();
    const u32 count = sample.GetChannels();
    std::vector<Pcm> out(count);
    std::vector<FDADecoder> decoders(count);
    std::vector<Pcm> state(count, Pcm(512, 0.0f));
    for (FDADecoder& d : decoders)
        d.Init(sample.GetBitRate(), n, sample.GetByteRate() + FDASndSample::SlackBytes);
    FDACoefPair pair;
    f32 block[512];
    for (u32 f = 0; f < sample.GetNumBlocks() / count; ++f)
        for (u32 c = 0; c < count; ++c)
        {
            const u8* coded = sample.GetBlock(f * count + c);
            decoders[c].DecodeBlock(&coded, pair);
            EXPECT_TRUE(FDAInverseBlock(pair.a, pair.b, block, state[c].data(), FDAGetWindow(n), n));
            if (f > 0)
                out[c].insert(out[c].end(), block, block + n);
        }
    for (Pcm& p : out)
        p.resize(length, 0.0f);
    return out;
}

inline Pcm RoundTrip(const Pcm& mono, u32 sampleRate, u32 bitRate)
{
    return Decode(*Encode(mono, sampleRate, bitRate), u32(mono.size()))[0];
}

// 10 log10(signal energy / error energy) in dB; 200 for an exact copy.
inline f64 SignalToNoise(const Pcm& reference, const Pcm& decoded)
{
    f64 signal = 0.0, noise = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        signal += f64(reference[i]) * reference[i];
        const f64 e = f64(reference[i]) - decoded[i];
        noise += e * e;
    }
    if (noise == 0.0)
        return 200.0;
    return 10.0 * std::log10(signal / noise);
}

inline f64 Rms(const Pcm& p)
{
    f64 sum = 0.0;
    for (f32 v : p)
        sum += f64(v) * v;
    return p.empty() ? 0.0 : std::sqrt(sum / f64(p.size()));
}

// The DFT bin of the largest magnitude over bins 1 .. size / 2 - 1 of a Hann-windowed stretch.
inline u32 PeakBin(const Pcm& p, u32 start, u32 size)
{
    u32 best = 0;
    f64 bestMagnitude = -1.0;
    for (u32 k = 1; k < size / 2; ++k)
    {
        f64 re = 0.0, im = 0.0;
        for (u32 i = 0; i < size; ++i)
        {
            const f64 w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / size);
            const f64 a = -2.0 * M_PI * f64(k) * i / size;
            re += p[start + i] * w * std::cos(a);
            im += p[start + i] * w * std::sin(a);
        }
        const f64 m = re * re + im * im;
        if (m > bestMagnitude)
        {
            bestMagnitude = m;
            best = k;
        }
    }
    return best;
}
} // namespace test
