/*
 * Resizes and copies a mesh's vectors, then re-aims its public pointers at them, so the vectors
 * own the data and the pointers are views to be refetched after a resize.
 */
#include "max/Mesh.h"

Mesh::Mesh(const Mesh& other)
    : numVerts(other.numVerts), numFaces(other.numFaces), numTVerts(other.numTVerts), m_verts(other.m_verts),
      m_faces(other.m_faces), m_tVerts(other.m_tVerts), m_tvFaces(other.m_tvFaces)
{
    // Without this the copy's pointers would stay null, since only the counts and vectors are
    // copied.
    Rebind();
}

Mesh& Mesh::operator=(const Mesh& other)
{
    if (this != &other)
    {
        m_verts = other.m_verts;
        m_faces = other.m_faces;
        m_tVerts = other.m_tVerts;
        m_tvFaces = other.m_tvFaces;
        numVerts = other.numVerts;
        numFaces = other.numFaces;
        numTVerts = other.numTVerts;
        Rebind();
    }
    return *this;
}

void Mesh::setNumVerts(int n)
{
    m_verts.resize(n > 0 ? size_t(n) : 0);
    numVerts = int(m_verts.size());
    Rebind();
}

void Mesh::setNumFaces(int n)
{
    m_faces.resize(n > 0 ? size_t(n) : 0);
    numFaces = int(m_faces.size());
    // Texture faces follow the face count only when the mesh already has some; new ones index
    // texture vertex 0.
    if (!m_tvFaces.empty())
        m_tvFaces.resize(m_faces.size());
    Rebind();
}

void Mesh::setNumTVerts(int n)
{
    m_tVerts.resize(n > 0 ? size_t(n) : 0);
    numTVerts = int(m_tVerts.size());
    Rebind();
}

void Mesh::setNumTVFaces(int n)
{
    m_tvFaces.resize(n > 0 ? size_t(n) : 0);
    Rebind();
}

void Mesh::Rebind()
{
    // An empty vector gives null.
    verts = m_verts.empty() ? nullptr : m_verts.data();
    faces = m_faces.empty() ? nullptr : m_faces.data();
    tVerts = m_tVerts.empty() ? nullptr : m_tVerts.data();
    tvFace = m_tvFaces.empty() ? nullptr : m_tvFaces.data();
}
