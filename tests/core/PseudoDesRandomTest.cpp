/*
 * Checks a generator whose output is a pure function of seed, counter and number of rounds. Each
 * draw hashes the current counter and then adds one to it, so setting the counter jumps to any
 * place in the sequence. Other tests cover the limit on rounds and the nesting lock, using a
 * capture object that records asserts while the test runs on.
 */
#include "core/PseudoDesRandom.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// The published pseudo-DES test values: right words of the hash of (seed, counter).
struct Anchor
{
    u32 seed;
    u32 counter;
    u32 value;
};
constexpr Anchor s_anchors[] = {
    {1, 1, 0x509C0C23},
    {1, 99, 0xA66CB41A},
    {99, 1, 0x64300984},
    {99, 99, 0x59BA89EB},
};
} // namespace

TEST(PseudoDesRandom, MatchesPublishedValuesWithFourRounds)
{
    for (const Anchor& a : s_anchors)
    {
        PseudoDesRandom r(4);
        r.Seed(a.seed);
        // This must follow Seed, which puts the counter back to 0.
        r.SetCounter(a.counter);
        EXPECT_EQ(r.Next(), a.value) << "seed " << a.seed << " counter " << a.counter;
        EXPECT_EQ(r.GetCounter(), a.counter + 1);
        EXPECT_EQ(r.GetSeed(), a.seed);
    }
}

TEST(PseudoDesRandom, SameSeedGivesSameSequenceAndReseedingRestarts)
{
    PseudoDesRandom a(4);
    PseudoDesRandom b(4);
    a.Seed(1234);
    b.Seed(1234);
    u32 first[8];
    for (u32& v : first)
    {
        v = a.Next();
        EXPECT_EQ(v, b.Next());
    }
    a.Seed(1234);
    for (u32 v : first)
        EXPECT_EQ(a.Next(), v);
    // Counter 1 after seed 1 is the first published value.
    a.Seed(1);
    // Uses up counter 0, so that the next draw is the one at counter 1.
    a.Next();
    EXPECT_EQ(a.Next(), 0x509C0C23u);
}

TEST(PseudoDesRandom, ZeroRoundsReturnsTheCounter)
{
    // With no rounds the seed has no effect and the output is predictable, which makes such a
    // generator useful for feeding chosen values to other code.
    PseudoDesRandom r(0);
    r.Seed(77);
    EXPECT_EQ(r.Next(), 0u);
    EXPECT_EQ(r.Next(), 1u);
    r.SetCounter(0xDEADBEEF);
    EXPECT_EQ(r.Next(), 0xDEADBEEFu);
}

TEST(PseudoDesRandom, MoreRoundsThanTheTablesAssertAndClamp)
{
    test::AssertCapture capture;
    PseudoDesRandom tooMany(21);
    EXPECT_TRUE(capture.Saw("rounds <= MaxRounds"));
    PseudoDesRandom most(20);
    tooMany.Seed(5);
    most.Seed(5);
    EXPECT_EQ(tooMany.Next(), most.Next());
}

TEST(PseudoDesRandom, LocksNestAndUnbalancedUnlockAsserts)
{
    test::AssertCapture capture;
    PseudoDesRandom r(4);
    EXPECT_FALSE(r.IsLocked());
    r.Lock();
    r.Lock();
    r.Unlock();
    EXPECT_TRUE(r.IsLocked());
    r.Unlock();
    EXPECT_FALSE(r.IsLocked());
    EXPECT_EQ(capture.Count(), 0u);
    // The lock depth is already 0 here; the extra call asserts and must leave the generator
    // unlocked.
    r.Unlock();
    EXPECT_TRUE(capture.Saw("m_lock > 0"));
    EXPECT_FALSE(r.IsLocked());
}
