/*
 * Turns host matrices into engine ones on a copy, so the caller's matrix stays as it was: scale is
 * removed first if unwanted, then the axes are swapped and the rows copied over.
 */
#include "exporter/ConvertMatrix.h"

void ConvertAxes(Matrix3& m)
{
    const Point4 column1 = m.GetColumn(1);
    m.SetColumn(1, m.GetColumn(2));
    m.SetColumn(2, -column1);
    m.SetColumn(0, -m.GetColumn(0));

    float scale[3];
    for (int i = 0; i < 3; ++i)
    {
        scale[i] = m.GetRow(i).Length();
        // A collapsed axis has no direction to keep: dividing would fill the frame with NaN.
        if (scale[i] != 0.0f)
            m.SetRow(i, m.GetRow(i) / scale[i]);
    }
    // The axis swap mirrors the frame, and this product undoes it: an identity matrix arrives with
    // row 0 as (-1, 0, 0) and leaves with (1, 0, 0).
    m.SetRow(0, CrossProd(m.GetRow(1), m.GetRow(2)));
    m.SetRow(1, CrossProd(m.GetRow(2), m.GetRow(0)));
    m.SetRow(2, CrossProd(m.GetRow(0), m.GetRow(1)));
    for (int i = 0; i < 3; ++i)
        m.SetRow(i, m.GetRow(i) * scale[i]);
}

void Matrix3ToMatrix43f(Math::Matrix43f& out, const Matrix3& m)
{
    for (u32 i = 0; i < 4; ++i)
    {
        const Point3 row = m.GetRow(int(i));
        out[i] = Math::Vector3f(row.x, row.y, row.z);
    }
}

void ConvertMatrix(Math::Matrix43f& out, const Matrix3& m)
{
    Matrix3 copy = m;
    ConvertAxes(copy);
    Matrix3ToMatrix43f(out, copy);
}

void ConvertMatrixNoScale(Math::Matrix43f& out, const Matrix3& m)
{
    Matrix3 copy = m;
    copy.NoScale();
    ConvertAxes(copy);
    Matrix3ToMatrix43f(out, copy);
}
