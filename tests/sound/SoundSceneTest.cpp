// The whole engine on its threads, through the facade, played on ALSA's file plugin: what the card
// would have played is read back from the captured WAV file and measured.
#include "sound/SEInterface.h"

#include "sound/MixerThread.h"
#include "sound/StreamerThread.h"

#include "HeldMixerTestSupport.h"
#include "SoundTreeTestSupport.h"

#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace
{
constexpr f64 kRate = 22050.0;
// Stereo frames in one mixed block.
constexpr u64 kBlockFrames = MixerThread::k_BlockSamples / 2;

struct Wav
{
    u32 rate = 0;
    u32 channels = 0;
    std::vector<s16> samples;
};

// A 16-bit PCM WAV file: the rate and channels of its "fmt " chunk and the samples of its "data"
// chunk (to the end of the file, as a capture that was cut short leaves it).
Wav ReadWav(const std::string& bytes)
{
    Wav wav;
    size_t fmt = bytes.find("fmt ");
    size_t data = bytes.find("data");
    if (fmt == std::string::npos || data == std::string::npos || fmt + 24 > bytes.size() ||
        data + 8 > bytes.size())
        return wav;
    u16 channels;
    memcpy(&channels, bytes.data() + fmt + 10, 2);
    memcpy(&wav.rate, bytes.data() + fmt + 12, 4);
    wav.channels = channels;
    wav.samples.resize((bytes.size() - data - 8) / 2);
    memcpy(wav.samples.data(), bytes.data() + data + 8, wav.samples.size() * 2);
    return wav;
}

// One channel of an interleaved stereo capture.
std::vector<f32> Side(const Wav& wav, u32 side)
{
    std::vector<f32> out(wav.samples.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = wav.samples[2 * i + side];
    return out;
}

f64 Rms(const std::vector<f32>& v, f64 from, f64 to)
{
    size_t a = size_t(std::max(0.0, from) * kRate), b = std::min(v.size(), size_t(to * kRate));
    f64 sum = 0;
    for (size_t i = a; i < b; ++i)
        sum += f64(v[i]) * v[i];
    return b > a ? std::sqrt(sum / f64(b - a)) : 0.0;
}

// The amplitude of the sine at hz in [from, to) seconds (Goertzel).
f64 Amplitude(const std::vector<f32>& v, f64 hz, f64 from, f64 to)
{
    size_t a = size_t(std::max(0.0, from) * kRate), b = std::min(v.size(), size_t(to * kRate));
    if (b <= a)
        return 0.0;
    const f64 w = 2.0 * 3.14159265358979 * hz / kRate;
    const f64 c = 2.0 * std::cos(w);
    f64 s1 = 0, s2 = 0;
    for (size_t i = a; i < b; ++i)
    {
        const f64 s0 = v[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const f64 power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2.0 * std::sqrt(std::max(0.0, power)) / f64(b - a);
}

// The amplitude of the sine at hz in [from, to) as most of its 40 ms stretches show it (their
// median): a stretch that a starved mixer dropped, silent, does not pull it down.
f64 SteadyAmplitude(const std::vector<f32>& v, f64 hz, f64 from, f64 to)
{
    std::vector<f64> parts;
    for (f64 t = from; t + 0.04 <= to + 1e-9; t += 0.02)
        parts.push_back(Amplitude(v, hz, t, t + 0.04));
    if (parts.empty())
        return 0.0;
    std::nth_element(parts.begin(), parts.begin() + ptrdiff_t(parts.size() / 2), parts.end());
    return parts[parts.size() / 2];
}

// The lowest amplitude of the sine at hz over the 40 ms stretches of [from, to), 10 ms apart, in
// which the sine at besideHz, playing throughout, holds at least besideLevel: a gap in the one
// sound, even of one block, pulls a stretch well down, while blocks the output lost as a whole
// (a mixer or card that a loaded machine held up) take both sounds and are passed over.
// `measured` is how many stretches counted.
f64 LowestAmplitudeBeside(const std::vector<f32>& v, f64 hz, f64 from, f64 to, f64 besideHz, f64 besideLevel,
                          u32& measured)
{
    f64 lowest = -1.0;
    measured = 0;
    for (f64 t = from; t + 0.04 <= to + 1e-9; t += 0.01)
    {
        if (Amplitude(v, besideHz, t, t + 0.04) < besideLevel)
            continue;
        const f64 a = Amplitude(v, hz, t, t + 0.04);
        lowest = lowest < 0.0 ? a : std::min(lowest, a);
        ++measured;
    }
    return std::max(lowest, 0.0);
}

// The first time from `from` on at which the sine at hz holds at least half its amplitude over
// 20 ms; -1 when it never does.
f64 Onset(const std::vector<f32>& v, f64 hz, f64 amplitude, f64 from)
{
    for (f64 t = from; t + 0.02 < f64(v.size()) / kRate; t += 0.002)
        if (Amplitude(v, hz, t, t + 0.02) >= 0.5 * amplitude)
            return t;
    return -1.0;
}

// Speech from the speech synthesiser: mono 16-bit at 22050 Hz.
test::Pcm Speech(const test::TempFolder& folder)
{
    const std::string file = folder.File("speech.wav");
    test::ToolRun run =
        test::RunTool("espeak-ng", {"-w", file, "The gate is open. Archers, to the wall."},
                      test::WithSoundRuntimeIn(folder.Path()));
    EXPECT_EQ(run.status, 0) << run.output;
    Wav wav = ReadWav(folder.Read("speech.wav"));
    EXPECT_EQ(wav.rate, 22050u);
    EXPECT_EQ(wav.channels, 1u);
    test::Pcm pcm(wav.samples.begin(), wav.samples.end());
    return pcm;
}

// A rising sweep: no stretch of it sounds like another, so a block played twice shows.
test::Pcm Sweep(f64 fromHz, f64 toHz, f64 seconds, f32 amplitude)
{
    test::Pcm pcm(size_t(seconds * kRate));
    f64 phase = 0.0;
    for (size_t i = 0; i < pcm.size(); ++i)
    {
        pcm[i] = amplitude * f32(std::sin(phase));
        phase += 2.0 * 3.14159265358979 * (fromHz + (toHz - fromHz) * f64(i) / f64(pcm.size())) / kRate;
    }
    return pcm;
}

// The frequency of v in [from, to) seconds from its rising zero crossings, and the mean time of
// those crossings; false with fewer than three, or where the crossings break off (a gap).
bool Frequency(const std::vector<f32>& v, f64 from, f64 to, f64& when, f64& hz)
{
    const size_t a = size_t(std::max(0.0, from) * kRate) + 1, b = std::min(v.size(), size_t(to * kRate));
    std::vector<f64> crossings;
    for (size_t i = a; i < b; ++i)
        // Strictly: sound cut off into silence is no crossing.
        if (v[i - 1] < 0.0f && v[i] > 0.0f)
            crossings.push_back(f64(i - 1) + f64(v[i - 1]) / f64(v[i - 1] - v[i]));
    if (crossings.size() < 3)
        return false;
    const f64 period = (crossings.back() - crossings.front()) / f64(crossings.size() - 1);
    for (size_t i = 1; i < crossings.size(); ++i)
        if (crossings[i] - crossings[i - 1] > 1.5 * period)
            return false;
    hz = kRate / period;
    f64 sum = 0.0;
    for (f64 at : crossings)
        sum += at;
    when = sum / f64(crossings.size()) / kRate;
    return true;
}

class SoundScene : public ::testing::Test
{
protected:
    void TearDown() override
    {
        MixerThread::SetStepHook(nullptr);
        if (SEInterface::Exists())
            SEInterface::Destroy();
    }
    // The engine with 32 voices on the capture device, into a new capture.
    void StartEngine()
    {
        std::remove(m_alsa.File("capture.wav").c_str());
        m_options = std::make_unique<test::ScopedRunOptions>("test -alsadevice capture");
        ASSERT_TRUE(SEInterface::Create("FDAudio", this, true, true));
        ASSERT_TRUE(
            SEInterface::Instance().SetMode(se::DeviceMode{16, 2, 22050, 8, 128}, se::DeviceSettings{1, 32}));
    }
    // Keeps the facade updated, as a game's frame loop would, for `blocks` blocks of the card's
    // held clock, each followed by the mixer and then by `settled`, what else the block waits for.
    void PlayBlocks(u32 blocks, const std::function<void()>& settled = {})
    {
        for (u32 i = 0; i < blocks; ++i)
        {
            ASSERT_TRUE(m_mixer->Step());
            if (settled)
            {
                ASSERT_NO_FATAL_FAILURE(settled());
            }
            SEInterface::Instance().Update(f32(kBlockFrames / kRate));
        }
    }
    static u64 Frames(f64 seconds) { return u64(seconds * kRate); }

    const test::TempFolder& m_alsa = test::AlsaCaptureFolder();
    test::EngineTree m_tree;
    std::unique_ptr<test::ScopedRunOptions> m_options;
    // Held from before the engine starts by the tests that play on the card's held clock.
    std::optional<test::HeldSoundClock> m_clock;
    std::optional<test::HeldMixer> m_mixer;
};

TEST_F(SoundScene, ToneSpeechAndLoopArePlayedOnTimeAtTheirLevels)
{
    // A looping hum, a tone, and streamed speech, each coded as the engine's files hold them.
    m_tree.WriteSample("hum", test::Tone(150.0f, 0.5f, 4000.0f), "loopCount = 0\n");
    m_tree.WriteSample("tone", test::Tone(1000.0f, 1.0f, 8000.0f), "");
    const test::Pcm speech = Speech(m_tree.Folder());
    m_tree.WriteSample("speech", speech, "source = ST_Stream\n");
    // Loaded before the output starts, so that the first sound comes as soon as the engine runs.
    SEInterface::PatchRef hum, tone, voice;
    Inventory::Load(hum, "hum");
    Inventory::Load(tone, "tone");
    Inventory::Load(voice, "speech");
    ASSERT_TRUE(hum.IsValid() && tone.IsValid() && voice.IsValid());
    ASSERT_TRUE(voice.Get()->GetSample(0).Get()->IsStreaming());
    // On the card's held clock: the card waits for the mixer, so what is heard does not depend on
    // how fast the machine runs the engine's threads.
    m_clock.emplace();
    m_mixer.emplace(*m_clock, true);
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    ASSERT_TRUE(m_mixer->Started());
    SEInterface& se = SEInterface::Instance();
    se.SetListenerOrientation(Math::Vector3f(0.0f, 0.0f, 1.0f), Math::Vector3f(0.0f, 1.0f, 0.0f));

    // The streamer answers on its own thread, which the card does not wait for: before each block
    // the window after the one the speech plays in is waited for, as a streamer that keeps up has
    // it. The speech's blocks are counted from the block that takes its request, which mixes none
    // of it; the one counted is a block behind the one last mixed, so the window waited for has
    // always been asked for.
    const FDASndSample* speechData = voice.Get()->GetSample(0).Get()->GetData();
    ASSERT_TRUE(speechData);
    const u32 window = StreamerThread::BlocksPerWindow(speechData->GetByteRate());
    ASSERT_GT(window, 4u);
    ASSERT_GT(speechData->GetNumBlocks(), window) << "long enough to need more than its first window";
    std::optional<u32> speechSteps;
    const auto streamed = [&]
    {
        if (!speechSteps || ++*speechSteps < 3)
            return;
        const u32 next = ((*speechSteps - 3) / window + 1) * window;
        if (next < speechData->GetNumBlocks())
        {
            ASSERT_TRUE(test::WaitFor([&] { return speechData->GetBlock(next) != nullptr; }))
                << "the streamer never read the window at block " << next;
        }
    };
    const auto play = [&](u32 blocks) { PlayBlocks(blocks, streamed); };
    const auto playUntil = [&](u64 frames)
    {
        while (MixerThread::GetFramesPlayed() < frames)
            ASSERT_NO_FATAL_FAILURE(play(1));
    };
    // The output settles at ten blocks ahead of the card within two blocks: the hum starts once it
    // has, as the tone does.
    ASSERT_NO_FATAL_FAILURE(play(4));

    // Each request is placed in the output's own time, the frames the card had played as the mixer
    // saw them (the capture's frame count too): from the count just before the call to the count
    // once the mixer has taken the request, in the block after it. A sound the mixer places late or
    // early in the output falls outside that span.
    struct Asked
    {
        u64 before = 0, taken = 0;
    };
    const auto request = [&](const std::function<bool()>& call)
    {
        Asked asked;
        asked.before = MixerThread::GetFramesPlayed();
        EXPECT_TRUE(call());
        play(1);
        asked.taken = MixerThread::GetFramesPlayed();
        return asked;
    };
    int toneEnded = 0, speechEnded = 0;
    se::SoundHandle humHandle;
    const Asked humAsked = request(
        [&]
        {
            humHandle = se.Play(hum, 1.0f, 0.0f, nullptr, 0);
            return humHandle.IsValid();
        });
    // The hum alone for over half a second of what is heard.
    ASSERT_NO_FATAL_FAILURE(playUntil(humAsked.taken + Frames(0.6)));
    se::SoundHandle toneHandle;
    const Asked toneAsked = request(
        [&]
        {
            toneHandle = se.Play(
                tone, 1.0f, 0.0f, [&] { ++toneEnded; }, 0);
            return toneHandle.IsValid();
        });
    // Past the tone's second and the blocks it starts after, and far enough on that the speech
    // cannot be heard in the quarter second after the tone.
    ASSERT_NO_FATAL_FAILURE(playUntil(toneAsked.taken + Frames(1.35)));
    EXPECT_EQ(toneEnded, 1) << "the tone's callback came once it had ended";
    const u64 speechCalled = MixerThread::GetFramesPlayed();
    se::SoundHandle speechHandle = se.Play(
        voice, 1.0f, 0.0f, [&] { ++speechEnded; }, 0);
    ASSERT_TRUE(speechHandle.IsValid());
    speechSteps = 0;
    const f64 speechSeconds = f64(speech.size()) / kRate;
    // Where the speech has surely started in what is heard.
    const u64 speechHeard = speechCalled + (MixerThread::k_TargetBlocks + 3) * kBlockFrames;
    // The streamed speech is held within 0.1 s of its request, in the output's time, and the timer
    // period by which the count may trail the request.
    constexpr u64 kHoldBound = u64(0.1 * kRate) + u64(MixerThread::k_TimerPeriodMs * kRate / 1000) + 1;
    u64 lastUnheld = speechCalled;
    bool speechHeld = false;
    while (!speechHeld && MixerThread::GetFramesPlayed() < speechCalled + Frames(speechSeconds))
    {
        const u64 looked = MixerThread::GetFramesPlayed();
        speechHeld = se.GetNumLockedResources() == 1u;
        if (!speechHeld)
        {
            lastUnheld = looked;
            ASSERT_NO_FATAL_FAILURE(play(1));
        }
    }
    EXPECT_TRUE(speechHeld) << "the streamed speech is held while it plays";
    EXPECT_LE(lastUnheld, speechCalled + kHoldBound)
        << "the streamed speech is held 0.1 s after the request: still not held "
        << f64(lastUnheld - speechCalled) / kRate << " s after it";
    // The hum is stopped past the quarter second after the speech in which it is measured.
    ASSERT_NO_FATAL_FAILURE(playUntil(speechHeard + Frames(speechSeconds + 0.3)));
    EXPECT_EQ(speechEnded, 1);
    EXPECT_TRUE(se.IsPlaying(humHandle)) << "the loop plays on";
    se.Stop(humHandle, 0.0f);
    // Half a second of what is heard after the stop: the silence at the capture's end.
    ASSERT_NO_FATAL_FAILURE(play(u32(Frames(0.5) / kBlockFrames)));
    EXPECT_EQ(se.GetNumActiveSounds(), 0u);
    EXPECT_EQ(se.GetNumLockedResources(), 0u);
    hum.Reset();
    tone.Reset();
    voice.Reset();
    SEInterface::Destroy();

    const Wav wav = ReadWav(m_alsa.Read("capture.wav"));
    ASSERT_EQ(wav.rate, 22050u);
    ASSERT_EQ(wav.channels, 2u);
    const std::vector<f32> left = Side(wav, 0), right = Side(wav, 1);
    const f64 captured = f64(left.size()) / kRate;
    const f64 speechOn = f64(speechHeard) / kRate;
    EXPECT_GT(captured, speechOn + speechSeconds + 0.75);

    // Where a request's sound starts in what was heard, in frames: the mixer takes it in a timer
    // period, after topping the output up to its target of blocks ahead of the card, and its sound
    // starts in the first block mixed after that: at least the target less one block past the count
    // before the request, and at most the target and two blocks (the card's own and the mixer's
    // rounding) past the count once it was taken. The onset is found up to 20 ms early.
    const auto expectPlacedAsAsked = [&](f64 onset, const Asked& asked, const char* what)
    {
        const f64 at = onset * kRate;
        EXPECT_GE(at + 0.02 * kRate, f64(asked.before) + (MixerThread::k_TargetBlocks - 1) * kBlockFrames)
            << what << " starts too early: " << (at - f64(asked.before)) / kRate << " s after the request";
        EXPECT_LE(at, f64(asked.taken) + (MixerThread::k_TargetBlocks + 2) * kBlockFrames)
            << what << " starts too late: " << (at - f64(asked.taken)) / kRate << " s after it was taken";
        RecordProperty(std::string(what) + "_after_request_s",
                       std::to_string((at - f64(asked.before)) / kRate));
        RecordProperty(std::string(what) + "_after_taken_s", std::to_string((at - f64(asked.taken)) / kRate));
    };
    const f64 t0 = Onset(left, 150.0, 4000.0, 0.0);
    ASSERT_GE(t0, 0.0);
    expectPlacedAsAsked(t0, humAsked, "hum");
    // Hum alone: its level and frequency, on both sides.
    EXPECT_NEAR(Rms(left, t0 + 0.1, t0 + 0.45), 4000.0 / std::sqrt(2.0), 300.0);
    EXPECT_NEAR(Rms(right, t0 + 0.1, t0 + 0.45), 4000.0 / std::sqrt(2.0), 300.0);
    EXPECT_NEAR(SteadyAmplitude(left, 150.0, t0 + 0.1, t0 + 0.45), 4000.0, 400.0);
    // The tone: on time, at its level and frequency, for its one second.
    const f64 toneOn = Onset(left, 1000.0, 8000.0, t0);
    ASSERT_GT(toneOn, 0.0);
    expectPlacedAsAsked(toneOn, toneAsked, "tone");
    EXPECT_NEAR(SteadyAmplitude(left, 1000.0, toneOn + 0.1, toneOn + 0.9), 8000.0, 600.0);
    EXPECT_NEAR(SteadyAmplitude(right, 1000.0, toneOn + 0.1, toneOn + 0.9), 8000.0, 600.0);
    // And without a gap: over every stretch of it that carried the hum beneath.
    u32 measured = 0;
    const f64 lowestTone =
        LowestAmplitudeBeside(left, 1000.0, toneOn + 0.03, toneOn + 0.97, 150.0, 0.85 * 4000.0, measured);
    EXPECT_GT(measured, 45u) << "most of the tone's 91 stretches carried the hum";
    EXPECT_GT(lowestTone, 8000.0 - 1200.0) << "no stretch of the tone is missing";
    EXPECT_LT(Amplitude(left, 1000.0, toneOn + 1.05, toneOn + 1.25), 400.0) << "ended after one second";
    EXPECT_NEAR(Amplitude(left, 1000.0, toneOn + 0.9, toneOn + 0.98), 8000.0, 1600.0) << "and not before";
    // The speech, streamed: as loud as the synthesiser made it, while the hum goes on beneath
    // (from once it has surely started).
    const f64 speechRms = Rms(speech, 0.0, speechSeconds);
    const f64 withHum = std::sqrt(speechRms * speechRms + 4000.0 * 4000.0 / 2.0);
    EXPECT_NEAR(Rms(left, speechOn + 0.05, speechOn + speechSeconds - 0.3), withHum, withHum * 0.2);
    // The loop still at its level after the speech (the best 40 ms: a pass boundary breaks the phase).
    f64 humAfter = 0.0;
    for (f64 t = speechOn + speechSeconds + 0.05; t < speechOn + speechSeconds + 0.25; t += 0.01)
        humAfter = std::max(humAfter, Amplitude(left, 150.0, t, t + 0.04));
    EXPECT_NEAR(humAfter, 4000.0, 400.0);
    // The measurements, for the record (--gtest_output=xml).
    RecordProperty("hum_onset_s", std::to_string(t0));
    RecordProperty("hum_rms", std::to_string(Rms(left, t0 + 0.1, t0 + 0.45)));
    RecordProperty("hum_150hz_amplitude", std::to_string(SteadyAmplitude(left, 150.0, t0 + 0.1, t0 + 0.45)));
    RecordProperty("tone_delay_s", std::to_string(toneOn - t0));
    RecordProperty("tone_requested_s", std::to_string(f64(toneAsked.before) / kRate));
    RecordProperty("tone_lowest_1000hz_amplitude", std::to_string(lowestTone));
    RecordProperty("tone_stretches_measured", std::to_string(measured));
    RecordProperty("tone_1000hz_amplitude",
                   std::to_string(SteadyAmplitude(left, 1000.0, toneOn + 0.1, toneOn + 0.9)));
    RecordProperty("speech_rms", std::to_string(Rms(left, speechOn + 0.05, speechOn + speechSeconds - 0.1)));
    RecordProperty("speech_rms_expected", std::to_string(withHum));
    RecordProperty("speech_unheld_at_most_s", std::to_string(f64(lastUnheld - speechCalled) / kRate));
    RecordProperty("hum_after_speech_amplitude", std::to_string(humAfter));
    // Silence once everything has stopped.
    EXPECT_LT(Rms(left, captured - 0.2, captured), 50.0);
    for (s16 s : wav.samples)
        ASSERT_LT(std::abs(s), 32767) << "nothing clipped";
}

TEST_F(SoundScene, StarvedMixerDropsWhatIsLateAndNoBlockIsHeardTwice)
{
    m_tree.WriteSample("sweep", Sweep(300.0, 1500.0, 3.0, 8000.0f), "");
    SEInterface::PatchRef sweep;
    Inventory::Load(sweep, "sweep");
    ASSERT_TRUE(sweep.IsValid());
    m_clock.emplace();
    m_mixer.emplace(*m_clock, true);
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    ASSERT_TRUE(m_mixer->Started());
    SEInterface& se = SEInterface::Instance();
    test::MixerStall stall;

    int ended = 0;
    ASSERT_TRUE(se.Play(
                      sweep, 1.0f, 0.0f, [&] { ++ended; }, 0)
                    .IsValid());
    // Twice the mixer misses 12 blocks (139 ms) of the card: the ten blocks (116 ms) it wrote
    // ahead play, and the card passes its write position; short of a whole turn of the ring (16
    // blocks, the one at the card's write cursor included), after which the blocks written ahead
    // would come round again.
    constexpr u32 kStallBlocks = 12;
    const auto starve = [&]
    {
        ASSERT_TRUE(stall.Hold());
        ASSERT_TRUE(m_mixer->Move(kStallBlocks));
        stall.Release();
    };
    ASSERT_NO_FATAL_FAILURE(PlayBlocks(69));
    ASSERT_NO_FATAL_FAILURE(starve());
    ASSERT_NO_FATAL_FAILURE(PlayBlocks(155 - 69 - kStallBlocks));
    ASSERT_NO_FATAL_FAILURE(starve());
    ASSERT_NO_FATAL_FAILURE(PlayBlocks(310 - 155 - kStallBlocks));
    EXPECT_EQ(ended, 1);
    sweep.Reset();
    SEInterface::Destroy();

    const Wav wav = ReadWav(m_alsa.Read("capture.wav"));
    ASSERT_EQ(wav.channels, 2u);
    // Every block the card played with sound in it, once.
    constexpr size_t kBlockValues = 512;
    std::set<std::vector<s16>> heard;
    u32 blocks = 0, repeated = 0;
    for (size_t at = 0; at + kBlockValues <= wav.samples.size(); at += kBlockValues)
    {
        std::vector<s16> block(wav.samples.begin() + ptrdiff_t(at),
                               wav.samples.begin() + ptrdiff_t(at + kBlockValues));
        if (std::all_of(block.begin(), block.end(), [](s16 v) { return v == 0; }))
            continue;
        ++blocks;
        repeated += !heard.insert(std::move(block)).second;
    }
    EXPECT_GT(blocks, 200u);
    EXPECT_EQ(repeated, 0u);
    // Each loud stretch of 20 ms against the moment of the sweep its frequency names: in time,
    // every stretch is heard at the same offset from the sweep's start, and nothing after its end.
    const std::vector<f32> left = Side(wav, 0);
    const f64 loud = 0.5 * 8000.0 / std::sqrt(2.0);
    std::vector<f64> offsets;
    f64 lastLoud = 0.0;
    for (f64 t = 0.0; t + 0.02 <= f64(left.size()) / kRate; t += 0.01)
    {
        f64 when = 0.0, hz = 0.0;
        if (Rms(left, t, t + 0.02) < loud || !Frequency(left, t, t + 0.02, when, hz))
            continue;
        lastLoud = t + 0.02;
        // The first and last blocks of a sound do not hold its frequency yet.
        const f64 moment = (hz - 300.0) * 3.0 / 1200.0;
        if (moment > 0.05 && moment < 2.95)
            offsets.push_back(when - moment);
    }
    ASSERT_GT(offsets.size(), 230u) << "most of the sweep was heard";
    std::vector<f64> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const f64 offset = sorted[sorted.size() / 2];
    u32 late = 0;
    for (f64 o : offsets)
        late += std::abs(o - offset) > 0.025;
    EXPECT_EQ(late, 0u) << "every stretch in time; from " << sorted.front() - offset << " to "
                        << sorted.back() - offset << " s";
    EXPECT_LT(lastLoud, offset + 3.0 + 0.03) << "ends on time";
    // Some 20 ms stretches within the sweep were silent: what came late was dropped.
    const size_t stretches = size_t(2.9 / 0.01);
    EXPECT_GE(stretches, offsets.size() + 2);
    RecordProperty("sweep_offset_spread_s", std::to_string(sorted.back() - sorted.front()));
    RecordProperty("sweep_silent_stretches", std::to_string(long(stretches) - long(offsets.size())));
}
} // namespace
