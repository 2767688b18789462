/*
 * Builds and moves oriented boxes and derives their bounds. Each axis row times its half extent
 * gives an offset; the corners combine these, and the axis-aligned box encloses the corners.
 */
#include "math/MathPrimitives.h"

using Math::Matrix3f;
using Math::Matrix43f;
using Math::Vector3f;

void OBBf::ConstructFromMinMax(const Vector3f& min, const Vector3f& max)
{
    m_centre = (min + max) * 0.5f;
    m_orientation = Matrix3f::Identity();
    SetScale((max - min) * 0.5f);
}

void OBBf::Transform(const Matrix43f& m)
{
    // Points are row vectors, so the box's own matrix stands on the left and m applies after it.
    const Matrix43f r = Matrix43f(m_orientation, m_centre) * m;
    m_orientation = Matrix3f(r.row[0], r.row[1], r.row[2]);
    m_centre = r.row[3];
}

void OBBf::GetCorners(Vector3f out[8]) const
{
    const Vector3f a = m_orientation.row[0] * m_scale.x;
    const Vector3f b = m_orientation.row[1] * m_scale.y;
    const Vector3f c = m_orientation.row[2] * m_scale.z;
    out[0] = m_centre + a + b + c;
    out[1] = m_centre + a + b - c;
    out[2] = m_centre + a - b - c;
    out[3] = m_centre + a - b + c;
    out[4] = m_centre - a + b + c;
    out[5] = m_centre - a + b - c;
    out[6] = m_centre - a - b - c;
    out[7] = m_centre - a - b + c;
}

void OBBf::GetAABB(AABBf& out) const
{
    Vector3f corners[8];
    GetCorners(corners);
    Vector3f min, max;
    Math::ComputeBounds(corners, 8, min, max);
    out = AABBf(min, max);
}

void OBBf::GetBoundingSphere(Spheref& out) const
{
    Vector3f e = m_scale;
    // Rotated, e is one corner's offset from the centre. Only its length counts, so components may
    // turn negative: half extents (1, 2, 2) give radius 3.
    e *= m_orientation;
    out = Spheref(m_centre, Spheref::FromMinMax(m_centre - e, m_centre + e).GetRadius());
}
