// How every tool and command takes the spelling of a name. A name, or a folder in it, that ends in a
// carriage return, a line feed, a tab or a space is refused naming what ends it, with nothing made,
// unless it stands on disk so spelt: then it is taken as it is. Names that differ only in letter case
// stand for one file: a burn never lets one generic file overwrite the final file of another spelling,
// nor picks one of two for a name spelt as neither, and a merge logs beside the model it found.
#include "commands/CommandTestModels.h"
#include "commands/CommandTree.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "filesystem/NameEnding.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

using test::Contents;

// A project tree with a pipeline that names no server, the burner in its folder, an intermediate
// unit, its generic model and a scene.
class NameSpelling : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::WritePipelineIni(m_tree, "");
        m_tree.Write("pipeline.ini", m_tree.Read("pipeline.ini") + "[p4]\nRevControlPort=\n");
        for (const char* folder : {"src", "interm/units", "generic/units", "final", "tools", "burner", "out"})
            fs::create_directories(F(folder));
        fs::copy_file(ES_BURNER_TOOL, F("burner/BurnerImp.exe"));
        auto* source = new FilePathHDRaw(false);
        ASSERT_TRUE(FilePath::AddAlias("TOOL", "HD", 99, source));
        const bool written = test::WriteUnitFile("TOOL:" + F("interm/units/tank.sgm"), {"walk"});
        FilePath::RemoveAlias("TOOL", "HD");
        ASSERT_TRUE(written);
        const test::ToolRun merged = RunIn(ES_MAXSCRIPT_TOOL, {"grax_animerge", F("generic/units/tank.sgm"),
                                                               F("interm/units/tank.sgm"), "#()"});
        ASSERT_EQ(merged.status, 0) << merged.output;
        m_tree.Write("src/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    }

    std::string F(const std::string& name) const { return m_tree.File(name); }

    // The tool started in the tree.
    test::StartedTool StartIn(const char* program, const std::vector<std::string>& args) const
    {
        const std::string folder = m_tree.Path();
        return test::StartTool(program, args,
                               [&]
                               {
                                   if (::chdir(folder.c_str()) != 0)
                                       ::_exit(126);
                               });
    }

    test::ToolRun RunIn(const char* program, const std::vector<std::string>& args) const
    {
        return test::FinishTool(StartIn(program, args));
    }

    test::TempFolder m_tree;
};

// One command that takes a name: the tool and its arguments around the name, the file the name's
// place is built from, the file copied where the name stands (none: the name stands as a folder
// only), and what a run that takes the name must show.
struct Command
{
    const char* what;
    const char* program;
    std::function<std::vector<std::string>(const std::string& name)> args;
    const char* base;  // in the tree: "folder/file"
    const char* stand; // the tree's file copied to a standing name; null for none
    std::function<void(const test::ToolRun&, const std::string& name)> works;
};
} // namespace

// The commands of the table below, in its order: one test each, so that each stays short.
const char* const kNamedCommands[] = {"ExportOut",       "ExportFile",   "MergeFile",
                                      "MergeModel",      "MergeAnim",    "MergeAnimArray",
                                      "Burner",          "OpenOrAdd",    "SourceToIntermediate",
                                      "SourceToGeneric", "SourceToFinal"};

class NameEndings : public NameSpelling, public ::testing::WithParamInterface<size_t>
{
};

// One table: each ending, in the last part and in a folder part, standing on disk and not, through
// every command that takes a name.
TEST_P(NameEndings, IsTakenOnlyWhereItStands)
{
    const auto succeeds = [](const test::ToolRun& run, const std::string&)
    { EXPECT_EQ(run.status, 0) << run.output; };
    const auto writes = [](const test::ToolRun& run, const std::string& name)
    {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(fs::is_regular_file(name));
    };
    // An output whose own name ends so has an extension no exporter writes; in a folder that ends so,
    // it is written.
    const auto exports = [&](const test::ToolRun& run, const std::string& name)
    {
        if (name.back() == 'm')
            writes(run, name);
        else
            EXPECT_NE(run.output.find("no exporter plug-in writes '.sgm"), std::string::npos) << run.output;
    };
    const std::vector<Command> commands = {
        {"export OUT", ES_EXPORT_TOOL,
         [&](const std::string& n) {
             return std::vector<std::string>{F("src/tri.obj"), n};
         },
         "out/hide.sgm", "generic/units/tank.sgm", exports},
        {"exportFile", ES_MAXSCRIPT_TOOL,
         [&](const std::string& n) {
             return std::vector<std::string>{"--scene", F("src/tri.obj"), "exportFile", n};
         },
         "out/hide.sgm", "generic/units/tank.sgm", exports},
        {"grax_animerge MERGE", ES_MAXSCRIPT_TOOL,
         [&](const std::string& n) {
             return std::vector<std::string>{"grax_animerge", n, F("interm/units/tank.sgm"), "#()"};
         },
         "generic/units/hide.sgm", "generic/units/tank.sgm", writes},
        {"grax_animerge MODEL", ES_MAXSCRIPT_TOOL,
         [&](const std::string& n) {
             return std::vector<std::string>{"grax_animerge", F("generic/units/m.sgm"), n, "#()"};
         },
         "interm/units/hide.sgm", "interm/units/tank.sgm", succeeds},
        {"grax_animerge ANIM", ES_MAXSCRIPT_TOOL,
         [&](const std::string& n)
         {
             return std::vector<std::string>{"grax_animerge", F("generic/units/a.sgm"),
                                             F("interm/units/tank.sgm"), n};
         },
         "interm/units/hide.sgm", "interm/units/tank.sgm", succeeds},
        {"grax_animerge #(ANIM)", ES_MAXSCRIPT_TOOL,
         [&](const std::string& n)
         {
             return std::vector<std::string>{"grax_animerge", F("generic/units/a.sgm"),
                                             F("interm/units/tank.sgm"), "#(\"" + n + "\")"};
         },
         "interm/units/hide.sgm", "interm/units/tank.sgm", succeeds},
        {"grax_burner", ES_MAXSCRIPT_TOOL,
         [&](const std::string& n) {
             return std::vector<std::string>{"grax_burner", n};
         },
         "generic/units/hide.sgm", "generic/units/tank.sgm",
         // A file that ends so is no kind the burner knows; in a folder that ends so, it burns.
         [&](const test::ToolRun& run, const std::string& name)
         {
             if (name.back() == 'm')
                 EXPECT_EQ(run.status, 0) << run.output;
             else
                 EXPECT_NE(run.output.find("not a generic texture, shader, model or team pattern"),
                           std::string::npos)
                     << run.output;
         }},
        {"grax_p4_openoradd", ES_MAXSCRIPT_TOOL,
         [&](const std::string& n) {
             return std::vector<std::string>{"grax_p4_openoradd", n};
         },
         "generic/units/hide.sgm", "generic/units/tank.sgm", succeeds},
        {"grax_pipeline_sourcetointermediate", ES_MAXSCRIPT_TOOL,
         [&](const std::string& n) {
             return std::vector<std::string>{"grax_pipeline_sourcetointermediate", n};
         },
         "src/units/hide.max", "src/tri.obj", succeeds},
        {"grax_pipeline_sourcetogeneric", ES_MAXSCRIPT_TOOL,
         [&](const std::string& n) {
             return std::vector<std::string>{"grax_pipeline_sourcetogeneric", n};
         },
         "src/units/hide.max", "src/tri.obj", succeeds},
        {"grax_pipeline_sourcetofinal", ES_MAXSCRIPT_TOOL,
         [&](const std::string& n) {
             return std::vector<std::string>{"grax_pipeline_sourcetofinal", n};
         },
         "src/units/hide.max", "src/tri.obj", succeeds},
    };
    const struct
    {
        char ending;
        const char* says;
    } endings[] = {{'\r', "a carriage return"}, {'\n', "a line feed"}, {'\t', "a tab"}, {' ', "a space"}};
    struct Row
    {
        std::string folder, name, refusal, which;
        bool inFolder, stands;
    };
    ASSERT_EQ(commands.size(), std::size(kNamedCommands));
    const Command& command = commands[GetParam()];
    std::vector<Row> rows;
    for (const auto& ending : endings)
        for (const bool inFolder : {false, true})
            for (const bool stands : {false, true})
            {
                Row row{"", "", "", "", inFolder, stands};
                const std::string base = F(command.base);
                const size_t slash = base.find_last_of('/');
                row.folder = base.substr(0, slash) + (inFolder ? std::string(1, ending.ending) : "");
                row.name = row.folder + base.substr(slash) + (inFolder ? "" : std::string(1, ending.ending));
                row.which = std::string(command.what) + " '" + NameAsShown(row.name) +
                            (stands ? "' standing" : "' not standing");
                row.refusal = inFolder ? "the folder '" + NameAsShown(row.folder) + "' in the name '" +
                                             NameAsShown(row.name) + "' ends in " + ending.says +
                                             (ending.ending == '\r' ? " (as a line of a list" : ",")
                                       : "the name '" + NameAsShown(row.name) + "' ends in " + ending.says;
                rows.push_back(row);
            }
    // The refused rows make nothing: they run side by side, and the tree is the same after all.
    const std::set<std::string> before = Contents(m_tree.Path());
    std::vector<std::pair<const Row*, test::StartedTool>> started;
    for (const Row& row : rows)
        if (!row.stands)
            started.emplace_back(&row, StartIn(command.program, command.args(row.name)));
    for (const auto& [row, tool] : started)
    {
        SCOPED_TRACE(row->which);
        const test::ToolRun run = test::FinishTool(tool);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(row->refusal), std::string::npos) << run.output;
    }
    EXPECT_EQ(Contents(m_tree.Path()), before) << command.what;
    // Each standing row writes beside the others' files (a log, a merge file): one at a time.
    for (const Row& row : rows)
    {
        if (!row.stands)
            continue;
        SCOPED_TRACE(row.which);
        fs::create_directories(row.folder);
        fs::copy_file(F(command.stand), row.name, fs::copy_options::overwrite_existing);
        const test::ToolRun run = test::FinishTool(StartIn(command.program, command.args(row.name)));
        EXPECT_EQ(run.output.find(row.refusal), std::string::npos) << run.output;
        command.works(run, row.name);
        fs::remove_all(row.inFolder ? row.folder : row.name);
        for (const char* made :
             {"out/hide.sgm", "out/hide.log", "generic/units/hide.log", "generic/units/m.sgm",
              "generic/units/m.log", "generic/units/a.sgm", "generic/units/a.log"})
            fs::remove(F(made));
        fs::remove_all(F("final"));
        fs::create_directories(F("final"));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, NameEndings, ::testing::Range(size_t(0), std::size(kNamedCommands)),
                         [](const auto& info) { return std::string(kNamedCommands[info.param]); });

// Burned once as tank.sgm, the model's final file stands for that spelling: Tank.sgm beside it does
// not overwrite it, and a name spelt as neither takes neither. Both are named; nothing is burned.
TEST_F(NameSpelling, ABurnNeverTakesAFinalFileOrAGenericFileOfAnotherSpelling)
{
    const test::ToolRun first = RunIn(ES_MAXSCRIPT_TOOL, {"grax_burner", F("generic/units/tank.sgm")});
    ASSERT_EQ(first.status, 0) << first.output;
    ASSERT_TRUE(fs::is_regular_file(F("final/units/tank.svm")));
    m_tree.Write("generic/units/Tank.sgm", m_tree.Read("generic/units/tank.sgm") + "other");
    const std::string final = m_tree.Read("final/units/tank.svm");
    const std::set<std::string> before = Contents(m_tree.Path());

    const test::ToolRun other = RunIn(ES_MAXSCRIPT_TOOL, {"grax_burner", F("generic/units/Tank.sgm")});
    EXPECT_EQ(other.status, 1) << other.output;
    EXPECT_NE(other.output.find("'" + F("generic/units/tank.sgm") + "' and '" + F("generic/units/Tank.sgm") +
                                "' would both write '" + F("final/units/tank.svm") + "'; nothing was burned"),
              std::string::npos)
        << other.output;
    EXPECT_TRUE(m_tree.Read("final/units/tank.svm") == final) << "the final file was replaced";

    const test::ToolRun neither = RunIn(ES_MAXSCRIPT_TOOL, {"grax_burner", F("generic/units/TANK.sgm")});
    EXPECT_EQ(neither.status, 1) << neither.output;
    EXPECT_NE(neither.output.find("'" + F("generic/units/TANK.sgm") + "' stands for both '" +
                                  F("generic/units/Tank.sgm") + "' and '" + F("generic/units/tank.sgm") +
                                  "', whose names differ only in letter case; nothing was burned"),
              std::string::npos)
        << neither.output;
    EXPECT_TRUE(m_tree.Read("final/units/tank.svm") == final) << "the final file was replaced";
    EXPECT_EQ(Contents(m_tree.Path()), before);

    // Its own spelling burns again.
    const test::ToolRun again = RunIn(ES_MAXSCRIPT_TOOL, {"grax_burner", F("generic/units/tank.sgm")});
    EXPECT_EQ(again.status, 0) << again.output;
}

// A merge named in another letter case than its model on disk writes that model, and its log goes
// beside it in its spelling.
TEST_F(NameSpelling, AMergeLogsBesideTheModelItFound)
{
    fs::rename(F("generic/units/tank.sgm"), F("generic/units/Tank.sgm"));
    fs::remove(F("generic/units/tank.log"));
    const test::ToolRun merged = RunIn(
        ES_MAXSCRIPT_TOOL, {"grax_animerge", F("generic/units/TANK.sgm"), F("interm/units/tank.sgm"), "#()"});
    ASSERT_EQ(merged.status, 0) << merged.output;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(F("generic/units")))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Tank.sgm", "Tank.log"}));
}
