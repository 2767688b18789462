// Meshes of the scene loader: welded positions, texture faces, material ids and smoothing groups
// derived from the file's normals.
#include "max/SceneImportLoader.h"
#include "max/SmoothingNormals.h"

#include <algorithm>
#include <unordered_map>

namespace SceneLoad
{
namespace
{
// Smoothing groups from per-corner normals. Faces joined by smooth edges form regions; every
// region of more than one face gets a group bit that no region touching it (at an edge or a
// corner) holds, so that edges between regions stay hard. A one-face region is flat (group 0).
struct Smoothing
{
    std::vector<u32> groups;
    bool overflow = false;
};

// How many corners get a normal from the smoothing groups (the sum of the normals of the faces
// around the corner that share a group with its face; the face's own for group 0) more than
// about 18 degrees away from the file's.
int CountUnshownNormals(const std::vector<Point3>& verts, const std::vector<Face>& faces,
                        const std::vector<std::array<Point3, 3>>& normals)
{
    const std::vector<std::array<Point3, 3>> shown = NormalsFromSmoothing(verts, faces);
    int unshown = 0;
    for (size_t f = 0; f < faces.size(); ++f)
    {
        const Face& face = faces[f];
        const Point3 plane = (verts[face.v[1]] - verts[face.v[0]]) ^ (verts[face.v[2]] - verts[face.v[0]]);
        if (plane.Normalize().LengthSquared() == 0.0f)
            continue;
        for (int k = 0; k < 3; ++k)
        {
            const Point3& file = normals[f][size_t(k)];
            if (file.LengthSquared() != 0.0f && (shown[f][size_t(k)] % file) < 0.95f)
                ++unshown;
        }
    }
    return unshown;
}

// Faces of a file without normals are smoothed as the host's auto smooth does: two faces that
// share an edge are smooth across it when their planes meet at less than this angle.
constexpr float kAutoSmoothDegrees = 45.0f;

// autoNormals: the face's plane normal for a face without normals in the file, zero otherwise.
Smoothing DeriveSmoothing(const std::vector<Face>& faces, const std::vector<std::array<Point3, 3>>& normals,
                          const std::vector<Point3>& autoNormals, size_t vertexCount)
{
    const size_t n = faces.size();
    Smoothing out;
    out.groups.assign(n, 0);
    std::vector<u32> parent(n);
    for (size_t i = 0; i < n; ++i)
        parent[i] = u32(i);
    auto find = [&](u32 x)
    {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    auto cornerOf = [&](size_t f, u32 v)
    {
        for (int k = 0; k < 3; ++k)
            if (faces[f].v[k] == v)
                return k;
        return 0;
    };
    const float autoCos = std::cos(kAutoSmoothDegrees * 3.14159265f / 180.0f);
    auto agree = [&](size_t fa, size_t fb, u32 v)
    {
        const bool autoA = autoNormals[fa].LengthSquared() > 0.0f,
                   autoB = autoNormals[fb].LengthSquared() > 0.0f;
        if (autoA || autoB)
            return autoA && autoB && (autoNormals[fa] % autoNormals[fb]) > autoCos;
        const Point3& a = normals[fa][size_t(cornerOf(fa, v))];
        const Point3& b = normals[fb][size_t(cornerOf(fb, v))];
        return a.LengthSquared() > 0.0f && b.LengthSquared() > 0.0f && (a % b) >= 0.9998f;
    };

    std::unordered_map<u64, std::vector<u32>> edges;
    for (size_t f = 0; f < n; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const u32 a = faces[f].v[k], b = faces[f].v[(k + 1) % 3];
            if (a == b)
                continue;
            const u64 key = (u64(std::min(a, b)) << 32) | std::max(a, b);
            edges[key].push_back(u32(f));
        }
    for (const auto& [key, list] : edges)
    {
        const u32 a = u32(key >> 32), b = u32(key);
        for (size_t i = 0; i < list.size(); ++i)
            for (size_t j = i + 1; j < list.size(); ++j)
            {
                if (list[i] == list[j])
                    continue;
                if (agree(list[i], list[j], a) && agree(list[i], list[j], b))
                    parent[find(list[i])] = find(list[j]);
            }
    }

    std::vector<u32> regionSize(n, 0);
    for (size_t f = 0; f < n; ++f)
        ++regionSize[find(u32(f))];
    // Regions that share a corner must not share a bit.
    std::vector<std::vector<u32>> facesAt(vertexCount);
    for (size_t f = 0; f < n; ++f)
        for (int k = 0; k < 3; ++k)
            if (faces[f].v[k] < vertexCount)
                facesAt[faces[f].v[k]].push_back(u32(f));
    std::map<u32, std::set<u32>> touching;
    for (const std::vector<u32>& list : facesAt)
    {
        std::set<u32> regions;
        for (u32 f : list)
            if (regionSize[find(f)] > 1)
                regions.insert(find(f));
        for (u32 r : regions)
            for (u32 s : regions)
                if (r != s)
                    touching[r].insert(s);
    }
    std::map<u32, u32> colour;
    for (size_t f = 0; f < n; ++f)
    {
        const u32 r = find(u32(f));
        if (regionSize[r] < 2 || colour.count(r))
            continue;
        u32 used = 0;
        for (u32 s : touching[r])
            if (auto it = colour.find(s); it != colour.end())
                used |= it->second;
        u32 bit = 0;
        for (int b = 0; b < 32 && !bit; ++b)
            if (!(used & (1u << b)))
                bit = 1u << b;
        if (!bit)
        {
            out.overflow = true;
            bit = 1u << (r % 32);
        }
        colour[r] = bit;
    }
    for (size_t f = 0; f < n; ++f)
    {
        const u32 r = find(u32(f));
        out.groups[f] = regionSize[r] > 1 ? colour[r] : 0;
    }
    return out;
}
} // namespace

MeshBuild* Loader::MeshFor(const std::vector<unsigned>& meshes)
{
    auto& slot = m_meshes[meshes];
    if (slot)
        return slot.get();
    slot = std::make_unique<MeshBuild>();
    MeshBuild& b = *slot;
    b.tri = m_host.Create<TriObject>();

    bool anyUV = false;
    for (unsigned mi : meshes)
        anyUV = anyUV || m_scene->mMeshes[mi]->HasTextureCoords(0);

    std::vector<Point3> verts;
    std::unordered_map<std::string, u32> weld;
    std::vector<UVVert> tverts;
    std::unordered_map<std::string, u32> tweld;
    std::vector<Face> faces;
    std::vector<TVFace> tvFaces;
    std::vector<std::array<Point3, 3>> cornerNormals;
    std::vector<Point3> autoNormals;
    size_t skippedFaces = 0, badWeights = 0;

    for (unsigned mi : meshes)
    {
        const aiMesh* am = m_scene->mMeshes[mi];
        const std::string meshName = am->mName.length ? am->mName.C_Str() : "mesh " + std::to_string(mi);
        const unsigned nv = am->mNumVertices;
        if (!am->mVertices)
            continue;
        auto slotIt = std::find(b.materials.begin(), b.materials.end(), am->mMaterialIndex);
        const MtlID matID = MtlID(slotIt - b.materials.begin());
        if (slotIt == b.materials.end())
            b.materials.push_back(am->mMaterialIndex);

        std::vector<std::vector<SkinWeight>> influences(nv);
        for (unsigned bi = 0; bi < am->mNumBones; ++bi)
        {
            const aiBone* bone = am->mBones[bi];
            const std::string boneName = bone->mName.C_Str();
            auto it = std::find(b.boneNames.begin(), b.boneNames.end(), boneName);
            const int index = int(it - b.boneNames.begin());
            if (it == b.boneNames.end())
            {
                b.boneNames.push_back(boneName);
                b.offsets.push_back(FromAi(bone->mOffsetMatrix));
            }
            for (unsigned w = 0; w < bone->mNumWeights; ++w)
            {
                const aiVertexWeight& vw = bone->mWeights[w];
                if (vw.mVertexId >= nv || !std::isfinite(vw.mWeight))
                {
                    ++badWeights;
                    continue;
                }
                influences[vw.mVertexId].push_back({index, vw.mWeight});
            }
        }

        std::vector<u32> remap(nv), tremap(nv, 0);
        for (unsigned v = 0; v < nv; ++v)
        {
            std::vector<SkinWeight>& infl = influences[v];
            std::sort(infl.begin(), infl.end(),
                      [](const SkinWeight& a, const SkinWeight& c)
                      { return a.bone != c.bone ? a.bone < c.bone : a.weight < c.weight; });
            const Point3 p = ToPoint3(m_K.Point(FromAi(am->mVertices[v])));
            std::string key;
            AppendBytes(key, &p, sizeof p);
            for (const SkinWeight& w : infl)
            {
                AppendBytes(key, &w.bone, sizeof w.bone);
                AppendBytes(key, &w.weight, sizeof w.weight);
            }
            auto [it, added] = weld.emplace(std::move(key), u32(verts.size()));
            if (added)
            {
                verts.push_back(p);
                b.weights.push_back(infl);
            }
            remap[v] = it->second;
            if (anyUV)
            {
                UVVert uv;
                if (am->HasTextureCoords(0))
                    uv = UVVert(am->mTextureCoords[0][v].x, am->mTextureCoords[0][v].y, 0.0f);
                std::string tkey;
                AppendBytes(tkey, &uv, sizeof uv);
                auto [tit, tadded] = tweld.emplace(std::move(tkey), u32(tverts.size()));
                if (tadded)
                    tverts.push_back(uv);
                tremap[v] = tit->second;
            }
        }
        for (unsigned c = 1; c < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++c)
            if (am->HasTextureCoords(c))
                Note("'" + meshName + "': texture coordinate set " + std::to_string(c + 1) +
                     " is not kept (the host carries map channel 1)");
        if (am->HasTextureCoords(0) && am->mNumUVComponents[0] == 3)
            Note("'" + meshName + "': the W texture coordinate is not kept");
        if (am->HasVertexColors(0))
            Note("'" + meshName + "': vertex colours are not kept");
        if (am->mNumAnimMeshes > 0)
            Note("'" + meshName + "': morph targets are not shown");

        // Faces of one polygon that assimp split into triangles share their first index; an edge
        // two of them share lies inside the polygon and is hidden.
        const bool polygons = (am->mPrimitiveTypes & aiPrimitiveType_NGONEncodingFlag) != 0;
        std::map<std::pair<unsigned, unsigned>, int> runEdges;
        auto edgeKey = [](unsigned a, unsigned c) { return std::make_pair(std::min(a, c), std::max(a, c)); };
        for (unsigned f = 0; f < am->mNumFaces; ++f)
        {
            const aiFace& face = am->mFaces[f];
            if (face.mNumIndices != 3 || !face.mIndices || face.mIndices[0] >= nv || face.mIndices[1] >= nv ||
                face.mIndices[2] >= nv)
            {
                if (face.mNumIndices == 3)
                    ++skippedFaces;
                continue;
            }
            const unsigned* idx = face.mIndices;
            if (polygons &&
                (f == 0 || am->mFaces[f - 1].mNumIndices != 3 || am->mFaces[f - 1].mIndices[0] != idx[0]))
            {
                runEdges.clear();
                for (unsigned g = f; g < am->mNumFaces; ++g)
                {
                    const aiFace& h = am->mFaces[g];
                    if (h.mNumIndices != 3 || h.mIndices[0] != idx[0])
                        break;
                    for (int k = 0; k < 3; ++k)
                        ++runEdges[edgeKey(h.mIndices[k], h.mIndices[(k + 1) % 3])];
                }
            }
            static const int kOrder[2][3] = {{0, 1, 2}, {0, 2, 1}};
            const int* order = kOrder[m_mirror ? 1 : 0];
            Face out;
            out.setVerts(remap[idx[order[0]]], remap[idx[order[1]]], remap[idx[order[2]]]);
            out.setMatID(matID);
            bool visible[3];
            for (int k = 0; k < 3; ++k)
                visible[k] = !polygons || runEdges[edgeKey(idx[order[k]], idx[order[(k + 1) % 3]])] < 2;
            out.setEdgeVisFlags(visible[0], visible[1], visible[2]);
            faces.push_back(out);
            TVFace tv;
            tv.setTVerts(tremap[idx[order[0]]], tremap[idx[order[1]]], tremap[idx[order[2]]]);
            tvFaces.push_back(tv);
            std::array<Point3, 3> normals{};
            if (am->mNormals)
                for (int k = 0; k < 3; ++k)
                    normals[size_t(k)] =
                        ToPoint3(Normalised(m_normalK.Vector(FromAi(am->mNormals[idx[order[k]]]))));
            cornerNormals.push_back(normals);
            Point3 plane;
            if (!am->mNormals)
            {
                const Point3 a = verts[out.v[0]], b = verts[out.v[1]], c = verts[out.v[2]];
                plane = (b - a) ^ (c - a);
                if (plane.LengthSquared() > 0.0f)
                    plane = plane.Normalize();
            }
            autoNormals.push_back(plane);
        }
    }
    if (skippedFaces)
        Note(std::to_string(skippedFaces) + " faces with vertex indices out of range are left out");
    if (badWeights)
        Note(std::to_string(badWeights) + " skin weights of vertices out of range are left out");

    const Smoothing smoothing = DeriveSmoothing(faces, cornerNormals, autoNormals, verts.size());
    for (size_t f = 0; f < faces.size(); ++f)
        faces[f].setSmGroup(smoothing.groups[f]);
    const std::string name = m_scene->mMeshes[meshes.front()]->mName.C_Str();
    if (smoothing.overflow)
        Note("'" + name + "': more than 32 smoothing groups would be needed; some hard edges are smoothed");
    if (const int unshown = CountUnshownNormals(verts, faces, cornerNormals))
        Note("'" + name + "': the file's normals at " + std::to_string(unshown) +
             " corners cannot be shown by smoothing groups");

    Mesh& mesh = b.tri->mesh;
    mesh.setNumVerts(int(verts.size()));
    std::copy(verts.begin(), verts.end(), mesh.verts);
    mesh.setNumFaces(int(faces.size()));
    std::copy(faces.begin(), faces.end(), mesh.faces);
    if (anyUV)
    {
        mesh.setNumTVerts(int(tverts.size()));
        std::copy(tverts.begin(), tverts.end(), mesh.tVerts);
        mesh.setNumTVFaces(int(faces.size()));
        std::copy(tvFaces.begin(), tvFaces.end(), mesh.tvFace);
    }
    return &b;
}
} // namespace SceneLoad
