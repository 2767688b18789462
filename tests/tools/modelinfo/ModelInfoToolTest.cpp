// The model file summary as a user runs it: what the model reader loads back from a file.
#include "support/SceneModels.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
test::ToolRun Info(const std::string& args)
{
    return test::RunTool(ES_MODELINFO_TOOL, args);
}
} // namespace

TEST(ModelInfoTool, ShowsWhatTheReaderLoadsBackFromAnExportedScene)
{
    const std::string scene = test::kSceneModels + "glTF2/BoxTextured-glTF/BoxTextured.gltf";
    ES_REQUIRE_SCENE_MODEL(scene);
    const std::string folder = "/tmp/es_modelinfo_tool_" + std::to_string(::getpid());
    const std::string out = folder + "/box.sgm";
    ASSERT_EQ(test::RunTool(ES_EXPORT_TOOL, scene + " " + out).status, 0);
    const test::ToolRun run = Info(out);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(
                  "model \"box\"\nmeshes: 1\n  mesh 0 \"nodes[1]\": 24 vertices, 12 triangles, 1 shaders"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("bones: none\nmarkers: 0\ncameras: 0\n"), std::string::npos) << run.output;
}

TEST(ModelInfoTool, RefusesWhatIsNoModelFile)
{
    const std::string junk = "/tmp/es_modelinfo_junk_" + std::to_string(::getpid()) + ".sgm";
    std::ofstream(junk) << "not a model";
    const test::ToolRun bad = Info(junk);
    std::filesystem::remove(junk);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("modelinfo: '" + junk + "' is not a model file the reader accepts\n"),
              std::string::npos)
        << bad.output;
    const test::ToolRun missing = Info("/nonexistent/unit.sgm");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output, "modelinfo: cannot open '/nonexistent/unit.sgm': not a readable file\n");
    EXPECT_EQ(Info("").status, 2);
}
