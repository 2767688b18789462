/*
 * Evaluates splines through scalar keys and computes triangle areas, bounds and grown rectangles.
 * Both splines start in SelectKeys, which either settles the result as a constant or hands back a
 * window of four keys and a fraction between its middle two. Segments and triangles store an
 * origin plus offsets, so they are turned into corner points before BoundsOf or the area formula
 * sees them.
 */
#include "math/MathPrimitivesLib.h"

#include <algorithm>

using Math::Vector2f;
using Math::Vector3f;

namespace MathPrimitivesLib
{
namespace
{
// Picks the four keys around t; false (after a break) for an empty array, or with the first key as
// the value when there are too few keys for a curve.
bool SelectKeys(float t, int count, const float* values, int& first, float& f, float& value)
{
    if (count <= 3)
    {
        if (count <= 0)
            dbDebugBreak();
        value = count > 0 ? values[0] : 0.0f;
        return false;
    }
    t = t >= 0.0f ? std::min(t, 1.0f) : 0.0f; // NaN counts as 0
    // Count keys make count - 3 segments: six keys and t = 0.5 give u = 1.5, so first = 1 and f =
    // 0.5, halfway from values[2] to values[3].
    const float u = float(count - 3) * t;
    // At t = 1 the cast gives count - 3, whose window would read one key past the end; the cap
    // keeps the last window and leaves f = 1.
    first = std::min(int(u), count - 4);
    f = u - float(first);
    return true;
}

AABBf BoundsOf(const Vector3f* points, u32 count)
{
    Vector3f min, max;
    Math::ComputeBounds(points, count, min, max);
    return {min, max};
}
} // namespace

float CatmullRom(float t, int count, const float* values)
{
    int i = 0;
    float f = 0.0f, value = 0.0f;
    if (!SelectKeys(t, count, values, i, f, value))
        return value;
    const float p0 = values[i], p1 = values[i + 1], p2 = values[i + 2], p3 = values[i + 3];
    // The cubic is p1 at f = 0 and p2 at f = 1, with slopes (p2 - p0) / 2 and (p3 - p1) / 2, so
    // adjoining segments meet without a kink.
    const float a = 1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3;
    const float b = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    const float c = 0.5f * (p2 - p0);
    return ((a * f + b) * f + c) * f + p1;
}

float KochanekBartels(float t, int count, const float* values, const float* tension, const float* continuity,
                      const float* bias)
{
    int i = 0;
    float f = 0.0f, value = 0.0f;
    if (!SelectKeys(t, count, values, i, f, value))
        return value;
    const float p0 = values[i], p1 = values[i + 1], p2 = values[i + 2], p3 = values[i + 3];
    const float T1 = tension[i + 1], C1 = continuity[i + 1], B1 = bias[i + 1];
    const float T2 = tension[i + 2], C2 = continuity[i + 2], B2 = bias[i + 2];
    // Continuity has opposite signs in the leaving and arriving weights, so a nonzero value can
    // put a corner at the key. Tension 1 zeroes both tangents.
    const float a1 = 0.5f * (1.0f - T1) * (1.0f + C1) * (1.0f + B1);
    const float b1 = 0.5f * (1.0f - T1) * (1.0f - C1) * (1.0f - B1);
    const float a2 = 0.5f * (1.0f - T2) * (1.0f - C2) * (1.0f + B2);
    const float b2 = 0.5f * (1.0f - T2) * (1.0f + C2) * (1.0f - B2);
    const float out1 = a1 * (p1 - p0) + b1 * (p2 - p1); // leaving p1
    const float in2 = a2 * (p2 - p1) + b2 * (p3 - p2);  // arriving at p2

    // Cubic Hermite from p1 to p2.
    const float f2 = f * f, f3 = f2 * f;
    return (2.0f * f3 - 3.0f * f2 + 1.0f) * p1 + (f3 - 2.0f * f2 + f) * out1 + (-2.0f * f3 + 3.0f * f2) * p2 +
           (f3 - f2) * in2;
}

float TriangleArea(const Vector2f& a, const Vector2f& b, const Vector2f& c)
{
    return std::fabs(a.x * (b.y - c.y) - a.y * (b.x - c.x) + (c.y * b.x - c.x * b.y)) * 0.5f;
}

float TriangleArea(const Triangle2f& triangle)
{
    return TriangleArea(triangle.origin, triangle.origin + triangle.edge0, triangle.origin + triangle.edge1);
}

AABBf GetAABB(const Segment3f& segment)
{
    const Vector3f points[2] = {segment.start, segment.start + segment.delta};
    return BoundsOf(points, 2);
}

AABBf GetAABB(const Triangle3f& triangle)
{
    const Vector3f points[3] = {triangle.origin, triangle.origin + triangle.edge0,
                                triangle.origin + triangle.edge1};
    return BoundsOf(points, 3);
}

AABBf GetAABB(const OBBf& box)
{
    AABBf out;
    box.GetAABB(out);
    return out;
}

void GrowToInclude(Rect2f& rect, const Vector2f& point)
{
    // The order of arguments matters for NaN: the comparison fails and the old edge is kept.
    rect.xmin = std::min(rect.xmin, point.x);
    rect.xmax = std::max(rect.xmax, point.x);
    rect.ymin = std::min(rect.ymin, point.y);
    rect.ymax = std::max(rect.ymax, point.y);
}

void GrowToInclude(Rect2i& rect, s32 x, s32 y)
{
    rect.xmin = std::min(rect.xmin, x);
    rect.xmax = std::max(rect.xmax, x);
    rect.ymin = std::min(rect.ymin, y);
    rect.ymax = std::max(rect.ymax, y);
}
} // namespace MathPrimitivesLib
