/*
 * Compares component by component with EXPECT_NEAR, so a mismatch is reported and the calling test
 * carries on.
 */
#pragma once
// Comparisons of the host's points and transforms within a tolerance.
#include "max/Matrix3.h"

#include <gtest/gtest.h>

#include <string>

inline void ExpectNear(const Point3& a, const Point3& b, float tolerance = 1e-5f,
                       const std::string& what = "")
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

inline void ExpectNear(const Matrix3& a, const Matrix3& b, float tolerance = 1e-5f,
                       const std::string& what = "")
{
    // Row 3 is the translation, so position is compared too; the label tells which row differs.
    for (int i = 0; i < 4; ++i)
        ExpectNear(a[i], b[i], tolerance, what + " row " + std::to_string(i));
}
