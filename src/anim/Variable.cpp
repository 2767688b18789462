/*
 * Keeps named, typed variables and tests conditions against their values. Name and type together
 * identify a variable, so a float and a bool may share a name. The typed Add functions find or
 * append an entry through Add, and EvaluateCondition passes each clause to the evaluator for its
 * type, which looks the variable up and lets the clause compare the value. A clause whose variable
 * is not in the list counts as false.
 */
#include "anim/Variable.h"

#include "core/StlExString.h"

namespace ra
{
// Appends to text without clearing it, giving for example "speed = 1.50" for a float. An unknown
// type stops in the debugger and adds the name alone.
void Variable::Describe(std::string& text, const Variable& variable)
{
    dbAssert(variable.GetName() != ra::Name::INVALID);
    text += variable.GetName().GetString();
    switch (variable.GetType())
    {
    case Clause::VARIABLE_FLOAT:
        StlExString::AppendFormat(text, " = %.2f", variable.GetFloat());
        break;
    case Clause::VARIABLE_BOOL:
        text += variable.GetBool() ? " = true" : " = false";
        break;
    case Clause::VARIABLE_STRING:
        text += " = ";
        text += variable.GetString() ? variable.GetString().GetString() : "NOT_SET!";
        break;
    default:
        dbBreak();
        break;
    }
}

// Walks the list from the front and compares the type as well as the name, so a float is not found
// when a bool of that name is asked for.
s32 VariableList::FindVariableIndex(const Name& name, u32 type) const
{
    for (size_t i = 0; i < m_Variables.size(); ++i)
        if (m_Variables[i].GetType() == type && m_Variables[i].GetName() == name)
            return s32(i);
    return InvalidIndex;
}

// Shares the range check of the const version. The cast is sound because this list is not const
// and the spare returned for a bad index is a plain static.
Variable& VariableList::GetVariable(s32 index)
{
    return const_cast<Variable&>(GetVariableConst(index));
}

const Variable& VariableList::GetVariableConst(s32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < GetVariableCount());
    if (index >= 0 && index < GetVariableCount())
        return m_Variables[size_t(index)];
    // A bad index writes into a spare that nothing reads, never outside the list.
    static Variable s_spare(Name::INVALID, Clause::VARIABLE_NONE);
    // Reset on each bad access, so a value written through an earlier bad index is not seen by the
    // next caller.
    s_spare = Variable(Name::INVALID, Clause::VARIABLE_NONE);
    return s_spare;
}

// Returns the existing index when name and type are already there, otherwise appends, so a new
// entry's index equals the old count. An unset name adds nothing.
s32 VariableList::Add(const Name& nameKey, u32 type)
{
    dbAssert(nameKey != ra::Name::INVALID);
    if (!nameKey)
        return InvalidIndex;
    const s32 index = FindVariableIndex(nameKey, type);
    if (index != InvalidIndex)
        return index;
    m_Variables.emplace_back(nameKey, type);
    return s32(m_Variables.size() - 1);
}

s32 VariableList::AddFloatVariable(const Name& nameKey, f32 initial)
{
    const s32 before = GetVariableCount();
    const s32 index = Add(nameKey, Clause::VARIABLE_FLOAT);
    // Only a fresh entry has an index at or past the old count. With 3 variables a new one gets
    // index 3 and takes the initial value; one found at index 1 keeps its current value.
    if (index >= before)
        m_Variables[size_t(index)].SetFloat(initial);
    return index;
}

s32 VariableList::AddBoolVariable(const Name& nameKey, bool initial)
{
    const s32 before = GetVariableCount();
    const s32 index = Add(nameKey, Clause::VARIABLE_BOOL);
    // As for floats, adding an existing bool again does not reset it.
    if (index >= before)
        m_Variables[size_t(index)].SetBool(initial);
    return index;
}

s32 VariableList::AddStringVariable(const Name& nameKey, const Name& initial)
{
    const s32 before = GetVariableCount();
    const s32 index = Add(nameKey, Clause::VARIABLE_STRING);
    // The initial string likewise applies to a newly appended entry only.
    if (index >= before)
        m_Variables[size_t(index)].SetString(initial);
    return index;
}

// Picks the evaluator by the clause's type; a null clause or an unknown type gives false, which
// fails the condition it belongs to.
bool VariableList::EvaluateClause(const Clause* pClause) const
{
    dbAssert(pClause);
    if (!pClause)
        return false;
    switch (pClause->GetType())
    {
    case Clause::VARIABLE_FLOAT:
        return EvaluateFloatClause(pClause);
    case Clause::VARIABLE_BOOL:
        return EvaluateBoolClause(pClause);
    case Clause::VARIABLE_STRING:
        return EvaluateStringClause(pClause);
    default:
        dbBreak();
        return false;
    }
}

// Null means a wrong clause type or no such variable; the three evaluators below turn that into
// false. The pointer leads into the list itself, so it is for immediate use only.
const Variable* VariableList::FindClauseVariable(const Clause* pClause, u32 type) const
{
    if (!pClause || pClause->GetType() != type)
        return nullptr;
    const s32 index = FindVariableIndex(pClause->GetVariableName(), type);
    return index != InvalidIndex ? &m_Variables[size_t(index)] : nullptr;
}

bool VariableList::EvaluateFloatClause(const Clause* pClause) const
{
    dbAssert(pClause);
    dbAssert(pClause->GetType() == Clause::VARIABLE_FLOAT);
    const Variable* pVariable = FindClauseVariable(pClause, Clause::VARIABLE_FLOAT);
    // The lookup is tested first, so a missing variable fails the clause whatever comparison it
    // asks for.
    return pVariable && pClause->EvaluateFloat(pVariable->GetFloat());
}

bool VariableList::EvaluateBoolClause(const Clause* pClause) const
{
    dbAssert(pClause);
    dbAssert(pClause->GetType() == Clause::VARIABLE_BOOL);
    const Variable* pVariable = FindClauseVariable(pClause, Clause::VARIABLE_BOOL);
    return pVariable && pClause->EvaluateBool(pVariable->GetBool());
}

bool VariableList::EvaluateStringClause(const Clause* pClause) const
{
    dbAssert(pClause);
    dbAssert(pClause->GetType() == Clause::VARIABLE_STRING);
    const Variable* pVariable = FindClauseVariable(pClause, Clause::VARIABLE_STRING);
    return pVariable && pClause->EvaluateName(pVariable->GetString());
}

// All clauses must hold, and the first false one ends the test: if the second of three fails, the
// third is not looked at. A null condition or one without clauses is true.
bool VariableList::EvaluateCondition(const Condition* pCondition) const
{
    if (!pCondition)
        return true;
    for (s32 i = 0; i < pCondition->GetClauseCount(); ++i)
        if (!EvaluateClause(pCondition->GetClauseConst(i)))
            return false;
    return true;
}

void VariableList::Dump() const
{
    dbChannelf('ANST', "%s", "~~ Variables ~~");
    for (const Variable& variable : m_Variables)
    {
        // A new string for each variable, because Describe appends.
        std::string line;
        Variable::Describe(line, variable);
        // The text goes through "%s" so that a percent sign in a name or string value is printed,
        // not read as a format.
        dbChannelf('ANST', "%s", line.c_str());
    }
    dbChannelf('ANST', "%s", " ");
}
} // namespace ra
