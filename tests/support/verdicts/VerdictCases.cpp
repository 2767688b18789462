// Tests with a known ending each, for the test that reads their verdicts from ctest
// (tests/testsupport): only a skip a test chose may be counted skipped; a failed set-up or tear-down
// of a suite, or a program that ends with a failing status, is a failure.
#include "support/Descriptor.h"
#include "support/Fork.h"
#include "support/ScopedChild.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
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

// A child the test talks to ends before it is told to go on: the test fails naming the child's end,
// and the program runs the tests after it.
TEST(ChildEnds, BeforeItIsTold)
{
    test::Pipe go;
    ASSERT_TRUE(go.Open());
    const pid_t child = test::Fork();
    if (child == 0)
        ::_exit(3);
    test::ScopedChild owned(child);
    go.read.Close();
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, id_t(child), &ended, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(owned.Tell(go.write.Get(), 'g'), "");
}

TEST(ChildEnds, TheNextTestRuns) {}
