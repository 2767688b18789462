/*
 * Lower-cases text in place and formats text and times in the C locale, so that output does not
 * change with the locale the program chose.
 */
#include "filesystem/FileSystemText.h"

#include "core/StlExString.h"

#include <clocale>
#include <cstdio>
#include <ctime>
#include <locale.h>

namespace fsdetail
{
namespace
{
locale_t CLocale()
{
    // Created on the first call and kept; when creation fails it is null and both formatters use
    // the current locale.
    static locale_t s_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return s_locale;
}
} // namespace

void ToLower(char* text)
{
    for (; *text; ++text)
        *text = ToLower(*text);
}

int FormatV(char* buffer, u32 size, const char* format, va_list args, bool shown)
{
    locale_t c = CLocale();
    // uselocale changes the calling thread alone and returns what must be restored.
    locale_t previous = c ? uselocale(c) : locale_t(0);
    int n =
        shown ? StlExString::FormatShownV(buffer, size, format, args) : vsnprintf(buffer, size, format, args);
    if (c)
        uselocale(previous);
    return n;
}
size_t FormatTime(char* buffer, size_t size, const char* format, const struct tm* time)
{
    locale_t c = CLocale();
    return c ? strftime_l(buffer, size, format, time, c) : strftime(buffer, size, format, time);
}
} // namespace fsdetail
