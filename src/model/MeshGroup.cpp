/*
 * Holds the meshes of a group with the bone data of each, and gathers totals from them: polygon
 * counts, a list of distinct shaders and whether a mesh is skinned. SetMesh does the gathering,
 * through RegisterMeshShaders and AddShader, and it reads the mesh as it is at that moment. The
 * order is therefore SetMeshCount, then SetMeshBoneName, then SetMesh with a mesh that is already
 * filled. Lookups by name return an index, or -1 when nothing matches.
 */
#include "model/MeshGroup.h"

#include "core/Debug.h"

namespace ra
{
MeshGroup::~MeshGroup()
{
    m_cShaders.clear();
    m_cMeshes.clear();
}

bool MeshGroup::CheckMesh(u32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < m_cMeshes.size());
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
    m_cMeshes.resize(count);
}

// The mesh needs its polygon counts, shaders and skinned transforms before it is passed in,
// because later changes to it do not reach the group's totals.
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
    // Reads the mesh back from its slot, so the slot has to be assigned first.
    RegisterMeshShaders(index);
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
        // The flag is 1 for a mesh without a bone name and 0 for one attached to a bone. A bone
        // name set after this point no longer affects it.
        if (shaderRef.IsValid())
            AddShader(shaderRef, entry.boneName == ra::Name::INVALID ? 1 : 0);
    }
}

// Keeps one entry per shader, and a flag of 1 wins whatever the order: a shader added with 0 and
// then 1, or with 1 and then 0, ends as a single entry with flag 1.
void MeshGroup::AddShader(const Inventory::Ref<Shader>& shader, u8 flag)
{
    for (ShaderEntry& entry : m_cShaders)
        if (entry.shader == shader)
        {
            if (flag)
                entry.flag = 1;
            return;
        }
    m_cShaders.push_back(ShaderEntry{shader, flag});
}

// Assigning through the returned reference changes the slot but skips the counts and the shader
// list that SetMesh updates. A bad index gives a shared empty Ref, cleared each time in case a
// caller wrote to it.
Inventory::Ref<Mesh>& MeshGroup::GetMesh(u32 index)
{
    static Inventory::Ref<Mesh> s_none;
    if (!CheckMesh(index))
    {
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

// The index is signed so that -1 can stand for a bad mesh index.
s32 MeshGroup::GetMeshBoneIndex(u32 index) const
{
    return CheckMesh(index) ? m_cMeshes[index].boneIndex : -1;
}

// Entries below the new count keep their values and added ones start as {0, 0}.
void MeshGroup::SetMeshSkinnedTransformCount(u32 meshIndex, u32 count)
{
    if (CheckMesh(meshIndex))
        m_cMeshes[meshIndex].skinnedTransforms.resize(count, {0, 0});
}

u32 MeshGroup::GetMeshSkinnedTransformCount(u32 meshIndex) const
{
    return CheckMesh(meshIndex) ? u32(m_cMeshes[meshIndex].skinnedTransforms.size()) : 0;
}

// The index is the position in this mesh's list, not the palette slot; the slot is stored in the
// entry together with its bone.
void MeshGroup::SetMeshSkinnedTransform(u32 meshIndex, u32 index, u32 paletteSlot, u32 boneIndex)
{
    if (!CheckMesh(meshIndex))
        return;
    dbAssert(index < m_cMeshes[meshIndex].skinnedTransforms.size());
    if (index < m_cMeshes[meshIndex].skinnedTransforms.size())
        m_cMeshes[meshIndex].skinnedTransforms[index] = {paletteSlot, boneIndex};
}

// With duplicate names the lowest index wins. Check for -1 before passing the result on, as the
// other methods take an unsigned index.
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

// Shaders carry their name as text, so each is turned into a key before comparing. FindName is
// used rather than MakeName so that a search never adds names to the dictionary. A shader without
// a resource, data or name is passed over.
s32 MeshGroup::FindShader(const ra::Name& name) const
{
    for (u32 i = 0; i < m_cShaders.size(); ++i)
    {
        const Inv::Resource* resource = m_cShaders[i].shader.GetResource();
        const Inv::NamedResource* shader = resource ? resource->GetData() : nullptr;
        ra::Name shaderName;
        if (shader && shader->GetName() && ra::FindName(shader->GetName(), shaderName) && shaderName == name)
            return s32(i);
    }
    return -1;
}

// Returns the sum gathered by SetMesh, without visiting the meshes.
u32 MeshGroup::GetPolyCount(u32 polyLevel) const
{
    dbAssert(polyLevel < Mesh::Poly_Count);
    return polyLevel < Mesh::Poly_Count ? m_polyCounts[polyLevel] : 0;
}

void MeshGroup::SetBoundVolume(const BoundVolume& boundVolume)
{
    dbAssert(boundVolume.IsValid());
    m_bv = boundVolume;
}

const BoundVolume& MeshGroup::GetBoundVolume() const
{
    dbAssert(m_bv.IsValid());
    return m_bv;
}
} // namespace ra
