// The layering check run on a tree of this repository's CMakeLists.txt files (libraries, their
// dependencies and the order of their folders) with includes planted in it.
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{
// One case of a run. The path in file is relative to the root of the tree and is also the key
// searched for in the output, so one call needs a different path for each case.
struct Planted
{
    const char* file;
    const char* include;
    // Matched as the text right after ":1 includes ", so it may be just the beginning of what the
    // check prints there.
    const char* refusal; // what the check says, or null when it passes the include
};

class CheckLayersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* top : {"src", "shim", "tools"})
            for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(ES_SOURCE_DIR) / top))
            {
                const fs::path cml = entry.path() / "CMakeLists.txt";
                // Also skips plain files lying directly in the top folder, since no path exists
                // below them.
                if (!fs::exists(cml))
                    continue;
                const fs::path copy = fs::path(m_tree.Path()) / top / entry.path().filename();
                fs::create_directories(copy);
                fs::copy_file(cml, copy / "CMakeLists.txt");
            }
    }

    // Plants every case's file with its one include, runs the check once and compares what it says
    // about each file; returns its exit status.
    int CheckPlanted(std::initializer_list<Planted> cases)
    {
        for (const Planted& c : cases)
        {
            // SetUp creates just the folders that have a CMakeLists.txt of their own; a source
            // folder listed by another folder's CMakeLists.txt may still be absent here.
            fs::create_directories((fs::path(m_tree.Path()) / c.file).parent_path());
            m_tree.Write(c.file, std::string("#include \"") + c.include + "\"\n");
        }
        // One run covers the whole batch, so its exit status is shared: a single refused include
        // among passing ones is enough for the 1 the tests expect.
        const test::ToolRun run = test::RunTool(ES_CHECK_LAYERS, {m_tree.Path()});
        for (const Planted& c : cases)
        {
            const size_t said = run.output.find(std::string(c.file) + ":1 includes ");
            // EXPECT_ rather than ASSERT_: the remaining cases are still compared after a
            // mismatch, and ASSERT_ cannot be used in a function that returns a value.
            if (c.refusal)
                EXPECT_NE(run.output.find(std::string(c.file) + ":1 includes " + c.refusal),
                          std::string::npos)
                    << c.file << " includes " << c.include << "\n"
                    << run.output;
            else
                EXPECT_EQ(said, std::string::npos) << c.file << " includes " << c.include << "\n"
                                                   << run.output;
        }
        return run.status;
    }

    test::TempFolder m_tree;
};
} // namespace

TEST_F(CheckLayersTest, RefusesAnIncludeUpThroughTheRenderAnimFolders)
{
    // The refusals together fix the order model, anim, modelfiles, fx, scene from lowest to
    // highest. math/ lies outside that ranking, so its refusal names the library instead of a
    // rank.
    EXPECT_EQ(
        CheckPlanted({
            {"src/model/Planted.h", "anim/RenderModel.h", "anim/, which ranks above model/"},
            {"src/anim/Planted.cpp", "modelfiles/EventLoad.h", "modelfiles/, which ranks above anim/"},
            {"src/anim/ShadowManager.cpp", "scene/RenderModelInstance.h", "scene/, which ranks above anim/"},
            {"src/modelfiles/Planted.cpp", "fx/FXManager.h", "fx/, which ranks above modelfiles/"},
            {"src/fx/Planted.cpp", "scene/EventFileDatabase.h", "scene/, which ranks above fx/"},
            {"src/math/Planted.cpp", "anim/RenderModel.h", "anim/ (library renderanim)"},
            {"src/scene/Planted.cpp", "fx/FXManager.h", nullptr},
        }),
        1);
}

TEST_F(CheckLayersTest, PassesIncludesDownOrWithinAFolder)
{
    // Sound.cpp has its own name because src/scene/Planted.cpp is already taken in this batch.
    EXPECT_EQ(CheckPlanted({
                  {"src/scene/Planted.cpp", "model/Name.h", nullptr},
                  {"src/scene/Planted.h", "fx/FXManager.h", nullptr},
                  {"src/scene/Sound.cpp", "sound/SoundPatch.h", nullptr},
                  {"src/fx/Planted.cpp", "modelfiles/RenderModelLoadGeneric.h", nullptr},
                  {"src/modelfiles/Planted.cpp", "anim/RenderModel.h", nullptr},
                  {"src/anim/Planted.cpp", "anim/Motion.h", nullptr},
                  {"src/anim/Planted.h", "model/Mesh.h", nullptr},
              }),
              0);
}

TEST_F(CheckLayersTest, RanksFollowTheOrderTheLibraryListsItsFolders)
{
    // scene/ listed before fx/: scene may no longer include fx, and fx may include scene.
    const std::string cml = "src/model/CMakeLists.txt";
    const std::string fxFolder = "${CMAKE_SOURCE_DIR}/src/fx";
    const std::string sceneFolder = "${CMAKE_SOURCE_DIR}/src/scene";
    std::string text = m_tree.Read(cml);
    const size_t fx = text.find(fxFolder);
    const size_t scene = text.find(sceneFolder);
    ASSERT_NE(fx, std::string::npos);
    // The swap reverses the order only if fx/ comes first to begin with.
    ASSERT_LT(fx, scene);
    // The later entry is replaced first. The two strings differ by 3 characters, so replacing at
    // fx first would shift the text and leave the offset in scene wrong.
    text.replace(scene, sceneFolder.size(), fxFolder);
    text.replace(fx, fxFolder.size(), sceneFolder);
    m_tree.Write(cml, text);
    EXPECT_EQ(CheckPlanted({
                  {"src/scene/Planted.cpp", "fx/FXManager.h", "fx/, which ranks above scene/"},
                  {"src/fx/Planted.cpp", "scene/EventFileDatabase.h", nullptr},
              }),
              1);
}

TEST_F(CheckLayersTest, KeepsSoundToTheSceneFolderOfRenderAnimAndOutOfThePipeline)
{
    const char* onlyScene = "sound/ (library sound), which in library renderanim only scene/ may include";
    // The two Numbers.cpp cases show that folders refused sound/ may still include another
    // library, core/.
    EXPECT_EQ(CheckPlanted({
                  {"src/model/Planted.cpp", "sound/SoundPatch.h", onlyScene},
                  {"src/anim/Planted.cpp", "sound/SEInterface.h", onlyScene},
                  {"src/modelfiles/Planted.h", "sound/SoundPatch.h", onlyScene},
                  {"src/fx/Planted.cpp", "sound/SoundManagerInterface.h", onlyScene},
                  {"src/pipeline/Planted.cpp", "sound/SoundPatch.h",
                   "sound/ (library sound), which src/pipeline/CMakeLists.txt does not declare"},
                  {"src/scene/Planted.cpp", "sound/SoundPatch.h", nullptr},
                  {"src/anim/Numbers.cpp", "core/LocaleNumbers.h", nullptr},
                  {"src/pipeline/Numbers.cpp", "core/LocaleNumbers.h", nullptr},
              }),
              1);
}
