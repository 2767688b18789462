/*
 * Checks number reading and formatting that must use a decimal point while the C library is set to
 * a comma. The fixture switches the locale and proves the switch took effect before each test
 * body; the tests then compare values, end pointers and written text.
 */
#include "core/LocaleNumbers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
// Every case runs where the user's decimal point is a comma, as the C library's own readers
// would then read "1.5" as 1.
class LocaleNumbers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, which would prove nothing under a point
        // locale.
        ASSERT_TRUE(m_comma.Active()) << "no decimal-comma locale: ./dev setup generates one";
        char* end = nullptr;
        ASSERT_EQ(std::strtod("1.5", &end), 1.0) << "the C library reads with the comma here";
    }
    test::ScopedDecimalCommaLocale m_comma;
};
} // namespace

TEST_F(LocaleNumbers, ParseFloatTakesOnlyWholeFiniteNumbers)
{
    // Refused text and a real zero both give 0.0; leading space passes, trailing space does not.
    const struct
    {
        const char* text;
        f64 expected;
    } cases[] = {
        {"1.5", 1.5}, {"1.5x", 0.0}, {"1e999", 0.0}, {"", 0.0},
        {"-2", -2.0}, {" 3", 3.0},   {"3 ", 0.0},    {"abc", 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocaleParseFloat(c.text), c.expected) << c.text;
    EXPECT_EQ(LocaleParseFloat(nullptr), 0.0);
}

TEST_F(LocaleNumbers, ParseFloatFKeepsOnlyNormalFloatMagnitudes)
{
    // 1e-40 fits a float only as a subnormal, and 3.5e38 exceeds the largest, about 3.4e38.
    EXPECT_EQ(LocaleParseFloatF("1e-40"), 0.0f);
    EXPECT_EQ(LocaleParseFloatF("3.5e38"), 0.0f);
    EXPECT_EQ(LocaleParseFloatF("-2"), -2.0f);
    EXPECT_EQ(LocaleParseFloatF("0.25"), 0.25f);
}

TEST_F(LocaleNumbers, ParseLongRefusesOverflowResultsAndTrailingText)
{
    // Both 32-bit limits are refused although they fit, being also what overflow saturates to.
    EXPECT_EQ(LocaleParseLong("2147483647"), 0);
    EXPECT_EQ(LocaleParseLong("-2147483648"), 0);
    EXPECT_EQ(LocaleParseLong("99999999999"), 0);
    EXPECT_EQ(LocaleParseLong("12"), 12);
    EXPECT_EQ(LocaleParseLong(" 12"), 12);
    EXPECT_EQ(LocaleParseLong("12 "), 0);
}

TEST_F(LocaleNumbers, StrToFloatStopsAfterTheNumber)
{
    const char* text = "2.25 rest";
    char* end = nullptr;
    EXPECT_EQ(LocaleStrToFloat(text, &end), 2.25f);
    EXPECT_EQ(std::string(end), " rest");
}

TEST_F(LocaleNumbers, StrToLongGivesThirtyTwoBitResults)
{
    char* end = nullptr;
    EXPECT_EQ(LocaleStrToLong("99999999999", &end, 10), 2147483647);
    EXPECT_EQ(LocaleStrToLong("-99999999999", &end, 10), -2147483647 - 1);
    EXPECT_EQ(LocaleStrToULong("ff", &end, 16), 0xFFu);
    // Saturated, not cut to the low 32 bits, which would give 1215752191.
    EXPECT_EQ(LocaleStrToULong("99999999999", &end, 10), 0xFFFFFFFFu);
    EXPECT_EQ(LocaleStrToULong("-1", &end, 10), 0xFFFFFFFFu);
}

TEST_F(LocaleNumbers, FormatWritesTheDecimalPoint)
{
    char buffer[32];
    EXPECT_EQ(LocaleFormat(buffer, sizeof buffer, "%.2f", 1.5), 4);
    EXPECT_STREQ(buffer, "1.50");
    // The result is the untruncated length, 5; three bytes hold two digits and the terminator.
    EXPECT_EQ(LocaleFormat(buffer, 3, "%d", 12345), 5);
    EXPECT_STREQ(buffer, "12");
}
