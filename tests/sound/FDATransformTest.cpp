/*
 * Runs the codec's transform without any coding between, so that what is lost or late comes from
 * the transform alone. FDAForwardBlock turns the previous and the current block into a coefficient
 * pair, and FDAInverseBlock turns the pair into samples with the help of a state kept from call to
 * call, which puts its output one block behind. The tests call test::StartCodec before they use
 * windows or transforms. Rounding and the conversion to PCM are checked on their own at the end.
 */
#include "sound/FDATransform.h"

#include "FDACodecTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using test::Pcm;

// Forward then inverse of every block, with no coding between: the signal one block later.
Pcm TransformOnly(const Pcm& pcm, u32 n)
{
    test::StartCodec();
    // Both outlive the loop, and nothing in it writes them: what carries over from block to block
    // does so through these two calls' arguments.
    Pcm prev(n, 0.0f), state(512, 0.0f), out;
    FDACoefPair pair;
    f32 block[512];
    // One block more than the signal has, all zeros, pushes the last real block out. 300 samples
    // at n = 128 take four rounds; the first output precedes the signal and is dropped, and the
    // 384 samples left are cut to 300.
    for (size_t start = 0; start < pcm.size() + n; start += n)
    {
        Pcm cur(n, 0.0f);
        for (u32 i = 0; i < n && start + i < pcm.size(); ++i)
            cur[i] = pcm[start + i];
        EXPECT_TRUE(FDAForwardBlock(prev.data(), cur.data(), pair.a, pair.b, FDAGetWindow(n), n));
        EXPECT_TRUE(FDAInverseBlock(pair.a, pair.b, block, state.data(), FDAGetWindow(n), n));
        if (start > 0)
            out.insert(out.end(), block, block + n);
    }
    out.resize(pcm.size());
    return out;
}
} // namespace

TEST(FDATransform, WindowsAreSinesOfTheBlock)
{
    test::StartCodec();
    for (u32 n : {128u, 256u, 512u})
    {
        const f32* w = FDAGetWindow(n);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w[0], 0.0f);
        EXPECT_FLOAT_EQ(w[n / 2], 1.0f);
        // The two halves are sine and cosine of the same angle, so their squares add up to 1. At i
        // = n / 4 both are about 0.707, giving 0.5 + 0.5. Overlapping blocks, windowed on the way
        // in and out, rely on this to keep their level.
        for (u32 i = 0; i < n / 2; ++i)
            EXPECT_NEAR(w[i] * w[i] + w[i + n / 2] * w[i + n / 2], 1.0f, 1e-6f);
    }
    EXPECT_EQ(FDAGetWindow(100), nullptr);
}

TEST(FDATransform, AnalysisAndSynthesisAloneGiveTheSignalBackOneBlockLate)
{
    for (u32 n : {128u, 256u, 512u})
    {
        Pcm pcm(n * 20);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = f32(9000.0 * std::sin(0.05 * i) + 3000.0 * std::sin(0.71 * i));
        const f64 snr = test::SignalToNoise(pcm, TransformOnly(pcm, n));
        std::printf("transform alone at %u: %.2f dB\n", n, snr);
        // 30 dB means noise of less than a thousandth of the signal's power.
        EXPECT_GT(snr, 30.0) << n;
    }
}

TEST(FDATransform, SilentBlockAfterALoudOneOutputsTheLoudTail)
{
    test::StartCodec();
    const u32 n = 256;
    Pcm prev(n, 0.0f), loud(n, 10000.0f), quiet(n, 0.0f), state(512, 0.0f);
    FDACoefPair pair;
    f32 out[512];
    FDAForwardBlock(prev.data(), loud.data(), pair.a, pair.b, FDAGetWindow(n), n);
    FDAInverseBlock(pair.a, pair.b, out, state.data(), FDAGetWindow(n), n);
    EXPECT_NEAR(test::Rms(Pcm(out, out + n)), 0.0, 1e-3); // the block before the loud one
    FDACoefPair silent;
    // All the sound here comes from the state the loud block left. Skipping the inverse for a
    // silent block would cut that tail off.
    FDAInverseBlock(silent.a, silent.b, out, state.data(), FDAGetWindow(n), n);
    EXPECT_GT(test::Rms(Pcm(out + n / 2, out + n)), 1000.0);
}

TEST(FDATransform, OtherBlockSizesAreRefusedAndLeaveTheOutputs)
{
    test::StartCodec();
    Pcm prev(512, 1.0f), cur(512, 1.0f), state(512, 0.0f);
    f32 a[256] = {}, b[256] = {};
    // The window is a valid one, so it is the size of 300 that is refused.
    EXPECT_FALSE(FDAForwardBlock(prev.data(), cur.data(), a, b, FDAGetWindow(512), 300));
    EXPECT_EQ(a[0], 0.0f);
    f32 out[512] = {};
    EXPECT_FALSE(FDAInverseBlock(a, b, out, state.data(), FDAGetWindow(512), 1024));
}

TEST(FDATransform, SynthesisRepeatsSamplesUpToTheTargetSize)
{
    test::StartCodec();
    FDACoefPair pair;
    pair.a[3] = pair.b[3] = 1000.0f;
    Pcm state128(512, 0.0f), stateRepeat(512, 0.0f);
    f32 plain[512], repeated[512];
    for (int i = 0; i < 2; ++i)
    {
        // The last two arguments are the codes of the coded and the wanted size: 3 is 128 samples,
        // 2 is 256 and 1 is 512. Each variant needs its own state, as every call changes it.
        ASSERT_TRUE(FDAInverseByCode(pair, plain, state128.data(), 3, 3));
        ASSERT_TRUE(FDAInverseByCode(pair, repeated, stateRepeat.data(), 3, 2));
    }
    for (u32 i = 0; i < 128; ++i)
    {
        EXPECT_EQ(repeated[2 * i], plain[i]);
        EXPECT_EQ(repeated[2 * i + 1], plain[i]);
    }
    Pcm state512(512, 0.0f);
    ASSERT_TRUE(FDAInverseByCode(pair, repeated, state512.data(), 3, 1));
    ASSERT_TRUE(FDAInverseByCode(pair, repeated, state512.data(), 3, 1));
    for (u32 i = 0; i < 512; ++i)
        EXPECT_EQ(repeated[i], plain[i / 4]);
    // A code outside 1 to 3 falls back to the largest block.
    EXPECT_EQ(FDABlockSizeForCode(7), 512u);
    EXPECT_EQ(FDACodeForBlockSize(256), 2u);
}

TEST(FDATransform, RoundingIsToNearestEven)
{
    EXPECT_EQ(FDARound(2.5f), 2);
    EXPECT_EQ(FDARound(3.5f), 4);
    EXPECT_EQ(FDARound(-2.5f), -2);
    EXPECT_EQ(FDARound(-7.7f), -8);
}

TEST(FDATransform, FloatToPCMFillsBothRegionsAndClamps)
{
    f32 left[512], right[512];
    for (u32 i = 0; i < 512; ++i)
    {
        left[i] = f32(i) * 100.0f;
        right[i] = -f32(i) * 100.0f;
    }
    s16 first[6], second[4];
    // The counts are in samples, not frames: 6 and 4 make three stereo frames and two, and the
    // second region goes on at frame 3, with 300.
    EXPECT_TRUE(FDAFloatToPCM16(left, right, 2, first, 6, second, 4));
    EXPECT_EQ(std::vector<s16>(first, first + 6), (std::vector<s16>{0, 0, 100, -100, 200, -200}));
    EXPECT_EQ(std::vector<s16>(second, second + 4), (std::vector<s16>{300, -300, 400, -400}));
    std::vector<s16> all(1026);
    // 513 frames are wanted but 512 exist, so the answer is false, though the frames that exist
    // are still converted. Frame 400 is 40000 on the left and clamps to 32767.
    EXPECT_FALSE(FDAFloatToPCM16(left, right, 1, all.data(), 1026, nullptr, 0));
    EXPECT_EQ(all[2 * 400], 32767);
    EXPECT_EQ(all[2 * 400 + 1], 32767); // one channel: right repeats left
}
