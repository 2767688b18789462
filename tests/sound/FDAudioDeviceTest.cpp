/*
 * Drives the audio device as the engine does: Play and the other calls become messages to the
 * mixer thread, and Update takes in the mixer's answers, which end sounds and feed the statistics.
 * The fixture uses the silent output, and its tests call Run when they need a mixer. Where timing
 * matters, a HeldSoundClock stops the output's time and a HeldMixer moves it on block by block, so
 * results do not depend on the machine's speed. The order is clock, HeldMixer, Run, then Started
 * before the first step. The last test takes the real device and makes its sound card fail.
 */
#include "sound/FDAudioDevice.h"

#include "HeldMixerTestSupport.h"
#include "SoundTreeTestSupport.h"

#include "platform/Time.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace
{
using Queue = Plat::Thread::MessageQueue;
using PatchRef = Inventory::Ref<se::SoundPatch>;

const se::DeviceMode kMode{16, 2, 22050, 8, 128};

// TearDown shuts the device down itself, so a test that has called Shutdown initialises the device
// again before it ends. The tree is a member and so outlives both the device and the patches a
// test holds.
class DeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_device = static_cast<FDAudioDevice*>(CreateNullAudioDevice());
        ASSERT_TRUE(m_device->Initialise(nullptr));
    }
    void TearDown() override
    {
        m_device->Shutdown();
        m_device->Release();
    }
    // Starts the mixer, or ends the running one and starts another. The number of voices comes
    // from the settings, not from the mode.
    bool Run(u32 voices = 8) { return m_device->Restart(kMode, se::DeviceSettings{0, voices}); }
    // Updates the device until the condition holds, moving the held mixer on between looks.
    bool UpdateUntil(test::HeldMixer& mixer, const std::function<bool()>& done)
    {
        return mixer.StepUntil([&] { m_device->Update(0.01f); }, done);
    }
    // Looks in the device's own list, where a sound stands from Play until an Update takes in its
    // end.
    bool Known(se::SoundHandle handle)
    {
        std::vector<se::SoundHandle> handles;
        m_device->GetHandles(handles);
        return std::find(handles.begin(), handles.end(), handle) != handles.end();
    }
    // The requests waiting for the mixer, taken out of its queue.
    std::vector<Queue::Message*> Requests()
    {
        std::vector<Queue::Message*> out;
        while (Queue::Message* m = m_device->GetMixerQueue().Pop())
            out.push_back(m);
        return out;
    }

    test::EngineTree m_tree;
    FDAudioDevice* m_device = nullptr;
};

TEST_F(DeviceTest, SettingsAndPlayWaitForARunningMixer)
{
    se::DeviceMode mode;
    se::DeviceSettings settings;
    EXPECT_FALSE(m_device->GetSettings(mode, settings));
    m_tree.WriteSample("tone", test::Tone(500.0f, 0.5f, 8000.0f), "");
    PatchRef tone = m_tree.Patch("tone");
    se::SoundHandle handle;
    // Without a mixer nothing would ever end the sound, so Play refuses and leaves the handle
    // invalid.
    EXPECT_FALSE(m_device->Play(handle, tone, se::PlayRequest(), 0.0f));
    EXPECT_FALSE(handle.IsValid());
    EXPECT_FALSE(Known(handle));

    ASSERT_TRUE(Run(16));
    EXPECT_TRUE(m_device->GetSettings(mode, settings));
    EXPECT_EQ(settings.numVoices, 16u);
    EXPECT_EQ(settings.useHardware, 0);
    EXPECT_EQ(mode.maxVoices, 128u);
    EXPECT_STREQ(m_device->GetName(), "FDAudio");
    // An empty patch is refused even with the mixer running.
    EXPECT_FALSE(m_device->Play(handle, PatchRef(), se::PlayRequest(), 0.0f));
}

TEST_F(DeviceTest, RequestsBecomeMessagesWithTheirValuesChecked)
{
    test::AssertCapture asserts;
    test::TrapCounter traps;
    // Empties the queue of anything posted before, so that the counts below are of this test's
    // requests alone.
    for (Queue::Message* m : Requests())
        delete m;
    const se::SoundHandle h(7);
    // A comparison with NaN is false, so a check written only as "less than zero" would let it
    // through.
    const f32 nan = std::nanf("");
    m_tree.WriteSample("tone", test::Tone(500.0f, 0.5f, 8000.0f), "");
    PatchRef tone = m_tree.Patch("tone");
    se::SoundHandle played;
    const struct
    {
        std::function<bool()> call;
        const char* warning;
    } refused[] = {
        {[&] { return m_device->Stop(h, -1.0f); }, "FDAUDIO -- Stop refused: fade -1 s"},
        {[&] { return m_device->Pause(h, -1.0f); }, "FDAUDIO -- Pause refused: fade -1 s"},
        {[&] { return m_device->Resume(h, nan); }, "FDAUDIO -- Resume refused: fade nan s"},
        {[&] { return m_device->SetVolume(h, 0.5f, -1.0f); },
         "FDAUDIO -- SetVolume refused: volume 0.5, duration -1 s"},
        {[&] { return m_device->SetVolume(h, nan, 0.0f); },
         "FDAUDIO -- SetVolume refused: volume nan, duration 0 s"},
        {[&] { return m_device->Play(played, tone, se::PlayRequest(), -1.0f); },
         "FDAUDIO -- Play refused: fade-in -1 s"},
    };
    for (const auto& c : refused)
    {
        test::DebugOutputCapture output;
        EXPECT_FALSE(c.call()) << c.warning;
        // No mixer runs here, and Play would fail for that alone. The text of the warning shows
        // that the fade was looked at first.
        EXPECT_TRUE(output.Contains(c.warning)) << output.Text();
    }
    EXPECT_FALSE(played.IsValid());
    // A bad value from the caller is worth a warning only; it must neither assert nor trap.
    EXPECT_EQ(asserts.Count(), 0u);
    EXPECT_EQ(traps.Count(), 0u);
    EXPECT_FALSE(m_device->Stop(se::SoundHandle(), 0.0f));
    EXPECT_TRUE(Requests().empty()) << "refused requests post nothing";

    // A volume above 1 becomes 1, while a negative one loses its sign: -0.5 arrives as 0.5, not as
    // 0.
    EXPECT_TRUE(m_device->SetVolume(h, 1.5f, 0.0f));
    EXPECT_TRUE(m_device->SetVolume(h, -0.5f, 0.25f));
    EXPECT_TRUE(m_device->Pause(h, 0.5f));
    // This call and the next report success but post nothing, so six calls leave four messages.
    EXPECT_TRUE(m_device->SetVoiceOption(h, 3.0f));
    EXPECT_TRUE(m_device->SetDeviceOption(1, 2));
    m_device->SetListenerOrientation({0, 0, 1}, {0, 1, 0});
    std::vector<Queue::Message*> requests = Requests();
    ASSERT_EQ(requests.size(), 4u);
    // The cast gives null for a message of another type, so these lines check the order of the
    // requests too.
    auto* v1 = FDAudioMsgCast<MixerMsgSetVolume>(requests[0]);
    auto* v2 = FDAudioMsgCast<MixerMsgSetVolume>(requests[1]);
    ASSERT_TRUE(v1 && v2);
    EXPECT_EQ(v1->volume, 1.0f);
    EXPECT_EQ(v2->volume, 0.5f);
    EXPECT_EQ(v2->duration, 0.25f);
    EXPECT_EQ(v2->handle, 7u);
    ASSERT_TRUE(FDAudioMsgCast<MixerMsgPauseSound>(requests[2]));
    EXPECT_EQ(FDAudioMsgCast<MixerMsgPauseSound>(requests[2])->fade, 0.5f);
    ASSERT_TRUE(FDAudioMsgCast<MixerMsgSetListenerOrientation>(requests[3]));
    for (Queue::Message* m : requests)
        delete m;
}

TEST_F(DeviceTest, HandlesAreConsecutiveAndFinishedSoundsLeaveTheList)
{
    m_tree.WriteSample("tone", test::Tone(500.0f, 0.2f, 8000.0f), "");
    PatchRef tone = m_tree.Patch("tone");
    // The silent mixer's output follows the clock: held, it moves a block at a time.
    test::HeldSoundClock clock;
    test::HeldMixer mixer(clock, false);
    ASSERT_TRUE(Run());
    ASSERT_TRUE(mixer.Started());
    se::SoundHandle a, b;
    ASSERT_TRUE(m_device->Play(a, tone, se::PlayRequest(), 0.0f));
    ASSERT_TRUE(m_device->Play(b, tone, se::PlayRequest(), 0.0f));
    // A handle is given out at once, before the mixer has seen the request, and the device already
    // reports the sound as playing.
    EXPECT_EQ(b.GetValue(), a.GetValue() + 1);
    EXPECT_EQ(m_device->GetStatus(a), u32(ChannelStatus_Playing));
    EXPECT_EQ(m_device->GetPatch(a), tone);
    EXPECT_EQ(m_device->GetSample(a), tone.Get()->GetSample(0));
    const FDASndSample* data = tone.Get()->GetSample(0).Get()->GetData();
    EXPECT_DOUBLE_EQ(m_device->GetDuration(a), data->GetNumBlocks() * FDAudioDevice::k_BlockMs / 1000.0);
    // The silent mixer plays it out in the output's time: it starts within the blocks the output
    // holds ahead and lasts its own blocks.
    const u32 blocks = u32(std::lround(m_device->GetDuration(a) * 1000.0 / FDAudioDevice::k_BlockMs));
    u32 stepped = 0;
    bool played = false;
    while (Known(a) || Known(b))
    {
        // The longest it may take: the sound's own blocks, those the output holds ahead of it, and
        // a few for the mixer and Update to pass the end on.
        ASSERT_LE(stepped, blocks + MixerThread::k_TargetBlocks + 3) << "still playing";
        ASSERT_TRUE(mixer.Step());
        ++stepped;
        m_device->Update(0.01f);
        // Remembered as soon as it is seen, because the play time goes back to 0 when the sound
        // has finished.
        played = played || m_device->GetPlayTime(a) > 0.05;
    }
    EXPECT_TRUE(played) << "its play time went on";
    EXPECT_GE(stepped, blocks) << "gone after " << stepped << " blocks of " << blocks;
    EXPECT_EQ(m_device->GetStatus(a), u32(ChannelStatus_Finished));
    EXPECT_EQ(m_device->GetPlayTime(a), 0.0);
}

// The frames played are the running mixer's: once it has shut down, none, so that what it said is
// never taken for the next mixer's.
TEST_F(DeviceTest, FramesPlayedAreNoneOnceTheMixerHasShutDown)
{
    test::HeldSoundClock clock;
    test::HeldMixer mixer(clock, false);
    ASSERT_TRUE(Run());
    ASSERT_TRUE(mixer.Started());
    ASSERT_TRUE(mixer.Step(3));
    EXPECT_GT(MixerThread::GetFramesPlayed(), 0u);
    m_device->Shutdown();
    EXPECT_EQ(MixerThread::GetFramesPlayed(), 0u);
    // For TearDown, which shuts the device down once more.
    EXPECT_TRUE(m_device->Initialise(nullptr));
}

TEST_F(DeviceTest, RefusedSoundLeavesTheListAndIsCountedAsRejected)
{
    m_tree.WriteSample("solo", test::Tone(500.0f, 2.0f, 8000.0f), "maxPolyphony = 1\n");
    PatchRef solo = m_tree.Patch("solo");
    // The performance counter, which times the mixing, as a game starts it; stopped however the
    // test ends, for the next one to start.
    test::HeldSoundClock clock;
    test::HeldMixer mixer(clock, false);
    ASSERT_TRUE(Plat::InitTime());
    struct StopTime
    {
        ~StopTime() { Plat::ShutdownTime(); }
    } stopTime;
    ASSERT_TRUE(Run());
    ASSERT_TRUE(mixer.Started());
    m_device->SetStatLogging(true);
    se::SoundHandle a, b;
    ASSERT_TRUE(m_device->Play(a, solo, se::PlayRequest(), 0.0f));
    ASSERT_TRUE(m_device->Play(b, solo, se::PlayRequest(), 0.0f));
    // The device does not know the limit of one voice when Play returns. The mixer refuses the
    // second sound, and only an Update that reads this answer takes it off the list.
    EXPECT_TRUE(Known(b));
    // The channel holds only its latest sample, and a later Update may put 0 over the 1. Keeping
    // the largest value seen makes the check independent of which Update brought it.
    f32 rejected = 0.0f;
    EXPECT_TRUE(UpdateUntil(mixer,
                            [&]
                            {
                                rejected = std::max(rejected, StatGraph::GetLastSample(
                                                                  StatGraph::FindChannel("snd_reqrejected")));
                                return !Known(b);
                            }));
    EXPECT_EQ(rejected, 1.0f);
    EXPECT_TRUE(Known(a));
    // Only the first sound holds a channel, and its sample is resident, so no streaming channel is
    // in use.
    EXPECT_EQ(StatGraph::GetLastSample(StatGraph::FindChannel("snd_chaninuse")), 1.0f);
    EXPECT_EQ(StatGraph::GetLastSample(StatGraph::FindChannel("snd_streamchaninuse")), 0.0f);
    // The mixer's own timing arrives in microseconds.
    EXPECT_TRUE(UpdateUntil(
        mixer, [] { return StatGraph::GetLastSample(StatGraph::FindChannel("snd_mixduration")) > 0; }));
}

TEST_F(DeviceTest, RestartAndShutdownEndEveryRecordAndReleaseLockedSamples)
{
    // A streamed sample longer than its first window: the streamer locks it while it plays.
    m_tree.WriteSample("speech", test::Tone(300.0f, 3.0f, 8000.0f), "source = ST_Stream\n", 1024);
    m_tree.WriteSample("tone", test::Tone(500.0f, 3.0f, 8000.0f), "");
    PatchRef speech = m_tree.Patch("speech");
    PatchRef tone = m_tree.Patch("tone");
    // Held, so that the sounds still play when the test looks, however late that is.
    test::HeldSoundClock clock;
    // A HeldMixer holds a reference and cannot be assigned, so the optional is what lets a new one
    // take its place for the restarted mixer.
    std::optional<test::HeldMixer> mixer;
    mixer.emplace(clock, false);
    ASSERT_TRUE(Run());
    ASSERT_TRUE(mixer->Started());
    se::SoundHandle a, b;
    ASSERT_TRUE(m_device->Play(a, speech, se::PlayRequest(), 0.0f));
    ASSERT_TRUE(m_device->Play(b, tone, se::PlayRequest(), 0.0f));
    // Only the streamed sample is ever locked, so the count stays at one with both sounds playing.
    ASSERT_TRUE(UpdateUntil(*mixer, [&] { return m_device->GetNumLockedResources() == 1; }));

    // The restarted mixer follows the clock from where it stands now.
    mixer.emplace(clock, false);
    ASSERT_TRUE(Run());
    ASSERT_TRUE(mixer->Started());
    // No Update comes between: the restart itself has to end the records and give the locks back,
    // as the mixer that would have answered for them is gone.
    EXPECT_FALSE(Known(a));
    EXPECT_FALSE(Known(b));
    EXPECT_EQ(m_device->GetNumLockedResources(), 0u);

    // The restarted mixer plays new sounds, and a shutdown ends them the same way.
    se::SoundHandle c;
    ASSERT_TRUE(m_device->Play(c, speech, se::PlayRequest(), 0.0f));
    ASSERT_TRUE(UpdateUntil(*mixer, [&] { return m_device->GetNumLockedResources() == 1; }));
    m_device->Shutdown();
    EXPECT_FALSE(Known(c));
    EXPECT_EQ(m_device->GetNumLockedResources(), 0u);
    EXPECT_FALSE(m_device->Play(c, speech, se::PlayRequest(), 0.0f));
    EXPECT_TRUE(m_device->Initialise(nullptr));
}

TEST_F(DeviceTest, AnswerWithAnUnknownIdIsAnAssertion)
{
    // No message of the device has the id 42. The queue owns the message once it is posted, and
    // Update has to take it out and assert exactly once.
    m_device->GetDeviceQueue().Post(new DeviceMsgTmpl<42>);
    test::AssertCapture asserts;
    m_device->Update(0.0f);
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST(FDAudioDevice, SoundCardThatDoesNotOpenFallsBackToSilence)
{
    test::AlsaCaptureFolder();
    test::EngineTree tree;
    tree.WriteSample("tone", test::Tone(500.0f, 0.2f, 8000.0f), "");
    PatchRef tone = tree.Patch("tone");
    // Has to be in force before Restart, which is when the output is opened by this name.
    test::ScopedRunOptions options("test -alsadevice no_such_card_anywhere");
    EXPECT_EQ(FDAudioDevice::GetOutputName(), "no_such_card_anywhere");
    se::Device* device = CreateFDAudioDevice();
    ASSERT_TRUE(device->Initialise(nullptr));
    test::DebugOutputCapture output;
    // Hardware is asked for, but the failure of the card does not fail the restart: the device
    // goes on with the silent output, reports useHardware as 0 and still accepts sounds.
    ASSERT_TRUE(device->Restart(kMode, se::DeviceSettings{1, 8}));
    EXPECT_TRUE(output.Contains("FAUDIO -- Failed to create DirectSound8 object"));
    EXPECT_TRUE(output.Contains("FDAUDIO -- Failed to initialize sound card. Sound disabled."));
    se::DeviceMode mode;
    se::DeviceSettings settings;
    ASSERT_TRUE(device->GetSettings(mode, settings));
    EXPECT_EQ(settings.useHardware, 0);
    se::SoundHandle handle;
    EXPECT_TRUE(device->Play(handle, tone, se::PlayRequest(), 0.0f));
    device->Shutdown();
    device->Release();
}
} // namespace
