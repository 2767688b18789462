#include "filesystem/DiskFileStream.h"
#include "DriveFolder.h"
#include "filesystem/FixedSizeObjAllocator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Byte i of a test file.
u8 Pattern(u32 i)
{
    return u8((i * 2654435761u) >> 24);
}

std::string PatternText(u32 size)
{
    std::string text(size, '\0');
    for (u32 i = 0; i < size; ++i)
        text[i] = char(Pattern(i));
    return text;
}

// Overwrites bytes of a file behind the stream's back.
void Overwrite(const std::string& native, u32 offset, const std::string& bytes)
{
    std::fstream file(native, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file.write(bytes.data(), std::streamsize(bytes.size()));
}

std::unique_ptr<ByteStream> Open(const char* path, u32 mode, bool share = false)
{
    return std::unique_ptr<ByteStream>(OpenDiskFileStream(path, mode, share));
}

// Objects left in an allocator that has gone; held here so that the leak checker sees them used.
void* s_stillOut[5];
} // namespace

TEST(DiskFileStream, MissingFileGivesNoStreamAndKeepsThePool)
{
    test::DriveFolder drive;
    const DiskStreamPoolStats before = GetDiskStreamPoolStats();
    EXPECT_EQ(Open("c:\\missing.bin", ByteStream::Mode_Read), nullptr);
    const DiskStreamPoolStats after = GetDiskStreamPoolStats();
    EXPECT_EQ(after.freeSlots, before.freeSlots);
    EXPECT_EQ(after.inUse, before.inUse);
}

TEST(DiskFileStream, BufferedStreamReadsAcrossBlocksToTheEnd)
{
    test::DriveFolder drive;
    const std::string content = PatternText(600000);
    drive.Put("big.bin", content);
    std::unique_ptr<ByteStream> stream = Open("c:\\BIG.bin", ByteStream::Mode_Read);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetMode(), u32(ByteStream::Mode_Read));
    EXPECT_STREQ(stream->GetName(), "c:\\BIG.bin");
    EXPECT_EQ(stream->GetSize(), 600000u);

    std::string read(600000, '\0');
    EXPECT_EQ(stream->Read(read.data(), 600000), 600000u);
    EXPECT_TRUE(read == content);
    EXPECT_EQ(stream->GetPos(), 600000u);
    char byte;
    EXPECT_EQ(stream->Read(&byte, 1), 0u);

    // Small pieces across a block boundary, and a short read at the end.
    ASSERT_TRUE(stream->Seek(262140));
    char piece[8];
    EXPECT_EQ(stream->Read(piece, 8), 8u);
    EXPECT_EQ(std::string(piece, 8), content.substr(262140, 8));
    ASSERT_TRUE(stream->Seek(599996));
    EXPECT_EQ(stream->Read(piece, 8), 4u);
    EXPECT_EQ(std::string(piece, 4), content.substr(599996, 4));
}

TEST(DiskFileStream, ReadsOfWholeBlocksGoStraightToTheCaller)
{
    test::DriveFolder drive;
    const std::string content = PatternText(900000);
    drive.Put("big.bin", content);
    struct Case
    {
        u32 start;
        u32 size;
        u32 expected;
    };
    // Starts inside the first block; sizes of one to three blocks, and one that passes the end.
    const Case cases[] = {{5, 550000, 550000},
                          {0, 524288, 524288},
                          {100, 262144, 262144},
                          {7, 899993, 899993},
                          {40, 950000, 899960}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.start);
        std::unique_ptr<ByteStream> stream = Open("c:\\big.bin", ByteStream::Mode_Read);
        ASSERT_NE(stream, nullptr);
        std::string head(c.start, '\0');
        ASSERT_EQ(stream->Read(head.data(), c.start), c.start);
        std::string read(c.size, '\0');
        EXPECT_EQ(stream->Read(read.data(), c.size), c.expected);
        EXPECT_TRUE(read.compare(0, c.expected, content, c.start, c.expected) == 0);
        EXPECT_EQ(stream->GetPos(), c.start + c.expected);
        // Reading and seeking go on from there.
        char piece[8];
        const u32 next = std::min<u32>(8, 900000 - (c.start + c.expected));
        EXPECT_EQ(stream->Read(piece, 8), next);
        EXPECT_EQ(std::string(piece, next), content.substr(c.start + c.expected, next));
        ASSERT_TRUE(stream->Seek(c.start + c.expected / 2));
        EXPECT_EQ(stream->Read(piece, 8), 8u);
        EXPECT_EQ(std::string(piece, 8), content.substr(c.start + c.expected / 2, 8));
    }
}

TEST(DiskFileStream, SeeksInsideTheBlockAreServedFromMemory)
{
    test::DriveFolder drive;
    const std::string content = PatternText(600000);
    drive.Put("big.bin", content);
    std::unique_ptr<ByteStream> stream = Open("c:\\big.bin", ByteStream::Mode_Read);
    ASSERT_NE(stream, nullptr);
    std::string skip(300000, '\0');
    ASSERT_EQ(stream->Read(skip.data(), 300000), 300000u);

    // Changes on disk are seen only when the stream reads the file again.
    Overwrite(drive.Native("big.bin"), 262200, "WXYZ");
    Overwrite(drive.Native("big.bin"), 10, "ABCD");
    char bytes[4];
    ASSERT_TRUE(stream->Seek(262200));
    EXPECT_EQ(stream->GetPos(), 262200u);
    ASSERT_EQ(stream->Read(bytes, 4), 4u);
    EXPECT_EQ(std::string(bytes, 4), content.substr(262200, 4));

    ASSERT_TRUE(stream->Seek(10));
    ASSERT_EQ(stream->Read(bytes, 4), 4u);
    EXPECT_EQ(std::string(bytes, 4), "ABCD");
    EXPECT_EQ(stream->GetPos(), 14u);
}

TEST(DiskFileStream, SeekingPastTheEndFails)
{
    test::DriveFolder drive;
    drive.Put("small.bin", "0123456789");
    std::unique_ptr<ByteStream> stream = Open("c:\\small.bin", ByteStream::Mode_Read);
    ASSERT_NE(stream, nullptr);
    test::AssertCapture asserts;
    EXPECT_FALSE(stream->Seek(11));
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(stream->Seek(10));
    char byte;
    EXPECT_EQ(stream->Read(&byte, 1), 0u);
    EXPECT_EQ(stream->GetPos(), 10u);
    // Reading streams do not write.
    EXPECT_EQ(stream->Write("x", 1), 0u);
    EXPECT_TRUE(asserts.Saw("dbBreak"));
}

TEST(DiskFileStream, WritingModesTruncateOrAppend)
{
    test::DriveFolder drive;
    drive.Put("log.txt", "first");
    {
        std::unique_ptr<ByteStream> both = Open("c:\\log.txt", ByteStream::Mode_Both);
        ASSERT_NE(both, nullptr);
        EXPECT_EQ(both->GetPos(), 5u);
        EXPECT_EQ(both->Write(" second", 7), 7u);
        EXPECT_EQ(both->GetSize(), 12u);
        ASSERT_TRUE(both->Seek(0));
        char text[12];
        EXPECT_EQ(both->Read(text, 12), 12u);
        EXPECT_EQ(std::string(text, 12), "first second");
        both->Flush();
    }
    EXPECT_EQ(drive.Get("log.txt"), "first second");
    {
        std::unique_ptr<ByteStream> write = Open("c:\\log.txt", ByteStream::Mode_Write, true);
        ASSERT_NE(write, nullptr);
        EXPECT_EQ(write->GetSize(), 0u);
        test::AssertCapture asserts;
        char byte;
        EXPECT_EQ(write->Read(&byte, 1), 0u);
        EXPECT_EQ(asserts.Count(), 1u);
        EXPECT_EQ(write->Write("new", 3), 3u);
    }
    EXPECT_EQ(drive.Get("log.txt"), "new");
}

TEST(DiskFileStream, ReopeningClosesFirstAndClosingForgetsTheFile)
{
    test::DriveFolder drive;
    drive.Put("a.txt", "a");
    drive.Put("b.txt", "bb");
    DiskFileStream stream;
    ASSERT_TRUE(stream.Open("c:\\a.txt", ByteStream::Mode_Both, false));
    ASSERT_TRUE(stream.Open("c:\\b.txt", ByteStream::Mode_Both, false));
    EXPECT_STREQ(stream.GetName(), "c:\\b.txt");
    EXPECT_EQ(stream.GetSize(), 2u);
    stream.Close();
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.GetMode(), u32(ByteStream::Mode_None));
    EXPECT_STREQ(stream.GetName(), "");

    test::AssertCapture asserts;
    EXPECT_FALSE(stream.Open("c:\\a.txt", 7, false));
    EXPECT_FALSE(stream.Open("", ByteStream::Mode_Read, false));
    EXPECT_EQ(stream.GetSize(), 0u);
    EXPECT_EQ(asserts.Count(), 3u);
}

TEST(DiskFileStream, PoolGrowsByBlocksOfFour)
{
    test::DriveFolder drive;
    drive.Put("a.txt", "a");
    const DiskStreamPoolStats before = GetDiskStreamPoolStats();
    EXPECT_GE(before.blocks, 1u);
    EXPECT_EQ(before.freeSlots + before.inUse, before.blocks * 4);

    std::vector<std::unique_ptr<ByteStream>> streams;
    for (u32 i = 0; i <= before.freeSlots; ++i)
    {
        streams.push_back(Open("c:\\a.txt", ByteStream::Mode_Read));
        ASSERT_NE(streams.back(), nullptr);
    }
    const DiskStreamPoolStats during = GetDiskStreamPoolStats();
    EXPECT_EQ(during.blocks, before.blocks + 1);
    EXPECT_EQ(during.inUse, before.inUse + before.freeSlots + 1);
    EXPECT_EQ(during.freeSlots, 3u);
    streams.clear();
    const DiskStreamPoolStats after = GetDiskStreamPoolStats();
    EXPECT_EQ(after.inUse, before.inUse);
    EXPECT_EQ(after.freeSlots, before.freeSlots + 4);
}

TEST(FixedSizeObjAllocator, HandsOutTheLastSlotOfABlockFirstAndWarnsOfLeaks)
{
    struct Object
    {
        u64 words[5];
    };
    using Allocator = FixedSizeObjAllocator<Object, 4>;
    static_assert(Allocator::SLOT_SIZE == 40 && Allocator::BLOCK_SIZE == 160);

    test::DebugOutputCapture output;
    {
        Allocator allocator("test signature");
        char* first = static_cast<char*>(allocator.Allocate());
        char* second = static_cast<char*>(allocator.Allocate());
        EXPECT_EQ(second, first - Allocator::SLOT_SIZE);
        allocator.Free(second);
        EXPECT_EQ(allocator.Allocate(), second);
        EXPECT_EQ(allocator.GetCount(), 2u);
        s_stillOut[0] = first;
        s_stillOut[1] = second;
        for (int i = 2; i < 5; ++i)
            s_stillOut[i] = allocator.Allocate();
        EXPECT_EQ(allocator.GetBlockCount(), 2u);
        // Five objects are still out when the allocator goes: their memory is kept.
    }
    EXPECT_EQ(output.Lines(), std::vector<std::string>{
                                  "Leaks detected in fixed size allocator (5, signature test signature)"});
}
