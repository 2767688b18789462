/*
 * Tests how an AnimList takes in nodes and binds them to one model. A node maps model bones and
 * cameras to tracks of its animation, and maps control tracks the other way, to mesh entries.
 * AddAnimNode fills these maps, whose sizes are fixed when the node is made and have to fit the
 * model. The fixture orders bones and cameras differently from the animation's tracks, so that
 * binding by name and binding by position give different numbers.
 */
#include "anim/AnimList.h"

#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "model/ModelTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using Math::Vector3f;
using ra::MakeName;

namespace
{
class AnimListTest : public test::ModelTest
{
protected:
    void SetUp() override
    {
        test::ModelTest::SetUp();
        m_model = std::make_unique<RenderModel>();
        // The order b, c, a is deliberate: the animation has tracks a and b, so no bone has the
        // index of its track, and c has no track at all.
        m_model->SetSkeleton(test::MakeSkeleton({{"b", Bone::InvalidIndex, Vector3f(0, 0, 0)},
                                                 {"c", 0, Vector3f(0, 0, 0)},
                                                 {"a", 0, Vector3f(0, 0, 0)}}));
        m_model->SetCameraCount(2);
        // Just camera 1 gets this name, and the animation spells it "Overview", so a match there
        // also shows that case is ignored.
        RenderModel::Camera camera;
        camera.name = MakeName("overview");
        m_model->SetCamera(1, camera);
        m_model->SetMeshGroup(test::MakeNamedMeshGroup({"hull", "turret"}));
        m_list = new AnimListGeneric(*m_model);
        m_model->SetAnimList(m_list);
    }

    // A registered animation with bone tracks "a" and "b", camera "overview" and the controls.
    Inventory::Ref<Anim> MakeAnim(const char* name, std::vector<std::pair<const char*, u32>> controls = {})
    {
        Anim* anim = new Anim;
        anim->SetName(name);
        anim->SetDuration(1.0f);
        anim->SetBoneCount(2);
        anim->SetBoneName(0, MakeName("a"));
        anim->SetBoneName(1, MakeName("b"));
        anim->SetCameraCount(1);
        anim->SetCameraName(0, MakeName("Overview"));
        anim->SetControlStreamCount(u32(controls.size()));
        for (u32 c = 0; c < controls.size(); ++c)
        {
            anim->SetControlName(c, MakeName(controls[c].first));
            Anim::ControlTarget target;
            target.type = controls[c].second;
            auto* stream = new ra::AnimStreamFloat;
            // One key at time 0 is enough, as the binding tests look at the name and type of a
            // control and not at its values.
            stream->AddKey(0.0f, 1.0f);
            anim->SetControl(c, target, stream);
        }
        Inventory::Ref<Anim> ref;
        ref.Attach(anim);
        return ref;
    }

    // Three bone and two camera slots fit the fixture's model, and the control slots follow the
    // animation. Passing null as the name leaves the node unnamed, which changes how its bones are
    // bound.
    AnimListNode* MakeNode(const Inventory::Ref<Anim>& anim, const char* name)
    {
        auto* node = new AnimListNode(3, 2, anim.Get()->GetControlStreamCount());
        node->SetAnim(anim);
        node->SetName(name);
        return node;
    }

    void TearDown() override
    {
        // Before the warehouse goes: the model holds references.
        m_model.reset();
        test::ModelTest::TearDown();
    }

    std::unique_ptr<RenderModel> m_model;
    AnimListGeneric* m_list = nullptr;
};
} // namespace

TEST_F(AnimListTest, NamedNodesBindBonesByNameUnnamedByOrder)
{
    Inventory::Ref<Anim> anim = MakeAnim("walk");
    AnimListNode* named = MakeNode(anim, "Walk01");
    AnimListNode* unnamed = MakeNode(anim, nullptr);
    EXPECT_EQ(m_list->AddAnimNode(named, false), 0u);
    EXPECT_EQ(m_list->AddAnimNode(unnamed, false), 1u);
    // The index is the model's bone and the value is the track: b gets track 1, c has none and
    // gets 0xFFFFFFFF, and a gets track 0.
    EXPECT_EQ(named->GetBoneMapping(0), 1u);
    EXPECT_EQ(named->GetBoneMapping(1), 0xFFFFFFFFu);
    EXPECT_EQ(named->GetBoneMapping(2), 0u);
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(unnamed->GetBoneMapping(i), i);
    EXPECT_EQ(named->GetCameraMapping(0), 0xFFFFFFFFu);
    EXPECT_EQ(named->GetCameraMapping(1), 0u);
    // The node has two camera slots, so 9 is out of range; the read gives the same value as a
    // camera without a track.
    EXPECT_EQ(named->GetCameraMapping(9), 0xFFFFFFFFu);
    EXPECT_STREQ(named->GetName(), "walk01");
    EXPECT_EQ(unnamed->GetName(), nullptr);
    EXPECT_EQ(m_list->GetNamedNodeCount(), 1u);
    // The lookup goes by the name of the animation, "walk", and not by the node's "walk01". Both
    // nodes use that animation, and the first index is returned.
    EXPECT_EQ(m_list->FindAnim(MakeName("WALK")), 0);
    EXPECT_EQ(m_list->FindAnim(MakeName("run")), -1);
}

TEST_F(AnimListTest, ModelWithoutSkeletonLeavesBoneMappingsAlone)
{
    RenderModel bare;
    AnimList list(bare);
    Inventory::Ref<Anim> anim = MakeAnim("idle");
    auto* node = new AnimListNode(2, 0, 0);
    node->SetAnim(anim);
    // 42 marks the slot: with no skeleton to bind against, slot 1 keeps it and slot 0 keeps its
    // initial 0.
    node->SetBoneMapping(1, 42);
    EXPECT_EQ(list.AddAnimNode(node, false), 0u);
    EXPECT_EQ(node->GetBoneMapping(0), 0u);
    EXPECT_EQ(node->GetBoneMapping(1), 42u);
}

TEST_F(AnimListTest, MeshControlsBindToEntriesAndSetNoShaderFlags)
{
    Inventory::Ref<Anim> anim = MakeAnim("open", {{"turret", Anim::Control_Mesh}, {"hull", 7}, {"gone", 2}});
    AnimListNode* node = MakeNode(anim, nullptr);
    // Preset to 55 so that a slot left alone can be told from one that binding wrote. Of the
    // others, turret is mesh entry 1, and gone matches no entry and ends as 0xFFFFFFFF.
    node->SetControlMapping(1, 55);
    m_list->AddAnimNode(node, false);
    EXPECT_EQ(node->GetControlMapping(0), 1u);
    EXPECT_EQ(node->GetControlMapping(1), 55u); // other kinds are left alone
    EXPECT_EQ(node->GetControlMapping(2), 0xFFFFFFFFu);
    m_list->UpdateShaderAnimatedFlags();
    test::AssertCapture asserts;
    // None of these controls yields a shader flag, so even index 0 is out of range: the query
    // asserts and returns false.
    EXPECT_FALSE(m_list->IsShaderAnimated(0));
    EXPECT_TRUE(asserts.Saw("index < m_bShaderAnimated.size()"));
}

TEST_F(AnimListTest, CreateAnimMakesARegisteredClipAndAnUnboundNode)
{
    const u32 index = m_list->CreateAnim("Exported\\Idle", "idle node");
    ASSERT_EQ(index, 0u);
    const AnimListNode& node = m_list->GetAnimNode(0);
    EXPECT_EQ(node.GetBoneMappingCount(), 3u);
    EXPECT_EQ(node.GetCameraMappingCount(), 2u);
    EXPECT_EQ(node.GetNumControlMappings(), 0u);
    // Binding by position would give 0, 1, 2 here, so the zeros show that the slots still hold
    // their initial value.
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(node.GetBoneMapping(i), 0u);
    const Anim* anim = node.GetAnim().Get();
    // The new clip gets a bone track for each of the model's three bones but no camera tracks,
    // although the node has slots for both cameras.
    EXPECT_EQ(anim->GetBoneCount(), 3u);
    EXPECT_EQ(anim->GetCameraCount(), 0u);
    Inventory::Ref<Anim> found;
    EXPECT_TRUE(Inventory::Find(found, "exported\\idle"));
    EXPECT_EQ(found, node.GetAnim());
    EXPECT_STREQ(node.GetName(), "idle node");
    EXPECT_EQ(m_list->CreateAnim("second", nullptr), 1u);
    EXPECT_EQ(m_list->GetAnimNode(1).GetName(), nullptr);
}

TEST_F(AnimListTest, RemovingANodeClosesTheGap)
{
    m_list->AddAnimNode(MakeNode(MakeAnim("one"), nullptr), false);
    m_list->AddAnimNode(MakeNode(MakeAnim("two"), nullptr), false);
    m_list->AddAnimNode(MakeNode(MakeAnim("three"), nullptr), false);
    // Takes out "two", so "three" moves from index 2 to 1. An index held across a removal may
    // therefore mean another node.
    m_list->RemoveAnimNode(1);
    ASSERT_EQ(m_list->GetAnimCount(), 2u);
    EXPECT_EQ(m_list->FindAnim(MakeName("three")), 1);
    m_list->Clear();
    EXPECT_EQ(m_list->GetAnimCount(), 0u);
}

TEST_F(AnimListTest, NodesKeepBoundsTheyHaveAndGetComputedOnesOtherwise)
{
    AnimListNode* withBounds = MakeNode(MakeAnim("bounded"), nullptr);
    withBounds->SetBounds(Vector3f(-1, -2, -3), Vector3f(1, 2, 3));
    EXPECT_EQ(m_list->AddAnimNode(withBounds, true), 0u);
    EXPECT_EQ(withBounds->GetBoundsMax(), Vector3f(1, 2, 3));

    // Made before the second add, where bounds have to be computed. The first add did without a
    // reference pose because its node already had bounds, which are kept unchanged.
    m_model->CreateRefPose();
    AnimListNode* unbounded = MakeNode(MakeAnim("unbounded"), nullptr);
    EXPECT_EQ(m_list->AddAnimNode(unbounded, true), 1u);
    EXPECT_TRUE(unbounded->HasBounds());
    EXPECT_EQ(m_list->GetAnimCount(), 2u);
}

TEST_F(AnimListTest, BindingMismatchesAssert)
{
    Inventory::Ref<Anim> anim = MakeAnim("bad");
    // Two bone slots do not fit the model's three bones. The two camera slots do fit, so the bone
    // check is the one that fires.
    auto* node = new AnimListNode(2, 2, 0);
    node->SetAnim(anim);
    test::AssertCapture asserts;
    m_list->AddAnimNode(node, false);
    EXPECT_TRUE(asserts.Saw("m_RenderModel.GetSkeleton()->GetBoneCount() == node.GetBoneMappingCount()"));
}

TEST_F(AnimListTest, NodeAccessorsCheckTheirIndices)
{
    // One bone slot, one camera slot and no control slots: camera 1 is just past the end, a
    // control read finds an empty map, and the animation is read before it was set.
    AnimListNode node(1, 1, 0);
    test::AssertCapture asserts;
    node.SetBoneMapping(Bone::InvalidIndex, 0);
    EXPECT_TRUE(asserts.Saw("boneIndex != Bone::InvalidIndex"));
    node.SetCameraMapping(1, 0);
    EXPECT_TRUE(asserts.Saw("cameraIndex < m_CameraMappings.size()"));
    node.GetControlMapping(0);
    EXPECT_TRUE(asserts.Saw("!m_ControlMappings.empty()"));
    node.GetAnim();
    EXPECT_TRUE(asserts.Saw("m_AnimRef.IsValid()"));
}
