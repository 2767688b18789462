#include "dsound/DSound.h"

#include "support/AlsaCapture.h"
#include "support/HeldSoundClock.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
WAVEFORMATEX Stereo16()
{
    return WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
}

// The samples after the "data" chunk header of a WAV file.
std::vector<s16> WavSamples(const std::string& bytes)
{
    size_t at = bytes.find("data");
    if (at == std::string::npos || at + 8 > bytes.size())
        return {};
    std::vector<s16> samples((bytes.size() - at - 8) / 2);
    if (samples.empty())
        return samples;
    memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
    return samples;
}

// The capture device and a looping ring of 16384 bytes on it, its 8192 values value(0), value(1)
// ...; null when the device, the ring or its lock fails.
IDirectSoundBuffer8* CaptureRing(IDirectSound8*& ds, const std::function<s16(u32)>& value)
{
    ds = nullptr;
    if (FAILED(DirectSoundCreate8("capture", &ds)) || !ds)
        return nullptr;
    WAVEFORMATEX format = Stereo16();
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwBufferBytes = 16384;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer8* buffer = nullptr;
    if (FAILED(ds->CreateSoundBuffer(&desc, &buffer, nullptr)))
        return nullptr;
    void *r1, *r2;
    u32 l1, l2;
    if (FAILED(buffer->Lock(0, 16384, &r1, &l1, &r2, &l2, 0)))
        return nullptr;
    EXPECT_EQ(l1, 16384u);
    EXPECT_EQ(l2, 0u);
    s16* pcm = static_cast<s16*>(r1);
    for (u32 i = 0; i < 8192; ++i)
        pcm[i] = value(i);
    buffer->Unlock(r1, l1, r2, l2);
    return buffer;
}

TEST(DSoundAlsa, DeviceThatDoesNotOpenFailsCreation)
{
    test::AlsaCaptureFolder();
    IDirectSound8* ds = reinterpret_cast<IDirectSound8*>(1);
    EXPECT_TRUE(FAILED(DirectSoundCreate8("no_such_device_anywhere", &ds)));
    EXPECT_EQ(ds, nullptr);
    EXPECT_TRUE(FAILED(DirectSoundCreate8(nullptr, &ds)));
}

TEST(DSoundAlsa, LoopingRingIsPlayedInRealTimeThroughTheFilePlugin)
{
    const test::TempFolder& folder = test::AlsaCaptureFolder();
    test::HeldSoundClock clock;
    IDirectSound8* ds = nullptr;
    // A constant level in both channels fills the whole ring.
    IDirectSoundBuffer8* buffer = CaptureRing(ds, [](u32 i) { return s16((i / 2) % 2 ? 6000 : -6000); });
    ASSERT_NE(buffer, nullptr);

    ASSERT_FALSE(FAILED(buffer->Play(0, 0, DSBPLAY_LOOPING)));
    // The card plays its first period as it starts, then waits for the clock.
    ASSERT_TRUE(clock.AwaitWaiting(1));
    // Over two turns of the ring, one period of the card's clock after the other.
    constexpr u32 kPeriods = 34;
    for (u32 i = 0; i < kPeriods; ++i)
        ASSERT_TRUE(clock.Advance(test::HeldSoundClock::PeriodsUs(1))) << "the feeder waits for the clock";
    u32 play = 0, write = 0;
    buffer->GetCurrentPosition(&play, &write);
    EXPECT_EQ(play, (kPeriods + 1) * 1024 % 16384) << "the cursor moves a period for each period played";
    EXPECT_NE(write, play);
    buffer->Stop();
    buffer->Release();
    ds->Release();

    std::vector<s16> samples = WavSamples(folder.Read("capture.wav"));
    EXPECT_EQ(samples.size(), size_t(kPeriods + 1) * 256 * 2)
        << "a period for each period of the clock: paced by it, not sent as fast as possible";
    double sum = 0;
    for (s16 s : samples)
        sum += double(s) * s;
    EXPECT_NEAR(std::sqrt(sum / double(samples.size() ? samples.size() : 1)), 6000.0, 1.0);
}
} // namespace

namespace
{
// The scheduling priority (nice value) of this process's thread of that name; 0 when none.
int NiceOf(const char* name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name)
            return getpriority(PRIO_PROCESS, id_t(std::stoi(task.path().filename().string())));
    }
    return 0;
}

TEST(DSoundAlsa, FeederThatLostMoreThanTheRingSendsTheExcessAsSilenceAtItsRaisedPriority)
{
    const test::TempFolder& folder = test::AlsaCaptureFolder();
    test::HeldSoundClock clock;
    IDirectSound8* ds = nullptr;
    IDirectSoundBuffer8* buffer = CaptureRing(ds, [](u32) { return s16(3000); });
    ASSERT_NE(buffer, nullptr);

    ASSERT_FALSE(FAILED(buffer->Play(0, 0, DSBPLAY_LOOPING)));
    // The card plays its first period as it starts, then waits for the clock.
    ASSERT_TRUE(clock.AwaitWaiting(1));
    constexpr u32 kBefore = 4, kHeld = 34, kAfter = 4, kRing = 16384 / 1024;
    for (u32 i = 0; i < kBefore; ++i)
        ASSERT_TRUE(clock.Advance(test::HeldSoundClock::PeriodsUs(1)));
    // The feeder has played, so it has set its priority: where the system allows it, a card's
    // feeder runs above normal priority.
    const bool raise = setpriority(PRIO_PROCESS, id_t(gettid()), -1) == 0;
    setpriority(PRIO_PROCESS, id_t(gettid()), 0);
    EXPECT_EQ(NiceOf("DSoundFeeder") < 0, raise);
    void *r1, *r2;
    u32 l1, l2;
    // Holding the ring while the card's clock runs on keeps the feeder from it, as a starved
    // processor would: once it gets the ring back it plays the periods it lost, from the one it
    // was held at, up to a turn short of the one it last played in time, and the rest of what it
    // lost as silence.
    ASSERT_FALSE(FAILED(buffer->Lock(0, 16384, &r1, &l1, &r2, &l2, 0)));
    clock.Move(test::HeldSoundClock::PeriodsUs(kHeld));
    buffer->Unlock(r1, l1, r2, l2);
    ASSERT_TRUE(clock.Settle());
    for (u32 i = 0; i < kAfter; ++i)
        ASSERT_TRUE(clock.Advance(test::HeldSoundClock::PeriodsUs(1)));
    buffer->Stop();
    buffer->Release();
    ds->Release();

    const std::vector<s16> samples = WavSamples(folder.Read("capture.wav"));
    EXPECT_EQ(samples.size(), size_t(1 + kBefore + kHeld + kAfter) * 512)
        << "time goes on through the silence";
    const auto silent = [](s16 v) { return v == 0; };
    const size_t first = size_t(std::find_if(samples.begin(), samples.end(), silent) - samples.begin());
    EXPECT_EQ(first, size_t(1 + kBefore + kRing - 1) * 512)
        << "the turn of the ring is played before the silence";
    EXPECT_EQ(size_t(std::count_if(samples.begin(), samples.end(), silent)), size_t(kHeld - kRing) * 512)
        << "what was lost past a turn of the ring is silence";
    const size_t after = size_t(std::find_if_not(samples.begin() + ptrdiff_t(std::min(first, samples.size())),
                                                 samples.end(), silent) -
                                samples.begin());
    EXPECT_EQ(after, first + size_t(kHeld - kRing) * 512) << "in one stretch";
}

TEST(DSoundAlsa, PrimaryBufferTakesOnlyPlayableFormatsAndReferencesAreCounted)
{
    test::AlsaCaptureFolder();
    IDirectSound8* ds = nullptr;
    ASSERT_FALSE(FAILED(DirectSoundCreate8("capture", &ds)));
    EXPECT_FALSE(FAILED(ds->Initialize(nullptr)));
    EXPECT_FALSE(FAILED(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY)));
    EXPECT_TRUE(FAILED(ds->SetCooperativeLevel(nullptr, 7)));

    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    IDirectSoundBuffer8* primary = nullptr;
    ASSERT_FALSE(FAILED(ds->CreateSoundBuffer(&desc, &primary, nullptr)));
    WAVEFORMATEX format = Stereo16();
    EXPECT_FALSE(FAILED(primary->SetFormat(&format)));
    WAVEFORMATEX eight = format;
    eight.wBitsPerSample = 8;
    EXPECT_TRUE(FAILED(primary->SetFormat(&eight)));
    WAVEFORMATEX inconsistent = format;
    inconsistent.nAvgBytesPerSec = 1;
    EXPECT_TRUE(FAILED(primary->SetFormat(&inconsistent)));
    EXPECT_TRUE(FAILED(primary->SetFormat(nullptr)));
    primary->Release();
    // A primary buffer has no size and no format of its own.
    desc.dwBufferBytes = 4096;
    EXPECT_TRUE(FAILED(ds->CreateSoundBuffer(&desc, &primary, nullptr)));
    EXPECT_EQ(primary, nullptr);

    EXPECT_EQ(ds->AddRef(), 2u);
    EXPECT_EQ(ds->Release(), 1u);
    EXPECT_EQ(ds->Release(), 0u);
}
} // namespace
