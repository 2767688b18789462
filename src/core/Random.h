#pragma once
// Uniform draws from a PseudoDesRandom, and the process-wide generator behind the Global forms.
// The process-wide generator is not locked: draw from it on one thread (the main loop).
#include "core/PseudoDesRandom.h"

namespace Random
{
// Next value / 4294967295: 0 and 1 are both possible.
f32 GetUnitFloat(PseudoDesRandom& generator);
// Next value modulo n; 0 when n is 0.
u32 GetIntBelow(PseudoDesRandom& generator, u32 n);
// lo + next value modulo (hi - lo + 1), computed in 32-bit unsigned arithmetic; lo when the range
// spans all 2^32 values.
s32 GetIntRange(PseudoDesRandom& generator, s32 lo, s32 hi);

// The process-wide generator: 4 rounds, seed and counter 0 at start-up. Tests may seed it.
PseudoDesRandom& GetGlobal();
f32 GlobalUnitFloat();
u32 GlobalIntBelow(u32 n);
s32 GlobalIntRange(s32 lo, s32 hi);
} // namespace Random
