#pragma once
// The named pools of animation data and the container allocator that draws from them:
// "AnimStatic" (action-tree objects, animations, streams and their vectors), "AnimDynamic"
// (per-instance data such as variable lists and poses) and "AnimPlayStates" (play states).
#include "core/Memory.h"

#include <cstddef>
#include <new>

MMPoolBase* GetAnimStaticPool();
MMPoolBase* GetAnimDynamicPool();
MMPoolBase* AnimPlayStatesPool();

void* AnimStaticAlloc(u32 size);
void AnimStaticFree(void* p);

// Standard-container storage from one of the pools above.
template <class T, MMPoolBase* (*Pool)()> class AnimPoolAllocator
{
public:
    using value_type = T;
    template <class U> struct rebind
    {
        using other = AnimPoolAllocator<U, Pool>;
    };

    AnimPoolAllocator() = default;
    template <class U> AnimPoolAllocator(const AnimPoolAllocator<U, Pool>&) noexcept {}

    T* allocate(size_t n)
    {
        if (n == 0)
            return nullptr;
        if (n > 0xFFFFFFFFu / sizeof(T))
            throw std::bad_alloc();
        void* p = MemPoolAlloc(Pool(), u32(n * sizeof(T)));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { MemPoolFree(Pool(), p); }

    template <class U> bool operator==(const AnimPoolAllocator<U, Pool>&) const noexcept { return true; }
};

template <class T> using AnimStaticAllocator = AnimPoolAllocator<T, GetAnimStaticPool>;
template <class T> using AnimDynamicAllocator = AnimPoolAllocator<T, GetAnimDynamicPool>;
