// Allocation and free pairs of 16 to 256 bytes: the "Default" pool and a named pool of the memory
// library side by side with glibc's allocator and mimalloc, on one thread and on four. Then large
// blocks (64 KiB, 1 MiB, 16 MiB), each written whole by the caller before it is freed, against
// glibc's allocator.
#include "core/Memory.h"

#include <benchmark/benchmark.h>
#include <mimalloc.h>

#include <array>
#include <cstddef>
#include <cstring>

// glibc's own allocator under its internal names: mimalloc, linked here, takes over plain malloc.
extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* p);

namespace
{
constexpr u32 Batch = 64;
constexpr u32 SizeCount = 4096;

const std::array<u32, SizeCount> s_sizes = []
{
    std::array<u32, SizeCount> sizes{};
    u32 seed = 12345;
    for (u32& size : sizes)
    {
        seed = seed * 1664525u + 1013904223u;
        size = 16 + (seed >> 8) % 241; // 16 to 256 bytes
    }
    return sizes;
}();

// Allocators with nothing to set up before the timing.
struct NoSetup
{
    static void Setup() {}
};

struct Glibc : NoSetup
{
    static void* Alloc(u32 size) { return __libc_malloc(size); }
    static void Free(void* p) { __libc_free(p); }
};

struct Mimalloc : NoSetup
{
    static void* Alloc(u32 size) { return mi_malloc(size); }
    static void Free(void* p) { mi_free(p); }
};

struct DefaultPool : NoSetup
{
    static void* Alloc(u32 size) { return MemAlloc(size, MemKind_Malloc); }
    static void Free(void* p) { MemFree(p, MemFreeKind_Free); }
};

struct NamedPool
{
    // Taken once, before the timing: the handle's own start-up check is not the pool's cost.
    static MMPoolBase* Pool() { return s_handle; }
    static void Setup()
    {
        static MemNamedPool s_pool("BenchPool");
        static const bool s_set = (s_handle = s_pool, true); // once, whichever thread comes first
        (void)s_set;
    }
    static inline MMPoolBase* s_handle = nullptr;
    static void* Alloc(u32 size) { return MemPoolAlloc(Pool(), size); }
    static void Free(void* p) { MemPoolFree(Pool(), p); }
};

// A pool its creator keeps to one thread: no library lock.
struct NamedPoolNoLock
{
    // Taken once, before the timing: the handle's own start-up check is not the pool's cost.
    static MMPoolBase* Pool() { return s_handle; }
    static void Setup()
    {
        static MemNamedPool s_pool("BenchPoolNoLock", MemPool_Heap, 0, 1);
        static const bool s_set = (s_handle = s_pool, true); // once, whichever thread comes first
        (void)s_set;
    }
    static inline MMPoolBase* s_handle = nullptr;
    static void* Alloc(u32 size) { return MemPoolAlloc(Pool(), size); }
    static void Free(void* p) { MemPoolFree(Pool(), p); }
};

// Small blocks, 4 to 128 bytes, as the small-block pools serve them: the same sizes through glibc
// and through a small-block pool with and without the library lock.
constexpr u32 SmallSize(u32 size)
{
    return 4 + size % 125;
}

struct GlibcSmall : NoSetup
{
    static void* Alloc(u32 size) { return __libc_malloc(SmallSize(size)); }
    static void Free(void* p) { __libc_free(p); }
};

struct SmallPool
{
    // Taken once, before the timing: the handle's own start-up check is not the pool's cost.
    static MMPoolBase* Pool() { return s_handle; }
    static void Setup()
    {
        static MemNamedPool s_pool("BenchSmall", MemPool_Small);
        static const bool s_set = (s_handle = s_pool, true); // once, whichever thread comes first
        (void)s_set;
    }
    static inline MMPoolBase* s_handle = nullptr;
    static void* Alloc(u32 size) { return MemPoolAlloc(Pool(), SmallSize(size)); }
    static void Free(void* p) { MemPoolFree(Pool(), p); }
};

struct SmallPoolNoLock
{
    // Taken once, before the timing: the handle's own start-up check is not the pool's cost.
    static MMPoolBase* Pool() { return s_handle; }
    static void Setup()
    {
        static MemNamedPool s_pool("BenchSmallNoLock", MemPool_Small, 0, 1);
        static const bool s_set = (s_handle = s_pool, true); // once, whichever thread comes first
        (void)s_set;
    }
    static inline MMPoolBase* s_handle = nullptr;
    static void* Alloc(u32 size) { return MemPoolAlloc(Pool(), SmallSize(size)); }
    static void Free(void* p) { MemPoolFree(Pool(), p); }
};

// Batches of 64 blocks, freed in an order other than that of allocation.
template <class Allocator> void AllocFreePairs(benchmark::State& state)
{
    Allocator::Setup();
    Allocator::Free(Allocator::Alloc(16)); // the pool and the thread's cache made outside the timing
    void* blocks[Batch];
    u32 cursor = u32(state.thread_index()) * 997;
    for (auto _ : state)
    {
        for (u32 i = 0; i < Batch; ++i)
            blocks[i] = Allocator::Alloc(s_sizes[(cursor + i) % SizeCount]);
        benchmark::DoNotOptimize(blocks);
        for (u32 i = 0; i < Batch; ++i)
            Allocator::Free(blocks[(i * 37) % Batch]);
        cursor += Batch;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Batch);
}

// One block of state.range(0) bytes at a time, written whole by its caller (as a loader fills the
// buffer it asked for) and freed. Bytes per second: the write is the work both sides share.
template <class Allocator> void LargeBlockPairs(benchmark::State& state)
{
    Allocator::Setup();
    const u32 size = u32(state.range(0));
    int value = int(state.thread_index());
    for (auto _ : state)
    {
        void* p = Allocator::Alloc(size);
        memset(p, ++value, size);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        Allocator::Free(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void LargeSizes(benchmark::internal::Benchmark* b)
{
    b->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Threads(1)->Threads(4)->UseRealTime();
}
} // namespace

BENCHMARK_TEMPLATE(AllocFreePairs, Glibc)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(AllocFreePairs, Mimalloc)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(AllocFreePairs, DefaultPool)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(AllocFreePairs, NamedPool)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(AllocFreePairs, NamedPoolNoLock)->Threads(1)->UseRealTime();
BENCHMARK_TEMPLATE(AllocFreePairs, GlibcSmall)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(AllocFreePairs, SmallPool)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(AllocFreePairs, SmallPoolNoLock)->Threads(1)->UseRealTime();
BENCHMARK_TEMPLATE(LargeBlockPairs, Glibc)->Apply(LargeSizes);
BENCHMARK_TEMPLATE(LargeBlockPairs, DefaultPool)->Apply(LargeSizes);
BENCHMARK_TEMPLATE(LargeBlockPairs, NamedPool)->Apply(LargeSizes);

BENCHMARK_MAIN();
