#pragma once
// Chunky file images for tests and benchmarks: headers written byte by byte, files written through
// the chunky writer into memory, and images read back through a Chunky.
#include "filesystem/Chunky.h"
#include "support/TestStreams.h"

#include <initializer_list>
#include <memory>
#include <string>

namespace test
{
// A file image: std::string holds any byte and joins with +.
using Bytes = std::string;

Bytes B(std::initializer_list<u8> bytes);
Bytes Concat(std::initializer_list<Bytes> parts);
Bytes Le32(u32 value);

// The 24-byte file header: magic, file version 1, platform 1.
const Bytes& ChunkyFileHeader();
// A chunk header as the file holds it; type and id in reading order.
Bytes ChunkHeader(const char* type, const char* id, u32 version, u32 size, u32 nameLength);
// A nameless data chunk's header.
Bytes DataHeader(const char* id, u32 version, u32 size);

// Writes through a Chunky into a growable memory stream without a size limit.
struct ChunkyWriter
{
    StringStream stream{"", ByteStream::Mode_Write};
    ByteStreamAdapter adapter{&stream};
    Chunky chunky{adapter};

    Chunky& operator*() { return chunky; }
    Chunky* operator->() { return &chunky; }
    const Bytes& Result() const { return stream.Data(); }
};

// Reads an image from a stream of exactly its size; Open builds the Chunky, which reads the file
// header.
class ChunkyReader
{
public:
    explicit ChunkyReader(Bytes bytes) : stream(std::move(bytes), ByteStream::Mode_Read) {}
    Chunky& Open();
    u32 Pos() const { return stream.GetPos(); }

    StringStream stream;
    ByteStreamAdapter adapter{&stream};

private:
    std::unique_ptr<Chunky> m_chunky;
};
} // namespace test
