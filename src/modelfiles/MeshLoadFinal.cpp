/*
 * Reads and writes the 'DATA' chunk of meshes that carry two detail levels and shadow records, and
 * plugs these steps into the group code of MeshLoadGeneric. Load passes loadLocalMesh down, which
 * is called for each 'MSLC' folder and passes loadMeshData on to MeshChunks; Save passes
 * saveMeshData in the same way. The chunk holds the header, the high vertices, the low vertices,
 * the shader entries with two index lists each, then shadow vertices, faces and edges. That order
 * matters: index lists are checked against vertex sets already in the mesh, faces against its
 * shadow vertices, edges against both.
 */
#include "modelfiles/MeshLoadFinal.h"

#include "anim/MeshGroup.h"
#include "anim/ShadowManager.h"
#include "core/Debug.h"
#include "core/Profile.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "model/Shader.h"
#include "modelfiles/MeshChunks.h"
#include "modelfiles/MeshLoadGeneric.h"
#include "modelfiles/ModelFileError.h"
#include "renderer/VertexSet.h"

#include <cstring>
#include <memory>

namespace
{
const char* NameText(const ra::Name& name)
{
    const char* text = name ? ra::GetNameString(name) : nullptr;
    return text ? text : "";
}

// A record count of the chunk: not negative, and its records fit in what is left.
u32 ReadRecordCount(ChunkReader& reader, u32 recordBytes)
{
    s32 count = 0;
    reader.Read(count);
    // Dividing the bytes left, rather than multiplying the count, cannot overflow: with 100 bytes
    // left and records of 12 bytes, 8 records pass and 9 throw.
    if (count < 0 || u32(count) > reader.Remaining() / recordBytes)
        ChunkReader::ThrowBadCount();
    return u32(count);
}

// Shadow vertices of a file are finite points: another fails the load or the save.
void CheckShadowVertex(const f32* position, u32 index, const ra::Mesh& mesh)
{
    // FindNonFinite gives the index of the first bad value, or 3 when the three coordinates are
    // finite.
    const u32 at = FindNonFinite(position, 3);
    if (at < 3)
        ThrowModelFileError("Mesh '%s': shadow vertex %u of chunk 'DATA' has a position value that is not a "
                            "finite number (%g)!",
                            NameText(mesh.GetName()), index, double(position[at]));
}

template <class Record> Record ReadRecord(ChunkReader& reader)
{
    Record record;
    reader.ReadArray(record.bytes, u32(sizeof(record.bytes)));
    return record;
}
} // namespace

namespace MeshLoadFinal
{
ra::MeshGroup* Load(Chunky& chunky, const Skeleton* skeleton, const char* modelName)
{
    dbAssert(modelName);
    PROFILE_SCOPE("MeshLoadFinal::Load");
    // A null name becomes an empty one, so BindMeshGroup still takes the message form that names a
    // model.
    return MeshLoadGeneric::LoadMeshGroupWith(chunky, skeleton, modelName ? modelName : "", loadLocalMesh);
}

void Save(Chunky& chunky, const ra::MeshGroup& group)
{
    MeshLoadGeneric::SaveMeshGroupWith(chunky, group, saveMeshData);
}

void loadLocalMesh(Chunky& chunky)
{
    PROFILE_SCOPE("MeshLoadFinal::loadLocalMesh");
    MeshChunks::LoadLocalMesh(chunky, loadMeshData, true);
}

void loadMeshData(Chunky& chunky, ra::Mesh& mesh)
{
    PROFILE_SCOPE("MeshLoadFinal::loadMeshData");
    const char* meshName = NameText(mesh.GetName());
    const Chunky::ChunkInfo info = chunky.OpenDataChunk('DATA', 2);
    ChunkReader reader(chunky);
    MeshChunks::ReadMeshHeader(reader, info.GetVersion(), mesh);
    u32 vertexCount = 0, components = 0;
    reader.Read(vertexCount);
    reader.Read(components);
    MeshChunks::ReadVertexSet(reader, mesh, ra::Mesh::Poly_High, components, vertexCount);
    // Read as signed, so that a negative count is reported as such and not taken for a huge one.
    s32 lowCount = 0;
    reader.Read(lowCount);
    if (lowCount < 0)
        ThrowModelFileError("Mesh '%s' has a negative vertex count!", meshName);
    // A mesh without low vertices stores the single number 0 here. No component set follows it,
    // which is why that field is read inside the branch, and level 0 then accepts nothing but
    // empty index lists.
    if (lowCount > 0)
    {
        u32 lowComponents = 0;
        reader.Read(lowComponents);
        MeshChunks::ReadVertexSet(reader, mesh, 0, lowComponents, u32(lowCount));
    }
    const u32 shaderCount = MeshChunks::ReadShaderCount(reader, mesh);
    char name[MeshChunks::NameBufferSize];
    for (u32 s = 0; s < shaderCount; ++s)
    {
        reader.ReadString(name, MeshChunks::NameBufferSize);
        // A shader that cannot be loaded is the type's default, reported by the Inventory.
        Inventory::Ref<Shader> shader;
        Inventory::Load(shader, name);
        // The shader must be in its entry before the index lists are read: ReadIndexList takes it
        // from the mesh to create the primitive sets.
        mesh.SetShader(s, shader);
        MeshChunks::ReadIndexList(reader, mesh, s, ra::Mesh::Poly_High);
        MeshChunks::ReadIndexList(reader, mesh, s, 0);
    }
    // The shadow records are the last fields of the chunk, so leaving them unread shifts nothing
    // else.
    if (ra::ShadowManager::i())
    {
        loadShadowVertices(reader, mesh);
        loadShadowFaces(reader, mesh);
        loadShadowEdges(reader, mesh);
    }
    chunky.PopChunk();
}

void loadShadowVertices(ChunkReader& reader, ra::Mesh& mesh)
{
    const u32 count = ReadRecordCount(reader, sizeof(ra::Mesh::ShadowVertex));
    for (u32 i = 0; i < count; ++i)
    {
        // Read as floats and not as raw bytes, so that the values can be checked before the record
        // takes them over.
        f32 position[3];
        reader.ReadArray(position, 3);
        CheckShadowVertex(position, i, mesh);
        ra::Mesh::ShadowVertex vertex;
        std::memcpy(vertex.bytes, position, sizeof(vertex.bytes));
        mesh.AddShadowVertex(vertex);
    }
}

void loadShadowFaces(ChunkReader& reader, ra::Mesh& mesh)
{
    const u32 count = ReadRecordCount(reader, sizeof(ra::Mesh::ShadowFace));
    // The limit comes from the vertices already added to the mesh, so loadShadowVertices has to
    // run first.
    const u32 vertexCount = u32(mesh.GetShadowVertices().size());
    for (u32 i = 0; i < count; ++i)
    {
        const ra::Mesh::ShadowFace face = ReadRecord<ra::Mesh::ShadowFace>(reader);
        // The mesh keeps the raw bytes; this typed copy exists for the range check alone.
        ShadowFaceRecord record;
        std::memcpy(&record, face.bytes, sizeof(record));
        for (u32 v : record.vertex)
            if (v >= vertexCount)
                ThrowModelFileError("Mesh '%s': shadow face %u names vertex %u of %u!", NameText(mesh.GetName()),
                                    i, v, vertexCount);
        mesh.AddShadowFace(face);
    }
}

void loadShadowEdges(ChunkReader& reader, ra::Mesh& mesh)
{
    const u32 count = ReadRecordCount(reader, sizeof(ra::Mesh::ShadowEdge));
    const u32 vertexCount = u32(mesh.GetShadowVertices().size());
    const u32 faceCount = u32(mesh.GetShadowFaces().size());
    for (u32 i = 0; i < count; ++i)
    {
        const ra::Mesh::ShadowEdge edge = ReadRecord<ra::Mesh::ShadowEdge>(reader);
        ShadowEdgeRecord record;
        std::memcpy(&record, edge.bytes, sizeof(record));
        // Both faces must exist: with 12 faces, 0 to 11 pass, and there is no special value for an
        // edge with one face.
        if (record.vertex >= vertexCount || record.face[0] >= faceCount || record.face[1] >= faceCount)
            ThrowModelFileError("Mesh '%s': shadow edge %u names a vertex or face it does not have!",
                                NameText(mesh.GetName()), i);
        mesh.AddShadowEdge(edge);
    }
}

void saveMeshData(Chunky& chunky, const ra::Mesh& mesh)
{
    chunky.PushDataChunk('DATA', 2);
    MeshChunks::WriteMeshHeader(chunky, mesh);
    sp::VertexSet& high = MeshChunks::SavedVertices(mesh);
    dbAssert(high.GetSize() > 0);
    if (high.GetSize() == 0)
        ThrowModelFileError("Mesh '%s' has no vertices to save!", NameText(mesh.GetName()));
    MeshChunks::WriteVertexSet(chunky, high, NameText(mesh.GetName()));
    // A missing low set and an empty one are both written as a lone 0. WriteVertexSet would add a
    // component set after the 0, which loadMeshData would then take for the shader count.
    if (sp::VertexSet* low = mesh.GetVertexSet(0); low && low->GetSize() > 0)
        MeshChunks::WriteVertexSet(chunky, *low, NameText(mesh.GetName()));
    else
        chunky.Write32(0);
    chunky.Write32(mesh.GetShaderCount());
    for (u32 s = 0; s < mesh.GetShaderCount(); ++s)
    {
        MeshChunks::WriteShaderName(chunky, mesh, s);
        MeshChunks::WriteIndexList(chunky, mesh, s, ra::Mesh::Poly_High);
        MeshChunks::WriteIndexList(chunky, mesh, s, 0);
    }
    // The three counts are written even when the mesh has no shadow records, because the loader
    // reads all three whenever it reads shadows.
    saveShadowVertices(chunky, mesh);
    saveShadowFaces(chunky, mesh);
    saveShadowEdges(chunky, mesh);
    chunky.PopChunk();
}

void saveShadowVertices(Chunky& chunky, const ra::Mesh& mesh)
{
    chunky.Write32(u32(mesh.GetShadowVertices().size()));
    for (const ra::Mesh::ShadowVertex& vertex : mesh.GetShadowVertices())
    {
        f32 position[3];
        std::memcpy(position, vertex.bytes, sizeof(position));
        // The distance from the start of the array gives the vertex number for the message.
        CheckShadowVertex(position, u32(&vertex - mesh.GetShadowVertices().data()), mesh);
        chunky.Write(position, 3);
    }
}

void saveShadowFaces(Chunky& chunky, const ra::Mesh& mesh)
{
    chunky.Write32(u32(mesh.GetShadowFaces().size()));
    for (const ra::Mesh::ShadowFace& face : mesh.GetShadowFaces())
        chunky.Write(face.bytes, u32(sizeof(face.bytes)));
}

void saveShadowEdges(Chunky& chunky, const ra::Mesh& mesh)
{
    chunky.Write32(u32(mesh.GetShadowEdges().size()));
    for (const ra::Mesh::ShadowEdge& edge : mesh.GetShadowEdges())
        chunky.Write(edge.bytes, u32(sizeof(edge.bytes)));
}
} // namespace MeshLoadFinal
