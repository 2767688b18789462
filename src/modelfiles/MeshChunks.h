#pragma once
// Steps that the mesh readers of the tools' layouts share: vertex sets checked against what a set
// can hold, component arrays read as 32-bit units, and triangle lists checked against their
// vertices before they become primitive sets.
#include "core/Types.h"

#include <memory>

class ChunkReader;
class Shader;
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
// vertexCount * bytes / 4 units of one component, when the set has it; nothing otherwise.
void ReadVertexComponent(ChunkReader& reader, sp::VertexSet& vertices, u32 component, u32 bytes);
// count 16-bit indices into the thread's index buffer; throws unless they make triangles.
const u16* ReadTriangleIndices(ChunkReader& reader, s32 count, const char* meshName);
// Throws for an index at or past vertexCount.
void CheckIndices(const u16* indices, u32 count, u32 vertexCount, const char* meshName);
// An indexed triangle list over range rangeId of the vertex set, drawn with the shader.
PrimSetPtr CreateTriangles(sp::VertexSet& vertices, sp::Shader* shader, u32 components, u32 rangeId,
                           const u16* indices, u32 count, const char* meshName);
} // namespace MeshChunks
