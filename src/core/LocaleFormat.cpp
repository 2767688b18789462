#include "core/LocaleFormat.h"

#include <cstdarg>
#include <cstdio>

namespace
{
locale_t CLocale()
{
    static locale_t s_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return s_locale;
}
} // namespace

ScopedCLocale::ScopedCLocale() : m_previous(CLocale() ? uselocale(CLocale()) : locale_t(0)) {}

ScopedCLocale::~ScopedCLocale()
{
    if (m_previous)
        uselocale(m_previous);
}

int LocaleFormat(char* buffer, int size, const char* format, ...)
{
    if (!buffer || size <= 0)
        return -1;
    ScopedCLocale c;
    va_list args;
    va_start(args, format);
    // vsnprintf terminates within size; a text of exactly size characters keeps all of them and
    // no terminator, as the callers expect of the bounded print.
    char local[512];
    int n = vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (n < 0)
        return -1;
    if (n >= int(sizeof local))
    {
        va_start(args, format);
        char* big = new char[size_t(n) + 1];
        vsnprintf(big, size_t(n) + 1, format, args);
        va_end(args);
        int written = n <= size ? n : -1;
        for (int i = 0; i < (n < size ? n + 1 : size); ++i)
            buffer[i] = big[i];
        delete[] big;
        return written;
    }
    for (int i = 0; i < (n < size ? n + 1 : size); ++i)
        buffer[i] = local[i];
    return n <= size ? n : -1;
}
