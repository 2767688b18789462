/*
 * Checks that WeldTable numbers values in order of first use, both while it grows and when only
 * the equality callback can tell values apart. Weld keeps the texts itself and answers the table's
 * equality question from them. FirstUseIndices finds the same numbering by a linear search without
 * hashing, and the two lists must match.
 */
#include "core/WeldTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Enters each text, comparing with the texts entered before; returns the index each one got.
template <class Hash> std::vector<u32> Weld(const std::vector<std::string>& texts, Hash hash, size_t expected)
{
    WeldTable table;
    table.Reset(expected);
    std::vector<std::string> entered;
    std::vector<u32> indices;
    for (const std::string& text : texts)
    {
        // The candidate index is the next free place in entered, so getting it back means the text
        // is new. It must then be pushed at once, because the callback looks up earlier indices
        // there.
        const u32 index = table.FindOrAdd(hash(text), u32(entered.size()),
                                          [&](u32 earlier) { return entered[earlier] == text; });
        if (index == entered.size())
            entered.push_back(text);
        indices.push_back(index);
    }
    EXPECT_EQ(table.Size(), entered.size());
    return indices;
}

std::vector<std::string> Texts(int count, int distinct)
{
    std::vector<std::string> texts;
    // 7919 shares no factor with 1000 or 200, so the first round of texts has no repeats and later
    // rounds run in the same order: with 1000, i = 1 and i = 1001 both give "value 919".
    for (int i = 0; i < count; ++i)
        texts.push_back("value " + std::to_string((i * 7919) % distinct));
    return texts;
}

// Each text's index is the number of distinct texts that first appear before it.
std::vector<u32> FirstUseIndices(const std::vector<std::string>& texts)
{
    std::vector<std::string> seen;
    std::vector<u32> indices;
    for (const std::string& text : texts)
    {
        u32 i = 0;
        while (i < seen.size() && seen[i] != text)
            ++i;
        if (i == seen.size())
            seen.push_back(text);
        indices.push_back(i);
    }
    return indices;
}
} // namespace

TEST(WeldTable, NumbersDistinctValuesInOrderOfFirstUseAcrossGrowth)
{
    const std::vector<std::string> texts = Texts(3000, 1000);
    auto hash = [](const std::string& s) { return WeldHash(s.data(), s.size()); };
    // Sized for far fewer values than come, so the table grows many times on the way.
    EXPECT_EQ(Weld(texts, hash, 1), FirstUseIndices(texts));
}

TEST(WeldTable, TellsValuesApartWhenEveryHashCollides)
{
    const std::vector<std::string> texts = Texts(600, 200);
    EXPECT_EQ(Weld(
                  texts, [](const std::string&) { return u64(42); }, 4),
              FirstUseIndices(texts));
}

TEST(WeldTable, HashOfEqualBytesIsEqualAndAnyChangedByteChangesIt)
{
    const unsigned char bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    unsigned char copy[12];
    std::memcpy(copy, bytes, sizeof copy);
    EXPECT_EQ(WeldHash(bytes, sizeof bytes), WeldHash(copy, sizeof copy));
    for (size_t i = 0; i < sizeof bytes; ++i)
    {
        // One byte differs at a time; the second flip restores it before the next is tried.
        copy[i] ^= 0x80;
        EXPECT_NE(WeldHash(bytes, sizeof bytes), WeldHash(copy, sizeof copy)) << "byte " << i;
        copy[i] ^= 0x80;
    }
}
