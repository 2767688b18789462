#pragma once
// The memory library: named pools behind one lock, and the entry points every allocation uses.
#include "core/Types.h"

class MMPoolBase;

// Pool types of MemCreatePool.
enum : u32
{
    MemPool_Heap = 0,
    MemPool_Small = 1,
    MemPool_Region = 2,
    MemPool_Tracking = 3,
};

// Allocation kinds (every allocation names one) and the free kinds they pair with.
enum : u32
{
    MemKind_Malloc = 2,      // malloc, calloc, strdup, operator new
    MemKind_Realloc = 3,     // realloc, _recalloc
    MemKind_STL = 4,         // MemAllocSTL
    MemKind_Pool = 5,        // MemPoolAlloc
    MemKind_PoolRealloc = 6, // MemPoolRealloc
    MemKind_String = 7,      // MemAllocString
    MemFreeKind_Free = 12,   // free: kinds 2 and 3
    MemFreeKind_STL = 13,    // MemFreeSTL: kind 4
    MemFreeKind_Pool = 14,   // MemPoolFree: kinds 5 and 6
    MemFreeKind_String = 15, // MemFreeString: kind 7
};

void MemInit();
void MemShutdown();

MMPoolBase* MemCreatePool(const char* name, u32 type, u32 sizeParam, u32 noLock);
void MemDestroyPool(MMPoolBase* pool);
void MemDestroyAllPools();
const char* MemGetPoolName(MMPoolBase* pool);
MMPoolBase* MemGetDefaultPool();
// Bytes of freed large blocks each heap keeps mapped for reuse (at most the heaps' own bound): a
// process whose peak memory counts for more than the speed of reuse lowers it; 0 keeps none.
void MemSetKeptLargeBytes(u64 bytes);
u32 MemGetPoolCount();
u32 MemGetPools(MMPoolBase** out, u32 max);
void MemGetPoolStats(MMPoolBase* pool, u32* bytesInUse, u32* maxBytes);
void MemGetTotals(u32* bytesInUse, u32* maxBytes);
void MemGetBlockTotals(u32* blocks, u32* maxBlocks);
void MemGetCounters(u32* allocations, u32* bytes);

void* MemPoolAlloc(MMPoolBase* pool, u32 size);
void* MemPoolRealloc(MMPoolBase* pool, void* p, u32 size);
void MemPoolFree(MMPoolBase* pool, void* p);
u32 MemPoolGetSize(MMPoolBase* pool, void* p);
void MemPoolLock(MMPoolBase* pool);
void MemPoolUnlock(MMPoolBase* pool);
void MemPoolValidate(MMPoolBase* pool);
void MemPoolReset(MMPoolBase* pool);

void* MemAlloc(u32 size, u32 kind);
void MemFree(void* p, u32 freeKind);
void* MemRealloc(void* p, u32 size, u32 kind);
u32 MemGetSize(void* p);
void* MemAllocString(u32 count, u32 charSize);
void MemFreeString(void* p);
void* MemAllocSTL(u32 count, u32 elemSize);
void MemFreeSTL(void* p);

// The library's own forms of the C runtime's allocation functions ("Default" pool, kinds 2/3, free kind 12).
void* MemMalloc(size_t size);
void MemFreeC(void* p);
void* MemReallocC(void* p, size_t size);
void* MemCalloc(size_t count, size_t size);
void* MemRecalloc(void* p, size_t count, size_t size);
size_t MemMsize(void* p);
char* MemStrdup(const char* s);
// A block of "Default" (kind 2) aligned to `align`, a power of two; freed with MemFreeC.
void* MemAllocAligned(size_t size, size_t align);

// Where the library's few messages go (pool leak reports); the debugger output unless replaced.
// Null restores the debugger output. Returns the function that was in place.
using MemOutputFunction = void (*)(const char* text);
MemOutputFunction MemSetOutputFunction(MemOutputFunction output);

// A handle to a named pool; all handles to one pool are linked and the last one destroys it.
class MemNamedPool
{
public:
    MemNamedPool() = default;
    MemNamedPool(const char* name, u32 type = MemPool_Heap, u32 sizeParam = 0, u32 noLock = 0);
    MemNamedPool(const MemNamedPool& other);
    MemNamedPool& operator=(const MemNamedPool& other);
    ~MemNamedPool();

    MMPoolBase* Get() const { return m_pool; }
    operator MMPoolBase*() const { return m_pool; }

private:
    void Release();
    void LinkAfter(const MemNamedPool& other);
    void VerifyChain() const;

    MMPoolBase* m_pool = nullptr;
    mutable MemNamedPool* m_prev = nullptr;
    mutable MemNamedPool* m_next = nullptr;
};
