// The whole engine on its threads, through the facade, played on ALSA's file plugin: what the card
// would have played is read back from the captured WAV file and measured.
#include "sound/SEInterface.h"

#include "sound/MixerThread.h"

#include "SoundTreeTestSupport.h"

#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr f64 kRate = 22050.0;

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

// A 3D patch at full volume to 1 000 units, and where the scene plays it: to the right of a
// listener facing along z, so that it is heard on the right alone and the difference of the sides
// holds it alone, whatever plays in the middle.
const char* const kBeside =
    "type3D = S3_Cone\n"
    "envelope = {{distance = 0, volume = 1}, {distance = 1, volume = 1}, {distance = "
    "1000, volume = 1}, {distance = 2000, volume = 1}, {distance = 3000, volume = 1}}\n";
const Math::Vector3f kBesidePosition(-50.0f, 0.0f, 0.0f);

// The right side less the left.
std::vector<f32> SideDifference(const std::vector<f32>& left, const std::vector<f32>& right)
{
    std::vector<f32> out(std::min(left.size(), right.size()));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = right[i] - left[i];
    return out;
}

// Speech from the speech synthesiser: mono 16-bit at 22050 Hz.
test::Pcm Speech(const test::TempFolder& folder)
{
    const std::string file = folder.File("speech.wav");
    test::ToolRun run =
        test::RunTool("espeak-ng", "-w '" + file + "' 'The gate is open. Archers, to the wall.'");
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

// Milliseconds the mixer thread is to sleep at its next timer period.
std::atomic<u32> s_stallMs{0};

void StallOnce()
{
    if (const u32 ms = s_stallMs.exchange(0))
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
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
    // Keeps the facade updated, as a game's frame loop would, until `seconds` after `start`.
    void RunUntil(Clock::time_point start, f64 seconds)
    {
        const auto end =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<f64>(seconds));
        while (Clock::now() < end)
        {
            SEInterface::Instance().Update(0.01f);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const test::TempFolder& m_alsa = test::AlsaCaptureFolder();
    test::EngineTree m_tree;
    std::unique_ptr<test::ScopedRunOptions> m_options;
};

TEST_F(SoundScene, ToneSpeechAndLoopArePlayedOnTimeAtTheirLevels)
{
    // A looping hum, a tone, and streamed speech, each coded as the engine's files hold them.
    m_tree.WriteSample("hum", test::Tone(150.0f, 0.5f, 4000.0f), "loopCount = 0\n");
    m_tree.WriteSample("tone", test::Tone(1000.0f, 1.0f, 8000.0f), "");
    const test::Pcm speech = Speech(m_tree.Folder());
    ASSERT_GT(speech.size(), 22050u * 3 / 2) << "long enough to need more than its first window";
    m_tree.WriteSample("speech", speech, "source = ST_Stream\n");
    // Marks, to one side, of when the speech was asked for and when it was seen held.
    m_tree.WriteSample("asked", test::Tone(2000.0f, 0.1f, 4000.0f), kBeside);
    m_tree.WriteSample("held", test::Tone(3000.0f, 0.1f, 4000.0f), kBeside);
    // Loaded before the output starts, so that the first sound comes as soon as the engine runs.
    SEInterface::PatchRef hum, tone, voice, asked, held;
    Inventory::Load(hum, "hum");
    Inventory::Load(tone, "tone");
    Inventory::Load(voice, "speech");
    Inventory::Load(asked, "asked");
    Inventory::Load(held, "held");
    ASSERT_TRUE(hum.IsValid() && tone.IsValid() && voice.IsValid() && asked.IsValid() && held.IsValid());
    ASSERT_TRUE(voice.Get()->GetSample(0).Get()->IsStreaming());
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    // The capture starts with the engine: how late the test thread asks for the hum is measured from
    // here, so that a loaded machine holding the thread up does not count against the engine.
    const Clock::time_point engineUp = Clock::now();
    SEInterface& se = SEInterface::Instance();
    se.SetListenerOrientation(Math::Vector3f(0.0f, 0.0f, 1.0f), Math::Vector3f(0.0f, 1.0f, 0.0f));
    // The output starts ten blocks past the block after the write cursor and settles at ten
    // ahead of the play cursor within two blocks: the hum starts once it has, as the tone does.
    RunUntil(Clock::now(), 0.05);

    int toneEnded = 0, speechEnded = 0;
    const Clock::time_point start = Clock::now();
    // When each request was made, to compare with when it was heard.
    auto since = [&] { return std::chrono::duration<f64>(Clock::now() - start).count(); };
    const f64 humAsked = std::chrono::duration<f64>(start - engineUp).count() + since();
    se::SoundHandle humHandle = se.Play(hum, 1.0f, 0.0f, nullptr, 0);
    // Each request between the moments before and after its call: a loaded machine may hold the
    // calling thread up on either side.
    const f64 humCalled = since();
    ASSERT_TRUE(humHandle.IsValid());
    RunUntil(start, 0.5);
    const f64 toneCall = since();
    se::SoundHandle toneHandle = se.Play(
        tone, 1.0f, 0.0f, [&] { ++toneEnded; }, 0);
    const f64 toneCalled = since();
    ASSERT_TRUE(toneHandle.IsValid());
    RunUntil(start, 1.8);
    EXPECT_EQ(toneEnded, 1) << "the tone's callback came once it had ended";
    const f64 speechCall = since();
    ASSERT_TRUE(se.Play3D(asked, kBesidePosition, 1.0f, 0.0f, nullptr, 0).IsValid());
    se::SoundHandle speechHandle = se.Play(
        voice, 1.0f, 0.0f, [&] { ++speechEnded; }, 0);
    ASSERT_TRUE(speechHandle.IsValid());
    const f64 speechSeconds = f64(speech.size()) / kRate;
    // Updated as often as the machine lets it until the speech is seen held, which is marked at
    // once: where the mark is heard against the request's says when the hold took effect.
    bool speechHeld = false;
    while (!speechHeld && since() < speechCall + speechSeconds)
    {
        se.Update(0.001f);
        speechHeld = se.GetNumLockedResources() == 1u;
        if (!speechHeld)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(speechHeld) << "the streamed speech is held while it plays";
    if (speechHeld)
    {
        ASSERT_TRUE(se.Play3D(held, kBesidePosition, 1.0f, 0.0f, nullptr, 0).IsValid());
    }
    RunUntil(start, 1.8 + speechSeconds + 0.3);
    EXPECT_EQ(speechEnded, 1);
    EXPECT_TRUE(se.IsPlaying(humHandle)) << "the loop plays on";
    se.Stop(humHandle, 0.0f);
    RunUntil(start, 1.8 + speechSeconds + 0.8);
    EXPECT_EQ(se.GetNumActiveSounds(), 0u);
    EXPECT_EQ(se.GetNumLockedResources(), 0u);
    hum.Reset();
    tone.Reset();
    voice.Reset();
    asked.Reset();
    held.Reset();
    SEInterface::Destroy();
#if defined(ES_TSAN)
    // Under ThreadSanitizer the engine's threads run many times slower than the card plays, and a
    // late mixer leaves the card replaying older blocks: the scene above runs for its races, and
    // what was heard is measured only in builds that keep up with the card.
    GTEST_SKIP() << "what was heard is not measured under ThreadSanitizer";
#endif

    const Wav wav = ReadWav(m_alsa.Read("capture.wav"));
    ASSERT_EQ(wav.rate, 22050u);
    ASSERT_EQ(wav.channels, 2u);
    const std::vector<f32> left = Side(wav, 0), right = Side(wav, 1);
    const f64 captured = f64(left.size()) / kRate;
    EXPECT_GT(captured, 1.8 + speechSeconds + 0.5);

    // The hum's first sound is the scene's time 0: the output runs about 116 ms behind the calls.
    const f64 t0 = Onset(left, 150.0, 4000.0, 0.0);
    ASSERT_GE(t0, 0.0);
    EXPECT_LT(t0 - humAsked, 0.5) << "sound starts promptly";
    // Hum alone: its level and frequency, on both sides.
    EXPECT_NEAR(Rms(left, t0 + 0.1, t0 + 0.45), 4000.0 / std::sqrt(2.0), 300.0);
    EXPECT_NEAR(Rms(right, t0 + 0.1, t0 + 0.45), 4000.0 / std::sqrt(2.0), 300.0);
    EXPECT_NEAR(SteadyAmplitude(left, 150.0, t0 + 0.1, t0 + 0.45), 4000.0, 400.0);
    // The tone: on time, at its level and frequency, for its one second.
    const f64 toneOn = Onset(left, 1000.0, 8000.0, t0);
    ASSERT_GT(toneOn, 0.0);
    // Within a timer period or two of the request's own delay after the hum's.
    EXPECT_GE(toneOn - t0, toneCall - humCalled - 0.03);
    EXPECT_LE(toneOn - t0, toneCalled + 0.03);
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
    // The speech, streamed: as loud as the synthesiser made it, while the hum goes on beneath.
    const f64 speechOn = t0 + speechCall;
    const f64 speechRms = Rms(speech, 0.0, speechSeconds);
    const f64 withHum = std::sqrt(speechRms * speechRms + 4000.0 * 4000.0 / 2.0);
    EXPECT_NEAR(Rms(left, speechOn + 0.05, speechOn + speechSeconds - 0.1), withHum, withHum * 0.2);
    // The speech held within 0.1 s of the request: the marks of both went the same way to the card,
    // on the right alone, where the difference of the sides shows nothing else.
    const std::vector<f32> beside = SideDifference(left, right);
    const f64 askedOn = Onset(beside, 2000.0, 4000.0, t0);
    const f64 heldOn = Onset(beside, 3000.0, 4000.0, t0);
    ASSERT_GT(askedOn, 0.0);
    ASSERT_GT(heldOn, 0.0);
    EXPECT_GE(heldOn, askedOn);
    EXPECT_LE(heldOn - askedOn, 0.1) << "the streamed speech is held 0.1 s after the request";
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
    RecordProperty("tone_requested_s", std::to_string(toneCall));
    RecordProperty("tone_lowest_1000hz_amplitude", std::to_string(lowestTone));
    RecordProperty("tone_stretches_measured", std::to_string(measured));
    RecordProperty("tone_1000hz_amplitude",
                   std::to_string(SteadyAmplitude(left, 1000.0, toneOn + 0.1, toneOn + 0.9)));
    RecordProperty("speech_rms", std::to_string(Rms(left, speechOn + 0.05, speechOn + speechSeconds - 0.1)));
    RecordProperty("speech_rms_expected", std::to_string(withHum));
    RecordProperty("speech_held_after_s", std::to_string(heldOn - askedOn));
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
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    SEInterface& se = SEInterface::Instance();
    MixerThread::SetStepHook(&StallOnce);

    int ended = 0;
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(se.Play(
                      sweep, 1.0f, 0.0f, [&] { ++ended; }, 0)
                    .IsValid());
    // Twice the mixer misses a timer period and 110 ms: the ten blocks (116 ms) it wrote ahead
    // play, and the card passes its write position; well short of a whole turn of the ring
    // (186 ms), after which the blocks written ahead would come round again.
    RunUntil(start, 0.8);
    s_stallMs = 110;
    RunUntil(start, 1.8);
    s_stallMs = 110;
    RunUntil(start, 3.6);
    EXPECT_EQ(ended, 1);
    MixerThread::SetStepHook(nullptr);
    sweep.Reset();
    SEInterface::Destroy();
    EXPECT_EQ(s_stallMs.load(), 0u) << "the mixer stalled both times";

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
