// A command whose work is files goes on to its end when its lines cannot be written: into a pipe
// whose reader has gone (`| head -3`, a pager quit at once) or onto a full disk, an export, an
// `exportFile`, a merge that warns and a burn of many models end with their work's status, every
// file written whole at its name and nothing of theirs left beside it. The burner process itself
// starts with the signal's default action here (a script in the burner folder), so that its own
// start is what keeps it going.
#include "commands/CommandTestModels.h"
#include "commands/CommandTree.h"
#include "commands/TgaFiles.h"

#include "support/ProgramFolder.h"
#include "support/SceneModels.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/UnwritableOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

ino_t InodeAt(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The names under `folder` that a command's write or ending leaves beside a file: its temporaries and
// the files it kept.
std::vector<std::string> LeftBeside(const std::string& folder)
{
    std::vector<std::string> left;
    for (const std::string& name : test::Contents(folder))
        if (name.find(".~es-") != std::string::npos)
            left.push_back(name);
    return left;
}

// A project tree without a server; the burner in its folder starts with SIGPIPE at its default.
class ClosedOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::WritePipelineIni(m_tree, "", true);
        ASSERT_TRUE(test::WriteUnitTree(m_tree, "tank"));
        ASSERT_TRUE(test::WriteUnitTree(m_tree, "hide", {"texture_share_hide"}));
        fs::remove(F("burner/BurnerImp.exe"));
        m_tree.Write("burner/BurnerImp.exe", "#!/bin/sh\nexec env --default-signal=PIPE " +
                                                 test::ShellWord(ES_BURNER_TOOL) + " \"$@\"\n");
        ASSERT_EQ(::chmod(F("burner/BurnerImp.exe").c_str(), 0755), 0);
    }
    std::string F(const std::string& name) const { return m_tree.File(name); }
    // What modelinfo says of the models (in the mode `mode`, empty for intermediate ones): status 0
    // where each was read whole.
    static test::ToolRun Info(const std::string& mode, std::vector<std::string> models)
    {
        if (!mode.empty())
            models.insert(models.begin(), mode);
        return test::RunTool(ES_MODELINFO_TOOL, models);
    }

    const test::ProgramRuntimeFolder m_runtime; // where the burner's copies run
    test::TempFolder m_tree;
};

// The outputs a command meets in a run that cannot write its lines; stderr goes with stdout, so
// that every line the command or the burner it starts says meets it.
const test::UnwritableOutput kUnwritable[] = {
    {test::OutputEnd::GoneFirst, 0, true},
    {test::OutputEnd::FullDisk, 0, true},
};
} // namespace

TEST_F(ClosedOutput, AnExportOrAMergeThatWarnsEndsWithItsWorkWhenItsLinesCannotBeWritten)
{
    const std::string skin = test::kSceneModels + "glTF2/simple_skin/simple_skin.gltf";
    ES_REQUIRE_SCENE_MODEL(skin);
    // The shared texture's picture and layers: the primary one saved without alpha, so the merge
    // warns of it while it writes the team pattern.
    test::WriteTga(F("src/texture_share_hide.tga"), 16, 16,
                   [](u32 x, u32) {
                       return MathPrim::Colour{90, 120, 150, u8(255 - x)};
                   });
    test::WriteTga(F("src/texture_share_hide_default_primary.tga"), 16, 16, test::LayerPixels(3), 24);
    test::WriteTga(F("src/texture_share_hide_default_dirt.tga"), 16, 16, test::LayerPixels(7));
    struct Work
    {
        const char* what;
        const char* program;
        std::vector<std::string> args;
        std::string warning;            // a line it says before it is done
        std::string mode;               // of modelinfo, for its model
        std::vector<std::string> files; // in the tree: the model, the log, then any other it writes
    };
    const Work works[] = {
        {"export",
         ES_EXPORT_TOOL,
         test::UnhurriedExport({skin, F("interm/units/skin.sgm")}),
         "note: material 'Material #1'",
         "",
         {"interm/units/skin.sgm", "interm/units/skin.log"}},
        {"exportFile",
         ES_MAXSCRIPT_TOOL,
         {"--scene", skin, "exportFile", F("interm/units/skin/reference/ref.sgm"), "#noPrompt"},
         "maxscript: note: material 'Material #1'",
         "",
         {"interm/units/skin/reference/ref.sgm", "interm/units/skin/reference/ref.log"}},
        // The unit's one animation given twice, and a layer without alpha: it warns twice, then
        // writes the team pattern and the shared shader and burns each into the final folder.
        {"merge",
         ES_MAXSCRIPT_TOOL,
         {"grax_animerge", F("generic/units/hide.sgm"), F("interm/units/hide.sgm"),
          F("interm/units/hide.sgm")},
         "Merge: Warning: team-colour layer '" + F("src/texture_share_hide_default_primary.tga") +
             "' has no alpha channel",
         "--generic",
         {"generic/units/hide.sgm", "generic/units/hide.log", "generic/texture_share_hide_default.stp",
          "generic/texture_share_hide.vsh", "final/texture_share_hide_default.stp",
          "final/texture_share_hide.vsh"}},
    };
    for (const Work& work : works)
    {
        // Done once where its lines are read: the files then stand, and each run after rewrites them.
        const test::ToolRun read = test::RunTool(work.program, work.args);
        ASSERT_EQ(read.status, 0) << work.what << "\n" << read.output;
        ASSERT_NE(read.output.find(work.warning), std::string::npos) << work.what << "\n" << read.output;
        for (const test::UnwritableOutput& output : kUnwritable)
        {
            const std::string what = std::string(work.what) + " with " + test::Describe(output);
            std::vector<ino_t> before;
            for (const std::string& file : work.files)
                before.push_back(InodeAt(F(file)));
            const test::ToolStreams run = test::RunIntoUnwritableOutput(work.program, work.args, output);
            EXPECT_EQ(run.status, 0) << what << "\n" << run.err;
            for (size_t i = 0; i < work.files.size(); ++i)
            {
                const ino_t now = InodeAt(F(work.files[i]));
                EXPECT_NE(now, 0u) << what << ": " << work.files[i];
                EXPECT_NE(now, before[i]) << what << ": " << work.files[i] << " was not written anew";
            }
            // A log written to its end.
            const std::string log = m_tree.Read(work.files[1]);
            EXPECT_TRUE(log.ends_with("Application closed without errors\r\n")) << what << ":\n" << log;
            const test::ToolRun info = Info(work.mode, {F(work.files[0])});
            EXPECT_EQ(info.status, 0) << what << "\n" << info.output;
            EXPECT_EQ(LeftBeside(m_tree.Path()), std::vector<std::string>{}) << what;
        }
    }
}

TEST_F(ClosedOutput, ABurnOfManyModelsBurnsEveryOneWhenItsLinesCannotBeWritten)
{
    // A merged unit, and many copies of it in a folder of their own, burned as one.
    const test::ToolRun merged = test::RunTool(
        ES_MAXSCRIPT_TOOL, {"grax_animerge", F("generic/units/tank.sgm"), F("interm/units/tank.sgm"), "#()"});
    ASSERT_EQ(merged.status, 0) << merged.output;
    // Long names, so that its lines are long too, whatever the tree's name.
    constexpr int kModels = 80;
    std::vector<std::string> burned, finals;
    fs::create_directories(F("generic/big"));
    for (int i = 0; i < kModels; ++i)
    {
        char name[64];
        std::snprintf(name, sizeof name, "a_unit_of_many_burned_as_one_%02d", i);
        fs::copy_file(F("generic/units/tank.sgm"), F("generic/big/" + std::string(name) + ".sgm"));
        burned.push_back(std::string(name) + ".svm");
        finals.push_back(F("final/big/" + burned.back()));
    }
    const std::vector<std::string> burn = {"grax_burner", F("generic/big")};
    // Its lines, read whole: far more than the pipe holds, so that a reader that goes after three
    // lines goes while the burn is under way.
    const test::ToolStreams read = test::RunToolApart(ES_MAXSCRIPT_TOOL, burn);
    ASSERT_EQ(read.status, 0) << read.out << read.err;
    ASSERT_GT(read.out.size(), size_t(2 * test::kSmallPipeBytes)) << read.out;
    std::vector<test::UnwritableOutput> outputs(std::begin(kUnwritable), std::end(kUnwritable));
    // As `| head -3` reads it.
    outputs.push_back({test::OutputEnd::GoneAfterRead, 3, false});
    for (const test::UnwritableOutput& output : outputs)
    {
        const std::string what = test::Describe(output);
        fs::remove_all(F("final/big"));
        const test::ToolStreams run = test::RunIntoUnwritableOutput(ES_MAXSCRIPT_TOOL, burn, output);
        EXPECT_EQ(run.status, 0) << what << "\n" << run.out << run.err;
        EXPECT_EQ(fs::exists(F("final/big")) ? test::NamesIn(F("final/big")) : std::vector<std::string>{},
                  burned)
            << what;
        const test::ToolRun info = Info("--final", finals);
        EXPECT_EQ(info.status, 0) << what << "\n" << info.output;
        EXPECT_EQ(LeftBeside(m_tree.Path()), std::vector<std::string>{}) << what;
    }
}
