#pragma once
// Overlap tests and hit queries between the 3D primitives. Planes are Vector4f (n, d) with the
// signed distance n.p + d; "in front" is decided by the sign bit, so -0 counts as behind.
#include "math/Frustumf.h"
#include "math/MathPrimitives.h"

namespace Intersection
{
inline bool SignBit(float f)
{
    return std::signbit(f);
}

inline float PlaneDistance(const Math::Vector4f& plane, const Math::Vector3f& point)
{
    return Dot(plane.XYZ(), point) + plane.w;
}

inline bool TestPlanePoint(const Math::Vector4f& plane, const Math::Vector3f& point)
{
    return !SignBit(PlaneDistance(plane, point));
}

// +1 wholly in front, -1 wholly behind, 0 touching or crossing.
inline int WhichSide(const Math::Vector4f& plane, const Spheref& sphere)
{
    const float s = PlaneDistance(plane, sphere.GetCentre());
    const float r = sphere.GetRadius();
    return int(SignBit(r - s)) - int(SignBit(s + r));
}

// The sphere lies wholly on one side; touching or crossing gives false.
inline bool TestPlaneSphereSeparated(const Math::Vector4f& plane, const Spheref& sphere)
{
    const float s = PlaneDistance(plane, sphere.GetCentre());
    const float r = sphere.GetRadius();
    return SignBit(r - s) != SignBit(s + r);
}

// The frustum tests are conservative: an object in front of every plane on its own passes even
// when it lies outside near a corner. They run for every object every frame: no square roots.
inline bool TestFrustumPoint(const Frustumf& frustum, const Math::Vector3f& point)
{
    for (u32 i = 0; i < Frustumf::NUM_PLANES; ++i)
        if (!TestPlanePoint(frustum.GetPlane(i), point))
            return false;
    return true;
}

inline bool TestFrustumSphere(const Frustumf& frustum, const Spheref& sphere)
{
    for (u32 i = 0; i < Frustumf::NUM_PLANES; ++i)
        if (WhichSide(frustum.GetPlane(i), sphere) == -1)
            return false;
    return true;
}

bool TestFrustumAABB(const Frustumf& frustum, const AABBf& box);
// False as well when plane 0's normal is unusable (a component not finite or above 1e7).
bool TestFrustumOBB(const Frustumf& frustum, const OBBf& box);

bool TestAABBAABB(const AABBf& a, const AABBf& b);
bool TestOBBPoint(const OBBf& box, const Math::Vector3f& point);
bool TestOBBOBB(const OBBf& a, const OBBf& b);
bool TestAABBSegment(const AABBf& box, const Segment3f& segment);
bool TestOBBSegment(const OBBf& box, const Segment3f& segment);
bool TestSphereSphere(const Spheref& a, const Spheref& b);
bool TestAABBSphere(const AABBf& box, const Spheref& sphere);
bool TestOBBSphere(const OBBf& box, const Spheref& sphere);
// A ray pointing away from the centre fails even when it starts inside.
bool TestRaySphere(const Ray3f& ray, const Spheref& sphere);
bool TestConeSphere(const Cone3f& cone, const Spheref& sphere);

// Liang-Barsky step: narrows [t0, t1] by den * t >= num; false when it becomes empty.
bool Clip(float den, float num, float& t0, float& t1);
// Clips the line origin + t * direction, given in a box's frame, against the box of half extents e
// (constraints x, then y, then z).
// Unless solid, a line that stays inside (neither end changed) has no crossing and fails.
bool ClipToBox(const Math::Vector3f& origin, const Math::Vector3f& direction, const Math::Vector3f& e,
               float& t0, float& t1, bool solid);
bool ClipToBox(const Math::Vector2f& origin, const Math::Vector2f& direction, const Math::Vector2f& e,
               float& t0, float& t1, bool solid);

// Slab test; the hit point is the entry, or the exit when the ray starts inside.
bool RayOBB(const OBBf& box, const Ray3f& ray, Math::Vector3f& point);
// Crossings of the segment with the box surface: quantity 0, 1 or 2 points; t0 and t1 receive the
// clipped interval. With solid, a segment wholly inside succeeds with no crossing.
bool FindSegmentOBB(const OBBf& box, const Segment3f& segment, int& quantity, Math::Vector3f points[2],
                    float* t0, float* t1, bool solid);
// The hollow box: true when there is at least one crossing.
bool FindSegmentOBB(const OBBf& box, const Segment3f& segment, int& quantity, Math::Vector3f points[2],
                    float* t0 = nullptr, float* t1 = nullptr);
// Distance from the start to the first crossing of the hollow box (0 when the start is inside).
bool SegmentOBBDistance(const OBBf& box, const Segment3f& segment, float& distance);
bool RayPlane(const Math::Vector4f& plane, const Ray3f& ray, Math::Vector3f& point);
bool SegmentPlane(const Math::Vector4f& plane, const Segment3f& segment, Math::Vector3f& point);
bool RayTriangle(const Ray3f& ray, const Triangle3f& triangle, Math::Vector3f& point, float* t = nullptr);
bool SegmentTriangle(const Segment3f& segment, const Triangle3f& triangle, Math::Vector3f& point,
                     float* t = nullptr);
// Only the front face (edge0 x edge1 facing the ray) is hit.
bool RayTriangleFrontFace(const Ray3f& ray, const Triangle3f& triangle, Math::Vector3f& point,
                          float* t = nullptr);
// Unit direction; a ray starting inside hits at its origin (t = 0).
bool RaySphere(const Ray3f& ray, const Spheref& sphere, Math::Vector3f& point, float* t = nullptr);
// Closest points of two infinite lines; false for parallel lines or a zero direction.
bool ClosestPointsLines(const Ray3f& lineA, const Ray3f& lineB, Math::Vector3f& pointA,
                        Math::Vector3f& pointB, float* tA = nullptr, float* tB = nullptr);
// Planes one at a time, the segment not clipped between them.
bool TestFrustumSegment(const Frustumf& frustum, const Segment3f& segment);
// For each plane in order that the segment's end lies behind: the crossing with that plane, when the
// segment crosses it and the crossing lies inside the frustum. Rejected crossings may be left in point.
bool FindFrustumSegment(const Frustumf& frustum, const Segment3f& segment, Math::Vector3f& point);
Math::Vector3f TriangleNormal(const Triangle3f& triangle);
} // namespace Intersection
