/*
 * Decides whether flat shapes overlap and finds where or when rays, segments and moving circles
 * hit. Box and triangle tests look for an axis on which the two projections lie apart, and circle
 * tests compare squared lengths to do without a square root. Box hit queries move the line into
 * the box's frame and let ClipToBox narrow a parameter range, which is then turned back into
 * points. No state is kept between calls.
 */
#include "math/Intersection2D.h"

#include "math/Intersection3D.h"
#include "math/MathPrimitivesLib.h"

#include <algorithm>
#include <cfloat>
#include <initializer_list>

using Math::Matrix2f;
using Math::Vector2f;

namespace Intersection
{
namespace
{
template <class Rect, class T> bool RectContains(const Rect& r, T x, T y)
{
    return r.xmin <= x && x <= r.xmax && r.ymin <= y && y <= r.ymax;
}

template <class Rect> bool RectsOverlap(const Rect& a, const Rect& b)
{
    return a.ymin <= b.ymax && a.ymax >= b.ymin && a.xmin <= b.xmax && a.xmax >= b.xmin;
}

template <class Rect> bool RectOverlap(const Rect& a, const Rect& b, Rect& out)
{
    // Built in a local and copied at the end, so a failed call leaves out untouched. The x ranges
    // 0..4 and 4..6 give xmin = xmax = 4, which is accepted as an overlap of zero width.
    Rect r;
    r.xmin = std::max(a.xmin, b.xmin);
    r.xmax = std::min(a.xmax, b.xmax);
    r.ymin = std::max(a.ymin, b.ymin);
    r.ymax = std::min(a.ymax, b.ymax);
    if (r.xmin > r.xmax || r.ymin > r.ymax)
        return false;
    out = r;
    return true;
}

Vector2f Abs(const Vector2f& v)
{
    return {std::fabs(v.x), std::fabs(v.y)};
}

// A vector in a box's axes.
Vector2f InFrame(const Matrix2f& axes, const Vector2f& v)
{
    return {Dot(axes.row[0], v), Dot(axes.row[1], v)};
}

// Half the extent of an oriented box projected on an axis.
float ProjectedRadius(const OBB2f& box, const Vector2f& axis)
{
    const Matrix2f& o = box.GetOrientation();
    return box.GetScale().x * std::fabs(Dot(o.row[0], axis)) +
           box.GetScale().y * std::fabs(Dot(o.row[1], axis));
}

// One bit for each side the point lies strictly beyond; 0 means inside or on the border. A point
// left of the box and above its max.y gives 1 | 8 = 9.
u32 Outcode(const Vector2f& p, const AABB2f& box)
{
    return (p.x < box.min.x ? 1u : 0u) | (p.x > box.max.x ? 2u : 0u) | (p.y < box.min.y ? 4u : 0u) |
           (p.y > box.max.y ? 8u : 0u);
}

// m = centre - origin and b = direction . m of a ray and a circle.
void RayCircleTerms(const Ray2f& ray, const Circle2f& circle, float& m2, float& b)
{
    const Vector2f m = circle.centre - ray.origin;
    m2 = m.LengthSquared();
    b = Dot(ray.direction, m);
}

bool _finite(float f)
{
    return std::isfinite(f);
}
} // namespace

bool TestRect2fPoint(const Vector2f& point, const Rect2f& rect)
{
    return RectContains(rect, point.x, point.y);
}
bool TestRect2iPoint(const Rect2i& rect, s32 x, s32 y)
{
    return RectContains(rect, x, y);
}
bool TestRect2fRect2f(const Rect2f& a, const Rect2f& b)
{
    return RectsOverlap(a, b);
}
bool TestRect2iRect2i(const Rect2i& a, const Rect2i& b)
{
    return RectsOverlap(a, b);
}
bool IntersectRect2f(const Rect2f& a, const Rect2f& b, Rect2f& out)
{
    return RectOverlap(a, b, out);
}
bool IntersectRect2i(const Rect2i& a, const Rect2i& b, Rect2i& out)
{
    return RectOverlap(a, b, out);
}

// Adds up, axis by axis, how far the centre lies outside the box. For a box 0..2 on both axes and
// a centre at (3, 4) the excesses are 1 and 2, so d = 5 and a radius of 2 (squared 4) does not
// reach.
bool TestAABB2fCircle(const AABB2f& box, const Circle2f& circle)
{
    float d = 0.0f;
    for (u32 i = 0; i < 2; ++i)
    {
        const float c = circle.centre[i];
        const float excess = c < box.min[i] ? box.min[i] - c : (c > box.max[i] ? c - box.max[i] : 0.0f);
        d += excess * excess;
    }
    return d <= circle.radius * circle.radius;
}

bool TestAABB2fSegment(const AABB2f& box, const Segment2f& segment)
{
    const u32 startCode = Outcode(segment.start, box);
    const u32 endCode = Outcode(segment.start + segment.delta, box);
    // A shared bit means both ends lie beyond the same side, and so does everything between them.
    if (startCode & endCode)
        return false;
    if (startCode == 0 || endCode == 0)
        return true;
    // Both ends outside on different sides: separating axes x, y and the segment's normal.
    const Vector2f& delta = segment.delta;
    const Vector2f c = (box.min + box.max) * 0.5f;
    const Vector2f e = box.max - c;
    const Vector2f d = c - (segment.start + delta * 0.5f);
    const Vector2f a = Abs(delta);
    // The last test uses the segment's normal without normalizing it, as both sides scale alike.
    // For half extents (1, 1) around the origin and a segment from (0, 3) to (3, 0), the x and y
    // tests pass with 1.5 <= 2.5, but here 9 > 6 shows a miss past the corner.
    return std::fabs(d.x) <= e.x + 0.5f * a.x && std::fabs(d.y) <= e.y + 0.5f * a.y &&
           std::fabs(delta.y * d.x - delta.x * d.y) <= e.x * a.y + e.y * a.x;
}

bool TestOBB2fPoint(const OBB2f& box, const Vector2f& point)
{
    // In the box's own axes the test becomes a plain comparison with the half extents.
    const Vector2f d = InFrame(box.GetOrientation(), point - box.GetCentre());
    return std::fabs(d.x) <= box.GetScale().x && std::fabs(d.y) <= box.GetScale().y;
}

bool TestOBB2fSegment(const OBB2f& box, const Segment2f& segment)
{
    const Vector2f half = segment.delta * 0.5f;
    const Vector2f mid = segment.start + half - box.GetCentre();
    const Matrix2f& axes = box.GetOrientation();
    const Vector2f& s = box.GetScale();
    // Along each box axis the segment reaches half its projected length to either side of its
    // midpoint.
    for (u32 i = 0; i < 2; ++i)
        if (std::fabs(Dot(axes.row[i], mid)) > s[i] + std::fabs(Dot(axes.row[i], half)))
            return false;
    // On the segment's normal the segment is a single point.
    const Vector2f n(segment.delta.y, -segment.delta.x);
    // The normal keeps the segment's length, which scales both sides equally. For a segment of
    // zero length both sides are 0 and the two box axes above have already decided.
    return std::fabs(Dot(n, mid)) <= ProjectedRadius(box, n);
}

bool TestOBB2fOBB2f(const OBB2f& a, const OBB2f& b)
{
    const Vector2f t = b.GetCentre() - a.GetCentre();
    // In the plane two rectangles are apart only if they are apart along one of their edge
    // directions, so these four axes are enough. The strict comparison lets touching boxes count
    // as overlapping.
    for (const Vector2f& axis : {a.GetOrientation().row[0], a.GetOrientation().row[1],
                                 b.GetOrientation().row[0], b.GetOrientation().row[1]})
        if (std::fabs(Dot(t, axis)) > ProjectedRadius(a, axis) + ProjectedRadius(b, axis))
            return false;
    return true;
}

bool TestCircleCircle(const Circle2f& a, const Circle2f& b)
{
    const float r = a.radius + b.radius;
    return (a.centre - b.centre).LengthSquared() <= r * r;
}

bool TestCirclePoint(const Circle2f& circle, const Vector2f& point)
{
    return (point - circle.centre).LengthSquared() <= circle.radius * circle.radius;
}

bool TestRay2fCircle(const Ray2f& ray, const Circle2f& circle)
{
    float m2, b;
    RayCircleTerms(ray, circle, m2, b);
    const float r2 = circle.radius * circle.radius;
    // Needs a circle centre ahead of the origin, or an origin inside or on the circle. With a unit
    // direction m2 - b * b is the squared distance from the centre to the line: m = (3, 1) along
    // (1, 0) gives 10 - 9 = 1, so radius 1 just touches.
    if (b >= 0.0f || r2 >= m2)
        return m2 - b * b <= r2;
    return false;
}

bool TestTriangle2fPoint(const Vector2f& point, const Triangle2f& triangle)
{
    using MathPrimitivesLib::TriangleArea;
    const Vector2f a = triangle.origin, b = a + triangle.edge0, c = a + triangle.edge1;
    // The point forms three triangles with the edges. Their areas add up to the whole when it is
    // inside and to more when it is outside, which holds only for areas without sign. The
    // tolerance is absolute and does not scale with the triangle.
    return TriangleArea(point, b, c) + TriangleArea(point, a, b) + TriangleArea(point, c, a) <=
           TriangleArea(a, b, c) + 0.001f;
}

bool TestTriangle2fRect2f(const Rect2f& rect, const Triangle2f& triangle)
{
    const Vector2f t[3] = {triangle.origin, triangle.origin + triangle.edge0,
                           triangle.origin + triangle.edge1};
    // The rectangle's own axes come first, as they need only minima and maxima of the corners.
    if (std::min({t[0].x, t[1].x, t[2].x}) > rect.xmax || std::max({t[0].x, t[1].x, t[2].x}) < rect.xmin ||
        std::min({t[0].y, t[1].y, t[2].y}) > rect.ymax || std::max({t[0].y, t[1].y, t[2].y}) < rect.ymin)
        return false;

    const Vector2f r[4] = {
        {rect.xmin, rect.ymin}, {rect.xmax, rect.ymin}, {rect.xmax, rect.ymax}, {rect.xmin, rect.ymax}};
    const Vector2f edges[3] = {t[1] - t[0], t[2] - t[1], t[2] - t[0]};
    // The remaining candidate axes are the edge normals. The sign of an edge does not matter,
    // since both shapes are projected on the same normal.
    for (const Vector2f& e : edges)
    {
        const Vector2f n = Vector2f(-e.y, e.x) / e.Length();
        float tmin = FLT_MAX, tmax = -FLT_MAX, rmin = FLT_MAX, rmax = -FLT_MAX;
        for (const Vector2f& p : t)
        {
            tmin = std::min(tmin, Dot(n, p));
            tmax = std::max(tmax, Dot(n, p));
        }
        for (const Vector2f& p : r)
        {
            rmin = std::min(rmin, Dot(n, p));
            rmax = std::max(rmax, Dot(n, p));
        }
        if (tmax < rmin || rmax < tmin)
            return false;
    }
    return true;
}

bool TestSegment2fSegment2f(const Segment2f& a, const Segment2f& b, float* ta, float* tb)
{
    // The cross product of the deltas is 0 for parallel segments. The negated comparison also
    // turns away NaN.
    const float den = a.delta.x * b.delta.y - a.delta.y * b.delta.x;
    if (!(std::fabs(den) > 0.0f))
        return false;
    const Vector2f w = a.start - b.start;
    // Solves a.start + sa * a.delta = b.start + sb * b.delta. With a from (0, 0) by (4, 0) and b
    // from (1, -1) by (0, 2), den = 8 and w = (-1, 1), so sa = 2 / 8 = 0.25, sb = 4 / 8 = 0.5 and
    // both give (1, 0).
    const float sa = (b.delta.x * w.y - b.delta.y * w.x) / den;
    const float sb = (a.delta.x * w.y - a.delta.y * w.x) / den;
    if (!(sa >= 0.0f && sa <= 1.0f && sb >= 0.0f && sb <= 1.0f))
        return false;
    if (ta)
        *ta = sa;
    if (tb)
        *tb = sb;
    return true;
}

bool Segment2fSegment2f(const Segment2f& a, const Segment2f& b, Vector2f& point, float* ta)
{
    // A local receives the parameter because the point needs it even when the caller passes no ta.
    float t = 0.0f;
    if (!TestSegment2fSegment2f(a, b, &t, nullptr))
        return false;
    point = a.start + a.delta * t;
    if (ta)
        *ta = t;
    return true;
}

bool Segment2fAtY(const Segment2f& segment, float y, float& x, float& t)
{
    if (segment.delta.y == 0.0f)
        return false;
    t = (y - segment.start.y) / segment.delta.y;
    if (!(t >= 0.0f && t <= 1.0f))
        return false;
    x = segment.start.x + t * segment.delta.x;
    return true;
}

bool Segment2fXAtY(const Segment2f& segment, float y, float& x)
{
    if (segment.delta.y == 0.0f)
        return false;
    const float t = (y - segment.start.y) / segment.delta.y;
    // With t already known to be non-negative, t * t <= 1 is the same condition as t <= 1.
    if (!(t >= 0.0f && t * t <= 1.0f))
        return false;
    x = segment.start.x + t * segment.delta.x;
    return true;
}

void Line2fXAtY(const Segment2f& segment, float y, float& x)
{
    if (segment.delta.y != 0.0f)
        x = segment.start.x + (y - segment.start.y) / segment.delta.y * segment.delta.x;
}

bool Ray2fCircle(const Ray2f& ray, const Circle2f& circle, Vector2f& point, float& t)
{
    float m2, b;
    RayCircleTerms(ray, circle, m2, b);
    const float r2 = circle.radius * circle.radius;
    // A miss is either a circle behind an outside origin or a line that passes the centre at more
    // than the radius.
    if ((b < 0.0f && r2 < m2) || r2 < m2 - b * b)
        return false;
    const float s = std::sqrt(r2 - m2 + b * b);
    // b is the distance to the point nearest the centre and s half the chord. For radius 2 along
    // (1, 0), a centre 5 ahead gives 5 - 2 = 3, the entry; a centre 1 ahead has the origin inside
    // and gives 1 + 2 = 3, the exit.
    t = r2 >= m2 ? b + s : b - s;
    point = ray.origin + ray.direction * t;
    return true;
}

bool Segment2fOBB2f(const Segment2f& segment, const OBB2f& box, Vector2f& point, float* t)
{
    const Matrix2f& axes = box.GetOrientation();
    float t0 = 0.0f, t1 = 1.0f;
    // Moving and rotating the segment does not change its parameters, so t0 and t1 also hold for
    // the original segment. With solid false a segment wholly inside the box clips nothing and
    // counts as a miss.
    if (!ClipToBox(InFrame(axes, segment.start - box.GetCentre()), InFrame(axes, segment.delta),
                   box.GetScale(), t0, t1, false))
        return false;
    // A raised t0 is the entry; otherwise the segment starts inside and the lowered t1 is the
    // exit.
    const float hit = t0 > 0.0f ? t0 : (t1 < 1.0f ? t1 : 0.0f);
    point = segment.start + segment.delta * hit;
    if (t)
        *t = hit;
    return true;
}

bool Ray2fRect2f(const Rect2f& rect, const Ray2f& ray, int& quantity, Vector2f points[2])
{
    const Vector2f centre((rect.xmin + rect.xmax) * 0.5f, (rect.ymin + rect.ymax) * 0.5f);
    const Vector2f half((rect.xmax - rect.xmin) * 0.5f, (rect.ymax - rect.ymin) * 0.5f);
    float t0 = 0.0f, t1 = FLT_MAX;
    if (!ClipToBox(ray.origin - centre, ray.direction, half, t0, t1, false))
    {
        quantity = 0;
        return false;
    }
    // t0 still at 0 means that the ray starts inside or on the border; points[1] is then left
    // unwritten.
    if (t0 <= 0.0f)
    {
        quantity = 1;
        points[0] = ray.origin + ray.direction * t1;
    }
    else
    {
        quantity = 2;
        points[0] = ray.origin + ray.direction * t0;
        points[1] = ray.origin + ray.direction * t1;
    }
    return true;
}

bool MovingCircles(const Circle2f& a, const Vector2f& velocityA, const Circle2f& b, const Vector2f& velocityB,
                   float& time1, float& time2)
{
    const Vector2f p = b.centre - a.centre;
    const Vector2f v = velocityB - velocityA;
    const float r = a.radius + b.radius;
    // The gap p + v * t has length r at the roots of qa * t^2 + qb * t + qc. For p = (10, 0), v =
    // (-2, 0) and r = 2 these are 4, -40 and 96, the discriminant is 64, and the circles touch at
    // times 4 and 6.
    const float qa = v.LengthSquared();
    const float qb = 2.0f * Dot(p, v);
    const float qc = p.LengthSquared() - r * r;
    if (qc <= 0.0f)
    {
        time1 = time2 = 0.0f;
        return true;
    }
    const float discriminant = qb * qb - 4.0f * qa * qc;
    // No relative motion leaves nothing to solve, and a graze with a discriminant under 1e-6
    // counts as no contact.
    if (!(discriminant >= 1e-6f && qa >= 1e-6f))
        return false;
    const float root = std::sqrt(discriminant);
    time1 = (root - qb) * 0.5f / qa;
    time2 = (-qb - root) * 0.5f / qa;
    if (time2 < time1)
        std::swap(time1, time2);
    dbAssert(_finite(time1) && _finite(time2));
    return true;
}
} // namespace Intersection
