#include "sound/MixerBuffer.h"

#include "sound/MixerThread.h"

#include "SoundTreeTestSupport.h"

#include "platform/Time.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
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
        if (afterNextRead)
            std::exchange(afterNextRead, nullptr)();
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
    // Called once, the next time the cursors are read: the card moving on right after.
    std::function<void()> afterNextRead;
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

// The process's clock while alive: the card buffer reads it to count the turns of its ring, so a
// test that moves the cursors by hand keeps it still (or moves it along).
class ScopedManualClock : public ManualClock
{
public:
    ScopedManualClock() : m_previous(Plat::SetClock(this)) {}
    ~ScopedManualClock() override { Plat::SetClock(m_previous); }

private:
    Plat::Clock* m_previous;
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
    ScopedManualClock clock;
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
    ScopedManualClock clock;
    FakeDevice device;
    std::unique_ptr<DSoundMixerBuffer> buffer(Created(device));
    ASSERT_TRUE(buffer);
    std::vector<f32> left(256, 0.0f), right(256, 0.0f);
    // A write cursor in the last block computes exactly the ring size, kept until the next write.
    device.buffer.write = kBufferSize - 100;
    device.buffer.play = kBufferSize - 200;
    buffer->SetWriteAhead(0);
    EXPECT_EQ(buffer->GetWritePos(), kBufferSize);
    // The card moves on within its last block.
    device.buffer.play = kBufferSize - 100;
    device.buffer.write = kBufferSize - 50;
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
    ScopedManualClock clock;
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
    // The next write goes to the start of the ring.
    device.buffer.play = 15000;
    device.buffer.write = 16000;
    buffer->SetWriteAhead(0);
    buffer->WriteBlock(left.data(), right.data());
    const s16* pcm = reinterpret_cast<const s16*>(device.buffer.memory.data());
    EXPECT_EQ(pcm[0], 2);
    EXPECT_EQ(pcm[1], -32768);
    EXPECT_EQ(pcm[511], -32768);
    EXPECT_EQ(pcm[512], 0); // the block after is still the cleared ring
}

TEST(MixerBuffer, FailedLockDropsTheBlockWithoutMoving)
{
    ScopedManualClock clock;
    FakeDevice device;
    std::unique_ptr<DSoundMixerBuffer> buffer(Created(device));
    ASSERT_TRUE(buffer);
    device.buffer.play = 8000;
    device.buffer.write = 9000;
    buffer->SetWriteAhead(2);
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
    EXPECT_EQ(device.buffer.memory[before], 1);
    EXPECT_EQ(buffer->GetWritePos(), before + kBlockSize);
    EXPECT_EQ(traps.Count(), 2u); // one per refused lock
}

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

TEST(MixerBuffer, PlayCursorPastTheWritePositionIsBehindItAfterWholeTurnsToo)
{
    // The card plays on for a while (88.2 bytes a millisecond, less what it lags behind) after the
    // mixer placed its write position ten blocks past the block of the write cursor (one block
    // past the play cursor); the mixer then looks again.
    const struct
    {
        u32 ms;
        u32 lagMs;
        u32 skipped;   // blocks the card reached, or passed, unwritten
        u32 ahead;     // blocks written ahead afterwards
        u32 writePos;  // where the next block goes
        u32 firstKept; // the block the card is in: from it up to the write position the ring
        u32 kept;      // is left as it was, and the rest of it silenced
    } cases[] = {
        {50, 0, 0, 7, 12288, 4, 8},      // still ahead: nothing skipped
        {150, 0, 2, 1, 14336, 12, 2},    // overtaken within the turn
        {300, 0, 15, 1, 11264, 9, 2},    // a whole turn more, which the cursor alone does not show
        {1000, 0, 76, 1, 8192, 6, 2},    // five turns and more
        {120, 100, 0, 10, 12288, 1, 11}, // a card that lagged is not taken to have gone round
    };
    for (const auto& c : cases)
    {
        ScopedManualClock clock;
        FakeDevice device;
        std::unique_ptr<DSoundMixerBuffer> buffer(Created(device));
        ASSERT_TRUE(buffer);
        device.buffer.write = kBlockSize;
        buffer->SetWriteAhead(10);
        ASSERT_EQ(buffer->GetWritePos(), 12288u);
        // Sound from before everywhere in the ring.
        std::fill(device.buffer.memory.begin(), device.buffer.memory.end(), u8(0x55));
        clock.ms += c.ms;
        const u64 played = u64(c.ms - c.lagMs) * 88200 / 1000;
        device.buffer.play = u32(played % kBufferSize);
        device.buffer.write = (device.buffer.play + kBlockSize) % kBufferSize;
        EXPECT_EQ(buffer->SkipLateBlocks(), c.skipped) << c.ms;
        EXPECT_EQ(buffer->SkipLateBlocks(), 0u) << "told once";
        EXPECT_EQ(buffer->GetBlocksAhead(), c.ahead) << c.ms;
        EXPECT_EQ(buffer->GetWritePos(), c.writePos) << c.ms;
        for (u32 b = 0; b < kBufferSize / kBlockSize; ++b)
        {
            const bool kept =
                (b + kBufferSize / kBlockSize - c.firstKept) % (kBufferSize / kBlockSize) < c.kept;
            EXPECT_EQ(device.buffer.memory[b * kBlockSize + 100], kept ? 0x55 : 0) << c.ms << " block " << b;
        }
        std::vector<f32> samples(256, 0.0f);
        buffer->WriteBlock(samples.data(), samples.data());
        EXPECT_EQ(device.buffer.locks.back(), c.writePos) << c.ms;
        EXPECT_EQ(buffer->SkipLateBlocks(), 0u) << c.ms;
    }
}

TEST(MixerBuffer, NullBufferCountsTheBlocksItsClockPassedUnwritten)
{
    ScopedManualClock clock;
    std::unique_ptr<MixerBuffer> buffer(CreateNullMixerBuffer(kBufferSize, kBlockSamples));
    auto* null = static_cast<NullMixerBuffer*>(buffer.get());
    buffer->SetWriteAhead(10);
    EXPECT_EQ(buffer->GetBlocksAhead(), 11u);
    // 300 ms: 26460 bytes, a turn and 10076 bytes.
    clock.ms += 300;
    EXPECT_EQ(buffer->SkipLateBlocks(), 15u);
    EXPECT_EQ(buffer->GetBlocksAhead(), 0u);
    EXPECT_EQ(null->GetWritePos(), 10240u);
    buffer->WriteBlock(nullptr, nullptr);
    EXPECT_EQ(buffer->GetBlocksAhead(), 1u);
    clock.ms += 5;
    EXPECT_EQ(buffer->SkipLateBlocks(), 0u);
}

// The ring after a mixer playing a tone mixed one block for the write position, the card being
// `blocks` blocks further on than the mixer last saw it: moved before the mixer looked, or right
// after it looked and before it wrote.
std::vector<u8> RingAfterTheCardMoved(const Inventory::Ref<se::SoundPatch>& tone, u32 blocks,
                                      bool beforeTheLook)
{
    ScopedManualClock clock;
    FakeDevice device;
    Plat::Thread::MessageQueue requests, answers;
    MixerThread::InitParams init;
    init.mixerQueue = &requests;
    init.deviceQueue = &answers;
    init.numChannels = 8;
    MixerThread mixer(init);
    DSoundMixerBuffer* buffer = Created(device);
    EXPECT_TRUE(buffer);
    if (!buffer)
        return {};
    device.buffer.write = kBlockSize;
    buffer->SetWriteAhead(10);
    EXPECT_EQ(buffer->GetWritePos(), 12u * kBlockSize);
    EXPECT_TRUE(mixer.InitWithOutput(buffer));
    auto* play = new MixerMsgPlaySound;
    play->patch = tone.Get();
    play->handle = 1;
    play->request.volume = 1.0f;
    requests.Post(play);
    // Ten blocks ahead already: the step only starts the tone.
    mixer.UpdateStep();
    // The card a block short of the write position.
    device.buffer.play = 10 * kBlockSize;
    device.buffer.write = 11 * kBlockSize;
    const auto moveOn = [&]
    {
        device.buffer.play += blocks * kBlockSize;
        device.buffer.write += blocks * kBlockSize;
    };
    if (beforeTheLook)
        moveOn();
    else
        device.buffer.afterNextRead = moveOn;
    mixer.MixBlock();
    EXPECT_FALSE(device.buffer.afterNextRead) << "the card moved on";
    std::vector<u8> ring = device.buffer.memory;
    mixer.ShutdownWithoutThreads();
    while (Plat::Thread::MessageQueue::Message* m = answers.Pop())
        delete m;
    return ring;
}

// The card may pass the write position after the mixer looked at it and before it writes: the
// block it mixed is then mixed again for the slot it goes to, as when the card had gone as far
// before the look, rather than heard a slot late.
TEST(MixerBuffer, ABlockIsMixedForTheSlotItGoesToWhenTheCardMovesBetweenTheLookAndTheWrite)
{
    test::EngineTree tree;
    tree.WriteSample("tone", test::Tone(500.0f, 1.0f, 8000.0f), "");
    const Inventory::Ref<se::SoundPatch> tone = tree.Patch("tone");
    ASSERT_TRUE(tone.IsValid());
    for (const u32 blocks : {1u, 3u})
    {
        SCOPED_TRACE(blocks);
        const std::vector<u8> between = RingAfterTheCardMoved(tone, blocks, false);
        const std::vector<u8> before = RingAfterTheCardMoved(tone, blocks, true);
        ASSERT_EQ(between.size(), kBufferSize);
        // The block after the card's write cursor holds the tone, and only it.
        const u32 slot = (12 + blocks) * kBlockSize;
        for (u32 at = 0; at < kBufferSize; at += kBlockSize)
            EXPECT_EQ(std::any_of(between.begin() + at, between.begin() + at + kBlockSize,
                                  [](u8 b) { return b != 0; }),
                      at == slot)
                << "block at " << at;
        EXPECT_TRUE(between == before) << "the block written is the one mixed for its slot";
    }
}
} // namespace
