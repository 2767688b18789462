#include "max/SmoothingNormals.h"

std::vector<std::array<Point3, 3>> NormalsFromSmoothing(std::span<const Point3> verts,
                                                        std::span<const Face> faces)
{
    std::vector<Point3> faceNormals(faces.size());
    std::vector<std::vector<u32>> facesAt(verts.size());
    for (size_t f = 0; f < faces.size(); ++f)
    {
        const Face& face = faces[f];
        faceNormals[f] =
            ((verts[face.v[1]] - verts[face.v[0]]) ^ (verts[face.v[2]] - verts[face.v[0]])).Normalize();
        for (int k = 0; k < 3; ++k)
            facesAt[face.v[k]].push_back(u32(f));
    }
    std::vector<std::array<Point3, 3>> out(faces.size());
    for (size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
        {
            Point3 sum = faceNormals[f];
            if (const u32 groups = faces[f].smGroup)
            {
                sum = Point3();
                for (u32 g : facesAt[faces[f].v[k]])
                    if (faces[g].smGroup & groups)
                        sum += faceNormals[g];
            }
            out[f][size_t(k)] = sum.Normalize();
        }
    return out;
}
