/*
 * Checks the helpers that turn one raw 32-bit draw into a unit float, an integer below a limit or
 * an integer in a closed range. Most expected results are worked out from a known draw, so a
 * change in the mapping shows up as a wrong number. The global versions must give the same results
 * from the shared generator.
 */
#include "core/Random.h"
#include "support/TestSupport.h"

#include <climits>
#include <gtest/gtest.h>

namespace
{
// Seed 1 at counter 1 draws the published value 0x509C0C23.
constexpr u32 s_value = 0x509C0C23;

PseudoDesRandom AtAnchor()
{
    PseudoDesRandom r(4);
    r.Seed(1);
    r.SetCounter(1);
    return r;
}
} // namespace

TEST(Random, UnitFloatDividesByTheLargestValue)
{
    PseudoDesRandom r = AtAnchor();
    EXPECT_EQ(Random::GetUnitFloat(r), f32(f64(s_value) / 4294967295.0));
    // A generator with zero rounds returns its counter, so the smallest and largest draws can be
    // set directly. The largest gives exactly 1.0, so the upper end is included.
    PseudoDesRandom zero(0);
    EXPECT_EQ(Random::GetUnitFloat(zero), 0.0f);
    zero.SetCounter(0xFFFFFFFF);
    EXPECT_EQ(Random::GetUnitFloat(zero), 1.0f);
}

TEST(Random, IntBelowIsTheValueModuloN)
{
    PseudoDesRandom r = AtAnchor();
    EXPECT_EQ(Random::GetIntBelow(r, 1000), s_value % 1000);
    // Nothing is drawn for an empty range.
    const u32 counter = r.GetCounter();
    EXPECT_EQ(Random::GetIntBelow(r, 0), 0u);
    EXPECT_EQ(r.GetCounter(), counter);
}

TEST(Random, IntRangeCoversBothEnds)
{
    struct Case
    {
        s32 lo;
        s32 hi;
        s32 expected;
    };
    // The draw is 1352404003, which leaves 5 modulo 11, so 10..20 gives 15 and -5..5 gives 0. The
    // full range has 2^32 values, a count that wraps to 0 in 32 bits, and the expected result is
    // the lower end.
    const Case cases[] = {
        {10, 20, s32(10 + s_value % 11)}, {-5, 5, s32(-5 + s32(s_value % 11))},     {7, 7, 7},
        {INT_MIN, INT_MAX, INT_MIN},      {0, INT_MAX, s32(s_value % 0x80000000u)},
    };
    for (const Case& c : cases)
    {
        PseudoDesRandom r = AtAnchor();
        EXPECT_EQ(Random::GetIntRange(r, c.lo, c.hi), c.expected) << c.lo << ".." << c.hi;
    }
    PseudoDesRandom r(4);
    for (int i = 0; i < 1000; ++i)
    {
        const s32 v = Random::GetIntRange(r, -3, 3);
        EXPECT_GE(v, -3);
        EXPECT_LE(v, 3);
    }
}

TEST(Random, DrawingFromALockedGeneratorAsserts)
{
    test::AssertCapture capture;
    PseudoDesRandom r(4);
    r.Lock();
    Random::GetUnitFloat(r);
    // The limit must not be 0 here, as then nothing would be drawn and nothing would assert.
    Random::GetIntBelow(r, 5);
    Random::GetIntRange(r, 1, 5);
    EXPECT_EQ(capture.Count(), 3u);
    EXPECT_TRUE(capture.Saw("!IsLocked()"));
}

TEST(Random, GlobalGeneratorCanBeSeeded)
{
    PseudoDesRandom& global = Random::GetGlobal();
    // The global generator keeps its state between tests, so both seed and counter are set before
    // each draw.
    global.Seed(1);
    global.SetCounter(1);
    EXPECT_EQ(Random::GlobalIntBelow(1000), s_value % 1000);
    global.Seed(99);
    global.SetCounter(99);
    EXPECT_EQ(Random::GlobalUnitFloat(), f32(f64(0x59BA89EBu) / 4294967295.0));
    global.Seed(1);
    global.SetCounter(99);
    EXPECT_EQ(Random::GlobalIntRange(0, 9), s32(0xA66CB41Au % 10));
}
