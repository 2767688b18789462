#include "core/StlExSmallVector.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

TEST(StlExSmallVector, MovesToTheHeapWhenItOutgrowsItsInlineRoom)
{
    StlExSmallVector<std::string, 2> v;
    const std::string* inlineData = v.data();
    v.push_back("a");
    v.push_back("b");
    EXPECT_EQ(v.data(), inlineData);
    EXPECT_EQ(v.capacity(), 2u);
    v.push_back(v[0]); // an element of the vector itself, while it grows
    EXPECT_NE(v.data(), inlineData);
    EXPECT_EQ(v.capacity(), 4u);
    v.push_back("d");
    v.push_back("e");
    EXPECT_EQ(v.capacity(), 8u);
    EXPECT_EQ(v.size(), 5u);
    EXPECT_EQ(v[2], "a");
    EXPECT_EQ(v.back(), "e");
}

TEST(StlExSmallVector, CopiesAndMovesKeepTheElements)
{
    StlExSmallVector<std::string, 2> small, large;
    small.push_back("x");
    for (int i = 0; i < 5; ++i)
        large.push_back(std::to_string(i));
    StlExSmallVector<std::string, 2> copy(large);
    EXPECT_EQ(copy.size(), 5u);
    EXPECT_EQ(copy[4], "4");
    StlExSmallVector<std::string, 2> moved(std::move(large));
    EXPECT_EQ(moved.size(), 5u);
    EXPECT_TRUE(large.empty());
    moved = small;
    EXPECT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0], "x");
    copy = std::move(small);
    EXPECT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0], "x");
}

TEST(StlExSmallVector, EraseAndResize)
{
    StlExSmallVector<int, 4> v;
    v.resize(3);
    EXPECT_EQ(v[2], 0);
    v.resize(6, 7);
    EXPECT_EQ(v.size(), 6u);
    EXPECT_EQ(v[5], 7);
    v[0] = 1;
    v.erase(v.begin() + 1, v.begin() + 3); // 1, 7, 7, 7
    EXPECT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 7);
    v.resize(1);
    EXPECT_EQ(v.size(), 1u);
    v.pop_back();
    EXPECT_TRUE(v.empty());
}

TEST(StlExSmallVector, OutOfRangeIndexAndEraseAreReported)
{
    test::AssertCapture asserts;
    StlExSmallVector<int, 4> v;
    (void)v[0]; // allowed on an empty vector
    EXPECT_EQ(asserts.Count(), 0u);
    v.push_back(1);
    (void)v[1];
    EXPECT_TRUE(asserts.Saw("(index < m_count) || (index == 0 && m_count == 0)"));
    v.erase(v.begin() + 1, v.begin());
    EXPECT_TRUE(asserts.Saw("first >= begin() && first <= last && last <= end()"));
    EXPECT_EQ(v.size(), 1u);
}
