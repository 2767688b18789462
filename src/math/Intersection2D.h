#pragma once
// Overlap tests and hit queries in the plane: rectangles, 2D boxes, circles, rays, segments and
// triangles, and the time of contact of two moving circles. Rectangle comparisons are inclusive.
#include "math/MathPrimitives.h"

namespace Intersection
{
bool TestRect2fPoint(const Math::Vector2f& point, const Rect2f& rect);
bool TestRect2iPoint(const Rect2i& rect, s32 x, s32 y);
bool TestRect2fRect2f(const Rect2f& a, const Rect2f& b);
bool TestRect2iRect2i(const Rect2i& a, const Rect2i& b);
// The overlap, which may have zero width; out is left alone when there is none.
bool IntersectRect2f(const Rect2f& a, const Rect2f& b, Rect2f& out);
bool IntersectRect2i(const Rect2i& a, const Rect2i& b, Rect2i& out);

bool TestAABB2fCircle(const AABB2f& box, const Circle2f& circle);
bool TestAABB2fSegment(const AABB2f& box, const Segment2f& segment);
bool TestOBB2fPoint(const OBB2f& box, const Math::Vector2f& point);
bool TestOBB2fSegment(const OBB2f& box, const Segment2f& segment);
bool TestOBB2fOBB2f(const OBB2f& a, const OBB2f& b);
bool TestCircleCircle(const Circle2f& a, const Circle2f& b);
bool TestCirclePoint(const Circle2f& circle, const Math::Vector2f& point);
// Unit direction.
bool TestRay2fCircle(const Ray2f& ray, const Circle2f& circle);
// Within 0.001 of area, so points on an edge pass.
bool TestTriangle2fPoint(const Math::Vector2f& point, const Triangle2f& triangle);
bool TestTriangle2fRect2f(const Rect2f& rect, const Triangle2f& triangle);

// Parallel and collinear segments never intersect here.
bool TestSegment2fSegment2f(const Segment2f& a, const Segment2f& b, float* ta = nullptr, float* tb = nullptr);
bool Segment2fSegment2f(const Segment2f& a, const Segment2f& b, Math::Vector2f& point, float* ta = nullptr);
// t is written whenever the segment is not horizontal; x only when the segment reaches y.
bool Segment2fAtY(const Segment2f& segment, float y, float& x, float& t);
bool Segment2fXAtY(const Segment2f& segment, float y, float& x);
// The infinite line; x is left alone for a horizontal segment.
void Line2fXAtY(const Segment2f& segment, float y, float& x);
// Unit direction: the entry, or the exit when the ray starts inside or on the circle.
bool Ray2fCircle(const Ray2f& ray, const Circle2f& circle, Math::Vector2f& point, float& t);
// The first crossing of the hollow box.
bool Segment2fOBB2f(const Segment2f& segment, const OBB2f& box, Math::Vector2f& point, float* t = nullptr);
// Exit only (quantity 1) from inside, else entry and exit (quantity 2).
bool Ray2fRect2f(const Rect2f& rect, const Ray2f& ray, int& quantity, Math::Vector2f points[2]);
// Times at which the circles, moving at constant velocities, start and stop touching; both 0 when
// they already overlap. Negative times lie in the past.
bool MovingCircles(const Circle2f& a, const Math::Vector2f& velocityA, const Circle2f& b,
                   const Math::Vector2f& velocityB, float& time1, float& time2);
} // namespace Intersection
