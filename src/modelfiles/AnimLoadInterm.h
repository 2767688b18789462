#pragma once
// The intermediate skeleton chunk and animation folders: what the exporter samples (one
// model-space matrix per bone and key) written as it is, and on reading turned into the local
// bone tracks the runtime plays, with every track checked against the model it is read into.
#include "core/Types.h"

class AnimListNode;
class Chunky;
class RenderModel;
class Skeleton;

namespace AnimLoadInterm
{
constexpr u32 AnimChunkID()
{
    return 'ANIM';
}
constexpr u32 SkeletonChunkID()
{
    return 'SKEL';
}

// Writes the node's animation, which must be an AnimInterm, as FOLD "ANIM".
void Save(Chunky& chunky, const RenderModel& model, const AnimListNode& node);
// Reads the "ANIM" folder the reader is on into a new node (its animation registered in the
// Inventory), or null when the folder holds no animation. Bad data throws.
AnimListNode* Load(Chunky& chunky, RenderModel& model);

void SaveSkeleton(Chunky& chunky, const Skeleton& skeleton);
// A new skeleton owned by the caller; bad data throws.
Skeleton* LoadSkeleton(Chunky& chunky);
} // namespace AnimLoadInterm
