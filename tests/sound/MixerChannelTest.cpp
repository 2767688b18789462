/*
 * Drives a mixer channel from Play to its end and checks what can be seen from outside: its state,
 * block position, loudness and gains, the updates and stream requests it sends, and the audio left
 * in the harness. A test writes tones and their settings to disk, loads them as a patch, plays the
 * patch under a handle and lets the harness mix a given number of blocks of 256 samples. The mixed
 * audio piles up over a test, so slices are offsets from its first block, while reading updates or
 * stream requests empties them, so the order of those reads matters. Times become whole blocks at
 * 22050 samples a second, which is where most of the expected counts come from.
 */
#include "sound/MixerChannel.h"

#include "MixerTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace
{
using test::MixHarness;
using test::Pcm;

// Coefficients lie 22050 / 256 = 86.13 Hz apart, so this is about 1033.6 Hz and peaks at
// coefficient 12. The pitch and Doppler tests rely on that when they predict where the peak moves.
constexpr f64 ToneHz = 12 * 86.1328125; // on a coefficient
// A sine of this peak has an RMS of 8000 / sqrt(2), about 5657, which the level checks scale or
// compare against.
constexpr f32 Amplitude = 8000.0f;

class MixerChannelTest : public test::SoundTreeTest
{
protected:
    // Plays the patch on the harness's channel with handle 7.
    bool Start(se::SoundPatch* patch, f32 fadeIn = 0.0f, se::PlayRequest request = se::PlayRequest())
    {
        // Attaching comes before Play because Play can already send something: a streaming
        // sample's register request is expected before the first block is mixed.
        m_mix.Attach(m_channel);
        return m_channel.Play(7, patch, request, fadeIn);
    }
    // Goes through the sample the channel holds, so it needs a successful Start first.
    u32 NumBlocks() const { return m_channel.GetSample()->GetData()->GetNumBlocks(); }

    // Declared before the channel, so it is destroyed after it and outlives the channel attached
    // to it.
    MixHarness m_mix;
    MixerChannel m_channel;
};

TEST_F(MixerChannelTest, MonoToneReachesBothSidesAtItsLevelAndFrequencyThenFinishes)
{
    WriteTone("tone", ToneHz, 0.5, Amplitude);
    auto patch = LoadPatch("tone");
    ASSERT_TRUE(patch);
    // Half volume should give an RMS of 0.5 * 8000 / sqrt(2), about 2828, and the check below
    // allows 10 percent either way.
    se::PlayRequest request;
    request.volume = 0.5f;
    ASSERT_TRUE(Start(patch.get(), 0.0f, request));
    EXPECT_EQ(m_channel.GetState(), MixerChannel::CS_Playing);
    EXPECT_EQ(m_channel.GetLoudness(), 0.0f); // nothing mixed yet
    // Taken before mixing, since the channel is free again once the last block is done.
    const u32 blocks = NumBlocks();
    m_mix.Mix(m_channel, blocks);

    std::vector<DeviceMsgChannelUpdate> updates = m_mix.Updates();
    ASSERT_EQ(updates.size(), blocks);
    // An update is sent after the channel has moved on, so the one for block 0 already names block
    // 1. The loop stops one short because the last update reports the end instead.
    for (u32 i = 0; i + 1 < blocks; ++i)
    {
        EXPECT_EQ(updates[i].handle, 7u);
        EXPECT_EQ(updates[i].state, u32(ChannelStatus_Playing));
        EXPECT_EQ(updates[i].block, i + 1);
        EXPECT_EQ(updates[i].sample, patch->GetSample(0).Get());
    }
    EXPECT_EQ(updates.back().state, u32(ChannelStatus_Finished));
    EXPECT_EQ(m_channel.GetState(), MixerChannel::CS_Free);
    EXPECT_EQ(m_channel.GetHandle(), MixerChannel::InvalidHandle);
    EXPECT_TRUE(m_mix.StreamRequests().empty());

    // Skips the first 4 blocks, so the start of the sound does not weigh on the level, and
    // measures the next 16.
    const Pcm left = test::Slice(m_mix.outL, 1024, 4096), right = test::Slice(m_mix.outR, 1024, 4096);
    EXPECT_NEAR(test::Rms(left), 0.5 * Amplitude / std::sqrt(2.0), 0.1 * 0.5 * Amplitude / std::sqrt(2.0));
    // Compares one side against the other, so a mono sample has to feed both alike and not merely
    // at the same level.
    EXPECT_GT(test::SignalToNoise(left, right), 100.0);
    // The tolerance is about a quarter of the spacing between two coefficients.
    EXPECT_NEAR(test::PeakHz(m_mix.outL, 2048), ToneHz, 22.0);
}

TEST_F(MixerChannelTest, StereoSampleFeedsEvenBlocksLeftAndOddBlocksRight)
{
    WriteTone("stereo", ToneHz, 0.3, Amplitude, 1024, 0.0);
    auto patch = LoadPatch("stereo");
    ASSERT_TRUE(Start(patch.get()));
    m_mix.Mix(m_channel, 10);
    // Each mix takes a pair of blocks, one for each side, so 10 mixes move the position by 20.
    EXPECT_EQ(m_channel.GetBlock(), 20u);
    EXPECT_GT(test::Rms(test::Slice(m_mix.outL, 512, 1024)), 0.5 * Amplitude);
    EXPECT_LT(test::Rms(test::Slice(m_mix.outR, 512, 1024)), 0.01 * Amplitude);
}

// Follows one sound through a fade in, a volume change and a stop fade, counting blocks at each
// stage.
TEST_F(MixerChannelTest, FadesStepOncePerBlockAndAStopFadeFinishesTheSound)
{
    WriteTone("tone", ToneHz, 1.0, Amplitude);
    auto patch = LoadPatch("tone");
    ASSERT_TRUE(Start(patch.get(), 0.1f));
    // 0.1 * 22050 / 256 is 8.6, which is cut down to 8 whole blocks.
    EXPECT_EQ(MixerChannel::SecondsToBlocks(0.1f), 8u);
    EXPECT_TRUE(m_channel.IsFading());
    // Loudness climbs by 1/8 a block: 0.125 after the first, 1.0 after the eighth.
    for (u32 i = 1; i <= 8; ++i)
    {
        m_mix.Mix(m_channel);
        EXPECT_NEAR(m_channel.GetLoudness(), f32(i) / 8.0f, 1e-5f) << i;
    }
    EXPECT_FALSE(m_channel.IsFading());
    // One more block shows that the level holds at its target once the fade is over.
    m_mix.Mix(m_channel);
    EXPECT_FLOAT_EQ(m_channel.GetLoudness(), 1.0f);

    // Volume changes are fades of their own; one shorter than a block is a jump.
    EXPECT_TRUE(m_channel.SetVolume(7, 0.25f, 0.001f));
    // 0.001 seconds is about 0.09 of a block and cuts down to 0, so the new volume can be read
    // without mixing a block in between.
    EXPECT_FLOAT_EQ(m_channel.GetVolume(), 0.25f);
    // Handle 8 does not own this channel, so the call is refused and the volume stays at 0.25.
    EXPECT_FALSE(m_channel.SetVolume(8, 1.0f, 0.0f));
    EXPECT_FLOAT_EQ(m_channel.GetVolume(), 0.25f);

    // Throws away the updates of the fade in, so that the count of 8 below covers the stop fade
    // alone.
    m_mix.Updates();
    ASSERT_TRUE(m_channel.Stop(7, 0.1f));
    EXPECT_EQ(m_channel.GetState(), MixerChannel::CS_Stopping);
    // Stopping a channel that is already stopping is accepted, and the end still comes after 8
    // blocks.
    EXPECT_TRUE(m_channel.Stop(7, 0.1f));
    // After 7 of the 8 fade blocks the channel must still be stopping. The eighth frees it, and
    // the update of that same block reports the finish.
    m_mix.Mix(m_channel, 7);
    EXPECT_EQ(m_channel.GetState(), MixerChannel::CS_Stopping);
    m_mix.Mix(m_channel);
    std::vector<DeviceMsgChannelUpdate> updates = m_mix.Updates();
    ASSERT_EQ(updates.size(), 8u);
    EXPECT_EQ(updates.back().state, u32(ChannelStatus_Finished));
    EXPECT_EQ(m_channel.GetState(), MixerChannel::CS_Free);
}

TEST_F(MixerChannelTest, PauseHoldsThePositionAndResumeReturnsToTheLatestVolume)
{
    WriteTone("tone", ToneHz, 1.0, Amplitude);
    auto patch = LoadPatch("tone");
    ASSERT_TRUE(Start(patch.get()));
    m_mix.Mix(m_channel, 2);
    ASSERT_TRUE(m_channel.Pause(7, 0.1f));
    EXPECT_EQ(m_channel.GetState(), MixerChannel::CS_Pausing);
    m_mix.Mix(m_channel, 3);
    // Refused while the pause fade runs, yet remembered for the resume.
    EXPECT_FALSE(m_channel.SetVolume(7, 0.5f, 0.0f));
    // With the 3 blocks before it this makes 8, the whole of the 0.1 second pause fade.
    m_mix.Mix(m_channel, 5);
    EXPECT_EQ(m_channel.GetState(), MixerChannel::CS_Paused);
    const u32 held = m_channel.GetBlock();
    // Drops the updates sent during the fade, so the loop below sees those of the paused blocks
    // alone.
    m_mix.Updates();
    m_mix.Mix(m_channel, 3);
    EXPECT_EQ(m_channel.GetBlock(), held);
    for (const DeviceMsgChannelUpdate& update : m_mix.Updates())
        EXPECT_EQ(update.state, u32(ChannelStatus_Paused));
    // Looks at the last mixed block, well after the pause fade has ended, where the held sound
    // must add nothing.
    EXPECT_LT(test::Rms(test::Slice(m_mix.outL, m_mix.outL.size() - 256, 256)), 1.0);

    // Without a fade the level is back after one block. It is 0.5, the volume whose SetVolume call
    // returned false, and not the 1.0 in force before the pause.
    ASSERT_TRUE(m_channel.Resume(7, 0.0f));
    m_mix.Mix(m_channel);
    EXPECT_FLOAT_EQ(m_channel.GetLoudness(), 0.5f);
    // Playback goes on with the very block that was held, so one mix moves the position by one.
    EXPECT_EQ(m_channel.GetBlock(), held + 1);

    // A pause while stopping changes nothing.
    ASSERT_TRUE(m_channel.Stop(7, 1.0f));
    // The call returns true even though it has no effect, so its result does not tell whether the
    // channel is pausing.
    EXPECT_TRUE(m_channel.Pause(7, 0.0f));
    EXPECT_EQ(m_channel.GetState(), MixerChannel::CS_Stopping);
}

TEST_F(MixerChannelTest, LoopCountPlaysTheLoopRegionThatManyTimesAndABackwardRangeIsTheCountAlone)
{
    // 7 blocks of sound and the one the codec adds; the loop is blocks 2 .. 4.
    const std::vector<u32> expected = {0, 1, 2, 3, 4, 2, 3, 4, 2, 3, 4, 5, 6, 7};
    // With a count of 3, an upper end of 3 is an empty range and one of 2 runs backward. Both must
    // give the same 3 passes as no range at all.
    const char* ranges[] = {"", "loopCountRand = 3\n", "loopCountRand = 2\n"};
    for (u32 i = 0; i < 3; ++i)
    {
        const std::string name = "loop" + std::to_string(i);
        WriteTone(name, ToneHz, 7 * 256 / 22050.0, Amplitude);
        // Loop points are in samples and the end is exclusive: 512 / 256 is block 2 and 1280 / 256
        // is block 5, so 4 is the last block looped. The expected list is 2 blocks before the
        // loop, 3 passes of 3 and 3 blocks after it, 14 in all.
        WriteVat(name, std::string("loopCount = 3\nloopStart = 512\nloopEnd = 1280\n") + ranges[i]);
        auto patch = LoadPatch(name);
        ASSERT_TRUE(patch) << ranges[i];
        MixerChannel channel;
        m_mix.Attach(channel);
        ASSERT_TRUE(channel.Play(1, patch.get(), se::PlayRequest(), 0.0f));
        EXPECT_EQ(channel.GetLoopsLeft(), 3u) << ranges[i];
        std::vector<u32> read;
        // The limit of 50 ends the test if the channel should never finish.
        while (channel.GetState() != MixerChannel::CS_Free && read.size() < 50)
        {
            // Read before mixing, so this is the block about to be played and not the one after
            // it.
            read.push_back(channel.GetBlock());
            m_mix.Mix(channel);
        }
        EXPECT_EQ(read, expected) << ranges[i];
        // The harness serves all three rounds, so what this one left behind must not carry over
        // into the next.
        m_mix.Drain();
    }
}

TEST_F(MixerChannelTest, LoopCountZeroLoopsForever)
{
    WriteTone("loop", ToneHz, 7 * 256 / 22050.0, Amplitude);
    WriteVat("loop", "loopCount = 0\nloopStart = 512\nloopEnd = 1280\n");
    auto patch = LoadPatch("loop");
    ASSERT_TRUE(Start(patch.get()));
    // The sound is 8 blocks long, so 200 mixes go round the loop dozens of times. After block 4
    // the position returns to 2, so 5 is never seen.
    for (u32 i = 0; i < 200; ++i)
    {
        m_mix.Mix(m_channel);
        ASSERT_EQ(m_channel.GetState(), MixerChannel::CS_Playing);
        ASSERT_LT(m_channel.GetBlock(), 5u);
    }
    // Starts at sample 40000, far past the 2048 samples of a single pass, so the level proves that
    // the repeats are heard.
    EXPECT_GT(test::Rms(test::Slice(m_mix.outL, 40000, 8192)), 0.5 * Amplitude);
}

// Pins down the exact sequence of states and samples across two entries, the silences after them
// and the restart.
TEST_F(MixerChannelTest, ContainerWaitsItsSilenceBetweenEntriesAndALoopingOneStartsAgain)
{
    std::filesystem::create_directories(m_folder.File("sound/box"));
    m_folder.Write("sound/box.con", "");
    m_folder.Write("sound/box/_default.vat",
                   "containerType = 1\nsilenceBreak = 0.05\nloopingContainer = true\n");
    WriteTone("box/a", ToneHz, 2 * 256 / 22050.0, Amplitude);
    WriteTone("box/b", ToneHz, 2 * 256 / 22050.0, Amplitude);
    WriteVat("box/a", "weight = 2\n");
    WriteVat("box/b", "weight = 1\n");
    auto patch = LoadPatch("box");
    ASSERT_TRUE(patch);
    se::SoundSample* a = patch->GetSample(0).Get();
    se::SoundSample* b = patch->GetSample(1).Get();
    ASSERT_TRUE(Start(patch.get()));
    // Each entry is 2 blocks and the codec's extra one. The silence is 0.05 * 22050 / 256 = 4.3,
    // cut down to 4 blocks. The final 1 is the first block of the second round.
    m_mix.Mix(m_channel, 3 + 4 + 3 + 4 + 1);
    std::vector<DeviceMsgChannelUpdate> updates = m_mix.Updates();
    ASSERT_EQ(updates.size(), 15u);
    std::vector<std::pair<u32, se::SoundSample*>> seen;
    for (const DeviceMsgChannelUpdate& u : updates)
        seen.emplace_back(u.state, u.sample);
    const u32 P = ChannelStatus_Playing, S = ChannelStatus_Paused;
    // The update for an entry's last block already names the next sample, so the third one pairs
    // Playing with b. Silent blocks are reported as paused, under the sample they lead up to.
    const std::vector<std::pair<u32, se::SoundSample*>> expected = {{P, a}, {P, a}, {P, b}, {S, b}, {S, b},
                                                                    {S, b}, {S, b}, {P, b}, {P, b}, {P, a},
                                                                    {S, a}, {S, a}, {S, a}, {S, a}, {P, a}};
    EXPECT_EQ(seen, expected);
}

TEST_F(MixerChannelTest, RandomContainerPlaysEachEntryOnceAndAWeightedOnePlaysOne)
{
    // Both kinds are held to the same rule: as many entries are heard as the patch has samples,
    // and no sample comes back.
    for (const char* kind : {"2", "3"})
    {
        const std::string box = std::string("box") + kind;
        std::filesystem::create_directories(m_folder.File("sound/" + box));
        m_folder.Write("sound/" + box + ".con", "");
        m_folder.Write("sound/" + box + "/_default.vat", std::string("containerType = ") + kind + "\n");
        for (int i = 0; i < 3; ++i)
        {
            WriteTone(box + "/s" + std::to_string(i), ToneHz, 2 * 256 / 22050.0, Amplitude);
            WriteVat(box + "/s" + std::to_string(i), "weight = " + std::to_string(i + 1) + "\n");
        }
        auto patch = LoadPatch(box);
        ASSERT_TRUE(patch) << kind;
        MixerChannel channel;
        m_mix.Attach(channel);
        ASSERT_TRUE(channel.Play(2, patch.get(), se::PlayRequest(), 0.0f));
        std::vector<se::SoundSample*> played;
        // Three entries of 3 blocks need 9 mixes, so 20 is ample and still ends the loop if the
        // channel does not.
        for (u32 i = 0; i < 20 && channel.GetState() != MixerChannel::CS_Free; ++i)
        {
            // A sample lasts several blocks, so it is noted only when it differs from the one
            // before.
            if (played.empty() || played.back() != channel.GetSample())
                played.push_back(channel.GetSample());
            m_mix.Mix(channel);
        }
        EXPECT_EQ(channel.GetState(), MixerChannel::CS_Free) << kind;
        // Catches a sample that returns later: a, b, a would be 3 played but 2 distinct.
        std::set<se::SoundSample*> distinct(played.begin(), played.end());
        EXPECT_EQ(played.size(), patch->GetNumSamples()) << kind;
        EXPECT_EQ(distinct.size(), played.size()) << kind;
        m_mix.Drain();
    }
}

TEST_F(MixerChannelTest, StreamingSampleWithLoopPointsPlaysOnceWithAMessage)
{
    WriteTone("speech", ToneHz, 0.1, Amplitude);
    WriteVat("speech", "source = ST_Stream\nloopCount = 2\n");
    auto patch = LoadPatch("speech");
    // Set up before Start because the message is written during Play.
    test::ChannelCapture messages('SND');
    ASSERT_TRUE(Start(patch.get()));
    // The count of 2 from the settings is overruled, leaving a single pass.
    EXPECT_EQ(m_channel.GetLoopsLeft(), 1u);
    EXPECT_EQ(messages.Lines(),
              std::vector<std::string>{"Cannot play stream sample " +
                                       std::string(m_channel.GetSample()->GetName()) +
                                       " with loop points or start offset. Reset to non-looping."});
    // One pass over the blocks has to free the channel. If the loop had been kept it would still
    // be playing here.
    m_mix.Mix(m_channel, NumBlocks());
    EXPECT_EQ(m_channel.GetState(), MixerChannel::CS_Free);
}

// Reads the gains straight from the channel for a row of positions, then confirms two of them in
// mixed audio.
TEST_F(MixerChannelTest, DistanceCurveSetsTheLevelAndTheAzimuthPansBeyondItsSecondPoint)
{
    WriteTone("src", ToneHz, 1.0, Amplitude);
    WriteVat("src",
             "type3D = S3_Cone\nenvelope = {{distance = 0, volume = 1}, {distance = 10, volume = 1}, "
             "{distance = 20, volume = 0.5}, {distance = 30, volume = 0.25}, {distance = 40, volume = 0}}\n");
    auto patch = LoadPatch("src");
    ASSERT_TRUE(Start(patch.get()));
    // The default listener looks along +y with up +x: its right-hand side is -z.
    struct Case
    {
        Math::Vector3f position;
        f32 left, right;
    } cases[] = {
        {{0, 15, 0}, 0.75f, 0.75f},  {{0, 0, -15}, 0.0f, 0.75f}, {{0, 0, 15}, 0.75f, 0.0f},
        {{0, -15, 0}, 0.75f, 0.75f}, {{0, 0, -5}, 1.0f, 1.0f},   {{0, 25, 0}, 0.375f, 0.375f},
        {{0, 45, 0}, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(m_channel.SetPosition(7, c.position));
        // No gain is negative, so a value left unwritten would show up as a mismatch.
        f32 gL = -1, gR = -1;
        m_channel.PeekGains(m_mix.listener, gL, gR);
        EXPECT_NEAR(gL, c.left, 1e-5f) << c.position.x << " " << c.position.y << " " << c.position.z;
        EXPECT_NEAR(gR, c.right, 1e-5f) << c.position.x << " " << c.position.y << " " << c.position.z;
    }

    // Heard to the right only, and beyond the curve silent but still playing.
    ASSERT_TRUE(m_channel.SetPosition(7, {0, 0, -15}));
    m_mix.Mix(m_channel, 12);
    EXPECT_LT(test::Rms(test::Slice(m_mix.outL, 1024, 1024)), 1.0);
    EXPECT_NEAR(test::Rms(test::Slice(m_mix.outR, 1024, 1024)), 0.75 * Amplitude / std::sqrt(2.0),
                0.1 * Amplitude);
    ASSERT_TRUE(m_channel.SetPosition(7, {0, 45, 0}));
    m_mix.Mix(m_channel, 4);
    // Distance 45 is past the last point at 40. The channel is silent but keeps running, so it can
    // be heard again if it comes closer.
    EXPECT_EQ(m_channel.GetLoudness(), 0.0f);
    EXPECT_EQ(m_channel.GetState(), MixerChannel::CS_Playing);
}

// The spectrum is read at i x pitch: a factor of 2 plays an octave down, 0.5 an octave up.
TEST_F(MixerChannelTest, PitchResamplesTheSpectrumAndValuesAtOrBelowZeroAreRefused)
{
    WriteTone("tone", ToneHz, 1.0, Amplitude);
    WriteTone("high", ToneHz, 1.0, Amplitude);
    WriteVat("high", "pitch = 2\n");
    auto plain = LoadPatch("tone");
    ASSERT_TRUE(Start(plain.get()));
    m_mix.Mix(m_channel, 4);
    // The plain tone's peak is measured and used as the reference, so the checks below do not
    // depend on it being exactly 12.
    const u32 k = test::PeakCoefficient(m_mix.left);
    EXPECT_NEAR(f64(k), 12.0, 1.0);
    // Frees the channel, since it has to be free before it can start the second patch.
    m_channel.Kill(7);

    auto patch = LoadPatch("high");
    ASSERT_TRUE(Start(patch.get()));
    EXPECT_FLOAT_EQ(m_channel.GetPitch(), 2.0f);
    m_mix.Mix(m_channel, 16);
    // With a factor of 2, output coefficient 6 reads source coefficient 12, so the peak halves.
    EXPECT_NEAR(f64(test::PeakCoefficient(m_mix.left)), k / 2.0, 1.0);
    // Skips the 4 blocks of the plain tone, which come first in the output, and the first 2 of
    // this one.
    EXPECT_NEAR(test::PeakHz(m_mix.outL, 6 * 256), ToneHz / 2, 22.0);
    // NaN fails every ordered comparison and infinity is above zero, so a plain test for values at
    // or below zero would let both through. A refused value leaves the pitch at 2.
    for (f32 bad : {0.0f, -1.0f, std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::infinity()})
    {
        EXPECT_FALSE(m_channel.SetPitch(7, bad));
        EXPECT_FLOAT_EQ(m_channel.GetPitch(), 2.0f);
    }
    ASSERT_TRUE(m_channel.SetPitch(7, 0.5f));
    m_mix.Mix(m_channel, 4);
    // With a factor of 0.5, output coefficient 24 reads source coefficient 12.
    EXPECT_NEAR(f64(test::PeakCoefficient(m_mix.left)), 2.0 * k, 1.0);
    EXPECT_TRUE(test::AllFinite(m_mix.outL));
}

TEST_F(MixerChannelTest, PatchEffectsWorkOnTheCoefficients)
{
    WriteTone("tone", ToneHz, 0.5, Amplitude);
    // The tone at about 1034 Hz lies above the 500 Hz limit, so next to nothing of it may be left.
    WriteVat("tone", "effects = {filterMinFreq = 0, filterMaxFreq = 500}\n");
    auto limited = LoadPatch("tone");
    ASSERT_TRUE(Start(limited.get()));
    m_mix.Mix(m_channel, 10);
    EXPECT_LT(test::Rms(test::Slice(m_mix.outL, 512, 1024)), 0.01 * Amplitude);
}

// The factor scales the index at which the spectrum is read, as pitch does, so a value below 1
// raises the tone.
TEST_F(MixerChannelTest, DopplerRaisesAnApproachingSourceAndLowersARecedingOne)
{
    WriteTone("src", ToneHz, 1.0, Amplitude);
    WriteVat("src", "type3D = S3_Cone\ndoppler = 1\n");
    auto patch = LoadPatch("src");
    ASSERT_TRUE(Start(patch.get()));
    ASSERT_TRUE(m_channel.SetPosition(7, {0, 10, 0}));
    EXPECT_FLOAT_EQ(m_channel.DopplerFactor(m_mix.listener), 1.0f);
    ASSERT_TRUE(m_channel.SetVelocity(7, {0, -100, 0})); // towards the listener
    // A speed of 100 counts as 0.1. Approaching weighs it by 0.2, giving 0.98, and receding by
    // 0.5, giving 1.05 below.
    EXPECT_FLOAT_EQ(m_channel.DopplerFactor(m_mix.listener), 1.0f - 0.1f * 0.2f);
    ASSERT_TRUE(m_channel.SetVelocity(7, {0, 100, 0}));
    EXPECT_FLOAT_EQ(m_channel.DopplerFactor(m_mix.listener), 1.0f + 0.1f * 0.5f);
    // Closing at 6000 units a second would give a factor below 0: no shift rather than no sound.
    ASSERT_TRUE(m_channel.SetVelocity(7, {0, -6000, 0}));
    // 6000 would give 1 - 6 * 0.2 = -0.2, which is replaced by 1.
    EXPECT_FLOAT_EQ(m_channel.DopplerFactor(m_mix.listener), 1.0f);
    EXPECT_FALSE(m_channel.SetVelocity(7, {0, std::numeric_limits<f32>::infinity(), 0}));

    // Closing at 800 units a second: the spectrum is read at 0.84 i, so the tone moves up.
    m_mix.Mix(m_channel, 2);
    // The reference has to be taken while the tone is unshifted. From a peak near 12, the factor
    // of 0.84 then moves it to about 14.3.
    const u32 k = test::PeakCoefficient(m_mix.left);
    ASSERT_TRUE(m_channel.SetVelocity(7, {0, -800, 0}));
    m_mix.Mix(m_channel, 2);
    EXPECT_NEAR(f64(test::PeakCoefficient(m_mix.left)), k / 0.84, 1.0);
}

// Inputs that would divide by zero, leave a table or take the root of a negative: each is clamped
// or refused, and what comes out of the mixer stays finite.
TEST_F(MixerChannelTest, DegenerateThreeDAndEffectInputsKeepTheOutputFinite)
{
    WriteTone("src", ToneHz, 1.0, Amplitude);
    WriteTone("eq", ToneHz, 1.0, Amplitude);
    const std::string cardioid = "type3D = S3_Cardiod\ncardiodScale = 1\ncardiodLowFreq = 200\n"
                                 "cardiodHighFreq = 4000\ndoppler = 1\n";
    WriteVat("src", cardioid +
                        "envelope = {{distance = 0, volume = 1}, {distance = 1, volume = 1}, {distance = 10, "
                        "volume = 0.8}, {distance = 20, volume = 0.5}, {distance = 40, volume = 0}}\n");
    // The five points share one distance, so interpolating between any two of them would divide by
    // zero.
    WriteVat("eq", cardioid +
                       "envelope = {{distance = 10, volume = 1}, {distance = 10, volume = 0.5}, {distance = "
                       "10, volume = 0.25}, {distance = 10, volume = 0.1}, {distance = 10, volume = 0}}\n");
    auto src = LoadPatch("src");
    auto eq = LoadPatch("eq");
    ASSERT_TRUE(src && eq);
    // One row for each dangerous input. A cosine just outside -1 to 1 has no arc cosine, parallel
    // or zero listener vectors leave no side direction to pan by, an approach at 1e7 takes the
    // Doppler factor far below 0, and 1e30 squared is beyond the largest float, about 3.4e38.
    struct Case
    {
        const char* what;
        se::SoundPatch* patch;
        Math::Vector3f position, front;
        Math::Vector3f listenerFront, listenerUp;
        Math::Vector3f velocity;
        // When set, the case must also be heard, so that plain silence cannot pass as finite
        // output.
        bool audible;
    } cases[] = {
        {"equal distances, listener inside",
         eq.get(),
         {0, 0, 5},
         {0, 0, 1},
         {0, 1, 0},
         {1, 0, 0},
         {0, 0, 0},
         true},
        {"equal distances, on the last",
         eq.get(),
         {0, 0, 10},
         {0, 0, 1},
         {0, 1, 0},
         {1, 0, 0},
         {0, 0, 0},
         true},
        {"straight behind the source's front",
         src.get(),
         {0, 0, -3},
         {0, 0, -1},
         {0, 1, 0},
         {1, 0, 0},
         {0, 0, 0},
         true},
        {"cosine just past 1",
         src.get(),
         {0, 0, -3},
         {0, 0, 1.0000002f},
         {0, 1, 0},
         {1, 0, 0},
         {0, 0, 0},
         true},
        {"cosine just past -1",
         src.get(),
         {0.1f, 0.1f, -3},
         {-0.0333f, -0.0333f, -1.0001f},
         {0, 1, 0},
         {1, 0, 0},
         {0, 0, 0},
         true},
        {"listener up equals its front",
         src.get(),
         {0, 0, 4},
         {0, 0, 1},
         {0, 1, 0},
         {0, 1, 0},
         {0, 0, 0},
         true},
        {"listener up opposite its front",
         src.get(),
         {3, 0, 4},
         {0, 0, 1},
         {0, 1, 0},
         {0, -2, 0},
         {0, 0, 0},
         true},
        {"zero listener front and up",
         src.get(),
         {0, 0, 4},
         {0, 0, 1},
         {0, 0, 0},
         {0, 0, 0},
         {0, 0, 0},
         true},
        {"Doppler factor below 0",
         src.get(),
         {0, 0, 4},
         {0, 0, 1},
         {0, 1, 0},
         {1, 0, 0},
         {0, 0, -1e7f},
         true},
        {"Doppler speed past the float range",
         src.get(),
         {0, 0, 4},
         {0, 0, 1},
         {0, 1, 0},
         {1, 0, 0},
         {0, 0, 1e30f},
         true},
    };
    for (const Case& c : cases)
    {
        // A harness and channel of its own for each case, since the listener is changed below and
        // must not affect the next one.
        MixHarness mix;
        MixerChannel channel;
        mix.Attach(channel);
        ASSERT_TRUE(channel.Play(3, c.patch, se::PlayRequest(), 0.0f)) << c.what;
        ASSERT_TRUE(channel.SetPosition(3, c.position)) << c.what;
        ASSERT_TRUE(channel.SetOrientation(3, c.front, {0, 1, 0})) << c.what;
        ASSERT_TRUE(channel.SetVelocity(3, c.velocity)) << c.what;
        mix.listener.front = c.listenerFront;
        mix.listener.up = c.listenerUp;
        // Created after the set-up calls, so the count belongs to the mixing alone.
        test::TrapCounter traps;
        mix.Mix(channel, 12);
        EXPECT_EQ(traps.Count(), 0u) << c.what;
        EXPECT_TRUE(std::isfinite(channel.GetLoudness())) << c.what;
        EXPECT_TRUE(std::isfinite(channel.SourceAzimuth(mix.listener))) << c.what;
        for (u32 b = 0; b < MixerChannel::NumEqBands; ++b)
        {
            EXPECT_TRUE(std::isfinite(channel.GetEq()[b])) << c.what;
            EXPECT_TRUE(std::isfinite(channel.GetCardioidGains()[b])) << c.what;
        }
        EXPECT_TRUE(test::AllFinite(mix.outL) && test::AllFinite(mix.outR)) << c.what;
        if (c.audible)
        {
            EXPECT_GT(test::Rms(mix.outL) + test::Rms(mix.outR), 1.0) << c.what;
        }
    }

    // Equal distances give the nearer point's level; beyond them, silence.
    MixHarness mix;
    // This channel is only asked for its gains and is not mixed, so it is not attached to the
    // harness.
    MixerChannel channel;
    ASSERT_TRUE(channel.Play(3, eq.get(), se::PlayRequest(), 0.0f));
    f32 gL, gR;
    ASSERT_TRUE(channel.SetPosition(3, {0, 0, 10}));
    channel.PeekGains(mix.listener, gL, gR);
    // At exactly 10, where the five points coincide, the first one's volume of 1 counts.
    EXPECT_FLOAT_EQ(gL, 1.0f);
    ASSERT_TRUE(channel.SetPosition(3, {0, 0, 10.5f}));
    channel.PeekGains(mix.listener, gL, gR);
    EXPECT_EQ(gL + gR, 0.0f);

    // A zero front is refused; a zero up keeps the up the voice has.
    test::AssertCapture asserts;
    EXPECT_FALSE(channel.SetOrientation(3, {0, 0, 0}, {0, 1, 0}));
    EXPECT_EQ(asserts.Count(), 1u);
    // Moves up away from the y axis first, so that the zero up in the next call can be seen to
    // keep this value.
    ASSERT_TRUE(channel.SetOrientation(3, {0, 0, 1}, {1, 0, 0}));
    EXPECT_TRUE(channel.SetOrientation(3, {1, 0, 0}, {0, 0, 0}));
    // Front and up are now the same vector, and the channel stores them as given.
    EXPECT_EQ(channel.GetFront(), Math::Vector3f(1, 0, 0));
    EXPECT_EQ(channel.GetUp(), Math::Vector3f(1, 0, 0));
    // Still 1: a zero up is accepted without an assertion, unlike a zero front.
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST_F(MixerChannelTest, StreamingSampleAsksForItsWindowsAndWarnsOnceForBlocksThatNeverCame)
{
    // 100 bytes a block: 163 blocks a window, two windows and a bit.
    WriteTone("speech", ToneHz, 400 * 256 / 22050.0, Amplitude, 800);
    WriteVat("speech", "source = ST_Stream\n");
    auto patch = LoadPatch("speech");
    ASSERT_TRUE(Start(patch.get()));
    se::SoundSample* sample = m_channel.GetSample();
    std::vector<std::pair<u32, u32>> requests = m_mix.StreamRequests();
    // Play itself registers the stream, before a block has been mixed.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, u32(StreamerMsg_StreamRegister));

    test::ChannelCapture messages('SND');
    // 170 blocks run 7 past the first window of 163 and into the second.
    m_mix.Mix(m_channel, 170);
    requests = m_mix.StreamRequests();
    ASSERT_EQ(requests.size(), 170u);
    // Each mixed block sends one update request carrying its own number, counted from 0.
    for (u32 i = 0; i < 170; ++i)
        EXPECT_EQ(requests[i], std::make_pair(u32(StreamerMsg_StreamUpdate), i)) << i;
    // One line stands for the whole run of empty blocks, not one for each.
    EXPECT_EQ(messages.Lines(),
              std::vector<std::string>{"Warning mixing empty blocks for " + std::string(sample->GetName()) +
                                       ". Possibly error in streaming."});
    // What never came is silence, not the last block again.
    EXPECT_LT(test::Rms(test::Slice(m_mix.outL, 167 * 256, 2 * 256)), 1.0);

    // Kill works at once: the unregister request and the finished update are there without another
    // mix.
    EXPECT_TRUE(m_channel.Kill(7));
    requests = m_mix.StreamRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, u32(StreamerMsg_StreamUnregister));
    EXPECT_EQ(m_mix.Updates().back().state, u32(ChannelStatus_Finished));
    EXPECT_EQ(m_channel.GetState(), MixerChannel::CS_Free);
}

TEST_F(MixerChannelTest, OperationsNamingAnotherHandleAreRefusedAndCallsOnAFreeChannelAreAssertions)
{
    WriteTone("tone", ToneHz, 0.2, Amplitude);
    auto patch = LoadPatch("tone");
    ASSERT_TRUE(Start(patch.get()));
    // A busy channel refuses a second Play too, so a new sound cannot take it over.
    EXPECT_FALSE(m_channel.Play(8, patch.get(), se::PlayRequest(), 0.0f));
    EXPECT_FALSE(m_channel.Stop(8, 0.0f));
    EXPECT_FALSE(m_channel.Pause(8, 0.0f));
    EXPECT_FALSE(m_channel.Resume(8, 0.0f));
    EXPECT_FALSE(m_channel.SetPosition(8, {1, 2, 3}));
    EXPECT_FALSE(m_channel.Kill(8));
    EXPECT_EQ(m_channel.GetState(), MixerChannel::CS_Playing);
    EXPECT_TRUE(m_channel.Kill(7));
    EXPECT_EQ(m_channel.GetState(), MixerChannel::CS_Free);

    // Created once the channel is free, so it counts the two calls below and nothing earlier.
    test::AssertCapture asserts;
    // A free channel's own handle is InvalidHandle, so comparing handles would let these calls
    // through. They have to be caught separately, with one assertion each.
    EXPECT_FALSE(m_channel.Stop(MixerChannel::InvalidHandle, 0.0f));
    EXPECT_FALSE(m_channel.Kill(MixerChannel::InvalidHandle));
    EXPECT_EQ(asserts.Count(), 2u);
}
} // namespace
