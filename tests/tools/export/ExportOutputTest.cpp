// The bytes the export tool writes for real scenes, held against checksums of the files it wrote
// before its welds were made faster: the speed-ups change no output byte. Scenes cover polygons
// split into triangles, files without normals, skins, many meshes, maps and many materials.
#include "core/CRC.h"
#include "support/SceneModels.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace
{
struct Recorded
{
    const char* scene;
    u32 size;
    u32 crc;
};

// In the order they export, four at once (RunSideBySide): each large model beside small ones, so
// that the four models on disk at a time (each goes once checked) stay within about 4.5 MB. The
// teapots and the sphere with a light hold a 2048 x 1024 picture, written at 1024 x 512 since models
// take no side above 1024 (before, the reader refused the file).
const Recorded kRecorded[] = {
    {"3DS/test1.3ds", 3866097, 0x85FE8C81u},
    {"glTF2/simple_skin/simple_skin.gltf", 19679, 0x55712701u},
    {"FBX/huesitos.fbx", 34161, 0x3645C41Fu},
    {"B3D/WusonBlitz.b3d", 96590, 0xE623ABEFu},
    {"OBJ/spider.obj", 2970417, 0x58C69D8Bu},
    {"glTF/CesiumMilkTruck/CesiumMilkTruck.gltf", 140897, 0x885EF0E8u},
    {"STL/Spider_binary.stl", 122150, 0x198CA69Du},
    {"MS3D/jeep1.ms3d", 1124745, 0x1F4C0898u},
    {"AC/SphereWithLight.ac", 2487480, 0x4EC0F5DDu},
    {"PLY/Wuson.ply", 355670, 0x7B978024u},
    {"X/BCN_Epileptic.X", 465285, 0x330C3CA4u},
    {"Collada/duck.dae", 1148420, 0x9578DDB9u},
    {"Collada/teapots.DAE", 2176492, 0x7322B116u},
};
} // namespace

// The scenes export side by side, each into a folder of its own: the model is named after the file,
// so every scene is written under the same name.
TEST(ExportOutput, RealScenesExportToTheBytesRecordedBeforeTheFasterWelds)
{
    test::TempFolder folder;
    std::vector<test::SideBySideRun> runs;
    for (size_t i = 0; i < std::size(kRecorded); ++i)
    {
        const Recorded recorded = kRecorded[i];
        const std::string scene = test::kSceneModels + recorded.scene;
        ES_REQUIRE_SCENE_MODEL(scene);
        const std::string out = folder.File(std::to_string(i)) + "/model.sgm";
        std::filesystem::create_directory(folder.File(std::to_string(i)));
        runs.push_back({ES_EXPORT_TOOL,
                        {"--timeout", test::kUnhurriedSeconds, scene, out},
                        "",
                        [recorded, out, own = folder.File(std::to_string(i))](const test::ToolRun& run, pid_t)
                        {
                            SCOPED_TRACE(recorded.scene);
                            // What was checked goes: the folder keeps the models still to check alone.
                            const struct Drop
                            {
                                const std::string& folder;
                                ~Drop() { test::RemoveTree(folder); }
                            } drop{own};
                            ASSERT_EQ(run.status, 0) << run.output;
                            FILE* file = std::fopen(out.c_str(), "rb");
                            ASSERT_NE(file, nullptr) << out << ": " << std::strerror(errno);
                            CRC crc;
                            crc.UpdateFromFile(file);
                            std::fclose(file);
                            EXPECT_EQ(crc.GetTotal(), recorded.size);
                            EXPECT_EQ(crc.GetCRC(), recorded.crc) << std::hex << "crc 0x" << crc.GetCRC();
                        }});
    }
    // Few at once: a real scene's import takes far more memory than a tool's start.
    test::RunSideBySide(runs, 4);
}
