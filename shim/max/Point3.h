/*
 * Small value types for two, three and four floats and for colours, with their arithmetic defined
 * inline. Point3 carries the vector algebra: its operators do the work, and the free functions
 * below it only forward to them, so a change to an operator reaches both spellings. Operators
 * return new values, except the compound assignments, which write to their left side. No operation
 * clamps or checks a range.
 */
#pragma once
// Points, vectors and colours of the 3ds Max host: plain floats, no hidden state.
#include "max/MaxTypes.h"

#include <cmath>

class Point2
{
public:
    float x = 0.0f, y = 0.0f;

    constexpr Point2() = default;
    constexpr Point2(float ax, float ay) : x(ax), y(ay) {}
    // Index 0 is x and any other value is y, so a wrong index is not caught.
    float& operator[](int i) { return i == 0 ? x : y; }
    float operator[](int i) const { return i == 0 ? x : y; }
    // Components compare exactly, without a tolerance; a NaN makes a point unequal even to itself.
    constexpr bool operator==(const Point2&) const = default;
};

class Point3
{
public:
    float x = 0.0f, y = 0.0f, z = 0.0f;

    constexpr Point3() = default;
    constexpr Point3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    constexpr Point3 operator-() const { return {-x, -y, -z}; }
    constexpr Point3 operator+(const Point3& b) const { return {x + b.x, y + b.y, z + b.z}; }
    constexpr Point3 operator-(const Point3& b) const { return {x - b.x, y - b.y, z - b.z}; }
    constexpr Point3 operator*(float f) const { return {x * f, y * f, z * f}; }
    constexpr Point3 operator/(float f) const { return {x / f, y / f, z / f}; }
    // Component-wise product.
    constexpr Point3 operator*(const Point3& b) const { return {x * b.x, y * b.y, z * b.z}; }
    // The sum is complete before it is assigned, so p += p is well defined.
    Point3& operator+=(const Point3& b) { return *this = *this + b; }
    Point3& operator-=(const Point3& b) { return *this = *this - b; }
    Point3& operator*=(float f) { return *this = *this * f; }
    constexpr bool operator==(const Point3&) const = default;

    // Cross product.
    constexpr Point3 operator^(const Point3& b) const
    {
        // (1,0,0) ^ (0,1,0) gives (0,0,1), and swapping the operands flips the sign. In C++ ^
        // binds more loosely than + and ==, so mixed expressions need parentheses.
        return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x};
    }
    // Dot product.
    constexpr float operator%(const Point3& b) const { return x * b.x + y * b.y + z * b.z; }

    float LengthSquared() const { return x * x + y * y + z * z; }
    float Length() const { return std::sqrt(LengthSquared()); }
    // The unit vector in this direction; the zero vector stays zero.
    Point3 Normalize() const
    {
        const float l = Length();
        // The test is also false for a NaN length, which therefore gives the zero vector, as does
        // a vector so short that its squares underflow to 0.
        return l > 0.0f ? *this / l : Point3();
    }
};

inline constexpr Point3 operator*(float f, const Point3& p)
{
    return p * f;
}
inline Point3 Normalize(const Point3& p)
{
    return p.Normalize();
}
inline constexpr Point3 CrossProd(const Point3& a, const Point3& b)
{
    return a ^ b;
}
inline constexpr float DotProd(const Point3& a, const Point3& b)
{
    return a % b;
}
inline float Length(const Point3& p)
{
    return p.Length();
}

class Point4
{
public:
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    constexpr Point4() = default;
    constexpr Point4(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
    constexpr Point4(const Point3& p, float aw) : x(p.x), y(p.y), z(p.z), w(aw) {}
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    // w changes sign too, so this is not a negation of the xyz part alone.
    constexpr Point4 operator-() const { return {-x, -y, -z, -w}; }
    constexpr bool operator==(const Point4&) const = default;
};

// Texture vertices are points in UVW space.
using UVVert = Point3;

// A colour with float components, 1.0 being full intensity.
class Color
{
public:
    float r = 0.0f, g = 0.0f, b = 0.0f;

    constexpr Color() = default;
    constexpr Color(float ar, float ag, float ab) : r(ar), g(ag), b(ab) {}
    constexpr Color operator+(const Color& c) const { return {r + c.r, g + c.g, b + c.b}; }
    constexpr Color operator-(const Color& c) const { return {r - c.r, g - c.g, b - c.b}; }
    constexpr Color operator*(float f) const { return {r * f, g * f, b * f}; }
    constexpr bool operator==(const Color&) const = default;
};

// A wire colour as the host keeps it: 0x00BBGGRR.
inline constexpr u32 RGBColor(u8 r, u8 g, u8 b)
{
    // Each byte is widened before its shift, and the top byte stays 0: (255, 128, 0) gives
    // 0x000080FF.
    return u32(r) | (u32(g) << 8) | (u32(b) << 16);
}
