/*
 * Checks the steps that turn the faces read from a host mesh into a vertex set and one primitive
 * set per shader. Most tests make a host mesh, get a MeshNodeEntry for it through MakeNode and
 * ReadNode, then run BuildFaces, BuildVertexSets and BuildPrimSets in that order, or just the step
 * under test. The entry carries the data between steps: cVertex, cFace, cNormal and cUV are the
 * working arrays, and meshRef is the mesh that receives the result. Failures are read back from
 * the shared SGMErrors instance and from Lines().
 */
#include "exporter/MeshBuild.h"

#include "ExporterTestSupport.h"
#include "renderer/PrimSet.h"
#include "renderer/VertexSet.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

using Math::Vector3f;
using test::MakeBox;

namespace
{
class MeshBuildTest : public test::ExporterTest
{
protected:
    // Faces, vertex set and primitive sets, as a mesh node is finished.
    bool Build(MeshNodeEntry& entry)
    {
        // Each step needs what the one before left in the entry, so the first failure ends the
        // chain. The 2 comes back as the vertex set's flags and as the primitive set's word, which
        // later tests check.
        return BuildFaces(entry) && BuildVertexSets(entry, 2) && BuildPrimSets(entry, 2);
    }
    static sp::VertexSet* Vertices(MeshNodeEntry& entry)
    {
        // Null as long as no vertex set was stored on the mesh; the tests of failing builds rely
        // on that.
        return entry.meshRef.Get()->GetVertexSet(ra::Mesh::Poly_High);
    }
    static std::vector<u16> Indices(MeshNodeEntry& entry, u32 shader)
    {
        // A shader without a primitive set gives an empty list, so a test sees a wrong size
        // instead of reading through null.
        sp::PrimSet* set = entry.meshRef.Get()->GetPrimSet(shader, ra::Mesh::Poly_High);
        if (!set)
            return {};
        std::vector<u16> indices(set->GetIndexCount());
        set->ReadIndices(0, u32(indices.size()), indices.data());
        return indices;
    }
};

// One smoothing group mask per box side, with the number of distinct normals and of welded
// vertices expected from them.
struct BoxCase
{
    const char* name;
    u32 groups[6];
    size_t normals;
    u16 vertices;
};

TEST_F(MeshBuildTest, BoxWeldsByItsSmoothingGroups)
{
    // Three sides meet at each box corner. When none of them share a group, a corner needs three
    // normals, so 8 corners give 24 vertices. Opposite sides have no corner in common, so sharing
    // a group between them changes nothing. With one group the three normals average into one per
    // corner, which leaves 8 normals and 8 vertices.
    const BoxCase cases[] = {
        {"six groups", {1, 2, 4, 8, 16, 32}, 6, 24},
        {"three groups, opposite sides shared", {1, 1, 2, 4, 2, 4}, 6, 24},
        {"one group", {1, 1, 1, 1, 1, 1}, 8, 8},
    };
    for (const BoxCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshNodeEntry& entry = ReadNode(MakeNode(MakeBox(c.groups), "Box"));
        ASSERT_TRUE(Build(entry));
        EXPECT_EQ(entry.cNormal.size(), c.normals);
        EXPECT_EQ(Vertices(entry)->GetSize(), c.vertices);
        // Welding changes the vertices but not the triangles: 6 sides of 2 triangles with 3
        // corners are 36 indices in each case.
        EXPECT_EQ(Indices(entry, 0).size(), 36u);
        for (const Vector3f& n : entry.cNormal)
            EXPECT_NEAR(n.Length(), 1.0f, 1e-5f);
    }
    EXPECT_TRUE(Lines().empty());
}

TEST_F(MeshBuildTest, WrittenVerticesMatchTheirCorners)
{
    // No two sides that meet share a group here, so no normal is averaged and each must lie on an
    // axis.
    MeshNodeEntry& entry = ReadNode(MakeNode(MakeBox({1, 1, 2, 4, 2, 4}), "Box"));
    // Positions and corners are copied before the build, because BuildPrimSets takes its indices
    // from cFace, which by then must refer to welded vertices.
    const std::vector<Vector3f> positions = entry.cVertex;
    std::vector<std::array<u16, 3>> corners;
    for (const MeshFace& face : entry.cFace)
        corners.push_back({face.iVertex[0], face.iVertex[1], face.iVertex[2]});
    ASSERT_TRUE(Build(entry));

    sp::VertexSet* set = Vertices(entry);
    ASSERT_TRUE(set->HasComponent(sp::VC_Normal));
    EXPECT_FALSE(set->HasComponent(sp::VC_UV0));
    EXPECT_FALSE(set->HasComponent(sp::VC_Weights));
    std::vector<Vector3f> written(set->GetSize()), normals(set->GetSize());
    ASSERT_TRUE(set->ReadArray(sp::VC_Position, written.data(), 0, set->GetSize()));
    ASSERT_TRUE(set->ReadArray(sp::VC_Normal, normals.data(), 0, set->GetSize()));
    // Faces of one shader keep their order, so triangle t of the list is host face t.
    const std::vector<u16> indices = Indices(entry, 0);
    // Stops the test on a mismatch, since the lookup by i / 3 below would otherwise run past the
    // end of corners.
    ASSERT_EQ(indices.size(), corners.size() * 3);
    for (size_t i = 0; i < indices.size(); ++i)
    {
        // Index i is corner i % 3 of face i / 3; index 7, for example, is corner 1 of face 2.
        const Vector3f& p = positions[corners[i / 3][i % 3]];
        // Compares bytes, which is stricter than comparing floats: 0 and -0 would count as
        // different.
        EXPECT_EQ(std::memcmp(&written[indices[i]], &p, sizeof(p)), 0) << i;
    }
    // Every side's normal is its axis.
    for (size_t t = 0; t < indices.size(); t += 3)
    {
        // For a unit vector the absolute components add up to 1 only on an axis; (0.6, 0.8, 0)
        // would give 1.4.
        const Vector3f& n = normals[indices[t]];
        EXPECT_NEAR(std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 1.0f, 1e-5f) << t;
    }
}

TEST_F(MeshBuildTest, DegenerateFacesAreDroppedAndOthersKeepTheirOrder)
{
    Mesh m;
    m.setNumVerts(5);
    m.verts[0] = Point3(0, 0, 0);
    m.verts[1] = Point3(1, 0, 0);
    m.verts[2] = Point3(0, 1, 0);
    m.verts[3] = Point3(2, 0, 0); // on the line through 0 and 1
    m.verts[4] = Point3(1, 1, 0);
    m.setNumFaces(4);
    m.faces[0].setVerts(0, 1, 2);
    m.faces[1].setVerts(0, 0, 2); // two equal corners
    m.faces[2].setVerts(0, 1, 3); // collinear
    m.faces[3].setVerts(1, 4, 2);
    MeshNodeEntry& entry = ReadNode(MakeNode(m, "Strip"));
    ASSERT_TRUE(BuildFaces(entry));
    ASSERT_EQ(entry.cFace.size(), 2u);
    // The second corner tells the faces apart: it is 1 in face 0 and 4 in face 3, while the two
    // dropped faces have 0 and 1 there. Seeing 1 and then 4 therefore shows that the survivors
    // kept their order.
    EXPECT_EQ(entry.cFace[0].iVertex[1], 1);
    EXPECT_EQ(entry.cFace[1].iVertex[1], 4);
    // The artist hears of them in one line with their count, not only in the log.
    EXPECT_EQ(Lines(), std::vector<std::string>{"Warning : 'Strip': 2 faces without area (two corners at one "
                                                "point, or all three on one line) are left out."});
}

TEST_F(MeshBuildTest, FlatFacesStayFlatBesideSmoothNeighbours)
{
    // Two faces folded along an edge: the smoothed one averages only with itself, the flat one
    // keeps its face normal.
    Mesh m;
    m.setNumVerts(4);
    m.verts[0] = Point3(0, 0, 0);
    m.verts[1] = Point3(1, 0, 0);
    m.verts[2] = Point3(0, 1, 0);
    m.verts[3] = Point3(0, 0, 1);
    m.setNumFaces(2);
    m.faces[0].setVerts(0, 1, 2);
    m.faces[0].setSmGroup(1);
    // This face shares the edge from vertex 0 to vertex 1 with the first one but is given no
    // smoothing group.
    m.faces[1].setVerts(0, 3, 1);
    MeshNodeEntry& entry = ReadNode(MakeNode(m, "Fold"));
    ASSERT_TRUE(BuildFaces(entry));
    // Averaging across the shared edge would give three normals instead: the blend at its two
    // ends, and each face's own at vertex 2 and at vertex 3.
    EXPECT_EQ(entry.cNormal.size(), 2u);
    const MeshFace& smooth = entry.cFace[0];
    EXPECT_EQ(smooth.iNormal[0], smooth.iNormal[1]);
    EXPECT_NE(smooth.iNormal[0], entry.cFace[1].iNormal[0]);
}

TEST_F(MeshBuildTest, CoincidentOppositeFacesInOneGroupFail)
{
    Mesh m;
    m.setNumVerts(3);
    m.verts[0] = Point3(0, 0, 0);
    m.verts[1] = Point3(1, 0, 0);
    m.verts[2] = Point3(0, 1, 0);
    m.setNumFaces(2);
    m.faces[0].setVerts(0, 1, 2);
    m.faces[1].setVerts(0, 2, 1);
    m.faces[0].setSmGroup(1);
    // Groups are bit masks, and 3 contains the bit of 1, so the two faces are smoothed together.
    // They have the same corners in opposite order, so their normals add up to zero, which has no
    // direction to normalize.
    m.faces[1].setSmGroup(3);
    MeshNodeEntry& entry = ReadNode(MakeNode(m, "Sheet"));
    EXPECT_FALSE(BuildFaces(entry));
}

TEST_F(MeshBuildTest, DifferentShadersNeverShareAVertex)
{
    // In one smoothing group the box would weld to 8 vertices, so any further split comes from the
    // shaders.
    Mesh box = MakeBox({1, 1, 1, 1, 1, 1});
    for (int f = 6; f < 12; ++f)
        box.faces[f].setMatID(1);
    MeshNodeEntry& entry = ReadNode(MakeNode(box, "TwoShaders"), 2);
    ASSERT_TRUE(Build(entry));
    const std::vector<u16> first = Indices(entry, 0), second = Indices(entry, 1);
    ASSERT_EQ(first.size(), 18u);
    ASSERT_EQ(second.size(), 18u);
    for (u16 a : first)
        for (u16 b : second)
            EXPECT_NE(a, b);
    // All 8 corners are on the border of the two halves: each is split once per shader touching it.
    EXPECT_EQ(Vertices(entry)->GetSize(), 8 + 8);
}

TEST_F(MeshBuildTest, MeshWithoutNormalsOrCoordinatesHasPositionsOnly)
{
    MeshNodeEntry& entry = ReadNode(MakeNode(MakeBox({0, 0, 0, 0, 0, 0}), "Bare"));
    // BuildFaces is left out on purpose: it fills cNormal, and without normals or texture
    // coordinates the corners weld by position alone, to 8 vertices.
    ASSERT_TRUE(BuildVertexSets(entry, 2));
    sp::VertexSet* set = Vertices(entry);
    sp::VertexComponents expected;
    expected.set(sp::VC_Position);
    EXPECT_EQ(set->GetComponents(), expected);
    EXPECT_EQ(set->GetSize(), 8);
    EXPECT_EQ(set->GetFlags(), 2u);
}

TEST_F(MeshBuildTest, TextureCoordinatesSplitVerticesAndAreWritten)
{
    // One smoothing group, so that normals cause no split and the extra vertices come from the
    // texture coordinates.
    Mesh m = MakeBox({1, 1, 1, 1, 1, 1});
    m.setNumTVerts(4);
    m.tVerts[0] = UVVert(0, 0, 0);
    m.tVerts[1] = UVVert(1, 0, 0);
    m.tVerts[2] = UVVert(1, 1, 0);
    m.tVerts[3] = UVVert(0, 1, 0);
    m.setNumTVFaces(12);
    for (int f = 0; f < 12; f += 2)
    {
        m.tvFace[f].setTVerts(0, 1, 2);
        m.tvFace[f + 1].setTVerts(0, 2, 3);
    }
    MeshNodeEntry& entry = ReadNode(MakeNode(m, "Mapped"));
    ASSERT_TRUE(Build(entry));
    EXPECT_EQ(entry.cUV.size(), 4u);
    sp::VertexSet* set = Vertices(entry);
    ASSERT_TRUE(set->HasComponent(sp::VC_UV0));
    // Each side maps its corners to the four coordinates in its own order: a box corner splits
    // once per distinct coordinate it gets, 20 vertices in all, though the box is one group.
    EXPECT_EQ(set->GetSize(), 20);
    std::vector<Math::Vector2f> uvs(set->GetSize());
    ASSERT_TRUE(set->ReadArray(sp::VC_UV0, uvs.data(), 0, set->GetSize()));
    const std::vector<u16> indices = Indices(entry, 0);
    // Index 1 is the second corner of face 0, which was mapped to texture vertex 1 at (1, 0).
    EXPECT_EQ(uvs[indices[1]].x, 1.0f);
    EXPECT_EQ(uvs[indices[1]].y, 0.0f);
}

TEST_F(MeshBuildTest, AttributeArraysAboveTheLimitFailNamingTheMesh)
{
    for (size_t count : {size_t(65536), size_t(65537)})
    {
        SGMErrors::Instance().Clear();
        MeshNodeEntry& entry = ReadNode(MakeNode(MakeBox({0, 0, 0, 0, 0, 0}), "Huge"));
        // The added positions are used by no face, so the welded count stays small and the length
        // of the array alone decides. A 16-bit index reaches 65 535, so 65 536 entries still fit
        // and one more does not.
        entry.cVertex.resize(count, Vector3f(5, 5, 5));
        EXPECT_EQ(BuildVertexSets(entry, 2), count == 65536) << count;
        EXPECT_EQ(SGMErrors::Instance().GetErrorCount(), count == 65536 ? 0 : 1);
        if (count == 65537)
        {
            EXPECT_EQ(Lines().at(0), "Error   : 'Huge': Too many vertices!");
            EXPECT_EQ(Vertices(entry), nullptr);
        }
    }
}

TEST_F(MeshBuildTest, MoreWeldedVerticesThanIndicesReachFailWithoutAVertexSet)
{
    // 21 999 positions used by three shaders each: 65 997 distinct corners.
    MeshNodeEntry& entry = ReadNode(MakeNode(Mesh(), "Crowd"), 3);
    // The first component differs for each i, so no two positions weld. The array itself is well
    // below the limit, which leaves the count after welding as the reason to fail.
    for (u32 i = 0; i < 21999; ++i)
        entry.cVertex.emplace_back(float(i), float(i % 7), float(i % 13));
    for (u16 s = 0; s < 3; ++s)
        for (u32 j = 0; j < 21999; j += 3)
            entry.cFace.push_back({{u16(j), u16(j + 1), u16(j + 2)}, {0, 0, 0}, {0, 0, 0}, 0, s});
    EXPECT_FALSE(BuildVertexSets(entry, 2));
    ASSERT_EQ(Lines().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and lets the message go on after it.
    EXPECT_EQ(Lines()[0].rfind("Error   : 'Crowd': Too many vertices!", 0), 0u) << Lines()[0];
    EXPECT_EQ(Vertices(entry), nullptr);
}

TEST_F(MeshBuildTest, MeshWithoutFacesFailsQuietly)
{
    MeshNodeEntry& entry = ReadNode(MakeNode(MakeBox({0, 0, 0, 0, 0, 0}), "Empty"));
    // Without faces the step returns false and writes no line, so a caller that wants a message
    // has to write its own.
    entry.cFace.clear();
    EXPECT_FALSE(BuildVertexSets(entry, 2));
    EXPECT_TRUE(Lines().empty());
}

TEST_F(MeshBuildTest, FaceIndexOutsideItsArrayIsAnError)
{
    MeshNodeEntry& entry = ReadNode(MakeNode(MakeBox({0, 0, 0, 0, 0, 0}), "Broken"));
    // The box has vertices 0 to 7, so 8 is the first index out of range.
    entry.cFace[3].iVertex[2] = 8;
    EXPECT_FALSE(BuildFaces(entry));
    EXPECT_EQ(SGMErrors::Instance().GetErrorCount(), 1);
}

TEST_F(MeshBuildTest, PrimitiveSetCoversItsShadersVertexRange)
{
    // Faces already welded: shader 0 uses vertices 5, 9 and 7; shader 1 has none and an older
    // primitive set in its slot.
    MeshNodeEntry& entry = ReadNode(MakeNode(Mesh(), "Ranged"), 2);
    ra::Mesh* mesh = entry.meshRef.Get();
    sp::VertexSet* vertices = sp::Interface::CreateVertexSet();
    sp::VertexComponents components;
    components.set(sp::VC_Position);
    ASSERT_TRUE(vertices->Create(components, 10, 0));
    mesh->SetVertexSet(ra::Mesh::Poly_High, vertices);
    sp::PrimSet* old = sp::Interface::CreatePrimSet();
    ASSERT_TRUE(old->Create(vertices, nullptr, 0));
    mesh->SetPrimSet(1, ra::Mesh::Poly_High, old);
    entry.cFace.push_back({{5, 9, 7}, {5, 9, 7}, {5, 9, 7}, 0, 0});

    ASSERT_TRUE(BuildPrimSets(entry, 2));
    sp::PrimSet* set = mesh->GetPrimSet(0, ra::Mesh::Poly_High);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->GetPrimitiveType(), 3u);
    EXPECT_EQ(set->GetWord(), 2u);
    EXPECT_EQ(set->GetVertexSet(), vertices);
    u16 start = 0, count = 0;
    // The range runs from the lowest to the highest vertex used, 5 to 9, so its count is 9 - 5 + 1
    // = 5 although the triangle uses three of them.
    vertices->GetRange(set->GetVertexRange(), start, count);
    EXPECT_EQ(start, 5);
    EXPECT_EQ(count, 5);
    // The indices stay those of the whole vertex set and are not made relative to the start of the
    // range.
    EXPECT_EQ(Indices(entry, 0), (std::vector<u16>{5, 9, 7}));
    // A shader without faces must have its slot emptied, or the mesh would go on drawing the older
    // primitive set.
    EXPECT_EQ(mesh->GetPrimSet(1, ra::Mesh::Poly_High), nullptr);
}

TEST_F(MeshBuildTest, SameSceneGivesTheSameBytes)
{
    // The masks overlap in part: 3 shares a bit with 1 and with 2, which share none with each
    // other. The two node names differ and must not influence the data.
    auto build = [&](const char* name)
    {
        MeshNodeEntry& entry = ReadNode(MakeNode(MakeBox({1, 3, 2, 4, 6, 4}), name));
        EXPECT_TRUE(Build(entry));
        sp::VertexSet* set = Vertices(entry);
        // Holds the positions followed by the normals, hence twice the vertex count.
        std::vector<Vector3f> data(set->GetSize() * 2);
        set->ReadArray(sp::VC_Position, data.data(), 0, set->GetSize());
        set->ReadArray(sp::VC_Normal, data.data() + set->GetSize(), 0, set->GetSize());
        std::vector<u16> indices = Indices(entry, 0);
        return std::make_pair(data, indices);
    };
    const auto a = build("A"), b = build("B");
    // The sizes must agree first, as the byte comparison reads the length of the first array from
    // both.
    ASSERT_EQ(a.first.size(), b.first.size());
    EXPECT_EQ(std::memcmp(a.first.data(), b.first.data(), a.first.size() * sizeof(Vector3f)), 0);
    EXPECT_EQ(a.second, b.second);
}
} // namespace
