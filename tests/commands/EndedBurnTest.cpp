// A burn ended by a signal: the burner keeps each final file it finished, so the tool names, escaped,
// the final files its burner put in place, as the merge does; one ended before its burner burned
// anything names none, and the final file that stood stays.
#include "commands/CommandTestModels.h"
#include "commands/CommandTree.h"

#include "core/NameShown.h"
#include "support/AccessEntries.h"
#include "support/IdleThread.h"
#include "support/ProgramFolder.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// A project tree without a server, its unit generic/units/tank.sgm merged, and the burner.
class EndedBurn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::WritePipelineIni(m_tree, "", true);
        ASSERT_TRUE(test::WriteUnitTree(m_tree));
        const test::ToolRun merged =
            test::RunTool(ES_MAXSCRIPT_TOOL,
                          {"grax_animerge", F("generic/units/tank.sgm"), F("interm/units/tank.sgm"), "#()"});
        ASSERT_EQ(merged.status, 0) << merged.output;
    }
    std::string F(const std::string& name) const { return m_tree.File(name); }
    std::vector<std::string> Burn() const { return {"grax_burner", F("generic/units/tank.sgm")}; }
    // What an ended burn says of the final model its burner put in place.
    std::string Placed() const
    {
        return "Burner: ended before it was done: its burner had put '" +
               NameWithEscapes(F("final/units/tank.svm")) + "' in place, which holds what it burned.\n";
    }

    const test::ProgramRuntimeFolder m_runtime; // where the burner's copies run
    test::TempFolder m_tree;
};
} // namespace

// Ended as it shows the burner's line for the model, the final model new at its name: the tool ends
// by the signal and names it, whether a final model stood before the burn or none did.
TEST_F(EndedBurn, ABurnEndedOnceItsBurnerPutTheFinalModelInPlaceNamesIt)
{
    const std::string final = F("final/units/tank.svm");
    for (const bool stood : {false, true})
    {
        const std::string how = stood ? "a final model stood" : "no final model stood";
        if (stood)
        {
            const test::ToolRun first = test::RunTool(ES_MAXSCRIPT_TOOL, Burn());
            ASSERT_EQ(first.status, 0) << first.output;
        }
        const std::string before = test::VeryFileAt(final);
        bool reached = false;
        std::string output;
        const int raw = test::RunHeldAtAWrite(
            ES_MAXSCRIPT_TOOL, Burn(),
            [](const std::string&, const std::string& bytes)
            { return bytes.find("Burned model") != std::string::npos; },
            [&](pid_t tool)
            {
                reached = true;
                ::kill(tool, SIGINT);
                // Acted on before the held write goes on: the ending has begun.
                EXPECT_TRUE(test::WaitFor([&] { return test::UndoingOrEnded(tool); })) << how;
            },
            output);
        if (raw == -1)
            GTEST_SKIP() << "the system does not let a test hold a program's calls here";
        EXPECT_TRUE(reached) << how << "\n" << output;
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << how << ": " << raw << "\n" << output;
        EXPECT_NE(test::VeryFileAt(final), before) << how;
        EXPECT_NE(output.find(Placed()), std::string::npos) << how << "\n" << output;
    }
}

// Ended while its burner holds before the model: nothing burned, nothing named, and the final model
// that stood is the one at its name.
TEST_F(EndedBurn, ABurnEndedBeforeItsBurnerBurnedAnythingNamesNoFinalFile)
{
    const test::ToolRun first = test::RunTool(ES_MAXSCRIPT_TOOL, Burn());
    ASSERT_EQ(first.status, 0) << first.output;
    const std::string final = F("final/units/tank.svm");
    const std::string before = test::VeryFileAt(final);
    const std::string holding = F("holding"), go = F("go");
    const test::ScopedVariable mode("ES_BURNER_FAIL", "holdbefore:1");
    const test::ScopedVariable silent("ES_BURNER_SILENT", holding.c_str());
    const test::ScopedVariable told("ES_BURNER_GO", go.c_str());
    const test::StartedTool started = test::StartTool(ES_MAXSCRIPT_TOOL, Burn(), test::ToolStart{});
    ASSERT_GT(started.pid, 0);
    const bool held =
        test::WaitFor([&] { return std::filesystem::exists(holding) || test::Ended(started.pid); });
    EXPECT_TRUE(held && std::filesystem::exists(holding));
    ::kill(started.pid, SIGINT);
    // The burner held, which shares the tool's output, goes on once the tool has ended: it finds the
    // tool gone and burns nothing.
    EXPECT_TRUE(test::WaitFor([&] { return test::Ended(started.pid); }));
    test::WriteFile(go, "");
    int raw = 0;
    const test::ToolRun run = test::FinishTool(started, &raw);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << raw << "\n" << run.output;
    EXPECT_EQ(run.output.find("ended before it was done"), std::string::npos) << run.output;
    EXPECT_EQ(test::VeryFileAt(final), before);
}
