/*
 * Creates the two animation pools on first use and allocates from a given pool, throwing
 * std::bad_alloc on failure or when the size exceeds 32 bits.
 */
#include "model/AnimPools.h"

namespace ra
{
MMPoolBase* AnimStaticPool()
{
    static MemNamedPool s_pool("AnimStatic");
    return s_pool;
}

MMPoolBase* AnimDynamicPool()
{
    static MemNamedPool s_pool("AnimDynamic");
    return s_pool;
}

void* PoolAllocate(MMPoolBase* pool, size_t size)
{
    void* p = size <= 0xFFFFFFFFu ? MemPoolAlloc(pool, u32(size)) : nullptr;
    if (!p)
        throw std::bad_alloc();
    return p;
}

void PoolFree(MMPoolBase* pool, void* p)
{
    if (p)
        MemPoolFree(pool, p);
}
} // namespace ra
