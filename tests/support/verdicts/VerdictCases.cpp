// Tests with a known ending each, for the test that reads their verdicts from ctest
// (tests/testsupport): only a skip a test chose may be counted skipped; a failed set-up or tear-down
// of a suite, or a program that ends with a failing status, is a failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

TEST(Verdict, Passes) {}

TEST(Verdict, SkipsByChoice)
{
    GTEST_SKIP() << "the machine cannot give what the test needs";
}

TEST(Verdict, FailsAndThenSkips)
{
    ADD_FAILURE() << "a failure before the skip";
    GTEST_SKIP() << "the skip after it";
}

// A skip that the program's end turns into a failing status (as a leak found at exit does).
TEST(Verdict, SkipsByChoiceAndTheProgramThenFails)
{
    std::atexit([] { ::_exit(3); });
    GTEST_SKIP() << "a chosen skip";
}

class SetUpFails : public testing::Test
{
protected:
    static void SetUpTestSuite() { FAIL() << "the suite's set-up could not make what it needs"; }
};
TEST_F(SetUpFails, NeverRuns) {}

class TearDownFails : public testing::Test
{
protected:
    static void TearDownTestSuite() { ADD_FAILURE() << "the suite's tear-down failed"; }
};
TEST_F(TearDownFails, Passes) {}
TEST_F(TearDownFails, SkipsByChoice)
{
    GTEST_SKIP() << "a chosen skip";
}
