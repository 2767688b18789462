#pragma once
// A condition: a named list of clauses that holds when all of them hold. Its entries refer to
// clauses of the model's clause list.
#include "anim/Clause.h"

namespace ra
{
class Condition : public ClauseList
{
public:
    void SetName(const Name& name) { m_name = name; }
    const Name& GetName() const { return m_name; }
    // Copies the other condition's clause entries (not its name).
    void Assign(const Condition& other) { CopyClauses(other); }

private:
    Name m_name;
};
} // namespace ra

class ConditionList
{
public:
    static constexpr s32 InvalidIndex = -1;

    ConditionList() = default;
    ~ConditionList();
    ConditionList(const ConditionList&) = delete;
    ConditionList& operator=(const ConditionList&) = delete;

    // Assertion "nameKey != ra::Name::INVALID".
    s32 FindConditionIndex(const ra::Name& nameKey) const;
    s32 GetConditionCount() const { return s32(m_pConditionsList.size()); }
    ra::Condition* GetCondition(s32 index);
    const ra::Condition* GetConditionConst(s32 index) const;
    ra::Condition* FindOrAddCondition(const ra::Name& nameKey);
    void RemoveCondition(s32 index);
    void Clear();
    void Swap(ConditionList& other) { m_pConditionsList.swap(other.m_pConditionsList); }

private:
    bool CheckIndex(s32 index) const;

    std::vector<ra::Condition*> m_pConditionsList;
};
