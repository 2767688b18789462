/*
 * Hashes a pair of words in Feistel rounds that depend on the arguments and the constant tables
 * alone, and checks the generator's lock count and round limit.
 */
#include "core/PseudoDesRandom.h"

#include "core/Debug.h"

namespace
{
// The first four pairs are the published pseudo-DES constants.
constexpr u32 s_c1[PseudoDesRandom::MaxRounds] = {
    0xBAA96887, 0x1E17D32C, 0x03BCDC3C, 0x0F33D1B2, 0x76A6491D, 0xC570D85D, 0xE382B1E3,
    0x78DB4362, 0x7439A9D4, 0x9CEA8AC5, 0x89537C5C, 0x2588F55D, 0x415B5E1D, 0x216E3D95,
    0x85C662E7, 0x5E8AB368, 0x3EA5CC8C, 0xD26A0F74, 0xF3A9222B, 0x48AAD7E4,
};
constexpr u32 s_c2[PseudoDesRandom::MaxRounds] = {
    0x4B0F3B58, 0xE874F0C3, 0x6955C5A6, 0x55A7CA46, 0x4D9A9D86, 0xFE28A195, 0xB1CA7865,
    0x6B235751, 0x9A997A61, 0xAA6E95C8, 0xAAA98EE1, 0x5AF9154C, 0xFC8E2263, 0x390F5E8C,
    0x58FFD802, 0xAC0A5EBA, 0xAC4874F6, 0xA9DF0913, 0x86BE4C74, 0xED2C123B,
};
} // namespace

u32 PseudoDesRandom::Hash(u32 left, u32 right, u32 rounds)
{
    // Beyond 20 rounds the loop would read past both tables. With 0 rounds the result is right,
    // unchanged.
    if (rounds > MaxRounds)
        rounds = MaxRounds;
    for (u32 i = 0; i < rounds; ++i)
    {
        const u32 a = right ^ s_c1[i];
        const u32 lo = a & 0xFFFF;
        const u32 hi = a >> 16;
        u32 b = lo * lo + ~(hi * hi);
        // Swaps the 16-bit halves: 0x12345678 becomes 0x56781234.
        b = (b << 16) | (b >> 16);
        const u32 newRight = ((b ^ s_c2[i]) + lo * hi) ^ left;
        left = right;
        right = newRight;
    }
    return right;
}

void PseudoDesRandom::Unlock()
{
    // An unmatched call leaves the count at 0, where a decrement would wrap to 4294967295 and keep
    // the generator locked.
    dbAssert(m_lock > 0);
    if (m_lock > 0)
        --m_lock;
}

void PseudoDesRandom::AssertUnlocked() const
{
    dbAssert(!IsLocked());
}

void PseudoDesRandom::ReportTooManyRounds(u32 rounds)
{
    dbAssert(rounds <= MaxRounds);
}
