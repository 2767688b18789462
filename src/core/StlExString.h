#pragma once
// printf-style formatting into standard strings, and bounded copies that always terminate.
// Formatting uses the C locale's conventions: the program never changes the C runtime's locale.
#include "core/Types.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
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
// As vsnprintf, but every text argument (%s, %c) is shown as NameWithEscapes shows it: the
// formatting of each message whose text arguments come from outside (a name from a disk, a file or
// a peer), so that none can act on a terminal or forge a line. Text already shown is unchanged.
// Allocates nothing. Returns the length of the whole text, or -1 for a conversion it cannot render.
int FormatShownV(char* buffer, size_t size, const char* fmt, va_list args);
// The same into standard strings: appended, or the formatted text returned.
int AppendFormatShownV(std::string& s, const char* fmt, va_list args);
int AppendFormatShown(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
std::string FormatShown(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// fprintf, its text arguments shown so: a tool's line that names a file or what one holds. Returns
// what fprintf returns (the bytes written, or a negative number where they could not be).
int PrintShown(std::FILE* stream, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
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
