// Small steps of the mesh build: the bound of a mesh's positions and the texture corners of a
// face-mapped face.
#include "exporter/DODOvozud.h"
#include "max/Mesh.h"
#include "model/BoundVolume.h"
#include "exporter/SGMErrors.h"

#include <cmath>

bool DODOvozud::BuildMeshBoundVolume(unsigned meshIndex)
{
    dbAssert(meshIndex < m_MeshNodes.size());
    MeshNodeEntry& entry = m_MeshNodes[meshIndex];
    // A position that is infinite or not a number has no place in a bound (or anywhere in the
    // engine): the mesh is refused with its bad vertices listed, the first few by index.
    constexpr u32 Listed = 8;
    u32 bad = 0;
    for (size_t v = 0; v < entry.cVertex.size(); ++v)
    {
        const Math::Vector3f& p = entry.cVertex[v];
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))
            continue;
        if (bad++ < Listed)
            SGMErrors::Instance().Error("'%s': vertex %u has a position that is not a finite number.",
                                        entry.pNode ? entry.pNode->GetName() : "", unsigned(v));
    }
    if (bad > Listed)
        SGMErrors::Instance().Error("'%s': %u more vertices have positions that are not finite numbers.",
                                    entry.pNode ? entry.pNode->GetName() : "", bad - Listed);
    if (bad)
        return false;
    BoundVolume bound;
    bound.Reset();
    bound.SetFromPoints(entry.cVertex.data(), u32(entry.cVertex.size()));
    entry.meshRef.Get()->SetBoundVolume(bound);
    return true;
}

void DODOvozud::MakeFaceMapUVs(const Face& face, Point3 uvw[3])
{
    // The unit square is laid on the face so that its diagonal runs along the face's first hidden
    // edge, which is the edge shared with the other half of the quad.
    static const Point3 squareA[3] = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f}};
    static const Point3 squareB[3] = {{1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    static const int next[3] = {1, 2, 0};
    static const int previous[3] = {2, 0, 1};

    int na = 2;
    for (int edge = 0; edge < 3; ++edge)
        if (!face.getEdgeVis(edge))
        {
            na = edge;
            break;
        }
    const Point3* base = face.v[previous[na]] < face.v[na] ? squareA : squareB;
    int h = 2 - na;
    for (int i = 0; i < 3; ++i)
    {
        uvw[i] = base[h];
        h = next[h];
    }
}
