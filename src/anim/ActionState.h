#pragma once
// Decides which motions one model instance plays. It holds a stack of actions, an optional
// requested action that overrides the top, and the instance's animation variables. Whenever the
// stack, the request or a variable that matters changes, it evaluates the current action: motion
// entries and, depth first, sub-action entries are taken or skipped by their links and conditions;
// every motion taken continues, is revived or starts on the play list, and every other playing
// motion is asked to stop.
#include "anim/Action.h"
#include "anim/Motion.h"
#include "anim/PlayList.h"
#include "anim/Variable.h"

#include <memory>
#include <vector>

namespace ra
{
class ActionState
{
public:
    // Stacks this deep are reported as too complex (evaluation goes on).
    static constexpr u32 STACK_WARNING_SIZE = 25;

    ActionState(const ClauseList& clauses, const ModifierList& modifiers, PlayList* pPlayList,
                const Name& modelName);
    ~ActionState();
    ActionState(const ActionState&) = delete;
    ActionState& operator=(const ActionState&) = delete;

    // Evaluates what changed, then advances the play list.
    void Update(f32 dt);
    void UpdatePlayList();

    void PushAction(Action* pAction);
    // Restarts the action's motions when it is on top already.
    void PushActionOnce(Action* pAction);
    void PopAction();
    // The first entry from the bottom equal to the action; the top for null.
    void RemoveAction(Action* pAction);
    Action* GetTopAction() const;
    Action* GetCurrentAction() const;
    s32 GetStackSize() const { return s32(m_ActionStack.size()); }

    // Returns the previously requested action.
    Action* PlayAction(Action* pAction);
    // Drops the requested action when it is the argument or the argument is null.
    bool StopAction(Action* pAction);
    Action* GetRequestedAction() const { return m_pRequestedAction; }
    // The requested action whose motion ended in the last update.
    Action* GetFinishedAction() const { return m_pFinishedAction; }

    void PlayMotion(const Motion* pMotion);
    void PlayAnimListNode(AnimListNode* pAnimListNode);

    void Reset();
    void StopAllMotions();

    VariableList& GetVariableList() { return m_Variables; }
    const VariableList& GetVariableList() const { return m_Variables; }
    void SetFloatVariable(s32 index, f32 value);
    void SetBoolVariable(s32 index, bool value);
    void SetStringVariable(s32 index, const Name& value);
    Name GetStringVariable(s32 index) const;

    void SetFreePlay(bool on) { m_pPlayList->SetFreePlay(on); }

    void Dump(bool all) const;
    void DumpActions() const;
    void DrawDebug(f32& x, f32& y) const;

private:
    void evaluateStack();
    bool testLink(u32 link, const Condition* pCondition, bool& satisfied) const;
    s32 evaluateActionMotions(const Action* pAction, s32 handle);
    void evaluateSubActionsRecursively(const Action* pAction, s32& handle, u32 depth);
    s32 findPlayingMotionFrom(const Motion* pMotion, s32 from) const;
    s32 findPlayingMotion(const Motion* pMotion) const;
    s32 startMotion(const Motion* pMotion);
    void resumeState(s32 index);
    bool checkMotionsChanged(const Action* pAction) const;
    bool checkSubActionsChanged(const Action* pParentAction, u32 depth) const;
    bool findEvaluatedAction(const Name& name) const;
    // Calls visit(sub-action, nesting depth) for each taken sub-action below the parent, depth first.
    template <class Visit>
    void forEachTakenSubAction(const Action* pParentAction, u32 depth, const Visit& visit) const;
    void dumpSubActions(const Action* pParentAction) const;
    void drawSubActions(const Action* pParentAction, f32 x, f32& y) const;
    // Evaluation works only on a motion that something can play.
    static bool IsPlayable(const Motion* pMotion);
    void PushInternalAction();

    Name m_modelName;
    std::vector<Action*> m_ActionStack;
    Action* m_pRequestedAction = nullptr;
    u8 m_requestedChanged = 0;
    Action* m_pFinishedAction = nullptr;
    std::vector<const Action*> m_TakenSubActions;
    std::unique_ptr<Motion> m_pInternalMotion;
    std::unique_ptr<Action> m_pInternalAction;
    u8 m_variablesChanged = 0;
    u8 m_stackChanged = 0;
    u8 m_restartRequested = 0;
    VariableList m_Variables;
    PlayList* m_pPlayList;
};
} // namespace ra
