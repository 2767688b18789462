/*
 * Exercises small-block, region, guard-page, statistics and heap pools, checking addresses, block
 * counts, byte totals and memory maps after each stage. Pools are reached in two ways: through the
 * MemPool functions, or through the local Alloc helper, which builds a request and hands it to the
 * pool under the library lock. Misuse is observed with a TrapCounter, which lets a test go on
 * after a trap and compare the count. Memory faults and the library's shutdown are confined to
 * child processes by death tests, because neither could be followed by more tests in the same
 * process.
 */
#include "core/MMPoolInfo.h"
#include "core/MMPoolRegion.h"
#include "core/MMPoolSmall.h"
#include "core/MMPoolVM.h"
#include "core/Memory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <latch>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
u32 Blocks(MMPoolBase* pool)
{
    MemLibraryScope lock;
    return pool->GetBlockCount();
}

// Requests as the library builds them, for pools driven directly.
void* Alloc(MMPoolBase* pool, u32 size, u32 kind = MemKind_Pool)
{
    // The serial is shared by all pools driven through this helper, so a later request carries a
    // higher number. The snapshot test relies on this when it expects the first entry's serial to
    // be below the second's.
    static u32 s_serial = 1;
    AllocRequest request{};
    request.serial = s_serial++;
    request.size = size;
    request.kind = kind;
    // Direct calls bypass the MemPool functions, so the helper takes the library lock itself
    // around the pool's work. The pool hands the block back in the request's result field.
    MemLibraryScope lock;
    pool->Alloc(request);
    return request.result;
}

// Lets unique_ptr end a pool through DeleteThis instead of a plain delete. Members of a test are
// destroyed in reverse order, so a lock scope declared after a PoolPtr is released before the pool
// goes.
struct Deleter
{
    void operator()(MMPoolBase* pool) const { pool->DeleteThis(); }
};
using PoolPtr = std::unique_ptr<MMPoolBase, Deleter>;
} // namespace

// ---- small-block pools -------------------------------------------------------------------------

// The page layout is seen through the pool's own operations: allocation through the library
// would go through a thread's cache, which takes blocks from the pages a batch at a time.
TEST(SmallPool, FirstPageHoldsWholeBlocksOfItsClass)
{
    // Blocks of a page's first 4 KB (its record lives apart from the page).
    for (auto [size, perPage] : {std::pair{4u, 1024u}, {8u, 512u}, {100u, 40u}, {128u, 32u}})
    {
        PoolPtr pool(new MMPoolSmall(("SmallPage" + std::to_string(size)).c_str(), 0));
        auto* small = static_cast<MMPoolSmall*>(pool.get());
        std::vector<void*> blocks;
        for (u32 i = 0; i < perPage; ++i)
            blocks.push_back(Alloc(small, size));
        PageMapEntry map[4];
        ASSERT_EQ(small->GetMemoryMap(map, 4), 1u) << size;
        EXPECT_EQ(map[0].committedBytes, 4096u);
        EXPECT_EQ(map[0].blocksInUse, perPage);
        // With 100-byte blocks, 40 of them take 4,000 bytes and the remaining 96 hold no whole
        // block, so the page counts as full although not every byte is used.
        EXPECT_EQ(map[0].freeBlocks, 0u);
        EXPECT_EQ(map[0].blockSize, size);
        EXPECT_EQ(map[0].address % 65536, 0u);
        // The next block grows the page by 4 KB rather than making a new one.
        blocks.push_back(Alloc(small, size));
        ASSERT_EQ(small->GetMemoryMap(map, 4), 1u);
        EXPECT_EQ(map[0].committedBytes, 8192u);
        for (void* p : blocks)
        {
            // Of the four sizes just 128 is a multiple of 16, so its blocks must lie on 16-byte
            // boundaries, while those of 4, 8 and 100 bytes need to be multiples of 4.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (size % 16 == 0 ? 16 : 4), 0u);
            EXPECT_EQ(small->GetSize(p), size);
        }
        EXPECT_EQ(Blocks(small), perPage + 1);
        for (void* p : blocks)
            small->Free(p, MemFreeKind_Pool);
        EXPECT_EQ(Blocks(small), 0u);
    }
}

TEST(SmallPool, SizesRoundToClassesAndLargerOnesGoToTheFallbackHeap)
{
    MemNamedPool pool("SmallClasses", MemPool_Small);
    void* a = MemPoolAlloc(pool, 5);
    void* b = MemPoolAlloc(pool, 129);
    // A request of 5 bytes is rounded up to the 8-byte class and reports the class size. The
    // 129-byte request is one past the largest class, goes to the fallback heap and reports
    // exactly what was asked.
    EXPECT_EQ(MemPoolGetSize(pool, a), 8u);
    EXPECT_EQ(MemPoolGetSize(pool, b), 129u);
    auto* small = static_cast<MMPoolSmall*>(pool.Get());
    EXPECT_EQ(small->GetFallback()->GetBlockCount(), 1u);
    memset(b, 1, 129);
    MemPoolFree(pool, b);
    EXPECT_EQ(small->GetFallback()->GetBlockCount(), 0u);
    MemPoolFree(pool, a);
}

TEST(SmallPool, PagesFillTheirReservationThenANewPageStartsAndCompactReleasesEmptyOnes)
{
    PoolPtr pool(new MMPoolSmall("SmallGrow", 0));
    auto* small = static_cast<MMPoolSmall*>(pool.get());
    std::vector<void*> blocks;
    // A full page: 61,440 / 128 bytes.
    const u32 perFullPage = 61440 / 128;
    // The first 480 blocks fill one page and the 481st has to start a second, which later proves
    // that Compact can tell an empty page from one still in use.
    for (u32 i = 0; i < perFullPage + 1; ++i)
        blocks.push_back(Alloc(small, 128));
    PageMapEntry map[4];
    ASSERT_EQ(small->GetMemoryMap(map, 4), 2u);
    EXPECT_EQ(map[0].blocksInUse, 1u); // the new page is at the front
    EXPECT_EQ(map[1].committedBytes, 61440u);
    EXPECT_EQ(map[1].blocksInUse, perFullPage);
    // Bytes in use are counted by committed memory, not by block: 481 blocks of 128 bytes make
    // 61,568, but the full page and the first 4 KB of the new one make 65,536.
    EXPECT_EQ(small->GetBytesInUse(), 61440u + 4096u);
    // These frees empty the older page and leave the last block alive in the newer one, so Compact
    // may release one page and must keep the other.
    for (u32 i = 0; i < perFullPage; ++i)
        small->Free(blocks[i], MemFreeKind_Pool);
    small->Compact();
    ASSERT_EQ(small->GetMemoryMap(map, 4), 1u);
    EXPECT_EQ(map[0].blocksInUse, 1u);
    small->Free(blocks.back(), MemFreeKind_Pool);
    EXPECT_EQ(small->GetMemoryMap(map, 0), 0u);
}

TEST(SmallPool, ThreadCachesKeepTheBlockCountExact)
{
    MemNamedPool pool("SmallCached", MemPool_Small);
    std::vector<void*> blocks;
    // Sizes run from 4 to 128 bytes (4 + 124), so no request goes to the fallback heap and the
    // count below covers the small pages alone.
    for (u32 i = 0; i < 300; ++i)
        blocks.push_back(MemPoolAlloc(pool, 4 + i % 125));
    EXPECT_EQ(Blocks(pool), 300u);
    // The blocks are freed by a thread that did not allocate them, and it is joined before the
    // count is read. Blocks that pass through either thread's cache must neither be missed nor
    // counted twice.
    std::thread(
        [&]
        {
            for (u32 i = 0; i < 150; ++i)
                MemPoolFree(pool, blocks[i]);
        })
        .join();
    EXPECT_EQ(Blocks(pool), 150u);
    for (u32 i = 150; i < 300; ++i)
        MemPoolFree(pool, blocks[i]);
    EXPECT_EQ(Blocks(pool), 0u);
}

TEST(SmallPool, MisuseIsATrap)
{
    test::TrapCounter traps;
    MemNamedPool pool("SmallMisuse", MemPool_Small);
    auto* p = static_cast<char*>(MemPoolAlloc(pool, 16));
    // The address lies inside a 16-byte block, so the free is refused and the block stays live,
    // which leaves the proper free that follows valid.
    MemPoolFree(pool, p + 2); // not at a whole block
    EXPECT_EQ(traps.Count(), 1u);
    MemPoolFree(pool, p);
    MemPoolFree(pool, p); // the page is already all free
    EXPECT_EQ(traps.Count(), 2u);
    MemPoolLock(pool);
    EXPECT_EQ(MemPoolAlloc(pool, 16), nullptr);
    MemPoolUnlock(pool);
    MemPoolReset(pool);
    AllocRequest request{};
    {
        MemLibraryScope lock;
        pool.Get()->Realloc(request, nullptr);
    }
    // The calls since the second trap are not counted one by one. Together they must add at least
    // three, so the check is a lower bound.
    EXPECT_GE(traps.Count(), 5u);
}

// ---- region pools ------------------------------------------------------------------------------

TEST(RegionPool, RewindsWhenEveryBlockIsFreed)
{
    // Freeing 999 of the 1,000 blocks leaves one alive and must rewind nothing, whereas freeing
    // the last one must reset the whole pool.
    for (u32 frees : {999u, 1000u})
    {
        MemNamedPool pool(("Region" + std::to_string(frees)).c_str(), MemPool_Region);
        auto* region = static_cast<MMPoolRegion*>(pool.Get());
        std::vector<void*> blocks;
        for (u32 i = 0; i < 1000; ++i)
            blocks.push_back(MemPoolAlloc(pool, 100));
        // 112-byte steps (16-byte alignment): 585 blocks fill a region's 65,520 usable bytes.
        EXPECT_EQ(region->GetRegionCount(), 2u);
        // The cursor is remembered before the frees, because a region pool must not move it back
        // while a single block is still alive.
        const void* cursor = region->GetCursor();
        for (u32 i = 0; i < frees; ++i)
            MemPoolFree(pool, blocks[i]);
        u32 bytes = 0, max = 0;
        MemGetPoolStats(pool, &bytes, &max);
        // The statistics count whole regions, so 1,000 blocks (585 in the first region and 415 in
        // the second) give a maximum of 131,072 bytes, not the sum of the requests.
        EXPECT_EQ(max, 2u * 65536u);
        if (frees == 1000)
        {
            EXPECT_EQ(bytes, 0u);
            EXPECT_EQ(region->GetCursor(), region->GetFirstRegionStart());
            EXPECT_EQ(Blocks(pool), 0u);
        }
        else
        {
            EXPECT_EQ(bytes, 2u * 65536u);
            EXPECT_EQ(region->GetCursor(), cursor);
            EXPECT_EQ(Blocks(pool), 1u);
            // Frees the one block left over from the 999 case, so both cases reach the map check
            // below with nothing alive.
            MemPoolFree(pool, blocks.back());
        }
        RegionMapEntry map[3];
        ASSERT_EQ(region->GetMemoryMap(map, 3), 2u);
        // An empty first region still shows 16 used bytes, the difference between its 65,536 bytes
        // and the 65,520 usable ones. The second region shows none after the rewind.
        EXPECT_EQ(map[0].usedBytes, 16u);
        EXPECT_EQ(map[1].usedBytes, 0u);
        EXPECT_EQ(map[0].size, 65536u);
        {
            // Compact is called on the pool object itself, so the lock is taken by hand. It drops
            // the spare region and keeps one for later requests.
            MemLibraryScope lock;
            region->Compact();
        }
        EXPECT_EQ(region->GetRegionCount(), 1u);
    }
}

TEST(RegionPool, LargeRequestsAreBigBlocksOfTheDefaultPool)
{
    MemNamedPool pool("RegionBig", MemPool_Region, 200000);
    auto* region = static_cast<MMPoolRegion*>(pool.Get());
    EXPECT_EQ(region->GetRegionCount(), 4u); // 200,000 bytes need four regions
    // The default pool may already hold blocks from elsewhere, so its count is compared with this
    // starting value and not with zero.
    u32 defaultBlocks = Blocks(MemGetDefaultPool());
    u32 before = 0, max = 0;
    MemGetPoolStats(pool, &before, &max);
    void* big = MemPoolAlloc(pool, 16385);
    ASSERT_NE(big, nullptr);
    memset(big, 0, 16385);
    u32 after = 0;
    MemGetPoolStats(pool, &after, &max);
    // The pool's own total rises by the 16,385 bytes requested plus 16 more, even though the
    // memory comes from the default pool, whose block count rises by one.
    EXPECT_EQ(after - before, 16401u);
    EXPECT_EQ(Blocks(MemGetDefaultPool()), defaultBlocks + 1);
    MemPoolFree(pool, big);
    EXPECT_EQ(Blocks(MemGetDefaultPool()), defaultBlocks);
}

TEST(RegionPool, MapListingPastItsRoomIsATrap)
{
    test::TrapCounter traps;
    MemNamedPool pool("RegionMap", MemPool_Region, 100000);
    RegionMapEntry map[1];
    // A first size of 100,000 bytes needs two regions, but the array has room for one. The listing
    // stops at that room, returns 1 and traps once.
    EXPECT_EQ(static_cast<MMPoolRegion*>(pool.Get())->GetMemoryMap(map, 1), 1u);
    EXPECT_EQ(traps.Count(), 1u);
    EXPECT_EQ(map[0].usedBytes, 16u);
}

// ---- guard-page pools --------------------------------------------------------------------------

TEST(GuardPool, BlocksLieAgainstTheirGuardPages)
{
    PoolPtr over(new MMPoolVM("GuardOver", true));
    PoolPtr under(new MMPoolVM("GuardUnder", false));
    for (u32 size : {100u, 4072u, 4073u, 5000u})
    {
        auto* o = static_cast<char*>(Alloc(over.get(), size));
        auto* u = static_cast<char*>(Alloc(under.get(), size));
        ASSERT_NE(o, nullptr);
        ASSERT_NE(u, nullptr);
        // The block must end exactly on a page boundary, so its start gets no alignment: 4,073
        // bytes begin at offset 23 of their page. In the other mode it is the start that lies on
        // the boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(o + size) % 4096, 0u) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(u) % 4096, 0u) << size;
        memset(o, 1, size);
        memset(u, 1, size);
        EXPECT_EQ(over->GetSize(o), size);
        EXPECT_EQ(under->GetSize(u), size);
        // Declared after the Alloc calls, the lock covers just the two direct frees and is
        // released at the end of each pass.
        MemLibraryScope lock;
        over->Free(o, MemFreeKind_Pool);
        under->Free(u, MemFreeKind_Pool);
    }
    EXPECT_EQ(over->GetBlockCount(), 0u);
    // Each block is freed before the next size is requested, so the peak stays at one although
    // four blocks were made.
    EXPECT_EQ(over->GetMaxBlockCount(), 1u);
}

TEST(GuardPool, FiveThousandBytesTakeThreePagesInBothModes)
{
    PoolPtr over(new MMPoolVM("GuardPagesOver", true));
    PoolPtr under(new MMPoolVM("GuardPagesUnder", false));
    auto* o = static_cast<char*>(Alloc(over.get(), 5000));
    auto* u = static_cast<char*>(Alloc(under.get(), 5000));
    // The header at the start of the allocation records its total.
    const auto* oh =
        reinterpret_cast<const MMPoolVM::Header*>(reinterpret_cast<uintptr_t>(o) & ~uintptr_t(4095));
    // An under-write block begins on the page right after its header, so one page is subtracted.
    // The over-write block starts 8,192 - 5,000 = 3,192 bytes into its allocation, so there
    // clearing the low 12 bits of its address is enough.
    const auto* uh = reinterpret_cast<const MMPoolVM::Header*>(u - 4096);
    EXPECT_EQ(oh->state, MMPoolVM::TagLarge);
    // 5,000 bytes need two pages. In over-write mode the third is the guard after them, and in
    // under-write mode it is the header's page in front of them, making 12,288 bytes either way.
    EXPECT_EQ(oh->total, 12288u);
    EXPECT_EQ(uh->total, 12288u);
    MemLibraryScope lock;
    over->Free(o, MemFreeKind_Pool);
    under->Free(u, MemFreeKind_Pool);
}

TEST(GuardPool, ReallocCopiesIntoANewBlock)
{
    PoolPtr over(new MMPoolVM("GuardRealloc", true));
    auto* p = static_cast<char*>(Alloc(over.get(), 10));
    memcpy(p, "0123456789", 10);
    AllocRequest request{};
    request.size = 6000;
    request.kind = MemKind_PoolRealloc;
    MemLibraryScope lock;
    over->Realloc(request, p);
    ASSERT_NE(request.result, nullptr);
    EXPECT_EQ(memcmp(request.result, "0123456789", 10), 0);
    // Realloc has released the old 10-byte block itself, so one block remains and freeing the
    // result is all the cleanup needed.
    EXPECT_EQ(over->GetBlockCount(), 1u);
    over->Free(request.result, MemFreeKind_Pool);
}

using GuardPoolDeathTest = testing::Test;

// The alias gives these tests a suite name ending in DeathTest, and GoogleTest runs such suites
// ahead of the others.
TEST_F(GuardPoolDeathTest, WritingPastAnOverWriteBlockFaults)
{
    // The threadsafe style starts the test binary afresh and runs this test again up to the death
    // statement, so the pool and its block are built anew in the child. A plain fork could inherit
    // locks held by threads that do not exist in the copy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PoolPtr over(new MMPoolVM("GuardDeathOver", true));
    auto* p = static_cast<volatile char*>(Alloc(over.get(), 100));
    // Writing the last byte first shows that the block is usable to its very end, so the death
    // below comes from crossing it by one byte.
    p[99] = 1;
    EXPECT_DEATH(p[100] = 1, "");
}

TEST_F(GuardPoolDeathTest, WritingBeforeAnUnderWriteBlockFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PoolPtr under(new MMPoolVM("GuardDeathUnder", false));
    auto* p = static_cast<volatile char*>(Alloc(under.get(), 5000));
    // The page in front of a block this large can be read, since its header is read there in an
    // earlier test, but writing its last byte must fault.
    p[0] = 1;
    EXPECT_DEATH(p[-1] = 1, "");
}

TEST_F(GuardPoolDeathTest, ReadingASmallBlockAfterItsFreeFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PoolPtr over(new MMPoolVM("GuardDeathFreed", true));
    // The volatile pointer keeps the compiler from dropping the read below, whose value is
    // discarded.
    auto* p = static_cast<volatile char*>(Alloc(over.get(), 100));
    {
        MemLibraryScope lock;
        over->Free(const_cast<char*>(p), MemFreeKind_Pool);
    }
    EXPECT_DEATH((void)p[0], "");
}

namespace
{
// Whether any page of [p, p + bytes) is mapped.
bool Mapped(const void* p, size_t bytes)
{
    // Rounds down to a page start, because mincore accepts page-aligned addresses only. A range of
    // one byte thus tests the single page that holds it.
    const auto start = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(4095);
    for (uintptr_t page = start; page < reinterpret_cast<uintptr_t>(p) + bytes; page += 4096)
    {
        unsigned char resident;
        // mincore reports ENOMEM for an unmapped range. Any other failure counts as mapped, so an
        // unexpected error makes the shutdown test fail instead of passing unnoticed. The error
        // number is read only after a failed call.
        if (mincore(reinterpret_cast<void*>(page), 4096, &resident) == 0 || errno != ENOMEM)
            return true;
    }
    return false;
}
} // namespace

TEST_F(GuardPoolDeathTest, ShutdownReleasesTheGuardSlabsAndTheCallStackTable)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // MemShutdown ends the library for the whole process, so it runs in a child whose exit code
    // carries the result. The guard slab is expected to stay mapped after its pool is gone and to
    // vanish only with the shutdown. If no stack was recorded the pointer is null and the stack
    // checks are skipped. _exit leaves without running static destructors on top of a library
    // already shut down.
    EXPECT_EXIT(
        {
            PoolPtr over(new MMPoolVM("GuardShutdown", true));
            void* small = Alloc(over.get(), 100);
            PoolPtr info(new MMPoolInfo(MMPoolHeap::Create("StatsShutdown", 0, 0)));
            void* recorded = Alloc(info.get(), 24);
            const u32 index = static_cast<MMPoolInfo*>(info.get())->Find(recorded)->stackIndex;
            const uintptr_t* stack = MMPoolInfo::GetStack(index);
            {
                MemLibraryScope lock;
                over->Free(small, MemFreeKind_Pool);
                info->Free(recorded, MemFreeKind_Pool);
            }
            over.reset();
            info.reset();
            const bool before = Mapped(small, 1) && (!stack || Mapped(stack, 1));
            const u32 slabsBefore = MMPoolVM::GetTotals().slabs;
            MemShutdown();
            const bool after = Mapped(small, MMPoolVM::SlotBytes) || (stack && Mapped(stack, 1));
            _exit(before && slabsBefore > 0 && !after && MMPoolVM::GetTotals().slabs == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// ---- statistics pools --------------------------------------------------------------------------

TEST(StatisticsPool, RecordsEveryLiveBlockWithSizeKindAndSerial)
{
    PoolPtr info(new MMPoolInfo(MMPoolHeap::Create("Stats", 0, 0)));
    auto* stats = static_cast<MMPoolInfo*>(info.get());
    void* a = Alloc(stats, 100);
    void* b = Alloc(stats, 300 * 1024 * 1024 / 2, MemKind_Malloc); // past the old 28-bit size field
    ASSERT_NE(b, nullptr);
    const MMPoolInfo::Record* ra = stats->Find(a);
    const MMPoolInfo::Record* rb = stats->Find(b);
    ASSERT_NE(ra, nullptr);
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(ra->size, 100u);
    EXPECT_EQ(ra->kind, MemKind_Pool);
    EXPECT_EQ(rb->size, 300u * 1024 * 1024 / 2);
    EXPECT_EQ(rb->kind, MemKind_Malloc);
    EXPECT_EQ(stats->GetRecordCount(), 2u);
    EXPECT_TRUE(stats->OwnsBlock({reinterpret_cast<uintptr_t>(a), 100, ra->serial}));
    // The address and size match but the serial does not, so the pool must refuse. This is how a
    // description of a freed block is told apart from a later block at the same address.
    EXPECT_FALSE(stats->OwnsBlock({reinterpret_cast<uintptr_t>(a), 100, ra->serial + 1000}));
    MemLibraryScope lock;
    EXPECT_GE(stats->GetBytesInUse(), 100u + 300u * 1024 * 1024 / 2);
    stats->Free(a, MemFreeKind_Pool);
    stats->Free(b, MemFreeKind_Free);
    EXPECT_EQ(stats->GetRecordCount(), 0u);
    EXPECT_EQ(stats->Find(a), nullptr);
}

TEST(StatisticsPool, AFreeThatDoesNotPairWithItsAllocationIsATrap)
{
    PoolPtr info(new MMPoolInfo(MMPoolHeap::Create("StatsPairs", 0, 0)));
    test::TrapCounter traps;
    void* p = Alloc(info.get(), 16, MemKind_Malloc);
    {
        MemLibraryScope lock;
        info->Free(p, MemFreeKind_Pool); // kind 2 pairs with 12, not 14
    }
    EXPECT_EQ(traps.Count(), 1u);
    // The refused free leaves the block recorded and alive, which is why the matching free below
    // can still succeed.
    EXPECT_EQ(Blocks(info.get()), 1u);
    int unknown = 0;
    {
        MemLibraryScope lock;
        // The address of a local variable has no record, so this free adds the second trap. The
        // correct free after it adds none.
        info->Free(&unknown, MemFreeKind_Free); // never recorded
        info->Free(p, MemFreeKind_Free);
    }
    EXPECT_EQ(traps.Count(), 2u);
    EXPECT_EQ(Blocks(info.get()), 0u);
    // The index is the allocation kind and the value the free kind that must go with it. Kinds 2
    // and 3 share 12, kinds 5 and 6 share 14, and kind 8, outside the table, gives 0.
    constexpr u32 pairs[] = {10, 11, 12, 12, 13, 14, 14, 15};
    for (u32 kind = 0; kind < 8; ++kind)
        EXPECT_EQ(MMPoolInfo::PairedFreeKind(kind), pairs[kind]);
    EXPECT_EQ(MMPoolInfo::PairedFreeKind(8), 0u);
}

TEST(StatisticsPool, TableGrowsWhenSparesRunOutAndKeepsEveryRecord)
{
    test::ScopedCommandLine commandLine("core_tests notrace");
    PoolPtr info(new MMPoolInfo(new MMPoolTracking("StatsGrow", 0)));
    auto* stats = static_cast<MMPoolInfo*>(info.get());
    std::vector<void*> blocks;
    // The loop ends as soon as the table has grown past 97,151 buckets. The limit of a million
    // blocks stops it if growth never happens, and the check below then fails.
    while (stats->GetBucketCount() <= 97151 && blocks.size() < 1000000)
        blocks.push_back(Alloc(stats, 8));
    EXPECT_EQ(stats->GetBucketCount(), 180503u);
    // Finding every block after the growth shows that no record was lost when the buckets changed.
    // ASSERT stops at the first miss instead of reporting each one.
    for (void* p : blocks)
        ASSERT_NE(stats->Find(p), nullptr);
    MemLibraryScope lock;
    for (void* p : blocks)
        stats->Free(p, MemFreeKind_Pool);
    EXPECT_EQ(stats->GetRecordCount(), 0u);
}

// Both blocks from one call site: an optimiser that unrolled the loop would make two.
[[gnu::noinline]] void AllocAtOneSite(MMPoolBase* pool, void** blocks, int count)
{
#pragma GCC unroll 1
    for (int i = 0; i < count; ++i)
        blocks[i] = Alloc(pool, 24);
}

TEST(StatisticsPool, CapturesTheCallStackOnceForRepeatedSites)
{
    PoolPtr info(new MMPoolInfo(MMPoolHeap::Create("StatsStacks", 0, 0)));
    auto* stats = static_cast<MMPoolInfo*>(info.get());
    void* blocks[2];
    AllocAtOneSite(stats, blocks, 2);
    const u32 index = stats->Find(blocks[0])->stackIndex;
    // Both allocations come from the same call in the same loop, so their stacks are equal and
    // must share one table entry instead of being stored twice.
    EXPECT_EQ(stats->Find(blocks[1])->stackIndex, index);
    // Index 0 means that no stack was recorded, so the table is consulted just for other values.
    if (index)
    {
        EXPECT_NE(MMPoolInfo::GetStack(index)[0], 0u);
    }
    MemLibraryScope lock;
    for (void* p : blocks)
        stats->Free(p, MemFreeKind_Pool);
}

TEST(StatisticsPool, DestructionReportsItsMaxima)
{
    std::vector<std::string> lines;
    // The output function is a plain function pointer, so its lambda can capture nothing and
    // reaches the local vector through this static pointer. The previous function must be restored
    // before the vector goes out of scope.
    static std::vector<std::string>* s_lines;
    s_lines = &lines;
    const MemOutputFunction previous =
        MemSetOutputFunction([](const char* text) { s_lines->emplace_back(text); });
    {
        PoolPtr info(new MMPoolInfo(MMPoolHeap::Create("StatsReport", 0, 0)));
        void* p = Alloc(info.get(), 1000);
        // Declared after the pool, the lock is released first when the scope closes. The pool is
        // destroyed next and writes its report while the recording function is still installed.
        MemLibraryScope lock;
        info->Free(p, MemFreeKind_Pool);
    }
    MemSetOutputFunction(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "MemoryLib: (INFO) : Pool StatsReport, max alloc 1, max memory 1000\n");
}

TEST(StatisticsPool, SnapshotsCopyTheLiveRecordsForIteratorsToWalk)
{
    PoolPtr info(new MMPoolInfo(MMPoolHeap::Create("StatsSnapshot", 0, 0)));
    auto* stats = static_cast<MMPoolInfo*>(info.get());
    void* a = Alloc(stats, 40);
    // Freed before the snapshot is taken, this block leaves a gap in the serials and must not
    // appear among the entries.
    void* gone = Alloc(stats, 50);
    void* b = Alloc(stats, 60, MemKind_Malloc);
    {
        MemLibraryScope lock;
        stats->Free(gone, MemFreeKind_Pool);
    }
    MemSnapshot* snapshot = MemTakeSnapshot(stats);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->tag, 0x53484F54u);
    EXPECT_STREQ(snapshot->poolName, "StatsSnapshot");
    EXPECT_EQ(snapshot->count, 2u);

    // Two iterators walk the same entries, in allocation order, independently.
    MemSnapshotIterator* first = MemSnapshotOpen(snapshot);
    MemSnapshotIterator* second = MemSnapshotOpen(snapshot);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->tag, 0x49544552u);
    EXPECT_EQ(snapshot->openIterators, 2u);
    const MemSnapshotEntry* ea = MemSnapshotNext(first);
    const MemSnapshotEntry* eb = MemSnapshotNext(first);
    ASSERT_NE(ea, nullptr);
    ASSERT_NE(eb, nullptr);
    EXPECT_EQ(MemSnapshotNext(first), nullptr);
    // The second iterator returns the very same entry pointer, so entries are handed out from the
    // snapshot itself. They must not be used once the snapshot is freed.
    EXPECT_EQ(MemSnapshotNext(second), ea);
    EXPECT_EQ(ea->address, reinterpret_cast<uintptr_t>(a));
    EXPECT_EQ(ea->size, 40u);
    EXPECT_EQ(ea->kind, MemKind_Pool);
    EXPECT_EQ(ea->serial, stats->Find(a)->serial);
    EXPECT_EQ(eb->address, reinterpret_cast<uintptr_t>(b));
    EXPECT_EQ(eb->size, 60u);
    EXPECT_EQ(eb->kind, MemKind_Malloc);
    EXPECT_LT(ea->serial, eb->serial);
    if (const u32 index = stats->Find(a)->stackIndex)
    {
        EXPECT_EQ(memcmp(ea->frames, MMPoolInfo::GetStack(index), sizeof ea->frames), 0);
    }

    // An entry tells the pool which block it describes: live until it is freed.
    const auto& block = *reinterpret_cast<const BlockDescription*>(eb);
    // The cast relies on an entry beginning with the fields of a BlockDescription, which are
    // address, size and serial in that order.
    EXPECT_TRUE(stats->OwnsBlock(block));
    {
        MemLibraryScope lock;
        stats->Free(b, MemFreeKind_Free);
    }
    // The snapshot still lists the block, since it is a copy, but the pool no longer owns it. An
    // entry has to be checked against the pool before its address is used.
    EXPECT_FALSE(stats->OwnsBlock(block));

    // The snapshot stays while an iterator is open.
    {
        test::TrapCounter traps;
        MemSnapshotClose(first);
        // One iterator is closed and the other still open, so the request is refused with a trap,
        // and the snapshot's contents stay intact for the remaining iterator.
        EXPECT_FALSE(MemFreeSnapshot(snapshot));
        EXPECT_EQ(traps.Count(), 1u);
        EXPECT_EQ(snapshot->count, 2u);
    }
    MemSnapshotClose(second);
    EXPECT_EQ(snapshot->openIterators, 0u);
    EXPECT_TRUE(MemFreeSnapshot(snapshot));
    MemLibraryScope lock;
    stats->Free(a, MemFreeKind_Pool);
}

TEST(StatisticsPool, OnlyStatisticsPoolsGiveSnapshotsAndOnlySnapshotsAreWalked)
{
    PoolPtr heap(MMPoolHeap::Create("NotStats", 0, 0));
    EXPECT_EQ(MemTakeSnapshot(heap.get()), nullptr);
    EXPECT_EQ(MemTakeSnapshot(nullptr), nullptr);
    PoolPtr info(new MMPoolInfo(MMPoolHeap::Create("StatsEmpty", 0, 0)));
    MemSnapshot* empty = MemTakeSnapshot(info.get());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count, 0u);
    MemSnapshotIterator* it = MemSnapshotOpen(empty);
    // An empty snapshot can still be opened, and its iterator ends at the first step.
    EXPECT_EQ(MemSnapshotNext(it), nullptr);
    MemSnapshotClose(it);
    // The counter starts after the two null results above, so the three traps expected below
    // belong to the false snapshot and the false iterator alone.
    test::TrapCounter traps;
    // A zeroed structure lacks the tag of a real snapshot, so opening and freeing it must both be
    // refused. The iterator below is rejected in the same manner.
    MemSnapshot fake{};
    EXPECT_EQ(MemSnapshotOpen(&fake), nullptr);
    EXPECT_FALSE(MemFreeSnapshot(&fake));
    MemSnapshotIterator fakeIterator{};
    EXPECT_EQ(MemSnapshotNext(&fakeIterator), nullptr);
    EXPECT_EQ(traps.Count(), 3u);
    EXPECT_TRUE(MemFreeSnapshot(empty));
}

// ---- thread caches of heap pools ---------------------------------------------------------------

TEST(HeapPoolCaches, CountsStayExactAcrossThreadsThatFreeEachOthersBlocks)
{
    MemNamedPool pool("CachedAcrossThreads");
    constexpr int Threads = 4, PerThread = 500;
    std::vector<std::vector<void*>> made(Threads);
    // Both latches count the four workers and the main thread. The first holds everyone until all
    // blocks exist, and the second holds the workers until the totals are read, so the counts are
    // taken while the workers and their caches are still alive.
    std::latch allocated(Threads + 1), checked(Threads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < PerThread; ++i)
                    made[t].push_back(MemPoolAlloc(pool, u32(16 + (i % 40) * 8)));
                allocated.arrive_and_wait();
                checked.arrive_and_wait();
                // Each thread frees its neighbour's blocks.
                for (void* p : made[(t + 1) % Threads])
                    MemPoolFree(pool, p);
            });
    allocated.arrive_and_wait();
    u64 expected = 0;
    for (int i = 0; i < PerThread; ++i)
        expected += 16 + (i % 40) * 8;
    u32 bytes = 0, max = 0;
    MemGetPoolStats(pool, &bytes, &max);
    // One thread's 500 sizes add up to 8,000 + 76,400 = 84,400 bytes, so four threads must show
    // 337,600, whatever their caches hold at that moment.
    EXPECT_EQ(bytes, u32(expected * Threads));
    EXPECT_EQ(Blocks(pool), u32(Threads * PerThread));
    EXPECT_GE(max, bytes);
    checked.arrive_and_wait();
    for (std::thread& t : threads)
        t.join();
    MemGetPoolStats(pool, &bytes, &max);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(Blocks(pool), 0u);
    test::TrapCounter traps;
    MemPoolValidate(pool);
    EXPECT_EQ(traps.Count(), 0u);
}

TEST(HeapPoolCaches, ADoubleFreeIsStillCaught)
{
    MemNamedPool pool("CachedDoubleFree");
    void* p = MemPoolAlloc(pool, 40);
    MemPoolFree(pool, p);
    // Counting starts after the valid free, so the single trap belongs to the second one. That
    // free must not lower the block count below zero either.
    test::TrapCounter traps;
    MemPoolFree(pool, p);
    EXPECT_EQ(traps.Count(), 1u);
    EXPECT_EQ(Blocks(pool), 0u);
}

TEST(HeapPoolCaches, ResetAndDestructionLeaveNoThreadHoldingTheirBlocks)
{
    // The main thread outlives each round's pool. If its cache kept a block of a destroyed pool,
    // the next pool of the same name could be handed that block or show a wrong count.
    for (int round = 0; round < 3; ++round)
    {
        MemNamedPool pool("CachedReset");
        void* p = MemPoolAlloc(pool, 24);
        MemPoolFree(pool, p);
        p = MemPoolAlloc(pool, 24);
        EXPECT_EQ(Blocks(pool), 1u);
        MemPoolFree(pool, p);
    }
    MemNamedPool pool("CachedReset2");
    // Leaves a freed block behind for this thread to reuse. Unless the reset empties the cache as
    // well, the allocation below could be served from it and return a block of a reset pool.
    MemPoolFree(pool, MemPoolAlloc(pool, 24));
    MemPoolReset(pool);
    test::TrapCounter traps;
    EXPECT_EQ(MemPoolAlloc(pool, 24), nullptr); // a reset heap pool allocates no more
    EXPECT_EQ(traps.Count(), 1u);
}

// ---- large blocks of heap pools ----------------------------------------------------------------

namespace
{
// A heap pool with thread caches (the library's direct path) and one reached through the pool
// interface under the library lock, both over mapped memory whatever the build.
struct LargePools
{
    MMPoolHeap* cached = MMPoolHeap::Create("LargeCached", 0, 0, MemHeap::Source::Arena);
    MMPoolHeap* plain = new MMPoolHeap("LargePlain", 0, 0, MemHeap::Source::Arena);
    ~LargePools()
    {
        cached->DeleteThis();
        plain->DeleteThis();
    }
    std::vector<MMPoolHeap*> All() const { return {cached, plain}; }
};

u32 BytesInUse(MMPoolBase* pool)
{
    u32 bytes = 0;
    MemGetPoolStats(pool, &bytes, nullptr);
    return bytes;
}

u64 Footprint(MMPoolHeap* pool)
{
    // The footprint includes memory kept after a free, unlike the bytes in use, so it shows
    // whether Compact really gave something back.
    MemLibraryScope lock;
    return pool->GetHeap()->GetFootprint();
}

// The freed block `p` freed again traps, as do asking its size and resizing it; the pool holds
// nothing, and stays valid.
void ExpectASecondFreeToTrap(MMPoolBase* pool, void* p)
{
    test::TrapCounter traps;
    MemPoolFree(pool, p);
    EXPECT_EQ(traps.Count(), 1u);
    // Asking for the size and resizing are counted together: they return 0 and null and add one
    // trap between them.
    EXPECT_EQ(MemPoolGetSize(pool, p), 0u);
    EXPECT_EQ(MemPoolRealloc(pool, p, 100), nullptr);
    EXPECT_EQ(traps.Count(), 2u);
    EXPECT_EQ(Blocks(pool), 0u);
    EXPECT_EQ(BytesInUse(pool), 0u);
    MemPoolValidate(pool);
    EXPECT_EQ(traps.Count(), 2u);
}

// Sizes a thread's cache holds (64 KiB, 1 MiB) and one only the heap keeps (3 MiB).
constexpr u32 s_largeSizes[] = {64 << 10, 1 << 20, 3 << 20};
} // namespace

TEST(HeapPoolLargeBlocks, AReusedBlockIsFilledAnewAndCountedExactly)
{
    LargePools pools;
    for (MMPoolHeap* pool : pools.All())
        for (u32 size : s_largeSizes)
        {
            auto* old = static_cast<unsigned char*>(MemPoolAlloc(pool, size));
            ASSERT_NE(old, nullptr);
            // Marks the old contents, so that the second allocation can show which bytes were
            // filled anew.
            memset(old, 0x11, size);
            MemPoolFree(pool, old);
            EXPECT_EQ(BytesInUse(pool), 0u);
            EXPECT_EQ(Blocks(pool), 0u);
            // Three bytes short: the fill covers whole words only, so the last three keep what the
            // block held before, which shows that the mapping was reused and not made anew.
            const u32 again = size - 3;
            auto* p = static_cast<unsigned char*>(MemPoolAlloc(pool, again));
            ASSERT_EQ(p, old) << pool->GetName() << " " << size;
            for (u32 i = 0; i + 4 <= again; i += 4)
                ASSERT_EQ(p[i] & p[i + 1] & p[i + 2] & p[i + 3], 0xFE) << size << " byte " << i;
            // For 64 KiB the second request is 65,533 bytes, which hold 16,383 whole words or
            // 65,532 bytes. The byte at index 65,532 therefore still has the old mark.
            EXPECT_EQ(p[again - 1], 0x11) << size;
            EXPECT_EQ(BytesInUse(pool), again) << size;
            EXPECT_EQ(Blocks(pool), 1u) << size;
            EXPECT_EQ(MemPoolGetSize(pool, p), again) << size;
            u32 max = 0;
            MemGetPoolStats(pool, nullptr, &max);
            // The peak comes from the first allocation, which was three bytes larger than the one
            // now alive.
            EXPECT_GE(max, size) << size;
            MemPoolFree(pool, p);
            EXPECT_EQ(BytesInUse(pool), 0u) << size;
            EXPECT_EQ(Blocks(pool), 0u) << size;
        }
}

TEST(HeapPoolLargeBlocks, FreeingAKeptBlockAgainTraps)
{
    LargePools pools;
    for (MMPoolHeap* pool : pools.All())
        for (u32 size : s_largeSizes)
        {
            void* p = MemPoolAlloc(pool, size);
            MemPoolFree(pool, p);
            test::TrapCounter traps;
            MemPoolFree(pool, p);
            // The freed mapping is still held by the thread or the heap, so the second free
            // touches memory that exists and has to be recognised by its state, not by a fault.
            EXPECT_EQ(traps.Count(), 1u) << pool->GetName() << " " << size;
            EXPECT_EQ(Blocks(pool), 0u);
            EXPECT_EQ(BytesInUse(pool), 0u);
        }
}

TEST(HeapPoolLargeBlocks, FreeingABlockAgainTrapsWhereverItsMemoryWent)
{
    // The kept limit is shared by all heaps, so the destructor puts it back on every way out,
    // including the early return of a failed ASSERT.
    struct RestoreLimit
    {
        ~RestoreLimit() { MemHeap::SetKeptLimit(MemHeap::KeptLargeBytes); }
    } restore;
    enum class After
    {
        Kept,     // the heap (or the thread) keeps the mapping
        Compact,  // everything kept went back to the system
        PastBound // the block was above what the heap keeps, so it went back at once
    };
    LargePools pools;
    // A pool as components make it: over the C runtime in sanitizer builds, mapped otherwise.
    MemNamedPool named("LargeDoubleFree");
    std::vector<MMPoolBase*> all = {pools.cached, pools.plain, named};
    for (MMPoolBase* pool : all)
        for (After after : {After::Kept, After::Compact, After::PastBound})
            for (u32 size : s_largeSizes)
            {
                // Half the block's size is too low a limit for the block to be kept: 32 KiB for
                // the 64 KiB one. The limit is set again on each pass, so a lowered value does not
                // leak into the next case.
                MemHeap::SetKeptLimit(after == After::PastBound ? size / 2 : MemHeap::KeptLargeBytes);
                void* p = MemPoolAlloc(pool, size);
                ASSERT_NE(p, nullptr);
                MemPoolFree(pool, p);
                if (after == After::Compact)
                {
                    MemLibraryScope lock;
                    pool->Compact();
                }
                // The checks are made inside a shared helper, so the trace adds the pool, the case
                // number and the size to any failure reported there.
                SCOPED_TRACE(std::string(pool->GetName()) + " " + std::to_string(int(after)) + " " +
                             std::to_string(size));
                ExpectASecondFreeToTrap(pool, p);
            }
}

TEST(HeapPoolSmallBlocks, FreeingABlockAgainTrapsAfterCompactGaveItsSpanBack)
{
    LargePools pools;
    MemNamedPool named("SmallDoubleFree");
    std::vector<MMPoolBase*> all = {pools.cached, pools.plain, named};
    // A size a thread's cache holds, and sizes only the heap serves.
    for (MMPoolBase* pool : all)
        for (u32 size : {40u, 4000u, 30000u})
        {
            // Freed on a thread that then ends, so that even a block its cache held is back in its
            // span, which Compact then gives back.
            void* p = nullptr;
            std::thread(
                [&]
                {
                    p = MemPoolAlloc(pool, size);
                    MemPoolFree(pool, p);
                })
                .join();
            // The check stands outside the lambda because a failed ASSERT returns only from the
            // function it is in, and there it would end the thread but not the test.
            ASSERT_NE(p, nullptr);
            {
                MemLibraryScope lock;
                pool->Compact();
            }
            // The third pool is left out because it may lie over the C runtime, where the
            // footprint of mapped spans says nothing about it.
            if (pool == pools.cached || pool == pools.plain)
            {
                EXPECT_EQ(Footprint(static_cast<MMPoolHeap*>(pool)), 0u);
            }
            SCOPED_TRACE(std::string(pool->GetName()) + " " + std::to_string(size));
            ExpectASecondFreeToTrap(pool, p);
            // The span's addresses serve the next blocks again (on a thread that ends, so that no
            // cache keeps its span from the next Compact).
            std::thread(
                [&]
                {
                    void* next = MemPoolAlloc(pool, size);
                    EXPECT_NE(next, nullptr);
                    MemPoolFree(pool, next);
                })
                .join();
        }
}

TEST(HeapPoolLargeBlocks, AThreadThatOnlyAsksForLargeBlocksHoldsTheOneItFreed)
{
    LargePools pools;
    // A new thread starts without a cache for this pool, and it asks for nothing but a large
    // block, so no small allocation has prepared the cache beforehand.
    std::thread(
        [&pools]
        {
            MMPoolHeap* pool = pools.cached;
            void* p = MemPoolAlloc(pool, 1 << 20);
            MemPoolFree(pool, p);
            {
                MemLibraryScope lock;
                EXPECT_EQ(pool->GetHeap()->GetKeptBytes(), 0u); // the thread holds it, not the heap
            }
            EXPECT_EQ(MemPoolAlloc(pool, 1 << 20), p);
            EXPECT_EQ(BytesInUse(pool), 1u << 20);
            MemPoolFree(pool, p);
            EXPECT_EQ(Blocks(pool), 0u);
        })
        .join();
    // The thread's end gave the block back.
    MemLibraryScope lock;
    // The heap kept nothing while the thread ran, so kept bytes above zero can only have come from
    // the thread's end.
    EXPECT_GT(pools.cached->GetHeap()->GetKeptBytes(), 0u);
    EXPECT_EQ(pools.cached->GetBlockCount(), 0u);
}

TEST(HeapPoolLargeBlocks, CompactReturnsWhatTheHeapAndTheThreadsKeep)
{
    LargePools pools;
    for (MMPoolHeap* pool : pools.All())
    {
        void* live = MemPoolAlloc(pool, 200000);
        // The baseline includes the live block, so returning to exactly this value shows that
        // Compact released everything that was kept and nothing still in use.
        const u64 before = Footprint(pool);
        for (u32 size : s_largeSizes)
            MemPoolFree(pool, MemPoolAlloc(pool, size));
        // The three freed sizes add up to 4,259,840 bytes, just above the 4,194,304 of the bound,
        // so the footprint must still cover them after the frees.
        EXPECT_GT(Footprint(pool), before + (4u << 20)) << pool->GetName();
        {
            MemLibraryScope lock;
            pool->Compact();
        }
        EXPECT_EQ(Footprint(pool), before) << pool->GetName();
        EXPECT_EQ(BytesInUse(pool), 200000u);
        EXPECT_EQ(MemPoolGetSize(pool, live), 200000u);
        MemPoolFree(pool, live);
        test::TrapCounter traps;
        MemPoolValidate(pool);
        EXPECT_EQ(traps.Count(), 0u);
    }
}

TEST(HeapPoolLargeBlocks, AThreadsPeakOutlivesTheThread)
{
    LargePools pools;
    for (MMPoolHeap* pool : pools.All())
    {
        // The small blocks empty the batch the thread's cache took, so that its end flushes none.
        std::vector<void*> small;
        std::thread(
            [pool, &small]
            {
                for (u32 i = 0; i < MMPoolHeap::CacheBatch; ++i)
                    small.push_back(MemPoolAlloc(pool, 24));
                // The large block is allocated while all the small ones are alive and freed before
                // the thread ends, so the peak has already passed when the main thread looks.
                MemPoolFree(pool, MemPoolAlloc(pool, 1 << 20));
            })
            .join();
        for (void* p : small)
            MemPoolFree(pool, p);
        // Starting at 1 ensures that the zero expected below was really written by the call.
        u32 bytes = 1, max = 0;
        MemGetPoolStats(pool, &bytes, &max);
        EXPECT_EQ(bytes, 0u) << pool->GetName();
        // The peak is the 1,048,576 bytes of the large block plus 24 for each small one. It must
        // be handed over when the thread ends, because by then the current totals no longer show
        // it.
        EXPECT_EQ(max, (1u << 20) + 24 * MMPoolHeap::CacheBatch) << pool->GetName();
        MemLibraryScope lock;
        EXPECT_EQ(pool->GetMaxBlockCount(), MMPoolHeap::CacheBatch + 1) << pool->GetName();
    }
}
