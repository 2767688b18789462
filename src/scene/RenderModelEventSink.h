#pragma once
// The event sink of a model instance: an animation event becomes an effect at one of the model's
// markers, a sound there and a camera shake. Effects and looping sounds that must follow the model
// get updaters on the instance's pose; effects and sounds tied to the motion get callbacks in the
// motion's callback list, so that hiding the model or ending the motion hides or stops them.
#include "anim/EventSink.h"
#include "math/Matrix43f.h"

class RenderModelInstance;
class RenderModelFXUpdate;
class RenderModelSoundUpdate;
class EventCallbackList;

class RenderModelEventSink : public ra::EventSink
{
public:
    // Unforced events act only in this trigger mode.
    static constexpr u32 ACTIVE_TRIGGER_MODE = 2;

    explicit RenderModelEventSink(RenderModelInstance* pInstance);
    ~RenderModelEventSink() override = default;

    void Precache(const ra::Event& event, const char* context) override;
    // `user` is the EventCallbackList of the motion that fired the event (a pointer), or 0 when
    // there is none: then nothing is tied to a motion.
    void OnEvent(const ra::Event& event, uintptr_t user, bool forced) override;
    // Forgets the instance; later events do nothing.
    void Reset() override;

    u32 GetTriggerMode() const { return m_triggerMode; }
    void SetTriggerMode(u32 mode) { m_triggerMode = mode; }
    RenderModelInstance* GetInstance() const { return m_pInstance; }

    // Hooks for a game's own sink.
    virtual RenderModelFXUpdate* CreateFXUpdate(const char* targetGroupName);
    virtual RenderModelSoundUpdate* CreateSoundUpdate();
    virtual void ToWorldPosition(Math::Vector3f& position);
    virtual void GetTargetPosition(Math::Vector3f& position, const char* targetGroupName);

    // Where an event's effect or sound sits: its transform relative to the parent bone, the bone
    // (0xFFFFFFFF for none) and the bone's current matrix.
    struct Placement
    {
        Math::Matrix43f local = Math::Matrix43f::Identity();
        u32 bone = 0xFFFFFFFF;
        Math::Matrix43f parent = Math::Matrix43f::Identity();
    };
    Placement ResolveMarker(const ra::Event& event);

private:
    void SpawnEffect(const ra::Event& event, EventCallbackList* pCallbacks);
    void PlaySound(const ra::Event& event, EventCallbackList* pCallbacks);
    void ShakeCamera(const ra::Event& event);
    bool RollSoundChance(const ra::Event& event);
    // "EVENTS -- '<model>' -- event '<event>' <text>" on 'ART'.
    void EventMessage(const ra::Event& event, const char* format, ...) __attribute__((format(printf, 3, 4)));

    u32 m_triggerMode = ACTIVE_TRIGGER_MODE;
    RenderModelInstance* m_pInstance;
};
