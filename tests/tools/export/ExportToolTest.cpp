// The export tool as a user runs it: its output and exit status.
#include "support/SceneModels.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
test::ToolRun Export(const std::string& args)
{
    return test::RunTool(ES_EXPORT_TOOL, args);
}

const std::string kBox = test::kSceneModels + "glTF2/BoxTextured-glTF/BoxTextured.gltf";
} // namespace

TEST(ExportTool, MissingSceneFailsWithAClearMessage)
{
    const test::ToolRun run = Export("--list /nonexistent/unit.fbx");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "export: cannot open scene '/nonexistent/unit.fbx': No such file or directory\n");
    EXPECT_EQ(Export("/nonexistent/unit.fbx /tmp/unit.sgm").status, 1);
}

TEST(ExportTool, UnreadableSceneFailsWithTheReadersReason)
{
    const std::string path = "/tmp/es_export_tool_" + std::to_string(::getpid()) + ".dae";
    {
        std::ofstream out(path);
        out << "<?xml version=\"1.0\"?><COLLADA><library_geometries><geometry id=\"g\"><mesh><source";
    }
    const test::ToolRun run = Export("--list " + path);
    std::remove(path.c_str());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output.rfind("export: cannot read scene '" + path + "': ", 0), 0u) << run.output;
}

TEST(ExportTool, WrongArgumentsPrintUsage)
{
    for (const char* args : {"", "--list", "--list a b", "a", "--bogus a b"})
    {
        const test::ToolRun run = Export(args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_NE(run.output.find("usage: export"), std::string::npos) << args;
    }
}

TEST(ExportTool, ListsTheHostsViewOfARealScene)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    const test::ToolRun run = Export("--list " + kBox);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("Scene Root  root\n"
                              "  nodes[0]  dummy  keys 0\n"
                              "    nodes[1]  mesh  12 triangles  material \"Texture\"  keys 0\n"),
              std::string::npos)
        << run.output;
}

TEST(ExportTool, ExportWithoutExporterFails)
{
    ES_REQUIRE_SCENE_MODEL(kBox);
    const std::string out = "/tmp/es_export_tool_" + std::to_string(::getpid()) + ".sgm";
    const test::ToolRun run = Export("--no-anim " + kBox + " " + out);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("export: no exporter plug-in is linked\n"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(out));
}
