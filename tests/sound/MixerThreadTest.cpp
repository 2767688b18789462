/*
 * Drives the mixer one timer period at a time, without its thread or a sound card, and checks what
 * it writes and what it posts to the device queue. A test puts requests in the mixer's queue, then
 * steps: the fake output drops the blocks the card has played, and the mixer refills it before it
 * takes the requests. So a request is first heard in a later step, and the tests count their steps
 * by that. The answers are then read back from the device queue, which the fixture shares between
 * successive mixers. The streaming tests add a streamer that they run by hand between steps, so
 * each window arrives at a known point.
 */
#include "sound/MixerThread.h"
#include "sound/StreamerThread.h"

#include "SoundTreeTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

namespace
{
using Queue = Plat::Thread::MessageQueue;
using PatchRef = Inventory::Ref<se::SoundPatch>;

// The output buffer and its clock: blocks written are kept, and the test says how many the card
// has played.
class FakeOutput : public MixerBuffer
{
public:
    // Each call must supply 256 frames a side. They are kept for the whole life of the output, so
    // a test can address the result by block number.
    void WriteBlock(const f32* l, const f32* r) override
    {
        left.insert(left.end(), l, l + 256);
        right.insert(right.end(), r, r + 256);
        ++ahead;
    }
    // Raw data counts towards the fill level but is not kept, so Written() does not include it.
    void WriteRaw(const void*) override { ++ahead; }
    void SetWriteAhead(u32 blocks) override { writeAhead = blocks; }
    u32 GetBlocksAhead() override { return ahead; }
    u32 SkipLateBlocks() override
    {
        // Reading clears the count, so one stall is reported to the mixer once and not again on
        // the next step.
        const u32 n = late;
        late = 0;
        return n;
    }
    u64 GetBytesPlayed() const override { return played; }
    void Play(u32 blocks)
    {
        // The card can play more than was written, and the unsigned fill level must then stop at
        // zero instead of wrapping: 15 blocks played with 10 ahead leaves 0.
        ahead = blocks > ahead ? 0 : ahead - blocks;
        // The clock also counts the blocks played past the end of the written ones. A block is 256
        // frames of 4 bytes, hence 1024.
        played += u64(blocks) * 1024;
    }
    u32 Written() const { return u32(left.size() / 256); }

    std::vector<f32> left, right;
    u32 ahead = 0;
    u32 writeAhead = 0;
    u64 played = 0;
    // Blocks the card played without the mixer, told once.
    u32 late = 0;
};

// One device message flattened to the fields the tests compare. Fields that a message kind does
// not carry stay zero or null.
struct Answer
{
    u32 id;
    u32 handle;
    u32 state;
    se::SoundSample* sample;
};

// Root mean square over the half-open range from..to, which must lie inside v; an empty range
// gives 0. A steady sine gives its amplitude divided by the square root of two.
f64 Rms(const std::vector<f32>& v, size_t from, size_t to)
{
    f64 sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += f64(v[i]) * v[i];
    return to > from ? std::sqrt(sum / f64(to - from)) : 0.0;
}

// Rising zero crossings per second.
f64 Frequency(const std::vector<f32>& v, size_t from, size_t to)
{
    u32 crossings = 0;
    // Only the step from below zero to zero or above counts, so a cycle is counted once. Over 25
    // blocks (6400 frames) a 1000 Hz tone gives about 290 crossings, and one crossing more or less
    // moves the result by 22050 / 6400, about 3.4 Hz.
    for (size_t i = from + 1; i < to; ++i)
        crossings += v[i - 1] < 0.0f && v[i] >= 0.0f;
    return f64(crossings) * 22050.0 / f64(to - from);
}

class MixerTest : public ::testing::Test
{
protected:
    // Builds a new mixer on a new output, so the block count, the clock and the voices start
    // afresh. A test may call it again once the previous mixer has been shut down and reset.
    void Start(u32 voices)
    {
        MixerThread::InitParams init;
        init.mixerQueue = &m_mixerQueue;
        init.deviceQueue = &m_deviceQueue;
        init.numChannels = voices;
        init.noSound = 1;
        m_mixer = std::make_unique<MixerThread>(init);
        // The fixture keeps only a plain pointer to look at the output and never deletes it; the
        // object is handed to the mixer on the next line.
        m_out = new FakeOutput;
        ASSERT_TRUE(m_mixer->InitWithOutput(m_out));
    }
    void TearDown() override
    {
        // Tests that end the mixer themselves also reset the pointer, so it is not shut down a
        // second time here.
        if (m_mixer)
            m_mixer->ShutdownWithoutThreads();
        m_mixer.reset();
        // Called for its side effect: it deletes the messages still waiting in the device queue.
        Answers();
    }

    void Play(const PatchRef& patch, u32 handle, const Math::Vector3f& position = {0, 0, 0},
              f32 fadeIn = 0.0f, f32 volume = 1.0f)
    {
        // Only queues the request. Nothing starts, and no answer exists, until the next
        // UpdateStep.
        auto* m = new MixerMsgPlaySound;
        m->patch = patch.Get();
        m->handle = handle;
        m->fadeIn = fadeIn;
        m->request.volume = volume;
        m->request.position = position;
        m_mixerQueue.Post(m);
    }
    template <class M> M* Post()
    {
        // The message is queued before the caller fills it in. That works because no other thread
        // reads the queue: the fields may be set until the next step takes the message, and the
        // pointer must not be used after that.
        M* m = new M;
        m_mixerQueue.Post(m);
        return m;
    }
    // The card plays `blocks`, then one timer period runs.
    void Step(u32 blocks = 1)
    {
        // Playing comes first because it makes the room that the step then fills. With a full
        // buffer, Step(n) therefore mixes n blocks, up to ten.
        m_out->Play(blocks);
        m_mixer->UpdateStep();
    }
    std::vector<Answer> Answers()
    {
        // Empties the queue and deletes what it pops, so an answer is seen by one call only. A
        // test that needs several facts from one step has to keep the returned vector.
        std::vector<Answer> out;
        while (Queue::Message* m = m_deviceQueue.Pop())
        {
            Answer a{m->id, 0, 0, nullptr};
            // For a play answer, state holds the started flag; for a channel update it holds the
            // channel status. Check the id before reading it, as Started and Finished do.
            if (auto* p = FDAudioMsgCast<DeviceMsgChannelPlay>(m))
                a = {m->id, p->handle, p->started, p->sample};
            else if (auto* u = FDAudioMsgCast<DeviceMsgChannelUpdate>(m))
                a = {m->id, u->handle, u->state, u->sample};
            else if (auto* l = FDAudioMsgCast<DeviceMsgLockResource>(m))
                a.sample = l->sample;
            else if (auto* ul = FDAudioMsgCast<DeviceMsgUnlockResource>(m))
                a.sample = ul->sample;
            out.push_back(a);
            delete m;
        }
        return out;
    }
    // Whether the mixer answered the play request of that handle, and how.
    static int Started(const std::vector<Answer>& answers, u32 handle)
    {
        for (const Answer& a : answers)
            if (a.id == DeviceMsg_ChannelPlay && a.handle == handle)
                return int(a.state);
        // Minus one tells "no answer yet" from 0, a refusal.
        return -1;
    }
    static bool Finished(const std::vector<Answer>& answers, u32 handle)
    {
        for (const Answer& a : answers)
            if (a.id == DeviceMsg_ChannelUpdate && a.handle == handle && a.state == ChannelStatus_Finished)
                return true;
        return false;
    }
    const MixerChannel* VoiceOf(u32 handle) const
    {
        // A free voice is passed over even if its handle matches, so null means that the sound is
        // not on any voice. The pointer refers into the mixer and is good only while that mixer
        // lives.
        for (const MixerChannel& v : m_mixer->GetVoices())
            if (v.GetState() != MixerChannel::CS_Free && v.GetHandle() == handle)
                return &v;
        return nullptr;
    }

    // Members are destroyed in reverse order, so the mixer goes before the queues it was given and
    // before the tree that holds the samples.
    test::EngineTree m_tree;
    Queue m_mixerQueue;
    Queue m_deviceQueue;
    std::unique_ptr<MixerThread> m_mixer;
    FakeOutput* m_out = nullptr;
};

TEST_F(MixerTest, UpdateStepTopsTheBufferUpToTenBlocksThenTakesRequests)
{
    m_tree.WriteSample("tone", test::Tone(1000.0f, 1.0f, 8000.0f), "");
    PatchRef tone = m_tree.Patch("tone");
    Start(8);
    // Three of the ten blocks are still ahead, so the fill adds 10 - 3 = 7.
    m_out->ahead = 3;
    Play(tone, 0);
    m_mixer->UpdateStep();
    EXPECT_EQ(m_out->Written(), 7u);
    // The request was taken after the fill: those blocks are silent.
    EXPECT_EQ(Rms(m_out->left, 0, m_out->left.size()), 0.0);
    EXPECT_EQ(Started(Answers(), 0), 1);
    // Four played blocks make room for four new ones, 7 + 4 = 11. They are the first to be mixed
    // with the voice running, and the level is measured over them alone.
    Step(4);
    EXPECT_EQ(m_out->Written(), 11u);
    EXPECT_GT(Rms(m_out->left, 7 * 256, 11 * 256), 1000.0);
    Step(0);
    EXPECT_EQ(m_out->Written(), 11u) << "a full buffer mixes nothing";
}

TEST_F(MixerTest, MixedToneKeepsItsLevelAndFrequencyOnBothSides)
{
    m_tree.WriteSample("tone", test::Tone(1000.0f, 1.0f, 8000.0f), "");
    PatchRef tone = m_tree.Patch("tone");
    Start(8);
    // Starting with a full buffer lets Step(0) take the request without writing a block. The first
    // Step(1) then writes output block 0 with the voice already running, so step numbers and
    // output blocks line up. Most tests below begin this way.
    m_out->ahead = 10;
    Play(tone, 7);
    Step(0);
    for (int i = 0; i < 40; ++i)
        Step(1);
    // Blocks 15..40 of the output hold the middle of the tone.
    const size_t from = 15 * 256, to = 40 * 256;
    // The expected level is 8000 / 1.4142, about 5657. The tone lasts 22050 / 256, about 86
    // blocks, so block 40 is still well inside it.
    EXPECT_NEAR(Rms(m_out->left, from, to), 8000.0 / std::sqrt(2.0), 300.0);
    EXPECT_NEAR(Rms(m_out->right, from, to), 8000.0 / std::sqrt(2.0), 300.0);
    EXPECT_NEAR(Frequency(m_out->left, from, to), 1000.0, 10.0);
    for (f32 s : m_out->left)
        ASSERT_TRUE(std::isfinite(s));
}

TEST_F(MixerTest, FadeInRisesOverItsBlocksAndStopFadesOut)
{
    m_tree.WriteSample("tone", test::Tone(500.0f, 2.0f, 8000.0f), "");
    PatchRef tone = m_tree.Patch("tone");
    Start(8);
    m_out->ahead = 10;
    // A fade of 0.1 s is 2205 frames, between 8 and 9 blocks. Blocks 1 and 2 lie early in the
    // rise, and blocks 10 to 19 lie past its end.
    Play(tone, 1, {0, 0, 0}, 0.1f);
    Step(0);
    for (int i = 0; i < 20; ++i)
        Step(1);
    // One block of synthesis latency: the sound starts in output block 1.
    const f64 early = Rms(m_out->left, 1 * 256, 3 * 256);
    const f64 late = Rms(m_out->left, 10 * 256, 20 * 256);
    EXPECT_GT(early, 100.0);
    EXPECT_LT(early, late * 0.5);

    auto* stop = Post<MixerMsgStopSound>();
    stop->handle = 1;
    stop->fade = 0.1f;
    // Drops what was posted before the stop takes effect, so the loop below looks at later updates
    // only.
    Answers();
    bool finished = false;
    // The first step still mixes a block before it takes the stop request. The fade then needs
    // between 8 and 9 blocks, so twelve steps leave some room.
    for (int i = 0; i < 12 && !finished; ++i)
    {
        Step(1);
        finished = Finished(Answers(), 1);
    }
    EXPECT_TRUE(finished) << "a stop over 0.1 s ends within 8 blocks and the latency";
}

TEST_F(MixerTest, LoopCountPlaysTheSampleThatManyTimesThroughTheVoice)
{
    // 0.2 s: 17 whole blocks plus the synthesis block.
    m_tree.WriteSample("loop3", test::Tone(500.0f, 0.2f, 8000.0f), "loopCount = 3\n");
    m_tree.WriteSample("once", test::Tone(500.0f, 0.2f, 8000.0f), "");
    PatchRef loop3 = m_tree.Patch("loop3");
    PatchRef once = m_tree.Patch("once");
    // The length is read from the coded sample, not worked out from the seconds, so the expected
    // end includes the extra synthesis block.
    const u32 blocks = loop3.Get()->GetSample(0).Get()->GetData()->GetNumBlocks();
    Start(8);
    m_out->ahead = 10;
    Play(loop3, 1);
    Play(once, 2);
    Step(0);
    u32 endOnce = 0, endLoop = 0;
    // Both sounds start in the same Step(0), so i is the number of blocks mixed for each of them.
    // The upper bound makes a voice that never ends fail the checks instead of hanging the test.
    for (u32 i = 1; i < 5 * blocks && !endLoop; ++i)
    {
        Step(1);
        std::vector<Answer> answers = Answers();
        if (Finished(answers, 2))
            endOnce = i;
        if (Finished(answers, 1))
            endLoop = i;
    }
    EXPECT_EQ(endOnce, blocks);
    // The passes must follow each other without a gap or a lost block: for a sample of 18 blocks,
    // the single play ends at step 18 and the looped one at step 54.
    EXPECT_EQ(endLoop, 3 * blocks);
}

TEST_F(MixerTest, BlocksTheCardPlayedWithoutTheMixerAreDroppedFromEveryVoice)
{
    m_tree.WriteSample("once", test::Tone(500.0f, 0.5f, 8000.0f), "");
    PatchRef once = m_tree.Patch("once");
    const u32 blocks = once.Get()->GetSample(0).Get()->GetData()->GetNumBlocks();
    Start(8);
    m_out->ahead = 10;
    Play(once, 1);
    Step(0);
    Step(1);
    Step(1);
    // Two blocks have been mixed by now, and the voice position is noted next to the output count
    // so that the stall can be measured against both.
    const u32 written = m_out->Written();
    ASSERT_NE(VoiceOf(1), nullptr);
    const u32 block = VoiceOf(1)->GetBlock();
    // The mixer stalled: the card played its ten blocks and five more of its own.
    m_out->late = 5;
    // Fifteen blocks played empties the buffer. The mixer has to move each voice on by the five
    // late blocks and then mix ten to fill up again, so the voice advances by 15 while the output
    // grows by 10.
    Step(15);
    EXPECT_EQ(VoiceOf(1)->GetBlock(), block + 5 + 10);
    EXPECT_EQ(m_out->Written(), written + 10) << "late blocks are dropped, not written";
    Answers();
    u32 more = 0;
    while (more < 2 * blocks)
    {
        Step(1);
        ++more;
        if (Finished(Answers(), 1))
            break;
    }
    // The voice has used 2 blocks before the stall, 5 dropped ones and 10 from the refill; what is
    // left is the number of single steps still to run.
    EXPECT_EQ(more, blocks - 2 - 5 - 10) << "the sound ends when it would have without the stall";
}

// A 3D patch whose envelope is full volume to 10 units and silent from 100.
const char* k3D = "type3D = S3_Cone\npriority = 50\n"
                  "envelope = {{distance = 0, volume = 1}, {distance = 10, volume = 1}, {distance = 100, "
                  "volume = 0}, {distance = 200, volume = 0}, {distance = 300, volume = 0}}\n";

TEST_F(MixerTest, ThreeDimensionalSourcePansToItsSideAndFadesWithDistance)
{
    m_tree.WriteSample("src", test::Tone(500.0f, 2.0f, 8000.0f), k3D);
    PatchRef src = m_tree.Patch("src");
    struct Case
    {
        Math::Vector3f position;
        // Inclusive bounds on the RMS of the louder side. Full volume gives about 5657; at
        // distance 55 a straight line from 10 to 100 gives (100 - 55) / 90 = 0.5, about 2828, and
        // at distance 50 it gives 0.556, about 3143.
        f64 minLevel, maxLevel;
    } cases[] = {
        // Ahead and near: full level on both sides.
        {{0, 0, 5}, 5000, 6000},
        // Half way down the curve: about half the level.
        {{0, 0, 55}, 2500, 3200},
        // Beyond the curve: silent, though still playing.
        {{0, 0, 150}, 0, 1},
        // Off to either side: panned there.
        {{50, 0, 0}, 2500, 3200},
        {{-50, 0, 0}, 2500, 3200},
    };
    // Kept past the loop because the last two cases are compared with each other. The comparison
    // accepts either sign of x as the left side, as long as the two cases are opposite.
    f64 left[5], right[5];
    u32 handle = 0;
    for (u32 n = 0; n < 5; ++n)
    {
        const Case& c = cases[n];
        // Each position gets its own mixer and output, so no earlier source is left in the sound
        // being measured.
        Start(8);
        m_out->ahead = 10;
        // Front along z, up along y.
        auto* orient = Post<MixerMsgSetListenerOrientation>();
        orient->a = {0, 0, 1};
        orient->b = {0, 1, 0};
        Play(src, ++handle, c.position);
        Step(0);
        for (int i = 0; i < 20; ++i)
            Step(1);
        left[n] = Rms(m_out->left, 8 * 256, 20 * 256);
        right[n] = Rms(m_out->right, 8 * 256, 20 * 256);
        const f64 level = std::max(left[n], right[n]);
        EXPECT_GE(level, c.minLevel) << n;
        EXPECT_LE(level, c.maxLevel) << n;
        // A source out of range must keep its voice, so that it can be heard again if the distance
        // shrinks.
        EXPECT_NE(VoiceOf(handle), nullptr) << "still playing: case " << n;
        m_mixer->ShutdownWithoutThreads();
        m_mixer.reset();
        // The device queue outlives the mixer, so the final updates of this case are cleared
        // before the next one starts.
        Answers();
    }
    // Only the two audible sources straight ahead are compared. The third case is close to zero on
    // both sides, where a ratio means nothing.
    for (u32 n = 0; n < 2; ++n)
        EXPECT_NEAR(left[n] / right[n], 1.0, 0.02) << n;
    // The sides swap, and the far side is silent.
    EXPECT_TRUE((left[3] < 1.0 && right[4] < 1.0) || (right[3] < 1.0 && left[4] < 1.0))
        << left[3] << " " << right[3] << " " << left[4] << " " << right[4];
}

TEST_F(MixerTest, DegenerateListenerAndSourceStillGiveFiniteOutput)
{
    m_tree.WriteSample("src", test::Tone(500.0f, 1.0f, 8000.0f), std::string(k3D) + "doppler = 1\n");
    PatchRef src = m_tree.Patch("src");
    Start(8);
    m_out->ahead = 10;
    // Up equal to front, the source on the listener, zero orientation and pitch refused.
    auto* orient = Post<MixerMsgSetListenerOrientation>();
    orient->a = {0, 1, 0};
    orient->b = {0, 1, 0};
    // The first source has no direction from the listener, and the second lies exactly along the
    // axis used for both front and up. Both are places where normalising a vector could divide by
    // zero.
    Play(src, 1, {0, 0, 0});
    Play(src, 2, {0, 10, 0});
    auto* pitch = Post<MixerMsgSetPitch>();
    pitch->handle = 1;
    pitch->pitch = 0.0f;
    auto* velocity = Post<MixerMsgSetVelocity>();
    velocity->handle = 2;
    // The square of 1e30 is beyond the range of an f32, so a speed worked out from squared
    // components becomes infinite. The output has to stay finite all the same.
    velocity->velocity = {0, 1e30f, 0};
    Step(0);
    for (int i = 0; i < 20; ++i)
        Step(1);
    for (size_t i = 0; i < m_out->left.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(m_out->left[i])) << i;
        ASSERT_TRUE(std::isfinite(m_out->right[i])) << i;
    }
    EXPECT_GT(Rms(m_out->left, 15 * 256, 30 * 256), 100.0);
}

TEST_F(MixerTest, PolyphonyAndStreamingLimitRefuseTheRequest)
{
    m_tree.WriteSample("solo", test::Tone(500.0f, 1.0f, 8000.0f), "maxPolyphony = 1\n");
    // The patch asks for three voices, but a streaming patch is held to one; the second request
    // must fail and the message must say so.
    m_tree.WriteSample("stream", test::Tone(500.0f, 1.0f, 8000.0f), "maxPolyphony = 3\nsource = ST_Stream\n");
    PatchRef solo = m_tree.Patch("solo");
    PatchRef stream = m_tree.Patch("stream");
    // With sixteen voices and four requests there are always free voices, so the refusals come
    // from the limits of the patches and not from a full mixer.
    Start(16);
    Play(solo, 1);
    Play(solo, 2);
    Play(stream, 3);
    Play(stream, 4);
    // The capture has to exist before the step, because the message is written when the request is
    // taken, not when it is posted.
    test::ChannelCapture messages('SND');
    Step(0);
    std::vector<Answer> answers = Answers();
    EXPECT_EQ(Started(answers, 1), 1);
    EXPECT_EQ(Started(answers, 2), 0);
    EXPECT_EQ(Started(answers, 3), 1);
    EXPECT_EQ(Started(answers, 4), 0);
    EXPECT_TRUE(messages.Contains("Streaming patch stream cannot have more than 1 max polyphony"));
    // Nothing was cut for them.
    EXPECT_NE(VoiceOf(1), nullptr);
    EXPECT_NE(VoiceOf(3), nullptr);
    // The streaming voice asked the streamer for its windows.
    Queue::Message* m = m_mixer->GetStreamerRequestQueue().Pop();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, u32(StreamerMsg_StreamRegister));
    // No streamer runs in this test, so the request is still in the queue, and whoever pops it has
    // to delete it.
    delete m;
}

class StealTest : public MixerTest
{
protected:
    // Eight busy voices of stealable 3D sounds at rising distances (so falling loudness), mixed
    // once so that each has a loudness. Requests that left fewer than five voices free have
    // already started a faded steal.
    void Fill()
    {
        m_tree.WriteSample("far", test::Tone(500.0f, 3.0f, 8000.0f), k3D);
        // The second priority line follows the one inside k3D and takes its place, which the
        // "(priority: 10)" message in the first steal test confirms.
        m_tree.WriteSample("low", test::Tone(500.0f, 3.0f, 8000.0f), std::string(k3D) + "priority = 10\n");
        m_tree.WriteSample("p74", test::Tone(500.0f, 3.0f, 8000.0f), std::string(k3D) + "priority = 74\n");
        m_tree.WriteSample("p75", test::Tone(500.0f, 3.0f, 8000.0f), std::string(k3D) + "priority = 75\n");
        m_far = m_tree.Patch("far");
        m_low = m_tree.Patch("low");
        Start(8);
        m_out->ahead = 10;
        // Distances run from 20 to 55, all short of the silent end of the curve at 100. The
        // low-priority voice is at 25, as close as voice 1, so loudness alone would not single it
        // out.
        for (u32 h = 0; h < 8; ++h)
            // Voice 5 holds the one low-priority sound, and it is the nearest but one.
            Play(h == 5 ? m_low : m_far, h, {0, 20.0f + 5.0f * f32(h == 5 ? 1 : h), 0});
        Step(0);
        // The step before only took the requests. This one mixes a block, which gives the voices
        // the loudness that the steal compares.
        Step(1);
        Answers();
        for (u32 h = 0; h < 8; ++h)
        {
            ASSERT_NE(VoiceOf(h), nullptr);
            ASSERT_GT(VoiceOf(h)->GetLoudness(), 0.0f);
        }
    }
    u32 Stopping() const
    {
        u32 n = 0;
        for (const MixerChannel& v : m_mixer->GetVoices())
            n += v.GetState() == MixerChannel::CS_Stopping;
        return n;
    }

    PatchRef m_far, m_low;
};

TEST_F(StealTest, PriorityBelowSeventyFiveIsRefusedAndTheWeakestVoiceFadesOut)
{
    Fill();
    // 74 and 75 lie on either side of the limit: below it a request that finds no free voice is
    // refused, from it on the request may cut a voice.
    PatchRef p74 = m_tree.Patch("p74");
    // Filling the mixer has already set fades going, so the checks look for one more stopping
    // voice than before and not for a fixed number.
    const u32 stoppingBefore = Stopping();
    // Created after Fill(), so the steal messages written while the voices were being filled
    // cannot satisfy the checks below.
    test::ChannelCapture messages('SND');
    Play(p74, 100);
    Step(1);
    std::vector<Answer> answers = Answers();
    EXPECT_EQ(Started(answers, 100), 0);
    EXPECT_EQ(Stopping(), stoppingBefore + 1);
    EXPECT_EQ(VoiceOf(5)->GetState(), u32(MixerChannel::CS_Stopping)) << "lowest priority goes first";
    EXPECT_TRUE(messages.Contains("Not enough free channels. Stopping: low (vol: "));
    EXPECT_TRUE(messages.Contains("(priority: 10)"));
}

TEST_F(StealTest, PriorityOfSeventyFiveCutsAVoiceAndTheNewSilentSoundIsFadedNext)
{
    Fill();
    PatchRef p75 = m_tree.Patch("p75");
    const u32 stoppingBefore = Stopping();
    // The position is inside the audible range, so being silent in the checks below comes from not
    // having been mixed yet and not from distance.
    Play(p75, 100, {0, 30, 0});
    Step(1);
    std::vector<Answer> answers = Answers();
    EXPECT_EQ(Started(answers, 100), 1);
    EXPECT_TRUE(Finished(answers, 5)) << "the low-priority voice was cut at once";
    // No voice was free, so a faded steal followed; the new sound has not been mixed yet, so it
    // is the silent one.
    ASSERT_NE(VoiceOf(100), nullptr);
    EXPECT_EQ(VoiceOf(100)->GetState(), u32(MixerChannel::CS_Stopping));
    EXPECT_EQ(Stopping(), stoppingBefore + 1);
}

TEST_F(MixerTest, RequestLeavingFourFreeVoicesFadesOneStealableVoice)
{
    m_tree.WriteSample("src", test::Tone(500.0f, 3.0f, 8000.0f), k3D);
    m_tree.WriteSample("flat", test::Tone(500.0f, 3.0f, 8000.0f), "");
    PatchRef src = m_tree.Patch("src");
    PatchRef flat = m_tree.Patch("flat");
    Start(8);
    m_out->ahead = 10;
    // 2D sounds are never stolen.
    for (u32 h = 0; h < 3; ++h)
        Play(flat, h);
    // The first three requests leave 7, 6 and 5 voices free. This one leaves 4, which starts a
    // fade, and as the only 3D sound it is itself the one to go, although its request is still
    // answered as started.
    Play(src, 3, {0, 5, 0});
    Step(0);
    std::vector<Answer> answers = Answers();
    for (u32 h = 0; h < 4; ++h)
        EXPECT_EQ(Started(answers, h), 1);
    ASSERT_NE(VoiceOf(3), nullptr);
    EXPECT_EQ(VoiceOf(3)->GetState(), u32(MixerChannel::CS_Stopping));
    for (u32 h = 0; h < 3; ++h)
        EXPECT_EQ(VoiceOf(h)->GetState(), u32(MixerChannel::CS_Playing));
}

TEST_F(MixerTest, StreamerAnswersAndStatisticsAreRelayedToTheDevice)
{
    m_tree.WriteSample("tone", test::Tone(500.0f, 1.0f, 8000.0f), "");
    PatchRef tone = m_tree.Patch("tone");
    se::SoundSample* sample = tone.Get()->GetSample(0).Get();
    Start(8);
    Post<MixerMsgSetStatLogging>()->on = 1;
    auto* lock = new MixerMsgStreamerLockResource;
    lock->sample = sample;
    // The test plays the part of the streamer by posting to its answer queue directly. The checks
    // expect the mixer to pass the messages on in this order, with its own statistics last.
    m_mixer->GetStreamerAnswerQueue().Post(lock);
    auto* unlock = new MixerMsgStreamerUnlockResource;
    unlock->sample = sample;
    m_mixer->GetStreamerAnswerQueue().Post(unlock);
    auto* stat = new MixerMsgStreamerStatUpdate;
    stat->seconds = 0.25f;
    m_mixer->GetStreamerAnswerQueue().Post(stat);
    Step(0);
    std::vector<Answer> answers = Answers();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].id, u32(DeviceMsg_LockResource));
    EXPECT_EQ(answers[0].sample, sample);
    EXPECT_EQ(answers[1].id, u32(DeviceMsg_UnlockResource));
    EXPECT_EQ(answers[2].id, u32(DeviceMsg_StatUpdate));
    EXPECT_TRUE(m_mixer->IsStatLogging());
    // The logging switch must also reach the streamer, which is asked to report its times through
    // the request queue.
    Queue::Message* relay = m_mixer->GetStreamerRequestQueue().Pop();
    ASSERT_NE(FDAudioMsgCast<StreamerMsgSetStatLogging>(relay), nullptr);
    EXPECT_EQ(FDAudioMsgCast<StreamerMsgSetStatLogging>(relay)->on, 1);
    delete relay;

    // The statistics of a step report the streaming seconds of that step.
    stat = new MixerMsgStreamerStatUpdate;
    stat->seconds = 0.5f;
    m_mixer->GetStreamerAnswerQueue().Post(stat);
    // The first of these steps must report 0.5 and not 0.75: the 0.25 from the step before has
    // been reported already. The second has received nothing new and reports 0.
    Step(0);
    Step(0);
    // Minus one marks a report that never came, which a zero would hide, since 0 is a valid result
    // here.
    f32 seconds[2] = {-1, -1};
    u32 n = 0;
    while (Queue::Message* m = m_deviceQueue.Pop())
    {
        if (auto* s = FDAudioMsgCast<DeviceMsgStatUpdate>(m); s && n < 2)
            seconds[n++] = s->streamSeconds;
        delete m;
    }
    EXPECT_EQ(n, 2u);
    EXPECT_FLOAT_EQ(seconds[0], 0.5f);
    EXPECT_FLOAT_EQ(seconds[1], 0.0f) << "each step reports only its own streaming time";
}

TEST_F(MixerTest, ShutdownEndsEveryVoiceWithAFinalUpdate)
{
    m_tree.WriteSample("tone", test::Tone(500.0f, 3.0f, 8000.0f), "");
    PatchRef tone = m_tree.Patch("tone");
    Start(8);
    Play(tone, 1);
    Play(tone, 2);
    Step(0);
    Answers();
    // No step runs after this call, so the final updates have to be posted by the shutdown itself.
    m_mixer->ShutdownWithoutThreads();
    std::vector<Answer> answers = Answers();
    EXPECT_TRUE(Finished(answers, 1));
    EXPECT_TRUE(Finished(answers, 2));
    m_mixer.reset();
}

TEST_F(MixerTest, FramesPlayedFollowTheOutputUntilTheMixerShutsDown)
{
    Start(8);
    m_out->ahead = 10;
    Step(0);
    EXPECT_EQ(MixerThread::GetFramesPlayed(), 0u);
    Step(3);
    // Three blocks are 3 x 1024 = 3072 bytes on the card's clock, or 768 frames at 4 bytes each.
    EXPECT_EQ(MixerThread::GetFramesPlayed(), 3u * 256);
    m_mixer->ShutdownWithoutThreads();
    // The mixer object still exists here, so it is the shutdown and not the destructor that takes
    // the count back to zero.
    EXPECT_EQ(MixerThread::GetFramesPlayed(), 0u);
    m_mixer.reset();
}

TEST_F(MixerTest, UnknownRequestIsAnAssertionAndTheStepGoesOn)
{
    Start(8);
    m_mixerQueue.Post(new MixerMsgTmpl<99>);
    // The assertion is raised when the step takes the message, so the capture only needs to be in
    // place before the step.
    test::AssertCapture asserts;
    Step(0);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(m_out->Written(), 10u);
}
} // namespace

namespace
{
// The mixer with a streamer that the test runs by hand after every step, so that each window
// arrives as the thread would bring it, only deterministically.
class StreamTest : public MixerTest
{
protected:
    // The streamer works on two queues that belong to the mixer, so the mixer has to be built
    // first and destroyed last.
    void StartStreaming(u32 voices)
    {
        Start(voices);
        m_streamer = std::make_unique<StreamerThread>(&m_mixer->GetStreamerRequestQueue(),
                                                      &m_mixer->GetStreamerAnswerQueue());
        ASSERT_TRUE(m_streamer->Init());
    }
    void StopStreaming()
    {
        // Handles the requests still waiting before the streamer goes. It is then shut down and
        // destroyed while the mixer's queues still exist; the other order would leave it with
        // dangling queue pointers.
        m_streamer->HandleRequests();
        m_streamer->Shutdown();
        m_streamer.reset();
        m_mixer->ShutdownWithoutThreads();
        m_mixer.reset();
    }
    void TearDown() override
    {
        // True when a test returned early on a failed assertion. The streamer must go before the
        // base class destroys the mixer.
        if (m_streamer)
            StopStreaming();
        MixerTest::TearDown();
    }
    // Plays the patch to its end and returns the left output.
    std::vector<f32> PlayOut(const PatchRef& patch, u32* locks)
    {
        StartStreaming(8);
        m_out->ahead = 10;
        Play(patch, 1);
        Step(0);
        bool finished = false;
        *locks = 0;
        // The longest sample here is 6 s, about 517 blocks, so the bound is reached only when the
        // sound fails to end.
        for (u32 i = 0; i < 2000 && !finished; ++i)
        {
            // Runs before the step so that the windows asked for by the last step are in place
            // when the next block is mixed.
            m_streamer->HandleRequests();
            Step(1);
            for (const Answer& a : Answers())
            {
                finished = finished || (a.id == DeviceMsg_ChannelUpdate && a.state == ChannelStatus_Finished);
                *locks += a.id == DeviceMsg_LockResource;
            }
        }
        EXPECT_TRUE(finished);
        // The end of the voice leaves a last request for the streamer. It is handled here, and the
        // extra update then relays the unlock to the device; the card plays nothing in between, so
        // no block is added to the output.
        m_streamer->HandleRequests();
        m_mixer->UpdateStep();
        for (const Answer& a : Answers())
            *locks -= a.id == DeviceMsg_UnlockResource;
        // Copied before StopStreaming() destroys the mixer that the output was handed to.
        std::vector<f32> left = m_out->left;
        StopStreaming();
        return left;
    }

    std::unique_ptr<StreamerThread> m_streamer;
};

TEST_F(StreamTest, StreamedSampleSoundsExactlyAsTheResidentOneWhateverItsBlockSize)
{
    // 128 bytes a block divides the 16384-byte window; 125 does not.
    for (u32 bitRate : {1024u, 1000u})
    {
        const test::Pcm pcm = test::Tone(700.0f, 6.0f, 8000.0f);
        const std::string tag = std::to_string(bitRate);
        m_tree.WriteSample("streamed" + tag, pcm, "source = ST_Stream\n", bitRate);
        m_tree.WriteSample("resident" + tag, pcm, "", bitRate);
        PatchRef streamed = m_tree.Patch(("streamed" + tag).c_str());
        PatchRef resident = m_tree.Patch(("resident" + tag).c_str());
        const FDASndSample* data = streamed.Get()->GetSample(0).Get()->GetData();
        ASSERT_TRUE(data->IsStreaming());
        // At 125 bytes a block, 516 whole blocks come to 64500 bytes, more than 3 x 16384 = 49152.
        // A window holds 131 such blocks and 9 bytes over, so some blocks lie across a window
        // border.
        ASSERT_GT(data->GetDataSize(), 3 * FDASndSample::StreamWindowBytes) << "several windows";

        u32 locks = 0, residentLocks = 0;
        test::ChannelCapture messages('SND');
        std::vector<f32> fromStream = PlayOut(streamed, &locks);
        std::vector<f32> fromMemory = PlayOut(resident, &residentLocks);
        EXPECT_FALSE(messages.Contains("Warning mixing empty blocks")) << bitRate;
        EXPECT_EQ(locks, 0u) << "locked while playing, unlocked at the end";
        ASSERT_EQ(fromStream.size(), fromMemory.size()) << bitRate;
        // Compared without a tolerance: streaming may change where the coded bytes come from, but
        // not a single output value.
        EXPECT_EQ(fromStream, fromMemory) << bitRate;
        // Two silent outputs would also be equal, so the level shows that the tone was really
        // there.
        EXPECT_GT(Rms(fromStream, 256 * 100, 256 * 300), 5000.0) << bitRate;
    }
}

TEST_F(StreamTest, OneSampleStreamsOnOneVoiceWhicheverPatchReachesIt)
{
    // The folder "c" plays its files in turn, x (the heavier) first; "c/x" and "c/y" play one
    // file each: three patches, two samples.
    std::filesystem::create_directories(m_tree.Folder().File("sound/c"));
    m_tree.Folder().Write("sound/c.con", "");
    m_tree.Folder().Write("sound/c/_default.vat", "containerType = 1\n");
    // x lasts about 17 blocks and y about 86, so when the folder has finished x, y is still
    // playing on its own voice in the last part of the test.
    m_tree.WriteSample("c/x", test::Tone(500.0f, 0.2f, 8000.0f), "source = ST_Stream\nweight = 2\n");
    m_tree.WriteSample("c/y", test::Tone(700.0f, 1.0f, 8000.0f), "source = ST_Stream\nweight = 1\n");
    PatchRef folder = m_tree.Patch("c"), x = m_tree.Patch("c/x"), y = m_tree.Patch("c/y");
    ASSERT_TRUE(folder.IsValid() && x.IsValid() && y.IsValid());
    ASSERT_EQ(folder.Get()->GetNumSamples(), 2u);
    se::SoundSample* sx = x.Get()->GetSample(0).Get();
    se::SoundSample* sy = y.Get()->GetSample(0).Get();
    ASSERT_EQ(folder.Get()->GetSample(0).Get(), sx) << "one sample, reached through two patches";
    ASSERT_EQ(folder.Get()->GetSample(1).Get(), sy);
    test::AssertCapture asserts;
    test::ChannelCapture messages('SND');

    // The folder takes x: the file patch of x is refused while x streams.
    StartStreaming(8);
    m_out->ahead = 10;
    Play(folder, 1);
    // The patch of x has no voice of its own at this point, so its polyphony limit is not reached.
    // The refusal must come from the sample that the folder is already streaming.
    Play(x, 2);
    Step(0);
    std::vector<Answer> answers = Answers();
    EXPECT_EQ(Started(answers, 1), 1);
    EXPECT_EQ(Started(answers, 2), 0);
    m_streamer->HandleRequests();
    EXPECT_EQ(m_streamer->GetRegisteredCount(), 1u);
    // Ends both threads' objects between the parts, so the next one starts with no voice or stream
    // left over.
    StopStreaming();
    EXPECT_TRUE(messages.Contains("Streaming sample " + std::string(sx->GetName()) + " is already playing."));

    // The file patch takes x: the folder starts with y instead.
    StartStreaming(8);
    m_out->ahead = 10;
    Play(x, 3);
    Play(folder, 4);
    Step(0);
    answers = Answers();
    EXPECT_EQ(Started(answers, 3), 1);
    EXPECT_EQ(Started(answers, 4), 1);
    ASSERT_NE(VoiceOf(4), nullptr);
    EXPECT_EQ(VoiceOf(4)->GetSample(), sy);
    m_streamer->HandleRequests();
    EXPECT_EQ(m_streamer->GetRegisteredCount(), 2u);
    StopStreaming();

    // The file patch of y plays on while the folder comes to y: the folder ends after x.
    StartStreaming(8);
    m_out->ahead = 10;
    // y is taken first but the folder still starts with x, which is free. The conflict comes only
    // when the folder moves on.
    Play(y, 5);
    Play(folder, 6);
    Step(0);
    EXPECT_EQ(Started(Answers(), 6), 1);
    ASSERT_NE(VoiceOf(6), nullptr);
    EXPECT_EQ(VoiceOf(6)->GetSample(), sx);
    bool folderEnded = false;
    for (u32 i = 0; i < 100 && !folderEnded; ++i)
    {
        m_streamer->HandleRequests();
        Step(1);
        folderEnded = Finished(Answers(), 6);
    }
    EXPECT_TRUE(folderEnded);
    EXPECT_NE(VoiceOf(5), nullptr) << "y plays on";
    StopStreaming();

    // Counts over all three parts, since the capture was made before the first mixer started.
    EXPECT_EQ(asserts.Count(), 0u) << "the streamer never saw a sample twice";
}

TEST_F(StreamTest, StreamsBeyondThePoolAreRefusedOrTakeAStreamingVoiceByPriority)
{
    // Fifty-one stealable streaming sounds, and one more of priority 75.
    std::vector<PatchRef> sounds;
    // The bound is inclusive, so there is one sound more than there are streams; the last one is
    // kept for the refusal. Each has its own sample because one sample can stream on one voice
    // only.
    for (u32 i = 0; i <= MixerThread::k_MaxStreams; ++i)
    {
        const std::string name = "s" + std::to_string(i);
        m_tree.WriteSample(name, test::Tone(500.0f, 0.1f, 8000.0f),
                           std::string(k3D) + "source = ST_Stream\n");
        sounds.push_back(m_tree.Patch(name.c_str()));
    }
    m_tree.WriteSample("urgent", test::Tone(500.0f, 0.1f, 8000.0f),
                       std::string(k3D) + "source = ST_Stream\npriority = 75\n");
    PatchRef urgent = m_tree.Patch("urgent");
    test::AssertCapture asserts;
    test::ChannelCapture messages('SND');
    // Sixty-four voices leave some free when the streams have run out, so streams are the only
    // thing in short supply here.
    StartStreaming(64);
    m_out->ahead = 10;
    for (u32 i = 0; i < MixerThread::k_MaxStreams; ++i)
        Play(sounds[i], i, {0, 20, 0});
    // All the steps in this test are Step(0) on a full buffer. Nothing is mixed, so the short
    // sounds do not run out and the voices all count as silent.
    Step(0);
    m_streamer->HandleRequests();
    std::vector<Answer> answers = Answers();
    for (u32 i = 0; i < MixerThread::k_MaxStreams; ++i)
        EXPECT_EQ(Started(answers, i), 1) << i;
    EXPECT_EQ(m_streamer->GetFreeBuffers(), 0u);

    // Voices are free, streams are not: priority 50 is refused.
    Play(sounds.back(), 100, {0, 20, 0});
    Step(0);
    m_streamer->HandleRequests();
    EXPECT_EQ(Started(Answers(), 100), 0);
    EXPECT_TRUE(messages.Contains("Not enough free streams. Skipping: "));
    // Priority 75 cuts the first silent streaming voice and streams in its place.
    Play(urgent, 101, {0, 20, 0});
    Step(0);
    // The release of the cut voice and the new registration arrive together. The release has to be
    // handled first, because the pool has no buffer left for one stream more.
    m_streamer->HandleRequests();
    answers = Answers();
    EXPECT_EQ(Started(answers, 101), 1);
    // All the streaming voices are equally silent and of equal priority, so the first one, with
    // handle 0, is cut.
    EXPECT_TRUE(Finished(answers, 0));
    EXPECT_EQ(m_mixer->GetStreams().GetCount(), MixerThread::k_MaxStreams);
    EXPECT_EQ(m_streamer->GetRegisteredCount(), MixerThread::k_MaxStreams);
    EXPECT_EQ(asserts.Count(), 0u) << "the pool was never asked for more than it has";
}
} // namespace
