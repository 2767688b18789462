#pragma once
// The skeleton of final model files: one DATA "SKEL" holding the bone count and, per bone, its
// name, parent index and local transform.
#include "filesystem/Chunky.h"
#include "model/Skeleton.h"

#include <memory>

namespace SkeletonLoadFinal
{
u32 SkeletonChunkID();
u32 SkeletonChunkVersion();

void Save(Chunky& chunky, const Skeleton& skeleton);

// The reader must be positioned where the chunk is to be entered. Fails as
// SkeletonLoadGeneric::Load does; a bone name over 260 characters is the stream layer's
// exception.
std::unique_ptr<Skeleton> Load(Chunky& chunky);
} // namespace SkeletonLoadFinal
