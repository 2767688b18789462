#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

namespace
{
// The verdict ctest gives each test of a run: "Passed", "Failed", "Skipped"...
std::map<std::string, std::string> Verdicts(const std::string& output)
{
    std::map<std::string, std::string> verdicts;
    const std::regex line(R"(Test +#[0-9]+: (\S+) \.*\s*(?:\*\*\*)?(\w+))");
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it)
        verdicts[(*it)[1]] = (*it)[2];
    return verdicts;
}
} // namespace

// The build's test programs registered with ctest as they are for a run of the build's tests: only a
// skip the test chose counts as one; a suite whose set-up or tear-down failed, and a program ending
// with a failing status, fail the run.
TEST(TestVerdicts, OnlyASkipTheTestChoseIsCountedSkipped)
{
    test::TempFolder run;
    run.Write("CTestTestfile.cmake", "include([==[" ES_VERDICT_CASES_TESTS "]==])\n");
    const test::ToolRun ctest = test::RunTool(
        ES_CTEST_COMMAND, {"--test-dir", run.Path(), "--no-tests=error", "--output-on-failure"});
    const std::map<std::string, std::string> expected = {
        {"Verdict.Passes", "Passed"},
        {"Verdict.SkipsByChoice", "Skipped"},
        {"Verdict.FailsAndThenSkips", "Failed"},
        {"Verdict.SkipsByChoiceAndTheProgramThenFails", "Failed"},
        {"SetUpFails.NeverRuns", "Failed"},
        {"TearDownFails.Passes", "Failed"},
        {"TearDownFails.SkipsByChoice", "Failed"},
        {"ChildEnds.BeforeItIsTold", "Failed"},
        {"ChildEnds.TheNextTestRuns", "Passed"},
    };
    EXPECT_EQ(Verdicts(ctest.output), expected) << ctest.output;
    // The test of a suite whose set-up failed says why it did not run.
    EXPECT_NE(ctest.output.find("not run: the set-up of its suite SetUpFails failed"), std::string::npos)
        << ctest.output;
    EXPECT_NE(ctest.status, 0) << ctest.output;
}

// A test whose child ends before it is told to go on fails naming the child's end; the program does
// not die of the write, and the tests after it run.
TEST(TestVerdicts, AChildThatEndsUnderATestFailsThatTestAlone)
{
    const test::ToolRun run = test::RunTool(ES_VERDICT_CASES, {"--gtest_filter=ChildEnds.*"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("it exited with status 3"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[  FAILED  ] ChildEnds.BeforeItIsTold"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[       OK ] ChildEnds.TheNextTestRuns"), std::string::npos) << run.output;
}
