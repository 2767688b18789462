/*
 * Keeps named conditions in a list that owns all of them and finds them by name. Conditions enter
 * only through FindOrAddCondition, which links each to its list; SetName uses that link to keep
 * the index current. As no entry is unlinked, lookups go through the index alone, without the scan
 * that clause lists need.
 */
#include "anim/Condition.h"

void ra::Condition::SetName(const Name& name)
{
    // Renamed needs the old name as well as the condition, which by then carries the new one.
    const Name from = m_name;
    m_name = name;
    if (ConditionList* pList = m_list.Get())
        pList->Renamed(*this, from);
}

ConditionList::~ConditionList()
{
    Clear();
}

s32 ConditionList::FindConditionIndex(const ra::Name& nameKey) const
{
    dbAssert(nameKey != ra::Name::INVALID);
    return m_index.Find(nameKey);
}

void ConditionList::Renamed(const ra::Condition& condition, const ra::Name& from)
{
    m_index.Renamed(condition, from, u32(m_pConditionsList.size()),
                    [&](u32 i) { return m_pConditionsList[i]; });
}

void ConditionList::Swap(ConditionList& other)
{
    // Each condition's link names the list that holds it, so the link member is handed over
    // together with the vector and the index.
    ra::SwapLinkedLists(*this, other, &ConditionList::m_pConditionsList, &ConditionList::m_index,
                        &ra::Condition::m_list);
}

bool ConditionList::CheckIndex(s32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < GetConditionCount());
    // No null test is needed, because the list holds only conditions that FindOrAddCondition
    // created.
    return index >= 0 && index < GetConditionCount();
}

ra::Condition* ConditionList::GetCondition(s32 index)
{
    return CheckIndex(index) ? m_pConditionsList[size_t(index)] : nullptr;
}

const ra::Condition* ConditionList::GetConditionConst(s32 index) const
{
    return CheckIndex(index) ? m_pConditionsList[size_t(index)] : nullptr;
}

ra::Condition* ConditionList::FindOrAddCondition(const ra::Name& nameKey)
{
    dbAssert(nameKey != ra::Name::INVALID);
    const s32 index = FindConditionIndex(nameKey);
    if (index != InvalidIndex)
        return m_pConditionsList[size_t(index)];
    ra::Condition* pCondition = new ra::Condition;
    dbAssert(pCondition);
    // Naming comes before linking, so SetName reports nothing and the name enters the index once,
    // through Append.
    pCondition->SetName(nameKey);
    pCondition->m_list.Set(this);
    m_pConditionsList.push_back(pCondition);
    m_index.Append(nameKey, u32(m_pConditionsList.size() - 1));
    return pCondition;
}

void ConditionList::RemoveCondition(s32 index)
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < static_cast<s32>(m_pConditionsList.size()));
    if (index < 0 || index >= GetConditionCount())
        return;
    // Clauses that came in through Assign are references, so they outlive the condition.
    delete m_pConditionsList[size_t(index)];
    m_pConditionsList.erase(m_pConditionsList.begin() + index);
    // The conditions behind the removed one moved down by one, so the positions in the index have
    // to be read again.
    m_index.Rebuild(u32(m_pConditionsList.size()), [&](u32 i) { return m_pConditionsList[i]; });
}

void ConditionList::Clear()
{
    for (ra::Condition* pCondition : m_pConditionsList)
        delete pCondition;
    m_pConditionsList.clear();
    m_index.Clear();
}
