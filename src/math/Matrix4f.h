#pragma once
// 4x4 row-major matrix, element (r, c) at index 4r + c, translation in elements 12 to 14: the
// renderer's matrix. Products with a Matrix43f treat it as affine.
#include "math/Matrix43f.h"
#include "math/Vector4f.h"

namespace Math
{
struct Matrix4f
{
    Vector4f row[4];

    Matrix4f() = default;
    constexpr Matrix4f(const Vector4f& row0, const Vector4f& row1, const Vector4f& row2, const Vector4f& row3)
        : row{row0, row1, row2, row3}
    {
    }
    // Column 3 = (0, 0, 0, 1).
    constexpr Matrix4f(const Matrix3f& m, const Vector3f& t)
        : row{{m.row[0], 0.0f}, {m.row[1], 0.0f}, {m.row[2], 0.0f}, {t, 1.0f}}
    {
    }
    Matrix4f(const Quatf& q, const Vector3f& t)
    {
        Matrix3f m;
        *this = Matrix4f(Matrix3f::FromQuatf(m, q), t);
    }

    static const Matrix4f& Identity();
    static Matrix4f MakeRotationX(float angle) { return {Matrix3f::MakeRotationX(angle), Vector3f::Zero()}; }
    static Matrix4f MakeRotationY(float angle) { return {Matrix3f::MakeRotationY(angle), Vector3f::Zero()}; }
    static Matrix4f MakeRotationZ(float angle) { return {Matrix3f::MakeRotationZ(angle), Vector3f::Zero()}; }
    static Matrix4f MakeScale(const Vector3f& s) { return {Matrix3f::MakeScale(s), Vector3f::Zero()}; }
    static Matrix4f MakeTranslation(const Vector3f& t) { return {Matrix3f::Identity(), t}; }

    Vector4f& operator[](u32 i)
    {
        dbAssert(i < 4);
        return row[i < 4 ? i : 3];
    }
    const Vector4f& operator[](u32 i) const
    {
        dbAssert(i < 4);
        return row[i < 4 ? i : 3];
    }

    Matrix4f& operator*=(const Matrix4f& m); // this = this x m, full 4x4

    // this = this x rotation (the first three columns of every row, translation included).
    void RotateX(float angle) { *this *= MakeRotationX(angle); }
    void RotateY(float angle) { *this *= MakeRotationY(angle); }
    void RotateZ(float angle) { *this *= MakeRotationZ(angle); }
    // this = this x diag(s) as an affine product: column 3 becomes (0, 0, 0, 1).
    void Scale(const Vector3f& s);
    void SetAffineColumn()
    {
        row[0].w = row[1].w = row[2].w = 0.0f;
        row[3].w = 1.0f;
    }

    float Determinant3x3() const { return Upper3x3().Determinant(); }
    // The 3x3 by cofactors, translation = -(t x inverse), column 3 = (0, 0, 0, 1).
    Matrix4f& InvertAffine();
    // Inverts the upper 3x3 in place and clears elements 3, 7 and 11; row 3 is left as it was.
    Matrix4f& InvertRotation();
    bool IsRotation() const { return Upper3x3().IsRotation(); }

    Matrix3f Upper3x3() const { return {row[0].XYZ(), row[1].XYZ(), row[2].XYZ()}; }

    // Matrix43f::LookAt widened with column 3 = (0, 0, 0, 1).
    static Matrix4f& LookAt(Matrix4f& out, const Vector3f& eye, const Vector3f& target, const Vector3f& up);
    // Clip w = z and clip z = z - zNear: depth runs from 0 at the near plane toward 1 at infinity.
    static Matrix4f& MakePerspective(Matrix4f& out, float fovY, float xScale, float zNear);
};
static_assert(sizeof(Matrix4f) == 64 && std::is_trivially_copyable_v<Matrix4f>);

inline const Matrix4f& Matrix4f::Identity()
{
    static const Matrix4f s_value(Matrix3f::Identity(), Vector3f(0.0f, 0.0f, 0.0f));
    return s_value;
}

namespace detail
{
inline Vector4f RowTimes(const Vector4f& v, const Matrix4f& m)
{
    const Vector4f* r = m.row;
    return {v.x * r[0].x + v.y * r[1].x + v.z * r[2].x + v.w * r[3].x,
            v.x * r[0].y + v.y * r[1].y + v.z * r[2].y + v.w * r[3].y,
            v.x * r[0].z + v.y * r[1].z + v.z * r[2].z + v.w * r[3].z,
            v.x * r[0].w + v.y * r[1].w + v.z * r[2].w + v.w * r[3].w};
}

} // namespace detail

inline Matrix4f operator*(const Matrix4f& a, const Matrix4f& b)
{
    return {detail::RowTimes(a.row[0], b), detail::RowTimes(a.row[1], b), detail::RowTimes(a.row[2], b),
            detail::RowTimes(a.row[3], b)};
}

inline Matrix4f& Matrix4f::operator*=(const Matrix4f& m)
{
    return *this = *this * m;
}

inline Matrix43f Matrix43f::FromMatrix4f(const Matrix4f& m)
{
    return FromRows(m.row[0].XYZ(), m.row[1].XYZ(), m.row[2].XYZ(), m.row[3].XYZ());
}

namespace detail
{
// Column 3 = (0, 0, 0, 1).
inline Matrix4f Widen(const Matrix43f& m)
{
    return {Matrix3f(m.row[0], m.row[1], m.row[2]), m.row[3]};
}
} // namespace detail

// Affine: the left matrix's column 3 is ignored and the result's is (0, 0, 0, 1).
inline Matrix4f operator*(const Matrix4f& a, const Matrix43f& b)
{
    return detail::Widen(Matrix43f::FromMatrix4f(a) * b);
}

// 3x3 = a.b(3x3), translation = a.t x b(3x3) + b's row 3, column 3 = (0, 0, 0, 1).
inline Matrix4f operator*(const Matrix43f& a, const Matrix4f& b)
{
    return detail::Widen(a * Matrix43f::FromMatrix4f(b));
}

// The upper 3x3 of the right matrix.
inline Matrix3f operator*(const Matrix3f& a, const Matrix4f& b)
{
    return a * b.Upper3x3();
}

// Exact, element by element.
inline bool operator==(const Matrix4f& a, const Matrix4f& b)
{
    return a.row[0] == b.row[0] && a.row[1] == b.row[1] && a.row[2] == b.row[2] && a.row[3] == b.row[3];
}
inline bool operator!=(const Matrix4f& a, const Matrix4f& b)
{
    return !(a == b);
}

// The first three columns of all four rows equal the twelve elements exactly.
inline bool operator==(const Matrix4f& a, const Matrix43f& b)
{
    return a.row[0].XYZ() == b.row[0] && a.row[1].XYZ() == b.row[1] && a.row[2].XYZ() == b.row[2] &&
           a.row[3].XYZ() == b.row[3];
}

inline Vector3f& Vector3f::operator*=(const Matrix4f& m)
{
    *this = detail::RowTimes(*this, m.row[0].XYZ(), m.row[1].XYZ(), m.row[2].XYZ()) + m.row[3].XYZ();
    return *this;
}

inline Vector4f& Vector4f::operator*=(const Matrix4f& m)
{
    *this = detail::RowTimes(*this, m);
    return *this;
}

// A direction: v times the upper-left 3x3, no translation.
inline void Vector3fRotateByMatrix4f(Vector3f& out, const Vector3f& v, const Matrix4f& m)
{
    out = detail::RowTimes(v, m.row[0].XYZ(), m.row[1].XYZ(), m.row[2].XYZ());
}

inline void Matrix3fFromMatrix4f(Matrix3f& out, const Matrix4f& m)
{
    out = m.Upper3x3();
}
} // namespace Math
