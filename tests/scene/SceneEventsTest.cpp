// Frames of a scene whose model plays actions with timed events, end to end with the real parts: a
// final model file and its event file loaded by name through the Inventory, one instance per
// model, the real effects manager, real sound patches played by a recording sound service, the
// camera manager with its event shake, and the recording device drawing each frame.
#include "GunnerSceneSupport.h"
#include "anim/EventCallbackList.h"
#include "scene/RenderModelEventSink.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using Math::Matrix43f;
using Math::Vector3f;

namespace
{
// A still camera at the origin that lets the event shake act fully.
class StillCamera : public ra::CameraManager::CameraInput
{
public:
    StillCamera() : CameraInput("still", Type_Exclusive, true)
    {
        AddAdditive(ra::CameraEventShake::InputName(), 1.0f);
    }
    void Update(f32) override {}
};

class SceneEventsTest : public test::GunnerSceneTest
{
protected:
    void SetUp() override
    {
        GunnerSceneTest::SetUp();
        ra::CameraManager::Instance()->AddCamera(new StillCamera, 100);
        ra::LightManager::i()->AddLight(test::DirectionalLight({0, -1, 0}), "sun");
    }

    // One frame as a game runs it: the instances, the effects, the sounds, the cameras and the
    // lights, then the instances drawn at their places.
    void Frame(const std::vector<RenderModelInstance*>& instances, f32 dt)
    {
        for (RenderModelInstance* rmi : instances)
        {
            rmi->Update(dt);
            rmi->BuildPose();
            rmi->UpdatePlayList();
        }
        Fx().Update(dt);
        m_sounds->Update(dt);
        ra::CameraManager::Instance()->Update(dt);
        ra::LightManager::i()->Update(dt, test::WideFrustum());
        ASSERT_TRUE(sp::Interface::BeginScene());
        for (RenderModelInstance* rmi : instances)
        {
            sp::Interface::PushMatrix(sp::MK_View);
            rmi->Display(1, nullptr, nullptr, 0.0f, 0.0f, false);
            sp::Interface::PopMatrix(sp::MK_View);
        }
        sp::Interface::EndScene();
    }

    // The one live effect of the type "spray".
    static FXHandle FindSpray()
    {
        for (u32 block = 1; block < 256; ++block)
            for (u16 serial = 0; serial < 16; ++serial)
            {
                const FXHandle h{block, SIGNATURE_ALLOCATED, serial};
                if (!Fx().IsDead(h) && Fx().GetObject(h)->GetType() == Fx().FindType("spray"))
                    return h;
            }
        return FXHandle{};
    }
    std::string LastLightMask() const
    {
        std::string last;
        for (const std::string& call : m_device->GetCalls())
            if (call.rfind("SetLightMask(", 0) == 0)
                last = call;
        return last;
    }
    static Vector3f CameraShift()
    {
        return ra::CameraManager::Instance()->GetCamera().GetViewMatrix().GetTranslation();
    }
    size_t Renders() const
    {
        return size_t(std::count_if(m_device->GetCalls().begin(), m_device->GetCalls().end(),
                                    [](const std::string& call) { return call.rfind("Render(", 0) == 0; }));
    }
};

TEST_F(SceneEventsTest, AnActionsTimedEventStartsASprayASoundAndAShakeThatFollowTheArmAndEndWithTheMotion)
{
    SaveGunner();
    Inventory::Ref<RenderModel> gunner;
    Inventory::Load(gunner, "units\\gunner");
    ASSERT_TRUE(gunner.IsValid());
    ASSERT_EQ(gunner.Get()->GetActionTree()->GetActionCount(), 2);

    {
        RenderModelInstance rmi(gunner, nullptr, true);
        rmi.SetVisible(true);
        ASSERT_NE(dynamic_cast<RenderModelEventSink*>(rmi.GetEventSink()), nullptr);
        rmi.GetActionState().PlayAction(FindAction(rmi, "fire"));

        // Frames of 1/16 s: the event fires in the frame that reaches 0.25 s, the fourth.
        const f32 dt = 1.0f / 16.0f;
        for (int frame = 0; frame < 3; ++frame)
            Frame({&rmi}, dt);
        EXPECT_EQ(LastLightMask(), "SetLightMask(1)") << "the sun alone";
        EXPECT_EQ(Fx().GetObjectCount(), 0u);
        EXPECT_TRUE(m_sounds->Of("Play3D").empty());
        m_device->ClearCalls();
        Frame({&rmi}, dt);
        ASSERT_EQ(m_sounds->Of("Play3D").size(), 1u);
        const se::SoundHandle hum(m_sounds->Of("Play3D")[0].handle);
        EXPECT_TRUE(Shake().IsActive());
        EXPECT_EQ(rmi.GetPose().GetEventUpdateCount(), 2u);
        EXPECT_EQ(Renders(), 1u) << "the model is drawn every frame";
        // The spray's particles are lights: the device gets the first ones with the sun.
        EXPECT_EQ(LastLightMask(), "SetLightMask(15)");
        const FXHandle spray = FindSpray();
        ASSERT_FALSE(Fx().IsDead(spray));

        // Up to the end of the motion's second: the spray and the sound stay on the muzzle as the
        // arm swings; the camera shakes while the shake lasts (0.4 s) and then settles.
        std::vector<Vector3f> sprayAt, soundAt, muzzleAt;
        std::vector<f32> shifts;
        for (int frame = 4; frame < 16; ++frame)
        {
            m_device->ClearCalls();
            Frame({&rmi}, dt);
            EXPECT_EQ(Renders(), 1u);
            muzzleAt.push_back(MuzzleOf(rmi));
            soundAt.push_back(m_sounds->Of("SetPosition").back().position);
            shifts.push_back(CameraShift().Length());
            Matrix43f m;
            ASSERT_TRUE(Fx().GetTransform(spray, &m));
            sprayAt.push_back(m.GetTranslation());
        }
        EXPECT_EQ(sprayAt, muzzleAt);
        EXPECT_EQ(soundAt, muzzleAt);
        EXPECT_GT(muzzleAt.back().x, muzzleAt.front().x + 2.0f) << "the arm swings";
        EXPECT_GT(*std::max_element(shifts.begin(), shifts.begin() + 6), 0.1f) << "the camera shakes";
        EXPECT_EQ(shifts.back(), 0.0f) << "and settles";
        EXPECT_FALSE(Shake().IsActive());
        EXPECT_TRUE(m_sounds->Of("Stop").empty());
        EXPECT_TRUE(m_sounds->IsPlaying(hum));
        EXPECT_FALSE(Fx().GetObject(spray)->IsStopped());

        // The motion ends: its callbacks stop the spray and the sound; the updaters follow.
        for (int frame = 16; frame < 19; ++frame)
            Frame({&rmi}, dt);
        ASSERT_EQ(m_sounds->Of("Stop").size(), 1u);
        EXPECT_EQ(m_sounds->Of("Stop")[0].handle, hum.GetValue());
        EXPECT_FALSE(m_sounds->IsPlaying(hum));
        // The spray loops until stopped, so a dead spray was stopped.
        EXPECT_TRUE(Fx().IsDead(spray) || Fx().GetObject(spray)->IsStopped());
        const size_t moves = m_sounds->Of("SetPosition").size();
        for (int frame = 0; frame < 10 && !Fx().IsDead(spray); ++frame)
            Frame({&rmi}, dt);
        EXPECT_TRUE(Fx().IsDead(spray));
        m_device->ClearCalls();
        Frame({&rmi}, dt);
        EXPECT_EQ(LastLightMask(), "SetLightMask(1)");
        EXPECT_EQ(rmi.GetPose().GetEventUpdateCount(), 0u);
        EXPECT_EQ(m_sounds->Of("SetPosition").size(), moves) << "a stopped sound is no longer moved";
        EXPECT_EQ(m_sounds->Of("Play3D").size(), 1u) << "the event fired once";
    }
    gunner.Reset();
}

TEST_F(SceneEventsTest, TwoInstancesOfOneModelPlayDifferentActionsWithoutSharingState)
{
    SaveGunner();
    Inventory::Ref<RenderModel> gunner;
    Inventory::Load(gunner, "units\\gunner");
    ASSERT_TRUE(gunner.IsValid());
    {
        RenderModelInstance firing(gunner, nullptr, true);
        RenderModelInstance idle(gunner, nullptr, true);
        firing.SetVisible(true);
        idle.SetVisible(true);
        firing.GetActionState().PlayAction(FindAction(firing, "fire"));
        idle.GetActionState().PlayAction(FindAction(idle, "idle"));
        idle.SetTriggerMode(2);
        for (int frame = 0; frame < 7; ++frame)
            Frame({&firing, &idle}, 0.1f);

        EXPECT_NE(firing.GetEventSink(), idle.GetEventSink());
        EXPECT_EQ(firing.GetPlayList().GetPlayingState(0)->GetMotion()->GetName(), ra::MakeName("fire"));
        EXPECT_EQ(idle.GetPlayList().GetPlayingState(0)->GetMotion()->GetName(), ra::MakeName("idle"));
        EXPECT_GT(MuzzleOf(firing).x, 1.0f);
        EXPECT_EQ(MuzzleOf(idle), Vector3f(0, 1, 1));
        // The firing one follows its spray and hum; the idle one played its one-shot clank only.
        EXPECT_EQ(firing.GetPose().GetEventUpdateCount(), 2u);
        EXPECT_EQ(idle.GetPose().GetEventUpdateCount(), 0u);
        std::vector<std::string> patches;
        for (const auto& call : m_sounds->Of("GetPatch"))
            patches.push_back(call.text);
        std::sort(patches.begin(), patches.end());
        EXPECT_EQ(patches, (std::vector<std::string>{"clank", "hum"}));
        EXPECT_NE(firing.GetReceiverID(), idle.GetReceiverID());

        // Stopping one leaves the other playing.
        firing.StopAllMotions();
        Frame({&firing, &idle}, 0.1f);
        EXPECT_EQ(idle.GetPlayList().GetStateCount(), 1);
        EXPECT_EQ(m_sounds->Of("Stop").size(), 1u);
    }
    gunner.Reset();
}
TEST_F(SceneEventsTest, AnInstanceDestroyedMidMotionStopsWhatItsMotionStarted)
{
    SaveGunner();
    Inventory::Ref<RenderModel> gunner;
    Inventory::Load(gunner, "units\\gunner");
    ASSERT_TRUE(gunner.IsValid());
    FXHandle spray{};
    {
        RenderModelInstance rmi(gunner, nullptr, false);
        rmi.GetActionState().PlayAction(FindAction(rmi, "fire"));
        for (int frame = 0; frame < 6; ++frame)
            Frame({&rmi}, 1.0f / 16.0f);
        spray = FindSpray();
        ASSERT_FALSE(Fx().IsDead(spray));
        EXPECT_TRUE(m_sounds->Of("Stop").empty());
    }
    EXPECT_EQ(m_sounds->Of("Stop").size(), 1u);
    EXPECT_TRUE(Fx().IsDead(spray) || Fx().GetObject(spray)->IsStopped());
    gunner.Reset();
}
} // namespace
