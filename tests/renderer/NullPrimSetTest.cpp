/*
 * Checks how a null primitive set stores its indices and remembers its bindings. Indices go in
 * through WriteIndices and come back through ReadIndices, both bounded by the size that
 * SetIndexCount gave. That call must come first, since a new set holds no indices. The binding
 * test then follows Create and CreateCopy to see which settings are reset, carried over or left
 * behind.
 */
#include "renderer/NullPrimSet.h"

#include "renderer/NullVertexSet.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sp;

namespace
{
// Releases the set when the scope ends, also when a failed ASSERT leaves the test early.
struct Prims
{
    NullPrimSet* set = new NullPrimSet;
    ~Prims() { set->Release(); }
    NullPrimSet* operator->() const { return set; }
};
} // namespace

TEST(NullPrimSet, StartsWithNothing)
{
    Prims p;
    EXPECT_EQ(p->GetIndexCount(), 0u);
    EXPECT_EQ(p->GetPrimitiveType(), 0u);
    EXPECT_EQ(p->GetWord(), 0u);
    EXPECT_EQ(p->GetVertexSet(), nullptr);
    EXPECT_EQ(p->GetShader(), nullptr);
    EXPECT_EQ(p->GetVertexRange(), 0u);
    // Both start at 1 so that the zeros below must have been written by the call.
    u32 start = 1, count = 1;
    p->GetIndexRange(start, count);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(count, 0u);
}

TEST(NullPrimSet, SizingGivesZeroIndicesAndTheWholeRange)
{
    Prims p;
    // This range is set before sizing on purpose: SetIndexCount has to replace 4, 4 with 0, 6.
    p->SetIndexRange(4, 4);
    p->SetIndexCount(6);
    EXPECT_EQ(p->GetIndexCount(), 6u);
    u32 start, count;
    p->GetIndexRange(start, count);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(count, 6u);
    // Filled with 7 so that the zeros can only come from the set.
    std::vector<u16> indices(6, 7);
    p->ReadIndices(0, 6, indices.data());
    EXPECT_EQ(indices, std::vector<u16>(6, 0));
}

TEST(NullPrimSet, WritesAndReadsIndicesWithinTheSet)
{
    Prims p;
    p->SetIndexCount(65535);
    std::vector<u16> written(65535);
    for (u32 i = 0; i < written.size(); ++i)
        written[i] = u16(i * 7);
    p->WriteIndices(0, 65535, written.data());
    const u16 patch[3] = {1, 2, 3};
    // 65532 + 3 = 65535 ends exactly at the size, the furthest a write may reach.
    p->WriteIndices(65532, 3, patch);
    std::vector<u16> back(65535);
    p->ReadIndices(0, 65535, back.data());
    written[65532] = 1;
    written[65533] = 2;
    written[65534] = 3;
    EXPECT_EQ(back, written);
}

TEST(NullPrimSet, RefusesIndicesBeyondTheSetWithoutWrapping)
{
    Prims p;
    p->SetIndexCount(6);
    u16 data[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // 4 + 3 passes the end of 6, and a start of 7 is refused even with nothing to copy. The last
    // two sums wrap to 1 in 32 bits and would slip through a check that simply added them.
    const std::pair<u32, u32> cases[] = {{4, 3}, {7, 0}, {0xFFFFFFFF, 2}, {2, 0xFFFFFFFF}};
    for (auto [start, count] : cases)
    {
        test::AssertCapture asserts;
        p->WriteIndices(start, count, data);
        p->ReadIndices(start, count, data);
        // One assert comes from the write and one from the read.
        EXPECT_EQ(asserts.Count(), 2u) << start << "," << count;
        EXPECT_TRUE(asserts.Saw("start+count <= m_cIndex.size()"));
    }
    std::vector<u16> back(6);
    p->ReadIndices(0, 6, back.data());
    EXPECT_EQ(back, std::vector<u16>(6, 0));
}

TEST(NullPrimSet, BindsAndCopiesItsVertexSetRangeAndShaderButNotItsIndices)
{
    NullVertexSet* vertices = new NullVertexSet;
    auto* shader = reinterpret_cast<Shader*>(vertices); // any distinct address
    Prims p;
    p->SetVertexRange(5);
    EXPECT_TRUE(p->Create(vertices, shader, 2));
    EXPECT_EQ(p->GetVertexSet(), vertices);
    EXPECT_EQ(p->GetShader(), shader);
    EXPECT_EQ(p->GetWord(), 2u);
    // Create puts the range back to 0, dropping the 5 set before it.
    EXPECT_EQ(p->GetVertexRange(), 0u);
    p->SetVertexRange(3);
    p->SetIndexCount(3);
    p->SetPrimitiveType(3);

    Prims copy;
    EXPECT_TRUE(copy->CreateCopy(*p.set));
    EXPECT_EQ(copy->GetVertexSet(), vertices);
    EXPECT_EQ(copy->GetShader(), shader);
    EXPECT_EQ(copy->GetVertexRange(), 3u);
    // The copy takes over the range of 3 but none of the three indices, so it needs its own
    // SetIndexCount before use.
    EXPECT_EQ(copy->GetIndexCount(), 0u);
    vertices->Release();
}
