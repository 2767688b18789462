// One rule for the length of every name a tool takes: a full name of up to 250 bytes does its
// work, a longer one is refused before anything is made, with a message naming it, its length and
// the limit, exit status 1, no crash report and nothing left behind. One table of lengths and
// spellings runs through every tool and every command that takes a name: a name spelt with "."
// and ".." steps, relative or absolute, from a deep working folder or through a link, is measured
// and used as the file it leads to.
#include "commands/CommandTestModels.h"
#include "commands/CommandTree.h"
#include "commands/ScriptCommands.h"
#include "core/NameShown.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "max/MaxScript.h"
#include "support/ProgramFolder.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
namespace fs = std::filesystem;

constexpr size_t kLimit = 250;

// How the name is given to the tool.
enum class Spelling
{
    Full,          // the full name, run from the tree
    UpFromDeep,    // relative, "./" and "../" steps up from a working folder ~230 bytes deep
    ThroughDeep,   // the full name of that working folder, "/./", then "../" steps up from it
    UpThroughLink, // "../" steps up from a link to that working folder: they leave where it leads
};

struct Length
{
    size_t full;     // bytes of the full name
    size_t lastPart; // bytes of its last part, the ending included
    Spelling spelling = Spelling::Full;
};

// The one table: names that fit, names just past the limit and past the path buffers, a name no
// system takes, a long last part in a name that fits; then names at and just past the limit spelt
// with "." and ".." steps, whose spelling alone is past the path buffers.
const Length kLengths[] = {{250, 60},
                           {255, 60},
                           {256, 60},
                           {259, 60},
                           {260, 60},
                           {300, 60},
                           {5000, 60},
                           {300, 240},
                           {kLimit, 240},
                           {kLimit, 60, Spelling::UpFromDeep},
                           {251, 60, Spelling::UpFromDeep},
                           {kLimit, 60, Spelling::ThroughDeep},
                           {251, 60, Spelling::ThroughDeep},
                           {kLimit, 60, Spelling::UpThroughLink},
                           {251, 60, Spelling::UpThroughLink}};

// A name in the folder of exactly `length` bytes ending in `ending`, its folders made of parts of
// at most 100 bytes.
std::string NameOfLength(const std::string& folder, Length length, const std::string& ending)
{
    // The longest last part asked for that the name holds (a test folder is deep: a last part of
    // 240 bytes does not fit 250 under it).
    size_t lastPart = std::min(length.lastPart, length.full - folder.size() - 1);
    size_t middle = length.full - folder.size() - 1 - lastPart;
    // One byte alone cannot make a part (it would be an empty one, which the full name has not):
    // the last part takes it.
    if (middle == 1)
    {
        ++lastPart;
        middle = 0;
    }
    std::string name = folder + "/";
    while (middle > 0)
    {
        // A part takes its bytes and a separator; one byte alone cannot make a part.
        size_t part = std::min<size_t>(100, middle - 1);
        if (middle - (part + 1) == 1)
            --part;
        name += std::string(part, 'd') + "/";
        middle -= part + 1;
    }
    return name + std::string(lastPart - ending.size(), 'n') + ending;
}

// The name as the tool is given it, and the folder it is run from.
struct Given
{
    std::string name;
    std::string folder;
};

using test::Contents;

std::string ToolFolder(const char* program)
{
    return fs::path(program).parent_path().string();
}

// Whether the crash handler left a report of the process beside its program.
bool CrashReportOf(pid_t pid, const char* program)
{
    const std::string tag = "_" + std::to_string(pid) + "_";
    for (const auto& entry : fs::directory_iterator(ToolFolder(program)))
    {
        const std::string name = entry.path().filename().string();
        if (name.find(tag) != std::string::npos &&
            (name.ends_with("_ErrorLog.txt") || name.ends_with("_MiniDump.dmp")))
            return true;
    }
    return false;
}

struct ToolOutcome
{
    test::ToolRun run;
    bool crashReport = false;
};

// The tool run alone in a child that `prepare` sets up first.
ToolOutcome StartPrepared(const char* program, const std::vector<std::string>& args,
                          const std::function<void()>& prepare)
{
    const test::StartedTool started = test::StartTool(program, args, prepare);
    ToolOutcome result;
    result.run = test::FinishTool(started);
    result.crashReport = CrashReportOf(started.pid, program);
    return result;
}

ToolOutcome Start(const char* program, const std::vector<std::string>& args, const std::string& folder)
{
    return StartPrepared(program, args,
                         [&]
                         {
                             if (::chdir(folder.c_str()) != 0)
                                 ::_exit(126);
                         });
}

// The rule's message for a name, as given, whose full form has `length` bytes.
std::string TooLong(const std::string& given, size_t length)
{
    // The name is shown as every name is.
    return "the name '" + NameWithEscapes(given) + "' is too long (" + std::to_string(length) +
           " bytes as a full name, at most " + std::to_string(kLimit) + ")";
}

// What changed among the names: "+" before a name that came, "-" before one that went.
std::string Changes(const std::set<std::string>& before, const std::set<std::string>& after)
{
    std::string changes;
    for (const std::string& name : after)
        if (!before.count(name))
            changes += "+" + name + "\n";
    for (const std::string& name : before)
        if (!after.count(name))
            changes += "-" + name + "\n";
    return changes;
}

// How many tools of the table run at once: a row's cost is its tools' start-up, which keeps one
// core busy; more at once than a machine's cores only adds memory.
constexpr size_t kSideBySide = 8;

// What a name conversion asked in this process gives and says.
struct Converted
{
    bool converted = false;
    std::string target;
    std::string said; // the listener's text
};

// Asks the conversion for the source name from the working folder, as the script stand-in would.
Converted Convert(PrimitiveFunction conversion, const std::string& name, const std::string& folder)
{
    const test::ScopedCurrentFolder here(folder);
    ClearListener();
    String source(name.c_str());
    Value* args[] = {&source};
    Value* result = conversion(args, 1);
    Converted converted{result != &undefined, "", ListenerText()};
    if (converted.converted)
    {
        converted.target = result->to_string();
        delete result;
    }
    return converted;
}

// One project tree for the whole table, with a pipeline that names no server, the burner in its
// folder, an intermediate unit, its generic model and a scene. Each test leaves it as it found it;
// each row names its files in folders of its own ("r" and its number), so that rows run side by
// side.
class LongNames : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { MakeTree(test::FolderForTrees()); }
    // The tree in a fresh folder of `parent`.
    static void MakeTree(const std::string& parent)
    {
        s_tree = std::make_unique<test::TempFolder>(parent);
        // "RevControlPort=": no server, files are opened by the local stand-in.
        test::WritePipelineIni(Tree(), "");
        Tree().Write("pipeline.ini", Tree().Read("pipeline.ini") + "[p4]\nRevControlPort=\n");
        for (const char* folder : {"src", "interm/units", "generic/units", "final", "tools", "burner", "out"})
            fs::create_directories(F(folder));
        ASSERT_EQ(test::PlaceProgram(ES_BURNER_TOOL, F("burner/BurnerImp.exe")), "");
        auto* source = new FilePathHDRaw(false);
        ASSERT_TRUE(FilePath::AddAlias("TOOL", "HD", 99, source));
        const bool written = test::WriteUnitFile("TOOL:" + F("interm/units/tank.sgm"), {"walk"});
        FilePath::RemoveAlias("TOOL", "HD");
        ASSERT_TRUE(written);
        const test::ToolRun merged =
            test::RunTool(ES_MAXSCRIPT_TOOL,
                          {"grax_animerge", F("generic/units/tank.sgm"), F("interm/units/tank.sgm"), "#()"});
        ASSERT_EQ(merged.status, 0) << merged.output;
        Tree().Write("src/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        // A working folder about 230 bytes deep, and a link to it beside the tree's folders.
        s_deep = F("deep");
        for (s_deepSteps = 1; s_deep.size() < 230; ++s_deepSteps)
            s_deep += "/" + std::string(std::min<size_t>(60, 230 - s_deep.size()), 'w');
        fs::create_directories(s_deep);
        fs::create_directory_symlink(s_deep, F("up"));
        s_made = true;
    }
    static void TearDownTestSuite()
    {
        s_tree.reset();
        s_made = false;
    }
    // Every test of the table finds the tree as the one before it did, however that one ended: what
    // it made goes, and pipeline.ini comes back.
    void SetUp() override
    {
        ASSERT_TRUE(s_made) << "the table's tree could not be made";
        m_found = Contents(Tree().Path());
        m_ini = Tree().Read("pipeline.ini");
    }
    void TearDown() override
    {
        if (!s_made)
            return;
        Tree().Write("pipeline.ini", m_ini);
        std::error_code ignored;
        for (const std::string& name : Contents(Tree().Path()))
            if (!m_found.contains(name))
                fs::remove_all(name, ignored);
    }

    static const test::TempFolder& Tree() { return *s_tree; }
    static std::string F(const std::string& name) { return Tree().File(name); }

    // The row's own folder in one of the tree's.
    static std::string Row(const std::string& folder, size_t row)
    {
        return F(folder) + "/r" + std::to_string(row);
    }

    // The full name spelt as the length asks, and where the tool runs from.
    static Given Spell(const std::string& full, Spelling spelling)
    {
        const std::string inTree = full.substr(Tree().Path().size() + 1);
        std::string up;
        for (size_t i = 0; i < s_deepSteps; ++i)
            up += "../";
        switch (spelling)
        {
        case Spelling::Full:
            break;
        case Spelling::UpFromDeep:
            return {"./" + up + inTree, s_deep};
        case Spelling::ThroughDeep:
            return {s_deep + "/./" + up + inTree, Tree().Path()};
        case Spelling::UpThroughLink:
            return {F("up/") + up + inTree, Tree().Path()};
        }
        return {full, Tree().Path()};
    }

    // A copy of the tree's file at the name, with the folders it needs; false when no system
    // could hold the name.
    static bool Place(const std::string& from, const std::string& name)
    {
        std::error_code ec;
        fs::create_directories(fs::path(name).parent_path(), ec);
        return !ec && fs::copy_file(F(from), name, ec) && !ec;
    }

    // Asks for a run of the tool with the name in its place, spelt as the length asks (`args`
    // names it by its full name, bare or quoted as the tool reads a string, which is replaced); a name past
    // the limit must be refused, naming it as given, with nothing made. `works` judges the run of a name that
    // fits; one that is to make nothing says so in `makesNothing`. The runs are made by RunAsked.
    void Check(const char* program, const std::string& what, const std::string& name, Length length,
               std::vector<std::string> args, const std::function<void(const test::ToolRun&)>& works,
               bool makesNothing = false)
    {
        const Given given = Spell(name, length.spelling);
        for (std::string& arg : args)
            for (const auto& [from, to] :
                 {std::pair(test::Quoted(name), test::Quoted(given.name)), std::pair(name, given.name)})
                for (size_t at = arg.find(from); at != std::string::npos; at = arg.find(from, at + to.size()))
                    arg.replace(at, from.size(), to);
        const std::string which = what + " " + std::to_string(name.size()) + " as '" + given.name + "'";
        const bool refused = name.size() > kLimit;
        std::function<void(const test::ToolRun&)> judge = works;
        if (refused)
            judge = [given, length = name.size()](const test::ToolRun& run)
            {
                EXPECT_EQ(run.status, 1) << run.output;
                EXPECT_NE(run.output.find(TooLong(given.name, length)), std::string::npos)
                    << run.output.substr(0, 600);
            };
        (refused || makesNothing ? m_makingNothing : m_making)
            .push_back({program, args, given.folder,
                        [program, which, judge](const test::ToolRun& run, pid_t pid)
                        {
                            SCOPED_TRACE(which);
                            EXPECT_FALSE(pid > 0 && CrashReportOf(pid, program));
                            judge(run);
                        }});
    }

    // Makes the runs asked for: first those that must make nothing, side by side, the tree the
    // same after them all as before; then the others side by side.
    void RunAsked()
    {
        const std::set<std::string> before = Contents(Tree().Path());
        test::RunSideBySide(m_makingNothing, kSideBySide);
        EXPECT_EQ(Changes(before, Contents(Tree().Path())), "") << "made by runs that were to make nothing";
        test::RunSideBySide(m_making, kSideBySide);
        m_makingNothing.clear();
        m_making.clear();
    }

    // Points the project's DataFinal at the folder.
    static void UseFinalFolder(const std::string& folder)
    {
        std::string ini = Tree().Read("pipeline.ini");
        const size_t at = ini.find("DataFinal=");
        const size_t end = at == std::string::npos ? at : ini.find('\n', at);
        ASSERT_NE(end, std::string::npos)
            << "no line of DataFinal in '" << Tree().File("pipeline.ini") << "'";
        ini.replace(at, end - at, "DataFinal=" + folder);
        Tree().Write("pipeline.ini", ini);
    }

    // Removes what a test made in the folders: everything but the kept names.
    static void ClearAllBut(std::initializer_list<const char*> folders,
                            std::initializer_list<const char*> kept)
    {
        for (const char* folder : folders)
            for (const auto& entry : fs::directory_iterator(F(folder)))
                if (std::find(kept.begin(), kept.end(), entry.path().filename().string()) == kept.end())
                    fs::remove_all(entry.path());
    }

    static std::unique_ptr<test::TempFolder> s_tree;
    static std::string s_deep; // the deep working folder
    static size_t s_deepSteps; // its folders under the tree
    static bool s_made;        // whether the tree was made whole
    // The runtime folder of the tools the test starts, where the burner's copies they make may run.
    test::ProgramRuntimeFolder m_runtime;
    std::vector<test::SideBySideRun> m_makingNothing; // runs asked for that must make nothing
    std::vector<test::SideBySideRun> m_making;        // the others
    std::set<std::string> m_found;                    // the tree's names as the test found them
    std::string m_ini;                                // its pipeline.ini then
};

std::unique_ptr<test::TempFolder> LongNames::s_tree;
std::string LongNames::s_deep;
size_t LongNames::s_deepSteps = 0;
bool LongNames::s_made = false;

void Succeeds(const test::ToolRun& run, const std::string& what)
{
    EXPECT_EQ(run.status, 0) << what << "\n" << run.output;
}
} // namespace

TEST_F(LongNames, TheExportTakesEveryNameThatFitsAndRefusesTheRest)
{
    for (size_t row = 0; row < std::size(kLengths); ++row)
    {
        const Length length = kLengths[row];
        const std::string scene = NameOfLength(Row("src", row), length, ".obj");
        const bool placed = length.full <= kLimit && Place("src/tri.obj", scene);
        EXPECT_EQ(placed, length.full <= kLimit) << length.full;
        const std::string exported = Row("out", row) + ".sgm";
        Check(ES_EXPORT_TOOL, "export SCENE", scene, length,
              {"--timeout", test::kUnhurriedSeconds, scene, exported},
              [exported](const test::ToolRun& run)
              {
                  Succeeds(run, "export SCENE");
                  EXPECT_TRUE(fs::exists(exported));
              });
        Check(
            ES_EXPORT_TOOL, "export --list", scene, length,
            {"--timeout", test::kUnhurriedSeconds, "--list", scene},
            [](const test::ToolRun& run) { Succeeds(run, "export --list"); }, true);
        const std::string out = NameOfLength(Row("out", row), length, ".sgm");
        Check(ES_EXPORT_TOOL, "export OUT", out, length,
              {"--timeout", test::kUnhurriedSeconds, F("src/tri.obj"), out},
              [out, length](const test::ToolRun& run)
              {
                  Succeeds(run, "export OUT " + std::to_string(length.lastPart));
                  EXPECT_TRUE(fs::is_regular_file(out));
              });
    }
    RunAsked();
}

TEST_F(LongNames, TheHostsSceneAndExportFileTakeEveryNameThatFitsAndRefuseTheRest)
{
    for (size_t row = 0; row < std::size(kLengths); ++row)
    {
        const Length length = kLengths[row];
        const std::string scene = NameOfLength(Row("src", row), length, ".obj");
        ASSERT_EQ(length.full <= kLimit && Place("src/tri.obj", scene), length.full <= kLimit);
        Check(
            ES_MAXSCRIPT_TOOL, "maxscript --scene", scene, length, {"--scene", scene, "grax_burner_reset"},
            [](const test::ToolRun& run) { Succeeds(run, "maxscript --scene"); }, true);
        const std::string out = NameOfLength(Row("out", row), length, ".sgm");
        Check(ES_MAXSCRIPT_TOOL, "exportFile", out, length, {"--scene", F("src/tri.obj"), "exportFile", out},
              [out, length](const test::ToolRun& run)
              {
                  Succeeds(run, "exportFile " + std::to_string(length.lastPart));
                  EXPECT_TRUE(fs::is_regular_file(out));
              });
    }
    RunAsked();
}

// A name relative to the working folder is counted as the full name the tool uses.
TEST_F(LongNames, ARelativeNameIsCountedWithTheWorkingFolder)
{
    const std::string full = NameOfLength(F("out"), {256, 60}, ".sgm");
    const std::string relative = full.substr(Tree().Path().size() + 1);
    m_makingNothing.push_back(
        {ES_EXPORT_TOOL,
         {"--timeout", test::kUnhurriedSeconds, F("src/tri.obj"), relative},
         Tree().Path(),
         [relative](const test::ToolRun& run, pid_t)
         {
             EXPECT_EQ(run.status, 1) << run.output;
             EXPECT_NE(run.output.find("export: " + TooLong(relative, 256) + "\n"), std::string::npos)
                 << run.output;
         }});
    RunAsked();
}

TEST_F(LongNames, TheMergeTakesEveryNameThatFitsAndRefusesTheRestWritingNothing)
{
    for (size_t row = 0; row < std::size(kLengths); ++row)
    {
        const Length length = kLengths[row];
        const std::string merge = NameOfLength(Row("generic/units", row), length, ".sgm");
        Check(ES_MAXSCRIPT_TOOL, "grax_animerge MERGE", merge, length,
              {"grax_animerge", merge, F("interm/units/tank.sgm"), "#()"},
              [merge, length](const test::ToolRun& run)
              {
                  Succeeds(run, "grax_animerge MERGE " + std::to_string(length.lastPart));
                  EXPECT_TRUE(fs::is_regular_file(merge));
              });
        const std::string model = NameOfLength(Row("interm/units", row), length, ".sgm");
        ASSERT_EQ(length.full <= kLimit && Place("interm/units/tank.sgm", model), length.full <= kLimit);
        const std::string generic = Row("generic/units", row);
        Check(ES_MAXSCRIPT_TOOL, "grax_animerge MODEL", model, length,
              {"grax_animerge", generic + "m.sgm", model, "#()"},
              [](const test::ToolRun& run) { Succeeds(run, "grax_animerge MODEL"); });
        Check(ES_MAXSCRIPT_TOOL, "grax_animerge ANIM", model, length,
              {"grax_animerge", generic + "a.sgm", F("interm/units/tank.sgm"), model},
              [](const test::ToolRun& run) { Succeeds(run, "grax_animerge ANIM"); });
        Check(ES_MAXSCRIPT_TOOL, "grax_animerge #(ANIM)", model, length,
              {"grax_animerge", generic + "l.sgm", F("interm/units/tank.sgm"),
               "#(" + test::Quoted(model) + ")"},
              [](const test::ToolRun& run) { Succeeds(run, "grax_animerge #(ANIM)"); });
    }
    RunAsked();
}

TEST_F(LongNames, TheBurnerAndOpenOrAddTakeEveryNameThatFitsAndRefuseTheRest)
{
    for (size_t row = 0; row < std::size(kLengths); ++row)
    {
        const Length length = kLengths[row];
        const std::string generic = NameOfLength(Row("generic/units", row), length, ".sgm");
        ASSERT_EQ(length.full <= kLimit && Place("generic/units/tank.sgm", generic), length.full <= kLimit);
        Check(ES_MAXSCRIPT_TOOL, "grax_burner", generic, length, {"grax_burner", generic},
              [length](const test::ToolRun& run)
              { Succeeds(run, "grax_burner " + std::to_string(length.lastPart)); });
        Check(
            ES_MAXSCRIPT_TOOL, "grax_p4_openoradd", generic, length, {"grax_p4_openoradd", generic},
            [](const test::ToolRun& run) { Succeeds(run, "grax_p4_openoradd"); }, true);
    }
    RunAsked();
    ClearAllBut({"generic/units", "final"}, {"tank.sgm", "tank.log"});

    // With a final folder longer than the generic one, the final name has the table's length and
    // the generic name is shorter: one within the rule whose final name is past it is not
    // burned, naming the final name, and nothing is made.
    const std::string longFinal = "final/" + std::string(20, 'f');
    fs::create_directories(F(longFinal));
    UseFinalFolder(longFinal);
    for (size_t row = 0; row < std::size(kLengths); ++row)
    {
        const Length length = kLengths[row];
        const size_t longer = F(longFinal).size() - F("generic").size();
        const std::string within = NameOfLength(
            Row("generic/units", row), {length.full - longer, length.lastPart, length.spelling}, ".sgm");
        const std::string final =
            F(longFinal) + within.substr(F("generic").size(), within.size() - F("generic").size() - 4) +
            ".svm";
        ASSERT_EQ(final.size(), length.full);
        ASSERT_EQ(within.size() <= kLimit && Place("generic/units/tank.sgm", within),
                  within.size() <= kLimit);
        Check(
            ES_MAXSCRIPT_TOOL, "grax_burner FINAL", within, length, {"grax_burner", within},
            [final, longFinal](const test::ToolRun& run)
            {
                if (final.size() <= kLimit)
                {
                    Succeeds(run, "grax_burner FINAL");
                    EXPECT_TRUE(fs::is_regular_file(final));
                    return;
                }
                EXPECT_EQ(run.status, 1) << run.output;
                EXPECT_NE(run.output.find(" into its final file: " + TooLong(final, final.size())),
                          std::string::npos)
                    << run.output;
                EXPECT_TRUE(fs::is_empty(F(longFinal)));
            },
            final.size() > kLimit);
    }
    RunAsked();
}

// The readers are tools; the name conversions are script commands, asked here in the test's own
// process from the folder the name is spelt from.
TEST_F(LongNames, TheReadersAndTheNameConversionsTakeEveryNameThatFitsAndRefuseTheRest)
{
    for (size_t row = 0; row < std::size(kLengths); ++row)
    {
        const Length length = kLengths[row];
        const std::string generic = NameOfLength(Row("generic/units", row), length, ".sgm");
        ASSERT_EQ(length.full <= kLimit && Place("generic/units/tank.sgm", generic), length.full <= kLimit);
        Check(
            ES_MODELINFO_TOOL, "modelinfo --generic", generic, length, {"--generic", generic},
            [](const test::ToolRun& run) { Succeeds(run, "modelinfo"); }, true);
        Check(
            ES_CHUNKDUMP_TOOL, "chunkdump", generic, length, {generic},
            [](const test::ToolRun& run) { Succeeds(run, "chunkdump"); }, true);
    }
    RunAsked();
    ClearAllBut({"generic/units"}, {"tank.sgm", "tank.log"});

    for (const Length length : kLengths)
    {
        // The target name has the table's length: a source within the rule whose target is past it
        // is refused naming the target.
        const std::tuple<PrimitiveFunction, const char*, const char*> conversions[] = {
            {grax_pipeline_sourcetointermediate_cf, "grax_pipeline_sourcetointermediate", "interm"},
            {grax_pipeline_sourcetogeneric_cf, "grax_pipeline_sourcetogeneric", "generic"},
            {grax_pipeline_sourcetofinal_cf, "grax_pipeline_sourcetofinal", "final"}};
        for (const auto& [function, conversion, folder] : conversions)
        {
            const size_t longer = F(folder).size() - F("src").size();
            const std::string source =
                NameOfLength(F("src"), {length.full - longer, length.lastPart, length.spelling}, ".max");
            const std::string target = F(folder) + source.substr(F("src").size());
            const Given given = Spell(source, length.spelling);
            const bool full = given.name[0] == '/';
            SCOPED_TRACE(std::string(conversion) + " " + std::to_string(source.size()) + " as '" +
                         given.name + "'");
            const std::set<std::string> before = Contents(Tree().Path());
            const Converted run = Convert(function, given.name, given.folder);
            EXPECT_EQ(run.converted, full && source.size() <= kLimit && target.size() <= kLimit) << run.said;
            if (source.size() > kLimit)
                EXPECT_EQ(run.said, "Pipeline: " + TooLong(given.name, source.size()) + "\n");
            // A source is named by its full name, never relative to the working folder.
            else if (!full)
                EXPECT_NE(run.said.find("' is not a full file name\n"), std::string::npos) << run.said;
            else if (target.size() <= kLimit)
                EXPECT_EQ(run.target, target);
            else
                EXPECT_EQ(run.said, "Pipeline: " + TooLong(target, target.size()) + "\n");
            EXPECT_EQ(Changes(before, Contents(Tree().Path())), "");
        }
    }
}

namespace
{
// Where a relative name would land if the root stood for the working folder: its first folder
// under the root and the file itself.
struct RootTrace
{
    std::string folder;
    std::string file;
    bool folderBefore = false;
};

RootTrace TraceAtRoot(const std::string& relative)
{
    std::string rest = relative;
    while (rest.starts_with("../"))
        rest.erase(0, 3);
    RootTrace trace{"/" + rest.substr(0, rest.find('/')), "/" + rest};
    trace.folderBefore = fs::exists(trace.folder);
    return trace;
}
} // namespace

// Started in a working folder that was removed (a clean or sync removed it and made it again),
// every tool and command refuses a relative name, saying the working folder is gone, and writes
// nothing anywhere, in the tree or at the root; the same name given in full works from there.
TEST_F(LongNames, ARelativeNameWhereTheWorkingFolderIsGoneIsRefusedAndAFullOneWorks)
{
    std::filesystem::create_directories(F("src/units"));
    Tree().Write("src/units/tri.max", "");
    const struct
    {
        const char* program;
        std::vector<std::string> args; // the name, relative to the removed folder, first spelt "@"
        std::string name;              // the name in the tree
        std::string made;              // what the run with the full name makes, if anything
    } cases[] = {
        {ES_EXPORT_TOOL, {"@", F("out/tri.sgm")}, "src/tri.obj", "out/tri.sgm"},
        {ES_EXPORT_TOOL, {F("src/tri.obj"), "@"}, "out/tri.sgm", "out/tri.sgm"},
        {ES_EXPORT_TOOL, {"--list", "@"}, "src/tri.obj", ""},
        {ES_MAXSCRIPT_TOOL, {"--scene", "@", "grax_burner_reset"}, "src/tri.obj", ""},
        {ES_MAXSCRIPT_TOOL, {"--scene", F("src/tri.obj"), "exportFile", "@"}, "out/tri.sgm", "out/tri.sgm"},
        {ES_MAXSCRIPT_TOOL,
         {"grax_animerge", "@", F("interm/units/tank.sgm"), "#()"},
         "generic/units/m.sgm",
         "generic/units/m.sgm"},
        {ES_MAXSCRIPT_TOOL,
         {"grax_animerge", F("generic/units/m.sgm"), "@", "#()"},
         "interm/units/tank.sgm",
         "generic/units/m.sgm"},
        {ES_MAXSCRIPT_TOOL,
         {"grax_animerge", F("generic/units/m.sgm"), F("interm/units/tank.sgm"), "@"},
         "interm/units/tank.sgm",
         "generic/units/m.sgm"},
        {ES_MAXSCRIPT_TOOL, {"grax_burner", "@"}, "generic/units/tank.sgm", "final/units/tank.svm"},
        {ES_MAXSCRIPT_TOOL, {"grax_p4_openoradd", "@"}, "generic/units/tank.sgm", ""},
        {ES_MAXSCRIPT_TOOL, {"grax_pipeline_sourcetointermediate", "@"}, "src/units/tri.max", ""},
        {ES_MAXSCRIPT_TOOL, {"grax_pipeline_sourcetogeneric", "@"}, "src/units/tri.max", ""},
        {ES_MAXSCRIPT_TOOL, {"grax_pipeline_sourcetofinal", "@"}, "src/units/tri.max", ""},
        {ES_MODELINFO_TOOL, {"--generic", "@"}, "generic/units/tank.sgm", ""},
        {ES_CHUNKDUMP_TOOL, {"@"}, "generic/units/tank.sgm", ""},
    };
    const std::string gone = F("gone");
    // Each run stands in a folder removed under it; the tools it starts inherit it.
    const auto inRemovedFolder = [&](const char* program, const std::vector<std::string>& args)
    {
        return StartPrepared(program, args,
                             [&]
                             {
                                 if (::mkdir(gone.c_str(), 0755) != 0 || ::chdir(gone.c_str()) != 0 ||
                                     ::rmdir(gone.c_str()) != 0)
                                     ::_exit(126);
                             });
    };
    const auto spelt = [](std::vector<std::string> args, const std::string& name)
    {
        for (std::string& arg : args)
            if (arg == "@")
                arg = name;
        return args;
    };
    for (const auto& c : cases)
    {
        const std::string relative = "../" + c.name;
        const std::string what = std::string(c.program) + " " + spelt(c.args, relative).front() + " ...";
        SCOPED_TRACE(what);
        const std::set<std::string> before = Contents(Tree().Path());
        const RootTrace atRoot = TraceAtRoot(relative);
        const ToolOutcome refused = inRemovedFolder(c.program, spelt(c.args, relative));
        EXPECT_EQ(refused.run.status, 1) << refused.run.output;
        EXPECT_NE(refused.run.output.find("cannot find the working folder, which the name '" + relative +
                                          "' is relative to: No such file or directory"),
                  std::string::npos)
            << refused.run.output;
        EXPECT_FALSE(refused.crashReport);
        EXPECT_EQ(Contents(Tree().Path()), before);
        EXPECT_EQ(fs::exists(atRoot.folder), atRoot.folderBefore) << atRoot.folder;
        EXPECT_FALSE(fs::exists(atRoot.file)) << atRoot.file;

        const ToolOutcome full = inRemovedFolder(c.program, spelt(c.args, F(c.name)));
        EXPECT_EQ(full.run.status, 0) << full.run.output;
        EXPECT_FALSE(full.crashReport);
        EXPECT_TRUE(c.made.empty() || fs::is_regular_file(F(c.made))) << c.made;
        ClearAllBut({"generic/units", "interm/units", "out", "final"}, {"tank.sgm", "tank.log"});
    }
}

// A ".." after a folder that is not there, or after a file, fails as the system's open of the name
// fails: the readers do not take the file the text would lead to once cut.
TEST_F(LongNames, TheReadersFailADotDotAfterAFolderThatIsNotThere)
{
    const struct
    {
        std::string name;
        const char* cause;
    } cases[] = {{"generic/nothere/../units/tank.sgm", "No such file or directory"},
                 {"generic/units/tank.sgm/../tank.sgm", "Not a directory"}};
    for (const auto& c : cases)
    {
        const ToolOutcome chunkdump = Start(ES_CHUNKDUMP_TOOL, {c.name}, Tree().Path());
        EXPECT_EQ(chunkdump.run.status, 1) << c.name;
        EXPECT_EQ(chunkdump.run.output, "error: cannot open '" + c.name + "': " + c.cause + "\n");
        const ToolOutcome modelinfo = Start(ES_MODELINFO_TOOL, {"--generic", c.name}, Tree().Path());
        EXPECT_EQ(modelinfo.run.status, 1) << c.name;
        EXPECT_EQ(modelinfo.run.output, "modelinfo: cannot open '" + c.name + "': not a readable file\n");
    }
    // Through a folder that is there, the same spelling reads the file.
    const std::string there = "generic/units/../units/tank.sgm";
    EXPECT_EQ(Start(ES_CHUNKDUMP_TOOL, {there}, Tree().Path()).run.status, 0);
    EXPECT_EQ(Start(ES_MODELINFO_TOOL, {"--generic", there}, Tree().Path()).run.status, 0);
}

// A tool opens, or writes, the very name it measured. Test builds of the tools make a link lead
// to a folder whose names are past the path buffers just after the name through it is measured: a
// tool that folded the name it was given again would meet the long name (and the file layer's
// traps), not the file it measured.
TEST_F(LongNames, AToolUsesTheNameItMeasuredThoughALinkChangesAfterwards)
{
    fs::create_directories(F("near/by"));
    std::string far = F("far");
    while (far.size() < 300)
        far += "/" + std::string(60, 'f');
    fs::create_directories(far + "/by");
    fs::copy_file(F("generic/units/tank.sgm"), F("near/tank.sgm"));
    // What the long name holds would fail both readers.
    Tree().Write(far.substr(Tree().Path().size() + 1) + "/tank.sgm", "not a model");
    const std::string link = F("flip");
    const struct
    {
        const char* program;
        std::vector<std::string> args;
        std::string measured; // the full name the tool measures, through the link
        std::string made;     // what it writes there, if anything
    } cases[] = {
        {ES_CHUNKDUMP_FLIP, {link + "/../tank.sgm"}, F("near/tank.sgm"), ""},
        {ES_MODELINFO_FLIP, {"--generic", link + "/../tank.sgm"}, F("near/tank.sgm"), ""},
        {ES_EXPORT_FLIP, {F("src/tri.obj"), link + "/../tri.sgm"}, F("near/tri.sgm"), F("near/tri.sgm")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.program);
        fs::remove(link);
        fs::create_directory_symlink(F("near/by"), link);
        const std::string target = far + "/by";
        // Set here, not in the child: a child of a process with threads should not allocate.
        const ToolOutcome run = [&]
        {
            const test::ScopedVariable measured("ES_TEST_FLIP_MEASURED", c.measured.c_str());
            const test::ScopedVariable flipped("ES_TEST_FLIP_LINK", link.c_str());
            const test::ScopedVariable to("ES_TEST_FLIP_TARGET", target.c_str());
            return Start(c.program, c.args, Tree().Path());
        }();
        EXPECT_EQ(run.run.status, 0) << run.run.output;
        EXPECT_FALSE(run.crashReport);
        // The link was changed: the run met the name measured only.
        EXPECT_EQ(fs::read_symlink(link).string(), far + "/by");
        EXPECT_TRUE(c.made.empty() || fs::is_regular_file(c.made)) << c.made;
        EXPECT_FALSE(fs::exists(far + "/tri.sgm"));
    }
}

// Every folder pipeline.ini names, around its limit (250 to 262 bytes as a full folder with its
// separator), through a burn and a merge: each is done, or refused with the folder's limit, or with
// the name rule where a name the command is given, or a file it writes, lies in a folder too deep to
// hold it; never a trap, never a crash file beside the tool or in the burner's copy folder.
// Every folder key of pipeline.ini at 250 to 262 bytes, one test each so that each stays short.
class PipelineFolderAtTheLimit : public LongNames,
                                 public ::testing::WithParamInterface<std::tuple<const char*, size_t>>
{
protected:
    // pipeline.ini names the table's folders by their full names.
    static void SetUpTestSuite() { MakeTree(test::FolderTheIniCanName()); }
};

TEST_P(PipelineFolderAtTheLimit, IsTakenOrRefusedWithIt)
{
    const std::string key = std::get<0>(GetParam());
    const size_t length = std::get<1>(GetParam());
    // The runtime folder, where the burner's copy runs, and the state folder, where its crash files
    // would go.
    const test::ProgramFolder runFolder;
    ASSERT_FALSE(runFolder.Path().empty()) << runFolder.WhyNot();
    const std::string run = runFolder.Path();
    const test::ScopedVariable runtime("XDG_RUNTIME_DIR", run.c_str());
    const test::ScopedVariable state("XDG_STATE_HOME", run.c_str());
    const std::string ini = Tree().Read("pipeline.ini");
    const auto crashFiles = [&]
    {
        size_t count = 0;
        for (const std::string& name : Contents(run))
            count += name.ends_with("_ErrorLog.txt") || name.ends_with("_MiniDump.dmp");
        return count;
    };
    const std::string nameRule = " bytes as a full name, at most 250)";
    const std::string which = key + " " + std::to_string(length);
    // An absolute folder of `length` bytes with its separator, there on disk with what the
    // runs need of it.
    const std::string folder = NameOfLength(F("long"), {length - 1, 60}, "");
    ASSERT_EQ(folder.size() + 1, length);
    // A final folder that is not there yet, as in a freshly synced tree: a burn that can write
    // nothing into it leaves none.
    if (key != "DataFinal")
        fs::create_directories(folder + "/units");
    if (key == "DataGeneric" || key == "DataIntermediate")
        fs::copy_file(F(key == "DataGeneric" ? "generic/units/tank.sgm" : "interm/units/tank.sgm"),
                      folder + "/units/tank.sgm");
    if (key == "burnerPath")
        fs::create_hard_link(F("burner/BurnerImp.exe"), folder + "/BurnerImp.exe");
    std::string text = ini;
    const size_t at = text.find("\n" + key + "=");
    if (at != std::string::npos)
        text.replace(at + 1, text.find('\n', at + 1) - at - 1, key + "=" + folder);
    else if (key == "DataExtra")
        // Blanks part the entries of DataExtra, and TMPDIR's name may hold one: the folder is given
        // from the tree, which it is made absolute against.
        text.insert(text.find("Parent=\n") + 8,
                    "DataExtra=" + folder.substr(Tree().Path().size() + 1) + "\n");
    else
        text = "[bugreport]\nExePath=" + folder + "\n" + text;
    Tree().Write("pipeline.ini", text);

    const std::string generic = key == "DataGeneric" ? folder : F("generic");
    const std::string interm = key == "DataIntermediate" ? folder : F("interm");
    const struct
    {
        std::vector<std::string> args;
        bool givenInFolder; // a name it is given lies in the folder
    } commands[] = {
        {{"grax_burner", generic + "/units/tank.sgm"}, key == "DataGeneric"},
        {{"grax_animerge", generic + "/units/m.sgm", interm + "/units/tank.sgm", "#()"},
         key == "DataGeneric" || key == "DataIntermediate"},
    };
    // The two at once: they share nothing they write.
    std::vector<test::StartedTool> started;
    for (const auto& command : commands)
        started.push_back(test::StartTool(ES_MAXSCRIPT_TOOL, command.args,
                                          [&]
                                          {
                                              if (::chdir(Tree().Path().c_str()) != 0)
                                                  ::_exit(126);
                                          }));
    for (size_t i = 0; i < started.size(); ++i)
    {
        const test::ToolRun done = test::FinishTool(started[i]);
        const std::string& output = done.output;
        EXPECT_FALSE(CrashReportOf(started[i].pid, ES_MAXSCRIPT_TOOL)) << which;
        if (length > 257 && !commands[i].givenInFolder)
        {
            EXPECT_EQ(done.status, 1) << which << "\n" << output;
            EXPECT_NE(output.find("Pipeline: '" + NameWithEscapes(F("pipeline.ini")) + "': the folder '" +
                                  NameWithEscapes(folder) + "' of '" + key + "' in ["),
                      std::string::npos)
                << which << "\n"
                << output.substr(0, 800);
            EXPECT_NE(output.find("] is too long (" + std::to_string(length) +
                                  " bytes as a full folder with its separator, at most 257)\n"),
                      std::string::npos)
                << which << "\n"
                << output.substr(0, 800);
        }
        else if (done.status != 0 || commands[i].givenInFolder)
        {
            // A name given, or a file written, in the folder is past the name rule.
            EXPECT_EQ(done.status, 1) << which << "\n" << output;
            EXPECT_NE(output.find(nameRule), std::string::npos) << which << "\n" << output.substr(0, 800);
            EXPECT_TRUE(commands[i].givenInFolder || key == "DataFinal") << which << "\n"
                                                                         << output.substr(0, 800);
        }
    }
    EXPECT_EQ(crashFiles(), 0u) << which;
    if (key == "DataFinal")
    {
        EXPECT_FALSE(fs::exists(F("long"))) << which;
    }
}

// The ends, the last length taken and the first ones refused (a final folder of 257 to 259 bytes
// without its separator once ended the burner by an assertion).
INSTANTIATE_TEST_SUITE_P(
    EveryKey, PipelineFolderAtTheLimit,
    ::testing::Combine(::testing::Values("DataSource", "DataSourceShared", "DataBurn", "DataIntermediate",
                                         "DataGeneric", "DataFinal", "DataPreview", "LocaleFolder",
                                         "DataExtra", "ToolsData", "burnerPath", "ExePath"),
                       ::testing::Range(size_t(250), size_t(263))),
    [](const auto& info)
    { return std::string(std::get<0>(info.param)) + "_" + std::to_string(std::get<1>(info.param)); });
