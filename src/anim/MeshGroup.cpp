/*
 * Stores mesh entries with the shaders and polygon totals gathered from them, then draws them in a
 * given pose and builds their shadow caster tree. A caller sizes the entry list first, then fills
 * each slot, since the setters reject an index past the end. The skeleton has to be set before an
 * entry that follows bones is drawn, because BoneMatrix reads the bones from it. Drawing and the
 * caster tree both walk the entries by index, and that order ties an entry to its visibility in
 * the pose and to its caster.
 */
#include "anim/MeshGroup.h"

#include "anim/AnimPose.h"
#include "core/Debug.h"
#include "core/Profile.h"
#include "model/Shader.h"
#include "model/Skeleton.h"
#include "renderer/Interface.h"

namespace ra
{
MeshGroup::~MeshGroup()
{
    // Shader references go before mesh references, the same order in which the members would be
    // destroyed.
    m_cShaders.clear();
    m_cMeshes.clear();
}

bool MeshGroup::CheckMesh(u32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < m_cMeshes.size());
    // This comparison also rejects InvalidIndex, as 0xFFFFFFFF is never below the size. Callers
    // rely on the result where the assertions do not stop the program.
    return index < m_cMeshes.size();
}

bool MeshGroup::CheckShader(u32 shaderIndex) const
{
    dbAssert(shaderIndex != InvalidIndex);
    dbAssert(shaderIndex < m_cShaders.size());
    return shaderIndex < m_cShaders.size();
}

void MeshGroup::SetMeshCount(u32 count)
{
    // Entries below the new count are kept. Growing can move the entries, so references from
    // GetMesh or GetMeshName must not be held across this call. Shrinking leaves the shader list,
    // polygon totals and skinned flag as they are.
    m_cMeshes.resize(count);
}

void MeshGroup::SetMesh(u32 index, const Inventory::Ref<Mesh>& meshRef)
{
    dbAssert(index < m_cMeshes.size());
    dbAssert(meshRef.IsValid());
    if (index >= m_cMeshes.size() || !meshRef.IsValid())
        return;
    m_cMeshes[index].mesh = meshRef;
    const Mesh* mesh = meshRef.Get();
    m_polyCounts[Mesh::Poly_High] += mesh->GetPolyCount(Mesh::Poly_High);
    m_polyCounts[0] += mesh->GetPolyCount(0);
    RegisterMeshShaders(index);
    // This only marks the group. Display treats an entry as skinned when its own transform list is
    // filled, which takes SetMeshSkinnedTransformCount and SetMeshSkinnedTransform.
    if (mesh->GetSkinnedTransformCount() > 0)
        m_skinned = true;
}

void MeshGroup::RegisterMeshShaders(u32 meshIndex)
{
    dbAssert(meshIndex != InvalidIndex);
    dbAssert(meshIndex < m_cMeshes.size());
    if (meshIndex >= m_cMeshes.size() || !m_cMeshes[meshIndex].mesh.IsValid())
        return;
    const MeshEntry& entry = m_cMeshes[meshIndex];
    const Mesh* mesh = entry.mesh.Get();
    for (u32 s = 0; s < mesh->GetShaderCount(); ++s)
    {
        const Inventory::Ref<Shader>& shaderRef = mesh->GetShader(s);
        dbAssert(shaderRef.IsValid());
        // The bone name is read at this moment, so it has to be in place before SetMesh for a
        // shader used only on bones to keep flag 0.
        if (shaderRef.IsValid())
            AddShader(shaderRef, entry.boneName == ra::Name::INVALID ? 1 : 0);
    }
}

void MeshGroup::AddShader(const Inventory::Ref<Shader>& shader, u8 flag)
{
    for (ShaderEntry& entry : m_cShaders)
        if (entry.shader == shader)
        {
            // One shader used by a mesh on a bone (0) and by a mesh without one (1) ends as a
            // single entry with flag 1, whichever came first.
            if (flag)
                entry.flag = 1;
            return;
        }
    m_cShaders.push_back(ShaderEntry{shader, flag});
}

Inventory::Ref<Mesh>& MeshGroup::GetMesh(u32 index)
{
    static Inventory::Ref<Mesh> s_none;
    if (!CheckMesh(index))
    {
        // The fallback is shared and handed out as writable, so it is emptied each time in case an
        // earlier caller assigned to it.
        s_none.Reset();
        return s_none;
    }
    return m_cMeshes[index].mesh;
}

const Inventory::Ref<Mesh>& MeshGroup::GetMesh(u32 index) const
{
    return const_cast<MeshGroup*>(this)->GetMesh(index);
}

void MeshGroup::SetMeshName(u32 index, const ra::Name& name)
{
    dbAssert(name != ra::Name::INVALID);
    if (CheckMesh(index))
        m_cMeshes[index].name = name;
}

const ra::Name& MeshGroup::GetMeshName(u32 index) const
{
    return CheckMesh(index) ? m_cMeshes[index].name : ra::Name::INVALID;
}

void MeshGroup::SetMeshBoneName(u32 index, const ra::Name& name)
{
    if (CheckMesh(index))
        m_cMeshes[index].boneName = name;
}

const ra::Name& MeshGroup::GetMeshBoneName(u32 index) const
{
    return CheckMesh(index) ? m_cMeshes[index].boneName : ra::Name::INVALID;
}

void MeshGroup::SetMeshBoneIndex(u32 index, s32 boneIndex)
{
    if (CheckMesh(index))
        m_cMeshes[index].boneIndex = boneIndex;
}

s32 MeshGroup::GetMeshBoneIndex(u32 index) const
{
    return CheckMesh(index) ? m_cMeshes[index].boneIndex : -1;
}

void MeshGroup::SetMeshSkinnedTransformCount(u32 meshIndex, u32 count)
{
    // Pairs already filled survive a resize. New ones are {0, 0}, which Display takes as bone 0 in
    // palette slot 0, so each should be set before drawing. A count of 0 makes the entry rigid
    // again.
    if (CheckMesh(meshIndex))
        m_cMeshes[meshIndex].skinnedTransforms.resize(count, {0, 0});
}

u32 MeshGroup::GetMeshSkinnedTransformCount(u32 meshIndex) const
{
    return CheckMesh(meshIndex) ? u32(m_cMeshes[meshIndex].skinnedTransforms.size()) : 0;
}

void MeshGroup::SetMeshSkinnedTransform(u32 meshIndex, u32 index, u32 paletteSlot, u32 boneIndex)
{
    if (!CheckMesh(meshIndex))
        return;
    dbAssert(index < m_cMeshes[meshIndex].skinnedTransforms.size());
    if (index < m_cMeshes[meshIndex].skinnedTransforms.size())
        m_cMeshes[meshIndex].skinnedTransforms[index] = {paletteSlot, boneIndex};
}

s32 MeshGroup::FindMesh(const ra::Name& name) const
{
    for (u32 i = 0; i < m_cMeshes.size(); ++i)
        if (m_cMeshes[i].name == name)
            return s32(i);
    return -1;
}

Inventory::Ref<Shader>& MeshGroup::GetShader(u32 shaderIndex)
{
    static Inventory::Ref<Shader> s_none;
    if (!CheckShader(shaderIndex))
    {
        s_none.Reset();
        return s_none;
    }
    return m_cShaders[shaderIndex].shader;
}

const Inventory::Ref<Shader>& MeshGroup::GetShader(u32 shaderIndex) const
{
    return const_cast<MeshGroup*>(this)->GetShader(shaderIndex);
}

u8 MeshGroup::GetShaderFlag(u32 shaderIndex) const
{
    return CheckShader(shaderIndex) ? m_cShaders[shaderIndex].flag : 0;
}

s32 MeshGroup::FindShader(const ra::Name& name) const
{
    // Entries with an invalid reference are skipped, as their name cannot be read.
    for (u32 i = 0; i < m_cShaders.size(); ++i)
        if (m_cShaders[i].shader.IsValid() && m_cShaders[i].shader.Get()->GetName() == name)
            return s32(i);
    return -1;
}

u32 MeshGroup::GetPolyCount(u32 polyLevel) const
{
    dbAssert(polyLevel < Mesh::Poly_Count);
    return polyLevel < Mesh::Poly_Count ? m_polyCounts[polyLevel] : 0;
}

void MeshGroup::SetBoundVolume(const BoundVolume& boundVolume)
{
    dbAssert(boundVolume.IsValid());
    // The volume is stored even if the assertion fails, and GetBoundVolume likewise returns
    // whatever is held.
    m_bv = boundVolume;
}

const BoundVolume& MeshGroup::GetBoundVolume() const
{
    dbAssert(m_bv.IsValid());
    return m_bv;
}
void MeshGroup::Display(const AnimPose& pose, u32 polyLevel, const Math::Matrix43f* transform,
                        Texture* fowTexture, f32 fowWidth, f32 fowHeight, bool skipDraw) const
{
    PROFILE_SCOPE("ra::MeshGroup::Display");
    constexpr u32 ViewMatrix = 1;
    constexpr u32 FirstPaletteMatrix = 2;
    ShadowManager* shadows = ShadowManager::i();
    if (shadows)
        shadows->ResetCurrentSCChild();
    const Math::Matrix4f scale = Math::Matrix4f::MakeScale(m_scale);
    // The caster-child counter advances with every entry, hidden ones too, so it is i inside.
    for (u32 i = 0; i < m_cMeshes.size(); ++i, shadows ? shadows->NextSCChild() : void())
    {
        const MeshEntry& entry = m_cMeshes[i];
        if (!pose.IsVisible(i))
            continue;
        sp::Interface::PushMatrix(ViewMatrix);
        if (entry.skinnedTransforms.empty() && entry.boneIndex == -1)
            sp::Interface::MultMatrix(ViewMatrix, scale);
        else if (entry.skinnedTransforms.empty())
        {
            // A negative index other than -1 also lands here. Cast to u32 it becomes huge,
            // BoneMatrix refuses it, and the entry is drawn with neither bone matrix nor scale.
            dbAssert(m_pSkeleton);
            Math::Matrix4f m;
            if (BoneMatrix(pose, u32(entry.boneIndex), m))
                sp::Interface::MultMatrix(ViewMatrix, m * scale);
        }
        else
        {
            dbAssert(m_pSkeleton);
            Math::Matrix4f view;
            // Palette matrices are set outright, not multiplied onto the view, so the current view
            // is fetched and built into each one.
            sp::Interface::GetMatrix(ViewMatrix, view);
            for (const auto& [slot, bone] : entry.skinnedTransforms)
            {
                Math::Matrix4f m;
                // Palette slots start after the view matrix: slot 3 is written to matrix 5. If the
                // bone is refused, the slot keeps its previous matrix.
                if (BoneMatrix(pose, bone, m))
                    sp::Interface::SetMatrix(slot + FirstPaletteMatrix, m * scale * view);
            }
        }
        // Runs before the skipDraw test, so a pass that draws nothing still updates the shadows of
        // visible entries.
        if (shadows)
            shadows->UpdateShadow(transform);
        if (!skipDraw && entry.mesh.IsValid())
            entry.mesh.Get()->Display(polyLevel, transform, fowTexture, fowWidth, fowHeight);
        sp::Interface::PopMatrix(ViewMatrix);
    }
}

ShadowManager::SCNode* MeshGroup::BuildShadowCasterTree(ShadowCasterOwner* owner) const
{
    PROFILE_SCOPE("ra::MeshGroup::BuildShadowCasterTree");
    dbAssert(ra::ShadowManager::i());
    if (!ShadowManager::i())
        return nullptr;
    auto* pParentNode = new ShadowManager::SCNode(ShadowManager::SCNode::SCNODE_PARENT);
    dbAssert(pParentNode);
    // Children are added in entry order because Display steps through the casters in that same
    // order. A group without meshes yields a parent with no children.
    for (u32 k = 0; k < m_cMeshes.size(); ++k)
        AddShadowCasterNode(owner, pParentNode, k);
    return pParentNode;
}

void MeshGroup::AddShadowCasterNode(ShadowCasterOwner* owner, ShadowManager::SCNode* pTree,
                                    u32 meshIndex) const
{
    dbAssert(pTree->type == ra::ShadowManager::SCNode::SCNODE_PARENT);
    ShadowManager* shadows = ShadowManager::i();
    if (!shadows || pTree->type != ShadowManager::SCNode::SCNODE_PARENT || !CheckMesh(meshIndex))
        return;
    // The caster is obtained before the node is allocated, so a null result leaves nothing to
    // free.
    ShadowCasterInfo* caster = shadows->AddShadowCaster(owner, meshIndex);
    if (!caster)
        return;
    auto* pNode = new ShadowManager::SCNode(ShadowManager::SCNode::SCNODE_CHILD);
    dbAssert(pNode);
    pNode->shadow = caster;
    const Mesh* mesh = m_cMeshes[meshIndex].mesh.Get();
    const bool hasShadowData = mesh && !mesh->GetShadowVertices().empty() &&
                               !mesh->GetShadowFaces().empty() && !mesh->GetShadowEdges().empty();
    // A missing mesh, or one lacking shadow vertices, faces or edges, still gets its child, only
    // with KIND_NONE. Leaving the child out would shift later entries onto the wrong caster.
    caster->kind = hasShadowData ? ShadowCasterInfo::KIND_STENCIL_VOLUME : ShadowCasterInfo::KIND_NONE;
    pTree->children.push_back(pNode);
}

bool MeshGroup::BoneMatrix(const AnimPose& pose, u32 index, Math::Matrix4f& out) const
{
    dbAssert(index < pose.GetBoneCount());
    dbAssert(m_pSkeleton && index < m_pSkeleton->GetBoneCount());
    // The index must fit both the pose and the skeleton, whose bone counts may differ. On false,
    // out is left untouched, so callers must not use it.
    if (!m_pSkeleton || index >= pose.GetBoneCount() || index >= m_pSkeleton->GetBoneCount())
        return false;
    out =
        Matrix43ToMatrix44(m_pSkeleton->GetBone(index).GetInverseRefTransform() * pose.GetBoneMatrix(index));
    return true;
}
} // namespace ra
