/*
 * Finds the bounds of vertex arrays and handles 2D directions: angles, rotation, reflection and
 * normalisation. Both bounds overloads share one template and differ only in vector type and
 * starting extremes. The angle functions rest on one clamped dot product and expect unit vectors.
 * With y up, a positive rotation is clockwise, and the side tests use the matching cross product
 * sign.
 */
#include "math/MathLib.h"

#include "math/Vector2f.h"
#include "math/Vector3f.h"

#include <algorithm>

namespace Math
{
const float UnitTolerance = std::sqrt(1e-6f);
const float DegreesPerRadian = 360.0f / TwoPi;
const float RadiansPerDegree = TwoPi / 360.0f;

namespace
{
void Grow(const Vector3f& v, Vector3f& min, Vector3f& max)
{
    min.Min(v);
    max.Max(v);
}

void Grow(const Vector2f& v, Vector2f& min, Vector2f& max)
{
    min.x = v.x < min.x ? v.x : min.x;
    min.y = v.y < min.y ? v.y : min.y;
    max.x = v.x > max.x ? v.x : max.x;
    max.y = v.y > max.y ? v.y : max.y;
}

// A NaN component never replaces a bound: only a smaller or larger value does.
template <class V>
void ComputeBoundsOf(const V* pVerts, u32 numVerts, V& min, V& max, const V& lowest, const V& highest)
{
    dbAssert(pVerts);
    dbAssert(numVerts > 0);
    // Starting inverted lets the first vertex set both bounds; with no vertices they stay
    // inverted, min above max.
    min = highest;
    max = lowest;
    if (pVerts == nullptr)
        return;
    u32 i = 0;
    for (; i + 4 <= numVerts; i += 4)
    {
        Grow(pVerts[i], min, max);
        Grow(pVerts[i + 1], min, max);
        Grow(pVerts[i + 2], min, max);
        Grow(pVerts[i + 3], min, max);
    }
    for (; i < numVerts; ++i)
        Grow(pVerts[i], min, max);
}

constexpr float kFloatMax = 3.4028235e38f;
} // namespace

void ComputeBounds(const Vector3f* pVerts, u32 numVerts, Vector3f& min, Vector3f& max)
{
    ComputeBoundsOf(pVerts, numVerts, min, max, Vector3f(-kFloatMax, -kFloatMax, -kFloatMax),
                    Vector3f(kFloatMax, kFloatMax, kFloatMax));
}

void ComputeBounds(const Vector2f* pVerts, u32 numVerts, Vector2f& min, Vector2f& max)
{
    ComputeBoundsOf(pVerts, numVerts, min, max, Vector2f(-kFloatMax, -kFloatMax),
                    Vector2f(kFloatMax, kFloatMax));
}

float CosAngleBetween(const Vector2f& v1Normalized, const Vector2f& v2Normalized)
{
    dbAssert((v1Normalized.LengthSquared() < 1.05f) && (v1Normalized.LengthSquared() > 0.95f) &&
             (v2Normalized.LengthSquared() < 1.05f) && (v2Normalized.LengthSquared() > 0.95f));
    // Rounding can push the dot product of unit vectors just past 1, where acos would return NaN.
    return std::clamp(Dot(v1Normalized, v2Normalized), -1.0f, 1.0f);
}

float AngleBetween(const Vector2f& a, const Vector2f& b)
{
    return std::acos(CosAngleBetween(a, b));
}

float AngleClockwise(const Vector2f& a, const Vector2f& b)
{
    const float theta = AngleBetween(a, b);
    // The cross product's sign picks the side: from (0, 1) to (1, 0) it is 1, a quarter turn; the
    // reverse gives -1 and three quarters.
    return b.x * a.y - b.y * a.x >= 0.0f ? theta : TwoPi - theta;
}

float AngleCounterClockwise(const Vector2f& a, const Vector2f& b)
{
    return TwoPi - AngleClockwise(a, b);
}

Vector2f Rotate(const Vector2f& v, float c, float s)
{
    return {c * v.x + s * v.y, -s * v.x + c * v.y};
}

Vector2f Rotate(const Vector2f& v, float angle)
{
    return Rotate(v, Cos(angle), Sin(angle));
}

bool RotateTowards(const Vector2f& from, const Vector2f& to, float maxAngle, Vector2f& out)
{
    const float theta = AngleBetween(from, to);
    if (maxAngle < theta)
    {
        // The sign takes the shorter way round; exactly opposite vectors give zero and turn
        // clockwise.
        const float angle = to.x * from.y - to.y * from.x >= 0.0f ? maxAngle : -maxAngle;
        out = Rotate(from, angle);
        return false;
    }
    out = to;
    return true;
}

Vector2f Reflect(const Vector2f& v, const Vector2f& n)
{
    // n must be unit length: v (1, -1) with n (0, 1) gives (1, 1).
    return v - n * (2.0f * Dot(v, n));
}

void SafeNormalize(const Vector2f& in, Vector2f& out)
{
    const float lengthSquared = in.LengthSquared();
    // A length under 0.001 gives (0, 1), which avoids dividing by zero.
    out = lengthSquared < 1e-6f ? Vector2f(0.0f, 1.0f) : in / std::sqrt(lengthSquared);
}
} // namespace Math
