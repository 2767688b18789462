/*
 * Builds and edits a list of named actions, each holding ordered entries that refer to motions and
 * to other actions, with a link type and an optional condition on each entry. Sub-actions can be
 * added by pointer or by name; ResolveSubActions later turns the names into pointers through the
 * tree's name index, so it runs once the actions it should find exist. The tree deletes its
 * actions, while entries hold plain pointers. List, index and each action's back link to its tree
 * must change together, because renames travel over that link. Recursive searches stop at a fixed
 * depth, so cyclic data ends them too.
 */
#include "anim/Action.h"

#include "anim/Motion.h"

#include <utility>

namespace
{
void ReportTooDeep(const Action& action)
{
    dbChannelf('ANIM', "ANIM -- Action '%s': sub-actions nest too deep or form a cycle",
               action.GetName().GetString());
}
} // namespace

void Action::SetName(const ra::Name& name)
{
    // Copied before the assignment because the index needs the old name to find the entry to move;
    // the tree is told after m_name already holds the new one.
    const ra::Name from = m_name;
    m_name = name;
    if (ActionTree* pTree = m_tree.Get())
        pTree->Renamed(*this, from);
}

// Copies motion and sub-action entries, including names still waiting to be resolved, but leaves
// the name and the tree link alone. The entries hold pointers, so both actions then refer to the
// same motions, sub-actions and conditions.
void Action::CopyEntries(const Action& other)
{
    if (&other == this)
        return;
    m_MotionEntries = other.m_MotionEntries;
    m_SubActionEntries = other.m_SubActionEntries;
}

// Keeps link and condition consistent: IF and ELSEIF need a condition, ELSE and ALWAYS must come
// without one, and an unknown link is refused. The adding and setting methods call this before
// they touch an entry.
bool Action::CheckLink(u32 link, const ra::Condition* pCondition)
{
    switch (link)
    {
    case ACTIONLINK_IF:
    case ACTIONLINK_ELSEIF:
        dbAssert(pCondition);
        return pCondition != nullptr;
    case ACTIONLINK_ELSE:
    case ACTIONLINK_ALWAYS:
        dbAssert(!pCondition);
        return pCondition == nullptr;
    default:
        dbAssert(false);
        return false;
    }
}

bool Action::CheckMotionIndex(s32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < GetMotionCount());
    // A negative index other than InvalidIndex passes both asserts, so this test is what keeps it
    // away from the array.
    return index >= 0 && index < GetMotionCount();
}

bool Action::CheckSubActionIndex(s32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < GetSubActionCount());
    return index >= 0 && index < GetSubActionCount();
}

s32 Action::AddMotionByPointer(Motion* pMotion, u32 link, const ra::Condition* pCondition)
{
    dbAssert(pMotion);
    // Checked before the list grows: SetMotionEntry would refuse the same arguments, but by then a
    // blank entry would already have been appended.
    if (!pMotion || !CheckLink(link, pCondition))
        return InvalidIndex;
    m_MotionEntries.emplace_back();
    const s32 index = GetMotionCount() - 1;
    SetMotionEntry(index, pMotion, link, pCondition);
    return index;
}

void Action::SetMotionEntry(s32 index, Motion* pMotion, u32 link, const ra::Condition* pCondition)
{
    dbAssert(pMotion);
    if (!pMotion || !CheckLink(link, pCondition) || !CheckMotionIndex(index))
        return;
    m_MotionEntries[size_t(index)] = {pMotion, link, pCondition};
}

Motion* Action::GetMotion(s32 index) const
{
    return CheckMotionIndex(index) ? m_MotionEntries[size_t(index)].pMotion : nullptr;
}

// A bad index gives ALWAYS, which matches the null condition GetMotionCondition gives for it.
u32 Action::GetMotionConditionType(s32 index) const
{
    return CheckMotionIndex(index) ? m_MotionEntries[size_t(index)].link : u32(ACTIONLINK_ALWAYS);
}

const ra::Condition* Action::GetMotionCondition(s32 index) const
{
    return CheckMotionIndex(index) ? m_MotionEntries[size_t(index)].pCondition : nullptr;
}

void Action::SwapMotions(s32 index1, s32 index2)
{
    dbAssert(index1 != index2);
    if (CheckMotionIndex(index1) && CheckMotionIndex(index2))
        std::swap(m_MotionEntries[size_t(index1)], m_MotionEntries[size_t(index2)]);
}

void Action::RemoveMotion(s32 index)
{
    if (CheckMotionIndex(index))
        m_MotionEntries.erase(m_MotionEntries.begin() + index);
}

s32 Action::AddSubActionByPointer(Action* pSubAction, u32 link, const ra::Condition* pCondition)
{
    dbAssert(pSubAction);
    if (!pSubAction || !CheckLink(link, pCondition))
        return InvalidIndex;
    m_SubActionEntries.emplace_back();
    const s32 index = GetSubActionCount() - 1;
    SetSubActionEntry(index, pSubAction, link, pCondition);
    return index;
}

s32 Action::AddSubActionByName(const char* name, u32 link, const ra::Condition* pCondition)
{
    dbAssert(name);
    if (!name)
        return InvalidIndex;
    dbAssert(name[0] != '\0');
    if (name[0] == '\0' || !CheckLink(link, pCondition))
        return InvalidIndex;
    m_SubActionEntries.emplace_back();
    const s32 index = GetSubActionCount() - 1;
    SetSubActionEntry(index, nullptr, link, pCondition);
    // Must follow SetSubActionEntry, which overwrites the whole entry and resets its name to
    // INVALID.
    m_SubActionEntries[size_t(index)].name = ra::MakeName(name);
    return index;
}

// Unlike SetMotionEntry, accepts a null action: AddSubActionByName relies on that to make an entry
// that has a name but no pointer yet.
void Action::SetSubActionEntry(s32 index, Action* pAction, u32 link, const ra::Condition* pCondition)
{
    if (!CheckLink(link, pCondition) || !CheckSubActionIndex(index))
        return;
    m_SubActionEntries[size_t(index)] = {ra::Name::INVALID, pAction, link, pCondition};
}

// Turns a named entry into a resolved one; link and condition stay as they were. The stored name
// is dropped because GetSubActionName now asks the action itself, so later renames show through.
void Action::SetSubAction(s32 index, Action* pSubAction)
{
    dbAssert(pSubAction);
    if (!pSubAction || !CheckSubActionIndex(index))
        return;
    m_SubActionEntries[size_t(index)].pAction = pSubAction;
    m_SubActionEntries[size_t(index)].name = ra::Name::INVALID;
}

Action* Action::GetSubAction(s32 index) const
{
    return CheckSubActionIndex(index) ? m_SubActionEntries[size_t(index)].pAction : nullptr;
}

// Gives a reference into the sub-action or the entry, so copy the name if the entry may be changed
// or removed while it is still needed.
const ra::Name& Action::GetSubActionName(s32 index) const
{
    if (!CheckSubActionIndex(index))
        return ra::Name::INVALID;
    const SubActionEntry& entry = m_SubActionEntries[size_t(index)];
    return entry.pAction ? entry.pAction->GetName() : entry.name;
}

u32 Action::GetSubActionConditionType(s32 index) const
{
    return CheckSubActionIndex(index) ? m_SubActionEntries[size_t(index)].link : u32(ACTIONLINK_ALWAYS);
}

const ra::Condition* Action::GetSubActionCondition(s32 index) const
{
    return CheckSubActionIndex(index) ? m_SubActionEntries[size_t(index)].pCondition : nullptr;
}

void Action::SwapSubActions(s32 index1, s32 index2)
{
    dbAssert(index1 != index2);
    if (CheckSubActionIndex(index1) && CheckSubActionIndex(index2))
        std::swap(m_SubActionEntries[size_t(index1)], m_SubActionEntries[size_t(index2)]);
}

void Action::RemoveSubAction(s32 index)
{
    if (CheckSubActionIndex(index))
        m_SubActionEntries.erase(m_SubActionEntries.begin() + index);
}

// Finds the first match among both resolved and still unresolved entries, since GetSubActionName
// covers the two cases.
s32 Action::FindSubActionIndex(const ra::Name& name) const
{
    for (s32 i = 0; i < GetSubActionCount(); ++i)
        if (GetSubActionName(i) == name)
            return i;
    return InvalidIndex;
}

s32 Action::FindSubActionIndexByCondition(const ra::Name& name) const
{
    for (size_t i = 0; i < m_SubActionEntries.size(); ++i)
        if (m_SubActionEntries[i].pCondition && m_SubActionEntries[i].pCondition->GetName() == name)
            return s32(i);
    return InvalidIndex;
}

ActionTree::~ActionTree()
{
    Clear();
}

Action* ActionTree::AddAction()
{
    Action* pAction = new Action;
    dbAssert(pAction);
    // Without this link SetName could not report a rename, and the index would keep the old name.
    pAction->m_tree.Set(this);
    m_pActions.push_back(pAction);
    m_index.Append(pAction->GetName(), u32(m_pActions.size() - 1));
    return pAction;
}

void ActionTree::CreateActions(s32 count)
{
    dbAssert(m_pActions.size() == 0);
    if (!m_pActions.empty())
        return;
    for (s32 i = 0; i < count; ++i)
        AddAction();
}

bool ActionTree::CheckIndex(s32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < GetActionCount());
    return index >= 0 && index < GetActionCount();
}

Action* ActionTree::GetAction(s32 index)
{
    return CheckIndex(index) ? m_pActions[size_t(index)] : nullptr;
}

const Action* ActionTree::GetActionConst(s32 index) const
{
    return CheckIndex(index) ? m_pActions[size_t(index)] : nullptr;
}

s32 ActionTree::FindActionIndex(const ra::Name& name) const
{
    return m_index.Find(name);
}

void ActionTree::Renamed(const Action& action, const ra::Name& from)
{
    m_index.Renamed(action, from, u32(m_pActions.size()), [&](u32 i) { return m_pActions[i]; });
}

// The back link goes along with the list and the index, since an action's m_tree must name the
// tree that now holds it.
void ActionTree::Swap(ActionTree& other)
{
    ra::SwapLinkedLists(*this, other, &ActionTree::m_pActions, &ActionTree::m_index, &Action::m_tree);
}

// Looks up each entry that has no pointer by its name and removes it if no action in this tree
// matches. Afterwards no entry in the tree has a null sub-action, which ContainsActionAt asserts.
void ActionTree::ResolveSubActions()
{
    for (Action* pAction : m_pActions)
    {
        s32 i = 0;
        while (i < pAction->GetSubActionCount())
        {
            if (pAction->GetSubAction(i))
            {
                ++i;
                continue;
            }
            const s32 found = FindActionIndex(pAction->GetSubActionName(i));
            if (found != InvalidIndex)
            {
                pAction->SetSubAction(i, m_pActions[size_t(found)]);
                ++i;
            }
            else
                pAction->RemoveSubAction(i);
        }
    }
}

namespace
{
// Compares names, not pointers, and tests the root itself first. An action at depth MAX_DEPTH is
// still compared but its sub-actions are not visited; false there ends just this branch, and the
// callers go on with their remaining entries.
bool ContainsActionAt(const Action* pRoot, const Action* pCheck, u32 depth)
{
    if (pRoot->GetName() == pCheck->GetName())
        return true;
    if (depth >= ActionTree::MAX_DEPTH)
    {
        ReportTooDeep(*pRoot);
        return false;
    }
    for (s32 i = 0; i < pRoot->GetSubActionCount(); ++i)
    {
        const Action* pSub = pRoot->GetSubAction(i);
        dbAssert(pSub);
        if (pSub && ContainsActionAt(pSub, pCheck, depth + 1))
            return true;
    }
    return false;
}

// Motions are tested before the depth limit, so those of an action at the limit still count.
bool HasNonLoopingMotionAt(const Action* pRoot, u32 depth)
{
    for (s32 i = 0; i < pRoot->GetMotionCount(); ++i)
    {
        const Motion* pMotion = pRoot->GetMotion(i);
        if (pMotion && pMotion->GetPlayMode() == Motion::PLAYMODE_NON_LOOPING)
            return true;
    }
    if (depth >= ActionTree::MAX_DEPTH)
    {
        ReportTooDeep(*pRoot);
        return false;
    }
    for (s32 i = 0; i < pRoot->GetSubActionCount(); ++i)
    {
        const Action* pSub = pRoot->GetSubAction(i);
        if (pSub && HasNonLoopingMotionAt(pSub, depth + 1))
            return true;
    }
    return false;
}
} // namespace

bool ActionTree::ContainsAction(const Action* pRootAction, const Action* pActionToCheckFor) const
{
    dbAssert(pRootAction);
    dbAssert(pActionToCheckFor);
    if (!pRootAction || !pActionToCheckFor)
        return false;
    return ContainsActionAt(pRootAction, pActionToCheckFor, 0);
}

bool ActionTree::HasNonLoopingMotion(const Action* pRootAction) const
{
    dbAssert(pRootAction);
    return pRootAction && HasNonLoopingMotionAt(pRootAction, 0);
}

void ActionTree::DeleteAction(s32 deleteIndex)
{
    dbAssert(deleteIndex != InvalidIndex);
    dbAssert(deleteIndex < GetActionCount());
    if (deleteIndex < 0 || deleteIndex >= GetActionCount())
        return;
    Action* pDeleted = m_pActions[size_t(deleteIndex)];
    // A copy, so the name does not depend on the action that is about to be freed.
    const ra::Name name = pDeleted->GetName();
    for (Action* pAction : m_pActions)
    {
        if (pAction == pDeleted)
            continue;
        // Every entry naming it, however often it is listed: none may point at the freed action.
        for (s32 i = pAction->FindSubActionIndex(name); i != Action::InvalidIndex;
             i = pAction->FindSubActionIndex(name))
            pAction->RemoveSubAction(i);
        // Runs backwards so that a removal shifts only entries already examined.
        for (s32 i = pAction->GetSubActionCount() - 1; i >= 0; --i)
            if (pAction->GetSubAction(i) == pDeleted)
                pAction->RemoveSubAction(i);
    }
    // Freed only after the other actions have dropped their entries, since looking up an entry's
    // name reads through its pointer.
    delete pDeleted;
    m_pActions.erase(m_pActions.begin() + deleteIndex);
    // Positions behind the deleted one have moved down: after deleting 1 of 4, the actions at 2
    // and 3 are at 1 and 2, so the stored positions must be built anew.
    m_index.Rebuild(u32(m_pActions.size()), [&](u32 i) { return m_pActions[i]; });
}

void ActionTree::Clear()
{
    for (Action* pAction : m_pActions)
        delete pAction;
    m_pActions.clear();
    m_index.Clear();
}
