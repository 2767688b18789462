/*
 * Extends the 3x3 inverse and frame building to transforms with a translation row, with fallback
 * axes for a look-at that has no usable direction.
 */
#include "math/Matrix43f.h"

namespace Math
{
Matrix43f& Matrix43f::Invert()
{
    Matrix3f r(row[0], row[1], row[2]);
    // This comes first because the new translation uses the inverted rows: p' = p x R + t solves
    // to p = (p' - t) x inverse.
    r.Invert();
    *this = Matrix43f(r, detail::RowTimes(-row[3], r.row[0], r.row[1], r.row[2]));
    return *this;
}

Matrix43f& Matrix43f::BasisFromYAxis(Matrix43f& out, const Vector3f& dir)
{
    Matrix3f basis;
    Matrix3f::BasisFromYAxis(basis, dir);
    // Row 3 of out is read here, so it must already hold the translation.
    out = Matrix43f(basis, out.row[3]);
    return out;
}

Matrix43f& Matrix43f::LookAt(Matrix43f& out, const Vector3f& eye, const Vector3f& target, const Vector3f& up)
{
    Vector3f forward = target - eye;
    if (forward.LengthSquared() > 1e-6f)
        forward.Normalize();
    else
        forward = Vector3f::UnitX();

    // An up vector along the view has no cross product with it: take a world axis instead.
    Vector3f upAxis;
    const float d = Dot(forward, up);
    if (d == -1.0f || d == 1.0f)
        upAxis = std::fabs(std::fabs(forward.z) - 1.0f) <= 1e-6f ? Vector3f::UnitY() : Vector3f::UnitZ();
    else
        upAxis = up.GetNormalized();

    const Vector3f right = Cross(upAxis, forward).GetNormalized();
    out = FromRows(right, Cross(forward, right), forward, eye);
    return out;
}
} // namespace Math
