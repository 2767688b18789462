// The maxscript tool as a user runs it: its output and exit status.
#include "max/MaxScript.h"

#include "support/EndedCommand.h"
#include "support/GroupEnding.h"
#include "support/NotAFile.h"
#include "support/SceneModels.h"
#include "support/ShownNames.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/UnwritableOutput.h"
#include "support/WaitFor.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <vector>

namespace
{
test::ToolRun MaxScript(const std::vector<std::string>& args)
{
    return test::RunTool(ES_MAXSCRIPT_TOOL, args);
}
} // namespace

TEST(MaxScriptTool, UnknownPrimitiveFailsListingTheCommands)
{
    const test::ToolRun run = MaxScript({"no_such_command", "1", "2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.output.rfind("maxscript: no primitive named 'no_such_command' is registered; the commands are: "
                         "exportFile, grax_animerge, ",
                         0),
        0u)
        << run.output;
}

// A terminal's Ctrl-C while the scene is read ends the reader too: that is no failure of the scene.
TEST(MaxScriptTool, ACtrlCWhileTheSceneIsReadBlamesNoScene)
{
    test::ExpectAnInterruptedSceneReadSaidAsItCame(
        ES_MAXSCRIPT_TOOL,
        [](const std::string& scene)
        {
            return std::vector<std::string>{"--scene", scene, "exportFile",
                                            std::filesystem::path(scene).replace_filename("out.sgm").string(),
                                            "#noPrompt"};
        },
        "maxscript");
}

TEST(MaxScriptTool, WithoutNamePrintsUsage)
{
    const test::ToolRun run = MaxScript({});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output.rfind("usage: maxscript [--scene SCENE] NAME ARG...", 0), 0u);
}

namespace
{
// A source tree with one project, as the name conversions find it from the file's folder upwards.
const std::string kSkinned = test::kSceneModels + "glTF2/simple_skin/simple_skin.gltf";

class MaxScriptToolInTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_temp.Write("pipeline.ini", "[Global]\nToolsData=tools\n[project:Main]\nDataSource=src\n"
                                     "DataSourceShared=shared\nDataBurn=burn\nDataIntermediate=interm\n"
                                     "DataGeneric=generic\nDataFinal=final\nDataPreview=preview\n"
                                     "LocaleFolder=locale\nAttrLoc=attr\nParent=\n");
        std::filesystem::create_directories(F("tools"));
    }
    std::string F(const std::string& name) const { return m_temp.File(name); }
    // The tree's file `name` as the listener prints a string: quoted, a tab or a line end that
    // TMPDIR's name may hold escaped.
    std::string Printed(const std::string& name) const
    {
        String value(F(name).c_str());
        return PrintValue(&value);
    }
    // The skinned scene's reference model exported into the tree, for a merge to take; empty where
    // the export failed.
    std::string ExportSkinReference() const
    {
        const std::string reference = F("interm/units/skin/reference/ref.sgm");
        return MaxScript({"--scene", kSkinned, "exportFile", reference, "#noPrompt"}).status == 0
                   ? reference
                   : std::string();
    }
    test::TempFolder m_temp;
};

struct ToolCase
{
    std::vector<std::string> args;
    int status;
    std::string output;
};

// Runs each case with stdout apart: its status and all it printed there.
template <size_t N> void ExpectStdout(const ToolCase (&cases)[N])
{
    for (const ToolCase& c : cases)
    {
        const test::ToolStreams run = test::RunToolApart(ES_MAXSCRIPT_TOOL, c.args);
        EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.args) << "\n" << run.out << run.err;
        EXPECT_EQ(run.out, c.output) << testing::PrintToString(c.args);
    }
}
} // namespace

TEST_F(MaxScriptToolInTree, CommandsAnswerGoodAndBadArgumentsWithTheirListenerTextAndValue)
{
    const std::string source = F("src/units/tank.max");
    const ToolCase cases[] = {
        {{"grax_pipeline_sourcetogeneric", source}, 0, Printed("generic/units/tank.max") + "\n"},
        {{"grax_pipeline_sourcetofinal", test::Quoted(source)}, 0, Printed("final/units/tank.max") + "\n"},
        {{"grax_pipeline_sourcetointermediate", "/elsewhere/tank.max"},
         1,
         "Pipeline: no pipeline.ini in the folder of '/elsewhere/tank.max' or above it\nundefined\n"},
        {{"grax_pipeline_sourcetofinal", "a", "b"},
         1,
         "-- Argument count error: grax_pipeline_sourcetofinal wanted 1, got 2\n"},
        {{"grax_pipeline_sourcetogeneric", "3"},
         1,
         "-- Type error: grax_pipeline_sourcetogeneric source_filename requires String, got: 3\n"},
        {{"grax_pipeline_sourcetogeneric", "#(1, 2)"},
         1,
         "-- Type error: grax_pipeline_sourcetogeneric source_filename requires String, got: #(1, 2)\n"},
        {{"grax_animergeFlags", "true"},
         1,
         "Ani-merge options : usage 'Ani-merge <export model flag> <export textures flag>'\nfalse\n"},
        {{"grax_animergeFlags", "true", "false"}, 0, "true\n"},
        {{"grax_animerge", F("generic/a.sgm")},
         1,
         "Ani-merge : usage 'Ani-merge <merge file> <model file> <anim file> [<anim file>...]' (or one array "
         "of anim files: #() for a model without animations, written '#()' in a shell)\nfalse\n"},
        {{"grax_animerge", F("generic/a.sgm"), F("generic/a.sgm"), "#()"},
         1,
         "Merge: '" + F("generic/a.sgm") +
             "' is not in the intermediate folder of any project! The folder DataIntermediate of project "
             "'main' is '" +
             NameWithEscapes(F("interm")) + "', which does not exist.\nfalse\n"},
        {{"grax_p4_openoradd"}, 1, "PerforceMS: usage 'grax_p4_openoradd <file>'\nfalse\n"},
        {{"grax_burner", F("generic/a.sgm"), F("generic/b.sgm")},
         1,
         "Burner: 'burnerPath' not listed under [burner] in pipeline.ini\nfalse\n"},
        {{"grax_burner_reset"}, 0, "true\n"},
        {{"grax_p4_reset"}, 0, "true\n"},
        {{"grax_pipeline_sourcetogeneric", "#(1, "}, 2, "maxscript: argument 1: "},
    };
    for (const ToolCase& c : cases)
    {
        const test::ToolRun run = MaxScript(c.args);
        const std::string args = testing::PrintToString(c.args);
        EXPECT_EQ(run.status, c.status) << args << "\n" << run.output;
        if (c.status == 2)
            EXPECT_EQ(run.output.rfind(c.output, 0), 0u) << args << "\n" << run.output;
        else
            EXPECT_EQ(run.output, c.output) << args;
    }
}

// A merge in a tree whose pipeline.ini names a project without a name or a loop of parents ends
// with the cause, not an assertion: the tool says it and answers false.
TEST_F(MaxScriptToolInTree, AMergeSaysWhyThePipelinesProjectsCannotBeMapped)
{
    const std::string ini = m_temp.Read("pipeline.ini");
    // The file's last line is the Parent of [project:Main].
    const size_t lines = size_t(std::count(ini.begin(), ini.end(), '\n'));
    const std::pair<std::string, std::string> cases[] = {
        {ini + ini.substr(ini.find("[project:Main]")).replace(0, 14, "[project:]"),
         "the section [project:] at line " + std::to_string(lines + 1) + " names no project"},
        {ini.substr(0, ini.size() - 1) + "MAIN\n",
         "project 'main' is its own parent ('Parent' in [project:main] at line " + std::to_string(lines) +
             ")"},
    };
    for (const auto& [text, why] : cases)
    {
        m_temp.Write("pipeline.ini", text);
        const test::ToolRun run = MaxScript({"grax_animerge", F("generic/a.sgm"), F("interm/a.sgm"), "#()"});
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(run.output, "Pipeline: '" + NameWithEscapes(F("pipeline.ini")) + "': " + why +
                                  "\nMerge: Unable to load the pipeline (pipeline.ini) for '" +
                                  F("interm/a.sgm") + "'!\nfalse\n");
    }
}

// The names the commands are given and find on disk (files and folders) are shown escaped in the
// listener's lines and in the value printed: the name conversions' answers and refusals, the merge's
// refusals.
TEST_F(MaxScriptToolInTree, NamesOfFilesAndFoldersAreShownEscaped)
{
    for (const test::HostileName& hostile : test::HostileNames())
    {
        const std::string& name = hostile.name;
        const std::string& shown = hostile.shown;
        std::filesystem::create_directories(F("src/" + name));
        const std::string outside = "/elsewhere/" + name + "/tank.max";
        const std::string model = F("interm/" + name + ".sgm");
        const std::vector<std::string> runs[] = {
            {"grax_pipeline_sourcetogeneric", F("src/" + name + "/" + name + ".max")},
            {"grax_pipeline_sourcetogeneric", outside},
            {"grax_animerge", F("generic/" + name + ".sgm"), model, "#()"},
            {"grax_animerge", F("generic/" + name + ".sgm"), F("loose/" + name + ".sgm"), "#()"},
            // Refused by the burner's set-up, whose message the listener shows line by line.
            {"grax_burner", F("loose/" + name + ".sgm")},
        };
        const std::string said[] = {
            shown + "/" + shown + ".max\"\n",
            "Pipeline: no pipeline.ini in the folder of '" + NameWithEscapes(outside) + "' or above it\n",
            "Merge: Unable to load file '" + NameWithEscapes(model) + "': no such file!\n",
            "Merge: '" + NameWithEscapes(F("loose/" + name + ".sgm")) +
                "' is not in the intermediate folder of any project!",
            "Burner: Unable to find associated project for '" + NameWithEscapes(F("loose/" + name + ".sgm")) +
                "': a file to burn must lie in the generic folder (DataGeneric) of a project in '" +
                NameWithEscapes(F("pipeline.ini")) + "'.",
        };
        for (size_t i = 0; i < std::size(runs); ++i)
        {
            const test::ToolRun run = MaxScript(runs[i]);
            EXPECT_TRUE(test::ShownSafely(run.output)) << hostile.what << ", run " << i;
            EXPECT_NE(run.output.find(said[i]), std::string::npos)
                << hostile.what << ", run " << i << ": " << said[i] << "\nin\n"
                << NameWithEscapes(run.output);
        }
    }
}

// A value of pipeline.ini is shown escaped wherever a command names it.
TEST_F(MaxScriptToolInTree, ThePipelinesValuesAreShownEscaped)
{
    // The part of the output from `from` to the end of its line.
    const auto lineFrom = [](const std::string& output, const std::string& from)
    {
        const size_t at = output.find(from);
        return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
    };
    const std::string ini = m_temp.Read("pipeline.ini");
    for (const test::HostileName& hostile : test::HostileNames())
    {
        // A line end ends the value: the file cannot hold it.
        if (hostile.name.find('\n') != std::string::npos)
            continue;
        // A project's name, in a section that lacks a key.
        m_temp.Write("pipeline.ini", ini + "[project:" + hostile.name + "]\nDataSource=src\n");
        test::ToolRun run = MaxScript({"grax_animerge", F("generic/a.sgm"), F("interm/a.sgm"), "#()"});
        EXPECT_EQ(run.status, 1) << hostile.what;
        std::string said = lineFrom(run.output, "Pipeline: ");
        EXPECT_TRUE(test::ShownSafely(said)) << hostile.what;
        EXPECT_NE(said.find("' lacks the key 'DataSourceShared' in [project:"), std::string::npos)
            << hostile.what << "\n"
            << NameWithEscapes(run.output);
        EXPECT_NE(said.find(hostile.mark), std::string::npos) << hostile.what << "\n"
                                                              << NameWithEscapes(run.output);
        // A folder's name, said of a model outside it.
        std::string folder = ini;
        folder.replace(folder.find("DataIntermediate=interm"), 23, "DataIntermediate=" + hostile.name);
        m_temp.Write("pipeline.ini", folder);
        run = MaxScript({"grax_animerge", F("generic/a.sgm"), F("generic/b.sgm"), "#()"});
        EXPECT_EQ(run.status, 1) << hostile.what;
        said = lineFrom(run.output, " The folder DataIntermediate");
        EXPECT_TRUE(test::ShownSafely(said)) << hostile.what;
        EXPECT_EQ(said, " The folder DataIntermediate of project 'main' is '" +
                            NameWithEscapes(F(hostile.name)) + "', which does not exist.")
            << hostile.what << "\n"
            << NameWithEscapes(run.output);
        // The tools' data folder, which is not there.
        std::string tools = ini;
        tools.replace(tools.find("ToolsData=tools"), 15, "ToolsData=" + hostile.name);
        m_temp.Write("pipeline.ini", tools);
        run = MaxScript({"grax_animerge", F("generic/a.sgm"), F("interm/a.sgm"), "#()"});
        EXPECT_EQ(run.status, 1) << hostile.what;
        EXPECT_TRUE(test::ShownSafely(run.output)) << hostile.what;
        EXPECT_NE(run.output.find("Merge: The tools' data folder '" + NameWithEscapes(F(hostile.name)) +
                                  "' (ToolsData under [Global] in '" + NameWithEscapes(F("pipeline.ini")) +
                                  "') does not exist!\n"),
                  std::string::npos)
            << hostile.what << "\n"
            << NameWithEscapes(run.output);
    }
}

TEST_F(MaxScriptToolInTree, NameConversionThatGivesNoNameFails)
{
    // A tree whose pipeline.ini lacks a key.
    std::filesystem::create_directories(F("keyless/tools"));
    m_temp.Write("keyless/pipeline.ini", "[Global]\nToolsData=tools\n[project:Other]\nDataSource=src\n"
                                         "DataSourceShared=shared\nDataBurn=burn\nDataIntermediate=interm\n"
                                         "DataFinal=final\nDataPreview=preview\nLocaleFolder=locale\n"
                                         "AttrLoc=attr\nParent=\n");
    const std::string cases[] = {
        F("keyless/src/tank.max"), // a key missing
        "/elsewhere/tank.max",     // in no project
        "src/units/tank.max",      // not a full name
    };
    for (const std::string& source : cases)
    {
        const test::ToolRun run = MaxScript({"grax_pipeline_sourcetogeneric", source});
        EXPECT_EQ(run.status, 1) << source << "\n" << run.output;
        EXPECT_TRUE(run.output.ends_with("undefined\n")) << source << "\n" << run.output;
    }
}

// A converted name is the command's answer: where it could not be printed, the tool fails.
TEST_F(MaxScriptToolInTree, ANameConversionThatCouldNotBePrintedFails)
{
    for (const char* command : {"grax_pipeline_sourcetointermediate", "grax_pipeline_sourcetogeneric",
                                "grax_pipeline_sourcetofinal"})
        test::ExpectAnAnswerNotWrittenFails(ES_MAXSCRIPT_TOOL, {command, F("src/units/tank.max")},
                                            "maxscript", false);
}

// The conversion's reason is the listener's, said once: not again among the engine's warnings.
TEST_F(MaxScriptToolInTree, ARelativeNameSaysItsReasonOnce)
{
    const test::ToolStreams run =
        test::RunToolApart(ES_MAXSCRIPT_TOOL, {"grax_pipeline_sourcetogeneric", "src/units/tank.max"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Pipeline: 'src/units/tank.max' is not a full file name\nundefined\n");
    EXPECT_EQ(run.err, "");
}

// An engine warning reaches stderr as it is, without the debugger's output (traces, the memory
// library's report), which comes only with the run option: here a name in the source folders of two
// projects.
TEST_F(MaxScriptToolInTree, WarningsReachStderrWithoutTheDebuggerOutput)
{
    m_temp.Write("pipeline.ini", m_temp.Read("pipeline.ini") +
                                     "[project:Units]\nDataSource=src/units\nDataSourceShared=shared\n"
                                     "DataBurn=burn2\nDataIntermediate=interm2\nDataGeneric=generic2\n"
                                     "DataFinal=final2\nDataPreview=preview2\nLocaleFolder=locale\n"
                                     "AttrLoc=attr\nParent=\n");
    const test::ToolStreams run =
        test::RunToolApart(ES_MAXSCRIPT_TOOL, {"grax_pipeline_sourcetogeneric", F("src/units/tank.max")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Printed("generic/units/tank.max") + "\n");
    EXPECT_EQ(run.err, "PIPELINE -- '" + NameWithEscapes(F("src/units/tank.max")) +
                           "' lies in the DataSource folders of 2 projects: 'main' ('" +
                           NameWithEscapes(F("src")) + "'), 'units' ('" + NameWithEscapes(F("src/units")) +
                           "'); it belongs to the first by name, 'main'.\n");
}

// Run options after the command's arguments are the engine's, not the command's: the conversion
// gets its one argument. (A conversion writes no debugger output; that the switch reaches the engine
// shows in ListenerLinesAreWrittenAsTheyCome.) A number that starts with '-' stays an argument.
TEST_F(MaxScriptToolInTree, RunOptionsAfterTheArgumentsAreNotPassedToTheCommand)
{
    const std::string source = F("src/units/tank.max");
    const std::string generic = Printed("generic/units/tank.max") + "\n";
    const ToolCase cases[] = {
        {{"grax_pipeline_sourcetogeneric", source, "-debugoutput"}, 0, generic},
        {{"grax_pipeline_sourcetogeneric", source, "-burnerreply", "5", "-debugoutput"}, 0, generic},
        {{"grax_pipeline_sourcetogeneric", source, "-invleaks"}, 0, generic},
        {{"grax_pipeline_sourcetogeneric", "-1", "-debugoutput"},
         1,
         "-- Type error: grax_pipeline_sourcetogeneric source_filename requires String, got: -1\n"},
        {{"grax_pipeline_sourcetogeneric", "\"-debugoutput\""},
         1,
         "Pipeline: '-debugoutput' is not a full file name\nundefined\n"},
    };
    ExpectStdout(cases);
}

// After "--", before NAME or after it, every word is an argument of NAME, whatever it starts with.
TEST_F(MaxScriptToolInTree, AfterTheEndOfOptionsEveryWordIsAnArgument)
{
    const ToolCase cases[] = {
        {{"--", "grax_pipeline_sourcetogeneric", "-x"},
         1,
         "Pipeline: '-x' is not a full file name\nundefined\n"},
        {{"--", "grax_pipeline_sourcetogeneric", "--x"},
         1,
         "Pipeline: '--x' is not a full file name\nundefined\n"},
        {{"grax_pipeline_sourcetogeneric", "--", "-x"},
         1,
         "Pipeline: '-x' is not a full file name\nundefined\n"},
        {{"--", "grax_pipeline_sourcetogeneric", "a", "-x"},
         1,
         "-- Argument count error: grax_pipeline_sourcetogeneric wanted 1, got 2\n"},
    };
    ExpectStdout(cases);
}

// The listener's lines reach stdout as they are written, not when the program ends: they come before
// the memory library's report at exit (the debugger's output, on stderr with the run option), and a
// merge's warning is out before the merge puts its file in place, where the system ends it here.
TEST_F(MaxScriptToolInTree, ListenerLinesAreWrittenAsTheyCome)
{
    const std::string scene = test::kSceneModels + "FBX/huesitos.fbx";
    ES_REQUIRE_SCENE_MODEL(scene);
    const test::ToolRun run =
        MaxScript({"--scene", scene, "exportFile", F("interm/units/unit.sgm"), "#noPrompt", "-debugoutput"});
    EXPECT_EQ(run.status, 0) << run.output;
    const size_t listener = run.output.find("Warning : Shader [Material.001]");
    const size_t result = run.output.find("\ntrue\n");
    const size_t report = run.output.find("MemoryLib: (INFO) : Pool ");
    ASSERT_NE(listener, std::string::npos) << run.output;
    ASSERT_NE(report, std::string::npos) << run.output;
    EXPECT_LT(listener, report) << run.output;
    EXPECT_LT(result, report) << run.output;

    const std::string skinned = test::kSceneModels + "glTF2/simple_skin/simple_skin.gltf";
    ES_REQUIRE_SCENE_MODEL(skinned);
    if (!test::StopAtRenameWorks())
        GTEST_SKIP() << "the system does not let a test stop a program at a rename";
    const std::string reference = F("interm/units/skin/reference/ref.sgm"),
                      bend = F("interm/units/skin/bend.sgm");
    for (const std::string& file : {reference, bend})
        ASSERT_EQ(MaxScript({"--scene", skinned, "exportFile", file, "#noPrompt"}).status, 0) << file;
    // The same animation file twice: the merge warns, then writes the merge file.
    int ended = 0;
    const test::ToolRun merge = test::FinishTool(
        test::StartTool(ES_MAXSCRIPT_TOOL,
                        {"grax_animerge", F("generic/units/skin.sgm"), reference, bend, bend},
                        [] { test::StopAtRename(test::AtRename::End); }),
        &ended);
    EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGSYS) << ended << "\n" << merge.output;
    EXPECT_NE(merge.output.find("Merge: Warning: '" + NameWithEscapes(bend) + "' and '" +
                                NameWithEscapes(bend) + "' both hold an animation named "),
              std::string::npos)
        << merge.output;
}

// An export or a merge into a unit folder it makes, ended by an interrupt or a termination as it
// would put its model in place, leaves nothing: no temporary, no log, no folder it made.
TEST_F(MaxScriptToolInTree, AnExportOrMergeEndedByAnEndingSignalLeavesNothingItMade)
{
    const std::string skinned = kSkinned;
    ES_REQUIRE_SCENE_MODEL(skinned);
    if (!test::StopAtRenameWorks())
        GTEST_SKIP() << "the system does not let a test stop a program at a rename";
    const std::string reference = ExportSkinReference();
    ASSERT_FALSE(reference.empty());
    const auto temporaryIn = [](const std::string& folder)
    {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
            if (entry.path().filename().string().find(".~es-") != std::string::npos)
                return true;
        return false;
    };
    for (int signal : {SIGINT, SIGTERM})
    {
        const std::string unit = "new" + std::to_string(signal);
        struct Command
        {
            const char* what;
            std::vector<std::string> args;
            std::string made; // the first folder the command makes
            std::string written;
        };
        const Command commands[] = {
            {"an export",
             {"--scene", skinned, "exportFile", F("interm/units/" + unit + "/skin/reference/ref.sgm"),
              "#noPrompt"},
             F("interm/units/" + unit),
             F("interm/units/" + unit + "/skin/reference")},
            {"a merge",
             {"grax_animerge", F("generic/" + unit + "/units/skin.sgm"), reference, "#()"},
             F("generic/" + unit),
             F("generic/" + unit + "/units")},
        };
        for (const Command& c : commands)
        {
            const test::StartedTool started =
                test::StartTool(ES_MAXSCRIPT_TOOL, c.args, test::ToolStart{},
                                [] { test::StopAtRename(test::AtRename::Hold); });
            ASSERT_GT(started.pid, 0);
            EXPECT_TRUE(test::WaitFor([&] { return temporaryIn(c.written); }))
                << c.what << ": nothing written";
            kill(started.pid, signal);
            int raw = 0;
            const test::ToolRun run = test::FinishTool(started, &raw);
            EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal)
                << c.what << " " << signal << ": " << raw << "\n"
                << run.output;
            EXPECT_FALSE(std::filesystem::exists(c.made)) << c.what << " " << signal << ": " << run.output;
        }
    }
}

// Ended by an interrupt or a termination once its model stands but before it is done, an export or
// merge into a unit folder it makes removes that folder with the model and the log: a run that ends
// failed leaves nothing it made.
TEST_F(MaxScriptToolInTree, AnExportOrMergeEndedAfterItsModelStandsLeavesNothingItMade)
{
    const std::string skinned = kSkinned;
    ES_REQUIRE_SCENE_MODEL(skinned);
    const std::string reference = ExportSkinReference();
    ASSERT_FALSE(reference.empty());
    for (int signal : {SIGINT, SIGTERM})
    {
        const std::string unit = "late" + std::to_string(signal);
        struct Command
        {
            const char* what;
            std::vector<std::string> args;
            std::string made, model, log;
        };
        const Command commands[] = {
            {"an export",
             {"--scene", skinned, "exportFile", F("interm/units/" + unit + "/ref.sgm"), "#noPrompt"},
             F("interm/units/" + unit),
             F("interm/units/" + unit + "/ref.sgm"),
             F("interm/units/" + unit + "/ref.log")},
            {"a merge",
             {"grax_animerge", F("generic/" + unit + "/skin.sgm"), reference, "#()"},
             F("generic/" + unit),
             F("generic/" + unit + "/skin.sgm"),
             F("generic/" + unit + "/skin.log")},
        };
        for (const Command& c : commands)
        {
            bool stood = false;
            std::string output;
            const int raw = test::RunHeldAtAWrite(
                ES_MAXSCRIPT_TOOL, c.args,
                [&](const std::string& written, const std::string&)
                { return written == c.log && std::filesystem::exists(c.model); },
                [&](pid_t tool)
                {
                    stood = std::filesystem::exists(c.model);
                    kill(tool, signal);
                    // Held until the signal has ended it: the command cannot go on to be done meanwhile.
                    test::WaitFor(
                        [&]
                        {
                            siginfo_t ended = {};
                            return waitid(P_PID, id_t(tool), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                   ended.si_pid == tool;
                        });
                },
                output);
            if (raw == -1)
                GTEST_SKIP() << "the system does not let a test hold a program's calls here";
            ASSERT_TRUE(stood) << c.what << ": its log was not written once the model stood\n" << output;
            EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal)
                << c.what << " " << signal << ": " << raw;
            std::string left;
            std::error_code ignored;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(c.made, ignored))
                left += entry.path().string() + "\n";
            EXPECT_FALSE(std::filesystem::exists(c.made))
                << c.what << " " << signal << ": " << left << output;
        }
    }
}

// exportFile and grax_animerge rewriting a model and log that stand (the artist's own, and where
// root runs the test a colleague's with a named entry), ended by each ending signal at each moment
// that matters: before the done mark each name holds again the very file that stood there; after it
// the new model and its whole log stand alone.
TEST_F(MaxScriptToolInTree, AnEndedRewriteByExportFileOrMergeLeavesTheModelAndLogThatStood)
{
    const std::string skinned = kSkinned;
    ES_REQUIRE_SCENE_MODEL(skinned);
    const std::string reference = ExportSkinReference();
    ASSERT_FALSE(reference.empty());
    const bool root = geteuid() == 0;
    struct Command
    {
        const char* what;
        std::vector<std::string> args;
        std::string model, log;
    };
    const Command commands[] = {
        {"exportFile",
         {"--scene", skinned, "exportFile", F("interm/units/again/ref.sgm"), "#noPrompt"},
         F("interm/units/again/ref.sgm"),
         F("interm/units/again/ref.log")},
        {"grax_animerge",
         {"grax_animerge", F("generic/again/skin.sgm"), reference, "#()"},
         F("generic/again/skin.sgm"),
         F("generic/again/skin.log")},
    };
    for (const Command& c : commands)
        for (bool colleagues : {false, true})
            for (test::RewriteMoment moment : test::kRewriteMoments)
                for (int signal : test::kEndingSignals)
                {
                    if (colleagues && !root)
                        continue;
                    SCOPED_TRACE(std::string(c.what) +
                                 (colleagues ? ", a colleague's files" : ", own files"));
                    for (const std::string& stood : {c.model, c.log})
                        std::filesystem::remove(stood);
                    const test::ToolRun first = MaxScript(c.args);
                    ASSERT_EQ(first.status, 0) << first.output;
                    for (const std::string& stood : {c.model, c.log})
                        if (colleagues)
                            ES_SKIP_OR_FAIL(test::GiveToColleague(stood));
                    if (!test::ExpectEndedRewriteLeavesWhatStood(
                            moment, {ES_MAXSCRIPT_TOOL, c.args, c.model, c.log}, signal))
                        GTEST_SKIP() << "the system does not let a test hold a program's calls here";
                }
    if (!root)
        GTEST_SKIP() << "the artist's own files tried; a colleague's files are made by root alone";
}

// exportFile and grax_animerge rewriting a model and log that stand, ended by a signal sent to the
// process (as a terminal or a job runner sends it) while the rename of the model is in flight, held
// just after the names were exchanged: whichever thread takes it waits for the rename, and each name
// holds again the very file that stood there.
TEST_F(MaxScriptToolInTree, ARewriteByExportFileOrMergeEndedByASignalToTheProcessLeavesWhatStood)
{
    const std::string skinned = kSkinned;
    ES_REQUIRE_SCENE_MODEL(skinned);
    const std::string reference = ExportSkinReference();
    ASSERT_FALSE(reference.empty());
    const test::CommandRun commands[] = {
        {ES_MAXSCRIPT_TOOL,
         {"--scene", skinned, "exportFile", F("interm/units/held/ref.sgm"), "#noPrompt"},
         F("interm/units/held/ref.sgm"),
         F("interm/units/held/ref.log")},
        {ES_MAXSCRIPT_TOOL,
         {"grax_animerge", F("generic/held/skin.sgm"), reference, "#()"},
         F("generic/held/skin.sgm"),
         F("generic/held/skin.log")},
    };
    for (const test::CommandRun& c : commands)
        for (int signal : test::kEndingSignals)
        {
            SCOPED_TRACE(c.args[c.args[0] == "--scene" ? 2 : 0]);
            for (const std::string& stood : {c.model, c.log})
                std::filesystem::remove(stood);
            const test::ToolRun first = MaxScript(c.args);
            ASSERT_EQ(first.status, 0) << first.output;
            if (!test::ExpectEndedRewriteLeavesWhatStood(test::RewriteMoment::AfterRename, c, signal,
                                                         test::SignalTo::Process))
                GTEST_SKIP() << "the system does not let a test hold a program's calls here";
        }
}

// Two artists merge into one generic unit folder that is not there yet: A's merge makes it, B's
// merges into it meanwhile and B saves a texture there by hand; A's merge is then ended by an ending
// signal, with its merge file written but not in place, or in place with the merge not yet done. A's
// own files go; B's merge file and log and the texture stay as they were, with their folder.
TEST_F(MaxScriptToolInTree, AMergeEndedBesideAnotherLeavesTheOthersFilesAndNoneOfItsOwn)
{
    ES_REQUIRE_SCENE_MODEL(kSkinned);
    const std::string reference = ExportSkinReference();
    ASSERT_FALSE(reference.empty());
    for (test::EndMoment moment : {test::EndMoment::ModelWritten, test::EndMoment::ModelStands})
        for (int signal : test::kEndingSignals)
        {
            const std::string unit =
                F("generic/units/new" + std::to_string(int(moment)) + "_" + std::to_string(signal));
            const bool possible = test::ExpectEndedBesideAnotherLeavesTheOthersOnly(
                moment,
                {ES_MAXSCRIPT_TOOL,
                 {"grax_animerge", unit + "/a.sgm", reference, "#()"},
                 unit + "/a.sgm",
                 unit + "/a.log"},
                signal, unit,
                [&]
                {
                    const test::ToolRun b = MaxScript({"grax_animerge", unit + "/b.sgm", reference, "#()"});
                    if (b.status != 0)
                        ADD_FAILURE() << b.output;
                    return b.status == 0;
                });
            if (!possible)
                GTEST_SKIP() << "the system does not let a test hold a program's calls here";
        }
}

// Done, a merge ends with its status whatever moment of its way to its end a signal comes at: at
// each call that closes a descriptor once its merge file stands, an ending signal
// either ends the merge whole (nothing of its own left) or comes too late (the merge is done whole:
// its file, its log and its folder stay and the tool exits 0).
TEST_F(MaxScriptToolInTree, ASignalAtAnyMomentOnceTheMergeFileStandsEndsTheMergeWholeOrNotAtAll)
{
    ES_REQUIRE_SCENE_MODEL(kSkinned);
    const std::string reference = ExportSkinReference();
    ASSERT_FALSE(reference.empty());
    int moments = 0;
    for (int nth = 1;; ++nth)
    {
        const int signal = test::kEndingSignals[nth % 4];
        const std::string made = F("generic/moment" + std::to_string(nth)), unit = made + "/units";
        const test::EndedRun run =
            test::EndAtCallOnceTheModelStands({ES_MAXSCRIPT_TOOL,
                                               {"grax_animerge", unit + "/a.sgm", reference, "#()"},
                                               unit + "/a.sgm",
                                               unit + "/a.log"},
                                              __NR_close, nth, signal);
        if (!run.possible)
            GTEST_SKIP() << "the system does not let a test hold a program's calls here";
        const std::string how = "call " + std::to_string(nth) + ", " + strsignal(signal);
        if (!run.reached)
        {
            EXPECT_TRUE(WIFEXITED(run.raw) && WEXITSTATUS(run.raw) == 0) << how << "\n" << run.output;
            break;
        }
        ++moments;
        const bool done = WIFEXITED(run.raw) && WEXITSTATUS(run.raw) == 0;
        const bool ended = WIFSIGNALED(run.raw) && WTERMSIG(run.raw) == signal;
        EXPECT_TRUE(done || ended) << how << ": " << run.raw << "\n" << run.output;
        if (done)
            EXPECT_EQ(test::FilesIn(unit).size(), 2u) << how;
        else
            EXPECT_FALSE(std::filesystem::exists(made)) << how;
    }
    EXPECT_GT(moments, 0);
}

// Done, its model in place and its result said, a command's tool ends with the command's status: an
// interrupt or a termination that comes as it tidies up neither fails the run nor undoes the work.
TEST_F(MaxScriptToolInTree, ASignalAsTheToolTidiesUpAfterItsCommandChangesNothing)
{
    const std::string skinned = kSkinned;
    ES_REQUIRE_SCENE_MODEL(skinned);
    const std::string reference = ExportSkinReference();
    ASSERT_FALSE(reference.empty());
    for (int signal : {SIGINT, SIGTERM})
    {
        const std::string unit = F("generic/done" + std::to_string(signal));
        std::string output;
        // Held as it prints the command's result.
        const int raw = test::RunHeldAtAWrite(
            ES_MAXSCRIPT_TOOL, {"grax_animerge", unit + "/skin.sgm", reference, "#()"},
            [](const std::string& written, const std::string& bytes)
            { return written.starts_with("pipe:") && bytes.ends_with("true\n"); },
            [&](pid_t tool) { kill(tool, signal); }, output);
        if (raw == -1)
            GTEST_SKIP() << "the system does not let a test hold a program's calls here";
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << signal << ": " << raw << "\n" << output;
        EXPECT_NE(output.find("true\n"), std::string::npos) << output;
        EXPECT_TRUE(std::filesystem::exists(unit + "/skin.sgm")) << signal;
    }
}

TEST_F(MaxScriptToolInTree, ExportFileExportsTheOpenScene)
{
    const std::string scene = test::kSceneModels + "FBX/huesitos.fbx";
    ES_REQUIRE_SCENE_MODEL(scene);
    const test::ToolRun run =
        MaxScript({"--scene", scene, "exportFile", F("interm/units/unit.sgm"), "#noPrompt"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("\ntrue\n"), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::exists(F("interm/units/unit.sgm")));
    EXPECT_TRUE(std::filesystem::exists(F("interm/units/unit.log")));

    const test::ToolRun missing = MaxScript({"--scene", F("none.fbx"), "exportFile", F("x.sgm")});
    EXPECT_EQ(missing.status, 1) << missing.output;
    EXPECT_FALSE(std::filesystem::exists(F("x.sgm")));
    const test::ToolRun noName = MaxScript({"--scene", scene, "exportFile"});
    EXPECT_EQ(noName.status, 1);
    EXPECT_NE(noName.output.find("-- Argument count error: exportFile wanted 1, got 0\n"), std::string::npos)
        << noName.output;
}

// exportFile into a name that makes no model file (nothing before its extension, a dot at its end)
// or onto a pipe, a socket or a link to either answers false before the export's log starts, and
// writes nothing.
TEST_F(MaxScriptToolInTree, ExportFileIntoWhatTakesNoModelIsFalseAndLeavesNoLog)
{
    const std::string scene = test::kSceneModels + "FBX/huesitos.fbx";
    ES_REQUIRE_SCENE_MODEL(scene);
    struct Case
    {
        std::string what, name, says;
        std::function<bool(const std::string&)> make;
    };
    std::vector<Case> cases = {
        {"nothing before the extension",
         "interm/units/.sgm",
         "Error   : Could not write the model file '$F': its name has nothing before its extension '.sgm'.\n",
         {}},
        {"a dot at the end",
         "interm/units/hide.sgm.",
         "-- exportFile: the file name '$F' has no extension\n",
         {}},
    };
    for (const test::NotAFile& kind : test::NotFiles())
        cases.push_back({kind.what, "interm/units/new.sgm",
                         "Error   : Could not write the model file '$F': Not a regular file.\n", kind.make});
    for (const Case& c : cases)
    {
        std::filesystem::create_directories(F("interm/units"));
        if (c.make)
        {
            ASSERT_TRUE(c.make(F(c.name))) << c.what;
        }
        const std::vector<std::string> before = test::Entries(m_temp.Path());
        const test::ToolRun run = MaxScript({"--scene", scene, "exportFile", F(c.name), "#noPrompt"});
        EXPECT_NE(run.output.find("\nfalse\n"), std::string::npos) << c.what << "\n" << run.output;
        std::string says = c.says;
        says.replace(says.find("$F"), 2, NameWithEscapes(F(c.name)));
        EXPECT_NE(run.output.find(says), std::string::npos) << c.what << "\n" << run.output;
        EXPECT_EQ(test::Entries(m_temp.Path()), before) << c.what;
        std::filesystem::remove_all(F("interm/units"));
    }
}

// exportFile without a scene (none given, or one that holds no node) says so, and only that,
// before the export's log starts: it answers false and writes nothing, whichever export the
// file name chooses.
TEST_F(MaxScriptToolInTree, ExportFileWithoutASceneSaysSoAndLeavesNoLog)
{
    m_temp.Write("empty.gltf", R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[]}],"scene":0})");
    const std::string empty = F("empty.gltf");
    for (const char* name : {"interm/units/hide/reference/ref.sgm", "interm/units/hide/bend.sgm"})
    {
        const std::string out = F(name);
        const struct
        {
            std::vector<std::string> args;
            std::string says;
        } cases[] = {
            {{"exportFile", out, "#noPrompt"},
             "Error   : No scene was given: the host has no scene open, so nothing is exported to '" + out +
                 "'; no file was written.\n"},
            {{"exportFile", out},
             "Error   : No scene was given: the host has no scene open, so nothing is "
             "exported to '" +
                 NameWithEscapes(out) + "'; no file was written.\n"},
            {{"--scene", empty, "exportFile", out, "#noPrompt"},
             "Error   : The scene '" + NameWithEscapes(empty) + "' holds no node: nothing is exported to '" +
                 NameWithEscapes(out) + "'; no file was written.\n"},
        };
        for (const auto& c : cases)
        {
            const std::vector<std::string> before = test::Entries(m_temp.Path());
            const test::ToolStreams run = test::RunToolApart(ES_MAXSCRIPT_TOOL, c.args);
            EXPECT_EQ(run.status, 1) << testing::PrintToString(c.args) << "\n" << run.out << run.err;
            EXPECT_EQ(run.out, c.says + "false\n") << testing::PrintToString(c.args);
            EXPECT_EQ(test::Entries(m_temp.Path()), before) << testing::PrintToString(c.args);
        }
    }
}

// exportFile over a read-only model file answers false and leaves the file as it was.
TEST_F(MaxScriptToolInTree, ExportFileOverAReadOnlyFileIsFalse)
{
    const std::string scene = test::kSceneModels + "FBX/huesitos.fbx";
    ES_REQUIRE_SCENE_MODEL(scene);
    std::filesystem::create_directories(F("interm/units"));
    m_temp.Write("interm/units/unit.sgm", "the old model");
    ASSERT_EQ(chmod(F("interm/units/unit.sgm").c_str(), 0444), 0);
    const test::ToolRun run =
        MaxScript({"--scene", scene, "exportFile", F("interm/units/unit.sgm"), "#noPrompt"});
    EXPECT_NE(run.output.find("\nfalse\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("File is read-only"), std::string::npos) << run.output;
    EXPECT_EQ(m_temp.Read("interm/units/unit.sgm"), "the old model");
}

// A server named in pipeline.ini reaches nothing here (the tool's revision-control client reaches only
// the tests' scripted server): the command says so once on stderr and opens the file by its being
// writable.
TEST_F(MaxScriptToolInTree, AServerThatDoesNotAnswerIsSaidOnceOnStderr)
{
    m_temp.Write("pipeline.ini", m_temp.Read("pipeline.ini") + "[p4]\nRevControlPort=perforce:1666\n");
    const std::string note = "Revision control: the server 'perforce:1666' named in '" +
                             NameWithEscapes(F("pipeline.ini")) +
                             "' (RevControlPort under [p4]) did not answer; files are opened by being "
                             "writable, as without a server.\n";
    const test::ToolStreams open =
        test::RunToolApart(ES_MAXSCRIPT_TOOL, {"grax_p4_openoradd", F("generic/a.sgm")});
    EXPECT_EQ(open.status, 0) << open.out << open.err;
    EXPECT_EQ(open.out, "true\n");
    EXPECT_EQ(open.err, note);
}
