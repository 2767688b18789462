#pragma once
// ASCII case-insensitive comparison. Only the letters 'A'-'Z' and 'a'-'z' fold, whatever the
// user's locale, so that paths and names compare the same on every machine.
#include "core/Types.h"

namespace FastString
{
inline char ToLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

inline bool CharEqualNoCase(char a, char b)
{
    if (a == b)
        return true;
    const char upper = char(a & 0xDF);
    return upper >= 'A' && upper <= 'Z' && upper == char(b & 0xDF);
}

bool EqualNoCase(const char* s1, const char* s2);

// Compares at most the first n characters; a string that ends earlier must end at the same place.
bool EqualNoCaseN(const char* s1, const char* s2, u32 n);
} // namespace FastString
