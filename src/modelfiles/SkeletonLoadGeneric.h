#pragma once
// The skeleton as the tools store it: FOLD "SKEL" of one DATA "INFO" (bone count) and one DATA
// "BONE" per bone, named after it, holding the parent index and the local transform.
#include "filesystem/Chunky.h"
#include "model/Skeleton.h"

#include <memory>

namespace SkeletonLoadGeneric
{
u32 SkeletonChunkID();
u32 SkeletonChunkVersion();

// Bones are written in skeleton index order, so parents must precede their children.
void Save(Chunky& chunky, const Skeleton& skeleton);
void SaveBone(Chunky& chunky, const Skeleton& skeleton, const Bone& bone);

// The reader must be positioned where the folder is to be entered. A bone without a name, a parent
// index outside the skeleton or a parent stored after its child throws Chunky::Exception with
// Chunky::Code_Resource; chunk errors pass through.
std::unique_ptr<Skeleton> Load(Chunky& chunky);
void LoadBone(Chunky& chunky, Skeleton& skeleton, u32 index);
} // namespace SkeletonLoadGeneric

namespace SkeletonLoadCommon
{
// Shared by both skeleton layouts: names the bone, links its parent and sets its local transform;
// throws Chunky::Exception (Code_Resource) for an empty name, a parent outside the skeleton or a
// transform value that is not a finite number (naming the chunk it was read from).
void SetBone(Skeleton& skeleton, u32 index, const char* chunk, const char* name, u32 parentIndex,
             const Math::Vector3f& position, const Math::Quatf& rotation);
// Throws as SetBone does for count transform values of the bone that are not all finite; what the
// values are ("position", "rotation", "transform") goes into the message.
void CheckBoneValues(const char* chunk, const char* name, const char* what, const f32* values, u32 count);
// CheckBoneValues for a bone's position and rotation, as readers and writers store them.
void CheckBoneTransform(const char* chunk, const char* name, const Math::Vector3f& position,
                        const Math::Quatf& rotation);
// The parent index the files store for a bone: its parent's skeleton index or Bone::InvalidIndex.
u32 ParentIndexOf(const Skeleton& skeleton, const Bone& bone);
// Builds the reference pose, refusing a parent stored after its child.
void FinishLoad(Skeleton& skeleton);
} // namespace SkeletonLoadCommon
