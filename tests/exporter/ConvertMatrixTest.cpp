/*
 * Checks how a host Matrix3 becomes an engine Matrix43f, with its scale kept or removed. A host
 * position (x, y, z) becomes (-x, z, -y) in engine axes; that mapping mirrors, so the local x axis
 * is negated too and the result stays a rotation. The identity and a plain translation pin exact
 * values, then a rotated frame, a uniform scale and a zero axis test the rules in general.
 */
#include "exporter/ConvertMatrix.h"

#include <gtest/gtest.h>

#include <cmath>

using Math::Matrix43f;
using Math::Vector3f;

namespace
{
void ExpectRow(const Matrix43f& m, u32 i, const Vector3f& expected)
{
    EXPECT_NEAR(m[i].x, expected.x, 1e-6f) << "row " << i;
    EXPECT_NEAR(m[i].y, expected.y, 1e-6f) << "row " << i;
    EXPECT_NEAR(m[i].z, expected.z, 1e-6f) << "row " << i;
}

// Points are row vectors: rows 0 to 2 are the local axes weighted by the point's coordinates, and
// row 3 is the translation.
Vector3f Transform(const Vector3f& p, const Matrix43f& m)
{
    return m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3];
}
} // namespace

TEST(ConvertMatrix, IdentityBecomesTheAxisSwap)
{
    Matrix43f out;
    ConvertMatrix(out, Matrix3());
    ExpectRow(out, 0, {1, 0, 0});
    ExpectRow(out, 1, {0, 0, -1});
    ExpectRow(out, 2, {0, 1, 0});
    ExpectRow(out, 3, {0, 0, 0});
}

TEST(ConvertMatrix, TranslationLandsInEngineAxes)
{
    Matrix3 m;
    m.SetTrans(Point3(1, 2, 3));
    Matrix43f out;
    ConvertMatrix(out, m);
    ExpectRow(out, 3, {-1, 3, -2});
}

TEST(ConvertMatrix, RotatedFrameStaysARotationAndMapsPointsLikeTheHost)
{
    // Two rotations about different axes leave no row aligned with a world axis, so a swapped or
    // wrongly signed component can't hide behind a zero.
    Matrix3 m;
    m.RotateZ(0.7f);
    m.RotateX(-0.3f);
    m.Translate(Point3(4, -5, 6));
    Matrix43f out;
    ConvertMatrix(out, m);
    // Right-handed: the third axis is the cross product of the first two.
    const Vector3f z = Math::Cross(out[0], out[1]);
    ExpectRow(out, 2, z);
    // The world side is the engine's axes; the mirror is taken out of the local x axis, so the
    // local point (-x, y, z) lands where the host puts (x, y, z), converted.
    const Point3 host = Point3(1, 2, 3) * m;
    const Vector3f engine = Transform(Vector3f(-1, 2, 3), out);
    EXPECT_NEAR(engine.x, -host.x, 1e-5f);
    EXPECT_NEAR(engine.y, host.z, 1e-5f);
    EXPECT_NEAR(engine.z, -host.y, 1e-5f);
}

TEST(ConvertMatrix, ScaleIsKeptOrRemoved)
{
    Matrix3 m;
    m.Scale(Point3(2, 2, 2));
    Matrix43f scaled, unscaled;
    ConvertMatrix(scaled, m);
    ConvertMatrixNoScale(unscaled, m);
    for (u32 i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(scaled[i].Length(), 2.0f, 1e-6f) << i;
        EXPECT_NEAR(unscaled[i].Length(), 1.0f, 1e-6f) << i;
    }
    ExpectRow(unscaled, 1, {0, 0, -1});
}

TEST(ConvertMatrix, ZeroLengthAxisIsLeftUnscaled)
{
    // Dividing the zero middle axis by its length would give NaN, which the isfinite checks below
    // catch for both variants.
    Matrix3 m(Point3(1, 0, 0), Point3(0, 0, 0), Point3(0, 0, 1), Point3(7, 8, 9));
    for (bool noScale : {false, true})
    {
        Matrix43f out;
        if (noScale)
            ConvertMatrixNoScale(out, m);
        else
            ConvertMatrix(out, m);
        for (u32 i = 0; i < 4; ++i)
        {
            EXPECT_TRUE(std::isfinite(out[i].x) && std::isfinite(out[i].y) && std::isfinite(out[i].z)) << i;
        }
        ExpectRow(out, 3, {-7, 9, -8});
    }
}
