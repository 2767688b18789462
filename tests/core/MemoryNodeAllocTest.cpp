/*
 * Checks that standard containers draw their nodes from a named pool through MemoryNodeAlloc,
 * using the pool's block count as the measure. The list and the tree live in inner scopes, so
 * their nodes and allocators are gone before the last count expects zero. The final test calls the
 * allocator directly with counts other than one.
 */
#include "core/MemoryNodeAlloc.h"
#include "core/MemoryPools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <list>
#include <map>

namespace
{
u32 Blocks(MMPoolBase* pool)
{
    MemLockLibrary();
    const u32 n = pool->GetBlockCount();
    MemUnlockLibrary();
    return n;
}
} // namespace

TEST(MemoryNodeAlloc, NodesComeFromThePoolAndAreRecycled)
{
    MemNamedPool pool("ListNodes");
    {
        using Alloc = MemoryNodeAlloc<int>;
        std::list<int, Alloc> queue{Alloc(pool)};
        for (int i = 0; i < 5; ++i)
            queue.push_back(i);
        EXPECT_EQ(Blocks(pool), 5u);
        queue.pop_front();
        queue.pop_front();
        EXPECT_EQ(Blocks(pool), 5u); // freed nodes wait on the free list
        for (int i = 0; i < 3; ++i)
            queue.push_back(i);
        EXPECT_EQ(Blocks(pool), 6u); // two recycled, one new
        EXPECT_EQ(queue.front(), 2);
    }
    EXPECT_EQ(Blocks(pool), 0u); // the allocator returned every node
}

TEST(MemoryNodeAlloc, TreeNodesComeFromThePool)
{
    MemNamedPool pool("TreeNodes");
    {
        using Alloc = MemoryNodeAlloc<std::pair<const u32, int>>;
        std::multimap<u32, int, std::less<u32>, Alloc> bins{std::less<u32>(), Alloc(pool)};
        for (u32 i = 0; i < 10; ++i)
            bins.emplace(i % 3, int(i));
        EXPECT_EQ(Blocks(pool), 10u);
        EXPECT_EQ(bins.count(1), 3u);
        // Key 1 holds three nodes (i = 1, 4 and 7), so the erase puts three aside and the
        // insertion reuses one, leaving the count at 10.
        bins.erase(1);
        bins.emplace(7, 7);
        EXPECT_EQ(Blocks(pool), 10u);
    }
    EXPECT_EQ(Blocks(pool), 0u);
}

TEST(MemoryNodeAlloc, OnlySingleNodesAreExpected)
{
    MemNamedPool pool("NodeCounts");
    MemoryNodeAlloc<double> alloc(pool);
    EXPECT_EQ(alloc.allocate(0), nullptr);
    // The capture must be in place before the two-element request, which reports the failed
    // assertion and still returns 16 bytes.
    test::AssertCapture capture;
    double* pair = alloc.allocate(2);
    EXPECT_TRUE(capture.Saw("n == 1"));
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(MemPoolGetSize(pool, pair), 2 * sizeof(double));
    alloc.deallocate(pair, 2);
}
