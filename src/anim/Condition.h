#pragma once
// A condition: a named list of clauses that holds when all of them hold. Its entries refer to
// clauses of the model's clause list.
#include "anim/Clause.h"
#include "anim/NameIndex.h"

class ConditionList;

namespace ra
{
class Condition : public ClauseList
{
public:
    // The list that holds the condition finds it by its new name at once.
    void SetName(const Name& name);
    const Name& GetName() const { return m_name; }
    // Copies the other condition's clause entries (not its name).
    void Assign(const Condition& other) { CopyClauses(other); }

private:
    friend class ::ConditionList;

    Name m_name;
    NameIndexLink<ConditionList> m_list;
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
    void Swap(ConditionList& other);

private:
    friend class ra::Condition;

    bool CheckIndex(s32 index) const;
    void Renamed(const ra::Condition& condition, const ra::Name& from);

    std::vector<ra::Condition*> m_pConditionsList;
    ra::NameIndex m_index;
};
