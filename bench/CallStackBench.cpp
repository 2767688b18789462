// Stack capture and frame resolution against glibc's backtrace() and backtrace_symbols().
#include "core/CallStack.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <execinfo.h>
#include <vector>

namespace
{
// A few real frames between the benchmark loop and the capture.
template <int Depth> __attribute__((noinline)) void Descend(benchmark::State& state, bool ours)
{
    if constexpr (Depth > 0)
    {
        Descend<Depth - 1>(state, ours);
        asm volatile("" ::: "memory");
    }
    else if (ours)
    {
        dbCallStack stack = dbCallStack::Capture(0);
        benchmark::DoNotOptimize(stack.GetCount());
    }
    else
    {
        void* frames[32];
        benchmark::DoNotOptimize(backtrace(frames, 32));
    }
}

void CaptureOurs(benchmark::State& state)
{
    for (auto _ : state)
        Descend<8>(state, true);
    state.SetItemsProcessed(state.iterations());
}

void CaptureBacktrace(benchmark::State& state)
{
    for (auto _ : state)
        Descend<8>(state, false);
    state.SetItemsProcessed(state.iterations());
}

// The frames of a real stack that have symbols (frames without one are asked of libdw anew each
// time, by design), resolved again and again as leak dumps do: ours answers from the symbol cache,
// backtrace_symbols() looks each address up anew.
std::vector<uintptr_t> ResolvableFrames()
{
    dbCallStack stack = dbCallStack::Capture(0);
    std::vector<uintptr_t> frames;
    char module[MAXPATH], function[MAXPATH], file[MAXPATH];
    u32 line = 0;
    for (u32 i = 0; i < stack.GetCount(); ++i)
        if (dbResolveSymbol(stack.GetAddress(i), module, function, file, &line))
            frames.push_back(stack.GetAddress(i));
    return frames;
}

void ResolveOurs(benchmark::State& state)
{
    std::vector<uintptr_t> frames = ResolvableFrames();
    for (auto _ : state)
    {
        for (uintptr_t address : frames)
        {
            char text[256];
            dbFormatStackFrame(address, text, sizeof text);
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * frames.size()));
}

void ResolveBacktraceSymbols(benchmark::State& state)
{
    std::vector<void*> frames;
    for (uintptr_t address : ResolvableFrames())
        frames.push_back(reinterpret_cast<void*>(address));
    for (auto _ : state)
    {
        char** lines = backtrace_symbols(frames.data(), int(frames.size()));
        benchmark::DoNotOptimize(lines);
        free(lines);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * frames.size()));
}
} // namespace

BENCHMARK(CaptureOurs);
BENCHMARK(CaptureBacktrace);
BENCHMARK(ResolveOurs);
BENCHMARK(ResolveBacktraceSymbols);
BENCHMARK_MAIN();
