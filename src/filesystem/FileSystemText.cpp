#include "filesystem/FileSystemText.h"

#include <clocale>
#include <cstdio>
#include <ctime>
#include <locale.h>

namespace fsdetail
{
namespace
{
bool CharEqualNoCase(char a, char b)
{
    return a == b || ToLower(a) == ToLower(b);
}

locale_t CLocale()
{
    static locale_t s_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return s_locale;
}
} // namespace

void ToLower(char* text)
{
    for (; *text; ++text)
        *text = ToLower(*text);
}

bool EqualNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (!CharEqualNoCase(*a, *b))
            return false;
    return *a == *b;
}

bool EqualNoCaseN(const char* a, const char* b, u32 n)
{
    for (u32 i = 0; i < n; ++i)
    {
        if (a[i] == 0 || b[i] == 0)
            return a[i] == b[i];
        if (!CharEqualNoCase(a[i], b[i]))
            return false;
    }
    return true;
}

int FormatV(char* buffer, u32 size, const char* format, va_list args)
{
    locale_t c = CLocale();
    locale_t previous = c ? uselocale(c) : locale_t(0);
    int n = vsnprintf(buffer, size, format, args);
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
