#pragma once
// The motions one model instance is playing, one play state each, oldest first. It starts motions
// (picking random alternatives and applying the new motion's interrupt rules against the motions
// still leaving, which yields the cross-fade), applies timing variables, advances the states,
// removes those that exited and tells an event state when motions start, advance and end.
#include "anim/PlayState.h"
#include "model/Name.h"

#include <string>
#include <vector>

namespace ra
{
class VariableList;
}

// Draws one line of 2D debug text in white on the global channel.
void DrawAnimDebugText(f32 x, f32 y, const char* text);

class PlayList
{
public:
    // Receives the moments at which a playing motion's events must fire.
    class EventState
    {
    public:
        virtual ~EventState() = default;
        virtual void OnMotionStart(const Motion* pMotion, EventCallbackList* pCallbacks) = 0;
        virtual void OnMotionAdvance(const Motion* pMotion, EventCallbackList* pCallbacks, f32 previousTime,
                                     f32 time) = 0;
        virtual void OnCallbacksCleared(const Motion* pMotion, EventCallbackList* pCallbacks) = 0;
        virtual void OnMotionEnd(const Motion* pMotion, EventCallbackList* pCallbacks) = 0;
    };

    // Trigger mode 0 suppresses the start, advance and end notifications.
    static constexpr u32 DEFAULT_TRIGGER_MODE = 2;

    explicit PlayList(const ra::Name& modelName);
    ~PlayList();
    PlayList(const PlayList&) = delete;
    PlayList& operator=(const PlayList&) = delete;

    // The motion needs anim nodes or resolved alternatives. Returns the new state's index.
    s32 StartMotion(const Motion* pMotion, const Action* id);
    // Advances every state; notes whether a state tagged `id` ended.
    void Update(f32 dt, const Action* id);
    // Once per frame after Update: removes exited states and sends the event notifications.
    void UpdateStates();
    void Clear();

    s32 GetStateCount() const { return s32(m_PlayingStatePtrs.size()); }
    PlayState* GetPlayingState(s32 index);
    const PlayState* GetPlayingState(s32 index) const;
    // Absolute modifiers set the time, Scaled ones the rate; without a modifier the rate is 1.
    void ApplyModifier(s32 index, f32 value);
    // From the last state down to fromIndex (-1 means 0); -1 when none matches.
    s32 FindStateByMotionName(const ra::Name& name, s32 fromIndex) const;
    s32 FindStateByRandParentName(const ra::Name& name, s32 fromIndex) const;
    // Moves the state to the end, keeping the order of the others; returns its new index.
    s32 MoveToEnd(s32 index);
    // numStates must be the current count.
    void RemoveState(s32 index, s32 numStates);

    void SetEventState(EventState* pEventState) { m_pEventState = pEventState; }
    EventState* GetEventState() const { return m_pEventState; }
    void SetTriggerMode(u32 mode);
    u32 GetTriggerMode() const { return m_triggerMode; }
    void SetFreePlay(bool on);
    bool IsFreePlay() const { return m_freePlay != 0; }
    bool HasCurrentEnded() const { return m_currentEnded != 0; }
    bool IsBoundsDirty() const { return m_boundsDirty != 0; }
    void ClearBoundsDirty() { m_boundsDirty = 0; }
    const ra::Name& GetModelName() const { return m_modelName; }

    // Picks an alternative by weight among those with anim nodes.
    static const Motion* PickRandomMotion(const Motion* pMotion);

    static void DescribeState(std::string& text, const PlayState& state, const ra::VariableList& variables);
    void Dump(const ra::VariableList& variables) const;
    void DrawDebug(f32& x, f32& y, const ra::VariableList& variables) const;

private:
    bool CheckIndex(s32 index) const;
    s32 FindStateFrom(const ra::Name& name, s32 fromIndex, bool byRandParent) const;
    void NotifyStart(PlayState& state);
    void NotifyAdvance(PlayState& state);
    void NotifyCleared(PlayState& state);
    void NotifyEnd(PlayState& state);

    ra::Name m_modelName;
    std::vector<PlayState*> m_PlayingStatePtrs;
    EventState* m_pEventState = nullptr;
    u32 m_triggerMode = DEFAULT_TRIGGER_MODE;
    u8 m_boundsDirty = 1;
    u8 m_currentEnded = 0;
    u8 m_freePlay = 0;
};
