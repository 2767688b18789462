// Names taken from output paths.
#include "exporter/ModelPaths.h"

#include "ExporterTestSupport.h"
#include "support/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>

TEST(ModelPaths, ModelNameIsTheFileOrTheFolderAboveReference)
{
    // A REFERENCE\REF.sgm tail, in either case and with either slash, gives the name of the folder
    // above it: marine. REF.sgm directly under marine is an ordinary file and stays REF. Just the
    // last extension is cut, so tank.walk.sgm keeps its inner dot.
    const std::pair<const char*, const char*> cases[] = {
        {"TOOL:C:\\units\\marine\\REFERENCE\\REF.sgm", "marine"},
        {"TOOL:C:\\units\\marine\\REF.sgm", "REF"},
        {"TOOL:C:\\units\\marine.sgm", "marine"},
        {"TOOL:/units/marine/reference/ref.sgm", "marine"},
        {"TOOL:/units/tank.walk.sgm", "tank.walk"},
    };
    for (const auto& [path, name] : cases)
    {
        char out[260];
        ModelNameFromPath(out, path);
        EXPECT_STREQ(out, name) << path;
    }
}

TEST(ModelPaths, ReferenceModelIsTheWholeTailInAnyCase)
{
    EXPECT_TRUE(IsReferenceModelPath("TOOL:C:\\marine\\REFERENCE\\REF.SGM"));
    EXPECT_TRUE(IsReferenceModelPath("TOOL:/marine/Reference/ref.sgm"));
    // MYREFERENCE/XREF.SGM has the right letters at its end, but the folder and file names must
    // match whole. EF.SGM is shorter than the tail being looked for, and must still give false.
    EXPECT_FALSE(IsReferenceModelPath("TOOL:/marine/MYREFERENCE/XREF.SGM"));
    EXPECT_FALSE(IsReferenceModelPath("EF.SGM"));
    EXPECT_FALSE(IsReferenceModelPath("TOOL:/marine/REF.SGM"));
}

TEST(ModelPaths, DataNameIsTheSourcePathInsideItsProject)
{
    test::TempFolder folder;
    const std::string root = folder.Path() + "/";
    folder.Write("pipeline.ini", test::kPipelineIni);
    std::filesystem::create_directories(root + "src/art/units/maps");

    char out[260];
    // Skin.TGA is never written to disk, so the name has to come from the path alone. The part up
    // to src/art and the extension fall away, slashes become backslashes, and the case is kept.
    EXPECT_TRUE(DataNameFromSource(out, (root + "src/art/units/maps/Skin.TGA").c_str()));
    EXPECT_STREQ(out, "units\\maps\\Skin");
    // Outside every project the file's own name stands in.
    EXPECT_FALSE(DataNameFromSource(out, "/nowhere/at/all/Grass.png"));
    EXPECT_STREQ(out, "Grass");
}

TEST(ModelPaths, ForwardSlashesAreLowerCase)
{
    char out[260];
    ToForwardSlashes(out, "Units\\Marine\\REF");
    EXPECT_STREQ(out, "units/marine/ref");
}
