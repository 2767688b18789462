/*
 * Runs the mixer's spectrum effects on small hand-written tables and compares the results with
 * values worked out by hand. Effects change a coefficient array in place, up to a global
 * coefficient count that the fixture sets, and many take their band and settings from an
 * FDAMixParams. Bands are half-open, from lo up to but excluding hi. Echo lines, averaging state
 * and positions belong to the caller and carry over between calls, so the order of those calls
 * matters.
 */
#include "sound/FDAMixParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
using Coefs = std::vector<f32>;

// Runs with a small coefficient count, so that whole tables can be written out by hand.
class FDAEffects : public ::testing::Test
{
protected:
    // The count is global to the effects, so TearDown has to put 256 back for other tests; this
    // also covers tests here that change it to 4 or 128 midway.
    void SetUp() override { FDASetCoefCount(8); }
    void TearDown() override { FDASetCoefCount(256); }

    // 256 entries: the first ones given, the rest 1000 (never touched at count 8).
    static Coefs Make(std::vector<f32> head)
    {
        Coefs a(256, 1000.0f);
        for (size_t i = 0; i < head.size(); ++i)
            a[i] = head[i];
        return a;
    }
    static Coefs Head(const Coefs& a, size_t n = 8) { return Coefs(a.begin(), a.begin() + n); }
    static Coefs Ramp() { return Make({0, 10, 20, 30, 40, 50, 60, 70}); }
};
} // namespace

TEST_F(FDAEffects, ScalingKeepsZerosAndHonoursItsTwoSpecialGains)
{
    Coefs a = Make({0, 1, -2, 3, 0, 5, 6, 7});
    EXPECT_TRUE(FDACoefScale(a.data(), 1.0f));
    EXPECT_EQ(Head(a), (Coefs{0, 1, -2, 3, 0, 5, 6, 7}));
    FDACoefScale(a.data(), -2.0f);
    EXPECT_EQ(Head(a), (Coefs{0, -2, 4, -6, 0, -10, -12, -14}));
    FDACoefScale(a.data(), 0.0f);
    EXPECT_EQ(Head(a), Coefs(8, 0.0f));
    EXPECT_EQ(a[8], 1000.0f);
}

TEST_F(FDAEffects, PlainVectorOperations)
{
    const Coefs b = Make({1, -2, 3, -4, 5, -6, 7, -8});
    Coefs a = Ramp();
    FDACoefAdd(a.data(), b.data());
    EXPECT_EQ(Head(a), (Coefs{1, 8, 23, 26, 45, 44, 67, 62}));
    a = Ramp();
    FDACoefMul(a.data(), b.data());
    EXPECT_EQ(Head(a), (Coefs{0, -20, 60, -120, 200, -300, 420, -560}));
    // The entry of larger magnitude wins with its sign, so 3 against -4 gives -4. On a tie the
    // destination stays: -3 against 3 remains -3.
    a = Make({0, 3, -3, 3, -9, 9, 0, 0});
    FDACoefMaxMagnitude(a.data(), b.data());
    EXPECT_EQ(Head(a), (Coefs{1, 3, -3, -4, -9, 9, 7, -8}));
    a = Ramp();
    FDACoefAddScaled(a.data(), b.data(), 0.5f);
    EXPECT_EQ(Head(a), (Coefs{0.5f, 9, 21.5f, 28, 42.5f, 47, 63.5f, 66}));
    FDACoefAddScaled(a.data(), b.data(), 0.0f);
    EXPECT_EQ(Head(a), (Coefs{0.5f, 9, 21.5f, 28, 42.5f, 47, 63.5f, 66}));
    a = Ramp();
    FDACoefBandLimit(a.data(), 2, 5);
    EXPECT_EQ(Head(a), (Coefs{0, 0, 20, 30, 40, 0, 0, 0}));
    a = Make({10, -40, 0, 32, 33, -32.7f, 0, 100});
    FDACoefGate(a.data(), 0.001f); // 32.767
    EXPECT_EQ(Head(a), (Coefs{0, -40, 0, 0, 33, 0, 0, 100}));
    Coefs state(256, 0.0f), out(256, 0.0f);
    // The output is the mean of this input and the previous one, and state then holds the input,
    // not the output. Entry 1 gives (10 + 0) / 2 = 5, then (-2 + 10) / 2 = 4. A null input leaves
    // the state at zero.
    FDACoefAverage(out.data(), Ramp().data(), state.data());
    EXPECT_EQ(Head(out), (Coefs{0, 5, 10, 15, 20, 25, 30, 35}));
    FDACoefAverage(out.data(), b.data(), state.data());
    EXPECT_EQ(Head(out), (Coefs{0.5f, 4, 11.5f, 13, 22.5f, 22, 33.5f, 31}));
    FDACoefAverage(out.data(), nullptr, state.data());
    EXPECT_EQ(Head(state), Coefs(8, 0.0f));
}

TEST_F(FDAEffects, FrequencyToOctaveBand)
{
    EXPECT_EQ(FDAFreqToBand(100), 0u);
    EXPECT_EQ(FDAFreqToBand(200), 1u);
    // The result 9 is one past the last index of the nine-gain tables used by the equaliser tests.
    EXPECT_EQ(FDAFreqToBand(30000), 9u);
    EXPECT_EQ(FDAFreqToBand(0), 0u);
    EXPECT_EQ(FDAFreqToBand(5000), 6u); // coefficient 58
}

TEST_F(FDAEffects, PitchResamplesTheSpectrum)
{
    Coefs a = Ramp();
    // Entry i takes the value at position i * 0.5, interpolated between neighbours: entry 1 reads
    // 0.5 and gets 5. The work is in place but must read the old values: entry 2 needs the old 10
    // at entry 1, not the new 5.
    FDAPitchShift(a.data(), 0.5f);
    EXPECT_EQ(Head(a), (Coefs{0, 5, 10, 15, 20, 25, 30, 35}));
    a = Ramp();
    FDAPitchShift(a.data(), 1.5f);
    // Entry 5 would read position 7.5, past the last entry at 7, so it becomes zero.
    EXPECT_EQ(Head(a), (Coefs{0, 15, 30, 45, 60, 0, 0, 0}));
    FDASetCoefCount(128);
    Coefs big(256);
    for (u32 i = 0; i < 256; ++i)
        big[i] = f32(i * 3 + 1);
    FDAPitchShift(big.data(), 2.0f);
    for (u32 i = 0; i < 64; ++i)
        EXPECT_EQ(big[i], f32(2 * i * 3 + 1)) << i;
    for (u32 i = 64; i < 128; ++i)
        EXPECT_EQ(big[i], 0.0f) << i;
}

TEST_F(FDAEffects, PitchAndFrequencyScaleAtOrBelowZeroAreRefused)
{
    for (f32 bad : {0.0f, -1.0f, NAN, INFINITY})
    {
        Coefs a = Ramp();
        EXPECT_FALSE(FDAPitchShift(a.data(), bad));
        FDAMixParams p;
        p.freqScale = bad;
        EXPECT_FALSE(FDABandFreqScale(a.data(), p));
        // Compares all 256 entries, so a refused call may not have touched anything, even past the
        // count.
        EXPECT_EQ(a, Ramp());
    }
}

TEST_F(FDAEffects, ShiftMovesEntriesAndIsLimitedToTheCount)
{
    Coefs a = Ramp();
    FDACoefShift(a.data(), 2);
    EXPECT_EQ(Head(a), (Coefs{20, 30, 40, 50, 60, 70, 0, 0}));
    a = Ramp();
    FDACoefShift(a.data(), -3);
    EXPECT_EQ(Head(a), (Coefs{0, 0, 0, 0, 10, 20, 30, 40}));
    a = Ramp();
    // The shift is cut to 7, one less than the count, so the last entry still lands at index 0.
    FDACoefShift(a.data(), 200);
    EXPECT_EQ(Head(a), (Coefs{70, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(FDAEffects, ClipClampsAndMakesUpQuietClips)
{
    Coefs a = Make({10000, -10000, 3000, 0, 8191, -9000, 1, 0});
    FDAMixParams p;
    // The make-up gain is 1 / (1 - 0.25). Entry 4 at 8191 is just under the limit and is only
    // scaled, while entry 6 lies outside the band and keeps its 1.
    p.clip = 0.25f; // 8191.75, then x 4/3
    p.lo = 0;
    p.hi = 6;
    FDABandClip(a.data(), p);
    const f32 t = 0.25f * 32767.0f, g = 1.0f / 0.75f;
    EXPECT_EQ(Head(a), (Coefs{t * g, -t * g, 3000 * g, 0, 8191 * g, -t * g, 1, 0}));
    a = Make({20000, -20000, 5, 0});
    FDACoefClip(a.data(), 0.5f);
    EXPECT_EQ(Head(a, 4), (Coefs{16383.5f, -16383.5f, 5, 0}));
    // A negative clip level silences the band instead of being refused.
    p.clip = -0.5f;
    FDABandClip(a.data(), p);
    EXPECT_EQ(Head(a, 4), Coefs(4, 0.0f));
}

TEST_F(FDAEffects, OctaveEqualiserGainsWholeBands)
{
    const f32 gains[9] = {0, 1, 2, 0.5f, 3, 3, 3, 3, 3};
    // Entry 0 uses gain 0, entry 1 gain 1, entries 2 and 3 gain 2, and entries 4 to 7 gain 3.
    Coefs a = Make({5, 5, 5, 5, 5, 5, 5, 5});
    FDAOctaveEQ(a.data(), gains);
    EXPECT_EQ(Head(a), (Coefs{0, 5, 10, 10, 2.5f, 2.5f, 2.5f, 2.5f}));
    EXPECT_EQ(a[8], 1000.0f);
    FDAMixParams p;
    EXPECT_FALSE(FDABandEQ(a.data(), p));
    p.eq = gains;
    // The band may cut through octaves; gains still go by absolute index, so entry 3 is doubled
    // and entry 4 halved.
    p.lo = 3;
    p.hi = 5;
    a = Make({5, 5, 5, 5, 5, 5, 5, 5});
    FDABandEQ(a.data(), p);
    EXPECT_EQ(Head(a), (Coefs{5, 5, 5, 10, 2.5f, 5, 5, 5}));
}

TEST_F(FDAEffects, BandOperationsReadTheirBandFromTheParameters)
{
    FDAMixParams p;
    p.lo = 2;
    p.hi = 6;
    p.gain = 2.0f;
    Coefs a = Make({1, 1, 1, 0, 1, 1, 1, 1});
    FDABandGain(a.data(), p);
    EXPECT_EQ(Head(a), (Coefs{1, 1, 2, 0, 2, 2, 1, 1}));
    Coefs dst = Make({1, 1, 0, 1, 1, 0, 1, 1});
    const Coefs src = Make({5, 5, 5, 5, 0, 5, 5, 5});
    FDABandAddGain(dst.data(), src.data(), p);
    EXPECT_EQ(Head(dst), (Coefs{1, 1, 10, 11, 1, 10, 1, 1}));
    a = Ramp();
    FDABandLimit(a.data(), p);
    EXPECT_EQ(Head(a), (Coefs{0, 0, 20, 30, 40, 50, 0, 0}));
    // An hi of 0 stands for the whole count, so this band starts at 10, beyond the 8 entries, and
    // is empty: everything is cut. With lo also 0 the band is the full table and nothing changes.
    p.lo = 10;
    p.hi = 0;
    a = Ramp();
    FDABandLimit(a.data(), p);
    EXPECT_EQ(Head(a), Coefs(8, 0.0f));
    p.lo = p.hi = 0;
    a = Ramp();
    FDABandLimit(a.data(), p);
    EXPECT_EQ(a, Ramp());
}

TEST_F(FDAEffects, FrequencyScaleReadsTheSpectrumAtScaledPositions)
{
    FDAMixParams p;
    p.lo = 0;
    p.hi = 0; // the whole count
    p.freqScale = 2.0f;
    Coefs a = Ramp();
    FDABandFreqScale(a.data(), p);
    EXPECT_EQ(Head(a), (Coefs{0, 20, 40, 60, 0, 0, 0, 0}));
    p.freqScale = 0.5f;
    a = Ramp();
    FDABandFreqScale(a.data(), p);
    EXPECT_EQ(Head(a), (Coefs{0, 5, 10, 15, 20, 25, 30, 35}));
}

TEST_F(FDAEffects, SweepToneClimbsDuringEachBurst)
{
    FDASetCoefCount(128);
    FDAMixParams p;
    // Ten frames on and five off give a period of 15. Five steps over 10 frames last 2 frames each
    // and climb (30 - 20) / 5 = 2 coefficients, so frame 9 plays 28 and 30 is not reached. The -1
    // entries match no coefficient, meaning silence.
    p.sweepOn = 10;
    p.sweepOff = 5;
    p.sweepSteps = 5;
    p.sweepStart = 20;
    p.sweepEnd = 30;
    p.sweepLevel = 0.5f;
    const s32 expected[15] = {20, 20, 22, 22, 24, 24, 26, 26, 28, 28, -1, -1, -1, -1, -1};
    for (u32 frame = 0; frame < 30; ++frame)
    {
        p.frame = frame;
        Coefs a(256, 0.0f);
        EXPECT_TRUE(FDASweepTone(a.data(), p));
        const s32 k = expected[frame % 15];
        for (u32 i = 0; i < 128; ++i)
            EXPECT_EQ(a[i], s32(i) == k ? 0.5f * 32767.0f : 0.0f)
                << "frame " << frame << " coefficient " << i;
    }
    p.sweepStart = 40; // limited to sweepEnd - 1
    p.frame = 0;
    Coefs a(256, 0.0f);
    FDASweepTone(a.data(), p);
    // The limited start is written back into the caller's parameters.
    EXPECT_EQ(p.sweepStart, 29u);
    EXPECT_NE(a[29], 0.0f);
}

TEST_F(FDAEffects, NegativeToneTimingsAreRefused)
{
    FDAMixParams p;
    p.sweepOn = 10;
    p.sweepSteps = 2;
    p.sweepEnd = 5;
    p.sweepLevel = 1.0f;
    // The field is unsigned, so -3 arrives as a huge value, and 10 + u32(-3) would wrap to a
    // plausible period of 7. Hence each timing has to be refused by itself.
    p.sweepOff = u32(-3);
    Coefs a = Ramp();
    EXPECT_FALSE(FDASweepTone(a.data(), p));
    p.sweepOff = 0;
    p.sweepOn = u32(-1);
    EXPECT_FALSE(FDASweepTone(a.data(), p));
    EXPECT_EQ(a, Ramp());
}

TEST_F(FDAEffects, EchoReturnsTheBlockAfterTheLimitedDelay)
{
    FDASetCoefCount(4);
    std::vector<f32> line(2560, 7.0f);
    u32 pos = 99;
    // A null block is the way to start or reset an echo: it clears the line and sets the position
    // to 0.
    EXPECT_TRUE(FDAEcho(nullptr, 0.5f, 1000.0f, line.data(), 2560, pos));
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(line, std::vector<f32>(2560, 0.0f));
    // 1000 ms is limited to the 116 ms of ten blocks: nine blocks of delay.
    for (u32 call = 0; call < 20; ++call)
    {
        Coefs a = call == 0 ? Make({1, 2, 3, 4}) : Make({0, 0, 0, 0});
        EXPECT_TRUE(FDAEcho(a.data(), 0.5f, 1000.0f, line.data(), 2560, pos));
        // The echo feeds back: the block returns after nine calls at 0.5 and, after nine more, at
        // 0.5 * 0.5 = 0.25.
        const f32 g = call == 0 ? 1.0f : call == 9 ? 0.5f : call == 18 ? 0.25f : 0.0f;
        EXPECT_EQ(Head(a, 4), (Coefs{g, 2 * g, 3 * g, 4 * g})) << "call " << call;
    }
}

TEST_F(FDAEffects, EqualisedEchoFiltersTheStoredCopy)
{
    FDASetCoefCount(4);
    // Two blocks of line: 20 ms is one block of delay; the stored copy loses octave band 0.
    const f32 gains[9] = {0, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<f32> line(512, 0.0f);
    u32 pos = 0;
    // Entry 0 is lost on the first pass through the gains. The others have gain 1, so they return
    // on each later call without fading.
    const Coefs expected[4] = {{1, 2, 3, 4}, {0, 2, 3, 4}, {0, 2, 3, 4}, {0, 2, 3, 4}};
    for (u32 call = 0; call < 4; ++call)
    {
        Coefs a = call == 0 ? Make({1, 2, 3, 4}) : Make({0, 0, 0, 0});
        EXPECT_TRUE(FDAEQEcho(a.data(), gains, 20.0f, line.data(), 512, pos));
        EXPECT_EQ(Head(a, 4), expected[call]) << "call " << call;
    }
    EXPECT_FALSE(FDAEQEcho(nullptr, nullptr, 20.0f, line.data(), 512, pos));
}

TEST_F(FDAEffects, EchoLinesOfPartBlocksAreRefused)
{
    std::vector<f32> line(1000, 3.0f);
    u32 pos = 0;
    Coefs a = Ramp();
    // Lines must hold whole blocks of 256 entries: 1000 is no multiple and 100 is less than one.
    // Even the null reset call is refused then, and the line keeps its contents.
    EXPECT_FALSE(FDAEcho(a.data(), 0.5f, 50.0f, line.data(), 1000, pos));
    EXPECT_FALSE(FDAEcho(nullptr, 0.5f, 50.0f, line.data(), 100, pos));
    EXPECT_EQ(a, Ramp());
    EXPECT_EQ(line, std::vector<f32>(1000, 3.0f));
}

TEST_F(FDAEffects, DropoutsZeroTheBandWhenTheirTestFires)
{
    FDAMixParams p;
    p.lo = 2;
    p.hi = 5;
    p.dropPeriod = 1; // frame mod 1 is 0: never above the chance draw
    p.dropChance = 1;
    for (u32 frame = 0; frame < 50; ++frame)
    {
        p.frame = frame;
        Coefs a = Ramp();
        FDABandDropout(a.data(), p);
        EXPECT_EQ(a, Ramp());
    }
    p.dropPeriod = 1000;
    // Frame 999 gives the largest remainder a period of 1000 allows. Firing still depends on
    // std::rand, so the test seeds it and tries up to 100 times.
    p.frame = 999;
    std::srand(3);
    bool fired = false;
    for (u32 tries = 0; tries < 100 && !fired; ++tries)
    {
        Coefs a = Ramp();
        FDABandDropout(a.data(), p);
        fired = a != Ramp();
        if (fired)
        {
            EXPECT_EQ(Head(a), (Coefs{0, 10, 0, 0, 0, 50, 60, 70}));
        }
    }
    EXPECT_TRUE(fired);
    // Entry 0 is 5 here because the ramp's own 0 would hide whether the dropout fired.
    Coefs a = Make({5, 10, 20, 30, 40, 50, 60, 70});
    for (u32 tries = 0; tries < 100 && a[0] != 0.0f; ++tries)
        FDADCDropout(a.data(), p);
    EXPECT_EQ(Head(a), (Coefs{0, 10, 20, 30, 40, 50, 60, 70}));
}

TEST_F(FDAEffects, CorruptionDamagesACopyNeverTheSample)
{
    std::vector<u8> block(68);
    for (u32 i = 0; i < 68; ++i)
        block[i] = u8(200 + i % 50);
    const std::vector<u8> original = block;
    std::vector<u8> copy(68, 0);
    FDAMixParams p;
    EXPECT_EQ(FDACorruptBlock(block.data(), 68, 512, p, copy.data()), block.data());
    p.corruptPeriod = 1000;
    p.corruptChance = 1;
    p.frame = 999;
    std::srand(5);
    const u8* used = block.data();
    // The caller has to go on with the returned pointer, which is the original block until
    // corruption fires and the copy afterwards.
    for (u32 tries = 0; tries < 100 && used == block.data(); ++tries)
        used = FDACorruptBlock(block.data(), 68, 256, p, copy.data());
    ASSERT_EQ(used, copy.data());
    EXPECT_EQ(block, original);
    for (u32 i = 0; i < 32; ++i)
        EXPECT_LT(copy[i], 254) << i;
    // 256 bits are 32 bytes, so damage must stop there. The copy began as zeros, so equality here
    // shows that the tail was copied too.
    EXPECT_EQ(std::vector<u8>(copy.begin() + 32, copy.end()),
              std::vector<u8>(original.begin() + 32, original.end()));
}

TEST_F(FDAEffects, NoiseStaysInItsBandAndLevel)
{
    FDAMixParams p;
    p.lo = 3;
    p.hi = 6;
    p.noise = 0.01f;
    std::srand(9);
    Coefs a = Make({1, 1, 1, 1, 1, 1, 1, 1});
    FDABandNoise(a.data(), p);
    for (u32 i = 0; i < 8; ++i)
    {
        if (i < 3 || i >= 6)
            EXPECT_EQ(a[i], 1.0f) << i;
        else
            EXPECT_LE(std::fabs(a[i] - 1.0f), 0.01f * 32767.0f + 1e-3f) << i;
    }
    FDABandSetNoise(a.data(), p);
    EXPECT_EQ(a[0], 1.0f);
    for (u32 i = 0; i < 1000; ++i)
    {
        // Successive draws form a point inside the unit circle, so they are not independent: two
        // free draws from -1 to 1 could sum to 2 when squared.
        const f32 y = FDARandomDisc(), x = FDARandomDisc();
        EXPECT_LE(x * x + y * y, 1.0f);
    }
}

TEST_F(FDAEffects, PairWrappersWorkOnBothFrames)
{
    FDACoefPair dst, src;
    for (u32 i = 0; i < 8; ++i)
    {
        src.a[i] = f32(i);
        src.b[i] = -f32(i);
    }
    EXPECT_TRUE(FDAAddScaledPair(dst, src, 2.0f));
    EXPECT_EQ(dst.a[3], 6.0f);
    EXPECT_EQ(dst.b[3], -6.0f);
    // Each step works on the result of the one before: entry 1 now reads entry 2, which is 2 * 2 =
    // 4, and entry 2 reads entry 4, which is 8.
    EXPECT_TRUE(FDAPitchShift(dst, 2.0f));
    EXPECT_EQ(dst.a[1], 4.0f);
    EXPECT_EQ(dst.b[1], -4.0f);
    FDAMixParams p;
    p.lo = 1;
    p.hi = 3;
    EXPECT_TRUE(FDABandLimit(dst, p));
    EXPECT_EQ(dst.a[0], 0.0f);
    EXPECT_EQ(dst.b[2], -8.0f);
    EXPECT_EQ(dst.b[3], 0.0f);
}
