#pragma once
// Functions beside the primitive types: cubic splines through scalar keys, triangle areas, bounds
// of segments and triangles, and growing rectangles.
#include "math/MathPrimitives.h"

namespace MathPrimitivesLib
{
// Splines through `count` keys for t in [0, 1] (clamped): the curve runs from values[1] to
// values[count - 2], the first and last keys shape the ends. Up to three keys give values[0].
float CatmullRom(float t, int count, const float* values);
// Per-key tension, continuity and bias; all zero gives the Catmull-Rom value.
float KochanekBartels(float t, int count, const float* values, const float* tension, const float* continuity,
                      const float* bias);

// Always >= 0, whatever the winding.
float TriangleArea(const Math::Vector2f& a, const Math::Vector2f& b, const Math::Vector2f& c);
float TriangleArea(const Triangle2f& triangle);

AABBf GetAABB(const Segment3f& segment);
AABBf GetAABB(const Triangle3f& triangle);
AABBf GetAABB(const OBBf& box);

void GrowToInclude(Rect2f& rect, const Math::Vector2f& point);
void GrowToInclude(Rect2i& rect, s32 x, s32 y);
} // namespace MathPrimitivesLib
