#include "core/MemCore.h"

#include "core/Debug.h"
#include "core/DebugOutput.h"
#include "core/MemHeap.h"
#include "core/Memory.h"

#include <new>

// Everything here may be used before any constructor has run (the first allocation of the process
// comes from the runtime's own start-up), so all of it is constant-initialised.
constinit MemLock g_memLibraryLock;

namespace
{
MemOutputFunction s_output = nullptr;

alignas(MemHeap) unsigned char s_privateHeapStorage[sizeof(MemHeap)];
MemHeap* s_privateHeap = nullptr;
bool s_privateHeapGone = false; // after MemPrivateHeapShutdown nothing is made again

// The private heap's own lock, the innermost of the library: the order is library lock, then a
// pool's lock, then this one, and nothing is taken while it is held. Pools refill and give back
// pages under their own lock, so the private heap cannot sit behind the library lock.
constinit MemLock s_privateHeapLock;

using PrivateHeapScope = MemLockScope;

MemHeap* PrivateHeap()
{
    if (!s_privateHeap && !s_privateHeapGone)
        s_privateHeap = new (s_privateHeapStorage) MemHeap(MemHeap::DefaultSource());
    return s_privateHeap;
}
} // namespace

void MemTrap()
{
    dbDebugBreak();
}

void MemLockLibrary()
{
    g_memLibraryLock.Lock();
}

void MemUnlockLibrary()
{
    if (!g_memLibraryLock.Unlock())
        MemTrap();
}

void MemOutput(const char* text)
{
    if (s_output)
        s_output(text);
    else
        dbOutputDebugString(text);
}

MemOutputFunction MemSetOutputFunction(MemOutputFunction output)
{
    MemLibraryScope lock;
    MemOutputFunction previous = s_output ? s_output : &dbOutputDebugString;
    s_output = output;
    return previous;
}

void* MemPrivateAlloc(size_t size)
{
    PrivateHeapScope lock(s_privateHeapLock);
    MemHeap* heap = PrivateHeap();
    if (!heap || size > MemHeap::MaxBlockSize)
        return nullptr;
    return heap->Alloc(u32(size));
}

void MemPrivateFree(void* p)
{
    if (!p)
        return;
    PrivateHeapScope lock(s_privateHeapLock);
    if (!s_privateHeap || !s_privateHeap->Free(p))
        MemTrap();
}

bool MemValidatePrivateHeap()
{
    PrivateHeapScope lock(s_privateHeapLock);
    return !s_privateHeap || s_privateHeap->Validate();
}

void MemPrivateHeapShutdown()
{
    PrivateHeapScope lock(s_privateHeapLock);
    if (s_privateHeap)
        s_privateHeap->~MemHeap();
    s_privateHeap = nullptr;
    s_privateHeapGone = true;
}
