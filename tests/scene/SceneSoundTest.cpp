// The gunner's events heard: the host's sound service built on the engine's own facade plays the
// looping hum of the "shot" event through the audio device onto ALSA's file plugin, while the
// frames run on the card's clock; what the card would have played is read back from the captured file.
#include "GunnerSceneSupport.h"
#include "sound/HeldMixerTestSupport.h"
#include "sound/SEInterface.h"
#include "sound/SoundTreeTestSupport.h"
#include "support/AlsaCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>

namespace
{
constexpr f64 kRate = 22050.0;

// A host's sound manager: every slot forwards to the facade.
class FacadeSounds : public se::SoundManagerInterface
{
public:
    FacadeSounds() { SetInstance(this); }
    ~FacadeSounds() override = default;
    static SEInterface& F() { return SEInterface::Instance(); }
    void Precache(const char* patchName, const char* context) override
    {
        F().PreloadPatch(patchName, context);
    }
    PatchRef GetPatch(const char* patchName) override
    {
        PatchRef ref;
        if (F().IsValidPatch(patchName))
            Inventory::Load(ref, patchName);
        return ref;
    }
    se::SoundHandle Play3D(PatchRef patch, const Math::Vector3f& position, const Callback& callback) override
    {
        return F().Play3D(patch, position, 1.0f, 0.0f, callback, 0);
    }
    se::SoundHandle Play(PatchRef patch, const Callback& callback) override
    {
        return F().Play(patch, 1.0f, 0.0f, callback, 0);
    }
    void Stop(se::SoundHandle handle, f32 fadeTime) override
    {
        ++stops;
        F().Stop(handle, fadeTime);
    }
    void Pause(se::SoundHandle handle, f32 fadeTime) override { F().Pause(handle, fadeTime); }
    void SetPosition(se::SoundHandle handle, const Math::Vector3f& position) override
    {
        if (F().SetPosition(handle, position))
            moves.push_back(position);
    }
    void Resume(se::SoundHandle handle, f32 fadeTime) override { F().Resume(handle, fadeTime); }
    void SetVelocity(se::SoundHandle handle, const Math::Vector3f& velocity) override
    {
        F().SetVelocity(handle, velocity);
    }
    void SetListenerPosition(const Math::Vector3f& position) override { F().SetListenerPosition(position); }
    void SetListenerOrientation(const Math::Vector3f& a, const Math::Vector3f& b) override
    {
        F().SetListenerOrientation(a, b);
    }
    void SetListenerVelocity(const Math::Vector3f& velocity) override { F().SetListenerVelocity(velocity); }
    void SetVolume(se::SoundHandle handle, f32 volume, f32 duration) override
    {
        F().SetVolume(handle, volume, duration);
    }
    void SetPitch(se::SoundHandle handle, f32 pitch) override { F().SetPitch(handle, pitch); }
    void PauseAll(f32 fadeTime) override { F().PauseAll(fadeTime); }
    void ResumeAll(f32 fadeTime) override { F().ResumeAll(fadeTime); }
    u32 GetNumActiveSounds() override { return F().GetNumActiveSounds(); }
    void Update(f32 elapsedSeconds) override { F().Update(elapsedSeconds); }
    bool IsPlaying(se::SoundHandle handle) override { return F().IsPlaying(handle); }

    std::vector<Math::Vector3f> moves;
    int stops = 0;
};

// The samples of one side of the 16-bit stereo WAV capture.
std::vector<f32> CapturedSide(const std::string& bytes, u32 side)
{
    std::vector<f32> out;
    const size_t data = bytes.find("data");
    if (data == std::string::npos || data + 8 > bytes.size())
        return out;
    const size_t count = (bytes.size() - data - 8) / 4;
    out.resize(count);
    for (size_t i = 0; i < count; ++i)
    {
        s16 v;
        std::memcpy(&v, bytes.data() + data + 8 + 4 * i + 2 * side, 2);
        out[i] = f32(v);
    }
    return out;
}

// The amplitude of the sine at hz in [from, to) seconds (Goertzel).
f64 Amplitude(const std::vector<f32>& v, f64 hz, f64 from, f64 to)
{
    const size_t a = size_t(std::max(0.0, from) * kRate), b = std::min(v.size(), size_t(to * kRate));
    if (b <= a)
        return 0.0;
    const f64 c = 2.0 * std::cos(2.0 * 3.14159265358979 * hz / kRate);
    f64 s1 = 0, s2 = 0;
    for (size_t i = a; i < b; ++i)
    {
        const f64 s0 = v[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2.0 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / f64(b - a);
}

// The first and last sample of each run of windows of 0.02 s in which the sine at hz is louder
// than `loud`, in order.
std::vector<std::pair<size_t, size_t>> HeardRuns(const std::vector<f32>& v, f64 hz, f64 loud)
{
    const size_t window = size_t(0.02 * kRate);
    std::vector<std::pair<size_t, size_t>> runs;
    bool heard = false;
    for (size_t at = 0; at + window <= v.size(); at += window)
    {
        const bool now = Amplitude(v, hz, f64(at) / kRate, f64(at + window) / kRate) > loud;
        if (now && !heard)
            runs.push_back({at, at + window});
        else if (now)
            runs.back().second = at + window;
        heard = now;
    }
    return runs;
}

class SceneSoundTest : public test::GunnerSceneTest
{
protected:
    const test::TempFolder& m_alsa = test::AlsaCaptureFolder();
};

TEST_F(SceneSoundTest, TheShotsHumIsHeardFromTheEventUntilTheMotionEnds)
{
    // The hum: a 150 Hz tone that loops. The mark: a short 1000 Hz tone that the frame loop plays
    // in the frame of the shot and in the frame the motion ends, so that both frames are heard in
    // the capture beside the hum, on the card's own clock.
    WriteSample("sound/hum.fda", test::Tone(150.0f, 0.5f, 6000.0f));
    WriteSample("sound/mark.fda", test::Tone(1000.0f, 0.1f, 6000.0f));
    m_folder.Write("snd/sound/mark.vat", "loopCount = 1\n");
    SaveGunner();
    Inventory::Ref<RenderModel> gunner;
    Inventory::Load(gunner, "units\\gunner");
    ASSERT_TRUE(gunner.IsValid());

    se::SoundManagerInterface::SetInstance(nullptr);
    std::remove(m_alsa.File("capture.wav").c_str());
    test::ScopedRunOptions options("test -alsadevice capture");
    // The card plays by its held clock, moved on with the frames, so that what is heard does not
    // depend on how fast the machine runs the engine's threads.
    test::HeldSoundClock clock;
    test::HeldMixer mixer(clock, true);
    int context = 0;
    ASSERT_TRUE(SEInterface::Create("FDAudio", &context, true, true));
    // Gone before the held mixer and clock are, however the test ends.
    struct DestroySound
    {
        ~DestroySound()
        {
            if (SEInterface::Exists())
                SEInterface::Destroy();
        }
    } destroySound;
    ASSERT_TRUE(
        SEInterface::Instance().SetMode(se::DeviceMode{16, 2, 22050, 8, 128}, se::DeviceSettings{1, 32}));
    ASSERT_TRUE(mixer.Started());
    const f32 dt = 1.0f / 32.0f;
    int eventFrame = -1, endFrame = -1;
    {
        FacadeSounds sounds;
        se::SoundManagerInterface::PatchRef mark = sounds.GetPatch("mark");
        ASSERT_TRUE(mark.IsValid());
        RenderModelInstance rmi(gunner, nullptr, false);
        rmi.GetActionState().PlayAction(FindAction(rmi, "fire"));
        constexpr f64 kBlockSeconds = f64(test::HeldSoundClock::k_PeriodFrames) / kRate;
        u32 blocks = 0;
        for (int frame = 0; frame < 64; ++frame)
        {
            // The card plays on to the frame's time, the mixer following it, while the scene runs.
            for (; f64(blocks) * kBlockSeconds < dt * f64(frame + 1); ++blocks)
                ASSERT_TRUE(mixer.Step());
            const size_t updaters = rmi.GetPose().GetEventUpdateCount();
            rmi.Update(dt);
            rmi.BuildPose();
            rmi.UpdatePlayList();
            Fx().Update(dt);
            sounds.Update(dt);
            if (eventFrame < 0 && rmi.GetPose().GetEventUpdateCount() > updaters)
            {
                eventFrame = frame;
                EXPECT_TRUE(sounds.Play(mark, nullptr).IsValid());
            }
            if (endFrame < 0 && sounds.stops > 0)
            {
                endFrame = frame;
                EXPECT_TRUE(sounds.Play(mark, nullptr).IsValid());
            }
        }
        EXPECT_GT(sounds.moves.size(), 10u) << "the facade moved the playing hum";
        EXPECT_EQ(sounds.stops, 1);
        EXPECT_EQ(rmi.GetPose().GetEventUpdateCount(), 0u);
    }
    SEInterface::Destroy();
    gunner.Reset();
    // In scene time: the shot at 0.25 s into the one-second motion, its end 0.75 s later.
    EXPECT_NEAR(eventFrame, 0.25 / dt, 1.0);
    EXPECT_NEAR(endFrame - eventFrame, 0.75 / dt, 1.0);

    const std::vector<f32> left = CapturedSide(m_alsa.Read("capture.wav"), 0);
    ASSERT_GT(left.size(), size_t(1.5 * kRate)) << "two seconds were played";
    const std::vector<std::pair<size_t, size_t>> hum = HeardRuns(left, 150.0, 250.0);
    const std::vector<std::pair<size_t, size_t>> marks = HeardRuns(left, 1000.0, 250.0);
    ASSERT_FALSE(hum.empty()) << "the hum was heard";
    ASSERT_EQ(marks.size(), 2u) << "the frames of the shot and of the end were heard";
    const f64 from = f64(hum.front().first) / kRate, to = f64(hum.back().second) / kRate;
    const f64 shot = f64(marks[0].first) / kRate, end = f64(marks[1].first) / kRate;
    const f64 length = f64(left.size()) / kRate;
    // Both start within a mixer period or two of each other, measured to a window of 0.02 s.
    constexpr f64 kTolerance = 0.06;
    EXPECT_NEAR(from, shot, kTolerance) << "the hum starts in the frame of the shot";
    EXPECT_NEAR(to, end, kTolerance) << "the hum ends in the frame the motion ends";
    EXPECT_LT(Amplitude(left, 150.0, 0.0, from - 0.05), 50.0) << "nothing sounds before the shot";
    EXPECT_GT(Amplitude(left, 150.0, from + 0.1, to - 0.1), 500.0) << "heard while the motion plays on";
    ASSERT_LT(to + 0.4, length) << "the hum ended before the capture did";
    EXPECT_LT(Amplitude(left, 150.0, to + 0.3, length), 50.0) << "silent once the motion ended";
    RecordProperty("hum_start_after_shot_s", std::to_string(from - shot));
    RecordProperty("hum_end_after_motion_s", std::to_string(to - end));
}
} // namespace
