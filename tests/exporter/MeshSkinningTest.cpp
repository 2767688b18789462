/*
 * Checks how a mesh entry gets its vertex weights, either from a Skin modifier or rigidly from one
 * bone, and which bones the mesh then lists. Tests put bones in m_BoneNodes and meshes in
 * m_MeshNodes, bind a Skin to the node, and call the exporter by mesh index. BuildSkinning returns
 * 0 on failure, 1 for a mesh without a Skin of its own and 2 when weights were made.
 * BuildMeshSkinning covers the forced rigid case as well and records the used bones on the mesh.
 * Problems are read back from the shared error log.
 */
#include "ExporterTestSupport.h"
#include "exporter/DODOvozud.h"
#include "max/Skin.h"

#include <cmath>
#include <limits>

namespace
{
using test::ExporterTest;

class MeshSkinningTest : public ExporterTest
{
protected:
    void TearDown() override
    {
        // Lets the mesh references go while the base fixture is still set up; the exporter itself
        // is destroyed later.
        m_exporter.m_MeshNodes.clear();
        ExporterTest::TearDown();
    }
    INode* MakeBone(const char* name, INode* parent = nullptr)
    {
        INode* bone = m_ip.CreateObjectNode(m_ip.Create<HelperObject>(ClassIDs::Bone, "Bone"), name);
        if (parent)
            parent->AttachChild(bone);
        return bone;
    }
    // A listed bone: its entry is at the index returned.
    u32 AddBoneEntry(INode* bone)
    {
        BoneEntry entry;
        entry.node = bone;
        entry.name = bone->GetName();
        m_exporter.m_BoneNodes.push_back(entry);
        return u32(m_exporter.m_BoneNodes.size() - 1);
    }
    // A triangle mesh node of pointCount vertices, with a mesh entry and its mesh resource.
    INode* MakeMeshNode(const char* name, int pointCount, Object** base = nullptr)
    {
        auto* tri = m_ip.Create<TriObject>();
        tri->mesh.setNumVerts(pointCount);
        for (int i = 0; i < pointCount; ++i)
            tri->mesh.verts[i] = Point3(float(i), 0.0f, 0.0f);
        if (base)
            *base = tri;
        INode* node = m_ip.CreateObjectNode(tri, name);
        MeshNodeEntry& entry = m_exporter.m_MeshNodes.emplace_back();
        entry.pNode = node;
        // The scene mesh and the entry must agree on the number of vertices, since a Skin is
        // checked against it. The positions play no part in the weights.
        entry.cVertex.assign(size_t(pointCount), Math::Vector3f(0.0f, 0.0f, 0.0f));
        auto* mesh = new ra::Mesh;
        mesh->SetName(name);
        entry.meshRef.Attach(mesh);
        return node;
    }
    // Puts a Skin modifier bound to the node's points on top of the node's stack.
    SkinModifier::Context& AddSkin(INode* node, int pointCount, SkinModifier** out = nullptr)
    {
        auto* skin = m_ip.Create<SkinModifier>();
        // The new derived object wraps whatever the node refers to now, so the mesh stays at the
        // bottom of the stack and earlier modifiers are kept.
        auto* derived = m_ip.Create<DerivedObject>(node->GetObjectRef());
        derived->AddModifier(skin);
        node->SetObjectRef(derived);
        if (out)
            *out = skin;
        // The context holds the weights of this node alone. The bones belong to the modifier: the
        // caller adds them with AddBone, and the order of those calls gives the bone numbers used
        // in the weights.
        return skin->Bind(node, Matrix3(), pointCount);
    }
    int ErrorCount() const { return SGMErrors::Instance().GetErrorCount(); }

    DODOvozud m_exporter;
};

// The expected form of one packed vertex: up to four bones, but just three stored weights. No
// accepted case here has more than three bones, so the last bone slot stays None.
struct Expected
{
    f32 weight[3];
    u8 bone[4];
};

void ExpectRecord(const VertexWeight::Packed& got, const Expected& want)
{
    // Weights are divided by their sum and so compared with a tolerance; bone indices must match
    // exactly.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got.weight[i], want.weight[i], 1e-6f) << "weight " << i;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(got.bone[i], want.bone[i]) << "bone " << i;
}

constexpr u8 None = VertexWeight::EmptyBone;

struct WeightCase
{
    const char* name;
    // Pairs of bone number and weight. The number is the bone's place in the Skin modifier, not in
    // the exporter's list.
    std::vector<SkinWeight> weights;
    const char* error; // null: accepted
    Expected record;
};

TEST_F(MeshSkinningTest, VertexWeightsAreCheckedAndNormalised)
{
    // Comparisons with NaN are false, so a check for 'below 0 or above 1' alone would let it
    // through. This case makes sure it is refused.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Accepted weights are scaled to a sum of one: three times 0.3 makes 0.9, and 0.3 / 0.9 is
    // 1/3. The heavier bone comes first. Skin bones 0 and 3 are the same exporter bone, so their
    // halves merge into 1.0. A sum of 1.00001 is already too much. The five bones add up to 0.991,
    // so only their number can be at fault. The 0.5 on bone -1 is left out; counted, it would push
    // the sum to 1.5.
    const std::vector<WeightCase> cases = {
        {"halves", {{0, 0.5f}, {1, 0.5f}}, nullptr, {{0.5f, 0.5f, 0.0f}, {0, 1, None, None}}},
        {"heavier first", {{0, 0.25f}, {1, 0.75f}}, nullptr, {{0.75f, 0.25f, 0.0f}, {1, 0, None, None}}},
        {"short of one",
         {{0, 0.3f}, {1, 0.3f}, {2, 0.3f}},
         nullptr,
         {{1 / 3.0f, 1 / 3.0f, 1 / 3.0f}, {0, 1, 2, None}}},
        {"zero weight ignored", {{0, 1.0f}, {1, 0.0f}}, nullptr, {{1.0f, 0.0f, 0.0f}, {0, None, None, None}}},
        {"negative bone skipped",
         {{-1, 0.5f}, {2, 1.0f}},
         nullptr,
         {{1.0f, 0.0f, 0.0f}, {2, None, None, None}}},
        {"same exporter bone twice",
         {{0, 0.5f}, {3, 0.5f}},
         nullptr,
         {{1.0f, 0.0f, 0.0f}, {0, None, None, None}}},
        {"above one", {{0, 0.6f}, {1, 0.40001f}}, "has an invalid bone weight!", {}},
        {"five bones", {{0, 0.5f}, {1, 0.2f}, {2, 0.2f}, {4, 0.09f}, {5, 0.001f}}, "too many bones!", {}},
        {"negative weight", {{0, -0.1f}, {1, 1.0f}}, "has an invalid weight!", {}},
        {"weight above one", {{0, 1.5f}}, "has an invalid weight!", {}},
        {"not a number", {{0, nan}, {1, 1.0f}}, "has an invalid weight!", {}},
        {"no assignment", {}, "is not weighted to any bones!", {}},
        {"only zero weights", {{0, 0.0f}, {1, 0.0f}}, "is not weighted to any bones!", {}},
    };
    for (const WeightCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Log and lists start empty for each case, so the mesh has index 0 and the messages belong
        // to this case.
        SGMErrors::Instance().Clear();
        m_exporter.m_BoneNodes.clear();
        m_exporter.m_MeshNodes.clear();
        // Skin bones 0..2 and 4..5 are exporter bones 0..4; skin bone 3 is exporter bone 0 again.
        INode* bones[5];
        for (int b = 0; b < 5; ++b)
        {
            bones[b] = MakeBone(("b" + std::to_string(b)).c_str());
            AddBoneEntry(bones[b]);
        }
        INode* node = MakeMeshNode("body", 1);
        SkinModifier* skin = nullptr;
        SkinModifier::Context& context = AddSkin(node, 1, &skin);
        for (INode* bone : {bones[0], bones[1], bones[2], bones[0], bones[3], bones[4]})
            skin->AddBone(bone, Matrix3());
        context.SetWeights(0, c.weights);

        const int result = m_exporter.BuildSkinning(0);
        if (c.error)
        {
            EXPECT_EQ(result, 0);
            // A vertex left without any usable weight is also listed as unweighted.
            ASSERT_GE(Lines().size(), 1u);
            EXPECT_NE(Lines()[0].find("Mesh 'body', vertex 0 "), std::string::npos) << Lines()[0];
            EXPECT_NE(Lines()[0].find(c.error), std::string::npos) << Lines()[0];
            continue;
        }
        // An accepted vertex must also leave the log empty: scaling the weights or dropping zero
        // ones is not reported.
        EXPECT_EQ(result, 2);
        EXPECT_TRUE(Lines().empty());
        ASSERT_EQ(m_exporter.m_MeshNodes[0].cWeight.size(), 1u);
        ExpectRecord(m_exporter.m_MeshNodes[0].cWeight[0], c.record);
    }
}

TEST_F(MeshSkinningTest, EveryBadVertexIsListedBeforeFailing)
{
    INode* bone = MakeBone("hip");
    AddBoneEntry(bone);
    INode* node = MakeMeshNode("legs", 4);
    SkinModifier* skin = nullptr;
    SkinModifier::Context& context = AddSkin(node, 4, &skin);
    skin->AddBone(bone, Matrix3());
    // Vertices 1 and 3 get no weights. Both must be named, in vertex order, so the check may not
    // stop at the first bad one.
    context.SetWeights(0, {{0, 1.0f}});
    context.SetWeights(2, {{0, 1.0f}});

    EXPECT_EQ(m_exporter.BuildSkinning(0), 0);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "Error   : Mesh 'legs', vertex 1 is not weighted to any bones!",
                           "Error   : Mesh 'legs', vertex 3 is not weighted to any bones!",
                       }));
}

TEST_F(MeshSkinningTest, BoneMissingFromTheSkeletonIsAnErrorAndStandsAsBoneZero)
{
    AddBoneEntry(MakeBone("root"));
    // This bone is never put in m_BoneNodes, as if it had been removed from the skeleton.
    INode* removed = MakeBone("removed");
    INode* node = MakeMeshNode("arm", 1);
    SkinModifier* skin = nullptr;
    AddSkin(node, 1, &skin).SetWeights(0, {{0, 1.0f}});
    skin->AddBone(removed, Matrix3());

    // The result still means success, so a caller that must refuse such a mesh has to look at the
    // log too. The weight goes to entry 0, root.
    EXPECT_EQ(m_exporter.BuildSkinning(0), 2);
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0],
              "Error   : Mesh 'arm', vertex 0 is weighted by an invalid bone! (Removed from Skeleton?)");
    ExpectRecord(m_exporter.m_MeshNodes[0].cWeight[0], {{1.0f, 0.0f, 0.0f}, {0, None, None, None}});
}

TEST_F(MeshSkinningTest, BoneMissingWithoutAnySkeletonFails)
{
    INode* node = MakeMeshNode("arm", 1);
    SkinModifier* skin = nullptr;
    AddSkin(node, 1, &skin).SetWeights(0, {{0, 1.0f}});
    skin->AddBone(MakeBone("loose"), Matrix3());

    // With an empty bone list there is no bone 0 to fall back on, so the same missing bone is now
    // a failure.
    EXPECT_EQ(m_exporter.BuildSkinning(0), 0);
    EXPECT_FALSE(m_exporter.BuildMeshSkinning(0, ExportOptions()));
    EXPECT_EQ(m_exporter.m_MeshNodes[0].meshRef.Get()->GetSkinnedTransformCount(), 0u);
}

TEST_F(MeshSkinningTest, SkinOfAnotherPointCountIsAnErrorNamingTheNode)
{
    INode* bone = MakeBone("hip");
    AddBoneEntry(bone);
    INode* node = MakeMeshNode("torso", 3);
    SkinModifier* skin = nullptr;
    // The Skin covers two points of a mesh with three vertices. Both points are weighted properly,
    // so the count is the one thing wrong.
    SkinModifier::Context& context = AddSkin(node, 2, &skin);
    skin->AddBone(bone, Matrix3());
    context.SetWeights(0, {{0, 1.0f}});
    context.SetWeights(1, {{0, 1.0f}});

    EXPECT_EQ(m_exporter.BuildSkinning(0), 0);
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0],
              "Error   : Mesh 'torso': the Skin modifier weights 2 points, but the mesh has 3 vertices!");
    // The mismatch must leave no partial weights behind.
    EXPECT_TRUE(m_exporter.m_MeshNodes[0].cWeight.empty());
}

TEST_F(MeshSkinningTest, BoneBeyondTheEightBitIndexIsAnError)
{
    INode* last = nullptr;
    // Fills indices 0 to 255; after the loop, last is bone 'b255' at index 255.
    for (int b = 0; b < 256; ++b)
        AddBoneEntry(last = MakeBone(("b" + std::to_string(b)).c_str()));
    INode* node = MakeMeshNode("tail", 2);
    SkinModifier* skin = nullptr;
    SkinModifier::Context& context = AddSkin(node, 2, &skin);
    // Skin bone 0 is exporter bone 254, the last index allowed, and skin bone 1 is exporter bone
    // 255, the first one refused. One vertex is bound to each.
    skin->AddBone(m_exporter.m_BoneNodes[254].node, Matrix3());
    skin->AddBone(last, Matrix3());
    context.SetWeights(0, {{0, 1.0f}});
    context.SetWeights(1, {{1, 1.0f}});

    // Vertex 1 gives two messages: its bone is refused, and then it has no weight left.
    EXPECT_EQ(m_exporter.BuildSkinning(0), 0);
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{
                  "Error   : Mesh 'tail', vertex 1 is weighted by bone 'b255', but only the first 255 bones "
                  "can carry weights!",
                  "Error   : Mesh 'tail', vertex 1 is not weighted to any bones!",
              }));
    // The vertex at the limit keeps its record although the mesh as a whole fails.
    ExpectRecord(m_exporter.m_MeshNodes[0].cWeight[0], {{1.0f, 0.0f, 0.0f}, {254, None, None, None}});

    // Rigid skinning to such a bone is refused the same way.
    SGMErrors::Instance().Clear();
    // This mesh has no Skin. The link to 'b255' and the property below send it down the rigid
    // path, where the same limit applies.
    INode* rigid = MakeMeshNode("spike", 1);
    last->AttachChild(rigid);
    rigid->SetUserPropBuffer("ForceSkinning");
    EXPECT_FALSE(m_exporter.BuildMeshSkinning(1, ExportOptions()));
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0],
              "Error   : Force Skinned Mesh 'spike' is bound to bone 'b255', but only the first 255 "
              "bones can carry weights!");
}

TEST_F(MeshSkinningTest, LowestSkinInTheStackIsExported)
{
    INode* upperBone = MakeBone("upper");
    INode* lowerBone = MakeBone("lower");
    AddBoneEntry(upperBone);
    AddBoneEntry(lowerBone);
    INode* node = MakeMeshNode("cloak", 1);
    SkinModifier* lower = nullptr;
    // This Skin sits directly on the mesh and binds the vertex to exporter bone 1.
    AddSkin(node, 1, &lower).SetWeights(0, {{0, 1.0f}});
    lower->AddBone(lowerBone, Matrix3());
    // A second stack over the first, its own Skin under a generic modifier.
    auto* upper = m_ip.Create<SkinModifier>();
    upper->AddBone(upperBone, Matrix3());
    // The upper Skin is bound by hand, because AddSkin would give it a stack of its own without
    // the generic modifier. It weights the same vertex to exporter bone 0.
    upper->Bind(node, Matrix3(), 1).SetWeights(0, {{0, 1.0f}});
    auto* top = m_ip.Create<DerivedObject>(node->GetObjectRef());
    top->AddModifier(upper);
    top->AddModifier(m_ip.Create<Modifier>(Class_ID(0x1234, 0), "Bend"));
    node->SetObjectRef(top);

    EXPECT_EQ(m_exporter.BuildSkinning(0), 2);
    // Bone 1 shows that the lower Skin was used: the search has to go on past the first Skin it
    // meets, down into the next derived object.
    ExpectRecord(m_exporter.m_MeshNodes[0].cWeight[0], {{1.0f, 0.0f, 0.0f}, {1, None, None, None}});
}

TEST_F(MeshSkinningTest, MeshWithoutSkinStaysUnskinned)
{
    MakeMeshNode("rock", 3);
    INode* other = MakeMeshNode("other", 1);
    AddBoneEntry(MakeBone("hip"));
    // A Skin modifier that does not deform this node has no weights for it.
    auto* skin = m_ip.Create<SkinModifier>();
    // Bound to 'other' alone, so this modifier has no context for 'boulder', which gets it in its
    // stack below.
    skin->Bind(other, Matrix3(), 1);
    auto* derived = m_ip.Create<DerivedObject>(m_exporter.m_MeshNodes[0].pNode->GetObjectRef());
    derived->AddModifier(skin);
    MakeMeshNode("boulder", 3)->SetObjectRef(derived);

    // Index 0 has no modifier, and index 2 has a Skin that is not bound to it. Index 1 is just the
    // node the Skin belongs to.
    for (unsigned i : {0u, 2u})
    {
        EXPECT_EQ(m_exporter.BuildSkinning(i), 1);
        // No Skin is not an error: the call succeeds and the mesh stays rigid, with no weights and
        // no transforms.
        EXPECT_TRUE(m_exporter.BuildMeshSkinning(i, ExportOptions()));
        EXPECT_TRUE(m_exporter.m_MeshNodes[i].cWeight.empty());
        EXPECT_EQ(m_exporter.m_MeshNodes[i].meshRef.Get()->GetSkinnedTransformCount(), 0u);
    }
    EXPECT_TRUE(Lines().empty());
}

TEST_F(MeshSkinningTest, SkinnedTransformsListTheUsedBonesInFirstSeenOrder)
{
    for (const char* name : {"root", "spine", "head", "unused"})
        AddBoneEntry(MakeBone(name));
    INode* node = MakeMeshNode("body", 3);
    SkinModifier* skin = nullptr;
    SkinModifier::Context& context = AddSkin(node, 3, &skin);
    for (int b : {0, 1, 2})
        skin->AddBone(m_exporter.m_BoneNodes[size_t(b)].node, Matrix3());
    // Vertex 0 brings in bone 2, vertex 1 adds bone 0, and vertex 2 adds bone 1, which gives the
    // order 2, 0, 1. The fourth bone carries no weight and must not be listed.
    context.SetWeights(0, {{2, 1.0f}});
    context.SetWeights(1, {{0, 0.25f}, {2, 0.75f}});
    context.SetWeights(2, {{1, 0.5f}, {0, 0.5f}});

    ASSERT_TRUE(m_exporter.BuildMeshSkinning(0, ExportOptions()));
    const ra::Mesh& mesh = *m_exporter.m_MeshNodes[0].meshRef.Get();
    ASSERT_EQ(mesh.GetSkinnedTransformCount(), 3u);
    const u32 order[] = {2, 0, 1};
    for (u32 i = 0; i < 3; ++i)
    {
        EXPECT_EQ(mesh.GetSkinnedTransformBoneIndex(i), order[i]);
        EXPECT_STREQ(ra::GetNameString(mesh.GetSkinnedTransformName(i)),
                     m_exporter.m_BoneNodes[order[i]].name.c_str());
    }
}

TEST_F(MeshSkinningTest, ForcedSkinningIsRigidToTheNodesOrItsParentsBone)
{
    INode* root = MakeBone("root");
    INode* hand = MakeBone("hand", root);
    AddBoneEntry(root);
    AddBoneEntry(hand);
    INode* group = m_ip.CreateObjectNode(m_ip.Create<HelperObject>(ClassIDs::Dummy, "Dummy"), "group");

    struct Case
    {
        // Doubles as the trace label and the mesh node's name, so it also appears in the expected
        // message.
        const char* name;
        INode* parent;
        bool selfBone;
        int bone; // -1: refused
    };
    const Case cases[] = {
        {"under a bone", hand, false, 1},
        {"itself a bone", nullptr, true, 0},
        {"under a non-bone", group, false, -1},
        {"at the top", nullptr, false, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The bone list is kept from case to case; only the log and the meshes start afresh.
        SGMErrors::Instance().Clear();
        m_exporter.m_MeshNodes.clear();
        INode* node = MakeMeshNode(c.name, 3);
        if (c.parent)
            c.parent->AttachChild(node);
        node->SetUserPropBuffer("ForceSkinning");
        if (c.selfBone)
        {
            node->SetBoneNodeOnOff(TRUE);
            // The node takes over entry 0, so that it is found as a bone itself. It has no parent
            // here, so bone 0 can come only from its own entry.
            m_exporter.m_BoneNodes[0].node = node;
        }
        const bool built = m_exporter.BuildMeshSkinning(0, ExportOptions());
        const MeshNodeEntry& entry = m_exporter.m_MeshNodes[0];
        if (c.bone < 0)
        {
            EXPECT_FALSE(built);
            // A parent that is not a bone is treated like no parent: the mesh is refused and gets
            // no weights.
            EXPECT_EQ(Lines(), std::vector<std::string>{"Error   : Force Skinned Mesh '" +
                                                        std::string(c.name) + "' is not a bone!"});
            EXPECT_TRUE(entry.cWeight.empty());
            continue;
        }
        EXPECT_TRUE(built);
        EXPECT_TRUE(Lines().empty());
        ASSERT_EQ(entry.cWeight.size(), 3u);
        // Rigid skinning gives all three vertices the same record, with full weight on one bone.
        for (const VertexWeight::Packed& w : entry.cWeight)
            ExpectRecord(w, {{1.0f, 0.0f, 0.0f}, {u8(c.bone), None, None, None}});
        ASSERT_EQ(entry.meshRef.Get()->GetSkinnedTransformCount(), 1u);
        EXPECT_EQ(entry.meshRef.Get()->GetSkinnedTransformBoneIndex(0), u32(c.bone));
        // Puts root back for the cases that follow. The refused cases skip this line, but they do
        // not change the entry.
        m_exporter.m_BoneNodes[0].node = root;
    }
}

TEST_F(MeshSkinningTest, FindBoneEntryMatchesTheNodeItself)
{
    INode* root = MakeBone("root");
    INode* child = MakeBone("child", root);
    AddBoneEntry(root);
    EXPECT_EQ(m_exporter.FindBoneEntry(root), 0);
    // The child of a listed bone is not found through its parent; callers that want the parent's
    // bone must ask for the parent.
    EXPECT_EQ(m_exporter.FindBoneEntry(child), -1);
}
} // namespace
