// Every tool started with some of its standard descriptors closed (by a runner or daemon that
// closes them instead of pointing them at /dev/null) does its work: its status is its work's, the
// files it writes read back right, and its lines go nowhere, never into a file it opened.
#include "commands/CommandTestModels.h"
#include "commands/CommandTree.h"

#include "support/ProgramFolder.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The descriptors closed in the tool's process as it starts.
const std::vector<std::vector<int>> kClosings = {{0}, {1}, {2}, {1, 2}, {0, 1, 2}};

std::string Named(const std::vector<int>& closed)
{
    std::string named = "closed:";
    for (int fd : closed)
        named += " " + std::to_string(fd);
    return named;
}

// A project tree without a server: the scene src/tri.obj, the unit tank merged into
// generic/units/tank.sgm, and the burner in its folder, started with the same descriptors closed.
class ClosedStandardDescriptors : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::WritePipelineIni(m_tree, "", true);
        ASSERT_TRUE(test::WriteUnitTree(m_tree));
        fs::create_directories(F("out"));
        fs::create_directories(F("reports"));
        m_tree.Write("src/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        const test::ToolRun merged =
            test::RunTool(ES_MAXSCRIPT_TOOL,
                          {"grax_animerge", F("generic/units/tank.sgm"), F("interm/units/tank.sgm"), "#()"});
        ASSERT_EQ(merged.status, 0) << merged.output;
    }
    std::string F(const std::string& name) const { return m_tree.File(name); }

    // The burner the burn starts: a program file that starts the real one with `closed` closed.
    void BurnerWith(const std::vector<int>& closed) const
    {
        std::string closings;
        for (int fd : closed)
            closings += " " + std::to_string(fd) + (fd == 0 ? "<&-" : ">&-");
        m_tree.Write("burner/BurnerImp.exe",
                     "#!/bin/sh\nexec " + test::ShellWord(ES_BURNER_TOOL) + " \"$@\"" + closings + "\n");
        ASSERT_EQ(::chmod(F("burner/BurnerImp.exe").c_str(), 0755), 0);
    }

    // A file read back whole by the model reader or the chunk reader: empty, or what it said.
    static std::string ReadsBack(const std::vector<std::string>& reader)
    {
        const test::ToolRun run = test::RunTool(reader[0], {reader.begin() + 1, reader.end()});
        return run.status == 0 ? std::string() : "'" + reader.back() + "' does not read back: " + run.output;
    }

    const test::ProgramRuntimeFolder m_runtime; // where the burner's copies run
    test::TempFolder m_tree;
};
} // namespace

TEST_F(ClosedStandardDescriptors, EveryToolDoesItsWorkWithAnyOfThemClosed)
{
    struct Tool
    {
        const char* what;
        const char* program;
        std::vector<std::string> args;
        std::string folder;                 // where it starts; empty: here
        std::function<std::string()> check; // its work: empty where it is right, else what is wrong
    };
    const std::string report = F("reports/BugReports");
    const Tool tools[] = {
        {"export", ES_EXPORT_TOOL, test::UnhurriedExport({F("src/tri.obj"), F("out/export.sgm")}), "",
         [&] {
             return ReadsBack({ES_MODELINFO_TOOL, F("out/export.sgm")});
         }},
        // Only a reference model takes the meshes of a scene without a skeleton.
        {"maxscript exportFile",
         ES_MAXSCRIPT_TOOL,
         {"--scene", F("src/tri.obj"), "exportFile", F("out/reference/ref.sgm"), "#noPrompt"},
         "",
         [&] {
             return ReadsBack({ES_MODELINFO_TOOL, F("out/reference/ref.sgm")});
         }},
        {"maxscript grax_burner, and the burner it starts",
         ES_MAXSCRIPT_TOOL,
         {"grax_burner", F("generic/units/tank.sgm")},
         "",
         [&] {
             return ReadsBack({ES_MODELINFO_TOOL, "--final", F("final/units/tank.svm")});
         }},
        {"modelinfo", ES_MODELINFO_TOOL, {"--generic", F("generic/units/tank.sgm")}, "", [] { return ""; }},
        {"chunkdump", ES_CHUNKDUMP_TOOL, {F("generic/units/tank.sgm")}, "", [] { return ""; }},
        {"chunkdemo",
         ES_CHUNKDEMO_TOOL,
         {F("out/demo.chunk")},
         "",
         [&] {
             return ReadsBack({ES_CHUNKDUMP_TOOL, F("out/demo.chunk")});
         }},
        {"memdemo", ES_MEMDEMO_TOOL, {}, "", [] { return ""; }},
        {"bugreport",
         ES_BUGREPORT_TOOL,
         {"4242", "export", "Crash"},
         F("reports"),
         [&]
         {
             std::error_code ec;
             for (const fs::directory_entry& entry : fs::directory_iterator(report, ec))
                 if (test::ReadProcessFile((entry.path() / "report.txt").string()).find("Title: Crash\n") !=
                     std::string::npos)
                     return std::string();
             return "no report with its title in '" + report + "'";
         }},
    };
    for (const std::vector<int>& closed : kClosings)
    {
        BurnerWith(closed);
        for (const Tool& tool : tools)
        {
            const std::string how = std::string(tool.what) + ", " + Named(closed);
            fs::remove_all(F("out"));
            fs::create_directories(F("out"));
            fs::remove_all(report);
            fs::remove(F("final/units/tank.svm"));
            const test::ToolRun run = test::FinishTool(test::StartTool(tool.program, tool.args,
                                                                       test::ToolStart{.folder = tool.folder},
                                                                       [&closed]
                                                                       {
                                                                           for (int fd : closed)
                                                                               ::close(fd);
                                                                       }));
            EXPECT_EQ(run.status, 0) << how << "\n" << run.output;
            EXPECT_EQ(tool.check(), "") << how;
        }
    }
}
