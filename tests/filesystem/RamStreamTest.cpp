/*
 * Exercises a byte stream kept in memory, from an empty object through taking a buffer, moving the
 * position, writing, reading and letting the buffer go. A buffer comes either from Allocate, which
 * the stream owns and can grow, or from the Attach calls, which borrow the caller's memory at a
 * fixed place. The mode chosen then decides whether reads, writes or both are accepted and whether
 * the inline calls have a window to read from directly. Inline and ordinary calls must agree on
 * one position, so several tests mix them. Misuse is expected to raise an assertion and leave the
 * stream usable.
 */
#include "filesystem/RamStream.h"
#include "core/Memory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(RamStream, NewStreamHoldsNothing)
{
    RamStream s;
    EXPECT_EQ(s.GetMode(), u32(ByteStream::Mode_None));
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_EQ(s.GetPos(), 0u);
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_STREQ(s.GetName(), "");
}

TEST(RamStream, GrowthGivesSixteenOrTheNextPowerOfTwoAboveTheNeed)
{
    // A need that is itself a power of two moves on to the next one: 16 gives 32 and 128 gives
    // 256, while 15 still fits in 16.
    const std::pair<u32, u32> cases[] = {{0, 16},    {1, 16},    {15, 16},    {16, 32},
                                         {100, 128}, {128, 256}, {5000, 8192}};
    for (auto [need, capacity] : cases)
        EXPECT_EQ(RamStream::GrownCapacity(need), capacity) << need;
}

TEST(RamStream, AllocatedWriteStreamGrowsAndKeepsItsBytes)
{
    RamStream s;
    ASSERT_TRUE(s.Allocate(4096, ByteStream::Mode_Write));
    // For a writing stream the allocated bytes are capacity, not content, so the size starts at 0.
    EXPECT_EQ(s.GetSize(), 0u);
    std::vector<u8> data(5000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = u8(i * 7);
    EXPECT_EQ(s.Write(data.data(), 3000), 3000u);
    EXPECT_EQ(s.GetCapacity(), 4096u);
    // 3000 + 2000 = 5000 bytes no longer fit in 4096, so the buffer grows to 8192 and the first
    // 3000 bytes must be carried over.
    EXPECT_EQ(s.Write(data.data() + 3000, 2000), 2000u);
    EXPECT_EQ(s.GetCapacity(), 8192u);
    EXPECT_EQ(s.GetSize(), 5000u);
    EXPECT_EQ(memcmp(s.GetBuffer(), data.data(), data.size()), 0);
}

TEST(RamStream, SeekingBackOverwritesWithoutChangingTheSize)
{
    RamStream s;
    ASSERT_TRUE(s.Allocate(16, ByteStream::Mode_Both));
    EXPECT_EQ(s.Write("abcdef", 6), 6u);
    // "XY" replaces "cd" at 2 and 3, leaving the position at 4. The size stays 6 because the write
    // ended before the old end.
    EXPECT_TRUE(s.Seek(2));
    EXPECT_EQ(s.Write("XY", 2), 2u);
    EXPECT_EQ(s.GetPos(), 4u);
    EXPECT_EQ(s.GetSize(), 6u);
    EXPECT_TRUE(s.Seek(0));
    char text[7] = {};
    EXPECT_EQ(s.Read(text, 6), 6u);
    EXPECT_STREQ(text, "abXYef");
}

TEST(RamStream, AllocatedReadStreamHasAllItsBytesAsContent)
{
    RamStream s;
    ASSERT_TRUE(s.Allocate(10, ByteStream::Mode_Read));
    EXPECT_EQ(s.GetSize(), 10u);
    u8 bytes[10];
    // A non-zero fill proves that the zeros checked below were put there by Read.
    memset(bytes, 0xAA, sizeof bytes);
    EXPECT_EQ(s.Read(bytes, 10), 10u);
    for (u8 b : bytes)
        EXPECT_EQ(b, 0);
}

TEST(RamStream, BoundedReadStopsAtTheEnd)
{
    u8 buffer[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    RamStream s;
    ASSERT_TRUE(s.Attach(buffer, 10, false, ByteStream::Mode_Read));
    ASSERT_TRUE(s.Seek(6));
    u8 out[8] = {};
    // From position 6 just four of the ten bytes remain, so a request for eight is cut short
    // instead of refused.
    EXPECT_EQ(s.Read(out, 8), 4u);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[3], 9);
    EXPECT_EQ(s.GetPos(), 10u);
    EXPECT_EQ(s.Read(out, 1), 0u);
}

TEST(RamStream, FixedBufferRefusesAWritePastItsEnd)
{
    test::AssertCapture asserts;
    u8 buffer[4] = {9, 9, 9, 9};
    RamStream s;
    ASSERT_TRUE(s.Attach(buffer, 4, false, ByteStream::Mode_Write));
    // A borrowed buffer can't grow, and a write that doesn't fit is refused whole: no byte is
    // stored and the position stays 0, so the four-byte write below still fits exactly.
    EXPECT_EQ(s.Write("abcde", 5), 0u);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(s.GetPos(), 0u);
    EXPECT_EQ(s.Write("abcd", 4), 4u);
    EXPECT_EQ(memcmp(buffer, "abcd", 4), 0);
}

TEST(RamStream, UnboundedStreamReadsPastAnySize)
{
    u8 buffer[32];
    for (u8 i = 0; i < 32; ++i)
        buffer[i] = i;
    RamStream s;
    ASSERT_TRUE(s.AttachUnbounded(buffer, false));
    // Size 0 here means unknown, not empty. The stream can't check the end, so the caller must: 20
    // + 12 is exactly the 32 bytes of the buffer.
    EXPECT_EQ(s.GetSize(), 0u);
    ASSERT_TRUE(s.Seek(20));
    u8 out[12];
    EXPECT_EQ(s.Read(out, 12), 12u);
    EXPECT_EQ(out[11], 31);
}

TEST(RamStream, ReleaseHandsOverOnlyAnOwnedBuffer)
{
    test::AssertCapture asserts;
    u8 borrowed[4];
    RamStream attached;
    ASSERT_TRUE(attached.Attach(borrowed, 4, false, ByteStream::Mode_Read));
    // Borrowed memory isn't the stream's to give away, so the refused call leaves it attached.
    EXPECT_EQ(attached.Release(), nullptr);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(attached.GetBuffer(), borrowed);

    RamStream owned;
    ASSERT_TRUE(owned.Allocate(8, ByteStream::Mode_Write));
    owned.Write("xy", 2);
    void* buffer = owned.Release();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(memcmp(buffer, "xy", 2), 0);
    EXPECT_EQ(owned.GetMode(), u32(ByteStream::Mode_None));
    EXPECT_EQ(owned.GetSize(), 0u);
    EXPECT_EQ(owned.GetCapacity(), 0u);
    // Release passed ownership to the caller, who has to free the buffer.
    MemFree(buffer, 12);
    // Empty again, so it takes a new buffer.
    EXPECT_TRUE(owned.Allocate(4, ByteStream::Mode_Write));
}

TEST(RamStream, MisuseIsReportedAndRefused)
{
    test::AssertCapture asserts;
    u8 buffer[4] = {};
    RamStream s;
    // Six refusals are counted at the end: Mode_Both on a borrowed buffer, a null buffer, a zero
    // size, Allocate while a buffer is held, a write in read mode, and a seek past the end.
    // Seeking to 4, the end itself, is valid.
    EXPECT_FALSE(s.Attach(buffer, 4, false, ByteStream::Mode_Both));
    EXPECT_FALSE(s.Attach(nullptr, 4, false, ByteStream::Mode_Read));
    EXPECT_FALSE(s.Allocate(0, ByteStream::Mode_Write));
    ASSERT_TRUE(s.Attach(buffer, 4, false, ByteStream::Mode_Read));
    EXPECT_FALSE(s.Allocate(16, ByteStream::Mode_Write));
    EXPECT_EQ(s.Write("a", 1), 0u);
    EXPECT_FALSE(s.Seek(5));
    EXPECT_TRUE(s.Seek(4));
    EXPECT_EQ(asserts.Count(), 6u);
}

TEST(RamStream, GrowthAtTheSixteenMegabyteLimitIsRefused)
{
    test::AssertCapture asserts;
    RamStream s;
    ASSERT_TRUE(s.Allocate(16, ByteStream::Mode_Write));
    // One byte less than the limit is the largest need whose next power of two is still the limit
    // itself.
    std::vector<u8> big(RamStream::GrowthLimit - 1);
    EXPECT_EQ(s.Write(big.data(), u32(big.size())), u32(big.size()));
    EXPECT_EQ(s.GetCapacity(), RamStream::GrowthLimit);
    EXPECT_EQ(s.Write(big.data(), 1), 1u); // fills the buffer without growing
    EXPECT_EQ(asserts.Count(), 0u);
    EXPECT_EQ(s.Write(big.data(), 1), 0u);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(s.GetSize(), RamStream::GrowthLimit);
}

TEST(RamStream, InlineReadsAndCallsShareOnePosition)
{
    u8 buffer[16];
    for (u8 i = 0; i < 16; ++i)
        buffer[i] = i;
    RamStream s;
    ASSERT_TRUE(s.Attach(buffer, 16, false, ByteStream::Mode_Read));
    ASSERT_TRUE(s.HasWindow());
    u8 out[4] = {};
    EXPECT_EQ(s.ReadBuffered(out, 3), 3u); // inline
    EXPECT_EQ(s.GetPos(), 3u);
    EXPECT_EQ(s.Read(out, 2), 2u); // through the call
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(s.GetPosBuffered(), 5u);
    ASSERT_TRUE(s.SeekBuffered(14));
    EXPECT_EQ(s.GetPos(), 14u);
    EXPECT_EQ(s.ReadBuffered(out, 4), 2u); // the window ends with the content: the call cuts it
    EXPECT_EQ(out[1], 15);
    EXPECT_EQ(s.GetPos(), 16u);
    {
        test::AssertCapture asserts;
        // Position 16 is the end and allowed; 17 is beyond it. The capture is confined to this
        // block.
        EXPECT_FALSE(s.Seek(17));
        EXPECT_EQ(asserts.Count(), 1u);
    }
    ASSERT_TRUE(s.Seek(1));
    // From position 1, fifteen bytes reach exactly to the end, so the result points into the
    // buffer itself; sixteen would pass it.
    EXPECT_EQ(s.PeekBuffered(15), buffer + 1);
    EXPECT_EQ(s.PeekBuffered(16), nullptr);
}

TEST(RamStream, OnlyAReadableStreamOfKnownLengthHasAWindow)
{
    u8 buffer[8] = {};
    RamStream unbounded;
    ASSERT_TRUE(unbounded.AttachUnbounded(buffer, false));
    EXPECT_FALSE(unbounded.HasWindow());
    RamStream writing;
    ASSERT_TRUE(writing.Allocate(16, ByteStream::Mode_Write));
    EXPECT_FALSE(writing.HasWindow());
    u8 out;
    EXPECT_EQ(writing.PeekBuffered(1), nullptr);

    // Written, then handed out for reading, as a file source does.
    EXPECT_EQ(writing.Write("abc", 3), 3u);
    ASSERT_TRUE(writing.Seek(1));
    // Switching to reading opens the window at the current position, so the next inline read
    // yields 'b' rather than 'a'.
    writing.SetMode(ByteStream::Mode_Read);
    ASSERT_TRUE(writing.HasWindow());
    EXPECT_EQ(writing.GetPos(), 1u);
    EXPECT_EQ(writing.ReadBuffered(&out, 1), 1u);
    EXPECT_EQ(out, 'b');
    // The window closes, but the byte read inline must still count: the position moved from 1 to
    // 2.
    writing.SetMode(ByteStream::Mode_Write);
    EXPECT_FALSE(writing.HasWindow());
    EXPECT_EQ(writing.GetPos(), 2u);
}

TEST(RamStream, WindowFollowsWritesOfAStreamThatAlsoReads)
{
    RamStream s;
    ASSERT_TRUE(s.Allocate(16, ByteStream::Mode_Both));
    std::vector<u8> data(40);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = u8(i + 1);
    EXPECT_EQ(s.Write(data.data(), 10), 10u);
    ASSERT_TRUE(s.Seek(2));
    u8 out[4] = {};
    EXPECT_EQ(s.ReadBuffered(out, 2), 2u);
    // After growth the window must refer to the new buffer and the new end, 4 + 30 = 34. A stale
    // window would give the old byte 5 at position 4 instead of 1.
    EXPECT_EQ(s.Write(data.data(), 30), 30u); // at 4, growing the buffer past 16
    EXPECT_EQ(s.GetPos(), 34u);
    EXPECT_EQ(s.GetSize(), 34u);
    ASSERT_TRUE(s.SeekBuffered(4));
    EXPECT_EQ(s.ReadBuffered(out, 4), 4u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(s.GetPosBuffered(), 8u);
}
