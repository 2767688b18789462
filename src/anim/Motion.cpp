/*
 * Holds what a motion plays (anim nodes, weighted alternatives, timed events) and fires the events
 * that a span of play time covers. Events stay in their stored order, while a separate array of
 * indices gives the firing order; the trigger methods all end in one walk over that array.
 * MotionList owns the motions and finds them by name. Alternatives may be added by name before
 * their motion exists, so ResolveRandMotions has to run once the list is filled; duration queries
 * and containment checks follow bound alternatives only.
 */
#include "anim/Motion.h"

#include "anim/Event.h"
#include "core/FastString.h"
#include "core/StlExString.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "anim/AnimNodeAccess.h"

namespace
{
// Alternatives are followed at most this deep, so that a cycle in a file's motions cannot recurse
// without end.
constexpr u32 kMaxAlternativeDepth = 32;

void ReportAlternativeCycle(const Motion& motion)
{
    dbChannelf('ANIM', "ANIM -- Motion '%s': random motions nest too deep or form a cycle",
               motion.GetName().GetString());
}
} // namespace

// Copies pointers, not what they point to: both motions then share the same anim nodes,
// alternatives and timing modifier, which must outlive both. The link to the holding list stays as
// it is, like the name.
void Motion::CopyFrom(const Motion& other)
{
    if (&other == this)
        return;
    m_playMode = other.m_playMode;
    m_pAnimNodes = other.m_pAnimNodes;
    m_RandomMotions = other.m_RandomMotions;
    m_repickRandomOnLoop = other.m_repickRandomOnLoop;
    m_Events = other.m_Events;
    // These indices refer to positions in m_Events, so the table, its order and the ordered count
    // must be copied together.
    m_TriggerOrder = other.m_TriggerOrder;
    m_ordered = other.m_ordered;
    m_startDelay = other.m_startDelay;
    m_loopDelay = other.m_loopDelay;
    m_exitDelay = other.m_exitDelay;
    m_startTime = other.m_startTime;
    m_transitionOutTime = other.m_transitionOutTime;
    m_interruptExitDelay = other.m_interruptExitDelay;
    m_interruptTransitionOut = other.m_interruptTransitionOut;
    m_pTimingModifier = other.m_pTimingModifier;
    m_duration = other.m_duration;
    m_frameCount = other.m_frameCount;
}

void Motion::SetName(const ra::Name& name)
{
    const ra::Name from = m_name;
    m_name = name;
    if (MotionList* pList = m_list.Get())
        pList->Renamed(*this, from);
}

void Motion::Assign(const Motion& other)
{
    // Goes through SetName rather than a plain assignment, so that the index of the list holding
    // this motion follows the new name.
    SetName(other.m_name);
    CopyFrom(other);
}

// Ends given as (0.5, 0.2) are stored as min 0.2 and max 0.5.
void Motion::SetRange(Range& range, f32 a, f32 b)
{
    range.min = std::min(a, b);
    range.max = std::max(a, b);
}

// The modifier's type is read at this moment only, so set it before attaching the modifier. Ranges
// set afterwards are kept as given, and passing null detaches the modifier without bringing back
// the zeroed values.
void Motion::SetTimingModifier(const ra::Modifier* pModifier)
{
    m_pTimingModifier = pModifier;
    if (pModifier && pModifier->GetType() == ra::Modifier::TYPE_ABSOLUTE)
    {
        // A motion driven to a position starts and leaves at once.
        m_startDelay = Range();
        m_loopDelay = Range();
        m_exitDelay = Range();
        m_startTime = Range();
        m_transitionOutTime = 0.0f;
    }
}

bool Motion::CheckAnimNodeIndex(s32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < GetAnimNodeCount());
    return index >= 0 && index < GetAnimNodeCount();
}

bool Motion::CheckRandIndex(s32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < GetRandMotionCount());
    return index >= 0 && index < GetRandMotionCount();
}

bool Motion::CheckEventIndex(s32 index) const
{
    dbAssert(index >= 0);
    dbAssert(index < GetEventCount());
    return index >= 0 && index < GetEventCount();
}

void Motion::AddAnimNode(AnimListNode* pAnimListNode)
{
    dbAssert(pAnimListNode);
    if (!pAnimListNode)
        return;
    m_pAnimNodes.push_back(pAnimListNode);
    RecomputeDuration();
}

void Motion::RemoveAnimNode(s32 index)
{
    dbAssert(index < static_cast<s32>(m_pAnimNodes.size()));
    if (!CheckAnimNodeIndex(index))
        return;
    m_pAnimNodes.erase(m_pAnimNodes.begin() + index);
    RecomputeDuration();
}

void Motion::ClearAnimNodes()
{
    m_pAnimNodes.clear();
    RecomputeDuration();
}

void Motion::SwapAnimNodes(s32 index1, s32 index2)
{
    dbAssert(index1 != index2);
    if (!CheckAnimNodeIndex(index1) || !CheckAnimNodeIndex(index2))
        return;
    // The cached duration and frame count are maxima over the nodes, so a change of order does not
    // affect them.
    std::swap(m_pAnimNodes[u32(index1)], m_pAnimNodes[u32(index2)]);
}

AnimListNode* Motion::GetAnimNode(s32 index) const
{
    return CheckAnimNodeIndex(index) ? m_pAnimNodes[u32(index)] : nullptr;
}

// Starts again from zero because removing the longest node has to lower the result. The two maxima
// are independent and may come from different nodes: 2.0 s with 30 frames and 1.0 s with 60 frames
// give 2.0 and 60. Nodes without an animation count for nothing.
void Motion::RecomputeDuration()
{
    m_duration = 0.0f;
    m_frameCount = 0;
    for (const AnimListNode* pNode : m_pAnimNodes)
    {
        const Anim* pAnim = AnimNodeAccess::GetAnim(pNode);
        if (!pAnim)
            continue;
        m_duration = std::max(m_duration, pAnim->GetDuration());
        m_frameCount = std::max(m_frameCount, s32(pAnim->GetFrameCount()));
    }
}

s32 Motion::FindAnimNodeIndex(const ra::Name& name) const
{
    for (u32 i = 0; i < m_pAnimNodes.size(); ++i)
    {
        const Anim* pAnim = AnimNodeAccess::GetAnim(m_pAnimNodes[i]);
        if (pAnim && pAnim->GetName() == name)
            return s32(i);
    }
    return InvalidIndex;
}

// Alternatives are asked on each call instead of being cached, since their nodes can change
// without this motion being told. A motion of 2.0 s with an alternative of 3.0 s reports 3.0. At
// the depth limit only the motion's own duration counts: one that lists itself is entered at
// depths 0 to 32 and still returns its own value.
f32 Motion::GetDurationAt(u32 depth) const
{
    f32 duration = m_duration;
    if (depth >= kMaxAlternativeDepth)
    {
        ReportAlternativeCycle(*this);
        return duration;
    }
    for (const RandomMotionEntry& entry : m_RandomMotions)
        if (entry.pMotion)
            duration = std::max(duration, entry.pMotion->GetDurationAt(depth + 1));
    return duration;
}

s32 Motion::GetFrameCountAt(u32 depth) const
{
    s32 frameCount = m_frameCount;
    if (depth >= kMaxAlternativeDepth)
    {
        ReportAlternativeCycle(*this);
        return frameCount;
    }
    for (const RandomMotionEntry& entry : m_RandomMotions)
        if (entry.pMotion)
            frameCount = std::max(frameCount, entry.pMotion->GetFrameCountAt(depth + 1));
    return frameCount;
}

f32 Motion::GetDuration() const
{
    return GetDurationAt(0);
}

s32 Motion::GetFrameCount() const
{
    return GetFrameCountAt(0);
}

void Motion::AddRandMotion(Motion* pRandMotion, f32 weight)
{
    dbAssert(pRandMotion);
    dbAssert(weight > 0.001f);
    // Written as a negated comparison so that a weight that is not a number is refused as well.
    if (!pRandMotion || !(weight > 0.001f))
        return;
    m_RandomMotions.push_back({ra::Name::INVALID, pRandMotion, weight});
}

void Motion::AddRandMotionByName(const ra::Name& nameKey, f32 weight)
{
    dbAssert(nameKey != ra::Name::INVALID);
    dbAssert(weight > 0.001f);
    if (!nameKey || !(weight > 0.001f))
        return;
    // The null pointer marks the entry as waiting. Until ResolveRandMotions binds it, it adds
    // nothing to the duration, the frame count or the total weight.
    m_RandomMotions.push_back({nameKey, nullptr, weight});
}

void Motion::SetRandMotion(s32 index, Motion* pMotion)
{
    dbAssert(pMotion);
    if (!pMotion || !CheckRandIndex(index))
        return;
    m_RandomMotions[size_t(index)].pMotion = pMotion;
    // A bound entry takes its name from the motion itself, so the stored one is dropped. The
    // weight stays.
    m_RandomMotions[size_t(index)].name = ra::Name::INVALID;
}

Motion* Motion::GetRandMotion(s32 index) const
{
    return CheckRandIndex(index) ? m_RandomMotions[size_t(index)].pMotion : nullptr;
}

// For a bound entry this is the motion's current name, so a later rename shows here. The reference
// points into the entry or the motion, so copy the name before changing the alternatives.
const ra::Name& Motion::GetRandMotionName(s32 index) const
{
    if (!CheckRandIndex(index))
        return ra::Name::INVALID;
    const RandomMotionEntry& entry = m_RandomMotions[size_t(index)];
    return entry.pMotion ? entry.pMotion->GetName() : entry.name;
}

void Motion::SetRandMotionWeight(s32 index, f32 weight)
{
    dbAssert(weight >= 0.001f);
    if (!(weight >= 0.001f) || !CheckRandIndex(index))
        return;
    m_RandomMotions[size_t(index)].weight = weight;
}

f32 Motion::GetRandMotionWeight(s32 index) const
{
    return CheckRandIndex(index) ? m_RandomMotions[size_t(index)].weight : 0.0f;
}

void Motion::RemoveRandMotion(s32 index)
{
    dbAssert(index < static_cast<s32>(m_RandomMotions.size()));
    if (!CheckRandIndex(index))
        return;
    m_RandomMotions.erase(m_RandomMotions.begin() + index);
}

// Sums direct alternatives that have nodes of their own: weights 2, 1 and 1, the last without
// nodes, give 3. A random pick scaled by this total has to skip the same entries, or its shares
// will not add up.
f32 Motion::GetTotalRandWeight() const
{
    f32 total = 0.0f;
    for (const RandomMotionEntry& entry : m_RandomMotions)
    {
        dbAssert(entry.pMotion);
        if (entry.pMotion && entry.pMotion->GetAnimNodeCount() > 0)
            total += entry.weight;
    }
    return total;
}

void Motion::AddEvent(const EventDataRef::Ref& eventRef, f32 time)
{
    dbAssert(eventRef.IsValid());
    if (!eventRef.IsValid())
        return;
    m_Events.push_back({eventRef, time});
    const u32 added = u32(m_Events.size() - 1);
    // An entry that fires after every other (the usual case) keeps the order whole.
    const bool last = m_ordered == added &&
                      (added == 0 || !EventEntryLess(m_Events[added], m_Events[m_TriggerOrder.back()]));
    // The index is appended even when the event is out of order, so that m_TriggerOrder has one
    // entry per event. Once one event waits, m_ordered lags behind and later ones wait too,
    // however late they fire. An event equal to the last one counts as in order and stays after
    // it.
    m_TriggerOrder.push_back(added);
    if (last)
        m_ordered = added + 1;
}

void Motion::SetEvent(s32 index, const EventDataRef::Ref& eventRef, f32 time)
{
    dbAssert(eventRef.IsValid());
    if (!eventRef.IsValid() || !CheckEventIndex(index))
        return;
    m_Events[size_t(index)] = {eventRef, time};
    // The changed event may now belong earlier or later, and the append shortcut of AddEvent
    // cannot move it, so the whole order is made anew.
    RebuildTriggerOrder();
}

void Motion::SetEventTime(s32 index, f32 time)
{
    if (!CheckEventIndex(index))
        return;
    m_Events[size_t(index)].time = time;
    RebuildTriggerOrder();
}

void Motion::RemoveEvent(s32 index)
{
    dbAssert(index < static_cast<s32>(m_Events.size()));
    if (!CheckEventIndex(index))
        return;
    m_Events.erase(m_Events.begin() + index);
    // Erasing renumbers the events behind the removed one, which makes the old indices wrong.
    RebuildTriggerOrder();
}

void Motion::ClearEvents()
{
    m_Events.clear();
    m_TriggerOrder.clear();
    m_ordered = 0;
}

const Motion::EventEntry& Motion::GetEvent(s32 index) const
{
    // The result is a reference, so a bad index needs an empty entry that outlives the call.
    static const EventEntry s_none;
    return CheckEventIndex(index) ? m_Events[size_t(index)] : s_none;
}

f32 Motion::GetEventTime(s32 index) const
{
    return CheckEventIndex(index) ? m_Events[size_t(index)].time : 0.0f;
}

bool Motion::EventEntryLess(const EventEntry& a, const EventEntry& b)
{
    // A time that is not a number (from a bad file) sorts after every other and never fires.
    const bool nanA = std::isnan(a.time);
    const bool nanB = std::isnan(b.time);
    // Sorting needs a consistent order. Without this branch such a time would be neither less nor
    // greater than 1.0 and 2.0 alike, making them all seem equal. Two such times are equal to each
    // other, whatever their names.
    if (nanA || nanB)
        return !nanA && nanB;
    if (a.time != b.time)
        return a.time < b.time;
    const char* nameA = a.eventRef.IsValid() ? a.eventRef.Get()->GetName().GetString() : "";
    const char* nameB = b.eventRef.IsValid() ? b.eventRef.Get()->GetName().GetString() : "";
    for (;; ++nameA, ++nameB)
    {
        const unsigned char ca = u8(FastString::ToLower(*nameA));
        const unsigned char cb = u8(FastString::ToLower(*nameB));
        // Stops at the first difference or at the common end. The terminating zero is the smallest
        // value, so "Step" comes before "step2", and an entry without a valid event, compared as
        // an empty name, comes before named ones at the same time.
        if (ca != cb || ca == 0)
            return ca < cb;
    }
}

// Moves the stored events themselves, so indices that callers hold may then mean other events.
// Equal entries keep their relative order.
void Motion::SortEvents()
{
    std::stable_sort(m_Events.begin(), m_Events.end(), EventEntryLess);
    RebuildTriggerOrder();
}

void Motion::RebuildTriggerOrder()
{
    m_TriggerOrder.resize(m_Events.size());
    for (u32 i = 0; i < m_TriggerOrder.size(); ++i)
        m_TriggerOrder[i] = i;
    // With nothing counted as ordered, OrderAddedEvents treats all the indices as waiting and
    // sorts the full table.
    m_ordered = 0;
    OrderAddedEvents();
}

void Motion::OrderAddedEvents() const
{
    // Returning early means that firing writes to the motion only after events were added out of
    // order.
    if (m_ordered == m_TriggerOrder.size())
        return;
    // Stable, and the waiting indices all follow the ordered ones: equal entries keep the order
    // they were added in, as one stable sort of the whole table would leave them.
    const auto less = [this](u32 a, u32 b) { return EventEntryLess(m_Events[a], m_Events[b]); };
    const auto middle = m_TriggerOrder.begin() + m_ordered;
    std::stable_sort(middle, m_TriggerOrder.end(), less);
    // With times 0.1, 0.5, 0.3 and 0.9 added in turn, the first two are ordered and indices 2 and
    // 3 wait. Merging 0, 1 with 2, 3 gives 0, 2, 1, 3. Both halves must already be sorted for
    // this.
    std::inplace_merge(m_TriggerOrder.begin(), middle, m_TriggerOrder.end(), less);
    m_ordered = u32(m_TriggerOrder.size());
}

void Motion::TriggerEventsInWindow(f32 from, f32 to, ra::EventSink* pSink, uintptr_t user) const
{
    TriggerEventsFrom(from, true, to, pSink, user);
}

void Motion::TriggerEventsFrom(f32 from, bool fromIncluded, f32 to, ra::EventSink* pSink,
                               uintptr_t user) const
{
    if (!pSink)
        return;
    // Has to come before the bisection, which needs the times to rise along m_TriggerOrder.
    OrderAddedEvents();
    // The first event at (or after) `from`, by bisection over the firing order.
    const auto first =
        std::partition_point(m_TriggerOrder.begin(), m_TriggerOrder.end(),
                             [this, from, fromIncluded](u32 i)
                             { return fromIncluded ? m_Events[i].time < from : m_Events[i].time <= from; });
    // For an event at 0.5 and a `from` of 0.5, the inclusive search starts on it and the exclusive
    // one just past it. The walk ends at the first time beyond `to`; a time that is not a number
    // fails the comparison and ends it too. A `to` below `from` fires nothing.
    for (auto it = first; it != m_TriggerOrder.end() && m_Events[*it].time <= to; ++it)
    {
        // The walk holds an iterator into m_TriggerOrder, so a sink must not add, change or remove
        // this motion's events from within OnEvent.
        const ra::Event event(pSink, m_Events[*it].eventRef);
        if (event.IsDetailPassed())
            pSink->OnEvent(event, user, false);
    }
}

void Motion::TriggerEventsAtStart(ra::EventSink* pSink, uintptr_t user) const
{
    TriggerEventsInWindow(-1.0f, 0.0f, pSink, user);
}

void Motion::TriggerEventsAtEnd(ra::EventSink* pSink, uintptr_t user) const
{
    // A window of a single value: only events stored with exactly this time fire. It is the
    // largest finite float, so windows that stop at a normal play time do not reach them.
    TriggerEventsInWindow(END_EVENT_TIME, END_EVENT_TIME, pSink, user);
}

void Motion::TriggerEventsBetween(ra::EventSink* pSink, uintptr_t user, f32 t0, f32 t1) const
{
    if (!pSink || t1 == t0)
        return;
    // The previous advance ended at t0 and fired what lies there: each advance owns (t0, t1], so an
    // event on the boundary of two advances fires once.
    if (t1 < t0)
    {
        // A step back in time is taken as one wrap. With a duration of 2.0, going from 1.8 to 0.3
        // fires (1.8, 2.0] and then [0, 0.3], so an event at 0 fires on each wrap while those at
        // negative times do not. The duration includes the alternatives, so it can exceed that of
        // the motion's own nodes.
        TriggerEventsFrom(t0, false, GetDuration(), pSink, user);
        TriggerEventsInWindow(0.0f, t1, pSink, user);
    }
    else if (t0 > 0.0f)
        TriggerEventsFrom(t0, false, t1, pSink, user);
}

// Typical results are "Walk <Looping, Scaled [Speed = 1.50]>" and "Aim <Absolute [Pitch]>". The
// play mode is left out for an Absolute modifier, as the variable then sets the position.
void Motion::Describe(std::string& text, const Motion& motion)
{
    text += motion.GetName().GetString();
    text += " <";
    const ra::Modifier* pModifier = motion.GetTimingModifier();
    const bool absolute = pModifier && pModifier->GetType() == ra::Modifier::TYPE_ABSOLUTE;
    if (!absolute)
    {
        static const char* const s_modes[] = {"Non-Looping", "Looping", "Hold End"};
        // The names are in the order of the PlayMode values. SetPlayMode accepts any number, so
        // larger ones are kept out of the array and add no text.
        if (motion.GetPlayMode() < 3)
            text += s_modes[motion.GetPlayMode()];
    }
    if (pModifier)
    {
        if (absolute)
        {
            text += "Absolute [";
            text += pModifier->GetVariableName().GetString();
            text += "]";
        }
        else if (pModifier->GetType() == ra::Modifier::TYPE_SCALED)
        {
            text += ", Scaled [";
            text += pModifier->GetVariableName().GetString();
            StlExString::AppendFormat(text, " = %.2f", pModifier->GetRefValue());
            text += "]";
        }
    }
    text += ">";
}

MotionList::~MotionList()
{
    Clear();
}

Motion* MotionList::FindOrAddMotion(const ra::Name& nameKey)
{
    dbAssert(nameKey != ra::Name::INVALID);
    const s32 index = FindMotionIndex(nameKey);
    if (index != InvalidIndex)
        return m_pMotions[size_t(index)];
    Motion* pMotion = new Motion;
    dbAssert(pMotion);
    // Named before the link is set, so that SetName does not report a rename to a list that does
    // not hold the motion yet. The index learns the name from Append, after push_back has fixed
    // the position.
    pMotion->SetName(nameKey);
    pMotion->m_list.Set(this);
    m_pMotions.push_back(pMotion);
    m_index.Append(nameKey, u32(m_pMotions.size() - 1));
    return pMotion;
}

s32 MotionList::FindMotionIndex(const ra::Name& nameKey) const
{
    dbAssert(nameKey != ra::Name::INVALID);
    return m_index.Find(nameKey);
}

void MotionList::Renamed(const Motion& motion, const ra::Name& from)
{
    // Renaming can leave two motions with the same name, so the index is given access to the names
    // of the whole list and not just this one.
    m_index.Renamed(motion, from, u32(m_pMotions.size()), [&](u32 i) { return m_pMotions[i]; });
}

void MotionList::Swap(MotionList& other)
{
    // The motions stay where they are in memory, so pointers to them remain valid. Their links are
    // passed along because each must name its new list for later renames to reach the right index.
    ra::SwapLinkedLists(*this, other, &MotionList::m_pMotions, &MotionList::m_index, &Motion::m_list);
}

bool MotionList::CheckIndex(s32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < GetMotionCount());
    return index >= 0 && index < GetMotionCount();
}

Motion* MotionList::GetMotion(s32 index)
{
    return CheckIndex(index) ? m_pMotions[size_t(index)] : nullptr;
}

const Motion* MotionList::GetMotionConst(s32 index) const
{
    return CheckIndex(index) ? m_pMotions[size_t(index)] : nullptr;
}

namespace
{
// Compares names, not pointers, so a different motion of the same name counts as a match. The name
// is tested before the depth limit, so the deepest motion reached is still checked. Beyond it the
// answer is false, and alternatives not yet bound are passed over.
bool ContainsMotionAt(const Motion* pRoot, const Motion* pCheck, u32 depth)
{
    if (pRoot->GetName() == pCheck->GetName())
        return true;
    if (depth >= kMaxAlternativeDepth)
    {
        ReportAlternativeCycle(*pRoot);
        return false;
    }
    for (s32 i = 0; i < pRoot->GetRandMotionCount(); ++i)
    {
        const Motion* pAlternative = pRoot->GetRandMotion(i);
        if (pAlternative && ContainsMotionAt(pAlternative, pCheck, depth + 1))
            return true;
    }
    return false;
}
} // namespace

bool MotionList::ContainsMotion(const Motion* pRootMotion, const Motion* pMotionToCheckFor) const
{
    dbAssert(pRootMotion);
    dbAssert(pMotionToCheckFor);
    if (!pRootMotion || !pMotionToCheckFor)
        return false;
    return ContainsMotionAt(pRootMotion, pMotionToCheckFor, 0);
}

// Call it after all motions are in the list, as an alternative naming one added later would be
// dropped. Entries that already have a motion are left alone.
void MotionList::ResolveRandMotions()
{
    for (Motion* pMotion : m_pMotions)
    {
        s32 i = 0;
        while (i < pMotion->GetRandMotionCount())
        {
            if (pMotion->GetRandMotion(i))
            {
                ++i;
                continue;
            }
            const s32 found = FindMotionIndex(pMotion->GetRandMotionName(i));
            if (found != InvalidIndex)
            {
                pMotion->SetRandMotion(i, m_pMotions[size_t(found)]);
                ++i;
            }
            else
                pMotion->RemoveRandMotion(i);
        }
    }
}

// Alternatives elsewhere that point to this motion must be removed or replaced first, since
// duration queries on their holders follow the pointer. Positions behind the deleted motion drop
// by one, hence the index rebuild.
void MotionList::DeleteMotion(s32 index)
{
    dbAssert(index < static_cast<s32>(m_pMotions.size()));
    if (!CheckIndex(index))
        return;
    delete m_pMotions[size_t(index)];
    m_pMotions.erase(m_pMotions.begin() + index);
    m_index.Rebuild(u32(m_pMotions.size()), [&](u32 i) { return m_pMotions[i]; });
}

void MotionList::Clear()
{
    // Deleting a motion does not follow its pointers: anim nodes and modifiers belong to others,
    // and alternatives in this list are deleted in their own turn, so the order does not matter.
    for (Motion* pMotion : m_pMotions)
        delete pMotion;
    m_pMotions.clear();
    m_index.Clear();
}
