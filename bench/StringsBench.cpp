// CRC-32 beside zlib's crc32 on the same buffers, and the throughput of the string hashes.
#include "core/CRC.h"
#include "core/StringHash.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace
{
std::vector<u8> MakeData(size_t size)
{
    std::vector<u8> data(size);
    u32 x = 0x12345678u;
    for (u8& b : data)
    {
        x = x * 1664525u + 1013904223u;
        b = u8(x >> 24);
    }
    return data;
}

void BM_CrcOurs(benchmark::State& state)
{
    const std::vector<u8> data = MakeData(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(CRC::Compute(u32(data.size()), 0, data.data()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_CrcZlib(benchmark::State& state)
{
    const std::vector<u8> data = MakeData(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, data.data(), uInt(data.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Texts shaped like asset paths.
std::string MakeText(size_t length)
{
    std::string text = "Data\\Art\\Models\\Units\\Siege_Tower\\";
    while (text.size() < length)
        text += text;
    text.resize(length);
    return text;
}

void BM_HashString(benchmark::State& state)
{
    const std::string text = MakeText(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(HashString(text.c_str()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_HashStringNoCase(benchmark::State& state)
{
    const std::string text = MakeText(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(HashStringNoCase(text.c_str()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
} // namespace

BENCHMARK(BM_CrcOurs)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_CrcZlib)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_HashString)->Arg(16)->Arg(64)->Arg(4 << 10);
BENCHMARK(BM_HashStringNoCase)->Arg(16)->Arg(64)->Arg(4 << 10);

BENCHMARK_MAIN();
