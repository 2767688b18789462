#pragma once
// The bound of a mesh, a mesh group or a model: an oriented box, the sphere around it and whether
// the bound holds anything yet. Merged bounds are axis-aligned boxes in the space of the merge.
// Stored in "BVOL" data chunks of chunky files: the valid byte, then the box (15 floats: centre,
// half extents, the three axes) when valid; the sphere is rebuilt from the box on reading.
#include "math/MathPrimitives.h"

class Chunky;

class BoundVolume
{
public:
    // Chunk id and the version written; version 1 is still read.
    static constexpr u32 ChunkID = 'BVOL';
    static constexpr u32 ChunkVersion = 2;

    // Invalid, as after Reset.
    BoundVolume() { Reset(); }

    // Invalid, with a zero box (identity orientation) and a zero sphere.
    void Reset();
    bool IsValid() const { return m_bIsValid != 0; }

    // Queries of an invalid volume are programming errors.
    const OBBf& GetOBB() const;
    const Spheref& GetSphere() const;

    // The sphere becomes the one around the box.
    void SetFromOBB(const OBBf& box);
    // The box becomes the axis-aligned cube around the sphere.
    void SetFromSphere(const Spheref& sphere);
    // The axis-aligned box of the points and the sphere around it; no points is Reset.
    void SetFromPoints(const Math::Vector3f* points, u32 count);

    // These three leave an invalid volume alone.
    // The box is transformed; the sphere's centre moves with it and its radius is kept.
    void Transform(const Math::Matrix43f& m);
    // The half extents are scaled about the centre.
    void Scale(f32 factor);
    // The axis-aligned box around both boxes; an invalid rhs changes nothing.
    void Merge(const BoundVolume& rhs);

    bool SpheresIntersect(const BoundVolume& rhs) const;
    // The hit point is the entry point, or the exit point when the ray starts inside.
    bool IntersectRay(const Ray3f& ray, Math::Vector3f& point) const;
    bool ContainsPoint(const Math::Vector3f& point) const;

    // The box in 0xFF0000FF and the sphere in 0xFFFF0000 on the global channel.
    void DebugDraw() const;

private:
    void SetSphereFromBox();
    static void MergeBoxes(OBBf& out, const OBBf& a, const OBBf& b);

    OBBf m_box;
    Spheref m_sphere;
    u8 m_bIsValid = 0;
};

// Reads the next "BVOL" chunk, version 1 or 2, into bv; a chunk without a box leaves bv as it
// was. A chunk too short for its contents throws Chunky::Exception "Read past the Chunk end!"
// (code 6), a box with negative or non-finite values "Not a valid bound volume!" (code 2); bv is
// only changed once the whole chunk has been read and closed.
void ReadBoundVolumeChunk(Chunky& chunky, BoundVolume& bv);
// Writes a "BVOL" chunk of version 2. A stream that takes fewer bytes throws Chunky::Exception
// "Failed to write bound volume!" (code 11).
void WriteBoundVolumeChunk(Chunky& chunky, const BoundVolume& bv);
