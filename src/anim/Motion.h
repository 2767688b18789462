#pragma once
// Motions: the playable units of an action tree. A motion plays one or more animations of the
// model's animation list together under one play mode, with an optional timing modifier, random
// delays and start position, a fade-out time, events at play times and weighted alternatives of
// which one is picked when it starts. MotionList owns the motions of one model.
#include "anim/EventData.h"
#include "anim/Modifier.h"
#include "anim/NameIndex.h"
#include "core/StlExSmallVector.h"
#include "model/AnimPools.h"

#include <string>
#include <vector>

class AnimListNode;
class MotionList;

namespace ra
{
class EventSink;
}

class Motion
{
public:
    static constexpr s32 InvalidIndex = -1;

    enum PlayMode : u32
    {
        PLAYMODE_NON_LOOPING = 0,
        PLAYMODE_LOOPING = 1,
        PLAYMODE_HOLD_END = 2,
    };

    // Event times from -1 to 0 fire when the motion starts; this one when it ends.
    static constexpr f32 END_EVENT_TIME = 3.40282347e38f;

    struct EventEntry
    {
        EventDataRef::Ref eventRef;
        f32 time = 0.0f;
    };
    struct RandomMotionEntry
    {
        ra::Name name; // set while the entry waits to be bound by name
        Motion* pMotion = nullptr;
        f32 weight = 0.0f;
    };

    RA_POOL_OPERATORS(ra::AnimStaticPool)

    Motion() = default;
    ~Motion() = default;
    Motion(const Motion&) = delete;
    Motion& operator=(const Motion&) = delete;

    // Everything but the name.
    void CopyFrom(const Motion& other);
    // The name, then everything else.
    void Assign(const Motion& other);

    // The list that holds the motion finds it by its new name at once.
    void SetName(const ra::Name& name);
    const ra::Name& GetName() const { return m_name; }
    void SetPlayMode(u32 mode) { m_playMode = mode; }
    u32 GetPlayMode() const { return m_playMode; }
    void SetTransitionOutTime(f32 time) { m_transitionOutTime = time; }
    f32 GetTransitionOutTime() const { return m_transitionOutTime; }
    void SetInterruptExitDelay(bool on) { m_interruptExitDelay = on; }
    bool GetInterruptExitDelay() const { return m_interruptExitDelay != 0; }
    void SetInterruptTransitionOut(bool on) { m_interruptTransitionOut = on; }
    bool GetInterruptTransitionOut() const { return m_interruptTransitionOut != 0; }
    void SetRepickRandomOnLoop(bool on) { m_repickRandomOnLoop = on; }
    bool GetRepickRandomOnLoop() const { return m_repickRandomOnLoop != 0; }

    // Each range takes its two ends in either order.
    void SetStartDelayRange(f32 a, f32 b) { SetRange(m_startDelay, a, b); }
    void SetLoopDelayRange(f32 a, f32 b) { SetRange(m_loopDelay, a, b); }
    void SetExitDelayRange(f32 a, f32 b) { SetRange(m_exitDelay, a, b); }
    void SetStartTimeRange(f32 a, f32 b) { SetRange(m_startTime, a, b); }
    f32 GetStartDelayMin() const { return m_startDelay.min; }
    f32 GetStartDelayMax() const { return m_startDelay.max; }
    f32 GetLoopDelayMin() const { return m_loopDelay.min; }
    f32 GetLoopDelayMax() const { return m_loopDelay.max; }
    f32 GetExitDelayMin() const { return m_exitDelay.min; }
    f32 GetExitDelayMax() const { return m_exitDelay.max; }
    f32 GetStartTimeMin() const { return m_startTime.min; }
    f32 GetStartTimeMax() const { return m_startTime.max; }

    // An Absolute modifier zeroes the four ranges and the transition-out time.
    void SetTimingModifier(const ra::Modifier* pModifier);
    const ra::Modifier* GetTimingModifier() const { return m_pTimingModifier; }

    void AddAnimNode(AnimListNode* pAnimListNode);
    void RemoveAnimNode(s32 index);
    void ClearAnimNodes();
    void SwapAnimNodes(s32 index1, s32 index2);
    s32 GetAnimNodeCount() const { return s32(m_pAnimNodes.size()); }
    AnimListNode* GetAnimNode(s32 index) const;
    // The first node whose animation has that name, else -1.
    s32 FindAnimNodeIndex(const ra::Name& name) const;

    // The longest duration (largest frame count) of the motion and, recursively, its alternatives.
    f32 GetDuration() const;
    s32 GetFrameCount() const;

    void AddRandMotion(Motion* pRandMotion, f32 weight);
    void AddRandMotionByName(const ra::Name& nameKey, f32 weight);
    void SetRandMotion(s32 index, Motion* pMotion);
    Motion* GetRandMotion(s32 index) const;
    const ra::Name& GetRandMotionName(s32 index) const;
    void SetRandMotionWeight(s32 index, f32 weight);
    f32 GetRandMotionWeight(s32 index) const;
    void RemoveRandMotion(s32 index);
    void ClearRandMotions() { m_RandomMotions.clear(); }
    s32 GetRandMotionCount() const { return s32(m_RandomMotions.size()); }
    // The weights of the alternatives that have anim nodes.
    f32 GetTotalRandWeight() const;

    void AddEvent(const EventDataRef::Ref& eventRef, f32 time);
    void SetEvent(s32 index, const EventDataRef::Ref& eventRef, f32 time);
    void SetEventTime(s32 index, f32 time);
    void RemoveEvent(s32 index);
    void ClearEvents();
    s32 GetEventCount() const { return s32(m_Events.size()); }
    const EventEntry& GetEvent(s32 index) const;
    f32 GetEventTime(s32 index) const;
    // By time, then by event name ignoring case.
    void SortEvents();
    static bool EventEntryLess(const EventEntry& a, const EventEntry& b);

    // Events fire in time order whatever order they are stored in; `user` is handed to the sink.
    void TriggerEventsAtStart(ra::EventSink* pSink, uintptr_t user) const;
    void TriggerEventsAtEnd(ra::EventSink* pSink, uintptr_t user) const;
    // From the previous play time t0 (excluded: the advance that ended there fired it) to the new
    // one t1; a wrap (t1 < t0) fires (t0, duration] then [0, t1].
    void TriggerEventsBetween(ra::EventSink* pSink, uintptr_t user, f32 t0, f32 t1) const;
    // Both ends inclusive.
    void TriggerEventsInWindow(f32 from, f32 to, ra::EventSink* pSink, uintptr_t user) const;

    // Puts events added out of firing order in their place. Firing does it too, but a loader calls
    // it once it has added all, so that firing a shared motion only reads it.
    void OrderAddedEvents() const;

    // Appends "<name> <<play mode>[, modifier]>".
    static void Describe(std::string& text, const Motion& motion);

private:
    struct Range
    {
        f32 min = 0.0f;
        f32 max = 0.0f;
    };
    static void SetRange(Range& range, f32 a, f32 b);
    void TriggerEventsFrom(f32 from, bool fromIncluded, f32 to, ra::EventSink* pSink, uintptr_t user) const;
    bool CheckAnimNodeIndex(s32 index) const;
    bool CheckRandIndex(s32 index) const;
    bool CheckEventIndex(s32 index) const;
    void RecomputeDuration();
    void RebuildTriggerOrder();
    f32 GetDurationAt(u32 depth) const;
    s32 GetFrameCountAt(u32 depth) const;

    friend class MotionList;

    ra::Name m_name;
    ra::NameIndexLink<MotionList> m_list;
    u32 m_playMode = PLAYMODE_LOOPING;
    ra::AnimStaticSmallVector<AnimListNode*, 1> m_pAnimNodes;
    f32 m_duration = 0.0f;
    s32 m_frameCount = 0;
    const ra::Modifier* m_pTimingModifier = nullptr;
    Range m_startDelay;
    Range m_loopDelay;
    Range m_exitDelay;
    Range m_startTime;
    f32 m_transitionOutTime = 0.0f;
    u8 m_interruptExitDelay = 0;
    u8 m_interruptTransitionOut = 0;
    ra::AnimStaticVector<EventEntry> m_Events;
    // Indices of m_Events in firing order, rebuilt whenever the events change. Events added out of
    // order wait past the first m_ordered and are merged in, all at once, when events next fire:
    // a loader adding thousands one by one orders them once.
    mutable ra::AnimStaticVector<u32> m_TriggerOrder;
    mutable u32 m_ordered = 0;
    ra::AnimStaticVector<RandomMotionEntry> m_RandomMotions;
    u8 m_repickRandomOnLoop = 1;
};

class MotionList
{
public:
    static constexpr s32 InvalidIndex = -1;

    MotionList() = default;
    ~MotionList();
    MotionList(const MotionList&) = delete;
    MotionList& operator=(const MotionList&) = delete;

    Motion* FindOrAddMotion(const ra::Name& nameKey);
    s32 FindMotionIndex(const ra::Name& nameKey) const;
    s32 GetMotionCount() const { return s32(m_pMotions.size()); }
    Motion* GetMotion(s32 index);
    const Motion* GetMotionConst(s32 index) const;
    // Whether the root is the motion or has it among its alternatives, depth first.
    bool ContainsMotion(const Motion* pRootMotion, const Motion* pMotionToCheckFor) const;
    // Binds alternatives named only; those whose name matches no motion are dropped.
    void ResolveRandMotions();
    // References held elsewhere to the motion are not touched.
    void DeleteMotion(s32 index);
    void Clear();
    void Swap(MotionList& other);

private:
    friend class Motion;

    bool CheckIndex(s32 index) const;
    void Renamed(const Motion& motion, const ra::Name& from);

    std::vector<Motion*> m_pMotions;
    ra::NameIndex m_index;
};
