/*
 * Checks the CRC-32 class against known check values, values taken from zlib and a slow bit-by-bit
 * reference. The one-shot Compute is tried first, over a grid of sizes and start offsets. Update
 * is then held to the same results when the input arrives in pieces or from a file. An update that
 * brings no data must leave both the value and the byte total as they were.
 */
#include "core/CRC.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// (i * 7 + 3) mod 251 for 1000 bytes; its CRC-32 comes from zlib.
std::vector<u8> Pattern()
{
    std::vector<u8> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = u8((i * 7 + 3) % 251);
    return data;
}
constexpr u32 PatternCrc = 0xA2F92763u;

// The CRC-32 bit by bit, straight from its definition.
u32 BitwiseCrc(const u8* p, size_t size)
{
    // The register starts as all ones and is inverted at the end, so an empty input gives
    // ~0xFFFFFFFF = 0.
    u32 r = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
    {
        r ^= p[i];
        // 0u - (r & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // mixed in only when a set bit is shifted out.
        for (int bit = 0; bit < 8; ++bit)
            r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1)));
    }
    return ~r;
}
} // namespace

TEST(CRC, ComputesStandardCrc32)
{
    EXPECT_EQ(CRC::Compute(9, 0, "123456789"), 0xCBF43926u);
    EXPECT_EQ(CRC::Compute(43, 0, "The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    EXPECT_EQ(CRC::Compute(0, 0, ""), 0u);
    // With no bytes to read, the starting value comes back unchanged.
    EXPECT_EQ(CRC::Compute(0, 0x12345678u, ""), 0x12345678u);
    EXPECT_EQ(CRC::Compute(4, 0, nullptr), 0u);
    const std::vector<u8> data = Pattern();
    EXPECT_EQ(CRC::Compute(u32(data.size()), 0, data.data()), PatternCrc);
}

TEST(CRC, MatchesTheDefinitionForEveryLengthAndAlignment)
{
    // The longest read below ends at 3 + 4096 = 4099, inside these 4160 bytes.
    std::vector<u8> data(4096 + 64);
    u32 x = 1;
    for (u8& b : data)
    {
        x = x * 1103515245u + 12345u;
        b = u8(x >> 16);
    }
    for (u32 offset = 0; offset < 16; ++offset)
        for (u32 size = 0; size <= 300; ++size)
            ASSERT_EQ(CRC::Compute(size, 0, data.data() + offset), BitwiseCrc(data.data() + offset, size))
                << offset << "/" << size;
    for (u32 size : {1023u, 1024u, 4095u, 4096u})
        EXPECT_EQ(CRC::Compute(size, 0, data.data() + 3), BitwiseCrc(data.data() + 3, size)) << size;
}

TEST(CRC, SplitInputGivesTheSameValueAtAnyAlignment)
{
    CRC crc;
    crc.Update("1234", 4);
    EXPECT_EQ(crc.Update("56789", 5), 0xCBF43926u);
    EXPECT_EQ(crc.GetCRC(), 0xCBF43926u);
    EXPECT_EQ(crc.GetTotal(), 9u);

    // Start and split points across every offset of a 16-byte round.
    const std::vector<u8> data = Pattern();
    // The largest offset, 16, plus the 1000 bytes ends at 1016 of 1032.
    std::vector<u8> shifted(data.size() + 32);
    for (u32 offset = 0; offset < 17; ++offset)
    {
        memcpy(shifted.data() + offset, data.data(), data.size());
        for (u32 split = 1; split < 40; split += 3)
        {
            CRC parts;
            parts.Update(shifted.data() + offset, split);
            parts.Update(shifted.data() + offset + split, u32(data.size()) - split);
            EXPECT_EQ(parts.GetCRC(), PatternCrc) << offset << "/" << split;
            EXPECT_EQ(parts.GetTotal(), 1000u);
        }
    }
}

TEST(CRC, UpdateWithNullDataAssertsAndKeepsTheValue)
{
    test::AssertCapture capture;
    CRC crc;
    crc.Update("123", 3);
    const u32 before = crc.GetCRC();
    // The refused call returns the value so far, and its 5 bytes are not added to the total.
    EXPECT_EQ(crc.Update(nullptr, 5), before);
    EXPECT_TRUE(capture.Saw("data"));
    EXPECT_EQ(crc.GetTotal(), 3u);
    crc.Update("4", 0);
    EXPECT_TRUE(capture.Saw("size > 0"));
    EXPECT_EQ(crc.GetCRC(), before);
}

TEST(CRC, UpdateFromFileReadsTheWholeFileFromItsStart)
{
    const test::TempFolder folder;
    // More than one 4096-byte block.
    std::string data;
    for (int i = 0; i < 10; ++i)
    {
        const std::vector<u8> p = Pattern();
        data.append(p.begin(), p.end());
    }
    // 10000 bytes make two full blocks of 4096 and a last one of 1808, so a short final read is
    // covered too.
    folder.Write("data.bin", data);
    FILE* f = fopen(folder.File("data.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr) << strerror(errno);
    ASSERT_EQ(fseek(f, 0, SEEK_END), 0);
    CRC crc;
    crc.UpdateFromFile(f);                // the file position is at the end
    EXPECT_EQ(crc.GetCRC(), 0xD7AF803Bu); // zlib's CRC-32 of the ten copies
    EXPECT_EQ(crc.GetTotal(), 10000u);
    fclose(f);
}

TEST(CRC, UpdateFromEmptyFileChangesNothing)
{
    const test::TempFolder folder;
    // Mode w+b creates the file empty and still lets it be read.
    FILE* f = fopen(folder.File("empty.bin").c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    CRC crc;
    crc.Update("123456789", 9);
    crc.UpdateFromFile(f);
    EXPECT_EQ(crc.GetCRC(), 0xCBF43926u);
    EXPECT_EQ(crc.GetTotal(), 9u);
    fclose(f);
}
