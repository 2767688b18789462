#pragma once
// Affine transform of twelve floats: rows 0 to 2 the rotation and scale (the axes), row 3 the
// translation. The standard object, marker and bone transform; stored as 48 bytes in model files.
#include "math/Matrix3f.h"

namespace Math
{
struct Matrix4f;

struct Matrix43f
{
    Vector3f row[4];

    Matrix43f() = default;
    constexpr Matrix43f(const Matrix3f& m, const Vector3f& t) : row{m.row[0], m.row[1], m.row[2], t} {}

    static const Matrix43f& Identity();
    static Matrix43f FromRows(const Vector3f& row0, const Vector3f& row1, const Vector3f& row2,
                              const Vector3f& t)
    {
        return Matrix43f(Matrix3f(row0, row1, row2), t);
    }
    // Rotations and scale with zero translation; a translation with the identity 3x3.
    static Matrix43f MakeRotationX(float angle) { return {Matrix3f::MakeRotationX(angle), Vector3f::Zero()}; }
    static Matrix43f MakeRotationY(float angle) { return {Matrix3f::MakeRotationY(angle), Vector3f::Zero()}; }
    static Matrix43f MakeRotationZ(float angle) { return {Matrix3f::MakeRotationZ(angle), Vector3f::Zero()}; }
    static Matrix43f MakeScale(const Vector3f& s) { return {Matrix3f::MakeScale(s), Vector3f::Zero()}; }
    static Matrix43f MakeTranslation(const Vector3f& t) { return {Matrix3f::Identity(), t}; }
    static Matrix43f& FromQuatf(Matrix43f& out, const Quatf& q, const Vector3f& t)
    {
        detail::RotationRowsFromQuat(q, out.row[0], out.row[1], out.row[2]);
        out.row[3] = t;
        return out;
    }
    // The first three columns of every row.
    static Matrix43f FromMatrix4f(const Matrix4f& m);
    void SetFromMatrix4f(const Matrix4f& m) { *this = FromMatrix4f(m); }

    Vector3f& operator[](u32 i)
    {
        dbAssert(i < 4);
        return row[i < 4 ? i : 3];
    }
    const Vector3f& operator[](u32 i) const
    {
        dbAssert(i < 4);
        return row[i < 4 ? i : 3];
    }

    const Vector3f& GetTranslation() const { return row[3]; }
    void SetTranslation(const Vector3f& t) { row[3] = t; }

    Matrix43f& operator*=(const Matrix43f& m); // this = this x m

    // this = this x rotation: the translation row is rotated too.
    void RotateX(float angle) { *this *= MakeRotationX(angle); }
    void RotateY(float angle) { *this *= MakeRotationY(angle); }
    void RotateZ(float angle) { *this *= MakeRotationZ(angle); }
    // this = this x diag(s): every row, the translation included.
    void Scale(const Vector3f& s)
    {
        for (Vector3f& r : row)
            r = Vector3f(r.x * s.x, r.y * s.y, r.z * s.z);
    }
    // The same on the axes only; the translation is unchanged.
    void ScaleAxes(const Vector3f& s)
    {
        for (u32 i = 0; i < 3; ++i)
            row[i] = Vector3f(row[i].x * s.x, row[i].y * s.y, row[i].z * s.z);
    }
    // The offset is taken in the matrix's own frame: this = translation(v) x this.
    void Translate(const Vector3f& v) { row[3] = row[3] + detail::RowTimes(v, row[0], row[1], row[2]); }

    // General inverse: the 3x3 by cofactors, translation = -t x inverse.
    Matrix43f& Invert();
    bool IsRotation() const { return Matrix3f(row[0], row[1], row[2]).IsRotation(); }

    // Replaces the 3x3 part; the translation is untouched.
    static Matrix43f& BasisFromYAxis(Matrix43f& out, const Vector3f& dir);
    // Object-to-world frame at eye looking at target: rows right, up, forward, translation eye.
    static Matrix43f& LookAt(Matrix43f& out, const Vector3f& eye, const Vector3f& target, const Vector3f& up);
};
static_assert(sizeof(Matrix43f) == 48 && std::is_trivially_copyable_v<Matrix43f>);

inline const Matrix43f& Matrix43f::Identity()
{
    static const Matrix43f s_value(Matrix3f::Identity(), Vector3f(0.0f, 0.0f, 0.0f));
    return s_value;
}

// a first, then b: 3x3 = a.b, translation = a.t x b(3x3) + b.t.
inline Matrix43f operator*(const Matrix43f& a, const Matrix43f& b)
{
    Matrix43f r;
    for (u32 i = 0; i < 4; ++i)
        r.row[i] = detail::RowTimes(a.row[i], b.row[0], b.row[1], b.row[2]);
    r.row[3] += b.row[3];
    return r;
}

inline Matrix43f& Matrix43f::operator*=(const Matrix43f& m)
{
    return *this = *this * m;
}

inline bool operator==(const Matrix43f& a, const Matrix43f& b)
{
    return a.row[0] == b.row[0] && a.row[1] == b.row[1] && a.row[2] == b.row[2] && a.row[3] == b.row[3];
}

inline bool IsFinite(const Matrix43f& m)
{
    return IsFinite(m.row[0]) && IsFinite(m.row[1]) && IsFinite(m.row[2]) && IsFinite(m.row[3]);
}

inline Vector3f& Vector3f::operator*=(const Matrix43f& m)
{
    *this = detail::RowTimes(*this, m.row[0], m.row[1], m.row[2]) + m.row[3];
    return *this;
}

inline void Matrix3fFromMatrix43f(Matrix3f& out, const Matrix43f& m)
{
    out = Matrix3f(m.row[0], m.row[1], m.row[2]);
}
} // namespace Math
