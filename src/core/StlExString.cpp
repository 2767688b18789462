#include "core/StlExString.h"

#include "core/Debug.h"
#include "core/Utf8.h"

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

namespace
{
void AppendNarrow(std::u16string& out, const char* text, size_t length)
{
    std::u16string wide(length + 1, u'\0');
    std::string cut(text, length);
    UTF8ToWide(cut.c_str(), wide.data(), int(wide.size()));
    out.append(wide.c_str());
}

// Pads `field` to the width the way printf pads text: blanks, on the left unless '-' was given.
void AppendPadded(std::u16string& out, const std::u16string& field, int width, bool left)
{
    const size_t pad = width > 0 && size_t(width) > field.size() ? size_t(width) - field.size() : 0;
    if (!left)
        out.append(pad, u' ');
    out += field;
    if (left)
        out.append(pad, u' ');
}

bool FormatWideV(std::u16string& out, const char16_t* fmt, va_list args)
{
    for (const char16_t* c = fmt; *c;)
    {
        if (*c != u'%')
        {
            out += *c++;
            continue;
        }
        ++c;
        // Rebuilt as a narrow narrowFormat with the width and precision written out, for snprintf.
        std::string narrowFormat = "%";
        bool left = false;
        while (*c == u'-' || *c == u'+' || *c == u' ' || *c == u'#' || *c == u'0')
        {
            left |= *c == u'-';
            narrowFormat += char(*c++);
        }
        int width = -1;
        if (*c == u'*')
        {
            width = va_arg(args, int);
            ++c;
            if (width < 0)
            {
                left = true;
                narrowFormat += '-';
                width = -width;
            }
        }
        else if (*c >= u'0' && *c <= u'9')
            for (width = 0; *c >= u'0' && *c <= u'9'; ++c)
                width = width * 10 + (*c - u'0');
        if (width >= 0)
            narrowFormat += std::to_string(width);
        int precision = -1;
        if (*c == u'.')
        {
            ++c;
            precision = 0;
            if (*c == u'*')
            {
                precision = va_arg(args, int);
                ++c;
            }
            else
                for (; *c >= u'0' && *c <= u'9'; ++c)
                    precision = precision * 10 + (*c - u'0');
            if (precision >= 0)
                narrowFormat += "." + std::to_string(precision);
        }
        // Length: 0 int, 1 short (h), 2 long (l), 3 long long (ll, I64, j), 4 size (z, t, I), 5 long double (L).
        int length = 0;
        if (*c == u'h')
        {
            length = 1;
            ++c;
            if (*c == u'h')
                ++c;
        }
        else if (*c == u'l')
        {
            length = 2;
            if (*++c == u'l')
            {
                length = 3;
                ++c;
            }
        }
        else if (*c == u'L')
        {
            length = 5;
            ++c;
        }
        else if (*c == u'j')
        {
            length = 3;
            ++c;
        }
        else if (*c == u'z' || *c == u't')
        {
            length = 4;
            ++c;
        }
        else if (*c == u'I')
        {
            length = 4;
            if (c[1] == u'6' && c[2] == u'4')
            {
                length = 3;
                c += 2;
            }
            else if (c[1] == u'3' && c[2] == u'2')
            {
                length = 0;
                c += 2;
            }
            ++c;
        }
        const char16_t conversion = *c;
        if (!conversion)
            return false;
        ++c;
        char number[512];
        switch (conversion)
        {
        case u'%':
            out += u'%';
            break;
        case u'd':
        case u'i':
        {
            const long long v = length == 3   ? va_arg(args, long long)
                                : length == 2 ? va_arg(args, long)
                                : length == 4 ? static_cast<long long>(va_arg(args, ptrdiff_t))
                                : length == 1 ? short(va_arg(args, int))
                                              : va_arg(args, int);
            snprintf(number, sizeof number, (narrowFormat + "lld").c_str(), v);
            AppendNarrow(out, number, strlen(number));
            break;
        }
        case u'u':
        case u'o':
        case u'x':
        case u'X':
        {
            const unsigned long long v = length == 3   ? va_arg(args, unsigned long long)
                                         : length == 2 ? va_arg(args, unsigned long)
                                         : length == 4 ? (unsigned long long)va_arg(args, size_t)
                                         : length == 1 ? (unsigned short)va_arg(args, unsigned)
                                                       : va_arg(args, unsigned);
            snprintf(number, sizeof number, (narrowFormat + "ll" + char(conversion)).c_str(), v);
            AppendNarrow(out, number, strlen(number));
            break;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
        {
            int n;
            if (length == 5)
                n = snprintf(number, sizeof number, (narrowFormat + "L" + char(conversion)).c_str(),
                             va_arg(args, long double));
            else
                n = snprintf(number, sizeof number, (narrowFormat + char(conversion)).c_str(), va_arg(args, double));
            if (n < 0 || size_t(n) >= sizeof number)
                return false;
            AppendNarrow(out, number, size_t(n));
            break;
        }
        case u'p':
            snprintf(number, sizeof number, (narrowFormat + "p").c_str(), va_arg(args, void*));
            AppendNarrow(out, number, strlen(number));
            break;
        case u'c':
        case u'C':
        {
            const bool narrow = conversion == u'C' ? length != 2 : length == 1;
            const int v = va_arg(args, int);
            std::u16string field;
            if (narrow)
                AppendNarrow(field, reinterpret_cast<const char*>(&v), 1);
            else
                field.assign(1, char16_t(v));
            if (narrow && field.empty())
                field.assign(1, u'\0');
            AppendPadded(out, field, width, left);
            break;
        }
        case u's':
        case u'S':
        {
            const bool narrow = conversion == u'S' ? length != 2 : length == 1;
            std::u16string field;
            if (narrow)
            {
                const char* text = va_arg(args, const char*);
                if (!text)
                    text = "(null)";
                const size_t n = precision >= 0 ? strnlen(text, size_t(precision)) : strlen(text);
                AppendNarrow(field, text, n);
            }
            else
            {
                const char16_t* text = va_arg(args, const char16_t*);
                if (!text)
                    text = u"(null)";
                size_t n = 0;
                while (text[n] && (precision < 0 || n < size_t(precision)))
                    ++n;
                field.assign(text, n);
            }
            AppendPadded(out, field, width, left);
            break;
        }
        default: // %n and anything unknown
            return false;
        }
    }
    return true;
}
} // namespace

int FormatW(std::u16string& s, const char16_t* fmt, ...)
{
    dbAssert(fmt);
    if (!fmt)
        return -1;
    // Rendered whole first, so `s` is replaced once and never holds a partial text.
    std::u16string text;
    va_list args;
    va_start(args, fmt);
    const bool rendered = FormatWideV(text, fmt, args);
    va_end(args);
    if (!rendered)
        return -1;
    s = std::move(text);
    // A NUL formatted through %c leaves the text longer than its C length.
    // clang-format off
    dbAssert(s.size() == std::char_traits<char16_t>::length( s.c_str() ));
    // clang-format on
    return int(s.size());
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
