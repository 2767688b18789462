// Every refusal names its true cause, so that the artist looks in the right place: the folder that
// refused a new folder or a file, a link that leads nowhere and where it leads, how the burner
// ended, a section given twice said once a command. One table: each case sets its cause up in a
// fresh project tree, runs one command as the artist would, and quotes each whole line the artist
// sees, which must come exactly once.
#include "commands/CommandTestModels.h"
#include "commands/CommandTree.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "filesystem/NameEnding.h"
#include "support/ProgramFolder.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Every `$T` of the text replaced by the tree's folder.
std::string In(const std::string& tree, std::string text)
{
    for (size_t at = text.find("$T"); at != std::string::npos; at = text.find("$T", at + tree.size()))
        text.replace(at, 2, tree);
    return text;
}

// How often the whole line stands in the output.
size_t LinesOf(const std::string& output, const std::string& line)
{
    const std::string text = "\n" + output;
    size_t count = 0;
    for (size_t at = text.find("\n" + line + "\n"); at != std::string::npos;
         at = text.find("\n" + line + "\n", at + 1))
        ++count;
    return count;
}

struct Cause
{
    const char* what;
    // Run as another user than the tree's folders that refuse (kOtherUser owns the rest).
    bool otherUser;
    std::function<void(const test::TempFolder&)> setUp;
    const char* burnerFailure;     // ES_BURNER_FAIL, or null
    std::vector<const char*> args; // the words given to the script stand-in (to the export tool when set)
    std::vector<const char*> lines;
    bool exportTool = false;
};

const char* const kProject = "[project:Main]\nDataSource=src\nDataSourceShared=shared\nDataBurn=burn\n"
                             "DataIntermediate=interm\nDataGeneric=generic\nDataFinal=final\n"
                             "DataPreview=preview\nLocaleFolder=locale\nAttrLoc=attr\nParent=\n";

// A folder the artist may not write, owned by root: a colleague's. The folders made on its way are
// the artist's, as is the rest of the tree, whatever mode the runner's umask gave them.
void ColleaguesFolder(const std::string& folder, mode_t mode)
{
    std::vector<fs::path> onTheWay;
    for (fs::path way = fs::path(folder).parent_path(); !fs::exists(way); way = way.parent_path())
        onTheWay.push_back(way);
    fs::create_directories(folder);
    for (const fs::path& way : onTheWay)
        ASSERT_EQ(::chown(way.c_str(), test::kOtherUser, test::kOtherUser), 0) << way;
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
}

// The project section given again at the end of pipeline.ini.
void ProjectGivenTwice(const test::TempFolder& t)
{
    t.Write("pipeline.ini", t.Read("pipeline.ini") + "[Project:MAIN]\nDescription=x\n");
}

const char* const kProjectGivenTwice =
    "PIPELINE -- '$T/pipeline.ini' gives the section [project:main] twice: the second copy, at line 18, is "
    "ignored";

const Cause kCauses[] = {
    {"a new unit folder in a colleague's folder of mode 755",
     true,
     [](const test::TempFolder& t) { ColleaguesFolder(t.File("interm/props/crate"), 0755); },
     nullptr,
     {"--scene", "$T/src/tri.obj", "exportFile", "$T/interm/props/crate/lid/reference/ref.sgm"},
     {"Error   : Could not write the model file '$T/interm/props/crate/lid/reference/ref.sgm': the folder "
      "'$T/interm/props/crate' does not let this user make 'lid' in it: Permission denied."}},
    {"a new model in a colleague's folder of mode 755",
     true,
     [](const test::TempFolder& t) { ColleaguesFolder(t.File("interm/props/crate"), 0755); },
     nullptr,
     {"--scene", "$T/src/tri.obj", "exportFile", "$T/interm/props/crate/walk.sgm"},
     {"Error   : Could not write the model file '$T/interm/props/crate/walk.sgm': the folder "
      "'$T/interm/props/crate' does not let this user make 'walk.sgm' in it: Permission denied."}},
    {"a merge into a colleague's folder of mode 755",
     true,
     [](const test::TempFolder& t) { ColleaguesFolder(t.File("generic/units/crate"), 0755); },
     nullptr,
     {"grax_animerge", "$T/generic/units/crate/tank.sgm", "$T/interm/units/tank.sgm", "#()"},
     {"Merge: Unable to save the model '$T/generic/units/crate/tank.sgm': the folder "
      "'$T/generic/units/crate' "
      "does not let this user make 'tank.sgm' in it: Permission denied!"}},
    {"a burn into a colleague's final folder of mode 755",
     true,
     [](const test::TempFolder& t) { ColleaguesFolder(t.File("final/units"), 0755); },
     nullptr,
     {"grax_burner", "$T/generic/units/tank.sgm"},
     {"Error: Burner -- Unable to write the final model '$T/final/units/tank.svm': the folder "
      "'$T/final/units' "
      "does not let this user make 'tank.svm' in it: Permission denied"}},
    {"a model to burn in a folder of mode 700",
     true,
     [](const test::TempFolder& t)
     {
         fs::create_directories(t.File("generic/units/secret"));
         fs::copy_file(t.File("generic/units/tank.sgm"), t.File("generic/units/secret/tank.sgm"));
         ColleaguesFolder(t.File("generic/units/secret"), 0700);
     },
     nullptr,
     {"grax_burner", "$T/generic/units/secret/tank.sgm"},
     {"Error: Burner -- Nothing to burn: '$T/generic/units/secret/tank.sgm' cannot be reached: the folder "
      "'$T/generic/units/secret' may not be entered by this user: Permission denied"}},
    {"a merge into a generic subfolder that is a link to a tree that is gone",
     false,
     [](const test::TempFolder& t)
     { fs::create_directory_symlink(t.File("moved/units"), t.File("generic/units/gone")); },
     nullptr,
     {"grax_animerge", "$T/generic/units/gone/tank.sgm", "$T/interm/units/tank.sgm", "#()"},
     {"Merge: Warning: The log '$T/generic/units/gone/tank.log' could not be written: "
      "'$T/generic/units/gone' "
      "is a link to '$T/moved/units', which leads nowhere: No such file or directory; this merge is not "
      "logged.",
      "Merge: Unable to save the model '$T/generic/units/gone/tank.sgm': '$T/generic/units/gone' is a link "
      "to "
      "'$T/moved/units', which leads nowhere: No such file or directory!"}},
    {"a final folder that is a link to a share not mounted",
     false,
     [](const test::TempFolder& t)
     {
         fs::remove_all(t.File("final"));
         fs::create_directory_symlink(t.File("share/final"), t.File("final"));
     },
     nullptr,
     {"grax_burner", "$T/generic/units/tank.sgm"},
     {"Error: Burner -- Not burned '$T/generic/units/tank.sgm': the final folder (DataFinal) of project "
      "'main', '$T/final', could not be made: '$T/final' is a link to '$T/share/final', which leads nowhere: "
      "No such file or directory"}},
    {"the burner ending mid-burn",
     false,
     nullptr,
     "die",
     {"grax_burner", "$T/generic/units"},
     {"Error: Burner -- Failed to read a post burn request message from the burner",
      "Error: Burner -- The burner process ended with exit status 3 before it sent its result"}},
    {"the burner killed mid-burn",
     false,
     nullptr,
     "killed",
     {"grax_burner", "$T/generic/units"},
     {"Error: Burner -- Failed to read a post burn request message from the burner",
      "Error: Burner -- The burner process ended by signal 9 (Killed) before it sent its result"}},
    {"a project section given twice, through a burn",
     false,
     ProjectGivenTwice,
     nullptr,
     {"grax_burner", "$T/generic/units/tank.sgm"},
     {kProjectGivenTwice, "Burner -- 1 file(s) burned, 0 failed"}},
    {"[p4] and [Global] given twice, through a burn",
     false,
     [](const test::TempFolder& t)
     {
         t.Write("pipeline.ini",
                 t.Read("pipeline.ini") + "[p4]\nRevControlPort=elsewhere:1666\n[global]\nToolsData=x\n");
     },
     nullptr,
     {"grax_burner", "$T/generic/units/tank.sgm"},
     {"PIPELINE -- '$T/pipeline.ini' gives the section [global] twice: the second copy, at line 20, is "
      "ignored",
      "PIPELINE -- '$T/pipeline.ini' gives the section [p4] twice: the second copy, at line 18, is ignored",
      "Burner -- 1 file(s) burned, 0 failed"}},
    {"a project section given twice, through exportFile",
     false,
     ProjectGivenTwice,
     nullptr,
     {"--scene", "$T/src/tri.obj", "exportFile", "$T/interm/units/tri.sgm"},
     {kProjectGivenTwice, "true"}},
    {"a project section given twice, through the export",
     false,
     ProjectGivenTwice,
     nullptr,
     {"$T/src/tri.obj", "$T/interm/units/tri.sgm"},
     {kProjectGivenTwice},
     true},
};

// A project tree with no server, the burner in its folder, an intermediate unit and its generic
// model, and a scene.
void MakeTree(const test::TempFolder& tree)
{
    tree.Write("pipeline.ini",
               "[Global]\nToolsData=tools\n[burner]\nburnerPath=burner\n[p4]\nRevControlPort=\n" +
                   std::string(kProject));
    ASSERT_TRUE(test::WriteUnitTree(tree));
    const test::ToolRun merged =
        test::RunTool(ES_MAXSCRIPT_TOOL, {"grax_animerge", tree.File("generic/units/tank.sgm"),
                                          tree.File("interm/units/tank.sgm"), "#()"});
    ASSERT_EQ(merged.status, 0) << merged.output;
    tree.Write("src/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
}
} // namespace

// One test for each cause, so that no ctest entry carries the whole table's tool runs.
class Causes : public ::testing::TestWithParam<size_t>
{
};

TEST_P(Causes, EachRefusalNamesItsTrueCauseOnce)
{
    const Cause& c = kCauses[GetParam()];
    SCOPED_TRACE(c.what);
    if (c.otherUser && !test::WhyNoOtherUsers().empty())
        GTEST_SKIP() << test::WhyNoOtherUsers() << ": not shown '" << c.what << "'";
    // The subject is the cause, not the name: the tree lies where the tools show its name as it is
    // spelt, which a tab or a line end in TMPDIR's name would not let every message do.
    const std::string reached = test::FolderOthersReach();
    test::TempFolder tree(NameWithEscapes(reached) == reached ? reached : "/tmp");
    MakeTree(tree);
    if (c.otherUser)
    {
        // The artist owns the tree but for the folders of the case.
        ASSERT_EQ(::chmod(tree.Path().c_str(), 0755), 0);
        for (const auto& entry : fs::recursive_directory_iterator(tree.Path()))
            ASSERT_EQ(::lchown(entry.path().c_str(), test::kOtherUser, test::kOtherUser), 0);
    }
    if (c.setUp)
        c.setUp(tree);
    if (c.burnerFailure)
        ::setenv("ES_BURNER_FAIL", c.burnerFailure, 1);
    std::vector<std::string> args;
    for (const char* word : c.args)
        args.push_back(In(tree.Path(), word));
    const std::string tool = c.exportTool ? ES_EXPORT_TOOL : ES_MAXSCRIPT_TOOL;
    test::ProgramsForOtherUsers handed;
    const std::string program = c.otherUser ? handed.Program(tool) : tool;
    ASSERT_EQ(handed.Failure(), "");
    if (program.empty())
        GTEST_SKIP() << handed.WhyNot() << ": not shown '" << c.what << "'";
    const test::ProgramRuntimeFolder runtime;
    const auto run = [&] { return test::RunTool(program, args).output; };
    const std::string output = c.otherUser ? test::RunAsOtherUser(run, &handed) : run();
    ::unsetenv("ES_BURNER_FAIL");
    for (const char* line : c.lines)
        EXPECT_EQ(LinesOf(output, In(tree.Path(), line)), 1u) << In(tree.Path(), line) << "\nin:\n" << output;
}

// A case's test is named by its words: "a burn into ..." becomes ABurnInto...
std::string CaseName(const ::testing::TestParamInfo<size_t>& info)
{
    std::string name;
    bool upper = true;
    for (const char* at = kCauses[info.param].what; *at; ++at)
    {
        const unsigned char ch = static_cast<unsigned char>(*at);
        if (!std::isalnum(ch))
        {
            upper = true;
            continue;
        }
        name += upper ? char(std::toupper(ch)) : char(ch);
        upper = false;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryCause, Causes, ::testing::Range(size_t(0), std::size(kCauses)), CaseName);
