#pragma once
// The process-wide asset registry. Every asset is registered once per type under its registry name
// (see ResourceTypeInfo::TranslateName) in the current frame; lookups start in the current frame
// and climb through its parents to the root. Unreferenced assets stay until a purge. Used from one
// thread at a time: nothing is locked.
#include "core/Resource.h"

#include <string>
#include <vector>

namespace Inv
{
class WarehouseImp;
class DebugToolDumpInfo;
struct TypeDump;

class Warehouse
{
public:
    // The parent of the root frame.
    static constexpr u32 INVALID_FRAME_ID = 0xFF4B;

    // Creates the registry with the root frame "_ROOT_FRAME_"; leak tracking is switched on when
    // the run option "invleaks" is present (see core/RunOptionHook.h).
    static void Initialize();
    // Null, with the assertion "s_pWarehouse", outside Initialize and Shutdown.
    static Warehouse* Instance();
    // Purges, then lets go of what is still referenced, reporting each such entry.
    static void Shutdown();
    static bool IsInitialized() { return s_pWarehouse != nullptr; }
    // Set by Initialize from "invleaks" and never cleared.
    static bool IsLeakTrackingEnabled() { return s_leakTracking; }

    // HashStringNoCase(keyName) XOR the frame index replicated into the four bytes.
    static u32 MakeKey(const char* keyName, u32 frame);

    // The entry registered under the name's registry name in the current frame or one of its
    // parents; hidden entries are never found.
    bool Find(Resource** ppResource, const char* untranslatedName, ResourceTypeInfo* pInfo);
    // The found entry; else a new entry with the type's loaded asset or, failing that, its default
    // (reported once), registered under the requested name; else null.
    void Load(Resource** ppResource, const char* untranslatedName, ResourceTypeInfo* pInfo);
    // Registers an entry whose asset is set and named; the asset is renamed to its registry name.
    void Add(Resource* pResource, ResourceTypeInfo* pInfo);
    // Registers an entry that Find never returns, under the asset's name as it stands.
    void AddHidden(Resource* pResource, ResourceTypeInfo* pInfo);
    // Unregisters and destroys an asset of the current frame whose entry is no longer referenced.
    void Remove(NamedResource* pData, ResourceTypeInfo* pInfo);

    // Replaces the asset of a registered entry by a freshly loaded one; holders keep their
    // references. Reload keeps the old asset when loading fails; Preload falls back to the default.
    void Reload(const char* name, ResourceTypeInfo* pInfo);
    void Preload(const char* name, ResourceTypeInfo* pInfo);
    void ReloadType(ResourceTypeInfo* pInfo);
    void PreloadType(ResourceTypeInfo* pInfo);

    // Destroys every unreferenced asset, repeating until nothing more is freed (destroying an asset
    // may release the last reference to another).
    void PurgeUnreferenced();
    void PurgeUnreferencedType(ResourceTypeInfo* pInfo);
    // Entries in the type's bin.
    u32 GetCount(ResourceTypeInfo* pInfo);

    // Debug dumps for tools. Enumerate has every bin's type add a row per entry (bins in order,
    // entries in key order); DumpInfo lists each bin's type and entries the same way.
    void Enumerate(DebugToolDumpInfo& info);
    void DumpInfo(std::vector<TypeDump>& out);

    // The current frame becomes the child of that name, created when missing.
    void PushFrame(const char* frameName);
    // The current frame becomes its parent; the root is never left.
    void PopFrame();
    const char* GetCurrentFrameName();
    // The frame of that name (ignoring case) under the parent, appended when missing.
    u32 FindOrAddFrame(const char* frameName, u32 parentIndex);

private:
    Warehouse();
    ~Warehouse();
    Warehouse(const Warehouse&) = delete;
    Warehouse& operator=(const Warehouse&) = delete;

    void Register(Resource* pResource, ResourceTypeInfo* pInfo);
    // Checks the arguments and refuses (reporting) an entry or asset that is registered already.
    bool CanRegister(Resource* pResource, ResourceTypeInfo* pInfo);
    // The entry to give a new asset; reported when there is none.
    Resource* FindToReplace(const std::string& name, ResourceTypeInfo* pInfo, const char* action);
    void ReplaceAsset(Resource* pResource, NamedResource* newData, const char* name, ResourceTypeInfo* pInfo);
    bool PurgeBin(u32 binIndex);
    void ReleaseEntry(Resource* pResource, ResourceTypeInfo* pInfo);

    static Warehouse* s_pWarehouse;
    static bool s_leakTracking;

    WarehouseImp* m_pImp;
};
} // namespace Inv
