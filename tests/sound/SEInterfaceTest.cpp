/*
 * Runs the sound facade on the "NULL" device from creation to destruction, checking what it
 * accepts, what it reports and when callbacks fire. A typical test writes tones into a sample
 * tree, loads them as patches, sets a mode and plays them, then follows the returned handle.
 * Requests reach the sounds through a mixer on its own thread, so a test sends a request and then
 * calls UpdateUntil, which steps that mixer by a held clock and updates the facade until the
 * expected state shows. SetMode has to come before a play that should succeed and before the first
 * UpdateUntil, since it starts the mixer that both need.
 */
#include "sound/SEInterface.h"

#include "HeldMixerTestSupport.h"
#include "SoundTreeTestSupport.h"

#include "sound/FDAudioDevice.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace
{
using PatchRef = SEInterface::PatchRef;

// The last two numbers bound the voices that a DeviceSettings may ask for with this mode, both
// ends included: 8 and 128 are accepted, 7 and 129 are not.
const se::DeviceMode kMode{16, 2, 22050, 8, 128};

// The nice value of this process's thread of that name; 0 when there is none.
int ThreadNice(const std::string& name)
{
    // Linux lists each thread of the process as a directory here, with its name in comm and its
    // scheduling data in stat.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // A thread can end between the listing and the read; the read then fails and the thread is
        // passed over like one of another name.
        if (!std::getline(comm, line) || line != name)
            continue;
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        // After the name in parentheses: state, then fields 4 to 19; the nice value is field 19.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        // Searching for the last parenthesis keeps a name that itself holds spaces or parentheses
        // from shifting the count. For "12 (FDMixer) S 1 ..." the first word read is "S", which is
        // field 3, so i equals the field number throughout.
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i)
            if (i == 19)
                return std::stoi(field);
    }
    // A thread at normal priority also gives 0, so a caller can't tell it from a thread that has
    // not started yet.
    return 0;
}

// Whether this process may raise a thread's priority above normal.
bool CanRaisePriority()
{
    // Tries it on a throwaway thread: on Linux, setpriority with a thread id changes that thread
    // alone, so the test's own thread keeps its priority. The join comes before the result is
    // read.
    bool raised = false;
    std::thread probe([&] { raised = setpriority(PRIO_PROCESS, id_t(gettid()), -1) == 0; });
    probe.join();
    return raised;
}

// Gives each test a fresh facade, a sample tree and a mixer that moves when the test steps it.
// TearDown runs before the members are destroyed, so the facade goes while the clock and the held
// mixer still exist.
class FacadeTest : public ::testing::Test
{
protected:
    // The context has to be non-null, and the fixture's own address serves. If this fails, the
    // test body is skipped but TearDown still runs.
    void SetUp() override { ASSERT_TRUE(SEInterface::Create("NULL", this, true, true)); }
    void TearDown() override
    {
        // There may be nothing left to destroy, either because creation failed or because the test
        // destroyed the facade itself.
        if (SEInterface::Exists())
            SEInterface::Destroy();
    }
    SEInterface& Se() { return SEInterface::Instance(); }
    // Updates the facade until the condition holds, moving the mixer that SetMode started on
    // between looks.
    bool UpdateUntil(const std::function<bool()>& done)
    {
        // Made on the first call and not in SetUp, because there is no mixer to take hold of until
        // the test has set a mode. Later calls go on with the same one.
        if (!m_mixer)
        {
            m_mixer.emplace(m_clock, false);
            if (!m_mixer->Started())
                return false;
        }
        // The first function runs between the mixer's steps and the second decides when to stop.
        // The result is false if the condition was not reached, so callers should check it.
        return m_mixer->StepUntil([&] { Se().Update(0.01f); }, done);
    }

    // Held before the mixer starts, so that it follows the clock from its start.
    test::HeldSoundClock m_clock;
    // Declared after the clock it is built on, so that it is destroyed before it.
    std::optional<test::HeldMixer> m_mixer;

    test::EngineTree m_tree;
};

TEST(SEInterface, CreateRefusesANullContextASecondInstanceAndUnknownDevices)
{
    // Stands in for a host object; its address is a non-null context.
    int context = 0;
    EXPECT_FALSE(SEInterface::Create("NULL", nullptr, true, true));
    EXPECT_FALSE(SEInterface::Exists());
    {
        test::DebugOutputCapture output;
        EXPECT_FALSE(SEInterface::Create("Other", &context, true, true));
        EXPECT_TRUE(output.Contains("Unkown device, failed to initialize: 'Other'"));
        EXPECT_TRUE(output.Contains("-- FATAL EXIT --"));
        EXPECT_FALSE(SEInterface::Exists());
    }
    ASSERT_TRUE(SEInterface::Create("FDAudio", &context, false, true));
    // The refused call asks for other settings than the first one, so the checks below also show
    // that the existing facade kept its own: loading off, trimming on.
    EXPECT_FALSE(SEInterface::Create("NULL", &context, true, true));
    EXPECT_FALSE(SEInterface::Instance().GetLoadPatches());
    EXPECT_TRUE(SEInterface::Instance().GetTrimContainers());
    EXPECT_FALSE(SEInterface::LoadPatchesEnabled());
    SEInterface::Destroy();
    EXPECT_FALSE(SEInterface::Exists());
    EXPECT_TRUE(SEInterface::LoadPatchesEnabled()) << "the loader's defaults while no facade exists";

    // The facade is gone by now: listing the devices doesn't need one.
    const std::vector<SEInterface::DeviceDescription>& devices = SEInterface::EnumerateDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "FDAudio");
    ASSERT_EQ(devices[0].modes.size(), 1u);
    EXPECT_EQ(devices[0].modes[0].sampleRate, 22050u);
    EXPECT_EQ(devices[0].modes[0].minVoices, 8u);
    EXPECT_EQ(devices[0].modes[0].maxVoices, 128u);
    EXPECT_EQ(SEInterface::EnumerateDevices().size(), 1u) << "rebuilt, not appended, on each call";
}

TEST_F(FacadeTest, ModeAcceptsOnlyTheVoiceCountsOfTheMode)
{
    // The values just outside each bound come first, then the bounds themselves. The refused ones
    // are thus tried with no mode set, and 128 is tried over a mode already running with 8.
    const struct
    {
        u32 voices;
        bool accepted;
    } cases[] = {{7, false}, {129, false}, {8, true}, {128, true}};
    for (const auto& c : cases)
        EXPECT_EQ(Se().SetMode(kMode, se::DeviceSettings{0, c.voices}), c.accepted) << c.voices;
}

TEST_F(FacadeTest, PlayIsRefusedUntilTheMixerRunsAndForThreeDimensionalPatches)
{
    // Both samples hold the same tone and differ just in the type3D setting, so a different answer
    // for the cone comes from its type.
    m_tree.WriteSample("tone", test::Tone(500.0f, 0.3f, 8000.0f), "");
    m_tree.WriteSample("cone", test::Tone(500.0f, 0.3f, 8000.0f), "type3D = S3_Cone\n");
    PatchRef tone = m_tree.Patch("tone");
    PatchRef cone = m_tree.Patch("cone");
    EXPECT_FALSE(Se().Play(tone, 1.0f, 0.0f, nullptr, 0).IsValid())
        << "no mode set: the mixer is not running";
    ASSERT_TRUE(Se().SetMode(kMode, se::DeviceSettings{0, 8}));

    test::ChannelCapture messages('SND');
    // The mixer runs by now, so this refusal is due to the patch; Play3D takes the same patch
    // below.
    EXPECT_FALSE(Se().Play(cone, 1.0f, 0.0f, nullptr, 0).IsValid());
    EXPECT_TRUE(messages.Contains("Failed to play 3D patch through non-positional interface, cone"));
    EXPECT_TRUE(Se().Play3D(cone, {0, 0, 0}, 1.0f, 0.0f, nullptr, 0).IsValid());
    // An empty reference gives an invalid handle.
    EXPECT_FALSE(Se().Play(PatchRef(), 1.0f, 0.0f, nullptr, 0).IsValid());
}

TEST_F(FacadeTest, CallersOutOfRangeValuesAreWarnedAboutAndClampedOrRefused)
{
    m_tree.WriteSample("long", test::Tone(500.0f, 3.0f, 8000.0f), "");
    PatchRef longer = m_tree.Patch("long");
    ASSERT_TRUE(Se().SetMode(kMode, se::DeviceSettings{0, 8}));
    const se::SoundHandle h = Se().Play(longer, 1.0f, 0.0f, nullptr, 0);
    ASSERT_TRUE(h.IsValid());
    const f32 nan = std::nanf("");
    auto refusedPlay = [](se::SoundHandle played) { return !played.IsValid(); };
    // Each call's result as a sane answer: true where the request went on clamped or was refused.
    const struct
    {
        // A row names the case, makes the call and gives the warning expected in the debug output.
        // PauseAll and ResumeAll use the comma operator to answer true, as their own result is not
        // looked at. Stop has to stay last, because it ends the sound that the other rows work on.
        const char* what;
        std::function<bool()> call;
        const char* warning;
    } cases[] = {
        {"volume above 1", [&] { return Se().SetVolume(h, 1.5f, 0.0f); },
         "SEInterface::SetVolume: volume 1.5 lies outside 0 to 1; using 1"},
        {"negative volume", [&] { return Se().SetVolume(h, -0.5f, 0.0f); },
         "SEInterface::SetVolume: volume -0.5 lies outside 0 to 1; using 0"},
        {"volume not a number", [&] { return !Se().SetVolume(h, nan, 0.0f); },
         "SEInterface::SetVolume: refused: the volume is not a number"},
        {"negative duration", [&] { return Se().SetVolume(h, 0.5f, -1.0f); },
         "SEInterface::SetVolume: time -1 s is not zero or more; using 0"},
        {"duration not a number", [&] { return Se().SetVolume(h, 0.5f, nan); },
         "SEInterface::SetVolume: time nan s is not zero or more; using 0"},
        {"Play, negative volume", [&] { return refusedPlay(Se().Play(longer, -0.5f, 0.0f, nullptr, 0)); },
         "SEInterface::Play: refused: volume -0.5 and fade-in 0 s must be zero or more"},
        {"Play, volume not a number", [&] { return refusedPlay(Se().Play(longer, nan, 0.0f, nullptr, 0)); },
         "SEInterface::Play: refused: volume nan and fade-in 0 s must be zero or more"},
        {"Play, fade not a number", [&] { return refusedPlay(Se().Play(longer, 1.0f, nan, nullptr, 0)); },
         "SEInterface::Play: refused: volume 1 and fade-in nan s must be zero or more"},
        {"Play3D, negative fade",
         [&] {
             return refusedPlay(Se().Play3D(longer, {0, 0, 0}, 1.0f, -1.0f, nullptr, 0));
         },
         "SEInterface::Play3D: refused: volume 1 and fade-in -1 s must be zero or more"},
        {"Play3D, negative volume",
         [&] {
             return refusedPlay(Se().Play3D(longer, {0, 0, 0}, -1.0f, 0.0f, nullptr, 0));
         },
         "SEInterface::Play3D: refused: volume -1 and fade-in 0 s must be zero or more"},
        {"Pause", [&] { return Se().Pause(h, -1.0f); },
         "SEInterface::Pause: time -1 s is not zero or more; using 0"},
        {"Resume", [&] { return Se().Resume(h, -1.0f); },
         "SEInterface::Resume: time -1 s is not zero or more; using 0"},
        {"PauseAll", [&] { return Se().PauseAll(-2.0f), true; },
         "SEInterface::PauseAll: time -2 s is not zero or more; using 0"},
        {"ResumeAll", [&] { return Se().ResumeAll(-2.0f), true; },
         "SEInterface::ResumeAll: time -2 s is not zero or more; using 0"},
        {"Stop", [&] { return Se().Stop(h, -1.0f); },
         "SEInterface::Stop: time -1 s is not zero or more; using 0"},
    };
    for (const auto& c : cases)
    {
        // The captures are made anew for each case, so a warning from one case can't satisfy the
        // next.
        test::AssertCapture asserts;
        test::TrapCounter traps;
        test::DebugOutputCapture output;
        EXPECT_TRUE(c.call()) << c.what;
        EXPECT_EQ(asserts.Count(), 0u) << c.what << ": " << asserts.Last().expression;
        EXPECT_EQ(traps.Count(), 0u) << c.what;
        EXPECT_TRUE(output.Contains(c.warning)) << c.what << "\n" << output.Text();
    }
    // The stop with its fade taken as none ended the one sound; no refused play started another.
    EXPECT_TRUE(UpdateUntil([&] { return Se().GetNumActiveSounds() == 0; }));
    EXPECT_TRUE(Se().IsStopped(h));
}

// No mode is set here, so there is no running mixer to ask. An invalid handle counts as stopped,
// its times are 0 and requests on it are refused.
TEST_F(FacadeTest, InvalidHandleAnswersWithoutTheDevice)
{
    const se::SoundHandle none;
    EXPECT_TRUE(Se().IsStopped(none));
    EXPECT_FALSE(Se().IsPlaying(none));
    EXPECT_FALSE(Se().IsPaused(none));
    EXPECT_FALSE(Se().Stop(none, 0.0f));
    EXPECT_FALSE(Se().Pause(none, 0.0f));
    EXPECT_FALSE(Se().SetVolume(none, 0.5f, 0.0f));
    EXPECT_FALSE(Se().SetPitch(none, 1.0f));
    EXPECT_FALSE(Se().SetOrientation(none, {0, 0, 1}));
    EXPECT_EQ(Se().GetPlayTime(none), 0.0);
    EXPECT_EQ(Se().GetDuration(none), 0.0);
}

TEST_F(FacadeTest, OrientationOfAPlayingSoundTakesAFrontAloneAndRefusesWhatHasNoDirection)
{
    m_tree.WriteSample("long", test::Tone(500.0f, 3.0f, 8000.0f), "type3D = S3_Cardiod\n");
    PatchRef longer = m_tree.Patch("long");
    ASSERT_TRUE(Se().SetMode(kMode, se::DeviceSettings{0, 8}));
    se::SoundHandle h = Se().Play3D(longer, {0, 0, 5}, 1.0f, 0.0f, nullptr, 0);
    // Waits until the mixer has begun the sound, so that the requests below meet one that is
    // really playing.
    ASSERT_TRUE(UpdateUntil([&] { return Se().GetPlayTime(h) > 0.0; }));
    test::AssertCapture asserts;
    EXPECT_TRUE(Se().SetOrientation(h, {1, 0, 0}));
    EXPECT_TRUE(Se().SetOrientation(h, {0, 0, 1}, {0, 1, 0}));
    // A front that points the same way as the up vector of the call before is accepted when it is
    // given alone.
    EXPECT_TRUE(Se().SetOrientation(h, {0, 1, 0}));
    const f32 nan = std::nanf("");
    // A zero front has no direction, with or without an up vector, and a component that is not a
    // number spoils either vector.
    EXPECT_FALSE(Se().SetOrientation(h, {0, 0, 0}));
    EXPECT_FALSE(Se().SetOrientation(h, {0, 0, 0}, {0, 1, 0}));
    EXPECT_FALSE(Se().SetOrientation(h, {nan, 0, 1}));
    EXPECT_FALSE(Se().SetOrientation(h, {0, 0, 1}, {0, nan, 0}));
    // The mixer has taken every request once the stop that followed them has ended the sound.
    EXPECT_TRUE(Se().Stop(h, 0.0f));
    EXPECT_TRUE(UpdateUntil([&] { return Se().GetNumActiveSounds() == 0; }));
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(FacadeTest, StreamerThreadRunsAtTheMixersPriority)
{
    ASSERT_TRUE(Se().SetMode(kMode, se::DeviceSettings{0, 8}));
    // Raised where the system allows it; both threads raise theirs as they start running.
    const bool raise = CanRaisePriority();
    int mixer = 0, streamer = 0;
    // Both threads may still be at 0 when first looked at, and 0 equals 0, so equality alone could
    // end the wait too early. Where raising is allowed, the wait also needs the mixer below 0. Its
    // result is dropped because the checks below report the values themselves.
    UpdateUntil(
        [&]
        {
            mixer = ThreadNice("FDMixer");
            streamer = ThreadNice("FDStreamer");
            return streamer == mixer && (mixer < 0 || !raise);
        });
    EXPECT_EQ(streamer, mixer);
    // Without the right to raise, both may rightly stay at 0, so just their equality is checked.
    if (raise)
    {
        EXPECT_LT(mixer, 0);
    }
}

// Plays three sounds: one that ends by itself, one that is stopped, and one with no callback,
// which has to end without trouble too.
TEST_F(FacadeTest, CallbackRunsOnceAfterTheSoundEndsAndNeverAfterStop)
{
    m_tree.WriteSample("tone", test::Tone(500.0f, 0.15f, 8000.0f), "");
    m_tree.WriteSample("long", test::Tone(500.0f, 3.0f, 8000.0f), "");
    PatchRef tone = m_tree.Patch("tone");
    PatchRef longer = m_tree.Patch("long");
    ASSERT_TRUE(Se().SetMode(kMode, se::DeviceSettings{0, 8}));
    int ended = 0, stopped = 0;
    se::SoundHandle a = Se().Play(
        tone, 1.0f, 0.0f, [&] { ++ended; }, 0);
    se::SoundHandle b = Se().Play(
        longer, 1.0f, 0.0f, [&] { ++stopped; }, 0);
    se::SoundHandle c = Se().Play(tone, 1.0f, 0.0f, nullptr, 0);
    ASSERT_TRUE(a.IsValid() && b.IsValid() && c.IsValid());
    // Sounds count as active as soon as Play returns, before any Update.
    EXPECT_EQ(Se().GetNumActiveSounds(), 3u);
    EXPECT_TRUE(Se().Stop(b, 0.0f));
    EXPECT_TRUE(UpdateUntil([&] { return ended > 0; }));
    EXPECT_TRUE(Se().IsStopped(a));
    // Further updates give a callback that fired twice, or one from the stopped sound, the chance
    // to show up.
    for (int i = 0; i < 5; ++i)
        Se().Update(0.01f);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(stopped, 0);
    EXPECT_TRUE(UpdateUntil([&] { return Se().GetNumActiveSounds() == 0; }));
}

TEST_F(FacadeTest, PausedSoundIsNeitherPlayingNorStoppedUntilResumed)
{
    m_tree.WriteSample("long", test::Tone(500.0f, 3.0f, 8000.0f), "");
    PatchRef longer = m_tree.Patch("long");
    ASSERT_TRUE(Se().SetMode(kMode, se::DeviceSettings{0, 8}));
    se::SoundHandle h = Se().Play(longer, 1.0f, 0.0f, nullptr, 0);
    // The pause should meet a sound that has begun, so the test waits for its play time to move
    // first.
    ASSERT_TRUE(UpdateUntil([&] { return Se().GetPlayTime(h) > 0.0; }));
    Se().PauseAll(0.0f);
    // PauseAll is a request that the mixer takes up later, so the state is waited for and not read
    // at once.
    ASSERT_TRUE(UpdateUntil([&] { return Se().IsPaused(h); }));
    EXPECT_FALSE(Se().IsStopped(h));
    EXPECT_FALSE(Se().IsPlaying(h));
    // A paused sound still counts as active.
    EXPECT_EQ(Se().GetNumActiveSounds(), 1u);
    Se().ResumeAll(0.0f);
    EXPECT_TRUE(UpdateUntil([&] { return Se().IsPlaying(h); }));
    // The tone lasts 3.0 seconds; the bound of 2.9 leaves room for rounding.
    EXPECT_GT(Se().GetDuration(h), 2.9);
}

TEST_F(FacadeTest, NewModeWhilePlayingEndsEverySoundAndFiresItsCallback)
{
    m_tree.WriteSample("long", test::Tone(500.0f, 3.0f, 8000.0f), "");
    PatchRef longer = m_tree.Patch("long");
    ASSERT_TRUE(Se().SetMode(kMode, se::DeviceSettings{0, 8}));
    int ended = 0;
    se::SoundHandle h = Se().Play(
        longer, 1.0f, 0.0f, [&] { ++ended; }, 0);
    ASSERT_TRUE(UpdateUntil([&] { return Se().GetPlayTime(h) > 0.0; }));
    // Asking for 16 voices in place of 8 sets the mode anew. The handle reads as stopped as soon
    // as this returns, while the callback is checked after one more Update.
    ASSERT_TRUE(Se().SetMode(kMode, se::DeviceSettings{0, 16}));
    EXPECT_TRUE(Se().IsStopped(h));
    Se().Update(0.01f);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(Se().GetNumActiveSounds(), 0u);
}

TEST_F(FacadeTest, DestroyEndsPlayingSoundsAndCallsTheirCallbacks)
{
    m_tree.WriteSample("long", test::Tone(500.0f, 3.0f, 8000.0f), "");
    PatchRef longer = m_tree.Patch("long");
    ASSERT_TRUE(Se().SetMode(kMode, se::DeviceSettings{0, 8}));
    int ended = 0;
    Se().Play(
        longer, 1.0f, 0.0f, [&] { ++ended; }, 0);
    // Gives up the test's own reference; while it was held, the patch would survive the purge and
    // the count below could not be 0.
    longer.Reset();
    SEInterface::Destroy();
    // Read straight after Destroy, with no Update between: the callback has to run before Destroy
    // returns, as no facade is left to call it later.
    EXPECT_EQ(ended, 1);
    // The facade purged the patches it no longer holds.
    EXPECT_EQ(Inv::Warehouse::Instance()->GetCount(se::SoundPatch::GetResourceType()), 0u);
}

TEST_F(FacadeTest, PreloadReportsUnknownPatchesAndLoadsTheDefaultInstead)
{
    m_tree.WriteSample("tone", test::Tone(500.0f, 0.3f, 8000.0f), "");
    EXPECT_TRUE(Se().IsValidPatch("tone"));
    EXPECT_FALSE(Se().IsValidPatch("missing"));
    test::ChannelCapture messages('SND');
    Se().PreloadPatch("tone", "level start");
    Se().PreloadPatch("missing", "level start");
    EXPECT_TRUE(messages.Contains("Failed to preload patch 'missing'"));
    EXPECT_FALSE(messages.Contains("Failed to preload patch 'tone'"));
    PatchRef found;
    EXPECT_TRUE(Inventory::Find(found, "tone"));
    // The unknown name is found too, because the default patch was loaded in its place under that
    // name.
    EXPECT_TRUE(Inventory::Find(found, "missing"));
    // The reference filled by Find would keep its patch from being purged.
    found.Reset();
    // Nothing holds them: a purge takes patches and then their samples.
    Se().PurgePatches();
    // The sample file is still in the tree, so this also shows that Find looks among loaded
    // patches and does not load one.
    EXPECT_FALSE(Inventory::Find(found, "tone"));
    EXPECT_EQ(Inv::Warehouse::Instance()->GetCount(se::SoundSample::GetResourceType()), 0u);
}

TEST_F(FacadeTest, ReloadDropsUnheldPatchesAndKeepsHeldOnes)
{
    m_tree.WriteSample("held", test::Tone(500.0f, 0.3f, 8000.0f), "");
    m_tree.WriteSample("loose", test::Tone(500.0f, 0.3f, 8000.0f), "");
    PatchRef held = m_tree.Patch("held");
    // The test keeps no reference to this patch, unlike the one above, and that is the difference
    // the reload acts on.
    Se().PreloadPatch("loose", "test");
    Se().ReloadPatches();
    PatchRef found;
    EXPECT_TRUE(Inventory::Find(found, "held"));
    EXPECT_FALSE(Inventory::Find(found, "loose"));
    ASSERT_TRUE(held.IsValid());
    EXPECT_EQ(held.Get()->GetNumSamples(), 1u);
    // The held patch's sample stays with it.
    EXPECT_EQ(Inv::Warehouse::Instance()->GetCount(se::SoundSample::GetResourceType()), 1u);
}

TEST_F(FacadeTest, SwitchedOffLoadingGivesTheDefaultPatch)
{
    m_tree.WriteSample("tone", test::Tone(500.0f, 0.3f, 8000.0f), "");
    // With loading off, a request for a patch whose sample exists still gives a valid reference,
    // so callers need no special case, but it is to the default patch.
    Se().SetLoadPatches(false);
    test::ChannelCapture messages('SND');
    PatchRef tone = m_tree.Patch("tone");
    ASSERT_TRUE(tone.IsValid());
    EXPECT_TRUE(messages.Contains("Using default patch for tone"));
    Se().SetLoadPatches(true);
    EXPECT_TRUE(Se().GetLoadPatches());
}
} // namespace
