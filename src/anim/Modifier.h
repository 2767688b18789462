#pragma once
// Modifiers bind a motion's timing to a float animation variable: Absolute drives the play
// position (the variable is a normalised time), Scaled drives the play rate (the variable divided
// by the reference value).
#include "anim/NameIndex.h"
#include "model/Name.h"

#include <vector>

namespace ra
{
class ModifierList;

class Modifier
{
public:
    enum Type : u32
    {
        TYPE_ABSOLUTE = 0,
        TYPE_SCALED = 1,
    };

    Modifier();

    // The list that holds the modifier finds it by its new name at once.
    void SetName(const Name& name);
    const Name& GetName() const { return m_name; }
    void SetVariableName(const Name& name) { m_variableName = name; }
    const Name& GetVariableName() const { return m_variableName; }
    void SetType(u32 type) { m_type = type; }
    u32 GetType() const { return m_type; }
    void SetRefValue(f32 value) { m_refValue = value; }
    f32 GetRefValue() const { return m_refValue; }
    void SetInitialValue(f32 value) { m_initialValue = value; }
    f32 GetInitialValue() const { return m_initialValue; }
    // Copies the variable name, type and reference value; keeps the name and initial value.
    void CopyFrom(const Modifier* pModifier);

private:
    friend class ModifierList;

    Name m_name;
    NameIndexLink<ModifierList> m_list;
    Name m_variableName;
    u32 m_type = TYPE_ABSOLUTE;
    f32 m_refValue = 0.01f;
    f32 m_initialValue = 0.0f;
};

class ModifierList
{
public:
    static constexpr s32 InvalidIndex = -1;

    ModifierList() = default;
    virtual ~ModifierList();
    ModifierList(const ModifierList&) = delete;
    ModifierList& operator=(const ModifierList&) = delete;

    s32 FindModifierIndex(const Name& name) const;
    s32 GetModifierCount() const { return s32(m_pModifiers.size()); }
    Modifier* GetModifier(s32 index);
    const Modifier* GetModifierConst(s32 index) const;
    Modifier* FindOrAddModifier(const Name& name);
    // Motions that point to the modifier are not updated.
    void RemoveModifier(s32 index);
    void Clear();
    void Swap(ModifierList& other);

private:
    friend class Modifier;

    bool CheckIndex(s32 index) const;
    void Renamed(const Modifier& modifier, const Name& from);

    std::vector<Modifier*> m_pModifiers;
    NameIndex m_index;
};
} // namespace ra
