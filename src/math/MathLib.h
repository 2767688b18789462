#pragma once
// Scalar constants and helpers shared by every math type.
#include "core/Debug.h"

#include <bit>
#include <cmath>

namespace Math
{
constexpr float TwoPi = 6.2831855f;
constexpr float HalfPi = 1.5707964f;
constexpr float QuarterPi = 0.7853982f;
constexpr float SixthPi = 0.5235988f;

// Computed at start-up so that every normalisation and rotation test uses the same float.
extern const float UnitTolerance;
extern const float DegreesPerRadian;
extern const float RadiansPerDegree;

// Finite, not NaN and not denormal.
inline bool IsValidFloat(float f)
{
    return std::isfinite(f) && (f == 0.0f || std::fabs(f) >= 1.1754944e-38f);
}

inline bool IsEqual(float a, float b, float eps)
{
    const float d = a - b;
    return d <= eps && d >= -eps;
}

// The C runtime's double functions rounded to float, so results do not depend on a float libm.
inline float Cos(float a)
{
    return static_cast<float>(std::cos(static_cast<double>(a)));
}
inline float Sin(float a)
{
    return static_cast<float>(std::sin(static_cast<double>(a)));
}
} // namespace Math

// Approximate 1/sqrt(v): the bit-trick estimate and two Newton steps, each evaluated in double and
// stored as float, so the result is the same on every machine.
inline float FastInvSqrt(float v)
{
    dbAssert(v > 0.0f);
    const float half = 0.5f * v;
    // Unsigned, so that a bad argument past the assertion cannot overflow.
    const u32 bits = 0x5F3759DFu - static_cast<u32>(std::bit_cast<s32>(v) >> 1);
    float y = std::bit_cast<float>(bits);
    y = static_cast<float>(y * (1.5 - static_cast<double>(half) * y * y));
    y = static_cast<float>(y * (1.5 - static_cast<double>(half) * y * y));
    return y;
}
