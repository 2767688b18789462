#pragma once
// The geometry of one render model: its mesh entries (a shared mesh and how this model attaches it:
// rigidly, rigidly to one bone, or skinned to several bones), the shaders those meshes use, the
// model's bound volume and summed polygon counts. It draws a posed model.
#include "anim/ShadowManager.h"
#include "core/Inventory.h"
#include "math/Matrix4f.h"
#include "math/Vector3f.h"
#include "model/BoundVolume.h"
#include "model/Mesh.h"

#include <utility>
#include <vector>

class AnimPose;
class Skeleton;
class Shader;
class Texture;

namespace ra
{
class MeshGroup
{
public:
    static constexpr u32 InvalidIndex = 0xFFFFFFFF;

    struct MeshEntry
    {
        Inventory::Ref<Mesh> mesh;
        ra::Name name;
        ra::Name boneName;
        s32 boneIndex = -1;
        // (palette slot, bone index); empty for rigid meshes.
        std::vector<std::pair<u32, u32>> skinnedTransforms;
    };

    struct ShaderEntry
    {
        Inventory::Ref<Shader> shader;
        // Set when a mesh entry using the shader follows no bone.
        u8 flag = 0;
    };

    MeshGroup() = default;
    ~MeshGroup();
    MeshGroup(const MeshGroup&) = delete;
    MeshGroup& operator=(const MeshGroup&) = delete;

    // Not owned: the model's skeleton.
    void SetSkeleton(const Skeleton* skeleton) { m_pSkeleton = skeleton; }
    const Skeleton* GetSkeleton() const { return m_pSkeleton; }
    bool IsSkinned() const { return m_skinned; }

    void SetMeshCount(u32 count);
    u32 GetMeshCount() const { return u32(m_cMeshes.size()); }
    // Adds the mesh's polygon counts (also when it overwrites an entry) and registers its shaders.
    void SetMesh(u32 index, const Inventory::Ref<Mesh>& meshRef);
    void RegisterMeshShaders(u32 meshIndex);
    // Adds a shader not yet listed (by identity); a set flag is never cleared.
    void AddShader(const Inventory::Ref<Shader>& shader, u8 flag);
    Inventory::Ref<Mesh>& GetMesh(u32 index);
    const Inventory::Ref<Mesh>& GetMesh(u32 index) const;

    void SetMeshName(u32 index, const ra::Name& name);
    const ra::Name& GetMeshName(u32 index) const;
    void SetMeshBoneName(u32 index, const ra::Name& name);
    const ra::Name& GetMeshBoneName(u32 index) const;
    void SetMeshBoneIndex(u32 index, s32 boneIndex);
    s32 GetMeshBoneIndex(u32 index) const;
    void SetMeshSkinnedTransformCount(u32 meshIndex, u32 count);
    u32 GetMeshSkinnedTransformCount(u32 meshIndex) const;
    void SetMeshSkinnedTransform(u32 meshIndex, u32 index, u32 paletteSlot, u32 boneIndex);
    // The first entry of that name, or -1.
    s32 FindMesh(const ra::Name& name) const;

    u32 GetShaderCount() const { return u32(m_cShaders.size()); }
    Inventory::Ref<Shader>& GetShader(u32 shaderIndex);
    const Inventory::Ref<Shader>& GetShader(u32 shaderIndex) const;
    u8 GetShaderFlag(u32 shaderIndex) const;
    // The first shader whose own name matches, or -1.
    s32 FindShader(const ra::Name& name) const;

    u32 GetPolyCount(u32 polyLevel) const;
    void SetBoundVolume(const BoundVolume& boundVolume);
    const BoundVolume& GetBoundVolume() const;
    const Math::Vector3f& GetScale() const { return m_scale; }

    // Draws every visible entry with its transform (rigid, on a bone or skinned from the pose);
    // the arguments after polyLevel go to Mesh::Display unchanged.
    void Display(const AnimPose& pose, u32 polyLevel, const Math::Matrix43f* transform, Texture* fowTexture,
                 f32 fowWidth, f32 fowHeight, bool skipDraw) const;

    // The owner's caster tree: a parent node with one child per mesh entry, each child holding a
    // caster registered with the shadow manager (which must exist). The owner frees the tree.
    ShadowManager::SCNode* BuildShadowCasterTree(ShadowCasterOwner* owner) const;
    void AddShadowCasterNode(ShadowCasterOwner* owner, ShadowManager::SCNode* pTree, u32 meshIndex) const;

private:
    bool CheckMesh(u32 index) const;
    // The inverse reference transform of the bone times the pose's matrix of it, widened.
    bool BoneMatrix(const AnimPose& pose, u32 index, Math::Matrix4f& out) const;
    bool CheckShader(u32 shaderIndex) const;

    const Skeleton* m_pSkeleton = nullptr;
    bool m_skinned = false;
    u32 m_polyCounts[Mesh::Poly_Count] = {0, 0};
    std::vector<MeshEntry> m_cMeshes;
    std::vector<ShaderEntry> m_cShaders;
    BoundVolume m_bv;
    Math::Vector3f m_scale = Math::Vector3f(1.0f, 1.0f, 1.0f);
};
} // namespace ra
