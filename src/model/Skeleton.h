#pragma once
// The ordered bones of one render model. Bone indices are what meshes, markers, animation lists
// and poses refer to; parents are records of the same array, so the array never changes size.
#include "model/Bone.h"

#include <vector>

class Skeleton
{
public:
    // boneCount default bones, each told its index.
    explicit Skeleton(u32 boneCount);
    // Parent pointers point into this skeleton's own array.
    Skeleton(const Skeleton&) = delete;
    Skeleton& operator=(const Skeleton&) = delete;

    u32 GetBoneCount() const { return static_cast<u32>(m_Bones.size()); }
    // An index outside the skeleton asserts and yields a detached default bone.
    Bone& GetBone(u32 index);
    const Bone& GetBone(u32 index) const;

    // Bone::InvalidIndex makes the bone a root. Any other parent must be another bone of this
    // skeleton; false when it is not, and the bone keeps the parent it had. A parent may still come
    // after its child here (intermediate files list bones in any order); BuildRefPose refuses that.
    [[nodiscard]] bool SetParent(u32 index, u32 parentIndex);

    // The first bone of that name, or Bone::InvalidIndex.
    u32 FindBone(const ra::Name& name) const;

    // Reference matrices from the local transforms, in index order: each bone's is its local
    // transform composed with its parent's reference matrix. Stops with false at the first bone
    // whose parent does not come before it; that bone and those after it keep their matrices.
    [[nodiscard]] bool BuildRefPose();

private:
    // The index of a record of this skeleton's array; Bone::InvalidIndex for any other bone.
    u32 IndexOf(const Bone* bone) const;

    std::vector<Bone> m_Bones;
};
