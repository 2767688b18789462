// The legacy mesh folder of old tools files: FOLD "MESH" holding loose geometry folders ("GEOM") or
// a geometry group ("GGRP") of nodes, each with a mesh of its own or a reference to a mesh of
// another model. Read only; what it yields is an ordinary mesh group.
#include "anim/MeshGroup.h"
#include "core/Debug.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePathUtil.h"
#include "model/Shader.h"
#include "model/Skeleton.h"
#include "modelfiles/ChunkVisit.h"
#include "modelfiles/MeshChunks.h"
#include "modelfiles/MeshLoadGeneric.h"
#include "modelfiles/ModelFileError.h"
#include "modelfiles/XRefLoad.h"
#include "renderer/VertexSet.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using MeshChunks::NameBufferSize;

namespace
{
// Chunks are read strictly in stream order, and each folder or data chunk that is opened is popped
// before its parent goes on. LoadMesh drives the work: loose geometry goes straight from
// LoadGeometry into the group, while a geometry group passes through LoadNode, which takes its
// mesh from LoadNodeMesh or LoadXRefMesh. Meshes built here are registered with the inventory
// before an entry refers to them. Bone indices are stored as found, so CheckMeshBones has to run
// once the skeleton is known. Bad data leaves by exception, with the unfinished group still held
// by a unique_ptr.
constexpr u32 GeometryID = 'GEOM';
constexpr u32 GeometryVersion = 2;
constexpr u32 GeometryDataVersion = 5;
constexpr u32 GroupID = 'GGRP';
constexpr u32 GroupVersion = 1;
constexpr u32 GroupInfoVersion = 1;
constexpr u32 NodeID = 'NODE';
constexpr u32 NodeVersion = 1;
constexpr u32 NodeInfoVersion = 2;
constexpr u32 XRefID = 'XREF';
constexpr u32 XRefVersion = 6;
// Versions up to 4 stored a component in bit 3 that vertex sets no longer hold.
constexpr u32 OldComponent3 = 1u << 3;
// Both the bone list of a geometry and the INFO chunk of a node hold a matrix of this size, and
// both are skipped unread.
constexpr u32 BoneMatrixBytes = 48;
// Loaded when a referenced model exists but lacks the wanted mesh; its first mesh then takes the
// place of the missing one.
const char* const MissingModelName = "art/ebps/missingmodel";

// Gives an empty string for an unset name or one without text, so the result can always go to a %s
// in a message.
const char* NameText(const ra::Name& name)
{
    const char* text = name ? ra::GetNameString(name) : nullptr;
    return text ? text : "";
}

// Hands the mesh over to the inventory. The unique_ptr lets go only after the reference proved
// valid, so on failure the mesh is still owned here, can be named in the message and is freed by
// the throw.
Inventory::Ref<ra::Mesh> Register(std::unique_ptr<ra::Mesh> mesh)
{
    Inventory::Ref<ra::Mesh> ref;
    ref.Attach(mesh.get());
    if (!ref.IsValid())
        ThrowModelFileError("Mesh '%s' could not be registered!", NameText(mesh->GetName()));
    mesh.release();
    return ref;
}

// The geometry; returns the entries of its bone list, each of which has a bound volume after it.
u32 LoadGeometryData(Chunky& chunky, ra::Mesh& mesh)
{
    const char* meshName = NameText(mesh.GetName());
    // The version found decides which optional fields exist: the skinned flag per bone from 2, one
    // unused byte after the vertices from 3, the minimum detail from 4. A field read for the wrong
    // version would shift everything after it.
    const u32 version = chunky.OpenDataChunk('DATA', GeometryDataVersion).GetVersion();
    ChunkReader reader(chunky);
    u32 minDetail = 0;
    if (version >= 4)
        reader.Read(minDetail);
    mesh.SetMinDetail(s32(minDetail));
    u32 vertexCount = 0, components = 0;
    reader.Read(vertexCount);
    reader.Read(components);
    // The bit is cleared before the vertex set is created, for example 0x0B becomes 0x03, but the
    // flag is kept because the component's data still lies in the stream between the normals and
    // the texture coordinates.
    const bool skipOldComponent3 = version <= 4 && (components & OldComponent3);
    if (skipOldComponent3)
        components &= ~OldComponent3;
    MeshChunks::VertexSetPtr vertices = MeshChunks::CreateVertexSet(components, vertexCount, meshName);
    MeshChunks::ReadVertexComponent(reader, *vertices, sp::VC_Position, 12, meshName);
    MeshChunks::ReadVertexComponent(reader, *vertices, sp::VC_Weights, 16, meshName);
    MeshChunks::ReadVertexComponent(reader, *vertices, sp::VC_Normal, 12, meshName);
    if (skipOldComponent3)
    {
        // Dividing the remaining bytes avoids overflow: a count of 0x40000001 times 4 would wrap
        // to 4 and pass a check made on the product.
        if (vertexCount > reader.Remaining() / 4)
            ChunkReader::ThrowPastEnd();
        reader.Skip(vertexCount * 4);
    }
    MeshChunks::ReadVertexComponent(reader, *vertices, sp::VC_UV0, 8, meshName);
    // The raw pointer stays in use after the mesh is given the set, since the index groups below
    // add their ranges and primitives to it.
    sp::VertexSet* vertexSet = vertices.release();
    mesh.SetVertexSet(ra::Mesh::Poly_High, vertexSet);
    if (version >= 3)
    {
        u8 ignored = 0;
        reader.Read(ignored);
    }

    u32 groupCount = 0;
    reader.Read(groupCount);
    // Each group takes at least its name's length and its index count.
    if (groupCount > reader.Remaining() / 8)
        ChunkReader::ThrowBadCount();
    mesh.SetShaderCount(groupCount);
    char name[NameBufferSize];
    u32 polygons = 0;
    for (u32 g = 0; g < groupCount; ++g)
    {
        reader.ReadString(name, NameBufferSize);
        if (!name[0])
            ThrowModelFileError("Mesh '%s': index group %u names no shader!", meshName, g);
        Inventory::Ref<Shader> shader;
        Inventory::Load(shader, name);
        mesh.SetShader(g, shader);
        u32 indexCount = 0;
        reader.Read(indexCount);
        // An empty group keeps its shader slot but gets no primitives. The test also guards the
        // range search below, which needs at least one index to dereference.
        if (indexCount > 0)
        {
            // The count is passed on as s32, where a larger value would turn negative.
            if (indexCount > u32(INT32_MAX))
                ChunkReader::ThrowBadCount();
            const u16* indices = MeshChunks::ReadTriangleIndices(reader, s32(indexCount), meshName);
            MeshChunks::CheckIndices(indices, indexCount, vertexCount, meshName);
            // The file stores no range: it is the span the indices use.
            const auto [low, high] = std::minmax_element(indices, indices + indexCount);
            // Indices 5, 9, 7 give low 5 and high 9, so the range starts at vertex 5 and spans 9 -
            // 5 + 1 = 5 vertices, including vertices 6 and 8 that no index uses.
            const u32 rangeId = vertexSet->AddRange(*low, u16(*high - *low + 1));
            sp::Shader* spShader = shader.IsValid() ? shader.Get()->GetSpShader() : nullptr;
            mesh.SetPrimSet(g, ra::Mesh::Poly_High,
                            MeshChunks::CreateTriangles(*vertexSet, spShader, components, rangeId, indices,
                                                        indexCount, meshName)
                                .release());
        }
        // Three indices make a triangle, so 36 indices add 12 polygons and an empty group adds
        // none.
        polygons += indexCount / 3;
    }
    mesh.SetPolyCount(ra::Mesh::Poly_High, polygons);

    u32 boneCount = 0;
    reader.Read(boneCount);
    // Each bone takes at least its name's length and its matrix.
    if (boneCount > reader.Remaining() / (4 + BoneMatrixBytes))
        ChunkReader::ThrowBadCount();
    // Pairs of bone name and position in the file's bone list. They are gathered first because the
    // mesh must be told the number of skinned transforms before they are filled in.
    std::vector<std::pair<ra::Name, u32>> skinned;
    for (u32 k = 0; k < boneCount; ++k)
    {
        reader.ReadString(name, NameBufferSize);
        reader.Skip(BoneMatrixBytes);
        // Stays 0 for version 1, which stores no flag, so none of its bones becomes a skinned
        // transform.
        u8 isSkinned = 0;
        if (version >= 2)
            reader.Read(isSkinned);
        if (!isSkinned)
            continue;
        // Checked only for skinned bones, whose names are needed to bind them to a skeleton; an
        // unskinned bone may be unnamed.
        if (!name[0])
            ThrowModelFileError("Mesh '%s': skinned bone %u has no name!", meshName, k);
        skinned.emplace_back(ra::MakeName(name), k);
    }
    mesh.SetSkinnedTransformCount(u32(skinned.size()));
    for (u32 t = 0; t < skinned.size(); ++t)
    {
        mesh.SetSkinnedTransformName(t, skinned[t].first);
        // The index is the position in the full list, not among the skinned ones: if bones 0 and 2
        // of three are skinned, transforms 0 and 1 get indices 0 and 2.
        mesh.SetSkinnedTransformBoneIndex(t, skinned[t].second);
    }
    chunky.PopChunk();
    // Counts unskinned bones too, because LoadGeometry has to read past one volume for each of
    // them.
    return boneCount;
}

// Reads one geometry folder into a mesh that is not yet registered. The name comes from the
// folder's header and is set first, as LoadGeometryData uses it in its messages.
std::unique_ptr<ra::Mesh> LoadGeometry(Chunky& chunky)
{
    auto mesh = std::make_unique<ra::Mesh>();
    const Chunky::ChunkInfo info = chunky.OpenFolderChunk(GeometryID, GeometryVersion);
    if (!info.GetName()[0])
        ThrowModelFileError("A legacy mesh without a name!");
    mesh->SetName(info.GetName());
    const u32 boneCount = LoadGeometryData(chunky, *mesh);
    BoundVolume bv;
    ReadBoundVolumeChunk(chunky, bv);
    if (!bv.IsValid())
        ThrowModelFileError("Mesh '%s' has no bound volume!", info.GetName());
    mesh->SetBoundVolume(bv);
    // Older tools stored a volume per bone as well; nothing uses them.
    for (u32 k = 0; k < boneCount; ++k)
    {
        BoundVolume ignored;
        ReadBoundVolumeChunk(chunky, ignored);
    }
    chunky.PopChunk();
    return mesh;
}

// A node wraps its own mesh in an inner folder with the same ID as the outermost one, holding a
// single geometry.
Inventory::Ref<ra::Mesh> LoadNodeMesh(Chunky& chunky)
{
    chunky.OpenFolderChunk(MeshLoadGeneric::MeshChunkID(), MeshLoadGeneric::MeshChunkVersion());
    std::unique_ptr<ra::Mesh> mesh = LoadGeometry(chunky);
    chunky.PopChunk();
    return Register(std::move(mesh));
}

Inventory::Ref<ra::Mesh> LoadXRefMesh(u32 index, Chunky& chunky, ra::MeshGroup& group, const char* fileName)
{
    dbAssert(index < group.GetMeshCount());
    const u32 version = chunky.OpenDataChunk(XRefID, XRefVersion).GetVersion();
    char model[NameBufferSize], meshName[NameBufferSize];
    {
        ChunkReader reader(chunky);
        reader.ReadString(model, NameBufferSize);
        reader.ReadString(meshName, NameBufferSize);
        // Up to version 3 a flag byte follows the two names, and when it is set two more strings,
        // which are read only to be dropped.
        if (version <= 3)
        {
            u8 hasExtra = 0;
            reader.Read(hasExtra);
            char ignored[NameBufferSize];
            for (u32 i = 0; hasExtra && i < 2; ++i)
                reader.ReadString(ignored, NameBufferSize);
        }
    }
    chunky.PopChunk();
    // The oldest references name the model by its file path.
    std::string modelName = model;
    if (version <= 2 && FilePathUtil::HasAlias(model))
        modelName = XRefLoad::ModelNameFromPath(model);
    if (modelName.empty())
        ThrowModelFileError("Node %u refers to mesh '%s' of a model without a name!", index, meshName);
    if (!meshName[0])
        ThrowModelFileError("Node %u refers to an unnamed mesh of '%s'!", index, modelName.c_str());
    group.SetMeshBoneName(index, ra::MakeName(modelName.c_str()));
    const Inventory::Ref<RenderModel> xref = XRefLoad::Load(modelName.c_str());
    if (!xref.IsValid())
        ThrowModelFileError("External model '%s' cannot be loaded!", modelName.c_str());
    const ra::MeshGroup* other = xref.Get()->GetMeshGroup();
    // A model without a mesh group counts as not having the mesh, and so takes the same fallback.
    const s32 found = other ? other->FindMesh(ra::MakeName(meshName)) : -1;
    if (found >= 0 && other->GetMesh(u32(found)).IsValid())
        return other->GetMesh(u32(found));
    dbChannelf('ART', "MODELS -- '%s': Unable to load XREF Mesh '%s' from '%s'!", fileName, meshName,
               modelName.c_str());
    Inventory::Ref<RenderModel> missing;
    Inventory::Load(missing, MissingModelName);
    const ra::MeshGroup* fallback = missing.IsValid() ? missing.Get()->GetMeshGroup() : nullptr;
    if (!fallback || fallback->GetMeshCount() == 0 || !fallback->GetMesh(0).IsValid())
        ThrowModelFileError("External mesh '%s' of '%s' cannot be found, nor a stand-in!", meshName,
                            modelName.c_str());
    return fallback->GetMesh(0);
}

void LoadNode(Chunky& chunky, ra::MeshGroup& group, const char* fileName)
{
    const u32 index = group.GetMeshCount();
    // The entry is added before its content is read because LoadXRefMesh writes to it. If the node
    // turns out bad, the throw discards the whole group.
    group.SetMeshCount(index + 1);
    chunky.OpenFolderChunk(NodeID, NodeVersion);
    u32 boneIndex = Bone::InvalidIndex;
    {
        const u32 version = chunky.OpenDataChunk('INFO', NodeInfoVersion).GetVersion();
        ChunkReader reader(chunky);
        reader.Skip(BoneMatrixBytes);
        reader.Read(boneIndex);
        if (version == 1)
            reader.Skip(4);
        chunky.PopChunk();
    }
    // The last mesh or reference among the children wins; a node with neither is rejected after
    // the loop.
    Inventory::Ref<ra::Mesh> mesh;
    Chunky::ChunkInfo child;
    while (chunky.PeekNextChunk(child))
    {
        if (ChunkVisit::Is(child, Chunky::Kind_Data, XRefID))
            mesh = LoadXRefMesh(index, chunky, group, fileName);
        else if (ChunkVisit::Is(child, Chunky::Kind_Folder, MeshLoadGeneric::MeshChunkID()))
            mesh = LoadNodeMesh(chunky);
        else
            ChunkVisit::Skip(chunky, child);
    }
    chunky.PopChunk();
    if (!mesh.IsValid())
        ThrowModelFileError("Node %u of the legacy mesh group holds no mesh!", index);
    // An invalid index stored as 0xFFFFFFFF becomes -1 here, the value CheckMeshBones accepts as
    // following no bone.
    group.SetMeshBoneIndex(index, s32(boneIndex));
    group.SetMesh(index, mesh);
    group.SetMeshName(index, mesh.Get()->GetName());
}

std::unique_ptr<ra::MeshGroup> LoadGeometryGroup(Chunky& chunky, const char* fileName, BoundVolume& bv)
{
    auto group = std::make_unique<ra::MeshGroup>();
    chunky.OpenFolderChunk(GroupID, GroupVersion);
    {
        chunky.OpenDataChunk('INFO', GroupInfoVersion);
        ChunkReader reader(chunky);
        u8 ignored = 0;
        reader.Read(ignored);
        chunky.PopChunk();
    }
    // Without a volume chunk in the folder, bv stays as reset here and LoadMesh rejects the group.
    bv = BoundVolume();
    Chunky::ChunkInfo child;
    while (chunky.PeekNextChunk(child))
    {
        if (ChunkVisit::Is(child, Chunky::Kind_Data, BoundVolume::ChunkID))
            ReadBoundVolumeChunk(chunky, bv);
        else if (ChunkVisit::Is(child, Chunky::Kind_Folder, NodeID))
            LoadNode(chunky, *group, fileName);
        else
            ChunkVisit::Skip(chunky, child);
    }
    chunky.PopChunk();
    return group;
}
} // namespace

namespace MeshLoadGeneric
{
ra::MeshGroup* LoadMesh(Chunky& chunky, const char* streamName)
{
    const char* fileName = streamName ? streamName : "";
    chunky.OpenFolderChunk(MeshChunkID(), MeshChunkVersion());
    std::unique_ptr<ra::MeshGroup> group;
    // The group asserts a valid volume whenever it is asked for one, so it is kept here until the end.
    BoundVolume bv;
    Chunky::ChunkInfo child;
    while (chunky.PeekNextChunk(child))
    {
        if (ChunkVisit::Is(child, Chunky::Kind_Folder, GeometryID))
        {
            if (!group)
                group = std::make_unique<ra::MeshGroup>();
            const Inventory::Ref<ra::Mesh> mesh = Register(LoadGeometry(chunky));
            const u32 index = group->GetMeshCount();
            group->SetMeshCount(index + 1);
            group->SetMesh(index, mesh);
            group->SetMeshName(index, mesh.Get()->GetName());
            // Loose geometry has no volume for the whole group, so it is merged from those of the
            // meshes; a geometry group brings its own.
            bv.Merge(mesh.Get()->GetBoundVolume());
        }
        else if (ChunkVisit::Is(child, Chunky::Kind_Folder, GroupID))
            group = LoadGeometryGroup(chunky, fileName, bv);
        else
            ChunkVisit::Skip(chunky, child);
    }
    chunky.PopChunk();
    if (!group)
        return nullptr;
    if (!bv.IsValid())
        ThrowModelFileError("A legacy mesh group without a bound volume!");
    group->SetBoundVolume(bv);
    // Ownership passes to the caller only here; until then a throw frees the group.
    return group.release();
}

void CheckMeshBones(const ra::MeshGroup& group, const Skeleton* skeleton)
{
    const u32 boneCount = skeleton ? skeleton->GetBoneCount() : 0;
    for (u32 i = 0; i < group.GetMeshCount(); ++i)
    {
        const s32 bone = group.GetMeshBoneIndex(i);
        // With 20 bones, -1 and 0 to 19 pass, while 20 and -2 throw. Without a skeleton the count
        // is 0, so only -1 passes.
        if (bone != -1 && (bone < 0 || u32(bone) >= boneCount))
            ThrowModelFileError("Mesh entry '%s' follows bone %d of a skeleton of %u bones!",
                                NameText(group.GetMeshName(i)), bone, boneCount);
    }
}
} // namespace MeshLoadGeneric
