#pragma once
// Text helpers of the file system: ASCII lower-casing and C-locale formatting. Comparison without
// case is core/FastString.h.
#include "core/FastString.h"
#include "core/Types.h"

#include <cstdarg>
#include <cstddef>
#include <ctime>

namespace fsdetail
{
inline char ToLower(char c)
{
    return FastString::ToLower(c);
}

// Lower-cases the ASCII letters of a text in place.
void ToLower(char* text);

// vsnprintf in the C locale, whatever locale the process or thread has chosen; `shown`, each text
// argument shown escaped (StlExString::FormatShownV), for a line that names outside text.
int FormatV(char* buffer, u32 size, const char* format, va_list args, bool shown = false);

// strftime in the C locale; returns the characters written (0 when they do not fit).
size_t FormatTime(char* buffer, size_t size, const char* format, const struct tm* time);
} // namespace fsdetail
