/*
 * Checks that a reader turns a byte stream into profiler commands however the stream is cut into
 * receives. A message is a four-byte length, lowest byte first, then a payload whose first byte
 * picks the command. The helpers build such messages, join them into one stream and copy it piece
 * by piece into the reader's own buffer, collecting the commands that come out. The tests compare
 * these with the expected ones, including for payloads that yield nothing, partial messages and
 * messages too big to buffer.
 */
#include "core/ProfilerCommandReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
using Bytes = std::vector<u8>;

// The length counts the payload alone: {4} becomes 1, 0, 0, 0, 4.
Bytes Message(const Bytes& payload)
{
    const u32 length = u32(payload.size());
    Bytes out = {u8(length), u8(length >> 8), u8(length >> 16), u8(length >> 24)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Feeds the bytes in pieces of the given sizes (the last size repeats).
std::vector<ProfilerCommand> Feed(ProfilerCommandReader& reader, const Bytes& bytes,
                                  std::vector<size_t> pieces)
{
    std::vector<ProfilerCommand> out;
    size_t offset = 0, piece = 0;
    while (offset < bytes.size())
    {
        // The piece is clipped to the bytes left and to the reader's free space, because memcpy
        // writes straight into its buffer. The list of pieces must not be empty, and Received has
        // to leave some room, or size stays 0 and the loop never ends.
        size_t size = std::min(
            {pieces[std::min(piece, pieces.size() - 1)], bytes.size() - offset, size_t(reader.FreeBytes())});
        ++piece;
        memcpy(reader.FreeSpace(), bytes.data() + offset, size);
        reader.Received(u32(size), out);
        offset += size;
    }
    return out;
}

std::vector<ProfilerCommand> FeedWhole(const Bytes& bytes)
{
    ProfilerCommandReader reader;
    return Feed(reader, bytes, {bytes.size()});
}

using Commands = std::vector<ProfilerCommand>;
} // namespace

TEST(ProfilerCommandReader, PayloadsMapToCommands)
{
    struct Case
    {
        Bytes payload;
        Commands expected;
    };
    // The frame number is sent highest byte first, unlike the message length: 0x00, 0x00, 0x01,
    // 0x2C is 300. The payload size matters too, so a lone 6 and the pair 4, 4 give no command.
    const Case cases[] = {
        {{0}, {{ProfilerCommand_Test, 0}}},
        {{1}, {{ProfilerCommand_Capture, 0}}},
        {{2}, {{ProfilerCommand_Status, 0}}},
        {{3}, {{ProfilerCommand_StatusNextFrame, 0}}},
        {{4}, {{ProfilerCommand_Pause, 0}}},
        {{5}, {{ProfilerCommand_Resume, 0}}},
        {{16}, {{ProfilerCommand_MemoryReport, 0}}},
        {{255}, {{ProfilerCommand_Disconnect, 0}}},
        {{6}, {}},
        {{7}, {}},
        {{6, 0x00, 0x00, 0x01, 0x2C}, {{ProfilerCommand_RunToFrame, 300}}},
        {{6, 0xFF, 0xFF, 0xFF, 0xFF}, {{ProfilerCommand_RunToFrame, 0xFFFFFFFF}}},
        {{7, 0x00, 0x00, 0x01, 0x2C}, {}},
        {{4, 4}, {}},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FeedWhole(Message(c.payload)), c.expected) << c.payload.size();
}

TEST(ProfilerCommandReader, TwoMessagesInOneReceiveAreBothParsed)
{
    EXPECT_EQ(FeedWhole(Join({Message({4}), Message({6, 0, 0, 0, 10})})),
              (Commands{{ProfilerCommand_Pause, 0}, {ProfilerCommand_RunToFrame, 10}}));
}

TEST(ProfilerCommandReader, MessagesCutAtEveryOffsetGiveTheSameCommands)
{
    // The stream is 5 + 9 + 7 + 5 = 26 bytes. The payload of nines gives no command, so the reader
    // must step over it by its length to find the last message.
    const Bytes stream = Join({Message({0}), Message({6, 0, 0, 1, 0}), Message({9, 9, 9}), Message({255})});
    const Commands expected = {
        {ProfilerCommand_Test, 0}, {ProfilerCommand_RunToFrame, 256}, {ProfilerCommand_Disconnect, 0}};
    for (size_t cut = 0; cut <= stream.size(); ++cut)
    {
        ProfilerCommandReader reader;
        EXPECT_EQ(Feed(reader, stream, {cut ? cut : 1, stream.size()}), expected) << cut;
    }
    ProfilerCommandReader bytewise;
    EXPECT_EQ(Feed(bytewise, stream, {1}), expected);
}

TEST(ProfilerCommandReader, PartialMessageIsNeverReadAsCommands)
{
    ProfilerCommandReader reader;
    // The length asks for 5 payload bytes and only 3 have come, so all 7 bytes stay buffered until
    // the next two complete the message.
    Commands out = Feed(reader, Bytes{5, 0, 0, 0, 6, 0, 0}, {7});
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(reader.GetBufferedBytes(), 7u);
    out = Feed(reader, Bytes{0, 4}, {2});
    EXPECT_EQ(out, (Commands{{ProfilerCommand_RunToFrame, 4}}));
    EXPECT_EQ(reader.GetBufferedBytes(), 0u);
}

TEST(ProfilerCommandReader, HugeMessagesAreSkippedAsTheyArriveWithoutFillingTheBuffer)
{
    Bytes huge(100000, 1);
    const Bytes stream = Join({Message(huge), Message({2}), Message(Bytes(5000, 0)), Message({0})});
    ProfilerCommandReader reader;
    EXPECT_EQ(Feed(reader, stream, {1000}),
              (Commands{{ProfilerCommand_Status, 0}, {ProfilerCommand_Test, 0}}));
    // All the space is free again, so nothing of a skipped payload stays behind.
    EXPECT_EQ(reader.FreeBytes(), ProfilerCommandReader::BufferSize);
}

TEST(ProfilerCommandReader, UnreadBytesMoveToTheStartWhenTheBufferEnds)
{
    // 4095 bytes of one-byte test messages and the first byte of the next: the buffer is full
    // after 4096 bytes, so the unread byte moves to the start and the rest of its message follows.
    Bytes stream;
    for (int i = 0; i < 819; ++i)
        stream = Join({stream, Message({0})});
    stream = Join({stream, Message({4})});
    ProfilerCommandReader reader;
    Commands out = Feed(reader, stream, {4096, 100});
    ASSERT_EQ(out.size(), 820u);
    EXPECT_EQ(out.back(), (ProfilerCommand{ProfilerCommand_Pause, 0}));
}
