/*
 * Checks the text, string and name functions of ByteStream and the ownership rules of
 * ByteStreamPtr. The write tests compare the raw bytes a StringStream collected, and the read
 * tests lay their input out by hand, so both directions are held to the same layout: a four-byte
 * length, then the characters. A write budget makes a stream run out part-way, which is how the
 * failure results are reached. Where a call is expected to report misuse, an AssertCapture is
 * created before it and its count compared afterwards.
 */
#include "filesystem/ByteStream.h"
#include "TestStreams.h"
#include "filesystem/RamStream.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>
#include <string>

using test::StringStream;

namespace
{
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(char(v));
    return s;
}

// Copies the length as it lies in memory and doesn't compare it with the characters, so a test can
// state a wrong one: LengthPrefixed(5, "ab") is six bytes that promise five characters.
std::string LengthPrefixed(u32 length, const std::string& characters)
{
    return std::string(reinterpret_cast<const char*>(&length), 4) + characters;
}
} // namespace

TEST(ByteStream, WriteTextWritesEveryLineBreakAsCrLf)
{
    // CR LF counts as one break, and so does a CR or LF standing alone. In "\r\r\n" the first CR
    // is therefore a break of its own and the remaining pair is the second.
    const std::pair<const char*, const char*> cases[] = {
        {"a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd"},
        {"x\n", "x\r\n"},
        {"\n\r", "\r\n\r\n"}, // LF then CR are two breaks
        {"\r\r\n", "\r\n\r\n"},
        {"a\r\n\r\nb", "a\r\n\r\nb"},
        {"plain", "plain"},
        {"", ""},
    };
    for (auto [text, expected] : cases)
    {
        StringStream s;
        EXPECT_TRUE(ByteStream::WriteText(text, s));
        EXPECT_EQ(s.Data(), expected) << text;
    }
}

TEST(ByteStream, WriteTextFailsOnAShortWrite)
{
    StringStream s;
    s.SetWriteBudget(3);
    EXPECT_FALSE(ByteStream::WriteText("ab\ncd", s)); // "ab" fits, the CR LF only half
    StringStream t;
    // Here the budget ends inside plain characters, not inside a line break as above.
    t.SetWriteBudget(2);
    EXPECT_FALSE(ByteStream::WriteText("abc", t));
}

TEST(ByteStream, WriteLineAddsCrLfWhenAsked)
{
    StringStream s;
    EXPECT_TRUE(ByteStream::WriteLine(s, "one\ntwo", true));
    EXPECT_TRUE(ByteStream::WriteLine(s, "three", false));
    EXPECT_EQ(s.Data(), "one\r\ntwo\r\nthree");

    StringStream exact;
    // The overload with a length takes "ab\nc" and leaves "def" out. Its LF stays a single byte;
    // the closing CR LF is the one conversion-free addition.
    EXPECT_TRUE(ByteStream::WriteLine(exact, "ab\ncdef", 4, true)); // unconverted, exactly 4 bytes
    EXPECT_EQ(exact.Data(), "ab\nc\r\n");
    exact.SetWriteBudget(5);
    EXPECT_FALSE(ByteStream::WriteLine(exact, "12345", 5, true));
}

TEST(ByteStream, PrintfFormatsConvertsBreaksAndCutsAt1023)
{
    StringStream s;
    EXPECT_TRUE(ByteStream::Printf(s, "%d-%s\n", 42, "x"));
    EXPECT_EQ(s.Data(), "42-x\r\n");

    StringStream longText;
    std::string big(2000, 'q');
    // Cutting the text is not a failure: 2000 characters go in, 1023 come out and the result is
    // still true.
    EXPECT_TRUE(ByteStream::Printf(longText, "%s", big.c_str()));
    EXPECT_EQ(longText.Data(), std::string(1023, 'q'));

    StringStream full;
    full.SetWriteBudget(1);
    EXPECT_FALSE(ByteStream::Printf(full, "%s", "abc"));
}

TEST(ByteStream, PrintfUsesTheCLocale)
{
    StringStream s;
    {
        // With a decimal comma in force, a formatter that followed the locale would give "1,50".
        // The inner block ends the locale change before the result is compared.
        test::ScopedDecimalCommaLocale comma;
        ASSERT_TRUE(comma.Active()) << "no decimal-comma locale: run ./dev setup";
        ByteStream::Printf(s, "%.2f", 1.5);
    }
    EXPECT_EQ(s.Data(), "1.50");
}

TEST(ByteStream, StringWriteIsTrueWhenEveryByteWasWritten)
{
    StringStream empty;
    EXPECT_TRUE(ByteStream::WriteString(empty, ""));
    EXPECT_EQ(empty.Data(), Bytes({0, 0, 0, 0}));

    StringStream text;
    EXPECT_TRUE(ByteStream::WriteString(text, "abc"));
    EXPECT_EQ(text.Data(), LengthPrefixed(3, "abc"));

    StringStream wide;
    EXPECT_TRUE(ByteStream::WriteWString(wide, u"hi"));
    // The length counts characters, not bytes: "hi" is stored as 2 followed by four bytes.
    EXPECT_EQ(wide.Data(), LengthPrefixed(2, Bytes({'h', 0, 'i', 0})));

    // The three budgets stop at different places: 3 inside the length itself, 6 after two of the
    // three characters, and 7 after three of the six bytes of wide text.
    StringStream shortLength;
    shortLength.SetWriteBudget(3);
    EXPECT_FALSE(ByteStream::WriteString(shortLength, ""));
    StringStream shortText;
    shortText.SetWriteBudget(6);
    EXPECT_FALSE(ByteStream::WriteString(shortText, "abc"));
    StringStream shortWide;
    shortWide.SetWriteBudget(7);
    EXPECT_FALSE(ByteStream::WriteWString(shortWide, u"abc"));
}

TEST(ByteStream, ReadStringReadsAndTerminates)
{
    StringStream s(LengthPrefixed(3, "abc") + LengthPrefixed(0, ""));
    char buffer[8];
    // The filler proves that the terminator comes from ReadString and wasn't in the buffer
    // already.
    memset(buffer, 'z', sizeof buffer);
    EXPECT_TRUE(ByteStream::ReadString(s, buffer, 4)); // 3 characters and the terminator
    EXPECT_STREQ(buffer, "abc");
    EXPECT_TRUE(ByteStream::ReadString(s, buffer, 4));
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(s.GetPos(), 11u);
}

TEST(ByteStream, ReadStringReportsAnOverrunAndSkipsTheString)
{
    test::AssertCapture asserts;
    // Four characters need five bytes with the terminator, one more than the buffer has. The
    // stream still moves over 4 + 4 bytes, so the next read starts at the length of "e".
    StringStream s(LengthPrefixed(4, "abcd") + LengthPrefixed(1, "e"));
    char buffer[4] = {'x', 'y', 'z', 'w'};
    EXPECT_FALSE(ByteStream::ReadString(s, buffer, 4));
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 'y'); // nothing beyond the first byte is touched
    EXPECT_EQ(s.GetPos(), 8u);
    EXPECT_TRUE(ByteStream::ReadString(s, buffer, 4));
    EXPECT_STREQ(buffer, "e");
}

TEST(ByteStream, ReadStringOfAStreamThatEndsEarlyFails)
{
    test::AssertCapture asserts;
    char buffer[16];

    StringStream noLength(Bytes({5, 0}));
    memset(buffer, 'z', sizeof buffer);
    EXPECT_FALSE(ByteStream::ReadString(noLength, buffer, 16));
    EXPECT_STREQ(buffer, "");

    // Five characters would fit the buffer, but the stream holds two. The buffer must end up as an
    // empty string, not as the part that was read.
    StringStream shortText(LengthPrefixed(5, "ab"));
    memset(buffer, 'z', sizeof buffer);
    EXPECT_FALSE(ByteStream::ReadString(shortText, buffer, 16));
    EXPECT_STREQ(buffer, "");

    // An overrun whose length runs past the stream leaves the stream at its end.
    StringStream hostile(LengthPrefixed(0xFFFFFFF0u, "abc"));
    EXPECT_FALSE(ByteStream::ReadString(hostile, buffer, 16));
    EXPECT_EQ(hostile.GetPos(), hostile.GetSize());
    // The count covers all three reads: a stream that ends early just returns false, and the
    // overrun alone asserts.
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST(ByteStream, SkippingAnOverrunNeverMovesBackwards)
{
    // A stream read without a known length reports size 0; the skip still goes forward.
    test::AssertCapture asserts;
    std::string bytes = LengthPrefixed(8, "abcdefgh") + LengthPrefixed(1, "e");
    RamStream s;
    ASSERT_TRUE(s.AttachUnbounded(bytes.data(), false));
    char buffer[4];
    EXPECT_FALSE(ByteStream::ReadString(s, buffer, 4));
    EXPECT_EQ(asserts.Count(), 1u);
    // 4 bytes of length and 8 of characters. Limiting the skip to the reported size of 0 would
    // send the stream back to its start.
    EXPECT_EQ(s.GetPos(), 12u);
    EXPECT_TRUE(ByteStream::ReadString(s, buffer, 4));
    EXPECT_STREQ(buffer, "e");
}

TEST(ByteStream, ReadWStringThrowsOnOverrunAndReadsWideText)
{
    // Two characters and a terminator fill the buffer of 3 exactly; the second string needs 4.
    // Unlike ReadString, the wide version throws for that, yet returns false when the length
    // itself is cut short.
    StringStream s(LengthPrefixed(2, Bytes({'o', 0, 'k', 0})) +
                   LengthPrefixed(3, Bytes({'a', 0, 'b', 0, 'c', 0})));
    char16_t buffer[3];
    EXPECT_TRUE(ByteStream::ReadWString(s, buffer, 3));
    EXPECT_EQ(std::u16string(buffer), u"ok");
    try
    {
        ByteStream::ReadWString(s, buffer, 3);
        FAIL() << "no exception";
    }
    catch (const ByteStream::Exception& e)
    {
        EXPECT_STREQ(e.what(), "String buffer overrun!");
        EXPECT_EQ(e.GetCode(), 0u);
    }
    StringStream truncated(Bytes({1, 0}));
    EXPECT_FALSE(ByteStream::ReadWString(truncated, buffer, 3));
}

TEST(ByteStream, SetNameKeepsAtMost260Characters)
{
    test::AssertCapture asserts;
    StringStream s;
    s.SetName("data:models\\a.sgm");
    EXPECT_STREQ(s.GetName(), "data:models\\a.sgm");
    std::string longName(300, 'n');
    s.SetName(longName.c_str());
    EXPECT_EQ(std::string(s.GetName()), std::string(260, 'n'));
    // Cutting 300 characters to 260 asserts once; the short name before it didn't assert.
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST(ByteStream, SetModeAcceptsOnlyTheFourModes)
{
    test::AssertCapture asserts;
    StringStream s;
    s.SetMode(ByteStream::Mode_Read);
    EXPECT_EQ(s.GetMode(), 1u);
    s.SetMode(4);
    EXPECT_EQ(s.GetMode(), 1u);
    EXPECT_EQ(asserts.Count(), 1u);
}

namespace
{
// Counts its living instances in an int of the test, which must outlive the streams. A missed
// delete leaves the count too high, a double one too low.
struct CountedStream : StringStream
{
    explicit CountedStream(int& live) : m_live(live) { ++m_live; }
    ~CountedStream() override { --m_live; }
    int& m_live;
};
} // namespace

TEST(ByteStreamPtr, CopyAndAssignmentHandTheStreamOver)
{
    int live = 0;
    {
        ByteStreamPtr a(new CountedStream(live));
        ByteStream* stream = a.get();
        // Copying changes its source: the stream moves to b and a is left null, so one pointer at
        // a time owns it.
        ByteStreamPtr b(a);
        EXPECT_EQ(a.get(), nullptr);
        EXPECT_EQ(b.get(), stream);

        ByteStreamPtr c(new CountedStream(live));
        EXPECT_EQ(live, 2);
        c = b; // destroys what c held
        EXPECT_EQ(live, 1);
        EXPECT_EQ(b.get(), nullptr);
        EXPECT_EQ(c.get(), stream);
        // Self-assignment must neither delete the stream nor empty the pointer, which a plain
        // "destroy, then take over" would do.
        c = c;
        EXPECT_EQ(c.get(), stream);
        EXPECT_EQ(live, 1);
    }
    EXPECT_EQ(live, 0);
}

TEST(ByteStreamPtr, DereferencingAnEmptyPointerIsReported)
{
    test::AssertCapture asserts;
    ByteStreamPtr empty;
    EXPECT_FALSE(empty);
    (void)empty.operator->();
    EXPECT_EQ(asserts.Count(), 1u);
}
