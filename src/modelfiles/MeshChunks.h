#pragma once
// Steps that the mesh readers of the tools' layouts share: vertex sets checked against what a set
// can hold, component arrays read as 32-bit units, and triangle lists checked against their
// vertices before they become primitive sets.
#include "core/Types.h"

#include <memory>

class ChunkReader;
class Chunky;
class Shader;
namespace ra
{
class Mesh;
}
namespace sp
{
class PrimSet;
class Shader;
class VertexSet;
} // namespace sp

namespace MeshChunks
{
constexpr u32 NameBufferSize = 260;

struct SpRelease
{
    void operator()(sp::VertexSet* vertices) const;
    void operator()(sp::PrimSet* prims) const;
};
using VertexSetPtr = std::unique_ptr<sp::VertexSet, SpRelease>;
using PrimSetPtr = std::unique_ptr<sp::PrimSet, SpRelease>;

// A vertex set of that many vertices and components; bad counts or unknown components throw.
VertexSetPtr CreateVertexSet(u32 components, u32 vertexCount, const char* meshName);
// vertexCount * bytes / 4 units of one component, when the set has it; nothing otherwise. A value
// that is infinite or not a number throws, naming the mesh, the vertex and the component.
void ReadVertexComponent(ChunkReader& reader, sp::VertexSet& vertices, u32 component, u32 bytes,
                         const char* meshName);
// count 16-bit indices into the thread's index buffer; throws unless they make triangles.
const u16* ReadTriangleIndices(ChunkReader& reader, s32 count, const char* meshName);
// Throws for an index at or past vertexCount.
void CheckIndices(const u16* indices, u32 count, u32 vertexCount, const char* meshName);
// An indexed triangle list over range rangeId of the vertex set, drawn with the shader.
PrimSetPtr CreateTriangles(sp::VertexSet& vertices, sp::Shader* shader, u32 components, u32 rangeId,
                           const u16* indices, u32 count, const char* meshName);

// The fields before the vertices: detail, child selection (version 2 on), polygon counts and the
// skinned transforms.
void WriteMeshHeader(Chunky& chunky, const ra::Mesh& mesh);
void ReadMeshHeader(ChunkReader& reader, u32 version, ra::Mesh& mesh);
// The mesh's full-detail vertex set; throws when it has none.
sp::VertexSet& SavedVertices(const ra::Mesh& mesh);
// Vertex count, component set and the component arrays; values the reader refuses throw.
void WriteVertexSet(Chunky& chunky, sp::VertexSet& vertices, const char* meshName);
// The component arrays into a new vertex set of the mesh's level; bad counts throw.
void ReadVertexSet(ChunkReader& reader, ra::Mesh& mesh, u32 level, u32 components, u32 vertexCount);
// The shader count, checked against the bytes left, as the mesh's entry count.
u32 ReadShaderCount(ChunkReader& reader, ra::Mesh& mesh);
void WriteShaderName(Chunky& chunky, const ra::Mesh& mesh, u32 shaderIndex);
// Index count, then (when above 0) the indices and the vertex range of the entry's primitive set
// of the level.
void WriteIndexList(Chunky& chunky, const ra::Mesh& mesh, u32 shaderIndex, u32 level);
// Reads one index list into the entry's primitive set of the level, drawn with the entry's
// shader; indices for a level without vertices, outside the range or the vertices throw.
void ReadIndexList(ChunkReader& reader, ra::Mesh& mesh, u32 shaderIndex, u32 level);
// The mesh's "BVOL" chunk; an invalid volume throws.
void ReadMeshVolume(Chunky& chunky, ra::Mesh& mesh);
// One "MSLC" folder: a new mesh named after it, its data read by the given step and its volume,
// registered in the Inventory. When shareLoaded, a mesh already loaded under the name is kept and
// the folder left unread.
void LoadLocalMesh(Chunky& chunky, void (*loadMeshData)(Chunky&, ra::Mesh&), bool shareLoaded);
// Hands the mesh to the Inventory under its name.
void RegisterMesh(std::unique_ptr<ra::Mesh> mesh);
} // namespace MeshChunks
