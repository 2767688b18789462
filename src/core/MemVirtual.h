#pragma once
// Reserving, committing, protecting and releasing address space, for the pool kinds that take
// their memory straight from the system; and the marks that tell the address sanitizer which pool
// bytes are not the caller's.
#include "core/MemHeap.h"
#include "core/Types.h"

#include <cstddef>

constexpr size_t MemPageBytes = 4096;

// Address space of `bytes`, inaccessible, aligned to `align` (a power of two, at least a page);
// null when refused.
void* MemReserve(size_t bytes, size_t align = MemPageBytes);
// Makes whole pages read-write, read-only or inaccessible; false when refused.
bool MemCommit(void* p, size_t bytes);
bool MemProtectReadOnly(void* p, size_t bytes);
bool MemProtectNone(void* p, size_t bytes);
void MemRelease(void* p, size_t bytes);

// No-ops outside the address sanitizer.
#if defined(ES_HEAP_ASAN)
void MemPoisonBytes(const void* p, size_t bytes);
void MemUnpoisonBytes(const void* p, size_t bytes);
#else
inline void MemPoisonBytes(const void*, size_t) {}
inline void MemUnpoisonBytes(const void*, size_t) {}
#endif
