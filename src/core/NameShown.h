#pragma once
// How a message writes a name, or any text read from a disk, a scene or a peer: the one escaping
// function of every tool. Nothing in it can act on a terminal or forge a line:
//   - a character that would end the line or jump is written as its escape ("\r", "\n", "\t");
//   - every other control byte (ESC among them), DEL and the C1 controls (U+0080 to U+009F, which a
//     terminal may take for ESC sequences) as "\xHH", byte by byte;
//   - a byte that is not part of well-formed UTF-8 (a stray continuation, an overlong form, a
//     surrogate, past U+10FFFF, a character cut short) as "\xHH";
//   - a character that draws as nothing yet changes how the line reads, as "\uXXXX": a byte-order
//     mark (U+FEFF), and the bidirectional format characters (U+061C, U+200E, U+200F, U+202A to
//     U+202E, U+2066 to U+2069), with which a name could be made to read reversed.
// The rest, backslashes included (the system's own names hold them), is written as it is. The
// escaping is idempotent: text already shown holds nothing it escapes.
//
// AppendNameShown allocates nothing and calls nothing: it may run in a signal handler (a crash's
// notice, an ending's lines).
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

// The length of the well-formed UTF-8 character of two or more bytes that `text` (of `length`
// bytes) begins with; 0 where it begins with none.
constexpr size_t Utf8CharacterLength(const unsigned char* text, size_t length)
{
    const unsigned char lead = text[0];
    size_t size = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        size = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        size = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogate
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        size = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;  // no overlong form
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
    }
    if (size == 0 || length < size || text[1] < low || text[1] > high)
        return 0;
    for (size_t at = 2; at < size; ++at)
        if (text[at] < 0x80 || text[at] > 0xBF)
            return 0;
    return size;
}

// What the text holds at a place, as the shown form takes it: one character, or one byte of none.
struct ShownPart
{
    enum Kind
    {
        Plain,     // written as it is
        LineEnd,   // "\r", "\n" or "\t": written as its escape
        Control,   // a C0 control, DEL or a C1 control: written as "\xHH" byte by byte
        NotUtf8,   // a byte of no well-formed character: written as "\xHH"
        Invisible, // a byte-order mark or a bidirectional format character: written as "\uXXXX"
    };
    Kind kind;
    size_t size;        // the bytes of the text it takes
    char32_t codePoint; // the character's; for NotUtf8, the byte's value
};

// Whether the character draws as nothing yet changes how the text around it reads.
constexpr bool InvisibleCharacter(char32_t c)
{
    return c == 0xFEFF || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// The part that the text's `length` (at least 1) bytes begin with.
constexpr ShownPart NextShownPart(const unsigned char* text, size_t length)
{
    const unsigned char c = text[0];
    if (c == '\r' || c == '\n' || c == '\t')
        return {ShownPart::LineEnd, 1, c};
    if (c < 0x20 || c == 0x7F)
        return {ShownPart::Control, 1, c};
    if (c < 0x80)
        return {ShownPart::Plain, 1, c};
    const size_t size = Utf8CharacterLength(text, length);
    if (size == 0)
        return {ShownPart::NotUtf8, 1, c};
    char32_t code = c & (0x7F >> size);
    for (size_t at = 1; at < size; ++at)
        code = code << 6 | (text[at] & 0x3F);
    if (code < 0xA0)
        return {ShownPart::Control, size, code};
    return {InvisibleCharacter(code) ? ShownPart::Invisible : ShownPart::Plain, size, code};
}

// Appends the text's `length` bytes as shown to `out`, which has room for `room` bytes (no
// terminating zero is written): as much as fits, never part of an escape or of a character. The
// number of bytes written; `taken`, where given, says how many of the text's bytes they show (fewer
// than `length` where the rest did not fit).
inline size_t AppendNameShown(char* out, size_t room, const char* text, size_t length,
                              size_t* taken = nullptr)
{
    constexpr char kHex[] = "0123456789abcdef";
    constexpr char kUpperHex[] = "0123456789ABCDEF";
    size_t used = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t at = 0;
    while (at < length)
    {
        const ShownPart part = NextShownPart(bytes + at, length - at);
        char shown[8];
        size_t size = 0;
        switch (part.kind)
        {
        case ShownPart::Plain:
            for (; size < part.size; ++size)
                shown[size] = text[at + size];
            break;
        case ShownPart::LineEnd:
            shown[size++] = '\\';
            shown[size++] = part.codePoint == '\r' ? 'r' : part.codePoint == '\n' ? 'n' : 't';
            break;
        case ShownPart::Control:
        case ShownPart::NotUtf8:
            for (size_t i = 0; i < part.size; ++i)
            {
                shown[size++] = '\\';
                shown[size++] = 'x';
                shown[size++] = kHex[bytes[at + i] >> 4];
                shown[size++] = kHex[bytes[at + i] & 15];
            }
            break;
        case ShownPart::Invisible:
            shown[size++] = '\\';
            shown[size++] = 'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                shown[size++] = kUpperHex[(part.codePoint >> shift) & 15];
            break;
        }
        if (room - used < size)
            break;
        for (size_t i = 0; i < size; ++i)
            out[used++] = shown[i];
        at += part.size;
    }
    if (taken)
        *taken = at;
    return used;
}

// The text as shown.
inline std::string NameWithEscapes(std::string_view name)
{
    // An escape is at most four bytes a byte.
    std::string shown(4 * name.size(), '\0');
    shown.resize(AppendNameShown(shown.data(), shown.size(), name.data(), name.size()));
    return shown;
}

// A message of several lines as shown: each line as NameWithEscapes shows it, its line ends
// (`lineEnd`) kept. For a message whose line ends are its own, where a text in it may not have been
// shown yet.
inline std::string LinesWithEscapes(std::string_view text, std::string_view lineEnd = "\n")
{
    std::string shown;
    for (size_t start = 0; start <= text.size();)
    {
        const size_t end = std::min(text.find(lineEnd, start), text.size());
        shown += NameWithEscapes(text.substr(start, end - start));
        if (end < text.size())
            shown += lineEnd;
        start = end + lineEnd.size();
    }
    return shown;
}
