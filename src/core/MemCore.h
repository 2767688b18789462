#pragma once
// The bottom of the memory library: its lock, its breakpoint trap, its output and its private
// heap. Pool kinds and the library's entry points stand on this; it stands on nothing above it.
#include "core/MemLock.h"
#include "core/Types.h"

#include <cstddef>

// The library lock: the pool list, the name table, statistics walks and every pool created
// without its own lock. Lock order: the library lock, then a pool's own lock, then the private
// heap's lock (taken only inside MemPrivateAlloc and its kin).
extern MemLock g_memLibraryLock;

// A breakpoint trap: the library's way of reporting a programming error.
void MemTrap();

void MemLockLibrary();
// Giving back a lock the calling thread does not hold is a trap.
void MemUnlockLibrary();

// The library lock for one scope.
class MemLibraryScope : public MemLockScope
{
public:
    MemLibraryScope() : MemLockScope(g_memLibraryLock) {}
};

// The library's few messages (leak reports, pool notices): the debugger output unless replaced.
void MemOutput(const char* text);

// The private heap that holds pool objects and their records, never pools' blocks. Made on first
// use; MemPrivateHeapShutdown drops it with everything in it.
void* MemPrivateAlloc(size_t size);
void MemPrivateFree(void* p);
bool MemValidatePrivateHeap();
void MemPrivateHeapShutdown();
