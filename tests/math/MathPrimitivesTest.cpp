/*
 * Checks boxes, spheres, rectangles, segments, triangles and the spline and bounds helpers of
 * MathPrimitivesLib against values worked out by hand. Where inputs are small integers or binary
 * fractions the results are compared exactly; rotated boxes go through test::Near because sines
 * and roots round. Shapes are given as a centre with half extents or as a point with offsets, and
 * the expected corners, bounds and areas fix those conventions.
 */
#include "math/MathPrimitives.h"
#include "support/MathTestSupport.h"
#include "math/MathPrimitivesLib.h"

#include "support/TestSupport.h"

using namespace Math;

TEST(OBBf, CornersComeInTheDocumentedOrder)
{
    // The second argument holds half extents, so the first corner is 10+1, 20+2, 30+3. The +X
    // corners come before the -X ones, and both groups walk y and z in the same order: ++, +-, --,
    // -+.
    const OBBf box({10, 20, 30}, {1, 2, 3}, Matrix3f::Identity());
    Vector3f corners[8];
    box.GetCorners(corners);
    const Vector3f expected[8] = {{11, 22, 33}, {11, 22, 27}, {11, 18, 27}, {11, 18, 33},
                                  {9, 22, 33},  {9, 22, 27},  {9, 18, 27},  {9, 18, 33}};
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(corners[i], expected[i]) << i;
    EXPECT_EQ(box.GetSurfaceArea(), 88.0f);
}

TEST(OBBf, BoundsOfARotatedBox)
{
    const OBBf box({1, 0, 0}, {1, 1, 1}, Matrix3f::MakeRotationZ(QuarterPi));
    AABBf aabb;
    box.GetAABB(aabb);
    // At 45 degrees the X and Y half extents of 1 each reach cos 45 along a world axis, which adds
    // up to sqrt(2) about the centre; Z is unaffected.
    const float r = std::sqrt(2.0f);
    EXPECT_TRUE(test::Near(aabb.min, Vector3f(1 - r, -r, -1)));
    EXPECT_TRUE(test::Near(aabb.max, Vector3f(1 + r, r, 1)));
    const AABBf free = MathPrimitivesLib::GetAABB(box);
    EXPECT_EQ(free.min, aabb.min);
    EXPECT_EQ(free.max, aabb.max);

    Spheref sphere;
    OBBf({4, 5, 6}, {1, 2, 2}, Matrix3f::Identity()).GetBoundingSphere(sphere);
    EXPECT_EQ(sphere.GetCentre(), Vector3f(4, 5, 6));
    EXPECT_EQ(sphere.GetRadius(), 3.0f);
}

TEST(OBBf, TransformMovesTheAxesAndKeepsTheHalfExtents)
{
    OBBf box;
    box.ConstructFromMinMax({-1, 0, 2}, {3, 4, 4});
    EXPECT_EQ(box.GetCentre(), Vector3f(1, 2, 3));
    EXPECT_EQ(box.GetScale(), Vector3f(2, 2, 1));
    EXPECT_EQ(box.GetOrientation(), Matrix3f::Identity());

    // A quarter turn about Z takes the centre (1, 2, 3) to (-2, 1, 3), and only then does the
    // translation add 5 to z.
    box.Transform(Matrix43f(Matrix3f::MakeRotationZ(HalfPi), {0, 0, 5}));
    EXPECT_TRUE(test::Near(box.GetCentre(), Vector3f(-2, 1, 8)));
    EXPECT_TRUE(test::Near(box.GetOrientation(), Matrix3f({0, 1, 0}, {-1, 0, 0}, {0, 0, 1})));
    EXPECT_EQ(box.GetScale(), Vector3f(2, 2, 1));

    // A scale in the matrix shows in the lengths of the axes.
    box.Transform(Matrix43f::MakeScale({3, 3, 3}));
    EXPECT_NEAR(box.GetOrientation().row[0].Length(), 3.0f, 1e-6f);
    EXPECT_EQ(box.GetScale(), Vector3f(2, 2, 1));
}

TEST(MathPrimitives, ConstructorsAssertTheirInvariants)
{
    // Execution goes on past a failed assertion while its text is recorded. The shape statements
    // below break one invariant apiece, which gives the final count of 9.
    test::AssertCapture capture;
    OBBf box({0, 0, 0}, {-1, 1, 1}, Matrix3f::Identity());
    EXPECT_TRUE(capture.Saw("m_scale.x >= 0.0f"));
    box.SetScale({1, 1, -2});
    EXPECT_TRUE(capture.Saw("m_scale.z >= 0.0f"));
    Spheref sphere({0, 0, 0}, -1.0f);
    EXPECT_TRUE(capture.Saw("m_radius >= 0.0f"));
    sphere.SetRadius(-0.5f);
    EXPECT_TRUE(capture.Saw("radius >= 0.0f"));
    AABBf({0, 1, 0}, {1, 0, 1});
    EXPECT_TRUE(capture.Saw("min.y <= max.y"));
    Rect2f(1, 0, 0, 1);
    EXPECT_TRUE(capture.Saw("xmin <= xmax"));
    Rect2i(0, 1, 1, 0);
    EXPECT_TRUE(capture.Saw("ymin <= ymax"));
    Segment2f{{0, 0}, {1, 1}}.GetPoint(1.5f);
    EXPECT_TRUE(capture.Saw("time >= 0.0f && time <= 1.0f"));
    OBB2f flat({0, 0}, {-1, 1}, Matrix2f({1, 0}, {0, 1}));
    EXPECT_TRUE(capture.Saw("s.x >= 0.0f"));
    EXPECT_EQ(capture.Count(), 9u);
}

TEST(MathPrimitives, SpheresBoxesAndTwoDimensionalShapes)
{
    const Spheref sphere = Spheref::FromMinMax({0, 0, 0}, {2, 2, 1});
    EXPECT_EQ(sphere.GetCentre(), Vector3f(1, 1, 0.5f));
    EXPECT_EQ(sphere.GetRadius(), 1.5f);
    const AABBf box(sphere);
    EXPECT_EQ(box.min, Vector3f(-0.5f, -0.5f, -1));
    EXPECT_EQ(box.max, Vector3f(2.5f, 2.5f, 2));

    // The second member is an offset, not an end point: 1 + 0.25 * 2 = 1.5 and 1 + 0.25 * -4 = 0.
    EXPECT_EQ((Segment2f{{1, 1}, {2, -4}}.GetPoint(0.25f)), Vector2f(1.5f, 0));
    const OBB2f flat({1, 1}, {2, 1}, Matrix2f({0, 1}, {-1, 0}));
    Vector2f corners[4];
    flat.GetCorners(corners);
    // The scaled axes are (0, 2) and (-1, 0), and the order is -X+Y, -X-Y, +X-Y, +X+Y. The first
    // corner is (1, 1) - (0, 2) + (-1, 0) = (0, -1).
    const Vector2f expected[4] = {{0, -1}, {2, -1}, {2, 3}, {0, 3}};
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(corners[i], expected[i]) << i;
}

TEST(MathPrimitivesLib, CatmullRomRunsFromTheSecondKeyToTheLastButOne)
{
    struct Case
    {
        std::vector<float> keys;
        float t, expected;
    };
    // Time 0 to 1 spans n - 3 segments, as the outer keys only shape tangents; fewer than four
    // keys give key 0. For {0, 0, 1, 1} at 0.25 both tangents are 0.5, so the value is 0.15625 +
    // 0.5 * (0.140625 - 0.046875) = 0.203125.
    const Case cases[] = {
        {{0, 1, 2, 3}, 0.0f, 1.0f},
        {{0, 1, 2, 3}, 1.0f, 2.0f},
        {{0, 1, 2, 3}, 0.5f, 1.5f},
        {{0, 0, 1, 1}, 0.5f, 0.5f},
        {{0, 0, 1, 1}, 0.25f, 0.203125f},
        {{0, 1, 4, 9, 16}, 0.5f, 4.0f}, // lands exactly on key 2
        {{0, 1, 4, 9, 16}, 1.0f, 9.0f},
        {{0, 1, 2, 3}, -1.0f, 1.0f}, // clamped
        {{0, 1, 2, 3}, 7.0f, 2.0f},
        {{5}, 0.7f, 5.0f},
        {{5, 6}, 0.7f, 5.0f},
        {{5, 6, 7}, 0.7f, 5.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(MathPrimitivesLib::CatmullRom(c.t, int(c.keys.size()), c.keys.data()), c.expected)
            << c.keys.size() << " keys at " << c.t;
}

TEST(MathPrimitivesLib, SplinesBreakOnAnEmptyKeyArray)
{
    const u32 traps = dbGetTrapCount();
    // A count of zero or below traps once and returns 0, with no array needed.
    EXPECT_EQ(MathPrimitivesLib::CatmullRom(0.5f, 0, nullptr), 0.0f);
    EXPECT_EQ(MathPrimitivesLib::KochanekBartels(0.5f, -2, nullptr, nullptr, nullptr, nullptr), 0.0f);
    EXPECT_EQ(dbGetTrapCount(), traps + 2);
}

TEST(MathPrimitivesLib, KochanekBartelsShapesTheTangents)
{
    const float keys[] = {0, 2, 3, 3, 1, -2};
    const float zero[] = {0, 0, 0, 0, 0, 0};
    for (float t : {0.0f, 0.1f, 0.37f, 0.5f, 0.8f, 1.0f})
        EXPECT_FLOAT_EQ(MathPrimitivesLib::KochanekBartels(t, 6, keys, zero, zero, zero),
                        MathPrimitivesLib::CatmullRom(t, 6, keys))
            << t;

    // Full tension flattens both tangents: the plain Hermite blend.
    const float steps[] = {0, 0, 1, 1};
    const float one[] = {1, 1, 1, 1};
    EXPECT_FLOAT_EQ(MathPrimitivesLib::KochanekBartels(0.25f, 4, steps, one, zero, zero), 0.15625f);

    // Bias 1 at key 1 makes its outgoing tangent the incoming chord p1 - p0.
    const float bias[] = {0, 1, 0, 0};
    // The outgoing tangent is 2 and the incoming one 0.5: 2.5 + 0.125 * 2 - 0.125 * 0.5 = 2.6875.
    // With zero bias the first would be 1.5 and the result 2.625.
    EXPECT_FLOAT_EQ(MathPrimitivesLib::KochanekBartels(0.5f, 4, keys, zero, zero, bias), 2.6875f);
    // Continuity 1 at key 1 does the same.
    EXPECT_FLOAT_EQ(MathPrimitivesLib::KochanekBartels(0.5f, 4, keys, zero, bias, zero), 2.6875f);
}

TEST(MathPrimitivesLib, AreasBoundsAndGrowing)
{
    using MathPrimitivesLib::TriangleArea;
    EXPECT_EQ(TriangleArea({0, 0}, {1, 0}, {0, 1}), 0.5f);
    EXPECT_EQ(TriangleArea({0, 0}, {0, 1}, {1, 0}), 0.5f);
    // Triangle2f holds a point and two edges, so the area is 3 * 4 / 2 = 6. Read as three
    // vertices, the same numbers would give 2.5.
    EXPECT_EQ(TriangleArea(Triangle2f{{1, 1}, {3, 0}, {0, 4}}), 6.0f);

    const AABBf segmentBox = MathPrimitivesLib::GetAABB(Segment3f({1, 2, 3}, {-2, 1, -4}));
    EXPECT_EQ(segmentBox.min, Vector3f(-1, 2, -1));
    EXPECT_EQ(segmentBox.max, Vector3f(1, 3, 3));
    const AABBf triangleBox = MathPrimitivesLib::GetAABB(Triangle3f{{0, 0, 0}, {1, -1, 2}, {-3, 2, 1}});
    EXPECT_EQ(triangleBox.min, Vector3f(-3, -1, 0));
    EXPECT_EQ(triangleBox.max, Vector3f(1, 2, 2));

    Rect2f r(0, 1, 0, 1);
    MathPrimitivesLib::GrowToInclude(r, {2, -3});
    MathPrimitivesLib::GrowToInclude(r, {0.5f, 0.5f});
    EXPECT_EQ(r.xmin, 0.0f);
    EXPECT_EQ(r.xmax, 2.0f);
    EXPECT_EQ(r.ymin, -3.0f);
    EXPECT_EQ(r.ymax, 1.0f);
    Rect2i ri(0, 1, 0, 1);
    // Constructor arguments run xmin, xmax, ymin, ymax. One point can move a side on both axes: -4
    // lowers xmin and 9 raises ymax.
    MathPrimitivesLib::GrowToInclude(ri, -4, 9);
    EXPECT_EQ(ri.xmin, -4);
    EXPECT_EQ(ri.xmax, 1);
    EXPECT_EQ(ri.ymax, 9);
}
