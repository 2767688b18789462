#include "anim/Modifier.h"

namespace ra
{
Modifier::Modifier() : m_variableName(MakeName("<NONE>")) {}

void Modifier::CopyFrom(const Modifier* pModifier)
{
    dbAssert(pModifier);
    if (!pModifier)
        return;
    m_variableName = pModifier->m_variableName;
    m_type = pModifier->m_type;
    m_refValue = pModifier->m_refValue;
}

ModifierList::~ModifierList()
{
    Clear();
}

s32 ModifierList::FindModifierIndex(const Name& name) const
{
    for (size_t i = 0; i < m_pModifiers.size(); ++i)
        if (m_pModifiers[i]->GetName() == name)
            return s32(i);
    return InvalidIndex;
}

bool ModifierList::CheckIndex(s32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < GetModifierCount());
    return index >= 0 && index < GetModifierCount();
}

Modifier* ModifierList::GetModifier(s32 index)
{
    return CheckIndex(index) ? m_pModifiers[size_t(index)] : nullptr;
}

const Modifier* ModifierList::GetModifierConst(s32 index) const
{
    return CheckIndex(index) ? m_pModifiers[size_t(index)] : nullptr;
}

Modifier* ModifierList::FindOrAddModifier(const Name& name)
{
    const s32 index = FindModifierIndex(name);
    if (index != InvalidIndex)
        return m_pModifiers[size_t(index)];
    Modifier* pModifier = new Modifier;
    dbAssert(pModifier);
    pModifier->SetName(name);
    m_pModifiers.push_back(pModifier);
    return pModifier;
}

void ModifierList::RemoveModifier(s32 index)
{
    if (!CheckIndex(index))
        return;
    delete m_pModifiers[size_t(index)];
    m_pModifiers.erase(m_pModifiers.begin() + index);
}

void ModifierList::Clear()
{
    for (Modifier* pModifier : m_pModifiers)
        delete pModifier;
    m_pModifiers.clear();
}
} // namespace ra
