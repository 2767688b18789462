#pragma once
// A model's mesh group in the tools layout: FOLD "MSGR" with one "MSLC" folder per mesh the model
// owns, the list of mesh entries (owned meshes and meshes of other models) and the bound volume.
#include "core/Types.h"

class Chunky;
class Skeleton;
namespace ra
{
class MeshGroup;
}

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

void SaveMeshGroup(Chunky& chunky, const ra::MeshGroup& group);
// The next "MSGR" folder into a new group bound to the skeleton (none when null); null when a
// skinned transform names a bone the skeleton lacks. Bad data throws.
ra::MeshGroup* LoadMeshGroup(Chunky& chunky, const Skeleton* skeleton, const char* streamName);
// Binds every skinned transform of the group to the skeleton's bone of the same name.
bool BindMeshGroup(ra::MeshGroup& group, const Skeleton& skeleton);
} // namespace MeshLoadGeneric
