#pragma once
// printf-style formatting into standard strings, and bounded copies that always terminate.
// Formatting uses the C locale's conventions: the program never changes the C runtime's locale.
#include "core/Types.h"

#include <cstdarg>
#include <string>

namespace StlExString
{
// Appends the formatted text; returns the number of characters added, or -1 (and `s` unchanged)
// when the format cannot be rendered.
int AppendFormatV(std::string& s, const char* fmt, va_list args);
int AppendFormat(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Replaces the content of `s` with the formatted text.
int Format(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Replaces the content of `s` with the formatted wide text. Conversions follow the wide printf of
// the original platform: %s and %c take wide text (char16_t), %S, %C, %hs and %hc narrow text
// (UTF-8), %ls and %lc wide again. Returns the number of UTF-16 units, or -1 (and `s` unchanged)
// for a conversion it cannot render (%n among them).
int FormatW(std::u16string& s, const char16_t* fmt, ...);
// Assigns a C string, which must not be null.
void Assign(std::string& s, const char* str);
} // namespace StlExString

namespace StlEx
{
// Copies min(n, maxlen - 1) characters, stopping early at the terminator of `src`, and terminates
// `dst` after them. The buffers may overlap.
void StrNCopy(char* dst, const char* src, u32 n, u32 maxlen);
// StrNCopy(dst, src, strlen(src), maxlen).
void StrCopy(char* dst, const char* src, u32 maxlen);
inline void StrNCopy(char* dst, const char* src, u32 maxlen)
{
    StrCopy(dst, src, maxlen);
}
} // namespace StlEx
