#include "core/StlExString.h"

#include "core/Debug.h"
#include "core/NameShown.h"
#include "core/Utf8.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace StlExString
{
int AppendFormatV(std::string& s, const char* fmt, va_list args)
{
    if (!dbVerify(fmt))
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
// One conversion of a printf format, read from just past its '%'. `flags` is its narrow form for
// snprintf: the flags, with the width and precision written out (a '*' taken from the arguments),
// without length or conversion.
struct Conversion
{
    char flags[48] = "%";
    size_t flagsLength = 1;
    bool left = false;
    int width = -1;
    int precision = -1;
    // 0 int, 1 short (h, hh), 2 long (l), 3 long long (ll, j, I64), 4 size (z, t, I), 5 long double (L).
    int length = 0;
    // 0 where the format ends or names a conversion beyond ASCII.
    char conversion = 0;

    void Add(const char* text)
    {
        for (; *text && flagsLength + 1 < sizeof flags; ++text)
            flags[flagsLength++] = *text;
        flags[flagsLength] = 0;
    }
    // The flags with the length the value is passed at and the conversion: "%-5.2lld".
    void Complete(const char* rest, char* out, size_t size) const
    {
        snprintf(out, size, "%s%s", flags, rest);
    }
};

template <typename Char> bool IsDigit(Char c)
{
    return c >= Char('0') && c <= Char('9');
}

template <typename Char> int ReadNumber(const Char*& c)
{
    int n = 0;
    for (; IsDigit(*c); ++c)
        n = n < 100000 ? n * 10 + int(*c - Char('0')) : n;
    return n;
}

// Reads the conversion at `c` (past its '%'), leaving `c` past it; the arguments of a '*' are taken.
template <typename Char> void ReadConversion(const Char*& c, va_list* args, Conversion& out)
{
    char one[2] = {0, 0};
    while (*c == Char('-') || *c == Char('+') || *c == Char(' ') || *c == Char('#') || *c == Char('0'))
    {
        out.left |= *c == Char('-');
        one[0] = char(*c++);
        out.Add(one);
    }
    char number[16];
    if (*c == Char('*'))
    {
        out.width = va_arg(*args, int);
        ++c;
        if (out.width < 0)
        {
            out.left = true;
            out.Add("-");
            out.width = out.width == INT_MIN ? INT_MAX : -out.width;
        }
    }
    else if (IsDigit(*c))
        out.width = ReadNumber(c);
    if (out.width >= 0)
    {
        snprintf(number, sizeof number, "%d", out.width);
        out.Add(number);
    }
    if (*c == Char('.'))
    {
        ++c;
        if (*c == Char('*'))
        {
            out.precision = va_arg(*args, int);
            ++c;
        }
        else
            out.precision = ReadNumber(c);
        if (out.precision >= 0)
        {
            snprintf(number, sizeof number, ".%d", out.precision);
            out.Add(number);
        }
    }
    if (*c == Char('h'))
    {
        out.length = 1;
        if (*++c == Char('h'))
            ++c;
    }
    else if (*c == Char('l'))
    {
        out.length = 2;
        if (*++c == Char('l'))
        {
            out.length = 3;
            ++c;
        }
    }
    else if (*c == Char('L'))
    {
        out.length = 5;
        ++c;
    }
    else if (*c == Char('j'))
    {
        out.length = 3;
        ++c;
    }
    else if (*c == Char('z') || *c == Char('t'))
    {
        out.length = 4;
        ++c;
    }
    else if (*c == Char('I'))
    {
        out.length = 4;
        if (c[1] == Char('6') && c[2] == Char('4'))
        {
            out.length = 3;
            c += 2;
        }
        else if (c[1] == Char('3') && c[2] == Char('2'))
        {
            out.length = 0;
            c += 2;
        }
        ++c;
    }
    if (*c != Char(0) && static_cast<std::make_unsigned_t<Char>>(*c) < 0x80)
        out.conversion = char(*c);
    if (*c)
        ++c;
}

// The text of a number or pointer conversion (d i u o x X f F e E g G a A p) into `number`, its
// argument taken; its length, or -1 for any other conversion or a text longer than the room.
int FormatScalar(const Conversion& conversion, va_list* args, char* number, size_t size)
{
    char format[64];
    const char c = conversion.conversion;
    int n = -1;
    switch (c)
    {
    case 'd':
    case 'i':
    {
        const int length = conversion.length;
        const long long v = length == 3   ? va_arg(*args, long long)
                            : length == 2 ? va_arg(*args, long)
                            : length == 4 ? static_cast<long long>(va_arg(*args, ptrdiff_t))
                            : length == 1 ? short(va_arg(*args, int))
                                          : va_arg(*args, int);
        conversion.Complete("lld", format, sizeof format);
        n = snprintf(number, size, format, v);
        break;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    {
        const int length = conversion.length;
        const unsigned long long v = length == 3   ? va_arg(*args, unsigned long long)
                                     : length == 2 ? va_arg(*args, unsigned long)
                                     : length == 4 ? (unsigned long long)va_arg(*args, size_t)
                                     : length == 1 ? (unsigned short)va_arg(*args, unsigned)
                                                   : va_arg(*args, unsigned);
        const char rest[4] = {'l', 'l', c, 0};
        conversion.Complete(rest, format, sizeof format);
        n = snprintf(number, size, format, v);
        break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
    {
        const char rest[3] = {conversion.length == 5 ? 'L' : c, conversion.length == 5 ? c : '\0', 0};
        conversion.Complete(rest, format, sizeof format);
        n = conversion.length == 5 ? snprintf(number, size, format, va_arg(*args, long double))
                                   : snprintf(number, size, format, va_arg(*args, double));
        break;
    }
    case 'p':
        conversion.Complete("p", format, sizeof format);
        n = snprintf(number, size, format, va_arg(*args, void*));
        break;
    default:
        return -1;
    }
    return n < 0 || size_t(n) >= size ? -1 : n;
}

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

bool FormatWideV(std::u16string& out, const char16_t* fmt, va_list* args)
{
    for (const char16_t* c = fmt; *c;)
    {
        if (*c != u'%')
        {
            out += *c++;
            continue;
        }
        ++c;
        Conversion conversion;
        ReadConversion(c, args, conversion);
        const int width = conversion.width, precision = conversion.precision, length = conversion.length;
        const bool left = conversion.left;
        switch (conversion.conversion)
        {
        case '%':
            out += u'%';
            break;
        case 'c':
        case 'C':
        {
            const bool narrow = conversion.conversion == 'C' ? length != 2 : length == 1;
            const int v = va_arg(*args, int);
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
        case 's':
        case 'S':
        {
            const bool narrow = conversion.conversion == 'S' ? length != 2 : length == 1;
            std::u16string field;
            if (narrow)
            {
                const char* text = va_arg(*args, const char*);
                if (!text)
                    text = "(null)";
                const size_t n = precision >= 0 ? strnlen(text, size_t(precision)) : strlen(text);
                AppendNarrow(field, text, n);
            }
            else
            {
                const char16_t* text = va_arg(*args, const char16_t*);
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
        {
            char number[512];
            const int n = FormatScalar(conversion, args, number, sizeof number);
            if (n < 0)
                return false;
            AppendNarrow(out, number, size_t(n));
        }
        }
    }
    return true;
}

// Where a shown format writes: as much as fits in `size` bytes with a terminator, counting all.
struct ShownOutput
{
    char* buffer;
    size_t size;
    size_t length = 0;

    void Put(const char* text, size_t count)
    {
        if (length + 1 < size)
        {
            const size_t fits = std::min(count, size - 1 - length);
            memcpy(buffer + length, text, fits);
        }
        length += count;
    }
    void Pad(size_t count)
    {
        for (; count > 0; --count)
            Put(" ", 1);
    }
};

// Shows `count` bytes of text through the one escaping function, into `out` where given; the
// length of what it shows.
size_t PutShown(const char* text, size_t count, ShownOutput* out)
{
    size_t shown = 0;
    char part[256];
    while (count > 0)
    {
        size_t taken = 0;
        const size_t used = AppendNameShown(part, sizeof part, text, count, &taken);
        if (out)
            out->Put(part, used);
        shown += used;
        text += taken;
        count -= taken;
    }
    return shown;
}
} // namespace

int FormatShownV(char* buffer, size_t size, const char* fmt, va_list args)
{
    if (!fmt)
        return -1;
    ShownOutput out{buffer, size};
    va_list local;
    va_copy(local, args);
    bool rendered = true;
    for (const char* c = fmt; *c && rendered;)
    {
        const char* plain = c;
        while (*c && *c != '%')
            ++c;
        out.Put(plain, size_t(c - plain));
        if (!*c)
            break;
        ++c;
        Conversion conversion;
        ReadConversion(c, &local, conversion);
        const char kind = conversion.conversion;
        if (kind == '%')
        {
            out.Put("%", 1);
            continue;
        }
        if ((kind == 's' || kind == 'c') && conversion.length == 0)
        {
            const char one = kind == 'c' ? char(va_arg(local, int)) : 0;
            const char* text = kind == 'c' ? &one : va_arg(local, const char*);
            if (!text)
                text = "(null)";
            const size_t count = kind == 'c'                 ? 1
                                 : conversion.precision >= 0 ? strnlen(text, size_t(conversion.precision))
                                                             : strlen(text);
            const size_t width = conversion.width > 0 ? size_t(conversion.width) : 0;
            const size_t shown = width > 0 ? PutShown(text, count, nullptr) : 0;
            if (!conversion.left && width > shown)
                out.Pad(width - shown);
            PutShown(text, count, &out);
            if (conversion.left && width > shown)
                out.Pad(width - shown);
            continue;
        }
        char number[512];
        const int n = FormatScalar(conversion, &local, number, sizeof number);
        if (n < 0)
            rendered = false;
        else
            out.Put(number, size_t(n));
    }
    va_end(local);
    if (size > 0)
    {
        size_t end = std::min(out.length, size - 1);
        // A text cut short ends before a character it would cut.
        if (out.length >= size)
            for (size_t back = 1; back <= 3 && back <= end; ++back)
            {
                const auto* lead = reinterpret_cast<const unsigned char*>(buffer + end - back);
                if ((*lead & 0xC0) == 0x80)
                    continue;
                if (*lead >= 0xC0 && Utf8CharacterLength(lead, back) == 0)
                    end -= back;
                break;
            }
        buffer[end] = 0;
    }
    if (!rendered || out.length > size_t(INT_MAX))
        return -1;
    return int(out.length);
}

int AppendFormatShownV(std::string& s, const char* fmt, va_list args)
{
    const int n = FormatShownV(nullptr, 0, fmt, args);
    if (n < 0)
        return -1;
    const size_t oldsize = s.size();
    s.resize(oldsize + size_t(n));
    // The standard string keeps room for its terminator.
    FormatShownV(s.data() + oldsize, size_t(n) + 1, fmt, args);
    return n;
}

int AppendFormatShown(std::string& s, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int n = AppendFormatShownV(s, fmt, args);
    va_end(args);
    return n;
}

std::string FormatShown(const char* fmt, ...)
{
    std::string s;
    va_list args;
    va_start(args, fmt);
    AppendFormatShownV(s, fmt, args);
    va_end(args);
    return s;
}

int PrintShown(std::FILE* stream, const char* fmt, ...)
{
    std::string s;
    va_list args;
    va_start(args, fmt);
    const int n = AppendFormatShownV(s, fmt, args);
    va_end(args);
    if (n < 0)
        return -1;
    return std::fwrite(s.data(), 1, s.size(), stream) == s.size() ? n : -1;
}

int FormatW(std::u16string& s, const char16_t* fmt, ...)
{
    if (!dbVerify(fmt))
        return -1;
    // Rendered whole first, so `s` is replaced once and never holds a partial text.
    std::u16string text;
    va_list args;
    va_start(args, fmt);
    const bool rendered = FormatWideV(text, fmt, &args);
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
