#include "platform/Time.h"
#include "FakeClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
class TimeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        clock.timerMs = 0xFFFFFF00u;
        clock.tickMs = 5000;
        clock.counter = 77000000;
        ASSERT_TRUE(Plat::InitTime());
    }
    void TearDown() override { Plat::ShutdownTime(); }

    test::FakeClock clock;
};
} // namespace

TEST(ElapsedMs, CountsSmallBackwardStepsAsNoTime)
{
    struct Case
    {
        u32 previous;
        u32 current;
        u32 expected;
    };
    const Case cases[] = {
        {5000, 4500, 0},    // less than a second back: no time
        {5000, 3000, 3000}, // further back: the clock restarted from zero
        {100, 350, 250},    {5000, 4001, 0}, {5000, 4000, 4000}, {7, 7, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Plat::ElapsedMs(c.previous, c.current), c.expected) << c.previous << " -> " << c.current;
}

TEST_F(TimeTest, MillisecondClockRunsFromStartAndWraps)
{
    EXPECT_EQ(Plat::GetTimeMs(), 0u);
    clock.Advance(0x200);
    EXPECT_EQ(Plat::GetTimeMs(), 0x200u);
    EXPECT_FLOAT_EQ(Plat::GetTimeSeconds(), 0.512f);
    EXPECT_DOUBLE_EQ(Plat::TimeMsToSeconds(0xFFFFFF00u + 1500), 1.5);
}

TEST_F(TimeTest, SecondInitialisationIsAProgrammingError)
{
    test::AssertCapture capture;
    EXPECT_FALSE(Plat::InitTime());
    EXPECT_TRUE(capture.Saw("dbBreak"));
}

TEST_F(TimeTest, CounterKeepsItsOwnPrecisionWhileItAgreesWithTheTicks)
{
    EXPECT_EQ(Plat::GetPerfFrequency(), 1000000u);
    EXPECT_EQ(Plat::GetPerfCounter(), 0u);
    // 1234 microseconds by the counter while the coarse tick count moved 1 ms.
    clock.counter += 1234;
    clock.tickMs += 1;
    EXPECT_EQ(Plat::GetPerfCounter(), 1234u);
    // 400 ms of disagreement is still within the tolerance.
    clock.counter += 400000;
    EXPECT_EQ(Plat::GetPerfCounter(), 401234u);
}

TEST_F(TimeTest, CounterJumpIsReplacedByTheTickMeasure)
{
    clock.Advance(100);
    EXPECT_EQ(Plat::GetPerfCounter(), 100000u);
    // Ten milliseconds pass, but the counter leaps two seconds ahead.
    clock.Advance(10);
    clock.counter += 2000000;
    EXPECT_EQ(Plat::GetPerfCounter(), 110000u);
    // The jump is absorbed: later readings go on from the corrected value.
    clock.Advance(5);
    EXPECT_EQ(Plat::GetPerfCounter(), 115000u);
    // A leap backwards is corrected the same way.
    clock.Advance(20);
    clock.counter -= 3000000;
    EXPECT_EQ(Plat::GetPerfCounter(), 135000u);
}

TEST_F(TimeTest, StartLocalTimeIsCapturedAtInitialisation)
{
    clock.local.hour = 23;
    const Plat::LocalTime& start = Plat::GetStartLocalTime();
    EXPECT_EQ(start.year, 2006);
    EXPECT_EQ(start.month, 5);
    EXPECT_EQ(start.day, 4);
    EXPECT_EQ(start.hour, 13);
    EXPECT_EQ(start.minute, 22);
    EXPECT_EQ(start.second, 1);
}

TEST(Time, SystemClockAdvances)
{
    ASSERT_TRUE(Plat::InitTime());
    const u64 first = Plat::GetPerfCounter();
    const u32 firstMs = Plat::GetTimeMs();
    timespec pause{0, 20000000};
    nanosleep(&pause, nullptr);
    EXPECT_GT(Plat::GetPerfCounter(), first);
    EXPECT_GE(Plat::GetTimeMs() - firstMs, 19u);
    EXPECT_GT(Plat::GetStartLocalTime().year, 2000);
    Plat::ShutdownTime();
}
