/*
 * Pins down the vector, matrix and scalar helpers in Math, edge cases included. Several tests walk
 * a small table of inputs and expected results and stream the input on failure, so a broken row
 * names itself. Results that must match exactly use EXPECT_EQ, while test::Near and EXPECT_NEAR
 * allow for rounding. Misuse is checked through test::AssertCapture: while one is in scope, a
 * failed assertion is recorded by its text and execution goes on, so a test can also look at what
 * the call returned or left behind.
 */
#include "support/MathTestSupport.h"
#include "math/Matrix4f.h"
#include "math/Vector2f.h"
#include "math/Vector4f.h"
#include "support/TestSupport.h"

#include <cfloat>
#include <limits>

using namespace Math;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
} // namespace

TEST(Vector3f, CrossProductFollowsTheRightHand)
{
    struct Case
    {
        Vector3f a, b, expected;
    };
    // Three cyclic axis products, one swapped pair that must flip the sign, and a general case:
    // (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3).
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},   {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{1, 2, 3}, {4, 5, 6}, {-3, 6, -3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Cross(c.a, c.b), c.expected) << c.a << " x " << c.b;
}

TEST(Vector3f, EqualityIsExactAndNaNIsNeverEqual)
{
    EXPECT_TRUE(Vector3f(1, 2, 3) == Vector3f(1, 2, 3));
    // nextafter moves z by a single float step, so even the smallest tolerance in operator== would
    // fail here.
    EXPECT_FALSE(Vector3f(1, 2, 3) == Vector3f(1, 2, std::nextafter(3.0f, 4.0f)));
    EXPECT_TRUE(Vector3f(0.0f, 0, 0) == Vector3f(-0.0f, 0, 0));
    const Vector3f withNaN(1, kNaN, 3);
    EXPECT_FALSE(withNaN == withNaN);
}

TEST(Vector3f, DivisionMultipliesByTheReciprocal)
{
    const float third = 1.0f / 3.0f;
    // The 7 tells the two methods apart: in single precision 7 * (1/3) rounds one step above 7 /
    // 3, so a true division would fail this exact comparison.
    EXPECT_EQ(Vector3f(1, 2, 7) / 3.0f, Vector3f(1 * third, 2 * third, 7 * third));
    Vector3f v(1, 2, 7);
    v /= 3.0f;
    EXPECT_EQ(v, Vector3f(1 * third, 2 * third, 7 * third));
}

TEST(Vector3f, NormalizeGivesUnitLengthAndMinMaxGrowBounds)
{
    Vector3f v(3, 0, 4);
    v.Normalize();
    EXPECT_TRUE(test::Near(v, Vector3f(0.6f, 0, 0.8f)));
    EXPECT_TRUE(v.IsNormalized());
    EXPECT_TRUE(test::Near(Vector3f(0, -2, 0).GetNormalized(), Vector3f(0, -1, 0)));

    Vector3f lo(1, 5, -2), hi(1, 5, -2);
    // Both bounds start from the same point, and a NaN component must leave the old bound alone,
    // so z stays -2 in each.
    lo.Min(Vector3f(0, 6, kNaN));
    hi.Max(Vector3f(0, 6, kNaN));
    EXPECT_EQ(lo, Vector3f(0, 5, -2));
    EXPECT_EQ(hi, Vector3f(1, 6, -2));
}

TEST(MathVectors, IndexOutOfRangeAssertsWithoutLeavingTheValue)
{
    test::AssertCapture capture;
    Vector2f v2(1, 2);
    Vector3f v3(1, 2, 3);
    Vector4f v4(1, 2, 3, 4);
    EXPECT_EQ(v2[1], 2.0f);
    EXPECT_EQ(v3[2], 3.0f);
    EXPECT_EQ(v4[3], 4.0f);
    EXPECT_EQ(capture.Count(), 0u);

    // An index past the end reports the assertion and then yields the last component, so the
    // access stays inside the vector.
    EXPECT_EQ(v2[2], 2.0f);
    EXPECT_TRUE(capture.Saw("i < 2"));
    EXPECT_EQ(v3[7], 3.0f);
    EXPECT_TRUE(capture.Saw("i < 3"));
    EXPECT_EQ(v4[4], 4.0f);
    EXPECT_TRUE(capture.Saw("i < 4"));

    // The vectors have already recorded "i < 3" and "i < 4"; without clearing, the matrix checks
    // below would pass on those old entries.
    capture.Clear();
    Matrix3f m3 = Matrix3f::Identity();
    Matrix4f m4 = Matrix4f::Identity();
    EXPECT_EQ(m3[3], Vector3f(0, 0, 1));
    EXPECT_TRUE(capture.Saw("i < 3"));
    EXPECT_EQ(m4[9], Vector4f(0, 0, 0, 1));
    EXPECT_TRUE(capture.Saw("i < 4"));
}

TEST(Vector3f, HasNoTinyComponentRejectsDenormalScaleValues)
{
    struct Case
    {
        Vector3f v;
        bool expected;
    };
    // Exact zero of either sign is accepted, and the limit on magnitude lies between 1e-18 and
    // 2e-18. A NaN in one component is enough to reject the vector.
    const Case cases[] = {
        {{0, 0, 0}, true},       {{-0.0f, 1, -1}, true},   {{2e-18f, 0, 0}, true},
        {{1e-18f, 0, 0}, false}, {{0, -1e-20f, 0}, false}, {{0, 0, kNaN}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.v.HasNoTinyComponent(), c.expected) << c.v;
}

TEST(MathLib, IsValidFloatRejectsNonFiniteAndDenormalValues)
{
    struct Case
    {
        float f;
        bool expected;
    };
    // FLT_MIN is the smallest normal float and must pass; 1e-40 is below it and can be held just
    // as a denormal.
    const Case cases[] = {{0.0f, true},    {-0.0f, true},    {1.0f, true},  {-3.3e38f, true}, {FLT_MIN, true},
                          {1e-40f, false}, {-1e-40f, false}, {kInf, false}, {-kInf, false},   {kNaN, false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsValidFloat(c.f), c.expected) << c.f;
}

TEST(MathLib, IsEqualIsInclusiveAndUnitToleranceIsAThousandth)
{
    // 1.0, 1.5 and 0.5 are exact in binary, so the difference equals the tolerance and shows that
    // the limit itself counts as equal.
    EXPECT_TRUE(IsEqual(1.0f, 1.5f, 0.5f));
    EXPECT_TRUE(IsEqual(1.5f, 1.0f, 0.5f));
    EXPECT_FALSE(IsEqual(1.0f, 1.5001f, 0.5f));
    EXPECT_FALSE(IsEqual(kNaN, kNaN, 1.0f));
    EXPECT_TRUE(IsEqual(Vector3f(1, 2, 3), Vector3f(1.1f, 1.9f, 3), 0.11f));
    EXPECT_FALSE(IsEqual(Vector3f(1, 2, 3), Vector3f(1, 2, 3.2f), 0.11f));

    EXPECT_NEAR(UnitTolerance, 0.001f, 1e-7f);
    // 1.0004 stays within a thousandth of 1 even when squared (about 1.0008), while 0.998 misses
    // by either measure.
    EXPECT_TRUE(Vector3f(1.0004f, 0, 0).IsNormalized());
    EXPECT_FALSE(Vector3f(1.001f, 0, 0).IsNormalized());
    EXPECT_TRUE(Vector2f(0, 0.9996f).IsNormalized());
    EXPECT_FALSE(Vector4f(0, 0, 0, 0.998f).IsNormalized());
    EXPECT_NEAR(DegreesPerRadian * RadiansPerDegree, 1.0f, 1e-6f);
    EXPECT_NEAR(180.0f * RadiansPerDegree, TwoPi * 0.5f, 1e-6f);
}

TEST(MathLib, ComputeBoundsCoversEveryVertexAndIgnoresNaN)
{
    const Vector3f one[] = {{1, -2, 3}};
    Vector3f min, max;
    ComputeBounds(one, 1, min, max);
    EXPECT_EQ(min, one[0]);
    EXPECT_EQ(max, one[0]);

    // Seven vertices: one unrolled block of four and a remainder of three.
    const Vector3f seven[] = {{0, 0, 0},  {1, kNaN, 0}, {-1, 2, 0}, {0, 0, 5},
                              {0, -3, 0}, {4, 0, kNaN}, {0, 0, -6}};
    // Both parts of the loop must contribute: the block supplies -1, 2 and 5, and the remainder
    // supplies -3, 4 and -6. The vertex holding x = 4 has a NaN z, so NaN is skipped per
    // component, not per vertex.
    ComputeBounds(seven, 7, min, max);
    EXPECT_EQ(min, Vector3f(-1, -3, -6));
    EXPECT_EQ(max, Vector3f(4, 2, 5));

    const Vector2f points[] = {{3, 1}, {-2, 7}, {kNaN, -4}, {0, 0}, {5, 2}};
    Vector2f min2, max2;
    ComputeBounds(points, 5, min2, max2);
    EXPECT_EQ(min2, Vector2f(-2, -4));
    EXPECT_EQ(max2, Vector2f(5, 7));
}

TEST(MathLib, ComputeBoundsAssertsOnAnEmptyOrMissingArray)
{
    test::AssertCapture capture;
    Vector3f min, max;
    // The count is nonzero on purpose: after the assertion the call must still return without
    // reading through the null pointer.
    ComputeBounds(nullptr, 3, min, max);
    EXPECT_TRUE(capture.Saw("pVerts"));
    const Vector3f one[] = {{1, 1, 1}};
    ComputeBounds(one, 0, min, max);
    EXPECT_TRUE(capture.Saw("numVerts > 0"));
    // With no vertices the minimum keeps its starting value of FLT_MAX, so callers must not take
    // the result for real bounds.
    EXPECT_EQ(min, Vector3f(FLT_MAX, FLT_MAX, FLT_MAX));
}

TEST(MathLib, LerpAssertsWhenTheResultAliasesAnInput)
{
    Vector3f result;
    Lerp(result, Vector3f(0, 0, 0), Vector3f(2, 4, -8), 0.25f);
    EXPECT_EQ(result, Vector3f(0.5f, 1, -2));

    test::AssertCapture capture;
    Vector3f a(1, 1, 1), b(3, 3, 3);
    // The check compares addresses, so equal values in separate objects are fine; passing the same
    // object as result and input is what asserts.
    Lerp(a, a, b, 0.5f);
    EXPECT_TRUE(capture.Saw("&result != &lhs"));
    Lerp(b, a, b, 0.5f);
    EXPECT_TRUE(capture.Saw("&result != &rhs"));
}

TEST(MathLib, FastInvSqrtIsWithinFiveMillionthsAndRejectsNonPositive)
{
    for (float v : {1.0f, 4.0f, 0.25f, 2.0f, 3.0f, 1e-10f, 1e10f, 12345.678f, FLT_MIN, 3e38f})
    {
        const double exact = 1.0 / std::sqrt(double(v));
        // Dividing by the double result gives a relative error, so one tolerance fits inputs from
        // FLT_MIN up to 3e38.
        EXPECT_NEAR(FastInvSqrt(v) / exact, 1.0, 5e-6) << v;
    }
    test::AssertCapture capture;
    FastInvSqrt(0.0f);
    // Negative zero also fails v > 0.0f, so three calls give three assertions.
    FastInvSqrt(-0.0f);
    FastInvSqrt(-4.0f);
    EXPECT_EQ(capture.Count(), 3u);
    EXPECT_TRUE(capture.Saw("v > 0.0f"));
}

TEST(MathLib, AnglesBetween2DDirectionsTurnClockwiseFromXTowardMinusY)
{
    struct Case
    {
        Vector2f b;
        float clockwise;
    };
    const Vector2f a(1, 0);
    // (0, 1) is a quarter turn the other way, hence three quarters clockwise; the upward diagonal
    // is an eighth short of a full turn, 0.875.
    const Case cases[] = {
        {{1, 0}, 0.0f},
        {{0, -1}, TwoPi * 0.25f},
        {{-1, 0}, TwoPi * 0.5f},
        {{0, 1}, TwoPi * 0.75f},
        {{0.70710678f, 0.70710678f}, TwoPi * 0.875f},
    };
    for (const Case& c : cases)
    {
        EXPECT_NEAR(AngleClockwise(a, c.b), c.clockwise, 1e-5f) << c.b;
        // For identical directions the counterclockwise angle is a full TwoPi, not 0, so the two
        // angles add up to TwoPi in this row too.
        EXPECT_NEAR(AngleCounterClockwise(a, c.b), TwoPi - c.clockwise, 1e-5f) << c.b;
        EXPECT_NEAR(AngleBetween(a, c.b), std::min(c.clockwise, TwoPi - c.clockwise), 1e-5f) << c.b;
    }
    EXPECT_TRUE(test::Near(Rotate(a, TwoPi * 0.25f), Vector2f(0, -1)));
    // This overload takes the cosine first and then the sine: 0 and 1 mean a quarter turn
    // clockwise, taking +y to +x.
    EXPECT_TRUE(test::Near(Rotate(Vector2f(0, 1), 0.0f, 1.0f), Vector2f(1, 0)));
}

TEST(MathLib, CosAngleBetweenClampsAndAssertsOnNonUnitVectors)
{
    // Slightly long inputs are tolerated, but the dot product of 1.0001 must be clamped, or a
    // later arc cosine would give NaN.
    EXPECT_EQ(CosAngleBetween(Vector2f(1, 0), Vector2f(1.0001f, 0)), 1.0f);
    EXPECT_EQ(CosAngleBetween(Vector2f(1, 0), Vector2f(-1.0001f, 0)), -1.0f);
    test::AssertCapture capture;
    CosAngleBetween(Vector2f(2, 0), Vector2f(1, 0));
    EXPECT_TRUE(
        capture.Saw("(v1Normalized.LengthSquared() < 1.05f) && (v1Normalized.LengthSquared() > 0.95f) && "
                    "(v2Normalized.LengthSquared() < 1.05f) && (v2Normalized.LengthSquared() > 0.95f)"));
}

TEST(MathLib, RotateTowardsStopsAtTheLimitOnTheShorterSide)
{
    Vector2f out;
    // The return value tells whether the target was reached. Here 90 degrees are needed and 45
    // allowed, so the result stops halfway and the call returns false.
    EXPECT_FALSE(RotateTowards(Vector2f(1, 0), Vector2f(0, -1), QuarterPi, out));
    EXPECT_TRUE(test::Near(out, Vector2f(0.70710678f, -0.70710678f)));
    EXPECT_FALSE(RotateTowards(Vector2f(1, 0), Vector2f(0, 1), QuarterPi, out));
    EXPECT_TRUE(test::Near(out, Vector2f(0.70710678f, 0.70710678f)));
    EXPECT_TRUE(RotateTowards(Vector2f(1, 0), Vector2f(0, 1), HalfPi + 0.01f, out));
    // Once the limit covers the whole angle the target itself is returned, so the comparison can
    // be exact.
    EXPECT_EQ(out, Vector2f(0, 1));
}

TEST(MathLib, ReflectAndSafeNormalize)
{
    // v - 2(v.n)n with v.n = -1 gives (1, -1) + (0, 2) = (1, 1).
    EXPECT_EQ(Reflect(Vector2f(1, -1), Vector2f(0, 1)), Vector2f(1, 1));
    EXPECT_EQ(Vector2f(3, -4).Perpendicular(), Vector2f(-4, -3));
    Vector2f out;
    // A vector this short has no dependable direction, so the fixed direction (0, 1) is returned
    // instead.
    SafeNormalize(Vector2f(0.0009f, 0), out);
    EXPECT_EQ(out, Vector2f(0, 1));
    SafeNormalize(Vector2f(3, 4), out);
    EXPECT_TRUE(test::Near(out, Vector2f(0.6f, 0.8f)));
}
