/*
 * Turns a mesh's corner records and attribute arrays into normals, a welded vertex set and indexed
 * primitive sets grouped by shader. BuildFaces, BuildVertexSets and BuildPrimSets run in that
 * order on one MeshNodeEntry, because each reads indices that the one before it rewrote in
 * entry.cFace. Normals come first since they are part of what tells two corners apart; welding
 * then replaces the separate attribute indices with one vertex index, which the primitive sets
 * write out. Working arrays are shared through per-thread scratch, so their contents mean nothing
 * once the next mesh starts. A false return stops the build of that mesh.
 */
#include "exporter/MeshBuild.h"

#include "core/ThreadScratch.h"
#include "exporter/SGMErrors.h"
#include "exporter/Uniquer.h"
#include "math/MathLib.h"
#include "max/INode.h"
#include "model/Shader.h"
#include "renderer/Interface.h"
#include "renderer/PrimSet.h"
#include "renderer/VertexSet.h"

#include <algorithm>
#include <climits>
#include <cstring>

const char* MeshNodeEntry::GetName() const
{
    return pNode ? pNode->GetName() : "";
}

namespace
{
constexpr u16 RemovedFace = 0xFFFF;
// The most entries an attribute array may hold before welding, and after it.
constexpr size_t MaxAttributes = 65536;
constexpr size_t MaxWelded = sp::MaxVertices;

// The length must not be zero, as there is no direction to scale; BuildFaces tests for that before
// both of its calls.
Math::Vector3f Normalised(const Math::Vector3f& v)
{
    return v * FastInvSqrt(v.LengthSquared());
}

// One face corner while welding: the welded position, shader, weight, texture coordinate and
// normal it names. Corners weld by these bytes, and the welded vertices keep their byte order.
struct CornerKey
{
    u16 key[6];
};
// Welding looks at raw bytes, so the key must be exactly six 16-bit values with no padding, whose
// content would be undefined.
static_assert(sizeof(CornerKey) == 12);

// The working arrays of the mesh build, kept by each thread from mesh to mesh so that a model of
// many meshes does not map and clear fresh memory for each. The 16-bit limits of a mesh bound
// them to a few megabytes, so they are never trimmed.
struct MeshBuildScratch
{
    std::vector<Math::Vector3f> faceNormals, normals;
    std::vector<u32> firstFace, vertexFaces, remap;
    std::vector<u32> remapVertex, remapWeight, remapNormal, remapUV, cornerVertex;
    std::vector<CornerKey> corners;
    std::vector<u16> indices;
};

// Every face index must name an entry of its array; the scene reader checks them, this keeps a
// fault there from reading past an array here.
bool IndicesInRange(const MeshNodeEntry& entry, bool normals)
{
    for (const MeshFace& face : entry.cFace)
        for (int k = 0; k < 3; ++k)
        {
            // Index arrays hold 0-based positions, so an index equal to the size is already out of
            // range.
            if (face.iVertex[k] >= entry.cVertex.size())
                return false;
            // An empty array means the mesh lacks that attribute; its indices are then never
            // followed, so they are not checked.
            if (!entry.cUV.empty() && face.iUV[k] >= entry.cUV.size())
                return false;
            if (normals && !entry.cNormal.empty() && face.iNormal[k] >= entry.cNormal.size())
                return false;
        }
    // Weights have no index of their own in a face: they are looked up by iVertex, so there must
    // be one for each position or none at all.
    return entry.cWeight.empty() || entry.cWeight.size() == entry.cVertex.size();
}
} // namespace

// Drops faces without area, then gives each remaining corner a normal: the face's own where
// smoothing is 0, otherwise the normalised sum over the faces at that vertex which share a
// smoothing group. It fills cNormal and rewrites iNormal, and may shorten cFace. If every face is
// dropped it still succeeds with no normals, and BuildVertexSets is what then refuses the mesh.
bool BuildFaces(MeshNodeEntry& entry)
{
    std::vector<MeshFace>& faces = entry.cFace;
    const std::vector<Math::Vector3f>& positions = entry.cVertex;
    // Normals are left out of the check because iNormal does not refer to real normals until the
    // end of this function.
    if (!IndicesInRange(entry, false))
    {
        SGMErrors::Instance().Error("'%s': Face refers to a vertex that does not exist!", entry.GetName());
        return false;
    }

    MeshBuildScratch& scratch = ThreadScratch<MeshBuildScratch>();
    std::vector<Math::Vector3f>& faceNormals = scratch.faceNormals;
    faceNormals.clear();
    size_t removed = 0;
    for (size_t f = 0; f < faces.size(); ++f)
    {
        MeshFace& face = faces[f];
        // Equal indices are the cheap case. Two different indices at the same point, or three
        // points on one line, pass here and are caught by the zero cross product below.
        bool valid = face.iVertex[0] != face.iVertex[1] && face.iVertex[1] != face.iVertex[2] &&
                     face.iVertex[0] != face.iVertex[2];
        if (valid)
        {
            const Math::Vector3f& p0 = positions[face.iVertex[0]];
            // The side the normal points to follows from the corner order, so whoever fills cFace
            // must settle the winding before this runs. The product's length is twice the
            // triangle's area; normalising it makes large and small faces count equally in the
            // smoothed sums.
            const Math::Vector3f n =
                Math::Cross(positions[face.iVertex[1]] - p0, positions[face.iVertex[2]] - p0);
            const float lengthSq = n.LengthSquared();
            // A NaN or infinite cross product has no direction either.
            valid = lengthSq != 0.0f && std::isfinite(lengthSq);
            if (valid)
                faceNormals.push_back(Normalised(n));
        }
        if (!valid)
        {
            dbTracef("Removing invalid face %d\n", int(f));
            face.iVertex[0] = face.iVertex[1] = face.iVertex[2] = RemovedFace;
            ++removed;
        }
    }
    // The log lists each face; the artist gets one line.
    if (removed == 1)
        SGMErrors::Instance().Warning("'%s': 1 face without area (two corners at one point, or all three on "
                                      "one line) is left out.",
                                      entry.GetName());
    else if (removed > 1)
        SGMErrors::Instance().Warning(
            "'%s': %zu faces without area (two corners at one point, or all three on "
            "one line) are left out.",
            entry.GetName(), removed);
    faces.erase(std::remove_if(faces.begin(), faces.end(),
                               [](const MeshFace& face) { return face.iVertex[0] == RemovedFace; }),
                faces.end());
    dbAssert(faceNormals.size() == faces.size());

    // Faces listed under each vertex, once per corner, in face order.
    std::vector<u32>& firstFace = scratch.firstFace;
    // Counts are kept one slot ahead so that the running sum turns them into start offsets. For
    // faces (0,1,2) and (0,2,3) over four vertices the counts give 0,2,1,2,1 and the sums
    // 0,2,3,5,6: vertex 2 owns entries 3 and 4 of vertexFaces. The extra last slot holds the total
    // and closes the last vertex's range.
    firstFace.assign(positions.size() + 1, 0);
    for (const MeshFace& face : faces)
        for (int k = 0; k < 3; ++k)
            ++firstFace[face.iVertex[k] + 1];
    for (size_t v = 1; v < firstFace.size(); ++v)
        firstFace[v] += firstFace[v - 1];
    std::vector<u32>& vertexFaces = scratch.vertexFaces;
    vertexFaces.resize(firstFace.back());
    // firstFace[v] serves as vertex v's cursor, ending where vertex v + 1 begins; then it moves back.
    for (u32 f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            vertexFaces[firstFace[faces[f].iVertex[k]]++] = f;
    // Filling moved each start to the next vertex's start, in the example to 2,3,5,6,6. Shifting
    // by one restores 0,2,3,5,6; it must run from the back, or the first value would be copied
    // along the whole array.
    for (size_t v = firstFace.size() - 1; v > 0; --v)
        firstFace[v] = firstFace[v - 1];
    firstFace[0] = 0;

    // Each flat face takes one normal and each smoothed corner one of its own, before uniquing;
    // the indices are 16 bits, so more than that many is refused rather than wrapped.
    std::vector<Math::Vector3f>& normals = scratch.normals;
    normals.clear();
    for (u32 f = 0; f < faces.size(); ++f)
    {
        MeshFace& face = faces[f];
        const size_t needed = face.smoothing == 0 ? 1 : 3;
        // Tested before anything is added, so the highest index handed out is 65535 and the casts
        // to u16 below lose nothing. At three normals a face, 21845 triangles need 65535 and still
        // fit.
        if (normals.size() + needed > MaxAttributes)
        {
            SGMErrors::Instance().Error("'%s': Too many vertex normals!", entry.GetName());
            return false;
        }
        if (face.smoothing == 0)
        {
            const u16 c = u16(normals.size());
            normals.push_back(faceNormals[f]);
            face.iNormal[0] = face.iNormal[1] = face.iNormal[2] = c;
            continue;
        }
        for (int k = 0; k < 3; ++k)
        {
            Math::Vector3f sum(0.0f, 0.0f, 0.0f);
            const u16 v = face.iVertex[k];
            for (u32 i = firstFace[v]; i < firstFace[v + 1]; ++i)
            {
                const u32 g = vertexFaces[i];
                // Groups are bits, and one in common is enough: 1 and 3 smooth together, 1 and 2
                // do not. Faces are gathered by position index, so two vertices at the same spot
                // with different indices do not smooth across.
                if (faces[g].smoothing & face.smoothing)
                    sum += faceNormals[g];
            }
            // The face is in its own vertex's list and shares its own groups, so its normal is
            // part of the sum. A zero therefore means that the normals cancelled out, as with two
            // faces back to back in one group, and the whole mesh is refused.
            if (sum.LengthSquared() == 0.0f)
            {
                dbTracef("Face %d does not have the smoothing property set!\n", int(f));
                return false;
            }
            face.iNormal[k] = u16(normals.size());
            normals.push_back(Normalised(sum));
        }
    }

    std::vector<u32>& remap = scratch.remap;
    Uniquer(normals, remap);
    for (MeshFace& face : faces)
        for (int k = 0; k < 3; ++k)
        {
            const u32 v = remap[face.iNormal[k]];
            dbAssert(v <= USHRT_MAX);
            face.iNormal[k] = u16(v);
        }
    // Copied rather than swapped, so the scratch array keeps its memory for the next mesh.
    entry.cNormal.assign(normals.begin(), normals.end());
    return true;
}

// Welds corners that agree in position, shader, weight, texture coordinate and normal into one
// vertex, and attaches the filled set to the mesh. Afterwards iVertex, iNormal and iUV all hold
// the welded vertex index and no longer address the entry's arrays, so this cannot be run again on
// the same faces.
bool BuildVertexSets(MeshNodeEntry& entry, u32 flags)
{
    dbAssert(entry.meshRef.IsValid());
    ra::Mesh* mesh = entry.meshRef.Get();
    if (!mesh)
        return false;
    // With at most 65536 entries in each array, the remapped indices fit the 16-bit key fields.
    if (entry.cVertex.size() > MaxAttributes || entry.cWeight.size() > MaxAttributes ||
        entry.cNormal.size() > MaxAttributes || entry.cUV.size() > MaxAttributes)
    {
        SGMErrors::Instance().Error("'%s': Too many vertices!", entry.GetName());
        return false;
    }
    if (!IndicesInRange(entry, true))
    {
        SGMErrors::Instance().Error("'%s': Face refers to a vertex that does not exist!", entry.GetName());
        return false;
    }

    MeshBuildScratch& scratch = ThreadScratch<MeshBuildScratch>();
    std::vector<u32>& remapVertex = scratch.remapVertex;
    std::vector<u32>& remapWeight = scratch.remapWeight;
    std::vector<u32>& remapNormal = scratch.remapNormal;
    std::vector<u32>& remapUV = scratch.remapUV;
    // An empty array leaves its remap as it is, so none may hold an earlier mesh's.
    for (std::vector<u32>* remap : {&remapVertex, &remapWeight, &remapNormal, &remapUV})
        remap->clear();
    Uniquer(entry.cVertex, remapVertex);
    Uniquer(entry.cWeight, remapWeight);
    Uniquer(entry.cNormal, remapNormal);
    Uniquer(entry.cUV, remapUV);
    const bool hasWeights = !entry.cWeight.empty();
    const bool hasNormals = !entry.cNormal.empty();
    const bool hasUVs = !entry.cUV.empty();
    dbAssert(!hasWeights || remapWeight.size() == remapVertex.size());

    if (entry.cFace.empty())
        return false;

    std::vector<CornerKey>& corners = scratch.corners;
    corners.resize(entry.cFace.size() * 3);
    for (size_t f = 0; f < entry.cFace.size(); ++f)
    {
        const MeshFace& face = entry.cFace[f];
        for (size_t k = 0; k < 3; ++k)
        {
            // The attributes are remapped first so that equal values have equal numbers; otherwise
            // two corners with the same normal stored twice would not weld. Weights are found
            // through the original vertex index, so two vertices at one spot with different
            // weights stay apart.
            u16* key = corners[3 * f + k].key;
            key[0] = u16(remapVertex[face.iVertex[k]]);
            key[1] = face.iShader;
            key[2] = hasWeights ? u16(remapWeight[face.iVertex[k]]) : 0;
            key[3] = hasUVs ? u16(remapUV[face.iUV[k]]) : 0;
            key[4] = hasNormals ? u16(remapNormal[face.iNormal[k]]) : 0;
            // The scratch array still holds bytes of an earlier mesh, so unused fields must be
            // zeroed or equal corners would fail to weld.
            key[5] = 0;
        }
    }
    std::vector<u32>& cornerVertex = scratch.cornerVertex;
    // This shrinks corners to the distinct keys, while cornerVertex keeps an entry for each
    // original corner. Two triangles forming a flat quad with matching attributes have six
    // corners, four keys and six entries in cornerVertex.
    Uniquer(corners, cornerVertex);
    const u32 count = u32(corners.size());
    // Vertex indices are 16 bits and a set holds at most 65535 vertices: refuse rather than wrap.
    if (count > MaxWelded)
    {
        SGMErrors::Instance().Error("'%s': Too many vertices! %u vertices after welding, at most %u.",
                                    entry.GetName(), count, u32(MaxWelded));
        return false;
    }

    sp::VertexSet* vertexSet = sp::Interface::CreateVertexSet();
    dbAssert(vertexSet);
    if (!vertexSet)
        return false;
    sp::VertexComponents components;
    components.set(sp::VC_Position);
    components.set(sp::VC_Weights, hasWeights);
    components.set(sp::VC_Normal, hasNormals);
    components.set(sp::VC_UV0, hasUVs);
    vertexSet->Create(components, count, flags);

    auto positions = vertexSet->LockArray<Math::Vector3f>(sp::VC_Position);
    sp::VertexSet::ArrayView<VertexWeight::Packed> weights;
    sp::VertexSet::ArrayView<Math::Vector3f> normals;
    sp::VertexSet::ArrayView<Math::Vector2f> uvs;
    if (hasWeights)
        weights = vertexSet->LockArray<VertexWeight::Packed>(sp::VC_Weights);
    if (hasNormals)
        normals = vertexSet->LockArray<Math::Vector3f>(sp::VC_Normal);
    if (hasUVs)
        uvs = vertexSet->LockArray<Math::Vector2f>(sp::VC_UV0);
    if (positions && (!hasWeights || weights) && (!hasNormals || normals) && (!hasUVs || uvs))
    {
        for (u32 v = 0; v < count; ++v)
        {
            const u16* key = corners[v].key;
            positions[v] = entry.cVertex[key[0]];
            if (hasWeights)
                weights[v] = entry.cWeight[key[2]];
            if (hasUVs)
                uvs[v] = entry.cUV[key[3]];
            if (hasNormals)
                normals[v] = entry.cNormal[key[4]];
        }
    }
    if (uvs)
        vertexSet->UnlockArray(sp::VC_UV0);
    if (normals)
        vertexSet->UnlockArray(sp::VC_Normal);
    if (weights)
        vertexSet->UnlockArray(sp::VC_Weights);
    if (positions)
        vertexSet->UnlockArray(sp::VC_Position);

    for (size_t f = 0; f < entry.cFace.size(); ++f)
    {
        MeshFace& face = entry.cFace[f];
        for (size_t k = 0; k < 3; ++k)
            face.iVertex[k] = face.iNormal[k] = face.iUV[k] = u16(cornerVertex[3 * f + k]);
    }
    mesh->SetVertexSet(ra::Mesh::Poly_High, vertexSet);
    return true;
}

// Makes one primitive set for each shader that still has faces, walking the sorted faces once
// alongside the shader numbers. It needs the welded indices and the vertex set from
// BuildVertexSets, and iShader must already be the shader's place in the mesh's list. The faces
// stay in shader order afterwards.
bool BuildPrimSets(MeshNodeEntry& entry, u32 flags)
{
    dbAssert(entry.meshRef.IsValid());
    ra::Mesh* mesh = entry.meshRef.Get();
    if (!mesh)
        return false;
    // Stable: the faces of one shader keep their order, so the output is the same every run.
    // Faces of one shader are in order already.
    auto byShader = [](const MeshFace& a, const MeshFace& b) { return a.iShader < b.iShader; };
    if (!std::is_sorted(entry.cFace.begin(), entry.cFace.end(), byShader))
        std::stable_sort(entry.cFace.begin(), entry.cFace.end(), byShader);

    auto face = entry.cFace.begin();
    std::vector<u16>& indices = ThreadScratch<MeshBuildScratch>().indices;
    for (u32 s = 0; s < mesh->GetShaderCount(); ++s)
    {
        while (face != entry.cFace.end() && face->iShader < s)
            ++face;
        // A shader can be in the list and yet have no faces here, when BuildFaces dropped all of
        // them for lack of area. Its slot is set to null so that the numbering of the others stays
        // as it is.
        if (face == entry.cFace.end() || face->iShader != s)
        {
            mesh->SetPrimSet(s, ra::Mesh::Poly_High, nullptr);
            continue;
        }
        indices.clear();
        for (; face != entry.cFace.end() && face->iShader == s; ++face)
            indices.insert(indices.end(), face->iVertex, face->iVertex + 3);
        const auto [lo, hi] = std::minmax_element(indices.begin(), indices.end());

        sp::VertexSet* vertexSet = mesh->GetVertexSet(ra::Mesh::Poly_High);
        dbAssert(vertexSet);
        if (!vertexSet)
            return false;
        // The range covers the lowest to the highest vertex used, including any between them that
        // this shader does not touch: indices 4, 9 and 6 give a start of 4 and a count of 6. The
        // indices themselves are written unchanged, not relative to that start.
        const u32 range = vertexSet->AddRange(*lo, u16(*hi - *lo + 1));
        const Inventory::Ref<Shader>& shaderRef = mesh->GetShader(s);
        Shader* shader = shaderRef.IsValid() ? shaderRef.Get() : nullptr;
        sp::PrimSet* primSet = sp::Interface::CreatePrimSet();
        dbAssert(primSet);
        if (!primSet)
            return false;
        // A shader that BuildMesh could not find was only reported there, so the set is still
        // made, with a null shader.
        primSet->Create(vertexSet, shader ? shader->GetSpShader() : nullptr, flags);
        primSet->SetVertexRange(range);
        primSet->SetIndexCount(u32(indices.size()));
        primSet->SetPrimitiveType(3);
        primSet->WriteIndices(0, u32(indices.size()), indices.data());
        mesh->SetPrimSet(s, ra::Mesh::Poly_High, primSet);
    }
    return true;
}

// Passes the memory of one entry's arrays on to the next, so that it need not be allocated again
// for each mesh. Both sides end up empty, so call it only when nothing needs the contents of
// either entry any more.
void HandOverWorkingArrays(MeshNodeEntry& from, MeshNodeEntry& to)
{
    auto handOver = [](auto& source, auto& target)
    {
        source.clear();
        target.clear();
        // Clearing keeps the capacity and swapping moves it without copying; the source gets
        // whatever memory the target had.
        target.swap(source);
    };
    handOver(from.cVertex, to.cVertex);
    handOver(from.cWeight, to.cWeight);
    handOver(from.cNormal, to.cNormal);
    handOver(from.cUV, to.cUV);
    handOver(from.cFace, to.cFace);
}
