/*
 * Walks two strings in step, comparing through CharEqualNoCase and stopping at the first mismatch
 * or shared terminator.
 */
#include "core/FastString.h"

#include "core/Debug.h"

#include <cstddef>

namespace FastString
{
bool EqualNoCase(const char* s1, const char* s2)
{
    // clang-format off
    dbAssert((s1 != NULL) && ( s2 != NULL ));
    // clang-format on
    if (!s1 || !s2)
        return s1 == s2;
    for (;; ++s1, ++s2)
    {
        if (!CharEqualNoCase(*s1, *s2))
            return false;
        // The characters already matched, so a terminator here ends both strings.
        if (*s1 == 0)
            return true;
    }
}

bool EqualNoCaseN(const char* s1, const char* s2, u32 n)
{
    dbAssert(s1 != NULL);
    dbAssert(s2 != NULL);
    if (!s1 || !s2)
        return s1 == s2;
    for (u32 i = 0; i < n; ++i)
    {
        if (!CharEqualNoCase(s1[i], s2[i]))
            return false;
        if (s1[i] == 0)
            return true;
    }
    // Also reached when n is 0.
    return true;
}
} // namespace FastString
