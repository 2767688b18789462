#pragma once
// Animation variables: the named floats, bools and names that the game sets and that clauses test
// and timing modifiers read. A variable is identified by its name and type together.
#include "anim/Condition.h"
#include "model/AnimPools.h"

#include <string>
#include <vector>

namespace ra
{
class Variable
{
public:
    Variable(const Name& name, u32 type) : m_name(name), m_type(type) {}
    virtual ~Variable() = default;
    Variable(const Variable&) = default;
    Variable& operator=(const Variable&) = default;

    // None of these checks the type: each reads or writes its own field.
    virtual void SetFloat(f32 value) { m_floatValue = value; }
    virtual f32 GetFloat() const { return m_floatValue; }
    virtual void SetBool(bool value) { m_boolValue = value; }
    virtual bool GetBool() const { return m_boolValue != 0; }
    virtual void SetString(const Name& value) { m_nameValue = value; }
    virtual const Name& GetString() const { return m_nameValue; }

    const Name& GetName() const { return m_name; }
    u32 GetType() const { return m_type; }

    // Appends "<name> = <value>" (NOT_SET! for a name never set).
    static void Describe(std::string& text, const Variable& variable);

private:
    Name m_name;
    u32 m_type;
    f32 m_floatValue = 0.0f;
    u8 m_boolValue = 0;
    Name m_nameValue;
};

class VariableList
{
public:
    static constexpr s32 InvalidIndex = -1;

    s32 FindVariableIndex(const Name& name, u32 type) const;
    s32 GetVariableCount() const { return s32(m_Variables.size()); }
    // Assertions "index != InvalidIndex" and "index < GetVariableCount()"; out of range gives a
    // spare variable that nothing reads.
    Variable& GetVariable(s32 index);
    const Variable& GetVariableConst(s32 index) const;

    // An existing variable of that name and type keeps its value; otherwise a new one is appended
    // with the initial value. Assertion "nameKey != ra::Name::INVALID".
    s32 AddFloatVariable(const Name& nameKey, f32 initial);
    s32 AddBoolVariable(const Name& nameKey, bool initial);
    s32 AddStringVariable(const Name& nameKey, const Name& initial);

    // The clause's result against its variable; false when the variable is missing.
    bool EvaluateClause(const Clause* pClause) const;
    // True for null and for a condition without clauses; else all clauses in order.
    bool EvaluateCondition(const Condition* pCondition) const;
    bool EvaluateFloatClause(const Clause* pClause) const;
    bool EvaluateBoolClause(const Clause* pClause) const;
    bool EvaluateStringClause(const Clause* pClause) const;

    // "~~ Variables ~~", a line per variable, and a blank line, on channel 'ANST'.
    void Dump() const;

private:
    s32 Add(const Name& nameKey, u32 type);
    // The variable a clause of that type tests; null when missing or the clause is of another type.
    const Variable* FindClauseVariable(const Clause* pClause, u32 type) const;

    ra::AnimDynamicVector<Variable> m_Variables;
};
} // namespace ra
