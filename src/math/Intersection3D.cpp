/*
 * Tests and intersects frusta, boxes, spheres, cones, rays, segments, planes and triangles in
 * space. Oriented boxes are handled by moving the other shape into the box's axes, after which the
 * work is the same as for an aligned box. Hits on boxes by segments go through Clip and ClipToBox,
 * which narrow a range [t0, t1] one face at a time, and triangle hits share LineTriangle, where
 * only the largest allowed t differs between ray and segment. The functions keep no state, so they
 * can be called in any order.
 */
#include "math/Intersection3D.h"

#include <algorithm>
#include <cfloat>
#include <initializer_list>

using Math::Matrix3f;
using Math::Vector3f;
using Math::Vector4f;

namespace Intersection
{
namespace
{
Vector3f Abs(const Vector3f& v)
{
    return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
}

// Offset of a point from the box centre in the box's axes.
Vector3f ToBoxFrame(const OBBf& box, const Vector3f& point)
{
    const Vector3f d = point - box.GetCentre();
    const Matrix3f& axes = box.GetOrientation();
    return {Dot(axes.row[0], d), Dot(axes.row[1], d), Dot(axes.row[2], d)};
}

// Directions are only rotated. Subtracting the centre as well, as ToBoxFrame does for points,
// would bend them.
Vector3f DirectionToBoxFrame(const OBBf& box, const Vector3f& direction)
{
    const Matrix3f& axes = box.GetOrientation();
    return {Dot(axes.row[0], direction), Dot(axes.row[1], direction), Dot(axes.row[2], direction)};
}

// Squared distance from a point, relative to a box centre, to the box of half extents e.
float DistanceSquaredToBox(const Vector3f& p, const Vector3f& e)
{
    float d = 0.0f;
    for (u32 i = 0; i < 3; ++i)
    {
        // Only the part beyond the face counts, and squaring removes its sign. For p = (3, 0, -2)
        // and half extents of 1 the excesses are 2, 0 and -1, so d = 5.
        const float excess = p[i] < -e[i] ? p[i] + e[i] : (p[i] > e[i] ? p[i] - e[i] : 0.0f);
        d += excess * excess;
    }
    return d;
}

// Six bits, one for each face the point lies strictly beyond; 0 means inside or on the surface.
u32 Outcode(const Vector3f& p, const AABBf& box)
{
    return (p.x < box.min.x ? 1u : 0u) | (p.x > box.max.x ? 2u : 0u) | (p.y < box.min.y ? 4u : 0u) |
           (p.y > box.max.y ? 8u : 0u) | (p.z < box.min.z ? 16u : 0u) | (p.z > box.max.z ? 32u : 0u);
}
} // namespace

bool TestFrustumAABB(const Frustumf& frustum, const AABBf& box)
{
    const Vector3f c = (box.min + box.max) * 0.5f;
    const Vector3f e = (box.max - box.min) * 0.5f;
    for (u32 i = 0; i < Frustumf::NUM_PLANES; ++i)
    {
        const Vector4f& plane = frustum.GetPlane(i);
        // Half the box's extent along the normal: (0.6, 0.8, 0) with e = (1, 2, 3) gives 0.6 + 1.6
        // = 2.2. The box is behind the plane only if its centre lies deeper than that.
        const float radius = std::fabs(plane.x * e.x) + std::fabs(plane.y * e.y) + std::fabs(plane.z * e.z);
        if (PlaneDistance(plane, c) < -radius)
            return false;
    }
    // Each plane was tested alone, so a box outside near an edge of the frustum can still pass.
    // True means "not wholly behind one plane".
    return true;
}

bool TestFrustumOBB(const Frustumf& frustum, const OBBf& box)
{
    const Vector4f& plane0 = frustum.GetPlane(0);
    // A normal of plane 0 that is not finite or has a component above 1e7 ends the test with false
    // before the box is looked at.
    for (float n : {plane0.x, plane0.y, plane0.z})
        if (!std::isfinite(n) || n > 1e7f)
            return false;

    const Matrix3f& axes = box.GetOrientation();
    for (u32 i = 0; i < Frustumf::NUM_PLANES; ++i)
    {
        // The corner farthest along the plane's normal.
        const Vector4f& plane = frustum.GetPlane(i);
        const Vector3f n = plane.XYZ();
        Vector3f e = box.GetScale();
        if (Dot(n, axes.row[0]) < 0.0f)
            e.x = -e.x;
        if (Dot(n, axes.row[1]) < 0.0f)
            e.y = -e.y;
        if (Dot(n, axes.row[2]) < 0.0f)
            e.z = -e.z;
        // Turns the corner offset from box axes into world axes, ready to be added to the centre.
        // If even this farthest corner is behind the plane, the whole box is.
        e *= axes;
        if (!TestPlanePoint(plane, box.GetCentre() + e))
            return false;
    }
    return true;
}

bool TestAABBAABB(const AABBf& a, const AABBf& b)
{
    return a.min.x <= b.max.x && a.max.x >= b.min.x && a.min.y <= b.max.y && a.max.y >= b.min.y &&
           a.min.z <= b.max.z && a.max.z >= b.min.z;
}

bool TestOBBPoint(const OBBf& box, const Vector3f& point)
{
    const Vector3f p = ToBoxFrame(box, point);
    const Vector3f& s = box.GetScale();
    return -s.x <= p.x && p.x <= s.x && -s.y <= p.y && p.y <= s.y && -s.z <= p.z && p.z <= s.z;
}

// Separating axis test for two oriented boxes: three face axes of a, three of b and the nine cross
// products between them. One axis with a gap proves the boxes apart; when all fifteen fail they
// overlap. The comparisons are strict, so boxes that just touch count as overlapping.
bool TestOBBOBB(const OBBf& a, const OBBf& b)
{
    const Matrix3f& A = a.GetOrientation();
    const Matrix3f& B = b.GetOrientation();
    const Vector3f& ea = a.GetScale();
    const Vector3f& eb = b.GetScale();

    float R[3][3], absR[3][3];
    for (u32 i = 0; i < 3; ++i)
        for (u32 j = 0; j < 3; ++j)
        {
            // R[i][j] is the cosine between axis i of a and axis j of b. Working in a's frame lets
            // all fifteen tests reuse these nine values.
            R[i][j] = Dot(A.row[i], B.row[j]);
            absR[i][j] = std::fabs(R[i][j]);
        }
    // The centre offset in a's axes.
    const Vector3f t = ToBoxFrame(a, b.GetCentre());

    for (u32 i = 0; i < 3; ++i)
        if (ea[i] + eb[0] * absR[i][0] + eb[1] * absR[i][1] + eb[2] * absR[i][2] < std::fabs(t[i]))
            return false;
    for (u32 j = 0; j < 3; ++j)
    {
        // The centre offset is known in a's axes, so column j of R projects it on axis j of b.
        const float tl = t[0] * R[0][j] + t[1] * R[1][j] + t[2] * R[2][j];
        if (ea[0] * absR[0][j] + ea[1] * absR[1][j] + ea[2] * absR[2][j] + eb[j] < std::fabs(tl))
            return false;
    }
    // a.axis_i x b.axis_j.
    for (u32 i = 0; i < 3; ++i)
    {
        const u32 i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (u32 j = 0; j < 3; ++j)
        {
            const u32 j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            // On the cross axis the box axes that form it contribute nothing, so each radius has
            // two terms instead of three. For exactly parallel axes the cross product vanishes and
            // 0 < 0 separates nothing, which leaves the decision to the other axes.
            const float ra = ea[i1] * absR[i2][j] + ea[i2] * absR[i1][j];
            const float rb = eb[j1] * absR[i][j2] + eb[j2] * absR[i][j1];
            const float tl = t[i2] * R[i1][j] - t[i1] * R[i2][j];
            if (ra + rb < std::fabs(tl))
                return false;
        }
    }
    return true;
}

bool TestAABBSegment(const AABBf& box, const Segment3f& segment)
{
    const u32 startCode = Outcode(segment.start, box);
    const u32 endCode = Outcode(segment.start + segment.delta, box);
    if (startCode & endCode)
        return false;
    if (startCode == 0 || endCode == 0)
        return true;

    // The box's own axes need no test here: a gap on one of them means both ends lie beyond the
    // same face, which the shared bit has already caught. Only the cross products of the segment
    // with x, y and z remain.
    const Vector3f h = segment.delta * 0.5f;
    const Vector3f c = (box.min + box.max) * 0.5f;
    const Vector3f e = (box.max - box.min) * 0.5f;
    const Vector3f m = segment.start + h - c;
    const Vector3f a = Abs(h);
    return std::fabs(m.z * h.y - m.y * h.z) <= a.z * e.y + a.y * e.z &&
           std::fabs(m.x * h.z - m.z * h.x) <= a.x * e.z + a.z * e.x &&
           std::fabs(m.y * h.x - m.x * h.y) <= a.y * e.x + a.x * e.y;
}

bool TestOBBSegment(const OBBf& box, const Segment3f& segment)
{
    const Vector3f half = segment.delta * 0.5f;
    const Vector3f mid = segment.start + half - box.GetCentre();
    const Matrix3f& axes = box.GetOrientation();
    const Vector3f& e = box.GetScale();
    const Vector3f a = Abs(DirectionToBoxFrame(box, half));
    // There are no outcodes in this version, so the box's face axes have to be tested explicitly.
    for (u32 i = 0; i < 3; ++i)
        if (std::fabs(Dot(axes.row[i], mid)) > e[i] + a[i])
            return false;
    // The cross axes half x axis_i.
    const Vector3f w = Cross(half, mid);
    // axis_i . (half x mid) equals mid . (axis_i x half), so the single cross product w supplies
    // the midpoint's projection for all three cross axes.
    return std::fabs(Dot(axes.row[0], w)) <= e.y * a.z + e.z * a.y &&
           std::fabs(Dot(axes.row[1], w)) <= e.x * a.z + e.z * a.x &&
           std::fabs(Dot(axes.row[2], w)) <= e.x * a.y + e.y * a.x;
}

bool TestSphereSphere(const Spheref& a, const Spheref& b)
{
    const float r = a.GetRadius() + b.GetRadius();
    return (a.GetCentre() - b.GetCentre()).LengthSquared() <= r * r;
}

bool TestAABBSphere(const AABBf& box, const Spheref& sphere)
{
    // Measured from the box centre so that the aligned and the oriented box share one distance
    // helper.
    const Vector3f c = (box.min + box.max) * 0.5f;
    const float r = sphere.GetRadius();
    return DistanceSquaredToBox(sphere.GetCentre() - c, (box.max - box.min) * 0.5f) <= r * r;
}

bool TestOBBSphere(const OBBf& box, const Spheref& sphere)
{
    const float r = sphere.GetRadius();
    return DistanceSquaredToBox(ToBoxFrame(box, sphere.GetCentre()), box.GetScale()) <= r * r;
}

bool TestRaySphere(const Ray3f& ray, const Spheref& sphere)
{
    const Vector3f m = sphere.GetCentre() - ray.origin;
    const float t = Dot(ray.direction, m);
    // A sphere whose centre lies behind the origin is rejected at once, as in RaySphere.
    if (t < 0.0f)
        return false;
    // Dividing by the squared length lets the direction have any length but zero. With direction
    // (2, 0, 0) and m = (4, 1, 0), t = 8 and 8 / 4 = 2 leads to (4, 0, 0) relative to the origin,
    // at distance 1 from the centre.
    const Vector3f closest = ray.origin + ray.direction * (t / ray.direction.LengthSquared());
    const float r = sphere.GetRadius();
    return (sphere.GetCentre() - closest).LengthSquared() <= r * r;
}

bool TestConeSphere(const Cone3f& cone, const Spheref& sphere)
{
    const Vector3f& C = sphere.GetCentre();
    const float r = sphere.GetRadius();
    // The centre seen from the vertex moved back along the axis, so the cone grows by r.
    const Vector3f D = (C - cone.vertex) + cone.axis * (r * cone.invSin);
    const float k = Dot(cone.axis, D);
    // Compares squared cosines, which saves a root but loses the sign, so k <= 0 must be turned
    // away first. The axis has to be a unit vector.
    if (k <= 0.0f || k * k < D.LengthSquared() * cone.cosSqr)
        return false;
    // A centre behind the vertex, in the backward cone, must reach the vertex itself.
    const Vector3f toCentre = C - cone.vertex;
    const float e = Dot(cone.axis, cone.vertex - C);
    // In this region the nearest point of the cone is its vertex. The widened cone alone would
    // also accept centres near its moved tip that are farther than r from the real vertex.
    if (e > 0.0f && e * e >= toCentre.LengthSquared() * cone.sinSqr)
        return toCentre.LengthSquared() <= r * r;
    return true;
}

// Keeps the part of [t0, t1] where t * den >= num. A positive den makes num / den a lower bound, a
// negative one an upper bound, and with den 0 the condition holds everywhere or nowhere. Comparing
// products first means that a division happens only when a bound really moves. False means nothing
// is left of the range.
bool Clip(float den, float num, float& t0, float& t1)
{
    if (den > 0.0f)
    {
        if (num > den * t1)
            return false;
        if (num > den * t0)
            t0 = num / den;
        return true;
    }
    if (den < 0.0f)
    {
        if (num > den * t0)
            return false;
        if (num > den * t1)
            t1 = num / den;
        return true;
    }
    return num <= 0.0f;
}

namespace
{
template <class V, u32 N>
bool ClipToBoxOf(const V& o, const V& v, const V& e, float& t0, float& t1, bool solid)
{
    const float old0 = t0, old1 = t1;
    // Two calls for each axis, one for each face. With o = -3, v = 8 and e = 1, Clip(8, 2) raises
    // t0 to 0.25 and Clip(-8, -4) lowers t1 from 1 to 0.5, the points -1 and 1. When a later axis
    // fails, t0 and t1 keep the changes made so far.
    for (u32 i = 0; i < N; ++i)
        if (!Clip(v[i], -o[i] - e[i], t0, t1) || !Clip(-v[i], o[i] - e[i], t0, t1))
            return false;
    // An unchanged range means that no face was crossed; that is a hit only for a solid box.
    return solid || t0 != old0 || t1 != old1;
}
} // namespace

bool ClipToBox(const Vector3f& o, const Vector3f& v, const Vector3f& e, float& t0, float& t1, bool solid)
{
    return ClipToBoxOf<Vector3f, 3>(o, v, e, t0, t1, solid);
}

bool ClipToBox(const Math::Vector2f& o, const Math::Vector2f& v, const Math::Vector2f& e, float& t0,
               float& t1, bool solid)
{
    return ClipToBoxOf<Math::Vector2f, 2>(o, v, e, t0, t1, solid);
}

// Intersects the ray with the three pairs of parallel faces and keeps the overlap of the three
// ranges. It starts from an unbounded range, so a box behind the origin shows up as a negative
// tmax.
bool RayOBB(const OBBf& box, const Ray3f& ray, Vector3f& point)
{
    float tmin = -FLT_MAX, tmax = FLT_MAX;
    const Vector3f toCentre = box.GetCentre() - ray.origin;
    for (u32 i = 0; i < 3; ++i)
    {
        const Vector3f& axis = box.GetOrientation().row[i];
        const float s = box.GetScale()[i];
        const float e = Dot(axis, toCentre);
        const float f = Dot(axis, ray.direction);
        if (std::fabs(f) > 1e-6f)
        {
            // Distances to the two faces along the axis, divided by the speed along it: e = 5, s =
            // 1 and f = 1 give 6 and 4. The swap orders them as entry and exit whichever way the
            // ray runs.
            float t1 = (e + s) / f, t2 = (e - s) / f;
            if (t1 > t2)
                std::swap(t1, t2);
            tmin = std::max(tmin, t1);
            tmax = std::min(tmax, t2);
            if (tmin > tmax || tmax < 0.0f)
                return false;
        }
        else if (std::fabs(e) > s)
        {
            // Parallel to this slab and outside it: the ray never enters.
            return false;
        }
    }
    // A tmin of 0 or less means the ray starts inside or on the box, so the exit is reported
    // instead of the entry.
    point = ray.origin + ray.direction * (tmin <= 0.0f ? tmax : tmin);
    return true;
}

bool FindSegmentOBB(const OBBf& box, const Segment3f& segment, int& quantity, Vector3f points[2], float* t0,
                    float* t1, bool solid)
{
    float a = 0.0f, b = 1.0f;
    const bool clipped = ClipToBox(ToBoxFrame(box, segment.start), DirectionToBoxFrame(box, segment.delta),
                                   box.GetScale(), a, b, solid);
    // Written before the result is known, so on a miss the caller receives a partly clipped range.
    if (t0)
        *t0 = a;
    if (t1)
        *t1 = b;
    // quantity counts surface crossings, not success: a segment wholly inside a solid box gives
    // true with quantity 0.
    quantity = 0;
    if (!clipped)
        return false;

    if (a <= 0.0f)
    {
        // The start is inside: at most the exit.
        if (b < 1.0f)
        {
            quantity = 1;
            points[0] = segment.start + segment.delta * b;
        }
    }
    else if (b < 1.0f)
    {
        quantity = 2;
        points[0] = segment.start + segment.delta * a;
        points[1] = segment.start + segment.delta * b;
    }
    else
    {
        quantity = 1;
        points[0] = segment.start + segment.delta * a;
    }
    return true;
}

bool FindSegmentOBB(const OBBf& box, const Segment3f& segment, int& quantity, Vector3f points[2], float* t0,
                    float* t1)
{
    // The box is hollow here, so a segment wholly inside yields false, and the answer is taken
    // from quantity.
    FindSegmentOBB(box, segment, quantity, points, t0, t1, false);
    return quantity > 0;
}

bool SegmentOBBDistance(const OBBf& box, const Segment3f& segment, float& distance)
{
    float t0 = 0.0f, t1 = 1.0f;
    if (!ClipToBox(ToBoxFrame(box, segment.start), DirectionToBoxFrame(box, segment.delta), box.GetScale(),
                   t0, t1, false))
        return false;
    // t0 is a fraction of the segment, so it is scaled by the length. A segment that starts inside
    // and leaves the box gives 0; one wholly inside fails above.
    distance = t0 * segment.delta.Length();
    return true;
}

bool RayPlane(const Vector4f& plane, const Ray3f& ray, Vector3f& point)
{
    const float den = Dot(plane.XYZ(), ray.direction);
    if (std::fabs(den) < 5e-05f)
        return false;
    // The distance to the plane over the speed towards it: from (0, 4, 0) along (0, -2, 0) to the
    // plane y = 0 this is -4 / -2 = 2. The sign works out from either side, so both faces are hit.
    const float t = -PlaneDistance(plane, ray.origin) / den;
    if (t < 0.0f)
        return false;
    point = ray.origin + ray.direction * t;
    return true;
}

bool SegmentPlane(const Vector4f& plane, const Segment3f& segment, Vector3f& point)
{
    const float den = Dot(plane.XYZ(), segment.delta);
    // delta is not normalized, so this limit concerns how far the segment moves across the plane,
    // not its angle alone.
    if (den > -1e-6f && den < 1e-6f)
        return false;
    const float t = -PlaneDistance(plane, segment.start) / den;
    // Written as a negation so that a NaN parameter is rejected as well.
    if (!(t >= 0.0f && t <= 1.0f))
        return false;
    point = segment.start + segment.delta * t;
    return true;
}

namespace
{
// Moller-Trumbore; the parameter range decides between ray and segment.
bool LineTriangle(const Vector3f& origin, const Vector3f& direction, const Triangle3f& triangle, float tMax,
                  Vector3f& point, float* tOut)
{
    const Vector3f p = Cross(direction, triangle.edge1);
    const float det = Dot(triangle.edge0, p);
    // det nears 0 when the line runs in the triangle's plane or the triangle has no area. Either
    // sign passes, so both faces can be hit.
    if (det > -1e-6f && det < 1e-6f)
        return false;
    const float inv = 1.0f / det;
    const Vector3f s = origin - triangle.origin;
    // u and v are the shares of edge0 and edge1 at the hit. For edges (1, 0, 0) and (0, 1, 0) at
    // the origin, a line from (0.25, 0.25, 1) along (0, 0, -1) has det = 1, u = 0.25, v = 0.25 and
    // t = 1.
    const float u = inv * Dot(s, p);
    if (u < 0.0f || u > 1.0f)
        return false;
    const Vector3f q = Cross(s, triangle.edge0);
    const float v = inv * Dot(direction, q);
    if (v < 0.0f || u + v > 1.0f)
        return false;
    const float t = inv * Dot(triangle.edge1, q);
    if (t < 0.0f || t > tMax)
        return false;
    point = origin + direction * t;
    if (tOut)
        *tOut = t;
    return true;
}
} // namespace

bool RayTriangle(const Ray3f& ray, const Triangle3f& triangle, Vector3f& point, float* t)
{
    // t counts multiples of the direction, so it is a distance only if the direction has unit
    // length.
    return LineTriangle(ray.origin, ray.direction, triangle, FLT_MAX, point, t);
}

bool SegmentTriangle(const Segment3f& segment, const Triangle3f& triangle, Vector3f& point, float* t)
{
    return LineTriangle(segment.start, segment.delta, triangle, 1.0f, point, t);
}

bool RayTriangleFrontFace(const Ray3f& ray, const Triangle3f& triangle, Vector3f& point, float* t)
{
    // A ray that runs with the normal or along the surface cannot meet the front; the front is the
    // side TriangleNormal points to.
    if (Dot(TriangleNormal(triangle), ray.direction) >= 0.0f)
        return false;
    return RayTriangle(ray, triangle, point, t);
}

bool RaySphere(const Ray3f& ray, const Spheref& sphere, Vector3f& point, float* tOut)
{
    const Vector3f m = sphere.GetCentre() - ray.origin;
    // b is used as a distance below, so the direction must have unit length.
    const float b = Dot(m, ray.direction);
    if (b < 0.0f)
        return false;
    const float r2 = sphere.GetRadius() * sphere.GetRadius();
    const float m2 = m.LengthSquared();
    float t = 0.0f;
    // From inside the sphere t stays 0 and the hit is the ray's own origin, unlike the 2D circle
    // query, which gives the exit.
    if (m2 >= r2)
    {
        const float offLine = m2 - b * b;
        if (r2 < offLine)
            return false;
        const float s = std::sqrt(r2 - offLine);
        // Given m2 >= r2, the first case is an origin exactly on the surface. It takes the far
        // crossing: radius 2 with the centre 2 ahead gives 2 + 2 = 4.
        t = m2 <= r2 ? b + s : b - s;
    }
    point = ray.origin + ray.direction * t;
    if (tOut)
        *tOut = t;
    return true;
}

bool ClosestPointsLines(const Ray3f& lineA, const Ray3f& lineB, Vector3f& pointA, Vector3f& pointB, float* tA,
                        float* tB)
{
    auto tiny = [](const Vector3f& d)
    { return std::fabs(d.x) < 1e-6f && std::fabs(d.y) < 1e-6f && std::fabs(d.z) < 1e-6f; };
    // Ruling out tiny directions also keeps c, a divisor further down, away from 0.
    if (tiny(lineB.direction) || tiny(lineA.direction))
        return false;
    const Vector3f& da = lineA.direction;
    const Vector3f& db = lineB.direction;
    const Vector3f w = lineA.origin - lineB.origin;
    const float a = Dot(da, da), b = Dot(da, db), c = Dot(db, db);
    const float det = c * a - b * b;
    if (std::fabs(det) < 1e-6f)
        return false;
    const float wb = Dot(w, db);
    // Both results follow from requiring the connecting vector to be perpendicular to both lines.
    // For A through the origin along x and B through (3, 5, 2) along y, sA = 3 and sB = -5, which
    // gives (3, 0, 0) and (3, 0, 2). Neither parameter is limited, so the lines extend both ways.
    const float sA = (wb * b - Dot(w, da) * c) / det;
    const float sB = (sA * b + wb) / c;
    pointA = lineA.origin + da * sA;
    pointB = lineB.origin + db * sB;
    if (tA)
        *tA = sA;
    if (tB)
        *tB = sB;
    return true;
}

bool TestFrustumSegment(const Frustumf& frustum, const Segment3f& segment)
{
    const Vector3f end = segment.start + segment.delta;
    for (u32 i = 0; i < Frustumf::NUM_PLANES; ++i)
    {
        const Vector4f& plane = frustum.GetPlane(i);
        const bool startBehind = !TestPlanePoint(plane, segment.start);
        const bool endBehind = !TestPlanePoint(plane, end);
        Vector3f crossing;
        // Both ends behind one plane settle it. Planes are judged one at a time, so a segment
        // passing outside near an edge can still give true.
        if (startBehind && endBehind)
            return false;
        // Ends on different sides but no crossing found, as when the segment is nearly parallel to
        // the plane, also counts as outside.
        if (startBehind != endBehind && !SegmentPlane(plane, segment, crossing))
            return false;
    }
    return true;
}

// Finds where the segment leaves the frustum. Planes with the end on the inner side are skipped,
// so a segment that ends inside gives false. SegmentPlane writes each candidate straight into
// point, which may therefore have changed even when the result is false.
bool FindFrustumSegment(const Frustumf& frustum, const Segment3f& segment, Vector3f& point)
{
    const Vector3f end = segment.start + segment.delta;
    for (u32 planeIndex = 0; planeIndex < Frustumf::NUM_PLANES; ++planeIndex)
    {
        const Vector4f& plane = frustum.GetPlane(planeIndex);
        if (TestPlanePoint(plane, end) || !SegmentPlane(plane, segment, point))
            continue;
        // The crossing lies on its own plane only up to rounding, which may put it just behind.
        const float onPlane =
            1e-5f * (1.0f + std::fabs(plane.w) + segment.start.Length() + segment.delta.Length());
        bool inside = true;
        // The tolerance applies to the crossed plane alone; the others use the exact test, so a
        // crossing outside the frustum's side is dropped and the next plane is tried.
        for (u32 j = 0; j < Frustumf::NUM_PLANES && inside; ++j)
            inside = j == planeIndex ? PlaneDistance(plane, point) >= -onPlane
                                     : TestPlanePoint(frustum.GetPlane(j), point);
        if (inside)
            return true;
    }
    return false;
}

Vector3f TriangleNormal(const Triangle3f& triangle)
{
    // The order of the edges sets the side: edge0 along x and edge1 along y give (0, 0, 1).
    // Swapping them would reverse what RayTriangleFrontFace accepts.
    return Cross(triangle.edge0, triangle.edge1).GetNormalized();
}
} // namespace Intersection
