#pragma once
// The evaluated state of one render model at one moment: a model-space matrix per bone, a camera
// per model camera, the animated values of every shader channel, a visibility value per mesh entry,
// and the event updates (effects, sounds) that follow bones.
#include "math/Camera.h"
#include "math/Matrix43f.h"
#include "model/AnimPools.h"

#include <array>
#include <list>

class AnimListNode;
class RenderModel;

class AnimPose
{
public:
    // Six channel records of five floats (value, u offset, v offset, u scale, v scale).
    static constexpr u32 ShaderChannelCount = 6;
    static constexpr u32 ShaderValueCount = ShaderChannelCount * 5;
    using ShaderValues = std::array<f32, ShaderValueCount>;

    struct BoneRecord
    {
        Math::Matrix43f matrix = Math::Matrix43f::Identity();
        u8 set = 0;
    };

    // Something attached to a bone that is told where the bone is; returning false asks the pose
    // to delete it.
    class EventUpdate
    {
    public:
        virtual ~EventUpdate() = default;
        virtual bool Update(const Math::Matrix43f& parent) = 0;
    };

    struct EventEntry
    {
        u32 parentIndex;
        EventUpdate* update;
    };
    using EventList = std::list<EventEntry, ra::PoolAllocator<EventEntry, ra::AnimDynamicPool>>;

    // The model's reference pose.
    explicit AnimPose(const RenderModel& model);
    // Event updates are never copied.
    AnimPose(const AnimPose& other);
    AnimPose& operator=(const AnimPose& other);
    ~AnimPose();

    const RenderModel& GetRenderModel() const { return m_RenderModel; }

    void BuildReferencePose();

    u32 GetBoneCount() const { return u32(m_boneMatrices.size()); }
    void SetBoneMatrix(u32 index, const Math::Matrix43f& matrix);
    const Math::Matrix43f& GetBoneMatrix(u32 index) const;
    bool IsBoneMatrixSet(u32 index) const;

    u32 GetCameraCount() const { return u32(m_cameras.size()); }
    ::Camera& GetCamera(u32 index);
    const ::Camera& GetCamera(u32 index) const;

    u32 GetShaderCount() const { return u32(m_shaderValues.size()); }
    void SetShaderValues(u32 shaderIndex, const f32 values[ShaderValueCount]);
    const ShaderValues& GetShaderValues(u32 shaderIndex) const;
    static const ShaderValues& DefaultShaderValues();

    u32 GetMeshCount() const { return u32(m_visibilityValues.size()); }
    bool IsVisible(u32 meshIndex) const;
    void SetVisible(u32 meshIndex, bool visible);
    f32 GetVisibility(u32 meshIndex) const;
    // Every mesh hidden, then each mesh-visibility control track of the node's animation adds its
    // value at `time` to the mesh it is bound to.
    void ComputeVisibility(const AnimListNode& node, f32 time);

    // Pushes the animated shader values into the model's shaders that some animation drives.
    void ApplyShaderAnimation() const;

    // The pose takes the update; the parent must be a bone of the model (none without a skeleton).
    EventList::iterator AddEventUpdate(u32 parentIndex, EventUpdate* pUpdate);
    void RemoveEventUpdate(EventUpdate* pUpdate);
    u32 GetEventUpdateCount() const { return u32(m_eventUpdates.size()); }
    void NotifyEventsOfPosition();

    void DebugDrawBones() const;

private:
    // The animation runtime's blender writes the arrays directly, frame after frame.
    friend class PlayBlender;

    void DeleteEventUpdates();

    const RenderModel& m_RenderModel;
    ra::AnimDynamicVector<BoneRecord> m_boneMatrices;
    ra::AnimDynamicVector<::Camera> m_cameras;
    ra::AnimDynamicVector<ShaderValues> m_shaderValues;
    ra::AnimDynamicVector<f32> m_visibilityValues;
    EventList m_eventUpdates;
};
