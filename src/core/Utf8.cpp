/*
 * Converts zero-terminated text between UTF-8 and UTF-16 one code point at a time, without
 * allocating. Each public function loops over a decoder that moves the source pointer forward,
 * works out how many units the code point needs, checks the room left and then writes them. The
 * decoders take no length: they rely on the terminator, which fails each test for a continuation
 * unit, so they never step past it.
 */
#include "core/Utf8.h"

#include "core/Debug.h"

namespace
{
constexpr char32_t Replacement = 0xFFFD;

inline bool IsTrail(u8 c)
{
    return (c & 0xC0) == 0x80;
}

// Decodes one code point at `p`, advancing it past the well-formed sequence or past the maximal
// ill-formed subpart (at least one byte), which yields U+FFFD.
char32_t DecodeUtf8(const u8*& p)
{
    const u8 lead = *p++;
    if (lead < 0x80)
        return lead;

    u32 trailCount;
    char32_t cp;
    // The second byte's range is narrowed for some leads, which rejects bad sequences before any
    // bits are combined; later bytes need only be trail bytes.
    u8 secondMin = 0x80;
    u8 secondMax = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        trailCount = 1;
        cp = lead & 0x1F;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        trailCount = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            secondMin = 0xA0; // overlong
        else if (lead == 0xED)
            secondMax = 0x9F; // surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        trailCount = 3;
        cp = lead & 0x07;
        if (lead == 0xF0)
            secondMin = 0x90; // overlong
        else if (lead == 0xF4)
            secondMax = 0x8F; // beyond U+10FFFF
    }
    else
    {
        return Replacement; // stray trail byte, C0, C1 or F5-FF
    }

    // The rejected byte is not consumed and is decoded next as a lead: E0 80 80 gives three
    // U+FFFD.
    if (*p < secondMin || *p > secondMax)
        return Replacement;
    cp = (cp << 6) | (*p++ & 0x3F);
    for (u32 i = 1; i < trailCount; ++i)
    {
        if (!IsTrail(*p))
            return Replacement;
        // Each trail byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (*p++ & 0x3F);
    }
    return cp;
}

// Decodes one code point of UTF-16; an unpaired surrogate yields U+FFFD.
char32_t DecodeUtf16(const char16_t*& p)
{
    const char16_t unit = *p++;
    if (unit < 0xD800 || unit > 0xDFFF)
        return unit;
    // A high surrogate at the end of the text sees the terminator here and leaves it for the
    // caller's loop.
    if (unit <= 0xDBFF && *p >= 0xDC00 && *p <= 0xDFFF)
    {
        const char16_t low = *p++;
        return 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
    }
    return Replacement;
}
} // namespace

bool UTF8ToWide(const char* ansi, char16_t* wide, int maxn)
{
    dbAssert(wide);
    dbAssert(ansi);
    dbAssert(maxn > 0);
    if (!wide || maxn <= 0)
        return false;
    wide[0] = 0;
    if (!ansi)
        return true;

    // Read as unsigned, since plain char may be signed and bytes from 0x80 up would then compare
    // as negative.
    const u8* p = reinterpret_cast<const u8*>(ansi);
    const u32 capacity = u32(maxn);
    u32 n = 0;
    bool fits = true;
    while (*p)
    {
        const char32_t cp = DecodeUtf8(p);
        const u32 size = cp < 0x10000 ? 1 : 2;
        // Strictly less, to keep one unit for the terminator: with maxn 4, three units fit.
        fits = n + size < capacity;
        if (!fits)
            break;
        if (size == 1)
        {
            wide[n++] = char16_t(cp);
        }
        else
        {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            wide[n++] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            wide[n++] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    if (!fits)
    {
        wide[0] = 0;
        return false;
    }
    wide[n] = 0;
    return true;
}

bool WideToUTF8(const char16_t* wide, char* ansi, int maxn)
{
    dbAssert(wide);
    dbAssert(ansi);
    dbAssert(maxn > 0);
    if (!ansi || maxn <= 0)
        return false;
    ansi[0] = 0;
    if (!wide)
        return true;

    const u32 capacity = u32(maxn);
    u32 n = 0;
    bool fits = true;
    const char16_t* p = wide;
    while (*p)
    {
        const char32_t cp = DecodeUtf16(p);
        // DecodeUtf16 returns no lone surrogate, so the three-byte form never encodes one.
        const u32 size = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        fits = n + size < capacity;
        if (!fits)
            break;
        u8* out = reinterpret_cast<u8*>(ansi) + n;
        switch (size)
        {
        case 1:
            out[0] = u8(cp);
            break;
        case 2:
            out[0] = u8(0xC0 | (cp >> 6));
            out[1] = u8(0x80 | (cp & 0x3F));
            break;
        case 3:
            out[0] = u8(0xE0 | (cp >> 12));
            out[1] = u8(0x80 | ((cp >> 6) & 0x3F));
            out[2] = u8(0x80 | (cp & 0x3F));
            break;
        default:
            out[0] = u8(0xF0 | (cp >> 18));
            out[1] = u8(0x80 | ((cp >> 12) & 0x3F));
            out[2] = u8(0x80 | ((cp >> 6) & 0x3F));
            out[3] = u8(0x80 | (cp & 0x3F));
            break;
        }
        n += size;
    }
    if (!fits)
    {
        ansi[0] = 0;
        return false;
    }
    ansi[n] = 0;
    return true;
}
