/*
 * Implements the base pool object, a heap pool with per-thread caches in front of it, a pool that
 * keeps nothing but a count, and the factory that picks a pool kind. Heap requests go through the
 * calling thread's cache where it can serve them; when the cached forms return null or false, the
 * caller turns to AllocBlock and FreeBlock, which work on the heap under the pool's lock. Counts
 * in use are split between the pool and its threads' caches, and Sum joins them. Where the library
 * scope is needed too, it is entered before the pool's lock.
 */
#include "core/MemoryPools.h"

#include "core/MMPoolInfo.h"
#include "core/MMPoolRegion.h"
#include "core/MMPoolSmall.h"
#include "core/MMPoolVM.h"
#include "core/MemoryIni.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// MMPoolBase

MMPoolBase::MMPoolBase(u32 tag, const char* name, bool fillNew, bool noGlobalLock)
    : m_tag(tag), m_fillNew(fillNew ? 1 : 0), m_noGlobalLock(noGlobalLock ? 1 : 0)
{
    // At most 31 characters are kept: a 40-character name is cut to 31 and its zero goes into
    // m_name[31]. A null name becomes an empty one.
    const size_t n = name ? strnlen(name, sizeof m_name - 1) : 0;
    if (n)
        memcpy(m_name, name, n);
    m_name[n] = 0;
}

MMPoolBase::~MMPoolBase()
{
    // A pool still in the created-pool list would leave the list dangling.
    if (m_next)
        MemTrap();
    m_tag = 0;
}

void MMPoolBase::DeleteThis()
{
    delete this;
}

// Being noexcept, a null return makes the whole new expression null without running the
// constructor, so code that creates pools must test the result, as Create and MemPoolFactory do.
void* MMPoolBase::operator new(size_t size) noexcept
{
    return MemPrivateAlloc(size);
}

void MMPoolBase::operator delete(void* p) noexcept
{
    MemPrivateFree(p);
}

// ---------------------------------------------------------------------------------------------
// MMPoolHeap

namespace
{
using HeapHeader = MemHeap::Header;

using PoolScope = MemLockScope;

// The header lies directly before the payload, so p must be the exact payload address of a block,
// not a pointer into its middle.
HeapHeader* HeaderOf(void* p)
{
    return static_cast<HeapHeader*>(p) - 1;
}

// Saturates instead of wrapping: -5 gives 0 and 0x100000000 gives 0xFFFFFFFF.
u32 Clamp(s64 value)
{
    return value <= 0 ? 0 : value >= 0xFFFFFFFF ? 0xFFFFFFFFu : u32(value);
}
} // namespace

MMPoolHeap::MMPoolHeap(const char* name, u32 initialSize, u32 noLock, MemHeap::Source source)
    : MMPoolBase(MMPoolTag_Heap, name, true, noLock != 0), m_initialSize(initialSize), m_heap(source)
{
    m_heap.PopulateNewMappings(); // the pool fills every block it hands out
}

MMPoolHeap::~MMPoolHeap()
{
    MemLibraryScope library;
    {
        PoolScope lock(m_poolLock);
        DetachCaches();
    }
    // The slot is released only after every cache has left the pool; otherwise its next holder
    // could find caches that belong to this one.
    MemReleaseCacheSlot(m_cacheSlot);
}

MMPoolHeap* MMPoolHeap::Create(const char* name, u32 initialSize, u32 noLock, MemHeap::Source source)
{
    auto* pool = new MMPoolHeap(name, initialSize, noLock, source);
    if (!pool)
        return nullptr;
    // Set here and not in the constructor, so a derived or directly constructed pool keeps going
    // through the virtual calls.
    pool->m_exactHeap = 1;
    // Blocks straight from the C runtime (sanitizer builds) are not cached: each one stays visible.
    if (source == MemHeap::Source::Arena)
    {
        pool->m_cacheSlot = MemClaimCacheSlot();
        pool->m_allocSlot.store(pool->m_cacheSlot);
    }
    return pool;
}

// Folds the counts only. Blocks still in the bins are not returned to the heap, so this is fit
// only for callers that drop the whole heap next, as the destructor and Reset do.
void MMPoolHeap::DetachCaches()
{
    m_caches.DetachAll(
        [this](MemThreadCache* c)
        {
            auto* cache = static_cast<ThreadCache*>(c);
            m_bytes += cache->bytes.load(std::memory_order_relaxed);
            m_blocks += cache->blocks.load(std::memory_order_relaxed);
        });
}

MMPoolHeap::ThreadCache* MMPoolHeap::AttachCache()
{
    return static_cast<ThreadCache*>(
        m_caches.Attach(m_cacheSlot, this, sizeof(ThreadCache), m_poolLock, &GiveBack));
}

// Hands everything a cache holds back to its pool and takes it off the list. Flush takes the
// pool's lock again while it is held here, so that lock must admit its own holder a second time.
void MMPoolHeap::GiveBack(MemThreadCache* c)
{
    auto* cache = static_cast<ThreadCache*>(c);
    auto* pool = static_cast<MMPoolHeap*>(cache->pool);
    PoolScope lock(pool->m_poolLock);
    // The maxima take in the thread's peak before its counts fold into the pool's.
    s64 bytes, blocks;
    pool->Sum(bytes, blocks);
    pool->m_bytes += cache->bytes.load(std::memory_order_relaxed);
    pool->m_blocks += cache->blocks.load(std::memory_order_relaxed);
    // The cache stays listed until Unlink, and Flush sums again below; without the zeroing its
    // bytes and blocks in use would be counted twice.
    cache->bytes.store(0, std::memory_order_relaxed);
    cache->blocks.store(0, std::memory_order_relaxed);
    for (u32 c = 0; c < CachedClasses; ++c)
        pool->Flush(cache, c, cache->counts[c]);
    pool->ReturnHeldHuge(cache);
    pool->m_caches.Unlink(cache);
}

void* MMPoolHeap::HandOut(ThreadCache* cache, void* p, u32 size, u32 tag)
{
    HeapHeader* h = HeaderOf(p);
    // The size asked for is stored, not the slot's size, so that the later free subtracts exactly
    // what was added here.
    h->size = size;
    h->tag = tag;
    Count(cache, size, 1);
    return p;
}

void MMPoolHeap::ReturnHeldHuge(ThreadCache* cache)
{
    // The owner may take the block without the lock at the same moment. The exchange lets just one
    // side have it, and acquire pairs with the release store in HoldHuge, making the header writes
    // visible.
    if (void* p = cache->huge.exchange(nullptr, std::memory_order_acquire))
    {
        HeaderOf(p)->tag = MemHeap::TagHuge;
        m_heap.Free(p);
    }
}

void* MMPoolHeap::TakeHeldHuge(ThreadCache* cache, u32 size)
{
    // The block is taken out before it is examined, because Compact could otherwise free it during
    // the check. One that does not fit goes back in.
    void* p = cache->huge.exchange(nullptr, std::memory_order_acquire);
    if (!p)
        return nullptr;
    if (!MemHeap::HugeServes(p, size))
    {
        // Only the owner puts a block there, so the place is still free.
        cache->huge.store(p, std::memory_order_release);
        return nullptr;
    }
    return HandOut(cache, p, size, MemHeap::TagHuge);
}

bool MMPoolHeap::HoldHuge(void* p)
{
    ThreadCache* cache = OwnCache();
    HeapHeader* h = HeaderOf(p);
    if (!cache || h->size > ThreadHugeBytes || cache->huge.load(std::memory_order_relaxed) ||
        !m_heap.IsLiveHuge(p))
        return false;
    // Count and tag are settled before the pointer is published: once stored, another thread
    // holding the pool's lock may free the block, so its header must not be touched afterwards.
    Uncount(cache, h->size);
    h->tag = MemHeap::TagCached;
    cache->huge.store(p, std::memory_order_release);
    return true;
}

bool MMPoolHeap::Refill(ThreadCache* cache, u32 sizeClass)
{
    // Each block is allocated at the full payload of its class, so it can serve any size that maps
    // to the class.
    const u32 payload = MemHeap::SlotSizeOf(sizeClass) - MemHeap::HeaderBytes;
    u32& count = cache->counts[sizeClass];
    void** bin = cache->bins[sizeClass];
    PoolScope lock(m_poolLock);
    if (m_reset)
        return false;
    // Stops at 16 of 32 places, which leaves room for frees before a flush. If the heap runs out
    // early, a partly filled bin still counts as success.
    while (count < CacheBatch)
    {
        void* p = m_heap.Alloc(payload);
        if (!p)
            break;
        // While in a bin a block does not carry TagSmall, so a second free of it is turned away by
        // the cached free paths.
        HeaderOf(p)->tag = MemHeap::TagCached;
        bin[count++] = p;
    }
    SyncPeaks(cache);
    return count > 0;
}

void MMPoolHeap::Flush(ThreadCache* cache, u32 sizeClass, u32 count)
{
    u32& held = cache->counts[sizeClass];
    void** bin = cache->bins[sizeClass];
    count = std::min(count, held);
    if (!count)
        return;
    PoolScope lock(m_poolLock);
    // The oldest blocks go back; the most recently freed stay for the next allocations.
    for (u32 i = 0; i < count; ++i)
    {
        HeaderOf(bin[i])->tag = MemHeap::TagSmall;
        m_heap.Free(bin[i]);
    }
    held -= count;
    // With 32 held and 16 flushed, entries 16 to 31 move down to 0 to 15 and the newest stays on
    // top of the stack. memmove also covers counts where the two ranges overlap.
    memmove(bin, bin + count, held * sizeof bin[0]);
    SyncPeaks(cache);
}

void MMPoolHeap::SyncPeaks(ThreadCache* cache)
{
    s64 bytes, blocks;
    Sum(bytes, blocks);
    // Only the owner writes its peaks; the pool's maxima now hold them.
    if (cache == OwnCache())
    {
        cache->peakBytes.store(cache->bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
        cache->peakBlocks.store(cache->blocks.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
}

void* MMPoolHeap::AllocCachedSlow(u32 size)
{
    // A locked pool returns null here, which sends the caller to AllocBlock, where the request is
    // refused with a trap.
    if (m_cacheSlot == MemNoCacheSlot || m_lockCount.load(std::memory_order_relaxed) > 0)
        return nullptr;
    // Size 0 wraps to 0xFFFFFFFF and lands in this branch, where it exceeds ThreadHugeBytes and
    // gets null. Size 624 is still served from the bins, 625 is not.
    if (size - 1 >= MaxCachedPayload)
    {
        // A thread that only ever asks for large blocks holds one all the same: it attaches here,
        // and its first free holds the block.
        if (size > ThreadHugeBytes || !MemHeap::IsHugeSize(size))
            return nullptr;
        ThreadCache* cache = OwnCache();
        if (!cache && !(cache = AttachCache()))
            return nullptr;
        return TakeHeldHuge(cache, size);
    }
    ThreadCache* cache = OwnCache();
    if (!cache && !(cache = AttachCache()))
        return nullptr;
    const u32 sizeClass = CachedClassOf(size);
    u32& count = cache->counts[sizeClass];
    if (!count && !Refill(cache, sizeClass))
        return nullptr;
    return HandOut(cache, cache->bins[sizeClass][--count], size, MemHeap::TagSmall);
}

bool MMPoolHeap::FreeCachedSlow(void* p)
{
    HeapHeader* h = HeaderOf(p);
    // Readable is asked before the tag is read, since a huge block's memory may already be back
    // with the system.
    if (m_cacheSlot == MemNoCacheSlot || !m_heap.Readable(p))
        return false;
    if (h->tag == MemHeap::TagHuge)
        return HoldHuge(p);
    if (h->tag != MemHeap::TagSmall)
        return false;
    auto* span = static_cast<MemHeap::Span*>(h->owner);
    // Blocks of another heap and of classes beyond the cached ones are left to FreeBlock. The
    // owner is read as a span only after the tag has shown a small block.
    if (span->heap != &m_heap || span->sizeClass >= CachedClasses)
        return false;
    return FreeCachedSlow(p, span);
}

bool MMPoolHeap::FreeCachedSlow(void* p, MemHeap::Span* span)
{
    ThreadCache* cache = OwnCache();
    if (!cache && !(cache = AttachCache()))
        return false;
    u32& count = cache->counts[span->sizeClass];
    // A full bin of 32 gives back 16, so the next 16 frees of this class need no lock.
    if (count == CacheCapacity)
        Flush(cache, span->sizeClass, CacheBatch);
    HeapHeader* h = HeaderOf(p);
    Uncount(cache, h->size);
    h->tag = MemHeap::TagCached;
    cache->bins[span->sizeClass][count++] = p;
    return true;
}

// A block may be freed by a thread other than the one that allocated it, so one cache's count can
// be negative: 100 bytes allocated in one thread and freed in another leave +100 and -100. Only
// the total has meaning.
void MMPoolHeap::Sum(s64& bytes, s64& blocks)
{
    bytes = m_bytes;
    blocks = m_blocks;
    for (const MemThreadCache* c = m_caches.Head(); c; c = c->next)
    {
        const auto* cache = static_cast<const ThreadCache*>(c);
        bytes += cache->bytes.load(std::memory_order_relaxed);
        blocks += cache->blocks.load(std::memory_order_relaxed);
    }
    // Each thread's peak since it last came here, with everyone else as they are now.
    s64 maxBytes = bytes, maxBlocks = blocks;
    // With 500 bytes in use in total, a thread now at 100 that peaked at 300 gives a candidate of
    // 500 - 100 + 300 = 700.
    for (const MemThreadCache* c = m_caches.Head(); c; c = c->next)
    {
        const auto* cache = static_cast<const ThreadCache*>(c);
        maxBytes = std::max(maxBytes, bytes - cache->bytes.load(std::memory_order_relaxed) +
                                          cache->peakBytes.load(std::memory_order_relaxed));
        maxBlocks = std::max(maxBlocks, blocks - cache->blocks.load(std::memory_order_relaxed) +
                                            cache->peakBlocks.load(std::memory_order_relaxed));
    }
    m_maxBytes = std::max(m_maxBytes, Clamp(maxBytes));
    m_maxBlocks = std::max(m_maxBlocks, Clamp(maxBlocks));
}

void MMPoolHeap::CountLocked(s64 bytes, s64 blocks)
{
    // A thread's cache keeps its own peak, which the next sum takes in: summing here would read
    // every other thread's counts, held lines of other cores, inside the lock.
    if (ThreadCache* cache = OwnCache())
    {
        Count(cache, bytes, blocks);
        return;
    }
    m_bytes += bytes;
    m_blocks += blocks;
    s64 sumBytes, sumBlocks;
    Sum(sumBytes, sumBlocks);
}

void* MMPoolHeap::AllocBlock(u32 size)
{
    void* p = nullptr;
    {
        PoolScope lock(m_poolLock);
        if (size != 0 && size < MMPoolHeap_MaxRequest && m_lockCount.load(std::memory_order_relaxed) <= 0 &&
            !m_reset)
            p = m_heap.Alloc(size);
        if (p)
            CountLocked(size, 1);
    }
    // The trap comes after the lock's scope has ended, so the pool is not held while it is
    // handled.
    if (!p)
        MemTrap();
    return p;
}

void MMPoolHeap::FreeBlock(void* p)
{
    u32 size = 0;
    {
        PoolScope lock(m_poolLock);
        size = m_reset ? 0 : m_heap.FreeSized(p);
        // The cast comes before the minus: negating a u32 16 would give 4294967280 instead of -16.
        // Size 0 means the heap did not accept the block, and nothing is counted.
        if (size)
            CountLocked(-s64(size), -1);
    }
    if (!size)
        MemTrap();
}

void MMPoolHeap::Alloc(AllocRequest& request)
{
    request.result = AllocBlock(request.size);
}

void MMPoolHeap::Realloc(AllocRequest& request, void* p)
{
    bool refused = false;
    {
        PoolScope lock(m_poolLock);
        MemHeap* heap = GetHeap();
        if (!heap || !heap->Owns(p) || request.size == 0 || request.size >= MMPoolHeap_MaxRequest)
            refused = true;
        else
        {
            // Read before the reallocation, since p may no longer be valid after it. Growing from
            // 100 to 160 bytes then counts +60 bytes and no block.
            const u32 oldSize = heap->Size(heap->BlockOf(p));
            void* moved = heap->Realloc(p, request.size);
            if (!moved)
                refused = true;
            else
            {
                request.result = moved;
                CountLocked(s64(request.size) - s64(oldSize), 0);
            }
        }
    }
    if (refused)
        MemTrap();
}

void MMPoolHeap::Free(void* p, u32)
{
    FreeBlock(p);
}

u32 MMPoolHeap::GetSize(void* p)
{
    PoolScope lock(m_poolLock);
    return m_reset ? 0 : m_heap.Size(p);
}

bool MMPoolHeap::OwnsBlock(const BlockDescription&)
{
    return false;
}

void MMPoolHeap::Validate()
{
    bool valid;
    {
        PoolScope lock(m_poolLock);
        valid = m_reset || m_heap.Validate();
    }
    if (!valid || !MemValidatePrivateHeap())
        MemTrap();
}

void MMPoolHeap::Lock()
{
    m_lockCount.fetch_add(1);
    // AllocCached uses this slot as an index without testing it, so the entry at MemNoCacheSlot
    // must stay null in every thread. Frees do not look at this slot and still reach the cache.
    m_allocSlot.store(MemNoCacheSlot);
}

void MMPoolHeap::Unlock()
{
    s32 count = m_lockCount.load();
    // A compare-and-swap loop instead of a plain subtraction keeps the count from going below zero
    // on an unmatched Unlock. Afterwards count holds the value before the decrement, so 1 means
    // the last lock is gone and cached allocation reopens.
    while (count > 0 && !m_lockCount.compare_exchange_weak(count, count - 1))
    {
    }
    if (count <= 0)
        MemTrap();
    else if (count == 1)
        m_allocSlot.store(m_cacheSlot);
}

void MMPoolHeap::Reset()
{
    MemLibraryScope library;
    PoolScope lock(m_poolLock);
    // Caches go before the heap is released, or their bins would point into freed memory. The
    // counts are zeroed later because this step adds to them.
    DetachCaches();
    m_heap.Release();
    m_reset = true;
    // Locks are forgotten, yet nothing can be allocated: m_reset makes both Refill and AllocBlock
    // refuse.
    m_lockCount.store(0);
    m_allocSlot.store(m_cacheSlot);
    m_blocks = m_bytes = 0;
    m_maxBlocks = m_maxBytes = 0;
}

void MMPoolHeap::Compact()
{
    PoolScope lock(m_poolLock);
    // Only the held huge blocks can be taken from other threads, as that field is atomic. The bins
    // and their counts are plain fields used by their owner without the lock, so they stay.
    for (MemThreadCache* c = m_caches.Head(); c; c = c->next)
        ReturnHeldHuge(static_cast<ThreadCache*>(c));
    m_heap.Compact();
}

MMPoolHeap::Counts MMPoolHeap::GetCounts()
{
    PoolScope lock(m_poolLock);
    s64 bytes, blocks;
    Sum(bytes, blocks);
    // The maxima are read after Sum, which has just raised them where needed.
    return {Clamp(bytes), m_maxBytes, Clamp(blocks), m_maxBlocks};
}

u32 MMPoolHeap::GetBytesInUse()
{
    return GetCounts().bytes;
}

u32 MMPoolHeap::GetMaxBytes()
{
    return GetCounts().maxBytes;
}

u32 MMPoolHeap::GetBlockCount()
{
    return GetCounts().blocks;
}

u32 MMPoolHeap::GetMaxBlockCount()
{
    return GetCounts().maxBlocks;
}

// ---------------------------------------------------------------------------------------------
// MMPoolTracking

MMPoolTracking::MMPoolTracking(const char* name, u32 noLock)
    : MMPoolBase(MMPoolTag_Tracking, name, false, noLock != 0)
{
}

// The result is a number dressed as a pointer and must never be dereferenced. The counters are
// plain and no lock is taken here, so calls must be serialized by the caller.
void MMPoolTracking::Alloc(AllocRequest& request)
{
    if (request.size == 0 || m_lockCount > 0)
    {
        MemTrap();
        return;
    }
    request.result = reinterpret_cast<void*>(uintptr_t(request.serial));
    m_maxBlocks = std::max(m_maxBlocks, ++m_blocks);
}

void MMPoolTracking::Realloc(AllocRequest&, void*)
{
    MemTrap();
}

void MMPoolTracking::Free(void* p, u32)
{
    // Unlike the heap pool, a locked tracking pool refuses frees too. The test for zero blocks
    // keeps the unsigned count from wrapping.
    if (!p || m_lockCount > 0 || m_blocks == 0)
    {
        MemTrap();
        return;
    }
    --m_blocks;
}

void MMPoolTracking::Lock()
{
    ++m_lockCount;
}

void MMPoolTracking::Unlock()
{
    if (m_lockCount <= 0)
    {
        MemTrap();
        return;
    }
    --m_lockCount;
}

void MMPoolTracking::Reset()
{
    MemTrap();
}

// ---------------------------------------------------------------------------------------------
// The factory

MMPoolBase* MemPoolFactory(const char* name, u32 sizeParam, u32 type, u32 noLock)
{
    // A VM mode set for the name wins over the requested type; sizeParam and noLock are then
    // unused.
    const MemIniOverride overrides = MemIniLookup(name);
    MMPoolBase* pool;
    if (overrides.vmMode != MemVM_None)
        pool = new MMPoolVM(name, overrides.vmMode == MemVM_OverWrite);
    else
        switch (type)
        {
        case MemPool_Heap:
            pool = MMPoolHeap::Create(name, sizeParam, noLock);
            break;
        case MemPool_Small:
            pool = new MMPoolSmall(name, noLock);
            break;
        case MemPool_Region:
            pool = new MMPoolRegion(name, sizeParam, noLock);
            break;
        case MemPool_Tracking:
            pool = new MMPoolTracking(name, noLock);
            break;
        default:
            MemTrap();
            return nullptr;
        }
    // The test looks at the requested type, so a region request stays unwrapped even when a VM
    // pool was made for it.
    if (pool && overrides.info && type != MemPool_Region)
    {
        MMPoolBase* wrapped = new MMPoolInfo(pool);
        // Without memory for the wrapper the inner pool is destroyed and null returned, rather
        // than a pool lacking the statistics asked for.
        if (!wrapped)
            pool->DeleteThis();
        pool = wrapped;
    }
    return pool;
}
