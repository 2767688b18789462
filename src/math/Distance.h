#pragma once
// Squared distances and closest points between points, segments, triangles and oriented boxes in
// 3D and 2D. Segment points are start + t * delta (t in [0, 1]); triangle points are
// origin + s * edge0 + t * edge1 (s, t >= 0, s + t <= 1). The optional outputs receive the
// parameters of the closest points.
#include "math/MathPrimitives.h"

namespace Intersection
{
float DistSqPointSegment(const Math::Vector3f& point, const Segment3f& segment, float* t = nullptr);
float DistSqPointTriangle(const Math::Vector3f& point, const Triangle3f& triangle, float* s = nullptr,
                          float* t = nullptr);
// A sphere that only touches the triangle gives false.
bool TestSphereTriangle(const Spheref& sphere, const Triangle3f& triangle);
float DistSqSegmentSegment(const Segment3f& a, const Segment3f& b, float* s = nullptr, float* t = nullptr);
float DistSqSegmentTriangle(const Segment3f& segment, const Triangle3f& triangle, float* segmentT = nullptr,
                            float* triangleS = nullptr, float* triangleT = nullptr);
// x, y, z receive the closest point in the box's axes, relative to its centre.
float DistSqPointOBB(const Math::Vector3f& point, const OBBf& box, float* x = nullptr, float* y = nullptr,
                     float* z = nullptr);

void ClosestPointSegment2f(const Segment2f& segment, const Math::Vector2f& point, Math::Vector2f& closest,
                           float* t = nullptr);
float DistSqPointSegment2f(const Segment2f& segment, const Math::Vector2f& point,
                           Math::Vector2f* closest = nullptr, float* t = nullptr);
float DistSqSegment2fSegment2f(const Segment2f& a, const Segment2f& b);
// Measured from boxCentre; the box's own centre is not read.
float DistSqPointOBB2f(const OBB2f& box, const Math::Vector2f& boxCentre, const Math::Vector2f& point);
bool TestOBB2fCircle(const OBB2f& box, const Math::Vector2f& boxCentre, const Math::Vector2f& circleCentre,
                     float radius);
// Positive on the right of the direction of travel.
float SignedDistanceLine2f(const Segment2f& segment, const Math::Vector2f& point);
// 0 for overlapping boxes, else the nearest pair of edges.
float DistSqOBB2fOBB2f(const OBB2f& a, const OBB2f& b);
// The first box as an unchecked record; its scale passes through OBB2f::SetScale.
float DistSqOBB2fOBB2f(const OBB2fRecord& a, const OBB2f& b);
bool TestOBB2fOBB2fWithin(const OBB2f& a, const OBB2f& b, float margin);
} // namespace Intersection
