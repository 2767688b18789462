// Names taken from output paths.
#include "exporter/ModelPaths.h"

#include <gtest/gtest.h>

TEST(ModelPaths, ModelNameIsTheFileOrTheFolderAboveReference)
{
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
    EXPECT_FALSE(IsReferenceModelPath("TOOL:/marine/MYREFERENCE/XREF.SGM"));
    EXPECT_FALSE(IsReferenceModelPath("EF.SGM"));
    EXPECT_FALSE(IsReferenceModelPath("TOOL:/marine/REF.SGM"));
}
