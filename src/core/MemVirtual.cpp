/*
 * Wraps the system's page mapping calls: MemReserve takes inaccessible address space, the
 * protection calls open or close whole pages of it, and MemRelease unmaps it.
 */
#include "core/MemVirtual.h"

#include "core/MemHeap.h"

#include <cstdint>
#include <sys/mman.h>

#if defined(ES_HEAP_ASAN)
#include <sanitizer/asan_interface.h>
#endif

void* MemReserve(size_t bytes, size_t align)
{
    // mmap already aligns to a page; larger alignments map align bytes more, so an aligned start
    // surely fits.
    const size_t extra = align > MemPageBytes ? align : 0;
    void* p = mmap(nullptr, bytes + extra, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    if (!extra)
        return p;
    // Trim the mapping to the aligned part.
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    // Rounds up: start 0x7000 with align and bytes 0x4000 gives 0x8000, so 0x1000 bytes are cut in
    // front and 0x3000 behind.
    const uintptr_t aligned = (start + align - 1) & ~uintptr_t(align - 1);
    if (aligned > start)
        munmap(p, aligned - start);
    if (const size_t tail = start + bytes + extra - (aligned + bytes))
        munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    return reinterpret_cast<void*>(aligned);
}

bool MemCommit(void* p, size_t bytes)
{
    return mprotect(p, bytes, PROT_READ | PROT_WRITE) == 0;
}

bool MemProtectReadOnly(void* p, size_t bytes)
{
    return mprotect(p, bytes, PROT_READ) == 0;
}

bool MemProtectNone(void* p, size_t bytes)
{
    return mprotect(p, bytes, PROT_NONE) == 0;
}

void MemRelease(void* p, size_t bytes)
{
    if (p)
        munmap(p, bytes);
}

#if defined(ES_HEAP_ASAN)
void MemPoisonBytes(const void* p, size_t bytes)
{
    ASAN_POISON_MEMORY_REGION(p, bytes);
}

void MemUnpoisonBytes(const void* p, size_t bytes)
{
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
}
#endif
