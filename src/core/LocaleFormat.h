#pragma once
// Formatting and reading of numbers that must not depend on the user's locale: saved data uses
// '.' as its decimal point on every machine.
#include "core/Types.h"

#include <locale.h>

// Bounded formatted print in the C locale: at most size characters, a terminator only when the
// text is shorter than size; the number of characters written, or -1 when the text does not fit.
int LocaleFormat(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Puts the calling thread into the C locale while alive (a per-thread switch: other threads and
// the process's own locale are untouched), so that the C runtime's number conversions read and
// write '.' as the decimal point.
class ScopedCLocale
{
public:
    ScopedCLocale();
    ~ScopedCLocale();
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t m_previous;
};
