/*
 * Writes and reads compressed sounds as a chunk file: a folder with an INFO chunk of seven
 * numbers, then a DATA chunk with a byte count and the coded blocks. Loading goes through ReadInfo
 * and ReadDataSize, which must run in that order because the data size is checked against the byte
 * rate from INFO. The functions that take a Chunky report bad content by exception; those that
 * take a file name catch standard exceptions, log a warning and return false or null.
 */
#include "sound/FDASndSampleIO.h"

#include "core/Debug.h"
#include "core/Profile.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"
#include "sound/FDASndSample.h"

#include <cstring>
#include <exception>
#include <memory>
#include <strings.h>

namespace
{
constexpr u32 FolderId = 'FDA ';
constexpr u32 InfoId = 'INFO';
constexpr u32 DataId = 'DATA';
constexpr u32 Version = 1;
// Seven fields of 4 bytes, in the order in which SaveFDA writes them.
constexpr u32 InfoBytes = 28;

struct Info
{
    u32 channels = 0;
    u32 bits = 0;
    u32 bitRate = 0;
    u32 sampleRate = 0;
    // Values below 0 skip the order and length checks, so -1 stands for a point that is not set.
    s32 loopStart = -1;
    s32 loopEnd = -1;
    s32 startOffset = -1;
};

[[noreturn]] void Refuse(const char* what)
{
    throw Chunky::Exception(what, Chunky::Code_Resource);
}

Info ReadInfo(Chunky& chunky)
{
    chunky.OpenDataChunk(InfoId, Version);
    ChunkReader reader(chunky);
    // Tested once for all fields, so a short chunk fails before any of them is read.
    if (reader.Remaining() < InfoBytes)
        ChunkReader::ThrowPastEnd();
    Info info;
    reader.Read(info.channels);
    reader.Read(info.bits);
    reader.Read(info.bitRate);
    reader.Read(info.sampleRate);
    reader.Read(info.loopStart);
    reader.Read(info.loopEnd);
    reader.Read(info.startOffset);
    chunky.PopChunk();
    if (info.channels != 1 && info.channels != 2)
        Refuse("FDA sample must have one or two channels!");
    if (info.bits == 0 || info.bits > FDASndSampleIO::MaxBits)
        Refuse("FDA sample has an invalid sample width!");
    // A bit rate of at least 1 also gives a byte rate of at least 1, which the later divisions
    // rely on.
    if (info.bitRate == 0 || info.bitRate > FDASndSampleIO::MaxBitRate)
        Refuse("FDA sample has an invalid bit rate!");
    if (info.sampleRate < FDASndSampleIO::MinSampleRate || info.sampleRate > FDASndSampleIO::MaxSampleRate)
        Refuse("FDA sample has an invalid sample rate!");
    if (info.loopStart < -1 || info.loopEnd < -1 || info.startOffset < -1)
        Refuse("FDA sample has invalid loop points!");
    // Start and end are compared only when both are set; equal values pass.
    if (info.loopStart >= 0 && info.loopEnd >= 0 && info.loopStart > info.loopEnd)
        Refuse("FDA sample has invalid loop points!");
    return info;
}

// Reads and checks the data size of the entered DATA chunk against the chunk, the file and the
// limit; the reader is left on the first block byte.
u32 ReadDataSize(Chunky& chunky, u32 byteRate)
{
    ChunkReader reader(chunky);
    u32 dataSize = 0;
    reader.Read(dataSize);
    // The data must be whole blocks: at 96 bytes per block, 960 bytes are 10 blocks, while 1000
    // leave 40 over and are refused.
    if (dataSize == 0 || dataSize > FDASndSampleIO::MaxDataSize || dataSize % byteRate != 0)
        Refuse("FDA sample has an invalid data size!");
    if (u64(dataSize) > u64(reader.Remaining()))
        ChunkReader::ThrowPastEnd();
    const u64 fileSize = chunky.GetAdapter().GetSize();
    // The chunk's own size may claim more than the file holds. Finding out here avoids allocating
    // a buffer for bytes that are not there.
    if (u64(chunky.GetAdapter().GetPos()) + dataSize > fileSize)
        ChunkReader::ThrowPastEnd();
    return dataSize;
}

void Warn(const char* fileName, const char* text)
{
    dbWarningf("FDA CODEC -- '%s': '%s'", fileName, text);
}
} // namespace

bool FDASndSampleIO::HasFDAExtension(const char* fileName)
{
    if (!fileName)
        return false;
    // Only the text after the last dot counts, in either case: "a.fda" passes and "a.fda.bak" does
    // not.
    const char* dot = std::strrchr(fileName, '.');
    return dot && strcasecmp(dot + 1, "FDA") == 0;
}

bool SaveFDA(Chunky& chunky, const FDASndSample& sample)
{
    // A streaming sample holds just a window of its blocks, so it is turned away before any chunk
    // is opened.
    if (sample.IsStreaming())
        return false;
    chunky.PushFolderChunk(FolderId, Version);
    chunky.PushDataChunk(InfoId, Version);
    const u32 unsignedValues[4] = {sample.GetChannels(), sample.GetBits(), sample.GetBitRate(),
                                   sample.GetSampleRate()};
    const s32 signedValues[3] = {sample.GetLoopStart(), sample.GetLoopEnd(), sample.GetStartOffset()};
    ByteStreamAdapter& adapter = chunky.GetAdapter();
    // After the first short write the later ones are skipped, but the chunks are still closed in
    // pairs before the exception is thrown.
    bool written = adapter.Write(unsignedValues, 4) == sizeof unsignedValues;
    written = written && adapter.Write(signedValues, 3) == sizeof signedValues;
    chunky.PopChunk();
    chunky.PushDataChunk(DataId, Version);
    const u32 dataSize = sample.GetDataSize();
    written = written && chunky.Write32(dataSize) == 4;
    // In a resident sample the blocks lie one after another, so the address of block 0 is enough
    // to write them all.
    const u8* blocks = sample.GetBlock(0);
    written = written && blocks && adapter.WriteRaw(blocks, dataSize) == dataSize;
    chunky.PopChunk();
    chunky.PopChunk();
    if (!written)
        throw Chunky::Exception(Chunky::Error_WriteFailed);
    return true;
}

bool SaveFDA(const char* fileName, const FDASndSample& sample)
{
    // Checked before the file is opened for writing, so a refused sample leaves an existing file
    // alone.
    if (!fileName || sample.IsStreaming())
        return false;
    try
    {
        ByteStreamPtr stream = FilePath::OpenStream(fileName, ByteStream::Mode_Write);
        ByteStreamAdapter adapter(stream.get());
        Chunky chunky(adapter);
        return SaveFDA(chunky, sample);
    }
    catch (const std::exception& e)
    {
        Warn(fileName, e.what());
        return false;
    }
}

FDASndSample* LoadFDAInternal(Chunky& chunky, bool streaming)
{
    PROFILE_SCOPE("`anonymous-namespace'::LoadFDAInternal");
    chunky.OpenFolderChunk(FolderId, Version);
    const Info info = ReadInfo(chunky);
    chunky.OpenDataChunk(DataId, Version);
    const u32 byteRate = FDASndSample::ByteRateForBitRate(info.bitRate);
    const u32 dataSize = ReadDataSize(chunky, byteRate);
    const u32 numBlocks = dataSize / byteRate;
    // Points are checked against the length in samples per channel: 10 blocks at 44100 Hz make
    // 5120, so a loop end of 5120 passes and 5121 is refused.
    const u64 samples = u64(numBlocks) * FDASndSample::BlockSizeForRate(info.sampleRate);
    for (s32 point : {info.loopStart, info.loopEnd, info.startOffset})
        if (point >= 0 && u64(point) > samples)
            Refuse("FDA sample has invalid loop points!");

    // The smart pointer frees the sample if a later read throws; on success release() hands it to
    // the caller, who must delete it.
    std::unique_ptr<FDASndSample> sample(new FDASndSample(streaming, info.channels, info.bits, info.bitRate,
                                                          info.sampleRate, numBlocks, info.loopStart,
                                                          info.loopEnd, info.startOffset));
    FDASndSample::Buffer& buffer = sample->GetBuffer();
    // A streaming load fills only the first window. Its end may cut a block, as 16384 bytes at 100
    // per block leave 84 over, but GetBlock counts whole blocks only.
    const u32 toRead = streaming ? std::min(dataSize, FDASndSample::StreamWindowBytes) : dataSize;
    // A failed pool allocation shows up as a null buffer of size 0.
    if (!buffer.GetData() || buffer.GetSize() < toRead + FDASndSample::SlackBytes)
        throw std::bad_alloc();
    // This reader carries on after the size field that ReadDataSize consumed, at the first block
    // byte.
    ChunkReader reader(chunky);
    reader.ReadArray(buffer.GetData(), toRead);
    chunky.PopChunk();
    chunky.PopChunk();
    return sample.release();
}

// A name without the extension gives null with no warning; a failure after that is logged.
FDASndSample* LoadFDA(const char* fileName, bool streaming)
{
    if (!FDASndSampleIO::HasFDAExtension(fileName))
        return nullptr;
    try
    {
        ByteStreamPtr stream = FilePath::OpenStream(fileName, ByteStream::Mode_Read);
        ByteStreamAdapter adapter(stream.get());
        Chunky chunky(adapter);
        return LoadFDAInternal(chunky, streaming);
    }
    catch (const std::exception& e)
    {
        Warn(fileName, e.what());
        return nullptr;
    }
}

// Makes the same header checks as a load, except for comparing the loop points with the length,
// and returns the stream placed on the first block byte, ready for reading blocks in sequence.
ByteStreamPtr OpenFDAStream(const char* fileName)
{
    if (!FDASndSampleIO::HasFDAExtension(fileName))
        return ByteStreamPtr();
    try
    {
        ByteStreamPtr stream = FilePath::OpenStream(fileName, ByteStream::Mode_Read);
        {
            // The inner scope ends the adapter and the chunk reader, which work on the raw stream
            // pointer, before the stream is handed out.
            ByteStreamAdapter adapter(stream.get());
            Chunky chunky(adapter);
            chunky.OpenFolderChunk(FolderId, Version);
            const Info info = ReadInfo(chunky);
            chunky.OpenDataChunk(DataId, Version);
            ReadDataSize(chunky, FDASndSample::ByteRateForBitRate(info.bitRate));
            // The stream's position follows what the reader took from its window.
            if (!stream->Seek(adapter.GetPos()))
                throw Chunky::Exception(Chunky::Error_SeekFailed);
        }
        return stream;
    }
    catch (const std::exception& e)
    {
        Warn(fileName, e.what());
        return ByteStreamPtr();
    }
}
