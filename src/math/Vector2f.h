#pragma once
// Two packed floats: 2D points, directions and the rows of a Matrix2f.
#include "math/MathLib.h"

#include <type_traits>

namespace Math
{
struct Vector2f
{
    float x, y;

    Vector2f() = default;
    constexpr Vector2f(float x_, float y_) : x(x_), y(y_) {}

    float& operator[](u32 i)
    {
        dbAssert(i < 2);
        return i == 0 ? x : y;
    }
    const float& operator[](u32 i) const
    {
        dbAssert(i < 2);
        return i == 0 ? x : y;
    }

    Vector2f operator-() const { return {-x, -y}; }
    Vector2f& operator+=(const Vector2f& v)
    {
        x += v.x;
        y += v.y;
        return *this;
    }
    Vector2f& operator-=(const Vector2f& v)
    {
        x -= v.x;
        y -= v.y;
        return *this;
    }
    Vector2f& operator*=(float s)
    {
        x *= s;
        y *= s;
        return *this;
    }
    Vector2f& operator/=(float s) { return *this *= 1.0f / s; }

    float LengthSquared() const { return x * x + y * y; }
    float Length() const { return std::sqrt(LengthSquared()); }
    // No zero test: a zero vector becomes NaN.
    Vector2f& Normalize() { return *this *= 1.0f / Length(); }
    Vector2f Perpendicular() const { return {y, -x}; }
    bool IsNormalized() const { return std::fabs(LengthSquared() - 1.0f) <= UnitTolerance; }
};
static_assert(sizeof(Vector2f) == 8 && std::is_trivially_copyable_v<Vector2f>);

inline Vector2f operator+(const Vector2f& a, const Vector2f& b)
{
    return {a.x + b.x, a.y + b.y};
}
inline Vector2f operator-(const Vector2f& a, const Vector2f& b)
{
    return {a.x - b.x, a.y - b.y};
}
inline Vector2f operator*(const Vector2f& v, float s)
{
    return {v.x * s, v.y * s};
}
inline Vector2f operator*(float s, const Vector2f& v)
{
    return {v.x * s, v.y * s};
}
inline Vector2f operator/(const Vector2f& v, float s)
{
    return v * (1.0f / s);
}
inline bool operator==(const Vector2f& a, const Vector2f& b)
{
    return a.x == b.x && a.y == b.y;
}
inline float Dot(const Vector2f& a, const Vector2f& b)
{
    return a.x * b.x + a.y * b.y;
}

void ComputeBounds(const Vector2f* pVerts, u32 numVerts, Vector2f& min, Vector2f& max);

// Angles between unit vectors; clockwise is the turn from +x towards -y.
float CosAngleBetween(const Vector2f& v1Normalized, const Vector2f& v2Normalized);
float AngleBetween(const Vector2f& a, const Vector2f& b);
float AngleClockwise(const Vector2f& a, const Vector2f& b);
float AngleCounterClockwise(const Vector2f& a, const Vector2f& b);
Vector2f Rotate(const Vector2f& v, float angle);
Vector2f Rotate(const Vector2f& v, float c, float s);
// Turns from towards to by at most maxAngle; true when to was reached.
bool RotateTowards(const Vector2f& from, const Vector2f& to, float maxAngle, Vector2f& out);
Vector2f Reflect(const Vector2f& v, const Vector2f& n);
// (0, 1) for a vector too short to normalise.
void SafeNormalize(const Vector2f& in, Vector2f& out);
} // namespace Math
