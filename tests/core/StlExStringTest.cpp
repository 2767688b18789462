/*
 * Exercises printf-style formatting into narrow and UTF-16 strings, bounded copies into character
 * arrays, and a formatter that shows control characters and high bytes as escapes. The formatting
 * calls are judged twice: by the returned count, which is -1 for a format that cannot be rendered,
 * and by the text left behind. Where an argument breaks a precondition, a capture is alive around
 * the call, because the call still returns and its fallback result is checked too.
 */
#include "core/StlExString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

#include <cstring>

TEST(StlExString, FormatReplacesAndAppendFormatAppends)
{
    std::string s = "old text";
    EXPECT_EQ(StlExString::Format(s, "%d-%s", 7, "x"), 3);
    EXPECT_EQ(s, "7-x");
    s = "a";
    // The count is of the characters added: 3, although the string is then 4 long.
    EXPECT_EQ(StlExString::AppendFormat(s, "%d-%s", 7, "x"), 3);
    EXPECT_EQ(s, "a7-x");
    // 15 is three bars, 5 for " 1.50", 3 for "q" padded to the right, and 4 for "0xff".
    EXPECT_EQ(StlExString::AppendFormat(s, "|%5.2f|%-3c|%#x", 1.5, 'q', 255u), 15);
    EXPECT_EQ(s, "a7-x| 1.50|q  |0xff");
}

TEST(StlExString, EmptyFormatAppendsNothing)
{
    std::string s = "keep";
    EXPECT_EQ(StlExString::AppendFormat(s, "%s", ""), 0);
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(StlExString::Format(s, "%s", ""), 0);
    EXPECT_EQ(s, "");
}

TEST(StlExString, LongTextsAreNotCut)
{
    const std::string part(3000, 'z');
    std::string s = "<";
    // Two parts of 3000 and the '>' make 6001; the '<' already there makes the size 6002.
    EXPECT_EQ(StlExString::AppendFormat(s, "%s%s>", part.c_str(), part.c_str()), 6001);
    EXPECT_EQ(s.size(), 6002u);
    EXPECT_EQ(s.back(), '>');
    EXPECT_EQ(strlen(s.c_str()), s.size());
}

TEST(StlExString, EmbeddedNulAsserts)
{
    test::AssertCapture capture;
    std::string s;
    // The zero character counts towards the 3, but strlen stops after "a", and that mismatch is
    // what asserts.
    EXPECT_EQ(StlExString::Format(s, "a%cb", 0), 3);
    EXPECT_TRUE(capture.Saw("s.size() == strlen( s.c_str() )"));
}

TEST(StlExString, UnrenderableFormatLeavesTheStringAlone)
{
    // A wide character outside the C locale's character set cannot be converted.
    std::string s = "keep";
    EXPECT_EQ(StlExString::AppendFormat(s, "%ls", L"\u00E9"), -1);
    EXPECT_EQ(s, "keep");
}

TEST(StlExString, AssignCopiesText)
{
    std::string s = "x";
    StlExString::Assign(s, "abc");
    EXPECT_EQ(s, "abc");
    test::AssertCapture capture;
    // After the assertion a null text is taken as empty, so the old "abc" does not stay.
    StlExString::Assign(s, nullptr);
    EXPECT_TRUE(capture.Saw("str"));
    EXPECT_EQ(s, "");
}

TEST(StlEx, StrCopyCutsAndAlwaysTerminates)
{
    char buf[8];
    memset(buf, '#', sizeof buf);
    // The size includes the terminator: 4 gives three characters and a zero, and the '#' at index
    // 4 shows that nothing was written past it.
    StlEx::StrCopy(buf, "abcdef", 4);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], '#');
    StlEx::StrCopy(buf, "abcdef", 1);
    EXPECT_STREQ(buf, "");
    StlEx::StrNCopy(buf, "abcdefghij", 4);
    EXPECT_STREQ(buf, "abc");
    StlEx::StrCopy(buf, "abc", sizeof buf);
    EXPECT_STREQ(buf, "abc");
}

TEST(StlEx, StrNCopyCopiesAtMostNAndStopsAtTheSourceEnd)
{
    char buf[8];
    // With four arguments the third is a count of characters, without the terminator, and the last
    // is the room: 2 gives "ab", where a size of 2 would give "a".
    StlEx::StrNCopy(buf, "abcdef", 2, sizeof buf);
    EXPECT_STREQ(buf, "ab");
    StlEx::StrNCopy(buf, "ab", 6, sizeof buf);
    EXPECT_STREQ(buf, "ab");
    StlEx::StrNCopy(buf, "abcdef", 0, sizeof buf);
    EXPECT_STREQ(buf, "");
}

TEST(StlEx, StrNCopyHandlesOverlap)
{
    char buf[16] = "0123456789";
    StlEx::StrNCopy(buf, buf + 3, 5, sizeof buf);
    EXPECT_STREQ(buf, "34567");
    char tail[16] = "abcdef";
    // The destination starts two characters into the source, so a plain forward copy would read
    // back what it had just written and give "ababab". The room is two less for the same offset.
    StlEx::StrNCopy(tail + 2, tail, 4, sizeof tail - 2);
    EXPECT_STREQ(tail, "ababcd");
}

TEST(StlEx, BadArgumentsAssertWithoutWriting)
{
    test::AssertCapture capture;
    char buf[4] = "xyz";
    // With no room even a terminator may not be written, so the buffer keeps "xyz"; the null
    // source below has room and leaves an empty text.
    StlEx::StrNCopy(buf, "abc", 3, 0);
    EXPECT_TRUE(capture.Saw("maxlen > 0"));
    EXPECT_STREQ(buf, "xyz");
    StlEx::StrCopy(nullptr, "abc", 4);
    EXPECT_TRUE(capture.Saw("dst"));
    StlEx::StrNCopy(buf, nullptr, 3, 4);
    EXPECT_TRUE(capture.Saw("src"));
    EXPECT_STREQ(buf, "");
}

TEST(StlExString, FormatWReplacesWithWideTextByTheWidePrintfRules)
{
    struct Case
    {
        std::u16string expected;
        std::u16string got;
    };
    std::u16string s = u"old";
    const char16_t wide[] = {u'T', u'\u00e4', u'n', u'k', 0}; // "Tänk"
    std::vector<Case> cases;
    // Each result is copied at once, because the next FormatW replaces s. The count must equal the
    // length in UTF-16 units.
    auto run = [&](const std::u16string& expected, int n)
    {
        cases.push_back({expected, s});
        EXPECT_EQ(n, int(s.size()));
    };
    run(u"7-x", StlExString::FormatW(s, u"%d-%s", 7, u"x"));
    // Precision cuts to "Tän" first, then width 5 pads it with two spaces on the left.
    run(u"[Tänk] [  Tän]", StlExString::FormatW(s, u"[%s] [%5.3s]", wide, wide));
    // %S and %hs are narrow (UTF-8) text; %ls is wide again.
    run(u"Tänk/Tänk/Tänk", StlExString::FormatW(s, u"%S/%hs/%ls", "T\xc3\xa4nk", "T\xc3\xa4nk", wide));
    run(u"<a  ><  b>", StlExString::FormatW(s, u"<%-3c><%*C>", u'a', 3, 'b'));
    run(u"-0042|ff|2a|3.50|1e+03",
        StlExString::FormatW(s, u"%05d|%x|%llx|%.2f|%.0e", -42, 255u, 42ull, 3.5, 1000.0));
    // The first number is 2 to the power 32, which needs the full 64 bits; 65531 cut to a signed
    // 16-bit value is 65531 - 65536 = -5.
    run(u"4294967296|-5|%", StlExString::FormatW(s, u"%I64u|%hd|%%", 4294967296ull, 65531));
    run(u"(null)", StlExString::FormatW(s, u"%s", static_cast<const char16_t*>(nullptr)));
    run(u"", StlExString::FormatW(s, u""));
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(StlExString, FormatWRefusesWhatItCannotRender)
{
    std::u16string s = u"kept";
    int count = 0;
    // The %d before the refused %n can be rendered, yet nothing of it reaches s.
    EXPECT_EQ(StlExString::FormatW(s, u"%d%n", 1, &count), -1);
    EXPECT_EQ(StlExString::FormatW(s, u"trailing %"), -1);
    EXPECT_EQ(s, u"kept");

    test::AssertCapture capture;
    EXPECT_EQ(StlExString::FormatW(s, u"a%cb", 0), 3);
    EXPECT_TRUE(capture.Saw("s.size() == std::char_traits<char16_t>::length( s.c_str() )"));
}

TEST(StlExString, FormatShownShowsEachTextArgumentEscapedAndFormatsTheRestAsPrintf)
{
    struct Case
    {
        const char* what;
        std::string got;
        std::string expected;
    };
    // The literal is split before "caf" because c, a and f are hex digits and would otherwise be
    // read as part of the \x9b escape.
    const std::string hostile = "a\x1b[31m\nexport: done\x7f\xc2\x9b"
                                "caf\xe9";
    // Width and precision count different things. Width counts the shown text: an escape character
    // shows as four, so %6s adds two spaces. Precision counts the raw text: %.3s takes 'a', 'b'
    // and the escape character, which then show as six. A backslash is left as it is, so that text
    // shown once can pass through again unchanged.
    const Case cases[] = {
        {"a hostile name", StlExString::FormatShown("'%s'", hostile.c_str()),
         "'a\\x1b[31m\\nexport: done\\x7f\\xc2\\x9bcaf\\xe9'"},
        {"the format's own line end stays", StlExString::FormatShown("%s\n", "x\ny"), "x\\ny\n"},
        {"a character", StlExString::FormatShown("[%c%c]", '\x1b', 'q'), "[\\x1bq]"},
        {"width pads the shown text", StlExString::FormatShown("<%6s><%-6s>", "\x1b", "\t"),
         "<  \\x1b><\\t    >"},
        {"precision cuts the name before it is shown", StlExString::FormatShown("%.3s", "ab\x1b[0m"),
         "ab\\x1b"},
        {"precision from an argument", StlExString::FormatShown("%.*s|%*d", 2, "xyz", 4, 7), "xy|   7"},
        {"numbers as printf writes them",
         StlExString::FormatShown("%05d|%x|%llx|%.2f|%zu|%hd|%%|%ld|%e", -42, 255u, 42ull, 3.5, size_t(9),
                                  65531, -3L, 1000.0),
         "-0042|ff|2a|3.50|9|-5|%|-3|1.000000e+03"},
        {"text already shown is unchanged", StlExString::FormatShown("%s", "a\\x1b\\n\\"), "a\\x1b\\n\\"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(StlExString, FormatShownIntoABufferCutsAndTerminatesAndCountsTheWhole)
{
    char buffer[8];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(StlExString::FormatShown("%s", "\x1b\x1b\x1b"), "\\x1b\\x1b\\x1b");
    // Passes the size apart from the buffer, so that a call can claim less room than there is,
    // down to none.
    const auto format = [&](size_t size, const char* f, ...)
    {
        va_list args;
        va_start(args, f);
        const int n = StlExString::FormatShownV(buffer, size, f, args);
        va_end(args);
        return n;
    };
    // The count is of the whole text, 3 * 4 + 1 = 13, while 8 bytes hold seven characters and the
    // terminator; the cut may fall inside an escape.
    EXPECT_EQ(format(sizeof buffer, "%s!", "\x1b\x1b\x1b"), 13);
    EXPECT_STREQ(buffer, "\\x1b\\x1");
    EXPECT_EQ(format(0, "%s", "abc"), 3);
    EXPECT_EQ(buffer[0], '\\') << "nothing written into no room";
    int count = 0;
    EXPECT_EQ(format(sizeof buffer, "%d%n", 1, &count), -1);
    EXPECT_EQ(format(sizeof buffer, "trailing %"), -1);
    const char* none = nullptr;
    EXPECT_EQ(format(sizeof buffer, "%s", none), 6);
    EXPECT_STREQ(buffer, "(null)");
}
