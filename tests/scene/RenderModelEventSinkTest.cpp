// The event sink of a model instance with the real effects manager, a recording sound service on
// real patches and the camera shake: what each event parameter does, the callbacks left with the
// motion, the updaters left with the pose, and what happens when a service is missing.
#include "scene/RenderModelEventSink.h"

#include "EventSceneSupport.h"
#include "anim/EventCallbackList.h"
#include "core/Random.h"
#include "model/ModelTestSupport.h"
#include "model/Skeleton.h"
#include "scene/RenderModelFXUpdate.h"
#include "scene/RenderModelInstance.h"
#include "scene/RenderModelSoundUpdate.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

using Math::Matrix43f;
using Math::Vector3f;

namespace
{
using Params = std::vector<std::pair<const char*, const char*>>;

// Remembers the effect updaters it makes, so that tests can find the effects behind them.
class CapturingSink : public RenderModelEventSink
{
public:
    using RenderModelEventSink::RenderModelEventSink;
    // The sink calls this when it starts an effect, which is how a test gets hold of an updater
    // that the pose otherwise keeps to itself. A null group is stored as text, since a std::string
    // cannot be made from a null pointer.
    RenderModelFXUpdate* CreateFXUpdate(const char* group) override
    {
        lastGroup = group ? group : "(null)";
        return last = RenderModelEventSink::CreateFXUpdate(group);
    }
    // Stands in for a game's own world placement. With the default shift of zero, positions pass
    // unchanged.
    void ToWorldPosition(Vector3f& position) override { position = position + shift; }
    // Not owned. It is good only while the updater lives, so read the effect's handle before the
    // updater ends.
    RenderModelFXUpdate* last = nullptr;
    Vector3f shift{0, 0, 0};
    std::string lastGroup;
};

// Drives a sink by hand, without playing a motion: Rig makes the instance, Fire sends it an event,
// and the test then plays the part of the pose through NotifyEventsOfPosition and of the motion
// through m_callbacks. Rig, or another assignment to m_rmi, has to come before Event and Fire,
// because both reach the sink through the instance.
class EventSinkTest : public test::EventSceneTest
{
protected:
    // Members are destroyed only after TearDown, which would be after the base scene is gone. The
    // instance with its updaters, the events and their data are therefore released here first.
    void TearDown() override
    {
        m_rmi.reset();
        m_events.clear();
        m_refs.clear();
        test::EventSceneTest::TearDown();
    }

    // The rig of SceneTestSupport.h posed as its reference.
    RenderModelInstance& Rig()
    {
        // Each call replaces the previous instance, so the updater count starts again at 0.
        // Effects, recorded sounds and m_callbacks belong to the fixture and carry over.
        m_rmi = std::make_unique<RenderModelInstance>(test::MakeRig(), nullptr, false);
        m_rmi->SetEventSink(new CapturingSink(m_rmi.get()));
        // Puts bone 0 at the origin and bone 1 at (0, 2, 0). The marker "hand", offset by (1, 0,
        // 0) from bone 1, is then at (1, 2, 0), the position many tests below start from.
        for (u32 b = 0; b < 2; ++b)
            m_rmi->GetPose().SetBoneMatrix(b, Matrix43f::MakeTranslation({0, b * 2.0f, 0}));
        return *m_rmi;
    }

    // The fixture keeps both the event and its data, so the returned reference stays good until
    // TearDown. The events are held by pointer, so a growing vector does not move them. The
    // default name "ev" is the one quoted in the expected messages.
    const ra::Event& Event(const Params& params, const char* name = "ev")
    {
        auto* data = new ra::EventData;
        data->SetName(name);
        for (const auto& [param, value] : params)
            data->AddParam(param, value);
        EventDataRef::Ref ref;
        EventDataRef::Wrap(ref, data);
        m_events.push_back(std::make_unique<ra::Event>(Sink(), ref));
        m_refs.push_back(ref);
        return *m_events.back();
    }

    // An unchecked cast. LastEffect casts further to CapturingSink, so it can be used only on an
    // instance made by Rig and after an effect has been started.
    RenderModelEventSink* Sink() { return static_cast<RenderModelEventSink*>(m_rmi->GetEventSink()); }
    void Fire(const Params& params, bool forced = false)
    {
        // The callback list travels as an integer holding its address. The sink adds to it the
        // callbacks that tie an effect or sound to the motion, and 0 in its place means that there
        // is no list.
        Sink()->OnEvent(Event(params), reinterpret_cast<uintptr_t>(&m_callbacks), forced);
    }
    u32 Updaters() const { return m_rmi->GetPose().GetEventUpdateCount(); }
    Vector3f EffectAt(const FXHandle& h) const
    {
        Matrix43f m;
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns
        // void.
        EXPECT_TRUE(Fx().GetTransform(h, &m));
        return m.GetTranslation();
    }
    // The effect behind the last effect updater made.
    FXHandle LastEffect() { return static_cast<CapturingSink*>(Sink())->last->GetHandle(); }

    std::unique_ptr<RenderModelInstance> m_rmi;
    std::vector<std::unique_ptr<ra::Event>> m_events;
    std::vector<EventDataRef::Ref> m_refs;
    EventCallbackList m_callbacks;
};

TEST_F(EventSinkTest, AnEffectAtAMarkerFollowsItsBoneUntilItsMotionStopsIt)
{
    RenderModelInstance& rmi = Rig();
    Fire({{"fx", "spray"}, {"marker", "hand"}, {"fx_target_group_name", "squad"}});
    ASSERT_EQ(Fx().GetObjectCount(), 1u);
    EXPECT_EQ(static_cast<CapturingSink*>(Sink())->lastGroup, "squad");
    const FXHandle spray = LastEffect();
    EXPECT_EQ(EffectAt(spray), Vector3f(1, 2, 0)) << "placed at once";
    EXPECT_EQ(Updaters(), 1u);
    EXPECT_EQ(m_callbacks.GetCount(), 1u);

    // Moving the bone alone does not move the effect; NotifyEventsOfPosition runs the updaters.
    // The bone at (0, 5, 3) plus the marker's (1, 0, 0) gives (1, 5, 3).
    rmi.GetPose().SetBoneMatrix(1, Matrix43f::MakeTranslation({0, 5, 3}));
    rmi.GetPose().NotifyEventsOfPosition();
    EXPECT_EQ(EffectAt(spray), Vector3f(1, 5, 3));

    // Hiding and polling leave the callback in the list while the effect lives. Stopping removes
    // it.
    m_callbacks.CallAll(EventCallbackList::CODE_HIDE);
    EXPECT_FALSE(Fx().GetObject(spray)->IsVisible());
    m_callbacks.CallAll(EventCallbackList::CODE_POLL);
    EXPECT_EQ(m_callbacks.GetCount(), 1u);
    m_callbacks.CallAll(EventCallbackList::CODE_STOP);
    EXPECT_EQ(m_callbacks.GetCount(), 0u);
    EXPECT_TRUE(Fx().GetObject(spray)->IsStopped());
    // A stopped effect is not dead yet and needs time to run out. The loop allows it 20 steps of
    // 0.1 s, two seconds in all, so that an effect that never dies fails the next check instead of
    // hanging the test.
    for (int i = 0; i < 20 && !Fx().IsDead(spray); ++i)
        Fx().Update(0.1f);
    ASSERT_TRUE(Fx().IsDead(spray));
    // The updater is not told of the effect's death. It finds out at its next update and is
    // dropped then.
    rmi.GetPose().NotifyEventsOfPosition();
    EXPECT_EQ(Updaters(), 0u) << "a dead effect ends its updater";
}

TEST_F(EventSinkTest, AnUnknownEffectTypeMakesNothing)
{
    Rig();
    // The marker exists, so the unknown effect name is the only reason for nothing to start. With
    // no effect made, neither an updater nor a callback is left behind.
    Fire({{"fx", "nothing_of_that_name"}, {"marker", "hand"}});
    EXPECT_EQ(Fx().GetObjectCount(), 0u);
    EXPECT_EQ(Updaters(), 0u);
    EXPECT_EQ(m_callbacks.GetCount(), 0u);
}

TEST_F(EventSinkTest, OrphanAndCutoffParametersDecideUpdatersAndCallbacks)
{
    // An updater ties an effect or sound to the pose, a callback ties it to the motion, and each
    // can be dropped alone. "fx_orphan" and "sound_orphan" drop the updater, while
    // "fx_motion_orphan" drops the callback. The looping "hum" gets both by default. The one-shot
    // "clank" gets neither, until "sound_motion_cutoff" adds the callback.
    const struct
    {
        Params params;
        u32 updaters, callbacks;
    } cases[] = {
        {{{"fx", "spray"}}, 1, 1},
        {{{"fx", "spray"}, {"fx_orphan", ""}}, 0, 1},
        {{{"fx", "spray"}, {"fx_motion_orphan", "yes"}}, 1, 0},
        {{{"sound", "hum"}}, 1, 1},
        {{{"sound", "hum"}, {"sound_orphan", ""}}, 0, 1},
        {{{"sound", "clank"}}, 0, 0},
        {{{"sound", "clank"}, {"sound_motion_cutoff", ""}}, 0, 1},
    };
    for (const auto& c : cases)
    {
        // A new rig and an emptied list make both counts below belong to this row alone.
        Rig();
        m_callbacks.Clear();
        Fire(c.params);
        EXPECT_EQ(Updaters(), c.updaters) << c.params[0].second << " " << c.params.size();
        EXPECT_EQ(m_callbacks.GetCount(), c.callbacks) << c.params[0].second << " " << c.params.size();
        // Ends what this row left running before the next row replaces the rig.
        m_callbacks.CallAll(EventCallbackList::CODE_STOP);
    }
}

TEST_F(EventSinkTest, ALoopingSoundFollowsItsMarkerAndStopsWithItsMotion)
{
    RenderModelInstance& rmi = Rig();
    Fire({{"sound", "hum"}, {"marker", "hand"}});
    ASSERT_EQ(m_sounds->Of("Play3D").size(), 1u);
    // Kept to show further down that the sound that is stopped is the one that was started.
    const se::SoundHandle handle(m_sounds->Of("Play3D")[0].handle);
    // Played at the marker's offset from its bone, as the updater's first update then moves it.
    EXPECT_EQ(m_sounds->Of("Play3D")[0].position, Vector3f(1, 0, 0));
    EXPECT_EQ(m_sounds->Of("SetPosition").back().position, Vector3f(1, 2, 0));
    rmi.GetPose().SetBoneMatrix(1, Matrix43f::MakeTranslation({4, 4, 0}));
    rmi.GetPose().NotifyEventsOfPosition();
    // The bone at (4, 4, 0) plus the marker's (1, 0, 0).
    EXPECT_EQ(m_sounds->Of("SetPosition").back().position, Vector3f(5, 4, 0));
    m_callbacks.CallAll(EventCallbackList::CODE_STOP);
    ASSERT_EQ(m_sounds->Of("Stop").size(), 1u);
    EXPECT_EQ(m_sounds->Of("Stop")[0].handle, handle.GetValue());
    EXPECT_EQ(m_sounds->Of("Stop")[0].value, 0.0f);
    rmi.GetPose().NotifyEventsOfPosition();
    EXPECT_EQ(Updaters(), 0u) << "a finished sound ends its updater";
}

TEST_F(EventSinkTest, SoundPercentOutsideItsRangeOrNotANumberIsReported)
{
    // The values are chosen so that chance plays no part: 1 and 1.5 let the sound through on every
    // draw, and a negative value on none. A value that is reported can still play: 1.5 and "abc"
    // do, -0.5 does not.
    const struct
    {
        const char* percent;
        const char* message;
        bool plays;
    } cases[] = {
        {"1.5", "percent must be below One!", true},
        {"1", nullptr, true},
        {"-0.5", "percent must be above Zero!", false},
        {"abc", "param 'abc' is not a number!", true},
        {"", nullptr, true},
    };
    for (const auto& c : cases)
    {
        Rig();
        test::ChannelCapture art('ART');
        // The recorder keeps its entries from row to row, so only the growth since this point
        // counts.
        const size_t before = m_sounds->Of("Play3D").size();
        Fire({{"sound", "clank"}, {"sound_percent", c.percent}, {"marker", "hip"}});
        EXPECT_EQ(m_sounds->Of("Play3D").size() - before, c.plays ? 1u : 0u) << c.percent;
        if (c.message)
        {
            EXPECT_TRUE(art.Contains(std::string("EVENTS -- 'rig' -- event 'ev' ") + c.message)) << c.percent;
        }
        else
        {
            EXPECT_TRUE(art.Lines().empty()) << c.percent;
        }
    }
}

TEST_F(EventSinkTest, ARandomSetPicksAmongThePresentMarkersAndAnEmptyOneSitsAtTheOrigin)
{
    Rig();
    test::ChannelCapture art('ART');
    // Only one of the numbered markers is given. Those that are absent are passed over, so the
    // random pick has a single candidate and the result is certain. The two spellings of the set's
    // name show that case does not matter.
    Fire({{"sound", "clank"}, {"marker", "RANDOM_SET"}, {"random_marker_3", "hand"}});
    Fire({{"sound", "clank"}, {"marker", "random_set"}});
    const auto plays = m_sounds->Of("Play3D");
    ASSERT_EQ(plays.size(), 2u);
    EXPECT_EQ(plays[0].position, Vector3f(1, 0, 0));
    EXPECT_EQ(plays[1].position, Vector3f(0, 0, 0));
    EXPECT_TRUE(art.Lines().empty());
}

TEST_F(EventSinkTest, AMissingMarkerIsReportedAndTheModelOriginUsed)
{
    Rig();
    {
        test::ChannelCapture art('ART');
        // The effect still starts, although its marker is missing.
        Fire({{"fx", "spray"}, {"marker", "elbow"}});
        EXPECT_EQ(art.Lines(), (std::vector<std::string>{
                                   "EVENTS -- 'rig:' Missing marker 'elbow' referenced in event 'ev'!"}));
        EXPECT_EQ(EffectAt(LastEffect()), Vector3f(0, 0, 0));
    }
    // A model with no markers at all has no root either.
    m_callbacks.CallAll(EventCallbackList::CODE_STOP);
    // This instance is not given a CapturingSink, so LastEffect must not be used from here on.
    m_rmi = std::make_unique<RenderModelInstance>(test::MakeModel("bare", {test::MakeCube("bare")}), nullptr,
                                                  false);
    test::ChannelCapture art('ART');
    test::AssertCapture asserts;
    // The looping sound is used because it leaves an updater to count even when there is no marker
    // to attach it to.
    Fire({{"sound", "hum"}, {"marker", "elbow"}});
    EXPECT_EQ(art.Lines(),
              (std::vector<std::string>{"EVENTS -- 'bare:' Missing marker 'elbow' referenced in event 'ev'!",
                                        "EVENTS -- 'bare:' Unable to find root marker for event 'ev'!"}));
    EXPECT_EQ(Updaters(), 1u) << "the updater hangs on the model itself";
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(EventSinkTest, UnforcedEventsActOnlyInTriggerModeTwo)
{
    RenderModelInstance& rmi = Rig();
    // Setting the mode on the instance hands it on to both the sink and the play list.
    rmi.SetTriggerMode(1);
    EXPECT_EQ(Sink()->GetTriggerMode(), 1u);
    EXPECT_EQ(rmi.GetPlayList().GetTriggerMode(), 1u);
    // One set of parameters serves both calls below, so the forced flag is the only difference
    // between them.
    const Params all = {{"fx", "spray"},
                        {"sound", "clank"},
                        {"cam_shake_duration", "1"},
                        {"cam_shake_intensity", "1"},
                        {"cam_shake_radius", "10"},
                        {"cam_shake_falloff", "1"}};
    Fire(all);
    EXPECT_EQ(Fx().GetObjectCount(), 0u);
    EXPECT_TRUE(m_sounds->Of("Play3D").empty());
    EXPECT_FALSE(Shake().IsActive());
    // Forced, the same event starts its effect, sound and shake although the mode is still 1.
    Fire(all, true);
    EXPECT_EQ(Fx().GetObjectCount(), 1u);
    EXPECT_EQ(m_sounds->Of("Play3D").size(), 1u);
    EXPECT_TRUE(Shake().IsActive());
    EXPECT_EQ(Shake().GetDuration(), 1.0f);
    m_callbacks.CallAll(EventCallbackList::CODE_STOP);
}

TEST_F(EventSinkTest, ACameraShakeNeedsAllFourParameters)
{
    Rig();
    test::ChannelCapture art('ART');
    // Only the falloff is left out. The message names all four parameters, not the one that is
    // missing.
    Fire({{"cam_shake_duration", "1"}, {"cam_shake_intensity", "1"}, {"cam_shake_radius", "10"}});
    EXPECT_FALSE(Shake().IsActive());
    EXPECT_TRUE(art.Contains("Cam Shake event parameters missing. 'cam_shake_duration','cam_shake_intensity',"
                             "'cam_shake_radius', and 'cam_shake_falloff' required!"));
}

TEST_F(EventSinkTest, OnlyStoredNamesArePrecachedAndOnlyWhenDetailedEnough)
{
    Rig();
    Sink()->SetVariableByText("kind", "spray");
    // Three events, one sound precached. The first names its effect and sound outright. The second
    // names them through the variable "kind", and such names are passed over even though the
    // variable is set. The third is held back by its detail level.
    Sink()->Precache(Event({{"fx", "spray"}, {"sound", "hum"}}), "ctx");
    Sink()->Precache(Event({{"fx", "%kind%"}, {"sound", "%kind%"}}), "ctx");
    Sink()->Precache(Event({{"sound", "clank"}, {"detail_level", "9"}}), "ctx");
    const auto precached = m_sounds->Of("Precache");
    ASSERT_EQ(precached.size(), 1u);
    EXPECT_EQ(precached[0].text, "hum");
    EXPECT_EQ(precached[0].text2, "ctx");
    // The effect type can be found without an effect having been started, so precaching the first
    // event loaded it.
    EXPECT_NE(Fx().FindType("spray"), nullptr);
}

TEST_F(EventSinkTest, WithoutAnEffectsManagerOrASoundServiceUpdatersAndCallbacksEnd)
{
    RenderModelInstance& rmi = Rig();
    Fire({{"fx", "spray"}, {"sound", "hum"}, {"marker", "hand"}});
    ASSERT_EQ(Updaters(), 2u);
    ASSERT_EQ(m_callbacks.GetCount(), 2u);
    // Both services go away while an effect and a sound are still tied to the pose and the motion.
    // The updaters notice at the next pose update and the callbacks at the next poll, and each
    // then removes itself.
    FXManager::DestroyInstance();
    se::SoundManagerInterface::SetInstance(nullptr);
    rmi.GetPose().NotifyEventsOfPosition();
    EXPECT_EQ(Updaters(), 0u);
    m_callbacks.CallAll(EventCallbackList::CODE_POLL);
    EXPECT_EQ(m_callbacks.GetCount(), 0u);
    // Nothing is started without them.
    Fire({{"fx", "spray"}, {"sound", "hum"}});
    EXPECT_EQ(Updaters(), 0u);
}

TEST_F(EventSinkTest, WithoutACallbackListNothingIsTiedToAMotion)
{
    Rig();
    // Calls the sink directly, since Fire would pass the fixture's list. The effect and the sound
    // start as usual and keep their updaters, so they still follow the pose.
    Sink()->OnEvent(Event({{"fx", "spray"}, {"sound", "hum"}}), 0, true);
    EXPECT_EQ(Updaters(), 2u);
    EXPECT_EQ(Fx().GetObjectCount(), 1u);
}

TEST_F(EventSinkTest, ASilencedSoundStopsAndComesBackFromItsPatchWhereItIsThen)
{
    // Audible when the test says so.
    class Switch : public RenderModelSoundUpdate
    {
    public:
        bool IsAudible() override { return audible; }
        bool audible = true;
    };
    RenderModelInstance& rmi = Rig();
    se::SoundManagerInterface::PatchRef patch;
    Inventory::Load(patch, "hum");
    // Started by the test itself, so this is entry 0 of the recorded plays and the restart below
    // is entry 1.
    const se::SoundHandle first = m_sounds->Play3D(patch, Vector3f(0, 0, 0), {});
    Switch update;
    update.Setup(&rmi, Event({}), patch, first, Matrix43f::MakeTranslation({1, 0, 0}));
    // Going silent stops the sound and clears the handle, yet Update returns true, which keeps the
    // updater alive. The second silent update shows that an empty handle left by silencing does
    // not end it.
    update.audible = false;
    EXPECT_TRUE(update.Update(Matrix43f::Identity()));
    ASSERT_EQ(m_sounds->Of("Stop").size(), 1u);
    EXPECT_EQ(m_sounds->Of("Stop")[0].handle, first.GetValue());
    EXPECT_FALSE(update.GetHandle().IsValid());
    EXPECT_TRUE(update.Update(Matrix43f::Identity())) << "a silenced sound keeps its updater";
    update.audible = true;
    EXPECT_TRUE(update.Update(Matrix43f::MakeTranslation({0, 3, 0})));
    ASSERT_EQ(m_sounds->Of("Play3D").size(), 2u);
    // The restart uses the bone's place at that time: (0, 3, 0) plus the stored offset (1, 0, 0).
    EXPECT_EQ(m_sounds->Of("Play3D")[1].position, Vector3f(1, 3, 0));
    EXPECT_NE(update.GetHandle(), first);

    // A restart that fails ends the updater without an assertion; so does a handle that never
    // named a sound.
    update.audible = false;
    EXPECT_TRUE(update.Update(Matrix43f::Identity()));
    m_sounds->SetRefusePlay(true);
    update.audible = true;
    test::AssertCapture asserts;
    EXPECT_FALSE(update.Update(Matrix43f::Identity()));
    // Its handle is empty from Setup on, unlike one emptied by silencing, so the first update ends
    // it.
    Switch never;
    never.Setup(&rmi, Event({}), patch, se::SoundHandle::INVALID, Matrix43f::Identity());
    EXPECT_FALSE(never.Update(Matrix43f::Identity()));
    EXPECT_EQ(asserts.Count(), 0u);
}

// The effect updater's placement against a second point, on the rig with the arm bone at (0, 2, 0).
TEST_F(EventSinkTest, PlacementAgainstTheOtherPoint)
{
    RenderModelInstance& rmi = Rig();
    FXHandle h;
    Fx().Create(h, "spray", nullptr, 2);
    ASSERT_NE(h, FXManager::InvalidHandle);
    // The marker's offset from its bone goes to Setup once, and the bone's own transform goes to
    // each Update. Together they give the own point.
    const Matrix43f hand = Matrix43f::MakeTranslation({1, 0, 0});
    const Matrix43f arm = Matrix43f::MakeTranslation({0, 2, 0});
    // Own point s = the hand (1, 2, 0); other point o = the hip (0, -1, 0.5).
    const Vector3f toOther = Vector3f(-1, -3, 0.5f).GetNormalized();
    // From the hand to the hip is (-1, -3, 0.5), whose squared length is 1 + 9 + 0.25 = 10.25.
    // "between" puts the effect halfway and so halves the distance. "OTHER_MARKER" puts it on the
    // other point, where the distance is 0. "self_to_other" leaves it at the hand with the fixed
    // length. On the ray from hip to hand, y rises from -1 to 2 and reaches 0 after a third of the
    // way, at (1/3, 0, 1/3).
    const struct
    {
        Params params;
        Vector3f at;
        Vector3f yAxis; // (0, 0, 0): not checked
        f32 length;
    } cases[] = {
        {{{"fx_other", "self"},
          {"fx_other_marker", "hip"},
          {"fx_transform", "between"},
          {"fx_length", "distance"}},
         {0.5f, 0.5f, 0.25f},
         toOther,
         std::sqrt(10.25f) / 2.0f},
        {{{"fx_other", "self"},
          {"fx_other_marker", "hip"},
          {"fx_transform", "OTHER_MARKER"},
          {"fx_length", "distance"}},
         {0, -1, 0.5f},
         {0, 0, 0},
         0.0f},
        {{{"fx_other", "self"},
          {"fx_other_marker", "hip"},
          {"fx_transform", "self_to_other"},
          {"fx_length", "2.5"}},
         {1, 2, 0},
         toOther,
         2.5f},
        // This library's target has no instance, so its marker is never looked up: o is the target
        // itself, 3 x entity size (0.5) up z, and with no meshes to meet the effect sits there.
        {{{"fx_other", "target"}, {"fx_other_marker", "hip"}, {"fx_transform", "intersect_other"}},
         {0, 0, 1.5f},
         Vector3f(1, 2, -1.5f).GetNormalized(),
         1.0f},
        // From the hip towards the hand the ray enters the box [0, 1]^3 at y = 0.
        {{{"fx_other", "self"}, {"fx_other_marker", "hip"}, {"fx_transform", "intersect_self"}},
         {1.0f / 3.0f, 0, 1.0f / 3.0f},
         toOther,
         1.0f},
    };
    for (const auto& c : cases)
    {
        // All rows share one effect but each has its own updater, so no mode carries over. A row
        // without "fx_length" expects 1 although an earlier row set 2.5.
        RenderModelFXUpdate update;
        update.Setup(&rmi, Event(c.params), h, hand);
        ASSERT_TRUE(update.Update(arm));
        Matrix43f m;
        ASSERT_TRUE(Fx().GetTransform(h, &m));
        // The third parameter is the transform in each row and names the row in a failure, so a
        // new row needs it in that place.
        EXPECT_NEAR((m.GetTranslation() - c.at).Length(), 0.0f, 1e-5f) << c.params[2].second;
        // Row 1 of the matrix is the effect's y axis. It points from the own point to the other
        // one, except for "intersect_other", where it points from the target back to the hand: (1,
        // 2, 0) - (0, 0, 1.5) = (1, 2, -1.5).
        if (c.yAxis != Vector3f(0, 0, 0))
        {
            EXPECT_NEAR((m.row[1] - c.yAxis).Length(), 0.0f, 1e-5f) << c.params[2].second;
        }
        EXPECT_NEAR(Fx().GetLength(h), c.length, 1e-5f) << c.params[2].second;
    }
}

TEST_F(EventSinkTest, BadPlacementParametersAreReportedAndLeftAtTheirDefaults)
{
    RenderModelInstance& rmi = Rig();
    FXHandle h;
    Fx().Create(h, "spray", nullptr, 2);
    test::ChannelCapture art('ART');
    RenderModelFXUpdate update;
    // Setup reports all three faults in one pass. The marker "hip" exists on the rig, but with
    // "fx_other" rejected there is nothing to look it up on.
    update.Setup(&rmi,
                 Event({{"fx_other", "moon"}, {"fx_other_marker", "hip"}, {"fx_transform", "sideways"}}), h,
                 Matrix43f::Identity());
    EXPECT_EQ(art.Lines(),
              (std::vector<std::string>{"Event 'ev' spawned FX with invalid 'fx_other' = 'moon'",
                                        "Event 'ev' spawned FX with 'hip' but no valid 'fx_other_marker'",
                                        "Event 'ev' spawned FX with invalid 'fx_transform' = 'sideways'"}));
    EXPECT_EQ(update.GetOtherMode(), 0);
    EXPECT_EQ(update.GetOtherMarker(), -1);
    EXPECT_EQ(update.GetTransformMode(), 0);
    RenderModelFXUpdate missing;
    // Here "fx_other" is valid and the marker itself is missing, which gives a different message.
    // The capture still holds the three earlier lines, so the check looks for this one among them.
    missing.Setup(&rmi, Event({{"fx_other", "self"}, {"fx_other_marker", "knee"}}), h, Matrix43f::Identity());
    EXPECT_TRUE(art.Contains("EVENTS -- 'rig': Missing marker 'knee' referenced in event 'ev'!"));
}

TEST_F(EventSinkTest, ScaleAndLengthReadEntityRadiusAndNumbers)
{
    RenderModelInstance& rmi = Rig();
    // Sets the model's box, from which the entity size is read.
    f32 box[15] = {0, 0, 0, 2, 5, 3};
    rmi.GetRenderModel().SetBox(box);
    FXHandle h;
    Fx().Create(h, "spray", nullptr, 2);
    // "entity" is matched in either case. A number with text behind it is not read in part:
    // "12abc" gives 0, not 12.
    const struct
    {
        Params params;
        f32 scale, length;
    } cases[] = {
        {{}, 1.0f, 1.0f},
        {{{"fx_scale", "entity"}, {"fx_length", "radius"}}, 3.0f, 1.0f},
        {{{"fx_scale", "0.25"}, {"fx_length", "Entity"}}, 0.25f, 3.0f},
        {{{"fx_scale", "12abc"}, {"fx_length", "7"}}, 0.0f, 7.0f},
    };
    for (const auto& c : cases)
    {
        RenderModelFXUpdate update;
        update.Setup(&rmi, Event(c.params), h, Matrix43f::Identity());
        // Scale and length are already set after Setup, without an Update.
        EXPECT_EQ(Fx().GetScale(h), c.scale);
        EXPECT_EQ(Fx().GetLength(h), c.length);
    }
}

// Every parameter read as a float reads a number beyond the float range (or below its smallest
// normal) as 0, so that nothing infinite or not a number reaches an effect, a sound or the camera.
TEST_F(EventSinkTest, NumbersBeyondTheFloatRangeReadAsZero)
{
    const Params shake = {{"cam_shake_duration", "1"},
                          {"cam_shake_intensity", "1"},
                          {"cam_shake_radius", "10"},
                          {"cam_shake_falloff", "1"}};
    // Each row spoils one of the four values and leaves the rest good. The largest float is about
    // 3.4e38 and the smallest normal one about 1.2e-38, so 1e39 and 1e-39 fall just outside at
    // either end. A value read as 0 counts as missing, which gives the same message as leaving it
    // out.
    const struct
    {
        const char* param;
        const char* value;
    } shakes[] = {{"cam_shake_duration", "1e39"}, {"cam_shake_intensity", "1e39"},
                  {"cam_shake_radius", "-1e39"},  {"cam_shake_falloff", "1e-39"},
                  {"cam_shake_duration", "inf"},  {"cam_shake_intensity", "nan"}};
    for (const auto& c : shakes)
    {
        Rig();
        // The shake belongs to the scene and not to the rig, so a new rig alone would not clear
        // it.
        Shake().Stop();
        Params params = shake;
        // Bound by reference to change the copy in place. The names are plain character pointers,
        // so one side is made a std::string to compare the text and not the addresses.
        for (auto& [param, value] : params)
            if (std::string(param) == c.param)
                value = c.value;
        test::ChannelCapture art('ART');
        Fire(params);
        EXPECT_FALSE(Shake().IsActive()) << c.param << " " << c.value;
        EXPECT_TRUE(art.Contains("Cam Shake event parameters missing.")) << c.param << " " << c.value;
    }

    Rig();
    FXHandle h;
    Fx().Create(h, "spray", nullptr, 2);
    const struct
    {
        const char *scale, *length;
    } sizes[] = {{"1e39", "-1e39"}, {"1e-39", "3.5e38"}, {"-inf", "nan"}};
    for (const auto& c : sizes)
    {
        RenderModelFXUpdate update;
        update.Setup(m_rmi.get(), Event({{"fx_scale", c.scale}, {"fx_length", c.length}}), h,
                     Matrix43f::Identity());
        // Zero, not the 1 that an effect has when these parameters are absent, so the values were
        // read and not ignored.
        EXPECT_EQ(Fx().GetScale(h), 0.0f) << c.scale;
        EXPECT_EQ(Fx().GetLength(h), 0.0f) << c.length;
    }

    // A variance beyond the range is none: the effect sits on its marker.
    test::AssertCapture asserts;
    Fire({{"fx", "spray"},
          {"marker", "hand"},
          {"marker_variance_x", "1e39"},
          {"marker_variance_y", "-1e39"},
          {"marker_variance_z", "1e39"}});
    EXPECT_EQ(EffectAt(LastEffect()), Vector3f(1, 2, 0));
    EXPECT_EQ(asserts.Count(), 0u);

    // A chance beyond the range is a chance of 0, without a message.
    test::ChannelCapture art('ART');
    // Repeated because a single silent event could also be luck if the chance were between 0 and
    // 1.
    for (int i = 0; i < 8; ++i)
        Fire({{"sound", "clank"}, {"sound_percent", "1e39"}, {"marker", "hip"}});
    EXPECT_TRUE(m_sounds->Of("Play3D").empty());
    EXPECT_TRUE(art.Lines().empty());
    m_callbacks.CallAll(EventCallbackList::CODE_STOP);
}

// Placements that overflow the float range are never handed on: the effect and the sound stay
// where they last were.
TEST_F(EventSinkTest, APlacementBeyondTheFloatRangeLeavesEffectAndSoundWhereTheyWere)
{
    RenderModelInstance& rmi = Rig();
    // One offset of 3e38 still fits in a float, but two added together make 6e38, which does not.
    const Matrix43f far = Matrix43f::MakeTranslation({3e38f, 0, 0});
    FXHandle h;
    Fx().Create(h, "spray", nullptr, 2);
    test::AssertCapture asserts;
    RenderModelFXUpdate update;
    update.Setup(&rmi, Event({}), h, far);
    ASSERT_TRUE(update.Update(Matrix43f::Identity()));
    EXPECT_EQ(EffectAt(h), Vector3f(3e38f, 0, 0));
    // The bone adds a second 3e38 and the sum overflows. The update skips the placement but still
    // returns true.
    EXPECT_TRUE(update.Update(far)) << "the effect lives on";
    EXPECT_EQ(EffectAt(h), Vector3f(3e38f, 0, 0));
    // A distance whose square passes the range is no length.
    const Matrix43f away = Matrix43f::MakeTranslation({1e19f, 0, 0});
    RenderModelFXUpdate beam;
    beam.Setup(&rmi, Event({{"fx_other", "self"}, {"fx_length", "distance"}}), h, away);
    ASSERT_TRUE(beam.Update(Matrix43f::Identity()));
    // The other point is the model's origin, 1e19 away. The square, 1e38, still fits, so the
    // length is taken.
    EXPECT_EQ(Fx().GetLength(h), 1e19f);
    // The effect is now 2e19 away. That position is finite and is used, but its square, 4e38, is
    // too large, so the length keeps its last value.
    ASSERT_TRUE(beam.Update(away));
    EXPECT_EQ(EffectAt(h), Vector3f(2e19f, 0, 0));
    EXPECT_EQ(Fx().GetLength(h), 1e19f);

    se::SoundManagerInterface::PatchRef patch;
    Inventory::Load(patch, "hum");
    const se::SoundHandle sound = m_sounds->Play3D(patch, Vector3f(0, 0, 0), {});
    RenderModelSoundUpdate hum;
    hum.Setup(&rmi, Event({}), patch, sound, far);
    EXPECT_TRUE(hum.Update(Matrix43f::Identity()));
    EXPECT_TRUE(hum.Update(far));
    const auto moves = m_sounds->Of("SetPosition");
    // Two updates but one move: the second position overflowed and was not sent to the sound
    // service.
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].position, Vector3f(3e38f, 0, 0));
    // A game's world that puts the sound nowhere plays nothing.
    CapturingSink& sink = *static_cast<CapturingSink*>(Sink());
    // The first event is pushed to infinity and dropped before it reaches the sound service. The
    // second lands at 3e38, where the marker's offset of 1 is too small to change the float, so
    // the exact comparison below holds.
    sink.shift = Vector3f(std::numeric_limits<f32>::infinity(), 0, 0);
    Fire({{"sound", "clank"}, {"marker", "hand"}});
    sink.shift = Vector3f(3e38f, 0, 0);
    Fire({{"sound", "clank"}, {"marker", "hand"}});
    const auto plays = m_sounds->Of("Play3D");
    ASSERT_EQ(plays.size(), 2u) << "the test's own and the second event's";
    EXPECT_EQ(plays[1].position, Vector3f(3e38f, 0, 0));
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(EventSinkTest, TheNearestMeshHitToTheRayOriginWins)
{
    // The arm bone moved 3 along x carries its mesh's box to [3, 4] x [0, 1] x [0, 1].
    RenderModelInstance& rmi = Rig();
    rmi.GetPose().SetBoneMatrix(1, Matrix43f::MakeTranslation({3, 2, 0}));
    const Matrix43f world = Matrix43f::Identity();
    // The second argument is the whole segment and not just a direction: from x = -5 it reaches x
    // = 15, through both boxes. The body's box at x = 0 is met first. The segment from x = 10
    // going back meets the arm's box first, at x = 4, so the order of the meshes does not decide.
    EXPECT_EQ(
        RenderModelFXUpdate::MeshIntersection(Vector3f(-5, 0.5f, 0.5f), Vector3f(20, 0, 0), &rmi, world),
        Vector3f(0, 0.5f, 0.5f));
    EXPECT_EQ(
        RenderModelFXUpdate::MeshIntersection(Vector3f(10, 0.5f, 0.5f), Vector3f(-20, 0, 0), &rmi, world),
        Vector3f(4, 0.5f, 0.5f));
    EXPECT_EQ(RenderModelFXUpdate::MeshIntersection(Vector3f(-5, 9, 9), Vector3f(1, 0, 0), &rmi, world),
              Vector3f(-4, 9, 9))
        << "a miss gives the far end";
    // Without an instance there are no meshes to test, so the result is the same as for a miss:
    // the start plus the segment, (-5, 9, 9) + (1, 0, 0).
    EXPECT_EQ(RenderModelFXUpdate::MeshIntersection(Vector3f(-5, 9, 9), Vector3f(1, 0, 0), nullptr, world),
              Vector3f(-4, 9, 9));
    // The first visible mesh's box centre: the body's, or the arm's once the body is hidden.
    EXPECT_EQ(RenderModelFXUpdate::MoveToFirstVisibleMesh(&rmi, world).GetTranslation(),
              Vector3f(0.5f, 0.5f, 0.5f));
    // Hides the body, mesh 0. The next visible one is the arm, whose box from x = 3 to x = 4 has
    // its centre at 3.5.
    rmi.GetPose().SetVisible(0, false);
    EXPECT_EQ(RenderModelFXUpdate::MoveToFirstVisibleMesh(&rmi, world).GetTranslation(),
              Vector3f(3.5f, 0.5f, 0.5f));
}
} // namespace
