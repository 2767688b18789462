#include "dsound/DSound.h"

#include "support/AlsaCapture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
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
    IDirectSound8* ds = nullptr;
    // A constant level in both channels fills the whole ring.
    IDirectSoundBuffer8* buffer = CaptureRing(ds, [](u32 i) { return s16((i / 2) % 2 ? 6000 : -6000); });
    ASSERT_NE(buffer, nullptr);

    auto start = std::chrono::steady_clock::now();
    ASSERT_FALSE(FAILED(buffer->Play(0, 0, DSBPLAY_LOOPING)));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    u32 play = 0, write = 0;
    buffer->GetCurrentPosition(&play, &write);
    EXPECT_NE(write, play);
    buffer->Stop();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    buffer->Release();
    ds->Release();

    std::vector<s16> samples = WavSamples(folder.Read("capture.wav"));
    double played = double(samples.size()) / 2 / 22050;
    EXPECT_GT(played, 0.3) << "seconds of sound captured";
    EXPECT_LT(played, seconds + 0.1) << "the ring is paced by the clock, not sent as fast as possible";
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
    IDirectSound8* ds = nullptr;
    IDirectSoundBuffer8* buffer = CaptureRing(ds, [](u32) { return s16(3000); });
    ASSERT_NE(buffer, nullptr);

    auto start = std::chrono::steady_clock::now();
    ASSERT_FALSE(FAILED(buffer->Play(0, 0, DSBPLAY_LOOPING)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Where the system allows it, a card's feeder runs above normal priority.
    const bool raise = setpriority(PRIO_PROCESS, id_t(gettid()), -1) == 0;
    setpriority(PRIO_PROCESS, id_t(gettid()), 0);
    EXPECT_EQ(NiceOf("DSoundFeeder") < 0, raise);
    void *r1, *r2;
    u32 l1, l2;
    // Holding the ring keeps the feeder from it, as a starved processor would: once it gets the
    // ring back it plays a whole turn of it, starting with the period it was held at, and the rest
    // of the time it lost is silence. That period starts at most one period after the lock, and a
    // loaded machine may run this thread late around the lock and the unlock, so the silence is
    // bounded by the hold measured inside and outside the calls.
    using Clock = std::chrono::steady_clock;
    const auto beforeLock = Clock::now();
    ASSERT_FALSE(FAILED(buffer->Lock(0, 16384, &r1, &l1, &r2, &l2, 0)));
    const auto afterLock = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto beforeUnlock = Clock::now();
    buffer->Unlock(r1, l1, r2, l2);
    const auto afterUnlock = Clock::now();
    const double ring = 16384.0 / 88200, period = 1024.0 / 88200;
    const double least = std::chrono::duration<double>(beforeUnlock - afterLock).count() - ring - period;
    const double most = std::chrono::duration<double>(afterUnlock - beforeLock).count() - ring;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    buffer->Stop();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    buffer->Release();
    ds->Release();

    std::vector<s16> samples = WavSamples(folder.Read("capture.wav"));
    const double played = double(samples.size()) / 2 / 22050;
    const double silent = double(std::count(samples.begin(), samples.end(), s16(0))) / 2 / 22050;
    EXPECT_GT(silent, least - 0.03) << "what was lost past a turn of the ring is silence";
    EXPECT_LT(silent, most + 0.03) << "the turn of the ring is played before the silence";
    EXPECT_NEAR(played, seconds, 0.06) << "time goes on through the silence";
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
