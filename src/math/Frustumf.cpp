/*
 * Turns an apex or origin and four corner points into five planes (normal, d) whose normals point
 * inward. The constructor sets the default planes first and then calls Build, which picks the
 * perspective or the parallel route; both write all five planes, and SetPlanes can later replace
 * them.
 */
#include "math/Frustumf.h"

using Math::Vector3f;
using Math::Vector4f;

namespace
{
Vector4f PlaneThrough(const Vector3f& normal, const Vector3f& point)
{
    // Makes n.p + d zero at the given point: normal (0, 1, 0) through (0, 3, 0) gives d = -3, so
    // height 5 yields +2, the inner side.
    return {normal, -Dot(normal, point)};
}
} // namespace

Frustumf::Frustumf()
{
    for (Vector4f& plane : m_planes)
        plane = Vector4f(0.0f, 1.0f, 0.0f, 0.0f);
}

Frustumf::Frustumf(const Vector3f& origin, const Vector3f corners[4], float near, float far, bool parallel)
    : Frustumf()
{
    Build(origin, corners, near, far, parallel);
}

void Frustumf::Build(const Vector3f& origin, const Vector3f corners[4], float /*near*/, float far,
                     bool parallel)
{
    if (parallel)
        BuildParallel(origin, corners);
    else
        BuildPerspective(origin, corners, far);
}

void Frustumf::SetPlanes(const Vector4f planes[NUM_PLANES], const float offsets[NUM_PLANES])
{
    for (u32 planeIndex = 0; planeIndex < NUM_PLANES; ++planeIndex)
    {
        Vector4f& plane = GetPlane(planeIndex);
        plane = planes[planeIndex];
        // A positive offset moves the plane back against its normal, so the volume grows.
        plane.w += offsets[planeIndex];
    }
}

void Frustumf::BuildPerspective(const Vector3f& apex, const Vector3f corners[4], float far)
{
    Vector3f d[4];
    for (u32 i = 0; i < 4; ++i)
        d[i] = (corners[i] - apex).GetNormalized();
    // Unit directions weigh the same however far away their corners lie.
    const Vector3f sum = d[0] + d[1] + d[2] + d[3];
    const Vector3f mean = sum / sum.Length();

    // With the corners in screen order the normals point inward: right, left, bottom, top.
    m_planes[0] = PlaneThrough(Cross(d[2], d[1]).GetNormalized(), apex);
    m_planes[1] = PlaneThrough(Cross(d[0], d[3]).GetNormalized(), apex);
    m_planes[2] = PlaneThrough(Cross(d[3], d[2]).GetNormalized(), apex);
    m_planes[3] = PlaneThrough(Cross(d[1], d[0]).GetNormalized(), apex);
    m_planes[4] = PlaneThrough(-mean, apex + mean * far);
}

void Frustumf::BuildParallel(const Vector3f& origin, const Vector3f corners[4])
{
    const Vector3f axis =
        Cross((corners[3] - corners[0]).GetNormalized(), (corners[1] - corners[0]).GetNormalized())
            .GetNormalized();
    auto side = [&](u32 from, u32 to)
    {
        const Vector3f edge = (corners[to] - corners[from]).GetNormalized();
        return PlaneThrough(Cross(edge, axis).GetNormalized(), corners[from]);
    };
    m_planes[2] = side(0, 1);
    m_planes[0] = side(1, 2);
    m_planes[3] = side(2, 3);
    m_planes[1] = side(3, 0);
    // Faces back along the axis, so points beyond the origin are outside.
    m_planes[4] = PlaneThrough(-axis, origin);
}
