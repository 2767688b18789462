#pragma once
// The small-block pool: requests of up to 128 bytes packed into pages of one size class each, with
// no per-block header; larger requests go to a heap pool of the same name.
#include "core/MemThreadCache.h"
#include "core/MemoryPools.h"

#include <atomic>
#include <cstring>
#include <iterator>

struct PageMapEntry
{
    char poolName[256];
    u32 blockSize;
    uintptr_t address; // the start of the page's 64 KB reservation
    u32 size;          // always 65,536
    u32 committedBytes;
    u32 blocksInUse;
    u32 freeBlocks;
};

class MMPoolSmall : public MMPoolBase
{
public:
    static constexpr u32 MaxBlockSize = 128;
    static constexpr u32 ClassCount = MaxBlockSize / 4;
    static constexpr u32 ReserveBytes = 65536;
    // A page's header and blocks start after the reservation's first, inaccessible, 4 KB; memory
    // is committed 4 KB at a time up to this much.
    static constexpr u32 MaxCommittedBytes = 61440;

    struct SizeClass;
    // The record of one page. It lives in the library's private heap rather than in the page, so
    // that the records of many pages do not all fall on one cache set (as headers at one offset
    // of 64 KB-aligned pages would), and the blocks start at the page's offset 4096.
    struct Page
    {
        // What a free through a thread's cache reads, first and together.
        MMPoolSmall* pool;
        char* blocks;   // base + 4096, where the blocks start
        u64 divisor;    // the class's: whole blocks by one multiplication
        u32 totalUnits; // committed units rounded down to whole blocks; grows under the pool lock, read
                        // without it (TotalUnits)
        u32 classIndex; // the class's index
        Page* prev;
        Page* next;
        char* base;        // the 64 KB reservation
        SizeClass* cls;    // the size class the page serves
        u32 unitsPerBlock; // the block size in 16-bit units
        u32 blockCount;
        u32 committedBytes; // 4096 to 61,440
        u16 freeHead;       // unit index of the first free block
        u16 freeCount;
    };

    MMPoolSmall(const char* name, u32 noLock);
    ~MMPoolSmall() override;

    void Alloc(AllocRequest& request) override;
    void Realloc(AllocRequest& request, void* p) override;
    void Free(void* p, u32 freeKind) override;
    u32 GetSize(void* p) override;
    bool OwnsBlock(const BlockDescription&) override { return false; }
    void Validate() override {}
    void Lock() override;
    void Unlock() override;
    void Reset() override;
    void Compact() override;
    u32 GetBytesInUse() override;
    u32 GetMaxBytes() override;
    u32 GetBlockCount() override;
    u32 GetMaxBlockCount() override;

    // One entry per page, classes in order of first use; never more than max entries.
    u32 GetMemoryMap(PageMapEntry* out, u32 max);

    // Through the calling thread's cache of this pool (not in sanitizer builds, where every block
    // goes through the pool so that its bytes are marked): null, or false, when the cache does not
    // serve the request; the caller then goes through Alloc or Free. A misused free is trapped here.
    [[gnu::always_inline]] inline void* AllocCached(u32 size);
    [[gnu::always_inline]] inline bool FreeCached(void* p);
    // The same, attaching, refilling or flushing the cache as needed (the forms above serve only
    // what needs no call).
    void* AllocCachedSlow(u32 size);
    bool FreeCachedSlow(void* p);

    static constexpr u32 CacheCapacity = 32;
    static constexpr u32 CacheBatch = 16;
    struct ThreadCache : MemThreadCache
    {
        // Blocks in each bin: taken from pages, in use by no one. Written by the owning thread,
        // summed by whoever counts the pool's blocks.
        MemOwnedCount counts[ClassCount];
        void* bins[ClassCount][CacheCapacity];
    };
    MMPoolHeap* GetFallback() { return m_fallback; }

    // Releases the page map (MemShutdown, once every small-block pool is gone).
    static void ShutdownPageMap();

    // A page's whole-block units as a free without the pool lock may read them: a growing page
    // only ever raises the number, and a block being freed lies below either value.
    static u32 TotalUnits(Page* page)
    {
        return std::atomic_ref<u32>(page->totalUnits).load(std::memory_order_relaxed);
    }

    // The page whose reservation holds `p`; null when no small-block page does.
    static Page* OwnerOf(const void* p)
    {
        const u64 chunk = reinterpret_cast<uintptr_t>(p) >> 16;
        if ((chunk >> LeafBits) >= std::size(s_pageMap))
            return nullptr;
        PageLeaf* leaf = s_pageMap[chunk >> LeafBits].load(std::memory_order_acquire);
        return leaf ? leaf->owner[chunk & (LeafCount - 1)].load(std::memory_order_acquire) : nullptr;
    }

    struct SizeClass
    {
        MMPoolSmall* pool;
        u32 index;
        u32 blockSize;
        u32 liveBlocks;
        u32 maxLiveBlocks;
        u32 pages; // in the list, for the counters
        Page* head;
        u64 divisor; // 2^64 / blockSize + 1: multiples of blockSize by one multiplication
    };

private:
    // Which page owns each 64 KB of address space, so that a free finds its page at once whatever
    // the number of pages (and without touching memory that may not be a page). Two levels over
    // 48-bit addresses; leaves are mapped on first use and never released.
    static constexpr u32 LeafBits = 16;
    static constexpr u32 LeafCount = 1u << LeafBits;
    struct PageLeaf
    {
        std::atomic<Page*> owner[LeafCount];
    };
    static constinit inline std::atomic<PageLeaf*> s_pageMap[1u << (48 - 16 - LeafBits)] = {};
    static bool SetOwner(const void* reservation, Page* page);

    ThreadCache* OwnCache() const { return static_cast<ThreadCache*>(t_memThreadCaches[m_cacheSlot]); }
    ThreadCache* FastCache() const
    {
        return static_cast<ThreadCache*>(t_memThreadCaches[m_fastSlot.load(std::memory_order_relaxed)]);
    }
    bool FreeCachedSlow(void* p, Page* page);
    static void GiveBack(MemThreadCache* cache);
    void* TakeBlock(u32 index, bool trap);
    bool BlockOf(Page* page, void* p, u32& unit);
    void GiveBlock(Page* page, u32 unit);
    ThreadCache* AttachCache();
    bool Refill(ThreadCache* cache, u32 index);
    void Flush(ThreadCache* cache, u32 index, u32 count);
    Page* NewPage(SizeClass* cls);
    bool Grow(Page* page);
    void MoveToFront(SizeClass* cls, Page* page);
    void Unlink(SizeClass* cls, Page* page);
    void ReleasePage(Page* page);

    SizeClass* m_classes[ClassCount] = {};
    u8 m_active[ClassCount] = {};
    u32 m_activeCount = 0;
    MMPoolHeap* m_fallback;
    MemLock m_poolLock; // the pages and classes; caches are refilled and flushed under it
    std::atomic<s32> m_lockCount{0};
    s32 m_cacheSlot = MemNoCacheSlot;
    // The slot the fast paths look in: the cache slot while the pool is unlocked, no slot while it
    // is locked (the slow paths then refuse the request).
    std::atomic<s32> m_fastSlot{MemNoCacheSlot};
    MemCacheList m_caches;
    u32 m_maxCommitted = 0;
};

inline void* MMPoolSmall::AllocCached(u32 size)
{
    if (size - 1 < MaxBlockSize)
        if (ThreadCache* cache = FastCache())
        {
            const u32 index = (size - 1) >> 2;
            MemOwnedCount& count = cache->counts[index];
            if (count)
            {
                return cache->bins[index][--count];
            }
        }
    return nullptr;
}

inline bool MMPoolSmall::FreeCached(void* p)
{
    Page* page = OwnerOf(p);
    ThreadCache* cache = FastCache();
    if (!page || page->pool != this || !cache)
        return false;
    // The checks the page would make: a whole block, not already free here. Whole blocks by
    // multiplication (offset % blockSize == 0 for offsets below 2^32).
    const u64 offset = u64(static_cast<char*>(p) - page->blocks);
    const bool misuse = offset >= u64(TotalUnits(page)) * 2 || offset * page->divisor > page->divisor - 1;
    // Freed twice while its first free is still in the cache: a block put in the cache carries a
    // mark of its address in its first word, and only a block that carries it is looked for.
    const u32 mark = u32(reinterpret_cast<uintptr_t>(p) >> 2) ^ 0x5EEDF00Du;
    u32 word;
    memcpy(&word, p, sizeof word);
    MemOwnedCount& count = cache->counts[page->classIndex];
    if (misuse || word == mark || count == CacheCapacity)
        return false;
    memcpy(p, &mark, sizeof mark);
    cache->bins[page->classIndex][count++] = p;
    return true;
}
