#pragma once
// The two named pools of the model library: "AnimStatic" keeps animation data (animations, their
// tracks and key streams, motions and actions) together and out of the general heap; "AnimDynamic"
// holds what poses allocate while models play.
#include "core/Memory.h"
#include "core/StlExSmallVector.h"

#include <cstddef>
#include <new>
#include <vector>

namespace ra
{
MMPoolBase* AnimStaticPool();
MMPoolBase* AnimDynamicPool();

// Allocation of one pool, for objects and containers.
void* PoolAllocate(MMPoolBase* pool, size_t size);
void PoolFree(MMPoolBase* pool, void* p);

template <class T, MMPoolBase* (*Pool)()> class PoolAllocator
{
public:
    using value_type = T;
    template <class U> struct rebind
    {
        using other = PoolAllocator<U, Pool>;
    };

    PoolAllocator() = default;
    template <class U> PoolAllocator(const PoolAllocator<U, Pool>&) noexcept {}

    T* allocate(size_t n)
    {
        if (n == 0)
            return nullptr;
        if (n > 0xFFFFFFFFu / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(PoolAllocate(Pool(), n * sizeof(T)));
    }
    void deallocate(T* p, size_t) noexcept { PoolFree(Pool(), p); }

    template <class U> bool operator==(const PoolAllocator<U, Pool>&) const noexcept { return true; }
};

template <class T> using AnimStaticVector = std::vector<T, PoolAllocator<T, AnimStaticPool>>;
template <class T> using AnimDynamicVector = std::vector<T, PoolAllocator<T, AnimDynamicPool>>;
template <class T, u32 N>
using AnimStaticSmallVector = StlExSmallVector<T, N, PoolAllocator<T, AnimStaticPool>>;
} // namespace ra

// Class-wide operator new and delete from one pool.
#define RA_POOL_OPERATORS(poolFunction)                                                                      \
    static void* operator new(size_t size)                                                                   \
    {                                                                                                        \
        return ra::PoolAllocate(poolFunction(), size);                                                       \
    }                                                                                                        \
    static void operator delete(void* p)                                                                     \
    {                                                                                                        \
        ra::PoolFree(poolFunction(), p);                                                                     \
    }
