#pragma once
// The geometric value types shared by the intersection tests, bound volumes and the scene: boxes,
// spheres, rectangles, rays, segments, triangles and cones. Plain floats, no ownership.
#include "math/Matrix2f.h"
#include "math/Matrix43f.h"

class Spheref
{
public:
    Spheref() = default;
    Spheref(const Math::Vector3f& centre, float radius) : m_centre(centre), m_radius(radius)
    {
        dbAssert(m_radius >= 0.0f);
    }
    // Centre halfway, radius half the diagonal.
    static Spheref FromMinMax(const Math::Vector3f& min, const Math::Vector3f& max)
    {
        const Math::Vector3f diagonal = max - min;
        return {min + diagonal * 0.5f, diagonal.Length() * 0.5f};
    }

    const Math::Vector3f& GetCentre() const { return m_centre; }
    void SetCentre(const Math::Vector3f& centre) { m_centre = centre; }
    float GetRadius() const { return m_radius; }
    void SetRadius(float radius)
    {
        dbAssert(radius >= 0.0f);
        m_radius = radius;
    }

private:
    Math::Vector3f m_centre;
    float m_radius;
};
static_assert(sizeof(Spheref) == 16);

struct AABBf
{
    Math::Vector3f min, max;

    AABBf() = default;
    AABBf(const Math::Vector3f& min_, const Math::Vector3f& max_) : min(min_), max(max_)
    {
        dbAssert(min.x <= max.x);
        dbAssert(min.y <= max.y);
        dbAssert(min.z <= max.z);
    }
    explicit AABBf(const Spheref& s)
    {
        const float r = s.GetRadius();
        min = s.GetCentre() - Math::Vector3f(r, r, r);
        max = s.GetCentre() + Math::Vector3f(r, r, r);
    }
};

// An oriented box: centre, half extents (never negative) and orientation (rows = unit axes). A point
// is inside when its offset from the centre, projected on each axis, lies within the half extent.
class OBBf
{
public:
    OBBf() = default;
    OBBf(const Math::Vector3f& centre, const Math::Vector3f& scale, const Math::Matrix3f& orientation)
        : m_centre(centre), m_scale(scale), m_orientation(orientation)
    {
        AssertScale();
    }

    const Math::Vector3f& GetCentre() const { return m_centre; }
    void SetCentre(const Math::Vector3f& centre) { m_centre = centre; }
    const Math::Vector3f& GetScale() const { return m_scale; }
    void SetScale(const Math::Vector3f& s)
    {
        m_scale = s;
        AssertScale();
    }
    const Math::Matrix3f& GetOrientation() const { return m_orientation; }
    void SetOrientation(const Math::Matrix3f& orientation) { m_orientation = orientation; }

    // Axis-aligned box from two corners.
    void ConstructFromMinMax(const Math::Vector3f& min, const Math::Vector3f& max);
    // Box x m with the box taken as a 4x3 matrix (axes, centre); the half extents are kept, so a
    // scale in m shows in the lengths of the axes.
    void Transform(const Math::Matrix43f& m);
    // c+A+B+C, c+A+B-C, c+A-B-C, c+A-B+C, c-A+B+C, c-A+B-C, c-A-B-C, c-A-B+C with A, B, C the
    // scaled axes.
    void GetCorners(Math::Vector3f out[8]) const;
    void GetAABB(AABBf& out) const;
    void GetBoundingSphere(Spheref& out) const;
    float GetSurfaceArea() const
    {
        const Math::Vector3f& s = m_scale;
        return 8.0f * (s.x * s.y + s.x * s.z + s.y * s.z);
    }

private:
    void AssertScale() const
    {
        dbAssert(m_scale.x >= 0.0f);
        dbAssert(m_scale.y >= 0.0f);
        dbAssert(m_scale.z >= 0.0f);
    }

    Math::Vector3f m_centre;
    Math::Vector3f m_scale;
    Math::Matrix3f m_orientation;
};
static_assert(sizeof(OBBf) == 60);

struct Rect2f
{
    float xmin, xmax, ymin, ymax;

    Rect2f() = default;
    Rect2f(float xmin_, float xmax_, float ymin_, float ymax_)
        : xmin(xmin_), xmax(xmax_), ymin(ymin_), ymax(ymax_)
    {
        dbAssert(xmin <= xmax);
        dbAssert(ymin <= ymax);
    }
};

struct Rect2i
{
    s32 xmin, xmax, ymin, ymax;

    Rect2i() = default;
    Rect2i(s32 xmin_, s32 xmax_, s32 ymin_, s32 ymax_) : xmin(xmin_), xmax(xmax_), ymin(ymin_), ymax(ymax_)
    {
        dbAssert(xmin <= xmax);
        dbAssert(ymin <= ymax);
    }
};

// Points start + t * delta, t in [0, 1].
struct Segment2f
{
    Math::Vector2f start, delta;

    Math::Vector2f GetPoint(float time) const
    {
        dbAssert(time >= 0.0f && time <= 1.0f);
        return start + delta * time;
    }
};

// A 2D oriented box: centre, half extents and orientation (rows = axes).
class OBB2f
{
public:
    OBB2f() = default;
    OBB2f(const Math::Vector2f& centre, const Math::Vector2f& scale, const Math::Matrix2f& orientation)
        : m_centre(centre), m_orientation(orientation)
    {
        SetScale(scale);
    }

    const Math::Vector2f& GetCentre() const { return m_centre; }
    void SetCentre(const Math::Vector2f& centre) { m_centre = centre; }
    const Math::Vector2f& GetScale() const { return m_scale; }
    void SetScale(const Math::Vector2f& s)
    {
        dbAssert(s.x >= 0.0f);
        dbAssert(s.y >= 0.0f);
        m_scale = s;
    }
    const Math::Matrix2f& GetOrientation() const { return m_orientation; }
    void SetOrientation(const Math::Matrix2f& orientation) { m_orientation = orientation; }

    // c-a+b, c-a-b, c+a-b, c+a+b with a, b the scaled axes: consecutive corners share an edge.
    void GetCorners(Math::Vector2f out[4]) const
    {
        const Math::Vector2f a = m_orientation.row[0] * m_scale.x;
        const Math::Vector2f b = m_orientation.row[1] * m_scale.y;
        out[0] = m_centre - a + b;
        out[1] = m_centre - a - b;
        out[2] = m_centre + a - b;
        out[3] = m_centre + a + b;
    }

private:
    Math::Vector2f m_centre;
    Math::Vector2f m_scale;
    Math::Matrix2f m_orientation;
};

// The layout of an OBB2f without its checks, as some callers keep boxes.
struct OBB2fRecord
{
    Math::Vector2f centre;
    Math::Vector2f scale;
    Math::Matrix2f orientation;
};
static_assert(sizeof(OBB2fRecord) == sizeof(OBB2f));

// Points origin + t * direction, t >= 0.
struct Ray3f
{
    Math::Vector3f origin, direction;

    Ray3f() = default;
    Ray3f(const Math::Vector3f& origin_, const Math::Vector3f& direction_)
        : origin(origin_), direction(direction_)
    {
    }
};

// Points start + t * delta, t in [0, 1]; the layout of Ray3f.
struct Segment3f
{
    Math::Vector3f start, delta;

    Segment3f() = default;
    Segment3f(const Math::Vector3f& start_, const Math::Vector3f& delta_) : start(start_), delta(delta_) {}
};

// Corners origin, origin + edge0, origin + edge1.
struct Triangle2f
{
    Math::Vector2f origin, edge0, edge1;
};

struct Triangle3f
{
    Math::Vector3f origin, edge0, edge1;
};

// A cone from its vertex along a unit axis. The sphere test reads only the cached squares of the
// half angle's cosine and sine and the sine's reciprocal, and treats the cone as unbounded.
struct Cone3f
{
    Math::Vector3f vertex;
    Math::Vector3f axis;
    float halfAngle;
    float height;
    float cosSqr;
    float sinSqr;
    float invSin;

    Cone3f() = default;
    Cone3f(const Math::Vector3f& vertex_, const Math::Vector3f& axis_, float halfAngle_, float height_)
        : vertex(vertex_), axis(axis_), halfAngle(halfAngle_), height(height_)
    {
        const float c = Math::Cos(halfAngle), s = Math::Sin(halfAngle);
        cosSqr = c * c;
        sinSqr = s * s;
        invSin = 1.0f / s;
    }
};

// x and y of min first: a different order from Rect2f.
struct AABB2f
{
    Math::Vector2f min, max;
};

struct Circle2f
{
    Math::Vector2f centre;
    float radius;
};

struct Ray2f
{
    Math::Vector2f origin, direction;
};
