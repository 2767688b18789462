/*
 * Builds small Skeletons in memory and checks the reference pose, parent links and name lookup,
 * then tests Bone on its own. The pose tests set local positions, rotations and parents first,
 * then call BuildRefPose, which derives each bone's reference transform and inverse from its
 * parent's. Links may be set in any order, but building succeeds only if each parent stands before
 * its child. Misuse tests hold a test::AssertCapture, which records failed asserts so that the
 * value returned afterwards can be checked too.
 */
#include "model/Skeleton.h"

#include "support/MathTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using Math::Matrix3f;
using Math::Matrix43f;
using Math::Quatf;
using Math::Vector3f;

namespace
{
// Components are x, y, z, w. A half turn has w = cos 90 = 0 and an axis part of sin 90 = 1, so the
// matrices made from it hold only 0, 1 and -1.
const Quatf kHalfTurnZ(0.0f, 0.0f, 1.0f, 0.0f);
const Quatf kHalfTurnX(1.0f, 0.0f, 0.0f, 0.0f);

// One row of a test pose. The parent is an index into the same list, or Bone::InvalidIndex for a
// root.
struct BoneSetup
{
    u32 parent;
    Vector3f position;
    Quatf rotation;
};

// Positions and rotations set, parents set from the list.
void SetLocals(Skeleton& skeleton, const std::vector<BoneSetup>& bones)
{
    // The skeleton must already have at least as many bones as the list. A row may name a later
    // bone as parent, since all bones exist from construction.
    for (u32 i = 0; i < bones.size(); ++i)
    {
        Bone& bone = skeleton.GetBone(i);
        bone.SetPosition(bones[i].position);
        bone.SetRotation(bones[i].rotation);
        // ASSERT_TRUE needs a function returning void. A failure leaves this helper only; the
        // calling test goes on.
        ASSERT_TRUE(skeleton.SetParent(i, bones[i].parent));
    }
}
} // namespace

TEST(Skeleton, EmptySkeletonHasNoBonesToBuildOrFind)
{
    Skeleton skeleton(0);
    EXPECT_EQ(skeleton.GetBoneCount(), 0u);
    EXPECT_TRUE(skeleton.BuildRefPose());
    EXPECT_EQ(skeleton.FindBone(ra::MakeName("skeleton_empty_any")), Bone::InvalidIndex);
    // Unnamed bones carry the invalid name, but here there is no bone at all to match it.
    EXPECT_EQ(skeleton.FindBone(ra::Name::INVALID), Bone::InvalidIndex);
}

TEST(Skeleton, BonesStartUnnamedRootsThatKnowTheirIndex)
{
    // Opened before construction, so the final count of 0 covers both the constructor and the
    // getters. GetSkeletonIndex asserts on a bone without an index, so the skeleton must have
    // numbered its bones already.
    test::AssertCapture capture;
    const Skeleton skeleton(3);
    ASSERT_EQ(skeleton.GetBoneCount(), 3u);
    for (u32 i = 0; i < 3; ++i)
    {
        const Bone& bone = skeleton.GetBone(i);
        EXPECT_EQ(bone.GetSkeletonIndex(), i);
        EXPECT_EQ(bone.GetName(), ra::Name::INVALID);
        EXPECT_EQ(bone.GetParent(), nullptr);
        EXPECT_EQ(bone.GetRefTransform(), Matrix43f::Identity());
        EXPECT_EQ(bone.GetInverseRefTransform(), Matrix43f::Identity());
    }
    EXPECT_EQ(capture.Count(), 0u);
}

TEST(Skeleton, BoneIndexOutsideTheSkeletonAssertsAndTouchesNoBone)
{
    const struct
    {
        u32 index;
        // Every assert text that one GetBone call raises. InvalidIndex fails two checks, the other
        // indices only the range check.
        std::vector<const char*> asserts;
    } cases[] = {
        {2, {"index < m_Bones.size()"}},
        {1000, {"index < m_Bones.size()"}},
        {Bone::InvalidIndex, {"index != Bone::InvalidIndex", "index < m_Bones.size()"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        Skeleton skeleton(2);
        const ra::Name name = ra::MakeName("skeleton_outside_bone");
        test::AssertCapture capture;
        // The write goes to a bone that is not one of the skeleton's own, so the caller gets a
        // usable reference even after the assert.
        skeleton.GetBone(c.index).SetName(name);
        const Bone& constBone = static_cast<const Skeleton&>(skeleton).GetBone(c.index);
        // The name written a moment ago must not show up in a later bad lookup.
        EXPECT_EQ(constBone.GetName(), ra::Name::INVALID);
        // Both overloads of GetBone were called, so each text counts twice: 2 for index 2, 4 for
        // InvalidIndex.
        EXPECT_EQ(capture.Count(), 2 * c.asserts.size());
        for (const char* text : c.asserts)
            EXPECT_TRUE(capture.Saw(text)) << text;
        EXPECT_EQ(skeleton.FindBone(name), Bone::InvalidIndex);
    }
}

TEST(Skeleton, SetParentAcceptsOnlyOtherBonesOfTheSkeleton)
{
    const struct
    {
        u32 index;
        u32 parentIndex;
        bool accepted;
    } cases[] = {
        {1, 0, true},                  // an earlier bone
        {0, 2, true},                  // a later one: intermediate files store bones in any order
        {1, Bone::InvalidIndex, true}, // a root
        {1, 1, false},                 // itself
        {1, 4, false},                 // just past the end
        {2, 0x7FFFFFFF, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.index << " -> " << c.parentIndex);
        test::AssertCapture capture;
        Skeleton skeleton(4);
        // Bone 3 is the parent beforehand, which separates the outcomes: a refusal leaves bone 3,
        // while an accepted InvalidIndex clears the link to null.
        Bone* const previous = &skeleton.GetBone(3);
        skeleton.GetBone(c.index).SetParent(previous);

        EXPECT_EQ(skeleton.SetParent(c.index, c.parentIndex), c.accepted);
        Bone* const expected = !c.accepted                           ? previous
                               : c.parentIndex == Bone::InvalidIndex ? nullptr
                                                                     : &skeleton.GetBone(c.parentIndex);
        EXPECT_EQ(skeleton.GetBone(c.index).GetParent(), expected);
        // A bad parent index is refused with a plain false and no assert, unlike a bad child
        // index.
        EXPECT_EQ(capture.Count(), 0u);
    }
}

TEST(Skeleton, SetParentOfABoneOutsideTheSkeletonAsserts)
{
    Skeleton skeleton(2);
    test::AssertCapture capture;
    // The parent index 0 is valid, so the refusal can come only from child index 2, one past the
    // end.
    EXPECT_FALSE(skeleton.SetParent(2, 0));
    EXPECT_TRUE(capture.Saw("index < m_Bones.size()"));
    EXPECT_EQ(skeleton.GetBone(0).GetParent(), nullptr);
    EXPECT_EQ(skeleton.GetBone(1).GetParent(), nullptr);
}

TEST(Skeleton, RootReferenceIsItsLocalTransform)
{
    Skeleton skeleton(1);
    SetLocals(skeleton, {{Bone::InvalidIndex, {1, 2, 3}, Quatf::Identity()}});
    ASSERT_TRUE(skeleton.BuildRefPose());
    const Bone& root = skeleton.GetBone(0);
    EXPECT_EQ(root.GetRefTransform(), Matrix43f::MakeTranslation({1, 2, 3}));
    // With no rotation or scale the inverse just negates the translation.
    EXPECT_EQ(root.GetInverseRefTransform(), Matrix43f::MakeTranslation({-1, -2, -3}));
}

TEST(Skeleton, ReferenceComposesLocalThenParent)
{
    // Half turns keep every matrix element exact: Z turns x to -x and y to -y, X turns y to -y and
    // z to -z.
    Skeleton skeleton(4);
    // Bone 1: (1, 2, 3) turned by the root is (-1, -2, 3), plus (10, 20, 30) gives (9, 18, 33).
    // Bone 2 adds (0, 0, 1), which the Z turn leaves alone, giving (9, 18, 34).
    SetLocals(skeleton, {
                            {Bone::InvalidIndex, {10, 20, 30}, kHalfTurnZ},
                            {0, {1, 2, 3}, Quatf::Identity()},
                            {1, {0, 0, 1}, kHalfTurnX},
                            {0, {0, 0, 0}, Quatf::Identity()}, // a second child of the root
                        });
    ASSERT_TRUE(skeleton.BuildRefPose());

    const Matrix3f halfTurnZ({-1, 0, 0}, {0, -1, 0}, {0, 0, 1});
    // X turn first, then Z: x ends at -x, y is negated twice and returns to y, z ends at -z.
    const Matrix3f bothTurns({-1, 0, 0}, {0, 1, 0}, {0, 0, -1});
    const struct
    {
        u32 bone;
        Matrix43f reference;
        // Each rotation here is its own inverse, so the inverse translation is the negated
        // translation turned once more: (9, 18, 34) becomes (-9, -18, -34), then (9, -18, 34).
        Matrix43f inverse;
    } expected[] = {
        {0, {halfTurnZ, {10, 20, 30}}, {halfTurnZ, {10, 20, -30}}},
        {1, {halfTurnZ, {9, 18, 33}}, {halfTurnZ, {9, 18, -33}}},
        {2, {bothTurns, {9, 18, 34}}, {bothTurns, {9, -18, 34}}},
        {3, {halfTurnZ, {10, 20, 30}}, {halfTurnZ, {10, 20, -30}}},
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.bone);
        EXPECT_EQ(skeleton.GetBone(e.bone).GetRefTransform(), e.reference);
        EXPECT_EQ(skeleton.GetBone(e.bone).GetInverseRefTransform(), e.inverse);
    }
}

TEST(Skeleton, ChildPositionIsRotatedByTheParent)
{
    // sin 45 and cos 45, the z and w of a quarter turn. The value is rounded, hence the Near
    // comparisons below.
    const float h = std::sqrt(0.5f);
    Skeleton skeleton(2);
    // The child's (1, 0, 0) turns into (0, 1, 0) before the root's offset is added. Without the
    // turn it would land on (11, 0, 0).
    SetLocals(skeleton,
              {{Bone::InvalidIndex, {10, 0, 0}, Quatf(0, 0, h, h)}, {0, {1, 0, 0}, Quatf::Identity()}});
    ASSERT_TRUE(skeleton.BuildRefPose());
    // A quarter turn about Z takes x to y.
    EXPECT_TRUE(test::Near(skeleton.GetBone(1).GetRefTransform().GetTranslation(), {10, 1, 0}));
    const Matrix43f product =
        skeleton.GetBone(1).GetRefTransform() * skeleton.GetBone(1).GetInverseRefTransform();
    EXPECT_TRUE(test::Near(product, Matrix43f::Identity()));
}

TEST(Skeleton, BuildRefPoseRefusesParentsThatDoNotComeFirst)
{
    Skeleton stranger(1);
    const struct
    {
        const char* what;
        u32 bone;
        u32 parent; // into the skeleton, or InvalidIndex for the stranger's bone
    } cases[] = {
        {"parent after its child", 0, 2},
        {"parent of itself", 1, 1},
        {"parent in another skeleton", 2, Bone::InvalidIndex},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Skeleton skeleton(3);
        // A recognisable old value. A rebuilt bone would lose it, because the local position (1,
        // 2, 3) leads elsewhere.
        const Matrix43f marked = Matrix43f::MakeTranslation({7, 7, 7});
        for (u32 i = 0; i < 3; ++i)
        {
            skeleton.GetBone(i).SetPosition({1, 2, 3});
            skeleton.GetBone(i).SetRefTransform(marked);
        }
        ASSERT_TRUE(skeleton.SetParent(1, 0));
        // The pointer form is used because SetParent by index refuses a bone as its own parent and
        // cannot name a bone of another skeleton.
        skeleton.GetBone(c.bone).SetParent(c.parent == Bone::InvalidIndex ? &stranger.GetBone(0)
                                                                          : &skeleton.GetBone(c.parent));
        EXPECT_FALSE(skeleton.BuildRefPose());
        // The refused bone and those after it keep their old transforms. Bones before it are left
        // out, as they may have been rebuilt already.
        for (u32 i = c.bone; i < 3; ++i)
            EXPECT_EQ(skeleton.GetBone(i).GetRefTransform(), marked) << i;
    }
}

TEST(Skeleton, FindBoneReturnsTheFirstMatch)
{
    Skeleton skeleton(4);
    skeleton.GetBone(0).SetName(ra::MakeName("Skeleton_Find_Pelvis"));
    skeleton.GetBone(1).SetName(ra::MakeName("Skeleton_Find_Hand"));
    // Names ignore case, so bones 1 and 2 share one name and the search must stop at 1.
    skeleton.GetBone(2).SetName(ra::MakeName("SKELETON_FIND_HAND")); // the same name
    skeleton.GetBone(3).SetName(ra::MakeName("Skeleton_Find_Head"));
    const struct
    {
        const char* name;
        u32 index;
    } cases[] = {
        {"skeleton_find_pelvis", 0},
        {"Skeleton_Find_hand", 1},
        {"skeleton_find_head", 3},
        {"skeleton_find_foot", Bone::InvalidIndex},
    };
    for (const auto& c : cases)
        EXPECT_EQ(skeleton.FindBone(ra::MakeName(c.name)), c.index) << c.name;
}

TEST(Bone, MisuseIsReported)
{
    test::AssertCapture capture;
    Bone bone;
    // The getter asserts and still returns InvalidIndex.
    EXPECT_EQ(bone.GetSkeletonIndex(), Bone::InvalidIndex);
    EXPECT_TRUE(capture.Saw("m_SkeletonIndex != InvalidIndex"));
    bone.SetSkeletonIndex(Bone::InvalidIndex);
    EXPECT_TRUE(capture.Saw("index != InvalidIndex"));
    bone.SetName(ra::Name());
    EXPECT_TRUE(capture.Saw("nameKey != ra::Name::INVALID"));
    // One assert for each of the three misuses, and no extra ones.
    EXPECT_EQ(capture.Count(), 3u);
}

TEST(Bone, RefTransformKeepsItsInverse)
{
    Quatf rotation;
    // (1, 2, 2) has length 3, so dividing by 3 gives a unit axis.
    Quatf::FromAxisAngle(rotation, Vector3f(1, 2, 2) / 3.0f, 0.7f);
    Matrix43f m;
    Matrix43f::FromQuatf(m, rotation, {4, -5, 6});
    // Unequal scales rule out the shortcut of transposing the rotation; only a full inverse
    // passes.
    m.ScaleAxes({2, 3, 0.5f});
    Bone bone;
    bone.SetRefTransform(m);
    EXPECT_EQ(bone.GetRefTransform(), m);
    // Checked in both orders, as the inverse has to cancel from either side.
    EXPECT_TRUE(test::Near(bone.GetRefTransform() * bone.GetInverseRefTransform(), Matrix43f::Identity()));
    EXPECT_TRUE(test::Near(bone.GetInverseRefTransform() * bone.GetRefTransform(), Matrix43f::Identity()));
}

TEST(Bone, MatrixHelpersInvertAndWiden)
{
    // Powers of two keep the inverse exact: scale (2, 4, 0.5), then translation (2, 4, 6).
    const Matrix43f m = Matrix43f::FromRows({2, 0, 0}, {0, 4, 0}, {0, 0, 0.5f}, {2, 4, 6});
    // The scales invert to 0.5, 0.25 and 2, and the translation to -2 * 0.5 = -1, -4 * 0.25 = -1
    // and -6 * 2 = -12.
    EXPECT_EQ(Matrix43::GetInverse(m),
              Matrix43f::FromRows({0.5f, 0, 0}, {0, 0.25f, 0}, {0, 0, 2}, {-1, -1, -12}));

    // All twelve elements differ, so a swapped row or column cannot pass.
    const Matrix43f general = Matrix43f::FromRows({1, 2, 3}, {4, 5, 6}, {7, 8, 10}, {11, 12, 13});
    const Math::Matrix4f wide = Matrix43ToMatrix44(general);
    for (u32 r = 0; r < 4; ++r)
    {
        EXPECT_EQ(wide.row[r].XYZ(), general.row[r]) << r;
        // The translation sits in row 3, so only that row gets w = 1.
        EXPECT_EQ(wide.row[r].w, r == 3 ? 1.0f : 0.0f) << r;
    }
}
