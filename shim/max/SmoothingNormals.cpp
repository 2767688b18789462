/*
 * Derives corner normals in three steps: a unit normal for each face, an index from vertices to
 * the faces around them, then a sum over that index for each corner. The vertex indices of the
 * faces must lie below the vertex count, since the normals and the index lookup read by them
 * unchecked.
 */
#include "max/SmoothingNormals.h"

void FacesAround::Build(std::span<const Face> meshFaces, size_t vertexCount)
{
    first.assign(vertexCount + 1, 0);
    for (const Face& face : meshFaces)
        for (u32 v : face.v)
            if (v < vertexCount)
                ++first[v + 1];
    // Turns counts into starts. Faces (0,1,2) and (0,2,3) over 4 vertices give 0,2,1,2,1 and then
    // 0,2,3,5,6, so vertex 2 owns entries 3 and 4.
    for (size_t v = 1; v < first.size(); ++v)
        first[v] += first[v - 1];
    faces.resize(first.back());
    // first[v] serves as vertex v's cursor, ending where vertex v + 1 begins; then it moves back.
    for (size_t f = 0; f < meshFaces.size(); ++f)
        for (u32 v : meshFaces[f].v)
            if (v < vertexCount)
                faces[first[v]++] = u32(f);
    // Runs downwards so that each cursor is copied before it is overwritten.
    for (size_t v = vertexCount; v > 0; --v)
        first[v] = first[v - 1];
    first[0] = 0;
}

void FacePlaneNormals(std::span<const Point3> verts, std::span<const Face> faces, std::vector<Point3>& out)
{
    out.resize(faces.size());
    for (size_t f = 0; f < faces.size(); ++f)
    {
        const Face& face = faces[f];
        out[f] = ((verts[face.v[1]] - verts[face.v[0]]) ^ (verts[face.v[2]] - verts[face.v[0]])).Normalize();
    }
}

Point3 SmoothedCornerNormal(std::span<const Face> faces, std::span<const Point3> planeNormals,
                            const FacesAround& around, size_t f, int k)
{
    const u32 groups = faces[f].smGroup;
    if (!groups)
        return planeNormals[f].Normalize();
    Point3 sum;
    // Groups are bit masks: 3 and 6 share a bit and smooth together, 1 and 2 do not. The face
    // itself is among those summed.
    for (u32 g : around.Of(faces[f].v[k]))
        if (faces[g].smGroup & groups)
            sum += planeNormals[g];
    return sum.Normalize();
}

std::vector<std::array<Point3, 3>> NormalsFromSmoothing(std::span<const Point3> verts,
                                                        std::span<const Face> faces)
{
    std::vector<Point3> planeNormals;
    FacePlaneNormals(verts, faces, planeNormals);
    const FacesAround around(faces, verts.size());
    std::vector<std::array<Point3, 3>> out(faces.size());
    for (size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            out[f][size_t(k)] = SmoothedCornerNormal(faces, planeNormals, around, f, k);
    return out;
}
