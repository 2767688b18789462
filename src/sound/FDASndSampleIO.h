#pragma once
// The .fda sample file: a chunky file with FOLD "FDA " v1 holding DATA "INFO" v1 (channels, bits,
// bitRate, sampleRate as u32; loopStart, loopEnd, startOffset as s32, -1 for none) and DATA "DATA"
// v1 (u32 dataSize, then the coded blocks, byteRate bytes each).
#include "filesystem/ByteStream.h"

class Chunky;
class FDASndSample;

namespace FDASndSampleIO
{
// Limits of what a file may ask for; bigger values are refused before anything is allocated.
constexpr u32 MaxBitRate = 16384; // bits per coded block
constexpr u32 MinSampleRate = 1000;
constexpr u32 MaxSampleRate = 192000;
constexpr u32 MaxBits = 32;
constexpr u32 MaxDataSize = 256u << 20; // bytes of coded blocks

// Whether the name ends in ".fda" (any letter case); false for null or a name without '.'.
bool HasFDAExtension(const char* fileName);
} // namespace FDASndSampleIO

// Writes the sample through the file system; false (with the warning "FDA CODEC -- '%s': '%s'")
// when the file cannot be written, false without writing for a streaming sample.
bool SaveFDA(const char* fileName, const FDASndSample& sample);
// The same into an open chunky writer.
bool SaveFDA(Chunky& chunky, const FDASndSample& sample);
// A new sample (the caller owns it) from the file, or null: silently for a null name or another
// extension, with the warning "FDA CODEC -- '%s': '%s'" for a file that cannot be read or is
// not a valid sample. A streaming sample reads only the first window of blocks.
FDASndSample* LoadFDA(const char* fileName, bool streaming);
// Reads a sample from an open chunky reader; throws Chunky::Exception for a file that is not a
// valid sample, ByteStream::Exception or std::bad_alloc as the layers below do.
FDASndSample* LoadFDAInternal(Chunky& chunky, bool streaming);
// The file opened and positioned on the first byte of block 0, for the streamer; empty on any
// failure (warned as LoadFDA does).
ByteStreamPtr OpenFDAStream(const char* fileName);
