// A model file the export tool, the script stand-in's exportFile or the merge may not write is
// refused before the command's log starts: the command says why and false, and leaves nothing.
#include "commands/CommandTree.h"
#include "core/NameShown.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

enum class Command
{
    Export,     // the export tool
    ExportFile, // the script stand-in's exportFile on an open scene
    Merge,      // grax_animerge of a model without animations
};
constexpr Command kCommands[] = {Command::Export, Command::ExportFile, Command::Merge};

const char* Named(Command command)
{
    return command == Command::Export ? "export" : command == Command::ExportFile ? "exportFile" : "merge";
}

// What the command says of a model file `out` it refuses for `why`.
// The model file is named as every name is shown (a tab in it as "\t").
std::string Says(Command command, const std::string& out, const std::string& why)
{
    return command == Command::Merge ? "Merge: Unable to save the model '" + NameWithEscapes(out) +
                                           "': " + NameWithEscapes(why) + "!\n"
                                     : "Error   : Could not write the model file '" + NameWithEscapes(out) +
                                           "': " + NameWithEscapes(why) + ".\n";
}

// A project tree (CommandTree.h) with a scene, src/tri.obj, and its intermediate model, in a folder
// other users may reach; the programs as such a user may start them.
class RefusedModelWrite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_tree = std::make_unique<test::TempFolder>(test::FolderOthersReach());
        ASSERT_EQ(::chmod(m_tree->Path().c_str(), 0755), 0);
        test::WritePipelineIni(*m_tree, "", true);
        for (const char* folder : {"src", "tools", "interm/units", "generic"})
            fs::create_directories(F(folder));
        m_tree->Write("src/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        for (const char* file : {"pipeline.ini", "src/tri.obj"})
            ASSERT_EQ(::chmod(F(file).c_str(), 0644), 0);
        const test::ToolRun made = Run(Command::Export, F("interm/units/tri.sgm"));
        ASSERT_EQ(made.status, 0) << made.output;
        ASSERT_EQ(::chmod(F("interm/units/tri.sgm").c_str(), 0644), 0);
        fs::remove(F("interm/units/tri.log"));
        // Open to the ordinary user whatever the umask the tests run under (077 makes them 700).
        for (const auto& entry : fs::recursive_directory_iterator(m_tree->Path()))
        {
            if (entry.is_directory() && !entry.is_symlink())
            {
                ASSERT_EQ(::chmod(entry.path().c_str(), 0755), 0) << entry.path();
            }
        }
    }

    std::string F(const std::string& name) const { return m_tree->File(name); }

    // The command writing the model file `out`, started in `folder` (this process's when empty) by
    // `program` (the build's own when empty).
    test::ToolRun Run(Command command, const std::string& out, const std::string& folder = "",
                      std::string program = "") const
    {
        std::vector<std::string> args;
        if (program.empty())
            program = command == Command::Export ? ES_EXPORT_TOOL : ES_MAXSCRIPT_TOOL;
        switch (command)
        {
        case Command::Export:
            args = {"--timeout", test::kUnhurriedSeconds, F("src/tri.obj"), out};
            break;
        case Command::ExportFile:
            args = {"--scene", F("src/tri.obj"), "exportFile", out, "#noPrompt"};
            break;
        case Command::Merge:
            args = {"grax_animerge", out, F("interm/units/tri.sgm"), "#()"};
            break;
        }
        return test::FinishTool(test::StartTool(program, args,
                                                [&folder]
                                                {
                                                    if (!folder.empty() && ::chdir(folder.c_str()) != 0)
                                                        ::_exit(126);
                                                }));
    }

    std::unique_ptr<test::TempFolder> m_tree;
};
} // namespace

// A model name whose stem is only dots and blanks makes a hidden or blank-named file (and burns to
// one): refused as a name with nothing before its extension is, in any letter case of the ending,
// with a folder before it or alone; a stem with anything else in it is taken.
TEST_F(RefusedModelWrite, ANameOfOnlyDotsAndBlanksBeforeItsExtensionIsRefusedBeforeTheLog)
{
    struct Case
    {
        std::string name;   // under generic/props
        std::string blanks; // the stem as the refusal shows it; empty for a name that is taken
        bool alone = false; // given without its folder, from that folder
    };
    const Case cases[] = {
        {"..sgm", "."},       {" .sgm", " "},     {". .sgm", ". "},  {"...sgm", ".."},
        {"  .sgm", "  "},     {".. .SGM", ".. "}, {"\t.sgm", "\\t"}, {"..sgm", ".", true},
        {" .sgm", " ", true}, {". a.sgm", ""},    {"..a.sgm", ""},
    };
    fs::create_directories(F("generic/props"));
    for (const Case& c : cases)
        for (const Command command : kCommands)
        {
            const std::string out = F("generic/props/" + c.name);
            const std::string what =
                std::string(Named(command)) + " '" + c.name + (c.alone ? "' alone" : "'");
            const std::set<std::string> before = test::Contents(m_tree->Path());
            const test::ToolRun run =
                Run(command, c.alone ? c.name : out, c.alone ? F("generic/props") : std::string());
            if (c.blanks.empty())
            {
                // exportFile of this scene to a name that is no reference model's fails for want of
                // an animation, not for its name.
                EXPECT_EQ(run.output.find("its name"), std::string::npos) << what << "\n" << run.output;
                if (command != Command::ExportFile)
                {
                    EXPECT_EQ(run.status, 0) << what << "\n" << run.output;
                    EXPECT_TRUE(fs::is_regular_file(out)) << what;
                }
                fs::remove_all(F("generic/props"));
                fs::create_directories(F("generic/props"));
                continue;
            }
            const std::string ending = c.name.substr(c.name.size() - 4);
            EXPECT_EQ(run.status, 1) << what << "\n" << run.output;
            EXPECT_NE(run.output.find(Says(command, out,
                                           "its name has only dots and blanks ('" + c.blanks +
                                               "') before its extension '" + ending + "'")),
                      std::string::npos)
                << what << "\n"
                << run.output;
            EXPECT_EQ(test::Contents(m_tree->Path()), before) << what;
        }
}

// Run as an ordinary user, each refusal the model file's write would meet is met before the log:
// a colleague's model the user may not write in a folder the user may, another user's model in a
// sticky shared folder, the user's own read-only model, a folder the user may not make the file
// in, or the folder that would hold it in. The command says why and false, and nothing is left: no
// log, no folder, no temporary.
TEST_F(RefusedModelWrite, EveryRefusalOfTheModelsWriteLeavesNoLogForAnOrdinaryUser)
{
    ES_REQUIRE_OTHER_USERS();
    const uid_t user = test::kOtherUser, colleague = test::kColleague;
    struct Case
    {
        const char* what;
        const char* folder; // under generic/, made by root with `folderMode`, owned by `folderOwner`
        mode_t folderMode;
        uid_t folderOwner;
        mode_t fileMode; // of box.sgm there, owned by `fileOwner`; 0 for none
        uid_t fileOwner;
        const char* out; // the model file written, under the folder
        std::string why;
    };
    const std::string sticky = "the folder '" + F("generic/shared") + "' lets only its owner " +
                               test::UserNamed(0) + ", the owner of 'box.sgm' " + test::UserNamed(colleague) +
                               " and root replace it: Operation not permitted";
    const Case cases[] = {
        {"a colleague's model of mode 644 in a folder the user may write", "team", 0777, colleague, 0644,
         colleague, "box.sgm", "Permission denied"},
        {"another user's model of mode 644 in a sticky shared folder", "shared", 01777, 0, 0644, colleague,
         "box.sgm", sticky},
        {"another user's model of mode 666 in a sticky shared folder", "shared", 01777, 0, 0666, colleague,
         "box.sgm", sticky},
        {"the user's own read-only model", "own", 0755, user, 0444, user, "box.sgm", "File is read-only"},
        {"a folder the user may not write", "locked", 0755, 0, 0, 0, "box.sgm",
         "the folder '" + F("generic/locked") +
             "' does not let this user make 'box.sgm' in it: "
             "Permission denied"},
        {"a folder to be made in a folder the user may not write", "locked", 0755, 0, 0, 0, "new/box.sgm",
         "the folder '" + F("generic/locked") +
             "' does not let this user make 'new' in it: "
             "Permission denied"},
    };
    test::ProgramsForOtherUsers handed;
    ASSERT_EQ(handed.Failure(), "");
    if (!handed.WhyNot().empty())
        GTEST_SKIP() << handed.WhyNot();
    const std::string exportTool = handed.Program(ES_EXPORT_TOOL);
    const std::string maxscript = handed.Program(ES_MAXSCRIPT_TOOL);
    ASSERT_EQ(handed.Failure(), "");
    for (const Case& c : cases)
        for (const Command command : kCommands)
        {
            // Made afresh for each command: what one left must not hide what the next leaves.
            const std::string what = std::string(Named(command)) + ": " + c.what;
            const std::string folder = F(std::string("generic/") + c.folder);
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << what;
            ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0) << what;
            if (c.fileMode)
            {
                m_tree->Write(std::string("generic/") + c.folder + "/box.sgm", "the model before");
                ASSERT_EQ(::chown((folder + "/box.sgm").c_str(), c.fileOwner, c.fileOwner), 0) << what;
                ASSERT_EQ(::chmod((folder + "/box.sgm").c_str(), c.fileMode), 0) << what;
            }
            ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0) << what;
            const std::string out = folder + "/" + c.out;
            const std::set<std::string> before = test::Contents(m_tree->Path());
            const std::string done = test::RunAsOtherUser(
                [&]
                {
                    const test::ToolRun run =
                        Run(command, out, "", command == Command::Export ? exportTool : maxscript);
                    return std::to_string(run.status) + "\n" + run.output;
                },
                &handed);
            EXPECT_EQ(done.rfind("1\n", 0), 0u) << what << "\n" << done;
            EXPECT_NE(done.find(Says(command, out, c.why)), std::string::npos) << what << "\n" << done;
            EXPECT_EQ(test::Contents(m_tree->Path()), before) << what;
            if (c.fileMode)
            {
                EXPECT_EQ(m_tree->Read(std::string("generic/") + c.folder + "/box.sgm"), "the model before")
                    << what;
            }
            fs::remove_all(folder);
        }
}
