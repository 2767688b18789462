#include "core/StringHash.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct HashCase
{
    const char* text;
    u32 hash;
};

// Published lookup2 values and values of an independent implementation of the algorithm.
const HashCase s_lookup2Cases[] = {
    {"", 0xBD49D10Du},
    {"abc", 0x251E4793u},
    {"data/model", 0xF7547E4Au},
    {"abcdefghijk", 0xE52B8E4Cu},              // the longest tail (11 bytes)
    {"0123456789abcdefghijklmn", 0x1F147AC1u}, // two whole blocks, no tail
    {"The quick brown fox jumps over the lazy dog", 0xFC1558DEu},
    {"name61136", 0x52D09132u},
    {"name119631", 0x52D09132u},
};

std::string AsciiLower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}
} // namespace

TEST(StringHash, HashStringIsLookup2OfTheText)
{
    for (const HashCase& c : s_lookup2Cases)
        EXPECT_EQ(HashString(c.text), c.hash) << '"' << c.text << '"';
}

TEST(StringHash, HashBytesUsesTheInitialValue)
{
    EXPECT_EQ(HashBytes("abcdefghijk", 11, 0x12345678u), 0xAEAAA6A3u);
    EXPECT_EQ(HashBytes(nullptr, 0, 1), 0x6DDFB8C9u);
    // Bytes after the length are not part of the hash.
    EXPECT_EQ(HashBytes("abcdef", 3, 0), 0x251E4793u);
}

TEST(StringHash, NoCaseHashFoldsOnlyAsciiCapitals)
{
    EXPECT_EQ(HashStringNoCase("Data/Model"), 0xF7547E4Au);
    EXPECT_EQ(HashStringNoCase("DATA/MODEL"), 0xF7547E4Au);

    // Every byte value, at every position within the 12-byte blocks and the tail.
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += char(c);
    for (size_t start = 0; start < 24; ++start)
    {
        const std::string text = all.substr(start) + all.substr(0, start);
        EXPECT_EQ(HashStringNoCase(text.c_str()), HashString(AsciiLower(text).c_str())) << start;
    }
    // '@', '[', '`', '{' and bytes whose low seven bits are letters do not fold.
    EXPECT_NE(HashStringNoCase("@[\xC1\xDA"), HashString("`{\xE1\xFA"));
}

TEST(StringHash, NoCaseHashTakesTextsOfAnyLength)
{
    std::string upper(5000, 'Q');
    upper += "Tail";
    EXPECT_EQ(HashStringNoCase(upper.c_str()), HashString(AsciiLower(upper).c_str()));
}

TEST(StringHash, HashString31CountsHighBytesAsNegative)
{
    EXPECT_EQ(HashString31(""), 0u);
    EXPECT_EQ(HashString31("abc"), 96354u);
    EXPECT_EQ(HashString31("\xFF"), 0xFFFFFFFFu);
    EXPECT_EQ(HashString31("a\x80"), 97u * 31u - 128u);
    EXPECT_EQ(HashString31Seeded(0xDEADBEEFu, ""), 0xDEADBEEFu);
    EXPECT_EQ(HashString31Seeded(1, "a"), 128u);
}

TEST(StringHash, NullTextAsserts)
{
    test::AssertCapture capture;
    EXPECT_EQ(HashString(nullptr), 0xBD49D10Du);
    EXPECT_TRUE(capture.Saw("s"));
}
