/*
 * Loads and saves the 'MSGR' folder of a model and supplies the mesh steps its two layouts share.
 * LoadMeshGroupWith walks the folder: a given step reads each local mesh and registers it in the
 * Inventory, then the 'DATA' entries find meshes by name or fetch them from another model through
 * XRefLoad. The writer therefore puts the mesh folders before the entries. BindMeshGroup finally
 * matches skinned transforms to skeleton bones by name. Vertex and index data pass through two
 * buffers per thread, whose contents last only until the next step that uses the same buffer.
 */
#include "modelfiles/MeshLoadGeneric.h"
#include "modelfiles/MeshChunks.h"

#include "anim/MeshGroup.h"
#include "core/Debug.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "model/Shader.h"
#include "model/Skeleton.h"
#include "modelfiles/ChunkVisit.h"
#include "modelfiles/ModelFileError.h"
#include "modelfiles/XRefLoad.h"
#include "renderer/Interface.h"
#include "renderer/PrimSet.h"
#include "renderer/VertexSet.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using MeshChunks::NameBufferSize;
// The first mesh of this model stands in for an external mesh that cannot be found.
const char* const MissingModelName = "art/ebps/missingmodel";

// The components these chunks store, with their bytes per vertex.
struct StoredComponent
{
    u32 component;
    u32 bytes;
};
// The order of this table is the order of the arrays in the file, for WriteVertexSet and
// ReadVertexSet alike, so moving an entry changes the format. A set with position, normal and UV0
// takes 12 + 12 + 8 = 32 bytes per vertex.
constexpr StoredComponent StoredComponents[] = {
    {sp::VC_Position, 12}, {sp::VC_Weights, 16}, {sp::VC_Normal, 12}, {sp::VC_UV0, 8}};
constexpr u32 PrimitiveIndexedTriangles = 3;
constexpr u32 PrimSetSkinned = 2;

// Gives an empty string for an unset name, so the result can go straight into a %s or WriteString.
const char* NameText(const ra::Name& name)
{
    const char* text = name ? ra::GetNameString(name) : nullptr;
    return text ? text : "";
}

// Component arrays and index lists pass through buffers kept for the thread and only ever grown,
// so that loading many meshes allocates them once.
std::vector<u32>& ComponentScratch()
{
    // One buffer per thread, so meshes loaded on different threads do not overwrite each other. It
    // may be larger than the current array: users pass their own unit count, not its size.
    thread_local std::vector<u32> s_buffer;
    return s_buffer;
}

std::vector<u16>& IndexScratch()
{
    thread_local std::vector<u16> s_buffer;
    return s_buffer;
}

// The index of the first float of the component that is infinite or not a number, or units. The
// skinning component holds three weights and then four bone bytes, which are no float.
u32 FindNonFiniteVertexValue(const u32* bits, u32 units, u32 stride, u32 component)
{
    if (component != sp::VC_Weights)
        return FindNonFiniteBits(bits, units);
    // With a stride of 4, two vertices make 8 units, of which 0 to 2 and 4 to 6 are tested. A bad
    // unit 5 is found as 4 + 1. Units 3 and 7 hold bone bytes, whose bits could look like a float
    // that is not finite.
    for (u32 at = 0; at + stride <= units; at += stride)
        if (const u32 i = FindNonFiniteBits(bits + at, 3); i < 3)
            return at + i;
    return units;
}

// Vertex values of a file are finite numbers: the first that is not fails the load or the save.
void CheckVertexValues(const u32* bits, u32 units, u32 bytesPerVertex, u32 component, const char* meshName)
{
    // Units per vertex, which turn a unit index back into a vertex number: for positions the
    // stride is 3, so a bad unit 7 belongs to vertex 2.
    const u32 stride = bytesPerVertex / 4;
    const u32 at = FindNonFiniteVertexValue(bits, units, stride, component);
    if (at == units)
        return;
    // The bits are copied into a float, not converted, so that the message shows the value the
    // file holds.
    f32 value;
    std::memcpy(&value, bits + at, 4);
    const char* what = component == sp::VC_Position  ? "position"
                       : component == sp::VC_Weights ? "weight"
                       : component == sp::VC_Normal  ? "normal"
                                                     : "texture coordinate";
    ThrowModelFileError(
        "Mesh '%s': vertex %u of chunk 'DATA' has a %s value that is not a finite number (%g)!", meshName,
        at / stride, what, double(value));
}
} // namespace

namespace MeshChunks
{
void SpRelease::operator()(sp::VertexSet* vertices) const
{
    sp::Release(vertices);
}

void SpRelease::operator()(sp::PrimSet* prims) const
{
    sp::Release(prims);
}

// The checks on both numbers come before anything is created. The result owns the new set, so a
// caller that throws while filling it releases it too.
VertexSetPtr CreateVertexSet(u32 components, u32 vertexCount, const char* meshName)
{
    if (vertexCount > sp::MaxVertices)
        ThrowModelFileError("Mesh '%s' has %u vertices, more than a vertex set holds (%u)!", meshName,
                            vertexCount, sp::MaxVertices);
    // The shift drops the known component bits; whatever remains is a bit no component has.
    if (components >> sp::VC_Count)
        ThrowModelFileError("Mesh '%s' names unknown vertex components (0x%X)!", meshName, components);
    VertexSetPtr vertices(sp::Interface::CreateVertexSet());
    if (!vertices || !vertices->Create(sp::VertexComponents(components), vertexCount, 0))
        ThrowModelFileError("Mesh '%s': unable to create its vertex set!", meshName);
    return vertices;
}

void ReadVertexComponent(ChunkReader& reader, sp::VertexSet& vertices, u32 component, u32 bytes,
                         const char* meshName)
{
    // A component the set lacks takes no bytes in the file, so nothing may be read for it. The set
    // must therefore have been created with the components named in the file.
    if (!vertices.HasComponent(component))
        return;
    const u32 vertexCount = vertices.GetSize();
    // For example, 100 vertices of 12 bytes give 300 units, and at least 1200 bytes must be left.
    const u32 units = vertexCount * bytes / 4;
    if (units > reader.Remaining() / 4)
        ChunkReader::ThrowPastEnd();
    std::vector<u32>& buffer = ComponentScratch();
    // The buffer grows after the check against the bytes left, so a wrong count cannot make it
    // large.
    if (buffer.size() < units)
        buffer.resize(units);
    reader.ReadArray(buffer.data(), units);
    // Checked while the values are still in the buffer, so a bad one never reaches the vertex set.
    CheckVertexValues(buffer.data(), units, bytes, component, meshName);
    if (vertexCount > 0)
        vertices.WriteArray(component, buffer.data(), 0, u16(sp::MaxVertices));
}

const u16* ReadTriangleIndices(ChunkReader& reader, s32 count, const char* meshName)
{
    // 0 and 6 pass, 7 and -3 throw. The sign is tested here for ReadIndexList as well, which hands
    // its count on unchecked.
    if (count < 0 || count % 3 != 0)
        ThrowModelFileError("Mesh '%s': %d indices do not make triangles!", meshName, count);
    if (u32(count) > reader.Remaining() / 2)
        ChunkReader::ThrowPastEnd();
    std::vector<u16>& indices = IndexScratch();
    if (indices.size() < u32(count))
        indices.resize(u32(count));
    reader.ReadArray(indices.data(), u32(count));
    // This points into the thread's index buffer: use it before the next ReadTriangleIndices or
    // WriteIndexList on this thread, which may overwrite or move it.
    return indices.data();
}

void CheckIndices(const u16* indices, u32 count, u32 vertexCount, const char* meshName)
{
    // The bound is exclusive: with 24 vertices, index 23 passes and 24 throws.
    for (u32 i = 0; i < count; ++i)
        if (indices[i] >= vertexCount)
            ThrowModelFileError("Mesh '%s': index %u passes its %u vertices!", meshName, indices[i],
                                vertexCount);
}

// The caller has to check the indices and add the range first; nothing here compares them with the
// vertices. The result owns the primitive set until it is released to a mesh.
PrimSetPtr CreateTriangles(sp::VertexSet& vertices, sp::Shader* shader, u32 components, u32 rangeId,
                           const u16* indices, u32 count, const char* meshName)
{
    PrimSetPtr prims(sp::Interface::CreatePrimSet());
    if (!prims ||
        !prims->Create(&vertices, shader, (components & (1u << sp::VC_Weights)) ? PrimSetSkinned : 0))
        ThrowModelFileError("Mesh '%s': unable to create a primitive set!", meshName);
    prims->SetIndexCount(count);
    prims->SetPrimitiveType(PrimitiveIndexedTriangles);
    prims->SetVertexRange(rangeId);
    prims->WriteIndices(0, count, indices);
    return prims;
}

// Field order and widths must match ReadMeshHeader. The child selection byte makes this the
// version 2 form, so callers push their 'DATA' chunk with that version.
void WriteMeshHeader(Chunky& chunky, const ra::Mesh& mesh)
{
    chunky.Write32(u32(mesh.GetMinDetail()));
    const u8 childSelection = mesh.GetChildSelection();
    chunky.Write(&childSelection, 1);
    chunky.Write32(mesh.GetPolyCount(ra::Mesh::Poly_High));
    chunky.Write32(mesh.GetPolyCount(0));
    chunky.Write32(mesh.GetSkinnedTransformCount());
    for (u32 t = 0; t < mesh.GetSkinnedTransformCount(); ++t)
    {
        chunky.WriteString(NameText(mesh.GetSkinnedTransformName(t)));
        chunky.Write32(mesh.GetSkinnedTransformBoneIndex(t));
    }
}

void ReadMeshHeader(ChunkReader& reader, u32 version, ra::Mesh& mesh)
{
    const char* meshName = NameText(mesh.GetName());
    u32 minDetail = 0;
    reader.Read(minDetail);
    mesh.SetMinDetail(s32(minDetail));
    // Version 1 has no such byte; the mesh then keeps the selection it was constructed with.
    if (version >= 2)
    {
        u8 childSelection = 1;
        reader.Read(childSelection);
        mesh.SetChildSelection(childSelection);
    }
    // Read as signed, so that negative values are caught before they are converted to u32.
    s32 polyHigh = 0, polyLow = 0, transformCount = 0;
    reader.Read(polyHigh);
    reader.Read(polyLow);
    if (polyHigh < 0 || polyLow < 0)
        ThrowModelFileError("Mesh '%s' has a negative polygon count!", meshName);
    mesh.SetPolyCount(ra::Mesh::Poly_High, u32(polyHigh));
    mesh.SetPolyCount(0, u32(polyLow));
    reader.Read(transformCount);
    // Each transform takes at least its name's length and its index.
    if (transformCount < 0 || u32(transformCount) > reader.Remaining() / 8)
        ChunkReader::ThrowBadCount();
    // The bound on the count keeps a damaged file from sizing a huge array: with 100 bytes left,
    // at most 12 transforms pass.
    mesh.SetSkinnedTransformCount(u32(transformCount));
    char name[NameBufferSize];
    for (u32 t = 0; t < u32(transformCount); ++t)
    {
        reader.ReadString(name, NameBufferSize);
        // BindMeshGroup finds the bone by this name, so an empty one could never be bound.
        if (!name[0])
            ThrowModelFileError("Mesh '%s': skinned transform %u names no bone!", meshName, t);
        u32 boneIndex = 0;
        reader.Read(boneIndex);
        mesh.SetSkinnedTransformName(t, ra::MakeName(name));
        // This is the mesh's own bone number, not one of the skeleton; BindMeshGroup later pairs
        // the two.
        mesh.SetSkinnedTransformBoneIndex(t, boneIndex);
    }
}

sp::VertexSet& SavedVertices(const ra::Mesh& mesh)
{
    sp::VertexSet* vertices = mesh.GetVertexSet(ra::Mesh::Poly_High);
    dbAssert(vertices);
    if (!vertices)
        ThrowModelFileError("Mesh '%s' has no vertices to save!", NameText(mesh.GetName()));
    return *vertices;
}

void WriteVertexSet(Chunky& chunky, sp::VertexSet& vertices, const char* meshName)
{
    const u32 vertexCount = vertices.GetSize();
    chunky.Write32(vertexCount);
    chunky.Write32(u32(vertices.GetComponents().to_ulong()));
    std::vector<u32>& buffer = ComponentScratch();
    for (const StoredComponent& c : StoredComponents)
    {
        if (!vertices.HasComponent(c.component))
            continue;
        const u32 units = vertexCount * c.bytes / 4;
        if (buffer.size() < units)
            buffer.resize(units);
        // An empty set has nothing to fetch; units is 0 then, and the check and the write below
        // handle no values.
        if (vertexCount > 0)
            vertices.ReadArray(c.component, buffer.data(), 0, u16(sp::MaxVertices));
        // Checked before this array is written, but after the counts and earlier arrays have gone
        // out: a throw leaves the chunk unfinished.
        CheckVertexValues(buffer.data(), units, c.bytes, c.component, meshName);
        chunky.Write(buffer.data(), units);
    }
}

void ReadVertexSet(ChunkReader& reader, ra::Mesh& mesh, u32 level, u32 components, u32 vertexCount)
{
    // The set stays owned here until its arrays are read. If one throws, the set is released and
    // the mesh keeps what it had at this level.
    VertexSetPtr vertices = CreateVertexSet(components, vertexCount, NameText(mesh.GetName()));
    for (const StoredComponent& c : StoredComponents)
        ReadVertexComponent(reader, *vertices, c.component, c.bytes, NameText(mesh.GetName()));
    mesh.SetVertexSet(level, vertices.release());
}

u32 ReadShaderCount(ChunkReader& reader, ra::Mesh& mesh)
{
    s32 shaderCount = 0;
    reader.Read(shaderCount);
    // Each entry takes at least its name's length and its index count.
    if (shaderCount < 0 || u32(shaderCount) > reader.Remaining() / 8)
        ChunkReader::ThrowBadCount();
    // The entries must exist before SetShader and SetPrimSet fill them. With 40 bytes left, at
    // most 5 entries pass.
    mesh.SetShaderCount(u32(shaderCount));
    return u32(shaderCount);
}

void WriteShaderName(Chunky& chunky, const ra::Mesh& mesh, u32 shaderIndex)
{
    const Inventory::Ref<Shader>& shader = mesh.GetShader(shaderIndex);
    dbAssert(shader.IsValid());
    chunky.WriteString(shader.IsValid() ? NameText(shader.Get()->GetName()) : "");
}

void WriteIndexList(Chunky& chunky, const ra::Mesh& mesh, u32 shaderIndex, u32 level)
{
    const sp::PrimSet* prims = mesh.GetPrimSet(shaderIndex, level);
    sp::VertexSet* vertices = mesh.GetVertexSet(level);
    // An entry without a primitive set, or a level without vertices, counts as 0 indices. The 0
    // then stands alone, without indices or range, just as ReadIndexList expects.
    const u32 indexCount = prims && vertices ? prims->GetIndexCount() : 0;
    chunky.Write32(indexCount);
    if (indexCount == 0)
        return;
    std::vector<u16>& indices = IndexScratch();
    if (indices.size() < indexCount)
        indices.resize(indexCount);
    prims->ReadIndices(0, indexCount, indices.data());
    chunky.Write(indices.data(), indexCount);
    u16 start = 0, count = 0;
    // The range is stored as start and count, not by its id, because AddRange hands out a new id
    // on loading.
    vertices->GetRange(prims->GetVertexRange(), start, count);
    chunky.Write(&start, 1);
    chunky.Write(&count, 1);
}

void ReadIndexList(ChunkReader& reader, ra::Mesh& mesh, u32 shaderIndex, u32 level)
{
    const char* meshName = NameText(mesh.GetName());
    s32 indexCount = 0;
    reader.Read(indexCount);
    // No triangles at this level: the entry is left without a primitive set, and no range follows
    // in the file.
    if (indexCount == 0)
        return;
    sp::VertexSet* vertexSet = mesh.GetVertexSet(level);
    if (!vertexSet)
        ThrowModelFileError("Mesh '%s': triangles of level %u without vertices of that level!", meshName, level);
    const u32 vertexCount = vertexSet->GetSize();
    // The pointer stays good up to CreateTriangles, since the reads in between do not touch the
    // index buffer.
    const u16* indices = ReadTriangleIndices(reader, indexCount, meshName);
    u16 rangeStart = 0, rangeCount = 0;
    reader.Read(rangeStart);
    reader.Read(rangeCount);
    // The sum is taken in 32 bits: a range of 65000+1000 gives 66000 and cannot wrap to 464 and
    // pass. An empty range is refused as well.
    if (rangeCount == 0 || u32(rangeStart) + rangeCount > vertexCount)
        ThrowModelFileError("Mesh '%s': the vertex range %u+%u passes its %u vertices!", meshName, rangeStart,
                            rangeCount, vertexCount);
    CheckIndices(indices, u32(indexCount), vertexCount, meshName);
    // The range is added once range and indices have passed, so a refused list leaves no range
    // behind in the set.
    const u32 rangeId = vertexSet->AddRange(rangeStart, rangeCount);
    const Inventory::Ref<Shader>& shader = mesh.GetShader(shaderIndex);
    // Taken from the entry, so the caller must have set the shader before. Without a valid one the
    // primitive set is created with a null shader.
    sp::Shader* spShader = shader.IsValid() ? shader.Get()->GetSpShader() : nullptr;
    mesh.SetPrimSet(shaderIndex, level,
                    CreateTriangles(*vertexSet, spShader, u32(vertexSet->GetComponents().to_ulong()), rangeId,
                                    indices, u32(indexCount), meshName)
                        .release());
}

void ReadMeshVolume(Chunky& chunky, ra::Mesh& mesh)
{
    BoundVolume bv;
    ReadBoundVolumeChunk(chunky, bv);
    if (!bv.IsValid())
        ThrowModelFileError("Mesh '%s' has no bound volume!", NameText(mesh.GetName()));
    mesh.SetBoundVolume(bv);
}

// The folder is opened and closed here even when the loaded mesh is kept, so the walk over the
// group goes on behind it. Inside it, the data chunk comes before the volume, as SaveMeshGroupWith
// writes them.
void LoadLocalMesh(Chunky& chunky, void (*loadMeshData)(Chunky&, ra::Mesh&), bool shareLoaded)
{
    const Chunky::ChunkInfo info = chunky.OpenFolderChunk('MSLC', 1);
    CheckModelFileName("A mesh", info.GetName(), true);
    Inventory::Ref<ra::Mesh> loaded;
    // Without shareLoaded the Inventory is not asked at all, and the mesh is built from the file.
    if (!shareLoaded || !Inventory::Find(loaded, info.GetName()))
    {
        // Owned here until it is registered: a throw from its data or its volume deletes the
        // half-read mesh before the Inventory knows it.
        std::unique_ptr<ra::Mesh> mesh(new ra::Mesh);
        mesh->SetName(info.GetName());
        loadMeshData(chunky, *mesh);
        ReadMeshVolume(chunky, *mesh);
        RegisterMesh(std::move(mesh));
    }
    chunky.PopChunk();
}

void RegisterMesh(std::unique_ptr<ra::Mesh> mesh)
{
    Inventory::Ref<ra::Mesh> ref;
    // Attached through get() and not release(), so that the mesh is still deleted when
    // registration fails. It is given up once the reference is valid, or it would be deleted
    // twice.
    ref.Attach(mesh.get());
    if (!ref.IsValid())
        ThrowModelFileError("Mesh '%s' could not be registered!", NameText(mesh->GetName()));
    mesh.release();
}
} // namespace MeshChunks

namespace
{
// Writes the high level alone: the header carries both polygon counts, but neither low vertices,
// low index lists nor shadow records follow. LoadMeshData reads the same order.
void SaveMeshData(Chunky& chunky, const ra::Mesh& mesh)
{
    chunky.PushDataChunk('DATA', 2);
    MeshChunks::WriteMeshHeader(chunky, mesh);
    MeshChunks::WriteVertexSet(chunky, MeshChunks::SavedVertices(mesh), NameText(mesh.GetName()));
    chunky.Write32(mesh.GetShaderCount());
    for (u32 s = 0; s < mesh.GetShaderCount(); ++s)
    {
        MeshChunks::WriteShaderName(chunky, mesh, s);
        MeshChunks::WriteIndexList(chunky, mesh, s, ra::Mesh::Poly_High);
    }
    chunky.PopChunk();
}

void LoadMeshData(Chunky& chunky, ra::Mesh& mesh)
{
    const char* meshName = NameText(mesh.GetName());
    const Chunky::ChunkInfo info = chunky.OpenDataChunk('DATA', 2);
    ChunkReader reader(chunky);
    MeshChunks::ReadMeshHeader(reader, info.GetVersion(), mesh);
    u32 vertexCount = 0, components = 0;
    reader.Read(vertexCount);
    reader.Read(components);
    MeshChunks::ReadVertexSet(reader, mesh, ra::Mesh::Poly_High, components, vertexCount);
    const u32 shaderCount = MeshChunks::ReadShaderCount(reader, mesh);
    char name[NameBufferSize];
    for (u32 s = 0; s < shaderCount; ++s)
    {
        reader.ReadString(name, NameBufferSize);
        // An unnamed shader is refused here; the name is what the Inventory looks it up by.
        if (!name[0])
            ThrowModelFileError("Mesh '%s': shader entry %u has no name!", meshName, s);
        Inventory::Ref<Shader> shader;
        // Find comes first so that the message appears for shaders not loaded yet. Load is tried
        // all the same, and its result goes into the entry.
        if (!Inventory::Find(shader, name))
        {
            dbChannelf('ART',
                       "Mesh '%s': Unable to load shader '%s' (Make sure the MAX Ref does not have "
                       "IgnoreShaders on!",
                       meshName, name);
            Inventory::Load(shader, name);
        }
        mesh.SetShader(s, shader);
        MeshChunks::ReadIndexList(reader, mesh, s, ra::Mesh::Poly_High);
    }
    chunky.PopChunk();
}

void LoadLocalMesh(Chunky& chunky)
{
    // False: the mesh in the file is read even when one of its name is already loaded.
    MeshChunks::LoadLocalMesh(chunky, LoadMeshData, false);
}

// Makes keys for the duplicate checks, so that "Tank" and "tank" count as one name.
std::string LowerCase(const char* text)
{
    std::string lower = text ? text : "";
    // The cast to u8 is needed because tolower is undefined for negative characters.
    for (char& c : lower)
        c = char(std::tolower(u8(c)));
    return lower;
}

// Finds the mesh of one entry and puts it into the group. It either leaves a valid mesh there or
// throws.
void BindMesh(const char* xrefModelName, ra::MeshGroup& group, u32 index, const char* meshName)
{
    Inventory::Ref<ra::Mesh> meshRef;
    // Without a model name the mesh is one of the file's own, registered by then, or one the
    // Inventory can load by its name.
    if (!xrefModelName[0])
    {
        if (!Inventory::Find(meshRef, meshName))
            Inventory::Load(meshRef, meshName);
        if (!meshRef.IsValid())
            ThrowModelFileError("Mesh '%s' is neither in the file nor loaded!", meshName);
    }
    else
    {
        // The bone name of an entry holds the name of the external model. SaveMeshGroupWith relies
        // on it to tell external entries from local ones.
        group.SetMeshBoneName(index, ra::MakeName(xrefModelName));
        Inventory::Ref<RenderModel> model = XRefLoad::Load(xrefModelName);
        const ra::MeshGroup* other = model.IsValid() ? model.Get()->GetMeshGroup() : nullptr;
        const s32 found = other ? other->FindMesh(ra::MakeName(meshName)) : -1;
        if (found >= 0)
            meshRef = other->GetMesh(u32(found));
        else
        {
            dbChannelf('ART', "MODELS -- Unable to load XREF Mesh '%s' from '%s'!", meshName, xrefModelName);
            // Only the mesh is replaced: the entry keeps the names it asked for, so saving the
            // group writes the original reference again.
            Inventory::Ref<RenderModel> missing = XRefLoad::Load(MissingModelName);
            const ra::MeshGroup* fallback = missing.IsValid() ? missing.Get()->GetMeshGroup() : nullptr;
            if (fallback && fallback->GetMeshCount() > 0)
                meshRef = fallback->GetMesh(0);
        }
        if (!meshRef.IsValid())
            ThrowModelFileError("External mesh '%s' of '%s' cannot be found, nor a stand-in!", meshName,
                                xrefModelName);
    }
    group.SetMesh(index, meshRef);
}

// Reads the entry list: per entry a mesh name, a model name (empty for the file's own meshes) and
// a bone index. bonesCheckedLater matters only without a skeleton, where it lets bone indices pass
// unchecked.
void LoadMeshGroupData(Chunky& chunky, ra::MeshGroup& group, const Skeleton* skeleton, bool bonesCheckedLater)
{
    chunky.OpenDataChunk('DATA', 1);
    ChunkReader reader(chunky);
    s32 count = 0;
    reader.Read(count);
    // Each entry takes at least two name lengths and its bone index.
    if (count < 0 || u32(count) > reader.Remaining() / 12)
        ChunkReader::ThrowBadCount();
    // Three fields of at least 4 bytes make 12 per entry, so 100 bytes left allow 8 entries.
    group.SetMeshCount(u32(count));
    char name[NameBufferSize], xref[NameBufferSize];
    // Entries of the file's own meshes find them by name: two such entries of one name would
    // show one mesh twice.
    std::set<std::string> ownNames;
    for (u32 i = 0; i < u32(count); ++i)
    {
        reader.ReadString(name, NameBufferSize);
        reader.ReadString(xref, NameBufferSize);
        if (!name[0])
            ThrowModelFileError("Mesh entry %u has no name!", i);
        // insert reports false for a name already there. External entries are left out, so several
        // may show the same external mesh.
        if (!xref[0] && !ownNames.insert(LowerCase(name)).second)
            ThrowModelFileError("Two mesh entries are named '%s'!", name);
        group.SetMeshName(i, ra::MakeName(name));
        BindMesh(xref, group, i, name);
        u32 bone = 0;
        reader.Read(bone);
        const u32 boneCount = skeleton ? skeleton->GetBoneCount() : 0;
        // InvalidIndex means the entry follows no bone. With 20 bones, 19 passes and 20 throws.
        // Without a skeleton the count is 0, so any other index throws unless the check is left
        // for later.
        if (bone != Bone::InvalidIndex && bone >= boneCount && (skeleton || !bonesCheckedLater))
            ThrowModelFileError("Mesh entry '%s' follows bone %u of a skeleton of %u bones!", name, bone,
                                boneCount);
        group.SetMeshBoneIndex(i, s32(bone));
    }
    chunky.PopChunk();
}
} // namespace

namespace MeshLoadGeneric
{
void SaveMeshGroup(Chunky& chunky, const ra::MeshGroup& group)
{
    SaveMeshGroupWith(chunky, group, SaveMeshData);
}

// Writes the folders of the local meshes, then the list of entries, then the group's volume. The
// caller's step writes just the 'DATA' chunk inside each mesh folder, which is how two layouts
// share this code.
void SaveMeshGroupWith(Chunky& chunky, const ra::MeshGroup& group, MeshDataWriter saveMeshData)
{
    chunky.PushFolderChunk('MSGR', 1);
    for (u32 i = 0; i < group.GetMeshCount(); ++i)
    {
        // A mesh of another model is stored by name in the entry list alone, not copied into this
        // file.
        if (group.GetMeshBoneName(i))
            continue;
        const Inventory::Ref<ra::Mesh>& meshRef = group.GetMesh(i);
        dbAssert(meshRef.IsValid());
        if (!meshRef.IsValid())
            ThrowModelFileError("Mesh entry '%s' has no mesh to save!", NameText(group.GetMeshName(i)));
        const ra::Mesh& mesh = *meshRef.Get();
        CheckModelFileName("A mesh", NameText(mesh.GetName()), true);
        chunky.PushFolderChunk('MSLC', 1, NameText(mesh.GetName()));
        saveMeshData(chunky, mesh);
        // Must follow the mesh data directly: ReadMeshVolume expects it as the next chunk of the
        // folder.
        WriteBoundVolumeChunk(chunky, mesh.GetBoundVolume());
        chunky.PopChunk();
    }
    // The entries come after the folders, so that on loading each local mesh is registered before
    // BindMesh looks for it. External entries are listed too.
    chunky.PushDataChunk('DATA', 1);
    chunky.Write32(group.GetMeshCount());
    for (u32 i = 0; i < group.GetMeshCount(); ++i)
    {
        CheckModelFileName("A mesh entry", NameText(group.GetMeshName(i)), true);
        CheckModelFileName("The model of a mesh entry", NameText(group.GetMeshBoneName(i)), false);
        chunky.WriteString(NameText(group.GetMeshName(i)));
        chunky.WriteString(NameText(group.GetMeshBoneName(i)));
        chunky.Write32(u32(group.GetMeshBoneIndex(i)));
    }
    chunky.PopChunk();
    WriteBoundVolumeChunk(chunky, group.GetBoundVolume());
    chunky.PopChunk();
}

ra::MeshGroup* LoadMeshGroup(Chunky& chunky, const Skeleton* skeleton, const char* streamName,
                             bool bonesCheckedLater)
{
    (void)streamName;
    // The null model name selects the missing-bone message that names the mesh alone.
    return LoadMeshGroupWith(chunky, skeleton, nullptr, LoadLocalMesh, bonesCheckedLater);
}

ra::MeshGroup* LoadMeshGroupWith(Chunky& chunky, const Skeleton* skeleton, const char* modelName,
                                 LocalMeshReader loadLocalMesh, bool bonesCheckedLater)
{
    // The group is owned here until the end, so a throw or a missing bone deletes it.
    std::unique_ptr<ra::MeshGroup> group(new ra::MeshGroup);
    group->SetSkeleton(skeleton);
    chunky.OpenFolderChunk('MSGR', 1);
    // The group asserts a valid volume whenever it is asked for one.
    bool hasVolume = false;
    std::set<std::string> localNames;
    Chunky::ChunkInfo child;
    // Peeking does not open the child, so each branch must read or skip it, or the loop would meet
    // the same chunk again.
    while (chunky.PeekNextChunk(child))
    {
        if (child.GetID() == BoundVolume::ChunkID)
        {
            BoundVolume bv;
            ReadBoundVolumeChunk(chunky, bv);
            // An invalid volume is passed over here; unless a valid one turns up too, the load
            // fails after the loop.
            if (bv.IsValid())
            {
                group->SetBoundVolume(bv);
                hasVolume = true;
            }
        }
        else if (child.GetID() == 'DATA')
            LoadMeshGroupData(chunky, *group, skeleton, bonesCheckedLater);
        else if (child.GetID() == 'MSLC')
        {
            // A second mesh of one name would be registered beside the first and never found.
            if (!localNames.insert(LowerCase(child.GetName())).second)
                ThrowModelFileError("Two meshes of the file are named '%s'!", child.GetName());
            loadLocalMesh(chunky);
        }
        else
            ChunkVisit::Skip(chunky, child);
    }
    chunky.PopChunk();
    if (!hasVolume)
        ThrowModelFileError("A mesh group without a bound volume!");
    // Without a skeleton the group is returned unbound, and BindMeshGroup can be called on it once
    // there is one.
    if (skeleton && !BindMeshGroup(*group, *skeleton, modelName))
        return nullptr;
    return group.release();
}

// Matches the skinned transforms of every mesh with the skeleton's bones. A missing bone makes the
// result false but does not stop the loop, so one call reports all that are missing.
bool BindMeshGroup(ra::MeshGroup& group, const Skeleton& skeleton, const char* modelName)
{
    group.SetSkeleton(&skeleton);
    bool result = true;
    for (u32 i = 0; i < group.GetMeshCount(); ++i)
    {
        const Inventory::Ref<ra::Mesh>& meshRef = group.GetMesh(i);
        if (!meshRef.IsValid())
            continue;
        const ra::Mesh& mesh = *meshRef.Get();
        const u32 count = mesh.GetSkinnedTransformCount();
        // A mesh without skinned transforms needs no mapping; it can follow a single bone through
        // its entry.
        if (count == 0)
            continue;
        // The count sizes the entry's list before SetMeshSkinnedTransform fills it.
        group.SetMeshSkinnedTransformCount(i, count);
        for (u32 t = 0; t < count; ++t)
        {
            // Looked up by name, because the bone numbers in the mesh need not match those of this
            // skeleton.
            u32 bone = skeleton.FindBone(mesh.GetSkinnedTransformName(t));
            if (bone == Bone::InvalidIndex)
            {
                if (modelName)
                    dbChannelf('ART', "'%s': Mesh '%s' requires bone '%s' for skinning, but it is missing!",
                               modelName, NameText(group.GetMeshName(i)),
                               NameText(mesh.GetSkinnedTransformName(t)));
                else
                    dbChannelf('ART', "Mesh '%s' requires bone '%s' for skinning, but it is missing!",
                               NameText(group.GetMeshName(i)), NameText(mesh.GetSkinnedTransformName(t)));
                result = false;
                // Bone 0 fills the gap so that every transform gets a value; the caller learns of
                // it from the false result.
                bone = 0;
            }
            // Pairs the mesh's bone number with the skeleton's: a transform stored with index 3,
            // whose name is bone 17 here, is set as 3 and 17.
            group.SetMeshSkinnedTransform(i, t, mesh.GetSkinnedTransformBoneIndex(t), bone);
        }
    }
    return result;
}
} // namespace MeshLoadGeneric
