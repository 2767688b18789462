#include "sound/MixerBuffer.h"

#include "platform/Time.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr u32 kBufferSize = 16384;
constexpr u32 kBlockSamples = 512;
constexpr u32 kBlockSize = 1024;

// A looping buffer whose cursors the test sets; it records every lock.
class FakeBuffer : public IDirectSoundBuffer8
{
public:
    HRESULT GetCurrentPosition(u32* p, u32* w) override
    {
        *p = play;
        *w = write;
        return DS_OK;
    }
    HRESULT SetCurrentPosition(u32 position) override
    {
        play = write = position;
        return DS_OK;
    }
    HRESULT Lock(u32 offset, u32 bytes, void** r1, u32* l1, void** r2, u32* l2, u32) override
    {
        locks.push_back(offset);
        if (failLock || offset >= memory.size())
            return DSERR_GENERIC;
        u32 first = std::min<u32>(bytes, u32(memory.size()) - offset);
        *r1 = memory.data() + offset;
        *l1 = first;
        *r2 = first < bytes ? memory.data() : nullptr;
        *l2 = bytes - first;
        return DS_OK;
    }
    HRESULT Unlock(void*, u32, void*, u32) override { return DS_OK; }
    HRESULT Play(u32, u32, u32 flags) override
    {
        playing = flags == DSBPLAY_LOOPING;
        return DS_OK;
    }
    HRESULT Stop() override
    {
        playing = false;
        return DS_OK;
    }
    HRESULT SetFormat(const WAVEFORMATEX*) override { return DSERR_GENERIC; }
    u32 Release() override
    {
        released = true;
        return 0;
    }

    std::vector<u8> memory = std::vector<u8>(kBufferSize, 0xAB);
    std::vector<u32> locks;
    u32 play = 0, write = 0;
    bool failLock = false, playing = false, released = false;
};

class FakeDevice : public IDirectSound8
{
public:
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer8** out, void*) override
    {
        flags = desc->dwFlags;
        bytes = desc->dwBufferBytes;
        if (refuse)
            return DSERR_GENERIC;
        *out = &buffer;
        return DS_OK;
    }
    HRESULT Initialize(const void*) override { return DS_OK; }
    HRESULT SetCooperativeLevel(void*, u32) override { return DS_OK; }
    u32 AddRef() override { return 1; }
    u32 Release() override { return 0; }

    FakeBuffer buffer;
    u32 flags = 0, bytes = 0;
    bool refuse = false;
};

WAVEFORMATEX StereoFormat()
{
    return WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
}

DSoundMixerBuffer* Created(FakeDevice& device)
{
    WAVEFORMATEX format = StereoFormat();
    return static_cast<DSoundMixerBuffer*>(
        CreateDSoundMixerBuffer(&device, &format, kBufferSize, kBlockSamples));
}

TEST(MixerBuffer, CreationClearsTheRingAndStartsLooping)
{
    FakeDevice device;
    std::unique_ptr<DSoundMixerBuffer> buffer(Created(device));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(device.flags, 0x10082u);
    EXPECT_EQ(device.bytes, kBufferSize);
    EXPECT_TRUE(device.buffer.playing);
    EXPECT_EQ(std::count(device.buffer.memory.begin(), device.buffer.memory.end(), 0), long(kBufferSize));
    buffer.reset();
    EXPECT_TRUE(device.buffer.released);

    device.refuse = true;
    test::DebugOutputCapture output;
    EXPECT_EQ(Created(device), nullptr);
}

TEST(MixerBuffer, WritePositionSkipsTheRegionBeingPlayed)
{
    FakeDevice device;
    std::unique_ptr<DSoundMixerBuffer> buffer(Created(device));
    ASSERT_TRUE(buffer);
    // The block after the one holding the write cursor.
    device.buffer.play = 0;
    device.buffer.write = 3 * kBlockSize;
    buffer->SetWriteAhead(0);
    EXPECT_EQ(buffer->GetWritePos(), 4u * kBlockSize);
    device.buffer.play = 3000;
    device.buffer.write = 5000;
    buffer->SetWriteAhead(0);
    EXPECT_EQ(buffer->GetWritePos(), 5120u);
    std::vector<f32> left(256, 0.0f), right(256, 0.0f);

    // From 4096, which lies between the cursors, to 5120.
    device.buffer.write = 3000;
    buffer->SetWriteAhead(0); // 3072
    buffer->WriteBlock(left.data(), right.data());
    device.buffer.locks.clear();
    device.buffer.write = 5000;
    buffer->WriteBlock(left.data(), right.data());
    ASSERT_EQ(device.buffer.locks.size(), 1u);
    EXPECT_EQ(device.buffer.locks[0], 5120u);

    // SetWriteAhead(2) with the write cursor at 5000 gives 7168.
    buffer->SetWriteAhead(2);
    EXPECT_EQ(buffer->GetWritePos(), 7168u);
    device.buffer.play = 5000;
    EXPECT_EQ(buffer->GetBlocksAhead(), 2u);
}

TEST(MixerBuffer, WritesWrapAtTheEndOfTheRing)
{
    FakeDevice device;
    std::unique_ptr<DSoundMixerBuffer> buffer(Created(device));
    ASSERT_TRUE(buffer);
    std::vector<f32> left(256, 0.0f), right(256, 0.0f);
    // A write cursor in the last block computes exactly the ring size, kept until the next write.
    device.buffer.write = kBufferSize - 100;
    device.buffer.play = kBufferSize - 200;
    buffer->SetWriteAhead(0);
    EXPECT_EQ(buffer->GetWritePos(), kBufferSize);
    device.buffer.play = 100;
    device.buffer.write = 200;
    buffer->WriteBlock(left.data(), right.data());
    EXPECT_EQ(device.buffer.locks.back(), 0u);
    // A write at 15360 leaves the position at 0.
    device.buffer.play = 0;
    device.buffer.write = 0;
    buffer->SetWriteAhead(14);
    EXPECT_EQ(buffer->GetWritePos(), 15360u);
    device.buffer.play = 1000;
    device.buffer.write = 2000;
    buffer->WriteBlock(left.data(), right.data());
    EXPECT_EQ(device.buffer.locks.back(), 15360u);
    EXPECT_EQ(buffer->GetWritePos(), 0u);
    EXPECT_EQ(buffer->GetBlocksAhead(), 15u);
}

TEST(MixerBuffer, SamplesAreRoundedToNearestEvenAndClamped)
{
    const struct
    {
        f32 in;
        s16 out;
    } cases[] = {{40000.0f, 32767}, {-40000.0f, -32768}, {0.5f, 0},
                 {1.5f, 2},         {-1.5f, -2},         {2.5f, 2},
                 {1e30f, 32767},    {-1e30f, -32768},    {__builtin_nanf(""), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(MixerSampleToPcm(c.in), c.out) << c.in;

    FakeDevice device;
    std::unique_ptr<DSoundMixerBuffer> buffer(Created(device));
    ASSERT_TRUE(buffer);
    std::vector<f32> left(256, 1.5f), right(256, -40000.0f);
    device.buffer.play = 8000;
    device.buffer.write = 9000;
    buffer->WriteBlock(left.data(), right.data());
    const s16* pcm = reinterpret_cast<const s16*>(device.buffer.memory.data());
    EXPECT_EQ(pcm[0], 2);
    EXPECT_EQ(pcm[1], -32768);
    EXPECT_EQ(pcm[511], -32768);
    EXPECT_EQ(pcm[512], 0); // the block after is still the cleared ring
}

TEST(MixerBuffer, FailedLockDropsTheBlockWithoutMoving)
{
    FakeDevice device;
    std::unique_ptr<DSoundMixerBuffer> buffer(Created(device));
    ASSERT_TRUE(buffer);
    device.buffer.play = 8000;
    device.buffer.write = 9000;
    device.buffer.failLock = true;
    test::TrapCounter traps;
    std::vector<f32> samples(256, 0.0f);
    u32 before = buffer->GetWritePos();
    buffer->WriteBlock(samples.data(), samples.data());
    std::vector<u8> raw(kBlockSize, 1);
    buffer->WriteRaw(raw.data());
    EXPECT_EQ(buffer->GetWritePos(), before);
    device.buffer.failLock = false;
    buffer->WriteRaw(raw.data());
    EXPECT_EQ(device.buffer.memory[0], 1);
    EXPECT_EQ(buffer->GetWritePos(), before + kBlockSize);
}

class ManualClock : public Plat::Clock
{
public:
    u32 TimerMs() override { return ms; }
    u32 TickCount() override { return ms; }
    u64 PerfCounter() override { return u64(ms) * 1000; }
    u64 PerfFrequency() override { return 1000000; }
    void GetLocalTime(Plat::LocalTime& out) override { out = {}; }
    u32 ms = 5000;
};

TEST(MixerBuffer, NullBufferFollowsTheClock)
{
    ManualClock clock;
    Plat::Clock* previous = Plat::SetClock(&clock);
    std::unique_ptr<MixerBuffer> buffer(CreateNullMixerBuffer(kBufferSize, kBlockSamples));
    auto* null = static_cast<NullMixerBuffer*>(buffer.get());
    u32 play, write;
    clock.ms += 100;
    null->GetPosition(play, write);
    EXPECT_EQ(play, 8820u);
    EXPECT_EQ(write, 8820u);
    clock.ms += 86;
    null->GetPosition(play, write);
    EXPECT_EQ(play, 21u);
    buffer->SetWriteAhead(2);
    EXPECT_EQ(null->GetWritePos(), 3072u);
    buffer->WriteBlock(nullptr, nullptr);
    EXPECT_EQ(null->GetWritePos(), 4096u);
    EXPECT_EQ(null->GetBlockSamples(), kBlockSamples);
    EXPECT_EQ(buffer->GetBlocksAhead(), 3u);
    Plat::SetClock(previous);
}
} // namespace
