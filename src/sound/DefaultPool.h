#pragma once
// Allocation from the memory library's pool "Default" for code that names no pool of its own.
#include "core/Types.h"

class MMPoolBase;

// MemPoolAlloc on the default pool.
void* MemDefaultPoolAlloc(u32 size);
// MemPoolFree on the default pool; a null pointer is ignored.
void MemDefaultPoolFree(void* p);
// The default pool itself.
MMPoolBase* MemDefaultPoolGet();
