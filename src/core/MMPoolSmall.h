#pragma once
// The small-block pool: requests of up to 128 bytes packed into pages of one size class each, with
// no per-block header; larger requests go to a heap pool of the same name.
#include "core/MemoryPools.h"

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
        Page* prev;
        Page* next;
        char* base;        // the 64 KB reservation
        SizeClass* cls;    // the size class the page serves
        u32 unitsPerBlock; // the block size in 16-bit units
        u32 totalUnits;    // committed units rounded down to whole blocks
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
    void* AllocCached(u32 size);
    bool FreeCached(void* p);

    static constexpr u32 CacheCapacity = 32;
    static constexpr u32 CacheBatch = 16;
    static constexpr u32 MaxCachedPools = 64;
    struct ThreadCache
    {
        MMPoolSmall* pool; // null once the pool is gone; written under both locks
        ThreadCache* prev;
        ThreadCache* next;
        std::atomic<s64> held; // blocks in the bins: taken from pages, in use by no one
        struct Bin
        {
            u32 count;
            void* blocks[CacheCapacity];
        } bins[ClassCount];
    };
    struct ThreadCaches
    {
        ThreadCache* slots[MaxCachedPools] = {};
        ~ThreadCaches();
    };
    MMPoolHeap* GetFallback() { return m_fallback; }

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
    void* TakeBlock(u32 index, bool trap);
    bool BlockOf(Page* page, void* p, u32& unit);
    void GiveBlock(Page* page, u32 unit);
    ThreadCache* AttachCache();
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
    s32 m_cacheSlot = -1;
    ThreadCache* m_caches = nullptr;
    u32 m_maxCommitted = 0;
};
