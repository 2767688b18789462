#include "core/MemHeap.h"
#include "support/Fork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
const MemHeap::Source s_sources[] = {MemHeap::Source::Arena, MemHeap::Source::System};
constexpr u32 MiB = 1u << 20;
} // namespace

TEST(MemHeap, SizeClassesCoverEverySlotSizeTightly)
{
    for (u32 bytes = 17; bytes <= MemHeap::MaxSlotSize; ++bytes)
    {
        const u32 c = MemHeap::ClassOf(bytes);
        ASSERT_LT(c, MemHeap::ClassCount) << bytes;
        ASSERT_GE(MemHeap::SlotSizeOf(c), bytes) << bytes;
        ASSERT_EQ(MemHeap::SlotSizeOf(c) % 16, 0u) << bytes;
        if (c > 0)
        {
            ASSERT_LT(MemHeap::SlotSizeOf(c - 1), bytes) << bytes;
        }
    }
}

TEST(MemHeap, BlocksAreExactAlignedAndIndependent)
{
    const u32 sizes[] = {1, 15, 16, 17, 240, 241, 1000, 4080, 32752, 32753, 100000, 1u << 20};
    for (MemHeap::Source source : s_sources)
    {
        MemHeap heap(source);
        std::vector<unsigned char*> blocks;
        for (u32 size : sizes)
        {
            auto* p = static_cast<unsigned char*>(heap.Alloc(size));
            ASSERT_NE(p, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
            EXPECT_EQ(heap.Size(p), size);
            EXPECT_TRUE(heap.Owns(p));
            memset(p, int(blocks.size()), size);
            blocks.push_back(p);
        }
        EXPECT_TRUE(heap.Validate());
        for (size_t i = 0; i < blocks.size(); ++i)
        {
            EXPECT_EQ(blocks[i][0], i) << sizes[i];
            EXPECT_EQ(blocks[i][sizes[i] - 1], i) << sizes[i];
            EXPECT_TRUE(heap.Free(blocks[i]));
        }
        EXPECT_TRUE(heap.Validate());
        EXPECT_EQ(heap.Alloc(MemHeap::MaxBlockSize + 1), nullptr);
    }
}

TEST(MemHeap, FreeRefusesForeignAndFreedBlocks)
{
    for (MemHeap::Source source : s_sources)
    {
        MemHeap a(source), b(source);
        void* p = a.Alloc(40);
        EXPECT_FALSE(b.Owns(p));
        EXPECT_FALSE(b.Free(p));
        EXPECT_EQ(b.Size(p), 0u);
        EXPECT_TRUE(a.Free(p));
    }
    MemHeap arena(MemHeap::Source::Arena); // arena memory stays mapped, so a second free can be asked
    void* p = arena.Alloc(40);
    EXPECT_TRUE(arena.Free(p));
    EXPECT_FALSE(arena.Free(p));
    EXPECT_FALSE(arena.Owns(p));
    EXPECT_TRUE(arena.Validate());
}

TEST(MemHeap, ReallocStaysInItsSlotOrMovesWithTheContents)
{
    MemHeap heap(MemHeap::Source::Arena);
    auto* p = static_cast<char*>(heap.Alloc(20)); // a 48-byte slot holds up to 32 bytes
    memcpy(p, "abcdefghijklmnopqrs", 20);
    EXPECT_EQ(heap.Realloc(p, 32), p);
    EXPECT_EQ(heap.Size(p), 32u);
    auto* moved = static_cast<char*>(heap.Realloc(p, 5000));
    ASSERT_NE(moved, nullptr);
    EXPECT_STREQ(moved, "abcdefghijklmnopqrs");
    auto* huge = static_cast<char*>(heap.Realloc(moved, 200000));
    ASSERT_NE(huge, nullptr);
    memset(huge + 20, 'x', 200000 - 20);
    huge = static_cast<char*>(heap.Realloc(huge, 3000000)); // a huge block grows by remapping
    ASSERT_NE(huge, nullptr);
    EXPECT_STREQ(huge, "abcdefghijklmnopqrs");
    EXPECT_EQ(huge[199999], 'x');
    EXPECT_EQ(heap.Size(huge), 3000000u);
    EXPECT_TRUE(heap.Validate());
    auto* small = static_cast<char*>(heap.Realloc(huge, 10));
    EXPECT_EQ(memcmp(small, "abcdefghij", 10), 0);
    EXPECT_TRUE(heap.Free(small));
    EXPECT_TRUE(heap.Validate());
}

TEST(MemHeap, AnEmptiedSpanHandsOutItsBlocksFromTheFrontAgain)
{
    // Each new span places its record a cache line further in than the last, so where the slot
    // skipped at the huge-block offset falls moves from span to span: every placement is tried,
    // with the hole among the first blocks for some of them.
    constexpr u32 kCount = 64;
    constexpr u32 kPlacements = 32;
    for (u32 placement = 0; placement < kPlacements; ++placement)
    {
        SCOPED_TRACE(placement);
        MemHeap heap(MemHeap::Source::Arena);
        std::vector<char*> first;
        for (u32 i = 0; i < kCount; ++i)
            first.push_back(static_cast<char*>(heap.Alloc(64)));
        ASSERT_TRUE(std::is_sorted(first.begin(), first.end()));
        // Freed in scattered order: the next blocks follow each other from the span's front again,
        // in the order a fresh span handed them out.
        for (u32 i = 0; i < kCount; ++i)
            ASSERT_TRUE(heap.Free(first[(i * 37) % kCount]));
        EXPECT_TRUE(heap.Validate());
        for (u32 i = 0; i < kCount; ++i)
            EXPECT_EQ(static_cast<char*>(heap.Alloc(64)), first[i]) << i;
        EXPECT_TRUE(heap.Validate());
        // A span that still holds a block reuses its freed slots first.
        for (u32 i = 1; i < kCount; ++i)
            ASSERT_TRUE(heap.Free(first[i]));
        char* reused = static_cast<char*>(heap.Alloc(64));
        EXPECT_TRUE(std::find(first.begin() + 1, first.end(), reused) != first.end());
        EXPECT_TRUE(heap.Validate());
    }
}

TEST(MemHeap, AFreedBlockIsHandedOutAgainWithoutReadingItsBytes)
{
    // What a freed block holds is nothing to the heap: bytes written there after the free (or
    // lost from the cache since) are never read to find the next block.
    for (u32 size : {24u, 200u, 3000u})
    {
        MemHeap heap(MemHeap::Source::Arena);
        std::vector<char*> blocks;
        for (int i = 0; i < 8; ++i)
            blocks.push_back(static_cast<char*>(heap.Alloc(size)));
        for (int i = 1; i < 8; i += 2)
        {
            ASSERT_TRUE(heap.Free(blocks[i]));
            memset(blocks[i], 0xAB, size);
        }
        EXPECT_TRUE(heap.Validate()) << size;
        for (int i = 1; i < 8; i += 2)
        {
            char* again = static_cast<char*>(heap.Alloc(size));
            EXPECT_TRUE(std::find(blocks.begin(), blocks.end(), again) != blocks.end()) << size;
            EXPECT_EQ(heap.Size(again), size);
        }
        EXPECT_TRUE(heap.Validate()) << size;
    }
}

TEST(MemHeap, ReleaseDropsEverythingAndCompactReturnsEmptySpans)
{
    for (MemHeap::Source source : s_sources)
    {
        MemHeap heap(source);
        std::vector<void*> blocks;
        for (int i = 0; i < 5000; ++i)
            blocks.push_back(heap.Alloc(u32(16 + i % 300)));
        blocks.push_back(heap.Alloc(1 << 20));
        EXPECT_GT(heap.GetFootprint(), 5000u * 16u);
        heap.Release();
        EXPECT_EQ(heap.GetFootprint(), 0u);
        EXPECT_TRUE(heap.Validate());
        void* again = heap.Alloc(64);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(heap.Free(again));
    }
    MemHeap heap(MemHeap::Source::Arena);
    std::vector<void*> blocks;
    for (int i = 0; i < 5000; ++i)
        blocks.push_back(heap.Alloc(64));
    void* kept = heap.Alloc(64);
    for (void* p : blocks)
        heap.Free(p);
    const u64 before = heap.GetFootprint();
    heap.Compact();
    EXPECT_LT(heap.GetFootprint(), before);
    EXPECT_GT(heap.GetFootprint(), 0u); // the span that holds `kept`
    EXPECT_EQ(heap.Size(kept), 64u);
    EXPECT_TRUE(heap.Validate());
}

TEST(MemHeap, AlignedBlocksLeadBackToTheirEnclosingBlock)
{
    for (MemHeap::Source source : s_sources)
    {
        MemHeap heap(source);
        void* block = heap.Alloc(100 + 256);
        auto* aligned = static_cast<char*>(MemHeap::PlaceAligned(block, 100, 256));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 256, 0u);
        EXPECT_GE(aligned, static_cast<char*>(block) + 16);
        EXPECT_EQ(heap.Size(aligned), 100u);
        EXPECT_EQ(heap.BlockOf(aligned), block);
        EXPECT_TRUE(heap.Owns(aligned));
        memcpy(aligned, "aligned", 8);
        auto* moved = static_cast<char*>(heap.Realloc(aligned, 300));
        ASSERT_NE(moved, nullptr);
        EXPECT_STREQ(moved, "aligned");
        EXPECT_TRUE(heap.Free(moved));
        void* other = heap.Alloc(64 + 64);
        EXPECT_TRUE(heap.Free(MemHeap::PlaceAligned(other, 64, 64)));
        if (source == MemHeap::Source::System)
        {
            EXPECT_EQ(heap.GetFootprint(), 0u);
        }
        EXPECT_TRUE(heap.Validate());
    }
}

// A span's first slot starts on a cache line, whatever its class and wherever its record lies in
// its mapping (each new span places it a line further in): slots of a multiple of the line then
// fill whole lines. A heap's one span of every class moves the place on by a count prime to the
// places' count, so the heaps in turn try every place for every class.
TEST(MemHeap, SpanSlotsStartOnACacheLine)
{
    constexpr u32 kPlacements = 32;
    u32 misplaced = 0;
    std::string first;
    for (u32 round = 0; round < kPlacements; ++round)
    {
        MemHeap heap(MemHeap::Source::Arena);
        for (u32 c = 0; c < MemHeap::ClassCount; ++c)
        {
            void* p = heap.Alloc(MemHeap::SlotSizeOf(c) - MemHeap::HeaderBytes);
            ASSERT_NE(p, nullptr) << c;
            const auto* span =
                static_cast<const MemHeap::Span*>((static_cast<MemHeap::Header*>(p) - 1)->owner);
            const uintptr_t offset = reinterpret_cast<uintptr_t>(span->Slots()) % 64;
            if (offset != 0 && misplaced++ == 0)
                first = "class " + std::to_string(c) + ", record " +
                        std::to_string(reinterpret_cast<const char*>(span) - span->mapping) +
                        " bytes in: slots " + std::to_string(offset) + " bytes past a line";
        }
    }
    EXPECT_EQ(misplaced, 0u) << "of " << kPlacements * MemHeap::ClassCount << " spans, first " << first;
}

TEST(MemHeap, LargeClassesStepByAQuarterOfEachDoubling)
{
    for (size_t pages = 5; pages <= (size_t(1) << 20); ++pages)
    {
        const u32 c = MemHeap::LargeClassOf(pages);
        ASSERT_LT(c, MemHeap::LargeClassCount) << pages;
        ASSERT_GE(MemHeap::LargeClassPages(c), pages) << pages;
        ASSERT_LE(MemHeap::LargeClassPages(c), pages + pages / 4) << pages; // a quarter wasted at most
        if (c > 0)
        {
            ASSERT_LT(MemHeap::LargeClassPages(c - 1), pages) << pages;
        }
    }
}

TEST(MemHeap, AFreedHugeBlockIsKeptForTheNextRequestOfItsClass)
{
    MemHeap heap(MemHeap::Source::Arena);
    auto* p = static_cast<unsigned char*>(heap.Alloc(100000));
    ASSERT_NE(p, nullptr);
    memset(p, 0x11, 100000);
    const u64 mapped = heap.GetFootprint();
    EXPECT_TRUE(heap.Free(p));
    EXPECT_EQ(heap.GetFootprint(), mapped); // nothing unmapped
    EXPECT_EQ(heap.GetKeptBytes(), mapped);
    // A kept block is no live block: a second free and a size are refused.
    EXPECT_FALSE(heap.Owns(p));
    EXPECT_FALSE(heap.Free(p));
    EXPECT_EQ(heap.Size(p), 0u);
    EXPECT_TRUE(heap.Validate());

    struct Case
    {
        u32 size;
        bool served; // by the kept mapping
    };
    const Case cases[] = {
        {100000, true},  {90000, true}, // the same class
        {110000, true},                 // still the same class
        {40000, false},                 // a smaller class keeps its own mappings
        {500000, false},
    };
    unsigned char last = 0x11;
    for (const Case& c : cases)
    {
        auto* q = static_cast<unsigned char*>(heap.Alloc(c.size));
        ASSERT_NE(q, nullptr) << c.size;
        EXPECT_EQ(q == p, c.served) << c.size;
        EXPECT_EQ(heap.Size(q), c.size);
        EXPECT_EQ(heap.GetKeptBytes(), c.served ? 0u : mapped) << c.size;
        if (c.served)
        {
            EXPECT_EQ(q[0], last) << c.size; // handed out as it was left: pools fill their blocks
            last = 0x22;
        }
        memset(q, 0x22, c.size);
        EXPECT_TRUE(heap.Validate());
        EXPECT_TRUE(heap.Free(q));
        if (!c.served)
        {
            // Both mappings are kept now: take the other one out again.
            heap.Compact();
            p = static_cast<unsigned char*>(heap.Alloc(100000));
            ASSERT_TRUE(heap.Free(p));
            last = 0; // a fresh mapping
        }
    }
}

TEST(MemHeap, KeptHugeMappingsStayWithinTheBoundOldestGoingFirst)
{
    MemHeap heap(MemHeap::Source::Arena);
    constexpr u32 Size = 5 << 20; // untouched: only address space is mapped
    std::vector<void*> blocks;
    for (int i = 0; i < 30; ++i)
        blocks.push_back(heap.Alloc(Size));
    const u64 mapping = heap.GetFootprint() / blocks.size();
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        ASSERT_TRUE(heap.Free(blocks[i]));
        EXPECT_LE(heap.GetKeptBytes(), MemHeap::KeptLargeBytes);
        EXPECT_EQ(heap.GetFootprint(), heap.GetKeptBytes() + (blocks.size() - 1 - i) * mapping) << i;
        ASSERT_TRUE(heap.Validate());
    }
    const u64 kept = MemHeap::KeptLargeBytes / mapping;
    EXPECT_EQ(heap.GetKeptBytes(), kept * mapping);
    // The most recently freed are the ones kept.
    for (u64 i = 0; i < kept; ++i)
    {
        void* p = heap.Alloc(Size);
        EXPECT_NE(std::find(blocks.end() - kept, blocks.end(), p), blocks.end()) << i;
    }
    EXPECT_EQ(heap.GetKeptBytes(), 0u);
    // A block larger than the bound goes back at once.
    void* big = heap.Alloc(u32(MemHeap::KeptLargeBytes));
    ASSERT_NE(big, nullptr);
    const u64 before = heap.GetFootprint();
    EXPECT_TRUE(heap.Free(big));
    EXPECT_LT(heap.GetFootprint(), before - MemHeap::KeptLargeBytes);
    EXPECT_EQ(heap.GetKeptBytes(), 0u);
}

TEST(MemHeap, ALoweredKeptLimitHoldsForEveryLaterFree)
{
    struct Restore
    {
        ~Restore() { MemHeap::SetKeptLimit(MemHeap::KeptLargeBytes); }
    } restore;
    constexpr u32 Size = 5 << 20; // untouched: only address space is mapped
    constexpr u64 Blocks = 4;
    const u64 mapping = [&]
    {
        MemHeap heap(MemHeap::Source::Arena);
        void* p = heap.Alloc(Size);
        const u64 bytes = heap.GetFootprint();
        heap.Free(p);
        return bytes;
    }();
    struct Case
    {
        u64 limit;
        u64 keptMappings; // after all four are freed, the first before the limit was lowered
    };
    const Case cases[] = {
        {0, 0},
        {mapping - 1, 0},
        {mapping, 1},
        {3 * mapping, 3},
        {2 * MemHeap::KeptLargeBytes, Blocks}, // no higher than the heaps' own bound
    };
    for (const Case& c : cases)
    {
        MemHeap::SetKeptLimit(MemHeap::KeptLargeBytes);
        MemHeap heap(MemHeap::Source::Arena);
        std::vector<void*> blocks;
        for (u64 i = 0; i < Blocks; ++i)
            blocks.push_back(heap.Alloc(Size));
        ASSERT_TRUE(heap.Free(blocks[0]));
        EXPECT_EQ(heap.GetKeptBytes(), mapping);
        MemHeap::SetKeptLimit(c.limit);
        EXPECT_EQ(MemHeap::GetKeptLimit(), std::min(c.limit, MemHeap::KeptLargeBytes)) << c.limit;
        for (u64 i = 1; i < Blocks; ++i)
            ASSERT_TRUE(heap.Free(blocks[i]));
        EXPECT_EQ(heap.GetKeptBytes(), c.keptMappings * mapping) << c.limit;
        EXPECT_EQ(heap.GetFootprint(), heap.GetKeptBytes()) << c.limit;
        EXPECT_TRUE(heap.Validate());
    }
}

TEST(MemHeap, CompactAndReleaseReturnEveryKeptMapping)
{
    for (MemHeap::Source source : s_sources)
    {
        MemHeap heap(source);
        void* live = heap.Alloc(200000);
        for (u32 size : {40000u, 100000u, 1u << 20})
            ASSERT_TRUE(heap.Free(heap.Alloc(size)));
        const u64 liveBytes = heap.GetFootprint() - heap.GetKeptBytes();
        if (source == MemHeap::Source::System)
        {
            EXPECT_EQ(heap.GetKeptBytes(), 0u); // the C runtime has every freed block back
        }
        heap.Compact();
        EXPECT_EQ(heap.GetKeptBytes(), 0u);
        EXPECT_EQ(heap.GetFootprint(), liveBytes);
        EXPECT_EQ(heap.Size(live), 200000u);
        EXPECT_TRUE(heap.Validate());
        ASSERT_TRUE(heap.Free(heap.Alloc(300000)));
        heap.Release();
        EXPECT_EQ(heap.GetKeptBytes(), 0u);
        EXPECT_EQ(heap.GetFootprint(), 0u);
        EXPECT_TRUE(heap.Validate());
    }
}

TEST(MemHeap, ASecondFreeIsRefusedWithoutReadingMemoryThatWentBack)
{
    for (MemHeap::Source source : s_sources)
    {
        MemHeap heap(source);
        // Small blocks, none of them where huge blocks start in their page, and huge blocks, one
        // of them past what the heap keeps, so that its mapping goes back at once.
        std::vector<void*> blocks;
        u32 atHugeOffset = 0;
        for (u32 i = 0; i < 3000; ++i)
        {
            blocks.push_back(heap.Alloc(40));
            atHugeOffset += MemHeap::AtHugeOffset(blocks.back());
        }
        if (source == MemHeap::Source::Arena)
        {
            EXPECT_EQ(atHugeOffset, 0u); // so a pointer there is a huge block or none
        }
        for (u32 size : {40000u, 1u << 20, 100u << 20})
            blocks.push_back(heap.Alloc(size));
        for (void* p : blocks)
        {
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(heap.Owns(p));
        }
        for (void* p : blocks)
            EXPECT_TRUE(heap.Free(p));
        auto expectRefused = [&](void* p)
        {
            EXPECT_FALSE(heap.Owns(p));
            EXPECT_EQ(heap.Size(p), 0u);
            EXPECT_EQ(heap.Realloc(p, 10), nullptr);
            EXPECT_FALSE(heap.Free(p));
        };
        for (void* p : blocks)
            expectRefused(p);
        // The kept huge mappings and the emptied spans of small blocks go back too.
        heap.Compact();
        EXPECT_EQ(heap.GetFootprint(), 0u);
        for (void* p : blocks)
            expectRefused(p);
        EXPECT_TRUE(heap.Validate());
    }
}

TEST(MemHeap, AHugeBlockGrownStepByStepKeepsItsBytesAndStaysKnown)
{
    MemHeap heap(MemHeap::Source::Arena);
    auto* p = static_cast<u8*>(heap.Alloc(40000));
    ASSERT_NE(p, nullptr);
    u32 size = 40000;
    for (u32 i = 0; i < size; ++i)
        p[i] = u8(i * 7);
    std::vector<void*> gone;
    // Doubling as arrays do, and in small steps as buffers do, then back down.
    std::vector<u32> sizes;
    for (u32 s = 80000; s <= (64u << 20); s *= 2)
        sizes.push_back(s);
    for (u32 s = (64u << 20) + 4096; s <= (64u << 20) + 40 * 4096; s += 4096)
        sizes.push_back(s);
    sizes.push_back(100000);
    for (u32 next : sizes)
    {
        auto* q = static_cast<u8*>(heap.Realloc(p, next));
        ASSERT_NE(q, nullptr) << next;
        const u32 kept = std::min(size, next);
        for (u32 i = 0; i < kept; i += 997)
            ASSERT_EQ(q[i], u8(i * 7)) << next << " byte " << i;
        if (next > size)
        {
            ASSERT_EQ(q[size - 1], u8((size - 1) * 7)) << next;
        }
        // Every 997th byte and the last stand for the rest.
        for (u32 i = (size + 996) / 997 * 997; i < next; i += 997)
            q[i] = u8(i * 7);
        q[next - 1] = u8((next - 1) * 7);
        if (q != p)
            gone.push_back(p);
        p = q;
        size = next;
        ASSERT_EQ(heap.Size(p), size);
        ASSERT_TRUE(heap.Validate()) << next;
    }
    // Where the block was before it moved is no block (and may be no memory) any more.
    for (void* old : gone)
    {
        EXPECT_FALSE(heap.Owns(old));
        EXPECT_FALSE(heap.Free(old));
    }
    EXPECT_LE(heap.GetFootprint(), 4u * 100000 + 65536);
    EXPECT_TRUE(heap.Free(p));
    heap.Compact();
    EXPECT_EQ(heap.GetFootprint(), 0u);
}

TEST(MemHeap, AGrowingHugeBlockMapsWhatItsSizeTakesAndNoMore)
{
    // A 200 MiB block grown to 240 MiB, and arrays doubling: the mapping is the class of the size
    // asked (at most a quarter more), not room for growths to come.
    const std::pair<u32, u32> growths[] = {{200 * MiB, 240 * MiB}, {1 * MiB, 2 * MiB}, {16 * MiB, 32 * MiB}};
    MemHeap heap(MemHeap::Source::Arena);
    for (auto [from, to] : growths)
    {
        auto* p = static_cast<u8*>(heap.Alloc(from));
        ASSERT_NE(p, nullptr) << from;
        p[0] = 1;
        p[from - 1] = 2;
        auto* q = static_cast<u8*>(heap.Realloc(p, to));
        ASSERT_NE(q, nullptr) << to;
        EXPECT_EQ(q[0], 1) << to;
        EXPECT_EQ(q[from - 1], 2) << to;
        q[to - 1] = 3;
        EXPECT_EQ(heap.Size(q), to);
        EXPECT_LE(heap.GetFootprint(), u64(to) / 4 * 5 + MemHeap::PageBytes) << to;
        EXPECT_TRUE(heap.Validate());
        EXPECT_TRUE(heap.Free(q));
        heap.Compact();
        EXPECT_EQ(heap.GetFootprint(), 0u);
    }
}

TEST(MemHeap, AHugeBlockThatGrowsWithinItsMappingStaysWhereItIs)
{
    MemHeap heap(MemHeap::Source::Arena);
    // A block that fills its class's mapping, grown one page past it into the next class.
    const u32 full = u32(MemHeap::LargeClassPages(20) * MemHeap::PageBytes) - MemHeap::HugeFrontBytes;
    auto* p = static_cast<u8*>(heap.Alloc(full));
    ASSERT_NE(p, nullptr);
    memset(p, 0x5A, full);
    auto* grown = static_cast<u8*>(heap.Realloc(p, full + 4096));
    ASSERT_NE(grown, nullptr);
    // A kept mapping of the class it grows within is there, and is not taken: the block's own
    // mapping holds the next growth.
    ASSERT_TRUE(heap.Free(heap.Alloc(full + 8192)));
    const u64 kept = heap.GetKeptBytes();
    ASSERT_GT(kept, 0u);
    auto* again = static_cast<u8*>(heap.Realloc(grown, full + 8192));
    EXPECT_EQ(again, grown);
    EXPECT_EQ(heap.GetKeptBytes(), kept);
    for (u32 i = 0; i < full; i += 4093)
        ASSERT_EQ(again[i], 0x5A) << i;
    EXPECT_EQ(again[full - 1], 0x5A);
    EXPECT_TRUE(heap.Validate());
}

// A block that grew into a kept mapping four classes up sits in twice the mapping its size asks
// for: growing within it again is no shrink, so it neither moves into a kept mapping of its own
// class nor gives its mapping's tail back.
TEST(MemHeap, AHugeBlockThatGrowsWithinAMappingTwiceItsSizeStaysWhereItIs)
{
    MemHeap heap(MemHeap::Source::Arena);
    const auto filling = [](u32 largeClass)
    { return u32(MemHeap::LargeClassPages(largeClass) * MemHeap::PageBytes) - MemHeap::HugeFrontBytes; };
    constexpr u32 kClass = 20;
    ASSERT_EQ(MemHeap::LargeClassPages(kClass + 4), 2 * MemHeap::LargeClassPages(kClass));
    // The only kept mapping, twice the class the block grows into, is where the growth goes.
    ASSERT_TRUE(heap.Free(heap.Alloc(filling(kClass + 4))));
    auto* p = static_cast<u8*>(heap.Alloc(filling(kClass - 1)));
    ASSERT_NE(p, nullptr);
    const u32 first = filling(kClass - 1) + 4096;
    auto* grown = static_cast<u8*>(heap.Realloc(p, first));
    ASSERT_NE(grown, nullptr);
    // It moved into the kept mapping, and the one it left is kept instead.
    ASSERT_EQ(heap.GetKeptBytes(), MemHeap::LargeClassPages(kClass - 1) * MemHeap::PageBytes);
    memset(grown, 0x5A, first);
    // A kept mapping of the class the block's size asks for, which a shrink would move it into.
    ASSERT_TRUE(heap.Free(heap.Alloc(filling(kClass))));
    const u64 kept = heap.GetKeptBytes(), footprint = heap.GetFootprint();
    ASSERT_GT(kept, 0u);
    const u32 second = filling(kClass);
    auto* again = static_cast<u8*>(heap.Realloc(grown, second));
    EXPECT_EQ(again, grown);
    EXPECT_EQ(heap.GetKeptBytes(), kept);
    EXPECT_EQ(heap.GetFootprint(), footprint) << "the mapping keeps its tail";
    ASSERT_NE(again, nullptr);
    for (u32 i = 0; i < first; i += 4093)
        ASSERT_EQ(again[i], 0x5A) << i;
    EXPECT_EQ(again[first - 1], 0x5A);
    memset(again + first, 0x33, second - first);
    EXPECT_EQ(heap.Size(again), second);
    EXPECT_TRUE(heap.Validate());
    EXPECT_TRUE(heap.Free(again));
}

// The address-space limit does not hold under the sanitizers, which reserve their shadow memory
// from the same space.
#if !defined(ES_HEAP_ASAN) && !defined(ES_TSAN)
namespace
{
// The process's mapped address space, read without allocating.
u64 MappedBytes()
{
    char text[64] = {};
    const int fd = open("/proc/self/statm", O_RDONLY);
    if (fd < 0)
        return 0;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    u64 pages = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + u64(text[i] - '0');
    return pages * u64(sysconf(_SC_PAGESIZE));
}

bool LimitAddressSpace(u64 bytes)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    limit.rlim_cur = rlim_t(bytes);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// In a child with `room` bytes of address space left past its 200 MiB block: grows it to 240 MiB
// and then past the room. Answers 0, or the step that failed.
int GrowUnderTheLimit(u64 room)
{
    MemHeap heap(MemHeap::Source::Arena);
    auto* p = static_cast<u8*>(heap.Alloc(200 * MiB));
    if (!p)
        return 10;
    p[0] = 1;
    p[200 * MiB - 1] = 2;
    if (!LimitAddressSpace(MappedBytes() + room))
        return 11;
    auto* q = static_cast<u8*>(heap.Realloc(p, 240 * MiB));
    if (!q)
        return 12;
    if (q[0] != 1 || q[200 * MiB - 1] != 2)
        return 13;
    q[240 * MiB - 1] = 3;
    // Past the room: refused, and the block is as it was.
    if (heap.Realloc(q, u32(240 * MiB + room)))
        return 14;
    if (heap.Size(q) != 240 * MiB || q[0] != 1 || q[240 * MiB - 1] != 3 || !heap.Validate())
        return 15;
    return heap.Free(q) ? 0 : 16;
}

// In a child: small blocks freed and their spans given back (25 MiB of addresses), a huge block
// freed and kept (48 MiB); then, with `room` bytes of address space left, a request of 80 MiB
// that needs both. Answers 0, or the step that failed.
int AskForWhatIsKept(u64 room)
{
    MemHeap heap(MemHeap::Source::Arena);
    void* small[6000];
    for (void*& p : small)
        if (!(p = heap.Alloc(4000)))
            return 20;
    for (void* p : small)
        heap.Free(p);
    heap.Compact();
    if (!heap.Free(heap.Alloc(40 * MiB)) || heap.GetKeptBytes() == 0)
        return 21;
    if (!LimitAddressSpace(MappedBytes() + room))
        return 22;
    auto* p = static_cast<u8*>(heap.Alloc(72 * MiB));
    if (!p)
        return 23;
    p[72 * MiB - 1] = 1;
    return heap.Free(p) && heap.Validate() ? 0 : 24;
}

// Runs `step(room)` in a forked child: its exit status, or minus the signal that ended it.
int InChild(int (*step)(u64), u64 room)
{
    const pid_t child = test::Fork();
    if (child == 0)
        _exit(step(room));
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return 100;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}
} // namespace

TEST(MemHeap, AGrowthThatFitsTheAddressSpaceSucceeds)
{
    // Room for the growth several times over, but not for four times the block.
    for (u64 room : {u64(120) * MiB, u64(600) * MiB})
        EXPECT_EQ(InChild(GrowUnderTheLimit, room), 0) << room;
}

TEST(MemHeap, WhatIsKeptForSpeedGoesBackBeforeARequestIsRefused)
{
    EXPECT_EQ(InChild(AskForWhatIsKept, 20 * MiB), 0);
}
#endif
