#pragma once
// How a message writes a name, or any text read from a disk, a scene or a peer: the one escaping
// function of every tool. Nothing in it can act on a terminal or forge a line:
//   - a character that would end the line or jump is written as its escape ("\r", "\n", "\t");
//   - every other control byte (ESC among them), DEL and the C1 controls (U+0080 to U+009F, which a
//     terminal may take for ESC sequences) as "\xHH", byte by byte;
//   - a byte that is not part of well-formed UTF-8 (a stray continuation, an overlong form, a
//     surrogate, past U+10FFFF, a character cut short) as "\xHH";
//   - a byte-order mark, which draws as nothing, as "\uFEFF".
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

// Appends the text's `length` bytes as shown to `out`, which has room for `room` bytes (no
// terminating zero is written): as much as fits, never part of an escape or of a character. The
// number of bytes written; `taken`, where given, says how many of the text's bytes they show (fewer
// than `length` where the rest did not fit).
inline size_t AppendNameShown(char* out, size_t room, const char* text, size_t length,
                              size_t* taken = nullptr)
{
    constexpr char kHex[] = "0123456789abcdef";
    size_t used = 0;
    const auto put = [&](const char* part, size_t size)
    {
        if (room - used < size)
            return false;
        for (size_t i = 0; i < size; ++i)
            out[used++] = part[i];
        return true;
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t at = 0;
    while (at < length)
    {
        const unsigned char c = bytes[at];
        if (c == '\r' || c == '\n' || c == '\t')
        {
            const char escape[2] = {'\\', c == '\r' ? 'r' : c == '\n' ? 'n' : 't'};
            if (!put(escape, 2))
                break;
            ++at;
            continue;
        }
        if (c >= 0x20 && c < 0x7F)
        {
            if (!put(text + at, 1))
                break;
            ++at;
            continue;
        }
        const size_t size = c < 0x80 ? 0 : Utf8CharacterLength(bytes + at, length - at);
        // U+0080 to U+009F: the C1 controls.
        const bool control = size == 2 && c == 0xC2 && bytes[at + 1] < 0xA0;
        const bool byteOrderMark = size == 3 && c == 0xEF && bytes[at + 1] == 0xBB && bytes[at + 2] == 0xBF;
        if (byteOrderMark)
        {
            if (!put("\\uFEFF", 6))
                break;
            at += size;
            continue;
        }
        if (size > 0 && !control)
        {
            if (!put(text + at, size))
                break;
            at += size;
            continue;
        }
        // Escaped byte by byte: a control, DEL, or a byte of no well-formed character.
        const size_t count = control ? 2 : 1;
        if (room - used < 4 * count)
            break;
        for (size_t i = 0; i < count; ++i)
        {
            const char escape[4] = {'\\', 'x', kHex[bytes[at + i] >> 4], kHex[bytes[at + i] & 15]};
            put(escape, 4);
        }
        at += count;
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
