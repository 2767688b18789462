// The shared test main fails a test that meets a failed assertion it does not capture, so that
// none passes unseen: shown on this program's own helper tests, each run alone in a child.
#include "support/TestSupport.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace
{
// Run only by UnseenAssertion.FailsTheTestThatMeetsIt (disabled in any other run).
TEST(UnseenAssertionHelper, DISABLED_Uncaptured)
{
    // Execution goes on past the failed assertion, so the body itself reports nothing; the failure
    // has to come from the shared main.
    dbAssert(1 + 1 == 3);
}

TEST(UnseenAssertionHelper, DISABLED_UncapturedBreak)
{
    dbBreak();
}

TEST(UnseenAssertionHelper, DISABLED_UncapturedOnAnotherThread)
{
    // Joined before the body ends, so that the assertion falls within this test's run.
    std::thread([] { dbAssert(2 + 2 == 5); }).join();
}

struct AssertingFixture : ::testing::Test
{
    // Runs after the test body and TearDown, so a check made at the end of the body would miss it.
    ~AssertingFixture() override { dbAssert(3 + 3 == 7); }
};

TEST_F(AssertingFixture, DISABLED_UncapturedInTheFixturesEnd) {}

TEST(UnseenAssertionHelper, DISABLED_Captured)
{
    test::AssertCapture asserts;
    dbAssert(1 + 1 == 3);
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST(UnseenAssertionHelper, DISABLED_OutputCaptured)
{
    // Capturing the debug output also counts as taking the assertion, so this test passes.
    test::DebugOutputCapture output;
    dbAssert(1 + 1 == 3);
    EXPECT_TRUE(output.Contains("Assertion of (1 + 1 == 3) failed.")) << output.Text();
}

TEST(UnseenAssertionHelper, DISABLED_TrapsCounted)
{
    test::TrapCounter traps;
    dbBreak();
    EXPECT_EQ(traps.Count(), 1u);
}

TEST(UnseenAssertionHelper, DISABLED_UncapturedAfterTheTrapsWereCounted)
{
    {
        // The counter is gone before the assertion below, so it must not excuse it.
        test::TrapCounter traps;
    }
    dbAssert(4 + 4 == 9);
}

TEST(UnseenAssertion, FailsTheTestThatMeetsIt)
{
    struct Case
    {
        const char* test;
        const char* unseen; // the expression the failure names; null: the test passes
    };
    // Names are given in full, prefix included; the test made with TEST_F goes by its fixture's
    // name.
    const Case cases[] = {
        {"UnseenAssertionHelper.DISABLED_Uncaptured", "1 + 1 == 3"},
        {"UnseenAssertionHelper.DISABLED_UncapturedBreak", "dbBreak"},
        {"UnseenAssertionHelper.DISABLED_UncapturedOnAnotherThread", "2 + 2 == 5"},
        {"AssertingFixture.DISABLED_UncapturedInTheFixturesEnd", "3 + 3 == 7"},
        {"UnseenAssertionHelper.DISABLED_Captured", nullptr},
        {"UnseenAssertionHelper.DISABLED_OutputCaptured", nullptr},
        {"UnseenAssertionHelper.DISABLED_TrapsCounted", nullptr},
        {"UnseenAssertionHelper.DISABLED_UncapturedAfterTheTrapsWereCounted", "4 + 4 == 9"},
    };
    for (const Case& c : cases)
    {
        // Starts this same program again. The flag is needed because disabled tests are skipped by
        // default, and the filter keeps the child to one helper, so it does not run this test in
        // turn.
        const test::ToolRun run = test::FinishTool(test::StartTool(
            "/proc/self/exe", {"--gtest_also_run_disabled_tests", std::string("--gtest_filter=") + c.test},
            [] {}));
        if (!c.unseen)
        {
            // A passing helper must also leave no report of an untaken assertion.
            EXPECT_EQ(run.status, 0) << c.test << ":\n" << run.output;
            EXPECT_EQ(run.output.find("no capture took"), std::string::npos) << c.test << ":\n" << run.output;
            continue;
        }
        EXPECT_EQ(run.status, 1) << c.test << ":\n" << run.output;
        EXPECT_NE(run.output.find(std::string("1 failed assertion(s) that no capture took, the first ")),
                  std::string::npos)
            << c.test << ":\n"
            << run.output;
        // The report puts the expression in parentheses; a break has none and is named "dbBreak"
        // there.
        EXPECT_NE(run.output.find(std::string("(") + c.unseen + ")"), std::string::npos) << c.test;
        EXPECT_NE(run.output.find("[  FAILED  ] " + std::string(c.test)), std::string::npos)
            << c.test << ":\n"
            << run.output;
    }
}
} // namespace
