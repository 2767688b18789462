/*
 * Builds rotation, scale and frame matrices, and inverts, tests and repairs them. Vectors multiply
 * from the left, so a transform applied later stands on the right, which is how the in-place
 * rotations add theirs. The frames made from a single direction share BasisFromAxis and differ in
 * the row they fix and the axes they cross with.
 */
#include "math/Matrix3f.h"

namespace Math
{
Matrix3f Matrix3f::MakeRotationX(float angle)
{
    const float c = Cos(angle), s = Sin(angle);
    // A quarter turn has c = 0 and s = 1, so row 1 becomes (0, 0, 1): Y lands on Z.
    return {{1.0f, 0.0f, 0.0f}, {0.0f, c, s}, {0.0f, -s, c}};
}

Matrix3f Matrix3f::MakeRotationY(float angle)
{
    const float c = Cos(angle), s = Sin(angle);
    return {{c, 0.0f, -s}, {0.0f, 1.0f, 0.0f}, {s, 0.0f, c}};
}

Matrix3f Matrix3f::MakeRotationZ(float angle)
{
    const float c = Cos(angle), s = Sin(angle);
    return {{c, s, 0.0f}, {-s, c, 0.0f}, {0.0f, 0.0f, 1.0f}};
}

Matrix3f Matrix3f::MakeRotationAxis(const Vector3f& axis, float angle)
{
    const float c = Cos(angle), s = Sin(angle), t = 1.0f - c;
    const float x = axis.x, y = axis.y, z = axis.z;
    // For the axis (0, 0, 1) this reduces to the rows of MakeRotationZ. An axis of another length
    // would not give a rotation.
    return {{t * x * x + c, t * x * y + s * z, t * x * z - s * y},
            {t * x * y - s * z, t * y * y + c, t * y * z + s * x},
            {t * x * z + s * y, t * y * z - s * x, t * z * z + c}};
}

Matrix3f Matrix3f::MakeScale(const Vector3f& s)
{
    return {{s.x, 0.0f, 0.0f}, {0.0f, s.y, 0.0f}, {0.0f, 0.0f, s.z}};
}

void Matrix3f::RotateX(float angle)
{
    *this *= MakeRotationX(angle);
}
void Matrix3f::RotateY(float angle)
{
    *this *= MakeRotationY(angle);
}
void Matrix3f::RotateZ(float angle)
{
    *this *= MakeRotationZ(angle);
}

void Matrix3f::Transpose()
{
    *this = Matrix3f({row[0].x, row[1].x, row[2].x}, {row[0].y, row[1].y, row[2].y},
                     {row[0].z, row[1].z, row[2].z});
}

float Matrix3f::Determinant() const
{
    const Vector3f &a = row[0], &b = row[1], &c = row[2];
    return a.x * (c.z * b.y - c.y * b.z) - a.y * (c.z * b.x - c.x * b.z) + a.z * (c.y * b.x - c.x * b.y);
}

Matrix3f& Matrix3f::Invert()
{
    // These are copies, not references: each row of the inverse needs elements of the original
    // rows that earlier assignments overwrite.
    const Vector3f a = row[0], b = row[1], c = row[2];
    const float inv = 1.0f / Determinant();
    // Read by columns, the adjugate is b x c, c x a and a x b.
    row[0] = Vector3f(b.y * c.z - b.z * c.y, a.z * c.y - a.y * c.z, a.y * b.z - a.z * b.y) * inv;
    row[1] = Vector3f(b.z * c.x - b.x * c.z, a.x * c.z - a.z * c.x, a.z * b.x - a.x * b.z) * inv;
    row[2] = Vector3f(b.x * c.y - b.y * c.x, a.y * c.x - a.x * c.y, a.x * b.y - a.y * b.x) * inv;
    return *this;
}

bool Matrix3f::IsRotation() const
{
    // For unit rows the triple product reaches 1 only if they are mutually perpendicular and
    // right-handed; a mirrored frame gives -1.
    return row[0].IsNormalized() && row[1].IsNormalized() && row[2].IsNormalized() &&
           std::fabs(Dot(row[2], Cross(row[0], row[1])) - 1.0f) <= UnitTolerance;
}

void Matrix3f::Orthonormalize()
{
    row[1].Normalize();
    // The old row 2 is never read. Crossing row 1 with c gives back row 0 less its part along row
    // 1, so row 0 must not be parallel to row 1.
    const Vector3f c = Cross(row[0], row[1]);
    row[2] = c.GetNormalized();
    row[0] = Cross(row[1], c).GetNormalized();
}

namespace
{
// Both frame builders: the normalised direction becomes row `main` (a zero direction stands for the
// reference axis itself); row `a` is taken across the reference axis, unless the direction lies
// within about 25 degrees of it, when row `b` is taken across the alternative axis instead.
Matrix3f& BasisFromAxis(Matrix3f& out, const Vector3f& dir, u32 main, u32 a, u32 b, const Vector3f& reference,
                        const Vector3f& alternative)
{
    const Vector3f axis = dir == Vector3f::Zero() ? reference : dir.GetNormalized();
    const float d = Dot(axis, reference);
    out.row[main] = axis;
    // The two branches can turn the frame differently about the direction, so the other rows may
    // jump as a direction crosses this limit.
    if (d >= -0.9f && d <= 0.9f)
    {
        out.row[a] = Cross(axis, reference).Normalize();
        out.row[b] = Cross(out.row[a], axis);
    }
    else
    {
        // The operand order keeps the frame right-handed. The reference axis itself gives the
        // identity: with main = 2, row 0 = Y x Z = X and row 1 = Z x X = Y.
        out.row[b] = Cross(alternative, axis).Normalize();
        out.row[a] = Cross(axis, out.row[b]);
    }
    return out;
}
} // namespace

Matrix3f& Matrix3f::BasisFromYAxis(Matrix3f& out, const Vector3f& dir)
{
    return BasisFromAxis(out, dir, 1, 0, 2, Vector3f::UnitY(), Vector3f::UnitX());
}

Matrix3f& Matrix3f::BasisFromZAxis(Matrix3f& out, const Vector3f& dir)
{
    return BasisFromAxis(out, dir, 2, 1, 0, Vector3f::UnitZ(), Vector3f::UnitY());
}

Matrix3f& Matrix3f::LookAt(Matrix3f& out, const Vector3f& from, const Vector3f& to, const Vector3f& up)
{
    const Vector3f forward = (to - from).GetNormalized();
    const Vector3f right = Cross(up, forward).GetNormalized();
    out = Matrix3f(right, Cross(forward, right), forward);
    return out;
}
} // namespace Math
