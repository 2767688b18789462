#pragma once
// The model resource: the one object the exporter fills from a scene, the model files save and load
// and the animation runtime instantiates. It owns its mesh group, skeleton, animation list, the
// runtime's motion list and action-tree lists, a reference pose, and its markers and cameras.
//
// Marker indices: the model's own markers come first, the skeleton's bones follow, bone b having
// marker index (own marker count + b).
#include "anim/Action.h"
#include "anim/Clause.h"
#include "anim/Condition.h"
#include "anim/EventList.h"
#include "anim/Modifier.h"
#include "core/Inventory.h"
#include "core/ScopedPtr.h"
#include "math/Matrix43f.h"
#include "math/Quatf.h"
#include "model/Name.h"

#include <algorithm>
#include <string>
#include <vector>

class AnimList;
class MotionList;
class AnimPose;
class BoundVolume;
class Skeleton;
class Texture;
namespace ra
{
class MeshGroup;
}

class RenderModel : public Inv::NamedResource
{
public:
    static constexpr u32 InvalidIndex = 0xFFFFFFFF;

    struct Marker
    {
        ra::Name name;
        // Relative to the parent bone; model space without one.
        Math::Matrix43f transform = Math::Matrix43f::Identity();
        ra::Name parentName;
        // Derived from the parent name whenever a skeleton is present.
        u32 parentIndex = InvalidIndex;
    };

    struct Camera
    {
        ra::Name name;
        Math::Vector3f position = Math::Vector3f(0.0f, 0.0f, 0.0f);
        // Carried by version 2 camera chunks only; nothing here interprets it.
        Math::Vector3f second = Math::Vector3f(0.0f, 0.0f, 0.0f);
        Math::Quatf orientation = Math::Quatf(0.0f, 0.0f, 0.0f, 1.0f);
        f32 fov = 60.0f * 0.017453292f;
        f32 nearPlane = 0.1f;
        f32 farPlane = 1000.0f;
    };

    RenderModel();
    ~RenderModel() override;

    // Takes ownership and copies the group's footprint and box; the volume must be valid.
    void SetMeshGroup(ra::MeshGroup* pMeshGroup);
    void SetAnimList(AnimList* pAnimList);
    // Takes ownership and re-resolves every own marker's parent bone.
    void SetSkeleton(Skeleton* pSkeleton);
    ra::MeshGroup* GetMeshGroup() { return m_pMeshGroup.get(); }
    const ra::MeshGroup* GetMeshGroup() const { return m_pMeshGroup.get(); }
    Skeleton* GetSkeleton() { return m_pSkeleton.get(); }
    const Skeleton* GetSkeleton() const { return m_pSkeleton.get(); }
    AnimList* GetAnimList() const;
    bool HasAnimList() const { return m_pAnimList.get() != nullptr; }
    const BoundVolume& GetBoundVolume() const;
    const AnimPose& GetRefPose() const;
    bool HasRefPose() const { return m_pRefPose.get() != nullptr; }

    // Footprint (half extent x, half extent z, centre x, centre z) and the box (centre, half
    // extents, three axes) copied from the mesh group's volume.
    const f32* GetFootprint() const { return m_footprint; }
    const f32* GetBox() const { return m_box; }
    // Replaced by what the event-blueprint files store.
    void SetFootprint(const f32 footprint[4]) { std::copy(footprint, footprint + 4, m_footprint); }
    void SetBox(const f32 box[15]) { std::copy(box, box + 15, m_box); }
    // Stored with the footprint and written back unchanged; 1 for a new model.
    u32 GetSeuiValue() const { return m_seuiValue; }
    void SetSeuiValue(u32 value) { m_seuiValue = value; }

    // The animation runtime's lists. The model always has them (never null).
    MotionList* GetMotionList() const { return m_pMotionList.get(); }
    ActionTree* GetActionTree() { return &m_actionTree; }
    const ActionTree* GetActionTree() const { return &m_actionTree; }
    ra::ClauseList* GetClauseList() { return &m_clauseList; }
    const ra::ClauseList* GetClauseList() const { return &m_clauseList; }
    ConditionList* GetConditionList() { return &m_conditionList; }
    const ConditionList* GetConditionList() const { return &m_conditionList; }
    EventList* GetEventList() { return &m_eventList; }
    const EventList* GetEventList() const { return &m_eventList; }
    ra::ModifierList* GetModifierList() { return &m_modifierList; }
    const ra::ModifierList* GetModifierList() const { return &m_modifierList; }

    // Markers.
    void SetMarkerCount(u32 count);
    void SetMarker(u32 index, const Marker& marker);
    Marker& GetMarker(u32 index);
    const Marker& GetMarker(u32 index) const;
    u32 GetOwnMarkerCount() const { return u32(m_cMarkers.size()); }
    u32 GetMarkerCount() const;
    ra::Name GetMarkerName(u32 index) const;
    u32 GetMarkerBoneIndex(u32 index) const;
    void GetMarkerLocalTransform(u32 index, Math::Matrix43f& out) const;
    // In the reference pose.
    void GetMarkerTransform(u32 index, Math::Matrix43f& out) const;
    // "root" is bone 0's marker (0 without a skeleton), "random" any marker; both are tested first.
    u32 FindMarker(const ra::Name& name) const;
    // "root", "random", then the own markers' names.
    void GetMarkerNames(std::vector<std::string>& out) const;

    // Cameras.
    void SetCameraCount(u32 count);
    void SetCamera(u32 index, const Camera& camera);
    Camera& GetCamera(u32 index);
    const Camera& GetCamera(u32 index) const;
    u32 GetCameraCount() const { return u32(m_cCameras.size()); }
    u32 FindCamera(const ra::Name& name) const;

    // Builds the reference pose once, with the shaders' animated values at their second colours.
    void CreateRefPose();
    void Display(const AnimPose& pose, u32 polyLevel, const Math::Matrix43f* transform, Texture* fowTexture,
                 f32 fowWidth, f32 fowHeight, bool skipDraw) const;

private:
    bool CheckMarker(u32 index) const;
    bool CheckOwnMarker(u32 index) const;
    bool CheckCamera(u32 index) const;
    u32 ResolveParent(const ra::Name& parentName) const;

    scoped_ptr<ra::MeshGroup> m_pMeshGroup;
    scoped_ptr<Skeleton> m_pSkeleton;
    scoped_ptr<AnimList> m_pAnimList;
    scoped_ptr<MotionList> m_pMotionList;
    scoped_ptr<AnimPose> m_pRefPose;
    std::vector<Marker> m_cMarkers;
    std::vector<Camera> m_cCameras;
    ActionTree m_actionTree;
    ra::ClauseList m_clauseList;
    ConditionList m_conditionList;
    EventList m_eventList;
    ra::ModifierList m_modifierList;
    u32 m_seuiValue = 1;
    f32 m_footprint[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    f32 m_box[15] = {};
};

template <> struct Inventory::ResourceType<RenderModel>
{
    static Inv::ResourceTypeInfo* Info();
};
