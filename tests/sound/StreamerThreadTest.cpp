/*
 * Drives the sound streamer through its message queues and checks which block windows a streamed
 * sample holds, what is answered and how many buffers stay free. Most tests run it on the test's
 * own thread: they post requests, call HandleRequests once to work through the queue in order,
 * then collect the answers. The last test runs it on a real thread and compares the mixed output
 * with that of the same tone played from memory. Streamed blocks are checked against a fully
 * loaded copy of the same sample. The expected numbers all rest on 163 blocks a window and 700
 * blocks in the long sample.
 */
#include "sound/StreamerThread.h"

#include "MixerTestSupport.h"

#include "platform/Thread.h"
#include "support/TestSupport.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace
{
using test::MixHarness;

// 22050 / 256 = 86.1328125, so the tone makes exactly 12 cycles in each 256-sample block.
constexpr f64 ToneHz = 12 * 86.1328125;
constexpr f32 Amplitude = 8000.0f;
// 100 bytes a block, which does not divide 16384: 163 blocks a window.
constexpr u32 BitRate = 800;
// 163 * 100 = 16300 bytes, and one more block would pass 16384. The step table and the choice of
// the short sample depend on this value, so SetUp checks it against the streamer's own
// calculation.
constexpr u32 PerWindow = 163;

// Holds both ends of the streamer's conversation: tests post into m_requests and read what comes
// back from m_answers. Each test builds its own streamer on these two queues, so a message left in
// either would be seen by whatever is read next.
class StreamerThreadTest : public test::SoundTreeTest
{
protected:
    // Writes one sample that needs several windows and one that fits in the first, both marked as
    // streamed. The checks at the end stop a test early if the coder's block count or the window
    // size no longer match the numbers written into the tests.
    void SetUp() override
    {
        SoundTreeTest::SetUp();
        // Blocks 0 .. 699: four whole windows after the first and part of a fifth.
        WriteTone("long", ToneHz, 699 * 256 / 22050.0, Amplitude, BitRate);
        WriteVat("long", "source = ST_Stream\n");
        WriteTone("short", ToneHz, 0.5, Amplitude, BitRate);
        WriteVat("short", "source = ST_Stream\n");
        // Loaded whole, so that SameBlocks can ask it for any block. Being in memory, it stays
        // valid when a test later removes or rewrites the file.
        m_resident.reset(LoadFDA("snd:sound/long.fda", false));
        ASSERT_TRUE(m_resident);
        ASSERT_EQ(m_resident->GetNumBlocks(), 700u);
        ASSERT_EQ(StreamerThread::BlocksPerWindow(m_resident->GetByteRate()), PerWindow);
    }
    // A failed ASSERT can leave a test with messages still queued, and the queues hold plain
    // pointers from new, so they are emptied and deleted here.
    void TearDown() override
    {
        Drain();
        SoundTreeTest::TearDown();
    }

    // Builds the message type that belongs to the id. Any id other than register or unregister
    // becomes an update, and only an update carries the block. The sample may be null, which the
    // misuse test relies on. The message is not deleted here: ownership goes with it through the
    // queue.
    void Post(u32 id, se::SoundSample* sample, u32 block = 0)
    {
        if (id == StreamerMsg_StreamRegister)
        {
            auto* m = new StreamerMsgStreamRegister;
            m->sample = sample;
            m_requests.Post(m);
        }
        else if (id == StreamerMsg_StreamUnregister)
        {
            auto* m = new StreamerMsgStreamUnregister;
            m->sample = sample;
            m_requests.Post(m);
        }
        else
        {
            auto* m = new StreamerMsgStreamUpdate;
            m->sample = sample;
            m->block = block;
            m_requests.Post(m);
        }
    }
    // The answers since the last call: {id, sample}.
    std::vector<std::pair<u32, se::SoundSample*>> Answers()
    {
        // Popping makes this the owner of each message, so id and sample are copied out before the
        // delete. A message that is neither lock nor unlock, such as a statistics update, is
        // listed with a null sample.
        std::vector<std::pair<u32, se::SoundSample*>> result;
        while (Plat::Thread::MessageQueue::Message* m = m_answers.Pop())
        {
            se::SoundSample* sample = nullptr;
            if (auto* lock = FDAudioMsgCast<MixerMsgStreamerLockResource>(m))
                sample = lock->sample;
            else if (auto* unlock = FDAudioMsgCast<MixerMsgStreamerUnlockResource>(m))
                sample = unlock->sample;
            result.emplace_back(m->id, sample);
            delete m;
        }
        return result;
    }
    void Drain()
    {
        while (Plat::Thread::MessageQueue::Message* m = m_requests.Pop())
            delete m;
        Answers();
    }
    // Lists the first block held by each segment, in segment order. An unregistered streamed
    // sample gives {0}, its own first window. Registering adds the two lent buffers, which read
    // NoBlock until they are filled.
    std::vector<u32> FirstBlocks(se::SoundSample& sample)
    {
        std::vector<u32> result;
        for (const FDASndSample::Segment& segment : sample.GetData()->GetSegments())
            result.push_back(segment.firstBlock.load());
        return result;
    }
    // Whether every block of [first, last) reads as the resident copy's.
    ::testing::AssertionResult SameBlocks(se::SoundSample& sample, u32 first, u32 last)
    {
        // Compares coded bytes, not decoded sound, so a single wrong byte in a window shows. The
        // range is half open, and the failure names the first block that is missing or different.
        const u32 byteRate = m_resident->GetByteRate();
        for (u32 i = first; i < last; ++i)
        {
            const u8* block = sample.GetData()->GetBlock(i);
            if (!block)
                return ::testing::AssertionFailure() << "block " << i << " missing";
            if (memcmp(block, m_resident->GetBlock(i), byteRate) != 0)
                return ::testing::AssertionFailure() << "block " << i << " differs";
        }
        return ::testing::AssertionSuccess();
    }

    Plat::Thread::MessageQueue m_requests;
    Plat::Thread::MessageQueue m_answers;
    std::unique_ptr<FDASndSample> m_resident;
};

TEST_F(StreamerThreadTest, KeepsOneWholeBlockWindowAheadInTheOlderLentBuffer)
{
    se::SoundSample sample;
    ASSERT_TRUE(sample.LoadSample("snd:sound/long.fda"));
    StreamerThread streamer(&m_requests, &m_answers);
    ASSERT_TRUE(streamer.Init());
    EXPECT_EQ(streamer.GetFreeBuffers(), StreamerThread::NumBuffers);

    Post(StreamerMsg_StreamRegister, &sample);
    streamer.HandleRequests();
    EXPECT_EQ(Answers(),
              (std::vector<std::pair<u32, se::SoundSample*>>{{MixerMsg_StreamerLockResource, &sample}}));
    EXPECT_EQ(streamer.GetFreeBuffers(), StreamerThread::NumBuffers - 2);
    const u32 none = FDASndSample::Segment::NoBlock;
    EXPECT_EQ(FirstBlocks(sample), (std::vector<u32>{0, none, none}));
    EXPECT_TRUE(SameBlocks(sample, 0, PerWindow));
    // Registering lends the buffers without filling them; block 163 arrives only with the first
    // update.
    EXPECT_EQ(sample.GetData()->GetBlock(PerWindow), nullptr);

    // Each step gives the block the voice has reached and the windows expected afterwards.
    // Entering a window loads the one after it: block 0 brings 163, block 163 brings 326. At 326
    // both buffers are full, so the one holding 163, now behind the voice, is overwritten with
    // 489. Blocks 1 and 162 change nothing because the next window is already there, and from 652
    // on no further window exists.
    struct Step
    {
        u32 block;
        std::vector<u32> firstBlocks;
    } steps[] = {
        {0, {0, 163, none}},  {1, {0, 163, none}},  {162, {0, 163, none}}, {163, {0, 163, 326}},
        {325, {0, 163, 326}}, {326, {0, 489, 326}}, {489, {0, 489, 652}},  {652, {0, 489, 652}},
        {698, {0, 489, 652}}, {699, {0, 489, 652}},
    };
    for (const Step& step : steps)
    {
        Post(StreamerMsg_StreamUpdate, &sample, step.block);
        streamer.HandleRequests();
        EXPECT_EQ(FirstBlocks(sample), step.firstBlocks) << step.block;
        // Everything from the voice's block to the end of the newest window must be readable
        // without a gap. The last window starts at 652 and would end at 815, so the end is capped
        // at 700.
        u32 newest = 0;
        for (u32 first : step.firstBlocks)
            if (first != none)
                newest = std::max(newest, first);
        EXPECT_TRUE(SameBlocks(sample, step.block, std::min(newest + PerWindow, 700u))) << step.block;
    }
    EXPECT_TRUE(Answers().empty()); // no statistics unless asked

    Post(StreamerMsg_StreamUnregister, &sample);
    streamer.HandleRequests();
    EXPECT_EQ(Answers(),
              (std::vector<std::pair<u32, se::SoundSample*>>{{MixerMsg_StreamerUnlockResource, &sample}}));
    EXPECT_EQ(FirstBlocks(sample), std::vector<u32>{0});
    EXPECT_EQ(streamer.GetFreeBuffers(), StreamerThread::NumBuffers);
    EXPECT_EQ(sample.GetData()->GetBlock(PerWindow), nullptr);
    streamer.Shutdown();
}

// Half a second is 11025 samples, about 43 blocks, so the first window holds the whole sample.
// Updates for every block must then pass without a trap, leaving just the lock and unlock answers.
TEST_F(StreamerThreadTest, SampleWithinOneWindowRegistersNeverReadsAndUnregisters)
{
    se::SoundSample sample;
    ASSERT_TRUE(sample.LoadSample("snd:sound/short.fda"));
    ASSERT_LT(sample.GetData()->GetNumBlocks(), PerWindow);
    StreamerThread streamer(&m_requests, &m_answers);
    ASSERT_TRUE(streamer.Init());
    test::TrapCounter traps;
    Post(StreamerMsg_StreamRegister, &sample);
    for (u32 block = 0; block < sample.GetData()->GetNumBlocks(); ++block)
        Post(StreamerMsg_StreamUpdate, &sample, block);
    Post(StreamerMsg_StreamUnregister, &sample);
    streamer.HandleRequests();
    EXPECT_EQ(traps.Count(), 0u);
    EXPECT_EQ(Answers().size(), 2u);
    EXPECT_EQ(streamer.GetFreeBuffers(), StreamerThread::NumBuffers);
    EXPECT_EQ(streamer.GetRegisteredCount(), 0u);
    streamer.Shutdown();
}

TEST_F(StreamerThreadTest, FileThatWentOrShrankGivesSilenceAndAWarningNotAnAssertion)
{
    for (const bool gone : {true, false})
    {
        // Written again on each pass, since the pass before removed the file.
        WriteTone("long", ToneHz, 699 * 256 / 22050.0, Amplitude, BitRate);
        se::SoundSample sample;
        ASSERT_TRUE(sample.LoadSample("snd:sound/long.fda"));
        StreamerThread streamer(&m_requests, &m_answers);
        ASSERT_TRUE(streamer.Init());
        test::AssertCapture asserts;
        test::DebugOutputCapture output;
        // Since the sample loaded, its file went, or became a shorter one.
        if (gone)
            std::filesystem::remove(m_folder.File("sound/long.fda"));
        else
            WriteTone("long", ToneHz, 299 * 256 / 22050.0, Amplitude, BitRate);
        Post(StreamerMsg_StreamRegister, &sample);
        // All updates are queued before any is handled, so the streamer meets the failure early
        // and must take the remaining updates without an assertion. The shorter file has 300
        // blocks and ends inside the window 163 to 325, so the first window read already fails.
        for (u32 block = 0; block + 1 < sample.GetData()->GetNumBlocks(); ++block)
            Post(StreamerMsg_StreamUpdate, &sample, block);
        streamer.HandleRequests();
        EXPECT_EQ(asserts.Count(), 0u) << gone;
        EXPECT_TRUE(output.Contains(gone ? "FDA CODEC -- 'snd:sound/long.fda'"
                                         : "FDA STREAM -- 'snd:sound/long.fda'"))
            << output.Text();
        EXPECT_EQ(sample.GetData()->GetBlock(sample.GetData()->GetNumBlocks() - 1), nullptr)
            << "no window came after the failure";
        Post(StreamerMsg_StreamUnregister, &sample);
        streamer.HandleRequests();
        // Nothing was collected after registering, so the lock and the unlock are both still here,
        // in that order.
        const std::vector<std::pair<u32, se::SoundSample*>> answers = Answers();
        ASSERT_EQ(answers.size(), 2u) << "locked and unlocked as any stream";
        EXPECT_EQ(answers[1].first, u32(MixerMsg_StreamerUnlockResource));
        EXPECT_EQ(streamer.GetFreeBuffers(), StreamerThread::NumBuffers);
        streamer.Shutdown();
    }
}

TEST_F(StreamerThreadTest, FiftyStreamsEmptyThePoolAndTheFiftyFirstIsRefused)
{
    std::vector<std::unique_ptr<se::SoundSample>> samples;
    for (u32 i = 0; i < 51; ++i)
    {
        samples.push_back(std::make_unique<se::SoundSample>());
        ASSERT_TRUE(samples.back()->LoadSample("snd:sound/short.fda"));
    }
    // Declared after the samples and so destroyed before them, even when an ASSERT leaves the test
    // early.
    StreamerThread streamer(&m_requests, &m_answers);
    ASSERT_TRUE(streamer.Init());
    for (u32 i = 0; i < 50; ++i)
        Post(StreamerMsg_StreamRegister, samples[i].get());
    streamer.HandleRequests();
    EXPECT_EQ(streamer.GetFreeBuffers(), 0u);
    EXPECT_EQ(Answers().size(), 50u);

    test::AssertCapture asserts;
    // Each stream holds two buffers, so none are left. The refusal is one assertion with no lock
    // answer, and the sample keeps only its own first window.
    Post(StreamerMsg_StreamRegister, samples[50].get());
    streamer.HandleRequests();
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(Answers().empty());
    EXPECT_EQ(FirstBlocks(*samples[50]), std::vector<u32>{0});
    EXPECT_EQ(streamer.GetRegisteredCount(), 50u);

    // Stopping gives every window back and unlocks every sample.
    streamer.Shutdown();
    // No unregister was posted; these 50 answers come from Shutdown itself.
    EXPECT_EQ(Answers().size(), 50u);
    for (u32 i = 0; i < 50; ++i)
        EXPECT_EQ(FirstBlocks(*samples[i]), std::vector<u32>{0});
}

TEST_F(StreamerThreadTest, MisuseIsAnAssertionAndChangesNothing)
{
    se::SoundSample sample, resident;
    ASSERT_TRUE(sample.LoadSample("snd:sound/long.fda"));
    ASSERT_TRUE(resident.LoadSample("snd:sound/_default.fda"));
    StreamerThread streamer(&m_requests, &m_answers);
    ASSERT_TRUE(streamer.Init());
    struct Case
    {
        const char* what;
        u32 id;
        se::SoundSample* sample;
        u32 block;
    } cases[] = {
        {"update of an unregistered sample", StreamerMsg_StreamUpdate, &sample, 0},
        {"update without a sample", StreamerMsg_StreamUpdate, nullptr, 0},
        {"unregistering what was never registered", StreamerMsg_StreamUnregister, &sample, 0},
        {"registering a resident sample", StreamerMsg_StreamRegister, &resident, 0},
        {"registering nothing", StreamerMsg_StreamRegister, nullptr, 0},
    };
    // The capture is created anew for each case, so every misuse must raise exactly one assertion
    // by itself, with no answer and no buffer taken.
    for (const Case& c : cases)
    {
        test::AssertCapture asserts;
        Post(c.id, c.sample, c.block);
        streamer.HandleRequests();
        EXPECT_EQ(asserts.Count(), 1u) << c.what;
        EXPECT_TRUE(Answers().empty()) << c.what;
        EXPECT_EQ(streamer.GetFreeBuffers(), StreamerThread::NumBuffers) << c.what;
    }

    Post(StreamerMsg_StreamRegister, &sample);
    streamer.HandleRequests();
    Answers();
    {
        // Three misuses in one batch, one assertion each. The next window would be 163 to 325,
        // while the update reports block 326, already past it; nothing is loaded, and both lent
        // buffers stay at NoBlock.
        test::AssertCapture asserts;
        Post(StreamerMsg_StreamRegister, &sample);       // twice
        m_requests.Post(new MixerMsgStreamerStatUpdate); // an id the streamer does not know
        // Behind: the voice plays beyond the window that would come next.
        Post(StreamerMsg_StreamUpdate, &sample, 2 * PerWindow);
        streamer.HandleRequests();
        EXPECT_EQ(asserts.Count(), 3u);
        EXPECT_EQ(streamer.GetFreeBuffers(), StreamerThread::NumBuffers - 2);
        const u32 none = FDASndSample::Segment::NoBlock;
        EXPECT_EQ(FirstBlocks(sample), (std::vector<u32>{0, none, none}));
    }
    streamer.Shutdown();
    EXPECT_EQ(FirstBlocks(sample), std::vector<u32>{0});
}

TEST_F(StreamerThreadTest, StatLoggingReportsTheSecondsOfEachUpdate)
{
    se::SoundSample sample;
    ASSERT_TRUE(sample.LoadSample("snd:sound/long.fda"));
    StreamerThread streamer(&m_requests, &m_answers);
    ASSERT_TRUE(streamer.Init());
    Post(StreamerMsg_StreamRegister, &sample);
    // Queued between the registration and the update, so the update is the first request handled
    // with logging on. The answers are therefore the lock followed by one statistics message.
    auto* logging = new StreamerMsgSetStatLogging;
    logging->on = 1;
    m_requests.Post(logging);
    Post(StreamerMsg_StreamUpdate, &sample, 0);
    streamer.HandleRequests();
    std::vector<std::pair<u32, se::SoundSample*>> answers = Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].first, u32(MixerMsg_StreamerStatUpdate));
    streamer.Shutdown();
}

// The streamer on its own thread fills windows while a voice on this thread mixes the streamed
// sample: what comes out equals the same sound played from memory.
TEST_F(StreamerThreadTest, StreamedVoiceOnTheMixerSideSoundsTheSameAsTheResidentOne)
{
    // Same tone and bit rate as "long" but without the streaming parameter, so the two differ only
    // in where their blocks come from.
    WriteTone("resident", ToneHz, 699 * 256 / 22050.0, Amplitude, BitRate);
    auto streamed = LoadPatch("long");
    auto resident = LoadPatch("resident");
    ASSERT_TRUE(streamed && resident);

    // The reference is mixed to its end first, with no streamer running.
    MixHarness reference;
    MixerChannel plain;
    reference.Attach(plain);
    ASSERT_TRUE(plain.Play(1, resident.get(), se::PlayRequest(), 0.0f));
    while (plain.GetState() != MixerChannel::CS_Free)
        reference.Mix(plain);

    Plat::Thread::MessageQueue answers;
    MixHarness mix;
    MixerChannel voice;
    voice.SetQueues(&mix.device, &mix.streamer);
    StreamerThread::Factory factory(&mix.streamer, &answers);
    // Declared after the queues and the factory it works with, so it is destroyed before them.
    Plat::Thread::ThreadOwner owner;
    ASSERT_TRUE(owner.Start(&factory));
    ASSERT_TRUE(voice.Play(1, streamed.get(), se::PlayRequest(), 0.0f));
    se::SoundSample* sample = voice.GetSample();
    test::ChannelCapture messages('SND');
    while (voice.GetState() != MixerChannel::CS_Free)
    {
        // The streamer's window, however late a loaded machine runs it.
        ASSERT_TRUE(test::WaitFor([&] { return sample->GetData()->GetBlock(voice.GetBlock()) != nullptr; }))
            << "no window for block " << voice.GetBlock();
        mix.Mix(voice);
        mix.Updates();
    }
    // Stopped before the answers and segments are read, so the streamer's thread no longer changes
    // them.
    owner.Stop();
    EXPECT_TRUE(messages.Lines().empty());
    ASSERT_EQ(mix.outL.size(), reference.outL.size());
    // Exact equality, with no tolerance: both runs decode the same coded blocks, so streaming may
    // not alter a single output value.
    EXPECT_TRUE(mix.outL == reference.outL);
    std::vector<u32> ids;
    while (Plat::Thread::MessageQueue::Message* m = answers.Pop())
    {
        ids.push_back(m->id);
        delete m;
    }
    EXPECT_EQ(ids, (std::vector<u32>{MixerMsg_StreamerLockResource, MixerMsg_StreamerUnlockResource}));
    EXPECT_EQ(sample->GetData()->GetSegments().size(), 1u);
}
} // namespace
