/*
 * Exercises the memory library through its C-style calls, operator new, named pools and their
 * handles, statistics, locking and shutdown. The fixture tests run between two snapshots of the
 * listed pools, so a block left in a pool that outlives the test fails it in TearDown. Traps,
 * captured messages and allocation counters are measured over a scope, so the helper must exist
 * before the call it watches. Named pools end with their last handle or an explicit destroy, while
 * pools built with new are ended through DeleteThis. Shutdown is tried in a child process, because
 * the other tests still need the library.
 */
#include "core/Memory.h"
#include "core/Debug.h"
#include "core/MemoryPools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <latch>
#include <malloc.h>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Counts the library's breakpoint traps over a scope.
class TrapCount
{
public:
    // Only the starting count is kept and nothing is reset, so several counters can be alive at
    // once without disturbing each other.
    TrapCount() : m_start(dbGetTrapCount()) {}
    // Unsigned subtraction gives the right difference even if the library's count wraps around
    // between the two readings.
    u32 operator()() const { return dbGetTrapCount() - m_start; }

private:
    u32 m_start;
};

// Records the library's messages instead of sending them to the debugger output.
class OutputCapture
{
public:
    // The callback is a plain function pointer with no object argument, so the lines have to be
    // static. Captures therefore share one list: constructing a second one while the first is
    // alive would empty the first one's lines.
    OutputCapture() : m_previous(MemSetOutputFunction(&Record)) { s_lines.clear(); }
    // The lines' storage goes too: the tests check that the default pool holds no more after them.
    ~OutputCapture()
    {
        // The former function goes back first, so later messages no longer reach the list whose
        // storage is about to go.
        MemSetOutputFunction(m_previous);
        // clear() would keep the vector's capacity. Swapping with an empty temporary moves the
        // buffer into it, and the buffer is freed when the statement ends.
        std::vector<std::string>().swap(s_lines);
    }
    const std::vector<std::string>& Lines() const { return s_lines; }

private:
    // The text is copied into a string, so a line stays readable after the call that reported it.
    // The copy may itself allocate through operator new.
    static void Record(const char* text) { s_lines.emplace_back(text); }
    static std::vector<std::string> s_lines;
    MemOutputFunction m_previous;
};
std::vector<std::string> OutputCapture::s_lines;

// The totals cover everything allocated in the process so far, so tests compare two snapshots
// instead of expecting absolute values.
struct Counters
{
    u32 allocations, bytes;
    static Counters Now()
    {
        Counters c{};
        MemGetCounters(&c.allocations, &c.bytes);
        return c;
    }
};

// GetBlockCount is called on the pool object itself, so the library lock is taken around it here.
// The result describes the moment of the call; it is only steady once the threads using the pool
// have been joined.
u32 BlockCount(MMPoolBase* pool)
{
    MemLockLibrary();
    const u32 n = pool->GetBlockCount();
    MemUnlockLibrary();
    return n;
}

// A heap pool that remembers the kinds its requests carried.
class KindRecordingPool : public MMPoolHeap
{
public:
    KindRecordingPool() : MMPoolHeap("KindRecording", 0, 0, MemHeap::Source::Arena) {}
    void Alloc(AllocRequest& request) override
    {
        // The kind is noted before the base class serves the request, so a refused request leaves
        // its record too. Growing the vector goes through operator new, which re-enters the
        // library in the middle of this pool's operation but asks a different pool.
        kinds.push_back(request.kind);
        MMPoolHeap::Alloc(request);
    }
    void Realloc(AllocRequest& request, void* p) override
    {
        kinds.push_back(request.kind);
        MMPoolHeap::Realloc(request, p);
    }
    void Free(void* p, u32 freeKind) override
    {
        kinds.push_back(freeKind);
        MMPoolHeap::Free(p, freeKind);
    }
    std::vector<u32> kinds;
};

// The pools in the library's list, each with its bytes and blocks in use. Fixed storage: taking
// one allocates nothing, so it never counts itself.
struct PoolHoldings
{
    struct Entry
    {
        MMPoolBase* pool;
        u32 bytes, blocks;
        // The pool's address is part of the comparison, so one pool replaced by another with equal
        // figures still counts as a change.
        bool operator==(const Entry&) const = default;
    };
    static constexpr u32 MaxPools = 64;
    u32 count = 0;
    Entry entries[MaxPools] = {};

    static PoolHoldings Now()
    {
        PoolHoldings now;
        MMPoolBase* pools[MaxPools];
        now.count = MemGetPools(pools, MaxPools);
        for (u32 i = 0; i < now.count; ++i)
        {
            // The peak has to be received but is dropped: a test may raise it for good without
            // leaving any block behind, so it cannot be part of the comparison.
            u32 maxBytes = 0;
            now.entries[i].pool = pools[i];
            MemGetPoolStats(pools[i], &now.entries[i].bytes, &maxBytes);
            // The lock is taken for one pool at a time, not over the whole loop. The snapshot is
            // consistent as long as no other thread uses the pools, which is why tests join their
            // threads before they end.
            now.entries[i].blocks = BlockCount(pools[i]);
        }
        return now;
    }
    bool operator==(const PoolHoldings& other) const
    {
        // The counts are compared first, so std::equal never goes past the entries filled in on
        // either side. Order matters: the same pools listed in another order are unequal.
        return count == other.count && std::equal(entries, entries + count, other.entries);
    }
};

std::string Describe(const PoolHoldings& holdings)
{
    std::string text;
    for (u32 i = 0; i < holdings.count; ++i)
    {
        const PoolHoldings::Entry& e = holdings.entries[i];
        text += "pool " + std::to_string(i) + " \"" + MemGetPoolName(e.pool) +
                "\": " + std::to_string(e.bytes) + " bytes in " + std::to_string(e.blocks) + " blocks\n";
    }
    return text;
}
} // namespace

// Every pool a test of the library did not destroy holds after it what it held before it: the
// default pools are never destroyed, so a block left in one stays reachable for good and no leak
// checker sees it. Storage a test keeps on purpose past its end is released with it, so that the
// check holds in any order.
class PoolHoldingsCheck : public testing::Test
{
protected:
    // The fixture object is allocated before SetUp and freed after TearDown, so its own storage is
    // present in both snapshots and cancels out.
    void SetUp() override { m_before = PoolHoldings::Now(); }
    void TearDown() override
    {
        const PoolHoldings after = PoolHoldings::Now();
        // A failure's record is itself kept in the default pool; the test has failed anyway.
        if (HasFailure())
            return;
        // The streamed descriptions are built only when the comparison fails, so their strings
        // cost a passing test no allocation.
        EXPECT_TRUE(after == m_before) << "before the test:\n"
                                       << Describe(m_before) << "after it:\n"
                                       << Describe(after);
    }

private:
    PoolHoldings m_before;
};
// The two fixtures add nothing to the check; they exist as separate types because googletest names
// the suite after the fixture.
class Memory : public PoolHoldingsCheck
{
};
class MemoryPool : public PoolHoldingsCheck
{
};

// ---- the C runtime's forms -------------------------------------------------------------------

TEST_F(Memory, MallocZeroGivesAOneByteBlockAndFreeNullDoesNothing)
{
    TrapCount traps;
    // The C form raises a size of 0 to 1, whereas a heap pool asked directly for 0 bytes refuses
    // and traps.
    void* p = MemMalloc(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemMsize(p), 1u);
    MemFreeC(p);
    MemFreeC(nullptr);
    EXPECT_EQ(traps(), 0u);
}

TEST_F(Memory, NewBlocksAreFilledInWholeWordsOnly)
{
    // The tail of a 23-byte block keeps what its slot held before; the arena reuses the slot.
    MMPoolHeap* pool = new MMPoolHeap("FillWords", 0, 0, MemHeap::Source::Arena);
    // The first block is 24 bytes, one more than the second, so the whole tail of the later
    // 23-byte block has been marked with 0x11.
    auto* old = static_cast<unsigned char*>(MemPoolAlloc(pool, 24));
    memset(old, 0x11, 24);
    MemPoolFree(pool, old);
    auto* p = static_cast<unsigned char*>(MemPoolAlloc(pool, 23));
    // The rest depends on getting the same slot back: in another slot the tail would hold unknown
    // bytes.
    ASSERT_EQ(p, old);
    // 23 bytes hold five whole words, 5 x 4 = 20, so bytes 0 to 19 carry the fill and bytes 20 to
    // 22 keep the old 0x11.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(p[i], 0xFE) << i;
    for (int i = 20; i < 23; ++i)
        EXPECT_EQ(p[i], 0x11) << i;
    MemPoolFree(pool, p);
    pool->DeleteThis();
}

TEST_F(Memory, FillCoversEveryWholeWordAtEverySize)
{
    // Each size twice in one slot: first spoilt with 0x11, then allocated afresh (the free list's
    // link took the first word meanwhile). The direct heap path and the path through the pool
    // interface (a derived pool) fill alike.
    MMPoolHeap* plain = MMPoolHeap::Create("FillPlain", 0, 0, MemHeap::Source::Arena);
    auto* derived = new KindRecordingPool;
    for (MMPoolBase* pool : {static_cast<MMPoolBase*>(plain), static_cast<MMPoolBase*>(derived)})
        for (u32 size = 1; size <= 600; ++size)
        {
            auto* old = static_cast<unsigned char*>(MemPoolAlloc(pool, size));
            memset(old, 0x11, size);
            MemPoolFree(pool, old);
            auto* p = static_cast<unsigned char*>(MemPoolAlloc(pool, size));
            ASSERT_EQ(p, old) << size;
            // Clearing the low two bits rounds down to whole words: size 7 gives 4, size 11 gives
            // 8, and sizes 1 to 3 give 0, so no byte of theirs is filled.
            const u32 words = size & ~3u;
            for (u32 i = 0; i < size; ++i)
            {
                // Unfilled bytes inside the first pointer may hold the remains of the free list's
                // link, so they are compared with themselves and anything passes. With 8-byte
                // pointers, size 7 has bytes 0 to 3 as 0xFE and 4 to 6 open, while size 11 has 0
                // to 7 as 0xFE and 8 to 10 as 0x11.
                const int expected = i < words ? 0xFE : i >= sizeof(void*) ? 0x11 : p[i];
                ASSERT_EQ(p[i], expected) << "size " << size << " byte " << i;
            }
            MemPoolFree(pool, p);
        }
    plain->DeleteThis();
    derived->DeleteThis();
}

TEST_F(Memory, DefaultBlocksKeepSixteenByteAlignment)
{
    std::vector<void*> blocks;
    // Steps of 7 pass through every remainder modulo 16, so sizes that are not multiples of the
    // alignment are well covered. The blocks stay allocated until the end, so no size simply gets
    // the previous one's slot again.
    for (u32 size = 1; size <= 600; size += 7)
    {
        blocks.push_back(MemMalloc(size));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks.back()) % 16, 0u) << size;
        EXPECT_EQ(MemMsize(blocks.back()), size);
    }
    for (void* p : blocks)
        MemFreeC(p);
}

TEST_F(Memory, ReallocEdgeCases)
{
    TrapCount traps;
    // null with size 0: nothing at all.
    Counters before = Counters::Now();
    EXPECT_EQ(MemReallocC(nullptr, 0), nullptr);
    EXPECT_EQ(Counters::Now().allocations, before.allocations);

    // null with a size: a counted allocation of that size.
    auto* p = static_cast<char*>(MemReallocC(nullptr, 16));
    ASSERT_NE(p, nullptr);
    // Reallocating null counts as an allocation, unlike resizing an existing block, which leaves
    // the counters alone.
    EXPECT_EQ(Counters::Now().allocations, before.allocations + 1);
    EXPECT_EQ(MemMsize(p), 16u);
    memcpy(p, "0123456789abcdef", 16);

    // growing and shrinking keep the contents.
    p = static_cast<char*>(MemReallocC(p, 5000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemMsize(p), 5000u);
    EXPECT_EQ(memcmp(p, "0123456789abcdef", 16), 0);
    // Shrinking to 4 bytes leaves only the first four characters defined, so only those are
    // compared.
    p = static_cast<char*>(MemReallocC(p, 4));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memcmp(p, "0123", 4), 0);

    // size 0 frees and answers null.
    u32 blocks = BlockCount(MemGetDefaultPool());
    EXPECT_EQ(MemReallocC(p, 0), nullptr);
    EXPECT_EQ(BlockCount(MemGetDefaultPool()), blocks - 1);
    EXPECT_EQ(traps(), 0u);
}

TEST_F(Memory, ReallocThroughTheDefaultEntryNeedsKindThree)
{
    void* p = MemMalloc(10);
    TrapCount traps;
    // The wrong kind is refused with one trap and a null result, and the block is not touched. The
    // caller still owns p at its old size of 10 and has to free it.
    EXPECT_EQ(MemRealloc(p, 20, MemKind_Malloc), nullptr);
    EXPECT_EQ(traps(), 1u);
    EXPECT_EQ(MemMsize(p), 10u);
    MemFreeC(p);
}

TEST_F(Memory, CountersGrowWithAllocationsButNotReallocations)
{
    const Counters before = Counters::Now();
    void* a = MemMalloc(10);
    void* b = MemMalloc(10);
    void* c = MemMalloc(10);
    a = MemReallocC(a, 100);
    const Counters after = Counters::Now();
    // Three allocations of 10 bytes make 3 and 30. Growing a to 100 bytes in between adds neither
    // a count nor the extra 90 bytes.
    EXPECT_EQ(after.allocations - before.allocations, 3u);
    EXPECT_EQ(after.bytes - before.bytes, 30u);
    MemFreeC(a);
    MemFreeC(b);
    MemFreeC(c);
}

TEST_F(Memory, CallocZeroesAndRecallocZeroesTheGrownBytes)
{
    auto* p = static_cast<unsigned char*>(MemCalloc(10, 8));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemMsize(p), 80u);
    for (int i = 0; i < 80; ++i)
        ASSERT_EQ(p[i], 0) << i;
    // A non-zero pattern separates the two halves of the check: bytes 0 to 79 must keep 0xAB, and
    // bytes 80 to 319 of the 40 x 8 = 320 must be zero, although new blocks are otherwise filled
    // with 0xFE.
    memset(p, 0xAB, 80);
    p = static_cast<unsigned char*>(MemRecalloc(p, 40, 8));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 320; ++i)
        ASSERT_EQ(p[i], i < 80 ? 0xAB : 0) << i;
    MemFreeC(p);
}

TEST_F(Memory, OversizedRequestsAreRefusedBeforeNarrowing)
{
    // Each of these would be a small request once cut to 32 bits.
    const size_t over = (size_t(1) << 32) + 16;
    struct Case
    {
        const char* what;
        void* (*call)();
    };
    // The lambdas must capture nothing to convert to plain function pointers; a static variable
    // can be used inside them without a capture.
    static void* s_block;
    s_block = MemMalloc(32);
    // Cut to 32 bits, 2^32 + 16 would become 16, 2^31 x 4 and 2^30 x 8 would become 0, and
    // 0x80000001 x 2 would become 2. The SIZE_MAX / 2 case goes further, since its product no
    // longer fits size_t either.
    const Case cases[] = {
        {"malloc", [] { return MemMalloc((size_t(1) << 32) + 16); }},
        {"realloc", [] { return MemReallocC(s_block, (size_t(1) << 32) + 16); }},
        {"calloc count x size", [] { return MemCalloc(size_t(1) << 31, 4); }},
        {"calloc overflowing size_t", [] { return MemCalloc(SIZE_MAX / 2, 4); }},
        {"recalloc", [] { return MemRecalloc(s_block, size_t(1) << 30, 8); }},
        {"STL count x size", [] { return MemAllocSTL(0x80000000u, 4); }},
        {"string count x size", [] { return MemAllocString(0x80000001u, 2); }},
    };
    for (const Case& c : cases)
    {
        // Sizes come from outside the program: refused and reported, never a trap.
        TrapCount traps;
        // A fresh capture for each case empties the list, so exactly one line must come from this
        // call alone. The ASSERT on the size also protects the access to element 0.
        OutputCapture output;
        errno = 0;
        EXPECT_EQ(c.call(), nullptr) << c.what;
        EXPECT_EQ(traps(), 0u) << c.what;
        ASSERT_EQ(output.Lines().size(), 1u) << c.what;
        EXPECT_NE(output.Lines()[0].find("bytes not served (larger than one block can be)"),
                  std::string::npos)
            << output.Lines()[0];
    }
    EXPECT_EQ(MemMsize(s_block), 32u); // the failed reallocations left it alone
    MemFreeC(s_block);
    // errno is cleared beforehand so that the ENOMEM read below must come from this one call and
    // not from a case in the loop.
    errno = 0;
    EXPECT_EQ(MemMalloc(over), nullptr);
    EXPECT_EQ(errno, ENOMEM);
}

TEST_F(Memory, StrdupCopiesAndRefusesNull)
{
    char* copy = MemStrdup("pool");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "pool");
    // Four letters and the terminating zero make 5 bytes.
    EXPECT_EQ(MemMsize(copy), 5u);
    MemFreeC(copy);
    TrapCount traps;
    EXPECT_EQ(MemStrdup(nullptr), nullptr);
    EXPECT_EQ(traps(), 1u);
}

TEST_F(Memory, StringAndContainerStorage)
{
    TrapCount traps;
    // A count of 0 is an ordinary request here: the answer is null without a trap. A character
    // width of 3 is a caller's mistake and does trap.
    EXPECT_EQ(MemAllocString(0, 1), nullptr);
    EXPECT_EQ(MemAllocSTL(0, 8), nullptr);
    EXPECT_EQ(traps(), 0u);
    EXPECT_EQ(MemAllocString(4, 3), nullptr); // only 8- and 16-bit characters
    EXPECT_EQ(traps(), 1u);

    void* text = MemAllocString(5, 2);
    ASSERT_NE(text, nullptr);
    MMPoolBase* pools[64];
    const u32 n = MemGetPools(pools, 64);
    ASSERT_GE(n, 2u);
    // The string pool is taken from the end of the pool list, where the library puts it after the
    // default pool. The name check below guards that assumption.
    MMPoolBase* strings = pools[n - 1];
    EXPECT_STREQ(MemGetPoolName(strings), "Strings");
    EXPECT_EQ(MemPoolGetSize(strings, text), 10u);
    MemFreeString(text);
    MemFreeString(nullptr);

    void* elements = MemAllocSTL(3, 24);
    // Container storage, 3 x 24 = 72 bytes, lies in the default pool, while strings have a pool of
    // their own. Each must therefore go back through its matching free call.
    EXPECT_EQ(MemPoolGetSize(MemGetDefaultPool(), elements), 72u);
    MemFreeSTL(elements);
}

TEST_F(Memory, OperatorNewGoesToTheDefaultPool)
{
    const Counters before = Counters::Now();
    // The volatile pointer makes the result count as used, so the allocation cannot be optimised
    // away together with its delete.
    void* volatile p = ::operator new(24);
    // The second snapshot is taken before any EXPECT line, so nothing the test framework might
    // allocate can slip into the exact difference.
    const Counters after = Counters::Now();
    EXPECT_EQ(after.allocations - before.allocations, 1u);
    EXPECT_EQ(after.bytes - before.bytes, 24u);
    EXPECT_EQ(MemPoolGetSize(MemGetDefaultPool(), p), 24u);
    ::operator delete(p);
}

TEST_F(Memory, AlignedNewHonoursTheAlignment)
{
    for (size_t align : {32u, 64u, 256u, 4096u})
    {
        void* p = ::operator new(100, std::align_val_t(align));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << align;
        // The size reported is the 100 bytes asked for; room spent on reaching the alignment does
        // not show in it.
        EXPECT_EQ(MemMsize(p), 100u);
        memset(p, 0x5A, 100);
        ::operator delete(p, std::align_val_t(align));
    }
    struct alignas(64) Wide
    {
        char bytes[64];
    };
    // A type aligned more strictly than plain new guarantees makes the compiler choose the aligned
    // forms of new[] and delete[], so this covers the array path.
    auto* w = new Wide[3];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 64, 0u);
    delete[] w;
}

TEST_F(Memory, OperatorNewThrowsWhenTheRequestIsRefused)
{
    TrapCount traps;
    OutputCapture output;
    // 5 x 2^32 is 21474836480, the number in the expected message. The throwing and the nothrow
    // form each report once, which makes the two lines counted below.
    EXPECT_THROW((void)::operator new(size_t(5) << 32), std::bad_alloc);
    EXPECT_EQ(::operator new(size_t(5) << 32, std::nothrow), nullptr);
    // A handler can only run when nothing traps first.
    EXPECT_EQ(traps(), 0u);
    ASSERT_EQ(output.Lines().size(), 2u);
    EXPECT_EQ(output.Lines()[0],
              "MemoryLib: (ERROR) : 21474836480 bytes not served (larger than one block can be)\n");
}

TEST_F(Memory, ConcurrentAllocationIsSerialised)
{
    MemNamedPool pool("ConcurrentPool");
    const Counters before = Counters::Now();
    constexpr int Threads = 4, Rounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back(
            [&pool, t]
            {
                for (int i = 0; i < Rounds; ++i)
                {
                    // Sizes here run from 16 to 255, shifted by one from thread to thread, so the
                    // memset of 16 bytes below fits even the smallest block.
                    void* a = MemPoolAlloc(pool, u32(16 + (i + t) % 240));
                    void* b = MemMalloc(size_t(16 + i % 200));
                    memset(a, t, 16);
                    MemPoolFree(pool, a);
                    MemFreeC(b);
                }
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(BlockCount(pool), 0u);
    // bytes starts at 1 so that a statistics call that wrote nothing would fail the check for 0.
    u32 bytes = 1, max = 0;
    MemGetPoolStats(pool, &bytes, &max);
    EXPECT_EQ(bytes, 0u);
    // Only a lower bound, 2 x 4 x 5000 = 40000: starting threads and growing the vector may
    // allocate through the library as well.
    EXPECT_GE(Counters::Now().allocations - before.allocations, u32(2 * Threads * Rounds));
    TrapCount traps;
    MemPoolValidate(pool);
    EXPECT_EQ(traps(), 0u);
}

TEST_F(Memory, CountersIncludeNoLockPools)
{
    // The last argument asks for a pool that works without the library lock. Its requests must
    // still reach the shared counters: 10 + 20 + 30 = 60 bytes in 3 allocations.
    MemNamedPool pool("CountedNoLock", MemPool_Heap, 0, 1);
    const Counters before = Counters::Now();
    void* a = MemPoolAlloc(pool, 10);
    void* b = MemPoolAlloc(pool, 20);
    void* c = MemPoolAlloc(pool, 30);
    const Counters after = Counters::Now();
    EXPECT_EQ(after.allocations - before.allocations, 3u);
    EXPECT_EQ(after.bytes - before.bytes, 60u);
    for (void* p : {a, b, c})
        MemPoolFree(pool, p);
}

TEST_F(Memory, CountersStayExactWithMoreThreadsThanCounterRecords)
{
    // Every thread counts into a record of its own while one is free, and into the shared pair
    // after that; all of them at once, past the number of records, and the totals still add up.
    constexpr int Threads = 160, Blocks = 3;
    // Each latch waits for the 160 workers and the main thread. The order is: pools created, first
    // snapshot, blocks allocated, second snapshot, blocks freed. Without these stops a snapshot
    // could fall in the middle of another thread's allocations, or threads could end early and
    // give their records back for reuse.
    std::latch created(Threads + 1), counted(Threads + 1), allocated(Threads + 1), finish(Threads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back(
            [&, t]
            {
                // Made directly, not through MemCreatePool: no name-table entry is used up.
                auto* pool = new MMPoolTracking("PerThread", 1);
                // The thread's first allocation sets up its per-thread state, which may itself
                // allocate (with malloc interposed, that is counted too): made before counting.
                MemPoolFree(pool, MemPoolAlloc(pool, 1));
                created.arrive_and_wait();
                counted.arrive_and_wait();
                // The array is on the stack so that keeping the pointers causes no counted
                // allocation between the snapshots.
                void* blocks[Blocks];
                for (void*& block : blocks)
                    block = MemPoolAlloc(pool, u32(t + 1));
                allocated.arrive_and_wait();
                finish.arrive_and_wait();
                for (void* block : blocks)
                    MemPoolFree(pool, block);
                pool->DeleteThis();
            });
    created.arrive_and_wait();
    const Counters before = Counters::Now();
    counted.arrive_and_wait();
    allocated.arrive_and_wait();
    const Counters after = Counters::Now();
    finish.arrive_and_wait();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(after.allocations - before.allocations, u32(Threads * Blocks));
    // Thread t asks three times for t + 1 bytes, so the sum is 3 x (1 + ... + 160) = 3 x 160 x 161
    // / 2 = 38640.
    EXPECT_EQ(after.bytes - before.bytes, u32(Blocks * Threads * (Threads + 1) / 2));
}

TEST_F(Memory, GivingBackTheLibraryLockWithoutHoldingItTraps)
{
    TrapCount traps;
    MemUnlockLibrary();
    EXPECT_EQ(traps(), 1u);
    void* p = MemMalloc(8); // the lock still works
    EXPECT_NE(p, nullptr);
    MemFreeC(p);
    // Still one trap: the stray unlock was refused without upsetting the allocation and the free
    // that followed.
    EXPECT_EQ(traps(), 1u);
}

#if defined(ES_INTERPOSE_MALLOC)
TEST_F(Memory, TheCRuntimeAllocatesThroughTheLibrary)
{
    const Counters before = Counters::Now();
    // Compilers know malloc and free and may remove an unused pair; the volatile pointer prevents
    // that.
    void* volatile p = malloc(40);
    EXPECT_EQ(Counters::Now().allocations - before.allocations, 1u);
    EXPECT_EQ(malloc_usable_size(p), 40u);
    free(p);
    void* aligned = nullptr;
    // posix_memalign returns its error code instead of setting errno, so 0 means success.
    ASSERT_EQ(posix_memalign(&aligned, 128, 10), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 128, 0u);
    free(aligned);
}
#endif

// ---- pools -----------------------------------------------------------------------------------

TEST_F(MemoryPool, NamesAreUniqueIgnoringCaseButDefaultMayBeReused)
{
    MemNamedPool foo("Foo");
    ASSERT_NE(foo.Get(), nullptr);
    TrapCount traps;
    EXPECT_EQ(MemCreatePool("FOO", MemPool_Heap, 0, 0), nullptr);
    EXPECT_EQ(traps(), 1u);
    EXPECT_EQ(MemCreatePool(nullptr, MemPool_Heap, 0, 0), nullptr);
    EXPECT_EQ(traps(), 2u);
    // The default pools are not in the created list.
    OutputCapture output;
    // Declared after the capture, this handle is destroyed before it, so the message about the
    // pool's end is recorded and not printed.
    MemNamedPool defaultAgain("Default");
    EXPECT_NE(defaultAgain.Get(), nullptr);
    EXPECT_NE(defaultAgain.Get(), MemGetDefaultPool());
    EXPECT_EQ(traps(), 2u);
}

TEST_F(MemoryPool, UnknownPoolTypeGivesNoPool)
{
    TrapCount traps;
    EXPECT_EQ(MemCreatePool("BadType", 9, 0, 0), nullptr);
    EXPECT_EQ(traps(), 1u);
    // Had the failed creation kept the name, this second attempt would be refused as a duplicate.
    MemNamedPool retry("BadType"); // nothing was registered under the name
    EXPECT_NE(retry.Get(), nullptr);
}

TEST_F(MemoryPool, LastHandleDestroysThePoolAndReportsLeaks)
{
    OutputCapture output;
    auto* first = new MemNamedPool("Foo");
    MMPoolBase* pool = first->Get();
    // Copying a handle adds another holder of the same pool; it creates no second pool.
    auto* second = new MemNamedPool(*first);
    EXPECT_EQ(second->Get(), pool);
    // The blocks are dropped on purpose, so that the report has exactly three leaks to name. They
    // vanish with their pool and do not upset the check in TearDown.
    for (int i = 0; i < 3; ++i)
        MemPoolAlloc(pool, 32);
    delete first;
    EXPECT_TRUE(output.Lines().empty());
    EXPECT_STREQ(MemGetPoolName(pool), "Foo");
    delete second;
    ASSERT_EQ(output.Lines().size(), 1u);
    EXPECT_EQ(output.Lines()[0], "MemoryLib: (INFO) : Pool Foo, Leaks detected (3)\n");
    // The pool is gone and the pointer dangles; it only serves as a key here, and the name lookup
    // answers with an empty string.
    EXPECT_STREQ(MemGetPoolName(pool), "");

    MemNamedPool clean("Clean");
    void* p = MemPoolAlloc(clean, 8);
    MemPoolFree(clean, p);
    // The pool is destroyed explicitly while its handle still exists. With no blocks left, the
    // report has the name alone, without the leak part.
    MemDestroyPool(clean);
    ASSERT_EQ(output.Lines().size(), 2u);
    EXPECT_EQ(output.Lines()[1], "MemoryLib: (INFO) : Pool Clean\n");
}

TEST_F(MemoryPool, AssignmentReleasesTheFormerPool)
{
    OutputCapture output;
    MemNamedPool a("AssignA");
    {
        MemNamedPool b("AssignB");
        // b was the only holder of AssignB, so the assignment destroys that pool at once, before
        // the scope ends.
        b = a;
        ASSERT_EQ(output.Lines().size(), 1u);
        EXPECT_EQ(output.Lines()[0], "MemoryLib: (INFO) : Pool AssignB\n");
        EXPECT_EQ(b.Get(), a.Get());
        MemNamedPool empty;
        // Taking over an empty handle releases b's share of AssignA, but a still holds the pool,
        // so no message appears.
        b = empty;
        EXPECT_EQ(b.Get(), nullptr);
        b = a;
    }
    EXPECT_EQ(output.Lines().size(), 1u); // a still holds AssignA
    EXPECT_STREQ(MemGetPoolName(a), "AssignA");
}

TEST_F(MemoryPool, BrokenHandleChainTraps)
{
    MemNamedPool a("Chain");
    MemNamedPool b(a);
    // A byte copy of b claims a as its predecessor, but a does not point back to it.
    alignas(MemNamedPool) unsigned char raw[sizeof(MemNamedPool)];
    // The copy lives in a raw byte array, so no destructor ever runs for it and it never tries to
    // leave the chain.
    memcpy(raw, &b, sizeof b);
    auto* forged = reinterpret_cast<MemNamedPool*>(raw);
    TrapCount traps;
    {
        MemNamedPool copy(*forged);
        EXPECT_GE(traps(), 1u);
    }
}

TEST_F(MemoryPool, HandlesThatNameNoPoolAreIgnored)
{
    alignas(16) unsigned char junk[64] = {};
    auto* fake = reinterpret_cast<MMPoolBase*>(junk);
    TrapCount traps;
    EXPECT_EQ(MemPoolAlloc(fake, 16), nullptr);
    EXPECT_EQ(MemPoolRealloc(fake, nullptr, 16), nullptr);
    MemPoolFree(fake, junk);
    EXPECT_EQ(MemPoolGetSize(fake, junk), 0u);
    MemPoolLock(fake);
    MemPoolReset(fake);
    // The start values of 7 show that both results are written as 0 even when the pool is not
    // recognised.
    u32 bytes = 7, max = 7;
    MemGetPoolStats(fake, &bytes, &max);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(max, 0u);
    MemDestroyPool(fake);
    EXPECT_EQ(MemPoolAlloc(nullptr, 16), nullptr);
    EXPECT_EQ(traps(), 0u);
    // The buffer must still be all zero: none of the calls may write through a handle that names
    // no pool.
    for (unsigned char c : junk)
        ASSERT_EQ(c, 0);
}

TEST_F(MemoryPool, DestroyingTwiceOrDefaultsDoesNothing)
{
    OutputCapture output;
    MMPoolBase* pool = MemCreatePool("Twice", MemPool_Heap, 0, 0);
    MemDestroyPool(pool);
    MemDestroyPool(pool); // not in the list any more: never looked at
    MemDestroyPool(MemGetDefaultPool());
    // One line in total: the repeated destroy and the attempt on the default pool report nothing.
    EXPECT_EQ(output.Lines().size(), 1u);
    void* still = MemPoolAlloc(MemGetDefaultPool(), 4);
    EXPECT_NE(still, nullptr);
    MemPoolFree(MemGetDefaultPool(), still);
}

TEST_F(MemoryPool, PoolListHasCreatedPoolsThenTheDefaults)
{
    MemNamedPool first("ListFirst");
    MemNamedPool second("ListSecond", MemPool_Tracking);
    const u32 count = MemGetPoolCount();
    // Four slots more than needed, so the returned number shows the length of the list and not
    // that of the array.
    std::vector<MMPoolBase*> pools(count + 4);
    ASSERT_EQ(MemGetPools(pools.data(), u32(pools.size())), count);
    ASSERT_GE(count, 4u);
    EXPECT_EQ(pools[count - 4], first.Get());
    EXPECT_EQ(pools[count - 3], second.Get());
    EXPECT_EQ(pools[count - 2], MemGetDefaultPool());
    EXPECT_STREQ(MemGetPoolName(pools[count - 1]), "Strings");
    EXPECT_EQ(MemGetPools(pools.data(), 1), 1u);
    EXPECT_EQ(MemGetPools(pools.data(), 0), 0u);
}

TEST_F(MemoryPool, StatisticsFollowAllocationsExactly)
{
    MemNamedPool pool("Stats");
    void* a = MemPoolAlloc(pool, 100);
    void* b = MemPoolAlloc(pool, 50);
    MemPoolFree(pool, a);
    b = MemPoolRealloc(pool, b, 80);
    u32 bytes = 0, max = 0;
    MemGetPoolStats(pool, &bytes, &max);
    EXPECT_EQ(bytes, 80u);
    // Bytes in use go 100, 150, 50 and finally 80 when b grows, so the peak stays at the 150
    // reached with both blocks alive.
    EXPECT_EQ(max, 150u);
    EXPECT_EQ(BlockCount(pool), 1u);
    MemLockLibrary();
    EXPECT_EQ(pool.Get()->GetMaxBlockCount(), 2u);
    MemUnlockLibrary();

    u32 totalBytes = 0, totalMax = 0, blocks = 0, maxBlocks = 0;
    MemGetTotals(&totalBytes, &totalMax);
    MemGetBlockTotals(&blocks, &maxBlocks);
    // The totals run over other pools too, so this pool's figures can only be lower bounds.
    EXPECT_GE(totalBytes, 80u);
    EXPECT_GE(totalMax, 150u);
    EXPECT_GE(blocks, 1u);
    EXPECT_GE(maxBlocks, 2u);
    MemPoolFree(pool, b);
}

TEST_F(MemoryPool, KindsTravelWithEachRequest)
{
    auto* pool = new KindRecordingPool;
    void* p = MemPoolRealloc(pool, nullptr, 16);
    p = MemPoolRealloc(pool, p, 32);
    EXPECT_EQ(MemPoolRealloc(pool, p, 0), nullptr);
    void* q = MemPoolAlloc(pool, 8);
    MemPoolFree(pool, q);
    MemPoolFree(pool, nullptr);
    // Reallocating twice records 6 and 6, reallocating to size 0 arrives as a free with 14, then
    // come the allocation with 5 and its free with 14. Freeing null never reaches the pool, so six
    // calls leave five records.
    EXPECT_EQ(pool->kinds, (std::vector<u32>{6, 6, 14, 5, 14}));
    pool->DeleteThis();
}

TEST_F(MemoryPool, HeapPoolRefusesZeroOversizedAndLockedRequests)
{
    MemNamedPool pool("Refusals");
    struct Case
    {
        u32 size;
        bool locked;
    };
    // Three sizes are refused for themselves. The last case, 16 bytes, would be served if the pool
    // were not locked, as the same request after the loop shows.
    for (const Case& c : {Case{0, false}, Case{0x20000000u, false}, Case{0xFFFFFFFFu, false}, Case{16, true}})
    {
        if (c.locked)
            MemPoolLock(pool);
        TrapCount traps;
        EXPECT_EQ(MemPoolAlloc(pool, c.size), nullptr) << c.size;
        EXPECT_GE(traps(), 1u) << c.size;
        if (c.locked)
            MemPoolUnlock(pool);
    }
    EXPECT_NE(MemPoolAlloc(pool, 16), nullptr);
    TrapCount traps;
    // The loop's lock was already matched by its unlock, so this one has no lock to undo.
    MemPoolUnlock(pool); // below zero
    EXPECT_EQ(traps(), 1u);
}

TEST_F(MemoryPool, ResetDropsEverythingAndTheNextAllocationTraps)
{
    MemNamedPool pool("ResetPool");
    for (int i = 0; i < 10; ++i)
        MemPoolAlloc(pool, 64);
    // Reset takes back the ten blocks at once and clears the peak along with the current figures.
    // The old pointers must not be used or freed after it.
    MemPoolReset(pool);
    u32 bytes = 1, max = 1;
    MemGetPoolStats(pool, &bytes, &max);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(max, 0u);
    EXPECT_EQ(BlockCount(pool), 0u);
    TrapCount traps;
    EXPECT_EQ(MemPoolAlloc(pool, 16), nullptr);
    EXPECT_GE(traps(), 1u);
}

TEST_F(MemoryPool, FreeingABlockOfAnotherPoolTraps)
{
    MemNamedPool a("OwnerA");
    MemNamedPool b("OwnerB");
    void* p = MemPoolAlloc(a, 24);
    TrapCount traps;
    // The wrong pool traps and leaves the block alone, so it still counts for its owner and has to
    // be freed there.
    MemPoolFree(b, p);
    EXPECT_EQ(traps(), 1u);
    EXPECT_EQ(BlockCount(a), 1u);
    MemPoolFree(a, p);
    EXPECT_EQ(BlockCount(a), 0u);
}

TEST_F(MemoryPool, TrackingPoolCountsSerialsAndHandsOutNoMemory)
{
    MemNamedPool pool("Tracker", MemPool_Tracking);
    void* a = MemPoolAlloc(pool, 10);
    void* b = MemPoolAlloc(pool, 10);
    ASSERT_NE(a, nullptr);
    // The results are serial numbers in the form of pointers, so they can be compared and freed
    // but never read or written through.
    EXPECT_GT(reinterpret_cast<uintptr_t>(b), reinterpret_cast<uintptr_t>(a)); // later serial
    EXPECT_EQ(BlockCount(pool), 2u);
    u32 bytes = 1, max = 1;
    MemGetPoolStats(pool, &bytes, &max);
    EXPECT_EQ(bytes + max, 0u);
    EXPECT_EQ(MemPoolGetSize(pool, a), 0u);
    TrapCount traps;
    EXPECT_EQ(MemPoolRealloc(pool, a, 20), nullptr);
    MemPoolReset(pool);
    // Reallocation and reset each trap and change nothing: both blocks are still counted and are
    // freed normally below.
    EXPECT_EQ(traps(), 2u);
    MemPoolFree(pool, a);
    MemPoolFree(pool, b);
    EXPECT_EQ(BlockCount(pool), 0u);
    MemPoolFree(pool, a); // nothing left to count down
    EXPECT_EQ(traps(), 3u);
}

TEST_F(MemoryPool, NoLockPoolsServeTheirThread)
{
    MemNamedPool pool("NoLock", MemPool_Heap, 0x10000, 1);
    MemLockLibrary();
    EXPECT_TRUE(pool.Get()->GetNoGlobalLock());
    MemUnlockLibrary();
    void* p = MemPoolAlloc(pool, 100);
    p = MemPoolRealloc(pool, p, 200);
    EXPECT_EQ(MemPoolGetSize(pool, p), 200u);
    MemPoolFree(pool, p);
    EXPECT_EQ(BlockCount(pool), 0u);
}

namespace
{
// A heap pool whose allocation, while it runs, asks the library about itself and starts another
// thread that walks the pool list (under the library lock; "Default" has its own lock now).
class ProbingPool : public MMPoolHeap
{
public:
    explicit ProbingPool(u32 noLock) : MMPoolHeap("Probing", 0, noLock, MemHeap::Source::Arena) {}
    void Alloc(AllocRequest& request) override
    {
        name = MemGetPoolName(this); // takes the library lock again on this thread
        other = std::thread(
            [this]
            {
                MemGetPoolCount();
                otherDone = true;
            });
        // With the library lock held the other thread cannot finish, which 50 ms show; without it,
        // it does, however late a loaded machine runs it (minutes only keep a broken run finite).
        const auto until = std::chrono::steady_clock::now() +
                           (GetNoGlobalLock() ? std::chrono::milliseconds(std::chrono::minutes(2))
                                              : std::chrono::milliseconds(50));
        // The wait ends early once the other thread is done. With the library lock held, it runs
        // the full 50 ms and then goes on, since waiting for the thread to finish here would be a
        // deadlock.
        while (!otherDone && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The flag is copied before the allocation goes on, because the other thread may finish as
        // soon as this thread gives the lock back.
        otherFinishedInside = otherDone;
        MMPoolHeap::Alloc(request);
    }
    std::string name = "unset";
    std::thread other;
    // Atomic, because one thread sets it while the other polls it without a common lock.
    std::atomic<bool> otherDone{false};
    bool otherFinishedInside = false;
};
} // namespace

TEST_F(MemoryPool, TheLibraryLockIsHeldAcrossAPoolsOperation)
{
    for (u32 noLock : {0u, 1u})
    {
        auto* pool = new ProbingPool(noLock);
        void* p = MemPoolAlloc(pool, 32);
        ASSERT_NE(p, nullptr);
        // The thread must be joined before the pool goes: it writes to a member of the pool, and
        // destroying a joinable std::thread ends the process.
        pool->other.join();
        EXPECT_EQ(pool->otherFinishedInside, noLock != 0) << noLock;
        EXPECT_TRUE(pool->otherDone);
        EXPECT_EQ(pool->name, ""); // asked without deadlock; a pool never created has no name
        MemPoolFree(pool, p);
        pool->DeleteThis();
    }
}

TEST_F(MemoryPool, ThreadsSharingAPoolKeepItsStatisticsExact)
{
    MemNamedPool pool("SharedStats");
    constexpr u32 Threads = 4, Blocks = 500;
    // The size, from 1 to 700, follows from thread and index alone, so the checks can work it out
    // again without storing it.
    auto sizeOf = [](u32 t, u32 i) { return 1 + (i * 37 + t * 11) % 700; };
    // The outer vector has its full length before the threads start and each thread appends only
    // to its own element, so no lock is needed.
    std::vector<std::vector<void*>> kept(Threads);
    std::vector<std::thread> threads;
    for (u32 t = 0; t < Threads; ++t)
        threads.emplace_back(
            [&, t]
            {
                std::vector<void*> blocks;
                for (u32 i = 0; i < Blocks; ++i)
                    blocks.push_back(MemPoolAlloc(pool, sizeOf(t, i)));
                // Odd blocks go, even ones stay; every fourth is grown to twice its size first.
                for (u32 i = 0; i < Blocks; ++i)
                    if (i % 2)
                        MemPoolFree(pool, blocks[i]);
                    else if (i % 4 == 0)
                        blocks[i] = MemPoolRealloc(pool, blocks[i], 2 * sizeOf(t, i));
                for (u32 i = 0; i < Blocks; i += 2)
                    kept[t].push_back(blocks[i]);
            });
    for (std::thread& t : threads)
        t.join();
    u32 expectBytes = 0, expectMax = 0;
    for (u32 t = 0; t < Threads; ++t)
        for (u32 i = 0; i < Blocks; ++i)
        {
            expectMax += sizeOf(t, i);
            if (i % 2 == 0)
                expectBytes += (i % 4 == 0 ? 2 : 1) * sizeOf(t, i);
        }
    // Each thread keeps its 250 even blocks, which makes 4 x 500 / 2 = 1000; growing a block does
    // not change the count.
    EXPECT_EQ(BlockCount(pool), Threads * Blocks / 2);
    u32 bytes = 0, max = 0;
    MemGetPoolStats(pool, &bytes, &max);
    EXPECT_EQ(bytes, expectBytes);
    EXPECT_GE(max, bytes);
    // The true peak depends on how the threads interleave. It cannot exceed all first sizes
    // together plus the sizes of the blocks that remain, which leaves room for old and new sizes
    // being counted together during a reallocation.
    EXPECT_LE(max, expectMax + expectBytes);
    for (u32 t = 0; t < Threads; ++t)
        for (u32 i = 0; i < kept[t].size(); ++i)
        {
            // Only even blocks were kept, so entry i was block 2i. Blocks with an index divisible
            // by 4 were doubled, and these are the entries with an even i: entry 2 is block 4 and
            // doubled, entry 3 is block 6 and not.
            const u32 size = sizeOf(t, 2 * i) * (i % 2 == 0 ? 2 : 1);
            EXPECT_EQ(MemPoolGetSize(pool, kept[t][i]), size);
            MemPoolFree(pool, kept[t][i]);
        }
    EXPECT_EQ(BlockCount(pool), 0u);
    MemGetPoolStats(pool, &bytes, &max);
    EXPECT_EQ(bytes, 0u);
    TrapCount traps;
    MemPoolValidate(pool);
    EXPECT_EQ(traps(), 0u);
}

TEST_F(MemoryPool, SmallAndRegionTypesGetTheirOwnPoolKinds)
{
    MemNamedPool small("SmallType", MemPool_Small, 32768, 0);
    MemNamedPool region("RegionType", MemPool_Region, 0x40000, 0);
    // The tag is read from the pool object, so this shows that the type argument really selected a
    // different kind of pool.
    EXPECT_EQ(MMPoolBase::PeekTag(small.Get()), MMPoolTag_Small);
    EXPECT_EQ(MMPoolBase::PeekTag(region.Get()), MMPoolTag_Region);
    void* p = MemPoolAlloc(small, 100);
    EXPECT_EQ(MemPoolGetSize(small, p), 100u);
    MemPoolFree(small, p);
}

TEST_F(MemoryPool, ValidateFindsACorruptedBlock)
{
    auto* pool = new MMPoolHeap("Corrupt", 0, 0, MemHeap::Source::Arena);
    auto* p = static_cast<unsigned char*>(MemPoolAlloc(pool, 40));
    TrapCount traps;
    MemPoolValidate(pool);
    EXPECT_EQ(traps(), 0u);
    unsigned char saved[4];
    // The word is saved first and put back before the free, because freeing the block and ending
    // the pool need an intact header.
    memcpy(saved, p - 4, 4); // the header's tag word
    memset(p - 4, 0, 4);
    MemPoolValidate(pool);
    EXPECT_EQ(traps(), 1u);
    memcpy(p - 4, saved, 4);
    MemPoolFree(pool, p);
    pool->DeleteThis();
}

TEST_F(MemoryPool, PeekTagReadsTheTagField)
{
    MemNamedPool pool("Peek", MemPool_Tracking);
    MemLockLibrary();
    EXPECT_EQ(MMPoolBase::PeekTag(pool.Get()), pool.Get()->GetTag());
    EXPECT_EQ(MMPoolBase::PeekTag(MemGetDefaultPool()), MMPoolTag_Heap);
    MemUnlockLibrary();
}

TEST(MemoryPoolDeathTest, ShutdownReportsTheDefaultPools)
{
    // EXPECT_EXIT runs the block in a child process, so the parent's library stays usable. _exit
    // leaves without running static destructors or exit handlers, which might still free memory
    // after the shutdown. The leak count is left open, since it depends on what is still allocated
    // at that moment.
    EXPECT_EXIT(
        {
            MemShutdown();
            _exit(0);
        },
        testing::ExitedWithCode(0), "MemoryLib: \\(INFO\\) : Pool Default, Leaks detected \\([0-9]+\\)");
}
