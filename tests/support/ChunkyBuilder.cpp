/*
 * Assembles chunky headers as byte strings out of B and Le32, and opens a Chunky over a reader's
 * in-memory image.
 */
#include "support/ChunkyBuilder.h"

namespace test
{
Bytes B(std::initializer_list<u8> bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all += part;
    return all;
}

Bytes Le32(u32 value)
{
    // Low byte first whatever the host's order: 0x11223344 gives 44 33 22 11.
    return B({u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)});
}

const Bytes& ChunkyFileHeader()
{
    static const Bytes s_header = "Vardo Chunky" + B({0x0D, 0x0A, 0x1A, 0x00}) + Le32(1) + Le32(1);
    return s_header;
}

Bytes ChunkHeader(const char* type, const char* id, u32 version, u32 size, u32 nameLength)
{
    return Bytes(type, 4) + Bytes(id, 4) + Le32(version) + Le32(size) + Le32(nameLength);
}

Bytes DataHeader(const char* id, u32 version, u32 size)
{
    return ChunkHeader("DATA", id, version, size, 0);
}

Chunky& ChunkyReader::Open()
{
    // A second call destroys the first Chunky, so references to it dangle.
    m_chunky = std::make_unique<Chunky>(adapter);
    return *m_chunky;
}
} // namespace test
