/*
 * Checks how the playing states of a list become bone matrices, mesh visibility, cameras and a
 * bound volume. The fixture builds a two-bone model, and its helpers make a motion from a few
 * values and start it. A test then usually moves the state on with Update, has the blender fill
 * the pose and compares it with values worked out by hand. The blender reads states from the same
 * list the tests start motions in, so that list is the link between them. Some bounds tests sample
 * an animation straight into its node without playing it.
 */
#include "anim/PlayBlender.h"

#include "AnimTestSupport.h"
#include "support/TestSupport.h"

#include "anim/AnimList.h"
#include "anim/AnimPose.h"
#include "anim/MeshGroup.h"
#include "anim/PlayList.h"
#include "anim/RenderModel.h"
#include "model/BoundVolume.h"
#include "model/Mesh.h"
#include "model/Skeleton.h"

#include <algorithm>
#include <cmath>

using Math::Matrix43f;
using Math::Quatf;
using Math::Vector3f;

namespace
{
ra::Name N(const char* text)
{
    return ra::MakeName(text);
}

// A unit quaternion holds the sine and cosine of half the angle, so a quarter turn gives about (0,
// 0, 0.707, 0.707).
Quatf RotZ(f32 angle)
{
    return Quatf(0.0f, 0.0f, std::sin(angle * 0.5f), std::cos(angle * 0.5f));
}

Matrix43f FromQuat(const Quatf& q, const Vector3f& t)
{
    Matrix43f m;
    Matrix43f::FromQuatf(m, q, t);
    return m;
}

// Uses the non-fatal checks, so one wrong element does not hide the others, and the text names the
// matrix and row that differ.
void ExpectNear(const Matrix43f& actual, const Matrix43f& expected, const char* what)
{
    for (u32 r = 0; r < 4; ++r)
    {
        EXPECT_NEAR(actual.row[r].x, expected.row[r].x, 1e-4f) << what << " row " << r;
        EXPECT_NEAR(actual.row[r].y, expected.row[r].y, 1e-4f) << what << " row " << r;
        EXPECT_NEAR(actual.row[r].z, expected.row[r].z, 1e-4f) << what << " row " << r;
    }
}

// A model with bones root (at the origin) and arm (child of root, at (1, 0, 0)), one camera and
// two meshes: hull on the root bone with the box [-1, 1] on every axis, and flag, unparented.
class Blending : public test::WarehouseTest
{
protected:
    void SetUp() override
    {
        test::WarehouseTest::SetUp();
        m_model = std::make_unique<RenderModel>();
        m_model->SetName("tank");
        Skeleton* skeleton = new Skeleton(2);
        skeleton->GetBone(0).SetName(N("root"));
        skeleton->GetBone(1).SetName(N("arm"));
        skeleton->GetBone(1).SetPosition(Vector3f(1.0f, 0.0f, 0.0f));
        EXPECT_TRUE(skeleton->SetParent(1, 0));
        // Runs after the names, the arm's position and the parent link are set, since the
        // reference pose is derived from them.
        EXPECT_TRUE(skeleton->BuildRefPose());
        m_model->SetSkeleton(skeleton);
        m_model->SetCameraCount(1);
        RenderModel::Camera camera;
        camera.name = N("view");
        camera.position = Vector3f(0.0f, 5.0f, 0.0f);
        m_model->SetCamera(0, camera);

        auto* group = new ra::MeshGroup;
        // The group's box reaches 2 on each axis while the mesh boxes reach 1. The different sizes
        // let a test tell from the result which box was used.
        const Vector3f corners[2] = {Vector3f(-2.0f, -2.0f, -2.0f), Vector3f(2.0f, 2.0f, 2.0f)};
        BoundVolume groupBox;
        groupBox.SetFromPoints(corners, 2);
        group->SetBoundVolume(groupBox);
        group->SetMeshCount(2);
        const Vector3f meshCorners[2] = {Vector3f(-1.0f, -1.0f, -1.0f), Vector3f(1.0f, 1.0f, 1.0f)};
        BoundVolume meshBox;
        meshBox.SetFromPoints(meshCorners, 2);
        for (u32 i = 0; i < 2; ++i)
        {
            auto* mesh = new ra::Mesh;
            mesh->SetName(i == 0 ? "hull" : "flag");
            mesh->SetBoundVolume(meshBox);
            Inventory::Ref<ra::Mesh> ref;
            ref.Attach(mesh);
            group->SetMesh(i, ref);
            group->SetMeshName(i, N(i == 0 ? "hull" : "flag"));
        }
        group->SetMeshBoneIndex(0, 0);
        m_model->SetMeshGroup(group);
        // Comes after the skeleton, camera and meshes are in place, and before the pose and the
        // blender, which are both constructed from the finished model.
        m_model->CreateRefPose();
        m_pose = std::make_unique<AnimPose>(*m_model);
        // The blender gets the address of m_list, so a motion started later is seen without any
        // further call.
        m_blender = std::make_unique<PlayBlender>(*m_model, &m_list);
    }
    void TearDown() override
    {
        // The order follows who points at whom: the states go before the motions they play, the
        // motions before the nodes they refer to, and the pose and blender before the model. The
        // blender is reset by hand because m_list is declared after it and would otherwise be
        // destroyed first.
        m_list.Clear();
        m_blender.reset();
        m_pose.reset();
        m_motions.Clear();
        for (AnimListNode* node : m_nodes)
            delete node;
        m_nodes.clear();
        m_model.reset();
        test::WarehouseTest::TearDown();
    }

    // The rotation is one constant key, while the position runs between two keys. Tests that want
    // a still bone give the same position twice.
    struct Track
    {
        Quatf rotation;
        Vector3f position;
        Vector3f endPosition; // the position at the end of the clip
    };

    // A motion of one animation driving the root bone (and, optionally, mesh visibility).
    Motion* MakeMotion(const char* name, const Track& root, f32 transitionOut = 0.0f,
                       std::vector<std::pair<u32, f32>> visibility = {{0, 1.0f}, {1, 1.0f}}, u32 frames = 11)
    {
        Anim* anim = new Anim;
        anim->SetName(name);
        anim->SetDuration(1.0f);
        // With the default of 11 frames over one second, the first and last frames are ten steps
        // apart.
        anim->SetFrameCount(s32(frames));
        anim->SetBoneCount(1);
        anim->SetBoneName(0, N("root"));
        anim->SetBoneFlag(0, 1);
        auto* rotation = new ra::AnimStreamQuatf;
        rotation->AddKey(0.0f, root.rotation);
        anim->SetBoneRotationStream(0, rotation);
        auto* position = new ra::AnimStreamVector3f;
        position->AddKey(0.0f, root.position);
        // The clip lasts one second, so this key lies at its very end.
        position->AddKey(1.0f, root.endPosition);
        anim->SetBonePositionStream(0, position);
        anim->SetControlStreamCount(u32(visibility.size()));
        // Each pair is a mesh index and a visibility. The value becomes a constant track here, and
        // the index is used further down for the control mapping, so two pairs may name the same
        // mesh and both act on it.
        for (u32 c = 0; c < visibility.size(); ++c)
        {
            Anim::ControlTarget target;
            target.type = Anim::Control_Mesh;
            target.field = Anim::MeshField_Visibility;
            auto* stream = new ra::AnimStreamFloat;
            stream->AddKey(0.0f, visibility[c].second);
            anim->SetControl(c, target, stream);
        }
        Inventory::Ref<Anim> ref;
        ref.Attach(anim);
        // Sized for the model's two bones and one camera, and for as many controls as the
        // animation has.
        auto* node = new AnimListNode(2, 1, u32(visibility.size()));
        node->SetAnim(ref);
        node->SetBoneMapping(0, 0);
        // Bone entries are indexed by the model's bone and hold the animation's bone, with
        // 0xFFFFFFFF for none. The arm therefore has no track and follows the root from its
        // reference position. Control entries run the other way, from the animation's control to
        // the model's mesh.
        node->SetBoneMapping(1, 0xFFFFFFFF);
        node->SetCameraMapping(0, 0xFFFFFFFF);
        for (u32 c = 0; c < visibility.size(); ++c)
            node->SetControlMapping(c, visibility[c].first);
        // The fixture deletes the nodes in TearDown, after the motions have been cleared.
        m_nodes.push_back(node);
        // The motion is looked up by name, so a test that calls this more than once needs a new
        // name each time. A repeated name would put a second node into the first motion.
        Motion* motion = m_motions.FindOrAddMotion(N(name));
        motion->AddAnimNode(node);
        motion->SetTransitionOutTime(transitionOut);
        return motion;
    }

    // Dereferences the state without a check, so the motion must start successfully. The reference
    // points into the list and must not be used once the state has been removed or the list
    // cleared.
    PlayState& Start(Motion* motion)
    {
        const s32 index = m_list.StartMotion(motion, nullptr);
        return *m_list.GetPlayingState(index);
    }

    std::unique_ptr<RenderModel> m_model;
    std::unique_ptr<AnimPose> m_pose;
    std::unique_ptr<PlayBlender> m_blender;
    PlayList m_list{N("tank")};
    MotionList m_motions;
    std::vector<AnimListNode*> m_nodes;
};

// Must equal the arm position given in SetUp, because the expected child matrices are built from
// it.
const Vector3f kArm(1.0f, 0.0f, 0.0f);
} // namespace

// The root's quarter turn swings the arm's offset of 1 from the x axis onto the y axis. A blender
// that added the offset without rotating it would fail the second comparison.
TEST_F(Blending, OnePlayingStateGivesTheAnimationsTransformExactly)
{
    const Quatf q = RotZ(1.5707964f);
    const Vector3f p(0.0f, 2.0f, 0.0f);
    PlayState& s = Start(MakeMotion("turn", {q, p, p}));
    s.Update(0.0f);
    m_blender->BuildPose(*m_pose);
    const Matrix43f root = FromQuat(q, p);
    ExpectNear(m_pose->GetBoneMatrix(0), root, "root");
    ExpectNear(m_pose->GetBoneMatrix(1), Matrix43f::MakeTranslation(kArm) * root, "arm follows its parent");
    EXPECT_TRUE(m_blender->AreBonesEvaluated());
    EXPECT_TRUE(m_blender->IsBoneAnimated(0));
    EXPECT_FALSE(m_blender->IsBoneAnimated(1));
}

// After 0.75 of a one-second fade the old state keeps a weight of 0.25, so the new one gets 0.75.
// The position becomes (0, 4, 0) + 0.75 * (8, -4, 0) = (6, 1, 0), and the angle 0.4 + 0.75 * 0.8 =
// 1.0. The new state takes part although it has not been updated yet.
TEST_F(Blending, AFadingStateIsCrossFadedIntoTheNextByItsWeight)
{
    const Quatf qa = RotZ(0.4f);
    const Quatf qb = RotZ(1.2f);
    const Vector3f pa(0.0f, 4.0f, 0.0f);
    const Vector3f pb(8.0f, 0.0f, 0.0f);
    PlayState& old = Start(MakeMotion("old", {qa, pa, pa}, 1.0f));
    old.Update(0.0f);
    old.SetState(PlayState::STATE_STOP);
    old.Update(0.75f);
    ASSERT_EQ(old.GetState(), PlayState::STATE_TRANSITION_OUT);
    ASSERT_FLOAT_EQ(old.GetBlendWeight(), 0.25f);
    Start(MakeMotion("new", {qb, pb, pb}));
    m_blender->BuildPose(*m_pose);
    Quatf expected;
    Quatf::Slerp(expected, qa, qb, 0.75f);
    ExpectNear(m_pose->GetBoneMatrix(0), FromQuat(expected, pa + (pb - pa) * 0.75f), "slerp with t = 0.75");
}

// Halfway through its fade the state's weight is 0.5, but with no other state to blend with, the
// root stays at z = 3 instead of sinking to 1.5.
TEST_F(Blending, ALoneFadingStateKeepsItsFullOffsetUntilItExits)
{
    const Quatf q = RotZ(0.8f);
    const Vector3f p(0.0f, 0.0f, 3.0f);
    PlayState& s = Start(MakeMotion("old", {q, p, p}, 1.0f));
    s.Update(0.0f);
    s.SetState(PlayState::STATE_STOP);
    s.Update(0.5f);
    ASSERT_EQ(s.GetState(), PlayState::STATE_TRANSITION_OUT);
    m_blender->BuildPose(*m_pose);
    ExpectNear(m_pose->GetBoneMatrix(0), FromQuat(q, p), "full offset");
}

TEST_F(Blending, AFullWeightOlderStateLeavesNothingForNewerOnes)
{
    const Quatf qa = RotZ(0.3f);
    const Vector3f pa(1.0f, 1.0f, 1.0f);
    Motion* older = MakeMotion("older", {qa, pa, pa});
    // The delay is far longer than the 0.1 seconds stepped below, so the stopped state is still
    // waiting and has not begun to fade. The older state then uses up the whole weight, and the
    // newer one at (9, 9, 9) must not shift the result.
    older->SetExitDelayRange(5.0f, 5.0f);
    PlayState& s = Start(older);
    s.Update(0.0f);
    s.SetState(PlayState::STATE_STOP);
    s.Update(0.1f);
    ASSERT_EQ(s.GetState(), PlayState::STATE_EXIT_DELAY);
    PlayState& newer =
        Start(MakeMotion("newer", {RotZ(2.0f), Vector3f(9.0f, 9.0f, 9.0f), Vector3f(9.0f, 9.0f, 9.0f)}));
    newer.Update(0.0f);
    m_blender->BuildPose(*m_pose);
    ExpectNear(m_pose->GetBoneMatrix(0), FromQuat(qa, pa), "the older state alone");
}

// The first build uses up the override: the matrix is kept and its flag is dropped, so the second
// build finds nothing to keep. The hidden mesh is different, since its visibility is replaced on
// the very first build.
TEST_F(Blending, WithoutStatesThePoseIsTheReferenceAndOverridesAreKeptOnce)
{
    const Matrix43f custom = Matrix43f::MakeTranslation(Vector3f(3.0f, 3.0f, 3.0f));
    m_pose->SetBoneMatrix(1, custom);
    m_pose->SetVisible(0, false);
    m_blender->BuildPose(*m_pose);
    ExpectNear(m_pose->GetBoneMatrix(0), m_model->GetRefPose().GetBoneMatrix(0), "reference");
    ExpectNear(m_pose->GetBoneMatrix(1), custom, "override kept");
    EXPECT_FALSE(m_pose->IsBoneMatrixSet(1)) << "the override flag is cleared";
    EXPECT_TRUE(m_pose->IsVisible(0)) << "visibility comes from the reference pose";
    m_blender->BuildPose(*m_pose);
    ExpectNear(m_pose->GetBoneMatrix(1), m_model->GetRefPose().GetBoneMatrix(1), "back to the reference");
}

// The override replaces the arm's local offset of (1, 0, 0) and is then multiplied by the root's
// matrix. The arm ends at (0, 2, 4): 4 on z from the override and 2 on y from the lifted root.
TEST_F(Blending, AnOverrideIsTakenAsTheBonesLocalMatrixWhileStatesPlay)
{
    const Vector3f p(0.0f, 2.0f, 0.0f);
    Start(MakeMotion("lift", {Quatf::Identity(), p, p})).Update(0.0f);
    const Matrix43f local = Matrix43f::MakeTranslation(Vector3f(0.0f, 0.0f, 4.0f));
    m_pose->SetBoneMatrix(1, local);
    m_blender->BuildPose(*m_pose);
    ExpectNear(m_pose->GetBoneMatrix(1), local * Matrix43f::MakeTranslation(p), "override under its parent");
}

TEST_F(Blending, ScaleReachesRootsAndTheBoundVolume)
{
    const Vector3f p(1.0f, 0.0f, 0.0f);
    Start(MakeMotion("stand", {Quatf::Identity(), p, p})).Update(0.0f);
    m_blender->SetScale(2.0f);
    m_blender->BuildPose(*m_pose);
    Matrix43f scaledRoot = Matrix43f::MakeTranslation(p);
    // The scale goes into the root alone. The arm picks it up through the multiplication with its
    // parent, so scaling the arm as well would apply it twice.
    scaledRoot.Scale(Vector3f(2.0f, 2.0f, 2.0f));
    ExpectNear(m_pose->GetBoneMatrix(0), scaledRoot, "root scaled");
    ExpectNear(m_pose->GetBoneMatrix(1), Matrix43f::MakeTranslation(kArm) * scaledRoot, "child inherits");
    BoundVolume bv;
    m_blender->BuildBoundVolume(bv, Matrix43f::Identity());
    Vector3f corners[8];
    bv.GetOBB().GetCorners(corners);
    f32 maxX = -1.0f;
    // Takes the largest x over the eight corners, so the check does not depend on their order. The
    // node has no bounds, so the group's reach of 2 is used and doubled to 4.
    for (const Vector3f& c : corners)
        maxX = std::max(maxX, c.x);
    EXPECT_NEAR(maxX, 4.0f, 1e-4f) << "the mesh group's box, doubled";
}

// Both controls are mapped to mesh 1, giving 0.5 + 0.25 = 0.75. Mesh 0 gets no contribution and
// stays hidden, although the reference pose would show it.
TEST_F(Blending, VisibilityIsTheWeightedSumOfTheControls)
{
    Start(MakeMotion("show", {Quatf::Identity(), Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)},
                     0.0f, {{1, 0.5f}, {1, 0.25f}}))
        .Update(0.0f);
    EXPECT_TRUE(m_blender->BuildPose(*m_pose));
    EXPECT_FALSE(m_pose->IsVisible(0)) << "a mesh no control reaches is hidden while states play";
    EXPECT_FLOAT_EQ(m_pose->GetVisibility(1), 0.75f);
    EXPECT_TRUE(m_blender->IsVisibilityAnimated());
    EXPECT_FALSE(m_blender->IsShaderAnimated());
}

// Mesh index 7 does not exist in a model with two meshes. The bad control must not stop the valid
// one after it, which still shows mesh 0.
TEST_F(Blending, ControlsAimedOutsideTheModelAreSkippedAndReported)
{
    Start(MakeMotion("bad", {Quatf::Identity(), Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)}, 0.0f,
                     {{7, 1.0f}, {0, 1.0f}}))
        .Update(0.0f);
    // The capture has to exist before the first build, where the message is expected. The second
    // build meets the same bad control again and must stay silent.
    test::ChannelCapture capture('ANIM');
    m_blender->BuildPose(*m_pose);
    m_blender->BuildPose(*m_pose);
    EXPECT_TRUE(m_pose->IsVisible(0));
    const auto lines = capture.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l)
                            { return l.find("outside the model") != std::string::npos; }),
              1)
        << "reported once";
}

TEST_F(Blending, BoundVolumeComesFromTheNodesOrTheMeshGroup)
{
    Motion* motion =
        MakeMotion("walk", {Quatf::Identity(), Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)});
    Start(motion).Update(0.0f);
    BoundVolume bv;
    m_blender->BuildBoundVolume(bv, Matrix43f::MakeTranslation(Vector3f(10.0f, 0.0f, 0.0f)));
    EXPECT_NEAR(bv.GetOBB().GetCentre().x, 10.0f, 1e-4f) << "no node bounds: the mesh group's box";
    EXPECT_NEAR(bv.GetOBB().GetScale().x, 2.0f, 1e-4f);
    // Building the volume also leaves the list's dirty flag down.
    EXPECT_FALSE(m_list.IsBoundsDirty());

    // On x the box runs from -1 to 3, so its centre is 1, and on y from 0 to 2, so its half size
    // is 1. The group's box would give 0 and 2, which shows that the node's bounds now take
    // precedence.
    m_nodes.back()->SetBounds(Vector3f(-1.0f, 0.0f, 0.0f), Vector3f(3.0f, 2.0f, 1.0f));
    m_list.StartMotion(motion, nullptr);
    m_blender->BuildBoundVolume(bv, Matrix43f::Identity());
    EXPECT_NEAR(bv.GetOBB().GetCentre().x, 1.0f, 1e-4f);
    EXPECT_NEAR(bv.GetOBB().GetScale().y, 1.0f, 1e-4f);
}

// Builds its animation by hand because MakeMotion creates no camera track. The reference camera is
// at (0, 5, 0) and the track at (0, 5, 4), so z = 4 can come from the track but not from the
// reference.
TEST_F(Blending, CamerasFollowTheirTracks)
{
    Anim* anim = new Anim;
    anim->SetName("pan");
    anim->SetDuration(1.0f);
    anim->SetFrameCount(2);
    anim->SetCameraCount(1);
    anim->SetCameraName(0, N("view"));
    auto* position = new ra::AnimCameraStreamVector3f;
    position->AddKey(0.0f, Vector3f(0.0f, 5.0f, 4.0f));
    anim->SetCameraPositionStream(0, position);
    Inventory::Ref<Anim> ref;
    ref.Attach(anim);
    auto* node = new AnimListNode(2, 1, 0);
    node->SetAnim(ref);
    // Neither bone is driven, which leaves the camera as the one thing this node animates.
    node->SetBoneMapping(0, 0xFFFFFFFF);
    node->SetBoneMapping(1, 0xFFFFFFFF);
    node->SetCameraMapping(0, 0);
    m_nodes.push_back(node);
    Motion* motion = m_motions.FindOrAddMotion(N("pan"));
    motion->AddAnimNode(node);
    Start(motion).Update(0.0f);
    m_blender->BuildPose(*m_pose);
    EXPECT_NEAR(m_pose->GetCamera(0).GetViewMatrix().GetTranslation().z, 4.0f, 1e-5f);
    EXPECT_NEAR(m_pose->GetCamera(0).GetViewMatrix().GetTranslation().y, 5.0f, 1e-5f);
}

// The root travels from x = 0 to x = 10 with the hull's reach of 1 around it, giving -1 to 11.
// Leaving out the last frame would end the box at 10 or less. The flag mesh has no control and
// adds nothing.
TEST_F(Blending, ComputeBoundsSamplesEveryFrameOfTheAnimation)
{
    MakeMotion("drive", {Quatf::Identity(), Vector3f(0.0f, 0.0f, 0.0f), Vector3f(10.0f, 0.0f, 0.0f)}, 0.0f,
               {{0, 1.0f}});
    AnimListNode& node = *m_nodes.back();
    AnimListNode::ComputeBounds(*m_model, node);
    ASSERT_TRUE(node.HasBounds());
    EXPECT_NEAR(node.GetBoundsMin().x, -1.0f, 1e-4f);
    EXPECT_NEAR(node.GetBoundsMax().x, 11.0f, 1e-4f) << "the last frame is sampled";
    EXPECT_NEAR(node.GetBoundsMax().y, 1.0f, 1e-4f);
}

TEST_F(Blending, AddingANodeComputesItsBoundsWhenAskedAndMissing)
{
    Anim* anim = new Anim;
    anim->SetName("slide");
    anim->SetDuration(2.0f);
    anim->SetFrameCount(5);
    anim->SetBoneCount(1);
    // The name differs in case from the model's bone, and the test sets no mappings on the node.
    // The expected box can only come out if adding the node matches its bone and control names to
    // the model without regard to case.
    anim->SetBoneName(0, N("ROOT"));
    anim->SetBoneFlag(0, 1);
    auto* position = new ra::AnimStreamVector3f;
    position->AddKey(0.0f, Vector3f(0.0f, 0.0f, 0.0f));
    position->AddKey(1.0f, Vector3f(0.0f, 0.0f, -6.0f));
    anim->SetBonePositionStream(0, position);
    anim->SetControlStreamCount(1);
    anim->SetControlName(0, N("hull"));
    Anim::ControlTarget target;
    target.type = Anim::Control_Mesh;
    auto* shown = new ra::AnimStreamFloat;
    shown->AddKey(0.0f, 1.0f);
    anim->SetControl(0, target, shown);
    Inventory::Ref<Anim> ref;
    ref.Attach(anim);
    // Unlike the other nodes this one is not put in m_nodes, so TearDown does not delete it. It
    // goes to the list that the model was given.
    auto* node = new AnimListNode(2, 1, 1);
    node->SetAnim(ref);
    auto* list = new AnimListGeneric(*m_model);
    m_model->SetAnimList(list);
    ASSERT_EQ(list->AddAnimNode(node, true), 0u);
    ASSERT_TRUE(node->HasBounds());
    // The root slides from z = 0 to z = -6 and the hull reaches 1 to both sides, so the box runs
    // from -7 to 1.
    EXPECT_NEAR(node->GetBoundsMin().z, -7.0f, 1e-4f);
    EXPECT_NEAR(node->GetBoundsMax().z, 1.0f, 1e-4f);
}

// With both visibilities at zero no mesh box is gathered. The node still reports having bounds, so
// an empty result can be told apart from bounds that were never computed.
TEST_F(Blending, ComputeBoundsOfAnAnimationThatHidesEverythingIsTheOrigin)
{
    MakeMotion("vanish", {Quatf::Identity(), Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)}, 0.0f,
               {{0, 0.0f}, {1, 0.0f}});
    AnimListNode& node = *m_nodes.back();
    AnimListNode::ComputeBounds(*m_model, node);
    ASSERT_TRUE(node.HasBounds());
    EXPECT_EQ(node.GetBoundsMin(), Vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(node.GetBoundsMax(), Vector3f(0.0f, 0.0f, 0.0f));
}

TEST_F(Blending, OnlyAPoseWithNothingPlayingOrWithControlTracksCanShowMeshes)
{
    EXPECT_TRUE(m_blender->CanShowMeshes()) << "nothing playing: the reference pose shows its meshes";
    struct Case
    {
        const char* name;
        std::vector<std::pair<u32, f32>> controls;
        bool shows;
    };
    // The presence of a control track decides, not its value: the case with visibility 0 counts as
    // able to show meshes, while the one without tracks does not.
    const Case cases[] = {
        {"still", {}, false},
        {"hidden", {{0, 0.0f}}, true},
        {"shown", {{1, 1.0f}}, true},
    };
    for (const Case& c : cases)
    {
        // Drops the previous case's state, so the answer depends on the current motion alone.
        m_list.Clear();
        Start(MakeMotion(c.name, {Quatf::Identity(), Vector3f(), Vector3f()}, 0.0f, c.controls)).Update(0.0f);
        EXPECT_EQ(m_blender->CanShowMeshes(), c.shows) << c.name;
    }
}

// A mesh without a control is treated as hidden, as in a blended pose. The root's rise to y = 9
// therefore leaves no trace, and the box collapses to the origin just as it does with zero
// visibility.
TEST_F(Blending, ComputeBoundsOfAnAnimationWithoutControlTracks)
{
    // The bone moves, but no track shows a mesh while the animation plays.
    MakeMotion("roll", {Quatf::Identity(), Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 9.0f, 0.0f)}, 0.0f, {});
    AnimListNode& node = *m_nodes.back();
    AnimListNode::ComputeBounds(*m_model, node);
    ASSERT_TRUE(node.HasBounds());
    EXPECT_EQ(node.GetBoundsMin(), Vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(node.GetBoundsMax(), Vector3f(0.0f, 0.0f, 0.0f));
}
