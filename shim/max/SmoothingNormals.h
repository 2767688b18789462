#pragma once
// The corner normals a plug-in derives from a mesh's smoothing groups: the face's own plane
// normal for group 0, else the normalised sum of the plane normals of the faces around the
// corner that share a group with its face. The scene loader checks its derived groups with it;
// tests compare it with the file's normals.
#include "max/Mesh.h"

#include <array>
#include <span>
#include <vector>

// The faces around each vertex, once per corner, in face order, in one array: the faces of vertex
// v are faces[first[v]] up to faces[first[v + 1]]. Corners naming no vertex below the count are
// left out. Building it again reuses its arrays.
struct FacesAround
{
    std::vector<u32> first;
    std::vector<u32> faces;

    FacesAround() = default;
    FacesAround(std::span<const Face> meshFaces, size_t vertexCount) { Build(meshFaces, vertexCount); }
    void Build(std::span<const Face> meshFaces, size_t vertexCount);
    std::span<const u32> Of(u32 vertex) const
    {
        return {faces.data() + first[vertex], faces.data() + first[vertex + 1]};
    }
};

// Each face's unit plane normal (zero for a face without area), into `out`.
void FacePlaneNormals(std::span<const Point3> verts, std::span<const Face> faces, std::vector<Point3>& out);

// The normal that corner k of face f gets from the smoothing groups.
Point3 SmoothedCornerNormal(std::span<const Face> faces, std::span<const Point3> planeNormals,
                            const FacesAround& around, size_t f, int k);

std::vector<std::array<Point3, 3>> NormalsFromSmoothing(std::span<const Point3> verts,
                                                        std::span<const Face> faces);

inline std::vector<std::array<Point3, 3>> NormalsFromSmoothing(const Mesh& mesh)
{
    return NormalsFromSmoothing({mesh.verts, size_t(mesh.numVerts)}, {mesh.faces, size_t(mesh.numFaces)});
}
