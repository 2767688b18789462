/*
 * Provides the inline arithmetic, comparison and length tests for a 3D vector. Vector4f and Quatf
 * build on this type, so their headers include this one. The products with matrices and
 * quaternions are only declared here, because they need the full definition of the other operand,
 * and ComputeBounds is likewise only declared.
 */
#pragma once
// Three packed floats: the common point and direction type, a row vector (v' = v x M).
#include "math/MathLib.h"

#include <type_traits>

namespace Math
{
// Declarations are enough for the reference parameters below. Including Quatf.h here would be
// circular, since it needs the complete Vector3f.
struct Matrix3f;
struct Matrix43f;
struct Matrix4f;
struct Quatf;

struct Vector3f
{
    float x, y, z;

    // A plain "Vector3f v;" leaves the components unset, while "Vector3f v{}" zeroes them.
    Vector3f() = default;
    constexpr Vector3f(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    static const Vector3f& Zero();
    static const Vector3f& UnitX();
    static const Vector3f& UnitY();
    static const Vector3f& UnitZ();

    float& operator[](u32 i)
    {
        dbAssert(i < 3);
        return i == 0 ? x : (i == 1 ? y : z);
    }
    const float& operator[](u32 i) const
    {
        dbAssert(i < 3);
        return i == 0 ? x : (i == 1 ? y : z);
    }

    Vector3f operator-() const { return {-x, -y, -z}; }
    Vector3f& operator+=(const Vector3f& v)
    {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    Vector3f& operator-=(const Vector3f& v)
    {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    Vector3f& operator*=(float s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    // One division and three multiplications, so the last bit can differ from dividing each
    // component. A zero s is not caught: (1, 0, 0) / 0 gives (inf, NaN, NaN).
    Vector3f& operator/=(float s) { return *this *= 1.0f / s; }

    // Defined beside the matrix and quaternion types.
    Vector3f& operator*=(const Matrix3f& m);
    Vector3f& operator*=(const Matrix43f& m); // point: rotation, then translation
    Vector3f& operator*=(const Matrix4f& m);  // point: column 3 ignored
    Vector3f& operator*=(const Quatf& q);     // q v q^-1

    float LengthSquared() const { return x * x + y * y + z * z; }
    float Length() const { return std::sqrt(LengthSquared()); }
    // No zero test: a zero vector becomes NaN.
    Vector3f& Normalize() { return *this *= 1.0f / Length(); }
    Vector3f GetNormalized() const
    {
        Vector3f v = *this;
        return v.Normalize();
    }
    // Works per component: (1, 5, 3) with (2, 4, 3) gives (1, 4, 3). A NaN in v fails the
    // comparison and is ignored, but a NaN already held here stays.
    void Min(const Vector3f& v)
    {
        x = v.x < x ? v.x : x;
        y = v.y < y ? v.y : y;
        z = v.z < z ? v.z : z;
    }
    void Max(const Vector3f& v)
    {
        x = v.x > x ? v.x : x;
        y = v.y > y ? v.y : y;
        z = v.z > z ? v.z : z;
    }
    // Compares the squared length, which saves the square root; the length itself may therefore be
    // off by about half of UnitTolerance. NaN fails.
    bool IsNormalized() const { return std::fabs(LengthSquared() - 1.0f) <= UnitTolerance; }
    // Every component exactly 0 or larger than 1e-18 in magnitude (NaN fails).
    bool HasNoTinyComponent() const
    {
        auto ok = [](float f) { return f == 0.0f || std::fabs(f) > 1e-18f; };
        return ok(x) && ok(y) && ok(z);
    }
};
// Guards the packed 12-byte layout, so that arrays of vectors have no padding and can be copied as
// raw bytes.
static_assert(sizeof(Vector3f) == 12 && std::is_trivially_copyable_v<Vector3f>);

// Being local to the function, the constant can also be used by static initialisers in other
// source files.
inline const Vector3f& Vector3f::Zero()
{
    static const Vector3f s_value(0.0f, 0.0f, 0.0f);
    return s_value;
}
inline const Vector3f& Vector3f::UnitX()
{
    static const Vector3f s_value(1.0f, 0.0f, 0.0f);
    return s_value;
}
inline const Vector3f& Vector3f::UnitY()
{
    static const Vector3f s_value(0.0f, 1.0f, 0.0f);
    return s_value;
}
inline const Vector3f& Vector3f::UnitZ()
{
    static const Vector3f s_value(0.0f, 0.0f, 1.0f);
    return s_value;
}

inline Vector3f operator+(const Vector3f& a, const Vector3f& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vector3f operator-(const Vector3f& a, const Vector3f& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vector3f operator*(const Vector3f& v, float s)
{
    return {v.x * s, v.y * s, v.z * s};
}
inline Vector3f operator*(float s, const Vector3f& v)
{
    return {v.x * s, v.y * s, v.z * s};
}
inline Vector3f operator/(const Vector3f& v, float s)
{
    return v * (1.0f / s);
}
// Exact comparison: a NaN component is never equal.
inline bool operator==(const Vector3f& a, const Vector3f& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline float Dot(const Vector3f& a, const Vector3f& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// UnitX x UnitY is UnitZ. Swapping the operands negates the result, and parallel vectors give
// zero.
inline Vector3f Cross(const Vector3f& a, const Vector3f& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The tolerance applies to each axis separately, so two points accepted as equal can lie further
// apart than eps along a diagonal.
inline bool IsEqual(const Vector3f& a, const Vector3f& b, float eps)
{
    return IsEqual(a.x, b.x, eps) && IsEqual(a.y, b.y, eps) && IsEqual(a.z, b.z, eps);
}

// Every component a finite number.
inline bool IsFinite(const Vector3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

void ComputeBounds(const Vector3f* pVerts, u32 numVerts, Vector3f& min, Vector3f& max);

// result = lhs + (rhs - lhs) * t; the result must not alias an input.
inline void Lerp(Vector3f& result, const Vector3f& lhs, const Vector3f& rhs, float t)
{
    dbAssert(&result != &lhs);
    dbAssert(&result != &rhs);
    // t is not clamped: between 2 and 6, t = 0.5 gives 4 and t = 1.5 extrapolates to 8.
    result = lhs + (rhs - lhs) * t;
}
} // namespace Math
