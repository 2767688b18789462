/*
 * Reduces a generator's next 32-bit value to a float or an integer range, with the Global forms
 * all drawing from one shared sequence.
 */
#include "core/Random.h"

namespace
{
// Constant-initialised, so it is usable by any other global's constructor.
constinit PseudoDesRandom s_global(4);
} // namespace

namespace Random
{
f32 GetUnitFloat(PseudoDesRandom& generator)
{
    generator.AssertUnlocked();
    return f32(f64(generator.Next()) / 4294967295.0);
}

u32 GetIntBelow(PseudoDesRandom& generator, u32 n)
{
    generator.AssertUnlocked();
    if (n == 0)
        return 0;
    return generator.Next() % n;
}

s32 GetIntRange(PseudoDesRandom& generator, s32 lo, s32 hi)
{
    generator.AssertUnlocked();
    const u32 span = u32(hi) - u32(lo);
    // For lo = -2 and hi = 3 the span is 5, and remainders 0 to 5 give -2 to 3. A full span would
    // wrap span + 1 to 0, a modulo by zero.
    if (span == 0xFFFFFFFFu)
        return lo;
    return s32(u32(lo) + generator.Next() % (span + 1));
}

PseudoDesRandom& GetGlobal()
{
    return s_global;
}
f32 GlobalUnitFloat()
{
    return GetUnitFloat(s_global);
}
u32 GlobalIntBelow(u32 n)
{
    return GetIntBelow(s_global, n);
}
s32 GlobalIntRange(s32 lo, s32 hi)
{
    return GetIntRange(s_global, lo, hi);
}
} // namespace Random
