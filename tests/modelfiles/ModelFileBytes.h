#pragma once
// File images for the model-file tests: little-endian floats and named chunks.
#include "support/ChunkyBuilder.h"

#include <cstring>
#include <string>

namespace test
{
inline Bytes LeF(float value)
{
    u32 bits;
    std::memcpy(&bits, &value, 4);
    return Le32(bits);
}

inline Bytes Floats(std::initializer_list<float> values)
{
    Bytes out;
    for (float v : values)
        out += LeF(v);
    return out;
}

inline Bytes Str(const std::string& text)
{
    return Le32(u32(text.size())) + text;
}

// A chunk with its contents; a non-empty name is stored with its terminator.
inline Bytes Chunk(const char* type, const char* id, u32 version, const std::string& name,
                   const Bytes& content)
{
    const u32 nameLength = name.empty() ? 0 : u32(name.size() + 1);
    Bytes out = ChunkHeader(type, id, version, u32(content.size()), nameLength);
    if (nameLength)
        out += name + Bytes(1, '\0');
    return out + content;
}

inline Bytes Data(const char* id, u32 version, const std::string& name, const Bytes& content)
{
    return Chunk("DATA", id, version, name, content);
}

inline Bytes Fold(const char* id, u32 version, const std::string& name, const Bytes& content)
{
    return Chunk("FOLD", id, version, name, content);
}
} // namespace test
