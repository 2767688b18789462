/*
 * Keeps the animations of one render model as a list of nodes, each pairing an animation with
 * tables that map the model's bones and cameras to tracks, and the animation's control streams to
 * shaders or meshes. Adding a node binds these tables by looking names up in the animation and the
 * model. The list owns its nodes and deletes them on removal. A separate table tells which shaders
 * some node animates; it is rebuilt by UpdateShaderAnimatedFlags, which runs on removal but has to
 * be called after nodes are added.
 */
#include "anim/AnimList.h"

#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "core/Debug.h"
#include "model/Skeleton.h"

namespace
{
// Keeps a null pointer away from a %s argument, where it would be undefined behaviour.
const char* TextOf(const char* name)
{
    return name ? name : "";
}
} // namespace

// --- AnimListNode --------------------------------------------------------------------------------

AnimListNode::AnimListNode(u32 boneCount, u32 cameraCount, u32 controlCount)
    : m_BoneMappings(boneCount, 0), m_CameraMappings(cameraCount, 0), m_ControlMappings(controlCount, 0)
{
}

const Inventory::Ref<Anim>& AnimListNode::GetAnim() const
{
    dbAssert(m_AnimRef.IsValid());
    return m_AnimRef;
}

// A null name leaves the node unnamed, which makes BindBones map bones by index instead of by
// name.
void AnimListNode::SetName(const char* name)
{
    m_name = name ? ra::MakeName(name) : ra::Name::INVALID;
}

const char* AnimListNode::GetName() const
{
    return ra::GetNameString(m_name);
}

void AnimListNode::SetBoneMapping(u32 boneIndex, u32 track)
{
    dbAssert(boneIndex != Bone::InvalidIndex);
    dbAssert(boneIndex < m_BoneMappings.size());
    if (boneIndex < m_BoneMappings.size())
        m_BoneMappings[boneIndex] = track;
}

// An index out of range asserts and yields 0xFFFFFFFF, the value used in these tables for no
// target.
u32 AnimListNode::GetBoneMapping(u32 boneIndex) const
{
    dbAssert(boneIndex < m_BoneMappings.size());
    return boneIndex < m_BoneMappings.size() ? m_BoneMappings[boneIndex] : 0xFFFFFFFF;
}

void AnimListNode::SetCameraMapping(u32 cameraIndex, u32 track)
{
    dbAssert(cameraIndex != RenderModel::InvalidIndex);
    dbAssert(cameraIndex < m_CameraMappings.size());
    if (cameraIndex < m_CameraMappings.size())
        m_CameraMappings[cameraIndex] = track;
}

u32 AnimListNode::GetCameraMapping(u32 cameraIndex) const
{
    return cameraIndex < m_CameraMappings.size() ? m_CameraMappings[cameraIndex] : 0xFFFFFFFF;
}

void AnimListNode::SetControlMapping(u32 streamIndex, u32 target)
{
    dbAssert(streamIndex != Anim::InvalidIndex);
    dbAssert(streamIndex < GetNumControlMappings());
    if (streamIndex < m_ControlMappings.size())
        m_ControlMappings[streamIndex] = target;
}

u32 AnimListNode::GetControlMapping(u32 streamIndex) const
{
    dbAssert(streamIndex != Anim::InvalidIndex);
    dbAssert(!m_ControlMappings.empty());
    dbAssert(streamIndex < GetNumControlMappings());
    return streamIndex < m_ControlMappings.size() ? m_ControlMappings[streamIndex] : 0xFFFFFFFF;
}

// Bounds set here are kept: AddAnimNode computes them only for a node that has none.
void AnimListNode::SetBounds(const Math::Vector3f& min, const Math::Vector3f& max)
{
    m_boundsMin = min;
    m_boundsMax = max;
    m_hasBounds = 1;
}

// --- AnimList ------------------------------------------------------------------------------------

AnimList::AnimList(RenderModel& model) : m_RenderModel(model) {}

AnimList::~AnimList()
{
    Clear();
}

void AnimList::Clear()
{
    for (AnimListNode* node : m_pAnimNodes)
        delete node;
    m_pAnimNodes.clear();
}

// A bad index asserts and yields an empty node shared by all lists, so the reference is valid but
// its tables have size 0 and it holds no animation.
AnimListNode& AnimList::GetAnimNode(s32 index)
{
    dbAssert(u32(index) != InvalidIndex);
    dbAssert(index >= 0 && u32(index) < GetAnimCount());
    static AnimListNode s_none(0, 0, 0);
    return index >= 0 && u32(index) < GetAnimCount() ? *m_pAnimNodes[index] : s_none;
}

const AnimListNode& AnimList::GetAnimNode(s32 index) const
{
    return const_cast<AnimList*>(this)->GetAnimNode(index);
}

const Inventory::Ref<Anim>& AnimList::GetAnim(s32 index) const
{
    return GetAnimNode(index).GetAnim();
}

// Returns the first node whose animation has the name, or -1. The name compared is the
// animation's, not the node's own.
s32 AnimList::FindAnim(const ra::Name& name) const
{
    for (u32 i = 0; i < m_pAnimNodes.size(); ++i)
    {
        const Inventory::Ref<Anim>& anim = m_pAnimNodes[i]->GetAnim();
        if (anim.IsValid() && anim.Get()->GetName() == name)
            return s32(i);
    }
    return -1;
}

u32 AnimList::GetNamedNodeCount() const
{
    u32 count = 0;
    for (const AnimListNode* node : m_pAnimNodes)
        count += node->HasName() ? 1 : 0;
    return count;
}

// Takes ownership of the node, so it must come from new and must not be deleted by the caller. A
// binding step that fails does not keep the node off the list. The returned index holds until a
// node before it is removed.
u32 AnimList::AddAnimNode(AnimListNode* pAnimNode, bool computeBounds)
{
    dbAssert(pAnimNode);
    if (!pAnimNode)
        return InvalidIndex;
    BindBones(*pAnimNode);
    BindCameras(*pAnimNode);
    BindControls(*pAnimNode);
    if (computeBounds && !pAnimNode->HasBounds())
        AnimListNode::ComputeBounds(m_RenderModel, *pAnimNode);
    m_pAnimNodes.push_back(pAnimNode);
    return u32(m_pAnimNodes.size() - 1);
}

// Creates an empty animation sized to the model's skeleton, or with no bones when there is none,
// and a node for it. The node skips the binding and bounds of AddAnimNode, so its bone and camera
// mappings stay 0 until they are set, and it has no control mappings.
u32 AnimList::CreateAnim(const char* animName, const char* nodeName)
{
    const char* name = animName;
    dbAssert(name);
    if (!name)
        return InvalidIndex;
    Anim* pAnim = new Anim;
    dbAssert(pAnim);
    pAnim->SetName(animName);
    const Skeleton* skeleton = m_RenderModel.GetSkeleton();
    const u32 boneCount = skeleton ? skeleton->GetBoneCount() : 0;
    pAnim->SetBoneCount(boneCount);
    Inventory::Ref<Anim> ref;
    ref.Attach(pAnim);
    if (!ref.IsValid())
    {
        // Not registered (no warehouse): nobody else holds it.
        delete pAnim;
        return InvalidIndex;
    }
    AnimListNode* node = new AnimListNode(boneCount, m_RenderModel.GetCameraCount(), 0);
    node->SetAnim(ref);
    node->SetName(nodeName);
    m_pAnimNodes.push_back(node);
    return u32(m_pAnimNodes.size() - 1);
}

// Nodes behind the removed one move down: of three nodes, removing 1 turns index 2 into 1. Indices
// held elsewhere must be adjusted.
void AnimList::RemoveAnimNode(u32 index)
{
    dbAssert(index < m_pAnimNodes.size());
    if (index >= m_pAnimNodes.size())
        return;
    delete m_pAnimNodes[index];
    m_pAnimNodes.erase(m_pAnimNodes.begin() + index);
    // The removed node may have been the only one to animate some shader, so the flags are worked
    // out again from the nodes that remain.
    UpdateShaderAnimatedFlags();
}

void AnimList::UpdateShaderAnimatedFlags()
{
    const ra::MeshGroup* group = m_RenderModel.GetMeshGroup();
    // Starts from all false and sets flags only, so several nodes can animate the same shader.
    // Without a mesh group the table is empty.
    m_bShaderAnimated.assign(group ? group->GetShaderCount() : 0, false);
    for (u32 animIndex = 0; animIndex < m_pAnimNodes.size(); ++animIndex)
    {
        const AnimListNode* node = m_pAnimNodes[animIndex];
        dbAssert(m_pAnimNodes[animIndex]);
        if (!node || !node->GetAnim().IsValid())
            continue;
        const Anim* anim = node->GetAnim().Get();
        // Taking the smaller count keeps both lookups in range when the node and its animation
        // disagree.
        const u32 count = std::min(anim->GetControlStreamCount(), node->GetNumControlMappings());
        for (u32 c = 0; c < count; ++c)
        {
            const u32 resourceIndex = node->GetControlMapping(c);
            if (anim->GetControlInfo(c).type != Anim::Control_Shader || resourceIndex == 0xFFFFFFFF)
                continue;
            dbAssert(resourceIndex < m_bShaderAnimated.size());
            if (resourceIndex < m_bShaderAnimated.size())
                m_bShaderAnimated[resourceIndex] = true;
        }
    }
}

// Answers from the last UpdateShaderAnimatedFlags; an index outside that table asserts and gives
// false.
bool AnimList::IsShaderAnimated(u32 shaderIndex) const
{
    const u32 index = shaderIndex;
    dbAssert(index < m_bShaderAnimated.size());
    return index < m_bShaderAnimated.size() && m_bShaderAnimated[index];
}

// A named node finds each bone's track by bone name, an unnamed one takes the track of the same
// index, so bone 3 plays track 3. If the bone counts differ, the mappings stay as they were.
void AnimList::BindBones(AnimListNode& node)
{
    const Skeleton* skeleton = m_RenderModel.GetSkeleton();
    if (!skeleton)
        return;
    dbAssert(node.GetAnim().IsValid());
    dbAssert(m_RenderModel.GetSkeleton()->GetBoneCount() == node.GetBoneMappingCount());
    if (!node.GetAnim().IsValid() || skeleton->GetBoneCount() != node.GetBoneMappingCount())
        return;
    const Anim* anim = node.GetAnim().Get();
    for (u32 i = 0; i < skeleton->GetBoneCount(); ++i)
        node.SetBoneMapping(i, node.HasName() ? anim->FindBone(skeleton->GetBone(i).GetName()) : i);
}

// Cameras are matched by name whether or not the node is named.
void AnimList::BindCameras(AnimListNode& node)
{
    dbAssert(node.GetAnim().IsValid());
    dbAssert(m_RenderModel.GetCameraCount() == node.GetCameraMappingCount());
    if (!node.GetAnim().IsValid() || m_RenderModel.GetCameraCount() != node.GetCameraMappingCount())
        return;
    const Anim* anim = node.GetAnim().Get();
    for (u32 i = 0; i < m_RenderModel.GetCameraCount(); ++i)
        node.SetCameraMapping(i, anim->FindCamera(m_RenderModel.GetCamera(i).name));
}

// Runs the other way round from bones and cameras: it goes through the animation's streams and
// looks up the model's shader or mesh for each. Streams of other types keep the mapping they had.
void AnimList::BindControls(AnimListNode& node)
{
    dbAssert(node.GetAnim().IsValid());
    if (!node.GetAnim().IsValid())
        return;
    const Anim* anim = node.GetAnim().Get();
    dbAssert(node.GetNumControlMappings() == node.GetAnim().Get()->GetControlStreamCount());
    if (node.GetNumControlMappings() != anim->GetControlStreamCount())
    {
        dbFatal("%s: Animation %s has mismatching control counts (node = %d, anim = %d)!",
                TextOf(m_RenderModel.GetName()), TextOf(ra::GetNameString(anim->GetName())),
                int(node.GetNumControlMappings()), int(anim->GetControlStreamCount()));
        return;
    }
    const ra::MeshGroup* group = m_RenderModel.GetMeshGroup();
    for (u32 c = 0; c < anim->GetControlStreamCount(); ++c)
    {
        const u32 type = anim->GetControlInfo(c).type;
        // The cast turns a lookup result of -1 into 0xFFFFFFFF, the same value a model without a
        // mesh group gets, and UpdateShaderAnimatedFlags skips such streams.
        if (type == Anim::Control_Shader)
            node.SetControlMapping(c, group ? u32(group->FindShader(anim->GetControlName(c))) : 0xFFFFFFFF);
        else if (type == Anim::Control_Mesh)
            node.SetControlMapping(c, group ? u32(group->FindMesh(anim->GetControlName(c))) : 0xFFFFFFFF);
    }
}
