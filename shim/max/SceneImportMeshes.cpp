// Meshes of the scene loader: welded positions, texture faces, material ids and smoothing groups
// derived from the file's normals.
#include "core/WeldTable.h"
#include "max/SceneImportLoader.h"
#include "max/SmoothingNormals.h"

#include <algorithm>
#include <span>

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
    // Each region's root is its first face, so that no result depends on the order of the joins.
    std::vector<u32> parent(n);
    for (size_t i = 0; i < n; ++i)
        parent[i] = u32(i);
    auto find = [&](u32 x)
    {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    auto join = [&](u32 a, u32 b)
    {
        a = find(a);
        b = find(b);
        parent[std::max(a, b)] = std::min(a, b);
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
    auto hasVertex = [&](u32 f, u32 v) { return faces[f].v[0] == v || faces[f].v[1] == v || faces[f].v[2] == v; };

    // Two faces are smooth across an edge they share when their normals agree at both its ends. A
    // later face on the edge holds both ends, so it is among the faces around the end with fewer.
    const FacesAround around(faces, vertexCount);
    for (u32 f = 0; f < n; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const u32 a = faces[f].v[k], b = faces[f].v[(k + 1) % 3];
            if (a == b || a >= vertexCount || b >= vertexCount)
                continue;
            const bool fromA = around.Of(a).size() <= around.Of(b).size();
            const u32 other = fromA ? b : a;
            for (u32 g : around.Of(fromA ? a : b))
                if (g > f && hasVertex(g, other) && find(f) != find(g) && agree(f, g, a) && agree(f, g, b))
                    join(f, g);
        }

    std::vector<u32> regionSize(n, 0);
    for (size_t f = 0; f < n; ++f)
        ++regionSize[find(u32(f))];
    // Regions that share a corner must not share a bit: every ordered pair of distinct regions of
    // more than one face around a vertex, as (region << 32 | other).
    std::vector<u64> touching;
    std::vector<u32> regions;
    for (u32 v = 0; v < vertexCount; ++v)
    {
        regions.clear();
        for (u32 f : around.Of(v))
            if (const u32 r = find(f); regionSize[r] > 1)
                regions.push_back(r);
        if (regions.size() < 2)
            continue;
        std::sort(regions.begin(), regions.end());
        regions.erase(std::unique(regions.begin(), regions.end()), regions.end());
        for (u32 r : regions)
            for (u32 s : regions)
                if (r != s)
                    touching.push_back((u64(r) << 32) | s);
    }
    std::sort(touching.begin(), touching.end());
    touching.erase(std::unique(touching.begin(), touching.end()), touching.end());

    // Regions take their bits in the order of their first faces, which are their roots.
    std::vector<u32> colour(n, 0);
    auto pair = touching.begin();
    for (u32 r = 0; r < n; ++r)
    {
        if (find(r) != r || regionSize[r] < 2)
            continue;
        // Pairs are sorted by region and every region of them comes here in turn.
        u32 used = 0;
        for (; pair != touching.end() && u32(*pair >> 32) == r; ++pair)
            used |= colour[u32(*pair)];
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

// A vertex of the host's mesh: its position and, for skinned meshes, its influences sorted by bone
// and weight. Vertices weld when both are the same bytes.
struct WeldedVertex
{
    Point3 position;
    std::span<const SkinWeight> influences;

    u64 Hash() const
    {
        const u64 h = WeldHash(&position, sizeof position);
        return influences.empty() ? h : h ^ WeldHash(influences.data(), influences.size_bytes());
    }
    bool Same(const Point3& p, const std::vector<SkinWeight>& weights) const
    {
        return std::memcmp(&p, &position, sizeof p) == 0 && weights.size() == influences.size() &&
               (influences.empty() || std::memcmp(weights.data(), influences.data(), influences.size_bytes()) == 0);
    }
};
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
    size_t vertexCount = 0, faceCount = 0;
    for (unsigned mi : meshes)
    {
        const aiMesh* am = m_scene->mMeshes[mi];
        anyUV = anyUV || am->HasTextureCoords(0);
        vertexCount += am->mNumVertices;
        faceCount += am->mNumFaces;
    }

    // Positions (with their influences) and texture vertices are welded across the meshes by
    // their bytes, numbered in order of first use.
    std::vector<Point3> verts;
    WeldTable weld;
    std::vector<UVVert> tverts;
    WeldTable tweld;
    std::vector<Face> faces;
    std::vector<TVFace> tvFaces;
    std::vector<std::array<Point3, 3>> cornerNormals;
    std::vector<Point3> autoNormals;
    verts.reserve(vertexCount);
    weld.Reset(vertexCount);
    b.weights.reserve(vertexCount);
    if (anyUV)
    {
        tverts.reserve(vertexCount);
        tweld.Reset(vertexCount);
    }
    faces.reserve(faceCount);
    tvFaces.reserve(faceCount);
    cornerNormals.reserve(faceCount);
    autoNormals.reserve(faceCount);
    size_t skippedFaces = 0, badWeights = 0;
    std::vector<u32> remap, tremap, firstInfluence;
    std::vector<SkinWeight> influences;
    std::vector<int> boneIndex;
    std::vector<u64> runEdges;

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

        // Each vertex's influences in one array, in the order of the file's bones and weights.
        firstInfluence.assign(size_t(nv) + 1, 0);
        boneIndex.assign(am->mNumBones, 0);
        for (unsigned bi = 0; bi < am->mNumBones; ++bi)
        {
            const aiBone* bone = am->mBones[bi];
            const std::string boneName = bone->mName.C_Str();
            auto it = std::find(b.boneNames.begin(), b.boneNames.end(), boneName);
            boneIndex[bi] = int(it - b.boneNames.begin());
            if (it == b.boneNames.end())
            {
                b.boneNames.push_back(boneName);
                b.offsets.push_back(FromAi(bone->mOffsetMatrix));
            }
            for (unsigned w = 0; w < bone->mNumWeights; ++w)
            {
                const aiVertexWeight& vw = bone->mWeights[w];
                if (vw.mVertexId >= nv || !std::isfinite(vw.mWeight))
                    ++badWeights;
                else
                    ++firstInfluence[vw.mVertexId + 1];
            }
        }
        for (size_t v = 1; v < firstInfluence.size(); ++v)
            firstInfluence[v] += firstInfluence[v - 1];
        influences.resize(firstInfluence.back());
        {
            std::vector<u32> next(firstInfluence.begin(), firstInfluence.end() - 1);
            for (unsigned bi = 0; bi < am->mNumBones; ++bi)
                for (unsigned w = 0; w < am->mBones[bi]->mNumWeights; ++w)
                {
                    const aiVertexWeight& vw = am->mBones[bi]->mWeights[w];
                    if (vw.mVertexId < nv && std::isfinite(vw.mWeight))
                        influences[next[vw.mVertexId]++] = {boneIndex[bi], vw.mWeight};
                }
        }

        remap.assign(nv, 0);
        tremap.assign(nv, 0);
        for (unsigned v = 0; v < nv; ++v)
        {
            const std::span<SkinWeight> infl(influences.data() + firstInfluence[v],
                                             influences.data() + firstInfluence[v + 1]);
            std::sort(infl.begin(), infl.end(),
                      [](const SkinWeight& a, const SkinWeight& c)
                      { return a.bone != c.bone ? a.bone < c.bone : a.weight < c.weight; });
            const WeldedVertex vertex{ToPoint3(m_K.Point(FromAi(am->mVertices[v]))), infl};
            remap[v] = weld.FindOrAdd(vertex.Hash(), u32(verts.size()),
                                      [&](u32 u) { return vertex.Same(verts[u], b.weights[u]); });
            if (remap[v] == verts.size())
            {
                verts.push_back(vertex.position);
                b.weights.emplace_back(infl.begin(), infl.end());
            }
            if (anyUV)
            {
                UVVert uv;
                if (am->HasTextureCoords(0))
                    uv = UVVert(am->mTextureCoords[0][v].x, am->mTextureCoords[0][v].y, 0.0f);
                tremap[v] = tweld.FindOrAdd(WeldHash(&uv, sizeof uv), u32(tverts.size()),
                                            [&](u32 u) { return std::memcmp(&tverts[u], &uv, sizeof uv) == 0; });
                if (tremap[v] == tverts.size())
                    tverts.push_back(uv);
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
        // two of them share lies inside the polygon and is hidden. runEdges holds the edges of the
        // current polygon's triangles, sorted, once per triangle that has them.
        const bool polygons = (am->mPrimitiveTypes & aiPrimitiveType_NGONEncodingFlag) != 0;
        auto edgeKey = [](unsigned a, unsigned c) { return (u64(std::min(a, c)) << 32) | std::max(a, c); };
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
                    if (h.mNumIndices != 3 || !h.mIndices || h.mIndices[0] != idx[0])
                        break;
                    for (int k = 0; k < 3; ++k)
                        runEdges.push_back(edgeKey(h.mIndices[k], h.mIndices[(k + 1) % 3]));
                }
                std::sort(runEdges.begin(), runEdges.end());
            }
            static const int kOrder[2][3] = {{0, 1, 2}, {0, 2, 1}};
            const int* order = kOrder[m_mirror ? 1 : 0];
            Face out;
            out.setVerts(remap[idx[order[0]]], remap[idx[order[1]]], remap[idx[order[2]]]);
            out.setMatID(matID);
            bool visible[3] = {true, true, true};
            if (polygons)
                for (int k = 0; k < 3; ++k)
                {
                    const auto [lo, hi] = std::equal_range(runEdges.begin(), runEdges.end(),
                                                           edgeKey(idx[order[k]], idx[order[(k + 1) % 3]]));
                    visible[k] = hi - lo < 2;
                }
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
