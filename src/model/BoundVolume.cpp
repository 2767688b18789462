/*
 * Keeps a box and a sphere for the same contents, and moves the box to and from chunky files.
 * Whatever sets or merges contents marks the volume valid, and the queries and edits look at that
 * mark first. The box leads: merging, scaling and loading change it and then derive the sphere
 * from its corners, while a volume made from a sphere or from points gets both shapes directly.
 * Loading checks a stored box completely before it reaches the volume.
 */
#include "model/BoundVolume.h"
#include "filesystem/ChunkReader.h"
#include "math/DebugRender.h"
#include "math/Intersection3D.h"

#include <algorithm>
#include <cmath>
#include <limits>

using Math::IsFinite;
using Math::Vector3f;

void BoundVolume::Reset()
{
    m_box.ConstructFromMinMax(Vector3f::Zero(), Vector3f::Zero());
    m_sphere = Spheref(Vector3f::Zero(), 0.0f);
    m_bIsValid = 0;
}

const OBBf& BoundVolume::GetOBB() const
{
    // Validity is cleared only by Reset, so if execution continues past the break the caller gets
    // the zero box.
    if (!m_bIsValid)
        dbBreak();
    return m_box;
}

const Spheref& BoundVolume::GetSphere() const
{
    if (!m_bIsValid)
        dbBreak();
    return m_sphere;
}

// Must follow each change of the box's extents or axes, or the sphere no longer matches it.
void BoundVolume::SetSphereFromBox()
{
    // The farthest corner over all four diagonals: the half-extent vector's length for orthonormal
    // axes, and still enclosing once a transform has scaled or sheared them. Taken from the
    // centre, not from corner differences, so that a small box far from the origin keeps its size.
    const Math::Matrix3f& axes = m_box.GetOrientation();
    const Vector3f& s = m_box.GetScale();
    const Vector3f a = axes.row[0] * s.x;
    const Vector3f b = axes.row[1] * s.y;
    const Vector3f c = axes.row[2] * s.z;
    // Four sums cover eight corners, since the other four are their negatives. Half extents (1, 2,
    // 2) on orthonormal axes give 9 for each sum and a radius of 3. With sheared axes they differ:
    // a = (1, 0, 0), b = (1, 1, 0), c = (0, 0, 1) gives 6 for a + b + c but 2 for a - b + c.
    const float d0 = (a + b + c).LengthSquared();
    const float d1 = (a + b - c).LengthSquared();
    const float d2 = (a - b + c).LengthSquared();
    const float d3 = (a - b - c).LengthSquared();
    const float farthest = std::max(std::max(d0, d1), std::max(d2, d3));
    m_sphere = Spheref(m_box.GetCentre(), std::sqrt(farthest));
}

void BoundVolume::SetFromOBB(const OBBf& box)
{
    m_box = box;
    SetSphereFromBox();
    m_bIsValid = 1;
}

void BoundVolume::SetFromSphere(const Spheref& sphere)
{
    const float r = sphere.GetRadius();
    const Vector3f extent(r, r, r);
    // The sphere is stored as given rather than rebuilt from the cube, whose corners lie farther
    // out: radius 1 would become about 1.73.
    m_sphere = sphere;
    m_box.ConstructFromMinMax(sphere.GetCentre() - extent, sphere.GetCentre() + extent);
    m_bIsValid = 1;
}

void BoundVolume::SetFromPoints(const Vector3f* points, u32 count)
{
    dbAssert(points || count == 0);
    // A null pointer with a non-zero count is also treated as no points.
    if (count == 0 || !points)
    {
        Reset();
        return;
    }
    Vector3f min, max;
    Math::ComputeBounds(points, count, min, max);
    if (!IsFinite(min) || !IsFinite(max))
    {
        // Infinite or not-a-number coordinates are left out; none left is no bound at all.
        bool any = false;
        for (u32 i = 0; i < count; ++i)
        {
            const Vector3f& p = points[i];
            if (!IsFinite(p))
                continue;
            // The first finite point replaces the unusable bounds from ComputeBounds, and later
            // points widen them. One non-finite coordinate drops its whole point.
            min = any ? Vector3f(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)) : p;
            max = any ? Vector3f(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)) : p;
            any = true;
        }
        if (!any)
        {
            Reset();
            return;
        }
    }
    // The radius is half the box diagonal: corners (0, 0, 0) and (2, 4, 4) give the centre (1, 2,
    // 2) and radius 3.
    m_sphere = Spheref((min + max) * 0.5f, ((max - min) * 0.5f).Length());
    m_box.ConstructFromMinMax(min, max);
    m_bIsValid = 1;
}

void BoundVolume::Transform(const Math::Matrix43f& m)
{
    if (!m_bIsValid)
        return;
    m_box.Transform(m);
    Vector3f centre = m_sphere.GetCentre();
    centre *= m;
    m_sphere.SetCentre(centre);
}

void BoundVolume::Scale(f32 factor)
{
    dbAssert(factor >= 0.0f);
    if (!m_bIsValid)
        return;
    // A mirrored box is the same box.
    m_box.SetScale(m_box.GetScale() * std::fabs(factor));
    // The old radius is not scaled but replaced by the one around the box. A volume set from a
    // sphere of radius 2 therefore leaves Scale(1) with a radius of about 3.46, the distance to
    // the cube's corners.
    SetSphereFromBox();
}

void BoundVolume::MergeBoxes(OBBf& out, const OBBf& a, const OBBf& b)
{
    // Corners 0 to 7 come from a and 8 to 15 from b. Both sets are copied out before out is
    // written, because Merge passes its own box as both out and a.
    Vector3f corners[16];
    a.GetCorners(corners);
    b.GetCorners(corners + 8);
    Vector3f min, max;
    Math::ComputeBounds(corners, 16, min, max);
    out.ConstructFromMinMax(min, max);
}

void BoundVolume::Merge(const BoundVolume& rhs)
{
    if (!rhs.m_bIsValid)
        return;
    // An invalid volume holds a zero box at the origin; merging with that would stretch the result
    // to the origin, so rhs is copied instead.
    if (!m_bIsValid)
    {
        *this = rhs;
        return;
    }
    MergeBoxes(m_box, m_box, rhs.m_box);
    SetSphereFromBox();
}

bool BoundVolume::SpheresIntersect(const BoundVolume& rhs) const
{
    dbAssert(m_bIsValid);
    dbAssert(rhs.m_bIsValid);
    // Validity is tested again after the asserts, so an invalid volume on either side gives false
    // and its zero sphere is never compared.
    return m_bIsValid && rhs.m_bIsValid && Intersection::TestSphereSphere(m_sphere, rhs.m_sphere);
}

bool BoundVolume::IntersectRay(const Ray3f& ray, Vector3f& point) const
{
    if (!m_bIsValid)
    {
        dbBreak();
        // The point is left unwritten here.
        return false;
    }
    return Intersection::RayOBB(m_box, ray, point);
}

bool BoundVolume::ContainsPoint(const Vector3f& point) const
{
    dbAssert(m_bIsValid);
    // Tests the box only; a point inside the sphere but outside the box is not contained.
    return m_bIsValid && Intersection::TestOBBPoint(m_box, point);
}

void BoundVolume::DebugDraw() const
{
    if (!m_bIsValid)
        return;
    DebugRender::Box box;
    m_box.GetCorners(box.corner);
    box.colour = 0xFF0000FF;
    DebugRender::DrawBox(box, DebugRender::GetGlobalChannel());

    const DebugRender::Sphere sphere{m_sphere.GetCentre(), m_sphere.GetRadius(), 0xFFFF0000};
    DebugRender::DrawSphere(sphere, DebugRender::GetGlobalChannel());
}

namespace
{
// The box as the chunk stores it: centre, half extents, then the axes row by row.
constexpr u32 kBoxFloats = 15;
constexpr u32 kSphereFloats = 4;

template <class T> void WriteChunkValues(Chunky& chunky, const T* src, u32 count)
{
    // Write is compared in bytes, not elements: a full box record must report 60.
    if (chunky.Write(src, count) != count * u32(sizeof(T)))
        throw Chunky::Exception("Failed to write bound volume!", Chunky::Code_WriteFailed);
}

OBBf BoxFromRecord(const float (&r)[kBoxFloats])
{
    for (float f : r)
        if (!std::isfinite(f))
            throw Chunky::Exception("Not a valid bound volume!", Chunky::Code_BadChunk);
    if (!(r[3] >= 0.0f && r[4] >= 0.0f && r[5] >= 0.0f))
        throw Chunky::Exception("Not a valid bound volume!", Chunky::Code_BadChunk);
    // Finite values can still put the farthest corner beyond float range, where the sphere built
    // from the box would get an infinite or NaN radius: measured in double first. The farthest
    // diagonal bounds every product and partial sum the float computation makes.
    double farthest = 0.0;
    // Bit 0 of sign flips the second axis and bit 1 the third, which gives the same four diagonals
    // that SetSphereFromBox measures.
    for (int sign = 0; sign < 4; ++sign)
    {
        const double sb = (sign & 1) ? -1.0 : 1.0, sc = (sign & 2) ? -1.0 : 1.0;
        double lengthSquared = 0.0;
        for (int k = 0; k < 3; ++k)
        {
            // Products of two floats reach about 1.2e77, and their squares still fit a double.
            const double v =
                double(r[6 + k]) * r[3] + sb * double(r[9 + k]) * r[4] + sc * double(r[12 + k]) * r[5];
            lengthSquared += v * v;
        }
        farthest = std::max(farthest, lengthSquared);
    }
    // The limit is a squared length of about 8.5e37. With unit axes and one non-zero half extent,
    // 5e18 gives 2.5e37 and passes, while 1e19 gives 1e38 and is refused.
    if (!(farthest <= double(std::numeric_limits<float>::max()) / 4.0))
        throw Chunky::Exception("Not a valid bound volume!", Chunky::Code_BadChunk);
    return OBBf(Vector3f(r[0], r[1], r[2]), Vector3f(r[3], r[4], r[5]),
                Math::Matrix3f({r[6], r[7], r[8]}, {r[9], r[10], r[11]}, {r[12], r[13], r[14]}));
}
} // namespace

void ReadBoundVolumeChunk(Chunky& chunky, BoundVolume& bv)
{
    const Chunky::ChunkInfo info = chunky.OpenDataChunk(BoundVolume::ChunkID, BoundVolume::ChunkVersion);
    ChunkReader reader(chunky);
    u8 hasBox = 0;
    if (info.GetVersion() == 1)
    {
        u8 flags[2]; // hasSphere, hasBox
        reader.ReadArray(flags, 2);
        hasBox = flags[1];
        if (flags[0])
        {
            // Older writers stored the sphere as well; it is always rebuilt from the box.
            float sphere[kSphereFloats];
            // The values are dropped, but they must be read to bring the reader to the box that
            // follows.
            reader.ReadArray(sphere, kSphereFloats);
        }
    }
    else
    {
        reader.Read(hasBox);
    }
    float record[kBoxFloats];
    if (hasBox)
        reader.ReadArray(record, kBoxFloats);
    // The chunk is closed before the record is checked, so a refused box throws with the chunk
    // already popped and bv untouched.
    chunky.PopChunk();
    if (hasBox)
        bv.SetFromOBB(BoxFromRecord(record));
}

void WriteBoundVolumeChunk(Chunky& chunky, const BoundVolume& bv)
{
    chunky.PushDataChunk(BoundVolume::ChunkID, BoundVolume::ChunkVersion);
    const u8 valid = bv.IsValid() ? 1 : 0;
    // For an invalid volume this zero byte is the whole chunk. GetOBB breaks on such a volume, so
    // it is called only under the check.
    WriteChunkValues(chunky, &valid, 1);
    if (valid)
    {
        const OBBf& box = bv.GetOBB();
        const Vector3f& c = box.GetCentre();
        const Vector3f& s = box.GetScale();
        const Math::Matrix3f& m = box.GetOrientation();
        // The order must match the indices in BoxFromRecord: 0 to 2 centre, 3 to 5 half extents, 6
        // to 14 axes.
        const float record[kBoxFloats] = {c.x,        c.y,        c.z,        s.x,        s.y,
                                          s.z,        m.row[0].x, m.row[0].y, m.row[0].z, m.row[1].x,
                                          m.row[1].y, m.row[1].z, m.row[2].x, m.row[2].y, m.row[2].z};
        WriteChunkValues(chunky, record, kBoxFloats);
    }
    chunky.PopChunk();
}
