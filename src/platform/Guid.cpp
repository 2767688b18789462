/*
 * Makes random 16-byte identifiers, compares them and converts them to and from text. Both
 * directions use the same 36-character layout, so what GuidToString writes, with or without
 * braces, StringToGuid reads back to an equal value. No state is kept between calls.
 */
#include "platform/Guid.h"

#include "core/Debug.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <sys/random.h>

namespace Plat
{
namespace
{
constexpr u32 GuidTextLength = 36;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the given number of hex digits as one number, most significant first.
bool ReadHex(const char* text, u32 digits, u64& out)
{
    out = 0;
    for (u32 i = 0; i < digits; ++i)
    {
        const int d = HexDigit(text[i]);
        if (d < 0)
            return false;
        out = (out << 4) | u64(d);
    }
    return true;
}

// getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped. After
// an error or a zero result std::random_device fills the rest, one draw per byte.
void FillRandom(u8* bytes, size_t count)
{
    size_t filled = 0;
    while (filled < count)
    {
        const ssize_t n = getrandom(bytes + filled, count - filled, 0);
        if (n <= 0)
            break;
        filled += size_t(n);
    }
    if (filled < count)
    {
        std::random_device device;
        for (; filled < count; ++filled)
            bytes[filled] = u8(device());
    }
}
} // namespace

Guid CreateGuid()
{
    u8 bytes[16];
    FillRandom(bytes, sizeof bytes);
    Guid g;
    memcpy(&g, bytes, sizeof g);
    // The top four bits become the version, 0xABCD turning into 0x4BCD; the next line sets the top
    // two bits of data4[0] to binary 10, 0xFF turning into 0xBF.
    g.data3 = u16((g.data3 & 0x0FFF) | 0x4000);
    g.data4[0] = u8((g.data4[0] & 0x3F) | 0x80);
    return g;
}

Guid ZeroGuid()
{
    return Guid{};
}

bool GuidEqual(const Guid& a, const Guid& b)
{
    // Comparing bytes works because the fields fill all 16 of them, leaving no padding.
    return memcmp(&a, &b, sizeof a) == 0;
}

bool StringToGuid(Guid& out, const char* in)
{
    // clang-format off
    dbAssert(in != NULL);
    // clang-format on
    out = ZeroGuid();
    if (!in)
        return false;
    const size_t length = strlen(in);
    if (length == GuidTextLength + 2)
        ++in;
    else if (length != GuidTextLength)
        return false;
    if (in[8] != '-' || in[13] != '-' || in[18] != '-' || in[23] != '-')
        return false;

    u64 d1, d2, d3, clock, node;
    if (!ReadHex(in, 8, d1) || !ReadHex(in + 9, 4, d2) || !ReadHex(in + 14, 4, d3) ||
        !ReadHex(in + 19, 4, clock) || !ReadHex(in + 24, 12, node))
        return false;
    Guid g;
    g.data1 = u32(d1);
    g.data2 = u16(d2);
    g.data3 = u16(d3);
    // A group of a1b2 is stored as the bytes a1, b2, in text order.
    g.data4[0] = u8(clock >> 8);
    g.data4[1] = u8(clock);
    for (int i = 0; i < 6; ++i)
        g.data4[2 + i] = u8(node >> (8 * (5 - i)));
    // Assigned only once every group has parsed, so a failure leaves out all zero.
    out = g;
    return true;
}

bool GuidToString(char* buffer, u32 size, const Guid& g, bool braces)
{
    char text[GuidTextLength + 1];
    snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.data1, g.data2, g.data3,
             g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    if (!buffer)
        return false;
    // Needs 39 bytes with braces and 37 without; a smaller buffer is left untouched.
    if (braces && GuidTextLength + 3 <= size)
    {
        snprintf(buffer, size, "{%s}", text);
        return true;
    }
    if (!braces && GuidTextLength + 1 <= size)
    {
        memcpy(buffer, text, sizeof text);
        return true;
    }
    return false;
}
} // namespace Plat
