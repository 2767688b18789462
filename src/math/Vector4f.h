/*
 * Provides inline arithmetic on four floats, treating w like the other components. What w means is
 * left to the caller, so lengths, dot products and divisions include it.
 */
#pragma once
// Four packed floats: homogeneous points, the rows of a Matrix4f and planes (nx, ny, nz, d).
#include "math/Vector3f.h"

namespace Math
{
struct Vector4f
{
    float x, y, z, w;

    Vector4f() = default;
    constexpr Vector4f(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    // Extends a 3D vector with w: 1 for a point that translation should move, 0 for a direction,
    // or d for a plane.
    constexpr Vector4f(const Vector3f& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

    float& operator[](u32 i)
    {
        dbAssert(i < 4);
        return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w));
    }
    const float& operator[](u32 i) const
    {
        dbAssert(i < 4);
        return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w));
    }

    // The first three components (a plane's normal).
    Vector3f XYZ() const { return {x, y, z}; }

    Vector4f operator-() const { return {-x, -y, -z, -w}; }
    Vector4f& operator+=(const Vector4f& v)
    {
        x += v.x;
        y += v.y;
        z += v.z;
        w += v.w;
        return *this;
    }
    Vector4f& operator-=(const Vector4f& v)
    {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        w -= v.w;
        return *this;
    }
    Vector4f& operator*=(float s)
    {
        x *= s;
        y *= s;
        z *= s;
        w *= s;
        return *this;
    }
    // s is passed by value, so v /= v.w is well defined: (2, 4, 6, 2) becomes (1, 2, 3, 1).
    Vector4f& operator/=(float s) { return *this *= 1.0f / s; }
    // Full row-vector product; defined with Matrix4f.
    Vector4f& operator*=(const Matrix4f& m);

    float LengthSquared() const { return x * x + y * y + z * z + w * w; }
    float Length() const { return std::sqrt(LengthSquared()); }
    // Tests all four components. The plane (0, 0, 1, 5) has a unit normal but a squared length of
    // 26, so it fails; use XYZ() to test a normal.
    bool IsNormalized() const { return std::fabs(LengthSquared() - 1.0f) <= UnitTolerance; }
};
static_assert(sizeof(Vector4f) == 16 && std::is_trivially_copyable_v<Vector4f>);

inline Vector4f operator+(const Vector4f& a, const Vector4f& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
inline Vector4f operator-(const Vector4f& a, const Vector4f& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
inline Vector4f operator*(const Vector4f& v, float s)
{
    return {v.x * s, v.y * s, v.z * s, v.w * s};
}
inline Vector4f operator*(float s, const Vector4f& v)
{
    return {v.x * s, v.y * s, v.z * s, v.w * s};
}
inline Vector4f operator/(const Vector4f& v, float s)
{
    return v * (1.0f / s);
}
inline bool operator==(const Vector4f& a, const Vector4f& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
// For a plane and a point with w = 1 this is n.p + d: (0, 1, 0, -2) with (3, 5, 1, 1) gives 3.
inline float Dot(const Vector4f& a, const Vector4f& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
} // namespace Math
