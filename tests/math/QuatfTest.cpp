/*
 * Checks quaternion rotations with the matrix types as reference: a quaternion is turned into a
 * matrix, and both must move vectors, combine and convert back alike. Components are stored x, y,
 * z, w, and since q and -q are the same rotation, some checks accept either sign while others fix
 * which one is returned. Results are written to the first argument, and the aliasing checks pass
 * an input there too. The shared kRotations table feeds the tests that loop over rotations.
 */
#include "support/MathTestSupport.h"
#include "math/Matrix4f.h"

using namespace Math;

namespace
{
Quatf AxisAngle(const Vector3f& axis, float angle)
{
    // The axis is normalized in the call below, so callers can give plain directions such as (1,
    // 2, 3). The helper returns by value, so the result outlives this local.
    Quatf q;
    return Quatf::FromAxisAngle(q, axis.GetNormalized(), angle);
}

Matrix3f ToMatrix(const Quatf& q)
{
    Matrix3f m;
    return Matrix3f::FromQuatf(m, q);
}

// Unit quaternions reaching every branch of the matrix conversion: a non-negative trace, then the
// largest diagonal element in X, Y and Z.
const Quatf kRotations[] = {
    Quatf::Identity(),
    AxisAngle({1, 2, 3}, 0.8f),
    AxisAngle({1, 0.1f, 0}, 3.0f),
    AxisAngle({0.2f, 1, -0.1f}, 2.9f),
    AxisAngle({0, -0.1f, 1}, -3.1f),
    AxisAngle({-3, 1, 2}, 4.0f),
};
} // namespace

TEST(Quatf, FromAxisAngleMatchesTheRotationMatrices)
{
    EXPECT_TRUE(test::Near(ToMatrix(AxisAngle(Vector3f::UnitX(), 0.6f)), Matrix3f::MakeRotationX(0.6f)));
    EXPECT_TRUE(test::Near(ToMatrix(AxisAngle(Vector3f::UnitY(), -1.2f)), Matrix3f::MakeRotationY(-1.2f)));
    EXPECT_TRUE(test::Near(ToMatrix(AxisAngle(Vector3f::UnitZ(), 2.5f)), Matrix3f::MakeRotationZ(2.5f)));
    const Vector3f axis = Vector3f(1, -2, 2) / 3.0f;
    EXPECT_TRUE(test::Near(ToMatrix(AxisAngle(axis, 1.3f)), Matrix3f::MakeRotationAxis(axis, 1.3f)));
    EXPECT_TRUE(test::Near(AxisAngle(Vector3f::UnitZ(), HalfPi), Quatf(0, 0, 0.70710678f, 0.70710678f)));
}

TEST(Quatf, RotatingAVectorEqualsTransformingByItsMatrix)
{
    const Vector3f vectors[] = {{1, 0, 0}, {0, 1, 0}, {0.3f, -2, 5}};
    for (const Quatf& q : kRotations)
        for (const Vector3f& v : vectors)
        {
            Vector3f byQuat = v, byMatrix = v;
            byQuat *= q;
            byMatrix *= ToMatrix(q);
            EXPECT_TRUE(test::Near(byQuat, byMatrix, 1e-5f)) << q << " " << v;

            Matrix43f m43;
            Matrix43f::FromQuatf(m43, q, {1, 2, 3});
            Vector3f byM43 = v;
            byM43 *= m43;
            EXPECT_TRUE(test::Near(byM43, byMatrix + Vector3f(1, 2, 3), 1e-5f));
            Vector3f byM4 = v;
            byM4 *= Matrix4f(q, {1, 2, 3});
            EXPECT_EQ(byM4, byM43);
        }
}

TEST(Quatf, MatrixRoundTripGivesTheQuaternionOrItsNegation)
{
    for (const Quatf& q : kRotations)
    {
        Quatf back;
        Quatf::FromMatrix3f(back, ToMatrix(q));
        // Matrix elements are sums of products of two components, so the sign of q is lost on the
        // way. The last table entry, for example, has w = cos 2, which is negative, and may come
        // back negated.
        EXPECT_TRUE(IsEqual(back, q, 1e-5f)) << q << " came back as " << back;
        Matrix43f m43;
        Quatf::FromMatrix43f(back, Matrix43f::FromQuatf(m43, q, {5, 6, 7}));
        EXPECT_TRUE(IsEqual(back, q, 1e-5f)) << q;
        Quatf::FromMatrix4f(back, Matrix4f(q, {5, 6, 7}));
        EXPECT_TRUE(IsEqual(back, q, 1e-5f)) << q;
    }
    // The non-negative-trace branch gives w >= 0.
    Quatf back;
    // The trace is 4 * 0.64 - 1 = 1.56, so this input takes that branch and comes back with its
    // signs flipped.
    Quatf::FromMatrix3f(back, ToMatrix(Quatf(0, 0, -0.6f, -0.8f)));
    EXPECT_TRUE(test::Near(back, Quatf(0, 0, 0.6f, 0.8f)));
}

TEST(Quatf, FromMatrixBreaksDiagonalTiesTowardX)
{
    // Matrices that are not rotations, so that each branch gives a different answer.
    struct Case
    {
        Matrix3f m;
        Quatf expected;
    };
    const float h = 0.70710678f, f = 0.35355339f;
    // In the first case the X branch takes the root sqrt(0 - 0 + 1 + 1) = 1.41421, so x is half of
    // it and w is 1 / (2 * 1.41421) = 0.35355. The Y branch would give w = 0, so w tells which
    // branch ran.
    const Case cases[] = {
        // m0 == m4 > m8.
        {Matrix3f({0, 1, 0}, {1, 0, 1}, {0, 0, -1}), Quatf(h, h, 0, f)},
        // m0 == m8 > m4.
        {Matrix3f({0, 0, 0}, {0, -1, 1}, {0, 0, 0}), Quatf(h, 0, 0, f)},
        // m4 == m8 > m0 goes to Y.
        {Matrix3f({-1, 0, 0}, {0, 0, 0}, {1, 0, 0}), Quatf(0, h, 0, f)},
    };
    for (const Case& c : cases)
    {
        Quatf q;
        Quatf::FromMatrix3f(q, c.m);
        EXPECT_TRUE(test::Near(q, c.expected)) << c.m;
    }
}

TEST(Quatf, SlerpFollowsTheShorterArc)
{
    const Quatf from = AxisAngle({0, 0, 1}, 0.2f);
    const Quatf to = AxisAngle({0, 0, 1}, 1.4f);
    struct Case
    {
        Quatf to;
        float t;
        Quatf expected;
    };
    // About a common axis the angles blend linearly: 0.2 + 0.25 * (1.4 - 0.2) = 0.5, and halfway
    // gives 0.8.
    const Case cases[] = {
        {to, 0.0f, from},
        {to, 1.0f, to},
        {to, 0.5f, AxisAngle({0, 0, 1}, 0.8f)},
        {to, 0.25f, AxisAngle({0, 0, 1}, 0.5f)},
        // The same rotation given negated still takes the short way round.
        {to * -1.0f, 0.5f, AxisAngle({0, 0, 1}, 0.8f)},
    };
    for (const Case& c : cases)
    {
        Quatf out;
        Quatf::Slerp(out, from, c.to, c.t);
        EXPECT_TRUE(test::Near(out, c.expected)) << c.t;
    }
    Quatf out;
    Quatf::SlerpFromIdentity(out, AxisAngle({0, 1, 0}, 2.0f), 0.5f);
    EXPECT_TRUE(test::Near(out, AxisAngle({0, 1, 0}, 1.0f)));

    Quatf aliased = from;
    // The output is also the first input, so Slerp must finish reading it before writing.
    Quatf::Slerp(aliased, aliased, to, 0.5f);
    EXPECT_TRUE(test::Near(aliased, AxisAngle({0, 0, 1}, 0.8f)));
}

TEST(Quatf, SlerpOfEqualRotationsTakesTheLinearWeights)
{
    // q against -q: d = 1 after the sign flip, so the result is q, not a zero quaternion.
    const Quatf q = AxisAngle({1, 1, 0}, 0.9f);
    Quatf out;
    // After the flip both terms are 0.5q and add up exactly to q; without it they would cancel.
    Quatf::Slerp(out, q, q * -1.0f, 0.5f);
    EXPECT_EQ(out, q);

    // |q|^2 rounds to just above 1: acos would fail, the linear weights keep it finite.
    const Quatf r(0.6f, 0, 0, 0.8f);
    ASSERT_GE(Dot(r, r), 1.0f);
    Quatf::Slerp(out, r, r, 0.3f);
    EXPECT_TRUE(test::Near(out, r, 1e-6f));
    Quatf::Slerp(out, Quatf::Identity(), Quatf::Identity(), 0.3f);
    EXPECT_EQ(out, Quatf::Identity());
}

TEST(Quatf, MultiplyComposesLikeTheMatrixProduct)
{
    Quatf out;
    // Half turns about X and then Y give -Z, not the +Z of the usual Hamilton product, because the
    // left operand is applied first, as with row-vector matrices.
    Quatf::Multiply(out, Quatf(1, 0, 0, 0), Quatf(0, 1, 0, 0));
    EXPECT_EQ(out, Quatf(0, 0, -1, 0));

    for (const Quatf& a : kRotations)
        for (const Quatf& b : kRotations)
        {
            Quatf ab;
            Quatf::Multiply(ab, a, b);
            EXPECT_TRUE(test::Near(ToMatrix(ab), ToMatrix(a) * ToMatrix(b), 1e-5f)) << a << " " << b;
            Quatf aliased = a;
            Quatf::Multiply(aliased, aliased, b);
            EXPECT_EQ(aliased, ab);
        }
}

TEST(Quatf, DeltaIsTheRotationThatLeadsBackThroughB)
{
    Quatf out;
    const Quatf a = AxisAngle({1, 2, 3}, 0.8f);
    Quatf::Delta(out, a, a);
    // Delta gives minus the product of its first input and the inverse of its second. Equal inputs
    // therefore yield w = -1, the identity rotation with its sign reversed.
    EXPECT_TRUE(test::Near(out, Quatf(0, 0, 0, -1), 1e-6f));

    for (const Quatf& x : kRotations)
        for (const Quatf& y : kRotations)
        {
            Quatf d, back;
            Quatf::Delta(d, x, y);
            Quatf::Multiply(back, d, y);
            EXPECT_TRUE(test::Near(back, x * -1.0f, 1e-5f)) << x << " " << y;
            Matrix3f yt = ToMatrix(y);
            yt.Transpose();
            // The minus sign vanishes in matrix form, and the transpose serves as the inverse
            // because y is a unit quaternion.
            EXPECT_TRUE(test::Near(ToMatrix(d), ToMatrix(x) * yt, 1e-5f));
            Quatf aliased = y;
            Quatf::Delta(aliased, x, aliased);
            EXPECT_EQ(aliased, d);
        }
}

TEST(Quatf, IsEqualAcceptsTheNegatedQuaternion)
{
    const Quatf q = AxisAngle({0, 1, 1}, 1.0f);
    EXPECT_TRUE(IsEqual(q, q * -1.0f, 1e-6f));
    // Negating y alone gives another rotation; the components must change sign together to count
    // as equal.
    EXPECT_FALSE(IsEqual(q, Quatf(q.x, -q.y, q.z, q.w), 1e-3f));
    EXPECT_TRUE(q.IsNormalized());
    EXPECT_FALSE((q * 1.01f).IsNormalized());
    EXPECT_EQ(q + q, q * 2.0f);
    EXPECT_EQ(2.0f * q, q * 2.0f);
}
