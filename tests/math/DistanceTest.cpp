#include "math/Distance.h"
#include "support/MathTestSupport.h"

#include "support/TestSupport.h"

using namespace Math;
using namespace Intersection;

namespace
{
const Triangle3f kTriangle{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
const Matrix2f kIdentity2({1, 0}, {0, 1});
} // namespace

TEST(Distance, PointToSegmentClampsToTheEnds)
{
    const Segment3f segment({0, 0, 0}, {4, 0, 0});
    struct Case
    {
        Vector3f point;
        float distSq, t;
    };
    const Case cases[] = {{{-1, 1, 0}, 2, 0}, {{5, 0, 2}, 5, 1}, {{1, 3, 0}, 9, 0.25f}, {{4, 0, 0}, 0, 1}};
    for (const Case& c : cases)
    {
        float t = -1;
        EXPECT_FLOAT_EQ(DistSqPointSegment(c.point, segment, &t), c.distSq) << c.point;
        EXPECT_FLOAT_EQ(t, c.t) << c.point;
    }
}

TEST(Distance, PointToTriangleInEveryRegion)
{
    struct Case
    {
        Vector3f point;
        float distSq, s, t;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0, 0, 0},               // the corner itself
        {{0.5f, 0.5f, 3}, 9, 0.25f, 0.25f}, // above the inside
        {{1, -2, 0}, 4, 0.5f, 0},           // beyond edge0
        {{-3, 1, 0}, 9, 0, 0.5f},           // beyond edge1
        {{2, 2, 0}, 2, 0.5f, 0.5f},         // beyond the third edge
        {{-1, -1, 1}, 3, 0, 0},             // beyond the origin corner
        {{3, -1, 0}, 2, 1, 0},              // beyond the corner at the end of edge0
        {{-1, 3, 0}, 2, 0, 1},              // beyond the corner at the end of edge1
    };
    for (const Case& c : cases)
    {
        float s = -1, t = -1;
        EXPECT_NEAR(DistSqPointTriangle(c.point, kTriangle, &s, &t), c.distSq, 1e-5f) << c.point;
        EXPECT_NEAR(s, c.s, 1e-6f) << c.point;
        EXPECT_NEAR(t, c.t, 1e-6f) << c.point;
    }
    // A sphere that only touches the triangle does not intersect it.
    EXPECT_FALSE(TestSphereTriangle(Spheref({0.5f, 0.5f, 1}, 1), kTriangle));
    EXPECT_TRUE(TestSphereTriangle(Spheref({0.5f, 0.5f, 1}, 1.01f), kTriangle));
}

TEST(Distance, SegmentToSegment)
{
    struct Case
    {
        Segment3f a, b;
        float distSq, s, t;
    };
    const Case cases[] = {
        {{{0, 0, 0}, {2, 2, 0}}, {{0, 2, 0}, {2, -2, 0}}, 0, 0.5f, 0.5f}, // crossing
        {{{0, 0, 0}, {2, 0, 0}}, {{1, -1, 1}, {0, 2, 0}}, 1, 0.5f, 0.5f}, // skew, closest inside both
        {{{0, 0, 0}, {1, 0, 0}}, {{3, 1, 0}, {0, 1, 0}}, 5, 1, 0},        // end to start
        {{{0, 0, 0}, {1, 0, 0}}, {{3, 1, 0}, {2, 0, 0}}, 5, 1, 0},        // parallel, apart
        {{{0, 0, 0}, {0, 0, 0}}, {{1, 1, 0}, {0, -2, 0}}, 1, 0, 0.5f},    // a point
    };
    for (const Case& c : cases)
    {
        float s = -1, t = -1;
        EXPECT_NEAR(DistSqSegmentSegment(c.a, c.b, &s, &t), c.distSq, 1e-5f) << c.a.start << c.b.start;
        EXPECT_NEAR(s, c.s, 1e-6f) << c.a.start << c.b.start;
        EXPECT_NEAR(t, c.t, 1e-6f) << c.a.start << c.b.start;
    }
    // Overlapping parallel segments one apart: the distance, wherever along the overlap.
    float s, t;
    EXPECT_FLOAT_EQ(DistSqSegmentSegment({{0, 0, 0}, {4, 0, 0}}, {{1, 1, 0}, {4, 0, 0}}, &s, &t), 1.0f);
    EXPECT_NEAR(4 * s, 1 + 4 * t, 1e-5f);

    EXPECT_EQ(DistSqSegment2fSegment2f({{0, 0}, {2, 2}}, {{0, 2}, {2, -2}}), 0.0f);
    EXPECT_FLOAT_EQ(DistSqSegment2fSegment2f({{0, 0}, {4, 0}}, {{1, 1}, {4, 0}}), 1.0f);
    EXPECT_FLOAT_EQ(DistSqSegment2fSegment2f({{0, 0}, {1, 0}}, {{3, 1}, {0, 1}}), 5.0f);
}

TEST(Distance, SegmentsKeepTheirDistanceWhateverTheirScale)
{
    // Parallel segments along directions off the axes, overlapping one unit apart: the rounding of
    // their (zero) determinant must not pass for a crossing.
    struct Case
    {
        Vector3f direction;
        float scale; // b's delta as a multiple of a's
    };
    const Case cases[] = {{{1.7f, -2.9f, 3.3f}, 0.9f},
                          {{-2.3f, 3.7f, 1.9f}, 0.9f},
                          {{-2.3f, 3.7f, 1.9f}, 1.3f},
                          {{3.1f, 2.7f, -1.3f}, 1.3f}};
    for (const Case& c : cases)
    {
        const Vector3f& d = c.direction;
        const Vector3f n = Cross(d, Vector3f(0, 0, 1)).GetNormalized();
        const Segment3f a{{0.5f, -0.25f, 1.0f}, d};
        const Segment3f b{a.start + n + d * 0.25f, d * c.scale};
        EXPECT_NEAR(DistSqSegmentSegment(a, b), 1.0f, 1e-3f) << d << c.scale;

        const Segment2f a2{{0.5f, -0.25f}, {d.x, d.y}};
        const Vector2f n2 = Vector2f(-d.y, d.x) * (1.0f / Vector2f(-d.y, d.x).Length());
        const Segment2f b2{a2.start + n2 + a2.delta * 0.25f, a2.delta * c.scale};
        EXPECT_NEAR(DistSqSegment2fSegment2f(a2, b2), 1.0f, 1e-3f) << d << c.scale;
    }
    // Small segments that cross meet, however small their determinant.
    float s = -1, t = -1;
    EXPECT_LT(DistSqSegmentSegment({{0, 0, 0}, {0.002f, 0.002f, 0}}, {{0, 0.002f, 0}, {0.002f, -0.002f, 0}},
                                   &s, &t),
              1e-12f);
    EXPECT_NEAR(s, 0.5f, 1e-5f);
    EXPECT_NEAR(t, 0.5f, 1e-5f);
    EXPECT_LT(DistSqSegment2fSegment2f({{0, 0}, {0.002f, 0.002f}}, {{0, 0.002f}, {0.002f, -0.002f}}), 1e-12f);
}

TEST(Distance, FlatTrianglesMeasureToTheirEdges)
{
    // Edges in line, off the axes: the triangle is a segment along e0 through the origin that covers
    // origin + 0.15 e0, so a point one unit across from there is one unit away.
    const Vector3f e0(-2.3f, 3.7f, 1.9f);
    const Vector3f n = Cross(e0, Vector3f(0, 0, 1)).GetNormalized();
    for (const float k : {-0.3f, 0.6f, 1.3f, 2.1f})
    {
        const Triangle3f triangle{{0.5f, -0.25f, 1.0f}, e0, e0 * k};
        EXPECT_NEAR(DistSqPointTriangle(triangle.origin + e0 * 0.15f + n, triangle), 1.0f, 1e-3f) << k;
    }
}

TEST(Distance, SegmentToTriangle)
{
    struct Case
    {
        Segment3f segment;
        float distSq, r, s, t;
    };
    const Case cases[] = {
        {{{0.5f, 0.5f, 1}, {0, 0, -2}}, 0, 0.5f, 0.25f, 0.25f}, // through the inside
        {{{0.5f, 0.5f, 1}, {0, 0, 0.5f}}, 1, 0, 0.25f, 0.25f},  // pointing away from above
        {{{2, 2, -1}, {0, 0, 2}}, 2, 0.5f, 0.5f, 0.5f},         // beside the third edge
        {{{3, 3, -1}, {0, 0, 2}}, 8, 0.5f, 0.5f, 0.5f},
        {{{-2, -1, 0}, {0, 4, 0}}, 4, 0.25f, 0, 0}, // in the plane, beside edge1's origin
    };
    for (const Case& c : cases)
    {
        float r = -1, s = -1, t = -1;
        EXPECT_NEAR(DistSqSegmentTriangle(c.segment, kTriangle, &r, &s, &t), c.distSq, 1e-5f)
            << c.segment.start;
        EXPECT_NEAR(r, c.r, 1e-5f) << c.segment.start;
        EXPECT_NEAR(s, c.s, 1e-5f) << c.segment.start;
        EXPECT_NEAR(t, c.t, 1e-5f) << c.segment.start;
    }
    // Parallel above the triangle: the height, wherever along the segment.
    EXPECT_NEAR(DistSqSegmentTriangle({{-1, 0.5f, 2}, {4, 0, 0}}, kTriangle), 4.0f, 1e-5f);
    // A small, steep crossing is still a crossing.
    const Triangle3f tiny{{0, 0, 0}, {0.01f, 0, 0}, {0, 0.01f, 0}};
    EXPECT_EQ(DistSqSegmentTriangle({{0.002f, 0.002f, 0.005f}, {0, 0.001f, -0.01f}}, tiny), 0.0f);
}

TEST(Distance, PointToOrientedBox)
{
    const OBBf box({1, 2, 3}, {1, 2, 3}, Matrix3f::MakeRotationZ(HalfPi)); // axis 0 is world +Y
    float x = -1, y = -1, z = -1;
    EXPECT_EQ(DistSqPointOBB({1, 2, 3}, box, &x, &y, &z), 0.0f);
    EXPECT_EQ(Vector3f(x, y, z), Vector3f(0, 0, 0));
    EXPECT_NEAR(DistSqPointOBB({1, 5, 3}, box, &x, &y, &z), 4.0f, 1e-5f); // 2 beyond the +axis0 face
    EXPECT_TRUE(test::Near(Vector3f(x, y, z), Vector3f(1, 0, 0)));
    EXPECT_NEAR(DistSqPointOBB({5, 4, 7}, box), 1 + 4 + 1, 1e-5f); // beyond a corner
}

TEST(Distance, PointsAndLinesInThePlane)
{
    const Segment2f segment{{1, 1}, {4, 0}};
    struct Case
    {
        Vector2f point, closest;
        float t;
    };
    const Case cases[] = {{{0, 3}, {1, 1}, 0}, {{7, -1}, {5, 1}, 1}, {{2, 5}, {2, 1}, 0.25f}};
    for (const Case& c : cases)
    {
        Vector2f closest;
        float t = -1;
        ClosestPointSegment2f(segment, c.point, closest, &t);
        EXPECT_EQ(closest, c.closest) << c.point;
        EXPECT_EQ(t, c.t);
        EXPECT_EQ(DistSqPointSegment2f(segment, c.point), (c.closest - c.point).LengthSquared());
    }
    EXPECT_EQ(SignedDistanceLine2f({{0, 0}, {1, 0}}, {0, -1}), 1.0f);
    EXPECT_EQ(SignedDistanceLine2f({{0, 0}, {2, 0}}, {3, 2}), -2.0f);
}

TEST(Distance, OrientedBoxesInThePlane)
{
    // The centre given as an argument, not the box's own.
    const OBB2f elsewhere({100, 100}, {1, 2}, kIdentity2);
    EXPECT_EQ(DistSqPointOBB2f(elsewhere, {0, 0}, {0, 3}), 1.0f);
    EXPECT_EQ(DistSqPointOBB2f(elsewhere, {0, 0}, {3, 4}), 8.0f);
    EXPECT_TRUE(TestOBB2fCircle(elsewhere, {0, 0}, {3, 4}, 2.9f));
    EXPECT_FALSE(TestOBB2fCircle(elsewhere, {0, 0}, {3, 4}, 2.8f));
    EXPECT_FALSE(TestOBB2fCircle(elsewhere, {0, 0}, {30, 4}, 2.8f));

    const OBB2f a({0, 0}, {1, 1}, kIdentity2);
    EXPECT_EQ(DistSqOBB2fOBB2f(a, OBB2f({1.5f, 0.5f}, {1, 1}, kIdentity2)), 0.0f);
    EXPECT_FLOAT_EQ(DistSqOBB2fOBB2f(a, OBB2f({5, 0}, {1, 1}, kIdentity2)), 9.0f);
    EXPECT_FLOAT_EQ(DistSqOBB2fOBB2f(a, OBB2f({4, 4}, {1, 1}, kIdentity2)), 8.0f);
    const float c = 0.70710678f;
    EXPECT_NEAR(DistSqOBB2fOBB2f(a, OBB2f({3 + std::sqrt(2.0f), 0}, {1, 1}, Matrix2f({c, c}, {-c, c}))), 4.0f,
                1e-5f);

    const OBB2fRecord record{{0, 0}, {1, 1}, kIdentity2};
    EXPECT_FLOAT_EQ(DistSqOBB2fOBB2f(record, OBB2f({5, 0}, {1, 1}, kIdentity2)), 9.0f);
    test::AssertCapture capture;
    DistSqOBB2fOBB2f(OBB2fRecord{{0, 0}, {-1, 1}, kIdentity2}, a);
    EXPECT_TRUE(capture.Saw("s.x >= 0.0f"));

    EXPECT_TRUE(TestOBB2fOBB2fWithin(a, OBB2f({5, 0}, {1, 1}, kIdentity2), 3.0f));
    EXPECT_FALSE(TestOBB2fOBB2fWithin(a, OBB2f({5, 0}, {1, 1}, kIdentity2), 2.9f));
    EXPECT_FALSE(TestOBB2fOBB2fWithin(a, OBB2f({50, 0}, {1, 1}, kIdentity2), 2.9f));
}
