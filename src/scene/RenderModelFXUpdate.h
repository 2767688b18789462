#pragma once
// Keeps an effect that an animation event started with its model: every frame the pose hands it its
// bone's matrix, and it places the effect there, optionally against a second point (the model
// itself, one of its markers, or a target), oriented between the two, snapped onto mesh boxes, and
// stretched to the distance. It ends when the effect dies or the effects manager is gone; it never
// stops the effect itself.
#include "anim/AnimPose.h"
#include "fx/FXHandle.h"
#include "math/Matrix43f.h"

class RenderModelInstance;
namespace ra
{
class Event;
}

class RenderModelFXUpdate : public AnimPose::EventUpdate
{
public:
    enum OtherMode : s32
    {
        OTHER_NONE = 0,
        OTHER_SELF = 1,
        OTHER_TARGET = 2,
    };
    enum TransformMode : s32
    {
        TRANSFORM_NONE = 0,
        TRANSFORM_SELF_TO_OTHER = 1,
        TRANSFORM_OTHER_MARKER = 2,
        TRANSFORM_OTHER_TO_SELF = 3,
        TRANSFORM_BETWEEN = 4,
        TRANSFORM_INTERSECT_SELF = 5,
        TRANSFORM_INTERSECT_SELF_AWAY = 6,
        TRANSFORM_INTERSECT_OTHER = 7,
        TRANSFORM_INTERSECT_OTHER_AWAY = 8,
    };

    RenderModelFXUpdate() = default;
    ~RenderModelFXUpdate() override = default;

    // Reads the event's placement parameters once and sets the effect's scale and length.
    virtual void Setup(RenderModelInstance* pInstance, const ra::Event& event, const FXHandle& handle,
                       const Math::Matrix43f& local);
    bool Update(const Math::Matrix43f& parent) override;

    // Where a game supplies its world; this library's model space is the world.
    virtual Math::Matrix43f GetWorldTransform();
    virtual Math::Matrix43f GetTargetWorldTransform();
    virtual RenderModelInstance* GetOtherInstance();
    virtual f32 GetEntitySize();
    virtual f32 GetRadius();
    virtual bool IsVisible();
    virtual Math::Vector3f GetVelocity();

    // The nearest hit, from the origin, of the ray on the instance's mesh boxes placed by world; the
    // far end origin + direction when nothing is hit.
    static Math::Vector3f MeshIntersection(const Math::Vector3f& origin, const Math::Vector3f& direction,
                                           const RenderModelInstance* pInstance,
                                           const Math::Matrix43f& world);
    // World moved to the box centre of the instance's first visible mesh; world itself without one.
    static Math::Matrix43f MoveToFirstVisibleMesh(const RenderModelInstance* pInstance,
                                                  const Math::Matrix43f& world);

    RenderModelInstance* GetInstance() const { return m_pInstance; }
    void SetInstance(RenderModelInstance* p) { m_pInstance = p; }
    const FXHandle& GetHandle() const { return m_handle; }
    void SetHandle(const FXHandle& h) { m_handle = h; }
    const Math::Matrix43f& GetLocalTransform() const { return m_local; }
    void SetLocalTransform(const Math::Matrix43f& m) { m_local = m; }
    s32 GetOtherMode() const { return m_otherMode; }
    void SetOtherMode(s32 mode) { m_otherMode = mode; }
    s32 GetTransformMode() const { return m_transformMode; }
    void SetTransformMode(s32 mode) { m_transformMode = mode; }
    s32 GetOtherMarker() const { return m_otherMarker; }
    void SetOtherMarker(s32 marker) { m_otherMarker = marker; }
    bool GetLengthFromDistance() const { return m_lengthFromDistance; }
    void SetLengthFromDistance(bool on) { m_lengthFromDistance = on; }

private:
    // "entity", "radius" or a number; 0 for text that is not entirely one.
    f32 ReadSize(const char* text);

    RenderModelInstance* m_pInstance = nullptr;
    FXHandle m_handle{};
    Math::Matrix43f m_local = Math::Matrix43f::Identity();
    s32 m_otherMode = OTHER_NONE;
    s32 m_transformMode = TRANSFORM_NONE;
    s32 m_otherMarker = -1;
    bool m_lengthFromDistance = false;
};
