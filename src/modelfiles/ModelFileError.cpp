#include "modelfiles/ModelFileError.h"

#include <cstring>

#include "filesystem/Chunky.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

void ThrowModelFileError(const char* format, ...)
{
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    throw Chunky::Exception(message, Chunky::Code_Resource);
}

void CheckModelFileName(const char* what, const char* name, bool required)
{
    if (!name || !name[0])
    {
        if (required)
            ThrowModelFileError("%s without a name!", what);
        return;
    }
    if (std::strlen(name) > ModelFileMaxNameLength)
        ThrowModelFileError("%s '%.40s...' is longer than %u characters!", what, name,
                            ModelFileMaxNameLength);
}

u32 FindNonFinite(const f32* values, u32 count)
{
    for (u32 i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return i;
    return count;
}

u32 FindNonFiniteBits(const u32* bits, u32 count)
{
    // All of the exponent set is an infinity or not a number. Tested whole first, so that the
    // common all-finite case runs without a branch per value.
    u32 any = 0;
    for (u32 i = 0; i < count; ++i)
        any |= u32((bits[i] & 0x7F800000u) == 0x7F800000u);
    if (!any)
        return count;
    u32 i = 0;
    while ((bits[i] & 0x7F800000u) != 0x7F800000u)
        ++i;
    return i;
}
