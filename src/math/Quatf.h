#pragma once
// Unit quaternion {x, y, z, w}. Rotating by q is v' = q v q^-1 (Hamilton product), which equals
// v x Matrix3f::FromQuatf(q); Multiply(a, b) applies a first, like the matrix product a x b.
#include "math/Vector3f.h"

namespace Math
{
struct Quatf
{
    float x, y, z, w;

    Quatf() = default;
    constexpr Quatf(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    static const Quatf& Identity();

    float LengthSquared() const { return x * x + y * y + z * z + w * w; }
    bool IsNormalized() const { return std::fabs(LengthSquared() - 1.0f) <= UnitTolerance; }

    // The axis is taken as unit length.
    static Quatf& FromAxisAngle(Quatf& out, const Vector3f& axis, float angle);
    // Not renormalised; the sign is whatever the branch taken gives.
    static Quatf& FromMatrix3f(Quatf& out, const Matrix3f& m);
    static Quatf& FromMatrix43f(Quatf& out, const Matrix43f& m);
    static Quatf& FromMatrix4f(Quatf& out, const Matrix4f& m);

    // Both rotations: a, then b. All inputs are read before out is written.
    static Quatf& Multiply(Quatf& out, const Quatf& a, const Quatf& b);
    // (v, -w) where (v, w) = conjugate(a) x b: the rotation b^-1 a; Multiply(Delta(a, b), b) is -a.
    static Quatf& Delta(Quatf& out, const Quatf& a, const Quatf& b);
    // Shortest-arc spherical interpolation, not renormalised; linear weights only when the two
    // rotations are equal up to sign.
    static Quatf& Slerp(Quatf& out, const Quatf& from, const Quatf& to, float t);
    // The fraction t of the rotation q.
    static Quatf& SlerpFromIdentity(Quatf& out, const Quatf& q, float t);
};
static_assert(sizeof(Quatf) == 16 && std::is_trivially_copyable_v<Quatf>);

inline const Quatf& Quatf::Identity()
{
    static const Quatf s_value(0.0f, 0.0f, 0.0f, 1.0f);
    return s_value;
}

inline float Dot(const Quatf& a, const Quatf& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
inline Quatf operator*(const Quatf& q, float s)
{
    return {q.x * s, q.y * s, q.z * s, q.w * s};
}
inline Quatf operator*(float s, const Quatf& q)
{
    return {q.x * s, q.y * s, q.z * s, q.w * s};
}
inline Quatf operator+(const Quatf& a, const Quatf& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
inline bool operator==(const Quatf& a, const Quatf& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Equal within eps as q or as -q (the same rotation).
inline bool IsEqual(const Quatf& a, const Quatf& b, float eps)
{
    return (IsEqual(a.x, b.x, eps) && IsEqual(a.y, b.y, eps) && IsEqual(a.z, b.z, eps) &&
            IsEqual(a.w, b.w, eps)) ||
           (IsEqual(a.x, -b.x, eps) && IsEqual(a.y, -b.y, eps) && IsEqual(a.z, -b.z, eps) &&
            IsEqual(a.w, -b.w, eps));
}

inline Quatf& Quatf::FromAxisAngle(Quatf& out, const Vector3f& axis, float angle)
{
    const float s = Sin(angle * 0.5f);
    out = Quatf(axis.x * s, axis.y * s, axis.z * s, Cos(angle * 0.5f));
    return out;
}

inline Quatf& Quatf::Multiply(Quatf& out, const Quatf& a, const Quatf& b)
{
    const Quatf r(a.x * b.w + b.x * a.w + a.z * b.y - a.y * b.z, //
                  a.y * b.w - a.z * b.x + b.y * a.w + b.z * a.x, //
                  a.z * b.w + a.y * b.x - b.y * a.x + b.z * a.w, //
                  a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
    out = r;
    return out;
}

inline Quatf& Quatf::Delta(Quatf& out, const Quatf& a, const Quatf& b)
{
    const Quatf r(b.x * a.w - a.x * b.w + a.z * b.y - a.y * b.z, //
                  b.y * a.w - a.y * b.w - a.z * b.x + a.x * b.z, //
                  a.y * b.x - a.z * b.w - a.x * b.y + a.w * b.z, //
                  -(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z));
    out = r;
    return out;
}

inline Quatf& Quatf::Slerp(Quatf& out, const Quatf& from, const Quatf& to, float t)
{
    float d = Dot(from, to);
    float sign = 1.0f;
    if (d < 0.0f)
    {
        d = -d;
        sign = -1.0f;
    }
    float w0 = 1.0f - t;
    float w1 = t;
    if (d < 1.0f) // NaN takes the linear weights too
    {
        const float theta = std::acos(d);
        const float k = 1.0f / std::sqrt(1.0f - d * d);
        w0 = std::sin((1.0f - t) * theta) * k;
        w1 = std::sin(t * theta) * k;
    }
    w1 *= sign;
    out = Quatf(from.x * w0 + to.x * w1, from.y * w0 + to.y * w1, from.z * w0 + to.z * w1,
                from.w * w0 + to.w * w1);
    return out;
}

inline Quatf& Quatf::SlerpFromIdentity(Quatf& out, const Quatf& q, float t)
{
    return Slerp(out, Identity(), q, t);
}

inline Vector3f& Vector3f::operator*=(const Quatf& q)
{
    // v + w t + u x t with u = q's vector part and t = 2 (u x v): q v q^-1 for a unit q.
    const Vector3f u(q.x, q.y, q.z);
    const Vector3f t = Cross(u, *this) * 2.0f;
    *this = *this + t * q.w + Cross(u, t);
    return *this;
}
} // namespace Math
