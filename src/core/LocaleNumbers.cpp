/*
 * Converts text to numbers and prints formatted text with '.' as the decimal point. Parsing hands
 * the C locale straight to the runtime's _l functions, while printing has to switch the calling
 * thread's locale around one vsnprintf call. The LocaleStrTo functions report where parsing
 * stopped; the LocaleParse functions build on them and turn anything but one complete, acceptable
 * number into zero.
 */
#include "core/LocaleNumbers.h"

#include "core/Debug.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace
{
locale_t CLocale()
{
    // Created once and kept for the life of the process.
    static const locale_t s_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return s_locale;
}

// Switches the calling thread to the C locale while alive.
class ScopedCLocale
{
public:
    ScopedCLocale() : m_previous(uselocale(CLocale())) {}
    ~ScopedCLocale() { uselocale(m_previous); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t m_previous;
};
} // namespace

f64 LocaleStrToDouble(const char* text, char** end)
{
    return strtod_l(text, end, CLocale());
}

f32 LocaleStrToFloat(const char* text, char** end)
{
    return static_cast<f32>(LocaleStrToDouble(text, end));
}

s32 LocaleStrToLong(const char* text, char** end, int base)
{
    const long long v = strtoll_l(text, end, base, CLocale());
    // strtoll_l itself stops at the 64-bit limits, so even a very long run of digits arrives here
    // as a large value and is clamped.
    if (v > 2147483647LL)
        return 2147483647;
    if (v < -2147483647LL - 1)
        return -2147483647 - 1;
    return static_cast<s32>(v);
}

u32 LocaleStrToULong(const char* text, char** end, int base)
{
    // Parse as signed 64-bit so that a negated value wraps as a 32-bit unsigned one would.
    const long long v = strtoll_l(text, end, base, CLocale());
    // "-1" passes this test and narrows to 0xFFFFFFFF; "-4294967295" narrows to 1.
    if (v > 0xFFFFFFFFLL || v < -0xFFFFFFFFLL)
        return 0xFFFFFFFFu;
    return static_cast<u32>(v);
}

f64 LocaleParseFloat(const char* text)
{
    if (!text)
        return 0.0;
    char* end = nullptr;
    const f64 v = LocaleStrToDouble(text, &end);
    // An unmoved end means no digits were found, and "1.5x" stops at the x. The finite test turns
    // away "inf", "nan" and overflow such as "1e999".
    if (end == text || *end != '\0' || !std::isfinite(v))
        return 0.0;
    return v;
}

f32 LocaleParseFloatF(const char* text)
{
    const f64 v = LocaleParseFloat(text);
    const f64 magnitude = std::fabs(v);
    if (magnitude < 1.1754943508222875e-38 || magnitude > 3.4028234663852886e38)
        return 0.0f;
    return static_cast<f32>(v);
}

s32 LocaleParseLong(const char* text)
{
    if (!text)
        return 0;
    char* end = nullptr;
    const s32 v = LocaleStrToLong(text, &end, 10);
    // LocaleStrToLong gives no other sign that it clamped, so both limit values count as overflow.
    if (end == text || *end != '\0' || v == 2147483647 || v == -2147483647 - 1)
        return 0;
    return v;
}

int LocaleFormat(char* buffer, u32 size, const char* format, ...)
{
    ScopedCLocale scope;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}
