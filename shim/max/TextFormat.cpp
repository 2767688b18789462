/*
 * Formats into a stack buffer, and a second time into a string of the right size when the text
 * needs more room.
 */
#include "max/TextFormat.h"

#include <cstdio>

std::string FormatText(const char* format, va_list args)
{
    va_list copy;
    // The first vsnprintf uses up args, so the second pass needs its own copy.
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (n >= int(sizeof small))
    {
        text.resize(size_t(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, copy);
        text.resize(size_t(n));
    }
    else if (n > 0)
        text.assign(small, size_t(n));
    va_end(copy);
    return text;
}
