/*
 * Keeps the bones of one model in a fixed array and links children to parents by pointer into that
 * array. SetParent accepts parent and child in either order; BuildRefPose then walks the array
 * once, composing matrices and refusing a parent that is not yet done, so the parents and local
 * transforms must be set before it runs.
 */
#include "model/Skeleton.h"
#include "core/Profile.h"

#include <functional>

namespace
{
// Handed out for an index outside the skeleton, so that a bad index never reaches past the array.
Bone& DetachedBone()
{
    static Bone s_bone;
    // Reset on each call so that values written through one bad index do not show up at the next.
    // The bone is shared, so a later bad lookup also wipes what an earlier caller still refers to.
    s_bone = Bone();
    return s_bone;
}
} // namespace

Skeleton::Skeleton(u32 boneCount) : m_Bones(boneCount)
{
    for (u32 i = 0; i < boneCount; ++i)
        m_Bones[i].SetSkeletonIndex(i);
}

Bone& Skeleton::GetBone(u32 index)
{
    dbAssert(index != Bone::InvalidIndex);
    dbAssert(index < m_Bones.size());
    return index < m_Bones.size() ? m_Bones[index] : DetachedBone();
}

const Bone& Skeleton::GetBone(u32 index) const
{
    dbAssert(index != Bone::InvalidIndex);
    dbAssert(index < m_Bones.size());
    return index < m_Bones.size() ? m_Bones[index] : DetachedBone();
}

bool Skeleton::SetParent(u32 index, u32 parentIndex)
{
    Bone& bone = GetBone(index);
    // GetBone has returned the detached bone in this case; leaving here keeps it from being
    // linked.
    if (index >= m_Bones.size())
        return false;
    if (parentIndex == Bone::InvalidIndex)
    {
        bone.SetParent(nullptr);
        return true;
    }
    if (parentIndex >= m_Bones.size() || parentIndex == index)
        return false;
    bone.SetParent(&m_Bones[parentIndex]);
    return true;
}

u32 Skeleton::FindBone(const ra::Name& name) const
{
    for (u32 i = 0; i < m_Bones.size(); ++i)
        if (m_Bones[i].GetName() == name)
            return i;
    return Bone::InvalidIndex;
}

u32 Skeleton::IndexOf(const Bone* bone) const
{
    const Bone* first = m_Bones.data();
    const Bone* end = first + m_Bones.size();
    // std::less orders unrelated pointers reliably, which a plain < does not promise. The
    // subtraction runs only once the pointer is known to lie inside the array.
    const std::less<const Bone*> before;
    return before(bone, first) || !before(bone, end) ? Bone::InvalidIndex : static_cast<u32>(bone - first);
}

bool Skeleton::BuildRefPose()
{
    PROFILE_SCOPE("Skeleton::BuildRefPose");
    for (u32 i = 0; i < m_Bones.size(); ++i)
    {
        Bone& bone = m_Bones[i];
        Math::Matrix43f reference;
        Math::Matrix43f::FromQuatf(reference, bone.GetRotation(), bone.GetPosition());
        if (const Bone* parent = bone.GetParent())
        {
            if (IndexOf(parent) >= i) // not before, or not one of ours: its matrix is not final
                return false;
            // The parent's matrix was finished earlier in this pass and already holds its own
            // ancestors, so one multiplication covers the whole chain to the root.
            reference *= parent->GetRefTransform();
        }
        bone.SetRefTransform(reference);
    }
    return true;
}
