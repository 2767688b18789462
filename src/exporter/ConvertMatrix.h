#pragma once
// The one conversion of host transforms into engine transforms: a host point (x, y, z) lands at
// (-x, z, -y), and the mirrored frame that mapping gives is turned back into a rotation.
#include "math/Matrix43f.h"
#include "max/Matrix3.h"

// Swaps the host axes into the engine's and rebuilds the axis rows as a right-handed frame, each
// keeping its length. An axis of length 0 stays 0 instead of being divided by its length.
void ConvertAxes(Matrix3& m);
// Row for row, translation last.
void Matrix3ToMatrix43f(Math::Matrix43f& out, const Matrix3& m);
// Scale kept.
void ConvertMatrix(Math::Matrix43f& out, const Matrix3& m);
// Scale removed first.
void ConvertMatrixNoScale(Math::Matrix43f& out, const Matrix3& m);
