#include "core/StlExString.h"

#include "core/Debug.h"

#include <cstdio>
#include <cstring>

namespace StlExString
{
int AppendFormatV(std::string& s, const char* fmt, va_list args)
{
    dbAssert(fmt);
    if (!fmt)
        return -1;
    // Measure first and format once, so the string is resized exactly once and never holds a
    // partial text.
    va_list measureArgs;
    va_copy(measureArgs, args);
    const int n = vsnprintf(nullptr, 0, fmt, measureArgs);
    va_end(measureArgs);
    if (n < 0)
        return -1;

    const size_t oldsize = s.size();
    s.resize(oldsize + size_t(n));
    // The standard string keeps room for its terminator, which vsnprintf writes.
    vsnprintf(s.data() + oldsize, size_t(n) + 1, fmt, args);
    // clang-format off
    dbAssert(s.size() == strlen( s.c_str() ));
    // clang-format on
    dbAssert(s.size() == n + oldsize);
    return n;
}

int AppendFormat(std::string& s, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int n = AppendFormatV(s, fmt, args);
    va_end(args);
    return n;
}

int Format(std::string& s, const char* fmt, ...)
{
    s.clear();
    va_list args;
    va_start(args, fmt);
    const int n = AppendFormatV(s, fmt, args);
    va_end(args);
    return n;
}

void Assign(std::string& s, const char* str)
{
    dbAssert(str);
    if (str)
        s.assign(str);
    else
        s.clear();
}
} // namespace StlExString

namespace StlEx
{
void StrNCopy(char* dst, const char* src, u32 n, u32 maxlen)
{
    dbAssert(dst);
    dbAssert(src);
    dbAssert(maxlen > 0);
    if (!dst || maxlen == 0)
        return;
    if (!src)
    {
        dst[0] = 0;
        return;
    }
    // Never reads past the terminator of a source shorter than n.
    const u32 count = u32(strnlen(src, n < maxlen - 1 ? n : maxlen - 1));
    memmove(dst, src, count);
    dst[count] = 0;
}

void StrCopy(char* dst, const char* src, u32 maxlen)
{
    // StrNCopy stops at the terminator, so the whole source need not be measured first.
    StrNCopy(dst, src, 0xFFFFFFFFu, maxlen);
}
} // namespace StlEx
