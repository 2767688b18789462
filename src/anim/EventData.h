#pragma once
// One animation event's parameters: name/value pairs of interned texts, held in the Inventory under
// the resource type "EventData" and shared through counted references.
#include "core/Inventory.h"
#include "model/AnimPools.h"
#include "model/Name.h"

#include <vector>

namespace ra
{
class EventData : public Inv::NamedResource
{
public:
    struct Param
    {
        Name name;
        Name value;
    };

    RA_POOL_OPERATORS(ra::AnimStaticPool)

    EventData() = default;
    ~EventData() override = default;

    // Interns the name and sets the resource name (assertion "name").
    void SetName(const char* name) override;
    const Name& GetName() const { return m_name; }

    u32 GetParamCount() const { return u32(m_Params.size()); }
    // Both assert "index < m_Params.size()"; out of range gives the invalid name and "".
    const Name& GetParamName(u32 index) const;
    // "" when the value is not set.
    const char* GetParamValue(u32 index) const;

    // Inserts at its place in key order, after any parameter of the same name.
    void AddParam(const char* name, const char* value);
    // Replaces the first parameter of that name, else adds.
    void SetParam(const char* name, const char* value);
    void RemoveParam(const char* name);
    // The value of the first parameter of that name; null when absent.
    const char* FindParam(const char* name) const;
    s32 FindParamIndex(const Name& name) const;

    // Only an unregistered object may be overwritten (assertion "!IsInInventory()").
    void CopyFrom(const EventData& other);
    void CopyParams(const EventData& other);

private:
    // The first parameter whose key is not below `key`.
    u32 LowerBound(u32 key) const;
    void InsertParam(const Name& name, const Name& value);

    Name m_name;
    ra::AnimStaticVector<Param> m_Params;
};

class EventDataTypeInfo : public Inv::ResourceTypeInfo
{
public:
    static EventDataTypeInfo& Instance();

    const char* GetTypeName() override { return "EventData"; }
    bool SupportsReload() override { return false; }
    Inv::NamedResource* CreateDefault(const char*) override { return nullptr; }
    void Destroy(Inv::NamedResource* pData) override;
    Inv::NamedResource* Load(const char*) override { return nullptr; }
    void AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource* pResource, const char* name,
                     const char* frameName, u32 refCount) override;
};
} // namespace ra

template <> struct Inventory::ResourceType<ra::EventData>
{
    static Inv::ResourceTypeInfo* Info() { return &ra::EventDataTypeInfo::Instance(); }
};

namespace EventDataRef
{
using Ref = Inventory::Ref<ra::EventData>;
// Registers new, named event data in the Inventory (assertions "pData" and "pData->GetName()")
// and makes the reference hold it. When the Inventory refuses it, the reference is left empty and
// the data is destroyed, so nothing is lost track of.
void Wrap(Ref& ref, ra::EventData* pData);
} // namespace EventDataRef
