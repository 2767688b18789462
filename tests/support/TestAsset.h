#pragma once
// A bare Inventory asset type for tests and benchmarks of the Inventory itself: named, never
// loaded, deleted when released.
#include "core/Inventory.h"

namespace test
{
struct Asset : Inv::NamedResource
{
};

class AssetType : public Inv::ResourceTypeInfo
{
public:
    const char* GetTypeName() override { return "Asset"; }
    bool SupportsReload() override { return false; }
    Inv::NamedResource* CreateDefault(const char*) override { return nullptr; }
    void Destroy(Inv::NamedResource* pData) override { delete pData; }
    Inv::NamedResource* Load(const char*) override { return nullptr; }
    void AddDumpItem(Inv::DebugToolDumpInfo&, Inv::Resource*, const char*, const char*, u32) override {}
};
} // namespace test

template <> struct Inventory::ResourceType<test::Asset>
{
    static Inv::ResourceTypeInfo* Info()
    {
        static test::AssetType s_type;
        return &s_type;
    }
};
