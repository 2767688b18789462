/*
 * Checks the plane intersection functions against figures worked out by hand, often placed just
 * inside and just outside a limit so that the handling of contact is pinned down. The tests share
 * only constant matrices and can run in any order. Within a test, output variables are reused from
 * call to call, and some checks depend on that: a value left by an earlier call, or set by hand,
 * shows that a failed call did not write it.
 */
#include "math/Intersection2D.h"
#include "support/MathTestSupport.h"

#include "support/TestSupport.h"

using namespace Math;
using namespace Intersection;

namespace
{
const Matrix2f kIdentity2({1, 0}, {0, 1});
// The sine and cosine of 45 degrees. A box with half extents of 1 turned by kTurned45 becomes a
// diamond that reaches sqrt(2), about 1.414, along x and y.
const float kC = 0.70710678f;
const Matrix2f kTurned45({kC, kC}, {-kC, kC});
} // namespace

TEST(Intersection2D, RectanglesTouchingAtAnEdgeOverlapWithZeroWidth)
{
    const Rect2f a(0, 1, 0, 1), b(1, 2, 0.5f, 3), c(1.01f, 2, 0, 1);
    EXPECT_TRUE(TestRect2fRect2f(a, b));
    EXPECT_FALSE(TestRect2fRect2f(a, c));
    // The starting values lie outside the answer, so each bound has to be written. The overlap
    // takes the larger minimum and the smaller maximum: x from 1 to 1, y from 0.5 to 1.
    Rect2f out(-9, 9, -9, 9);
    EXPECT_TRUE(IntersectRect2f(a, b, out));
    EXPECT_EQ(out.xmin, 1.0f);
    EXPECT_EQ(out.xmax, 1.0f);
    EXPECT_EQ(out.ymin, 0.5f);
    EXPECT_EQ(out.ymax, 1.0f);
    EXPECT_FALSE(IntersectRect2f(a, c, out));
    EXPECT_EQ(out.xmin, 1.0f); // unwritten

    // ai and bi share only the point (10, 0), which is enough, because integer bounds are
    // inclusive on both sides.
    const Rect2i ai(0, 10, 0, 10), bi(10, 20, -5, 0), ci(0, 10, 11, 12);
    EXPECT_TRUE(TestRect2iRect2i(ai, bi));
    EXPECT_FALSE(TestRect2iRect2i(ai, ci));
    Rect2i outi;
    EXPECT_TRUE(IntersectRect2i(ai, bi, outi));
    EXPECT_EQ(outi.xmin, 10);
    EXPECT_EQ(outi.ymax, 0);
    EXPECT_FALSE(IntersectRect2i(ai, ci, outi));

    EXPECT_TRUE(TestRect2fPoint({1, 0}, a));
    EXPECT_FALSE(TestRect2fPoint({1, 1.001f}, a));
    EXPECT_TRUE(TestRect2iPoint(ai, 10, 10));
    EXPECT_FALSE(TestRect2iPoint(ai, 11, 10));
}

TEST(Intersection2D, BoxesAndCircles)
{
    const AABB2f box{{0, 0}, {2, 1}};
    // The nearest box point to (3, 2) is the corner (2, 1), at distance sqrt(2) = 1.4142, between
    // the two radii.
    EXPECT_TRUE(TestAABB2fCircle(box, {{3, 2}, 1.415f}));
    EXPECT_FALSE(TestAABB2fCircle(box, {{3, 2}, 1.41f}));
    EXPECT_TRUE(TestAABB2fCircle(box, {{1, 0.5f}, 0.1f}));

    const OBB2f diamond({0, 0}, {1, 1}, kTurned45);
    EXPECT_TRUE(TestOBB2fPoint(diamond, {1.4f, 0}));
    // Along the diamond's diagonal axis this point lies at 1.6 * 0.7071 = 1.13, beyond the half
    // extent of 1, although both coordinates are below 1.
    EXPECT_FALSE(TestOBB2fPoint(diamond, {0.8f, 0.8f}));

    // Along x the reaches add up to 1.414 + 1 = 2.414, so 2.3 overlaps and 2.5 does not.
    EXPECT_TRUE(TestOBB2fOBB2f(diamond, OBB2f({2.3f, 0}, {1, 1}, kIdentity2)));
    EXPECT_FALSE(TestOBB2fOBB2f(diamond, OBB2f({2.5f, 0}, {1, 1}, kIdentity2)));
    // On the diagonal the centres are 1.6 * 1.414 = 2.26 apart, within 2.414. At (2, 2) they are
    // 2.83 apart there, while x and y alone would still report an overlap.
    EXPECT_TRUE(TestOBB2fOBB2f(diamond, OBB2f({1.6f, 1.6f}, {1, 1}, kIdentity2)));
    EXPECT_FALSE(
        TestOBB2fOBB2f(diamond, OBB2f({2, 2}, {1, 1}, kIdentity2))); // separated along a diamond axis only

    // The centres are 5 apart, so radii 1 and 4 just touch, and touching counts as a hit.
    EXPECT_TRUE(TestCircleCircle({{0, 0}, 1}, {{3, 4}, 4}));
    EXPECT_FALSE(TestCircleCircle({{0, 0}, 1}, {{3, 4}, 3.99f}));
    EXPECT_TRUE(TestCirclePoint({{1, 1}, 1}, {1, 2}));
    EXPECT_FALSE(TestCirclePoint({{1, 1}, 1}, {1, 2.01f}));
}

TEST(Intersection2D, SegmentsAgainstBoxes)
{
    const AABB2f box{{-1, -1}, {1, 1}};
    struct Case
    {
        Vector2f start, end;
        bool hits;
    };
    // In the last two cases the segments lie on x + y = 2.1 and x + y = 1.9. The box corner (1, 1)
    // has the sum 2, so only the second cuts it.
    const Case cases[] = {
        {{-0.5f, 0}, {0.5f, 0.5f}, true}, // inside
        {{-3, 0}, {3, 0.5f}, true},       // through
        {{2, 0}, {3, 5}, false},          // both beyond x
        {{-2, 1.5f}, {1.5f, -2}, true},   // through the corner region
        {{0, 3}, {3, 0}, false},          // past the corner
        {{0, 2.1f}, {2.1f, 0}, false},    {{0, 1.9f}, {1.9f, 0}, true},
    };
    for (const Case& c : cases)
    {
        // A Segment2f holds a start and a delta, so the end points of the table are converted. The
        // unturned OBB covers the same area as the AABB, so both tests must agree.
        const Segment2f segment{c.start, c.end - c.start};
        EXPECT_EQ(TestAABB2fSegment(box, segment), c.hits) << c.start << c.end;
        EXPECT_EQ(TestOBB2fSegment(OBB2f({0, 0}, {1, 1}, kIdentity2), segment), c.hits) << c.start << c.end;
    }
}

TEST(Intersection2D, RayAndCircle)
{
    const Circle2f circle{{0, 0}, 2};
    EXPECT_TRUE(TestRay2fCircle({{-5, 1.9f}, {1, 0}}, circle));
    EXPECT_FALSE(TestRay2fCircle({{-5, 2.1f}, {1, 0}}, circle));
    EXPECT_FALSE(TestRay2fCircle({{-5, 0}, {-1, 0}}, circle));
    EXPECT_TRUE(TestRay2fCircle({{1, 0}, {1, 0}}, circle)); // inside, pointing away

    struct Case
    {
        Ray2f ray;
        bool hits;
        float t;
    };
    // From outside the result is the first crossing, from inside the exit. A start on the circle
    // has crossings at 0 and 4, and 4 is the one reported.
    const Case cases[] = {
        {{{0, 0}, {0, 1}}, true, 2},  // from the centre: the exit
        {{{-5, 0}, {1, 0}}, true, 3}, // the entry
        {{{1, 0}, {1, 0}}, true, 1},  // inside, pointing away: the exit
        {{{-2, 0}, {1, 0}}, true, 4}, // on the circle: the far side
        {{{-5, 0}, {-1, 0}}, false, 0}, {{{-5, 2.5f}, {1, 0}}, false, 0},
    };
    for (const Case& c : cases)
    {
        Vector2f point;
        float t = -1;
        EXPECT_EQ(Ray2fCircle(c.ray, circle, point, t), c.hits) << c.ray.origin;
        if (c.hits)
        {
            EXPECT_FLOAT_EQ(t, c.t);
            EXPECT_TRUE(test::Near(point, c.ray.origin + c.ray.direction * c.t));
        }
    }
}

TEST(Intersection2D, PointsAndRectanglesAgainstTriangles)
{
    const Triangle2f unit{{0, 0}, {1, 0}, {0, 1}};
    EXPECT_TRUE(TestTriangle2fPoint({0.5f, 0.5f}, unit)); // on the long edge
    EXPECT_TRUE(TestTriangle2fPoint({0.2f, 0.2f}, unit));
    EXPECT_TRUE(TestTriangle2fPoint({0, 0}, unit));
    // The long edge is x + y = 1, and this point has the sum 1.02.
    EXPECT_FALSE(TestTriangle2fPoint({0.51f, 0.51f}, unit));
    EXPECT_FALSE(TestTriangle2fPoint({-0.01f, 0.5f}, unit));

    EXPECT_TRUE(TestTriangle2fRect2f(Rect2f(0.1f, 0.2f, 0.1f, 0.2f), unit)); // inside
    EXPECT_TRUE(TestTriangle2fRect2f(Rect2f(-1, 2, -1, 2), unit));           // around
    EXPECT_FALSE(TestTriangle2fRect2f(Rect2f(2, 3, 0, 1), unit));            // beside, by x
    // The x and y ranges do overlap here. Only the long edge separates the shapes, as the
    // rectangle's lowest sum is 0.6 + 0.6 = 1.2, above 1.
    EXPECT_FALSE(TestTriangle2fRect2f(Rect2f(0.6f, 1, 0.6f, 1), unit));      // beyond the long edge
    EXPECT_TRUE(TestTriangle2fRect2f(Rect2f(0.5f, 1, 0.5f, 1), unit));       // touching it
}

TEST(Intersection2D, SegmentCrossings)
{
    const Segment2f a{{0, 0}, {2, 2}};
    float ta = -1, tb = -1;
    EXPECT_TRUE(TestSegment2fSegment2f(a, {{0, 2}, {2, -2}}, &ta, &tb));
    EXPECT_FLOAT_EQ(ta, 0.5f);
    EXPECT_FLOAT_EQ(tb, 0.5f);
    // Crossing at the very end of one and the start of the other.
    EXPECT_TRUE(TestSegment2fSegment2f(a, {{2, 2}, {1, -3}}, &ta, &tb));
    EXPECT_FLOAT_EQ(ta, 1.0f);
    EXPECT_FLOAT_EQ(tb, 0.0f);
    // Segments in line are reported as not crossing even though they share the stretch from (1, 1)
    // to (2, 2), so callers cannot use this as an overlap test.
    EXPECT_FALSE(TestSegment2fSegment2f(a, {{1, 1}, {4, 4}}));  // collinear and overlapping
    EXPECT_FALSE(TestSegment2fSegment2f(a, {{0, 1}, {2, 2}}));  // parallel
    EXPECT_FALSE(TestSegment2fSegment2f(a, {{0, 5}, {2, -2}})); // the lines cross beyond b

    Vector2f point;
    EXPECT_TRUE(Segment2fSegment2f(a, {{0, 1}, {2, 0}}, point, &ta));
    EXPECT_TRUE(test::Near(point, {1, 1}));
    EXPECT_FLOAT_EQ(ta, 0.5f);

    float x = -1, t = -1;
    // The second member is a delta, so s runs from (1, 0) to (3, 4). At y = 1, t = 1/4 and x = 1 +
    // 2 * 0.25 = 1.5.
    const Segment2f s{{1, 0}, {2, 4}};
    EXPECT_TRUE(Segment2fAtY(s, 1, x, t));
    EXPECT_FLOAT_EQ(x, 1.5f);
    EXPECT_FLOAT_EQ(t, 0.25f);
    x = -1;
    EXPECT_FALSE(Segment2fAtY(s, 5, x, t));
    EXPECT_FLOAT_EQ(t, 1.25f); // written even when out of range
    EXPECT_EQ(x, -1.0f);
    // A level segment fails even at its own height, since no single x belongs to that y.
    EXPECT_FALSE(Segment2fAtY({{0, 1}, {5, 0}}, 1, x, t));
    EXPECT_TRUE(Segment2fXAtY(s, 4, x));
    EXPECT_FLOAT_EQ(x, 3.0f);
    EXPECT_FALSE(Segment2fXAtY(s, -1, x));
    // The line form has no range limit: y = 8 gives t = 2 and x = 5, past the end of s.
    Line2fXAtY(s, 8, x);
    EXPECT_FLOAT_EQ(x, 5.0f);
    x = -7;
    // A level line leaves x as it was and has no return value to say so, hence the marker of -7.
    Line2fXAtY({{0, 1}, {5, 0}}, 3, x);
    EXPECT_EQ(x, -7.0f);
}

TEST(Intersection2D, SegmentAndRayClippedByBoxes)
{
    const OBB2f box({0, 0}, {1, 1}, kIdentity2);
    Vector2f point;
    float t = -1;
    EXPECT_TRUE(Segment2fOBB2f({{-3, 0}, {6, 0}}, box, point, &t));
    EXPECT_TRUE(test::Near(point, {-1, 0}));
    EXPECT_FLOAT_EQ(t, 1.0f / 3);
    EXPECT_TRUE(Segment2fOBB2f({{0, 0}, {4, 0}}, box, point, &t)); // from inside: the exit
    EXPECT_TRUE(test::Near(point, {1, 0}));
    EXPECT_FLOAT_EQ(t, 0.25f);
    EXPECT_FALSE(Segment2fOBB2f({{-0.5f, 0}, {1, 0}}, box, point)); // wholly inside the hollow box
    EXPECT_FALSE(Segment2fOBB2f({{-3, 2}, {6, 0}}, box, point));
    // The segment ends at x = -1, inside the diamond, so the only crossing is the entry at its
    // left corner.
    EXPECT_TRUE(Segment2fOBB2f({{-3, 0}, {2, 0}}, OBB2f({0, 0}, {1, 1}, kTurned45), point));
    EXPECT_TRUE(test::Near(point, {-std::sqrt(2.0f), 0}));

    const Rect2f rect(0, 4, 0, 2);
    int quantity = -1;
    Vector2f points[2];
    EXPECT_TRUE(Ray2fRect2f(rect, {{-2, 1}, {1, 0}}, quantity, points));
    EXPECT_EQ(quantity, 2);
    EXPECT_TRUE(test::Near(points[0], {0, 1}));
    EXPECT_TRUE(test::Near(points[1], {4, 1}));
    // Starting inside, the ray has only the exit to report, so just points[0] is meaningful.
    EXPECT_TRUE(Ray2fRect2f(rect, {{1, 1}, {0, 1}}, quantity, points));
    EXPECT_EQ(quantity, 1);
    EXPECT_TRUE(test::Near(points[0], {1, 2}));
    EXPECT_FALSE(Ray2fRect2f(rect, {{-2, 1}, {-1, 0}}, quantity, points));
    EXPECT_EQ(quantity, 0);
}

TEST(Intersection2D, MovingCirclesGiveTheContactInterval)
{
    float t1 = -1, t2 = -1;
    // Already touching.
    EXPECT_TRUE(MovingCircles({{0, 0}, 1}, {5, 0}, {{2, 0}, 1}, {0, 0}, t1, t2));
    // Both times are 0 although, at 5 units per second, the circles would not part until 0.8 s. An
    // existing contact is reported without solving for its end.
    EXPECT_EQ(t1, 0.0f);
    EXPECT_EQ(t2, 0.0f);
    // At rest and apart.
    EXPECT_FALSE(MovingCircles({{0, 0}, 1}, {0, 0}, {{5, 0}, 1}, {0, 0}, t1, t2));
    // Closing at 2 units per second from a gap of 8 - 2: contact from 3 s until they pass at 5 s.
    EXPECT_TRUE(MovingCircles({{0, 0}, 1}, {1, 0}, {{8, 0}, 1}, {-1, 0}, t1, t2));
    EXPECT_FLOAT_EQ(t1, 3.0f);
    EXPECT_FLOAT_EQ(t2, 5.0f);
    // Moving apart: the contact lies in the past.
    EXPECT_TRUE(MovingCircles({{0, 0}, 1}, {-1, 0}, {{8, 0}, 1}, {1, 0}, t1, t2));
    // The distance is |8 + 2t|, which equals 2 at t = -5 and t = -3. The call still returns true,
    // so a caller interested in the future must look at the signs.
    EXPECT_FLOAT_EQ(t1, -5.0f);
    EXPECT_FLOAT_EQ(t2, -3.0f);
    // Passing by without touching.
    EXPECT_FALSE(MovingCircles({{0, 0}, 1}, {1, 0}, {{8, 3}, 1}, {-1, 0}, t1, t2));
}
