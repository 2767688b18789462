/*
 * Turns bytes or C strings into 32-bit hashes in two unrelated ways. Lookup2 mixes twelve bytes a
 * round into three words, with a policy type deciding whether capitals are folded as they are
 * read, so no lowered copy is made. HashString31Seeded instead multiplies by 31 and adds each
 * byte.
 */
#include "core/StringHash.h"
#include "core/FastString.h"

#include "core/ByteOrder.h"
#include "core/Debug.h"

#include <cstring>

namespace
{
// Lower-cases the ASCII capitals of four packed bytes at once. Each byte's low seven bits plus the
// offsets stay below 0x100, so no carry crosses into the next byte; bytes with the top bit set are
// never letters.
inline u32 FoldAsciiWord(u32 w)
{
    const u32 low7 = w & 0x7F7F7F7Fu;
    const u32 atLeastA = low7 + 0x3F3F3F3Fu; // top bit set where byte >= 'A'
    const u32 pastZ = low7 + 0x25252525u;    // top bit set where byte > 'Z'
    const u32 capitals = atLeastA & ~pastZ & ~w & 0x80808080u;
    // Moves bit 7 down to bit 5, the ASCII case bit. 'A' (0x41) gives 0x80 and 0x66, so it is
    // marked and becomes 0x61; '[' (0x5B) gives 0x80 in the second sum and stays.
    return w | (capitals >> 2);
}

inline u8 FoldAsciiByte(u8 c)
{
    return u8(FastString::ToLower(char(c)));
}

struct PlainBytes
{
    static u32 Word(const u8* p) { return LoadLE32(p); }
    static u32 Byte(u8 c) { return c; }
};

struct FoldedBytes
{
    static u32 Word(const u8* p) { return FoldAsciiWord(LoadLE32(p)); }
    static u32 Byte(u8 c) { return FoldAsciiByte(c); }
};

// clang-format off
inline void Mix(u32& a, u32& b, u32& c)
{
    // Each step changes one word using the other two and can be undone, so distinct triples stay
    // distinct.
    a -= b; a -= c; a ^= c >> 13;
    b -= c; b -= a; b ^= a << 8;
    c -= a; c -= b; c ^= b >> 13;
    a -= b; a -= c; a ^= c >> 12;
    b -= c; b -= a; b ^= a << 16;
    c -= a; c -= b; c ^= b >> 5;
    a -= b; a -= c; a ^= c >> 3;
    b -= c; b -= a; b ^= a << 10;
    c -= a; c -= b; c ^= b >> 15;
}
// clang-format on

template <class Bytes> u32 Lookup2(const u8* k, u32 length, u32 initval)
{
    u32 a = 0x9E3779B9u;
    u32 b = 0x9E3779B9u;
    u32 c = initval;
    u32 left = length;
    while (left >= 12)
    {
        a += Bytes::Word(k);
        b += Bytes::Word(k + 4);
        c += Bytes::Word(k + 8);
        Mix(a, b, c);
        k += 12;
        left -= 12;
    }
    // The length goes in at the bottom of c, so tail bytes 8 to 10 start at shift 8. With length
    // 14, one round leaves 2 bytes, which go into the low half of a.
    c += length;
    // clang-format off
    switch (left)
    {
    case 11: c += Bytes::Byte(k[10]) << 24; [[fallthrough]];
    case 10: c += Bytes::Byte(k[9]) << 16; [[fallthrough]];
    case 9: c += Bytes::Byte(k[8]) << 8; [[fallthrough]];
    case 8: b += Bytes::Byte(k[7]) << 24; [[fallthrough]];
    case 7: b += Bytes::Byte(k[6]) << 16; [[fallthrough]];
    case 6: b += Bytes::Byte(k[5]) << 8; [[fallthrough]];
    case 5: b += Bytes::Byte(k[4]); [[fallthrough]];
    case 4: a += Bytes::Byte(k[3]) << 24; [[fallthrough]];
    case 3: a += Bytes::Byte(k[2]) << 16; [[fallthrough]];
    case 2: a += Bytes::Byte(k[1]) << 8; [[fallthrough]];
    case 1: a += Bytes::Byte(k[0]); [[fallthrough]];
    default: break;
    }
    // clang-format on
    Mix(a, b, c);
    return c;
}
} // namespace

u32 HashBytes(const void* data, u32 length, u32 initval)
{
    dbAssert(data != nullptr || length == 0);
    if (!data)
        length = 0;
    return Lookup2<PlainBytes>(static_cast<const u8*>(data), length, initval);
}

u32 HashString(const char* s)
{
    // Null hashes like the empty string.
    if (!dbVerify(s))
        return HashBytes(nullptr, 0, 0);
    return Lookup2<PlainBytes>(reinterpret_cast<const u8*>(s), u32(strlen(s)), 0);
}

u32 HashStringNoCase(const char* s)
{
    if (!dbVerify(s))
        return HashBytes(nullptr, 0, 0);
    return Lookup2<FoldedBytes>(reinterpret_cast<const u8*>(s), u32(strlen(s)), 0);
}

u32 HashString31Seeded(u32 seed, const char* s)
{
    if (!dbVerify(s))
        return seed;
    u32 h = seed;
    // Sign extension makes a byte such as 0xE9 add -23 whether or not char is signed. Passing a
    // result back as the seed continues the hash: "ab" then "c" equals "abc".
    for (; *s; ++s)
        h = h * 31u + u32(s32(static_cast<signed char>(*s)));
    return h;
}

u32 HashString31(const char* s)
{
    return HashString31Seeded(0, s);
}
