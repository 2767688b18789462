// Meshes of the scene loader: welded positions, texture faces, material ids and smoothing groups
// derived from the file's normals.
#include "core/ThreadScratch.h"
#include "core/WeldTable.h"
#include "max/SceneImportLoader.h"
#include "max/SmoothingNormals.h"

#include <algorithm>
#include <span>

namespace SceneLoad
{
namespace
{
// The file's normals at a face's corners, and its plane normal when the file has none (zero
// otherwise).
struct FaceNormals
{
    std::array<Point3, 3> corners;
    Point3 autoSmooth;
};

// The working arrays of one mesh build, kept by the loading thread from mesh to mesh.
struct MeshScratch
{
    std::vector<Point3> verts;
    std::vector<UVVert> tverts;
    WeldTable weld, tweld;
    std::vector<FaceNormals> normals;
    std::vector<u32> remap, tremap, firstInfluence, boneIndex;
    std::vector<SkinWeight> influences;
    std::vector<u64> runEdges;
    // Smoothing: regions, the faces around each vertex, regions touching at a corner, planes.
    std::vector<u32> parent, regionSize, colour, regions;
    std::vector<u64> touching;
    FacesAround around;
    std::vector<Point3> planes;

    void Trim()
    {
        TrimScratch(verts), TrimScratch(tverts), TrimScratch(normals), TrimScratch(remap);
        TrimScratch(tremap), TrimScratch(firstInfluence), TrimScratch(boneIndex), TrimScratch(influences);
        TrimScratch(runEdges), TrimScratch(parent), TrimScratch(regionSize), TrimScratch(colour);
        TrimScratch(regions), TrimScratch(touching), TrimScratch(around.first), TrimScratch(around.faces);
        TrimScratch(planes);
        weld.Trim();
        tweld.Trim();
    }
};

// How many corners get a normal from the smoothing groups (the sum of the normals of the faces
// around the corner that share a group with its face; the face's own for group 0) more than
// about 18 degrees away from the file's. Needs the faces around each vertex in scratch.around.
int CountUnshownNormals(std::span<const Point3> verts, std::span<const Face> faces, MeshScratch& scratch)
{
    FacePlaneNormals(verts, faces, scratch.planes);
    int unshown = 0;
    for (size_t f = 0; f < faces.size(); ++f)
    {
        if (scratch.planes[f].LengthSquared() == 0.0f)
            continue;
        for (int k = 0; k < 3; ++k)
        {
            const Point3& file = scratch.normals[f].corners[size_t(k)];
            if (file.LengthSquared() != 0.0f &&
                (SmoothedCornerNormal(faces, scratch.planes, scratch.around, f, k) % file) < 0.95f)
                ++unshown;
        }
    }
    return unshown;
}

// Faces of a file without normals are smoothed as the host's auto smooth does: two faces that
// share an edge are smooth across it when their planes meet at less than this angle.
constexpr float kAutoSmoothDegrees = 45.0f;

// Smoothing groups from per-corner normals, set on the faces. Faces joined by smooth edges form
// regions; every region of more than one face gets a group bit that no region touching it (at an
// edge or a corner) holds, so that edges between regions stay hard. A one-face region is flat
// (group 0). False when more than 32 bits would be needed. Leaves the faces around each vertex in
// scratch.around.
bool DeriveSmoothing(std::span<Face> faces, size_t vertexCount, MeshScratch& scratch)
{
    const size_t n = faces.size();
    const std::vector<FaceNormals>& normals = scratch.normals;
    // Each region's root is its first face, so that no result depends on the order of the joins.
    std::vector<u32>& parent = scratch.parent;
    parent.resize(n);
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
        const Point3& autoA = normals[fa].autoSmooth;
        const Point3& autoB = normals[fb].autoSmooth;
        const bool isAutoA = autoA.LengthSquared() > 0.0f, isAutoB = autoB.LengthSquared() > 0.0f;
        if (isAutoA || isAutoB)
            return isAutoA && isAutoB && (autoA % autoB) > autoCos;
        const Point3& a = normals[fa].corners[size_t(cornerOf(fa, v))];
        const Point3& b = normals[fb].corners[size_t(cornerOf(fb, v))];
        return a.LengthSquared() > 0.0f && b.LengthSquared() > 0.0f && (a % b) >= 0.9998f;
    };
    auto hasVertex = [&](u32 f, u32 v)
    { return faces[f].v[0] == v || faces[f].v[1] == v || faces[f].v[2] == v; };

    // Two faces are smooth across an edge they share when their normals agree at both its ends. A
    // later face on the edge holds both ends, so it is among the faces around the end with fewer.
    FacesAround& around = scratch.around;
    around.Build(faces, vertexCount);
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

    std::vector<u32>& regionSize = scratch.regionSize;
    regionSize.assign(n, 0);
    for (size_t f = 0; f < n; ++f)
        ++regionSize[find(u32(f))];
    // Regions that share a corner must not share a bit: every ordered pair of distinct regions of
    // more than one face around a vertex, as (region << 32 | other).
    std::vector<u64>& touching = scratch.touching;
    std::vector<u32>& regions = scratch.regions;
    touching.clear();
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
    bool fits = true;
    std::vector<u32>& colour = scratch.colour;
    colour.assign(n, 0);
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
            fits = false;
            bit = 1u << (r % 32);
        }
        colour[r] = bit;
    }
    for (size_t f = 0; f < n; ++f)
    {
        const u32 r = find(u32(f));
        faces[f].setSmGroup(regionSize[r] > 1 ? colour[r] : 0);
    }
    return fits;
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
    bool Same(const Point3& p, std::span<const SkinWeight> weights) const
    {
        return std::memcmp(&p, &position, sizeof p) == 0 && weights.size() == influences.size() &&
               (influences.empty() ||
                std::memcmp(weights.data(), influences.data(), influences.size_bytes()) == 0);
    }
};
} // namespace

MeshBuild* Loader::MeshFor(const std::vector<unsigned>& meshes, const std::string& nodeName)
{
    auto& slot = m_meshes[meshes];
    if (slot)
        return slot.get();
    slot = std::make_unique<MeshBuild>();
    MeshBuild& b = *slot;
    b.tri = m_host.Create<TriObject>();

    bool anyUV = false, anyBones = false;
    size_t vertexCount = 0, faceCount = 0;
    for (unsigned mi : meshes)
    {
        const aiMesh* am = m_scene->mMeshes[mi];
        anyUV = anyUV || am->HasTextureCoords(0);
        anyBones = anyBones || am->mNumBones > 0;
        vertexCount += am->mNumVertices;
        faceCount += am->mNumFaces;
    }

    // Positions (with their influences) and texture vertices are welded across the meshes by
    // their bytes, numbered in order of first use. Faces go straight into the host's mesh.
    MeshScratch& scratch = ThreadScratch<MeshScratch>();
    std::vector<Point3>& verts = scratch.verts;
    std::vector<UVVert>& tverts = scratch.tverts;
    verts.clear();
    tverts.clear();
    scratch.weld.Reset(vertexCount);
    scratch.tweld.Reset(anyUV ? vertexCount : 0);
    scratch.normals.clear();
    scratch.normals.reserve(faceCount);
    Mesh& mesh = b.tri->mesh;
    mesh.setNumFaces(int(faceCount));
    if (anyUV)
        mesh.setNumTVFaces(int(faceCount));
    size_t used = 0, skippedFaces = 0, badWeights = 0;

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
        std::vector<u32>& firstInfluence = scratch.firstInfluence;
        std::vector<u32>& boneIndex = scratch.boneIndex;
        std::vector<SkinWeight>& influences = scratch.influences;
        firstInfluence.assign(size_t(nv) + 1, 0);
        boneIndex.assign(am->mNumBones, 0);
        for (unsigned bi = 0; bi < am->mNumBones; ++bi)
        {
            const aiBone* bone = am->mBones[bi];
            const std::string boneName = bone->mName.C_Str();
            auto it = std::find(b.boneNames.begin(), b.boneNames.end(), boneName);
            boneIndex[bi] = u32(it - b.boneNames.begin());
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
        // firstInfluence[v] serves as vertex v's cursor, ending where vertex v + 1 begins.
        for (unsigned bi = 0; bi < am->mNumBones; ++bi)
            for (unsigned w = 0; w < am->mBones[bi]->mNumWeights; ++w)
            {
                const aiVertexWeight& vw = am->mBones[bi]->mWeights[w];
                if (vw.mVertexId < nv && std::isfinite(vw.mWeight))
                    influences[firstInfluence[vw.mVertexId]++] = {int(boneIndex[bi]), vw.mWeight};
            }

        std::vector<u32>& remap = scratch.remap;
        std::vector<u32>& tremap = scratch.tremap;
        remap.assign(nv, 0);
        tremap.assign(nv, 0);
        for (unsigned v = 0; v < nv; ++v)
        {
            const std::span<SkinWeight> infl(influences.data() + (v ? firstInfluence[v - 1] : 0),
                                             influences.data() + firstInfluence[v]);
            std::sort(infl.begin(), infl.end(),
                      [](const SkinWeight& a, const SkinWeight& c)
                      { return a.bone != c.bone ? a.bone < c.bone : a.weight < c.weight; });
            const WeldedVertex vertex{ToPoint3(m_K.Point(FromAi(am->mVertices[v]))), infl};
            // Only a skinned mesh keeps each vertex's influences.
            remap[v] = scratch.weld.FindOrAdd(
                vertex.Hash(), u32(verts.size()),
                [&](u32 u)
                { return vertex.Same(verts[u], anyBones ? b.weights[u] : std::span<const SkinWeight>()); });
            if (remap[v] == verts.size())
            {
                verts.push_back(vertex.position);
                if (anyBones)
                    b.weights.emplace_back(infl.begin(), infl.end());
            }
            if (anyUV)
            {
                UVVert uv;
                if (am->HasTextureCoords(0))
                    uv = UVVert(am->mTextureCoords[0][v].x, am->mTextureCoords[0][v].y, 0.0f);
                tremap[v] = scratch.tweld.FindOrAdd(WeldHash(&uv, sizeof uv), u32(tverts.size()),
                                                    [&](u32 u)
                                                    { return std::memcmp(&tverts[u], &uv, sizeof uv) == 0; });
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
        std::vector<u64>& runEdges = scratch.runEdges;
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
            Face& out = mesh.faces[used];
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
            if (anyUV)
                mesh.tvFace[used].setTVerts(tremap[idx[order[0]]], tremap[idx[order[1]]],
                                            tremap[idx[order[2]]]);
            ++used;
            FaceNormals& normals = scratch.normals.emplace_back();
            if (am->mNormals)
                for (int k = 0; k < 3; ++k)
                    normals.corners[size_t(k)] =
                        ToPoint3(Normalised(m_normalK.Vector(FromAi(am->mNormals[idx[order[k]]]))));
            else
            {
                const Point3 a = verts[out.v[0]], b = verts[out.v[1]], c = verts[out.v[2]];
                normals.autoSmooth = (b - a) ^ (c - a);
                if (normals.autoSmooth.LengthSquared() > 0.0f)
                    normals.autoSmooth = normals.autoSmooth.Normalize();
            }
        }
    }
    if (skippedFaces)
        Note(std::to_string(skippedFaces) + " faces with vertex indices out of range are left out");
    if (badWeights)
        Note(std::to_string(badWeights) + " skin weights of vertices out of range are left out");

    mesh.setNumFaces(int(used));
    mesh.setNumVerts(int(verts.size()));
    std::copy(verts.begin(), verts.end(), mesh.verts);
    if (anyUV)
    {
        mesh.setNumTVerts(int(tverts.size()));
        std::copy(tverts.begin(), tverts.end(), mesh.tVerts);
    }

    const std::span<Face> faces(mesh.faces, used);
    const aiString& meshName = m_scene->mMeshes[meshes.front()]->mName;
    const std::string name = meshName.length ? meshName.C_Str() : nodeName;
    if (!DeriveSmoothing(faces, verts.size(), scratch))
        Note("'" + name + "': more than 32 smoothing groups would be needed; some hard edges are smoothed");
    if (const int unshown = CountUnshownNormals(verts, faces, scratch))
        Note("'" + name + "': the file's normals at " + std::to_string(unshown) +
             " corners cannot be shown by smoothing groups");
    scratch.Trim();
    return &b;
}
} // namespace SceneLoad
