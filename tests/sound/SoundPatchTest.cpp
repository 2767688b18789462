/*
 * Exercises the loading of samples and patches from real files, where a patch is either one sample
 * or a container folder with several. Each test writes coded samples and parameter files into a
 * temporary folder that "snd:" leads to, then loads them; parameters come from SoundParamManager
 * and loaded samples are shared through the warehouse. Where a test rewrites the same files for
 * several cases, it refreshes the manager before each load and purges the warehouse after it, so
 * that no case sees the state of the one before.
 */
#include "sound/SoundPatch.h"

#include "FDACodecTestSupport.h"

#include "core/Warehouse.h"
#include "filesystem/OSFile.h"
#include "sound/FDASndSampleIO.h"
#include "sound/SEInterface.h"
#include "sound/SoundParamManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using se::SoundPatch;
using se::SoundSample;

// A sound tree on the test drive under "snd:", with the root defaults and the default sample.
class SoundPatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first because the alias below points at c:\, which is looked up under this root.
        // With both in place, snd:sound/a.fda is sound/a.fda in the temporary folder.
        OSFile::SetDriveRoot(m_folder.Path().c_str());
        ASSERT_TRUE(FilePath::AddAlias("snd", "test", 0, FilePathHD::Create("c:\\", ByteStream::Mode_Both)));
        std::filesystem::create_directories(m_folder.File("sound"));
        // Has to be on disk before Create, which refuses a tree whose root has no defaults.
        m_folder.Write("sound/_default.vat", "version = 9\n");
        WriteSample("sound/_default.fda");
        ASSERT_TRUE(SoundParamManager::Create("snd:sound", true));
        Inv::Warehouse::Initialize();
        // The facade carries the loader's switches; its null device starts no threads.
        ASSERT_TRUE(SEInterface::Create("NULL", this, true, true));
    }
    void TearDown() override
    {
        // Takes things down in the reverse of the order in SetUp, so the facade goes while the
        // warehouse and the parameters it was started on are still there.
        SEInterface::Destroy();
        Inv::Warehouse::Shutdown();
        SoundParamManager::Destroy();
        FilePath::RemoveAlias("snd", "test");
        // The root is static and outlives the test; left alone it would go on naming this test's
        // folder.
        OSFile::SetDriveRoot("/");
    }

    // Writes a properly coded sample, a quiet sine of 2048 values on one channel, because a file
    // that does not decode is refused by LoadSample.
    void WriteSample(const std::string& name)
    {
        test::Pcm pcm(2048);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = 0.25f * std::sin(0.05f * float(i));
        std::unique_ptr<FDASndSample> coded = test::Encode({pcm}, 22050, 1024);
        ASSERT_TRUE(SaveFDA(("snd:" + name).c_str(), *coded));
    }

    // A random container of three samples weighted 1, 5 and 3.
    void WriteContainer(const char* extra)
    {
        std::filesystem::create_directories(m_folder.File("sound/box"));
        // The file is empty, as its presence beside the folder is what counts: without it
        // ResolvePatchPath does not find the folder.
        m_folder.Write("sound/box.con", "");
        m_folder.Write("sound/box/_default.vat", std::string("version = 9\ncontainerType = 3\n") + extra);
        // Deliberately not in order of size, so that the sorted 5, 3, 1 differs from the order of
        // the file names.
        const int weights[] = {1, 5, 3};
        for (int i = 0; i < 3; ++i)
        {
            std::string name = "sound/box/s" + std::to_string(i);
            WriteSample(name + ".fda");
            m_folder.Write(name + ".vat", "weight = " + std::to_string(weights[i]) + "\n");
        }
    }

    std::vector<s32> Weights(const SoundPatch& patch)
    {
        std::vector<s32> weights;
        for (const auto& sample : patch.GetSamples())
            weights.push_back(sample.Get()->GetWeight());
        return weights;
    }

    test::TempFolder m_folder;
};

TEST_F(SoundPatchTest, SampleCopiesItsFileParametersAndData)
{
    WriteSample("sound/a.fda");
    m_folder.Write("sound/a.vat",
                   "loopCount = 2\nloopStart = 10\nweight = 4\nsource = ST_Stream\nvolume = 0.5\n");
    SoundSample sample;
    ASSERT_TRUE(sample.LoadSample("snd:sound/a.fda"));
    EXPECT_EQ(sample.GetLoopCount(), 2);
    // A count of 2 makes the sample looping, but a patch with the same count is not, as the last
    // test shows.
    EXPECT_TRUE(sample.IsLooping());
    EXPECT_EQ(sample.GetLoopStart(), 10);
    EXPECT_EQ(sample.GetWeight(), 4);
    EXPECT_TRUE(sample.IsStreaming());
    ASSERT_NE(sample.GetData(), nullptr);
    EXPECT_STREQ(sample.GetFileName(), "snd:sound/a.fda");
}

TEST_F(SoundPatchTest, SampleOutsideTheTreeOrUnreadableIsRefusedWithAMessage)
{
    test::ChannelCapture messages('SND');
    SoundSample outside;
    EXPECT_FALSE(outside.LoadSample("snd:elsewhere.fda"));
    // Lies inside the tree and so inherits parameters from the root. It gets past the check that
    // stops the first file and fails only on its data.
    m_folder.Write("sound/bad.fda", "not a sample");
    SoundSample bad;
    EXPECT_FALSE(bad.LoadSample("snd:sound/bad.fda"));
    std::vector<std::string> lines = messages.Lines();
    // One message for each refusal, in the order of the calls.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Correspoining sound parameter file cannot be found for file snd:elsewhere.fda");
    EXPECT_EQ(lines[1], "Cannot load sound sample file snd:sound/bad.fda");
}

TEST_F(SoundPatchTest, FileWinsOverAContainerFolderOfTheSameName)
{
    WriteContainer("");
    WriteSample("sound/box.fda");
    char path[260];
    ASSERT_TRUE(SoundPatch::ResolvePatchPath("box", path, sizeof path));
    // The root path and the name are joined with a backslash, and the extension that was found is
    // added. For a container the result is the bare folder path.
    EXPECT_STREQ(path, "snd:sound\\box.fda");
    std::filesystem::remove(m_folder.File("sound/box.fda"));
    ASSERT_TRUE(SoundPatch::ResolvePatchPath("box", path, sizeof path));
    EXPECT_STREQ(path, "snd:sound\\box");
    std::filesystem::remove(m_folder.File("sound/box.con"));
    // The folder and its samples are still there, but with both box.fda and box.con gone the name
    // no longer resolves.
    EXPECT_FALSE(SoundPatch::ResolvePatchPath("box", path, sizeof path));
    EXPECT_FALSE(SoundPatch::ResolvePatchPath(nullptr, path, sizeof path));
}

TEST_F(SoundPatchTest, RandomContainerKeepsOnlyItsHeaviestSampleWhenTrimmed)
{
    // Of the weights 1, 5 and 3, trimming keeps only the 5, so the total is 5 as well. With
    // loadAllContainer set, or with trimming off, the three stay, heaviest first, and the total is
    // 9.
    struct Case
    {
        const char* extra;
        bool trim;
        std::vector<s32> weights;
        s32 total;
    } cases[] = {
        {"", true, {5}, 5},
        {"loadAllContainer = true\n", true, {5, 3, 1}, 9},
        {"", false, {5, 3, 1}, 9},
    };
    for (const Case& c : cases)
    {
        WriteContainer(c.extra);
        // The container's files have just been rewritten, and parameters read in an earlier case
        // must not be used again.
        SoundParamManager::Instance().Refresh();
        SEInterface::Instance().SetTrimContainers(c.trim);
        std::unique_ptr<SoundPatch> patch(SoundPatch::LoadPatch("snd:sound\\box"));
        ASSERT_TRUE(patch) << c.extra;
        EXPECT_EQ(Weights(*patch), c.weights) << c.extra;
        EXPECT_EQ(patch->GetTotalWeight(), c.total) << c.extra;
        EXPECT_TRUE(patch->IsContainer());
        // The patch has to go before the purge, which drops only what nothing refers to; samples
        // it still held would stay for the next case.
        patch.reset();
        Inv::Warehouse::Instance()->PurgeUnreferenced();
    }
}

TEST_F(SoundPatchTest, NextSampleWalksTheWeightOrderAndEndsEmpty)
{
    WriteContainer("");
    // Trimming would leave a single sample and nothing to walk through.
    SEInterface::Instance().SetTrimContainers(false);
    std::unique_ptr<SoundPatch> patch(SoundPatch::LoadPatch("snd:sound\\box"));
    ASSERT_TRUE(patch);
    SoundPatch::SampleRef first = patch->GetSample(0);
    EXPECT_EQ(patch->GetNextSample(first), patch->GetSample(1));
    // The walk does not wrap round: after the third and lightest sample comes an invalid
    // reference.
    EXPECT_FALSE(patch->GetNextSample(patch->GetSample(2)).IsValid());
    // A valid sample that is not part of this patch has no next one either.
    SoundPatch::SampleRef stranger;
    Inventory::Load(stranger, "snd:sound/_default.fda");
    ASSERT_TRUE(stranger.IsValid());
    EXPECT_FALSE(patch->GetNextSample(stranger).IsValid());
    test::TrapCounter traps;
    // Index 3 is one past the last. It traps once and still returns an invalid reference instead
    // of reading beyond the list.
    EXPECT_FALSE(patch->GetSample(3).IsValid());
    EXPECT_EQ(traps.Count(), 1u);
    // The folder's own parameter file is found in its listing.
    EXPECT_TRUE(SoundParamManager::Instance().HasParamFile("snd:sound/box"));
    EXPECT_FALSE(SoundParamManager::Instance().HasParamFile("snd:sound/missing"));
}

TEST_F(SoundPatchTest, FolderWithoutSamplesFallsBackToTheDefaultPatch)
{
    std::filesystem::create_directories(m_folder.File("sound/empty"));
    m_folder.Write("sound/empty.con", "");
    m_folder.Write("sound/empty/_default.vat", "containerType = 1\n");
    m_folder.Write("sound/plain.fda", "");
    std::filesystem::create_directories(m_folder.File("sound/plain"));
    test::ChannelCapture messages('SND');
    // Loading by bare name through the inventory resolves the path and falls back to the default
    // patch when that fails. LoadPatch, called directly further down, returns null instead.
    Inventory::Ref<SoundPatch> patch;
    Inventory::Load(patch, "empty");
    ASSERT_TRUE(patch.IsValid());
    EXPECT_EQ(patch.Get()->GetNumSamples(), 1u);
    std::vector<std::string> lines = messages.Lines();
    // Further messages are allowed; only the first two and their order are fixed.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "No samples for patch, snd:sound\\empty");
    EXPECT_EQ(lines[1], "Using default patch for empty");

    EXPECT_EQ(SoundPatch::LoadPatch("snd:sound/plain"), nullptr);
    EXPECT_EQ(messages.Lines().back(), "Trying to play non-container folder, snd:sound/plain");
}

TEST_F(SoundPatchTest, LoopingAndDistanceFollowTheParameters)
{
    // Only an endless count of 0 makes the patch looping among the two loopCount cases. The
    // distance is 0 without a 3D type; with a cone it is the square of 4000, a distance that the
    // file does not set and so comes from the defaults.
    struct Case
    {
        const char* vat;
        bool looping;
        float maxDistanceSq;
    } cases[] = {
        {"loopCount = 2\n", false, 0.0f},
        {"loopCount = 0\n", true, 0.0f},
        {"type3D = S3_Cone\n", true, 4000.0f * 4000.0f},
    };
    WriteSample("sound/one.fda");
    for (const Case& c : cases)
    {
        m_folder.Write("sound/one.vat", c.vat);
        // Each case rewrites the same one.vat, so the parameters kept from the case before have to
        // be dropped before loading.
        SoundParamManager::Instance().Refresh();
        std::unique_ptr<SoundPatch> patch(SoundPatch::LoadPatch("snd:sound\\one.fda"));
        ASSERT_TRUE(patch) << c.vat;
        EXPECT_EQ(patch->IsLooping(), c.looping) << c.vat;
        EXPECT_FLOAT_EQ(patch->GetMaxDistanceSq(), c.maxDistanceSq) << c.vat;
        EXPECT_EQ(patch->GetNumSamples(), 1u);
        patch.reset();
        Inv::Warehouse::Instance()->PurgeUnreferenced();
    }
}
} // namespace
