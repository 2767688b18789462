// Chunky files of 100 000 small chunks written and read back through the chunky layer, beside the
// same bytes written and read raw, in memory and through a file on disk.
#include "filesystem/Chunky.h"
#include "filesystem/RamStream.h"

#include "core/CRC.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const u32 s_chunkCount = 100000;
const u32 s_folderId = 'LIST';
const u32 s_itemId = 'ITEM';

// One folder holding s_chunkCount data chunks of two words each, without names.
void WriteChunky(RamStream& stream)
{
    ByteStreamAdapter adapter(&stream);
    Chunky chunky(adapter);
    chunky.PushFolderChunk(s_folderId, 1);
    for (u32 i = 0; i < s_chunkCount; ++i)
    {
        chunky.PushDataChunk(s_itemId, 1);
        const u32 words[2] = {i, i * 3};
        chunky.Write(words, 2);
        chunky.PopChunk();
    }
    chunky.PopChunk();
}

// The same bytes, written front to back with the sizes known in advance.
void WriteRaw(RamStream& stream)
{
    static const u8 magic[24] = {'V',  'a',  'r',  'd',  'o', ' ', 'C', 'h', 'u', 'n', 'k', 'y',
                                 0x0D, 0x0A, 0x1A, 0x00, 1,   0,   0,   0,   1,   0,   0,   0};
    stream.Write(magic, sizeof magic);
    const u32 folder[5] = {__builtin_bswap32('FOLD'), __builtin_bswap32(s_folderId), 1, s_chunkCount * 28, 0};
    stream.Write(folder, sizeof folder);
    for (u32 i = 0; i < s_chunkCount; ++i)
    {
        const u32 header[5] = {__builtin_bswap32('DATA'), __builtin_bswap32(s_itemId), 1, 8, 0};
        const u32 words[2] = {i, i * 3};
        stream.Write(header, sizeof header);
        stream.Write(words, sizeof words);
    }
}

u64 ReadChunky(RamStream& stream)
{
    ByteStreamAdapter adapter(&stream);
    Chunky chunky(adapter);
    chunky.OpenFolderChunk(s_folderId, 1);
    u64 sum = 0;
    for (u32 i = 0; i < s_chunkCount; ++i)
    {
        chunky.OpenDataChunk(s_itemId, 1);
        u32 words[2];
        chunky.Read(words, 2);
        sum += words[0] + words[1];
        chunky.PopChunk();
    }
    chunky.PopChunk();
    return sum;
}

u64 ReadRaw(RamStream& stream)
{
    u32 header[6];
    stream.Read(header, sizeof header);
    stream.Read(header, 20);
    u64 sum = 0;
    for (u32 i = 0; i < s_chunkCount; ++i)
    {
        u32 words[2];
        stream.Read(header, 20);
        stream.Read(words, sizeof words);
        sum += words[0] + words[1];
    }
    return sum;
}

const std::vector<u8>& FileImage()
{
    static const std::vector<u8> s_image = []
    {
        RamStream chunky, raw;
        chunky.Allocate(64, ByteStream::Mode_Write);
        raw.Allocate(64, ByteStream::Mode_Write);
        WriteChunky(chunky);
        WriteRaw(raw);
        // The raw reference must write exactly what the chunky writer writes.
        if (chunky.GetSize() != raw.GetSize() ||
            memcmp(chunky.GetBuffer(), raw.GetBuffer(), raw.GetSize()) != 0)
        {
            fprintf(stderr, "FilesBench: raw and chunky images differ\n");
            abort();
        }
        const u8* p = static_cast<const u8*>(chunky.GetBuffer());
        return std::vector<u8>(p, p + chunky.GetSize());
    }();
    return s_image;
}

void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(s64(state.iterations()) * s64(FileImage().size()));
    state.SetItemsProcessed(s64(state.iterations()) * s_chunkCount);
}

// ---- in memory -----------------------------------------------------------------------------

template <void (*Write)(RamStream&)> void BM_WriteMemory(benchmark::State& state)
{
    FileImage();
    for (auto _ : state)
    {
        RamStream stream;
        stream.Allocate(64, ByteStream::Mode_Write);
        Write(stream);
        benchmark::DoNotOptimize(stream.GetBuffer());
    }
    SetBytes(state);
}

template <u64 (*Read)(RamStream&)> void BM_ReadMemory(benchmark::State& state)
{
    const std::vector<u8>& image = FileImage();
    for (auto _ : state)
    {
        RamStream stream;
        stream.Attach(const_cast<u8*>(image.data()), u32(image.size()), false, ByteStream::Mode_Read);
        benchmark::DoNotOptimize(Read(stream));
    }
    SetBytes(state);
}

BENCHMARK(BM_WriteMemory<WriteChunky>)->Name("Memory/Write/Chunky")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMemory<WriteRaw>)->Name("Memory/Write/Raw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMemory<ReadChunky>)->Name("Memory/Read/Chunky")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMemory<ReadRaw>)->Name("Memory/Read/Raw")->Unit(benchmark::kMillisecond);

// ---- on disk -------------------------------------------------------------------------------
// Until disk streams exist, files are built in a memory stream and written with one fwrite, and
// read with one fread into a memory stream; the page cache serves both.

std::string TempPath()
{
    static const std::string s_path = []
    {
        char pattern[] = "/tmp/files_bench_XXXXXX";
        int fd = mkstemp(pattern);
        if (fd >= 0)
            close(fd);
        return std::string(pattern);
    }();
    return s_path;
}

template <void (*Write)(RamStream&)> void BM_WriteDisk(benchmark::State& state)
{
    FileImage();
    for (auto _ : state)
    {
        RamStream stream;
        stream.Allocate(64, ByteStream::Mode_Write);
        Write(stream);
        FILE* f = fopen(TempPath().c_str(), "wb");
        fwrite(stream.GetBuffer(), 1, stream.GetSize(), f);
        fclose(f);
    }
    SetBytes(state);
}

template <u64 (*Read)(RamStream&)> void BM_ReadDisk(benchmark::State& state)
{
    const std::vector<u8>& image = FileImage();
    FILE* f = fopen(TempPath().c_str(), "wb");
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);
    std::vector<u8> buffer(image.size());
    for (auto _ : state)
    {
        FILE* in = fopen(TempPath().c_str(), "rb");
        size_t n = fread(buffer.data(), 1, buffer.size(), in);
        fclose(in);
        RamStream stream;
        stream.Attach(buffer.data(), u32(n), false, ByteStream::Mode_Read);
        benchmark::DoNotOptimize(Read(stream));
    }
    SetBytes(state);
}

BENCHMARK(BM_WriteDisk<WriteChunky>)->Name("Disk/Write/Chunky")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteDisk<WriteRaw>)->Name("Disk/Write/Raw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDisk<ReadChunky>)->Name("Disk/Read/Chunky")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDisk<ReadRaw>)->Name("Disk/Read/Raw")->Unit(benchmark::kMillisecond);

// ---- CRC-32 beside zlib's crc32 on the same buffers -------------------------------------------
std::vector<u8> MakeCrcData(size_t size)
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
    const std::vector<u8> data = MakeCrcData(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(CRC::Compute(u32(data.size()), 0, data.data()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_CrcZlib(benchmark::State& state)
{
    const std::vector<u8> data = MakeCrcData(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, data.data(), uInt(data.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_CrcOurs)->Name("CRC32/Ours")->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_CrcZlib)->Name("CRC32/Zlib")->Arg(4 << 10)->Arg(1 << 20);

struct RemoveTempFile
{
    ~RemoveTempFile() { unlink(TempPath().c_str()); }
} s_removeTempFile;
} // namespace

BENCHMARK_MAIN();
