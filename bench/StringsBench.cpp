// Throughput of the string hashes.
#include "core/StringHash.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
// Texts shaped like asset paths.
std::string MakeText(size_t length)
{
    std::string text = "Data\\Art\\Models\\Units\\Siege_Tower\\";
    // Doubles the 34 characters until there are enough, then cuts: 64 comes from 68, 4096 from
    // 4352.
    while (text.size() < length)
        text += text;
    text.resize(length);
    return text;
}

void BM_HashString(benchmark::State& state)
{
    // Built before the loop, so that only the hashing is timed.
    const std::string text = MakeText(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(HashString(text.c_str()));
    // Counts the characters without the terminator, for a rate in bytes per second.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_HashStringNoCase(benchmark::State& state)
{
    // The text has both cases, so there are capitals to fold.
    const std::string text = MakeText(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(HashStringNoCase(text.c_str()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
} // namespace

BENCHMARK(BM_HashString)->Arg(16)->Arg(64)->Arg(4 << 10);
BENCHMARK(BM_HashStringNoCase)->Arg(16)->Arg(64)->Arg(4 << 10);

BENCHMARK_MAIN();
