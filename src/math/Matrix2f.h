#pragma once
// 2x2 row-major matrix; the rows are the axes of a 2D frame.
#include "math/Vector2f.h"

namespace Math
{
struct Matrix2f
{
    Vector2f row[2];

    Matrix2f() = default;
    constexpr Matrix2f(const Vector2f& row0, const Vector2f& row1) : row{row0, row1} {}

    Vector2f& operator[](u32 i)
    {
        dbAssert(i < 2);
        return row[i < 2 ? i : 1];
    }
    const Vector2f& operator[](u32 i) const
    {
        dbAssert(i < 2);
        return row[i < 2 ? i : 1];
    }

    bool IsOrthonormal() const
    {
        return row[0].IsNormalized() && row[1].IsNormalized() &&
               std::fabs(Dot(row[0], row[1])) <= UnitTolerance;
    }
};
static_assert(sizeof(Matrix2f) == 16 && std::is_trivially_copyable_v<Matrix2f>);
} // namespace Math
