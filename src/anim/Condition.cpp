#include "anim/Condition.h"

ConditionList::~ConditionList()
{
    Clear();
}

s32 ConditionList::FindConditionIndex(const ra::Name& nameKey) const
{
    dbAssert(nameKey != ra::Name::INVALID);
    for (size_t i = 0; i < m_pConditionsList.size(); ++i)
        if (m_pConditionsList[i]->GetName() == nameKey)
            return s32(i);
    return InvalidIndex;
}

bool ConditionList::CheckIndex(s32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < GetConditionCount());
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
    pCondition->SetName(nameKey);
    m_pConditionsList.push_back(pCondition);
    return pCondition;
}

void ConditionList::RemoveCondition(s32 index)
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < static_cast<s32>(m_pConditionsList.size()));
    if (index < 0 || index >= GetConditionCount())
        return;
    delete m_pConditionsList[size_t(index)];
    m_pConditionsList.erase(m_pConditionsList.begin() + index);
}

void ConditionList::Clear()
{
    for (ra::Condition* pCondition : m_pConditionsList)
        delete pCondition;
    m_pConditionsList.clear();
}
