// The model's skeleton from the bone list, held by the exporter until the mesh group takes it.
#include "core/Debug.h"
#include "exporter/DODOvozud.h"
#include "model/Skeleton.h"

#include <memory>

bool DODOvozud::BuildSkeleton(RenderModel& /*model*/)
{
    if (m_BoneNodes.empty())
    {
        m_pSkeleton.reset();
        return true;
    }
    auto skeleton = std::make_unique<Skeleton>(u32(m_BoneNodes.size()));
    for (u32 i = 0; i < u32(m_BoneNodes.size()); ++i)
    {
        const BoneEntry& entry = m_BoneNodes[i];
        Bone& bone = skeleton->GetBone(i);
        bone.SetName(ra::MakeName(entry.name.c_str()));
        bone.SetRefTransform(entry.worldTransform);
        // The scan lists parents before their children, so the parent is always a bone already.
        const bool parented =
            skeleton->SetParent(i, entry.parent == BoneEntry::NoParent ? Bone::InvalidIndex : entry.parent);
        dbAssert(parented);
    }
    m_pSkeleton = std::move(skeleton);
    return true;
}
