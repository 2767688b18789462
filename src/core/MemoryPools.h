#pragma once
// The pool interface of the memory library and its two everyday kinds: the heap pool and the
// counting tracking pool. Pool objects live in the library's private heap (their own operator
// new and delete), so they can be created directly, as tests do, as well as by the factory.
#include "core/MemCore.h"
#include "core/MemHeap.h"
#include "core/MemThreadCache.h"
#include "core/Memory.h"

#include <atomic>
#include <cstring>
#include <iterator>

// Pool kinds as four-character tags; the first field a handle is checked by.
constexpr u32 MMPoolTag_Heap = 'POOL';
constexpr u32 MMPoolTag_Small = 'PLSM';
constexpr u32 MMPoolTag_Region = 'PLRG';
constexpr u32 MMPoolTag_Tracking = 'TKPL';
constexpr u32 MMPoolTag_VM = 'VMEM';
constexpr u32 MMPoolTag_Info = 'PLNF';

// Heap pools refuse requests of this size and above.
constexpr u32 MMPoolHeap_MaxRequest = 0x20000000;

// What every allocation and reallocation hands to its pool.
struct AllocRequest
{
    void* result;
    u32 size;
    u32 serial;
    u32 kind;
    uintptr_t stack[32]; // filled by the statistics pool with the caller's call stack
};

// A block as a statistics snapshot describes it.
struct BlockDescription
{
    uintptr_t address;
    u32 size;
    u32 serial;
};

class MMPoolBase
{
public:
    MMPoolBase(u32 tag, const char* name, bool fillNew, bool noGlobalLock);
    virtual ~MMPoolBase();
    MMPoolBase(const MMPoolBase&) = delete;
    MMPoolBase& operator=(const MMPoolBase&) = delete;

    virtual void Alloc(AllocRequest& request) = 0;
    virtual void Realloc(AllocRequest& request, void* p) = 0;
    virtual void Free(void* p, u32 freeKind) = 0;
    virtual u32 GetSize(void* p) = 0;
    virtual bool OwnsBlock(const BlockDescription& block) = 0;
    virtual void Validate() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual void Reset() = 0;
    virtual void Compact() = 0;
    virtual u32 GetBytesInUse() = 0;
    virtual u32 GetMaxBytes() = 0;
    virtual u32 GetBlockCount() = 0;
    virtual u32 GetMaxBlockCount() = 0;
    virtual void DeleteThis();

    // Pool objects come from the library's private heap; null when it is exhausted.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p) noexcept;

    u32 GetTag() const { return m_tag; }
    bool GetFillNew() const { return m_fillNew != 0; }
    bool GetNoGlobalLock() const { return m_noGlobalLock != 0; }
    const char* GetName() const { return m_name; }
    MMPoolBase* GetNext() const { return m_next; }
    void SetNext(MMPoolBase* next) { m_next = next; }
    // Whether the pool is exactly a heap pool (made by MMPoolHeap::Create), whose allocation and
    // free the library calls directly rather than through the interface.
    bool IsExactHeap() const { return m_exactHeap != 0; }

    // Whether `tag` is one of the six pool kinds.
    static bool IsPoolTag(u32 tag)
    {
        return tag == MMPoolTag_Heap || tag == MMPoolTag_Small || tag == MMPoolTag_Region ||
               tag == MMPoolTag_Tracking || tag == MMPoolTag_VM || tag == MMPoolTag_Info;
    }
    // The tag word of whatever `handle` points at, read as raw bytes: a handle is checked before
    // it is trusted to be a pool. The tag follows the virtual-table pointer.
    static u32 PeekTag(const void* handle)
    {
        u32 tag;
        memcpy(&tag, static_cast<const unsigned char*>(handle) + TagOffset, sizeof tag);
        return tag;
    }
    static constexpr size_t TagOffset = sizeof(void*);

protected:
    u32 m_tag;
    u8 m_fillNew;
    u8 m_noGlobalLock;
    u8 m_exactHeap = 0;
    MMPoolBase* m_next = nullptr;
    char m_name[32];
};

// A pool over a private heap of its own. Each thread keeps a cache of small free blocks in front
// of each heap pool made by Create: allocation and free take the pool's own lock only to refill
// or flush a batch. The cache also holds the last huge block of up to ThreadHugeBytes the thread
// freed, so that a thread that frees and asks again takes neither the lock nor another core's
// lines; Compact takes it back. Bytes and blocks in use are exact whenever they are read (the pool's own
// count plus each thread's); the maxima are taken at every refill, flush and read, so they trail the true
// peak by at most what the threads' caches hold. The heap's size class of each 16-byte step of payload sizes
// that thread caches serve.
struct MMPoolHeapClassTable
{
    u8 ofStep[(640 - MemHeap::HeaderBytes) / 16 + 2];
    constexpr MMPoolHeapClassTable() : ofStep()
    {
        for (u32 step = 1; step < std::size(ofStep); ++step)
            ofStep[step] = u8(MemHeap::ClassOf(step * 16 + MemHeap::HeaderBytes));
    }
    constexpr u8 operator[](u32 step) const { return ofStep[step]; }
};
inline constexpr MMPoolHeapClassTable s_classOfStep{};

class MMPoolHeap : public MMPoolBase
{
public:
    MMPoolHeap(const char* name, u32 initialSize, u32 noLock,
               MemHeap::Source source = MemHeap::DefaultSource());
    ~MMPoolHeap() override;

    // A heap pool known to be nothing else (no derived class), so the library may skip the
    // virtual calls and give it thread caches; null when the private heap is exhausted.
    static MMPoolHeap* Create(const char* name, u32 initialSize, u32 noLock,
                              MemHeap::Source source = MemHeap::DefaultSource());
    static MMPoolHeap* AsExact(MMPoolBase* pool)
    {
        return pool->IsExactHeap() ? static_cast<MMPoolHeap*>(pool) : nullptr;
    }

    void Alloc(AllocRequest& request) override;
    void Realloc(AllocRequest& request, void* p) override;
    void Free(void* p, u32 freeKind) override;
    u32 GetSize(void* p) override;
    bool OwnsBlock(const BlockDescription& block) override;
    void Validate() override;
    void Lock() override;
    void Unlock() override;
    void Reset() override;
    void Compact() override;
    u32 GetBytesInUse() override;
    u32 GetMaxBytes() override;
    u32 GetBlockCount() override;
    u32 GetMaxBlockCount() override;

    // All four counts at one moment.
    struct Counts
    {
        u32 bytes, maxBytes, blocks, maxBlocks;
    };
    Counts GetCounts();

    // The pool's heap; null after Reset. Callers hold the pool's lock.
    MemHeap* GetHeap() { return m_reset ? nullptr : &m_heap; }
    u32 GetInitialSize() const { return m_initialSize; }

    // Allocation and free under the pool's lock, without the virtual call. Null (after a
    // breakpoint trap) when the request is refused.
    void* AllocBlock(u32 size);
    void FreeBlock(void* p);
    // Through the calling thread's cache, when it can serve at once without a call: null, or
    // false, otherwise (the caller then takes the slow forms below).
    [[gnu::always_inline]] inline void* AllocCached(u32 size);
    [[gnu::always_inline]] inline bool FreeCached(void* p);
    // Through the calling thread's cache, attaching, refilling or flushing it as needed: null, or
    // false, when the block is not one the cache serves (the caller then takes AllocBlock or
    // FreeBlock).
    void* AllocCachedSlow(u32 size);
    bool FreeCachedSlow(void* p);

    // The heap's first size classes are cached: blocks of up to 624 bytes.
    static constexpr u32 CachedClasses = 20;
    static constexpr u32 MaxCachedPayload = 640 - MemHeap::HeaderBytes;
    static constexpr u32 CacheCapacity = 32;
    static constexpr u32 CacheBatch = 16;
    // The largest huge block a thread's cache holds.
    static constexpr u32 ThreadHugeBytes = 2u << 20;

    struct ThreadCache : MemThreadCache
    {
        // Written by the owning thread only, read by whoever sums the pool's counts.
        std::atomic<s64> bytes;
        std::atomic<s64> blocks;
        // The highest bytes and blocks since the owner last met the pool's lock.
        std::atomic<s64> peakBytes;
        std::atomic<s64> peakBlocks;
        // A freed huge block: taken by the owner without the lock, or by anyone holding the
        // pool's lock (Compact, the thread's end).
        std::atomic<void*> huge;
        u32 counts[CachedClasses];
        void* bins[CachedClasses][CacheCapacity];
    };

private:
    // The cached class of a payload size, by its 16-byte step: no arithmetic on the fast path.
    static u32 CachedClassOf(u32 size) { return s_classOfStep[(size + 15) >> 4]; }

    static void Count(std::atomic<s64>& counter, std::atomic<s64>& peak, s64 amount)
    {
        const s64 value = counter.load(std::memory_order_relaxed) + amount;
        counter.store(value, std::memory_order_relaxed);
        if (value > peak.load(std::memory_order_relaxed))
            peak.store(value, std::memory_order_relaxed);
    }
    static void Count(ThreadCache* cache, s64 bytes, s64 blocks)
    {
        Count(cache->bytes, cache->peakBytes, bytes);
        Count(cache->blocks, cache->peakBlocks, blocks);
    }
    // A free: the counts only go down, so the peaks stay.
    static void Uncount(ThreadCache* cache, u32 bytes)
    {
        cache->bytes.store(cache->bytes.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed);
        cache->blocks.store(cache->blocks.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    }
    // The calling thread's cache of this pool, when it has one.
    ThreadCache* OwnCache() const { return static_cast<ThreadCache*>(t_memThreadCaches[m_cacheSlot]); }
    // Counts a change made under the pool's lock: in the calling thread's cache when it has one
    // (so that one thread's peaks are exact), otherwise in the pool's own count.
    void CountLocked(s64 bytes, s64 blocks);
    void SyncPeaks(ThreadCache* cache);
    bool FreeCachedSlow(void* p, MemHeap::Span* span);
    // A block taken from the calling thread's cache made live (size and tag) and counted there.
    static void* HandOut(ThreadCache* cache, void* p, u32 size, u32 tag);
    void* TakeHeldHuge(ThreadCache* cache, u32 size);
    bool HoldHuge(void* p);
    // Gives the cache's held huge block back to the heap. Under the pool's lock.
    void ReturnHeldHuge(ThreadCache* cache);
    ThreadCache* AttachCache();
    static void GiveBack(MemThreadCache* cache);
    bool Refill(ThreadCache* cache, u32 sizeClass);
    void Flush(ThreadCache* cache, u32 sizeClass, u32 count);
    // The pool's counts with every thread's added; updates the maxima. Under the pool's lock.
    void Sum(s64& bytes, s64& blocks);
    // Every thread's cache leaves the pool (its counts folded in). Under both locks.
    void DetachCaches();

    MemLock m_poolLock;
    bool m_reset = false; // Reset dropped the heap: nothing more is allocated
    std::atomic<s32> m_lockCount{0};
    s32 m_cacheSlot = MemNoCacheSlot;
    // The slot allocation looks in: the cache slot while the pool is unlocked, no slot while it is
    // locked (so a locked pool's allocations take the slow path, which refuses them).
    std::atomic<s32> m_allocSlot{MemNoCacheSlot};
    s64 m_blocks = 0; // counted here; the threads' caches count the rest
    s64 m_bytes = 0;
    u32 m_maxBlocks = 0;
    u32 m_maxBytes = 0;
    u32 m_initialSize; // a hint only: spans are mapped as blocks are asked for
    MemCacheList m_caches;
    MemHeap m_heap;
};

inline void* MMPoolHeap::AllocCached(u32 size)
{
    // The common case: this thread's cache of the pool holds a block of the size's class.
    if (size - 1 < MaxCachedPayload)
        if (auto* cache =
                static_cast<ThreadCache*>(t_memThreadCaches[m_allocSlot.load(std::memory_order_relaxed)]))
        {
            const u32 sizeClass = CachedClassOf(size);
            u32& count = cache->counts[sizeClass];
            if (count)
            {
                void* p = cache->bins[sizeClass][--count];
                // Size and tag side by side, in one store.
                const u64 sizeAndTag = u64(size) | u64(MemHeap::TagSmall) << 32;
                memcpy(&(static_cast<MemHeap::Header*>(p) - 1)->size, &sizeAndTag, sizeof sizeAndTag);
                Count(cache, size, 1);
                return p;
            }
        }
    return nullptr;
}

inline bool MMPoolHeap::FreeCached(void* p)
{
    // A block where huge blocks start may have gone back to the system: the slow path asks first.
    MemHeap::Header* h = static_cast<MemHeap::Header*>(p) - 1;
    if (m_cacheSlot == MemNoCacheSlot || MemHeap::AtHugeOffset(p) || h->tag != MemHeap::TagSmall)
        return false;
    auto* span = static_cast<MemHeap::Span*>(h->owner);
    if (span->heap != &m_heap || span->sizeClass >= CachedClasses)
        return false;
    if (ThreadCache* cache = OwnCache())
    {
        u32& count = cache->counts[span->sizeClass];
        if (count < CacheCapacity)
        {
            Uncount(cache, h->size);
            h->tag = MemHeap::TagCached;
            cache->bins[span->sizeClass][count++] = p;
            return true;
        }
    }
    return false;
}

// Hands out no memory: each "block" is the request's serial number, and only the count is kept.
class MMPoolTracking : public MMPoolBase
{
public:
    MMPoolTracking(const char* name, u32 noLock);

    void Alloc(AllocRequest& request) override;
    void Realloc(AllocRequest& request, void* p) override;
    void Free(void* p, u32 freeKind) override;
    u32 GetSize(void*) override { return 0; }
    bool OwnsBlock(const BlockDescription&) override { return false; }
    void Validate() override {}
    void Lock() override;
    void Unlock() override;
    void Reset() override;
    void Compact() override {}
    u32 GetBytesInUse() override { return 0; }
    u32 GetMaxBytes() override { return 0; }
    u32 GetBlockCount() override { return m_blocks; }
    u32 GetMaxBlockCount() override { return m_maxBlocks; }

private:
    s32 m_lockCount = 0;
    u32 m_blocks = 0;
    u32 m_maxBlocks = 0;
};

// Builds the pool a component asks for, with the memory.ini overrides of its name applied.
MMPoolBase* MemPoolFactory(const char* name, u32 sizeParam, u32 type, u32 noLock);
