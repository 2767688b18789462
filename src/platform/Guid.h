#pragma once
// 16-byte globally unique identifiers and their text form
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
#include "core/Types.h"

namespace Plat
{
struct Guid
{
    u32 data1;
    u16 data2;
    u16 data3;
    u8 data4[8];
};
static_assert(sizeof(Guid) == 16);

// A new random (version 4) identifier.
Guid CreateGuid();
Guid ZeroGuid();
bool GuidEqual(const Guid& a, const Guid& b);
// Zeroes out, then reads 36 characters, or 38 with one enclosing character at each end.
bool StringToGuid(Guid& out, const char* in);
// Lower-case text, in braces when asked; false when it does not fit the buffer.
bool GuidToString(char* buffer, u32 size, const Guid& guid, bool braces);
} // namespace Plat
