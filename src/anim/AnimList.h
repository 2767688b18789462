#pragma once
// A model's playable animations. Each node references one animation and holds the tables that
// translate its tracks to this model (bone track per skeleton bone, camera track per model camera,
// shader or mesh per control track), built once when the node is added. The list also keeps one
// flag per shader of the model telling whether any animation drives it.
#include "core/Inventory.h"
#include "math/Vector3f.h"
#include "model/Anim.h"
#include "model/AnimPools.h"

#include <vector>

class RenderModel;

class AnimListNode
{
public:
    RA_POOL_OPERATORS(ra::AnimStaticPool)

    // The tables are filled with 0; the node starts unnamed and without bounds.
    AnimListNode(u32 boneCount, u32 cameraCount, u32 controlCount);
    AnimListNode(const AnimListNode&) = delete;
    AnimListNode& operator=(const AnimListNode&) = delete;

    const Inventory::Ref<Anim>& GetAnim() const;
    void SetAnim(const Inventory::Ref<Anim>& anim) { m_AnimRef = anim; }
    // Null leaves the node unnamed.
    void SetName(const char* name);
    // Null when unnamed.
    const char* GetName() const;
    bool HasName() const { return m_name != ra::Name::INVALID; }

    u32 GetBoneMappingCount() const { return u32(m_BoneMappings.size()); }
    void SetBoneMapping(u32 boneIndex, u32 track);
    u32 GetBoneMapping(u32 boneIndex) const;
    u32 GetCameraMappingCount() const { return u32(m_CameraMappings.size()); }
    void SetCameraMapping(u32 cameraIndex, u32 track);
    // 0xFFFFFFFF past the end.
    u32 GetCameraMapping(u32 cameraIndex) const;
    u32 GetNumControlMappings() const { return u32(m_ControlMappings.size()); }
    void SetControlMapping(u32 streamIndex, u32 target);
    u32 GetControlMapping(u32 streamIndex) const;

    void SetBounds(const Math::Vector3f& min, const Math::Vector3f& max);
    bool HasBounds() const { return m_hasBounds != 0; }
    const Math::Vector3f& GetBoundsMin() const { return m_boundsMin; }
    const Math::Vector3f& GetBoundsMax() const { return m_boundsMax; }

    // The box of everything the animation shows over its frames, played by the animation runtime.
    static void ComputeBounds(const RenderModel& model, AnimListNode& node);

private:
    Inventory::Ref<Anim> m_AnimRef;
    ra::Name m_name;
    ra::AnimStaticVector<u32> m_BoneMappings;
    ra::AnimStaticVector<u32> m_CameraMappings;
    ra::AnimStaticVector<u32> m_ControlMappings;
    u8 m_hasBounds = 0;
    Math::Vector3f m_boundsMin = Math::Vector3f(0.0f, 0.0f, 0.0f);
    Math::Vector3f m_boundsMax = Math::Vector3f(0.0f, 0.0f, 0.0f);
};

class AnimList
{
public:
    static constexpr u32 InvalidIndex = 0xFFFFFFFF;

    explicit AnimList(RenderModel& model);
    virtual ~AnimList();
    AnimList(const AnimList&) = delete;
    AnimList& operator=(const AnimList&) = delete;

    void Clear();
    u32 GetAnimCount() const { return u32(m_pAnimNodes.size()); }
    AnimListNode& GetAnimNode(s32 index);
    const AnimListNode& GetAnimNode(s32 index) const;
    const Inventory::Ref<Anim>& GetAnim(s32 index) const;
    // The first node whose animation has that name, or -1.
    s32 FindAnim(const ra::Name& name) const;
    u32 GetNamedNodeCount() const;

    // Binds the node to the model and takes it; bounds are computed when asked and still missing.
    // The shader flags are not refreshed here.
    u32 AddAnimNode(AnimListNode* pAnimNode, bool computeBounds);
    // A new empty animation with a bone track per skeleton bone, registered in the Inventory, and
    // an unbound node referencing it; the node's index.
    u32 CreateAnim(const char* animName, const char* nodeName);
    void RemoveAnimNode(u32 index);

    void UpdateShaderAnimatedFlags();
    bool IsShaderAnimated(u32 shaderIndex) const;

    void BindBones(AnimListNode& node);
    void BindCameras(AnimListNode& node);
    void BindControls(AnimListNode& node);

protected:
    RenderModel& m_RenderModel;

private:
    std::vector<AnimListNode*> m_pAnimNodes;
    std::vector<bool> m_bShaderAnimated;
};

// The list of models built by the exporter or read from generic files, with the version of the
// animation data it was read from.
class AnimListGeneric : public AnimList
{
public:
    explicit AnimListGeneric(RenderModel& model) : AnimList(model) {}
    void SetVersion(u32 version) { m_version = version; }
    u32 GetVersion() const { return m_version; }

private:
    u32 m_version = 1;
};
