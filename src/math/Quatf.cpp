/*
 * Converts the rotation part of a matrix to a quaternion, reducing the larger matrices to their
 * 3x3 first. It expects a pure rotation, as no scale is removed.
 */
#include "math/Quatf.h"

#include "math/Matrix4f.h"

namespace Math
{
Quatf& Quatf::FromMatrix3f(Quatf& out, const Matrix3f& m)
{
    const float m0 = m.row[0].x, m1 = m.row[0].y, m2 = m.row[0].z;
    const float m3 = m.row[1].x, m4 = m.row[1].y, m5 = m.row[1].z;
    const float m6 = m.row[2].x, m7 = m.row[2].y, m8 = m.row[2].z;

    const float trace = m0 + m4 + m8;
    if (trace >= 0.0f)
    {
        // The trace is 4ww - 1, so s = 2w, and m5 - m7 = 4wx times f = 1 / (4w) leaves x. Here s
        // is at least 1, which keeps the division well away from zero.
        const float s = std::sqrt(trace + 1.0f);
        const float f = 0.5f / s;
        out = Quatf((m5 - m7) * f, (m6 - m2) * f, (m1 - m3) * f, 0.5f * s);
        return out;
    }

    // The largest diagonal element gives the best-conditioned square root.
    const u32 choice = m0 >= m4 ? (m0 >= m8 ? 0 : 2) : (m4 >= m8 ? 1 : 2);
    if (choice == 0)
    {
        // Now s = 2x. A half turn about X has the diagonal 1, -1, -1, giving s = 2 and the
        // quaternion (1, 0, 0, 0).
        const float s = std::sqrt(m0 - (m4 + m8) + 1.0f);
        const float f = 0.5f / s;
        out = Quatf(0.5f * s, (m3 + m1) * f, (m6 + m2) * f, (m5 - m7) * f);
    }
    else if (choice == 1)
    {
        const float s = std::sqrt(m4 - (m0 + m8) + 1.0f);
        const float f = 0.5f / s;
        out = Quatf((m3 + m1) * f, 0.5f * s, (m7 + m5) * f, (m6 - m2) * f);
    }
    else
    {
        const float s = std::sqrt(m8 - (m0 + m4) + 1.0f);
        const float f = 0.5f / s;
        out = Quatf((m6 + m2) * f, (m7 + m5) * f, 0.5f * s, (m1 - m3) * f);
    }
    return out;
}

Quatf& Quatf::FromMatrix43f(Quatf& out, const Matrix43f& m)
{
    Matrix3f r;
    Matrix3fFromMatrix43f(r, m);
    return FromMatrix3f(out, r);
}

Quatf& Quatf::FromMatrix4f(Quatf& out, const Matrix4f& m)
{
    return FromMatrix3f(out, m.Upper3x3());
}
} // namespace Math
