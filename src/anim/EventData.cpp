/*
 * Keeps the named parameters of one animation event in a vector sorted by the key of their
 * interned names. Lookups bisect that vector through LowerBound, and inserts go through
 * InsertParam so the order holds; equal names may repeat, and the first one is found. Wrap hands
 * finished data to the Inventory, after which CopyFrom refuses to overwrite it.
 */
#include "anim/EventData.h"

#include <cstring>

namespace ra
{
void EventData::SetName(const char* name)
{
    dbAssert(name);
    if (!name)
        return;
    // The interned name serves lookups by key, while the base class keeps the resource name; both
    // must be set together.
    m_name = MakeName(name);
    Inv::NamedResource::SetName(name);
}

const Name& EventData::GetParamName(u32 index) const
{
    dbAssert(index < m_Params.size());
    return index < m_Params.size() ? m_Params[index].name : Name::INVALID;
}

const char* EventData::GetParamValue(u32 index) const
{
    dbAssert(index < m_Params.size());
    if (index >= m_Params.size() || !m_Params[index].value)
        return "";
    return m_Params[index].value.GetString();
}

// Bisects to the first key not below the one sought. With keys 3, 5, 5, 9 and key 5 it returns 1;
// with key 10 it returns 4, the size, so callers must check the bound.
u32 EventData::LowerBound(u32 key) const
{
    u32 lo = 0;
    u32 hi = u32(m_Params.size());
    while (lo < hi)
    {
        const u32 mid = (lo + hi) / 2;
        if (m_Params[mid].name.GetValue() < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void EventData::InsertParam(const Name& name, const Name& value)
{
    // After every parameter of the same name, so that equal names keep the order they came in.
    u32 index = LowerBound(name.GetValue());
    // With keys 3, 5, 5, 9 a new 5 moves on from index 1 to 3, just before the 9.
    while (index < m_Params.size() && m_Params[index].name.GetValue() == name.GetValue())
        ++index;
    m_Params.insert(m_Params.begin() + index, Param{name, value});
}

void EventData::AddParam(const char* name, const char* value)
{
    dbAssert(name && *name != '\0');
    dbAssert(value);
    if (!name || *name == '\0' || !value)
        return;
    InsertParam(MakeName(name), MakeName(value));
}

void EventData::SetParam(const char* name, const char* value)
{
    dbAssert(name && *name != '\0');
    dbAssert(value);
    if (!name || *name == '\0' || !value)
        return;
    const Name key = MakeName(name);
    const s32 index = FindParamIndex(key);
    if (index >= 0)
    {
        m_Params[index].name = key;
        m_Params[index].value = MakeName(value);
        return;
    }
    InsertParam(key, MakeName(value));
}

// Takes out the first match alone; a second parameter of the same name then becomes the one that
// lookups find.
void EventData::RemoveParam(const char* name)
{
    if (!name)
        return;
    Name key;
    if (!FindName(name, key))
        return;
    const s32 index = FindParamIndex(key);
    if (index >= 0)
        m_Params.erase(m_Params.begin() + index);
}

const char* EventData::FindParam(const char* name) const
{
    if (!name)
        return nullptr;
    Name key;
    if (!FindName(name, key))
        return nullptr;
    const s32 index = FindParamIndex(key);
    return index >= 0 ? GetParamValue(u32(index)) : nullptr;
}

s32 EventData::FindParamIndex(const Name& name) const
{
    const u32 index = LowerBound(name.GetValue());
    if (index < m_Params.size() && m_Params[index].name == name)
        return s32(index);
    return -1;
}

void EventData::CopyFrom(const EventData& other)
{
    dbAssert(!IsInInventory());
    if (IsInInventory())
        return;
    // An unnamed source leaves the name here as it was, but its parameters still replace these.
    if (other.m_name)
        SetName(other.m_name.GetString());
    CopyParams(other);
}

void EventData::CopyParams(const EventData& other)
{
    if (&other != this)
        m_Params = other.m_Params;
}

EventDataTypeInfo& EventDataTypeInfo::Instance()
{
    static EventDataTypeInfo s_instance;
    return s_instance;
}

void EventDataTypeInfo::Destroy(Inv::NamedResource* pData)
{
    delete pData;
}

void EventDataTypeInfo::AddDumpItem(Inv::DebugToolDumpInfo&, Inv::Resource*, const char*, const char*, u32)
{
    // Inventory dumps of event data carry no per-type detail beyond what the warehouse lists.
}
} // namespace ra

namespace EventDataRef
{
void Wrap(Ref& ref, ra::EventData* pData)
{
    // Attach makes the checks ("pData", "pData->GetName()") and registers.
    Ref wrapped;
    wrapped.Attach(pData);
    // Refused data has no owner, so it is deleted here; callers must not use their pointer
    // afterwards unless the reference is valid.
    if (!wrapped.IsValid() && pData && !pData->IsInInventory())
        delete pData;
    ref = wrapped;
}
} // namespace EventDataRef
