// Smoothing groups derived from a file's normals where more regions meet than there are bits.
#include "max/INode.h"
#include "max/Interface.h"
#include "max/Object.h"
#include "max/SceneImport.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// A fan of `regions` pleats around one centre vertex, each pleat two triangles that share one
// normal of the file; neighbouring pleats' normals differ by a few degrees, so every pleat is a
// smooth region of its own and all of them touch at the centre.
std::string PleatedFan(int regions)
{
    std::ostringstream obj;
    obj << "o fan\nv 0 0 0\n";
    const int rim = 2 * regions;
    for (int i = 0; i < rim; ++i)
    {
        const double a = 2.0 * 3.14159265358979 * i / rim;
        obj << "v " << std::cos(a) << " " << std::sin(a) << " 0\n";
    }
    for (int r = 0; r < regions; ++r)
    {
        const double a = 2.0 * 3.14159265358979 * (2 * r + 1) / rim;
        obj << "vn " << 0.5 * std::cos(a) << " " << 0.5 * std::sin(a) << " 1\n";
    }
    // OBJ numbers from 1: the centre is 1, rim point i is i + 2.
    auto corner = [&](int vertex, int r) { return std::to_string(vertex) + "//" + std::to_string(r + 1); };
    for (int r = 0; r < regions; ++r)
    {
        const int a = 2 * r + 2, b = 2 * r + 3, c = (2 * r + 2) % rim + 2;
        obj << "f " << corner(1, r) << " " << corner(a, r) << " " << corner(b, r) << "\n";
        obj << "f " << corner(1, r) << " " << corner(b, r) << " " << corner(c, r) << "\n";
    }
    return obj.str();
}
} // namespace

TEST(SceneImportSmoothing, RegionsPastThirtyTwoTakeTheBitOfTheirFirstFace)
{
    test::TempFolder folder;
    folder.Write("fan.obj", PleatedFan(34));
    Interface host;
    SceneImport::Report report;
    ASSERT_TRUE(SceneImport::Load(host, folder.File("fan.obj").c_str(), report)) << report.error;
    EXPECT_NE(std::find(report.notes.begin(), report.notes.end(),
                        "'fan': more than 32 smoothing groups would be needed; some hard edges are smoothed"),
              report.notes.end());

    INode* node = host.GetINodeByName("fan");
    ASSERT_NE(node, nullptr);
    const Mesh& mesh = static_cast<TriObject*>(node->EvalWorldState(0).obj)->mesh;
    ASSERT_EQ(mesh.numFaces, 68);
    // Regions take the free bits in the order of their first faces; the two past the 32nd take
    // the bit of their first face's number (64 and 66), whatever order the edges were visited in.
    for (int r = 0; r < 34; ++r)
    {
        const u32 expected = r < 32 ? 1u << r : 1u << ((2 * r) % 32);
        EXPECT_EQ(mesh.faces[2 * r].smGroup, expected) << "region " << r;
        EXPECT_EQ(mesh.faces[2 * r + 1].smGroup, expected) << "region " << r;
    }
}

// A note about a mesh the file gives no name names it as the model does, after its node: a node
// without a name of its own is "Object01".
TEST(SceneImportSmoothing, ANoteNamesAMeshWithoutANameAfterItsNode)
{
    test::TempFolder folder;
    // One triangle whose corner normals lean three ways: no smoothing of one face gives them.
    folder.Write("t.x",
                 "xof 0303txt 0032\nFrame {\n Mesh {\n  3;\n  0;0;0;,\n  1;0;0;,\n  0;1;0;;\n  1;\n"
                 "  3;0,1,2;;\n  MeshNormals {\n   3;\n   0.6;0;0.8;,\n   0;0.6;0.8;,\n   -0.6;0;0.8;;\n"
                 "   1;\n   3;0,1,2;;\n  }\n }\n}\n");
    Interface host;
    SceneImport::Report report;
    ASSERT_TRUE(SceneImport::Load(host, folder.File("t.x").c_str(), report)) << report.error;
    ASSERT_NE(host.GetINodeByName("Object01"), nullptr);
    EXPECT_EQ(report.notes,
              std::vector<std::string>{
                  "'Object01': the file's normals at 3 corners cannot be shown by smoothing groups"});
}
