#include "exporter/Uniquer.h"

#include "math/Vector2f.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using Math::Vector2f;

TEST(Uniquer, KeepsDistinctValuesInByteOrderWithRemap)
{
    std::vector<Vector2f> values = {{1, 0}, {0, 1}, {1, 0}};
    std::vector<u32> remap;
    Uniquer(values, remap);
    ASSERT_EQ(values.size(), 2u);
    // (0, 1) begins with four zero bytes, (1, 0) with 00 00 80 3f: byte order, not numbers.
    EXPECT_EQ(values[0].x, 0.0f);
    EXPECT_EQ(values[1].x, 1.0f);
    EXPECT_EQ(remap, (std::vector<u32>{1, 0, 1}));
}

TEST(Uniquer, OrdersByBytesNotByValue)
{
    // 1.5f is 00 00 c0 3f, 2.0f is 00 00 00 40: the larger number sorts first by its bytes.
    std::vector<float> values = {1.5f, 2.0f};
    std::vector<u32> remap;
    Uniquer(values, remap);
    EXPECT_EQ(values, (std::vector<float>{2.0f, 1.5f}));
    EXPECT_EQ(remap, (std::vector<u32>{1, 0}));
}

TEST(Uniquer, TellsZeroFromNegativeZeroAndAppliesNoTolerance)
{
    const std::vector<float> input = {0.0f, -0.0f, 1.0f, std::nextafter(1.0f, 2.0f), 0.0f};
    std::vector<float> values = input;
    std::vector<u32> remap;
    Uniquer(values, remap);
    EXPECT_EQ(values.size(), 4u);
    EXPECT_EQ(remap[0], remap[4]);
    EXPECT_NE(remap[0], remap[1]);
    EXPECT_NE(remap[2], remap[3]);
    for (size_t i = 0; i < remap.size(); ++i)
        EXPECT_EQ(std::memcmp(&values[remap[i]], &input[i], sizeof(float)), 0) << i;
}

TEST(Uniquer, EmptyArrayLeavesRemapUntouched)
{
    std::vector<float> values;
    std::vector<u32> remap = {7, 8};
    Uniquer(values, remap);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(remap, (std::vector<u32>{7, 8}));
}
