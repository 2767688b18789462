/*
 * Checks keyed animation streams and the Anim and AnimInterm containers that hold them. A stream
 * is filled by AddKey in time order and read by Evaluate, which interpolates between neighbouring
 * keys and updates a caller-owned hint that says where the next search starts. Anim sits on top:
 * it takes time in seconds, divides by its duration to get key time, and looks up bones, controls
 * and cameras by name. The hint is state that lives outside the stream, so several tests check it
 * after a call as closely as the value.
 */
#include "model/Anim.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using Math::Quatf;
using Math::Vector3f;
using ra::AnimStreamFloat;

namespace
{
// Each key must be accepted, so a mistake in a test's own table shows up here and not as a
// puzzling value later.
std::unique_ptr<AnimStreamFloat> FloatStream(std::initializer_list<std::pair<f32, f32>> keys)
{
    auto stream = std::make_unique<AnimStreamFloat>();
    for (const auto& [time, value] : keys)
        EXPECT_TRUE(stream->AddKey(time, value));
    return stream;
}
} // namespace

TEST(AnimStream, EvaluatesWithClampingLoopingAndHints)
{
    struct Case
    {
        f32 t;
        bool looping;
        AnimStreamFloat::Hint hintIn;
        f32 value;
        AnimStreamFloat::Hint hintOut;
    };
    auto twoKeys = FloatStream({{0.0f, 0.0f}, {1.0f, 10.0f}});
    // The hint ends on the key that starts the segment used, or on the last key when time runs
    // past the end: 1.5 clamps to 10 with hint 1. With looping, 1.25 wraps to 0.25 and 2.0 wraps
    // to 0.
    const Case clampCases[] = {
        {0.25f, false, 0, 2.5f, 0}, {1.5f, false, 0, 10.0f, 1}, {-1.0f, false, 0, 0.0f, 0},
        {1.25f, true, 0, 2.5f, 0},  {2.0f, true, 0, 0.0f, 0},
    };
    for (const Case& c : clampCases)
    {
        AnimStreamFloat::Hint hint = c.hintIn;
        EXPECT_FLOAT_EQ(twoKeys->Evaluate(c.t, c.looping, hint), c.value) << c.t;
        EXPECT_EQ(hint, c.hintOut) << c.t;
    }

    auto threeKeys = FloatStream({{0.0f, 0.0f}, {0.5f, 10.0f}, {1.0f, 20.0f}});
    // One hint is carried through the following calls on purpose, since its old value decides
    // where each search begins.
    AnimStreamFloat::Hint hint = 0;
    EXPECT_FLOAT_EQ(threeKeys->Evaluate(0.75f, true, hint), 15.0f);
    EXPECT_EQ(hint, 1);
    // Wraps to 0.1; key 1 lies later, so the search restarts.
    EXPECT_NEAR(threeKeys->Evaluate(1.1f, true, hint), 2.0f, 1e-4f);
    EXPECT_EQ(hint, 0);
    // A hair below 2 wraps below 0: no segment holds it and the last key is taken.
    hint = 1;
    EXPECT_FLOAT_EQ(threeKeys->Evaluate(1.999995f, true, hint), 20.0f);
    EXPECT_EQ(hint, 2);
    // Without looping the hint never moves back.
    hint = 1;
    // The search starts at key 1 (time 0.5), finds no segment holding 0.25 and falls to the last
    // key, 20. A caller that moves back in time without looping must reset the hint to 0.
    EXPECT_FLOAT_EQ(threeKeys->Evaluate(0.25f, false, hint), 20.0f);
}

TEST(AnimStream, SingleKeyIsAConstant)
{
    auto stream = FloatStream({{0.3f, 7.0f}});
    // Times before, after and beyond one loop all give the key's value, and the hint stays 0
    // because there is no segment to move to.
    for (f32 t : {-1.0f, 0.0f, 0.5f, 3.0f})
    {
        AnimStreamFloat::Hint hint = 0;
        EXPECT_EQ(stream->Evaluate(t, true, hint), 7.0f);
        EXPECT_EQ(hint, 0);
    }
}

TEST(AnimStream, TwoKeysAtOneTimeStepWithoutDividingByZero)
{
    auto stream = FloatStream({{0.0f, 0.0f}, {0.5f, 1.0f}, {0.5f, 5.0f}, {1.0f, 5.0f}});
    // Starting on key 1 puts the zero-length segment from 0.5 to 0.5 first in line; the later of
    // the two keys must win, without a division by the zero gap.
    AnimStreamFloat::Hint hint = 1;
    EXPECT_EQ(stream->Evaluate(0.5f, false, hint), 5.0f);
    hint = 0;
    EXPECT_EQ(stream->Evaluate(0.25f, false, hint), 0.5f);
    EXPECT_EQ(stream->Evaluate(0.75f, false, hint), 5.0f);
}

TEST(AnimStream, HoldsUpToTheKeyLimitWithHintsReachingTheLastKey)
{
    AnimStreamFloat stream;
    const u32 n = AnimStreamFloat::MaxKeys;
    // Each key's value is its own index, so the evaluated number shows which key was reached.
    for (u32 i = 0; i < n; ++i)
        ASSERT_TRUE(stream.AddKey(f32(i) / f32(n - 1), f32(i)));
    // Time 1.0 equals the last key's time and would be in order, so the limit is the reason for
    // this refusal.
    EXPECT_FALSE(stream.AddKey(1.0f, 0.0f));
    EXPECT_EQ(stream.GetKeyCount(), n);
    AnimStreamFloat::Hint hint = AnimStreamFloat::Hint(n - 3);
    // Time 1.0 is still the end of the last segment, which starts at key n - 2; time 2.0 lies past
    // it and moves the hint to n - 1. The hint type must be wide enough for that index.
    EXPECT_FLOAT_EQ(stream.Evaluate(1.0f, false, hint), f32(n - 1));
    EXPECT_EQ(hint, n - 2);
    EXPECT_FLOAT_EQ(stream.Evaluate(2.0f, false, hint), f32(n - 1));
    EXPECT_EQ(hint, n - 1);
}

TEST(AnimStream, RefusesKeysOutOfOrder)
{
    AnimStreamFloat stream;
    EXPECT_TRUE(stream.AddKey(0.5f, 1.0f));
    EXPECT_FALSE(stream.AddKey(0.25f, 1.0f));
    // A NaN time has no place in the order and is refused, while a time equal to the last one is
    // allowed, which is how a step is made.
    EXPECT_FALSE(stream.AddKey(std::nanf(""), 1.0f));
    EXPECT_TRUE(stream.AddKey(0.5f, 2.0f));
}

TEST(AnimStream, RotationsInterpolateSpherically)
{
    ra::AnimStreamQuatf stream;
    Quatf quarter;
    Quatf::FromAxisAngle(quarter, Vector3f::UnitZ(), 1.5707964f);
    stream.AddKey(0.0f, Quatf::Identity());
    stream.AddKey(1.0f, quarter);
    ra::AnimStreamQuatf::Hint hint = 0;
    const Quatf half = stream.Evaluate(0.5f, false, hint);
    Quatf expected;
    Quatf::FromAxisAngle(expected, Vector3f::UnitZ(), 0.7853982f);
    // A plain average of the two quaternions would give z near 0.354 and w near 0.854; the 45
    // degree turn needs 0.383 and 0.924.
    EXPECT_NEAR(half.z, expected.z, 1e-5f);
    EXPECT_NEAR(half.w, expected.w, 1e-5f);
}

TEST(Anim, EvaluatesTracksInSecondsThroughTheDuration)
{
    Anim anim;
    anim.SetDuration(2.0f);
    anim.SetFrameCount(60);
    anim.SetBoneCount(2);
    anim.SetBoneName(0, ra::MakeName("Spine"));
    anim.SetBoneName(1, ra::MakeName("Head"));
    // Keys run from 0 to 1 over the whole duration, not in seconds. The raw stream is handed to
    // anim and not deleted here.
    auto* pos = new ra::AnimStreamVector3f;
    pos->AddKey(0.0f, Vector3f(0, 0, 0));
    pos->AddKey(1.0f, Vector3f(4, 0, 0));
    anim.SetBonePositionStream(0, pos);
    auto* rot = new ra::AnimStreamQuatf;
    rot->AddKey(0.0f, Quatf(0, 0, 1, 0));
    anim.SetBoneRotationStream(1, rot);

    Anim::Hint hints[2] = {0, 0};
    // The 9s are markers: a bone without a position stream must leave them as they are.
    Vector3f p(9, 9, 9);
    Quatf q = Quatf::Identity();
    EXPECT_TRUE(anim.EvaluateBone(0, 1.0f, false, p, q, hints));
    EXPECT_FLOAT_EQ(p.x, 2.0f); // 1 s of 2 s is key time 0.5
    EXPECT_EQ(q.w, 1.0f);       // no rotation stream: untouched

    p = Vector3f(9, 9, 9);
    EXPECT_TRUE(anim.EvaluateBone(1, 0.5f, true, p, q, hints));
    EXPECT_EQ(p.x, 9.0f);
    EXPECT_EQ(q.z, 1.0f);

    // The added bone has no streams at all, so evaluating it returns false.
    anim.SetBoneCount(3);
    EXPECT_FALSE(anim.EvaluateBone(2, 0.5f, true, p, q, hints));
    // Lookup ignores letter case: "HEAD" finds the bone named "Head".
    EXPECT_EQ(anim.FindBone(ra::MakeName("HEAD")), 1u);
    EXPECT_EQ(anim.FindBone(ra::MakeName("tail")), Anim::InvalidIndex);
}

TEST(Anim, ControlAndCameraTracksAreFoundByName)
{
    Anim anim;
    anim.SetDuration(1.0f);
    anim.SetControlStreamCount(1);
    anim.SetControlName(0, ra::MakeName("door"));
    Anim::ControlTarget target;
    target.type = Anim::Control_Mesh;
    target.m_index = 3;
    // release() gives up the helper's ownership, as the setter is passed a raw pointer.
    anim.SetControl(0, target, FloatStream({{0.0f, 1.0f}, {1.0f, 0.0f}}).release());
    EXPECT_EQ(anim.FindControl(ra::MakeName("Door")), 0u);
    EXPECT_EQ(anim.GetControlInfo(0).type, u32(Anim::Control_Mesh));
    Anim::Hint hint = 0;
    EXPECT_FLOAT_EQ(anim.EvaluateControl(0, 0.25f, true, hint), 0.75f);

    anim.SetCameraCount(1);
    anim.SetCameraName(0, ra::MakeName("cam01"));
    auto* cam = new ra::AnimCameraStreamVector3f;
    for (u32 i = 0; i < 8; ++i) // more keys than the inline storage holds
        cam->AddKey(f32(i) / 7.0f, Vector3f(f32(i), 0, 0));
    anim.SetCameraPositionStream(0, cam);
    Anim::Hint hints[2] = {0, 0};
    Vector3f p;
    Quatf q;
    EXPECT_TRUE(anim.EvaluateCamera(0, 0.5f, false, p, q, hints));
    // Keys sit at i/7 with x = i, so 0.5 is 3.5/7 and falls midway between keys 3 and 4.
    EXPECT_FLOAT_EQ(p.x, 3.5f);
    EXPECT_EQ(anim.FindCamera(ra::MakeName("CAM01")), 0u);
    // The cast selects the const overload, which must answer an index past the single camera with
    // null.
    EXPECT_EQ(static_cast<const Anim&>(anim).GetCameraPositionStream(5), nullptr);
}

TEST(Anim, InvalidSettingsAndIndicesAssert)
{
    Anim anim;
    test::AssertCapture asserts;
    anim.SetDuration(0.0f);
    anim.SetFrameCount(0);
    EXPECT_TRUE(asserts.Saw("time > 0.0f"));
    EXPECT_TRUE(asserts.Saw("frameCount > 0"));
    EXPECT_EQ(anim.GetDuration(), 0.0f);
    asserts.Clear();
    EXPECT_EQ(anim.GetBonePositionStream(0), nullptr);
    EXPECT_TRUE(asserts.Saw("boneIndex < m_boneAnims.size()"));
    EXPECT_EQ(anim.GetControlStream(Anim::InvalidIndex), nullptr);
    EXPECT_TRUE(asserts.Saw("controlIndex != InvalidIndex"));
}

TEST(AnimInterm, MatrixStreamsFollowTheBoneCount)
{
    std::unique_ptr<AnimInterm> anim(new AnimInterm);
    anim->SetBoneCount(2);
    EXPECT_EQ(anim->GetBoneCount(), 2u);
    EXPECT_EQ(anim->GetBoneMatrixStream(1), nullptr);
    auto* stream = new ra::AnimStreamMatrix43f;
    stream->AddKey(0.0f, Math::Matrix43f::Identity());
    anim->SetBoneMatrixStream(1, stream);
    EXPECT_EQ(anim->GetBoneMatrixStream(1), stream);
    // Covers two ways for a stream to leave the object: the first is replaced by this one, and
    // this one goes when the count drops to 1.
    anim->SetBoneMatrixStream(1, new ra::AnimStreamMatrix43f);
    anim->SetBoneCount(1);
    EXPECT_EQ(anim->GetBoneCount(), 1u);
}
