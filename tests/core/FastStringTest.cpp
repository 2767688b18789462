/*
 * Checks the case-blind character and string comparisons, the string ones through tables of inputs
 * and expected answers.
 */
#include "core/FastString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
struct EqualCase
{
    const char* s1;
    const char* s2;
    bool equal;
};

struct EqualNCase
{
    const char* s1;
    const char* s2;
    // Upper limit on the characters compared; if both strings end sooner, the comparison ends
    // there too.
    u32 n;
    bool equal;
};
} // namespace

TEST(FastString, OnlyAsciiLettersFold)
{
    EXPECT_TRUE(FastString::CharEqualNoCase('a', 'A'));
    EXPECT_TRUE(FastString::CharEqualNoCase('Z', 'z'));
    EXPECT_TRUE(FastString::CharEqualNoCase('\xE9', '\xE9'));
    // This pair and the next three differ only in bit 0x20, just as 'A' and 'a' do: '@' is 0x40
    // and '`' is 0x60. A fold that merely masked the bit would call them equal, and would even
    // take the terminator for a space.
    EXPECT_FALSE(FastString::CharEqualNoCase('@', '`'));
    EXPECT_FALSE(FastString::CharEqualNoCase('[', '{'));
    EXPECT_FALSE(FastString::CharEqualNoCase('\xC1', '\xE1'));
    EXPECT_FALSE(FastString::CharEqualNoCase('\0', ' '));
}

TEST(FastString, EqualNoCaseComparesWholeStrings)
{
    const EqualCase cases[] = {
        {"abc", "ABC", true}, {"abc", "abcd", false}, {"abcd", "abc", false},
        {"[", "{", false},    {"", "", true},         {"Data\\Model", "dATA\\mODEL", true},
        {"a", "b", false},
    };
    for (const EqualCase& c : cases)
        EXPECT_EQ(FastString::EqualNoCase(c.s1, c.s2), c.equal) << c.s1 << " / " << c.s2;
}

TEST(FastString, EqualNoCaseNStopsAtNOrAtTheEnd)
{
    // With n = 3, "ab" and "abc" differ at the terminator; with n = 2 the 'c' is not reached. n =
    // 0 compares nothing and gives true.
    const EqualNCase cases[] = {
        {"abcX", "ABCy", 3, true}, {"ab", "abc", 3, false},  {"ab", "ab", 5, true},  {"", "", 4, true},
        {"abc", "xyz", 0, true},   {"abc", "ABD", 3, false}, {"abc", "ab", 2, true},
    };
    for (const EqualNCase& c : cases)
        EXPECT_EQ(FastString::EqualNoCaseN(c.s1, c.s2, c.n), c.equal)
            << c.s1 << " / " << c.s2 << " / " << c.n;
}

TEST(FastString, NullArgumentsAssert)
{
    test::AssertCapture capture;
    EXPECT_FALSE(FastString::EqualNoCase("a", nullptr));
    EXPECT_TRUE(capture.Saw("(s1 != NULL) && ( s2 != NULL )"));
    EXPECT_FALSE(FastString::EqualNoCaseN(nullptr, "a", 1));
    EXPECT_TRUE(capture.Saw("s1 != NULL"));
}
