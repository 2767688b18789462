/*
 * Turns math values into gtest verdicts: a test wraps a Near overload in EXPECT_TRUE, and a
 * failing one streams both operands and the tolerance into its message. The stream operators stand
 * in namespace Math so that argument-dependent lookup finds them from namespace test. Both
 * families build upward: matrices are printed and compared through their rows, so the row
 * overloads have to be declared first.
 */
#pragma once
// Comparisons of math values within a tolerance, reporting every component on failure.
#include "math/Matrix4f.h"
#include "math/Vector2f.h"

#include <gtest/gtest.h>

#include <ostream>

namespace Math
{
inline std::ostream& operator<<(std::ostream& os, const Vector2f& v)
{
    return os << "(" << v.x << ", " << v.y << ")";
}
inline std::ostream& operator<<(std::ostream& os, const Vector3f& v)
{
    return os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}
inline std::ostream& operator<<(std::ostream& os, const Vector4f& v)
{
    return os << "(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ")";
}
inline std::ostream& operator<<(std::ostream& os, const Quatf& q)
{
    return os << "(" << q.x << ", " << q.y << ", " << q.z << ", " << q.w << ")";
}
inline std::ostream& operator<<(std::ostream& os, const Matrix3f& m)
{
    // Each row goes through a vector operator above, which adds its own parentheses inside these
    // brackets.
    return os << "[" << m.row[0] << " " << m.row[1] << " " << m.row[2] << "]";
}
inline std::ostream& operator<<(std::ostream& os, const Matrix43f& m)
{
    return os << "[" << m.row[0] << " " << m.row[1] << " " << m.row[2] << " " << m.row[3] << "]";
}
inline std::ostream& operator<<(std::ostream& os, const Matrix4f& m)
{
    return os << "[" << m.row[0] << " " << m.row[1] << " " << m.row[2] << " " << m.row[3] << "]";
}
} // namespace Math

namespace test
{
// The result converts to bool and carries its message along, so EXPECT_TRUE(Near(a, b)) prints the
// values without further text.
inline ::testing::AssertionResult Near(const Math::Vector2f& a, const Math::Vector2f& b, float eps = 1e-5f)
{
    if (Math::IsEqual(a.x, b.x, eps) && Math::IsEqual(a.y, b.y, eps))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " is not within " << eps << " of " << b;
}
inline ::testing::AssertionResult Near(const Math::Vector3f& a, const Math::Vector3f& b, float eps = 1e-5f)
{
    if (Math::IsEqual(a, b, eps))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " is not within " << eps << " of " << b;
}
inline ::testing::AssertionResult Near(const Math::Vector4f& a, const Math::Vector4f& b, float eps = 1e-5f)
{
    // XYZ() leaves w out, so w needs its own check: without it, (1, 2, 3, 0) and (1, 2, 3, 1)
    // would pass as equal.
    if (Math::IsEqual(a.XYZ(), b.XYZ(), eps) && Math::IsEqual(a.w, b.w, eps))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " is not within " << eps << " of " << b;
}
// The same quaternion component by component (not up to sign).
inline ::testing::AssertionResult Near(const Math::Quatf& a, const Math::Quatf& b, float eps = 1e-5f)
{
    // Thus (0, 0, 0, 1) and (0, 0, 0, -1) fail, though they stand for the same rotation.
    if (Near(Math::Vector4f(a.x, a.y, a.z, a.w), Math::Vector4f(b.x, b.y, b.z, b.w), eps))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " is not within " << eps << " of " << b;
}
inline ::testing::AssertionResult Near(const Math::Matrix3f& a, const Math::Matrix3f& b, float eps = 1e-5f)
{
    // The first row out of tolerance ends the loop; its own message is dropped for one that shows
    // both matrices whole.
    for (u32 i = 0; i < 3; ++i)
        if (!Near(a.row[i], b.row[i], eps))
            return ::testing::AssertionFailure() << a << " is not within " << eps << " of " << b;
    return ::testing::AssertionSuccess();
}
inline ::testing::AssertionResult Near(const Math::Matrix43f& a, const Math::Matrix43f& b, float eps = 1e-5f)
{
    // Four rows here: a bound of 3 would let a difference in row[3] pass unseen.
    for (u32 i = 0; i < 4; ++i)
        if (!Near(a.row[i], b.row[i], eps))
            return ::testing::AssertionFailure() << a << " is not within " << eps << " of " << b;
    return ::testing::AssertionSuccess();
}
inline ::testing::AssertionResult Near(const Math::Matrix4f& a, const Math::Matrix4f& b, float eps = 1e-5f)
{
    // The tolerance goes to each row unchanged, so differences do not add up across rows.
    for (u32 i = 0; i < 4; ++i)
        if (!Near(a.row[i], b.row[i], eps))
            return ::testing::AssertionFailure() << a << " is not within " << eps << " of " << b;
    return ::testing::AssertionSuccess();
}
} // namespace test
