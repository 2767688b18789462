/*
 * Checks a string held in a fixed buffer: what assignment keeps, cuts or asserts, and how strings
 * compare by text.
 */
#include "core/FixedString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>

TEST(FixedString, AssignmentCopiesCutsAndAsserts)
{
    struct Case
    {
        const char* source;
        const char* kept;
        const char* assertion; // null: none
    };
    const Case cases[] = {
        {"", "", nullptr},
        {"abcd", "abcd", nullptr},
        {"abcde", "abcd", "T::length( rhs ) <= LEN"},
        {nullptr, "", "rhs"},
    };
    for (const Case& c : cases)
    {
        test::AssertCapture capture;
        // Starts with some text, so that a null or empty source must be seen to clear it.
        FixedString<4> s("zz");
        s = c.source;
        EXPECT_STREQ(s.c_str(), c.kept);
        if (c.assertion != nullptr)
        {
            EXPECT_EQ(capture.Count(), 1u) << c.kept;
            EXPECT_TRUE(capture.Saw(c.assertion)) << c.assertion;
        }
        else
        {
            EXPECT_EQ(capture.Count(), 0u) << c.kept;
        }
    }
}

TEST(FixedString, SelfAndOverlappingAssignmentKeepTheText)
{
    FixedString<260> s("C:\\data\\file.txt");
    const FixedString<260>& same = s;
    s = same;
    s = s.c_str();
    EXPECT_STREQ(s.c_str(), "C:\\data\\file.txt");
    // The source lies inside the destination, three characters on, so the copy has to cope with
    // overlap. The drive prefix drops off and 13 characters remain.
    s = s.c_str() + 3;
    EXPECT_STREQ(s.c_str(), "data\\file.txt");
    EXPECT_EQ(s.length(), 13u);
    // 260 characters and a terminator leave no room for a stored length.
    EXPECT_EQ(sizeof(FixedString<260>), 261u);
}

TEST(FixedString, OrdersAndComparesByText)
{
    std::set<FixedString<23>> names{"beta", "alpha", "beta"};
    ASSERT_EQ(names.size(), 2u);
    EXPECT_STREQ(names.begin()->c_str(), "alpha");
    EXPECT_TRUE(FixedString<23>("alpha") == "alpha");
    EXPECT_FALSE(FixedString<23>("alpha") == nullptr);
}
