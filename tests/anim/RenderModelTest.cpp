/*
 * Checks the data a RenderModel holds: markers, cameras, bounds taken from its mesh group and the
 * reference pose built from its skeleton. Own markers and bones share one index range, with own
 * markers first, and much of the marker testing follows from that. Markers name their parent bone,
 * and the name is turned into an index when a skeleton is present or arrives. Lookups by name
 * ignore case.
 */
#include "anim/RenderModel.h"

#include "anim/AnimPose.h"
#include "anim/MeshGroup.h"
#include "model/ModelTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using Math::Matrix43f;
using Math::Vector3f;
using ra::MakeName;

namespace
{
// A null parent becomes the invalid name, which leaves the marker attached to no bone. The parent
// index is not filled in here; the model resolves it.
RenderModel::Marker MakeMarker(const char* name, const char* parent, const Vector3f& offset)
{
    RenderModel::Marker marker;
    marker.name = MakeName(name);
    marker.parentName = parent ? MakeName(parent) : ra::Name::INVALID;
    marker.transform = Matrix43f::MakeTranslation(offset);
    return marker;
}

// Positions are relative to the parent bone, so in model space the bones stand at heights 1, 1 + 2
// = 3 and 1 + 2 + 3 = 6. The tests below rely on those sums.
Skeleton* ThreeBones()
{
    return test::MakeSkeleton({{"pelvis", Bone::InvalidIndex, Vector3f(0, 1, 0)},
                               {"spine", 0, Vector3f(0, 2, 0)},
                               {"head", 1, Vector3f(0, 3, 0)}});
}
} // namespace

TEST(RenderModel, MarkerIndicesCoverOwnMarkersThenBones)
{
    RenderModel model;
    model.SetMarkerCount(2);
    model.SetMarker(0, MakeMarker("muzzle", "head", Vector3f(1, 0, 0)));
    model.SetMarker(1, MakeMarker("flag", nullptr, Vector3f(0, 0, 5)));
    model.SetSkeleton(ThreeBones());

    // 2 own markers plus 3 bones make 5. A bone's marker index is its bone index plus 2, so
    // "spine", bone 1, is found at 3, and "ROOT" gives the first bone at 2.
    EXPECT_EQ(model.GetMarkerCount(), 5u);
    EXPECT_EQ(model.GetOwnMarkerCount(), 2u);
    EXPECT_EQ(model.FindMarker(MakeName("ROOT")), 2u);
    EXPECT_EQ(model.FindMarker(MakeName("spine")), 3u);
    EXPECT_EQ(model.FindMarker(MakeName("Flag")), 1u);
    EXPECT_EQ(model.FindMarker(MakeName("nothing")), RenderModel::InvalidIndex);
    EXPECT_EQ(model.GetMarkerName(4), MakeName("head"));
    // Index 4 is a bone and maps to 4 - 2 = 2, while index 0 is an own marker and reaches the same
    // bone through its parent name.
    EXPECT_EQ(model.GetMarkerBoneIndex(4), 2u);
    EXPECT_EQ(model.GetMarkerBoneIndex(0), 2u);
    EXPECT_EQ(model.GetMarkerBoneIndex(1), RenderModel::InvalidIndex);

    Matrix43f m;
    model.GetMarkerTransform(0, m); // 1 along x from the head at (0, 6, 0)
    EXPECT_EQ(m.row[3], Vector3f(1, 6, 0));
    model.GetMarkerTransform(1, m);
    // Without a parent bone the marker's own transform already is its place in the model.
    EXPECT_EQ(m.row[3], Vector3f(0, 0, 5));
    model.GetMarkerTransform(3, m);
    EXPECT_EQ(m.row[3], Vector3f(0, 3, 0));
    model.GetMarkerLocalTransform(3, m);
    // A bone's marker sits exactly on the bone, so its local transform is the identity.
    EXPECT_EQ(m, Matrix43f::Identity());
    model.GetMarkerLocalTransform(0, m);
    EXPECT_EQ(m.row[3], Vector3f(1, 0, 0));
}

TEST(RenderModel, RootAndRandomMarkers)
{
    // The keywords do not promise a result: with neither markers nor bones they fail like an
    // unknown name.
    RenderModel empty;
    for (const char* name : {"root", "random", "anything"})
        EXPECT_EQ(empty.FindMarker(MakeName(name)), RenderModel::InvalidIndex) << name;

    RenderModel noSkeleton;
    noSkeleton.SetMarkerCount(3);
    // With no skeleton to supply a root bone, "root" falls back to the first own marker, even
    // though that marker has no such name.
    EXPECT_EQ(noSkeleton.FindMarker(MakeName("root")), 0u);

    RenderModel model;
    model.SetMarkerCount(2);
    model.SetMarker(0, MakeMarker("root", nullptr, Vector3f(1, 1, 1)));
    model.SetMarker(1, MakeMarker("a", nullptr, Vector3f(1, 1, 1)));
    model.SetSkeleton(ThreeBones());
    // The keyword wins over a marker of that name.
    EXPECT_EQ(model.FindMarker(MakeName("Root")), 2u);
    std::vector<bool> seen(model.GetMarkerCount(), false);
    // If the 5 indices are equally likely, 400 draws miss one of them with a chance of about 5 *
    // 0.8^400, so the check is random in form but not in practice.
    for (int i = 0; i < 400; ++i)
    {
        const u32 index = model.FindMarker(MakeName("random"));
        // This must be an ASSERT: going on with an index out of range would write outside the
        // vector.
        ASSERT_LT(index, model.GetMarkerCount());
        seen[index] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 5);
}

TEST(RenderModel, MarkerParentsResolveWhenTheSkeletonArrives)
{
    RenderModel model;
    model.SetMarkerCount(2);
    RenderModel::Marker marker = MakeMarker("gun", "spine", Vector3f(0, 0, 0));
    // 7 matches none of the three bones. It is kept while there is no skeleton to check it
    // against, and SetSkeleton then replaces it with the index found for "spine".
    marker.parentIndex = 7;
    model.SetMarker(0, marker);
    model.SetMarker(1, MakeMarker("lost", "tail", Vector3f(0, 0, 0)));
    EXPECT_EQ(model.GetMarker(0).parentIndex, 7u);
    model.SetSkeleton(ThreeBones());
    EXPECT_EQ(model.GetMarker(0).parentIndex, 1u);
    EXPECT_EQ(model.GetMarker(1).parentIndex, RenderModel::InvalidIndex);
    // With the skeleton in place SetMarker resolves the parent at once. Before that, the unknown
    // "tail" had given InvalidIndex.
    model.SetMarker(1, MakeMarker("lost", "HEAD", Vector3f(0, 0, 0)));
    EXPECT_EQ(model.GetMarker(1).parentIndex, 2u);
}

TEST(RenderModel, MarkerNamesListKeywordsThenOwnMarkers)
{
    RenderModel model;
    model.SetMarkerCount(2);
    model.SetMarker(0, MakeMarker("Exhaust", nullptr, Vector3f(0, 0, 0)));
    model.SetMarker(1, MakeMarker("hatch", nullptr, Vector3f(0, 0, 0)));
    model.SetSkeleton(ThreeBones());
    std::vector<std::string> names;
    model.GetMarkerNames(names);
    // Names come back in lower case. The bones are left out, although FindMarker accepts their
    // names too.
    EXPECT_EQ(names, (std::vector<std::string>{"root", "random", "exhaust", "hatch"}));
}

TEST(RenderModel, CamerasDefaultAndAreFoundByName)
{
    RenderModel model;
    model.SetCameraCount(2);
    const RenderModel::Camera& fresh = model.GetCamera(1);
    EXPECT_EQ(fresh.orientation.w, 1.0f);
    EXPECT_EQ(fresh.orientation.x, 0.0f);
    // The default field of view is pi / 3 radians, or 60 degrees.
    EXPECT_FLOAT_EQ(fresh.fov, 1.0471976f);
    EXPECT_FLOAT_EQ(fresh.nearPlane, 0.1f);
    EXPECT_FLOAT_EQ(fresh.farPlane, 1000.0f);
    RenderModel::Camera camera;
    camera.name = MakeName("Intro");
    model.SetCamera(1, camera);
    EXPECT_EQ(model.FindCamera(MakeName("intro")), 1u);
    EXPECT_EQ(model.FindCamera(MakeName("outro")), RenderModel::InvalidIndex);
}

TEST(RenderModel, IndexMisuseAsserts)
{
    RenderModel model;
    model.SetMarkerCount(1);
    model.SetCameraCount(1);
    // One capture serves the whole test: a failed assert does not end it, so several misuses can
    // follow one another. With one marker and no bones, index 0 is the sole valid one.
    test::AssertCapture asserts;
    model.GetMarker(1);
    EXPECT_TRUE(asserts.Saw("index < m_cMarkers.size()"));
    model.GetCamera(RenderModel::InvalidIndex);
    EXPECT_TRUE(asserts.Saw("index != InvalidIndex"));
    Matrix43f m;
    model.GetMarkerTransform(3, m);
    EXPECT_TRUE(asserts.Saw("index < markerCount"));
    model.GetAnimList();
    EXPECT_TRUE(asserts.Saw("m_pAnimList.get()"));
}

TEST(RenderModel, MeshGroupBoundsFillTheFootprintAndBox)
{
    RenderModel model;
    auto* group = new ra::MeshGroup;
    BoundVolume bv;
    const Vector3f points[2] = {Vector3f(-1, 0, -2), Vector3f(3, 4, 6)};
    bv.SetFromPoints(points, 2);
    // The bounds are set before the group is handed over, since nothing later asks the model to
    // work them out again.
    group->SetBoundVolume(bv);
    model.SetMeshGroup(group);
    EXPECT_EQ(model.GetMeshGroup(), group);
    const f32* footprint = model.GetFootprint();
    // The points span 4 in x and 8 in z, with their middle at x = 1 and z = 2. The four values
    // match half width, half depth and that middle; the height plays no part.
    EXPECT_FLOAT_EQ(footprint[0], 2.0f);
    EXPECT_FLOAT_EQ(footprint[1], 4.0f);
    EXPECT_FLOAT_EQ(footprint[2], 1.0f);
    EXPECT_FLOAT_EQ(footprint[3], 2.0f);
    EXPECT_FLOAT_EQ(model.GetBox()[1], 2.0f);
    EXPECT_FLOAT_EQ(model.GetBox()[6], 1.0f);
    test::AssertCapture asserts;
    // Setting the pointer already held trips the self-reset check of its owner, and the model
    // keeps the group.
    model.SetMeshGroup(group);
    EXPECT_TRUE(asserts.Saw("p == 0 || p != ptr"));
    EXPECT_EQ(model.GetMeshGroup(), group);
}

TEST(RenderModel, ReferencePoseIsBuiltOnceWithBoneMatrices)
{
    RenderModel model;
    auto* group = new ra::MeshGroup;
    BoundVolume bv;
    const Vector3f point(0, 0, 0);
    // Bounds of a single point are enough here: the group just needs some before SetMeshGroup
    // reads them.
    bv.SetFromPoints(&point, 1);
    group->SetBoundVolume(bv);
    group->SetMeshCount(2);
    model.SetMeshGroup(group);
    model.SetSkeleton(ThreeBones());
    model.CreateRefPose();
    const AnimPose* first = &model.GetRefPose();
    // A second call must keep the pose it finds. References taken from GetRefPose, such as the one
    // held here, would otherwise be left pointing at a replaced object.
    model.CreateRefPose();
    EXPECT_EQ(&model.GetRefPose(), first);
    ASSERT_EQ(first->GetBoneCount(), 3u);
    EXPECT_EQ(first->GetBoneMatrix(2).row[3], Vector3f(0, 6, 0));
    EXPECT_TRUE(first->IsBoneMatrixSet(2));
    // The pose takes its sizes from the model, 3 from the skeleton and 2 from the mesh group,
    // which is why both are set before CreateRefPose.
    EXPECT_EQ(first->GetMeshCount(), 2u);
}
