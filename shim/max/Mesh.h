#pragma once
// Triangle meshes as the host keeps them: welded positions, faces with a material id,
// smoothing groups and edge flags, and texture vertices with texture faces of their own.
#include "max/Point3.h"

#include <vector>

using MtlID = u16;

// Edge visibility flags of a face: edge a runs from corner 0 to 1, b from 1 to 2, c from 2 to 0.
constexpr u32 EDGE_A = 1, EDGE_B = 2, EDGE_C = 4, EDGE_ALL = 7;

class Face
{
public:
    u32 v[3] = {0, 0, 0};
    u32 smGroup = 0;
    // Edge flags in the low bits, the material id in the upper 16 bits.
    u32 flags = EDGE_ALL;

    void setVerts(u32 a, u32 b, u32 c)
    {
        v[0] = a;
        v[1] = b;
        v[2] = c;
    }
    u32 getVert(int i) const { return v[i]; }
    MtlID getMatID() const { return MtlID(flags >> 16); }
    void setMatID(MtlID id) { flags = (flags & 0xFFFF) | (u32(id) << 16); }
    u32 getSmGroup() const { return smGroup; }
    void setSmGroup(u32 groups) { smGroup = groups; }
    // Non-zero when the edge (0 a, 1 b, 2 c) is visible.
    u32 getEdgeVis(int edge) const { return flags & (1u << edge); }
    void setEdgeVisFlags(bool a, bool b, bool c)
    {
        flags = (flags & ~EDGE_ALL) | (a ? EDGE_A : 0) | (b ? EDGE_B : 0) | (c ? EDGE_C : 0);
    }
};

class TVFace
{
public:
    u32 t[3] = {0, 0, 0};

    void setTVerts(u32 a, u32 b, u32 c)
    {
        t[0] = a;
        t[1] = b;
        t[2] = c;
    }
    u32 getTVert(int i) const { return t[i]; }
};

// The counts and arrays are public members, as plug-ins read them; resize only through the
// setNum functions, which keep the pointers valid. A mesh with texture vertices has one texture
// face per face.
class Mesh
{
public:
    int numVerts = 0;
    int numFaces = 0;
    int numTVerts = 0;
    Point3* verts = nullptr;
    Face* faces = nullptr;
    UVVert* tVerts = nullptr;
    TVFace* tvFace = nullptr;

    Mesh() = default;
    Mesh(const Mesh& other);
    Mesh& operator=(const Mesh& other);
    virtual ~Mesh() = default;

    void setNumVerts(int n);
    void setNumFaces(int n);
    void setNumTVerts(int n);
    // Sized like the faces; 0 removes the texture faces.
    void setNumTVFaces(int n);
    int getNumVerts() const { return numVerts; }
    int getNumFaces() const { return numFaces; }
    int getNumTVerts() const { return numTVerts; }
    int getNumTVFaces() const { return int(m_tvFaces.size()); }
    void setVert(int i, const Point3& p) { verts[i] = p; }
    const Point3& getVert(int i) const { return verts[i]; }
    void setTVert(int i, const UVVert& p) { tVerts[i] = p; }
    const UVVert& getTVert(int i) const { return tVerts[i]; }

    // Frees a mesh that the host handed out for the caller to delete.
    virtual void DeleteThis() { delete this; }

private:
    void Rebind();

    std::vector<Point3> m_verts;
    std::vector<Face> m_faces;
    std::vector<UVVert> m_tVerts;
    std::vector<TVFace> m_tvFaces;
};
