/*
 * Reduces a UTF-8 name to one letter case and builds equality and hashing on that reduced form.
 * Folded walks the bytes: Decode turns a multi-byte sequence into a code point, FoldCodePoint maps
 * it through the sorted table kRuns, and Encode appends the result. Equal and Hash both go through
 * Folded, so they cannot disagree on which names are one. Nothing here is shared and mutable; the
 * table is constant.
 */
#include "core/CaseFold.h"

#include "core/Types.h"

#include <algorithm>
#include <iterator>

namespace
{
// Code points whose letter case folds: `count` of them from `first`, every `stride`-th, each moved
// by `delta`. Made by tools/casefold_table.py from the C library's simple case mappings in a UTF-8
// locale, each code point taken to the upper case of its lower case, so that σ, ς and Σ are one.
// ASCII is folded in the code.
struct Run
{
    u32 first;
    u16 count;
    // 1 where neighbouring code points all fold, 2 where folding and non-folding ones alternate.
    // It is a divisor in FoldCodePoint, so it must not be 0.
    u8 stride;
    s32 delta;
};

// Sorted by `first`, and no run may begin before the one above it has ended: the lookup tries only
// the last run that starts at or before the code point.
constexpr Run kRuns[] = {
    {0x00B5, 1, 1, 743},   {0x00E0, 23, 1, -32},    {0x00F8, 7, 1, -32},    {0x00FF, 1, 1, 121},
    {0x0101, 24, 2, -1},   {0x0130, 1, 1, -231},    {0x0131, 1, 1, -232},   {0x0133, 3, 2, -1},
    {0x013A, 8, 2, -1},    {0x014B, 23, 2, -1},     {0x017A, 3, 2, -1},     {0x017F, 1, 1, -300},
    {0x0180, 1, 1, 195},   {0x0183, 2, 2, -1},      {0x0188, 1, 1, -1},     {0x018C, 1, 1, -1},
    {0x0192, 1, 1, -1},    {0x0195, 1, 1, 97},      {0x0199, 1, 1, -1},     {0x019A, 1, 1, 163},
    {0x019E, 1, 1, 130},   {0x01A1, 3, 2, -1},      {0x01A8, 1, 1, -1},     {0x01AD, 1, 1, -1},
    {0x01B0, 1, 1, -1},    {0x01B4, 2, 2, -1},      {0x01B9, 1, 1, -1},     {0x01BD, 1, 1, -1},
    {0x01BF, 1, 1, 56},    {0x01C5, 1, 1, -1},      {0x01C6, 1, 1, -2},     {0x01C8, 1, 1, -1},
    {0x01C9, 1, 1, -2},    {0x01CB, 1, 1, -1},      {0x01CC, 1, 1, -2},     {0x01CE, 8, 2, -1},
    {0x01DD, 1, 1, -79},   {0x01DF, 9, 2, -1},      {0x01F2, 1, 1, -1},     {0x01F3, 1, 1, -2},
    {0x01F5, 1, 1, -1},    {0x01F9, 20, 2, -1},     {0x0223, 9, 2, -1},     {0x023C, 1, 1, -1},
    {0x023F, 2, 1, 10815}, {0x0242, 1, 1, -1},      {0x0247, 5, 2, -1},     {0x0250, 1, 1, 10783},
    {0x0251, 1, 1, 10780}, {0x0252, 1, 1, 10782},   {0x0253, 1, 1, -210},   {0x0254, 1, 1, -206},
    {0x0256, 2, 1, -205},  {0x0259, 1, 1, -202},    {0x025B, 1, 1, -203},   {0x025C, 1, 1, 42319},
    {0x0260, 1, 1, -205},  {0x0261, 1, 1, 42315},   {0x0263, 1, 1, -207},   {0x0265, 1, 1, 42280},
    {0x0266, 1, 1, 42308}, {0x0268, 1, 1, -209},    {0x0269, 1, 1, -211},   {0x026A, 1, 1, 42308},
    {0x026B, 1, 1, 10743}, {0x026C, 1, 1, 42305},   {0x026F, 1, 1, -211},   {0x0271, 1, 1, 10749},
    {0x0272, 1, 1, -213},  {0x0275, 1, 1, -214},    {0x027D, 1, 1, 10727},  {0x0280, 1, 1, -218},
    {0x0282, 1, 1, 42307}, {0x0283, 1, 1, -218},    {0x0287, 1, 1, 42282},  {0x0288, 1, 1, -218},
    {0x0289, 1, 1, -69},   {0x028A, 2, 1, -217},    {0x028C, 1, 1, -71},    {0x0292, 1, 1, -219},
    {0x029D, 1, 1, 42261}, {0x029E, 1, 1, 42258},   {0x0345, 1, 1, 84},     {0x0371, 2, 2, -1},
    {0x0377, 1, 1, -1},    {0x037B, 3, 1, 130},     {0x03AC, 1, 1, -38},    {0x03AD, 3, 1, -37},
    {0x03B1, 17, 1, -32},  {0x03C2, 1, 1, -31},     {0x03C3, 9, 1, -32},    {0x03CC, 1, 1, -64},
    {0x03CD, 2, 1, -63},   {0x03D0, 1, 1, -62},     {0x03D1, 1, 1, -57},    {0x03D5, 1, 1, -47},
    {0x03D6, 1, 1, -54},   {0x03D7, 1, 1, -8},      {0x03D9, 12, 2, -1},    {0x03F0, 1, 1, -86},
    {0x03F1, 1, 1, -80},   {0x03F2, 1, 1, 7},       {0x03F3, 1, 1, -116},   {0x03F4, 1, 1, -92},
    {0x03F5, 1, 1, -96},   {0x03F8, 1, 1, -1},      {0x03FB, 1, 1, -1},     {0x0430, 32, 1, -32},
    {0x0450, 16, 1, -80},  {0x0461, 17, 2, -1},     {0x048B, 27, 2, -1},    {0x04C2, 7, 2, -1},
    {0x04CF, 1, 1, -15},   {0x04D1, 48, 2, -1},     {0x0561, 38, 1, -48},   {0x10D0, 43, 1, 3008},
    {0x10FD, 3, 1, 3008},  {0x13F8, 6, 1, -8},      {0x1C80, 1, 1, -6254},  {0x1C81, 1, 1, -6253},
    {0x1C82, 1, 1, -6244}, {0x1C83, 2, 1, -6242},   {0x1C85, 1, 1, -6243},  {0x1C86, 1, 1, -6236},
    {0x1C87, 1, 1, -6181}, {0x1C88, 1, 1, 35266},   {0x1D79, 1, 1, 35332},  {0x1D7D, 1, 1, 3814},
    {0x1D8E, 1, 1, 35384}, {0x1E01, 75, 2, -1},     {0x1E9B, 1, 1, -59},    {0x1E9E, 1, 1, -7615},
    {0x1EA1, 48, 2, -1},   {0x1F00, 8, 1, 8},       {0x1F10, 6, 1, 8},      {0x1F20, 8, 1, 8},
    {0x1F30, 8, 1, 8},     {0x1F40, 6, 1, 8},       {0x1F51, 4, 2, 8},      {0x1F60, 8, 1, 8},
    {0x1F70, 2, 1, 74},    {0x1F72, 4, 1, 86},      {0x1F76, 2, 1, 100},    {0x1F78, 2, 1, 128},
    {0x1F7A, 2, 1, 112},   {0x1F7C, 2, 1, 126},     {0x1F80, 8, 1, 8},      {0x1F90, 8, 1, 8},
    {0x1FA0, 8, 1, 8},     {0x1FB0, 2, 1, 8},       {0x1FB3, 1, 1, 9},      {0x1FBE, 1, 1, -7205},
    {0x1FC3, 1, 1, 9},     {0x1FD0, 2, 1, 8},       {0x1FE0, 2, 1, 8},      {0x1FE5, 1, 1, 7},
    {0x1FF3, 1, 1, 9},     {0x2126, 1, 1, -7549},   {0x212A, 1, 1, -8415},  {0x212B, 1, 1, -8294},
    {0x214E, 1, 1, -28},   {0x2170, 16, 1, -16},    {0x2184, 1, 1, -1},     {0x24D0, 26, 1, -26},
    {0x2C30, 48, 1, -48},  {0x2C61, 1, 1, -1},      {0x2C65, 1, 1, -10795}, {0x2C66, 1, 1, -10792},
    {0x2C68, 3, 2, -1},    {0x2C73, 1, 1, -1},      {0x2C76, 1, 1, -1},     {0x2C81, 50, 2, -1},
    {0x2CEC, 2, 2, -1},    {0x2CF3, 1, 1, -1},      {0x2D00, 38, 1, -7264}, {0x2D27, 1, 1, -7264},
    {0x2D2D, 1, 1, -7264}, {0xA641, 23, 2, -1},     {0xA681, 14, 2, -1},    {0xA723, 7, 2, -1},
    {0xA733, 31, 2, -1},   {0xA77A, 2, 2, -1},      {0xA77F, 5, 2, -1},     {0xA78C, 1, 1, -1},
    {0xA791, 2, 2, -1},    {0xA794, 1, 1, 48},      {0xA797, 10, 2, -1},    {0xA7B5, 8, 2, -1},
    {0xA7C8, 2, 2, -1},    {0xA7D1, 1, 1, -1},      {0xA7D7, 2, 2, -1},     {0xA7F6, 1, 1, -1},
    {0xAB53, 1, 1, -928},  {0xAB70, 80, 1, -38864}, {0xFF41, 26, 1, -32},   {0x10428, 40, 1, -40},
    {0x104D8, 36, 1, -40}, {0x10597, 11, 1, -39},   {0x105A3, 15, 1, -39},  {0x105B3, 7, 1, -39},
    {0x105BB, 2, 1, -39},  {0x10CC0, 51, 1, -64},   {0x118C0, 32, 1, -32},  {0x16E60, 32, 1, -32},
    {0x1E922, 34, 1, -34},
};

// Maps one code point by a single table step; whatever no run covers comes back unchanged. Both
// 0x0130 (304 - 231) and 0x0131 (305 - 232) give 73, 'I', so dotted and dotless i fold together
// with i and I.
u32 FoldCodePoint(u32 c)
{
    if (c < 0x80)
        return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    // Finds the first run that starts after c; the one before it is the only candidate.
    const Run* run = std::upper_bound(std::begin(kRuns), std::end(kRuns), c,
                                      [](u32 value, const Run& r) { return value < r.first; });
    // Code points from 0x80 up to 0xB4 lie before the first run, and stepping back from there
    // would leave the table.
    if (run == std::begin(kRuns))
        return c;
    --run;
    const u32 offset = c - run->first;
    // In the run {0x0101, 24, 2, -1}, 0x0103 has offset 2 and becomes 0x0102, while 0x0102 has
    // offset 1, is no multiple of the stride and stays. The count ends a run: 0xF7 is offset 23
    // from 0xE0, whose run holds 23, so it stays too.
    if (offset % run->stride != 0 || offset / run->stride >= run->count)
        return c;
    return u32(s32(c) + run->delta);
}

// The code point at `at` and its length in bytes; 0 for a byte that starts no valid UTF-8 sequence.
size_t Decode(std::string_view text, size_t at, u32& c)
{
    const u8 lead = u8(text[at]);
    // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only begin overlong forms, and 0xF5
    // upwards would pass 0x10FFFF. With those leads gone, a two-byte form needs no further check
    // for shortness.
    const size_t length = lead >= 0xF5 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (length == 0 || at + length > text.size())
        return 0;
    // Keeps the lead's payload bits: masks 0x1F, 0x0F and 0x07 for lengths 2, 3 and 4. For C3 A9
    // this gives 3, and the loop makes it (3 << 6) | 0x29 = 0xE9. From here on c is overwritten
    // even if the sequence is then refused.
    c = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
    {
        const u8 next = u8(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past the last are no letters.
    const bool shortest = length == 2 || (length == 3 && c >= 0x800) || (length == 4 && c >= 0x10000);
    if (!shortest || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return 0;
    return length;
}

// Appends c in its shortest UTF-8 form. It checks nothing: c must be a valid code point, as Decode
// and the table's deltas yield.
void Encode(u32 c, std::string& out)
{
    if (c < 0x80)
        out += char(c);
    else if (c < 0x800)
    {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    else
    {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}
} // namespace

std::string CaseFold::Folded(std::string_view name)
{
    std::string out;
    // Only a first estimate, since folding can change the length: U+0250 takes two bytes and folds
    // to U+2C6F, which takes three.
    out.reserve(name.size());
    for (size_t at = 0; at < name.size();)
    {
        // Kept apart from c, which a failed Decode may have changed, so that an invalid byte is
        // copied as it was.
        const u8 byte = u8(name[at]);
        u32 c = byte;
        const size_t length = byte < 0x80 ? 1 : Decode(name, at, c);
        if (length == 0)
            out += char(byte);
        else
            Encode(FoldCodePoint(c), out);
        // After an invalid byte only that byte is passed over, and the next is tried afresh: C3 61
        // gives C3 41, the 'a' still being folded.
        at += length ? length : 1;
    }
    return out;
}

bool CaseFold::Equal(std::string_view a, std::string_view b)
{
    // Comparing the lengths of a and b first would be wrong: the Kelvin sign U+212A takes three
    // bytes, yet equals the one-byte k.
    return Folded(a) == Folded(b);
}

// FNV-1a over the folded bytes. It must use the same folding as Equal, or equal names could land
// in different buckets of a hash table.
size_t CaseFold::Hash(std::string_view name)
{
    u64 hash = 14695981039346656037ull;
    // The cast to u8 matters where char is signed: a byte above 0x7F would otherwise be
    // sign-extended and flip the upper bits of the hash as well.
    for (const char c : Folded(name))
        hash = (hash ^ u8(c)) * 1099511628211ull;
    return size_t(hash);
}
