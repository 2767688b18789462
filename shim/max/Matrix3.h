#pragma once
// Transforms of the 3ds Max host. Points are row vectors transformed as p * M; rows 0 to 2
// are the images of the x, y and z axes and row 3 is the translation.
#include "max/Point3.h"

class Quat;

class Matrix3
{
public:
    // The identity.
    Matrix3();
    Matrix3(const Point3& row0, const Point3& row1, const Point3& row2, const Point3& row3);

    Point3& operator[](int i) { return m_rows[i]; }
    const Point3& operator[](int i) const { return m_rows[i]; }
    Point3 GetRow(int i) const { return m_rows[i]; }
    void SetRow(int i, const Point3& p) { m_rows[i] = p; }
    // Column i over all four rows (the fourth element is the translation's).
    Point4 GetColumn(int i) const;
    void SetColumn(int i, const Point4& c);
    Point3 GetTrans() const { return m_rows[3]; }
    void SetTrans(const Point3& p) { m_rows[3] = p; }

    void IdentityMatrix();
    void Zero();
    bool IsIdentity() const;
    // Normalises the three axis rows, removing scale.
    void NoScale();
    // Each of these applies its transform after the one the matrix holds.
    void Translate(const Point3& p);
    void Scale(const Point3& s);
    void RotateX(float angle);
    void RotateY(float angle);
    void RotateZ(float angle);
    // True when the axes form a left-handed (mirrored) frame.
    bool Parity() const;
    float Determinant() const;

    bool operator==(const Matrix3& b) const;
    // a * b applies a first, then b.
    Matrix3 operator*(const Matrix3& b) const;
    Matrix3& operator*=(const Matrix3& b) { return *this = *this * b; }

private:
    Point3 m_rows[4];
};

// The inverse of an affine transform; a singular matrix gives the zero matrix.
Matrix3 Inverse(const Matrix3& m);
// A point transformed with translation.
Point3 operator*(const Point3& p, const Matrix3& m);
// A direction transformed without translation.
Point3 VectorTransform(const Matrix3& m, const Point3& v);
Matrix3 TransMatrix(const Point3& p);
Matrix3 ScaleMatrix(const Point3& s);
Matrix3 RotateXMatrix(float angle);
Matrix3 RotateYMatrix(float angle);
Matrix3 RotateZMatrix(float angle);

// A unit quaternion; the rotation it stands for turns counter-clockwise about its axis when
// the axis points at the viewer (the right-hand rule). q1 * q2 rotates by q1, then by q2.
class Quat
{
public:
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

    constexpr Quat() = default;
    constexpr Quat(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
    // The rotation part of a matrix whose axis rows are orthonormal.
    explicit Quat(const Matrix3& m);

    void Identity() { *this = Quat(); }
    bool IsIdentity() const { return x == 0.0f && y == 0.0f && z == 0.0f && w == 1.0f; }
    void MakeMatrix(Matrix3& m) const;
    Quat Conjugate() const { return {-x, -y, -z, w}; }
    Quat Normalize() const;
    float Dot(const Quat& b) const { return x * b.x + y * b.y + z * b.z + w * b.w; }
    Quat operator*(const Quat& b) const;
    Quat operator-() const { return {-x, -y, -z, -w}; }
    constexpr bool operator==(const Quat&) const = default;
};

// The rotation of angle radians about axis.
Quat QFromAngAxis(float angle, const Point3& axis);
// Spherical interpolation along the shorter arc; u = 0 gives a, u = 1 gives b.
Quat Slerp(const Quat& a, const Quat& b, float u);
Matrix3 QuatToMatrix(const Quat& q);

// Splits a transform into translation, rotation and scale along its axes (scale * rotation *
// translation); a mirrored frame gives a negative scale on z. False when an axis has length 0.
bool DecomposeMatrix(const Matrix3& m, Point3& translation, Quat& rotation, Point3& scale);
