// Chunky files written and read back through the chunky layer, beside the same bytes written and
// read raw: 100 000 small chunks in memory, and files of tiny or mixed chunks on disk; and many
// small files written into one folder, their names resolved as every writer's are, beside the same
// writes through plain POSIX calls.
#include "BenchRatios.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/DiskFileStream.h"
#include "filesystem/OSFile.h"
#include "filesystem/RamStream.h"
#include "support/ChunkyBuilder.h"
#include "support/TempFolder.h"

#include "core/CRC.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const u32 s_chunkCount = 100000;
const u32 s_folderId = 'LIST';
const u32 s_itemId = 'ITEM';

// One folder holding count data chunks of two words each, without names.
void WriteItems(Chunky& chunky, u32 count)
{
    chunky.PushFolderChunk(s_folderId, 1);
    for (u32 i = 0; i < count; ++i)
    {
        chunky.PushDataChunk(s_itemId, 1);
        const u32 words[2] = {i, i * 3};
        chunky.Write(words, 2);
        chunky.PopChunk();
    }
    chunky.PopChunk();
}

void WriteChunky(RamStream& stream)
{
    ByteStreamAdapter adapter(&stream);
    Chunky chunky(adapter);
    WriteItems(chunky, s_chunkCount);
}

// The same bytes, written front to back with the sizes known in advance.
void WriteRaw(RamStream& stream)
{
    const test::Bytes head =
        test::ChunkyFileHeader() + test::ChunkHeader("FOLD", "LIST", 1, s_chunkCount * 28, 0);
    stream.Write(head.data(), u32(head.size()));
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

// ---- files on disk, through the disk stream ------------------------------------------------
// A file of many tiny chunks and one of mixed chunks of about 3 KiB, read through the chunky
// layer from a buffered disk stream, beside a plain sequential read of the same file's bytes.

const u32 s_tinyCount = 2000000;
const u32 s_mixedCount = 20000;

// A file of the benchmark's own folder, which goes with everything in it at exit.
std::string TempPath(const char* what)
{
    static const test::TempFolder s_folder;
    return s_folder.File(std::string("files") + what);
}

// Mixed chunk sizes spread evenly over 0 to 6 KiB, the same sequence on every run.
u32 MixedSize(u32 i)
{
    return (i * 2654435761u >> 7) % 6145u;
}

void WriteTinyChunks(Chunky& chunky)
{
    WriteItems(chunky, s_tinyCount);
}

// Each chunk holds a count and that many bytes.
void WriteMixedChunks(Chunky& chunky)
{
    std::vector<u8> bytes(6144);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = u8(i * 7);
    chunky.PushFolderChunk(s_folderId, 1);
    for (u32 i = 0; i < s_mixedCount; ++i)
    {
        chunky.PushDataChunk(s_itemId, 1);
        const u32 count = MixedSize(i);
        chunky.Write(&count, 1);
        chunky.Write(bytes.data(), count);
        chunky.PopChunk();
    }
    chunky.PopChunk();
}

struct BenchFile
{
    std::string path;
    u64 size = 0;
};

template <void (*Write)(Chunky&)> const BenchFile& MakeFile(const char* what)
{
    static const BenchFile* s_file = [what]
    {
        test::ChunkyWriter writer;
        Write(writer.chunky);
        static BenchFile file;
        file.path = TempPath(what);
        file.size = writer.Result().size();
        FILE* f = fopen(file.path.c_str(), "wb");
        if (!f || fwrite(writer.Result().data(), 1, file.size, f) != file.size)
        {
            fprintf(stderr, "FilesBench: cannot write %s\n", file.path.c_str());
            abort();
        }
        fclose(f);
        return &file;
    }();
    return *s_file;
}

const BenchFile& TinyFile()
{
    return MakeFile<WriteTinyChunks>("_tiny");
}
const BenchFile& MixedFile()
{
    return MakeFile<WriteMixedChunks>("_mixed");
}

u64 ReadTinyChunks(Chunky& chunky)
{
    chunky.OpenFolderChunk(s_folderId, 1);
    u64 sum = 0;
    for (u32 i = 0; i < s_tinyCount; ++i)
    {
        chunky.OpenDataChunk(s_itemId, 1);
        ChunkReader reader(chunky);
        u32 words[2];
        reader.ReadArray(words, 2);
        sum += words[0] + words[1];
        chunky.PopChunk();
    }
    chunky.PopChunk();
    return sum;
}

u64 ReadMixedChunks(Chunky& chunky)
{
    chunky.OpenFolderChunk(s_folderId, 1);
    std::vector<u8> bytes;
    bytes.reserve(6144);
    u64 sum = 0;
    for (u32 i = 0; i < s_mixedCount; ++i)
    {
        chunky.OpenDataChunk(s_itemId, 1);
        ChunkReader reader(chunky);
        const u32 count = reader.ReadCountedArray(bytes, 6144);
        sum += count + (count ? bytes[count / 2] : 0);
        chunky.PopChunk();
    }
    chunky.PopChunk();
    return sum;
}

template <const BenchFile& (*File)(), u64 (*Read)(Chunky&), u32 Count>
void BM_ReadFileChunky(benchmark::State& state)
{
    const BenchFile& file = File();
    for (auto _ : state)
    {
        ByteStreamPtr stream(OpenDiskFileStream(file.path.c_str(), ByteStream::Mode_Read, true));
        ByteStreamAdapter adapter(stream.get());
        Chunky chunky(adapter);
        benchmark::DoNotOptimize(Read(chunky));
    }
    state.SetBytesProcessed(s64(state.iterations()) * s64(file.size));
    state.SetItemsProcessed(s64(state.iterations()) * Count);
}

// The reference: the file's bytes read front to back in blocks of the disk stream's size.
template <const BenchFile& (*File)(), u32 Count> void BM_ReadFileRaw(benchmark::State& state)
{
    const BenchFile& file = File();
    std::vector<u8> block(0x40000);
    for (auto _ : state)
    {
        int fd = open(file.path.c_str(), O_RDONLY);
        u64 total = 0;
        for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0;)
            total += u64(n);
        close(fd);
        benchmark::DoNotOptimize(block.data());
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(s64(state.iterations()) * s64(file.size));
    state.SetItemsProcessed(s64(state.iterations()) * Count);
}

BENCHMARK(BM_ReadFileChunky<TinyFile, ReadTinyChunks, s_tinyCount>)
    ->Name("File/Read/Tiny/Chunky")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileRaw<TinyFile, s_tinyCount>)->Name("File/Read/Tiny/Raw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileChunky<MixedFile, ReadMixedChunks, s_mixedCount>)
    ->Name("File/Read/Mixed/Chunky")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileRaw<MixedFile, s_mixedCount>)
    ->Name("File/Read/Mixed/Raw")
    ->Unit(benchmark::kMillisecond);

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

// ---- many files in one folder ------------------------------------------------------------------
// A burn's final folder: files of a few bytes written one after another into one new folder, as a
// whole write does it (a temporary beside the file, renamed into place once written). Each name is
// new, so the spelling of every one is looked for in the folder holding the files written before
// it. The reference makes the same calls without looking for spellings.

const char s_smallFile[] = "a final file of a few bytes";

// A new, empty folder for one pass, removed with what it holds.
struct PassFolder
{
    test::TempFolder folder;
    std::string File(u32 i) const { return folder.File("File" + std::to_string(i) + ".svm"); }
};

template <bool (*WriteFile)(const std::string&)> void BM_FolderFiles(benchmark::State& state)
{
    const u32 count = u32(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        {
            PassFolder folder;
            std::vector<std::string> names(count);
            for (u32 i = 0; i < count; ++i)
                names[i] = folder.File(i);
            state.ResumeTiming();
            for (const std::string& name : names)
                if (!WriteFile(name))
                {
                    state.SkipWithError("a file could not be written");
                    break;
                }
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(s64(state.iterations()) * count);
}

bool WriteThroughOSFile(const std::string& name)
{
    OSFileWholeWrite whole;
    OSFile::Handle file = OSFile::Open(name.c_str(), OSFile::Open_Write, false, false);
    if (!file)
        return false;
    const bool written = OSFile::Write(file, s_smallFile, sizeof s_smallFile) == sizeof s_smallFile;
    return OSFile::Close(file) && written;
}

bool WriteThroughPosix(const std::string& name)
{
    const std::string temporary = name + ".~tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool written = write(fd, s_smallFile, sizeof s_smallFile) == ssize_t(sizeof s_smallFile);
    return close(fd) == 0 && written && rename(temporary.c_str(), name.c_str()) == 0;
}

const u32 s_fewestFiles = 1000;
const u32 s_mostFiles = 16000;

// 1 000 to 16 000 files, each size twice the one before.
void FolderSizes(benchmark::internal::Benchmark* bench)
{
    for (u32 count = s_fewestFiles; count <= s_mostFiles; count *= 2)
        bench->Arg(count);
    bench->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FolderFiles<WriteThroughOSFile>)->Name("Folder/Files/OSFile")->Apply(FolderSizes);
BENCHMARK(BM_FolderFiles<WriteThroughPosix>)->Name("Folder/Files/Posix")->Apply(FolderSizes);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::vector<BenchRatios::Pair> ratios;
    for (u32 count = s_fewestFiles * 2; count <= s_mostFiles; count *= 2)
        for (const char* way : {"OSFile", "Posix"})
        {
            const std::string run = std::string("Folder/Files/") + way + "/";
            ratios.push_back(
                {std::string(way) + ", " + std::to_string(count) + " files / " + std::to_string(count / 2),
                 run + std::to_string(count), run + std::to_string(count / 2)});
        }
    for (u32 count = s_fewestFiles; count <= s_mostFiles; count *= 2)
        ratios.push_back({"OSFile / Posix, " + std::to_string(count) + " files",
                          "Folder/Files/OSFile/" + std::to_string(count),
                          "Folder/Files/Posix/" + std::to_string(count)});
    BenchRatios::RunAndPrint(ratios);
    benchmark::Shutdown();
    return 0;
}
