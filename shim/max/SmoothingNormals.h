#pragma once
// The corner normals a plug-in derives from a mesh's smoothing groups: the face's own plane
// normal for group 0, else the normalised sum of the plane normals of the faces around the
// corner that share a group with its face. The scene loader checks its derived groups with it;
// tests compare it with the file's normals.
#include "max/Mesh.h"

#include <array>
#include <span>
#include <vector>

std::vector<std::array<Point3, 3>> NormalsFromSmoothing(std::span<const Point3> verts,
                                                        std::span<const Face> faces);

inline std::vector<std::array<Point3, 3>> NormalsFromSmoothing(const Mesh& mesh)
{
    return NormalsFromSmoothing({mesh.verts, size_t(mesh.numVerts)}, {mesh.faces, size_t(mesh.numFaces)});
}
