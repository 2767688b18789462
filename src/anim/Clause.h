#pragma once
// Clauses: named tests of one animation variable against a value (speed < 2.5, crouched = true,
// stance = aim), typed float, bool or name; and the lists that hold them, owning or referring.
#include "anim/NameIndex.h"
#include "model/Name.h"

#include <string>
#include <vector>

namespace ra
{
class ClauseList;

class Clause
{
public:
    enum Type : u32
    {
        VARIABLE_FLOAT = 0,
        VARIABLE_BOOL = 1,
        VARIABLE_STRING = 2,
        VARIABLE_NONE = 3, // a base clause that no subclass has typed
    };
    enum Operator : u32
    {
        OP_EQUAL = 0,
        OP_NOT_EQUAL = 1,
        OP_LESS = 2,
        OP_LESS_EQUAL = 3,
        OP_GREATER = 4,
        OP_GREATER_EQUAL = 5,
        OP_COUNT = 6,
    };

    Clause();
    virtual ~Clause() = default;
    Clause(const Clause&) = delete;
    Clause& operator=(const Clause&) = delete;

    // Copies the other clause's variable name, operator and values (not the name); the other
    // clause must have this one's type.
    virtual void CopyFrom(const Clause* pClause) = 0;

    // The typed slots: each subclass overrides those of its own type; the others report "dbBreak"
    // and do nothing, or give false, 0 or the invalid name.
    virtual void SetFloatValue(f32 value);
    virtual f32 GetFloatValue() const;
    virtual void SetFloatValue2(f32 value);
    virtual f32 GetFloatValue2() const;
    virtual bool EvaluateFloat(f32 variable) const;
    virtual void SetBoolValue(bool value);
    virtual bool GetBoolValue() const;
    virtual void SetBoolValue2(bool value);
    virtual bool GetBoolValue2() const;
    virtual bool EvaluateBool(bool variable) const;
    virtual void SetNameValue(const Name& value);
    virtual Name GetNameValue() const;
    virtual void SetNameValue2(const Name& value);
    virtual Name GetNameValue2() const;
    virtual bool EvaluateName(const Name& variable) const;

    // The list that owns the clause finds it by its new name at once.
    void SetName(const Name& name);
    const Name& GetName() const { return m_name; }
    void SetVariableName(const Name& name) { m_variableName = name; }
    const Name& GetVariableName() const { return m_variableName; }
    u32 GetType() const { return m_type; }
    void SetOperator(u32 op) { m_operator = op; }
    u32 GetOperator() const { return m_operator; }
    // Copies variable name, type and operator, not the name.
    void CopyBase(const Clause& other);

    // " = ", " != ", "  < ", " <= ", "  > ", " >= "; "" for another operator.
    static const char* GetOperatorText(u32 op);

protected:
    void SetType(u32 type) { m_type = type; }

private:
    friend class ClauseList;

    Name m_name;
    NameIndexLink<ClauseList> m_owner;
    Name m_variableName;
    u32 m_type = VARIABLE_NONE;
    u32 m_operator = OP_EQUAL;
};

class ClauseFloat : public Clause
{
public:
    ClauseFloat() { SetType(VARIABLE_FLOAT); }
    void CopyFrom(const Clause* pClause) override;
    void SetFloatValue(f32 value) override { m_value = value; }
    f32 GetFloatValue() const override { return m_value; }
    void SetFloatValue2(f32 value) override { m_value2 = value; }
    f32 GetFloatValue2() const override { return m_value2; }
    // Exact comparisons; an operator outside 0 to 5 reports "dbBreak" and is false.
    bool EvaluateFloat(f32 variable) const override;

    void SetValue(f32 value) { m_value = value; }
    f32 GetValue() const { return m_value; }
    void SetValue2(f32 value) { m_value2 = value; }
    f32 GetValue2() const { return m_value2; }
    bool Evaluate(f32 variable) const { return EvaluateFloat(variable); }

private:
    f32 m_value = 0.0f;
    f32 m_value2 = 0.0f;
};

class ClauseBool : public Clause
{
public:
    ClauseBool() { SetType(VARIABLE_BOOL); }
    void CopyFrom(const Clause* pClause) override;
    void SetBoolValue(bool value) override { m_value = value; }
    bool GetBoolValue() const override { return m_value != 0; }
    void SetBoolValue2(bool value) override { m_value2 = value; }
    bool GetBoolValue2() const override { return m_value2 != 0; }
    // Equal and not equal only; another operator reports "false" and is false.
    bool EvaluateBool(bool variable) const override;

    void SetValue(bool value) { m_value = value; }
    bool GetValue() const { return m_value != 0; }
    void SetValue2(bool value) { m_value2 = value; }
    bool GetValue2() const { return m_value2 != 0; }
    bool Evaluate(bool variable) const { return EvaluateBool(variable); }

private:
    u8 m_value = 0;
    u8 m_value2 = 0;
};

class ClauseString : public Clause
{
public:
    ClauseString();
    void CopyFrom(const Clause* pClause) override;
    void SetNameValue(const Name& value) override { m_value = value; }
    Name GetNameValue() const override { return m_value; }
    void SetNameValue2(const Name& value) override { m_value2 = value; }
    Name GetNameValue2() const override { return m_value2; }
    // Equal and not equal by interned key; another operator reports "dbBreak" and is false.
    bool EvaluateName(const Name& variable) const override;

    void SetValue(const Name& value) { m_value = value; }
    const Name& GetValue() const { return m_value; }
    void SetValue2(const Name& value) { m_value2 = value; }
    const Name& GetValue2() const { return m_value2; }
    bool Evaluate(const Name& variable) const { return EvaluateName(variable); }

private:
    Name m_value;
    Name m_value2;
};

// A list of clauses, each owned (deleted with its entry) or referred to.
class ClauseList
{
public:
    static constexpr s32 InvalidIndex = -1;

    struct ClauseEntry
    {
        u8 owned;
        u8 linked; // the clause reports its renames to this list
        Clause* pClause;
    };

    ClauseList() = default;
    virtual ~ClauseList();
    ClauseList(const ClauseList&) = delete;
    ClauseList& operator=(const ClauseList&) = delete;

    s32 FindClauseIndex(const Name& name) const;
    s32 GetClauseCount() const { return s32(m_pClauses.size()); }
    Clause* GetClause(s32 index);
    const Clause* GetClauseConst(s32 index) const;
    bool IsClauseOwned(s32 index) const;
    s32 AddClause(Clause* pClause, bool owned);
    // The clause of that name whatever its type; else a new owned clause of the type (0, 1 or 2;
    // another type reports "dbBreak" and gives null).
    Clause* FindOrCreateClause(const Name& name, u32 type);
    void RemoveClause(s32 index);
    void Clear();
    void Swap(ClauseList& other);
    // The other list's entries as references to its clauses (the copy owns none of them).
    void CopyClauses(const ClauseList& other);

private:
    friend class Clause;

    bool CheckIndex(s32 index) const;
    void Renamed(const Clause& clause, const Name& from);
    void Reindex();

    std::vector<ClauseEntry> m_pClauses;
    // A clause reports its renames to the one list that owns it: names are found through the
    // index while every entry is such a clause, by a scan otherwise.
    NameIndex m_index;
    u32 m_unlinked = 0;
};

// Appends "<name> [ <variable><operator><value> ]".
void DescribeClause(std::string& text, const Clause* pClause);
} // namespace ra
