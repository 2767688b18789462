#pragma once
// 3x3 row-major matrix, element (r, c) at index 3r + c; the rows are the images of the unit axes.
#include "math/Quatf.h"

namespace Math
{
struct Matrix3f
{
    Vector3f row[3];

    Matrix3f() = default;
    constexpr Matrix3f(const Vector3f& row0, const Vector3f& row1, const Vector3f& row2)
        : row{row0, row1, row2}
    {
    }

    static const Matrix3f& Identity();
    // A positive angle turns Y toward Z (about X), Z toward X (about Y), X toward Y (about Z).
    static Matrix3f MakeRotationX(float angle);
    static Matrix3f MakeRotationY(float angle);
    static Matrix3f MakeRotationZ(float angle);
    // The axis is taken as unit length.
    static Matrix3f MakeRotationAxis(const Vector3f& axis, float angle);
    static Matrix3f MakeScale(const Vector3f& s);
    static Matrix3f& FromQuatf(Matrix3f& out, const Quatf& q);

    Vector3f& operator[](u32 i)
    {
        dbAssert(i < 3);
        return row[i < 3 ? i : 2];
    }
    const Vector3f& operator[](u32 i) const
    {
        dbAssert(i < 3);
        return row[i < 3 ? i : 2];
    }

    Matrix3f& operator*=(const Matrix3f& m); // this = this x m
    Matrix3f& operator*=(float s);

    // this = this x rotation
    void RotateX(float angle);
    void RotateY(float angle);
    void RotateZ(float angle);

    void Transpose();
    float Determinant() const;
    // Adjugate over the determinant; a singular matrix gives infinities and NaNs.
    Matrix3f& Invert();
    bool IsRotation() const;
    // Keeps the direction of row 1 and rebuilds the other two around it.
    void Orthonormalize();

    // Orthonormal bases whose row 1 (row 2) is the normalised direction.
    static Matrix3f& BasisFromYAxis(Matrix3f& out, const Vector3f& dir);
    static Matrix3f& BasisFromZAxis(Matrix3f& out, const Vector3f& dir);
    // Rows right, up, forward looking from one point to another; no degenerate handling.
    static Matrix3f& LookAt(Matrix3f& out, const Vector3f& from, const Vector3f& to, const Vector3f& up);
};
static_assert(sizeof(Matrix3f) == 36 && std::is_trivially_copyable_v<Matrix3f>);

namespace detail
{
// v x (rows as a 3x3 matrix): x' = r0.x x + r1.x y + r2.x z, in that order.
inline Vector3f RowTimes(const Vector3f& v, const Vector3f& r0, const Vector3f& r1, const Vector3f& r2)
{
    return {v.x * r0.x + v.y * r1.x + v.z * r2.x, v.x * r0.y + v.y * r1.y + v.z * r2.y,
            v.x * r0.z + v.y * r1.z + v.z * r2.z};
}

// The rotation rows of a unit quaternion, shared by all three matrix types.
inline void RotationRowsFromQuat(const Quatf& q, Vector3f& r0, Vector3f& r1, Vector3f& r2)
{
    const float x2 = 2.0f * q.x * q.x, y2 = 2.0f * q.y * q.y, z2 = 2.0f * q.z * q.z;
    const float xy = 2.0f * q.x * q.y, xz = 2.0f * q.x * q.z, yz = 2.0f * q.y * q.z;
    const float wx = 2.0f * q.w * q.x, wy = 2.0f * q.w * q.y, wz = 2.0f * q.w * q.z;
    r0 = Vector3f(1.0f - y2 - z2, xy + wz, xz - wy);
    r1 = Vector3f(xy - wz, 1.0f - x2 - z2, yz + wx);
    r2 = Vector3f(xz + wy, yz - wx, 1.0f - x2 - y2);
}
} // namespace detail

inline const Matrix3f& Matrix3f::Identity()
{
    static const Matrix3f s_value({1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f});
    return s_value;
}

inline Matrix3f& Matrix3f::FromQuatf(Matrix3f& out, const Quatf& q)
{
    detail::RotationRowsFromQuat(q, out.row[0], out.row[1], out.row[2]);
    return out;
}

inline Vector3f& Vector3f::operator*=(const Matrix3f& m)
{
    *this = detail::RowTimes(*this, m.row[0], m.row[1], m.row[2]);
    return *this;
}

inline void Vector3fMulMatrix3f(Vector3f& out, const Vector3f& v, const Matrix3f& m)
{
    out = detail::RowTimes(v, m.row[0], m.row[1], m.row[2]);
}

inline Matrix3f operator*(const Matrix3f& a, const Matrix3f& b)
{
    return {detail::RowTimes(a.row[0], b.row[0], b.row[1], b.row[2]),
            detail::RowTimes(a.row[1], b.row[0], b.row[1], b.row[2]),
            detail::RowTimes(a.row[2], b.row[0], b.row[1], b.row[2])};
}

inline Matrix3f operator*(const Matrix3f& m, float s)
{
    return {m.row[0] * s, m.row[1] * s, m.row[2] * s};
}

inline Matrix3f& Matrix3f::operator*=(const Matrix3f& m)
{
    return *this = *this * m;
}
inline Matrix3f& Matrix3f::operator*=(float s)
{
    return *this = *this * s;
}

inline bool operator==(const Matrix3f& a, const Matrix3f& b)
{
    return a.row[0] == b.row[0] && a.row[1] == b.row[1] && a.row[2] == b.row[2];
}
} // namespace Math
