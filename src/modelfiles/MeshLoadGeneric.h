#pragma once
// A model's mesh group in the tools layout: FOLD "MSGR" with one "MSLC" folder per mesh the model
// owns, the list of mesh entries (owned meshes and meshes of other models) and the bound volume.
// Old files hold FOLD "MESH" instead, which is read but never written.
#include "core/Types.h"

class Chunky;
class Skeleton;
namespace ra
{
class Mesh;
class MeshGroup;
} // namespace ra

namespace MeshLoadGeneric
{
constexpr u32 MeshGroupChunkID()
{
    return 'MSGR';
}
constexpr u32 MeshGroupChunkVersion()
{
    return 1;
}

constexpr u32 MeshChunkID()
{
    return 'MESH';
}
constexpr u32 MeshChunkVersion()
{
    return 2;
}

void SaveMeshGroup(Chunky& chunky, const ra::MeshGroup& group);
// The next "MSGR" folder into a new group bound to the skeleton (none when null); null when a
// skinned transform names a bone the skeleton lacks. Bad data throws. With bonesCheckedLater, a
// group read before its skeleton keeps the bone indices of its entries for CheckMeshBones once the
// skeleton is known; otherwise an entry that follows a bone needs the skeleton given.
ra::MeshGroup* LoadMeshGroup(Chunky& chunky, const Skeleton* skeleton, const char* streamName,
                             bool bonesCheckedLater = false);
// Binds every skinned transform of the group to the skeleton's bone of the same name. A missing
// bone is reported (naming the model when one is given) and binds bone 0.
bool BindMeshGroup(ra::MeshGroup& group, const Skeleton& skeleton, const char* modelName = nullptr);

// The "MSGR" folder with the mesh data of each owned mesh written, or read and registered, by the
// given step; everything else is the same in every layout. modelName names the model in the
// binding messages (none: the tools' wording).
using MeshDataWriter = void (*)(Chunky& chunky, const ra::Mesh& mesh);
using LocalMeshReader = void (*)(Chunky& chunky);
void SaveMeshGroupWith(Chunky& chunky, const ra::MeshGroup& group, MeshDataWriter saveMeshData);
ra::MeshGroup* LoadMeshGroupWith(Chunky& chunky, const Skeleton* skeleton, const char* modelName,
                                 LocalMeshReader loadLocalMesh, bool bonesCheckedLater = false);

// The next legacy "MESH" folder into a new group (loose geometry folders, or a geometry group whose
// nodes hold meshes or name meshes of other models), not yet bound to a skeleton; null when the
// folder holds no geometry. streamName names the file in messages. Bad data throws.
ra::MeshGroup* LoadMesh(Chunky& chunky, const char* streamName);
// Throws unless every entry that follows a bone names one of the skeleton's (none without one).
void CheckMeshBones(const ra::MeshGroup& group, const Skeleton* skeleton);
} // namespace MeshLoadGeneric
