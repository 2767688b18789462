/*
 * Computes squared distances, closest-point parameters and overlap tests for points, segments,
 * triangles and oriented boxes. Most queries minimise a quadratic over a bounded parameter range:
 * they try the unconstrained minimum first and, when it falls outside, compare the best points of
 * the boundary. The larger queries are built from the smaller ones, so segment against triangle
 * uses the point and segment queries, and box against box uses segment pairs. Distances stay
 * squared to avoid roots, and output pointers for parameters may be null.
 */
#include "math/Distance.h"

#include "math/Intersection2D.h"

#include <algorithm>
#include <cfloat>
#include <initializer_list>

using Math::Vector2f;
using Math::Vector3f;

namespace Intersection
{
namespace
{
// The parameter in [0, 1] that minimises den * x^2 + 2 * num * x; 0 when the quadratic is flat.
float ClampedMinimum(float num, float den)
{
    // The slope is zero at -num / den: num = -3 and den = 4 give 0.75, while num = 2 gives a
    // negative value clamped to 0. A zero den, as from a segment without length, never reaches the
    // division.
    return den > 0.0f ? std::clamp(-num / den, 0.0f, 1.0f) : 0.0f;
}

// The candidate (s, t) with the smallest distance; the first one wins a tie.
template <size_t N, class Distance>
float Nearest(const float (&candidates)[N][2], Distance distance, float& s, float& t)
{
    float best = FLT_MAX;
    for (const auto& c : candidates)
    {
        const float d = distance(c[0], c[1]);
        if (d < best)
        {
            best = d;
            s = c[0];
            t = c[1];
        }
    }
    return best;
}

// Closest points of two segments over the square of their parameters (s, t): the unconstrained
// minimum when it lies inside the square and the segments are not parallel, otherwise the best of
// the four sides, each minimised along its free parameter.
template <class V>
float SegmentSegment(const V& startA, const V& deltaA, const V& startB, const V& deltaB, float& s, float& t)
{
    // The squared distance is |diff + s * deltaA - t * deltaB|^2; the a and b terms are its
    // coefficients, with the minus sign of deltaB already folded into a01 and b1.
    const V diff = startA - startB;
    const float a00 = Dot(deltaA, deltaA), a01 = -Dot(deltaA, deltaB), a11 = Dot(deltaB, deltaB);
    const float b0 = Dot(diff, deltaA), b1 = -Dot(diff, deltaB);
    auto distance = [&](float ps, float pt)
    {
        const V d = diff + deltaA * ps - deltaB * pt;
        return Dot(d, d);
    };

    // Measured against the lengths: the rounding of a00 * a11 - a01^2 grows with them, and parallel
    // segments must not take that noise for a crossing (nor small crossing ones pass for parallel).
    const float det = std::fabs(a00 * a11 - a01 * a01);
    // det over a00 * a11 is the squared sine of the angle between the segments, so the limit is a
    // sine of 0.001. The second test catches a segment without length, where both sides of the
    // first are 0.
    if (det >= 1e-6f * a00 * a11 && det > 0.0f)
    {
        // The numerators are compared with det before dividing. For A from (0, 0) by (2, 0) and B
        // from (1, -1) by (0, 2), det is 16 and both numerators are 8, so s = t = 0.5 and the
        // distance is 0.
        const float sn = a01 * b1 - a11 * b0, tn = a01 * b0 - a00 * b1;
        if (sn >= 0.0f && sn <= det && tn >= 0.0f && tn <= det)
        {
            s = sn / det;
            t = tn / det;
            return distance(s, t);
        }
    }

    // The sides are t = 0, t = 1, s = 0 and s = 1. Fixing one parameter at 1 adds the cross term
    // a01 to the linear term of the other.
    const float candidates[4][2] = {{ClampedMinimum(b0, a00), 0.0f},
                                    {ClampedMinimum(a01 + b0, a00), 1.0f},
                                    {0.0f, ClampedMinimum(b1, a11)},
                                    {1.0f, ClampedMinimum(a01 + b1, a11)}};
    return Nearest(candidates, distance, s, t);
}

void Write(float* out, float value)
{
    if (out)
        *out = value;
}
} // namespace

float DistSqPointSegment(const Vector3f& point, const Segment3f& segment, float* tOut)
{
    const float k = Dot(point - segment.start, segment.delta);
    const float lengthSquared = segment.delta.LengthSquared();
    // With a delta of (4, 0, 0) and a point 3 along it, k is 12 and t is 12 / 16 = 0.75. A segment
    // without length has k = 0 and takes the first case, so nothing is divided by zero.
    const float t = k <= 0.0f ? 0.0f : (lengthSquared > k ? k / lengthSquared : 1.0f);
    Write(tOut, t);
    return (point - (segment.start + segment.delta * t)).LengthSquared();
}

// A point of the triangle is origin + edge0 * s + edge1 * t, with s and t at least 0 and s + t at
// most 1. The parameters written belong to the closest such point.
float DistSqPointTriangle(const Vector3f& point, const Triangle3f& triangle, float* sOut, float* tOut)
{
    const Vector3f diff = triangle.origin - point;
    const Vector3f& e0 = triangle.edge0;
    const Vector3f& e1 = triangle.edge1;
    const float a00 = Dot(e0, e0), a01 = Dot(e0, e1), a11 = Dot(e1, e1);
    const float b0 = Dot(diff, e0), b1 = Dot(diff, e1);
    auto distance = [&](float ps, float pt) { return (diff + e0 * ps + e1 * pt).LengthSquared(); };

    const float det = std::fabs(a00 * a11 - a01 * a01);
    // Still scaled by det here; they become real parameters only in the interior case, and the
    // edge case overwrites them.
    float s = a01 * b1 - a11 * b0;
    float t = a01 * b0 - a00 * b1;
    float best;
    // A flat triangle (edges in line) has only rounding noise for a determinant: its edges cover it.
    if (det >= 1e-6f * a00 * a11 && det > 0.0f && s >= 0.0f && t >= 0.0f && s + t <= det)
    {
        s /= det;
        t /= det;
        best = distance(s, t);
    }
    else
    {
        // The minimum lies on an edge: t = 0, s = 0 or s + t = 1.
        const float u = ClampedMinimum(a01 - a11 + b0 - b1, a00 - 2.0f * a01 + a11);
        // On the third edge s = u and t = 1 - u, so the vector is diff + edge1 + (edge0 - edge1) *
        // u. Its square gives the two arguments used for u above.
        const float candidates[3][2] = {
            {ClampedMinimum(b0, a00), 0.0f}, {0.0f, ClampedMinimum(b1, a11)}, {u, 1.0f - u}};
        best = Nearest(candidates, distance, s, t);
    }
    Write(sOut, s);
    Write(tOut, t);
    return best;
}

// The comparison is strict, so a sphere that only touches the triangle does not count.
bool TestSphereTriangle(const Spheref& sphere, const Triangle3f& triangle)
{
    return DistSqPointTriangle(sphere.GetCentre(), triangle) < sphere.GetRadius() * sphere.GetRadius();
}

float DistSqSegmentSegment(const Segment3f& a, const Segment3f& b, float* sOut, float* tOut)
{
    float s = 0.0f, t = 0.0f;
    const float d = SegmentSegment(a.start, a.delta, b.start, b.delta, s, t);
    Write(sOut, s);
    Write(tOut, t);
    return d;
}

float DistSqSegmentTriangle(const Segment3f& segment, const Triangle3f& triangle, float* segmentT,
                            float* triangleS, float* triangleT)
{
    float r = 0.0f, s = 0.0f, t = 0.0f, best = 0.0f;

    // A segment through the triangle: distance 0 at the crossing.
    const Vector3f p = Cross(segment.delta, triangle.edge1);
    // Zero when the segment runs parallel to the triangle's plane or either shape is degenerate. A
    // segment lying in the plane is then handled by the boundary cases, which still find distance
    // 0 where the two overlap.
    const float det = Dot(triangle.edge0, p);
    bool crosses = false;
    if (det != 0.0f)
    {
        const Vector3f fromOrigin = segment.start - triangle.origin;
        const Vector3f q = Cross(fromOrigin, triangle.edge0);
        s = Dot(fromOrigin, p) / det;
        t = Dot(segment.delta, q) / det;
        // r runs along the segment, s and t along the triangle's edges. On a crossing best keeps
        // its initial 0.
        r = Dot(triangle.edge1, q) / det;
        crosses = r >= 0.0f && r <= 1.0f && s >= 0.0f && t >= 0.0f && s + t <= 1.0f;
    }

    // Any r, s and t computed for a crossing outside the ranges are replaced here, since the first
    // finite candidate beats FLT_MAX.
    if (!crosses)
    {
        // Otherwise the minimum lies on the boundary of the parameter domain: an end of the
        // segment against the triangle, or the segment against one of the three edges.
        best = FLT_MAX;
        auto consider = [&](float d, float pr, float ps, float pt)
        {
            if (d < best)
            {
                best = d;
                r = pr;
                s = ps;
                t = pt;
            }
        };
        float u, v;
        for (float end : {0.0f, 1.0f})
        {
            const float d = DistSqPointTriangle(segment.start + segment.delta * end, triangle, &u, &v);
            consider(d, end, u, v);
        }
        const Vector3f& o = triangle.origin;
        float d = DistSqSegmentSegment(segment, {o, triangle.edge0}, &u, &v);
        consider(d, u, v, 0.0f);
        d = DistSqSegmentSegment(segment, {o, triangle.edge1}, &u, &v);
        consider(d, u, 0.0f, v);
        // This edge runs from the end of edge0 to the end of edge1, so v along it means s = 1 - v
        // and t = v: 0.25 gives (0.75, 0.25).
        d = DistSqSegmentSegment(segment, {o + triangle.edge0, triangle.edge1 - triangle.edge0}, &u, &v);
        consider(d, u, 1.0f - v, v);
    }
    Write(segmentT, r);
    Write(triangleS, s);
    Write(triangleT, t);
    return best;
}

// The closest point is returned in the box's own axes relative to its centre, not in world space.
// The orientation rows must be unit length and the scale, used as half extents, must not be
// negative.
float DistSqPointOBB(const Vector3f& point, const OBBf& box, float* x, float* y, float* z)
{
    const Vector3f d = point - box.GetCentre();
    const Math::Matrix3f& axes = box.GetOrientation();
    float closest[3];
    float distance = 0.0f;
    for (u32 i = 0; i < 3; ++i)
    {
        const float c = Dot(axes.row[i], d);
        const float e = box.GetScale()[i];
        // With c = 5 and e = 2 the closest coordinate is 2 and the axis adds 9. A point inside the
        // box is its own closest point, at distance 0.
        closest[i] = std::clamp(c, -e, e);
        distance += (c - closest[i]) * (c - closest[i]);
    }
    Write(x, closest[0]);
    Write(y, closest[1]);
    Write(z, closest[2]);
    return distance;
}

void ClosestPointSegment2f(const Segment2f& segment, const Vector2f& point, Vector2f& closest, float* tOut)
{
    float t = 0.0f;
    const float k0 = Dot(point - segment.start, segment.delta);
    if (k0 > 0.0f)
    {
        const float k1 = Dot(point - (segment.start + segment.delta), -segment.delta);
        // k0 + k1 equals the squared length of delta: for a delta of (4, 0) and a point 3 along
        // it, 12 / (12 + 4) = 0.75. A segment without length has k0 = 0 and stays at t = 0.
        t = k1 <= 0.0f ? 1.0f : k0 / (k0 + k1);
    }
    closest = t == 1.0f ? segment.start + segment.delta : segment.start + segment.delta * t;
    Write(tOut, t);
}

float DistSqPointSegment2f(const Segment2f& segment, const Vector2f& point, Vector2f* closestOut, float* t)
{
    Vector2f closest;
    ClosestPointSegment2f(segment, point, closest, t);
    if (closestOut)
        *closestOut = closest;
    return (closest - point).LengthSquared();
}

float DistSqSegment2fSegment2f(const Segment2f& a, const Segment2f& b)
{
    float s, t;
    return SegmentSegment(a.start, a.delta, b.start, b.delta, s, t);
}

// Measures from the centre passed in; the centre stored in the box is not read, so one box can be
// tested at other places.
float DistSqPointOBB2f(const OBB2f& box, const Vector2f& boxCentre, const Vector2f& point)
{
    const Vector2f d = point - boxCentre;
    float distance = 0.0f;
    for (u32 i = 0; i < 2; ++i)
    {
        const float c = Dot(d, box.GetOrientation().row[i]);
        const float e = box.GetScale()[i];
        // How far the point lies beyond the face, or 0 between the faces: c = -3 with e = 2 gives
        // -1, and squaring drops the sign.
        const float excess = c < -e ? c + e : (c > e ? c - e : 0.0f);
        distance += excess * excess;
    }
    return distance;
}

bool TestOBB2fCircle(const OBB2f& box, const Vector2f& boxCentre, const Vector2f& circleCentre, float radius)
{
    // The sum of the half extents is at least the half diagonal (3 and 4 give 7 against 5), so
    // this cheap rejection cannot discard a circle that reaches the box.
    const float reach = radius + box.GetScale().x + box.GetScale().y;
    if ((circleCentre - boxCentre).LengthSquared() > reach * reach)
        return false;
    // Touching counts as a hit here, unlike in TestSphereTriangle.
    return DistSqPointOBB2f(box, boxCentre, circleCentre) <= radius * radius;
}

// Measures to the endless line through the segment, whose delta must not be zero. The sign tells
// the side: for a delta of (0, 2) from the origin, the point (3, 1) gives 3 and (-3, 1) gives -3.
float SignedDistanceLine2f(const Segment2f& segment, const Vector2f& point)
{
    const Vector2f n = Vector2f(segment.delta.y, -segment.delta.x) / segment.delta.Length();
    return Dot(n, point) - Dot(n, segment.start);
}

float DistSqOBB2fOBB2f(const OBB2f& a, const OBB2f& b)
{
    // The edge distances below see only outlines, so a box wholly inside another would get a
    // distance above 0 without this test.
    if (TestOBB2fOBB2f(a, b))
        return 0.0f;
    Vector2f ca[4], cb[4];
    a.GetCorners(ca);
    b.GetCorners(cb);
    float best = FLT_MAX;
    for (u32 i = 0; i < 4; ++i)
    {
        // The remainder closes the outline from the last corner to the first. This relies on
        // GetCorners giving the corners in order round the box; otherwise diagonals would be
        // measured as edges.
        const Segment2f edgeA{ca[i], ca[(i + 1) % 4] - ca[i]};
        for (u32 j = 0; j < 4; ++j)
            best = std::min(best, DistSqSegment2fSegment2f(edgeA, {cb[j], cb[(j + 1) % 4] - cb[j]}));
    }
    return best;
}

float DistSqOBB2fOBB2f(const OBB2fRecord& a, const OBB2f& b)
{
    OBB2f box;
    box.SetCentre(a.centre);
    box.SetScale(a.scale);
    box.SetOrientation(a.orientation);
    return DistSqOBB2fOBB2f(box, b);
}

// A margin of 0 asks for overlap or contact. The margin should not be negative, since squaring
// loses its sign.
bool TestOBB2fOBB2fWithin(const OBB2f& a, const OBB2f& b, float margin)
{
    // Rejects distant pairs before the overlap test and the 16 edge pairs. The sums overestimate
    // both half diagonals, so no pair within the margin is lost.
    const float reach = margin + a.GetScale().x + a.GetScale().y + b.GetScale().x + b.GetScale().y;
    if ((a.GetCentre() - b.GetCentre()).LengthSquared() > reach * reach)
        return false;
    return DistSqOBB2fOBB2f(a, b) <= margin * margin;
}
} // namespace Intersection
