// How every tool and command takes the spelling of a name. A name, or a folder in it, that ends in a
// carriage return, a line feed, a tab or a space is refused naming what ends it, with nothing made,
// unless it stands on disk so spelt: then it is taken as it is. Names that differ only in letter case
// stand for one file, whichever part of the name, folders included, differs: a burn never lets one
// generic file overwrite the final file of another spelling, no command picks one of two for a name
// spelt as neither, and a merge logs beside the model it found. On a disk that itself finds names in
// any case, the spelling on disk is kept all the same.
#include "commands/CommandTestModels.h"
#include "commands/CommandTree.h"
#include "core/NameShown.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "filesystem/NameEnding.h"
#include "support/CaseBlindDisk.h"
#include "support/ProgramFolder.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
    NameSpelling() = default;
    // The tree in a folder of its own under `parent`.
    explicit NameSpelling(const std::string& parent) : m_tree(parent) {}

    void SetUp() override
    {
        test::WritePipelineIni(m_tree, "");
        m_tree.Write("pipeline.ini", m_tree.Read("pipeline.ini") + "[p4]\nRevControlPort=\n");
        for (const char* folder : {"src", "interm/units", "generic/units", "final", "tools", "burner", "out"})
            fs::create_directories(F(folder));
        PlaceBurner();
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

    // The burner the pipeline names, in the tree's folder "burner".
    virtual void PlaceBurner()
    {
        ASSERT_EQ(test::PlaceProgram(ES_BURNER_TOOL, F("burner/BurnerImp.exe")), "");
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

    // The final folder, wherever the pipeline sets it.
    virtual std::string Final(const std::string& name) const { return F("final/" + name); }

    // Twin generic files, whose names differ only in letter case (ASCII or not), write one final
    // file: whichever spelling that file or its folder has on disk, a burn of any of them, or of their
    // folder, is refused naming every one, and nothing is replaced or made.
    void ExpectTwinsRefused()
    {
        const struct
        {
            const char* what;
            std::vector<std::string> twins; // under generic/
        } cases[] = {
            {"a file", {"units/hide.sgm", "units/Hide.sgm"}},
            {"a folder", {"units/hide.sgm", "Units/hide.sgm"}},
            {"three spellings", {"units/hide.sgm", "units/Hide.sgm", "Units/hide.sgm"}},
            {"an accented letter", {"units/é.sgm", "units/É.sgm"}},
            {"three sigmas", {"units/σ.sgm", "units/ς.sgm", "units/Σ.sgm"}},
            {"full-width letters", {"units/ａ.sgm", "units/Ａ.sgm"}},
        };
        const std::string model = m_tree.Read("generic/units/tank.sgm");
        for (const auto& c : cases)
            for (size_t owner = 0; owner < c.twins.size(); ++owner)
            {
                const std::string old = c.twins[owner].substr(0, c.twins[owner].size() - 4) + ".svm";
                SCOPED_TRACE(std::string(c.what) + ", the final file on disk spelt '" + old + "'");
                for (const char* folder : {"generic/Units", "generic/units"})
                    fs::remove_all(F(folder));
                fs::create_directories(F("generic/units"));
                m_tree.Write("generic/units/tank.sgm", model);
                for (size_t i = 0; i < c.twins.size(); ++i)
                {
                    fs::create_directories(fs::path(F("generic/" + c.twins[i])).parent_path());
                    m_tree.Write("generic/" + c.twins[i], model + std::to_string(i));
                }
                std::error_code ignored;
                for (const auto& entry : fs::directory_iterator(Final(""), ignored))
                    fs::remove_all(entry.path());
                fs::create_directories(fs::path(Final(old)).parent_path());
                test::WriteFile(Final(old), "old");
                const std::set<std::string> before = Contents(m_tree.Path());
                const std::set<std::string> finalBefore = Contents(Final(""));
                std::vector<std::string> names;
                for (const std::string& twin : c.twins)
                    names.push_back(F("generic/" + twin));
                names.push_back(F("generic/units/*.sgm"));
                std::vector<std::pair<std::string, test::StartedTool>> started;
                for (const std::string& name : names)
                    started.emplace_back(name, StartIn(ES_MAXSCRIPT_TOOL, {"grax_burner", name}));
                const std::string shared = std::string("' would ") + (c.twins.size() == 2 ? "both" : "all") +
                                           " write '" + Final(old) + "'; nothing was burned";
                for (const auto& [name, tool] : started)
                {
                    SCOPED_TRACE(name);
                    const test::ToolRun run = test::FinishTool(tool);
                    EXPECT_EQ(run.status, 1) << run.output;
                    EXPECT_NE(run.output.find(NameWithEscapes(shared)), std::string::npos) << shared << "\n"
                                                                                           << run.output;
                    for (const std::string& twin : c.twins)
                        EXPECT_NE(run.output.find(NameWithEscapes("'" + F("generic/" + twin) + "'")),
                                  std::string::npos)
                            << twin << "\n"
                            << run.output;
                }
                std::ifstream in(Final(old));
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old")
                    << "the final file was replaced";
                EXPECT_EQ(Contents(m_tree.Path()), before);
                EXPECT_EQ(Contents(Final("")), finalBefore);
            }
    }

    // A burn names every file as it stands on disk: a pattern whose folder is spelt in another case
    // burns the folder on disk, as a single name does, and the final file is named in the spelling of
    // the final folder there.
    void ExpectNamesAsOnDisk()
    {
        fs::create_directories(Final("Units"));
        for (const std::string& name : {F("generic/UNITS/*.sgm"), F("generic/UNITS/tank.sgm")})
        {
            SCOPED_TRACE(name);
            const test::ToolRun run = RunIn(ES_MAXSCRIPT_TOOL, {"grax_burner", name});
            EXPECT_EQ(run.status, 0) << run.output;
            const std::string burned =
                "Burned model 'units/tank.sgm' into '" + NameWithEscapes(Final("Units/tank.svm")) + "'";
            EXPECT_NE(run.output.find(burned), std::string::npos) << burned << "\n" << run.output;
            EXPECT_NE(run.output.find("1 file(s) burned, 0 failed"), std::string::npos) << run.output;
            std::set<std::string> listed;
            for (const auto& entry : fs::directory_iterator(Final("")))
                listed.insert(entry.path().filename().string());
            EXPECT_EQ(listed, std::set<std::string>{"Units"});
            EXPECT_TRUE(fs::is_regular_file(Final("Units/tank.svm")));
        }
    }

    // The runtime folder of the tools the test starts, where the burner's copies they make may run.
    test::ProgramRuntimeFolder m_runtime;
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
         "generic/units/hide.sgm", "generic/units/tank.sgm",
         // A merge file whose own name ends so is not named as a generic model; in a folder that
         // ends so, it is written.
         [&](const test::ToolRun& run, const std::string& name)
         {
             if (name.back() == 'm')
                 writes(run, name);
             else
                 EXPECT_NE(run.output.find("': a model file's name ends in its extension '.sgm'!"),
                           std::string::npos)
                     << run.output;
         }},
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
                                             F("interm/units/tank.sgm"), "#(" + test::Quoted(n) + ")"};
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
                row.which = std::string(command.what) + " '" + NameWithEscapes(row.name) +
                            (stands ? "' standing" : "' not standing");
                row.refusal = inFolder
                                  ? "the folder '" + NameWithEscapes(row.folder) + "' in the name '" +
                                        NameWithEscapes(row.name) + "' ends in " + ending.says +
                                        (ending.ending == '\r' ? " (as a line of a list" : ",")
                                  : "the name '" + NameWithEscapes(row.name) + "' ends in " + ending.says;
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
    EXPECT_NE(other.output.find(NameWithEscapes("'" + F("generic/units/tank.sgm") + "' and '" +
                                                F("generic/units/Tank.sgm") + "' would both write '" +
                                                F("final/units/tank.svm") + "'; nothing was burned")),
              std::string::npos)
        << other.output;
    EXPECT_TRUE(m_tree.Read("final/units/tank.svm") == final) << "the final file was replaced";

    const test::ToolRun neither = RunIn(ES_MAXSCRIPT_TOOL, {"grax_burner", F("generic/units/TANK.sgm")});
    EXPECT_EQ(neither.status, 1) << neither.output;
    EXPECT_NE(neither.output.find(
                  NameWithEscapes("'" + F("generic/units/TANK.sgm") + "' stands for both '" +
                                  F("generic/units/Tank.sgm") + "' and '" + F("generic/units/tank.sgm") +
                                  "', whose names differ only in letter case; nothing was burned")),
              std::string::npos)
        << neither.output;
    EXPECT_TRUE(m_tree.Read("final/units/tank.svm") == final) << "the final file was replaced";
    EXPECT_EQ(Contents(m_tree.Path()), before);

    // Nor does its own spelling while the other stands; once that is gone, it burns again.
    const test::ToolRun own = RunIn(ES_MAXSCRIPT_TOOL, {"grax_burner", F("generic/units/tank.sgm")});
    EXPECT_EQ(own.status, 1) << own.output;
    EXPECT_EQ(Contents(m_tree.Path()), before);
    fs::remove(F("generic/units/Tank.sgm"));
    const test::ToolRun again = RunIn(ES_MAXSCRIPT_TOOL, {"grax_burner", F("generic/units/tank.sgm")});
    EXPECT_EQ(again.status, 0) << again.output;
}

TEST_F(NameSpelling, TwinsAreRefusedWhicheverSpellingTheFinalFileHas)
{
    ExpectTwinsRefused();
}

TEST_F(NameSpelling, ABurnNamesFilesAsTheyStandOnDisk)
{
    ExpectNamesAsOnDisk();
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

// A folder spelt two ways holds two models: neither overwrites the other's final file, and a name
// spelt as none of them takes none, in a burn or a merge. Every file it stands for is named.
TEST_F(NameSpelling, AFolderSpeltTwoWaysHoldsTwoFiles)
{
    const test::ToolRun first = RunIn(ES_MAXSCRIPT_TOOL, {"grax_burner", F("generic/units/tank.sgm")});
    ASSERT_EQ(first.status, 0) << first.output;
    fs::create_directories(F("generic/Units"));
    m_tree.Write("generic/Units/tank.sgm", m_tree.Read("generic/units/tank.sgm") + "other");
    const std::string final = m_tree.Read("final/units/tank.svm");
    const std::string both = "' would both write '" + F("final/units/tank.svm") + "'; nothing was burned";
    const std::string twins = "'" + F("generic/Units/tank.sgm") + "' and '" + F("generic/units/tank.sgm") +
                              "', whose names differ only in letter case";
    struct Case
    {
        std::vector<std::string> args;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {{"grax_burner", F("generic/Units/tank.sgm")},
         "'" + F("generic/units/tank.sgm") + "' and '" + F("generic/Units/tank.sgm") + both},
        {{"grax_burner", F("generic/Units/*.sgm")},
         "'" + F("generic/units/tank.sgm") + "' and '" + F("generic/Units/tank.sgm") + both},
        {{"grax_burner", F("generic/UNITS/tank.sgm")},
         "'" + F("generic/UNITS/tank.sgm") + "' stands for both " + twins + "; nothing was burned"},
        {{"grax_animerge", F("generic/UNITS/tank.sgm"), F("interm/units/tank.sgm"), "#()"},
         "Merge: '" + F("generic/UNITS/tank.sgm") + "' stands for both " + twins + "!"},
    };
    const std::set<std::string> before = Contents(m_tree.Path());
    for (const Case& c : cases)
    {
        const test::ToolRun run = RunIn(ES_MAXSCRIPT_TOOL, c.args);
        EXPECT_EQ(run.status, 1) << c.args[1] << "\n" << run.output;
        EXPECT_NE(run.output.find(NameWithEscapes(c.shown)), std::string::npos) << c.shown << "\n"
                                                                                << run.output;
        EXPECT_TRUE(m_tree.Read("final/units/tank.svm") == final)
            << c.args[1] << ": the final file was replaced";
        EXPECT_EQ(Contents(m_tree.Path()), before) << c.args[1];
    }
    // Its own spelling burns again once the other folder is gone.
    fs::remove_all(F("generic/Units"));
    const test::ToolRun again = RunIn(ES_MAXSCRIPT_TOOL, {"grax_burner", F("generic/units/tank.sgm")});
    EXPECT_EQ(again.status, 0) << again.output;
}

// A name that three files or more answer to names them all.
TEST_F(NameSpelling, EveryFileANameStandsForIsNamed)
{
    fs::create_directories(F("generic/Units"));
    m_tree.Write("generic/Units/tank.sgm", m_tree.Read("generic/units/tank.sgm"));
    m_tree.Write("generic/units/Tank.sgm", m_tree.Read("generic/units/tank.sgm"));
    const std::string all = "'" + F("generic/Units/tank.sgm") + "', '" + F("generic/units/Tank.sgm") +
                            "' and '" + F("generic/units/tank.sgm") +
                            "', whose names differ only in letter case";
    const std::string name = F("generic/UNITS/TANK.sgm");
    const test::ToolRun burn = RunIn(ES_MAXSCRIPT_TOOL, {"grax_burner", name});
    EXPECT_EQ(burn.status, 1) << burn.output;
    EXPECT_NE(burn.output.find(NameWithEscapes("'" + name + "' stands for " + all + "; nothing was burned")),
              std::string::npos)
        << burn.output;
    const test::ToolRun merge =
        RunIn(ES_MAXSCRIPT_TOOL, {"grax_animerge", name, F("interm/units/tank.sgm"), "#()"});
    EXPECT_EQ(merge.status, 1) << merge.output;
    EXPECT_NE(merge.output.find(NameWithEscapes("Merge: '" + name + "' stands for " + all + "!")),
              std::string::npos)
        << merge.output;
    EXPECT_FALSE(fs::exists(F("final/units")));
}

// A merge, an export or an open-or-add of a name that two files answer to takes neither, as the
// burner does not: nothing is written.
TEST_F(NameSpelling, NoCommandTakesANameThatTwoFilesAnswerTo)
{
    m_tree.Write("generic/units/Tank.sgm", m_tree.Read("generic/units/tank.sgm"));
    fs::create_directories(F("out"));
    m_tree.Write("out/ref.sgm", "a");
    m_tree.Write("out/Ref.sgm", "b");
    m_tree.Write("src/Tri.obj", m_tree.Read("src/tri.obj"));
    const std::string tanks = "' stands for both '" + F("generic/units/Tank.sgm") + "' and '" +
                              F("generic/units/tank.sgm") + "', whose names differ only in letter case!";
    const std::string tris = "' stands for both '" + F("src/Tri.obj") + "' and '" + F("src/tri.obj") +
                             "', whose names differ only in letter case";
    const std::string refs = "' stands for both '" + F("out/Ref.sgm") + "' and '" + F("out/ref.sgm") +
                             "', whose names differ only in letter case";
    struct Case
    {
        const char* program;
        std::vector<std::string> args;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {ES_MAXSCRIPT_TOOL,
         {"grax_animerge", F("generic/units/TANK.sgm"), F("interm/units/tank.sgm"), "#()"},
         "Merge: '" + F("generic/units/TANK.sgm") + tanks},
        {ES_MAXSCRIPT_TOOL,
         {"grax_animerge", F("generic/units/m.sgm"), F("generic/units/TANK.sgm"), "#()"},
         "Merge: '" + F("generic/units/TANK.sgm") + tanks},
        {ES_EXPORT_TOOL, {F("src/tri.obj"), F("out/REF.sgm")}, "export: '" + F("out/REF.sgm") + refs},
        {ES_MAXSCRIPT_TOOL,
         {"grax_p4_openoradd", F("generic/units/TANK.sgm")},
         "PerforceMS: '" + F("generic/units/TANK.sgm") + tanks},
        {ES_MAXSCRIPT_TOOL,
         {"--scene", F("src/tri.obj"), "exportFile", F("out/REF.sgm")},
         "-- exportFile: '" + F("out/REF.sgm") + refs},
        {ES_MAXSCRIPT_TOOL,
         {"--scene", F("src/TRI.obj"), "exportFile", F("out/new.sgm")},
         "maxscript: '" + F("src/TRI.obj") + tris},
        {ES_MAXSCRIPT_TOOL,
         {"grax_pipeline_sourcetointermediate", F("src/TRI.obj")},
         "Pipeline: '" + F("src/TRI.obj") + tris},
        {ES_MAXSCRIPT_TOOL,
         {"grax_pipeline_sourcetogeneric", F("src/TRI.obj")},
         "Pipeline: '" + F("src/TRI.obj") + tris},
        {ES_MAXSCRIPT_TOOL,
         {"grax_pipeline_sourcetofinal", F("src/TRI.obj")},
         "Pipeline: '" + F("src/TRI.obj") + tris},
    };
    const std::set<std::string> before = Contents(m_tree.Path());
    for (const Case& c : cases)
    {
        const test::ToolRun run = RunIn(c.program, c.args);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(NameWithEscapes(c.shown)), std::string::npos) << c.shown << "\n"
                                                                                << run.output;
        EXPECT_EQ(Contents(m_tree.Path()), before) << c.shown;
    }
}

// The same tree on a disk that finds names in any letter case (a FAT card, a Windows share), where
// its pipeline.ini can name it; the burner where programs may run.
class OnCaseBlindDisk
{
protected:
    test::CaseBlindDisk m_disk{test::FolderTheIniCanName()};
    test::ProgramFolder m_programs;
};

class NameSpellingOnCaseBlindDisk : protected OnCaseBlindDisk, public NameSpelling
{
protected:
    NameSpellingOnCaseBlindDisk()
        : NameSpelling(m_disk.WhyNot().empty() ? m_disk.Path() : test::TemporaryFolder())
    {
    }
    void SetUp() override
    {
        ASSERT_EQ(m_disk.Failure(), "");
        if (!m_disk.WhyNot().empty())
            GTEST_SKIP() << "no disk that ignores letter case: " << m_disk.WhyNot();
        NameSpelling::SetUp();
    }

    // The burner, a large program, stays on the disk the tests run from: the small disk holds the tree.
    void PlaceBurner() override
    {
        ASSERT_FALSE(m_programs.Path().empty()) << m_programs.WhyNot();
        ASSERT_EQ(test::PlaceProgram(ES_BURNER_TOOL, m_programs.File("BurnerImp.exe")), "");
        std::string ini = m_tree.Read("pipeline.ini");
        const std::string setting = "burnerPath=burner\n";
        ASSERT_EQ(test::ReplaceFirst(ini, setting, "burnerPath=" + m_programs.Path() + "\n",
                                     m_tree.File("pipeline.ini")),
                  "");
        m_tree.Write("pipeline.ini", ini);
    }

    std::set<std::string> Listed(const std::string& folder) const
    {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(F(folder), ec))
            names.insert(entry.path().filename().string());
        return names;
    }
};

// Named in another case, the model is found by its spelling on disk: the burner burns it, and a
// merge or an export writes it anew under the name it had, with its log beside it so spelt.
TEST_F(NameSpellingOnCaseBlindDisk, TheSpellingOnDiskIsKept)
{
    const test::ToolRun burn = RunIn(ES_MAXSCRIPT_TOOL, {"grax_burner", F("generic/UNITS/TANK.sgm")});
    EXPECT_EQ(burn.status, 0) << burn.output;
    EXPECT_NE(burn.output.find("1 file(s) burned"), std::string::npos) << burn.output;
    EXPECT_EQ(Listed("final"), std::set<std::string>{"units"});
    EXPECT_EQ(Listed("final/units"), std::set<std::string>{"tank.svm"});

    const test::ToolRun merge = RunIn(
        ES_MAXSCRIPT_TOOL, {"grax_animerge", F("generic/Units/Tank.sgm"), F("interm/units/tank.sgm"), "#()"});
    EXPECT_EQ(merge.status, 0) << merge.output;
    EXPECT_EQ(Listed("generic"), std::set<std::string>{"units"});
    EXPECT_EQ(Listed("generic/units"), (std::set<std::string>{"tank.sgm", "tank.log"}));

    const test::ToolRun first = RunIn(ES_EXPORT_TOOL, {F("src/tri.obj"), F("out/ref.sgm")});
    ASSERT_EQ(first.status, 0) << first.output;
    const std::set<std::string> exported = Listed("out");
    const test::ToolRun again = RunIn(ES_EXPORT_TOOL, {F("src/tri.obj"), F("OUT/REF.SGM")});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(Listed("out"), exported);
    EXPECT_TRUE(exported.count("ref.sgm") && exported.count("ref.log")) << *exported.begin();
}

// Twin generic files on a disk that keeps case, their final folder on one that finds names in any
// case: the disk's own answer counts too.
class NameSpellingWithCaseBlindFinal : protected OnCaseBlindDisk, public NameSpelling
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_disk.Failure(), "");
        if (!m_disk.WhyNot().empty())
            GTEST_SKIP() << "no disk that ignores letter case: " << m_disk.WhyNot();
        NameSpelling::SetUp();
        std::string ini = m_tree.Read("pipeline.ini");
        const std::string setting = "DataFinal=final\n";
        ASSERT_EQ(test::ReplaceFirst(ini, setting, "DataFinal=" + m_disk.Path() + "/final\n",
                                     m_tree.File("pipeline.ini")),
                  "");
        m_tree.Write("pipeline.ini", ini);
        fs::create_directories(Final(""));
    }
    std::string Final(const std::string& name) const override { return m_disk.Path() + "/final/" + name; }
};

TEST_F(NameSpellingWithCaseBlindFinal, TwinsAreRefusedWhicheverSpellingTheFinalFileHas)
{
    ExpectTwinsRefused();
}

TEST_F(NameSpellingOnCaseBlindDisk, ABurnNamesFilesAsTheyStandOnDisk)
{
    ExpectNamesAsOnDisk();
}
