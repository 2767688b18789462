#pragma once
// A model's mesh group in the game's layout: the same FOLD "MSGR" as the tools' layout, but each
// owned mesh carries both detail levels and the records the stencil shadows extrude. A mesh
// already loaded under its name is shared and its folder left unread.
#include "core/Types.h"

class Chunky;
class ChunkReader;
class Skeleton;
namespace ra
{
class Mesh;
class MeshGroup;
} // namespace ra

namespace MeshLoadFinal
{
constexpr u32 GetChunkId()
{
    return 'MSGR';
}
constexpr u32 GetChunkVersion()
{
    return 1;
}

// The next "MSGR" folder into a new group bound to the skeleton (none when null); null after a
// message per missing bone, naming modelName. Bad data throws.
ra::MeshGroup* Load(Chunky& chunky, const Skeleton* skeleton, const char* modelName);
void Save(Chunky& chunky, const ra::MeshGroup& group);

void loadLocalMesh(Chunky& chunky);
void loadMeshData(Chunky& chunky, ra::Mesh& mesh);
// Shadow records are read only while a shadow manager exists; faces must name shadow vertices and
// edges shadow vertices and faces of the mesh, else the mesh is refused.
void loadShadowVertices(ChunkReader& reader, ra::Mesh& mesh);
void loadShadowFaces(ChunkReader& reader, ra::Mesh& mesh);
void loadShadowEdges(ChunkReader& reader, ra::Mesh& mesh);
void saveMeshData(Chunky& chunky, const ra::Mesh& mesh);
void saveShadowVertices(Chunky& chunky, const ra::Mesh& mesh);
void saveShadowFaces(Chunky& chunky, const ra::Mesh& mesh);
void saveShadowEdges(Chunky& chunky, const ra::Mesh& mesh);
} // namespace MeshLoadFinal
