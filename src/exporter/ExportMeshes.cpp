// Mesh extraction: every listed mesh node's render mesh becomes a mesh resource with its
// positions in engine axes, one face record per triangle, its shaders in draw order, skinning,
// normals, vertex set and primitive sets.
#include "core/ThreadScratch.h"
#include "exporter/DODOvozud.h"
#include "exporter/MeshBuild.h"
#include "exporter/NodeTests.h"
#include "exporter/NullView.h"
#include "exporter/SGMErrors.h"
#include "exporter/Uniquer.h"
#include "max/INode.h"
#include "model/Mesh.h"
#include "model/Shader.h"
#include "model/ShaderImp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace
{
// Kept by each thread from mesh to mesh, like the mesh build's own working arrays.
struct ExtractScratch
{
    std::vector<u32> uvRemap;
};

// Corner texture coordinates are numbered 3f + k in 16 bits.
constexpr int MaxTriangles = 65535 / 3;
// Face corners name positions in 16 bits.
constexpr int MaxPositions = 65536;

// Frees a render mesh that the host handed over for deletion, on whatever way the build leaves.
class RenderMeshHolder
{
public:
    RenderMeshHolder(Mesh* mesh, BOOL needDelete) : m_mesh(mesh), m_needDelete(needDelete != FALSE) {}
    RenderMeshHolder(const RenderMeshHolder&) = delete;
    RenderMeshHolder& operator=(const RenderMeshHolder&) = delete;
    ~RenderMeshHolder() { Release(); }
    void Release()
    {
        if (m_mesh && m_needDelete)
            m_mesh->DeleteThis();
        m_mesh = nullptr;
    }

private:
    Mesh* m_mesh;
    bool m_needDelete;
};

// Every index the faces hold must name an entry of the mesh, and the counts must fit the
// 16-bit indices of the face records; the problem is listed naming the mesh.
bool CheckRenderMesh(const Mesh& mesh, const char* name)
{
    SGMErrors& errors = SGMErrors::Instance();
    if (mesh.numFaces > MaxTriangles)
    {
        errors.Error("'%s': has %d triangles, more than the %d a mesh can hold!", name, mesh.numFaces,
                     MaxTriangles);
        return false;
    }
    if (mesh.numVerts < 0 || mesh.numVerts > MaxPositions)
    {
        errors.Error("'%s': has %d vertices, more than the %d a mesh can hold!", name, mesh.numVerts,
                     MaxPositions);
        return false;
    }
    if (!mesh.faces)
    {
        errors.Error("'%s': has no face list!", name);
        return false;
    }
    for (int f = 0; f < mesh.numFaces; ++f)
        for (int k = 0; k < 3; ++k)
            if (mesh.faces[f].v[k] >= u32(mesh.numVerts))
            {
                errors.Error("'%s': face %d refers to vertex %u, but the mesh has %d vertices!", name, f,
                             mesh.faces[f].v[k], mesh.numVerts);
                return false;
            }
    if (mesh.numTVerts <= 0)
        return true;
    if (!mesh.tVerts || !mesh.tvFace || mesh.getNumTVFaces() < mesh.numFaces)
    {
        errors.Error("'%s': has texture vertices but not a texture face for every face!", name);
        return false;
    }
    for (int f = 0; f < mesh.numFaces; ++f)
        for (int k = 0; k < 3; ++k)
            if (mesh.tvFace[f].t[k] >= u32(mesh.numTVerts))
            {
                errors.Error(
                    "'%s': face %d refers to texture vertex %u, but the mesh has %d texture vertices!", name,
                    f, mesh.tvFace[f].t[k], mesh.numTVerts);
                return false;
            }
    return true;
}

// "MeshMinDetail": "Medium" 1, "High" 2, anything else or nothing 0.
s32 MinDetail(INode* node)
{
    TSTR value;
    if (!node->UserPropExists("MeshMinDetail") || !node->GetUserPropString("MeshMinDetail", value))
        return 0;
    if (strcasecmp(value.c_str(), "Medium") == 0)
        return 1;
    if (strcasecmp(value.c_str(), "High") == 0)
        return 2;
    return 0;
}
} // namespace

bool DODOvozud::BuildMeshes(RenderModel& model, const ExportOptions& options)
{
    bool result = true;
    // Takes the last mesh's working arrays, which go with it.
    MeshNodeEntry spare;
    size_t i = 0;
    while (i < m_MeshNodes.size())
    {
        INode* node = m_MeshNodes[i].pNode;
        dbAssert(node);
        if (!node || !node->EvalWorldState(options.time, TRUE).obj)
        {
            SGMErrors::Instance().Warning("Skipping node [%s].", node ? node->GetName() : "");
            m_MeshNodes.erase(m_MeshNodes.begin() + std::ptrdiff_t(i));
            continue;
        }
        if (!BuildMesh(model, unsigned(i), options))
        {
            SGMErrors::Instance().Error("'%s': Unable to build mesh!", node->GetName());
            result = false;
        }
        HandOverWorkingArrays(m_MeshNodes[i], i + 1 < m_MeshNodes.size() ? m_MeshNodes[i + 1] : spare);
        ++i;
    }
    return result;
}

bool DODOvozud::BuildMesh(RenderModel& model, unsigned meshIndex, const ExportOptions& options)
{
    dbAssert(meshIndex < m_MeshNodes.size());
    MeshNodeEntry& entry = m_MeshNodes[meshIndex];
    INode* node = entry.pNode;
    const char* name = node->GetName();
    SGMErrors& errors = SGMErrors::Instance();
    const TimeValue time = options.time;

    if (!IsMeshNode(node, time))
    {
        errors.Error("'%s': Node is not a mesh!", name);
        return false;
    }

    Object* object = node->EvalWorldState(time, TRUE).obj;
    BOOL needDelete = FALSE;
    Mesh* renderMesh = nullptr;
    if (object && object->SuperClassID() == SuperClass::GeomObject)
        renderMesh = static_cast<GeomObject*>(object)->GetRenderMesh(time, node, theNullView, needDelete);
    if (!renderMesh)
    {
        errors.Error("'%s': Unable to node to a mesh!", name);
        return false;
    }
    RenderMeshHolder holder(renderMesh, needDelete);
    const Mesh& mesh = *renderMesh;

    const Matrix3 tm = node->GetObjectTM(time);

    Mtl* mtl = node->GetMtl();
    const int nSub = mtl ? std::max(mtl->NumSubMtls(), 0) : 0;

    if (mesh.numFaces <= 0)
    {
        errors.Warning("'%s': has no faces!", name);
        return false;
    }
    if (!CheckRenderMesh(mesh, name))
        return false;

    // Entries of a file find their meshes by name: a mesh named like one made before gets "(2)",
    // the next "(3)", as bones do, so that no entry shows another mesh's geometry.
    std::string unique = name;
    for (int counter = 1;;)
    {
        Inventory::Ref<ra::Mesh> existing;
        if (!Inventory::Find(existing, unique.c_str()))
            break;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "(%d)", ++counter);
        // Shortened to leave the suffix inside the Inventory's key, or the walk would not end.
        unique = std::string(name).substr(0, Inv::NAME_BUFFER_SIZE - 1 - std::strlen(suffix)) + suffix;
    }
    if (unique != name)
        errors.Warning("'%s': another mesh has this name; it is exported as [%s].", name, unique.c_str());
    auto* resource = new ra::Mesh;
    resource->SetName(unique.c_str());
    entry.meshRef.Attach(resource);
    if (!entry.meshRef.IsValid())
    {
        // Not registered, so nothing else owns it.
        delete resource;
        errors.Error("'%s': Unable to register the mesh!", name);
        return false;
    }
    resource->SetPolyCount(ra::Mesh::Poly_High, u32(mesh.numFaces));
    resource->SetMinDetail(MinDetail(node));
    resource->SetChildSelection(node->UserPropExists("No_Child_Selection") ? 0 : 1);

    // A mirroring transform turns the host's winding over; the engine's is the reverse of the
    // host's otherwise. A skin places its points itself, so its transforms decide, point by point.
    const float parity = DotProd(CrossProd(tm.GetRow(0), tm.GetRow(1)), tm.GetRow(2));
    std::vector<bool> skinMirrors;
    const bool skinned = SkinMirrorsPoints(node, time, mesh.numVerts, skinMirrors);
    static const int kept[3] = {0, 1, 2};
    static const int reversed[3] = {2, 1, 0};

    entry.cVertex.resize(size_t(mesh.numVerts));
    for (int i = 0; i < mesh.numVerts; ++i)
    {
        const Point3 p = mesh.verts[i] * tm;
        entry.cVertex[size_t(i)] = Math::Vector3f(-p.x, p.z, -p.y);
    }
    entry.cWeight.clear();
    entry.cNormal.clear();

    const size_t faceCount = size_t(mesh.numFaces);
    entry.cFace.assign(faceCount, MeshFace{});
    entry.cUV.assign(3 * faceCount, Math::Vector2f(0.0f, 0.0f));
    std::vector<bool> usedShader(size_t(std::max(nSub, 1)), false);
    // The UV transform of each slot's material, worked out when a face first needs it.
    std::vector<Math::Matrix4f> slotTransform(usedShader.size());
    std::vector<bool> slotTransformKnown(usedShader.size(), false);
    for (size_t f = 0; f < faceCount; ++f)
    {
        const Face& face = mesh.faces[f];
        MeshFace& out = entry.cFace[f];
        int matID = 0;
        Mtl* faceMtl = mtl;
        if (nSub > 0)
        {
            matID = std::min(int(face.getMatID()), nSub - 1);
            faceMtl = mtl->GetSubMtl(matID);
        }
        const bool faceMapped = faceMtl && (faceMtl->Requirements(-1) & MTLREQ_FACEMAP) != 0;
        const bool mirrored =
            skinned
                ? int(skinMirrors[face.v[0]]) + int(skinMirrors[face.v[1]]) + int(skinMirrors[face.v[2]]) >= 2
                : parity < 0.0f;
        const int* order = mirrored ? kept : reversed;

        for (int k = 0; k < 3; ++k)
            out.iVertex[k] = out.iNormal[k] = u16(face.v[order[k]]);

        if (mesh.numTVerts > 0)
        {
            if (!slotTransformKnown[size_t(matID)])
            {
                slotTransform[size_t(matID)] =
                    faceMtl ? MaterialUVTransform(faceMtl) : Math::Matrix4f::Identity();
                slotTransformKnown[size_t(matID)] = true;
            }
            const Math::Matrix4f& uvTransform = slotTransform[size_t(matID)];
            Point3 uvw[3];
            if (faceMapped)
                MakeFaceMapUVs(face, uvw);
            else
                for (int c = 0; c < 3; ++c)
                {
                    const UVVert& t = mesh.tVerts[mesh.tvFace[f].t[c]];
                    uvw[c] = Point3(t.x, t.y, 0.0f);
                }
            for (int k = 0; k < 3; ++k)
            {
                const Point3& c = uvw[order[k]];
                Math::Vector3f p(c.x, c.y, c.z);
                p *= uvTransform;
                const u16 j = u16(3 * f + size_t(k));
                entry.cUV[j] = Math::Vector2f(p.x, p.y);
                out.iUV[k] = j;
            }
        }
        out.smoothing = face.getSmGroup();
        out.iShader = u16(matID);
        usedShader[size_t(matID)] = true;
    }

    // Slots in use, numbered in slot order; -1 for slots no face uses.
    std::vector<int> remapShader(usedShader.size(), -1);
    int usedCount = 0;
    for (size_t i = 0; i < usedShader.size(); ++i)
        if (usedShader[i])
            remapShader[i] = usedCount++;

    std::vector<MaterialEntry*> slotEntries;
    AssignShaders(model, node, slotEntries, options, usedShader);
    // One entry per used slot is what the numbering above relies on.
    if (slotEntries.size() != size_t(usedCount) ||
        std::find(slotEntries.begin(), slotEntries.end(), nullptr) != slotEntries.end())
        return false;

    // Opaque shaders draw first; slots of one kind keep their order.
    std::vector<MaterialEntry*> sortedShaderList = slotEntries;
    std::stable_sort(sortedShaderList.begin(), sortedShaderList.end(), MaterialEntryLess);
    for (size_t i = 0; i < remapShader.size(); ++i)
    {
        if (remapShader[i] == -1)
            continue;
        auto iter =
            std::find(sortedShaderList.begin(), sortedShaderList.end(), slotEntries[size_t(remapShader[i])]);
        dbAssert(iter != sortedShaderList.end());
        remapShader[i] = int(iter - sortedShaderList.begin());
    }

    resource->SetShaderCount(u32(sortedShaderList.size()));
    for (size_t i = 0; i < sortedShaderList.size(); ++i)
    {
        const char* shaderName = ra::GetNameString(sortedShaderList[i]->pShader->GetName());
        Inventory::Ref<Shader> shader;
        if (shaderName && Inventory::Find(shader, shaderName))
            resource->SetShader(u32(i), shader);
        else
            errors.Error("Material '%s' is in mesh '%s', but is not used!", shaderName ? shaderName : "",
                         name);
    }

    std::vector<u32>& uvRemap = ThreadScratch<ExtractScratch>().uvRemap;
    Uniquer(entry.cUV, uvRemap);
    for (size_t i = 0; i < faceCount; ++i)
    {
        MeshFace& face = entry.cFace[i];
        for (u16& uv : face.iUV)
            uv = u16(uvRemap[uv]);
        dbAssert(m_MeshNodes[meshIndex].cFace[i].iShader < remapShader.size());
        dbAssert(remapShader[m_MeshNodes[meshIndex].cFace[i].iShader] != -1);
        face.iShader = u16(remapShader[face.iShader]);
    }

    holder.Release();

    if (!BuildMeshSkinning(meshIndex, options))
    {
        errors.Error("'%s': Can't build skinning info", name);
        return false;
    }
    if (!BuildMeshBoundVolume(meshIndex))
        return false;
    if (!BuildFaces(entry))
    {
        errors.Error(
            "'%s': Can't build vertex normals. Make sure there is no vertices floating around and that "
            "there's no triangles with two vertices on the same spot.",
            name);
        return false;
    }
    if (!BuildVertexSets(entry, 2))
    {
        errors.Error("'%s': Can't build vertex set.", name);
        return false;
    }
    if (!BuildPrimSets(entry, 2))
    {
        errors.Error("'%s': Can't build primitive set.", name);
        return false;
    }
    return true;
}
