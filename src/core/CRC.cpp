#include "core/CRC.h"

#include "core/ByteOrder.h"
#include "core/Debug.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{
// Sixteen tables: table k advances a byte through k further zero bytes, so sixteen input bytes
// are folded into the register with sixteen independent lookups per round.
constexpr u32 Slices = 16;
using CrcTables = std::array<std::array<u32, 256>, Slices>;

constexpr CrcTables MakeTables()
{
    CrcTables t{};
    for (u32 i = 0; i < 256; ++i)
    {
        u32 r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        t[0][i] = r;
    }
    for (u32 k = 1; k < Slices; ++k)
        for (u32 i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr CrcTables s_tables = MakeTables();
static_assert(s_tables[0][1] == 0x77073096u);

// The four lookups of one 32-bit word that still has `ahead` words of its round after it.
inline u32 SliceWord(u32 w, u32 ahead)
{
    const auto& t = s_tables;
    const u32 base = ahead * 4;
    return t[base + 3][w & 0xFF] ^ t[base + 2][(w >> 8) & 0xFF] ^ t[base + 1][(w >> 16) & 0xFF] ^
           t[base][w >> 24];
}

// Slice-by-16 over the register r (the complement of the running crc).
u32 ComputeTable(u32 r, const u8* p, u32 size)
{
    while (size >= Slices)
    {
        r = SliceWord(LoadLE32(p) ^ r, 3) ^ SliceWord(LoadLE32(p + 4), 2) ^ SliceWord(LoadLE32(p + 8), 1) ^
            SliceWord(LoadLE32(p + 12), 0);
        p += Slices;
        size -= Slices;
    }
    while (size--)
        r = (r >> 8) ^ s_tables[0][(r ^ *p++) & 0xFF];
    return r;
}

#if defined(__x86_64__)
// Carry-less multiplication folds four 16-byte lanes at a time by x^(512±32) mod P, then the lanes
// into one by x^(128±32), then 128 bits to 32 by x^64 and a Barrett reduction. The constants are
// the bit-reflected remainders shifted left by one, as the reflected CRC needs; the result is the
// same register the table loop would produce.
constexpr long long FoldBy4Low = 0x154442BD4;  // x^(4*128+32) mod P
constexpr long long FoldBy4High = 0x1C6E41596; // x^(4*128-32) mod P
constexpr long long FoldBy1Low = 0x1751997D0;  // x^(128+32) mod P
constexpr long long FoldBy1High = 0x0CCAA009E; // x^(128-32) mod P
constexpr long long Fold64 = 0x163CD6124;      // x^64 mod P
constexpr long long Poly = 0x1DB710641;        // P, reflected
constexpr long long Mu = 0x1F7011641;          // x^64 / P, reflected

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                         next);
}

__attribute__((target("pclmul,sse2"))) u32 FoldClmul(u32 r, const u8* p, u32 blocks)
{
    const __m128i foldBy4 = _mm_set_epi64x(FoldBy4High, FoldBy4Low);
    const __m128i foldBy1 = _mm_set_epi64x(FoldBy1High, FoldBy1Low);
    const __m128i fold64 = _mm_set_epi64x(0, Fold64);
    const __m128i barrett = _mm_set_epi64x(Mu, Poly);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    auto load = [](const u8* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };

    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(r)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += 64;
    blocks -= 4;
    for (; blocks >= 4; blocks -= 4, p += 64)
    {
        x0 = Fold(x0, foldBy4, load(p));
        x1 = Fold(x1, foldBy4, load(p + 16));
        x2 = Fold(x2, foldBy4, load(p + 32));
        x3 = Fold(x3, foldBy4, load(p + 48));
    }
    x0 = Fold(x0, foldBy1, x1);
    x0 = Fold(x0, foldBy1, x2);
    x0 = Fold(x0, foldBy1, x3);
    for (; blocks > 0; --blocks, p += 16)
        x0 = Fold(x0, foldBy1, load(p));

    // 128 bits to 64, 64 to 32, then the Barrett reduction to the 32-bit remainder.
    x0 = _mm_xor_si128(_mm_clmulepi64_si128(x0, foldBy1, 0x10), _mm_srli_si128(x0, 8));
    x0 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, mask32), fold64, 0x00), _mm_srli_si128(x0, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
    x0 = _mm_xor_si128(x0, t);
    return u32(_mm_cvtsi128_si32(_mm_srli_si128(x0, 4)));
}

const bool s_hasClmul = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") != 0;
}();
#endif
} // namespace

u32 CRC::Compute(u32 size, u32 crc, const void* data)
{
    if (!data)
        return 0;
    const u8* p = static_cast<const u8*>(data);
    u32 r = ~crc;
#if defined(__x86_64__)
    if (size >= 64 && s_hasClmul)
    {
        const u32 blocks = size / 16;
        r = FoldClmul(r, p, blocks);
        p += blocks * 16;
        size -= blocks * 16;
    }
#endif
    return ~ComputeTable(r, p, size);
}

u32 CRC::Update(const void* data, u32 size)
{
    dbAssert(data);
    dbAssert(size > 0);
    // Null data must not reset the running value (Compute answers 0 for it).
    if (!data)
        return m_crc;
    m_crc = Compute(size, m_crc, data);
    m_total += size;
    return m_crc;
}

u32 CRC::UpdateFromFile(FILE* f)
{
    if (!dbVerify(f))
        return m_crc;
    rewind(f);
    u8 block[4096];
    for (;;)
    {
        const size_t got = fread(block, 1, sizeof block, f);
        if (got == 0)
            break;
        Update(block, u32(got));
    }
    return m_crc;
}
