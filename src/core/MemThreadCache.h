#pragma once
// Per-thread caches of blocks in front of pools. Each pool that keeps caches claims a slot; each
// thread has one cache pointer per slot, so the fast paths find the calling thread's cache of a
// pool with one load and no lock. A pool links its caches into a list under its own lock; when
// the pool goes (or drops its blocks) every cache is unlinked, freed and its thread's slot
// cleared, so a non-null slot is always a live cache of the pool that holds the slot. When a
// thread ends, each of its caches is given back to its pool.
#include "core/MemLock.h"
#include "core/Types.h"

#include <atomic>
#include <cstddef>

struct MemThreadCache
{
    // Gives the cache's blocks and counts back to its pool and unlinks it from the pool's list
    // (when its thread ends); under the library lock.
    void (*giveBack)(MemThreadCache* cache);
    void* pool;
    MemThreadCache* prev;
    MemThreadCache* next;
    MemThreadCache** home; // the owning thread's slot
};

// A count that only its cache's thread writes and any thread may read: relaxed atomic loads and
// stores, which cost what plain ones do.
class MemOwnedCount
{
public:
    operator u32() const { return m_value.load(std::memory_order_relaxed); }
    MemOwnedCount& operator=(u32 value)
    {
        m_value.store(value, std::memory_order_relaxed);
        return *this;
    }
    MemOwnedCount& operator-=(u32 n) { return *this = *this - n; }
    u32 operator++(int)
    {
        const u32 value = *this;
        *this = value + 1;
        return value;
    }
    u32 operator--() { return *this = *this - 1; }

private:
    std::atomic<u32> m_value;
};

constexpr u32 MemCacheSlotCount = 128;
// Slot 0 is never attached: pools without caches hold it, so their lookups find null.
constexpr s32 MemNoCacheSlot = 0;

// The calling thread's caches, by slot.
extern thread_local constinit ES_MEM_TLS MemThreadCache* t_memThreadCaches[MemCacheSlotCount];

// A free slot, or MemNoCacheSlot when all are taken. Under the library lock.
s32 MemClaimCacheSlot();
void MemReleaseCacheSlot(s32 slot);

// The caches of one pool: attaching the calling thread, and detaching all of them.
class MemCacheList
{
public:
    // A zeroed cache of `bytes` (at least sizeof(MemThreadCache)) for `pool` in `slot`, linked in
    // under poolLock; null when the thread is ending, is attaching already (the allocation made
    // while registering its exit handler comes back here) or memory is refused.
    MemThreadCache* Attach(s32 slot, void* pool, size_t bytes, MemLock& poolLock,
                           void (*giveBack)(MemThreadCache* cache));
    // Takes one cache out of the list (the caller holds the pool's lock).
    void Unlink(MemThreadCache* cache);
    // Every cache leaves: fold(cache) runs first (under the pool's lock, which the caller holds
    // along with the library lock), then the cache is freed and its thread's slot cleared.
    template <class Fold> void DetachAll(Fold fold)
    {
        for (MemThreadCache* cache = m_head; cache;)
        {
            MemThreadCache* next = cache->next;
            fold(cache);
            Free(cache);
            cache = next;
        }
        m_head = nullptr;
    }
    MemThreadCache* Head() const { return m_head; }

private:
    static void Free(MemThreadCache* cache);
    MemThreadCache* m_head = nullptr;
};
