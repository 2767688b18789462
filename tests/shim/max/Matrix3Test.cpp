/*
 * Checks transform arithmetic against results that can be worked out by hand. Matrices act on row
 * vectors, so the left factor of a product applies first, and quaternion products must keep the
 * same order. Rounded results are compared within a tolerance, while copied elements are compared
 * exactly.
 */
#include "max/Matrix3.h"
#include "HostExpect.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr float kPi = 3.14159265f;

} // namespace

TEST(Matrix3, TransformsRowVectorsAppliedLeftToRight)
{
    // Turn a quarter about z, then move by (10, 0, 0): x lands on y, then moves.
    Matrix3 m = RotateZMatrix(kPi / 2);
    m.Translate(Point3(10, 0, 0));
    ExpectNear(Point3(1, 0, 0) * m, Point3(10, 1, 0));
    // The translation row is left out here, so the same input stays at (0, 1, 0).
    ExpectNear(VectorTransform(m, Point3(1, 0, 0)), Point3(0, 1, 0));
}

TEST(Matrix3, InverseUndoesAffineTransform)
{
    Matrix3 m = ScaleMatrix(Point3(2, 3, 4));
    m *= RotateXMatrix(0.3f);
    m *= RotateYMatrix(-1.1f);
    m.Translate(Point3(5, -6, 7));
    ExpectNear(m * Inverse(m), Matrix3());
    Matrix3 singular = ScaleMatrix(Point3(1, 0, 1));
    // A default matrix is the identity, so it has to be cleared to match what Inverse gives for a
    // zero determinant.
    Matrix3 zero;
    zero.Zero();
    EXPECT_EQ(Inverse(singular), zero);
}

TEST(Matrix3, ColumnsIncludeTranslation)
{
    Matrix3 m(Point3(1, 2, 3), Point3(4, 5, 6), Point3(7, 8, 9), Point3(10, 11, 12));
    EXPECT_EQ(m.GetColumn(1), Point4(2, 5, 8, 11));
    // The fourth component goes to the translation's x, which turns row 3 from (10, 11, 12) into
    // (-10, 11, 12).
    m.SetColumn(0, Point4(-1, -4, -7, -10));
    EXPECT_EQ(m.GetRow(3), Point3(-10, 11, 12));
}

TEST(Matrix3, NoScaleNormalisesAxesAndKeepsTranslation)
{
    Matrix3 m = ScaleMatrix(Point3(2, 2, 2));
    m.Translate(Point3(1, 2, 3));
    m.NoScale();
    ExpectNear(m, TransMatrix(Point3(1, 2, 3)));
}

TEST(Quat, MatrixRoundTripAndRightHandedTurn)
{
    const Quat q = QFromAngAxis(kPi / 2, Point3(0, 0, 1));
    ExpectNear(QuatToMatrix(q), RotateZMatrix(kPi / 2));
    const Quat back(QuatToMatrix(q));
    // q and -q are the same turn, so only the size of the dot product counts.
    EXPECT_NEAR(std::fabs(back.Dot(q)), 1.0f, 1e-6f);
    // Large turns about every axis come back from their matrices.
    for (const Point3& axis : {Point3(1, 0, 0), Point3(0, 1, 0), Point3(1, 1, 1), Point3(-1, 2, 0.5f)})
    {
        const Quat r = QFromAngAxis(2.9f, axis);
        // At 2.9 radians w is only cos(1.45), about 0.12, and the matrix trace is negative.
        EXPECT_NEAR(std::fabs(Quat(QuatToMatrix(r)).Dot(r)), 1.0f, 1e-5f);
    }
}

TEST(Quat, ProductRotatesByLeftThenRight)
{
    const Quat a = QFromAngAxis(0.7f, Point3(1, 0, 0));
    const Quat b = QFromAngAxis(-1.3f, Point3(0, 1, 1));
    ExpectNear(QuatToMatrix(a * b), QuatToMatrix(a) * QuatToMatrix(b));
}

TEST(Quat, SlerpTakesTheShorterArc)
{
    const Quat a = QFromAngAxis(0.2f, Point3(0, 0, 1));
    const Quat b = -QFromAngAxis(0.6f, Point3(0, 0, 1)); // the same turn, other sign
    const Quat mid = Slerp(a, b, 0.5f);
    ExpectNear(QuatToMatrix(mid), RotateZMatrix(0.4f));
}

TEST(Matrix3, DecomposeRebuildsMirroredFrame)
{
    Matrix3 m = ScaleMatrix(Point3(2, 3, -4));
    m *= RotateYMatrix(0.5f);
    m.Translate(Point3(1, 2, 3));
    Point3 t, s;
    Quat r;
    ASSERT_TRUE(DecomposeMatrix(m, t, r, s));
    Matrix3 rebuilt = ScaleMatrix(s);
    rebuilt *= QuatToMatrix(r);
    rebuilt.Translate(t);
    ExpectNear(rebuilt, m);
    // A quaternion cannot mirror, so the negative determinant (2 * 3 * -4 = -24) must end up in
    // the scale.
    EXPECT_LT(s.z, 0.0f);
    EXPECT_FALSE(DecomposeMatrix(ScaleMatrix(Point3(1, 0, 1)), t, r, s));
}
