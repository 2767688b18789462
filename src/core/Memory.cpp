// The memory library's entry points: the default pools, the created-pool list and name table,
// the allocation cores and the named-pool handles. The lock, trap, output and private heap are
// MemCore; the global operator new and delete and the malloc family are MemInterpose.
#include "core/Memory.h"
#include "core/FastString.h"

#include "core/Debug.h"
#include "core/DebugOutput.h"
#include "core/MMPoolInfo.h"
#include "core/MMPoolSmall.h"
#include "core/MMPoolVM.h"
#include "core/MemCore.h"
#include "core/MemoryPools.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

// Defined beside the global operator new, which MemInit thereby links into every program.
extern const bool g_memInterposeLinked;
// Defined with the start-up objects, which MemInit thereby links into every program.
extern const bool g_startupLinked;

namespace
{
// Everything here may be used before any constructor has run (the first allocation of the process
// comes from the runtime's own start-up), so all of it is constant-initialised.
// What every allocation through the lock writes shares one cache line: the lock, the serial taken
// just before it and the counters updated under it.
struct alignas(64) LockedState
{
    // Not interlocked: two threads may take the same serial. Atomic loads and stores keep that a
    // plain race of values rather than undefined behaviour.
    std::atomic<u32> serial{1};
    // Allocations counted under the lock, where plain updates suffice.
    std::atomic<u32> allocations{0};
    std::atomic<u32> bytes{0};
};
constinit LockedState s_locked;
MemLock& s_lock = g_memLibraryLock;

// Allocations of no-lock pools, counted per thread: each thread that makes one claims a record of
// its own, which only it writes, so no interlocked operation is needed; a record outlives its
// thread (the counts stay in the totals) and is claimed again by a later one. Threads beyond the
// records count into the shared pair with interlocked operations. MemGetCounters adds them all.
struct alignas(64) FreeCounters
{
    std::atomic<u32> allocations{0};
    std::atomic<u32> bytes{0};
    std::atomic<bool> claimed{false};
};
constexpr u32 ThreadCounterCount = 128;
constinit FreeCounters s_threadCounters[ThreadCounterCount];
std::atomic<u32> s_threadCountersUsed{0}; // records past this one have never been claimed
constinit FreeCounters s_sharedCounters;
thread_local ES_MEM_TLS FreeCounters* t_counters = nullptr;
thread_local ES_MEM_TLS bool t_countersGone = false; // the thread is ending and gave its record back

// Read by every call, written once at start-up: kept off the written lines above.
alignas(64) std::atomic<bool> s_ready{false};
bool s_started = false;
MMPoolBase* s_default = nullptr;
MMPoolHeap* s_defaultHeap = nullptr; // "Default" when it is a plain heap pool, for the direct path
MMPoolBase* s_strings = nullptr;

MMPoolBase* s_created = nullptr;
// Pools whose last handle went while they still held blocks: out of the list and the name table,
// their leaks reported, but alive until MemDestroyAllPools, so that whatever still frees into them
// (a global destroyed at exit after a function-local handle) finds them.
MMPoolBase* s_retired = nullptr;

struct NameEntry
{
    MMPoolBase* pool;
    char name[32];
};
constexpr u32 NameTableSize = 100;
NameEntry s_names[NameTableSize] = {};

// Allocations made while the library builds its default pools (reading memory.ini may allocate)
// are served from here and never returned.
alignas(16) unsigned char s_bootstrap[32 * 1024];
size_t s_bootstrapUsed = 0;

using LibraryLock = MemLibraryScope;

// The library lock unless the pool was created for use without it.
class PoolLock
{
public:
    explicit PoolLock(const MMPoolBase* pool) : m_locked(!pool->GetNoGlobalLock())
    {
        if (m_locked)
            s_lock.Lock();
    }
    ~PoolLock()
    {
        if (m_locked)
            s_lock.Release();
    }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

private:
    bool m_locked;
};

[[gnu::always_inline]] inline MMPoolBase* Resolve(MMPoolBase* pool)
{
    return pool && MMPoolBase::IsPoolTag(MMPoolBase::PeekTag(pool)) ? pool : nullptr;
}

// ---- bootstrap blocks ------------------------------------------------------------------------

bool Bootstrapping()
{
    return !s_ready.load(std::memory_order_acquire) && s_started;
}

bool IsBootstrapBlock(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return b >= s_bootstrap && b < s_bootstrap + sizeof s_bootstrap;
}

void* BootstrapAlloc(u32 size)
{
    const size_t need = 16 + ((size_t(size) + 15) & ~size_t(15));
    if (need > sizeof s_bootstrap - s_bootstrapUsed)
    {
        MemTrap();
        return nullptr;
    }
    unsigned char* block = s_bootstrap + s_bootstrapUsed;
    s_bootstrapUsed += need;
    memcpy(block, &size, sizeof size);
    return block + 16;
}

u32 BootstrapSize(const void* p)
{
    u32 size;
    memcpy(&size, static_cast<const unsigned char*>(p) - 16, sizeof size);
    return size;
}

// ---- cores -----------------------------------------------------------------------------------

u32 NextSerial()
{
    const u32 serial = s_locked.serial.load(std::memory_order_relaxed);
    s_locked.serial.store(serial + 1, std::memory_order_relaxed);
    return serial;
}

// A counter that one thread at a time writes (the lock's holder, or the thread that owns a record)
// needs no interlocked add.
void Bump(std::atomic<u32>& counter, u32 amount)
{
    counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

// Gives the thread's record back when the thread ends.
struct ThreadCountersRelease
{
    ~ThreadCountersRelease()
    {
        if (t_counters)
            t_counters->claimed.store(false, std::memory_order_release);
        t_counters = nullptr;
        t_countersGone = true;
    }
};

[[gnu::noinline]] FreeCounters* ClaimThreadCounters()
{
    if (t_countersGone)
        return nullptr;
    static thread_local ThreadCountersRelease release;
    for (u32 i = 0; i < ThreadCounterCount; ++i)
    {
        bool claimed = false;
        if (s_threadCounters[i].claimed.compare_exchange_strong(claimed, true, std::memory_order_acquire))
        {
            u32 used = s_threadCountersUsed.load();
            while (used <= i && !s_threadCountersUsed.compare_exchange_weak(used, i + 1))
            {
            }
            return t_counters = &s_threadCounters[i];
        }
    }
    return nullptr;
}

inline void CountAllocation(bool locked, u32 size)
{
    if (locked)
    {
        Bump(s_locked.allocations, 1);
        Bump(s_locked.bytes, size);
    }
    else if (FreeCounters* own = t_counters ? t_counters : ClaimThreadCounters())
    {
        Bump(own->allocations, 1);
        Bump(own->bytes, size);
    }
    else
    {
        s_sharedCounters.allocations.fetch_add(1, std::memory_order_relaxed);
        s_sharedCounters.bytes.fetch_add(size, std::memory_order_relaxed);
    }
}

// The 0xFE fill of new blocks, whole words only. Blocks up to 256 bytes take a few overlapping
// 16-byte stores instead of a call or a loop.
inline void* FillNew(void* block, u32 size)
{
    struct Words
    {
        u64 a, b;
    };
    constexpr Words fill{0xFEFEFEFEFEFEFEFEull, 0xFEFEFEFEFEFEFEFEull};
    constexpr u64 fill8 = 0xFEFEFEFEFEFEFEFEull;
    constexpr u32 fill4 = 0xFEFEFEFEu;
    auto* d = static_cast<unsigned char*>(block);
    const size_t n = size & ~3u;
    if (n > 256)
        return memset(d, 0xFE, n); // a tail call: the fast paths stay free of calls
    if (n >= 64)
    {
        // The first and last 64 bytes, and for longer blocks the 64 after the first and before
        // the last, overlapping as they must: no loop.
        memcpy(d, &fill, 16);
        memcpy(d + 16, &fill, 16);
        memcpy(d + 32, &fill, 16);
        memcpy(d + 48, &fill, 16);
        if (n > 128)
        {
            memcpy(d + 64, &fill, 16);
            memcpy(d + 80, &fill, 16);
            memcpy(d + 96, &fill, 16);
            memcpy(d + 112, &fill, 16);
            memcpy(d + n - 128, &fill, 16);
            memcpy(d + n - 112, &fill, 16);
            memcpy(d + n - 96, &fill, 16);
            memcpy(d + n - 80, &fill, 16);
        }
        memcpy(d + n - 64, &fill, 16);
        memcpy(d + n - 48, &fill, 16);
        memcpy(d + n - 32, &fill, 16);
        memcpy(d + n - 16, &fill, 16);
    }
    else if (n >= 32)
    {
        memcpy(d, &fill, 16);
        memcpy(d + 16, &fill, 16);
        memcpy(d + n - 32, &fill, 16);
        memcpy(d + n - 16, &fill, 16);
    }
    else if (n >= 16)
    {
        memcpy(d, &fill, 16);
        memcpy(d + n - 16, &fill, 16);
    }
    else if (n >= 8)
    {
        memcpy(d, &fill8, 8);
        memcpy(d + n - 8, &fill8, 8);
    }
    else if (n == 4)
        memcpy(d, &fill4, 4);
    return block;
}

// A request that cannot or must not be served is the caller's to handle (operator new throws
// std::bad_alloc, the C forms give null): sizes from outside the program reach here, so it is
// reported, not trapped.
void ReportUnserved(size_t size, const char* why)
{
    char line[200];
    snprintf(line, sizeof line, "MemoryLib: (ERROR) : %zu bytes not served (%s)\n", size, why);
    MemOutput(line);
}

// Steps 2 to 5 of an allocation for any kind of pool, through the interface.
[[gnu::noinline]] void* AllocThroughPool(MMPoolBase* pool, u32 size, u32 kind, u32 serial)
{
    // The call-stack words are for the statistics pool, which fills them; nothing else reads them.
    AllocRequest request;
    request.result = nullptr;
    request.size = size;
    request.serial = serial;
    request.kind = kind;
    const bool locked = !pool->GetNoGlobalLock();
    if (locked)
        s_lock.Lock();
    pool->Alloc(request);
    if (request.result)
        CountAllocation(locked, size);
    if (locked)
        s_lock.Release();
    if (!request.result)
    {
        ReportUnserved(size, pool->GetName());
        return nullptr;
    }
    return pool->GetFillNew() ? FillNew(request.result, size) : request.result;
}

// An allocation that the fast path did not serve: the thread's cache through its slow path (attach,
// refill), else the pool's own lock or the library's.
[[gnu::noinline]] void* AllocSlow(MMPoolBase* pool, u32 size, u32 kind)
{
    MemInit();
    void* p = nullptr;
    MMPoolHeap* heap = MMPoolHeap::AsExact(pool);
    if (heap)
        p = heap->AllocCachedSlow(size);
    else if (pool->GetTag() == MMPoolTag_Small)
        p = static_cast<MMPoolSmall*>(pool)->AllocCachedSlow(size);
    if (!p)
    {
        if (!heap)
            return AllocThroughPool(pool, size, kind, NextSerial());
        if (!(p = heap->AllocBlock(size)))
        {
            ReportUnserved(size, pool->GetName());
            return nullptr;
        }
    }
    CountAllocation(false, size);
    return FillNew(p, size);
}

// The fast path of heap and small-block pools, which read neither the serial nor the kind (no
// request is built, no serial taken) and fill their new blocks: a block from the thread's cache,
// counted in the thread's record. It calls nothing but the slow path, in its tail.
template <class Pool> [[gnu::always_inline]] inline void* AllocFast(Pool* pool, u32 size, u32 kind)
{
    FreeCounters* counters = t_counters;
    void* p = counters ? pool->AllocCached(size) : nullptr;
    if (!p) [[unlikely]]
        return AllocSlow(pool, size, kind);
    Bump(counters->allocations, 1);
    Bump(counters->bytes, size);
    return FillNew(p, size);
}

[[gnu::always_inline]] inline void* AllocCore(MMPoolBase* pool, u32 size, u32 kind)
{
    if (MMPoolHeap* heap = MMPoolHeap::AsExact(pool))
        return AllocFast(heap, size, kind);
    if (pool->GetTag() == MMPoolTag_Small)
        return AllocFast(static_cast<MMPoolSmall*>(pool), size, kind);
    return AllocSlow(pool, size, kind);
}

// A free that the fast path did not take: the thread's cache through its slow path (attach,
// flush), else the pool's own lock or the library's.
[[gnu::noinline]] void FreeSlow(MMPoolBase* pool, void* p, u32 freeKind)
{
    // Start-up blocks are never returned (no cache takes them: they carry no block header).
    if (IsBootstrapBlock(p))
        return;
    if (MMPoolHeap* heap = MMPoolHeap::AsExact(pool))
    {
        if (!heap->FreeCachedSlow(p))
            heap->FreeBlock(p);
        return;
    }
    if (pool->GetTag() == MMPoolTag_Small && static_cast<MMPoolSmall*>(pool)->FreeCachedSlow(p))
        return;
    PoolLock lock(pool);
    pool->Free(p, freeKind);
}

[[gnu::always_inline]] inline void FreeCore(MMPoolBase* pool, void* p, u32 freeKind)
{
    bool cached;
    if (MMPoolHeap* heap = MMPoolHeap::AsExact(pool))
        cached = heap->FreeCached(p);
    else if (pool->GetTag() == MMPoolTag_Small)
        cached = static_cast<MMPoolSmall*>(pool)->FreeCached(p);
    else
        cached = false;
    if (!cached) [[unlikely]]
        FreeSlow(pool, p, freeKind);
}

void* ReallocCore(u32 kind, MMPoolBase* pool, void* p, u32 size)
{
    if (!p)
        return size ? AllocCore(pool, size, kind) : nullptr;
    if (size == 0)
    {
        FreeCore(pool, p, kind == MemKind_Realloc ? MemFreeKind_Free : MemFreeKind_Pool);
        return nullptr;
    }
    AllocRequest request;
    request.result = nullptr;
    request.size = size;
    request.serial = NextSerial();
    request.kind = kind;
    PoolLock lock(pool);
    pool->Realloc(request, p);
    return request.result;
}

// A default pool (null only while the library builds them, or after MemShutdown).
[[gnu::always_inline]] inline void* AllocDefault(MMPoolBase* pool, u32 size, u32 kind)
{
    if (pool)
        return AllocCore(pool, size, kind);
    return Bootstrapping() ? BootstrapAlloc(size) : nullptr;
}

[[gnu::always_inline]] inline void FreeDefault(MMPoolBase* pool, void* p, u32 freeKind)
{
    // Start-up blocks are told apart only when no cache took them (FreeSlow).
    if (!p || !pool) [[unlikely]]
        return;
    FreeCore(pool, p, freeKind);
}

// ---- pools -----------------------------------------------------------------------------------

void RegisterName(const char* name, MMPoolBase* pool)
{
    char cut[32];
    const size_t n = strnlen(name, sizeof cut - 1);
    memcpy(cut, name, n);
    cut[n] = 0;
    for (NameEntry& entry : s_names)
        if (entry.name[0] && strcmp(entry.name, cut) == 0)
        {
            entry.pool = pool;
            return;
        }
    for (NameEntry& entry : s_names)
        if (!entry.name[0])
        {
            memcpy(entry.name, cut, n + 1);
            entry.pool = pool;
            return;
        }
}

// Takes pool out of the created-pool list; false when it is not there. Compared by address only:
// the handle may name a pool destroyed earlier.
bool UnlinkCreated(MMPoolBase* pool)
{
    MMPoolBase* prev = nullptr;
    MMPoolBase* p = s_created;
    while (p && p != pool)
    {
        prev = p;
        p = p->GetNext();
    }
    if (!p)
        return false;
    if (prev)
        prev->SetNext(p->GetNext());
    else
        s_created = p->GetNext();
    p->SetNext(nullptr);
    return true;
}

// The leak report line; the pool's name leaves the name table.
void Report(MMPoolBase* pool)
{
    char line[128];
    int n = snprintf(line, sizeof line, "MemoryLib: (INFO) : Pool %s", pool->GetName());
    const u32 leaks = pool->GetBlockCount();
    if (leaks > 0 && n >= 0 && size_t(n) < sizeof line)
        n += snprintf(line + n, sizeof line - size_t(n), ", Leaks detected (%d)", int(leaks));
    if (n >= 0 && size_t(n) < sizeof line)
        snprintf(line + n, sizeof line - size_t(n), "\n");
    MemOutput(line);
    // The name stays registered, but no longer for a pool object that is about to go.
    for (NameEntry& entry : s_names)
        if (entry.pool == pool)
            entry.pool = nullptr;
}

void DestroyWithReport(MMPoolBase* pool)
{
    Report(pool);
    pool->SetNext(nullptr);
    pool->DeleteThis();
}

void InitSlow()
{
    if (!g_memInterposeLinked || !g_startupLinked)
        return;
    LibraryLock lock;
    if (s_started)
        return;
    s_started = true;
    s_default = MemPoolFactory("Default", 0, MemPool_Heap, 0);
    s_defaultHeap = s_default ? MMPoolHeap::AsExact(s_default) : nullptr;
    s_strings = MemPoolFactory("Strings", 0, MemPool_Heap, 0);
    if (s_default)
        RegisterName("Default", s_default);
    if (s_strings)
        RegisterName("Strings", s_strings);
    s_ready.store(true, std::memory_order_release);
}

// MemInit's check, inline on the allocation paths.
inline void EnsureInit()
{
    if (!s_ready.load(std::memory_order_acquire)) [[unlikely]]
        InitSlow();
}

u32 Saturate(u64 value)
{
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(value);
}

template <class Fn> void ForEachPool(Fn fn)
{
    for (MMPoolBase* p = s_created; p; p = p->GetNext())
        fn(p);
    if (s_default)
        fn(s_default);
    if (s_strings)
        fn(s_strings);
}

// Two statistics summed over every pool, saturating rather than wrapping past 32 bits.
void SumOverPools(u32 (MMPoolBase::*first)(), u32 (MMPoolBase::*second)(), u32* firstSum, u32* secondSum)
{
    MemInit();
    LibraryLock lock;
    u64 a = 0, b = 0;
    ForEachPool(
        [&](MMPoolBase* pool)
        {
            a += (pool->*first)();
            b += (pool->*second)();
        });
    if (firstSum)
        *firstSum = Saturate(a);
    if (secondSum)
        *secondSum = Saturate(b);
}

bool Refused(size_t size)
{
    if (size <= 0xFFFFFFFFu)
        return false;
    ReportUnserved(size, "larger than one block can be");
    errno = ENOMEM;
    return true;
}

// count x size bytes from a default pool; null for count 0 or a total past 32 bits.
void* AllocArray(MMPoolBase* pool, u32 count, u32 size, u32 kind)
{
    if (count == 0)
        return nullptr;
    const u64 bytes = u64(count) * size;
    return Refused(bytes) ? nullptr : AllocDefault(pool, u32(bytes), kind);
}

} // namespace

void* MemAllocAligned(size_t size, size_t align)
{
    if (align <= 16)
        return MemMalloc(size);
    if (size > 0xFFFFFFFFu - align || align > 0x10000000u)
    {
        Refused(size_t(-1));
        return nullptr;
    }
    void* block = MemAlloc(u32(size + align), MemKind_Malloc);
    if (!block)
        return nullptr;
    void* aligned = MemHeap::PlaceAligned(block, u32(size ? size : 1), u32(align), s_defaultHeap != nullptr);
    if (!aligned)
    {
        MemFree(block, MemFreeKind_Free);
        ReportUnserved(size, "no memory to register an aligned block");
        errno = ENOMEM;
    }
    return aligned;
}

// ---- initialisation --------------------------------------------------------------------------

void MemInit()
{
    if (!s_ready.load(std::memory_order_acquire))
        InitSlow();
}

void MemShutdown()
{
    MemInit();
    LibraryLock lock;
    if (!s_started || (!s_default && !s_strings && !s_created))
        return;
    // Created pools live in the private heap too: they go first, with their reports.
    MemDestroyAllPools();
    for (MMPoolBase** pool : {&s_default, &s_strings})
        if (*pool)
        {
            DestroyWithReport(*pool);
            *pool = nullptr;
            s_defaultHeap = nullptr;
        }
    MMPoolVM::ShutdownManager();
    MMPoolInfo::ShutdownStackTable();
    MMPoolSmall::ShutdownPageMap();
    MemPrivateHeapShutdown();
}

// ---- pools -----------------------------------------------------------------------------------

MMPoolBase* MemCreatePool(const char* name, u32 type, u32 sizeParam, u32 noLock)
{
    MemInit();
    LibraryLock lock;
    if (!name)
    {
        MemTrap();
        return nullptr;
    }
    MMPoolBase* tail = nullptr;
    for (MMPoolBase* p = s_created; p; p = p->GetNext())
    {
        if (FastString::EqualNoCaseN(p->GetName(), name, 31))
        {
            MemTrap();
            return nullptr;
        }
        tail = p;
    }
    MMPoolBase* pool = MemPoolFactory(name, sizeParam, type, noLock);
    if (!pool)
        return nullptr;
    if (tail)
        tail->SetNext(pool);
    else
        s_created = pool;
    RegisterName(name, pool);
    return pool;
}

void MemDestroyPool(MMPoolBase* pool)
{
    MemInit();
    LibraryLock lock;
    if (!pool || pool == s_default || pool == s_strings)
        return;
    if (UnlinkCreated(pool))
        DestroyWithReport(pool);
}

void MemDestroyAllPools()
{
    MemInit();
    LibraryLock lock;
    while (s_created)
    {
        MMPoolBase* pool = s_created;
        s_created = pool->GetNext();
        DestroyWithReport(pool);
    }
    while (s_retired)
    {
        MMPoolBase* pool = s_retired;
        s_retired = pool->GetNext();
        pool->SetNext(nullptr);
        pool->DeleteThis();
    }
}

namespace
{
// The last handle of a pool goes: an empty pool is destroyed, one that still holds blocks retired.
void ReleaseLastHandle(MMPoolBase* pool)
{
    LibraryLock lock;
    if (!UnlinkCreated(pool))
        return;
    MMPoolBase* p = pool;
    if (p->GetBlockCount() == 0)
    {
        DestroyWithReport(p);
        return;
    }
    Report(p);
    p->SetNext(s_retired);
    s_retired = p;
}
} // namespace

const char* MemGetPoolName(MMPoolBase* pool)
{
    MemInit();
    LibraryLock lock;
    if (pool)
        for (const NameEntry& entry : s_names)
            if (entry.pool == pool)
                return entry.name;
    return "";
}

void MemSetKeptLargeBytes(u64 bytes)
{
    MemHeap::SetKeptLimit(bytes);
}

MMPoolBase* MemGetDefaultPool()
{
    MemInit();
    return s_default;
}

u32 MemGetPoolCount()
{
    MemInit();
    LibraryLock lock;
    u32 count = 2;
    for (MMPoolBase* p = s_created; p; p = p->GetNext())
        ++count;
    return count;
}

u32 MemGetPools(MMPoolBase** out, u32 max)
{
    MemInit();
    LibraryLock lock;
    u32 n = 0;
    if (!out)
        return 0;
    ForEachPool(
        [&](MMPoolBase* pool)
        {
            if (n < max)
                out[n++] = pool;
        });
    return n;
}

void MemGetPoolStats(MMPoolBase* pool, u32* bytesInUse, u32* maxBytes)
{
    MemInit();
    LibraryLock lock;
    pool = Resolve(pool);
    if (bytesInUse)
        *bytesInUse = pool ? pool->GetBytesInUse() : 0;
    if (maxBytes)
        *maxBytes = pool ? pool->GetMaxBytes() : 0;
}

void MemGetTotals(u32* bytesInUse, u32* maxBytes)
{
    SumOverPools(&MMPoolBase::GetBytesInUse, &MMPoolBase::GetMaxBytes, bytesInUse, maxBytes);
}

void MemGetBlockTotals(u32* blocks, u32* maxBlocks)
{
    SumOverPools(&MMPoolBase::GetBlockCount, &MMPoolBase::GetMaxBlockCount, blocks, maxBlocks);
}

void MemGetCounters(u32* allocations, u32* bytes)
{
    MemInit();
    u32 a = s_locked.allocations.load(std::memory_order_relaxed) +
            s_sharedCounters.allocations.load(std::memory_order_relaxed);
    u32 b = s_locked.bytes.load(std::memory_order_relaxed) +
            s_sharedCounters.bytes.load(std::memory_order_relaxed);
    for (u32 i = 0, used = s_threadCountersUsed.load(std::memory_order_acquire); i < used; ++i)
    {
        a += s_threadCounters[i].allocations.load(std::memory_order_relaxed);
        b += s_threadCounters[i].bytes.load(std::memory_order_relaxed);
    }
    if (allocations)
        *allocations = a;
    if (bytes)
        *bytes = b;
}

// ---- allocation through pools ----------------------------------------------------------------

void* MemPoolAlloc(MMPoolBase* pool, u32 size)
{
    // A pool to allocate from means the library has started. The handle's tag picks the path.
    if (!pool)
        return nullptr;
    const u32 tag = MMPoolBase::PeekTag(pool);
    if (tag == MMPoolTag_Heap && pool->IsExactHeap())
        return AllocFast(static_cast<MMPoolHeap*>(pool), size, MemKind_Pool);
    if (tag == MMPoolTag_Small)
        return AllocFast(static_cast<MMPoolSmall*>(pool), size, MemKind_Pool);
    return MMPoolBase::IsPoolTag(tag) ? AllocSlow(pool, size, MemKind_Pool) : nullptr;
}

void* MemPoolRealloc(MMPoolBase* pool, void* p, u32 size)
{
    MemInit();
    pool = Resolve(pool);
    return pool ? ReallocCore(MemKind_PoolRealloc, pool, p, size) : nullptr;
}

void MemPoolFree(MMPoolBase* pool, void* p)
{
    // A pool to free into means the library has started. The handle's tag picks the path.
    if (!pool || !p)
        return;
    const u32 tag = MMPoolBase::PeekTag(pool);
    bool cached = false;
    if (tag == MMPoolTag_Heap && pool->IsExactHeap())
        cached = static_cast<MMPoolHeap*>(pool)->FreeCached(p);
    else if (tag == MMPoolTag_Small)
        cached = static_cast<MMPoolSmall*>(pool)->FreeCached(p);
    else if (!MMPoolBase::IsPoolTag(tag))
        return;
    if (!cached) [[unlikely]]
        FreeSlow(pool, p, MemFreeKind_Pool);
}

u32 MemPoolGetSize(MMPoolBase* pool, void* p)
{
    MemInit();
    LibraryLock lock;
    pool = Resolve(pool);
    return pool ? pool->GetSize(p) : 0;
}

void MemPoolLock(MMPoolBase* pool)
{
    MemInit();
    LibraryLock lock;
    if ((pool = Resolve(pool)))
        pool->Lock();
}

void MemPoolUnlock(MMPoolBase* pool)
{
    MemInit();
    LibraryLock lock;
    if ((pool = Resolve(pool)))
        pool->Unlock();
}

void MemPoolValidate(MMPoolBase* pool)
{
    MemInit();
    LibraryLock lock;
    if ((pool = Resolve(pool)))
        pool->Validate();
}

void MemPoolReset(MMPoolBase* pool)
{
    MemInit();
    LibraryLock lock;
    if ((pool = Resolve(pool)))
        pool->Reset();
}

// ---- the default pools -----------------------------------------------------------------------

namespace
{
// MemAlloc before the library has started, or with a "Default" that is not a plain heap pool.
[[gnu::noinline]] void* AllocFromDefault(u32 size, u32 kind)
{
    EnsureInit();
    return AllocDefault(s_default, size, kind);
}
} // namespace

void* MemAlloc(u32 size, u32 kind)
{
    // Set once the library has started.
    if (MMPoolHeap* heap = s_defaultHeap) [[likely]]
        return AllocFast(heap, size ? size : 1, kind);
    return AllocFromDefault(size ? size : 1, kind);
}

void MemFree(void* p, u32 freeKind)
{
    // Nothing can be freed before the first allocation, which starts the library.
    if (MMPoolHeap* heap = s_defaultHeap; heap && p) [[likely]]
    {
        if (!heap->FreeCached(p)) [[unlikely]]
            FreeSlow(heap, p, freeKind);
        return;
    }
    FreeDefault(s_default, p, freeKind);
}

void* MemRealloc(void* p, u32 size, u32 kind)
{
    MemInit();
    if (kind != MemKind_Realloc)
    {
        MemTrap();
        return nullptr;
    }
    if (p && IsBootstrapBlock(p))
    {
        // Start-up blocks stay where they are; a grown copy comes from the pool.
        if (size == 0)
            return nullptr;
        void* moved = AllocDefault(s_default, size, kind);
        if (moved)
            memcpy(moved, p, std::min(size, BootstrapSize(p)));
        return moved;
    }
    if (!s_default)
        return p || !size ? nullptr : AllocDefault(nullptr, size, kind);
    return ReallocCore(kind, s_default, p, size);
}

u32 MemGetSize(void* p)
{
    MemInit();
    if (!p)
        return 0;
    if (IsBootstrapBlock(p))
        return BootstrapSize(p);
    LibraryLock lock;
    return s_default ? s_default->GetSize(p) : 0;
}

void* MemAllocString(u32 count, u32 charSize)
{
    MemInit();
    if (charSize != 1 && charSize != 2)
    {
        MemTrap();
        return nullptr;
    }
    return AllocArray(s_strings, count, charSize, MemKind_String);
}

void MemFreeString(void* p)
{
    MemInit();
    FreeDefault(s_strings, p, MemFreeKind_String);
}

void* MemAllocSTL(u32 count, u32 elemSize)
{
    MemInit();
    return AllocArray(s_default, count, elemSize, MemKind_STL);
}

void MemFreeSTL(void* p)
{
    MemInit();
    FreeDefault(s_default, p, MemFreeKind_STL);
}

// ---- the C runtime's forms -------------------------------------------------------------------

void* MemMalloc(size_t size)
{
    if (Refused(size))
        return nullptr;
    void* p = MemAlloc(u32(size), MemKind_Malloc);
    if (!p)
        errno = ENOMEM;
    return p;
}

void MemFreeC(void* p)
{
    MemFree(p, MemFreeKind_Free);
}

void* MemReallocC(void* p, size_t size)
{
    if (Refused(size))
        return nullptr;
    void* moved = MemRealloc(p, u32(size), MemKind_Realloc);
    if (!moved && size)
        errno = ENOMEM;
    return moved;
}

void* MemCalloc(size_t count, size_t size)
{
    if (size && count > size_t(0xFFFFFFFFu) / size)
    {
        Refused(size_t(-1));
        return nullptr;
    }
    const size_t bytes = count * size;
    void* p = MemMalloc(bytes);
    if (p)
        memset(p, 0, bytes);
    return p;
}

void* MemRecalloc(void* p, size_t count, size_t size)
{
    if (size && count > size_t(0xFFFFFFFFu) / size)
    {
        Refused(size_t(-1));
        return nullptr;
    }
    const size_t bytes = count * size;
    const size_t oldSize = p ? MemGetSize(p) : 0;
    void* moved = MemReallocC(p, bytes);
    if (moved && bytes > oldSize)
        memset(static_cast<char*>(moved) + oldSize, 0, bytes - oldSize);
    return moved;
}

size_t MemMsize(void* p)
{
    return MemGetSize(p);
}

char* MemStrdup(const char* s)
{
    if (!s)
    {
        MemTrap();
        return nullptr;
    }
    const size_t length = strlen(s) + 1;
    auto* copy = static_cast<char*>(MemMalloc(length));
    if (copy)
        memcpy(copy, s, length);
    return copy;
}

// ---- named-pool handles ----------------------------------------------------------------------

MemNamedPool::MemNamedPool(const char* name, u32 type, u32 sizeParam, u32 noLock)
    : m_pool(MemCreatePool(name, type, sizeParam, noLock))
{
}

MemNamedPool::MemNamedPool(const MemNamedPool& other)
{
    LibraryLock lock;
    other.VerifyChain();
    if (other.m_pool)
    {
        m_pool = other.m_pool;
        LinkAfter(other);
    }
}

MemNamedPool& MemNamedPool::operator=(const MemNamedPool& other)
{
    if (&other == this)
        return *this;
    LibraryLock lock;
    Release();
    other.VerifyChain();
    if (other.m_pool)
    {
        m_pool = other.m_pool;
        LinkAfter(other);
    }
    return *this;
}

MemNamedPool::~MemNamedPool()
{
    LibraryLock lock;
    Release();
}

void MemNamedPool::VerifyChain() const
{
    // Every handle reachable either way holds the same pool and points back.
    for (const MemNamedPool* h = this; h->m_prev; h = h->m_prev)
        if (h->m_prev->m_next != h || h->m_prev->m_pool != m_pool)
        {
            MemTrap();
            break;
        }
    for (const MemNamedPool* h = this; h->m_next; h = h->m_next)
        if (h->m_next->m_prev != h || h->m_next->m_pool != m_pool)
        {
            MemTrap();
            break;
        }
}

void MemNamedPool::Release()
{
    VerifyChain();
    if (!m_pool)
    {
        if (m_prev || m_next)
            MemTrap();
    }
    else if (!m_prev && !m_next)
        ReleaseLastHandle(m_pool);
    else
    {
        if (m_prev)
            m_prev->m_next = m_next;
        if (m_next)
            m_next->m_prev = m_prev;
    }
    m_pool = nullptr;
    m_prev = m_next = nullptr;
}

void MemNamedPool::LinkAfter(const MemNamedPool& other)
{
    m_prev = const_cast<MemNamedPool*>(&other);
    m_next = other.m_next;
    if (m_next)
        m_next->m_prev = this;
    other.m_next = this;
}
