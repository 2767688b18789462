// The global operator new and delete and, with ES_INTERPOSE_MALLOC, the C runtime's malloc family:
// the doors through which every allocation of the process reaches the memory library.
#include "core/Memory.h"

#include <cerrno>
#include <cstdlib>
#include <malloc.h>
#include <new>

// Read by MemInit so that this unit is linked into every program even where a runtime linked
// ahead of the library (a sanitizer's) already defines operator new.
extern const bool g_memInterposeLinked = true;

// ---- global operator new and delete ----------------------------------------------------------

namespace
{
void* NewOrThrow(size_t size, size_t align)
{
    for (;;)
    {
        if (void* p = MemAllocAligned(size, align))
            return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* NewOrNull(size_t size, size_t align) noexcept
{
    try
    {
        return NewOrThrow(size, align);
    }
    catch (...)
    {
        return nullptr;
    }
}
} // namespace

void* operator new(std::size_t size)
{
    return NewOrThrow(size, 16);
}
void* operator new[](std::size_t size)
{
    return NewOrThrow(size, 16);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return NewOrNull(size, 16);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return NewOrNull(size, 16);
}
void* operator new(std::size_t size, std::align_val_t align)
{
    return NewOrThrow(size, size_t(align));
}
void* operator new[](std::size_t size, std::align_val_t align)
{
    return NewOrThrow(size, size_t(align));
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return NewOrNull(size, size_t(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return NewOrNull(size, size_t(align));
}

// Aligned blocks carry a header that leads the pool back to the block that holds them, so every
// form of delete is the same free.
void operator delete(void* p) noexcept
{
    MemFreeC(p);
}
void operator delete[](void* p) noexcept
{
    MemFreeC(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    MemFreeC(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    MemFreeC(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    MemFreeC(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    MemFreeC(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    MemFreeC(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    MemFreeC(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    MemFreeC(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    MemFreeC(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    MemFreeC(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    MemFreeC(p);
}

// ---- the C runtime's allocation functions (build option) -------------------------------------

#if defined(ES_INTERPOSE_MALLOC)
namespace
{
void* AlignedOrNull(size_t align, size_t size)
{
    if (align == 0 || (align & (align - 1)) != 0)
    {
        errno = EINVAL;
        return nullptr;
    }
    void* p = MemAllocAligned(size, align);
    if (!p)
        errno = ENOMEM;
    return p;
}
} // namespace

extern "C"
{
    void* malloc(size_t size) noexcept
    {
        return MemMalloc(size);
    }
    void free(void* p) noexcept
    {
        MemFreeC(p);
    }
    void* realloc(void* p, size_t size) noexcept
    {
        return MemReallocC(p, size);
    }
    void* calloc(size_t count, size_t size) noexcept
    {
        return MemCalloc(count, size);
    }
    void* memalign(size_t align, size_t size) noexcept
    {
        return AlignedOrNull(align, size);
    }
    void* aligned_alloc(size_t align, size_t size) noexcept
    {
        return AlignedOrNull(align, size);
    }
    void* valloc(size_t size) noexcept
    {
        return AlignedOrNull(4096, size);
    }
    void* pvalloc(size_t size) noexcept
    {
        return AlignedOrNull(4096, (size + 4095) & ~size_t(4095));
    }
    int posix_memalign(void** out, size_t align, size_t size) noexcept
    {
        if (align < sizeof(void*) || (align & (align - 1)) != 0)
            return EINVAL;
        void* p = MemAllocAligned(size, align);
        if (!p)
            return ENOMEM;
        *out = p;
        return 0;
    }
    size_t malloc_usable_size(void* p) noexcept
    {
        return MemMsize(p);
    }
}
#endif
