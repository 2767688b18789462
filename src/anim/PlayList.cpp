/*
 * Keeps the motions that are playing, in the order they blend, and reports their progress to an
 * event state. StartMotion appends a state timed against those already leaving. Update advances
 * the clocks, and UpdateStates then sends the notifications, removes states that have reached
 * their exit and picks new random motions after a loop. The list owns its states: RemoveState and
 * Clear delete them, so a pointer or index taken earlier may no longer hold after either.
 */
#include "anim/PlayList.h"

#include "anim/Motion.h"
#include "anim/Variable.h"
#include "core/Random.h"
#include "core/StlExString.h"
#include "math/DebugRender.h"

#include <algorithm>
#include <cmath>

void DrawAnimDebugText(f32 x, f32 y, const char* text)
{
    DebugRender::Text2D line;
    line.x = x;
    line.y = y;
    line.colour = 0xFFFFFFFF;
    line.SetText(text);
    DebugRender::DrawText2D(line, DebugRender::GetGlobalChannel());
}

PlayList::PlayList(const ra::Name& modelName) : m_modelName(modelName) {}

PlayList::~PlayList()
{
    // Clear comes first because NotifyCleared still needs the event state to report through.
    Clear();
    m_pEventState = nullptr;
}

namespace
{
bool IsLeaving(s32 state, s32 other)
{
    // A stopped state counts as leaving for both callers; `other` adds the phase the caller is
    // interested in.
    return state == PlayState::STATE_STOP || state == other;
}
} // namespace

// Returns the new state's index, or -1 for a null motion. The transition and delay settings are
// read from the motion that really plays, which for a random motion is the picked one and not the
// parent.
s32 PlayList::StartMotion(const Motion* pMotion, const Action* id)
{
    dbAssert(pMotion);
    if (!pMotion)
        return -1;
    dbAssert((pMotion->GetAnimNodeCount() > 0) || (pMotion->GetRandMotionCount() > 0));
    PlayState* pNewState = new PlayState;
    dbAssert(pNewState);
    pNewState->SetFreePlay(IsFreePlay());

    const Motion* pPlayed = pMotion;
    if (pMotion->GetRandMotionCount() > 0)
    {
        // The parent is remembered so that UpdateStates can pick again after a loop and
        // FindStateByRandParentName can find the state under the parent's name.
        pNewState->SetRandParent(pMotion);
        // With no alternative to pick, the motion itself plays, so the state always has one.
        if (const Motion* pPicked = PickRandomMotion(pMotion))
            pPlayed = pPicked;
    }
    pNewState->Init(pPlayed, true);
    pNewState->SetId(id);

    // Taken before the new state is appended, so the loop over the old states leaves it out, and
    // the same number is its index afterwards.
    const s32 n = GetStateCount();
    if (pPlayed->GetInterruptTransitionOut())
    {
        for (s32 i = n - 1; i >= 0; --i)
        {
            PlayState& old = *m_PlayingStatePtrs[size_t(i)];
            if (IsLeaving(old.GetState(), PlayState::STATE_TRANSITION_OUT) &&
                old.GetMotion()->GetTransitionOutTime() > 0.0f)
                old.SetWaitTransitionOut(false);
        }
    }
    else
    {
        // Cross-fade: the new motion fades in over what is left of the newest fade-out.
        for (s32 i = n - 1; i >= 0; --i)
        {
            const PlayState& old = *m_PlayingStatePtrs[size_t(i)];
            const f32 fadeTime = old.GetMotion()->GetTransitionOutTime();
            if (IsLeaving(old.GetState(), PlayState::STATE_TRANSITION_OUT) && fadeTime > 0.0f)
            {
                // With a fade-out of 0.5 that has run for 0.2, the new motion fades in over 0.3,
                // so both end together. The search runs from the newest state and stops at the
                // first match.
                pNewState->SetTransitionInTime(fadeTime - old.GetTransitionOutTimer());
                break;
            }
        }
    }

    if (pPlayed->GetInterruptExitDelay())
    {
        for (PlayState* pOld : m_PlayingStatePtrs)
            if (IsLeaving(pOld->GetState(), PlayState::STATE_EXIT_DELAY) && pOld->GetExitDelay() > 0.0f)
                pOld->SetWaitExitDelay(false);
    }
    else
    {
        // Start when the last of the motions still in their exit delay has finished it.
        f32 longest = 0.0f;
        // Delays of 0.5 with 0.1 elapsed and of 0.3 with 0.1 elapsed leave 0.4 and 0.2, so the
        // start waits 0.4. Starting the maximum at zero keeps an overrun timer from giving a
        // negative delay.
        for (const PlayState* pOld : m_PlayingStatePtrs)
            if (IsLeaving(pOld->GetState(), PlayState::STATE_EXIT_DELAY))
                longest = std::max(longest, pOld->GetExitDelay() - pOld->GetExitDelayTimer());
        pNewState->AddStartDelay(longest);
    }

    m_PlayingStatePtrs.push_back(pNewState);
    m_boundsDirty = 1;
    return n;
}

void PlayList::Update(f32 dt, const Action* id)
{
    if (m_PlayingStatePtrs.empty())
        return;
    // Cleared on each update that has states, so the flag tells whether a state carrying `id` had
    // ended in the latest one. An empty list returns earlier and leaves the flag alone.
    m_currentEnded = 0;
    for (PlayState* pState : m_PlayingStatePtrs)
    {
        pState->Update(dt);
        if (pState->GetId() == id && pState->HasEnded())
            m_currentEnded = 1;
        // The state stays in the list until UpdateStates removes it, so that step belongs before
        // the next bound volume is built.
        if (pState->GetState() == PlayState::STATE_EXIT)
            m_boundsDirty = 1;
    }
}

void PlayList::UpdateStates()
{
    s32 i = 0;
    while (i < GetStateCount())
    {
        PlayState& state = *m_PlayingStatePtrs[size_t(i)];
        if (state.GetState() == PlayState::STATE_EXIT)
        {
            // Both notifications use the state's motion and callback list, so they must come
            // before RemoveState deletes it.
            NotifyCleared(state);
            NotifyEnd(state);
            RemoveState(i, GetStateCount());
            // The removal moves the next state into this index, so i must not advance or that
            // state would be missed.
            continue;
        }
        if (state.GetState() == PlayState::STATE_PLAY || state.GetState() == PlayState::STATE_EXIT_DELAY)
        {
            NotifyStart(state);
            NotifyAdvance(state);
        }
        const Motion* pParent = state.GetRandParent();
        // Only a state started from a random parent that asks for it gets a new pick. If nothing
        // is picked, or the same motion again, the state carries on without a new Init.
        if (state.HasLooped() && pParent && pParent->GetRepickRandomOnLoop())
        {
            const Motion* pPicked = PickRandomMotion(pParent);
            if (pPicked && pPicked != state.GetMotion())
                state.Init(pPicked, false);
        }
        // Must follow NotifyAdvance, which reports the span from the previous time to the current
        // one; syncing earlier would leave that span empty.
        state.SyncPreviousTime();
        ++i;
    }
}

void PlayList::Clear()
{
    for (PlayState* pState : m_PlayingStatePtrs)
    {
        // Callbacks are reported as cleared, but no motion end is sent, unlike for a state that
        // reaches its exit.
        NotifyCleared(*pState);
        delete pState;
    }
    m_PlayingStatePtrs.clear();
}

bool PlayList::CheckIndex(s32 index) const
{
    dbAssert(index != -1);
    dbAssert(index < GetStateCount());
    // The asserts flag a wrong index during development; this test turns it into a null state for
    // GetPlayingState and an unchanged index for MoveToEnd.
    if (index < 0 || index >= GetStateCount())
        return false;
    dbAssert(m_PlayingStatePtrs[size_t(index)]);
    return m_PlayingStatePtrs[size_t(index)] != nullptr;
}

PlayState* PlayList::GetPlayingState(s32 index)
{
    return CheckIndex(index) ? m_PlayingStatePtrs[size_t(index)] : nullptr;
}

const PlayState* PlayList::GetPlayingState(s32 index) const
{
    return CheckIndex(index) ? m_PlayingStatePtrs[size_t(index)] : nullptr;
}

void PlayList::ApplyModifier(s32 index, f32 value)
{
    PlayState* pState = GetPlayingState(index);
    if (!pState)
        return;
    const Motion* pMotion = pState->GetMotion();
    dbAssert(pMotion);
    if (!pMotion)
        return;
    const ra::Modifier* pModifier = pMotion->GetTimingModifier();
    if (!pModifier)
    {
        // Without a modifier the rate goes back to normal, so one set earlier does not linger.
        pState->SetRate(1.0f);
        return;
    }
    switch (pModifier->GetType())
    {
    case ra::Modifier::TYPE_ABSOLUTE:
        pState->SetNormalisedTime(value);
        break;
    case ra::Modifier::TYPE_SCALED:
    {
        const f32 refValue = pModifier->GetRefValue();
        // The reference value comes from a file: one that cannot divide is reported and the rate
        // left as it is.
        if (!(refValue > 0.0f))
        {
            dbChannelf(
                'ANIM',
                "ANIM -- '%s': Motion '%s' - scaled modifier '%s' has reference value %g; rate unchanged",
                m_modelName.GetString(), pMotion->GetName().GetString(), pModifier->GetName().GetString(),
                double(refValue));
            break;
        }
        // Negative values count as zero, so the motion stops rather than runs backwards. A value
        // of 3 against a reference of 2 gives rate 1.5. NaN passes this comparison and is turned
        // into 0 below.
        const f32 v = value < 0.0f ? 0.0f : value;
        const f32 rate = v / refValue;
        pState->SetRate(std::isnan(rate) ? 0.0f : rate);
        break;
    }
    default:
        break;
    }
}

s32 PlayList::FindStateFrom(const ra::Name& name, s32 fromIndex, bool byRandParent) const
{
    // fromIndex is the lowest index considered, not the starting point: the search runs down from
    // the newest state, so the latest of several matches is returned. A negative value searches
    // the whole list.
    const s32 from = fromIndex < 0 ? 0 : fromIndex;
    for (s32 i = GetStateCount() - 1; i >= from; --i)
    {
        const PlayState& state = *m_PlayingStatePtrs[size_t(i)];
        const Motion* pMotion = byRandParent ? state.GetRandParent() : state.GetMotion();
        if (pMotion && pMotion->GetName() == name)
            return i;
    }
    return -1;
}

s32 PlayList::FindStateByMotionName(const ra::Name& name, s32 fromIndex) const
{
    return FindStateFrom(name, fromIndex, false);
}

s32 PlayList::FindStateByRandParentName(const ra::Name& name, s32 fromIndex) const
{
    return FindStateFrom(name, fromIndex, true);
}

s32 PlayList::MoveToEnd(s32 index)
{
    if (!CheckIndex(index))
        return index;
    // Moves one state behind the others and keeps their order: A B C D with index 1 becomes A C D
    // B, and 3 is returned. States after the old position drop by one index.
    std::rotate(m_PlayingStatePtrs.begin() + index, m_PlayingStatePtrs.begin() + index + 1,
                m_PlayingStatePtrs.end());
    return GetStateCount() - 1;
}

void PlayList::RemoveState(s32 index, s32 numStates)
{
    // The count passed in only serves this check; the test below uses the real size.
    dbAssert(numStates == static_cast<int>(m_PlayingStatePtrs.size()));
    dbAssert(index != -1);
    dbAssert(index < numStates);
    if (index < 0 || index >= GetStateCount())
        return;
    delete m_PlayingStatePtrs[size_t(index)];
    m_PlayingStatePtrs.erase(m_PlayingStatePtrs.begin() + index);
}

void PlayList::SetTriggerMode(u32 mode)
{
    if (mode == m_triggerMode)
        return;
    m_triggerMode = mode;
    const u32 code =
        mode != DEFAULT_TRIGGER_MODE ? EventCallbackList::CODE_HIDE : EventCallbackList::CODE_SHOW;
    // Sent only on a change of mode, to the callbacks of every state in the list.
    for (PlayState* pState : m_PlayingStatePtrs)
        pState->GetCallbackList().CallAll(code);
}

void PlayList::SetFreePlay(bool on)
{
    m_freePlay = on;
    // States already playing are switched too; StartMotion gives the stored setting to later ones.
    for (PlayState* pState : m_PlayingStatePtrs)
        pState->SetFreePlay(on);
}

const Motion* PlayList::PickRandomMotion(const Motion* pMotion)
{
    dbAssert(pMotion->GetRandMotionCount() > 0);
    // Picks in proportion to weight: with weights 1 and 3 and a random 0.5, r is 2, the running
    // sums are 1 and 4, and the second is chosen.
    const f32 r = Random::GlobalUnitFloat() * pMotion->GetTotalRandWeight();
    f32 sum = 0.0f;
    const Motion* selectedMotion = nullptr;
    for (s32 i = 0; i < pMotion->GetRandMotionCount(); ++i)
    {
        const Motion* pCandidate = pMotion->GetRandMotion(i);
        // Candidates with nothing to play are passed over and add nothing to the sum. If no sum
        // reaches r the result is null, and both callers then stay with the motion they have.
        if (!pCandidate || pCandidate->GetAnimNodeCount() == 0)
            continue;
        sum += pMotion->GetRandMotionWeight(i);
        if (sum >= r)
        {
            selectedMotion = pCandidate;
            break;
        }
    }
    dbAssert(selectedMotion);
    return selectedMotion;
}

void PlayList::NotifyStart(PlayState& state)
{
    if (!m_pEventState || m_triggerMode == 0 || state.IsStarted())
        return;
    // The mark makes the start go out once per state. It is not set while triggers are off, so a
    // state still playing when they come on reports its start then.
    state.SetStarted(true);
    m_pEventState->OnMotionStart(state.GetMotion(), &state.GetCallbackList());
}

void PlayList::NotifyAdvance(PlayState& state)
{
    if (!m_pEventState || m_triggerMode == 0 || !state.IsStarted())
        return;
    m_pEventState->OnMotionAdvance(state.GetMotion(), &state.GetCallbackList(), state.GetPreviousTime(),
                                   state.GetTime());
}

void PlayList::NotifyCleared(PlayState& state)
{
    // The trigger mode is not consulted here, so the event state learns of cleared callbacks even
    // while triggers are off.
    if (!m_pEventState)
        return;
    state.SetStarted(false);
    m_pEventState->OnCallbacksCleared(state.GetMotion(), &state.GetCallbackList());
}

void PlayList::NotifyEnd(PlayState& state)
{
    // UpdateStates calls this after NotifyCleared has dropped the started mark, so that mark
    // cannot be tested here.
    if (!m_pEventState || m_triggerMode == 0)
        return;
    m_pEventState->OnMotionEnd(state.GetMotion(), &state.GetCallbackList());
}

void PlayList::DescribeState(std::string& text, const PlayState& state, const ra::VariableList& variables)
{
    const Motion* pMotion = state.GetMotion();
    // Without a motion the text is left as it was. Otherwise the motion's description is followed
    // by the state's name and time, then the driving variable for an absolute modifier, as in
    // <name, 0.50, [1.25]>.
    if (!pMotion)
        return;
    Motion::Describe(text, *pMotion);
    text += " <";
    text += PlayState::GetStateName(state.GetState());
    StlExString::AppendFormat(text, ", %.2f", state.GetTime());
    const ra::Modifier* pModifier = pMotion->GetTimingModifier();
    if (pModifier && pModifier->GetType() == ra::Modifier::TYPE_ABSOLUTE)
    {
        const s32 index =
            variables.FindVariableIndex(pModifier->GetVariableName(), ra::Clause::VARIABLE_FLOAT);
        dbAssert(index != ra::VariableList::InvalidIndex);
        if (index != ra::VariableList::InvalidIndex)
            StlExString::AppendFormat(text, ", [%.2f]", variables.GetVariableConst(index).GetFloat());
    }
    text += ">";
}

void PlayList::Dump(const ra::VariableList& variables) const
{
    dbChannelf('ANST', "%s", "~~ Playing Motions ~~");
    for (const PlayState* pState : m_PlayingStatePtrs)
    {
        std::string line;
        DescribeState(line, *pState, variables);
        dbChannelf('ANST', "%s", line.c_str());
    }
}

void PlayList::DrawDebug(f32& x, f32& y, const ra::VariableList& variables) const
{
    DrawAnimDebugText(x, y, "~~ Playing Motions ~~");
    // y is the caller's and moves down a line each time, so it ends below the block, ready for
    // further text: with three states it has grown by 0.12.
    y += 0.03f;
    for (const PlayState* pState : m_PlayingStatePtrs)
    {
        std::string line;
        DescribeState(line, *pState, variables);
        DrawAnimDebugText(x, y, line.c_str());
        y += 0.03f;
    }
}
