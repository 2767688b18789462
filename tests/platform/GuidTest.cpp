/*
 * Checks the conversion between Guid values and their text, with and without braces, and the
 * making of new ones. One sample text serves the tests: it is parsed, compared field by field and
 * written back. The failure cases matter as much, since a refused text must leave a zero Guid and
 * not the old value.
 */
#include "platform/Guid.h"
#include "support/TestSupport.h"

#include <cstring>
#include <gtest/gtest.h>

namespace
{
const char* const s_text = "995b23ed-a769-4d60-9345-8d2766a03ac7";
} // namespace

TEST(Guid, TextFormsRoundTrip)
{
    Plat::Guid g;
    ASSERT_TRUE(Plat::StringToGuid(g, s_text));
    EXPECT_EQ(g.data1, 0x995b23edu);
    EXPECT_EQ(g.data2, 0xa769u);
    EXPECT_EQ(g.data3, 0x4d60u);
    // The last two groups of the text fill data4 byte by byte, in the order they are written.
    const u8 tail[8] = {0x93, 0x45, 0x8d, 0x27, 0x66, 0xa0, 0x3a, 0xc7};
    EXPECT_EQ(memcmp(g.data4, tail, 8), 0);

    char buffer[40];
    ASSERT_TRUE(Plat::GuidToString(buffer, sizeof buffer, g, false));
    EXPECT_STREQ(buffer, s_text);
    ASSERT_TRUE(Plat::GuidToString(buffer, sizeof buffer, g, true));
    EXPECT_EQ(std::string(buffer), std::string("{") + s_text + "}");
}

TEST(Guid, AcceptsBracesAndUpperCaseButNotOtherLengths)
{
    Plat::Guid braced;
    Plat::Guid upper;
    Plat::Guid plain;
    ASSERT_TRUE(Plat::StringToGuid(plain, s_text));
    EXPECT_TRUE(Plat::StringToGuid(braced, "{995b23ed-a769-4d60-9345-8d2766a03ac7}"));
    EXPECT_TRUE(Plat::StringToGuid(upper, "995B23ED-A769-4D60-9345-8D2766A03AC7"));
    EXPECT_TRUE(Plat::GuidEqual(braced, plain));
    EXPECT_TRUE(Plat::GuidEqual(upper, plain));

    const char* refused[] = {
        "{995b23ed-a769-4d60-9345-8d2766a03ac7", // 37 characters
        "995b23ed-a769-4d60-9345-8d2766a03ac",   // 35
        "995b23ed-a769-4d60-9345-8d2766a03ag7",  // not hexadecimal
        "995b23ed+a769-4d60-9345-8d2766a03ac7",  // separator
        "",
    };
    for (const char* text : refused)
    {
        // Starts from a valid value, so the zero Guid afterwards must have been written by the
        // failed call.
        Plat::Guid g = plain;
        EXPECT_FALSE(Plat::StringToGuid(g, text)) << text;
        EXPECT_TRUE(Plat::GuidEqual(g, Plat::ZeroGuid())) << text;
    }
}

TEST(Guid, NullTextIsAProgrammingError)
{
    test::AssertCapture capture;
    Plat::Guid g;
    EXPECT_FALSE(Plat::StringToGuid(g, nullptr));
    EXPECT_TRUE(capture.Saw("in != NULL"));
}

TEST(Guid, TextNeedsRoomForTheTerminator)
{
    Plat::Guid g;
    Plat::StringToGuid(g, s_text);
    char buffer[40];
    // The plain form has 36 characters and needs 37 bytes with the terminator; braces raise that
    // to 39. One byte less is refused.
    EXPECT_FALSE(Plat::GuidToString(buffer, 36, g, false));
    EXPECT_TRUE(Plat::GuidToString(buffer, 37, g, false));
    EXPECT_FALSE(Plat::GuidToString(buffer, 38, g, true));
    EXPECT_TRUE(Plat::GuidToString(buffer, 39, g, true));
}

TEST(Guid, NewGuidsAreDistinctVersionFourValues)
{
    const Plat::Guid a = Plat::CreateGuid();
    const Plat::Guid b = Plat::CreateGuid();
    EXPECT_FALSE(Plat::GuidEqual(a, b));
    EXPECT_FALSE(Plat::GuidEqual(a, Plat::ZeroGuid()));
    // The top four bits of data3 hold the version, 4.
    EXPECT_EQ(a.data3 >> 12, 4);
    // The top two bits of this byte are binary 10, the usual variant, so it lies between 0x80 and
    // 0xBF.
    EXPECT_EQ(a.data4[0] & 0xC0, 0x80);
}
