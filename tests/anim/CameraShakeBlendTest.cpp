/*
 * Runs the event shake and the camera blend through a real camera manager and compares the
 * resulting camera with values worked out by hand. A typical test adds an exclusive camera that
 * lists the shake with an amount, starts a shake or blend, steps Update by a fixed time and reads
 * the pose or the shift in view space. Time advances before the camera is computed, so the first
 * Update already shows one step.
 */
#include "anim/CameraResourceManager.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using Math::Vector3f;
using ra::CameraBlend;
using ra::CameraEventShake;
using ra::CameraManager;

namespace
{
// A still camera at the origin that lets the event shake act at an amount.
class StillCamera : public CameraManager::CameraInput
{
public:
    explicit StillCamera(float shakeAmount) : CameraInput("still", Type_Exclusive, true)
    {
        // Zero leaves the shake unlisted, which the manager reads as an amount of 0.
        if (shakeAmount > 0.0f)
            AddAdditive(CameraEventShake::InputName(), shakeAmount);
    }
    void Update(f32) override {}
};

class CameraShakeBlendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The resource manager puts its two inputs into the camera manager as it is created, so
        // the camera manager has to exist first.
        CameraManager::Create();
        CameraResourceManager::Create();
    }
    void TearDown() override
    {
        CameraResourceManager::Destroy();
        CameraManager::Destroy();
    }
    static CameraEventShake& Shake() { return *CameraResourceManager::Instance()->GetCameraEventShake(); }
    static CameraBlend& Blend() { return *CameraResourceManager::Instance()->GetCameraBlend(); }
    static CameraManager& Cameras() { return *CameraManager::Instance(); }
    // The blended camera's shift in view space this frame.
    static Vector3f Offset() { return Cameras().GetCamera().GetViewMatrix().GetTranslation(); }
};

TEST_F(CameraShakeBlendTest, TheBlendPrecedesTheShakeInTheCameraManager)
{
    // Both are present right after SetUp. At 500 an active blend outranks the still cameras added
    // at 100 in these tests; at 0 the shake comes after either, as it needs a camera to move.
    const auto& inputs = Cameras().GetInputs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].input, &Blend());
    EXPECT_EQ(inputs[0].priority, 500);
    EXPECT_EQ(inputs[1].input, &Shake());
    EXPECT_EQ(inputs[1].priority, 0);
    EXPECT_FALSE(Shake().IsActive());
    EXPECT_FALSE(Blend().IsActive());
    CameraResourceManager::Instance()->SetCameraParams(1.2f, 0.5f, 900.0f);
    for (CameraManager::CameraInput* input : {static_cast<CameraManager::CameraInput*>(&Shake()),
                                              static_cast<CameraManager::CameraInput*>(&Blend())})
    {
        EXPECT_EQ(input->GetCamera().GetFov(), 1.2f);
        EXPECT_EQ(input->GetCamera().GetNear(), 0.5f);
        EXPECT_EQ(input->GetCamera().GetFar(), 900.0f);
    }
}

// Frames of 1/160 s into a 1 s shake centred on the camera: phase = t x 200 pi, so the sines of
// 3 x phase and 2 x phase are those of 3.75 pi k and 2.5 pi k, and the fade is 1 - t.
TEST_F(CameraShakeBlendTest, ShakeOverTimeIsATableOfSinesFadingWithTime)
{
    Cameras().AddCamera(new StillCamera(1.0f), 100);
    Shake().Shake(1.0f, {0, 0, 0}, 1.0f, 10.0f, 1.0f);
    // sin 45 degrees, the size of the sines of 3.75 pi and 11.25 pi.
    const float h = std::sqrt(0.5f);
    const struct
    {
        float x, y;
    } table[] = {
        {0.99375f, -h * 0.99375f},  // k = 1: b = sin 2.5 pi = 1, a = sin 3.75 pi = -0.707
        {0.0f, -0.9875f},           // k = 2: b = 0, a = -1
        {-0.98125f, -h * 0.98125f}, // k = 3: b = -1, a = -0.707
        {0.0f, 0.0f},               // k = 4: both 0
    };
    // The shift does not add up over frames: at k = 4 it is back to zero although the frames
    // before moved the camera.
    for (const auto& row : table)
    {
        Cameras().Update(1.0f / 160.0f);
        EXPECT_NEAR(Offset().x, row.x, 2e-4f);
        EXPECT_NEAR(Offset().y, row.y, 2e-4f);
        EXPECT_EQ(Offset().z, 0.0f);
    }
}

// At the frame of the second row above (a = -1, b = 0): the y shift is -(1 - t) fade(d) amount.
TEST_F(CameraShakeBlendTest, ShakeFadesWithDistanceByItsFalloffAndScalesByTheAmount)
{
    // The fade is (1 - distance / 4)^falloff, 4 being the radius passed below: distance 3 with
    // falloff 2 gives 0.25 squared, 0.0625, and so y = -0.0617. From the radius outwards it is
    // zero; unclamped, distance 5 would give -0.25 and reverse the shift.
    const struct
    {
        float distance, falloff, amount;
        float y;
    } table[] = {
        {0.0f, 1.0f, 1.0f, -0.9875f},    {2.0f, 1.0f, 1.0f, -0.49375f},  {2.0f, 2.0f, 1.0f, -0.246875f},
        {3.0f, 2.0f, 1.0f, -0.0617188f}, {2.0f, 1.0f, 0.5f, -0.246875f}, {4.0f, 1.0f, 1.0f, 0.0f},
        {5.0f, 1.0f, 1.0f, 0.0f},
    };
    for (const auto& row : table)
    {
        auto* still = new StillCamera(row.amount);
        Cameras().AddCamera(still, 100);
        // Starting again while the previous row's shake still runs sets its time back to zero, so
        // two Updates reach t = 2/160 in each row.
        Shake().Shake(1.0f, {-row.distance, 0, 0}, 1.0f, 4.0f, row.falloff);
        Cameras().Update(1.0f / 160.0f);
        Cameras().Update(1.0f / 160.0f);
        EXPECT_NEAR(Offset().y, row.y, 2e-4f) << row.distance << " " << row.falloff << " " << row.amount;
        EXPECT_NEAR(Offset().x, 0.0f, 2e-4f);
        // Frees the name for the next row's camera, as two inputs of one name are an error.
        Cameras().RemoveCamera(still);
    }
}

TEST_F(CameraShakeBlendTest, AShakeEndsAtTheUpdateThatReachesItsDurationAndIsNotAppliedThen)
{
    Cameras().AddCamera(new StillCamera(1.0f), 100);
    Shake().Shake(0.5f, {0, 0, 0}, 1.0f, 10.0f, 1.0f);
    // 0.25 + 0.25 is exact in binary, so the second step lands on the duration and not just short
    // of it.
    Cameras().Update(0.25f);
    EXPECT_TRUE(Shake().IsActive());
    Cameras().Update(0.25f);
    EXPECT_FALSE(Shake().IsActive());
    // Ending clears the duration but leaves the time where it stopped.
    EXPECT_EQ(Shake().GetDuration(), 0.0f);
    EXPECT_EQ(Shake().GetTime(), 0.5f);
    EXPECT_EQ(Offset(), Vector3f(0, 0, 0));
}

TEST_F(CameraShakeBlendTest, AShakeIsNotAppliedWhenTheExclusiveInputDoesNotListIt)
{
    // The shake runs all the same, but the exclusive input decides by its list whether it shows.
    Cameras().AddCamera(new StillCamera(0.0f), 100);
    Shake().Shake(1.0f, {0, 0, 0}, 1.0f, 10.0f, 1.0f);
    Cameras().Update(1.0f / 160.0f);
    EXPECT_EQ(Offset(), Vector3f(0, 0, 0));
    Shake().Stop();
    EXPECT_FALSE(Shake().IsActive());
}

// Nothing random goes into a shake: the same shake gives the same camera, frame for frame.
TEST_F(CameraShakeBlendTest, AShakeReplaysExactly)
{
    Cameras().AddCamera(new StillCamera(0.75f), 100);
    std::vector<Vector3f> runs[2];
    for (auto& run : runs)
    {
        Shake().Shake(0.3f, {1, 0, 0}, 0.4f, 6.0f, 1.5f);
        // 25 frames of 1/60 s are 0.417 s, longer than the 0.3 s shake, so each run takes in its
        // end, and the second starts from a finished shake.
        for (int frame = 0; frame < 25; ++frame)
        {
            Cameras().Update(1.0f / 60.0f);
            run.push_back(Offset());
        }
    }
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(CameraShakeBlendTest, AShakeOfNoDurationDoesNotStart)
{
    Cameras().AddCamera(new StillCamera(1.0f), 100);
    // Set up before the call, so it covers both Shake and Update: a zero duration is ignored
    // without an assertion.
    test::AssertCapture asserts;
    Shake().Shake(0.0f, {0, 0, 0}, 1.0f, 10.0f, 1.0f);
    EXPECT_FALSE(Shake().IsActive());
    Cameras().Update(0.1f);
    EXPECT_EQ(asserts.Count(), 0u);
}

// A shake given what is no number, or without end, does not start; one strong enough to throw the
// camera out of the float range leaves it where it was.
TEST_F(CameraShakeBlendTest, AShakeBeyondTheFloatRangeLeavesTheCameraFinite)
{
    auto* still = new StillCamera(1.0f);
    Cameras().AddCamera(still, 100);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Each row spoils one argument and leaves the others finite, so a refusal can be pinned on
    // that one.
    const struct
    {
        float duration, intensity, radius, falloff;
        Vector3f centre;
    } refused[] = {{inf, 1, 10, 1, {0, 0, 0}},
                   {1, inf, 10, 1, {0, 0, 0}},
                   {1, 1, nan, 1, {0, 0, 0}},
                   {1, 1, 10, inf, {0, 0, 0}},
                   {1, 1, 10, 1, {nan, 0, 0}}};
    for (const auto& c : refused)
    {
        Shake().Shake(c.duration, c.centre, c.intensity, c.radius, c.falloff);
        EXPECT_FALSE(Shake().IsActive()) << c.duration << " " << c.intensity << " " << c.radius;
    }
    // A camera far out along x, shaken along x as far again.
    Cameras().RemoveCamera(still);
    // Has the same name as the camera just removed, so the two could not be in the manager
    // together.
    auto* far = new StillCamera(1.0f);
    far->GetCamera().SetViewMatrix(Math::Matrix43f::MakeTranslation({3e38f, 0, 0}));
    Cameras().AddCamera(far, 100);
    // Centred on the camera, so distance takes nothing off. The largest float is about 3.4e38, and
    // the first frame would add 0.99 x 3e38 to 3e38.
    Shake().Shake(1.0f, far->GetCamera().GetPosition(), 3e38f, 10.0f, 1.0f);
    // Eight frames take the x sine through 1, 0, -1, 0 twice, so the shake pushes both outwards
    // and back.
    for (int frame = 0; frame < 8; ++frame)
    {
        Cameras().Update(1.0f / 160.0f);
        EXPECT_TRUE(Math::IsFinite(Cameras().GetCamera().GetViewMatrix())) << frame;
        EXPECT_TRUE(Math::IsFinite(Cameras().GetCamera().GetPosition())) << frame;
    }
}

TEST(CameraBlendAngles, TurnsTakeTheShorterWay)
{
    const float pi = CameraBlend::Pi;
    // Results lie above -pi and up to pi: a half turn gives +pi in either direction, and whole
    // turns drop out. The first row goes from 350 to 10 degrees, 20 forwards.
    const struct
    {
        float from, to, delta;
    } table[] = {
        {6.1087f, 0.1745f, 0.3490f}, {0.1745f, 6.1087f, -0.3490f}, {0.0f, pi, pi},        {pi, 0.0f, pi},
        {1.0f, 1.0f, 0.0f},          {0.5f, 0.5f + 4 * pi, 0.0f},  {-0.25f, 0.25f, 0.5f},
    };
    for (const auto& row : table)
        EXPECT_NEAR(CameraBlend::AngleDelta(row.from, row.to), row.delta, 1e-3f) << row.from << " " << row.to;
    // Both ends of the range can come out: 0 stays 0, while -2 pi becomes 2 pi. Comparisons of
    // wrapped angles must allow for that.
    EXPECT_EQ(CameraBlend::WrapAngle(0.0f), 0.0f);
    EXPECT_EQ(CameraBlend::WrapAngle(-CameraBlend::TwoPi), CameraBlend::TwoPi);
    EXPECT_NEAR(CameraBlend::WrapAngle(-0.5f), CameraBlend::TwoPi - 0.5f, 1e-6f);
    EXPECT_NEAR(CameraBlend::WrapAngle(7.0f), 7.0f - CameraBlend::TwoPi, 1e-6f);
}

// From x 0, 350 degrees to x 8, 10 degrees over 1 s in quarter seconds: +20 degrees, not -340.
TEST_F(CameraShakeBlendTest, BlendOverTimeIsATableOfPosesLandingOnTheEndPose)
{
    CameraBlend::Pose from, to;
    from.angleY = 6.1087f;
    to.x = 8.0f;
    to.angleY = 0.1745f;
    to.angleX = 0.5f;
    Blend().Start(from, to, 1.0f);
    // Start alone is not enough: an inactive input is passed over when the manager looks for its
    // camera.
    Blend().SetActive(true);
    // angleY grows by 0.349 / 4 = 0.08725 a step and is not wrapped, so it ends past 2 pi. The
    // fifth step shows the pose held after the end.
    const struct
    {
        float x, angleY, angleX;
        bool done;
    } table[] = {{2, 6.19596f, 0.125f, false},
                 {4, 6.28321f, 0.25f, false},
                 {6, 6.37046f, 0.375f, false},
                 {8, 6.45771f, 0.5f, true},
                 {8, 6.45771f, 0.5f, true}};
    for (const auto& row : table)
    {
        Cameras().Update(0.25f);
        EXPECT_FLOAT_EQ(Blend().GetPose().x, row.x);
        EXPECT_NEAR(Blend().GetPose().angleY, row.angleY, 1e-4f);
        EXPECT_NEAR(Blend().GetPose().angleX, row.angleX, 1e-5f);
        EXPECT_EQ(Blend().IsDone(), row.done);
        // The blend supplies the camera, standing where the pose says.
        EXPECT_NEAR(Cameras().GetCamera().GetPosition().x, row.x, 1e-4f);
    }
    EXPECT_NEAR(std::fmod(Blend().GetPose().angleY, CameraBlend::TwoPi), 0.1745f, 1e-4f);
}

TEST_F(CameraShakeBlendTest, ABlendOfNoTimeStaysOnItsStartPose)
{
    CameraBlend::Pose from, to;
    from.x = 3.0f;
    to.x = 9.0f;
    // Zero time is accepted but is no way to jump to the end pose; Finish does that.
    Blend().Start(from, to, 0.0f);
    Blend().SetActive(true);
    for (int i = 0; i < 3; ++i)
    {
        Cameras().Update(0.5f);
        EXPECT_NEAR(Cameras().GetCamera().GetPosition().x, 3.0f, 1e-5f);
    }
}

TEST_F(CameraShakeBlendTest, FinishPutsTheCameraOnTheEndPoseAtTheNextUpdate)
{
    CameraBlend::Pose from, to;
    to.x = 5.0f;
    to.angleZ = 1.0f;
    Blend().Start(from, to, 10.0f);
    Blend().SetActive(true);
    Cameras().Update(0.1f);
    EXPECT_FALSE(Blend().IsDone());
    // Done is true from here on, but the pose is read after one more Update, which puts it in
    // place.
    Blend().Finish();
    EXPECT_TRUE(Blend().IsDone());
    Cameras().Update(0.1f);
    EXPECT_FLOAT_EQ(Blend().GetPose().x, 5.0f);
    EXPECT_FLOAT_EQ(Blend().GetPose().angleZ, 1.0f);
    test::AssertCapture asserts;
    Blend().Start(from, to, -1.0f);
    EXPECT_TRUE(asserts.Saw("blendTime >= 0.0f"));
}

TEST_F(CameraShakeBlendTest, TheShakeActsOnTheBlendedCamera)
{
    // The blend is the exclusive input here, so it must list the shake itself. Equal start and end
    // poses hold it at the origin, which leaves the shake's second-frame value as the whole shift.
    Blend().AddAdditive(CameraEventShake::InputName(), 1.0f);
    Blend().Start(CameraBlend::Pose(), CameraBlend::Pose(), 1.0f);
    Blend().SetActive(true);
    Shake().Shake(1.0f, {0, 0, 0}, 1.0f, 10.0f, 1.0f);
    Cameras().Update(1.0f / 160.0f);
    Cameras().Update(1.0f / 160.0f);
    EXPECT_NEAR(Offset().y, -0.9875f, 2e-4f);
}
} // namespace
