/*
 * Forwards allocation, release and lookup to the core memory library's default pool, keeping no
 * state.
 */
#include "sound/DefaultPool.h"

#include "core/Memory.h"

void* MemDefaultPoolAlloc(u32 size)
{
    return MemPoolAlloc(MemGetDefaultPool(), size);
}

void MemDefaultPoolFree(void* p)
{
    if (p)
        MemPoolFree(MemGetDefaultPool(), p);
}

MMPoolBase* MemDefaultPoolGet()
{
    return MemGetDefaultPool();
}
