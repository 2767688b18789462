/*
 * Builds and takes apart affine transforms and quaternions in which a point is a row vector
 * multiplied from the left. Matrix products run through VectorTransform, which leaves translation
 * out, and the point operator, which adds row 3. The in-place scale and rotate methods build a
 * matrix and multiply by it, so they act on the translation too. DecomposeMatrix strips scale and
 * mirroring from the axis rows before handing them to the Quat constructor, which needs
 * orthonormal rows.
 */
#include "max/Matrix3.h"

#include <cmath>

TimeValue SecToTicks(double seconds)
{
    // Rounds to the nearest tick, so a product just below a whole tick does not lose one as
    // truncation would.
    return TimeValue(std::llround(seconds * TIME_TICKSPERSEC));
}

Matrix3::Matrix3()
{
    IdentityMatrix();
}

Matrix3::Matrix3(const Point3& row0, const Point3& row1, const Point3& row2, const Point3& row3)
    : m_rows{row0, row1, row2, row3}
{
}

Point4 Matrix3::GetColumn(int i) const
{
    return {m_rows[0][i], m_rows[1][i], m_rows[2][i], m_rows[3][i]};
}

void Matrix3::SetColumn(int i, const Point4& c)
{
    for (int r = 0; r < 4; ++r)
        m_rows[r][i] = c[r];
}

void Matrix3::IdentityMatrix()
{
    m_rows[0] = {1, 0, 0};
    m_rows[1] = {0, 1, 0};
    m_rows[2] = {0, 0, 1};
    m_rows[3] = {0, 0, 0};
}

void Matrix3::Zero()
{
    for (Point3& r : m_rows)
        r = {};
}

bool Matrix3::IsIdentity() const
{
    return *this == Matrix3();
}

void Matrix3::NoScale()
{
    for (int i = 0; i < 3; ++i)
        m_rows[i] = m_rows[i].Normalize();
}

void Matrix3::Translate(const Point3& p)
{
    // Same result as multiplying by TransMatrix(p), whose identity axes leave rows 0 to 2
    // unchanged.
    m_rows[3] += p;
}

// Row 3 is scaled as well: a translation of (1, 2, 3) under a scale of 2 becomes (2, 4, 6).
void Matrix3::Scale(const Point3& s)
{
    *this = *this * ScaleMatrix(s);
}

void Matrix3::RotateX(float angle)
{
    *this = *this * RotateXMatrix(angle);
}

void Matrix3::RotateY(float angle)
{
    *this = *this * RotateYMatrix(angle);
}

void Matrix3::RotateZ(float angle)
{
    *this = *this * RotateZMatrix(angle);
}

float Matrix3::Determinant() const
{
    return m_rows[0] % (m_rows[1] ^ m_rows[2]);
}

bool Matrix3::Parity() const
{
    return Determinant() < 0.0f;
}

bool Matrix3::operator==(const Matrix3& b) const
{
    for (int i = 0; i < 4; ++i)
        if (!(m_rows[i] == b.m_rows[i]))
            return false;
    return true;
}

Matrix3 Matrix3::operator*(const Matrix3& b) const
{
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        r.m_rows[i] = VectorTransform(b, m_rows[i]);
    // The translation is a point, so it goes through b's axes and then gains b's own translation;
    // the axis rows above are directions and must not.
    r.m_rows[3] = m_rows[3] * b;
    return r;
}

Point3 VectorTransform(const Matrix3& m, const Point3& v)
{
    return m[0] * v.x + m[1] * v.y + m[2] * v.z;
}

Point3 operator*(const Point3& p, const Matrix3& m)
{
    return VectorTransform(m, p) + m[3];
}

Matrix3 Inverse(const Matrix3& m)
{
    // The inverse of the 3x3 part is the transposed cofactor matrix over the determinant.
    const Point3 c0 = m[1] ^ m[2];
    const Point3 c1 = m[2] ^ m[0];
    const Point3 c2 = m[0] ^ m[1];
    const float det = m[0] % c0;
    Matrix3 r;
    // Checked before the division; the zero matrix returned here sends points to the origin.
    if (det == 0.0f)
    {
        r.Zero();
        return r;
    }
    const float inv = 1.0f / det;
    r[0] = Point3(c0.x, c1.x, c2.x) * inv;
    r[1] = Point3(c0.y, c1.y, c2.y) * inv;
    r[2] = Point3(c0.z, c1.z, c2.z) * inv;
    // Needs rows 0 to 2 of r finished. For a uniform scale of 2 with translation (4, 0, 0), det is
    // 8, the axes become 0.5 and this row becomes (-2, 0, 0).
    r[3] = -VectorTransform(r, m[3]);
    return r;
}

Matrix3 TransMatrix(const Point3& p)
{
    Matrix3 m;
    m.SetTrans(p);
    return m;
}

Matrix3 ScaleMatrix(const Point3& s)
{
    return Matrix3({s.x, 0, 0}, {0, s.y, 0}, {0, 0, s.z}, {0, 0, 0});
}

Matrix3 RotateXMatrix(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return Matrix3({1, 0, 0}, {0, c, s}, {0, -s, c}, {0, 0, 0});
}

Matrix3 RotateYMatrix(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return Matrix3({c, 0, -s}, {0, 1, 0}, {s, 0, c}, {0, 0, 0});
}

Matrix3 RotateZMatrix(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return Matrix3({c, s, 0}, {-s, c, 0}, {0, 0, 1}, {0, 0, 0});
}

Quat::Quat(const Matrix3& m)
{
    // Row i of m is the image of axis i, so element (i, j) of the column-vector rotation is m[j][i].
    const float r00 = m[0].x, r11 = m[1].y, r22 = m[2].z;
    const float trace = r00 + r11 + r22;
    // Each branch divides by four times the component it takes from the diagonal, chosen to keep s
    // well away from 0. A half turn about x has trace -1, so w is 0 and cannot be the divisor; the
    // next branch gives s = 4 and x = 1.
    if (trace > 0.0f)
    {
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        w = 0.25f * s;
        x = (m[1].z - m[2].y) / s;
        y = (m[2].x - m[0].z) / s;
        z = (m[0].y - m[1].x) / s;
    }
    else if (r00 > r11 && r00 > r22)
    {
        const float s = std::sqrt(1.0f + r00 - r11 - r22) * 2.0f;
        w = (m[1].z - m[2].y) / s;
        x = 0.25f * s;
        y = (m[1].x + m[0].y) / s;
        z = (m[2].x + m[0].z) / s;
    }
    else if (r11 > r22)
    {
        const float s = std::sqrt(1.0f + r11 - r00 - r22) * 2.0f;
        w = (m[2].x - m[0].z) / s;
        x = (m[1].x + m[0].y) / s;
        y = 0.25f * s;
        z = (m[2].y + m[1].z) / s;
    }
    else
    {
        const float s = std::sqrt(1.0f + r22 - r00 - r11) * 2.0f;
        w = (m[0].y - m[1].x) / s;
        x = (m[2].x + m[0].z) / s;
        y = (m[2].y + m[1].z) / s;
        z = 0.25f * s;
    }
    *this = Normalize();
}

// Expects a unit quaternion, since nothing here divides by the length. Row 3 is cleared, so a
// translation already in m is lost.
void Quat::MakeMatrix(Matrix3& m) const
{
    const float xx = x * x, yy = y * y, zz = z * z;
    const float xy = x * y, xz = x * z, yz = y * z, wx = w * x, wy = w * y, wz = w * z;
    m[0] = {1 - 2 * (yy + zz), 2 * (xy + wz), 2 * (xz - wy)};
    m[1] = {2 * (xy - wz), 1 - 2 * (xx + zz), 2 * (yz + wx)};
    m[2] = {2 * (xz + wy), 2 * (yz - wx), 1 - 2 * (xx + yy)};
    m[3] = {0, 0, 0};
}

Quat Quat::Normalize() const
{
    const float l = std::sqrt(Dot(*this));
    if (l == 0.0f)
        return Quat();
    return {x / l, y / l, z / l, w / l};
}

Quat Quat::operator*(const Quat& b) const
{
    // Rotating by this, then by b, is the Hamilton product b this.
    const Quat& p = b;
    const Quat& q = *this;
    return {p.w * q.x + q.w * p.x + (p.y * q.z - p.z * q.y), p.w * q.y + q.w * p.y + (p.z * q.x - p.x * q.z),
            p.w * q.z + q.w * p.z + (p.x * q.y - p.y * q.x), p.w * q.w - (p.x * q.x + p.y * q.y + p.z * q.z)};
}

Quat QFromAngAxis(float angle, const Point3& axis)
{
    const Point3 a = axis.Normalize();
    const float s = std::sin(angle * 0.5f);
    return {a.x * s, a.y * s, a.z * s, std::cos(angle * 0.5f)};
}

Quat Slerp(const Quat& a, const Quat& bIn, float u)
{
    Quat b = bIn;
    float d = a.Dot(b);
    // b and -b are the same rotation; flipping the sign picks the shorter arc, so u = 1 may return
    // -b.
    if (d < 0.0f)
    {
        b = -b;
        d = -d;
    }
    float ka = 1.0f - u, kb = u;
    // Nearly equal rotations keep the linear weights, because sin(theta) would be close to 0 as a
    // divisor. At d = 0 and u = 0.5 both weights are sin(45°), about 0.707.
    if (d < 0.9995f)
    {
        const float theta = std::acos(d);
        const float s = std::sin(theta);
        ka = std::sin(ka * theta) / s;
        kb = std::sin(kb * theta) / s;
    }
    return Quat(a.x * ka + b.x * kb, a.y * ka + b.y * kb, a.z * ka + b.z * kb, a.w * ka + b.w * kb)
        .Normalize();
}

Matrix3 QuatToMatrix(const Quat& q)
{
    Matrix3 m;
    q.MakeMatrix(m);
    return m;
}

bool DecomposeMatrix(const Matrix3& m, Point3& translation, Quat& rotation, Point3& scale)
{
    translation = m.GetTrans();
    scale = {m[0].Length(), m[1].Length(), m[2].Length()};
    if (scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f)
    {
        rotation = Quat();
        return false;
    }
    // Dividing row 2 by a negative scale turns a mirrored frame into a proper rotation. A mirror
    // on x alone thus comes back as scale (1, 1, -1) with a half turn about y.
    if (m.Parity())
        scale.z = -scale.z;
    Matrix3 r(m[0] / scale.x, m[1] / scale.y, m[2] / scale.z, {0, 0, 0});
    rotation = Quat(r);
    return true;
}
