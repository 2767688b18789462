/*
 * Checks the FDA sample from two sides: the arithmetic and block lookup of FDASndSample itself,
 * then saving and loading through chunk images in memory and files on disk. FdaImage builds an
 * image from InfoValues, so that a test can spoil one field or declare a data size that is not
 * there, and Load turns the image into a sample. The FDAFiles tests go through names such as
 * 'snd:a.fda' instead, where a bad file gives a warning and no sample rather than an exception.
 * Many expected numbers rest on the bytes in a block, which are the bit rate divided by 8 and
 * rounded up.
 */
#include "sound/FDASndSample.h"

#include "FDACodecTestSupport.h"

#include "sound/FDASndSampleIO.h"
#include "support/ChunkyBuilder.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
using test::Bytes;
using test::Le32;

// The defaults load as they stand: 1001 bits make a block of 126 bytes, so 252 data bytes are two
// whole blocks.
struct InfoValues
{
    u32 channels = 1, bits = 16, bitRate = 1001, sampleRate = 22050;
    s32 loopStart = -1, loopEnd = -1, startOffset = -1;
};

// An .fda image with a DATA chunk of dataSize bytes (pattern bytes) after its size field.
Bytes FdaImage(const InfoValues& v, u32 dataSize, u32 declaredSize)
{
    // Seven fields of 4 bytes, 28 in all. Their order is the format's: two of them swapped would
    // still make a well-formed chunk, but with wrong values.
    Bytes info = Le32(v.channels) + Le32(v.bits) + Le32(v.bitRate) + Le32(v.sampleRate) +
                 Le32(u32(v.loopStart)) + Le32(u32(v.loopEnd)) + Le32(u32(v.startOffset));
    // Written as given, so it may disagree with dataSize. The chunk header below counts the bytes
    // really present, these 4 included.
    Bytes data = Le32(declaredSize);
    // Byte i is i * 7 + 1 modulo 256: 1, 8, 15, 22 and so on. The pattern repeats only after 256
    // bytes, so a read that starts a few bytes off shows.
    for (u32 i = 0; i < dataSize; ++i)
        data += char(i * 7 + 1);
    const Bytes body = test::DataHeader("INFO", 1, u32(info.size())) + info +
                       test::DataHeader("DATA", 1, u32(data.size())) + data;
    return test::ChunkyFileHeader() + test::ChunkHeader("FOLD", "FDA ", 1, u32(body.size()), 0) + body;
}

Bytes FdaImage(const InfoValues& v, u32 dataSize)
{
    return FdaImage(v, dataSize, dataSize);
}

// The caller owns the sample. The reader is gone on return, so a streaming sample too can only
// show the blocks read during the load.
std::unique_ptr<FDASndSample> Load(const Bytes& image, bool streaming = false)
{
    test::ChunkyReader reader(image);
    return std::unique_ptr<FDASndSample>(LoadFDAInternal(reader.Open(), streaming));
}

using FDAFiles = test::SoundFolderTest;
} // namespace

TEST(FDASndSample, BlockSizeFollowsTheSampleRate)
{
    // The middle size belongs to 22050 exactly: one less already gives 128 and one more 512.
    EXPECT_EQ(FDASndSample::BlockSizeForRate(22049), 128u);
    EXPECT_EQ(FDASndSample::BlockSizeForRate(22050), 256u);
    EXPECT_EQ(FDASndSample::BlockSizeForRate(22051), 512u);
    EXPECT_EQ(FDASndSample::BlockSizeForRate(11025), 128u);
    EXPECT_EQ(FDASndSample::BlockSizeForRate(44100), 512u);
}

TEST(FDASndSample, ByteRateRoundsBitsUpToBytes)
{
    // After the streaming flag come channels, bits, bit rate, sample rate, number of blocks, loop
    // start, loop end and start offset. The bit rate covers both channels: two blocks of 126 bytes
    // make 252, not 504.
    FDASndSample sample(false, 2, 16, 1001, 44100, 2, 0, 100, -1);
    EXPECT_EQ(sample.GetByteRate(), 126u);
    EXPECT_EQ(sample.GetDataSize(), 252u);
    EXPECT_EQ(sample.GetBuffer().GetSize(), 256u);
    EXPECT_EQ(FDASndSample::ByteRateForBitRate(1024), 128u);
}

TEST(FDASndSample, ResidentBlocksAreFoundByIndex)
{
    FDASndSample sample(false, 1, 16, 1024, 44100, 3, -1, -1, -1);
    EXPECT_EQ(sample.GetBlock(0), sample.GetBuffer().GetData());
    EXPECT_EQ(sample.GetBlock(2), sample.GetBuffer().GetData() + 256);
    // Blocks 0 to 2 exist; the index one past the last gives null, not an address past the data.
    EXPECT_EQ(sample.GetBlock(3), nullptr);
    ASSERT_EQ(sample.GetSegments().size(), 1u);
    EXPECT_EQ(sample.GetSegments()[0].firstBlock, 0u);
}

TEST(FDASndSample, StreamingBlocksComeFromTheSegmentThatHoldsThem)
{
    // 100 bytes a block: the own window holds 163 blocks.
    FDASndSample sample(true, 1, 16, 800, 44100, 1000, -1, -1, -1);
    EXPECT_EQ(sample.GetBuffer().GetSize(), 16388u);
    EXPECT_EQ(sample.GetBlock(162), sample.GetBuffer().GetData() + 16200);
    // Block 163 would take bytes 16300 to 16399, but the window's data ends at 16384. A block that
    // is only partly there counts as absent.
    EXPECT_EQ(sample.GetBlock(163), nullptr);
    EXPECT_EQ(sample.GetBlock(1000), nullptr);
    FDASndSample::Buffer window;
    window.Resize(16388);
    // The segment holds a pointer to the test's own window, so the window has to outlive its place
    // in the list. Changes to the list reach GetBlock only with the next PublishSegments, for
    // adding and removing alike.
    sample.GetSegments().push_back({163, &window});
    EXPECT_EQ(sample.GetBlock(163), nullptr); // not yet published
    sample.PublishSegments();
    EXPECT_EQ(sample.GetBlock(163), window.GetData());
    // Offsets count from the segment's first block: (200 - 163) * 100 = 3700. Block 326 is 163 +
    // 163, one past what this window holds.
    EXPECT_EQ(sample.GetBlock(200), window.GetData() + 3700);
    EXPECT_EQ(sample.GetBlock(326), nullptr);
    sample.GetSegments().erase(sample.GetSegments().begin() + 1);
    sample.PublishSegments();
    EXPECT_EQ(sample.GetBlock(163), nullptr);
}

TEST(FDASndSample, ZeroCountsAndLoopValuesBelowMinusOneAreAssertions)
{
    // The capture has to stand before the constructor runs, as it is the constructor that asserts.
    test::AssertCapture asserts;
    FDASndSample sample(false, 0, 16, 1024, 22050, 1, -2, -1, -1);
    EXPECT_TRUE(asserts.Saw("channels"));
    EXPECT_TRUE(asserts.Saw("loopStart >= -1"));
}

TEST(FDASndSampleIO, SavedSampleLoadsBackTheSame)
{
    FDASndSample sample(false, 2, 16, 1001, 44100, 4, 10, 1500, 3);
    for (u32 i = 0; i < sample.GetDataSize(); ++i)
        sample.GetBuffer()[i] = u8(i * 13);
    test::ChunkyWriter writer;
    ASSERT_TRUE(SaveFDA(*writer, sample));
    const Bytes image = writer.Result();
    // The file header and the FOLD header take 44 bytes, which the folder's size leaves out. The
    // data is four blocks of 126 bytes, 504, and its chunk is 4 bytes longer for the size field.
    EXPECT_EQ(image, test::ChunkyFileHeader() + test::ChunkHeader("FOLD", "FDA ", 1, image.size() - 44, 0) +
                         test::DataHeader("INFO", 1, 28) + Le32(2) + Le32(16) + Le32(1001) + Le32(44100) +
                         Le32(10) + Le32(1500) + Le32(3) + test::DataHeader("DATA", 1, 4 + 504) + Le32(504) +
                         Bytes(reinterpret_cast<const char*>(sample.GetBlock(0)), 504));
    std::unique_ptr<FDASndSample> back = Load(image);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetChannels(), 2u);
    EXPECT_EQ(back->GetBitRate(), 1001u);
    EXPECT_EQ(back->GetSampleRate(), 44100u);
    EXPECT_EQ(back->GetLoopStart(), 10);
    EXPECT_EQ(back->GetLoopEnd(), 1500);
    EXPECT_EQ(back->GetStartOffset(), 3);
    EXPECT_EQ(back->GetNumBlocks(), 4u);
    EXPECT_EQ(std::memcmp(back->GetBlock(0), sample.GetBlock(0), 504), 0);
}

TEST(FDASndSampleIO, StreamingSampleIsNotSaved)
{
    FDASndSample sample(true, 1, 16, 1024, 22050, 10, -1, -1, -1);
    test::ChunkyWriter writer;
    // A refused save must leave the output as it was, so the check for streaming comes before the
    // first byte is written.
    const size_t before = writer.Result().size();
    EXPECT_FALSE(SaveFDA(*writer, sample));
    EXPECT_EQ(writer.Result().size(), before);
}

TEST(FDASndSampleIO, StreamingLoadReadsOnlyTheFirstWindow)
{
    InfoValues v;
    v.bitRate = 800; // 100 bytes a block
    std::unique_ptr<FDASndSample> sample = Load(FdaImage(v, 100000), true);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->GetNumBlocks(), 1000u);
    EXPECT_NE(sample->GetBlock(163 - 1), nullptr);
    // The last data byte of the window, in the part of block 163 that was read. The next line
    // still finds no block there, as the block is not whole.
    EXPECT_EQ(sample->GetBlock(0)[16383], u8(16383 * 7 + 1));
    EXPECT_EQ(sample->GetBlock(163), nullptr);
}

TEST(FDASndSampleIO, DataSizeMustHoldWholeBlocks)
{
    InfoValues v; // 126 bytes a block
    std::unique_ptr<FDASndSample> two = Load(FdaImage(v, 252));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->GetNumBlocks(), 2u);
    EXPECT_THROW(Load(FdaImage(v, 253)), Chunky::Exception);
}

TEST(FDASndSampleIO, EveryBadInfoValueIsRefusedBeforeAnythingIsSized)
{
    struct Case
    {
        const char* what;
        void (*spoil)(InfoValues&);
    };
    // Each case starts from values that load with 252 data bytes, so the refusal comes from what
    // the case spoils. The sample's constructor asserts on values such as zero channels; the count
    // of zero below shows that the loader throws before it gets there.
    const Case cases[] = {
        {"no channels", [](InfoValues& v) { v.channels = 0; }},
        {"three channels", [](InfoValues& v) { v.channels = 3; }},
        {"no bits", [](InfoValues& v) { v.bits = 0; }},
        {"no bit rate", [](InfoValues& v) { v.bitRate = 0; }},
        {"huge bit rate", [](InfoValues& v) { v.bitRate = 0xFFFFFFF8u; }},
        {"no sample rate", [](InfoValues& v) { v.sampleRate = 0; }},
        {"huge sample rate", [](InfoValues& v) { v.sampleRate = 0x7FFFFFFF; }},
        {"loop start below -1", [](InfoValues& v) { v.loopStart = -2; }},
        {"start offset below -1", [](InfoValues& v) { v.startOffset = -5; }},
        {"loop end before its start", [](InfoValues& v) { v.loopStart = 100, v.loopEnd = 50; }},
        {"loop end past the sample", [](InfoValues& v) { v.loopStart = 0, v.loopEnd = 100000; }},
    };
    test::AssertCapture asserts;
    for (const Case& c : cases)
    {
        InfoValues v;
        c.spoil(v);
        EXPECT_THROW(Load(FdaImage(v, 252)), Chunky::Exception) << c.what;
    }
    // Good values again, so that only the data size is wrong. The sizes declared too large are
    // multiples of 126 (378 is three blocks), which keeps the whole-block rule from being what
    // refuses them.
    InfoValues v;
    // A data size past the chunk, or the limit, or zero.
    EXPECT_THROW(Load(FdaImage(v, 252, 0xFFFFFF00u - 0xFFFFFF00u % 126)), Chunky::Exception);
    EXPECT_THROW(Load(FdaImage(v, 252, 378)), Chunky::Exception);
    EXPECT_THROW(Load(FdaImage(v, 0)), Chunky::Exception);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST(FDASndSampleIO, EveryCutOfAFileIsRefused)
{
    InfoValues v;
    v.channels = 2;
    v.loopStart = 0;
    v.loopEnd = 256;
    // Four blocks, far less than the 16384 bytes of the first window, so a streaming load needs
    // the whole data as well.
    const Bytes image = FdaImage(v, 504);
    test::ExpectEveryCutRefused<Chunky::Exception, ByteStream::Exception>(image, [](const Bytes& bytes)
                                                                          { return Load(bytes) != nullptr; });
    test::ExpectEveryCutRefused<Chunky::Exception, ByteStream::Exception>(
        image, [](const Bytes& bytes) { return Load(bytes, true) != nullptr; });
}

TEST_F(FDAFiles, FilesLoadByExtensionInAnyLetterCase)
{
    FDASndSample sample(false, 1, 16, 1024, 11025, 3, -1, -1, -1);
    for (const char* name : {"snd:a.fda", "snd:b.FDA", "snd:c.Fda"})
    {
        ASSERT_TRUE(SaveFDA(name, sample)) << name;
        std::unique_ptr<FDASndSample> back(LoadFDA(name, false));
        ASSERT_NE(back, nullptr) << name;
        EXPECT_EQ(back->GetNumBlocks(), 3u);
    }
    test::DebugOutputCapture output;
    // A name with another extension, without one, or null is simply not this codec's: null comes
    // back and nothing is logged.
    EXPECT_EQ(LoadFDA("snd:a.fda2", false), nullptr);
    EXPECT_EQ(LoadFDA("snd:nodot", false), nullptr);
    EXPECT_EQ(LoadFDA(nullptr, false), nullptr);
    EXPECT_FALSE(output.Contains("FDA CODEC"));
}

TEST_F(FDAFiles, MissingOrBrokenFileIsWarnedAndGivesNoSample)
{
    test::DebugOutputCapture output;
    EXPECT_EQ(LoadFDA("snd:missing.fda", false), nullptr);
    EXPECT_TRUE(output.Contains("FDA CODEC -- 'snd:missing.fda': '"));
    // 253 is not a multiple of 126. The exception seen in the image tests ends inside LoadFDA here
    // and becomes the text of the warning.
    m_folder.Write("broken.fda", FdaImage(InfoValues(), 253));
    EXPECT_EQ(LoadFDA("snd:broken.fda", false), nullptr);
    EXPECT_TRUE(output.Contains("FDA CODEC -- 'snd:broken.fda': 'FDA sample has an invalid data size!'"));
    EXPECT_FALSE(OpenFDAStream("snd:broken.fda"));
}

TEST_F(FDAFiles, StreamOpensOnTheFirstBlock)
{
    InfoValues v;
    m_folder.Write("stream.fda", FdaImage(v, 252));
    ByteStreamPtr stream = OpenFDAStream("snd:stream.fda");
    ASSERT_TRUE(stream);
    u8 first[4] = {};
    ASSERT_EQ(stream->Read(first, 4), 4u);
    // The bytes of the pattern for i = 0, 1 and 3. A stream left on the size field would give 252
    // first.
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(first[1], 8);
    EXPECT_EQ(first[3], 22);
    EXPECT_FALSE(OpenFDAStream("snd:stream.wav"));
}
