// One rule for the length of every name a tool takes: a full name of up to 250 bytes does its
// work, a longer one is refused before anything is made, with a message naming it, its length and
// the limit, exit status 1, no crash report and nothing left behind. One table of lengths and
// spellings runs through every tool and every command that takes a name: a name spelt with "."
// and ".." steps, relative or absolute, from a deep working folder or through a link, is measured
// and used as the file it leads to.
#include "commands/CommandTestModels.h"
#include "commands/CommandTree.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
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
    const size_t lastPart = std::min(length.lastPart, length.full - folder.size() - 1);
    size_t middle = length.full - folder.size() - 1 - lastPart;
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

// Every file and folder under the folder, by name.
std::set<std::string> Contents(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        names.insert(it->path().string());
    return names;
}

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

ToolOutcome Start(const char* program, const std::vector<std::string>& args, const std::string& folder)
{
    const test::StartedTool started = test::StartTool(program, args,
                                                      [&]
                                                      {
                                                          if (::chdir(folder.c_str()) != 0)
                                                              ::_exit(126);
                                                      });
    ToolOutcome result;
    result.run = test::FinishTool(started);
    result.crashReport = CrashReportOf(started.pid, program);
    return result;
}

// A project tree with a pipeline that names no server, the burner in its folder, an intermediate
// unit, its generic model and a scene.
class LongNames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // "RevControlPort=": no server, files are opened by the local stand-in.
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
        const test::ToolRun merged =
            test::RunTool(ES_MAXSCRIPT_TOOL, "grax_animerge " + F("generic/units/tank.sgm") + " " +
                                                 F("interm/units/tank.sgm") + " '#()'");
        ASSERT_EQ(merged.status, 0) << merged.output;
        m_tree.Write("src/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        // A working folder about 230 bytes deep, and a link to it beside the tree's folders.
        m_deep = F("deep");
        for (m_deepSteps = 1; m_deep.size() < 230; ++m_deepSteps)
            m_deep += "/" + std::string(std::min<size_t>(60, 230 - m_deep.size()), 'w');
        fs::create_directories(m_deep);
        fs::create_directory_symlink(m_deep, F("up"));
    }

    std::string F(const std::string& name) const { return m_tree.File(name); }

    // The full name spelt as the length asks, and where the tool runs from.
    Given Spell(const std::string& full, Spelling spelling) const
    {
        const std::string inTree = full.substr(m_tree.Path().size() + 1);
        std::string up;
        for (size_t i = 0; i < m_deepSteps; ++i)
            up += "../";
        switch (spelling)
        {
        case Spelling::Full:
            break;
        case Spelling::UpFromDeep:
            return {"./" + up + inTree, m_deep};
        case Spelling::ThroughDeep:
            return {m_deep + "/./" + up + inTree, m_tree.Path()};
        case Spelling::UpThroughLink:
            return {F("up/") + up + inTree, m_tree.Path()};
        }
        return {full, m_tree.Path()};
    }

    // A copy of the tree's file at the name, with the folders it needs; false when no system
    // could hold the name.
    bool Place(const std::string& from, const std::string& name) const
    {
        std::error_code ec;
        fs::create_directories(fs::path(name).parent_path(), ec);
        return !ec && fs::copy_file(F(from), name, ec) && !ec;
    }

    // Runs the tool with the name in its place, spelt as the length asks (`args` names it by its
    // full name, which is replaced); a name past the limit must be refused, naming it as given,
    // with nothing made. `works` checks the run of a name that fits.
    void Check(const char* program, const std::string& what, const std::string& name, Length length,
               std::vector<std::string> args, const std::function<void(const test::ToolRun&)>& works)
    {
        const Given given = Spell(name, length.spelling);
        for (std::string& arg : args)
            for (size_t at = arg.find(name); at != std::string::npos;
                 at = arg.find(name, at + given.name.size()))
                arg.replace(at, name.size(), given.name);
        const std::string which = what + " " + std::to_string(name.size()) + " as '" + given.name + "'";
        const std::set<std::string> before = Contents(m_tree.Path());
        const ToolOutcome run = Start(program, args, given.folder);
        EXPECT_FALSE(run.crashReport) << which;
        if (name.size() <= kLimit)
        {
            SCOPED_TRACE(which);
            works(run.run);
            return;
        }
        EXPECT_EQ(run.run.status, 1) << which << "\n" << run.run.output;
        EXPECT_NE(run.run.output.find("the name '" + given.name + "' is too long (" +
                                      std::to_string(name.size()) + " bytes as a full name, at most 250)"),
                  std::string::npos)
            << which << "\n"
            << run.run.output.substr(0, 600);
        EXPECT_EQ(Contents(m_tree.Path()), before) << which;
    }

    // Points the project's DataFinal at the folder.
    void UseFinalFolder(const std::string& folder) const
    {
        std::string ini = m_tree.Read("pipeline.ini");
        const size_t at = ini.find("DataFinal=");
        ini.replace(at, ini.find('\n', at) - at, "DataFinal=" + folder);
        m_tree.Write("pipeline.ini", ini);
    }

    // Empties the scene's and the export's folders, keeping the scene.
    void ResetSceneFolders() const
    {
        for (const char* folder : {"out", "src"})
        {
            fs::remove_all(F(folder));
            fs::create_directories(F(folder));
        }
        m_tree.Write("src/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    }

    // Removes what a case made in the folders: everything but the kept names.
    void ClearAllBut(std::initializer_list<const char*> folders,
                     std::initializer_list<const char*> kept) const
    {
        for (const char* folder : folders)
            for (const auto& entry : fs::directory_iterator(F(folder)))
                if (std::find(kept.begin(), kept.end(), entry.path().filename().string()) == kept.end())
                    fs::remove_all(entry.path());
    }

    test::TempFolder m_tree;
    std::string m_deep;     // the deep working folder
    size_t m_deepSteps = 0; // its folders under the tree
};

void Succeeds(const test::ToolRun& run, const std::string& what)
{
    EXPECT_EQ(run.status, 0) << what << "\n" << run.output;
}
} // namespace

TEST_F(LongNames, TheExportTakesEveryNameThatFitsAndRefusesTheRest)
{
    for (const Length length : kLengths)
    {
        const std::string scene = NameOfLength(F("src"), length, ".obj");
        const bool placed = length.full <= kLimit && Place("src/tri.obj", scene);
        EXPECT_EQ(placed, length.full <= kLimit) << length.full;
        Check(ES_EXPORT_TOOL, "export SCENE", scene, length, {scene, F("out/tri.sgm")},
              [&](const test::ToolRun& run)
              {
                  Succeeds(run, "export SCENE");
                  EXPECT_TRUE(fs::exists(F("out/tri.sgm")));
              });
        Check(ES_EXPORT_TOOL, "export --list", scene, length, {"--list", scene},
              [&](const test::ToolRun& run) { Succeeds(run, "export --list"); });
        const std::string out = NameOfLength(F("out"), length, ".sgm");
        Check(ES_EXPORT_TOOL, "export OUT", out, length, {F("src/tri.obj"), out},
              [&](const test::ToolRun& run)
              {
                  Succeeds(run, "export OUT " + std::to_string(length.lastPart));
                  EXPECT_TRUE(fs::is_regular_file(out));
              });
        ResetSceneFolders();
    }
}

TEST_F(LongNames, TheHostsSceneAndExportFileTakeEveryNameThatFitsAndRefuseTheRest)
{
    for (const Length length : kLengths)
    {
        const std::string scene = NameOfLength(F("src"), length, ".obj");
        ASSERT_EQ(length.full <= kLimit && Place("src/tri.obj", scene), length.full <= kLimit);
        Check(ES_MAXSCRIPT_TOOL, "maxscript --scene", scene, length, {"--scene", scene, "grax_burner_reset"},
              [&](const test::ToolRun& run) { Succeeds(run, "maxscript --scene"); });
        const std::string out = NameOfLength(F("out"), length, ".sgm");
        Check(ES_MAXSCRIPT_TOOL, "exportFile", out, length, {"--scene", F("src/tri.obj"), "exportFile", out},
              [&](const test::ToolRun& run)
              {
                  Succeeds(run, "exportFile " + std::to_string(length.lastPart));
                  EXPECT_TRUE(fs::is_regular_file(out));
              });
        ResetSceneFolders();
    }
}

// A name relative to the working folder is counted as the full name the tool uses.
TEST_F(LongNames, ARelativeNameIsCountedWithTheWorkingFolder)
{
    const std::string full = NameOfLength(F("out"), {256, 60}, ".sgm");
    const std::string relative = full.substr(m_tree.Path().size() + 1);
    const std::set<std::string> before = Contents(m_tree.Path());
    const ToolOutcome run = Start(ES_EXPORT_TOOL, {F("src/tri.obj"), relative}, m_tree.Path());
    EXPECT_EQ(run.run.status, 1) << run.run.output;
    EXPECT_NE(run.run.output.find("export: the name '" + relative +
                                  "' is too long (256 bytes as a full name, "
                                  "at most 250)\n"),
              std::string::npos)
        << run.run.output;
    EXPECT_EQ(Contents(m_tree.Path()), before);
}

TEST_F(LongNames, TheMergeTakesEveryNameThatFitsAndRefusesTheRestWritingNothing)
{
    for (const Length length : kLengths)
    {
        const std::string merge = NameOfLength(F("generic/units"), length, ".sgm");
        Check(ES_MAXSCRIPT_TOOL, "grax_animerge MERGE", merge, length,
              {"grax_animerge", merge, F("interm/units/tank.sgm"), "#()"},
              [&](const test::ToolRun& run)
              {
                  Succeeds(run, "grax_animerge MERGE " + std::to_string(length.lastPart));
                  EXPECT_TRUE(fs::is_regular_file(merge));
              });
        const std::string model = NameOfLength(F("interm/units"), length, ".sgm");
        ASSERT_EQ(length.full <= kLimit && Place("interm/units/tank.sgm", model), length.full <= kLimit);
        Check(ES_MAXSCRIPT_TOOL, "grax_animerge MODEL", model, length,
              {"grax_animerge", F("generic/units/m.sgm"), model, "#()"},
              [&](const test::ToolRun& run) { Succeeds(run, "grax_animerge MODEL"); });
        Check(ES_MAXSCRIPT_TOOL, "grax_animerge ANIM", model, length,
              {"grax_animerge", F("generic/units/a.sgm"), F("interm/units/tank.sgm"), model},
              [&](const test::ToolRun& run) { Succeeds(run, "grax_animerge ANIM"); });
        Check(ES_MAXSCRIPT_TOOL, "grax_animerge #(ANIM)", model, length,
              {"grax_animerge", F("generic/units/a.sgm"), F("interm/units/tank.sgm"), "#(\"" + model + "\")"},
              [&](const test::ToolRun& run) { Succeeds(run, "grax_animerge #(ANIM)"); });
        ClearAllBut({"generic/units", "interm/units"}, {"tank.sgm", "tank.log"});
    }
}

TEST_F(LongNames, TheBurnerAndOpenOrAddTakeEveryNameThatFitsAndRefuseTheRest)
{
    for (const Length length : kLengths)
    {
        const std::string generic = NameOfLength(F("generic/units"), length, ".sgm");
        ASSERT_EQ(length.full <= kLimit && Place("generic/units/tank.sgm", generic), length.full <= kLimit);
        Check(ES_MAXSCRIPT_TOOL, "grax_burner", generic, length, {"grax_burner", generic},
              [&](const test::ToolRun& run)
              { Succeeds(run, "grax_burner " + std::to_string(length.lastPart)); });
        Check(ES_MAXSCRIPT_TOOL, "grax_p4_openoradd", generic, length, {"grax_p4_openoradd", generic},
              [&](const test::ToolRun& run) { Succeeds(run, "grax_p4_openoradd"); });
        ClearAllBut({"generic/units", "final"}, {"tank.sgm", "tank.log"});

        // With a final folder longer than the generic one, the final name has the table's length and
        // the generic name is shorter: one within the rule whose final name is past it is not
        // burned, naming the final name, and nothing is made.
        const std::string longFinal = "final/" + std::string(20, 'f');
        const size_t longer = F(longFinal).size() - F("generic").size();
        const std::string within = NameOfLength(
            F("generic/units"), {length.full - longer, length.lastPart, length.spelling}, ".sgm");
        const std::string final =
            F(longFinal) + within.substr(F("generic").size(), within.size() - F("generic").size() - 4) +
            ".svm";
        ASSERT_EQ(final.size(), length.full);
        ASSERT_EQ(within.size() <= kLimit && Place("generic/units/tank.sgm", within),
                  within.size() <= kLimit);
        fs::create_directories(F(longFinal));
        UseFinalFolder(longFinal);
        Check(ES_MAXSCRIPT_TOOL, "grax_burner FINAL", within, length, {"grax_burner", within},
              [&](const test::ToolRun& run)
              {
                  if (final.size() <= kLimit)
                  {
                      Succeeds(run, "grax_burner FINAL");
                      EXPECT_TRUE(fs::is_regular_file(final));
                      return;
                  }
                  EXPECT_EQ(run.status, 1) << run.output;
                  EXPECT_NE(run.output.find(" into its final file: the name '" + final + "' is too long (" +
                                            std::to_string(final.size()) +
                                            " bytes as a full name, at most 250)"),
                            std::string::npos)
                      << run.output;
                  EXPECT_TRUE(fs::is_empty(F(longFinal)));
              });
        UseFinalFolder("final");
        fs::remove_all(F("final"));
        fs::create_directories(F("final"));
        ClearAllBut({"generic/units"}, {"tank.sgm", "tank.log"});
    }
}

TEST_F(LongNames, TheReadersAndTheNameConversionsTakeEveryNameThatFitsAndRefuseTheRest)
{
    for (const Length length : kLengths)
    {
        const std::string generic = NameOfLength(F("generic/units"), length, ".sgm");
        ASSERT_EQ(length.full <= kLimit && Place("generic/units/tank.sgm", generic), length.full <= kLimit);
        Check(ES_MODELINFO_TOOL, "modelinfo --generic", generic, length, {"--generic", generic},
              [&](const test::ToolRun& run) { Succeeds(run, "modelinfo"); });
        Check(ES_CHUNKDUMP_TOOL, "chunkdump", generic, length, {generic},
              [&](const test::ToolRun& run) { Succeeds(run, "chunkdump"); });
        // The target name has the table's length: a source within the rule whose target is past it
        // is refused naming the target.
        const std::pair<const char*, const char*> conversions[] = {
            {"grax_pipeline_sourcetointermediate", "interm"},
            {"grax_pipeline_sourcetogeneric", "generic"},
            {"grax_pipeline_sourcetofinal", "final"}};
        for (const auto& [conversion, folder] : conversions)
        {
            const size_t longer = F(folder).size() - F("src").size();
            const std::string source =
                NameOfLength(F("src"), {length.full - longer, length.lastPart, length.spelling}, ".max");
            const std::string target = F(folder) + source.substr(F("src").size());
            const bool full = Spell(source, length.spelling).name[0] == '/';
            Check(ES_MAXSCRIPT_TOOL, conversion, source, length, {conversion, source},
                  [&](const test::ToolRun& run)
                  {
                      EXPECT_EQ(run.status, full && target.size() <= kLimit ? 0 : 1) << run.output;
                      // A source is named by its full name, never relative to the working folder.
                      if (!full)
                          EXPECT_NE(run.output.find("' is not a full file name\nundefined\n"),
                                    std::string::npos)
                              << run.output;
                      else if (target.size() <= kLimit)
                          EXPECT_EQ(run.output, "\"" + target + "\"\n");
                      else
                          EXPECT_EQ(run.output, "Pipeline: the name '" + target + "' is too long (" +
                                                    std::to_string(target.size()) +
                                                    " bytes as a full name, at most 250)\nundefined\n");
                  });
        }
        ClearAllBut({"generic/units", "final"}, {"tank.sgm", "tank.log"});
    }
}

// Every folder pipeline.ini names, around its limit (250 to 262 bytes as a full folder with its
// separator), through a burn and a merge: each is done, or refused with the folder's limit, or with
// the name rule where a name the command is given, or a file it writes, lies in a folder too deep to
// hold it; never a trap, never a crash file beside the tool or in the burner's copy folder.
TEST_F(LongNames, EveryFolderOfThePipelineAtTheLimitIsTakenOrRefusedWithIt)
{
    const std::string run = F("run");
    ASSERT_TRUE(fs::create_directory(run));
    fs::permissions(run, fs::perms::owner_all);
    const char* const runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = runtime ? runtime : "";
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    const std::string ini = m_tree.Read("pipeline.ini");
    const char* const keys[] = {"DataSource",  "DataSourceShared", "DataBurn",    "DataIntermediate",
                                "DataGeneric", "DataFinal",        "DataPreview", "LocaleFolder",
                                "DataExtra",   "ToolsData",        "burnerPath",  "ExePath"};
    const auto crashFiles = [&]
    {
        size_t count = 0;
        for (const std::string& name : Contents(run))
            count += name.ends_with("_ErrorLog.txt") || name.ends_with("_MiniDump.dmp");
        return count;
    };
    const std::string nameRule = " bytes as a full name, at most 250)";
    for (const std::string key : keys)
        // The ends, the last length taken and the first ones refused (a final folder of 257 to
        // 259 bytes without its separator once ended the burner by an assertion).
        for (const size_t length : {250, 256, 257, 258, 259, 260, 262})
        {
            const std::string which = key + " " + std::to_string(length);
            // An absolute folder of `length` bytes with its separator, there on disk with what the
            // runs need of it.
            const std::string folder = NameOfLength(F("long"), {length - 1, 60}, "");
            ASSERT_EQ(folder.size() + 1, length);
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
                text.insert(text.find("Parent=\n") + 8, "DataExtra=" + folder + "\n");
            else
                text = "[bugreport]\nExePath=" + folder + "\n" + text;
            m_tree.Write("pipeline.ini", text);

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
                                                      if (::chdir(m_tree.Path().c_str()) != 0)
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
                    EXPECT_NE(output.find("Pipeline: '" + F("pipeline.ini") + "': the folder '" + folder +
                                          "' of '" + key + "' in ["),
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
                    EXPECT_NE(output.find(nameRule), std::string::npos) << which << "\n"
                                                                        << output.substr(0, 800);
                    EXPECT_TRUE(commands[i].givenInFolder || key == "DataFinal") << which << "\n"
                                                                                 << output.substr(0, 800);
                }
            }
            EXPECT_EQ(crashFiles(), 0u) << which;
            fs::remove_all(F("long"));
            fs::remove(F("generic/units/m.sgm"));
            fs::remove(F("generic/units/m.log"));
        }
    m_tree.Write("pipeline.ini", ini);
    if (runtime)
        ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}
