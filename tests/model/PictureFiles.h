#pragma once
// Picture files made byte by byte for the reader tests: headers as the readers expect them, then
// the bytes given.
#include "ImageTestSupport.h"

#include <string>

namespace test
{
inline std::string Bmp(u32 width, u32 height, u32 bits, u32 coloursUsed, const std::string& body,
                       u32 compression = 0)
{
    std::string s = "BM";
    PutLe(s, 0, 4); // file size (not read)
    PutLe(s, 0, 4);
    PutLe(s, 0, 4); // data offset (not read)
    PutLe(s, 40, 4);
    PutLe(s, width, 4);
    PutLe(s, height, 4);
    PutLe(s, 1, 2);
    PutLe(s, bits, 2);
    PutLe(s, compression, 4);
    PutLe(s, 0, 4);
    PutLe(s, 0, 4);
    PutLe(s, 0, 4);
    PutLe(s, coloursUsed, 4);
    PutLe(s, 0, 4);
    return s + body;
}

// `type` 2 is uncompressed true colour, the one kind read.
inline std::string Tga(u32 width, u32 height, u32 bits, const std::string& pixels, const std::string& id = "",
                       u32 type = 2)
{
    std::string s;
    s.push_back(char(id.size()));
    s.push_back('\0');
    s.push_back(char(type));
    s += std::string(9, '\0');
    PutLe(s, width, 2);
    PutLe(s, height, 2);
    s.push_back(char(bits));
    s.push_back(0x20); // top-left origin: read as stored all the same
    return s + id + pixels;
}

inline std::string Bw(u32 width, u32 height, const std::string& pixels, u32 magic = 474)
{
    std::string s;
    PutBe16(s, magic);
    s += std::string(4, '\0');
    PutBe16(s, width);
    PutBe16(s, height);
    s.resize(512, '\0');
    return s + pixels;
}

inline std::string Dds(const char* fourCC, u32 width, u32 height, u32 mipCount, bool mipFlag,
                       const std::string& blocks, u32 caps2 = 0)
{
    std::string s = "DDS ";
    PutLe(s, 124, 4);
    PutLe(s, 0x1007 | (mipFlag ? 0x20000 : 0), 4);
    PutLe(s, height, 4);
    PutLe(s, width, 4);
    PutLe(s, 0, 4);
    PutLe(s, 0, 4);
    PutLe(s, mipCount, 4);
    s.resize(4 + 72, '\0');
    PutLe(s, 32, 4);
    PutLe(s, 4, 4);
    s += std::string(fourCC, 4);
    s.resize(4 + 104, '\0');
    PutLe(s, 0x1000 | (mipFlag ? 0x400008 : 0), 4);
    PutLe(s, caps2, 4);
    s.resize(128, '\0');
    return s + blocks;
}
} // namespace test
