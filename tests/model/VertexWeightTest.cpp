/*
 * Checks a record of four bone influences: how adding keeps it sorted by strength, how it is
 * scaled into the packed form, and how merging drops weak entries and reorders by bone. Tables of
 * cases drive most tests. Make writes slots directly, so a case can start from a state AddWeight
 * would not leave behind, and Holds compares every slot with the expected one. Asserts are caught
 * by AssertCapture, then counted or searched by text. The prune test also swaps the debug output
 * hook and must put the previous one back.
 */
#include "model/VertexWeight.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Marks an unused slot; the expected records pair it with weight 0.
constexpr u8 E = VertexWeight::EmptyBone;

struct Entries
{
    u8 bone[4];
    f32 weight[4];
};

::testing::AssertionResult Holds(const VertexWeight& v, const Entries& e)
{
    // Weights are compared exactly, so an expected value must come from the same arithmetic as the
    // result, as 0.4f + 0.2f does in the merge case.
    for (u32 i = 0; i < 4; ++i)
        if (v.bone[i] != e.bone[i] || v.weight[i] != e.weight[i])
        {
            auto result = ::testing::AssertionFailure() << "entries";
            // All four slots are printed, since a wrong order shows in more than the first bad
            // slot. The cast makes the bone print as a number instead of a character.
            for (u32 j = 0; j < 4; ++j)
                result << " " << int(v.bone[j]) << ":" << v.weight[j];
            return result;
        }
    return ::testing::AssertionSuccess();
}

// Bypasses AddWeight, so unsorted, repeated or too large weights reach the method under test
// unchanged. The copy sizes come from the record, so Entries must keep the same element types and
// counts.
VertexWeight Make(const Entries& e)
{
    VertexWeight v;
    std::memcpy(v.bone, e.bone, sizeof v.bone);
    std::memcpy(v.weight, e.weight, sizeof v.weight);
    return v;
}

// The rejection lines of the debug output, which the test takes over while it runs.
std::vector<std::string> s_rejections;
// A plain function has no place for state, hence the shared vector. Other debug lines are ignored,
// which lets the test count rejections exactly.
void RecordRejection(const char* line)
{
    if (strstr(line, "Rejecting bone weight for strength "))
        s_rejections.push_back(line);
}
} // namespace

TEST(VertexWeight, DefaultIsEmpty)
{
    EXPECT_TRUE(Holds(VertexWeight(), {{E, E, E, E}, {0, 0, 0, 0}}));
}

TEST(VertexWeight, AddWeightKeepsTheFourStrongestInDescendingOrder)
{
    // When a fifth influence of 0.15 arrives at 0.4, 0.3, 0.1, 0.05, it takes the third slot, 0.1
    // moves to the last and 0.05 falls out. A repeated bone adds to its slot without moving: 0.25
    // + 0.25 gives 0.5 but stays behind 0.3.
    const struct
    {
        const char* what;
        std::vector<std::pair<u8, f32>> added;
        Entries expected;
    } cases[] = {
        {"sorted on entry", {{3, 0.2f}, {1, 0.5f}, {7, 0.3f}}, {{1, 7, 3, E}, {0.5f, 0.3f, 0.2f, 0}}},
        {"fifth weaker than all is dropped",
         {{1, 0.4f}, {2, 0.3f}, {3, 0.2f}, {4, 0.06f}, {5, 0.04f}},
         {{1, 2, 3, 4}, {0.4f, 0.3f, 0.2f, 0.06f}}},
        {"fifth stronger than the weakest pushes it out",
         {{1, 0.4f}, {2, 0.3f}, {3, 0.1f}, {4, 0.05f}, {5, 0.15f}},
         {{1, 2, 5, 3}, {0.4f, 0.3f, 0.15f, 0.1f}}},
        {"fifth equal to the weakest is dropped",
         {{1, 0.4f}, {2, 0.3f}, {3, 0.1f}, {4, 0.05f}, {5, 0.05f}},
         {{1, 2, 3, 4}, {0.4f, 0.3f, 0.1f, 0.05f}}},
        {"same bone grows in place",
         {{7, 0.3f}, {2, 0.25f}, {4, 0.1f}, {2, 0.25f}},
         {{7, 2, 4, E}, {0.3f, 0.5f, 0.1f, 0}}},
        {"ties keep the earlier in front", {{1, 0.3f}, {2, 0.3f}}, {{1, 2, E, E}, {0.3f, 0.3f, 0, 0}}},
        {"zero weight on an empty record", {{4, 0.0f}}, {{E, E, E, E}, {0, 0, 0, 0}}},
        {"zero weight after others", {{1, 0.5f}, {2, 0.0f}}, {{1, E, E, E}, {0.5f, 0, 0, 0}}},
        {"weight of one", {{9, 1.0f}}, {{9, E, E, E}, {1.0f, 0, 0, 0}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::AssertCapture capture;
        VertexWeight v;
        for (const auto& [bone, w] : c.added)
            v.AddWeight(bone, w);
        EXPECT_TRUE(Holds(v, c.expected));
        // Weights 0 and 1 are the ends of the accepted range, so neither may assert.
        EXPECT_EQ(capture.Count(), 0u);
    }
}

TEST(VertexWeight, AddWeightReportsBadInfluences)
{
    // A negative weight, NaN or the empty bone leaves the record as it was, but 1.5 is reported
    // and still stored in front. NaN fails both comparisons, so the range check catches it.
    const struct
    {
        u8 bone;
        f32 w;
        const char* assertText;
        Entries expected;
    } cases[] = {
        {2, -0.1f, "(w >= 0) && (w <= 1)", {{1, E, E, E}, {0.5f, 0, 0, 0}}},
        {1, -0.1f, "(w >= 0) && (w <= 1)", {{1, E, E, E}, {0.5f, 0, 0, 0}}},
        {1, NAN, "(w >= 0) && (w <= 1)", {{1, E, E, E}, {0.5f, 0, 0, 0}}},
        {2, 1.5f, "(w >= 0) && (w <= 1)", {{2, 1, E, E}, {1.5f, 0.5f, 0, 0}}},
        {E, 0.7f, "boneIndex != EmptyBone", {{1, E, E, E}, {0.5f, 0, 0, 0}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.bone) << " " << c.w);
        VertexWeight v;
        v.AddWeight(1, 0.5f);
        // Starts after the valid add, so the count covers the bad one alone.
        test::AssertCapture capture;
        v.AddWeight(c.bone, c.w);
        EXPECT_EQ(capture.Count(), 1u);
        EXPECT_TRUE(capture.Saw(c.assertText));
        EXPECT_TRUE(Holds(v, c.expected));
    }
}

TEST(VertexWeight, NormalisedWeightsSumToOne)
{
    // The packed form has three weights but four bones. In the last case the sum is 0.5, so 0.25
    // becomes 0.5 and 0.125 becomes 0.25; the fourth weight is left out while its bone stays. An
    // empty record gives zeros, not a division by zero.
    const struct
    {
        Entries entries;
        VertexWeight::Packed expected;
    } cases[] = {
        {{{1, 2, 3, E}, {0.5f, 0.25f, 0.25f, 0}}, {{0.5f, 0.25f, 0.25f}, {1, 2, 3, E}}},
        {{{4, 6, E, E}, {0.2f, 0.2f, 0, 0}}, {{0.5f, 0.5f, 0}, {4, 6, E, E}}},
        {{{E, E, E, E}, {0, 0, 0, 0}}, {{0, 0, 0}, {E, E, E, E}}},
        {{{8, 3, 5, 1}, {0.25f, 0.125f, 0.0625f, 0.0625f}}, {{0.5f, 0.25f, 0.125f}, {8, 3, 5, 1}}},
    };
    for (const auto& c : cases)
    {
        const VertexWeight v = Make(c.entries);
        VertexWeight::Packed out;
        // A field that GetNormalised leaves unwritten keeps this pattern and fails the comparison.
        std::memset(&out, 0xCD, sizeof out);
        v.GetNormalised(out);
        for (u32 i = 0; i < 3; ++i)
            EXPECT_EQ(out.weight[i], c.expected.weight[i]) << i;
        for (u32 i = 0; i < 4; ++i)
            EXPECT_EQ(out.bone[i], c.expected.bone[i]) << i;
    }
}

TEST(VertexWeight, NormalisingMoreThanOneAssertsAndStillScales)
{
    test::AssertCapture capture;
    // The sum is 1.5, so each 0.75 scales to 0.5 despite the assert.
    const VertexWeight v = Make({{1, 2, E, E}, {0.75f, 0.75f, 0, 0}});
    VertexWeight::Packed out;
    v.GetNormalised(out);
    EXPECT_TRUE(capture.Saw("weight[0] + weight[1] + weight[2] + weight[3] <= 1.001f"));
    EXPECT_EQ(out.weight[0], 0.5f);
    EXPECT_EQ(out.weight[1], 0.5f);
    EXPECT_EQ(out.weight[2], 0.0f);
}

TEST(VertexWeight, PackedRecordIsTheSixteenByteVertexComponent)
{
    const VertexWeight::Packed packed{{1.0f, 0.5f, -2.0f}, {0x01, 0x02, 0x7F, 0xFF}};
    // Three floats, low byte first, and then four bone bytes, with no padding.
    const u8 expected[16] = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F,
                             0x00, 0x00, 0x00, 0xC0, 0x01, 0x02, 0x7F, 0xFF};
    u8 bytes[sizeof packed];
    std::memcpy(bytes, &packed, sizeof packed);
    EXPECT_EQ(sizeof packed, 16u);
    EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
}

TEST(VertexWeight, MergeAndPruneDropsWeakEntriesAndOrdersByBone)
{
    // Surviving weights are not rescaled: 0.998 stays 0.998 after its neighbour goes. 0.003 is
    // kept and 0.0025 is not.
    const struct
    {
        const char* what;
        Entries entries;
        Entries expected;
        std::vector<std::string> rejected; // the strengths traced
    } cases[] = {
        {"weak entry rejected",
         {{9, 4, E, E}, {0.998f, 0.002f, 0, 0}},
         {{9, E, E, E}, {0.998f, 0, 0, 0}},
         {"0.002000"}},
        {"ordered by bone", {{7, 2, 5, E}, {0.5f, 0.3f, 0.2f, 0}}, {{2, 5, 7, E}, {0.3f, 0.2f, 0.5f, 0}}, {}},
        {"same bones merged",
         {{3, 1, 3, E}, {0.4f, 0.3f, 0.2f, 0}},
         {{1, 3, E, E}, {0.3f, 0.4f + 0.2f, 0, 0}},
         {}},
        {"threshold itself is kept",
         {{2, 1, E, E}, {0.5f, 0.003f, 0, 0}},
         {{1, 2, E, E}, {0.003f, 0.5f, 0, 0}},
         {}},
        {"zero entries cleared without a message",
         {{6, 5, 4, E}, {0.6f, 0.0f, 0.001f, 0}},
         {{6, E, E, E}, {0.6f, 0, 0, 0}},
         {"0.001000"}},
        {"two rejected",
         {{1, 2, 3, E}, {0.9f, 0.0025f, 0.0005f, 0}},
         {{1, E, E, E}, {0.9f, 0, 0, 0}},
         {"0.002500", "0.000500"}},
        {"empty stays empty", {{E, E, E, E}, {0, 0, 0, 0}}, {{E, E, E, E}, {0, 0, 0, 0}}, {}},
    };
    // Only EXPECT may be used until the hook is restored: an ASSERT would return early and leave
    // RecordRejection installed.
    const dbDebugOutputHook previous = dbSetDebugOutputHook(&RecordRejection);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::AssertCapture capture;
        s_rejections.clear();
        VertexWeight v = Make(c.entries);
        v.MergeAndPrune();
        EXPECT_TRUE(Holds(v, c.expected));
        EXPECT_EQ(s_rejections.size(), c.rejected.size());
        // Bounded by both sizes, so a wrong count fails above without indexing past either vector.
        for (size_t i = 0; i < c.rejected.size() && i < s_rejections.size(); ++i)
            EXPECT_NE(s_rejections[i].find("Rejecting bone weight for strength " + c.rejected[i]),
                      std::string::npos)
                << s_rejections[i];
        EXPECT_EQ(capture.Count(), 0u);
    }
    dbSetDebugOutputHook(previous);
}

TEST(VertexWeight, MergeAndPruneReportsWeightsAboveOne)
{
    test::AssertCapture capture;
    // The sum of 1.25 is reported, yet the entries are still ordered by bone and keep their
    // weights.
    VertexWeight v = Make({{2, 1, E, E}, {0.75f, 0.5f, 0, 0}});
    v.MergeAndPrune();
    EXPECT_TRUE(capture.Saw("weight[0] + weight[1] + weight[2] + weight[3] < 1.0001f"));
    EXPECT_TRUE(Holds(v, {{1, 2, E, E}, {0.5f, 0.75f, 0, 0}}));
}
