/*
 * Hands out cache slots from a bitmap and creates, links and frees the caches that threads keep
 * for pools. Attach puts a new cache both in the calling thread's slot and in the pool's list, and
 * either the thread's end or the pool's DetachAll removes it from both. Where both locks are
 * needed, the library lock is taken before the pool's.
 */
#include "core/MemThreadCache.h"

#include "core/MemCore.h"

#include <cstring>

thread_local constinit ES_MEM_TLS MemThreadCache* t_memThreadCaches[MemCacheSlotCount] = {};

namespace
{
u64 s_slotsTaken[MemCacheSlotCount / 64] = {1}; // slot 0 is never handed out; under the library lock

thread_local constinit ES_MEM_TLS bool t_cachesGone = false;
thread_local constinit ES_MEM_TLS bool t_attaching = false;

// Gives every cache of the thread back when it ends.
struct ThreadCachesRelease
{
    ~ThreadCachesRelease()
    {
        MemLibraryScope library;
        for (MemThreadCache*& cache : t_memThreadCaches)
            if (MemThreadCache* c = cache)
            {
                c->giveBack(c);
                MemPrivateFree(c);
                cache = nullptr;
            }
        // From here on Attach gives this thread null, so a later thread-local destructor that
        // allocates or frees cannot create a cache that nothing would give back.
        t_cachesGone = true;
    }
};

using PoolScope = MemLockScope;
} // namespace

s32 MemClaimCacheSlot()
{
    MemLibraryScope library;
    // The first clear bit wins: slot 70, for example, is bit 6 of word 1.
    for (u32 slot = 1; slot < MemCacheSlotCount; ++slot)
        if (!(s_slotsTaken[slot / 64] & (u64(1) << (slot % 64))))
        {
            s_slotsTaken[slot / 64] |= u64(1) << (slot % 64);
            return s32(slot);
        }
    return MemNoCacheSlot;
}

void MemReleaseCacheSlot(s32 slot)
{
    // Slot 0 is refused here, so its bit stays set and no pool can claim it.
    if (slot <= MemNoCacheSlot || u32(slot) >= MemCacheSlotCount)
        return;
    MemLibraryScope library;
    s_slotsTaken[slot / 64] &= ~(u64(1) << (slot % 64));
}

MemThreadCache* MemCacheList::Attach(s32 slot, void* pool, size_t bytes, MemLock& poolLock,
                                     void (*giveBack)(MemThreadCache* cache))
{
    if (slot <= MemNoCacheSlot || t_cachesGone || t_attaching)
        return nullptr;
    // Registering the thread's exit handler may allocate, which comes back here.
    t_attaching = true;
    static thread_local ThreadCachesRelease s_release;
    MemThreadCache* cache = nullptr;
    {
        MemLibraryScope library;
        MemThreadCache*& home = t_memThreadCaches[slot];
        // A slot already filled serves only its own pool; for another pool the answer is null.
        if (home)
            cache = home->pool == pool ? home : nullptr;
        else if ((cache = static_cast<MemThreadCache*>(MemPrivateAlloc(bytes))))
        {
            // The zeroed prev and next are what mark the cache as unlinked.
            memset(static_cast<void*>(cache), 0, bytes);
            cache->giveBack = giveBack;
            cache->pool = pool;
            cache->home = &home;
            PoolScope lock(poolLock);
            cache->next = m_head;
            if (m_head)
                m_head->prev = cache;
            m_head = cache;
            home = cache;
        }
    }
    t_attaching = false;
    return cache;
}

void MemCacheList::Unlink(MemThreadCache* cache)
{
    if (cache->prev)
        cache->prev->next = cache->next;
    else
        m_head = cache->next;
    if (cache->next)
        cache->next->prev = cache->prev;
    cache->prev = cache->next = nullptr;
}

// Clears the slot through home, so it works from a thread other than the cache's owner.
void MemCacheList::Free(MemThreadCache* cache)
{
    *cache->home = nullptr;
    MemPrivateFree(cache);
}
