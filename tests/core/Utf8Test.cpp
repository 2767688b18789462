/*
 * Exercises conversion between UTF-8 and UTF-16 in both directions, including ill-formed input,
 * small buffers and bad pointers. ToWide and ToUtf8 lend the converter a buffer of maxn units,
 * pass its result out through ok and return the text up to the first zero. Ill-formed input is
 * replaced and still counts as success; failure means that the text did not fit or the destination
 * was unusable.
 */
#include "core/Utf8.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
struct Utf8Case
{
    const char* utf8;
    std::u16string wide;
};

// Ill-formed UTF-8 becomes one U+FFFD per maximal ill-formed subpart.
const Utf8Case s_decodeCases[] = {
    {"", u""},
    {"plain ascii", u"plain ascii"},
    {"caf\xC3\xA9", u"caf\u00E9"},
    {"\xE2\x82\xAC", u"\u20AC"},
    {"\xEF\xBF\xBF", u"\uFFFF"},
    {"\xF0\x9F\x98\x80!", u"\xD83D\xDE00!"},
    {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
    {"\x80z", u"\uFFFDz"},
    {"\xC0\xAF", u"\uFFFD\uFFFD"},
    {"\xC1\xBF", u"\uFFFD\uFFFD"},
    {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"\xF5\xFF", u"\uFFFD\uFFFD"},
    {"\xE2\x82z", u"\uFFFDz"},
    {"a\xF0\x9F\x98", u"a\uFFFD"},
};

std::u16string ToWide(const char* utf8, int maxn, bool& ok)
{
    // The '#' filling makes a missing terminator show up as wrong text.
    std::u16string buffer(size_t(maxn), u'#');
    ok = UTF8ToWide(utf8, buffer.data(), maxn);
    return buffer.c_str();
}

std::string ToUtf8(const char16_t* wide, int maxn, bool& ok)
{
    std::string buffer(size_t(maxn), '#');
    ok = WideToUTF8(wide, buffer.data(), maxn);
    return buffer.c_str();
}
} // namespace

TEST(Utf8, DecodesToUtf16AndReplacesIllFormedInput)
{
    for (const Utf8Case& c : s_decodeCases)
    {
        bool ok = false;
        EXPECT_EQ(ToWide(c.utf8, 64, ok), c.wide) << c.utf8;
        EXPECT_TRUE(ok) << c.utf8;
    }
}

TEST(Utf8, EncodesUtf16AndReplacesUnpairedSurrogates)
{
    bool ok = false;
    EXPECT_EQ(ToUtf8(u"caf\u00E9 \u20AC \xD83D\xDE00", 64, ok), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
    EXPECT_TRUE(ok);
    EXPECT_EQ(ToUtf8(u"\xD800z\xDC00", 64, ok), "\xEF\xBF\xBDz\xEF\xBF\xBD");
    EXPECT_TRUE(ok);
    // A high surrogate at the very end has only the terminator after it, which must not be taken
    // as its other half.
    EXPECT_EQ(ToUtf8(u"\xDBFF", 64, ok), "\xEF\xBF\xBD");
    EXPECT_TRUE(ok);
}

TEST(Utf8, SucceedsOnlyWhenTextAndTerminatorFit)
{
    bool ok = false;
    EXPECT_EQ(ToWide("abc", 4, ok), u"abc");
    EXPECT_TRUE(ok);
    // maxn counts the terminator, so "abc" needs 4. When it does not fit, the result is empty, not
    // cut short.
    EXPECT_EQ(ToWide("abc", 3, ok), u"");
    EXPECT_FALSE(ok);
    // A surrogate pair is never split at the end of the buffer.
    EXPECT_EQ(ToWide("a\xF0\x9F\x98\x80", 3, ok), u"");
    EXPECT_FALSE(ok);

    EXPECT_EQ(ToUtf8(u"\u20AC", 4, ok), "\xE2\x82\xAC");
    EXPECT_TRUE(ok);
    EXPECT_EQ(ToUtf8(u"\u20AC", 3, ok), "");
    EXPECT_FALSE(ok);
    // Needs 1 + 4 bytes and a terminator, 6 in all, one more than given.
    EXPECT_EQ(ToUtf8(u"x\xD83D\xDE00", 5, ok), "");
    EXPECT_FALSE(ok);
}

TEST(Utf8, RoundTripsEveryCodePointClass)
{
    // Takes both sides of each change in UTF-8 length (7F/80, 7FF/800), the neighbours of the
    // surrogate range, and the first and last surrogate pairs, U+10000 and U+10FFFF.
    const char16_t text[] = u"A\u007F\u0080\u07FF\u0800\uD7FF\uE000\uFFFD\xD800\xDC00\xDBFF\xDFFF";
    char utf8[64];
    char16_t back[32];
    ASSERT_TRUE(WideToUTF8(text, utf8, sizeof utf8));
    EXPECT_EQ(strlen(utf8), 1u + 1 + 2 + 2 + 3 + 3 + 3 + 3 + 4 + 4);
    ASSERT_TRUE(UTF8ToWide(utf8, back, 32));
    EXPECT_EQ(std::u16string(back), std::u16string(text));
}

TEST(Utf8, NullSourceGivesEmptyTextAndAsserts)
{
    test::AssertCapture capture;
    bool ok = false;
    // A null source asserts but is then converted as empty text, so the call succeeds.
    EXPECT_EQ(ToWide(nullptr, 4, ok), u"");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(capture.Saw("ansi"));
    capture.Clear();
    EXPECT_EQ(ToUtf8(nullptr, 4, ok), "");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(capture.Saw("wide"));
}

TEST(Utf8, BadDestinationFailsAndAsserts)
{
    test::AssertCapture capture;
    char16_t wide[4] = {u'#'};
    // With no room not even a terminator is written, and the '#' stays.
    EXPECT_FALSE(UTF8ToWide("a", wide, 0));
    EXPECT_TRUE(capture.Saw("maxn > 0"));
    EXPECT_EQ(wide[0], u'#');
    EXPECT_FALSE(UTF8ToWide("a", nullptr, 4));
    EXPECT_TRUE(capture.Saw("wide"));
    capture.Clear();
    EXPECT_FALSE(WideToUTF8(u"a", nullptr, 4));
    // "ansi" is the UTF-8 side in both functions: the source in one, the destination here.
    EXPECT_TRUE(capture.Saw("ansi"));
}
