#include "core/StlExString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(StlExString, FormatReplacesAndAppendFormatAppends)
{
    std::string s = "old text";
    EXPECT_EQ(StlExString::Format(s, "%d-%s", 7, "x"), 3);
    EXPECT_EQ(s, "7-x");
    s = "a";
    EXPECT_EQ(StlExString::AppendFormat(s, "%d-%s", 7, "x"), 3);
    EXPECT_EQ(s, "a7-x");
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
    EXPECT_EQ(StlExString::AppendFormat(s, "%s%s>", part.c_str(), part.c_str()), 6001);
    EXPECT_EQ(s.size(), 6002u);
    EXPECT_EQ(s.back(), '>');
    EXPECT_EQ(strlen(s.c_str()), s.size());
}

TEST(StlExString, EmbeddedNulAsserts)
{
    test::AssertCapture capture;
    std::string s;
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
    StlExString::Assign(s, nullptr);
    EXPECT_TRUE(capture.Saw("str"));
    EXPECT_EQ(s, "");
}

TEST(StlEx, StrCopyCutsAndAlwaysTerminates)
{
    char buf[8];
    memset(buf, '#', sizeof buf);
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
    StlEx::StrNCopy(tail + 2, tail, 4, sizeof tail - 2);
    EXPECT_STREQ(tail, "ababcd");
}

TEST(StlEx, BadArgumentsAssertWithoutWriting)
{
    test::AssertCapture capture;
    char buf[4] = "xyz";
    StlEx::StrNCopy(buf, "abc", 3, 0);
    EXPECT_TRUE(capture.Saw("maxlen > 0"));
    EXPECT_STREQ(buf, "xyz");
    StlEx::StrCopy(nullptr, "abc", 4);
    EXPECT_TRUE(capture.Saw("dst"));
    StlEx::StrNCopy(buf, nullptr, 3, 4);
    EXPECT_TRUE(capture.Saw("src"));
    EXPECT_STREQ(buf, "");
}
