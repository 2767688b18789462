#include "model/AnimPools.h"

MMPoolBase* GetAnimStaticPool()
{
    static MemNamedPool s_pool("AnimStatic");
    return s_pool;
}

MMPoolBase* GetAnimDynamicPool()
{
    static MemNamedPool s_pool("AnimDynamic");
    return s_pool;
}

MMPoolBase* AnimPlayStatesPool()
{
    static MemNamedPool s_pool("AnimPlayStates", MemPool_Small, 0, 0);
    return s_pool;
}

void* AnimStaticAlloc(u32 size)
{
    return MemPoolAlloc(GetAnimStaticPool(), size);
}

void AnimStaticFree(void* p)
{
    MemPoolFree(GetAnimStaticPool(), p);
}
