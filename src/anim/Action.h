#pragma once
// Actions: the named nodes of a model's action tree. Each lists the motions it plays and the
// sub-actions it descends into, every entry guarded by a link (If, ElseIf, Else, Always) and, for
// If and ElseIf, a condition over the model's animation variables. ActionTree owns the actions.
#include "anim/Condition.h"
#include "anim/NameIndex.h"
#include "model/AnimPools.h"

#include <vector>

class ActionTree;
class Motion;

enum ActionLink : u32
{
    ACTIONLINK_IF = 0,
    ACTIONLINK_ELSEIF = 1,
    ACTIONLINK_ELSE = 2,
    ACTIONLINK_ALWAYS = 3,
};

class Action
{
public:
    static constexpr s32 InvalidIndex = -1;

    struct MotionEntry
    {
        Motion* pMotion = nullptr;
        u32 link = ACTIONLINK_ALWAYS;
        const ra::Condition* pCondition = nullptr;
    };
    struct SubActionEntry
    {
        ra::Name name; // set while the entry waits to be bound by name
        Action* pAction = nullptr;
        u32 link = ACTIONLINK_ALWAYS;
        const ra::Condition* pCondition = nullptr;
    };

    RA_POOL_OPERATORS(ra::AnimStaticPool)

    Action() = default;
    ~Action() = default;
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    // The tree that holds the action finds it by its new name at once.
    void SetName(const ra::Name& name);
    const ra::Name& GetName() const { return m_name; }
    // Both entry lists of the other action, not its name.
    void CopyEntries(const Action& other);
    void ClearMotions() { m_MotionEntries.clear(); }
    void ClearSubActions() { m_SubActionEntries.clear(); }

    // If and ElseIf need a condition, Else and Always take none; any other link is refused.
    s32 AddMotionByPointer(Motion* pMotion, u32 link, const ra::Condition* pCondition);
    void SetMotionEntry(s32 index, Motion* pMotion, u32 link, const ra::Condition* pCondition);
    s32 GetMotionCount() const { return s32(m_MotionEntries.size()); }
    Motion* GetMotion(s32 index) const;
    u32 GetMotionConditionType(s32 index) const;
    const ra::Condition* GetMotionCondition(s32 index) const;
    void SwapMotions(s32 index1, s32 index2);
    void RemoveMotion(s32 index);

    s32 AddSubActionByPointer(Action* pSubAction, u32 link, const ra::Condition* pCondition);
    s32 AddSubActionByName(const char* name, u32 link, const ra::Condition* pCondition);
    void SetSubActionEntry(s32 index, Action* pAction, u32 link, const ra::Condition* pCondition);
    void SetSubAction(s32 index, Action* pSubAction);
    s32 GetSubActionCount() const { return s32(m_SubActionEntries.size()); }
    Action* GetSubAction(s32 index) const;
    const ra::Name& GetSubActionName(s32 index) const;
    u32 GetSubActionConditionType(s32 index) const;
    const ra::Condition* GetSubActionCondition(s32 index) const;
    void SwapSubActions(s32 index1, s32 index2);
    void RemoveSubAction(s32 index);
    s32 FindSubActionIndex(const ra::Name& name) const;
    s32 FindSubActionIndexByCondition(const ra::Name& name) const;

private:
    // Whether link and condition pair, reporting a pair that does not.
    static bool CheckLink(u32 link, const ra::Condition* pCondition);
    bool CheckMotionIndex(s32 index) const;
    bool CheckSubActionIndex(s32 index) const;

    friend class ActionTree;

    ra::Name m_name;
    ra::NameIndexLink<ActionTree> m_tree;
    ra::AnimStaticVector<MotionEntry> m_MotionEntries;
    ra::AnimStaticVector<SubActionEntry> m_SubActionEntries;
};

class ActionTree
{
public:
    static constexpr s32 InvalidIndex = -1;
    // Sub-actions are followed at most this deep, so that a cycle in a file's tree cannot
    // recurse without end.
    static constexpr u32 MAX_DEPTH = 32;

    ActionTree() = default;
    ~ActionTree();
    ActionTree(const ActionTree&) = delete;
    ActionTree& operator=(const ActionTree&) = delete;

    Action* AddAction();
    // Only on an empty tree (assertion "m_pActions.size() == 0").
    void CreateActions(s32 count);
    s32 GetActionCount() const { return s32(m_pActions.size()); }
    Action* GetAction(s32 index);
    const Action* GetActionConst(s32 index) const;
    s32 FindActionIndex(const ra::Name& name) const;
    // Binds sub-actions named only; those whose name matches no action are dropped.
    void ResolveSubActions();
    // Whether the root is the action or has it among its sub-actions, depth first.
    bool ContainsAction(const Action* pRootAction, const Action* pActionToCheckFor) const;
    // Whether the root or a sub-action plays a Non-Looping motion.
    bool HasNonLoopingMotion(const Action* pRootAction) const;
    // Removes every sub-action entry naming the action from the others, then the action itself.
    void DeleteAction(s32 deleteIndex);
    void Clear();
    // Exchanges the actions of the two trees.
    void Swap(ActionTree& other);

private:
    friend class Action;

    bool CheckIndex(s32 index) const;
    void Renamed(const Action& action, const ra::Name& from);

    std::vector<Action*> m_pActions;
    ra::NameIndex m_index;
};
