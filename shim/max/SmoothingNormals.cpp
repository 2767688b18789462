#include "max/SmoothingNormals.h"

FacesAround::FacesAround(std::span<const Face> meshFaces, size_t vertexCount) : first(vertexCount + 1, 0)
{
    for (const Face& face : meshFaces)
        for (u32 v : face.v)
            if (v < vertexCount)
                ++first[v + 1];
    for (size_t v = 1; v < first.size(); ++v)
        first[v] += first[v - 1];
    faces.resize(first.back());
    std::vector<u32> next(first.begin(), first.end() - 1);
    for (size_t f = 0; f < meshFaces.size(); ++f)
        for (u32 v : meshFaces[f].v)
            if (v < vertexCount)
                faces[next[v]++] = u32(f);
}

std::vector<std::array<Point3, 3>> NormalsFromSmoothing(std::span<const Point3> verts,
                                                        std::span<const Face> faces)
{
    std::vector<Point3> faceNormals(faces.size());
    for (size_t f = 0; f < faces.size(); ++f)
    {
        const Face& face = faces[f];
        faceNormals[f] =
            ((verts[face.v[1]] - verts[face.v[0]]) ^ (verts[face.v[2]] - verts[face.v[0]])).Normalize();
    }
    const FacesAround around(faces, verts.size());
    std::vector<std::array<Point3, 3>> out(faces.size());
    for (size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
        {
            Point3 sum = faceNormals[f];
            if (const u32 groups = faces[f].smGroup)
            {
                sum = Point3();
                for (u32 g : around.Of(faces[f].v[k]))
                    if (faces[g].smGroup & groups)
                        sum += faceNormals[g];
            }
            out[f][size_t(k)] = sum.Normalize();
        }
    return out;
}
