#pragma once
// A sound tree on the test drive ("snd:sound", with the root defaults and the default sample) for
// tests that play patches through mixer channels, and the mixer's own block step without its
// thread: accumulators cleared, channels mixed, one inverse transform per side.
#include "FDACodecTestSupport.h"

#include "core/Warehouse.h"
#include "filesystem/OSFile.h"
#include "platform/MessageQueue.h"
#include "sound/FDASndSampleIO.h"
#include "sound/FDAudioMessages.h"
#include "sound/MixerChannel.h"
#include "sound/SoundParamManager.h"
#include "sound/SoundPatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace test
{
// Output of the mixer at 22050 frames per second: 256 frames per block.
constexpr u32 MixFrames = 256;
constexpr f64 MixRate = 22050.0;

// The tree, the Inventory and the codec as the mixer thread runs it, for as long as it lives.
class SoundTree
{
public:
    SoundTree()
    {
        OSFile::SetDriveRoot(m_folder.Path().c_str());
        m_ok = FilePath::AddAlias("snd", "test", 0, FilePathHD::Create("c:\\", ByteStream::Mode_Both));
        std::filesystem::create_directories(m_folder.File("sound"));
        m_folder.Write("sound/_default.vat", "version = 9\nloopCount = 1\n");
        WriteTone("_default", 440.0, 0.1, 1000.0f);
        m_ok = SoundParamManager::Create("snd:sound", true) && m_ok;
        Inv::Warehouse::Initialize();
        StartCodec();
        m_coefCount = FDAGetCoefCount();
        FDASetCoefCount(128);
    }
    ~SoundTree()
    {
        FDASetCoefCount(m_coefCount);
        Inv::Warehouse::Shutdown();
        SoundParamManager::Destroy();
        FilePath::RemoveAlias("snd", "test");
        OSFile::SetDriveRoot("/");
    }
    SoundTree(const SoundTree&) = delete;
    SoundTree& operator=(const SoundTree&) = delete;

    bool IsReady() const { return m_ok; }

    // sound/<name>.fda: a sine of hz at amplitude (16-bit units) for seconds, 22050 Hz unless told.
    // Two channels when rightHz is given (0 is a silent right channel).
    void WriteTone(const std::string& name, f64 hz, f64 seconds, f32 amplitude, u32 bitRate = 1024,
                   f64 rightHz = -1.0, u32 rate = 22050)
    {
        const u32 length = u32(seconds * rate);
        std::vector<Pcm> channels(rightHz >= 0.0 ? 2 : 1, Pcm(length, 0.0f));
        for (u32 i = 0; i < length; ++i)
        {
            channels[0][i] = amplitude * f32(std::sin(2.0 * M_PI * hz * i / rate));
            if (channels.size() == 2 && rightHz > 0.0)
                channels[1][i] = amplitude * f32(std::sin(2.0 * M_PI * rightHz * i / rate));
        }
        std::unique_ptr<FDASndSample> coded = Encode(channels, rate, bitRate);
        EXPECT_TRUE(SaveFDA(("snd:sound/" + name + ".fda").c_str(), *coded));
    }
    void WriteVat(const std::string& name, const std::string& text)
    {
        m_folder.Write("sound/" + name + ".vat", text);
    }

    // A patch of one sample file (sound/<name>.fda) or of a container folder (sound/<name>).
    std::unique_ptr<se::SoundPatch> LoadPatch(const std::string& name)
    {
        char path[260];
        if (!se::SoundPatch::ResolvePatchPath(name.c_str(), path, sizeof path))
            return nullptr;
        return std::unique_ptr<se::SoundPatch>(se::SoundPatch::LoadPatch(path));
    }

protected:
    TempFolder m_folder;

private:
    bool m_ok = false;
    u32 m_coefCount = 256;
};

class SoundTreeTest : public ::testing::Test, public SoundTree
{
protected:
    void SetUp() override { ASSERT_TRUE(IsReady()); }
};

// The mixer's block step over a set of channels, with queues the test reads.
class MixHarness
{
public:
    MixHarness()
    {
        for (u32 i = 0; i < 512; ++i)
            m_stateL[i] = m_stateR[i] = 0.0f;
    }
    ~MixHarness() { Drain(); }

    void Attach(MixerChannel& channel) { channel.SetQueues(&device, &streamer); }

    // Mixes one block of every channel given and appends the 256 frames it synthesises (which
    // lag one block, as the codec does).
    void Mix(std::initializer_list<MixerChannel*> channels)
    {
        left.Clear();
        right.Clear();
        for (MixerChannel* channel : channels)
            channel->MixBlock(left, right, listener);
        f32 out[512];
        EXPECT_TRUE(FDAInverseByCode(left, out, m_stateL, 2, 2));
        outL.insert(outL.end(), out, out + MixFrames);
        EXPECT_TRUE(FDAInverseByCode(right, out, m_stateR, 2, 2));
        outR.insert(outR.end(), out, out + MixFrames);
    }
    void Mix(MixerChannel& channel, u32 blocks = 1)
    {
        for (u32 i = 0; i < blocks; ++i)
            Mix({&channel});
    }

    // The channel updates posted since the last call.
    std::vector<DeviceMsgChannelUpdate> Updates()
    {
        std::vector<DeviceMsgChannelUpdate> result;
        while (Plat::Thread::MessageQueue::Message* m = device.Pop())
        {
            if (auto* update = FDAudioMsgCast<DeviceMsgChannelUpdate>(m))
                result.push_back(*update);
            else
                ADD_FAILURE() << "unexpected device message " << m->id;
            delete m;
        }
        return result;
    }
    // The stream requests posted since the last call: {id, block} (block 0 for all but updates).
    std::vector<std::pair<u32, u32>> StreamRequests()
    {
        std::vector<std::pair<u32, u32>> result;
        while (Plat::Thread::MessageQueue::Message* m = streamer.Pop())
        {
            auto* update = FDAudioMsgCast<StreamerMsgStreamUpdate>(m);
            result.emplace_back(m->id, update ? update->block : 0u);
            delete m;
        }
        return result;
    }
    void Drain()
    {
        Updates();
        StreamRequests();
    }

    Plat::Thread::MessageQueue device;
    Plat::Thread::MessageQueue streamer;
    MixerListener listener;
    FDACoefPair left, right;
    Pcm outL, outR;

private:
    f32 m_stateL[512];
    f32 m_stateR[512];
};

inline bool AllFinite(const Pcm& p)
{
    for (f32 v : p)
        if (!std::isfinite(v))
            return false;
    return true;
}

inline Pcm Slice(const Pcm& p, size_t start, size_t count)
{
    return Pcm(p.begin() + ptrdiff_t(start), p.begin() + ptrdiff_t(start + count));
}

// The strongest coefficient of frame b of the first `count` (the mixer's 128): where a tone sits
// in the coefficient domain, k standing for k x 86.1328125 Hz.
inline u32 PeakCoefficient(const FDACoefPair& pair, u32 count = 128)
{
    u32 best = 0;
    for (u32 k = 1; k < count; ++k)
        if (std::fabs(pair.b[k]) > std::fabs(pair.b[best]))
            best = k;
    return best;
}

// Frequency in Hz of the strongest bin of a 1024-frame stretch of mixer output.
inline f64 PeakHz(const Pcm& p, size_t start)
{
    return f64(PeakBin(p, u32(start), 1024)) * MixRate / 1024.0;
}
} // namespace test
