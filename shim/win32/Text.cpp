/*
 * Converts between Windows-1252 bytes and UTF-16 units and classifies characters, for a system
 * whose only code page is 1252. Both directions check the code page and then share Convert, which
 * handles lengths and buffer sizes. One input unit always gives one output unit, so a single count
 * serves both sides. Failures return 0 or false and set the last error.
 */
#include "win32/Text.h"

#include "win32/System.h"

namespace Win32
{
namespace
{
// 0x80-0x9F of Windows-1252; the five unassigned bytes map to the C1 controls of the same value,
// as the system's conversion does.
constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t ToWide(u8 byte)
{
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : char16_t(byte);
}

// Reverses ToWide by searching the table: 0x20AC sits at index 0 and gives 0x80. Units without a
// byte become '?', so a surrogate pair turns into two of them.
char ToAnsi(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    for (u32 i = 0; i < 32; ++i)
        if (kHigh[i] == c)
            return char(0x80 + i);
    return '?';
}

bool KnownCodePage(u32 codePage)
{
    if (codePage == CP_ACP || codePage == CP_1252)
        return true;
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

template <typename In, typename Out, typename Converter>
s32 Convert(const In* text, s32 length, Out* out, s32 outSize, Converter convert)
{
    if (!text || outSize < 0 || (outSize > 0 && !out) || length < -1)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    s32 count = length;
    if (length == -1)
    {
        count = 0;
        while (text[count])
            ++count;
        // The terminator is counted and converted too: "ab" with length -1 gives 3. With an
        // explicit length no terminator is added.
        ++count;
    }
    if (outSize == 0)
        return count;
    // Refused before anything is written, so a short buffer never receives part of the text.
    if (count > outSize)
    {
        SetLastError(122); // ERROR_INSUFFICIENT_BUFFER
        return 0;
    }
    for (s32 i = 0; i < count; ++i)
        out[i] = convert(text[i]);
    return count;
}
} // namespace

u32 GetACP()
{
    return CP_1252;
}

bool IsDBCSLeadByte(u8)
{
    return false;
}

s32 MultiByteToWideChar(u32 codePage, const char* text, s32 length, char16_t* out, s32 outSize)
{
    if (!KnownCodePage(codePage))
        return 0;
    return Convert(text, length, out, outSize, [](char c) { return ToWide(u8(c)); });
}

s32 WideCharToMultiByte(u32 codePage, const char16_t* text, s32 length, char* out, s32 outSize)
{
    if (!KnownCodePage(codePage))
        return 0;
    return Convert(text, length, out, outSize, &ToAnsi);
}

bool GetStringTypeA(u32 infoType, const char* text, s32 count, u16* types)
{
    if (infoType != CT_CTYPE1 || !text || !types || count < -1)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (count == -1)
    {
        count = 0;
        while (text[count])
            ++count;
        ++count;
    }
    for (s32 i = 0; i < count; ++i)
    {
        // Classified by the wide value, so byte 0x8A is tested as 0x160 and counts as an
        // upper-case letter.
        char16_t c = ToWide(u8(text[i]));
        u16 type = 0;
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            type |= C1_CNTRL;
        if (c == ' ' || c == '\t' || c == 0xA0)
            type |= C1_BLANK;
        if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0)
            type |= C1_SPACE;
        if (c >= '0' && c <= '9')
            type |= C1_DIGIT;
        // 0xD7 and 0xF7 are the multiplication and division signs amid the accented letters; left
        // out here, they end up as punctuation.
        bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || c == 0x160 ||
                     c == 0x152 || c == 0x17D || c == 0x178;
        bool lower = (c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7) || c == 0x161 ||
                     c == 0x153 || c == 0x17E || c == 0x192 || c == 0xAA || c == 0xBA || c == 0xB5;
        if (upper)
            type |= C1_UPPER | C1_ALPHA;
        if (lower)
            type |= C1_LOWER | C1_ALPHA;
        // Whatever no earlier test claimed is punctuation, so this must stay last.
        if (!type && c > ' ')
            type |= C1_PUNCT;
        types[i] = type;
    }
    return true;
}
} // namespace Win32
