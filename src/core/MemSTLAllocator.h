#pragma once
// The standard-container allocator: storage from the "Default" pool through MemAllocSTL and
// MemFreeSTL (kinds 4 and 13).
#include "core/Memory.h"

#include <cstddef>
#include <new>

template <class T> class MemSTLAllocator
{
public:
    using value_type = T;

    MemSTLAllocator() = default;
    template <class U> MemSTLAllocator(const MemSTLAllocator<U>&) noexcept {}

    T* allocate(size_t n)
    {
        if (n == 0)
            return nullptr;
        // MemAllocSTL refuses element counts and totals past 32 bits.
        void* p = n <= 0xFFFFFFFFu ? MemAllocSTL(u32(n), u32(sizeof(T))) : nullptr;
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { MemFreeSTL(p); }

    template <class U> bool operator==(const MemSTLAllocator<U>&) const noexcept { return true; }
};
