/*
 * Turns a stack of actions, or one requested action that overrides it, into states on a play list.
 * Pushes, requests and variable changes mainly raise flags; Update acts on them by evaluating the
 * current action and only then advancing the play list. An evaluation asks the running states to
 * stop, then walks the motion and sub-action entries and revives or starts what their links take.
 * The sub-actions taken are remembered, so that a later variable change can be tested against them
 * and needs no new evaluation when the outcome is the same. When a requested action ends it is
 * dropped, and the next Update evaluates the stack again.
 */
#include "anim/ActionState.h"

#include "core/Profile.h"

namespace ra
{
// Gives the instance a variable for each modifier and each non-null clause, set to its initial
// value. The play list is borrowed: the destructor does not delete it, so it must stay valid for
// as long as this object is used.
ActionState::ActionState(const ClauseList& clauses, const ModifierList& modifiers, PlayList* pPlayList,
                         const Name& modelName)
    : m_modelName(modelName), m_pPlayList(pPlayList)
{
    dbAssert(m_pPlayList);
    for (s32 i = 0; i < modifiers.GetModifierCount(); ++i)
    {
        const Modifier* pModifier = modifiers.GetModifierConst(i);
        const s32 index =
            m_Variables.AddFloatVariable(pModifier->GetVariableName(), pModifier->GetInitialValue());
        dbAssert(index != VariableList::InvalidIndex);
    }
    for (s32 i = 0; i < clauses.GetClauseCount(); ++i)
    {
        // A clause's second value is the initial value of its variable.
        const Clause* pClause = clauses.GetClauseConst(i);
        if (!pClause)
            continue;
        s32 index = VariableList::InvalidIndex;
        switch (pClause->GetType())
        {
        case Clause::VARIABLE_FLOAT:
            index = m_Variables.AddFloatVariable(pClause->GetVariableName(), pClause->GetFloatValue2());
            break;
        case Clause::VARIABLE_BOOL:
            index = m_Variables.AddBoolVariable(pClause->GetVariableName(), pClause->GetBoolValue2());
            break;
        case Clause::VARIABLE_STRING:
            index = m_Variables.AddStringVariable(pClause->GetVariableName(), pClause->GetNameValue2());
            break;
        default:
            break;
        }
        // A clause of another type leaves the index invalid and trips this assertion.
        dbAssert(index != VariableList::InvalidIndex);
    }
    // Created once and reused by every PlayMotion and PlayAnimListNode call, so the stack can hold
    // a plain pointer to the action.
    m_pInternalMotion.reset(new Motion);
    m_pInternalMotion->SetName(MakeName("Action Stack Internal Motion"));
    m_pInternalAction.reset(new Action);
    m_pInternalAction->SetName(MakeName("Action Stack Internal Action"));
}

ActionState::~ActionState() = default;

// The evaluation has to come first, so that the play list advances with the states the current
// action asks for and not with those of the last update.
void ActionState::Update(f32 dt)
{
    evaluateStack();
    m_pPlayList->Update(dt, m_pRequestedAction);
    // In the update after a request was replaced, stopped or reset, the end test is skipped, so
    // the new request cannot be reported as finished in it. m_pFinishedAction keeps its value for
    // that update too.
    if (m_requestedChanged)
    {
        m_requestedChanged = 0;
        return;
    }
    m_pFinishedAction = nullptr;
    // The request gives way to the stack here. Setting m_stackChanged makes the next Update
    // evaluate the top action, since pushes and pops made during the request did not set it.
    if (m_pRequestedAction && m_pPlayList->HasCurrentEnded())
    {
        m_pFinishedAction = m_pRequestedAction;
        m_pRequestedAction = nullptr;
        m_stackChanged = 1;
    }
}

void ActionState::UpdatePlayList()
{
    m_pPlayList->UpdateStates();
}

Action* ActionState::GetTopAction() const
{
    return m_ActionStack.empty() ? nullptr : m_ActionStack.back();
}

Action* ActionState::GetCurrentAction() const
{
    return m_pRequestedAction ? m_pRequestedAction : GetTopAction();
}

// Works in three steps: decide whether anything relevant changed, ask all running states to stop,
// then let the entries that are taken revive or start theirs. With no current action it returns
// before any flag is cleared, so the pending change is still evaluated once an action appears.
void ActionState::evaluateStack()
{
    PROFILE_SCOPE("ra::ActionState::evaluateStack");
    const Action* pCurrent = GetCurrentAction();
    if (!pCurrent)
        return;
    if (m_ActionStack.size() >= STACK_WARNING_SIZE)
        dbChannelf(
            'ART',
            "ANIM -- '%s': Motion '%s' - there are more than 25 actions being evaluated -- please simplify "
            "your action tree setup!",
            m_modelName.GetString(), pCurrent->GetName().GetString());
    // A changed variable alone does not force an evaluation. The links are tested again and
    // compared with what was taken last time; this is skipped when m_stackChanged is set, as the
    // evaluation will happen anyway.
    if (m_variablesChanged)
    {
        if (!m_stackChanged)
        {
            if (pCurrent->GetSubActionCount() > 0)
                m_stackChanged = checkSubActionsChanged(pCurrent, 0);
            else if (pCurrent->GetMotionCount() > 0)
                m_stackChanged = checkMotionsChanged(pCurrent);
        }
        m_variablesChanged = 0;
    }
    if (!m_stackChanged && !m_restartRequested)
        return;
    // Must run before the entries are evaluated: resumeState overrides the stop for each motion
    // still taken, and whatever is not revived goes on stopping. States already on their way out
    // are left where they are, so their exit does not begin again.
    for (s32 i = 0; i < m_pPlayList->GetStateCount(); ++i)
    {
        PlayState* pState = m_pPlayList->GetPlayingState(i);
        const s32 state = pState->GetState();
        if (state != PlayState::STATE_STOP && state != PlayState::STATE_EXIT_DELAY &&
            state != PlayState::STATE_TRANSITION_OUT && state != PlayState::STATE_EXIT)
            pState->SetState(PlayState::STATE_STOP);
    }
    // The handle is the play list index of the motion placed last. It passes from the action's own
    // motions into the sub-actions, so the list keeps the order of evaluation.
    s32 handle = evaluateActionMotions(pCurrent, 0);
    m_TakenSubActions.clear();
    {
        PROFILE_SCOPE("ra::ActionState::evaluateStack:evaluateSubActionsRecursively");
        evaluateSubActionsRecursively(pCurrent, handle, 0);
    }
    m_stackChanged = 0;
    m_restartRequested = 0;
}

// Tests one entry of an If, ElseIf, Else chain. The caller keeps satisfied for one entry list,
// starting at false, and must pass the entries in order. With a false If, a true ElseIf and an
// Else, satisfied goes false, true, true and only the second entry is taken.
bool ActionState::testLink(u32 link, const Condition* pCondition, bool& satisfied) const
{
    switch (link)
    {
    case ACTIONLINK_IF:
        dbAssert(pCondition);
        satisfied = m_Variables.EvaluateCondition(pCondition);
        return satisfied;
    case ACTIONLINK_ELSEIF:
        dbAssert(pCondition);
        // Once an earlier link of the chain was taken, the condition is not evaluated at all.
        if (satisfied || !m_Variables.EvaluateCondition(pCondition))
            return false;
        satisfied = true;
        return true;
    case ACTIONLINK_ELSE:
        if (satisfied)
            return false;
        satisfied = true;
        return true;
    case ACTIONLINK_ALWAYS:
        // Always also ends the chain before it, so an Else right after it would be taken.
        satisfied = false;
        return true;
    default:
        dbBreak();
        return false;
    }
}

// True when the motion has an anim node of its own or one of its random alternatives has.
// Alternatives are looked at one level deep, and null ones are passed over.
bool ActionState::IsPlayable(const Motion* pMotion)
{
    if (!pMotion)
        return false;
    if (pMotion->GetAnimNodeCount() > 0)
        return true;
    for (s32 i = 0; i < pMotion->GetRandMotionCount(); ++i)
    {
        const Motion* pAlternative = pMotion->GetRandMotion(i);
        if (pAlternative && pAlternative->GetAnimNodeCount() > 0)
            return true;
    }
    return false;
}

// A motion with random alternatives is searched by parent name, because the state on the list may
// be playing one of the alternatives under a different name.
s32 ActionState::findPlayingMotionFrom(const Motion* pMotion, s32 from) const
{
    if (pMotion->GetRandMotionCount() > 0)
        return m_pPlayList->FindStateByRandParentName(pMotion->GetName(), from);
    return m_pPlayList->FindStateByMotionName(pMotion->GetName(), from);
}

s32 ActionState::findPlayingMotion(const Motion* pMotion) const
{
    return findPlayingMotionFrom(pMotion, 0);
}

// Takes the motions of one action in entry order and returns the index of the last one placed, or
// the handle it was given when none was taken.
s32 ActionState::evaluateActionMotions(const Action* pAction, s32 handle)
{
    PROFILE_SCOPE("ra::ActionState::evaluateActionMotions");
    bool satisfied = false;
    for (s32 i = 0; i < pAction->GetMotionCount(); ++i)
    {
        const Motion* pMotion = pAction->GetMotion(i);
        if (!IsPlayable(pMotion))
            continue;
        if (!testLink(pAction->GetMotionConditionType(i), pAction->GetMotionCondition(i), satisfied))
            continue;
        // Searching onward from the handle keeps states in entry order. Say the list is A, B and
        // the entries take B, then A: B is found at 1, A is not found from there on, so it is
        // looked up from 0 and moved to the end, giving B, A. A motion found nowhere is started.
        s32 index = findPlayingMotionFrom(pMotion, handle);
        if (index == -1)
        {
            index = findPlayingMotion(pMotion);
            if (index == -1)
            {
                handle = startMotion(pMotion);
                continue;
            }
            index = m_pPlayList->MoveToEnd(index);
        }
        resumeState(index);
        handle = index;
    }
    return handle;
}

// Cancels the stop that evaluateStack has just asked for. A pending restart begins the motion anew
// instead of letting it continue, which is why evaluateStack clears m_restartRequested only after
// all entries are done.
void ActionState::resumeState(s32 index)
{
    PlayState* pState = m_pPlayList->GetPlayingState(index);
    if (!pState)
        return;
    if (m_restartRequested)
        pState->Start();
    else
        pState->SetState(PlayState::STATE_RESUME);
    // Tags the state with the request it now serves, or null when the stack is in charge. Update
    // hands the same pointer to the play list.
    pState->SetId(m_pRequestedAction);
}

// Starts a motion that is not on the list and returns its index there. A timing modifier gets the
// variable's present value at once, as SetFloatVariable applies one only when the value changes.
s32 ActionState::startMotion(const Motion* pMotion)
{
    const s32 index = m_pPlayList->StartMotion(pMotion, m_pRequestedAction);
    const PlayState* pState = m_pPlayList->GetPlayingState(index);
    // The modifier comes from the motion the state really plays, which can differ from the
    // argument when a random alternative was chosen.
    const Modifier* pModifier =
        pState && pState->GetMotion() ? pState->GetMotion()->GetTimingModifier() : nullptr;
    if (pModifier)
    {
        const s32 variableIndex =
            m_Variables.FindVariableIndex(pModifier->GetVariableName(), Clause::VARIABLE_FLOAT);
        dbAssert(variableIndex != ra::VariableList::InvalidIndex);
        if (variableIndex != VariableList::InvalidIndex)
            m_pPlayList->ApplyModifier(index, m_Variables.GetVariableConst(variableIndex).GetFloat());
    }
    return index;
}

// Goes depth first: a taken sub-action places its own motions, then those of its sub-actions,
// before the next sibling is tested. The handle is a reference so that siblings carry on from
// where the nested levels stopped, while satisfied is local because each entry list has its own
// chain.
void ActionState::evaluateSubActionsRecursively(const Action* pAction, s32& handle, u32 depth)
{
    // The current action enters at depth 0, so 32 levels of sub-actions below it can place
    // motions; the call at depth 32 reports and returns.
    if (depth >= ActionTree::MAX_DEPTH)
    {
        dbChannelf('ANIM', "ANIM -- '%s': Action '%s' - sub-actions nest too deep or form a cycle",
                   m_modelName.GetString(), pAction->GetName().GetString());
        return;
    }
    bool satisfied = false;
    for (s32 i = 0; i < pAction->GetSubActionCount(); ++i)
    {
        if (!testLink(pAction->GetSubActionConditionType(i), pAction->GetSubActionCondition(i), satisfied))
            continue;
        const Action* pCurrentAction = pAction->GetSubAction(i);
        dbAssert(pCurrentAction);
        if (!pCurrentAction)
            continue;
        handle = evaluateActionMotions(pCurrentAction, handle);
        // Recorded by pointer and read again by later change checks and dumps, so the actions must
        // stay alive until the next evaluation, Reset or StopAllMotions empties the list.
        m_TakenSubActions.push_back(pCurrentAction);
        evaluateSubActionsRecursively(pCurrentAction, handle, depth + 1);
    }
}

// Compares what the conditions would take now with what is on the play list, and stops at the
// first difference. It changes nothing itself.
bool ActionState::checkMotionsChanged(const Action* pAction) const
{
    dbAssert(pAction);
    if (!pAction)
        return false;
    bool satisfied = false;
    for (s32 i = 0; i < pAction->GetMotionCount(); ++i)
    {
        const Condition* pCondition = pAction->GetMotionCondition(i);
        if (!pCondition)
            continue;
        const Motion* pMotion = pAction->GetMotion(i);
        const bool playing = m_pPlayList->FindStateByMotionName(pMotion->GetName(), 0) != -1 ||
                             m_pPlayList->FindStateByRandParentName(pMotion->GetName(), 0) != -1;
        const bool taken = testLink(pAction->GetMotionConditionType(i), pCondition, satisfied);
        // A difference on a non-looping motion does not count. Otherwise one that had already
        // played out and left the list would start again whenever some variable changed.
        if (taken != playing && pMotion->GetPlayMode() != Motion::PLAYMODE_NON_LOOPING)
            return true;
    }
    return false;
}

// Matches by name, not by pointer, so two actions with equal names count as the same one here.
bool ActionState::findEvaluatedAction(const Name& name) const
{
    for (const Action* pAction : m_TakenSubActions)
        if (pAction->GetName() == name)
            return true;
    return false;
}

// Replays the links of the sub-action tree against m_TakenSubActions and reports the first entry
// that would now be decided differently. An action without sub-actions is judged by its motions.
// Past MAX_DEPTH it reports no change, since evaluation does not go there either.
bool ActionState::checkSubActionsChanged(const Action* pParentAction, u32 depth) const
{
    dbAssert(pParentAction);
    if (!pParentAction || depth >= ActionTree::MAX_DEPTH)
        return false;
    if (pParentAction->GetSubActionCount() == 0)
        return pParentAction->GetMotionCount() > 0 && checkMotionsChanged(pParentAction);
    bool satisfied = false;
    for (s32 i = 0; i < pParentAction->GetSubActionCount(); ++i)
    {
        const bool active = findEvaluatedAction(pParentAction->GetSubActionName(i));
        const bool taken = testLink(pParentAction->GetSubActionConditionType(i),
                                    pParentAction->GetSubActionCondition(i), satisfied);
        if (taken != active)
            return true;
        // Only a branch that is taken is followed, as variables that matter solely in a skipped
        // branch cannot alter what plays.
        if (taken && checkSubActionsChanged(pParentAction->GetSubAction(i), depth + 1))
            return true;
    }
    return false;
}

// An equal value returns early, so setting a variable every frame costs no check of the action
// tree.
void ActionState::SetFloatVariable(s32 index, f32 value)
{
    Variable& variable = m_Variables.GetVariable(index);
    if (variable.GetFloat() == value)
        return;
    variable.SetFloat(value);
    m_variablesChanged = 1;
    // Playing motions timed by this variable get the new value at once, whether or not the next
    // Update finds a reason to evaluate.
    for (s32 i = 0; i < m_pPlayList->GetStateCount(); ++i)
    {
        const Motion* pMotion = m_pPlayList->GetPlayingState(i)->GetMotion();
        const Modifier* pModifier = pMotion ? pMotion->GetTimingModifier() : nullptr;
        if (pModifier && pModifier->GetVariableName() == variable.GetName())
            m_pPlayList->ApplyModifier(i, value);
    }
}

void ActionState::SetBoolVariable(s32 index, bool value)
{
    Variable& variable = m_Variables.GetVariable(index);
    if (variable.GetBool() == value)
        return;
    variable.SetBool(value);
    m_variablesChanged = 1;
}

void ActionState::SetStringVariable(s32 index, const Name& value)
{
    Variable& variable = m_Variables.GetVariable(index);
    if (variable.GetString() == value)
        return;
    variable.SetString(value);
    m_variablesChanged = 1;
}

Name ActionState::GetStringVariable(s32 index) const
{
    return m_Variables.GetVariableConst(index).GetString();
}

void ActionState::PushAction(Action* pAction)
{
    dbAssert(pAction);
    if (!pAction)
        return;
    m_ActionStack.push_back(pAction);
    // While a request overrides the stack, a push changes nothing that plays. The flag is set when
    // the request ends or is stopped, and the new top is evaluated then.
    if (!m_pRequestedAction)
        m_stackChanged = 1;
}

// Only the top is compared; an action lying deeper in the stack is pushed a second time.
void ActionState::PushActionOnce(Action* pAction)
{
    dbAssert(pAction);
    if (!pAction)
        return;
    if (!m_ActionStack.empty() && m_ActionStack.back() == pAction)
    {
        // Not during a request, because the restart would hit the requested action's motions
        // instead.
        if (!m_pRequestedAction)
            m_restartRequested = 1;
        return;
    }
    PushAction(pAction);
}

void ActionState::PopAction()
{
    dbAssert(!m_ActionStack.empty());
    if (m_ActionStack.empty())
        return;
    m_ActionStack.pop_back();
    if (!m_pRequestedAction)
        m_stackChanged = 1;
}

void ActionState::RemoveAction(Action* pAction)
{
    dbAssert(!m_ActionStack.empty());
    if (m_ActionStack.empty())
        return;
    if (pAction)
    {
        for (auto it = m_ActionStack.begin(); it != m_ActionStack.end(); ++it)
            if (*it == pAction)
            {
                // The loop has to end here, as erase invalidates the iterator.
                m_ActionStack.erase(it);
                break;
            }
    }
    else
        m_ActionStack.pop_back();
    if (!m_pRequestedAction)
        m_stackChanged = 1;
}

// The request takes effect in the next Update. Null leaves the present request alone, and asking
// for the action already requested restarts its motions.
Action* ActionState::PlayAction(Action* pAction)
{
    dbAssert(pAction);
    Action* pPrevious = m_pRequestedAction;
    if (!pAction)
        return pPrevious;
    if (pAction == m_pRequestedAction)
    {
        m_restartRequested = 1;
        return pPrevious;
    }
    if (m_pRequestedAction)
        m_requestedChanged = 1;
    m_pRequestedAction = pAction;
    m_stackChanged = 1;
    return pPrevious;
}

// Returns whether a request was dropped. The stack is evaluated in the next Update, which asks the
// request's motions to stop unless the top action takes them too.
bool ActionState::StopAction(Action* pAction)
{
    if (!m_pRequestedAction || (pAction && pAction != m_pRequestedAction))
        return false;
    m_requestedChanged = 1;
    m_stackChanged = 1;
    m_pRequestedAction = nullptr;
    return true;
}

// Puts the one internal action on the stack with the internal motion as its only entry. As action
// and motion are shared, a further call changes what earlier entries of it in the stack refer to.
void ActionState::PushInternalAction()
{
    m_pInternalAction->ClearMotions();
    m_pInternalAction->AddMotionByPointer(m_pInternalMotion.get(), ACTIONLINK_ALWAYS, nullptr);
    PushAction(m_pInternalAction.get());
}

void ActionState::PlayMotion(const Motion* pMotion)
{
    dbAssert(pMotion);
    if (!pMotion)
        return;
    m_pInternalMotion->CopyFrom(*pMotion);
    PushInternalAction();
}

void ActionState::PlayAnimListNode(AnimListNode* pAnimListNode)
{
    dbAssert(pAnimListNode);
    if (!pAnimListNode)
        return;
    // Copying a default motion first keeps settings from an earlier PlayMotion or PlayAnimListNode
    // out of this one.
    Motion fresh;
    m_pInternalMotion->CopyFrom(fresh);
    m_pInternalMotion->ClearEvents();
    m_pInternalMotion->AddAnimNode(pAnimListNode);
    PushInternalAction();
}

// Empties the stack, the request and the play list; the variables keep their values.
void ActionState::Reset()
{
    if (m_pRequestedAction)
        m_requestedChanged = 1;
    m_ActionStack.clear();
    m_pRequestedAction = nullptr;
    m_pPlayList->Clear();
    m_stackChanged = 1;
    m_TakenSubActions.clear();
}

// The stack and the request stay, so the next Update evaluates the current action against an empty
// play list and starts its motions afresh.
void ActionState::StopAllMotions()
{
    m_pPlayList->Clear();
    m_stackChanged = 1;
    m_TakenSubActions.clear();
}

// Walks the tree by the result of the last evaluation and tests no conditions, so dumps show what
// was taken then, even if variables have changed since.
template <class Visit>
void ActionState::forEachTakenSubAction(const Action* pParentAction, u32 depth, const Visit& visit) const
{
    dbAssert(pParentAction);
    if (!pParentAction || depth >= ActionTree::MAX_DEPTH)
        return;
    for (s32 i = 0; i < pParentAction->GetSubActionCount(); ++i)
    {
        const Action* pSub = pParentAction->GetSubAction(i);
        if (!pSub || !findEvaluatedAction(pSub->GetName()))
            continue;
        visit(pSub, depth);
        forEachTakenSubAction(pSub, depth + 1, visit);
    }
}

void ActionState::dumpSubActions(const Action* pParentAction) const
{
    forEachTakenSubAction(pParentAction, 0,
                          [](const Action* pSub, u32)
                          { dbChannelf('ANST', "%s", pSub->GetName().GetString()); });
}

void ActionState::DumpActions() const
{
    dbChannelf('ANST', "%s", "~~ Playing Actions ~~");
    if (const Action* pCurrent = GetCurrentAction())
    {
        dbChannelf('ANST', "%s", pCurrent->GetName().GetString());
        dumpSubActions(pCurrent);
    }
}

void ActionState::Dump(bool all) const
{
    if (all)
        m_Variables.Dump();
    DumpActions();
    if (all)
        m_pPlayList->Dump(m_Variables);
}

void ActionState::drawSubActions(const Action* pParentAction, f32 x, f32& y) const
{
    forEachTakenSubAction(pParentAction, 0,
                          [x, &y](const Action* pSub, u32 depth)
                          {
                              // Each level is indented by 0.02: a direct sub-action is drawn at x
                              // + 0.02, one nested in it at x + 0.04.
                              DrawAnimDebugText(x + 0.02f * f32(depth + 1), y, pSub->GetName().GetString());
                              y += 0.03f;
                          });
}

// Moves y past what was drawn, so the caller can go on below it. With a current action and two
// taken sub-actions that is five steps of 0.03, or 0.15, counting the blank line at the end.
void ActionState::DrawDebug(f32& x, f32& y) const
{
    DrawAnimDebugText(x, y, "~~ Playing Actions ~~");
    y += 0.03f;
    if (const Action* pCurrent = GetCurrentAction())
    {
        DrawAnimDebugText(x, y, pCurrent->GetName().GetString());
        y += 0.03f;
        drawSubActions(pCurrent, x, y);
    }
    y += 0.03f;
}
} // namespace ra
