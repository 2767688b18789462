// The project tree of README.md, set up from nothing as a newcomer does it: every "sh" block of its
// section runs in order in a fresh folder with the debug build's programs as $tools, in a plain
// shell (a pipeline's status is that of its last command; only a failing command stops the block),
// and prints what the "text" block after it shows ($PWD standing for the tree's folder; engine
// notes on standard error left out). A block without a text block after it prints nothing. A prop
// goes the whole road with the merge's empty array of animation files. Then the burn configuration
// the section wrote loads without a warning.
#include "core/NameShown.h"
#include "filesystem/NameEnding.h"
#include "max/MaxScript.h"
#include "pipeline/Burner.h"
#include "pipeline/BurnerConfig.h"
#include "pipeline/ConfigLoad.h"
#include "pipeline/Pipeline.h"
#include "support/ProgramFolder.h"
#include "support/SceneModels.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/WaitFor.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const char* const kSection = "## A project tree from nothing";

struct Block
{
    int line = 0;
    std::string command;
    std::string output;
};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The section's blocks, each "sh" block with the "text" block that follows it (only blank lines
// between them).
std::vector<Block> SectionBlocks(const std::string& readme)
{
    std::vector<Block> blocks;
    std::istringstream in(readme);
    std::string line;
    int number = 0;
    bool inSection = false;
    enum
    {
        Prose,
        Command,
        Output
    } state = Prose;
    bool outputMayFollow = false;
    while (std::getline(in, line))
    {
        ++number;
        if (state == Prose && line.rfind("## ", 0) == 0)
        {
            inSection = line == kSection;
            continue;
        }
        if (!inSection)
            continue;
        if (state == Prose)
        {
            if (line == "```sh")
            {
                blocks.push_back(Block{number + 1, "", ""});
                state = Command;
            }
            else if (line == "```text" && outputMayFollow)
                state = Output;
            else if (!line.empty())
                outputMayFollow = false;
            continue;
        }
        if (line == "```")
        {
            outputMayFollow = state == Command;
            state = Prose;
            continue;
        }
        (state == Command ? blocks.back().command : blocks.back().output) += line + "\n";
    }
    return blocks;
}

// The build's programs as $tools lays them out (the burner's test build where asked), linked into a folder of
// the test's own beside run options that let the burner take as long to start and answer as a loaded machine
// needs: the burns wait for the burner, not for the product's default limits. The folder, and the runtime
// folder where the burner's copies go, are where programs may run. The tree's folder is made, with its
// folders that take copies of programs among the programs, linked from the tree: a copy of a program needs
// room that TMPDIR may not have (a small disk). Empty, or what failed.
std::string LayOut(const test::ProgramFolder& programs, const std::string& tree, bool testBurner = false)
{
    if (programs.Path().empty())
        return programs.WhyNot();
    std::error_code error;
    std::filesystem::create_directories(tree, error);
    const std::string built = std::filesystem::path(ES_MODELINFO_TOOL).parent_path().parent_path().string();
    const std::string tools = programs.File("tools");
    for (const char* program :
         {"maxscript/maxscript", "modelinfo/modelinfo", "burner/burner", "bugreport/bugreport"})
    {
        const std::string from =
            testBurner && std::string(program) == "burner/burner" ? ES_BURNER_TOOL : built + "/" + program;
        const std::string to = tools + "/" + program;
        std::filesystem::create_directories(std::filesystem::path(to).parent_path(), error);
        std::filesystem::create_hard_link(from, to, error);
        if (error)
            std::filesystem::copy_file(from, to, error);
        if (error)
            return from + ": " + error.message();
    }
    for (const std::string folder : {"burner", "bugreport"})
    {
        std::filesystem::create_directory(programs.File("tree-" + folder), error);
        if (!error)
            std::filesystem::create_directory_symlink(programs.File("tree-" + folder), tree + "/" + folder,
                                                      error);
        if (error)
            return folder + ": " + error.message();
    }
    // The run options of the tests' own unhurried copy of the script stand-in.
    std::filesystem::copy_file(std::filesystem::path(ES_MAXSCRIPT_TOOL).parent_path() / "runoptions.cfg",
                               tools + "/maxscript/runoptions.cfg", error);
    return error ? "runoptions.cfg: " + error.message() : std::string();
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}
} // namespace

TEST(ReadmeTree, EveryCommandPrintsWhatTheReadmeShows)
{
    ES_REQUIRE_SCENE_MODEL(test::kSceneModels + "glTF2/simple_skin/simple_skin.gltf");
    const std::vector<Block> blocks = SectionBlocks(ReadText(ES_README));
    ASSERT_GE(blocks.size(), 6u) << "the README's section \"" << kSection << "\" and its blocks";

    test::TempFolder temp;
    const std::string tree = temp.File("tree");
    const test::ProgramFolder programs;
    const test::ProgramRuntimeFolder runtime;
    ASSERT_FALSE(runtime.Path().empty()) << runtime.WhyNot();
    const std::string tools = programs.File("tools");
    ASSERT_EQ(LayOut(programs, tree), "");
    std::string notes;
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        const std::string script = temp.File("block" + std::to_string(i) + ".sh");
        test::WriteFile(script, blocks[i].command);
        // Only the block's standard output is compared; its standard error goes to the notes.
        test::ToolStreams run =
            test::RunToolApart("bash", {"-e", script}, {.folder = tree, .environment = {{"tools", tools}}});
        notes += run.err;
        // The folder as printed: bare, within a string the script stand-in prints, or as a message
        // shows a name (a tab or a line end in TMPDIR's name escaped by both).
        String printed(tree.c_str());
        const std::string quoted = PrintValue(&printed);
        ReplaceAll(run.out, quoted.substr(1, quoted.size() - 2), "$PWD");
        ReplaceAll(run.out, NameWithEscapes(tree), "$PWD");
        ReplaceAll(run.out, tree, "$PWD");
        EXPECT_EQ(run.status, 0) << "README.md:" << blocks[i].line << "\n"
                                 << blocks[i].command << "\nnotes:\n"
                                 << notes;
        EXPECT_EQ(run.out, blocks[i].output) << "README.md:" << blocks[i].line << "\n" << blocks[i].command;
    }

    // A model without animations is merged as the README shows it, and burned.
    EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(),
                            [](const Block& block)
                            {
                                return block.command.find("grax_animerge") != std::string::npos &&
                                       block.command.find("'#()'") != std::string::npos;
                            }))
        << "a block that merges a prop with the empty array";
    EXPECT_TRUE(std::filesystem::is_regular_file(tree + "/final/props/crate.svm"));

    // The burn configuration the section wrote is one the configuration store reads.
    ASSERT_EQ(Pipeline::Initialise((tree + "/generic/units/hide.sgm").c_str()), 0);
    ConfigLoad store;
    BurnerConfig config;
    BurnMessageList messages;
    EXPECT_TRUE(store.Load((tree + "/generic/units/hide.sgm").c_str(), config, messages));
    std::string text;
    Burner::WriteMessages(messages, text);
    EXPECT_EQ(text, "");
    EXPECT_GT(config.GetGroupCount(), 0u);
    Pipeline::Shutdown();
}

namespace
{
// What a crashed run of a tool left: its exit status, what it printed (with its report tool's, which
// holds the same streams to its end), its process id and the process that crashed it.
struct CrashedRun
{
    int status = -1;
    std::string out, err;
    pid_t pid = 0, by = 0;
};

// Starts `maxscript` burning a file of the tree with the burner's test build silent once the request
// came, and crashes it by SIGSEGV at that moment: its burn has begun, and its pipeline.ini is read.
CrashedRun CrashTheBurn(const std::string& maxscript, const std::string& tree)
{
    const std::string silent = tree + "/silent";
    const test::StartedTool started =
        test::StartTool(maxscript, {"grax_burner", tree + "/generic/units/hide.sgm"},
                        {.folder = tree,
                         .environment = {{"ES_BURNER_FAIL", "silentburn"},
                                         {"ES_BURNER_SILENT", silent},
                                         {"XDG_STATE_HOME", tree + "/state"}},
                         .apart = true});
    CrashedRun run;
    run.pid = started.pid;
    run.by = getpid();
    if (started.pid > 0 && test::WaitFor([&] { return access(silent.c_str(), F_OK) == 0; }))
        kill(started.pid, SIGSEGV);
    const test::ToolStreams streams = test::FinishToolApart(started);
    run.status = streams.status;
    run.out = streams.out;
    run.err = streams.err;
    return run;
}

// Each part of a run, for a run in another process: its fields one to a line, then the texts' sizes.
std::string Packed(const CrashedRun& run)
{
    return std::to_string(run.status) + "\n" + std::to_string(run.pid) + "\n" + std::to_string(run.by) +
           "\n" + std::to_string(run.out.size()) + "\n" + run.out + run.err;
}
CrashedRun Unpacked(const std::string& text)
{
    CrashedRun run;
    std::istringstream in(text);
    size_t outSize = 0;
    in >> run.status >> run.pid >> run.by >> outSize;
    in.get();
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    run.out = rest.substr(0, std::min(outSize, rest.size()));
    run.err = rest.substr(run.out.size());
    return run;
}

// The line of `text` that starts with `start`, to the line end after it: `start` may hold the line
// ends of a name that a program prints as it is. Empty where no line so starts.
std::string LineStarting(const std::string& text, const std::string& start)
{
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1))
        if (at == 0 || text[at - 1] == '\n')
            return text.substr(at, text.find('\n', at + start.size()) - at);
    return std::string();
}
} // namespace

// A tool crashed (by SIGSEGV, sent as its burn runs) in a tree set up as the README says starts the
// report tool in the folder ExePath names, and says so in two lines: the crash with the place of its
// error log, and the report tool started, which writes its report beside the log. The same with
// ExePath naming the program; a report tool that is not there is said with the reason; and a tool
// installed where its user may not write keeps the log and the report in the user's state folder.
TEST(ReadmeTree, ACrashedToolStartsTheReportToolThePipelineNamesAndSaysWhereItsLogIs)
{
    const std::vector<Block> blocks = SectionBlocks(ReadText(ES_README));
    ASSERT_GE(blocks.size(), 2u);
    ASSERT_NE(blocks[0].command.find("bugreport"), std::string::npos) << blocks[0].command;
    ASSERT_NE(blocks[1].command.find("ExePath=bugreport\n"), std::string::npos) << blocks[1].command;
    const struct
    {
        const char* what;
        const char* change; // a shell command run in the tree after its set-up
        bool otherUser;
        bool started;
    } cases[] = {
        {"the README's tree", "", false, true},
        {"ExePath naming the program",
         "sed -i 's|^ExePath=bugreport$|ExePath=bugreport/bugreport|' pipeline.ini", false, true},
        {"the report tool's folder removed", "rm -r bugreport", false, false},
        {"the tools where their user may not write", "", true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.otherUser && !test::WhyNoOtherUsers().empty())
        {
            GTEST_SKIP() << test::WhyNoOtherUsers() << ": not shown '" << c.what << "'";
        }
        test::TempFolder temp(c.otherUser ? test::FolderOthersReach() : test::FolderForTrees());
        const std::string tree = temp.File("tree");
        const test::ProgramFolder programs;
        const test::ProgramRuntimeFolder runtime;
        ASSERT_EQ(LayOut(programs, tree, true), "");
        const std::string tools = programs.File("tools");
        for (size_t i = 0; i < 2; ++i)
        {
            const std::string script = temp.File("block" + std::to_string(i) + ".sh");
            test::WriteFile(script, blocks[i].command);
            const test::ToolStreams run = test::RunToolApart(
                "bash", {"-e", script}, {.folder = tree, .environment = {{"tools", tools}}});
            ASSERT_EQ(run.status, 0) << blocks[i].command << run.err;
        }
        std::filesystem::create_directories(tree + "/generic/units");
        test::WriteFile(tree + "/generic/units/hide.sgm", "");
        if (c.change[0])
        {
            ASSERT_EQ(test::RunTool("bash", {"-e", "-c", c.change}, {.folder = tree}).status, 0);
        }
        std::string maxscript = tools + "/maxscript/maxscript";
        std::string reportTool = tree + (c.started ? "/bugreport/bugreport" : "/bugreport");
        CrashedRun run;
        // The crashed tool's report has a bound of its own (6 s), which a starved machine may miss:
        // the crash is tried again then, for a minute at most.
        std::string starved;
        const auto crash = [&](const std::function<CrashedRun()>& once)
        {
            const test::BoundMargin margin;
            const auto began = std::chrono::steady_clock::now();
            for (;;)
            {
                std::filesystem::remove(tree + "/silent");
                const auto from = std::chrono::steady_clock::now();
                run = once();
                const auto to = std::chrono::steady_clock::now();
                if (run.err.find(": the report of its crash did not end within ") == std::string::npos ||
                    !margin.Starved(from, to))
                    return;
                if (to - began > std::chrono::minutes(1))
                {
                    starved = margin.Starvation(from, to);
                    return;
                }
            }
        };
        if (!c.otherUser)
            crash([&] { return CrashTheBurn(maxscript, tree); });
        else
        {
            // The programs as the other user may start them, from a folder of root's; the tree the
            // user's, with the burner and the report tool as the README places them.
            test::ProgramsForOtherUsers handed;
            maxscript = handed.Program(ES_MAXSCRIPT_TOOL);
            const std::string bugreport = handed.Program(ES_BUGREPORT_TOOL);
            ASSERT_EQ(handed.Failure(), "");
            if (maxscript.empty() || bugreport.empty())
            {
                GTEST_SKIP() << handed.WhyNot() << ": not shown '" << c.what << "'";
            }
            std::filesystem::remove(tree + "/bugreport");
            std::filesystem::remove(tree + "/burner");
            std::filesystem::create_directory(tree + "/burner");
            if (const std::string& why = test::WhyNoPlacedProgramsForOtherUsers(); !why.empty())
            {
                GTEST_SKIP() << why << ": not shown '" << c.what << "'";
            }
            ASSERT_EQ(test::PlaceProgram(ES_BURNER_TOOL, tree + "/burner/BurnerImp.exe",
                                         test::FollowedBy::OtherUsers),
                      "");
            std::filesystem::create_directory_symlink(std::filesystem::path(bugreport).parent_path(),
                                                      tree + "/bugreport");
            ASSERT_EQ(chmod(temp.Path().c_str(), 0755), 0);
            ASSERT_EQ(lchown(tree.c_str(), test::kOtherUser, test::kOtherUser), 0);
            for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
                ASSERT_EQ(lchown(entry.path().c_str(), test::kOtherUser, test::kOtherUser), 0);
            crash(
                [&] {
                    return Unpacked(
                        test::RunAsOtherUser([&] { return Packed(CrashTheBurn(maxscript, tree)); }, &handed));
                });
        }
        if (!starved.empty())
        {
            GTEST_SKIP() << starved << ": not shown '" << c.what << "'";
        }
        ASSERT_GT(run.pid, 0);
        const std::string pid = std::to_string(run.pid);
        EXPECT_EQ(run.status, 1) << run.err;
        // Beside the program, or in the user's state folder where the program's folder refuses it.
        const std::string programFolder = std::filesystem::path(maxscript).parent_path().string();
        const std::string records = c.otherUser ? tree + "/state/ember-siege" : programFolder;
        // The notice and the report tool write names as messages do.
        const std::string shownRecords = NameWithEscapes(records);
        const std::string crashed = LineStarting(run.err, "maxscript (process " + pid + ") crashed: ");
        // The burner the crashed tool started was still burning: the crash ended it.
        const std::string head = "maxscript (process " + pid + ") crashed: SIGSEGV sent by process " +
                                 std::to_string(run.by) + ", an Access Violation. Its burner (process ";
        const std::string start = ") was ended. Error log: '" + shownRecords + "/";
        const std::string end = "_" + pid + "_ErrorLog.txt'" +
                                (c.otherUser ? " (the folder '" + NameWithEscapes(programFolder) +
                                                   "' refused it: Permission denied)"
                                             : std::string()) +
                                ".";
        // Then, on a busy machine, perhaps that the log was cut short.
        EXPECT_EQ(crashed.rfind(head, 0), 0u) << run.err;
        const size_t startAt =
            crashed.rfind(head, 0) == 0 ? crashed.find(start, head.size()) : std::string::npos;
        EXPECT_NE(startAt, std::string::npos) << run.err;
        EXPECT_NE(crashed.find(end), std::string::npos) << run.err;
        const size_t logAt = startAt + start.size() - 1, logEnd = crashed.find("_ErrorLog.txt'");
        const std::string log = startAt == std::string::npos || logEnd == std::string::npos
                                    ? ""
                                    : records + crashed.substr(logAt, logEnd + 13 - logAt);
        const std::string tool = LineStarting(run.err, "maxscript: ");
        if (!c.started)
        {
            EXPECT_EQ(tool, "maxscript: the report tool '" + NameWithEscapes(reportTool) +
                                "' could not be started: No such file or directory.")
                << run.err;
            EXPECT_EQ(ReadText(log).rfind("maxscript caused an Access Violation", 0), 0u) << log;
            continue;
        }
        EXPECT_EQ(tool, "maxscript: the report tool '" + NameWithEscapes(reportTool) + "' was started.")
            << run.err;
        // The report, written as the tool ended (it held the streams to its end), beside the log.
        const std::string reports = "Report written to " + shownRecords + "/BugReports/";
        const std::string written = LineStarting(run.out, reports + "maxscript_" + pid + "_");
        EXPECT_FALSE(written.empty()) << run.out << run.err;
        // The report's own name (the tool, its process, the time) needs no escape.
        const std::string report =
            records + "/BugReports/" + written.substr(std::min(reports.size(), written.size()));
        EXPECT_NE(ReadText(report + "/report.txt").find("Kind: crash\n"), std::string::npos) << report;
        EXPECT_EQ(ReadText(report + "/" + std::filesystem::path(log).filename().string())
                      .rfind("maxscript caused an Access Violation", 0),
                  0u)
            << report;
    }
}
