/*
 * Exercises a vector that keeps a few elements inside the object itself and moves them to storage
 * from the "Default" pool once it outgrows that room. IsInline tells the two states apart by
 * address, and DefaultBlocks reads the pool's figure before and after an operation to measure
 * growth or show that storage came back. Calls with bad positions run under a capture, since they
 * return after the assertion and the test goes on.
 */
#include "core/StlExSmallVector.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
template <class V> bool IsInline(const V& v)
{
    const auto* object = reinterpret_cast<const unsigned char*>(&v);
    const auto* data = reinterpret_cast<const unsigned char*>(v.data());
    return data >= object && data < object + sizeof v;
}

u32 DefaultBlocks()
{
    u32 bytes = 0, max = 0;
    MemGetPoolStats(MemGetDefaultPool(), &bytes, &max);
    return bytes;
}
} // namespace

TEST(StlExSmallVector, StaysInsideUntilFullThenGrowsToPowersOfTwo)
{
    StlExSmallVector<int, 10> v;
    EXPECT_EQ(v.capacity(), 10u);
    for (int i = 0; i < 10; ++i)
        v.push_back(i);
    EXPECT_TRUE(IsInline(v));
    // Read with ten elements already in, so that the difference below is the growth alone: 16 ints
    // for the eleventh element.
    const u32 before = DefaultBlocks();
    v.push_back(10);
    EXPECT_FALSE(IsInline(v));
    EXPECT_EQ(v.capacity(), 16u);
    EXPECT_EQ(DefaultBlocks() - before, 16 * sizeof(int)); // MemAllocSTL storage in "Default"
    // Sixteen elements fill the storage; the seventeenth doubles it to 32.
    for (int i = 11; i < 17; ++i)
        v.push_back(i);
    EXPECT_EQ(v.capacity(), 32u);
    for (u32 i = 0; i < v.size(); ++i)
        ASSERT_EQ(v[i], int(i));
    v.reserve(100);
    EXPECT_EQ(v.capacity(), 128u);
}

TEST(StlExSmallVector, IndexAndBackAssertOutsideTheElements)
{
    test::AssertCapture capture;
    StlExSmallVector<int, 2> v;
    (void)v[0]; // the first element's address of an empty vector is allowed
    EXPECT_EQ(capture.Count(), 0u);
    (void)v[1];
    EXPECT_TRUE(capture.Saw("(index < m_count) || (index == 0 && m_count == 0)"));
    (void)v.back();
    EXPECT_TRUE(capture.Saw("m_count > 0"));
    // With one element, begin() + 1 is end(): erase refuses it because no element stands there,
    // while insert would take it and refuses only what lies beyond.
    v.push_back(1);
    (void)v.erase(v.begin() + 1);
    EXPECT_TRUE(capture.Saw("it >= begin() && it < end()"));
    (void)v.erase(v.begin() + 1, v.begin());
    EXPECT_TRUE(capture.Saw("first >= begin() && first <= last && last <= end()"));
    (void)v.insert(v.begin() + 2, 5);
    EXPECT_TRUE(capture.Saw("it >= begin() && it <= end()"));
}

TEST(StlExSmallVector, InsertEraseAndResizeKeepOrder)
{
    StlExSmallVector<std::string, 2> v;
    v.push_back("b");
    v.insert(v.begin(), "a");
    v.insert(v.end(), "d");
    v.insert(v.begin() + 2, "c");
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0] + v[1] + v[2] + v[3], "abcd");
    // Four elements fill the capacity of 4, so this insert must grow and still read "d" from the
    // old storage.
    v.insert(v.begin(), v[3]); // an element of the vector itself, while it grows
    EXPECT_EQ(v[0], "d");
    v.erase(v.begin());
    // Takes out "b" and "c" of "abcd"; the end position is not included.
    v.erase(v.begin() + 1, v.begin() + 3);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0] + v[1], "ad");
    v.resize(4, "x");
    EXPECT_EQ(v[3], "x");
    v.resize(1);
    EXPECT_EQ(v.back(), "a");

    StlExSmallVector<int, 1> zeros;
    zeros.resize(5);
    for (int z : zeros)
        EXPECT_EQ(z, 0);
}

TEST(StlExSmallVector, CopiesAreDeepAndStorageIsReturned)
{
    // Taken outside the block, so that the last check comes after all four vectors are destroyed.
    const u32 before = DefaultBlocks();
    {
        StlExSmallVector<std::string, 1> a;
        a.push_back("one");
        a.push_back("two");
        StlExSmallVector<std::string, 1> b(a);
        b[0] = "changed";
        EXPECT_EQ(a[0], "one");
        StlExSmallVector<std::string, 1> c;
        c = b;
        EXPECT_EQ(c[0], "changed");
        StlExSmallVector<std::string, 1> d(std::move(c));
        EXPECT_EQ(d.size(), 2u);
        EXPECT_EQ(c.size(), 0u);
    }
    EXPECT_EQ(DefaultBlocks(), before);
}

TEST(StlExSmallVector, EmplaceBackConstructsInPlaceAcrossGrowth)
{
    StlExSmallVector<std::string, 2> v;
    v.emplace_back(3, 'a');
    v.emplace_back("bb");
    std::string& grown = v.emplace_back(v[0]); // the argument lives in the storage that moves
    EXPECT_FALSE(IsInline(v));
    // The returned reference must point into the new storage, not the old.
    EXPECT_EQ(&grown, &v.back());
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], "aaa");
    EXPECT_EQ(v[1], "bb");
    EXPECT_EQ(v[2], "aaa");
}
