/*
 * Setters and checked getters of a joint; the reference matrix and its inverse change together.
 */
#include "model/Bone.h"

void Bone::SetName(const ra::Name& nameKey)
{
    dbAssert(nameKey != ra::Name::INVALID);
    m_name = nameKey;
}

u32 Bone::GetSkeletonIndex() const
{
    dbAssert(m_SkeletonIndex != InvalidIndex);
    return m_SkeletonIndex;
}

void Bone::SetSkeletonIndex(u32 index)
{
    dbAssert(index != InvalidIndex);
    m_SkeletonIndex = index;
}

void Bone::SetRefTransform(const Math::Matrix43f& transform)
{
    m_refTransform = transform;
    // Invert works in place, so it runs on a copy.
    m_inverseRefTransform = transform;
    m_inverseRefTransform.Invert();
}
