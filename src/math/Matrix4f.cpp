/*
 * Provides 4x4 scaling, inversion and look-at through the smaller matrices, and a perspective
 * projection without a far plane.
 */
#include "math/Matrix4f.h"

namespace Math
{
void Matrix4f::Scale(const Vector3f& s)
{
    *this = *this * Matrix43f::MakeScale(s);
}

Matrix4f& Matrix4f::InvertAffine()
{
    Matrix3f r = Upper3x3();
    r.Invert();
    *this = Matrix4f(r, -detail::RowTimes(row[3].XYZ(), r.row[0], r.row[1], r.row[2]));
    return *this;
}

Matrix4f& Matrix4f::InvertRotation()
{
    Matrix3f r = Upper3x3();
    r.Invert();
    for (u32 i = 0; i < 3; ++i)
        row[i] = Vector4f(r.row[i], 0.0f);
    return *this;
}

Matrix4f& Matrix4f::LookAt(Matrix4f& out, const Vector3f& eye, const Vector3f& target, const Vector3f& up)
{
    Matrix43f m;
    Matrix43f::LookAt(m, eye, target, up);
    out = detail::Widen(m);
    return out;
}

Matrix4f& Matrix4f::MakePerspective(Matrix4f& out, float fovY, float xScale, float zNear)
{
    const float k = Cos(fovY * 0.5f) / Sin(fovY * 0.5f);
    out = Identity();
    out.row[0].x = k * xScale;
    out.row[1].y = k;
    out.row[2].z = 1.0f;
    out.row[2].w = 1.0f;
    // After the divide by w = z, depth is (z - zNear) / z: with zNear = 1, z = 1 gives 0 and z = 4
    // gives 0.75.
    out.row[3].z = -zNear;
    out.row[3].w = 0.0f;
    return out;
}
} // namespace Math
