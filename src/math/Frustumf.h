#pragma once
// Five planes (nx, ny, nz, d): four sides and a far plane, no near plane. A point p is inside a
// plane when n.p + d >= 0, and inside the frustum when it is inside every plane.
#include "math/Vector4f.h"

class Frustumf
{
public:
    static constexpr u32 NUM_PLANES = 5;

    // Every plane (0, 1, 0, 0).
    Frustumf();
    // Sides through the apex and the four corners (top-left, top-right, bottom-right, bottom-left
    // as seen on screen), the far plane at `far` along the mean direction; or, when parallel, sides
    // through the corners along their common normal and the last plane through `origin`. The near
    // distance is not used.
    Frustumf(const Math::Vector3f& origin, const Math::Vector3f corners[4], float near, float far,
             bool parallel);
    void Build(const Math::Vector3f& origin, const Math::Vector3f corners[4], float near, float far,
               bool parallel);

    Math::Vector4f& GetPlane(u32 planeIndex)
    {
        dbAssert(planeIndex < Frustumf::NUM_PLANES);
        return m_planes[planeIndex < NUM_PLANES ? planeIndex : 0];
    }
    const Math::Vector4f& GetPlane(u32 planeIndex) const
    {
        dbAssert(planeIndex < Frustumf::NUM_PLANES);
        return m_planes[planeIndex < NUM_PLANES ? planeIndex : 0];
    }
    // Copies the planes and adds offsets[i] to plane i's distance.
    void SetPlanes(const Math::Vector4f planes[NUM_PLANES], const float offsets[NUM_PLANES]);

private:
    void BuildPerspective(const Math::Vector3f& apex, const Math::Vector3f corners[4], float far);
    void BuildParallel(const Math::Vector3f& origin, const Math::Vector3f corners[4]);

    Math::Vector4f m_planes[NUM_PLANES];
};
static_assert(sizeof(Frustumf) == 80);
