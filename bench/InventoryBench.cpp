// Finding assets by name in the Inventory beside a standard hash map of the same names, and
// buffered disk reads in small pieces beside one raw read of the whole file.
#include "core/Inventory.h"
#include "filesystem/DiskFileStream.h"
#include "support/TestAsset.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace
{
// LookupOrder uses this both as its modulus and as the bound of its factor. Its product tops out
// at 9999 * 7919 = 79,182,081, well inside 32 bits. A new count must still share no factor with
// 7919.
constexpr u32 AssetCount = 10000;
using test::Asset;

// Registry names shaped like the game's asset paths.
std::vector<std::string> MakeNames()
{
    std::vector<std::string> names;
    names.reserve(AssetCount);
    char name[128];
    for (u32 i = 0; i < AssetCount; ++i)
    {
        // Item 40 becomes "art/models/units/group03/siege_unit_00040", as 40 % 37 is 3. The
        // running number at the end keeps the names distinct, while the long common start makes
        // each comparison of near names do real work.
        snprintf(name, sizeof name, "art/models/units/group%02u/siege_unit_%05u", i % 37, i);
        names.emplace_back(name);
    }
    return names;
}

// Looks every name up once per iteration, in a scrambled order.
std::vector<u32> LookupOrder()
{
    std::vector<u32> order(AssetCount);
    // 7919 is prime and does not divide 10000, so each index comes up exactly once: 0, 7919, 5838,
    // 3757 and so on. The jumps keep the lookups from following the order in which the assets were
    // made.
    for (u32 i = 0; i < AssetCount; ++i)
        order[i] = (i * 7919u) % AssetCount;
    return order;
}

// The warehouse is started before the first asset is attached and shut down after the last ref is
// let go; only the lookups between are timed.
void BM_WarehouseFind(benchmark::State& state)
{
    const std::vector<std::string> names = MakeNames();
    const std::vector<u32> order = LookupOrder();
    Inv::Warehouse::Initialize();
    for (const std::string& name : names)
    {
        Asset* asset = new Asset;
        asset->SetName(name.c_str());
        Inventory::Ref<Asset> ref;
        ref.Attach(asset);
    }
    // One ref serves all lookups, so making and destroying a ref per lookup stays out of the
    // figure.
    Inventory::Ref<Asset> ref;
    for (auto _ : state)
    {
        for (u32 i : order)
        {
            bool found = Inventory::Find(ref, names[i].c_str());
            benchmark::DoNotOptimize(found);
        }
    }
    // The ref would otherwise live until the function returns, past the shutdown of the warehouse.
    ref.Reset();
    Inv::Warehouse::Shutdown();
    state.SetItemsProcessed(int64_t(state.iterations()) * AssetCount);
}

// Uses the same names and order as BM_WarehouseFind, so the items per second of the two compare
// directly. The map holds plain pointers, which this function owns and deletes after the timing.
void BM_UnorderedMapFind(benchmark::State& state)
{
    const std::vector<std::string> names = MakeNames();
    const std::vector<u32> order = LookupOrder();
    std::unordered_map<std::string, Asset*> map;
    for (const std::string& name : names)
        map.emplace(name, new Asset);
    for (auto _ : state)
    {
        for (u32 i : order)
        {
            // The key is already a std::string, so no temporary string is built inside the timed
            // loop.
            auto it = map.find(names[i]);
            Asset* found = it != map.end() ? it->second : nullptr;
            benchmark::DoNotOptimize(found);
        }
    }
    for (auto& [name, asset] : map)
        delete asset;
    state.SetItemsProcessed(int64_t(state.iterations()) * AssetCount);
}

constexpr u32 DiskFileSize = 64u << 20;

// A 64 MiB file in a folder of its own in the temporary folder, written once and removed at exit.
const std::string& DiskFile()
{
    struct File
    {
        File()
        {
            path = folder.File("inventory.bin");
            std::vector<u8> data(DiskFileSize);
            // A fixed start value gives the same bytes on every run. The top byte of x is taken
            // because the low bits of such a generator repeat quickly; the lowest one merely
            // alternates.
            u32 x = 0x9E3779B9u;
            for (u8& b : data)
            {
                x = x * 1664525u + 1013904223u;
                b = u8(x >> 24);
            }
            FILE* f = fopen(path.c_str(), "wb");
            // Both disk benches compare their byte count with DiskFileSize, so a file that could
            // not be written in full ends the program here.
            if (!f || fwrite(data.data(), 1, data.size(), f) != data.size())
                abort();
            fclose(f);
        }
        test::TempFolder folder;
        std::string path;
    };
    // Built on the first call and then shared, since the library may call a bench function several
    // times while it settles the iteration count.
    static File s_file;
    return s_file.path;
}

// The whole file through the buffered stream, state.range(0) bytes per read.
void BM_BufferedDiskReadPieces(benchmark::State& state)
{
    const std::string& path = DiskFile();
    const u32 piece = u32(state.range(0));
    std::vector<u8> buffer(piece);
    for (auto _ : state)
    {
        // Opening and closing the stream fall inside the timing, as open() and close() do in
        // BM_RawDiskReadWhole.
        std::unique_ptr<ByteStream> stream(OpenDiskFileStream(path.c_str(), ByteStream::Mode_Read, true));
        if (!stream)
        {
            state.SkipWithError("cannot open the file");
            return;
        }
        u64 total = 0;
        while (u32 got = stream->Read(buffer.data(), piece))
            total += got;
        if (total != DiskFileSize)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * DiskFileSize);
}

// The whole file in one read() of 64 MiB.
void BM_RawDiskReadWhole(benchmark::State& state)
{
    const std::string& path = DiskFile();
    std::vector<u8> buffer(DiskFileSize);
    for (auto _ : state)
    {
        const int fd = open(path.c_str(), O_RDONLY);
        u64 total = 0;
        // read() may hand over less than asked, so the loop goes on from where the last call
        // stopped. If the open failed, the loop is skipped, total stays 0 and the size check below
        // reports it.
        while (fd >= 0 && total < DiskFileSize)
        {
            const ssize_t got = read(fd, buffer.data() + total, DiskFileSize - total);
            if (got <= 0)
                break;
            total += u64(got);
        }
        if (fd >= 0)
            close(fd);
        if (total != DiskFileSize)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * DiskFileSize);
}
} // namespace

BENCHMARK(BM_WarehouseFind);
BENCHMARK(BM_UnorderedMapFind);
// With pieces of 4 bytes one pass takes 16,777,216 calls that return data; with 4096 it takes
// 16,384.
BENCHMARK(BM_BufferedDiskReadPieces)->Arg(4)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawDiskReadWhole)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
