/*
 * Ties one instance's pose to the managers that light it and shadow it. Construction can register
 * a light receiver and builds a tree of shadow casters from the model's mesh group; destruction
 * takes both back from the managers that still exist. The queries combine the shared model's data
 * with this instance's own pose, so two instances of one model can place the same marker or mesh
 * differently.
 */
#include "anim/RenderModelInstance.h"

#include "anim/LightManager.h"
#include "core/Debug.h"
#include "core/Profile.h"
#include "model/BoundVolume.h"
#include "model/MeshGroup.h"
#include "model/Skeleton.h"

RenderModelInstance::RenderModelInstance(const Inventory::Ref<RenderModel>& renderModelRef,
                                         bool lightReceiver)
    : m_model(renderModelRef), m_pose(*renderModelRef.Get()), m_ReceiverID(ra::LightManager::INVALID_RECEIVER)
{
    dbAssert(renderModelRef.IsValid());
    if (lightReceiver)
    {
        ra::LightManager* lights = ra::LightManager::i();
        dbAssert(lights);
        if (lights)
        {
            const BoundVolume& bv = GetRenderModel().GetBoundVolume();
            const f32 radius = bv.IsValid() ? bv.GetSphere().GetRadius() : 0.0f;
            m_ReceiverID =
                lights->AddReceiver(Math::Vector3f(0.0f, 0.0f, 0.0f), radius, "RenderModelInstance");
            dbAssert(m_ReceiverID != ra::LightManager::INVALID_RECEIVER);
        }
    }
    // Comes last because the tree is handed this while the constructor still runs: model
    // reference, pose and receiver ID are set by now.
    ra::MeshGroup* pMeshGroup = GetRenderModel().GetMeshGroup();
    if (ra::ShadowManager::i() && pMeshGroup)
        m_pShadowCasterTree = pMeshGroup->BuildShadowCasterTree(this);
}

RenderModelInstance::~RenderModelInstance()
{
    // Runs before the members are destroyed, so the model and pose still stand while the casters
    // are unregistered.
    if (m_pShadowCasterTree)
        FreeShadowCasterTree(m_pShadowCasterTree);
    m_pShadowCasterTree = nullptr;
    if (m_ReceiverID != ra::LightManager::INVALID_RECEIVER && ra::LightManager::i())
        ra::LightManager::i()->RemoveReceiver(m_ReceiverID);
}

void RenderModelInstance::FreeShadowCasterTree(ra::ShadowManager::SCNode* node)
{
    if (!node)
        return;
    if (node->type == ra::ShadowManager::SCNode::SCNODE_PARENT)
    {
        // Children go before their parent, whose list is the only way to reach them here.
        for (ra::ShadowManager::SCNode* child : node->children)
            FreeShadowCasterTree(child);
        delete node;
        return;
    }
    dbAssert(node->type == ra::ShadowManager::SCNode::SCNODE_CHILD);
    // A manager destroyed before the instance has freed its records already.
    if (ra::ShadowManager::i())
        ra::ShadowManager::i()->RemoveShadowCaster(node->shadow);
    delete node;
}

void RenderModelInstance::SetVisible(bool visible)
{
    m_visible = visible;
    if (m_ReceiverID != ra::LightManager::INVALID_RECEIVER && ra::LightManager::i())
        ra::LightManager::i()->SetReceiverVisible(m_ReceiverID, visible);
}

u32 RenderModelInstance::GetMeshCount() const
{
    const ra::MeshGroup* pMeshGroup = GetRenderModel().GetMeshGroup();
    dbAssert(pMeshGroup);
    return pMeshGroup ? pMeshGroup->GetMeshCount() : 0;
}

u8 RenderModelInstance::GetMeshChildSelection(u32 meshIndex) const
{
    const ra::MeshGroup* pMeshGroup = GetRenderModel().GetMeshGroup();
    dbAssert(pMeshGroup);
    if (!pMeshGroup || meshIndex >= pMeshGroup->GetMeshCount())
        return 0;
    const ra::Mesh* mesh = pMeshGroup->GetMesh(meshIndex).Get();
    return mesh ? mesh->GetChildSelection() : 0;
}

void RenderModelInstance::GetMarkerTransform(u32 index, Math::Matrix43f& m) const
{
    const RenderModel& model = GetRenderModel();
    const u32 markerCount = model.GetMarkerCount();
    dbAssert(index != RenderModel::InvalidIndex);
    dbAssert(index < markerCount);
    // A bad index leaves m as the caller had it.
    if (index >= markerCount)
        return;
    model.GetMarkerLocalTransform(index, m);
    const u32 bone = model.GetMarkerBoneIndex(index);
    if (bone != RenderModel::InvalidIndex)
    {
        dbAssert(bone < m_pose.GetBoneCount());
        // The local matrix stands on the left: the marker is placed relative to its bone, then
        // carried by the bone's pose. With 3 own markers, index 5 belongs to bone 2.
        if (bone < m_pose.GetBoneCount())
            m = m * m_pose.GetBoneMatrix(bone);
    }
}

bool RenderModelInstance::GetBV(u32 meshIndex, BoundVolume& out, const Math::Matrix43f& world,
                                bool visibleOnly) const
{
    PROFILE_SCOPE("RenderModelInstance::GetBV");
    const ra::MeshGroup* pMeshGroup = GetRenderModel().GetMeshGroup();
    dbAssert(pMeshGroup);
    if (!pMeshGroup || meshIndex >= pMeshGroup->GetMeshCount())
        return false;
    if (visibleOnly && !m_pose.IsVisible(meshIndex))
        return false;
    const ra::Mesh* mesh = pMeshGroup->GetMesh(meshIndex).Get();
    if (!mesh)
        return false;
    // Written only past the checks above, so a false return leaves out untouched.
    out = mesh->GetBoundVolume();
    Math::Matrix43f transform = world;
    const s32 bone = pMeshGroup->GetMeshBoneIndex(meshIndex);
    // Tested while still signed, as u32(-1) would be 0xFFFFFFFF.
    if (bone != -1)
    {
        const Skeleton* skeleton = GetRenderModel().GetSkeleton();
        dbAssert(u32(bone) < m_pose.GetBoneCount());
        dbAssert(skeleton && u32(bone) < skeleton->GetBoneCount());
        // Read left to right: the inverse reference transform takes the volume into the bone's
        // space, the pose matrix brings it out at the bone's current place, and world puts it in
        // the scene. If the pose or the skeleton lacks the bone, world alone is applied.
        if (u32(bone) < m_pose.GetBoneCount() && skeleton && u32(bone) < skeleton->GetBoneCount())
            transform = skeleton->GetBone(u32(bone)).GetInverseRefTransform() *
                        m_pose.GetBoneMatrix(u32(bone)) * world;
    }
    out.Transform(transform);
    return true;
}
