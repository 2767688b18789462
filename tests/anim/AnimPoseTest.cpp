/*
 * Tests AnimPose, which holds the bone matrices, cameras and mesh visibility of one RenderModel. A
 * new pose starts from the model's reference data and is then changed on its own. Visibility is
 * computed from an animation's mesh control tracks through the mapping of an AnimListNode, so the
 * node is added to the model's list first. Event updates belong to the pose: it calls them with
 * the matrix of their parent bone and deletes them when they ask for it, when they are removed or
 * when the pose is destroyed.
 */
#include "anim/AnimPose.h"

#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "math/DebugRender.h"
#include "model/ModelTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using Math::Matrix43f;
using Math::Vector3f;
using ra::MakeName;

namespace
{
// A model whose mesh group has the named mesh entries (no meshes set) and a valid bound.
RenderModel* MakeModel(std::initializer_list<const char*> meshNames, Skeleton* skeleton = nullptr)
{
    auto* model = new RenderModel;
    auto* group = new ra::MeshGroup;
    BoundVolume bv;
    const Vector3f point(0, 0, 0);
    bv.SetFromPoints(&point, 1);
    group->SetBoundVolume(bv);
    group->SetMeshCount(u32(meshNames.size()));
    u32 i = 0;
    for (const char* name : meshNames)
        group->SetMeshName(i++, MakeName(name));
    // The skeleton goes to both the group and the model. Without one, the group gets null and the
    // model's is left unset, which is how the tests get a pose with no bones.
    group->SetSkeleton(skeleton);
    model->SetMeshGroup(group);
    if (skeleton)
        model->SetSkeleton(skeleton);
    model->SetAnimList(new AnimListGeneric(*model));
    return model;
}

ra::AnimStreamFloat* Constant(f32 value)
{
    auto* stream = new ra::AnimStreamFloat;
    stream->AddKey(0.0f, value);
    return stream;
}

// Counts calls and deletions in integers that belong to the test, so they can still be read after
// the pose has deleted the object.
class CountingUpdate : public AnimPose::EventUpdate
{
public:
    CountingUpdate(int* calls, int* deleted, int livesFor, Vector3f* seen = nullptr)
        : m_calls(calls), m_deleted(deleted), m_livesFor(livesFor), m_seen(seen)
    {
    }
    ~CountingUpdate() override { ++*m_deleted; }
    bool Update(const Matrix43f& parent) override
    {
        if (m_seen)
            *m_seen = parent.row[3];
        // Returning false asks the pose to drop this update. Updates given the same counter share
        // it, so the limit is compared with their total: with a limit of 1, the first call gives 1
        // < 1 and the update goes.
        return ++*m_calls < m_livesFor;
    }

private:
    int* m_calls;
    int* m_deleted;
    int m_livesFor;
    Vector3f* m_seen;
};

// Keeps lines and channel names by value, so they can be checked after drawing has ended. The
// other shapes are ignored.
class LineRecorder : public DebugRenderProxy
{
public:
    void DrawText2D(const DebugRender::Text2D&, const char*) override {}
    void DrawSphere(const DebugRender::Sphere&, const char*) override {}
    void DrawBox(const DebugRender::Box&, const char*) override {}
    void DrawLine(const DebugRender::Line& line, const char* channel) override
    {
        lines.push_back(line);
        channels.push_back(channel);
    }
    std::vector<DebugRender::Line> lines;
    std::vector<std::string> channels;
};

class AnimPoseTest : public test::ModelTest
{
};
} // namespace

TEST_F(AnimPoseTest, ReferencePoseHoldsBonesCamerasShadersAndVisibility)
{
    Skeleton* skeleton =
        test::MakeSkeleton({{"root", Bone::InvalidIndex, Vector3f(1, 2, 3)}, {"arm", 0, Vector3f(0, 1, 0)}});
    std::unique_ptr<RenderModel> model(MakeModel({"body", "door"}, skeleton));
    model->SetCameraCount(1);
    RenderModel::Camera camera;
    camera.position = Vector3f(0, 0, -10);
    camera.fov = 0.5f;
    camera.nearPlane = 2.0f;
    camera.farPlane = 50.0f;
    model->SetCamera(0, camera);

    AnimPose pose(*model);
    ASSERT_EQ(pose.GetBoneCount(), 2u);
    // Bone matrices include the parent: the arm's offset (0, 1, 0) on top of root at (1, 2, 3)
    // gives (1, 3, 3). Reference values do not count as set; the flag comes on with SetBoneMatrix.
    EXPECT_EQ(pose.GetBoneMatrix(1).row[3], Vector3f(1, 3, 3));
    EXPECT_FALSE(pose.IsBoneMatrixSet(1));
    ASSERT_EQ(pose.GetCameraCount(), 1u);
    EXPECT_EQ(pose.GetCamera(0).GetViewMatrix().row[3], Vector3f(0, 0, -10));
    // The pose gives the tangent of half the angle and not the angle itself, so a fov of 0.5
    // becomes tan(0.25).
    EXPECT_FLOAT_EQ(pose.GetCamera(0).GetTanHalfFov(), std::tan(0.25f));
    EXPECT_EQ(pose.GetCamera(0).GetNear(), 2.0f);
    EXPECT_EQ(pose.GetCamera(0).GetFar(), 50.0f);
    EXPECT_EQ(pose.GetMeshCount(), 2u);
    EXPECT_TRUE(pose.IsVisible(0));
    EXPECT_TRUE(pose.IsVisible(1));

    pose.SetBoneMatrix(1, Matrix43f::MakeTranslation(Vector3f(7, 7, 7)));
    EXPECT_TRUE(pose.IsBoneMatrixSet(1));
    AnimPose copy(pose);
    EXPECT_EQ(copy.GetBoneMatrix(1).row[3], Vector3f(7, 7, 7));
    // Changed after the copy was constructed, so the assignment below is what has to carry it
    // over.
    pose.SetVisible(0, false);
    copy = pose;
    EXPECT_FALSE(copy.IsVisible(0));
    EXPECT_EQ(AnimPose::DefaultShaderValues()[0], 1.0f);
    EXPECT_EQ(AnimPose::DefaultShaderValues()[1], 0.0f);
    EXPECT_EQ(AnimPose::DefaultShaderValues()[29], 1.0f);
}

TEST_F(AnimPoseTest, VisibilityComesFromMeshControlTracks)
{
    std::unique_ptr<RenderModel> model(MakeModel({"body", "door", "flag"}));
    Anim* anim = new Anim;
    anim->SetName("doors");
    anim->SetDuration(1.0f);
    anim->SetControlStreamCount(4);
    // The values of field 0 are summed per mesh: door gets 0.5 - 0.5 = 0 and is hidden. flag has
    // 0.75 in field 0 and 5 in field 1, and its result of 0.75 shows that field 1 takes no part.
    const struct
    {
        const char* name;
        u32 type;
        u32 field;
        f32 value;
    } tracks[] = {{"door", Anim::Control_Mesh, 0, 0.5f},
                  {"door", Anim::Control_Mesh, 0, -0.5f},
                  {"flag", Anim::Control_Mesh, 0, 0.75f},
                  {"flag", Anim::Control_Mesh, 1, 5.0f}};
    for (u32 c = 0; c < 4; ++c)
    {
        anim->SetControlName(c, MakeName(tracks[c].name));
        Anim::ControlTarget target;
        target.type = tracks[c].type;
        target.field = tracks[c].field;
        anim->SetControl(c, target, Constant(tracks[c].value));
    }
    Inventory::Ref<Anim> ref;
    ref.Attach(anim);
    // The model has no bones or cameras, so just the four controls need slots. Adding the node
    // fills the control mapping from track to mesh entry.
    auto* node = new AnimListNode(0, 0, 4);
    node->SetAnim(ref);
    ASSERT_EQ(model->GetAnimList()->AddAnimNode(node, false), 0u);
    EXPECT_EQ(node->GetControlMapping(0), 1u);
    EXPECT_EQ(node->GetControlMapping(2), 2u);

    AnimPose pose(*model);
    // The sums start from zero and not from the pose's earlier visibility, so body, which has no
    // track, ends up hidden.
    pose.ComputeVisibility(*node, 0.3f);
    EXPECT_FALSE(pose.IsVisible(0)); // no track reaches it
    EXPECT_FALSE(pose.IsVisible(1)); // 0.5 - 0.5
    EXPECT_TRUE(pose.IsVisible(2));
    EXPECT_FLOAT_EQ(pose.GetVisibility(2), 0.75f);
}

TEST_F(AnimPoseTest, EventUpdatesFollowTheirBoneUntilTheyAsk)
{
    Skeleton* skeleton = test::MakeSkeleton({{"root", Bone::InvalidIndex, Vector3f(0, 0, 0)}});
    std::unique_ptr<RenderModel> model(MakeModel({}, skeleton));
    int calls = 0, deleted = 0;
    Vector3f seen;
    {
        // The inner scope destroys the pose while the counters are still alive, so the last check
        // can see what its destructor deleted.
        AnimPose pose(*model);
        pose.SetBoneMatrix(0, Matrix43f::MakeTranslation(Vector3f(4, 5, 6)));
        pose.AddEventUpdate(0, new CountingUpdate(&calls, &deleted, 1, &seen));
        pose.AddEventUpdate(0, new CountingUpdate(&calls, &deleted, 100));
        auto* removed = new CountingUpdate(&calls, &deleted, 100);
        pose.AddEventUpdate(0, removed);
        // This deletes the object as well, so the pointer must not be used afterwards.
        pose.RemoveEventUpdate(removed);
        EXPECT_EQ(deleted, 1);
        // Both remaining updates are called once. The one with limit 1 asks to go whichever runs
        // first and is deleted during this call, which brings deleted to 2; the one with limit 100
        // stays.
        pose.NotifyEventsOfPosition();
        EXPECT_EQ(seen, Vector3f(4, 5, 6));
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(deleted, 2);
        EXPECT_EQ(pose.GetEventUpdateCount(), 1u);
        pose.NotifyEventsOfPosition();
        EXPECT_EQ(calls, 3);
        // Updates stay with the original pose. If a copy held the same pointers, both destructors
        // would delete them.
        AnimPose copy(pose);
        EXPECT_EQ(copy.GetEventUpdateCount(), 0u);
    }
    EXPECT_EQ(deleted, 3);
}

TEST_F(AnimPoseTest, PoseWithoutSkeletonTakesOnlyUnparentedUpdates)
{
    std::unique_ptr<RenderModel> model(MakeModel({"a"}));
    AnimPose pose(*model);
    EXPECT_EQ(pose.GetBoneCount(), 0u);
    int calls = 0, deleted = 0;
    // Starts away from zero, so the (0, 0, 0) expected later must have been written by the update.
    // Without a parent bone it is given a matrix with no translation.
    Vector3f seen(9, 9, 9);
    pose.AddEventUpdate(Bone::InvalidIndex, new CountingUpdate(&calls, &deleted, 5, &seen));
    test::AssertCapture asserts;
    // There is no bone 0 in this pose, so InvalidIndex is the one parent it accepts.
    pose.AddEventUpdate(0, new CountingUpdate(&calls, &deleted, 5));
    EXPECT_TRUE(asserts.Saw("parentIndex == Bone::InvalidIndex"));
    pose.NotifyEventsOfPosition();
    EXPECT_EQ(seen, Vector3f(0, 0, 0));
}

TEST_F(AnimPoseTest, DebugDrawShowsBonesAndAxes)
{
    Skeleton* skeleton =
        test::MakeSkeleton({{"root", Bone::InvalidIndex, Vector3f(0, 0, 0)}, {"tip", 0, Vector3f(0, 1, 0)}});
    std::unique_ptr<RenderModel> model(MakeModel({}, skeleton));
    AnimPose pose(*model);
    LineRecorder proxy;
    DebugRender::SetProxy(&proxy);
    pose.DebugDrawBones();
    // Unhooked right after drawing, so that DebugRender is not left with a pointer to a local
    // object.
    DebugRender::ClearProxy(&proxy);
    ASSERT_EQ(proxy.lines.size(), 7u); // one parent line, three axes per bone
    EXPECT_EQ(proxy.channels[0], "Global");
    // Lines come bone by bone: 0 to 2 are the axes of root, 3 joins tip to its parent and 4 to 6
    // are the axes of tip. Root has no parent line, hence 3 + 1 + 3 = 7.
    const DebugRender::Line& xAxis = proxy.lines[0];
    EXPECT_EQ(xAxis.colour, 0xFFFF0000u);
    // An axis reaches 0.03 to either side of the bone, and root lies at the origin.
    EXPECT_FLOAT_EQ(xAxis.from.x, -0.03f);
    EXPECT_FLOAT_EQ(xAxis.to.x, 0.03f);
    const DebugRender::Line& parentLine = proxy.lines[3];
    EXPECT_EQ(parentLine.colour, 0xFFFFFFFFu);
    EXPECT_EQ(parentLine.from, Vector3f(0, 1, 0));
    EXPECT_EQ(parentLine.to, Vector3f(0, 0, 0));
}
