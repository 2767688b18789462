/*
 * Checks which corners of the unit square a triangle's vertices get as texture coordinates when
 * these are made from the face alone, and how a mesh's bound follows from its vertex positions.
 * The first part runs a table of faces; the second fills one mesh entry by hand.
 */
#include "ExporterTestSupport.h"
#include "exporter/DODOvozud.h"
#include "model/BoundVolume.h"

namespace
{
struct FaceMapCase
{
    const char* name;
    u32 v[3];
    bool visible[3]; // edges a, b, c
    Point3 uvw[3];
};

TEST(MeshFaceMap, CornersFollowTheFirstHiddenEdgeAndTheVertexOrder)
{
    const Point3 p00(0, 0, 0), p10(1, 0, 0), p11(1, 1, 0), p01(0, 1, 0);
    // In these cases the first hidden edge, or c when none is hidden, joins (0,0) and (1,1). The
    // corner off that diagonal gets (1,0) if its vertex number is below the next corner's, else
    // (0,1): with a hidden, {5, 6, 4} compares 4 with 5 and gives p10.
    const FaceMapCase cases[] = {
        {"all edges shown, rising", {0, 1, 2}, {true, true, true}, {p00, p10, p11}},
        {"all edges shown, falling", {0, 2, 1}, {true, true, true}, {p11, p01, p00}},
        {"edge c hidden", {0, 1, 2}, {true, true, false}, {p00, p10, p11}},
        {"edge a hidden, last below first", {5, 6, 4}, {false, true, true}, {p11, p00, p10}},
        {"edge a hidden, last above first", {4, 6, 5}, {false, true, true}, {p00, p11, p01}},
        {"edge b hidden, first below second", {1, 2, 3}, {true, false, true}, {p10, p11, p00}},
        {"edge b hidden, first above second", {2, 1, 3}, {true, false, true}, {p01, p00, p11}},
        {"edges a and b hidden", {5, 6, 4}, {false, false, true}, {p11, p00, p10}},
    };
    for (const FaceMapCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Face face;
        face.setVerts(c.v[0], c.v[1], c.v[2]);
        face.setEdgeVisFlags(c.visible[0], c.visible[1], c.visible[2]);
        Point3 uvw[3];
        DODOvozud::MakeFaceMapUVs(face, uvw);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(uvw[i], c.uvw[i]) << "corner " << i << ": " << uvw[i].x << ", " << uvw[i].y;
    }
}

class MeshBoundTest : public test::ExporterTest
{
protected:
    void TearDown() override
    {
        // The fixture's members outlive TearDown, so the meshes are released here, ahead of the
        // base class's teardown.
        exporter.m_MeshNodes.clear();
        ExporterTest::TearDown();
    }
    DODOvozud exporter;
};

TEST_F(MeshBoundTest, BoundCoversThePositions)
{
    MeshNodeEntry& entry = exporter.m_MeshNodes.emplace_back();
    entry.cVertex = {{-1.0f, 2.0f, 0.0f}, {3.0f, -2.0f, 1.0f}, {0.0f, 0.0f, 5.0f}};
    auto* mesh = new ra::Mesh;
    mesh->SetName("bounded");
    entry.meshRef.Attach(mesh);

    exporter.BuildMeshBoundVolume(0);
    const BoundVolume& bound = mesh->GetBoundVolume();
    ASSERT_TRUE(bound.IsValid());
    // The minimum (-1, -2, 0) and maximum (3, 2, 5) give the centre; the scale is half the size,
    // so 4, 4, 5 become 2, 2, 2.5.
    EXPECT_EQ(bound.GetOBB().GetCentre(), Math::Vector3f(1.0f, 0.0f, 2.5f));
    EXPECT_EQ(bound.GetOBB().GetScale(), Math::Vector3f(2.0f, 2.0f, 2.5f));
}
} // namespace
