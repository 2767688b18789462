/*
 * Pins down the conventions shared by Matrix3f, Matrix43f and Matrix4f. Vectors are rows
 * multiplied from the left, rows 0 to 2 are the images of the axes, row 3 is the translation, and
 * a product applies its left factor first. Several operations run on more than one matrix size and
 * the results are compared, so a change to one type may have to be matched in the others. Numbered
 * matrices of small integers expose mixed-up elements and keep float products exact, while
 * rotations are compared within a tolerance.
 */
#include "support/MathTestSupport.h"
#include "math/Matrix4f.h"

using namespace Math;

namespace
{
// Elements numbered in memory order from `first`, so that each one is told apart in a product.
Matrix3f Numbered3(float first)
{
    return {
        {first, first + 1, first + 2}, {first + 3, first + 4, first + 5}, {first + 6, first + 7, first + 8}};
}
Matrix43f Numbered43(float first)
{
    return Matrix43f::FromRows({first, first + 1, first + 2}, {first + 3, first + 4, first + 5},
                               {first + 6, first + 7, first + 8}, {first + 9, first + 10, first + 11});
}
Matrix4f Numbered4(float first)
{
    // Column 3 becomes first + 3, first + 7, first + 11, first + 15. The matrix is therefore not
    // affine, and an operation that reads that column where it should be ignored gives a different
    // result.
    Matrix4f m;
    for (u32 r = 0; r < 4; ++r)
        m.row[r] = Vector4f(first + 4 * r, first + 4 * r + 1, first + 4 * r + 2, first + 4 * r + 3);
    return m;
}
} // namespace

TEST(Matrix, ElementaryRotationsTurnEachAxisTowardTheNext)
{
    struct Case
    {
        Matrix3f m3;
        Matrix43f m43;
        Matrix4f m4;
        Vector3f from, to;
    };
    const float a = HalfPi;
    // The turns are cyclic: Z takes X to Y, X takes Y to Z, and Y takes Z to X. A transposed
    // matrix would land on the opposite axis and fail.
    const Case cases[] = {
        {Matrix3f::MakeRotationZ(a),
         Matrix43f::MakeRotationZ(a),
         Matrix4f::MakeRotationZ(a),
         {1, 0, 0},
         {0, 1, 0}},
        {Matrix3f::MakeRotationX(a),
         Matrix43f::MakeRotationX(a),
         Matrix4f::MakeRotationX(a),
         {0, 1, 0},
         {0, 0, 1}},
        {Matrix3f::MakeRotationY(a),
         Matrix43f::MakeRotationY(a),
         Matrix4f::MakeRotationY(a),
         {0, 0, 1},
         {1, 0, 0}},
    };
    for (const Case& c : cases)
    {
        Vector3f v3 = c.from, v43 = c.from, v4 = c.from;
        v3 *= c.m3;
        v43 *= c.m43;
        v4 *= c.m4;
        EXPECT_TRUE(test::Near(v3, c.to));
        EXPECT_TRUE(test::Near(v43, c.to));
        EXPECT_TRUE(test::Near(v4, c.to));
        EXPECT_EQ(c.m43.row[3], Vector3f::Zero());
        EXPECT_EQ(c.m4.row[3], Vector4f(0, 0, 0, 1));
        EXPECT_EQ(Vector3f(c.m4.row[0].w, c.m4.row[1].w, c.m4.row[2].w), Vector3f::Zero());
    }
    EXPECT_TRUE(
        test::Near(Matrix3f::MakeRotationAxis(Vector3f::UnitX(), 0.7f), Matrix3f::MakeRotationX(0.7f)));
    // A third of a turn about the diagonal cycles the axes.
    Vector3f x = Vector3f::UnitX();
    x *= Matrix3f::MakeRotationAxis(Vector3f(1, 1, 1).GetNormalized(), TwoPi / 3.0f);
    EXPECT_TRUE(test::Near(x, Vector3f::UnitY()));
}

TEST(Matrix, PointsTransformAsRowVectors)
{
    Vector3f p(1, 2, 3);
    // The vector is multiplied against columns: x is 1 * 1 + 2 * 4 + 3 * 7 = 30. Multiplying
    // against rows would give 14.
    p *= Numbered3(1);
    EXPECT_EQ(p, Vector3f(30, 36, 42));

    p = Vector3f(1, 2, 3);
    p *= Numbered43(1);
    EXPECT_EQ(p, Vector3f(40, 47, 54));

    // Column 3 of a Matrix4f is ignored for a point, used for a Vector4f.
    p = Vector3f(1, 2, 3);
    p *= Numbered4(1);
    EXPECT_EQ(p, Vector3f(51, 58, 65));
    Vector4f h(1, 2, 3, 1);
    h *= Numbered4(1);
    EXPECT_EQ(h, Vector4f(51, 58, 65, 72));

    Vector3f out;
    Vector3fRotateByMatrix4f(out, Vector3f(1, 2, 3), Numbered4(1));
    EXPECT_EQ(out, Vector3f(38, 44, 50));
    Vector3fMulMatrix3f(out, Vector3f(1, 2, 3), Numbered3(1));
    EXPECT_EQ(out, Vector3f(30, 36, 42));
}

TEST(Matrix, ProductsApplyTheLeftMatrixFirst)
{
    const Vector3f p(1, -2, 3);
    const Matrix43f a = Numbered43(1), b = Numbered43(-5);
    Vector3f viaBoth = p, viaProduct = p;
    viaBoth *= a;
    // The order a, then b, has to match a * b. Integer inputs keep the sums exact, so the two
    // routes must agree although they group the arithmetic differently.
    viaBoth *= b;
    viaProduct *= a * b;
    EXPECT_EQ(viaProduct, viaBoth);

    Matrix43f inPlace = a;
    inPlace *= b;
    EXPECT_EQ(inPlace, a * b);

    const Matrix3f a3 = Numbered3(2), b3 = Numbered3(-3);
    Vector3f p3 = p, q3 = p;
    p3 *= a3;
    p3 *= b3;
    q3 *= a3 * b3;
    EXPECT_EQ(q3, p3);

    const Matrix4f a4 = Numbered4(1), b4 = Numbered4(-7);
    Vector4f h(1, -2, 3, 2), k = h;
    h *= a4;
    h *= b4;
    Matrix4f ab = a4;
    ab *= b4;
    k *= ab;
    EXPECT_EQ(k, h);
}

TEST(Matrix, MixedAffineProductsIgnoreAndResetColumnThree)
{
    const Matrix43f a = Numbered43(1);
    // Both products must treat this column as (0, 0, 0, 1), though it holds -1, 3, 7, 11. In b *
    // a, a full 4x4 product would also add those values times a's translation to the rows, and the
    // point comparison would fail along with the column check.
    const Matrix4f b = Numbered4(-4); // column 3 far from affine
    const Vector3f p(2, -1, 1);

    Vector3f viaBoth = p, viaProduct = p;
    viaBoth *= a;
    viaBoth *= b;
    const Matrix4f ab = a * b;
    viaProduct *= ab;
    EXPECT_EQ(viaProduct, viaBoth);
    EXPECT_EQ(Vector4f(ab.row[0].w, ab.row[1].w, ab.row[2].w, ab.row[3].w), Vector4f(0, 0, 0, 1));

    viaBoth = p;
    viaBoth *= b;
    viaBoth *= a;
    const Matrix4f ba = b * a;
    viaProduct = p;
    viaProduct *= ba;
    EXPECT_EQ(viaProduct, viaBoth);
    EXPECT_EQ(Vector4f(ba.row[0].w, ba.row[1].w, ba.row[2].w, ba.row[3].w), Vector4f(0, 0, 0, 1));

    EXPECT_EQ(Numbered3(1) * b, Numbered3(1) * b.Upper3x3());
}

TEST(Matrix, InPlaceModifiersActAfterTheExistingTransform)
{
    Matrix43f m = Matrix43f::MakeTranslation({1, 0, 0});
    // The rotation comes after the translation, so it also swings the stored offset from (1, 0, 0)
    // to (0, 1, 0).
    m.RotateZ(HalfPi);
    EXPECT_TRUE(test::Near(m.GetTranslation(), Vector3f(0, 1, 0)));

    m = Matrix43f::MakeTranslation({1, 1, 1});
    // Scale acts as a following transform and multiplies the translation too; ScaleAxes changes
    // rows 0 to 2 and leaves row 3 at (1, 1, 1).
    m.Scale({2, 3, 4});
    EXPECT_EQ(m, Matrix43f(Matrix3f::MakeScale({2, 3, 4}), {2, 3, 4}));
    m = Matrix43f::MakeTranslation({1, 1, 1});
    m.ScaleAxes({2, 3, 4});
    EXPECT_EQ(m, Matrix43f(Matrix3f::MakeScale({2, 3, 4}), {1, 1, 1}));

    // Translate moves along the matrix's own axes.
    m = Matrix43f(Matrix3f::MakeRotationZ(HalfPi), {5, 0, 0});
    // Row 0 is (0, 1, 0) here, so one unit of local X is added to y: (5, 0, 0) becomes (5, 1, 0).
    m.Translate({1, 0, 0});
    EXPECT_TRUE(test::Near(m.GetTranslation(), Vector3f(5, 1, 0)));
    m.SetTranslation({7, 8, 9});
    EXPECT_EQ(m.row[3], Vector3f(7, 8, 9));

    Matrix3f r = Matrix3f::Identity();
    r.RotateX(HalfPi);
    r.RotateY(HalfPi);
    Vector3f y = Vector3f::UnitY();
    y *= r; // Y -> Z -> X
    EXPECT_TRUE(test::Near(y, Vector3f::UnitX()));

    // A 4x4 rotation keeps column 3; a 4x4 scale makes it affine.
    Matrix4f m4 = Numbered4(1);
    m4.RotateX(0.3f);
    EXPECT_EQ(Vector4f(m4.row[0].w, m4.row[1].w, m4.row[2].w, m4.row[3].w), Vector4f(4, 8, 12, 16));
    m4 = Numbered4(1);
    // The factors multiply the x, y and z columns: row 3 goes from (13, 14, 15) to (26, 7, -15),
    // and its w of 16 is reset to 1.
    m4.Scale({2, 0.5f, -1});
    EXPECT_EQ(m4.row[3], Vector4f(26, 7, -15, 1));
    EXPECT_EQ(m4.row[0], Vector4f(2, 1, -3, 0));
    m4.row[1].w = 5;
    m4.SetAffineColumn();
    EXPECT_EQ(m4.row[1].w, 0.0f);
}

TEST(Matrix, InverseComposesToTheIdentity)
{
    // A rigid transform, an uneven mirrored scale and a general matrix of determinant 1. An
    // inverse that merely transposes the upper part would pass the first case and fail the other
    // two.
    const Matrix43f cases[] = {
        Matrix43f(Matrix3f::MakeRotationAxis(Vector3f(1, 2, 2) / 3.0f, 1.1f), {4, -5, 6}),
        Matrix43f(Matrix3f::MakeScale({2, 0.5f, -3}), {1, 1, 1}),
        Matrix43f::FromRows({1, 2, 3}, {0, 1, 4}, {5, 6, 0}, {-1, 2, -3}),
    };
    for (const Matrix43f& m : cases)
    {
        Matrix43f inverse = m;
        inverse.Invert();
        EXPECT_TRUE(test::Near(m * inverse, Matrix43f::Identity(), 1e-4f)) << m;
        EXPECT_TRUE(test::Near(inverse * m, Matrix43f::Identity(), 1e-4f)) << m;

        Matrix4f m4(Matrix3f(m.row[0], m.row[1], m.row[2]), m.row[3]);
        m4.InvertAffine();
        // This comparison has no tolerance, so the affine inverses of the two types must round
        // alike; a change to the arithmetic of one can break it.
        EXPECT_TRUE(m4 == inverse) << m4 << " " << inverse;
        EXPECT_EQ(Vector4f(m4.row[0].w, m4.row[1].w, m4.row[2].w, m4.row[3].w), Vector4f(0, 0, 0, 1));
    }

    // A rotation's inverse translation is -t x R^T.
    const Matrix3f r = Matrix3f::MakeRotationY(0.4f);
    Matrix43f m(r, {1, 2, 3});
    m.Invert();
    Matrix3f rt = r;
    rt.Transpose();
    Vector3f expected = -Vector3f(1, 2, 3);
    expected *= rt;
    EXPECT_TRUE(test::Near(m.GetTranslation(), expected));

    // Exact where the arithmetic is exact.
    Matrix43f scale = Matrix43f(Matrix3f::MakeScale({2, 4, 8}), {2, 4, 8});
    // The translation is negated and put through the inverse scale: -2 * 0.5, -4 * 0.25 and -8 *
    // 0.125 are each -1. Powers of two have exact reciprocals.
    scale.Invert();
    EXPECT_EQ(scale, Matrix43f(Matrix3f::MakeScale({0.5f, 0.25f, 0.125f}), {-1, -1, -1}));
    Matrix3f unimodular({1, 2, 3}, {0, 1, 4}, {5, 6, 0});
    EXPECT_EQ(unimodular.Determinant(), 1.0f);
    unimodular.Invert();
    EXPECT_EQ(unimodular, Matrix3f({-24, 18, 5}, {20, -15, -4}, {-5, 4, 1}));
    // Rows 0 and 2 add up to twice row 1, so the matrix is singular, and integer values let the
    // determinant come out as exactly 0.
    EXPECT_EQ(Matrix4f(Numbered3(1), {0, 0, 0}).Determinant3x3(), 0.0f);
}

TEST(Matrix, InvertRotationLeavesRowThreeAndClearsTheColumn)
{
    Matrix4f m = Numbered4(1);
    m.row[0] = Vector4f(2, 0, 0, 9);
    m.row[1] = Vector4f(0, 4, 0, 9);
    m.row[2] = Vector4f(0, 0, -8, 9);
    // This is not a full inverse: the upper 3x3 is inverted but the translation is not adjusted to
    // it, so the result does not undo m as a whole.
    m.InvertRotation();
    EXPECT_EQ(m.row[0], Vector4f(0.5f, 0, 0, 0));
    EXPECT_EQ(m.row[1], Vector4f(0, 0.25f, 0, 0));
    EXPECT_EQ(m.row[2], Vector4f(0, 0, -0.125f, 0));
    EXPECT_EQ(m.row[3], Vector4f(13, 14, 15, 16));
}

TEST(Matrix, ConversionsAndEqualityCompareExactly)
{
    const Matrix4f m4 = Numbered4(1);
    const Matrix43f m43 = Matrix43f::FromMatrix4f(m4);
    EXPECT_EQ(m43, Matrix43f::FromRows({1, 2, 3}, {5, 6, 7}, {9, 10, 11}, {13, 14, 15}));
    Matrix43f set;
    set.SetFromMatrix4f(m4);
    EXPECT_EQ(set, m43);
    EXPECT_TRUE(m4 == m43);
    Matrix4f other = m4;
    other.row[2].w = -1; // column 3 is not compared with a Matrix43f
    EXPECT_TRUE(other == m43);
    EXPECT_TRUE(other != m4);
    EXPECT_FALSE(other == m4);
    other = m4;
    // The next float above 14: a single rounding step is enough to make the matrices unequal.
    other.row[3].y = std::nextafter(14.0f, 15.0f);
    EXPECT_FALSE(other == m43);
    EXPECT_TRUE(Numbered4(1) == m4);

    Matrix3f m3;
    Matrix3fFromMatrix4f(m3, m4);
    EXPECT_EQ(m3, Matrix3f({1, 2, 3}, {5, 6, 7}, {9, 10, 11}));
    Matrix3fFromMatrix43f(m3, Numbered43(0));
    EXPECT_EQ(m3, Numbered3(0));
    EXPECT_EQ(Matrix4f(Numbered3(1), {7, 8, 9}).row[3], Vector4f(7, 8, 9, 1));
    EXPECT_EQ(Matrix4f::MakeTranslation({7, 8, 9}).row[3], Vector4f(7, 8, 9, 1));
    EXPECT_EQ(Matrix4f::MakeScale({2, 3, 4}).row[2], Vector4f(0, 0, 4, 0));
}

TEST(Matrix, LookAtBuildsAFrameAndReplacesDegenerateVectors)
{
    struct Case
    {
        Vector3f eye, target, up;
        Vector3f right, upRow, forward;
    };
    // Rows are right, up, forward and eye, with right = up x forward. In the second case up (0, 1,
    // 0) and forward (1, 0, 0) give right (0, 0, -1). Replacing a zero forward or a parallel up
    // keeps that cross product from vanishing.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 5}, {0, 2, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        // Target at the eye: forward is +X.
        {{1, 2, 3}, {1, 2, 3}, {0, 1, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        // Up along the forward Z axis becomes +Y.
        {{0, 0, 0}, {0, 0, -4}, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        // Up along any other forward axis becomes +Z.
        {{0, 0, 0}, {3, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
    };
    for (const Case& c : cases)
    {
        Matrix43f m;
        Matrix43f::LookAt(m, c.eye, c.target, c.up);
        EXPECT_TRUE(test::Near(m, Matrix43f::FromRows(c.right, c.upRow, c.forward, c.eye))) << m;
        Matrix4f m4;
        Matrix4f::LookAt(m4, c.eye, c.target, c.up);
        EXPECT_TRUE(m4 == m);
        EXPECT_EQ(Vector4f(m4.row[0].w, m4.row[1].w, m4.row[2].w, m4.row[3].w), Vector4f(0, 0, 0, 1));
    }
    Matrix3f m3;
    Matrix3f::LookAt(m3, {1, 1, 1}, {1, 1, 4}, {0, 3, 0});
    EXPECT_TRUE(test::Near(m3, Matrix3f::Identity()));
}

TEST(Matrix, BasisFromAnAxisIsARotationAroundThatDirection)
{
    struct Case
    {
        Vector3f dir;
        Matrix3f expected;
    };
    // Row 1 takes the normalized direction, and a zero direction falls back to the identity.
    // Straight down gives a half turn about X: negating Y and Z together keeps the determinant at
    // +1, where negating Y alone would mirror.
    const Case yCases[] = {
        {{0, 0, 0}, Matrix3f::Identity()},
        {{0, 3, 0}, Matrix3f::Identity()},
        {{0, -1, 0}, Matrix3f({1, 0, 0}, {0, -1, 0}, {0, 0, -1})},
        {{2, 0, 0}, Matrix3f({0, 0, 1}, {1, 0, 0}, {0, 1, 0})},
    };
    for (const Case& c : yCases)
    {
        Matrix3f m;
        Matrix3f::BasisFromYAxis(m, c.dir);
        EXPECT_TRUE(test::Near(m, c.expected)) << c.dir;
    }
    for (const Vector3f& dir : {Vector3f(1, 2, 3), Vector3f(-0.1f, -1, 0.2f), Vector3f(0.3f, 0, -4)})
    {
        Matrix3f y, z;
        Matrix3f::BasisFromYAxis(y, dir);
        Matrix3f::BasisFromZAxis(z, dir);
        // A direction does not fix the spin around itself, so these inputs check just the chosen
        // row and that the result is a proper rotation.
        EXPECT_TRUE(y.IsRotation()) << dir;
        EXPECT_TRUE(z.IsRotation()) << dir;
        EXPECT_TRUE(test::Near(y.row[1], dir.GetNormalized()));
        EXPECT_TRUE(test::Near(z.row[2], dir.GetNormalized()));
    }
    Matrix3f z;
    Matrix3f::BasisFromZAxis(z, {0, 0, 0});
    EXPECT_TRUE(test::Near(z, Matrix3f::Identity()));

    Matrix43f m = Matrix43f::MakeTranslation({4, 5, 6});
    Matrix43f::BasisFromYAxis(m, {1, 0, 0});
    EXPECT_EQ(m.GetTranslation(), Vector3f(4, 5, 6));
    EXPECT_TRUE(test::Near(m.row[1], Vector3f(1, 0, 0)));
}

TEST(Matrix, OrthonormalizeKeepsRowOneAndIsRotationRejectsScaleAndMirror)
{
    Matrix3f m({1, 0.1f, 0}, {0.2f, 2, 0}, {0, 0.3f, 1});
    EXPECT_FALSE(m.IsRotation());
    m.Orthonormalize();
    EXPECT_TRUE(m.IsRotation());
    // Row 1 is the reference: it is only normalized, and the other two rows are made to fit it.
    EXPECT_TRUE(test::Near(m.row[1], Vector3f(0.2f, 2, 0).GetNormalized()));

    EXPECT_TRUE(Matrix3f::Identity().IsRotation());
    EXPECT_TRUE(Matrix43f::MakeRotationY(2.0f).IsRotation());
    EXPECT_FALSE(Matrix43f::MakeScale({1, 1, 1.01f}).IsRotation());
    // The rows are still unit length and perpendicular; the determinant of -1 is what rules this
    // matrix out.
    EXPECT_FALSE(Matrix4f::MakeScale({1, 1, -1}).IsRotation());
    EXPECT_TRUE(Matrix4f(Matrix3f::MakeRotationZ(1.0f), {9, 9, 9}).IsRotation());
}

TEST(Matrix, PerspectiveMapsTheNearPlaneToDepthZeroAndKeepsW)
{
    Matrix4f p;
    // HalfPi gives y a factor of 1 (the cotangent of 45 degrees), 0.75 multiplies x, and 0.5 is
    // the near distance. Output z is z - 0.5 and output w is the input z, so after the divide the
    // depth is 0 at the near plane and 99.5 / 100 = 0.995 at z = 100, approaching 1 with no far
    // limit.
    Matrix4f::MakePerspective(p, HalfPi, 0.75f, 0.5f);
    struct Case
    {
        Vector4f in, out;
    };
    const Case cases[] = {
        {{1, 1, 0.5f, 1}, {0.75f, 1, 0, 0.5f}},
        {{2, -4, 1, 1}, {1.5f, -4, 0.5f, 1}},
        {{0, 0, 100, 1}, {0, 0, 99.5f, 100}},
    };
    for (const Case& c : cases)
    {
        Vector4f v = c.in;
        v *= p;
        EXPECT_TRUE(test::Near(v, c.out)) << c.in;
    }
}
