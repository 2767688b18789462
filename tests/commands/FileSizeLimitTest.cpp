// A file-size limit (ulimit -f) met by a tool's whole write: the write fails as any other does, the
// tool names the file and the cause and ends with status 1, and leaves no temporary; a log cut
// short is said too. The limit lets the scene's hand-over and the logs through but not the model,
// or not even a log; the burner alone is run under it, with the signal's default action, by a
// script in the burner folder.
#include "commands/CommandTree.h"
#include "core/NameShown.h"
#include "support/ProgramFolder.h"
#include "support/ShownNames.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

constexpr rlim_t kLimit = 1200;    // bytes; every model written here is larger
constexpr rlim_t kBelowLogs = 200; // bytes; less than a log's first lines

class FileSizeLimit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::WritePipelineIni(m_tree, "");
        m_tree.Write("pipeline.ini", m_tree.Read("pipeline.ini") + "[p4]\nRevControlPort=\n");
        for (const char* folder : {"src", "tools", "burner", "out"})
            fs::create_directories(F(folder));
        m_tree.Write("src/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        ASSERT_EQ(Run(ES_EXPORT_TOOL, {F("src/tri.obj"), F("interm/units/tri.sgm")}, 0).status, 0);
        ASSERT_EQ(Run(ES_MAXSCRIPT_TOOL,
                      {"grax_animerge", F("generic/units/tri.sgm"), F("interm/units/tri.sgm"), "#()"}, 0)
                      .status,
                  0);
        // The burner the pipeline starts is a shell script, so the burner's path is a word of it.
        m_tree.Write("burner/BurnerImp.exe", std::string("#!/bin/sh\nexec env --default-signal=XFSZ prlimit "
                                                         "--fsize=") +
                                                 std::to_string(kLimit) + ":" + std::to_string(kLimit) +
                                                 " -- " + test::ShellWord(ES_BURNER_TOOL) + " \"$@\"\n");
        ASSERT_EQ(::chmod(F("burner/BurnerImp.exe").c_str(), 0755), 0);
    }

    std::string F(const std::string& name) const { return m_tree.File(name); }

    // The tool, with the signal's default action and the limit (none when 0).
    static test::ToolRun Run(const char* program, const std::vector<std::string>& args, rlim_t bytes)
    {
        return test::FinishTool(test::StartTool(program, args,
                                                [bytes]
                                                {
                                                    ::signal(SIGXFSZ, SIG_DFL);
                                                    const rlimit limit{bytes, bytes};
                                                    if (bytes)
                                                        ::setrlimit(RLIMIT_FSIZE, &limit);
                                                }));
    }

    // The runtime folder of the tools the test starts, where the burner's copies they make may run.
    test::ProgramRuntimeFolder m_runtime;
    test::TempFolder m_tree;
};
} // namespace

TEST_F(FileSizeLimit, AWholeWritePastTheLimitFailsNamingTheFileAndLeavesNothing)
{
    struct Case
    {
        const char* what;
        const char* program;
        std::vector<std::string> args;
        rlim_t limit; // of the tool itself; 0: only the burner it starts has one
        std::string file;
        std::string said;
        // Where the file goes: after the run it holds only `left`; the final folder the burn made
        // for it is not there at all.
        std::string folder;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"export",
         ES_EXPORT_TOOL,
         {F("src/tri.obj"), F("out/tri.sgm")},
         kLimit,
         F("out/tri.sgm"),
         "Could not write the model file '" + NameWithEscapes(F("out/tri.sgm")) + "': File too large",
         "out",
         {"tri.log"}},
        {"merge",
         ES_MAXSCRIPT_TOOL,
         {"grax_animerge", F("generic/units/merged.sgm"), F("interm/units/tri.sgm"), "#()"},
         kLimit,
         F("generic/units/merged.sgm"),
         "Merge: Unable to save the model '" + NameWithEscapes(F("generic/units/merged.sgm")) +
             "': File too large",
         "generic/units",
         {"merged.log", "tri.log", "tri.sgm"}},
        {"burn",
         ES_MAXSCRIPT_TOOL,
         {"grax_burner", F("generic/units/tri.sgm")},
         0,
         F("final/units/tri.svm"),
         "Burner -- Unable to write the final model '" + NameWithEscapes(F("final/units/tri.svm")) +
             "': File too large",
         "final",
         {}},
        // Its log cut short too: said with the reason after the model's failure; the unit folder
        // the merge made goes, with the log that was all it held.
        {"merge with its log",
         ES_MAXSCRIPT_TOOL,
         {"grax_animerge", F("generic/small/small.sgm"), F("interm/units/tri.sgm"), "#()"},
         kBelowLogs,
         F("generic/small/small.sgm"),
         "Merge: Warning: could not write the log '" + F("generic/small/small.log") +
             "' whole: File too large",
         "generic/small",
         {}},
    };
    for (const Case& c : cases)
    {
        const test::ToolRun run = Run(c.program, c.args, c.limit);
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << c.what << "\n" << run.output;
        EXPECT_FALSE(fs::exists(c.file)) << c.what;
        EXPECT_EQ(fs::exists(F(c.folder)) ? test::NamesIn(F(c.folder)) : std::vector<std::string>{}, c.left)
            << c.what;
    }
}

// A merge's log cut short is named as every name is, whatever its folder's name holds.
TEST_F(FileSizeLimit, AMergeLogCutShortIsNamedEscaped)
{
    for (const test::HostileName& hostile : test::HostileNames())
    {
        const std::string merge = F("generic/" + hostile.name + "/small.sgm");
        const test::ToolRun run =
            Run(ES_MAXSCRIPT_TOOL, {"grax_animerge", merge, F("interm/units/tri.sgm"), "#()"}, kBelowLogs);
        EXPECT_EQ(run.status, 1) << hostile.what << "\n" << run.output;
        EXPECT_TRUE(test::ShownSafely(run.output)) << hostile.what;
        EXPECT_NE(run.output.find("Merge: Warning: could not write the log '" +
                                  NameWithEscapes(F("generic/" + hostile.name + "/small.log")) +
                                  "' whole: File too large\n"),
                  std::string::npos)
            << hostile.what << "\n"
            << NameWithEscapes(run.output);
        EXPECT_FALSE(fs::exists(merge)) << hostile.what;
    }
}
