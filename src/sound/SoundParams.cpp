/*
 * Looks up value ranges and special values in two constant tables indexed by the enums of
 * SoundParams. The integer lookups convert the float results, so both forms share one index check.
 */
#include "sound/SoundParams.h"

#include "core/Debug.h"

namespace se
{
namespace
{
// Rows follow the order of the Range enum, so a new enumerator needs its row at the same position:
// RNG_Pitch is 2 and picks {0.01, 3}.
const SoundParams::RangeF kRanges[SoundParams::RNG_COUNT] = {
    {1, 100},     {0.01f, 1.0f}, {0.01f, 3.0f}, {0, 2},   {0, 3}, {1, 2},   {1, 10},
    {0, 1000000}, {0, 1000000},  {1, 1000000},  {0, 3},   {0, 1}, {0, 360}, {0, 2},
    {0, 100000},  {0, 4},        {0, 100},      {1, 100}, {0, 1}, {0, 1},   {0, 500},
};
const f32 kSpecials[SoundParams::SV_COUNT] = {-1.0f, 0.0f, -1.0f, 0.0f, 1.0f, -1.0f};
} // namespace

SoundParams::RangeF SoundParams::GetRange(s32 type)
{
    // RNG_None is 22, above RNG_COUNT at 21, so without this early return it would trip the assert
    // below.
    if (type == RNG_None)
        return {0, 0};
    if (type < 0 || type >= RNG_COUNT)
    {
        dbAssertFailed(__FILE__, __LINE__, "(type >= 0 && type<RNG_COUNT ) || ( type == RNG_None )");
        dbDebugBreak();
        return {0, 0};
    }
    return kRanges[type];
}

SoundParams::RangeI SoundParams::GetRangeInt(s32 type)
{
    // The casts truncate toward zero, so RNG_Volume's {0.01, 1} becomes {0, 1}.
    RangeF r = GetRange(type);
    return {s32(r.min), s32(r.max)};
}

f32 SoundParams::GetSpecialValue(s32 type)
{
    if (type == SV_None)
        return 0.0f;
    if (type < 0 || type >= SV_COUNT)
    {
        dbAssertFailed(__FILE__, __LINE__, "type >= 0 && type<SV_COUNT");
        dbDebugBreak();
        return 0.0f;
    }
    return kSpecials[type];
}

s32 SoundParams::GetSpecialValueInt(s32 type)
{
    return s32(GetSpecialValue(type));
}
} // namespace se
