// Finding assets by name in the Inventory beside a standard hash map of the same names.
#include "core/Inventory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
constexpr u32 AssetCount = 10000;

struct Asset : Inv::NamedResource
{
};

class AssetTypeInfo : public Inv::ResourceTypeInfo
{
public:
    const char* GetTypeName() override { return "Asset"; }
    bool SupportsReload() override { return false; }
    Inv::NamedResource* CreateDefault(const char*) override { return nullptr; }
    void Destroy(Inv::NamedResource* pData) override { delete pData; }
    Inv::NamedResource* Load(const char*) override { return nullptr; }
    void AddDumpItem(Inv::DebugToolDumpInfo&, Inv::Resource*, const char*, const char*, u32) override {}
};
AssetTypeInfo s_assetType;
} // namespace

template <> struct Inventory::ResourceType<Asset>
{
    static Inv::ResourceTypeInfo* Info() { return &s_assetType; }
};

namespace
{
// Registry names shaped like the game's asset paths.
std::vector<std::string> MakeNames()
{
    std::vector<std::string> names;
    names.reserve(AssetCount);
    char name[128];
    for (u32 i = 0; i < AssetCount; ++i)
    {
        snprintf(name, sizeof name, "art/models/units/group%02u/siege_unit_%05u", i % 37, i);
        names.emplace_back(name);
    }
    return names;
}

// Looks every name up once per iteration, in a scrambled order.
std::vector<u32> LookupOrder()
{
    std::vector<u32> order(AssetCount);
    for (u32 i = 0; i < AssetCount; ++i)
        order[i] = (i * 7919u) % AssetCount;
    return order;
}

void BM_WarehouseFind(benchmark::State& state)
{
    const std::vector<std::string> names = MakeNames();
    const std::vector<u32> order = LookupOrder();
    Inv::Warehouse::Initialize();
    for (const std::string& name : names)
    {
        Asset* asset = new Asset;
        asset->SetName(name.c_str());
        Inventory::Ref<Asset> ref;
        ref.Attach(asset);
    }
    Inventory::Ref<Asset> ref;
    for (auto _ : state)
    {
        for (u32 i : order)
        {
            bool found = Inventory::Find(ref, names[i].c_str());
            benchmark::DoNotOptimize(found);
        }
    }
    ref.Reset();
    Inv::Warehouse::Shutdown();
    state.SetItemsProcessed(int64_t(state.iterations()) * AssetCount);
}

void BM_UnorderedMapFind(benchmark::State& state)
{
    const std::vector<std::string> names = MakeNames();
    const std::vector<u32> order = LookupOrder();
    std::unordered_map<std::string, Asset*> map;
    for (const std::string& name : names)
        map.emplace(name, new Asset);
    for (auto _ : state)
    {
        for (u32 i : order)
        {
            auto it = map.find(names[i]);
            Asset* found = it != map.end() ? it->second : nullptr;
            benchmark::DoNotOptimize(found);
        }
    }
    for (auto& [name, asset] : map)
        delete asset;
    state.SetItemsProcessed(int64_t(state.iterations()) * AssetCount);
}
} // namespace

BENCHMARK(BM_WarehouseFind);
BENCHMARK(BM_UnorderedMapFind);

BENCHMARK_MAIN();
