/*
 * Evaluates single comparisons of a variable against a stored value and keeps the lists that hold
 * them. Code that knows only the base class reaches values through the typed virtual slots, after
 * looking at GetType. A list entry either owns its clause or refers to one that lives elsewhere,
 * and an owned clause links back to its list so that SetName can report the change to the list's
 * name index. The count m_unlinked tells whether that index can be relied on: it must match the
 * number of entries whose linked flag is 0 through every add, remove, swap and clear.
 */
#include "anim/Clause.h"

#include "core/StlExString.h"

namespace ra
{
namespace
{
const Name& NoneName()
{
    static const Name s_none = MakeName("<NONE>");
    return s_none;
}
} // namespace

Clause::Clause() : m_variableName(NoneName()) {}

void Clause::SetName(const Name& name)
{
    // The old name is kept because the list is told both: the clause itself already carries the
    // new name when Renamed runs, and the old one is passed beside it.
    const Name from = m_name;
    m_name = name;
    if (ClauseList* pOwner = m_owner.Get())
        pOwner->Renamed(*this, from);
}

// clang-format off
void Clause::SetFloatValue(f32) { dbBreak(); }
// These bodies run when a caller uses a slot that the clause's type does not override, so callers
// test GetType first, as CopyFrom and DescribeClause do.
f32 Clause::GetFloatValue() const { dbBreak(); return 0.0f; }
void Clause::SetFloatValue2(f32) { dbBreak(); }
f32 Clause::GetFloatValue2() const { dbBreak(); return 0.0f; }
bool Clause::EvaluateFloat(f32) const { dbBreak(); return false; }
void Clause::SetBoolValue(bool) { dbBreak(); }
bool Clause::GetBoolValue() const { dbBreak(); return false; }
void Clause::SetBoolValue2(bool) { dbBreak(); }
bool Clause::GetBoolValue2() const { dbBreak(); return false; }
bool Clause::EvaluateBool(bool) const { dbBreak(); return false; }
void Clause::SetNameValue(const Name&) { dbBreak(); }
Name Clause::GetNameValue() const { dbBreak(); return Name::INVALID; }
void Clause::SetNameValue2(const Name&) { dbBreak(); }
Name Clause::GetNameValue2() const { dbBreak(); return Name::INVALID; }
bool Clause::EvaluateName(const Name&) const { dbBreak(); return false; }
// clang-format on

void Clause::CopyBase(const Clause& other)
{
    // The name and the owner link stay untouched, so copying into a clause that sits in a list
    // leaves that list's index valid. The CopyFrom methods compare the types before they call
    // this, so there the type does not change.
    m_variableName = other.m_variableName;
    m_type = other.m_type;
    m_operator = other.m_operator;
}

const char* Clause::GetOperatorText(u32 op)
{
    // The texts stand in the order of the Operator values, which index them; a new operator needs
    // its text at the same place.
    static const char* const s_texts[OP_COUNT] = {" = ", " != ", "  < ", " <= ", "  > ", " >= "};
    return op < OP_COUNT ? s_texts[op] : "";
}

void ClauseFloat::CopyFrom(const Clause* pClause)
{
    dbAssert(pClause);
    if (!pClause)
        return;
    // The type is tested before anything is written, so a refused copy leaves this clause as it
    // was. The values are then read through the virtual getters, which for another type would
    // break and give 0.
    dbAssert(pClause->GetType() == ra::Clause::VARIABLE_FLOAT);
    if (pClause->GetType() != VARIABLE_FLOAT)
        return;
    CopyBase(*pClause);
    m_value = pClause->GetFloatValue();
    m_value2 = pClause->GetFloatValue2();
}

bool ClauseFloat::EvaluateFloat(f32 variable) const
{
    // With a stored value of 2.5 and a variable of 2.5, OP_LESS is false and OP_LESS_EQUAL true. A
    // variable that is no number fails each comparison but OP_NOT_EQUAL.
    switch (GetOperator())
    {
    case OP_EQUAL:
        return variable == m_value;
    case OP_NOT_EQUAL:
        return variable != m_value;
    case OP_LESS:
        return variable < m_value;
    case OP_LESS_EQUAL:
        return variable <= m_value;
    case OP_GREATER:
        return variable > m_value;
    case OP_GREATER_EQUAL:
        return variable >= m_value;
    default:
        dbBreak();
        return false;
    }
}

void ClauseBool::CopyFrom(const Clause* pClause)
{
    dbAssert(pClause);
    if (!pClause)
        return;
    dbAssert(pClause->GetType() == ra::Clause::VARIABLE_BOOL);
    if (pClause->GetType() != VARIABLE_BOOL)
        return;
    CopyBase(*pClause);
    m_value = pClause->GetBoolValue();
    m_value2 = pClause->GetBoolValue2();
}

bool ClauseBool::EvaluateBool(bool variable) const
{
    switch (GetOperator())
    {
    case OP_EQUAL:
        // GetValue turns the stored byte into a bool, so the comparison is between two truth
        // values.
        return variable == GetValue();
    case OP_NOT_EQUAL:
        return variable != GetValue();
    default:
        dbAssert(false);
        return false;
    }
}

// Both values start as the same "<NONE>" name that the base class gives the variable name, not as
// a default Name.
ClauseString::ClauseString() : m_value(NoneName()), m_value2(NoneName())
{
    SetType(VARIABLE_STRING);
}

void ClauseString::CopyFrom(const Clause* pClause)
{
    dbAssert(pClause);
    if (!pClause)
        return;
    dbAssert(pClause->GetType() == ra::Clause::VARIABLE_STRING);
    if (pClause->GetType() != VARIABLE_STRING)
        return;
    CopyBase(*pClause);
    m_value = pClause->GetNameValue();
    m_value2 = pClause->GetNameValue2();
}

bool ClauseString::EvaluateName(const Name& variable) const
{
    switch (GetOperator())
    {
    case OP_EQUAL:
        return variable == m_value;
    case OP_NOT_EQUAL:
        return variable != m_value;
    default:
        dbBreak();
        return false;
    }
}

ClauseList::~ClauseList()
{
    Clear();
}

s32 ClauseList::FindClauseIndex(const Name& name) const
{
    // With no unlinked entry, every clause reports its renames and the index is current. A single
    // unlinked clause may have been renamed without this list hearing of it, so the current names
    // are compared instead, and the first match wins.
    if (m_unlinked == 0)
        return m_index.Find(name);
    for (size_t i = 0; i < m_pClauses.size(); ++i)
        if (m_pClauses[i].pClause && m_pClauses[i].pClause->GetName() == name)
            return s32(i);
    return InvalidIndex;
}

void ClauseList::Renamed(const Clause& clause, const Name& from)
{
    // The index holds no clauses itself; it reaches them by position through the function passed
    // here.
    m_index.Renamed(clause, from, u32(m_pClauses.size()), [&](u32 i) { return m_pClauses[i].pClause; });
}

void ClauseList::Reindex()
{
    m_index.Rebuild(u32(m_pClauses.size()), [&](u32 i) { return m_pClauses[i].pClause; });
}

bool ClauseList::CheckIndex(s32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < GetClauseCount());
    // The assertions catch a bad index during development; this test keeps one from reaching the
    // vector where they are compiled out. The entry is looked at only after the range is known to
    // be good.
    if (index < 0 || index >= GetClauseCount())
        return false;
    dbAssert(m_pClauses[index].pClause);
    return m_pClauses[size_t(index)].pClause != nullptr;
}

Clause* ClauseList::GetClause(s32 index)
{
    return CheckIndex(index) ? m_pClauses[size_t(index)].pClause : nullptr;
}

const Clause* ClauseList::GetClauseConst(s32 index) const
{
    return CheckIndex(index) ? m_pClauses[size_t(index)].pClause : nullptr;
}

bool ClauseList::IsClauseOwned(s32 index) const
{
    return CheckIndex(index) && m_pClauses[size_t(index)].owned != 0;
}

s32 ClauseList::AddClause(Clause* pClause, bool owned)
{
    dbAssert(pClause);
    if (!pClause)
        return InvalidIndex;
    // A clause owned twice (which would be deleted twice) reports to the first owner only.
    const bool linked = owned && !pClause->m_owner.Get();
    if (linked)
        pClause->m_owner.Set(this);
    else
        ++m_unlinked;
    m_pClauses.push_back({u8(owned ? 1 : 0), u8(linked ? 1 : 0), pClause});
    // The position is taken after the push, so the third clause is appended to the index as 2.
    // Equal names are not refused here.
    m_index.Append(pClause->GetName(), u32(m_pClauses.size() - 1));
    return s32(m_pClauses.size() - 1);
}

Clause* ClauseList::FindOrCreateClause(const Name& name, u32 type)
{
    const s32 existing = FindClauseIndex(name);
    // The clause found may have another type than the one asked for, so a caller must look at
    // GetType before using a typed slot.
    if (existing != InvalidIndex)
        return m_pClauses[size_t(existing)].pClause;
    Clause* pClause = nullptr;
    switch (type)
    {
    case Clause::VARIABLE_FLOAT:
        pClause = new ClauseFloat;
        break;
    case Clause::VARIABLE_BOOL:
        pClause = new ClauseBool;
        break;
    case Clause::VARIABLE_STRING:
        pClause = new ClauseString;
        break;
    default:
        dbBreak();
        return nullptr;
    }
    dbAssert(pClause);
    // The name is set while the clause has no owner, so no rename is reported and AddClause
    // indexes the final name.
    pClause->SetName(name);
    const s32 index = AddClause(pClause, true);
    dbAssert(index != InvalidIndex);
    return pClause;
}

void ClauseList::RemoveClause(s32 index)
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < GetClauseCount());
    if (index < 0 || index >= GetClauseCount())
        return;
    // The reference is valid only until the erase below, so the count and the deletion come first.
    // Later entries then move down by one: after removing index 1, the old index 2 is 1.
    ClauseEntry& entry = m_pClauses[size_t(index)];
    if (!entry.linked)
        --m_unlinked;
    if (entry.owned)
        delete entry.pClause;
    m_pClauses.erase(m_pClauses.begin() + index);
    // Renames of unlinked clauses were not reported: everything is read again.
    Reindex();
}

void ClauseList::Clear()
{
    // An entry that only refers is dropped without touching its clause, so a referring list can be
    // cleared after the owning one.
    for (ClauseEntry& entry : m_pClauses)
        if (entry.owned)
            delete entry.pClause;
    m_pClauses.clear();
    m_index.Clear();
    m_unlinked = 0;
}

void ClauseList::Swap(ClauseList& other)
{
    m_pClauses.swap(other.m_pClauses);
    m_index.Swap(other.m_index);
    std::swap(m_unlinked, other.m_unlinked);
    // The owner links hold a list's address, which swapping the vectors does not change: without
    // this step clauses would report renames to the list they left. Unlinked entries are skipped
    // because their clause may be linked to a third list.
    for (ClauseList* pList : {this, &other})
        for (ClauseEntry& entry : pList->m_pClauses)
            if (entry.linked)
                entry.pClause->m_owner.Set(pList);
}

void ClauseList::CopyClauses(const ClauseList& other)
{
    // Clearing first would empty the source when a list is copied to itself.
    if (&other == this)
        return;
    Clear();
    // The copy shares the clauses, so it never owns them: owning ones would be deleted twice.
    m_pClauses.reserve(other.m_pClauses.size());
    // Each entry counts as unlinked, so a copy of three clauses has m_unlinked 3 and finds names
    // by scanning.
    for (const ClauseEntry& entry : other.m_pClauses)
        AddClause(entry.pClause, false);
}

void DescribeClause(std::string& text, const Clause* pClause)
{
    dbAssert(pClause);
    if (!pClause)
        return;
    // A float clause "slow" testing speed below 2.5 gives "slow [ speed  < 2.50 ]"; the spaces
    // around the operator come from its text.
    text += pClause->GetName().GetString();
    text += " [ ";
    text += pClause->GetVariableName().GetString();
    text += Clause::GetOperatorText(pClause->GetOperator());
    switch (pClause->GetType())
    {
    case Clause::VARIABLE_FLOAT:
        // Two decimals are for reading only: 2.499 and 2.501 both show as 2.50.
        StlExString::AppendFormat(text, "%.2f", pClause->GetFloatValue());
        break;
    case Clause::VARIABLE_BOOL:
        text += pClause->GetBoolValue() ? "true" : "false";
        break;
    case Clause::VARIABLE_STRING:
        text += pClause->GetNameValue().GetString();
        break;
    // An untyped clause has no value to read, so the text ends after the operator.
    default:
        break;
    }
    text += " ]";
}
} // namespace ra
