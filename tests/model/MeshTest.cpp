/*
 * Tests the mesh, which holds vertex sets, primitive sets and polygon counts for two detail
 * levels, and the mesh group, which places shared meshes in named slots. Levels are indexed from 0
 * for the low one to 1 for Poly_High, and Poly_Count is the first invalid index. The tests hand
 * raw vertex and primitive sets to the mesh and do not release them themselves. Group tests hold
 * meshes through counted references, so the count shows who still keeps one.
 */
#include "model/Mesh.h"

#include "ModelTestSupport.h"
#include "anim/MeshGroup.h"
#include "renderer/PrimSet.h"
#include "renderer/VertexSet.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using Math::Vector3f;
using ra::MakeName;
using ra::Mesh;

namespace
{
class MeshTest : public test::ModelTest
{
protected:
    // Makes a set with positions only, enough for tests that look at which set is bound and how
    // large it is, not at what it contains.
    static sp::VertexSet* Vertices(u32 count)
    {
        sp::VertexSet* set = sp::Interface::CreateVertexSet();
        sp::VertexComponents components;
        components.set(sp::VC_Position);
        EXPECT_TRUE(set->Create(components, count, 0));
        return set;
    }
    // The set is bound to `vertices` from the start, which is what lets a test see whether the
    // mesh later rebinds it.
    static sp::PrimSet* Prims(sp::VertexSet* vertices)
    {
        sp::PrimSet* set = sp::Interface::CreatePrimSet();
        EXPECT_TRUE(set->Create(vertices, nullptr, 0));
        return set;
    }
};

// Every byte gets the same value, so checking a byte far into a stored record shows that the copy
// reached that far.
template <class Record> Record Filled(u8 value)
{
    Record record;
    memset(record.bytes, value, sizeof record.bytes);
    return record;
}
} // namespace

TEST_F(MeshTest, HoldsBothDetailLevelsWithAPrimitiveSetPerShaderAndLevel)
{
    std::unique_ptr<Mesh> mesh(new Mesh);
    mesh->SetName("Tank_Hull");
    // The name was set with capitals, so this also shows that names compare without regard to
    // case.
    EXPECT_EQ(mesh->GetName(), MakeName("tank_hull"));
    EXPECT_EQ(mesh->GetMinDetail(), 0);
    EXPECT_EQ(mesh->GetChildSelection(), 1);
    mesh->SetMinDetail(2);
    mesh->SetChildSelection(0);
    EXPECT_EQ(mesh->GetMinDetail(), 2);

    // Sets up the slots per shader; setting a primitive set for an index beyond this count would
    // be out of range.
    mesh->SetShaderCount(3);
    sp::VertexSet* high = Vertices(30);
    sp::VertexSet* low = Vertices(10);
    // Vertex sets go in before the primitive sets made from them. The order matters for the later
    // check, since setting a vertex set rebinds the primitive sets that the level already holds.
    mesh->SetVertexSet(Mesh::Poly_High, high);
    mesh->SetVertexSet(0, low);
    for (u32 s = 0; s < 3; ++s)
    {
        mesh->SetPrimSet(s, Mesh::Poly_High, Prims(high));
        mesh->SetPrimSet(s, 0, Prims(low));
    }
    mesh->SetPolyCount(Mesh::Poly_High, 10);
    mesh->SetPolyCount(0, 3);
    EXPECT_EQ(mesh->GetPolyCount(1), 10u);
    EXPECT_EQ(mesh->GetPolyCount(0), 3u);
    EXPECT_EQ(mesh->GetVertexSet(0), low);

    // A new full-detail vertex set is bound to the three full-detail primitive sets only.
    sp::VertexSet* replacement = Vertices(40);
    mesh->SetVertexSet(Mesh::Poly_High, replacement);
    for (u32 s = 0; s < 3; ++s)
    {
        EXPECT_EQ(mesh->GetPrimSet(s, Mesh::Poly_High)->GetVertexSet(), replacement);
        EXPECT_EQ(mesh->GetPrimSet(s, 0)->GetVertexSet(), low);
    }
    mesh->SetVertexSet(Mesh::Poly_High, replacement); // the held set again is kept, not released
    // Reading the size shows that the set is still alive: had the mesh released it before storing
    // it again, this would touch a dead object.
    EXPECT_EQ(mesh->GetVertexSet(Mesh::Poly_High)->GetSize(), 40);
    mesh->SetPrimSet(1, 0, Prims(low)); // the replaced primitive set is released
    // Shrinking drops the sets of shader 2. Index 1 remains in range, but no shader was ever
    // assigned to it, so its reference is not valid.
    mesh->SetShaderCount(2);
    EXPECT_EQ(mesh->GetShaderCount(), 2u);
    EXPECT_FALSE(mesh->GetShader(1).IsValid());
}

TEST_F(MeshTest, KeepsSkinningPaletteShadowRecordsAndBound)
{
    Mesh mesh;
    mesh.SetSkinnedTransformCount(2);
    // A slot that has been counted but not filled reads as INVALID, not as an empty name.
    EXPECT_EQ(mesh.GetSkinnedTransformName(1), ra::Name::INVALID);
    mesh.SetSkinnedTransformName(1, MakeName("spine"));
    mesh.SetSkinnedTransformBoneIndex(1, 4);
    EXPECT_EQ(mesh.GetSkinnedTransformName(1), MakeName("SPINE"));
    EXPECT_EQ(mesh.GetSkinnedTransformBoneIndex(1), 4u);

    mesh.AddShadowVertex(Filled<Mesh::ShadowVertex>(1));
    mesh.AddShadowVertex(Filled<Mesh::ShadowVertex>(2));
    mesh.AddShadowFace(Filled<Mesh::ShadowFace>(3));
    mesh.AddShadowEdge(Filled<Mesh::ShadowEdge>(4));
    ASSERT_EQ(mesh.GetShadowVertices().size(), 2u);
    // The offsets 11, 23 and 39 mean that the three kinds of record are at least 12, 24 and 40
    // bytes long.
    EXPECT_EQ(mesh.GetShadowVertices()[1].bytes[11], 2);
    EXPECT_EQ(mesh.GetShadowFaces()[0].bytes[23], 3);
    EXPECT_EQ(mesh.GetShadowEdges()[0].bytes[39], 4);

    BoundVolume bv;
    const Vector3f points[2] = {Vector3f(0, 0, 0), Vector3f(2, 2, 2)};
    bv.SetFromPoints(points, 2);
    mesh.SetBoundVolume(bv);
    // The box around (0, 0, 0) and (2, 2, 2) has its centre halfway, at (1, 1, 1).
    EXPECT_EQ(mesh.GetBoundVolume().GetOBB().GetCentre(), Vector3f(1, 1, 1));
}

// The mesh is left empty, so even index 0 is out of range for shaders and skinned transforms. The
// capture lets the test go on after each failed assertion, and one mesh serves for the whole list.
TEST_F(MeshTest, MisuseAsserts)
{
    Mesh mesh;
    test::AssertCapture asserts;
    mesh.SetPolyCount(Mesh::Poly_Count, 1);
    EXPECT_TRUE(asserts.Saw("polyLevel < Poly_Count"));
    mesh.SetVertexSet(2, nullptr);
    EXPECT_TRUE(asserts.Saw("level < Poly_Count"));
    mesh.SetSkinnedTransformBoneIndex(0, 1);
    EXPECT_TRUE(asserts.Saw("index < m_skinnedTransforms.size()"));
    mesh.GetShader(0);
    EXPECT_TRUE(asserts.Saw("index < m_PrimSets.size()"));
    mesh.GetPrimSet(0, 0);
    EXPECT_TRUE(asserts.Saw("shaderIndex < m_PrimSets.size()"));
    mesh.GetBoundVolume();
    EXPECT_TRUE(asserts.Saw("m_bv.IsValid()"));
    mesh.SetBoundVolume(BoundVolume());
    EXPECT_TRUE(asserts.Saw("boundVolume.IsValid()"));
}

// Slots 0 and 1 share one mesh, so its counts are added twice: 2 x 100 = 200 at full detail and 2
// x 40 = 80 at low. Slot 2 has no mesh and must add nothing.
TEST_F(MeshTest, MeshGroupSumsCountsAndFindsEntries)
{
    Mesh* mesh = new Mesh;
    mesh->SetName("art/wheel");
    mesh->SetPolyCount(Mesh::Poly_High, 100);
    mesh->SetPolyCount(0, 40);
    Inventory::Ref<Mesh> ref;
    ref.Attach(mesh);
    ASSERT_TRUE(ref.IsValid());
    {
        // The inner scope destroys the group, so that the reference count after it can show that
        // both slots let go of the mesh.
        ra::MeshGroup group;
        group.SetMeshCount(3);
        group.SetMesh(0, ref);
        group.SetMesh(1, ref);
        group.SetMeshName(0, MakeName("wheel_left"));
        group.SetMeshName(1, MakeName("wheel_right"));
        group.SetMeshBoneName(1, MakeName("axle"));
        group.SetMeshBoneIndex(1, 3);
        group.SetMeshSkinnedTransformCount(2, 2);
        group.SetMeshSkinnedTransform(2, 1, 1, 7);
        EXPECT_EQ(group.GetPolyCount(Mesh::Poly_High), 200u);
        EXPECT_EQ(group.GetPolyCount(0), 80u);
        // Slot 2 has been given skinned transforms, yet the group does not count as skinned. At
        // the end of the test it does, once a slot holds a mesh that has a transform of its own.
        EXPECT_FALSE(group.IsSkinned());
        EXPECT_EQ(group.FindMesh(MakeName("WHEEL_RIGHT")), 1);
        // Part of a name does not match: "wheel" finds neither wheel_left nor wheel_right.
        EXPECT_EQ(group.FindMesh(MakeName("wheel")), -1);
        EXPECT_EQ(group.GetMeshBoneIndex(1), 3);
        // No bone was set for slot 0, and -1 marks that.
        EXPECT_EQ(group.GetMeshBoneIndex(0), -1);
        EXPECT_EQ(group.GetMeshBoneName(1), MakeName("axle"));
        EXPECT_EQ(group.GetMeshSkinnedTransformCount(2), 2u);
        // One reference is `ref` itself and the other two are slots 0 and 1.
        EXPECT_EQ(ref.GetResource()->GetRefCount(), 3u);
        test::AssertCapture asserts;
        group.SetMesh(0, Inventory::Ref<Mesh>());
        EXPECT_TRUE(asserts.Saw("meshRef.IsValid()"));
        group.SetMeshName(0, ra::Name::INVALID);
        EXPECT_TRUE(asserts.Saw("name != ra::Name::INVALID"));
        // With two transforms in the slot, index 2 is the first one out of range. Either spacing
        // of the condition text is accepted below.
        group.SetMeshSkinnedTransform(2, 2, 0, 0);
        EXPECT_TRUE(asserts.Saw("index < m_cMeshes[ meshIndex ].skinnedTransforms.size()") ||
                    asserts.Saw("index < m_cMeshes[meshIndex].skinnedTransforms.size()"));
        group.GetPolyCount(2);
        EXPECT_TRUE(asserts.Saw("polyLevel < Mesh::Poly_Count"));
    }
    // Back to one: the slots gave up their references with the group, and the refused SetMesh with
    // an invalid reference did not upset the count.
    EXPECT_EQ(ref.GetResource()->GetRefCount(), 1u);

    Mesh* skinned = new Mesh;
    skinned->SetName("art/body");
    skinned->SetSkinnedTransformCount(1);
    Inventory::Ref<Mesh> skinnedRef;
    skinnedRef.Attach(skinned);
    ra::MeshGroup group;
    group.SetMeshCount(1);
    group.SetMesh(0, skinnedRef);
    EXPECT_TRUE(group.IsSkinned());
}
