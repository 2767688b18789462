/*
 * Keeps modifiers in a vector of owned pointers, with a name index beside it that maps a name to a
 * position. A modifier in a list also links back to that list, so a rename reaches the index and
 * lookups stay correct. Adding extends the index, while removal shifts positions and rebuilds it.
 */
#include "anim/Modifier.h"

namespace ra
{
Modifier::Modifier() : m_variableName(MakeName("<NONE>")) {}

void Modifier::SetName(const Name& name)
{
    const Name from = m_name;
    m_name = name;
    if (ModifierList* pList = m_list.Get())
        pList->Renamed(*this, from);
}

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
    return m_index.Find(name);
}

void ModifierList::Renamed(const Modifier& modifier, const Name& from)
{
    m_index.Renamed(modifier, from, u32(m_pModifiers.size()), [&](u32 i) { return m_pModifiers[i]; });
}

void ModifierList::Swap(ModifierList& other)
{
    SwapLinkedLists(*this, other, &ModifierList::m_pModifiers, &ModifierList::m_index, &Modifier::m_list);
}

bool ModifierList::CheckIndex(s32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < GetModifierCount());
    // Negative values other than -1 pass both asserts; this test refuses them too.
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
    // Named before it is linked: SetName then finds no list and reports no rename for a modifier
    // the vector does not hold yet. Append below enters the name.
    pModifier->SetName(name);
    pModifier->m_list.Set(this);
    m_pModifiers.push_back(pModifier);
    m_index.Append(name, u32(m_pModifiers.size() - 1));
    return pModifier;
}

void ModifierList::RemoveModifier(s32 index)
{
    if (!CheckIndex(index))
        return;
    delete m_pModifiers[size_t(index)];
    m_pModifiers.erase(m_pModifiers.begin() + index);
    // Removing position 1 of 3 moves the modifier at 2 down to 1, so the stored positions must be
    // built again.
    m_index.Rebuild(u32(m_pModifiers.size()), [&](u32 i) { return m_pModifiers[i]; });
}

void ModifierList::Clear()
{
    for (Modifier* pModifier : m_pModifiers)
        delete pModifier;
    m_pModifiers.clear();
    m_index.Clear();
}
} // namespace ra
