#include "filesystem/DiskFileStream.h"
#include "DriveFolder.h"
#include "filesystem/FixedSizeObjAllocator.h"
#include "filesystem/RamStream.h"
#include "support/Descriptor.h"
#include "support/Fork.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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

// Objects left in allocators that have gone, of every run of the test in the process; held here so
// that the leak checker, which looks after the static objects are destroyed, sees them used.
std::vector<void*>& s_stillOut = *new std::vector<void*>;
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

// A file whose name is longer than a stream holds is not opened, for reading or writing, and
// nothing traps on its name: it is refused as the system refuses a name past its limit.
TEST(DiskFileStream, ANameLongerThanAStreamHoldsIsRefused)
{
    test::TempFolder folder;
    std::string name = folder.Path();
    while (name.size() < MAXPATH + 40)
        name += "/" + std::string(60, 'd');
    std::filesystem::create_directories(name);
    name += "/file.bin";
    test::WriteFile(name, "bytes");
    test::AssertCapture asserts;
    for (const u32 mode : {ByteStream::Mode_Read, ByteStream::Mode_Write, ByteStream::Mode_Both})
    {
        errno = 0;
        EXPECT_EQ(OpenDiskFileStream(name.c_str(), mode, false), nullptr) << mode;
        EXPECT_EQ(errno, ENAMETOOLONG) << mode;
    }
    EXPECT_EQ(asserts.Count(), 0u);
    std::ifstream in(name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "bytes");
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
        s_stillOut.push_back(first);
        s_stillOut.push_back(second);
        for (int i = 2; i < 5; ++i)
            s_stillOut.push_back(allocator.Allocate());
        EXPECT_EQ(allocator.GetBlockCount(), 2u);
        // Five objects are still out when the allocator goes: their memory is kept.
    }
    EXPECT_EQ(output.Lines(), std::vector<std::string>{
                                  "Leaks detected in fixed size allocator (5, signature test signature)"});
}

namespace
{
// The size of the one file in the folder that is not `file` (a whole write's temporary).
std::uintmax_t TemporarySize(const std::string& folder, const std::string& file)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != file)
            return entry.file_size();
    return std::uintmax_t(-1);
}

// Writes of a chunky writer: headers patched with their sizes once the contents are written,
// spread over more than the most a stream gathers.
void WriteChunks(ByteStream& stream)
{
    const std::string block = PatternText(70000);
    for (u32 chunk = 0; chunk < 6; ++chunk)
    {
        const u32 header = stream.GetPos();
        const u32 zero = 0;
        stream.Write(&zero, 4);
        for (u32 part = 0; part <= chunk; ++part)
            stream.Write(block.data(), 1000 + 9000 * part);
        const u32 end = stream.GetPos();
        const u32 size = end - header - 4;
        stream.Seek(header);
        stream.Write(&size, 4);
        stream.Seek(end);
        EXPECT_EQ(stream.GetSize(), end);
    }
    // A block as large as the gathering, and a patch far behind it.
    const std::string large = PatternText(0x50000);
    stream.Write(large.data(), u32(large.size()));
    stream.Seek(2);
    stream.Write("!", 1);
    stream.Seek(stream.GetSize());
    stream.Write("end", 3);
}
} // namespace

// A file written whole gathers its bytes and hands them to the system at a flush or the close; a
// file written otherwise (a log, seen as it grows) gets each write at once. Either holds exactly
// the bytes written, seeks and patches included.
TEST(DiskFileStream, AWholeWriteGathersItsBytesAndWritesThemAsWritten)
{
    test::TempFolder folder;
    const std::string path = folder.File("model.svm");
    {
        OSFileWholeWrite whole;
        auto stream = Open(path.c_str(), ByteStream::Mode_Write);
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->Write("whole", 5), 5u);
        EXPECT_EQ(TemporarySize(folder.Path(), "model.svm"), 0u) << "gathered, not yet written";
        stream->Flush();
        EXPECT_EQ(TemporarySize(folder.Path(), "model.svm"), 5u) << "written at the flush";
        EXPECT_EQ(stream->Write("!", 1), 1u);
        EXPECT_TRUE(stream->Close());
    }
    EXPECT_EQ(folder.Read("model.svm"), "whole!");
    {
        auto log = Open(folder.File("log.txt").c_str(), ByteStream::Mode_Write);
        ASSERT_TRUE(log);
        EXPECT_EQ(log->Write("line", 4), 4u);
        EXPECT_EQ(std::filesystem::file_size(folder.File("log.txt")), 4u) << "a log is seen as it grows";
    }

    RamStream expected;
    expected.Allocate(64, ByteStream::Mode_Write);
    WriteChunks(expected);
    {
        OSFileWholeWrite whole;
        auto stream = Open(path.c_str(), ByteStream::Mode_Write);
        ASSERT_TRUE(stream);
        WriteChunks(*stream);
        EXPECT_EQ(stream->GetSize(), expected.GetSize());
        EXPECT_TRUE(stream->Close());
    }
    EXPECT_EQ(folder.Read("model.svm"),
              std::string(static_cast<const char*>(expected.GetBuffer()), expected.GetSize()));
}

// A gathered write that fails fails where it meets the disk: at the close (or the write that
// needed the room), with the system's reason; the old file stays and no temporary is left.
TEST(DiskFileStream, AGatheredWriteThatFailsSaysWhyAndLeavesTheOldFile)
{
    struct Case
    {
        u32 size;     // written in one call
        u32 accepted; // what that call reports
    };
    for (const Case& c : {Case{5000, 5000}, Case{0x40001, 1000}})
    {
        test::TempFolder folder;
        folder.Write("model.svm", "old");
        test::Pipe result;
        ASSERT_TRUE(result.Open());
        const pid_t child = test::Fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            // Files may not grow past 1 000 bytes: a write beyond fails "File too large".
            signal(SIGXFSZ, SIG_IGN);
            const rlimit small = {1000, 1000};
            setrlimit(RLIMIT_FSIZE, &small);
            OSFileWholeWrite whole;
            auto stream = Open(folder.File("model.svm").c_str(), ByteStream::Mode_Write);
            const std::string bytes(c.size, 'x');
            const u32 accepted = stream ? stream->Write(bytes.data(), c.size) : 1;
            const bool closed = stream && stream->Close();
            const std::string said =
                std::to_string(accepted) + (closed ? " placed " : " failed ") + OSFile::GetLastErrorText();
            (void)!write(result.write.Get(), said.data(), said.size());
            _exit(0);
        }
        result.write.Close();
        char said[256] = {};
        (void)!read(result.read.Get(), said, sizeof said - 1);
        result.read.Close();
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        EXPECT_EQ(std::string(said), std::to_string(c.accepted) + " failed File too large") << c.size;
        EXPECT_EQ(folder.Read("model.svm"), "old");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"model.svm"});
    }
}

// A whole write keeps its positions in 32 bits: a write that would carry the position past
// 4 GiB - 1 fails "File too large", and the file is not put in place, rather than its later bytes
// landing over the start of the file. Near the end of a sparse file: nothing writes 4 GiB.
TEST(DiskFileStream, AWholeWritePastFourGiBFailsAndLeavesNothing)
{
    constexpr u32 kStart = 0xFFF00000u; // 4 GiB - 1 MiB
    struct Case
    {
        std::vector<u32> writes;   // sizes, one call each, from kStart
        std::vector<u32> accepted; // what each call reports
        bool placed;
    };
    const Case cases[] = {
        {{0x200000, 16}, {0, 0}, false},             // 2 MiB, then 16 bytes
        {{0xFFFEF, 16, 1}, {0xFFFEF, 16, 0}, false}, // up to 4 GiB - 1, then one byte more
        {{0xFFFEF, 16}, {0xFFFEF, 16}, true},        // ending at 4 GiB - 1 exactly
    };
    for (const Case& c : cases)
    {
        test::TempFolder folder;
        const std::string path = folder.File("huge.sgm");
        const std::string bytes = PatternText(0x200000);
        {
            OSFileWholeWrite whole;
            auto stream = Open(path.c_str(), ByteStream::Mode_Write);
            ASSERT_TRUE(stream);
            ASSERT_TRUE(stream->Seek(kStart));
            std::vector<u32> accepted;
            for (u32 size : c.writes)
                accepted.push_back(stream->Write(bytes.data(), size));
            EXPECT_EQ(accepted, c.accepted) << c.writes[0];
            EXPECT_EQ(stream->GetWriteError(), c.placed ? 0 : EFBIG) << c.writes[0];
            EXPECT_EQ(std::string(stream->GetName()), path);
            EXPECT_EQ(stream->Close(), c.placed) << c.writes[0];
            if (!c.placed)
            {
                EXPECT_STREQ(OSFile::GetLastErrorText(), "File too large") << c.writes[0];
            }
        }
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, c.placed ? std::vector<std::string>{"huge.sgm"} : std::vector<std::string>{})
            << c.writes[0];
        if (!c.placed)
            continue;
        EXPECT_EQ(std::filesystem::file_size(path), std::uintmax_t(UINT32_MAX));
        std::ifstream in(path, std::ios::binary);
        std::string start(16, '\0'), end(16, '\0');
        in.seekg(0x100000);
        in.read(start.data(), 16);
        in.seekg(std::streamoff(UINT32_MAX) - 16);
        in.read(end.data(), 16);
        EXPECT_EQ(start, std::string(16, '\0')) << "nothing lands at 1 MiB";
        EXPECT_EQ(end, bytes.substr(0, 16));
    }
}
