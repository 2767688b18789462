/*
 * Checks that Uniquer reduces an array to its distinct values, sorted by their bytes, and fills a
 * remap with which values[remap[i]] gives back input i. Small arrays with known answers come
 * first, covering the order, both zeros and the empty array. The last test then draws large arrays
 * of several types and expects the same values and remap as test::SortingUniquer gives. Values are
 * mostly compared with memcmp, because == treats 0.0f and -0.0f as equal and a NaN as unequal to
 * itself. The random draws have fixed seeds, so a failure can be repeated.
 */
#include "exporter/Uniquer.h"
#include "UniquerReference.h"
#include "math/Vector2f.h"
#include "math/Vector3f.h"
#include "model/VertexWeight.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using Math::Vector2f;
using Math::Vector3f;

TEST(Uniquer, KeepsDistinctValuesInByteOrderWithRemap)
{
    std::vector<Vector2f> values = {{1, 0}, {0, 1}, {1, 0}};
    std::vector<u32> remap;
    Uniquer(values, remap);
    ASSERT_EQ(values.size(), 2u);
    // (0, 1) begins with four zero bytes, (1, 0) with 00 00 80 3f: byte order, not numbers.
    EXPECT_EQ(values[0].x, 0.0f);
    EXPECT_EQ(values[1].x, 1.0f);
    // Inputs 0 and 2 are both (1, 0), which sorts into slot 1, and input 1 goes to slot 0.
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
    // Four of the five values are distinct. The zeros at index 0 and 4 merge, -0.0f differs from
    // them in its sign bit, and the neighbour of 1.0f differs in its last bit.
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
    // An empty array returns before the remap is touched, so its old contents and size stay. A
    // caller cannot take the remap's size as the array's in that case.
    std::vector<u32> remap = {7, 8};
    Uniquer(values, remap);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(remap, (std::vector<u32>{7, 8}));
}

namespace
{
// Floats that weld or sort wrongly when compared as numbers: both zeros, NaNs with different
// payloads, a denormal, neighbours one unit apart, and values whose bytes and numbers order apart.
const float kTrickyFloats[] = {0.0f,
                               -0.0f,
                               std::numeric_limits<float>::quiet_NaN(),
                               std::bit_cast<float>(0x7fc00001u),
                               std::bit_cast<float>(0xffc00000u),
                               std::numeric_limits<float>::denorm_min(),
                               1.0f,
                               std::nextafter(1.0f, 2.0f),
                               1.5f,
                               2.0f,
                               -1.0f,
                               std::numeric_limits<float>::infinity()};

// count values drawn from `distinct` made-up ones: many repeats, in random order.
template <typename T, class Make> std::vector<T> Drawn(size_t count, size_t distinct, Make make)
{
    // The seed depends only on the two sizes, so each call with the same arguments draws the same
    // values. Both the pool and the draws may repeat a value, which makes distinct an upper limit.
    // It must be at least 1, since the pool's size is the divisor below.
    std::mt19937 random(u32(count * 31 + distinct));
    std::vector<T> pool;
    for (size_t i = 0; i < distinct; ++i)
        pool.push_back(make(random));
    std::vector<T> values;
    for (size_t i = 0; i < count; ++i)
        values.push_back(pool[random() % pool.size()]);
    return values;
}

float Tricky(std::mt19937& random)
{
    return kTrickyFloats[random() % std::size(kTrickyFloats)];
}

template <typename T> void ExpectSameAsSortingWeld(const std::vector<T>& input, const char* what)
{
    std::vector<T> hashed = input, sorted = input;
    // Both remaps start with an old entry, so one that is not resized and overwritten shows up as
    // a difference.
    std::vector<u32> hashedRemap = {9}, sortedRemap = {9};
    Uniquer(hashed, hashedRemap);
    test::SortingUniquer(sorted, sortedRemap);
    // The sizes must agree before memcmp, which reads as many bytes from both arrays.
    ASSERT_EQ(hashed.size(), sorted.size()) << what;
    EXPECT_EQ(std::memcmp(hashed.data(), sorted.data(), hashed.size() * sizeof(T)), 0) << what;
    EXPECT_EQ(hashedRemap, sortedRemap) << what;
}

// Six 16-bit keys fill twelve bytes without padding, so equal corners have equal bytes.
struct Corner
{
    u16 key[6];
};
} // namespace

TEST(Uniquer, GivesTheSortingWeldsValuesOrderAndRemap)
{
    // 70000 inputs have indices beyond 65535, more than 16 bits can hold. The pool sizes run from
    // a single value, where everything merges, through about a sixth of the count, 11667 for the
    // largest, to one as large as the array.
    for (size_t count : {1u, 2u, 7u, 1000u, 70000u})
        for (size_t distinct : {size_t(1), size_t(3), count / 6 + 1, count})
        {
            ExpectSameAsSortingWeld(Drawn<float>(count, distinct, Tricky), "floats");
            ExpectSameAsSortingWeld(Drawn<Vector2f>(count, distinct,
                                                    [](std::mt19937& r)
                                                    { return Vector2f(Tricky(r), Tricky(r)); }),
                                    "texture coordinates");
            // Positions that share their first eight bytes and differ after them.
            ExpectSameAsSortingWeld(Drawn<Vector3f>(count, distinct,
                                                    [](std::mt19937& r)
                                                    { return Vector3f(1.0f, Tricky(r), Tricky(r)); }),
                                    "positions");
            ExpectSameAsSortingWeld(Drawn<VertexWeight::Packed>(count, distinct,
                                                                [](std::mt19937& r)
                                                                {
                                                                    // The braces give a fixed value to the members not
                                                                    // set below. Left unset, they could make equal
                                                                    // weights differ in their bytes.
                                                                    VertexWeight::Packed w{};
                                                                    w.weight[0] = Tricky(r);
                                                                    w.bone[0] = u8(r() % 3);
                                                                    w.bone[3] = u8(r() % 2);
                                                                    return w;
                                                                }),
                                    "weights");
            ExpectSameAsSortingWeld(Drawn<Corner>(count, distinct,
                                                  [](std::mt19937& r)
                                                  {
                                                      Corner c{};
                                                      // Values up to 299 use both bytes of a key, so byte
                                                      // order and number order part: 256 is stored as 00
                                                      // 01 and sorts before 1, stored as 01 00. The sixth
                                                      // key stays 0.
                                                      for (int k = 0; k < 5; ++k)
                                                          c.key[k] = u16(r() % 300);
                                                      return c;
                                                  }),
                                    "corners");
        }
}
