#include "core/Warehouse.h"

#include "core/Debug.h"
#include "core/FastString.h"
#include "core/InventoryDump.h"
#include "core/Memory.h"
#include "core/RunOptionHook.h"
#include "core/StlExString.h"
#include "core/StringHash.h"

#include <algorithm>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Inv
{
namespace
{
MMPoolBase* NodePool()
{
    static MemNamedPool s_pool("InvNodes", MemPool_Small, 0, 1);
    return s_pool;
}

struct Frame
{
    char* name;
    u32 parentIndex;
};

// What a lookup compares is kept in the slot, so that it reads the entry only once it has found
// it. A registered asset's name cannot change (SetName refuses) except when the warehouse gives
// the entry a new asset, and then the slot follows.
struct BinEntry
{
    Resource* resource; // null in a free slot
    const char* name;   // the asset's name
    u32 key;
    u16 frameIndex;
    u8 hidden;
};

// The entries of one asset type: an open-addressed table with linear probing and backward-shift
// deletion. Entries of one key lie on one probe run in their order of insertion: a new entry takes
// the first free slot after them, and a deletion only moves entries back past slots their own probe
// has already crossed, so entries sharing a home slot never overtake each other. Slot arrays come
// from "InvNodes".
class Bin
{
public:
    explicit Bin(ResourceTypeInfo* info) : info(info) {}
    ~Bin() { FreeSlots(m_slots); }
    Bin(const Bin&) = delete;
    Bin& operator=(const Bin&) = delete;

    ResourceTypeInfo* const info;

    u32 Count() const { return m_count; }

    // The first entry of `key`, in insertion order, that `match` accepts; null when none does.
    template <class Match> const BinEntry* Find(u32 key, Match match) const
    {
        if (m_count == 0)
            return nullptr;
        for (u32 i = Home(key);; i = (i + 1) & m_mask)
        {
            const BinEntry& entry = m_slots[i];
            if (!entry.resource)
                return nullptr;
            if (entry.key == key && match(entry))
                return &entry;
        }
    }

    void Insert(const BinEntry& entry)
    {
        if ((m_count + 1) * 2 > m_capacity)
            Grow();
        u32 i = Home(entry.key);
        while (m_slots[i].resource)
            i = (i + 1) & m_mask;
        m_slots[i] = entry;
        ++m_count;
    }

    // The entry of `key` that holds `pResource` now holds an asset named `name`.
    void Rename(u32 key, const Resource* pResource, const char* name)
    {
        if (const BinEntry* entry = Find(key, [&](const BinEntry& e) { return e.resource == pResource; }))
            m_slots[entry - m_slots].name = name;
    }

    // Removes the entry of `key` that holds the entry `pResource`.
    bool Erase(u32 key, const Resource* pResource)
    {
        const BinEntry* entry = Find(key, [&](const BinEntry& e) { return e.resource == pResource; });
        if (!entry)
            return false;
        u32 hole = u32(entry - m_slots);
        for (u32 j = (hole + 1) & m_mask; m_slots[j].resource; j = (j + 1) & m_mask)
        {
            // The entry at j may fill the hole when its home does not lie cyclically in (hole, j].
            const u32 home = Home(m_slots[j].key);
            const bool homeAfterHole = ((home - hole - 1) & m_mask) < ((j - hole) & m_mask);
            if (!homeAfterHole)
            {
                m_slots[hole] = m_slots[j];
                hole = j;
            }
        }
        m_slots[hole].resource = nullptr;
        --m_count;
        return true;
    }

    // Every entry, each run of one key in insertion order.
    std::vector<BinEntry> Entries() const
    {
        std::vector<BinEntry> out;
        out.reserve(m_count);
        ForEachInRunOrder(m_slots, m_capacity, [&](const BinEntry& e) { out.push_back(e); });
        return out;
    }

private:
    u32 Home(u32 key) const { return (key * 0x9E3779B1u) >> m_shift; }

    // Visits the slots starting after a free one, so that a run wrapping past the end of the array
    // is seen in order.
    template <class Visit> static void ForEachInRunOrder(const BinEntry* slots, u32 capacity, Visit visit)
    {
        if (!slots)
            return;
        u32 start = 0;
        while (slots[start].resource)
            ++start;
        for (u32 n = 0; n < capacity; ++n)
        {
            const BinEntry& entry = slots[(start + n) & (capacity - 1)];
            if (entry.resource)
                visit(entry);
        }
    }

    void Grow()
    {
        const u32 capacity = m_capacity ? m_capacity * 2 : 16;
        BinEntry* old = m_slots;
        const u32 oldCapacity = m_capacity;
        m_slots = static_cast<BinEntry*>(MemPoolAlloc(NodePool(), capacity * u32(sizeof(BinEntry))));
        for (u32 i = 0; i < capacity; ++i)
            m_slots[i].resource = nullptr;
        m_capacity = capacity;
        m_mask = capacity - 1;
        m_shift = 32 - u32(__builtin_ctz(capacity));
        m_count = 0;
        ForEachInRunOrder(old, oldCapacity, [&](const BinEntry& e) { Insert(e); });
        FreeSlots(old);
    }

    static void FreeSlots(BinEntry* slots)
    {
        if (slots)
            MemPoolFree(NodePool(), slots);
    }

    BinEntry* m_slots = nullptr;
    u32 m_capacity = 0;
    u32 m_mask = 0;
    u32 m_shift = 32;
    u32 m_count = 0;
};

const char* const RootFrameName = "_ROOT_FRAME_";

// The frame index replicated into the four bytes of a key (the copies overlap above 255).
inline u32 FrameBits(u32 f)
{
    return (((((f << 8) | f) << 8) | f) << 8) | f;
}

// Registry names are normally stored and asked for in the same spelling: the exact comparison
// settles most lookups before the one that ignores case.
inline bool SameName(const char* a, const char* b)
{
    return strcmp(a, b) == 0 || FastString::EqualNoCase(a, b);
}
} // namespace

class WarehouseImp
{
public:
    std::vector<Frame> m_Frames;
    u32 m_CurrentFrameIndex = 0;
    // Bins never move: an asset type's loader may register the first asset of another type while
    // the warehouse is walking a bin.
    std::vector<std::unique_ptr<Bin>> m_Bins;

    Bin* FindBin(const ResourceTypeInfo* pInfo) const
    {
        for (const std::unique_ptr<Bin>& bin : m_Bins)
            if (bin->info == pInfo)
                return bin.get();
        return nullptr;
    }
};

Warehouse* Warehouse::s_pWarehouse = nullptr;
bool Warehouse::s_leakTracking = false;

// --- singleton --------------------------------------------------------------------------------------

void Warehouse::Initialize()
{
    dbAssert(!s_pWarehouse);
    if (s_pWarehouse)
        return;
    s_pWarehouse = new Warehouse;
    if (CoreHasRunOption("invleaks"))
    {
        s_leakTracking = true;
        dbWarningf("--- Inventory Leak Tracking Enabled ---");
    }
    dbAssert(s_pWarehouse);
}

Warehouse* Warehouse::Instance()
{
    dbAssert(s_pWarehouse);
    return s_pWarehouse;
}

void Warehouse::Shutdown()
{
    if (!dbVerify(s_pWarehouse))
        return;
    delete s_pWarehouse;
    s_pWarehouse = nullptr;
}

Warehouse::Warehouse() : m_pImp(new WarehouseImp)
{
    NodePool();
    m_pImp->m_Frames.push_back({CopyName(RootFrameName), INVALID_FRAME_ID});
}

Warehouse::~Warehouse()
{
    PurgeUnreferenced();
    for (std::unique_ptr<Bin>& bin : m_pImp->m_Bins)
    {
        for (const BinEntry& entry : bin->Entries())
        {
            Resource* pResource = entry.resource;
            if (pResource->GetRefCount() == 0)
            {
                ReleaseEntry(pResource, bin->info);
                continue;
            }
            NamedResource* pData = pResource->GetData();
            dbTrace("Purging: Resource [%s]-[%s] still referenced!", bin->info->GetTypeName(),
                    pData->GetName());
            // The references never released are reported now, while the warehouse that took them
            // is still whole.
            pResource->ReportLeaks();
            // The holders may still read the asset: the entry stays alive, asset included, and goes
            // with its last reference.
            pData->m_registered = 0;
            pResource->m_state = Resource::State_Orphaned;
        }
    }
    m_pImp->m_Bins.clear();
    for (Frame& frame : m_pImp->m_Frames)
        FreeName(frame.name);
    delete m_pImp;
}

// --- debug dumps ------------------------------------------------------------------------------------

namespace
{
// Entries in key order.
std::vector<BinEntry> SortedEntries(const Bin& bin)
{
    std::vector<BinEntry> entries = bin.Entries();
    std::stable_sort(entries.begin(), entries.end(),
                     [](const BinEntry& a, const BinEntry& b) { return a.key < b.key; });
    return entries;
}

void CopyCut(char (&out)[256], const char* text)
{
    StlEx::StrCopy(out, text ? text : "", sizeof out);
}
} // namespace

void Warehouse::Enumerate(DebugToolDumpInfo& info)
{
    for (const std::unique_ptr<Bin>& bin : m_pImp->m_Bins)
        for (const BinEntry& entry : SortedEntries(*bin))
            bin->info->AddDumpItem(info, entry.resource, entry.resource->GetData()->GetName(),
                                   m_pImp->m_Frames[entry.frameIndex].name, entry.resource->GetRefCount());
}

void Warehouse::DumpInfo(std::vector<TypeDump>& out)
{
    out.resize(m_pImp->m_Bins.size());
    for (u32 b = 0; b < m_pImp->m_Bins.size(); ++b)
    {
        const Bin& bin = *m_pImp->m_Bins[b];
        CopyCut(out[b].typeName, bin.info->GetTypeName());
        const std::vector<BinEntry> entries = SortedEntries(bin);
        out[b].items.resize(entries.size());
        for (u32 i = 0; i < entries.size(); ++i)
        {
            ItemDump& item = out[b].items[i];
            CopyCut(item.name, entries[i].resource->GetData()->GetName());
            item.refCount = entries[i].resource->GetRefCount();
            item.frameIndex = entries[i].frameIndex;
            CopyCut(item.frameName, m_pImp->m_Frames[entries[i].frameIndex].name);
        }
    }
}

u32 Warehouse::MakeKey(const char* keyName, u32 frame)
{
    return HashStringNoCase(keyName) ^ FrameBits(frame);
}

// --- lookups and registration -----------------------------------------------------------------------

bool Warehouse::Find(Resource** ppResource, const char* untranslatedName, ResourceTypeInfo* pInfo)
{
    dbAssert(ppResource);
    dbAssert(untranslatedName);
    dbAssert(pInfo);
    if (!ppResource || !untranslatedName || !pInfo)
        return false;
    *ppResource = nullptr;

    char translated[NAME_BUFFER_SIZE];
    pInfo->TranslateName(translated, untranslatedName);

    const Bin* bin = m_pImp->FindBin(pInfo);
    if (!bin)
        return false;

    const u32 hash = HashStringNoCase(translated);
    for (u32 f = m_pImp->m_CurrentFrameIndex; f != INVALID_FRAME_ID; f = m_pImp->m_Frames[f].parentIndex)
    {
        const BinEntry* found =
            bin->Find(hash ^ FrameBits(f), [&](const BinEntry& entry)
                      { return !entry.hidden && entry.frameIndex == f && SameName(entry.name, translated); });
        if (found)
        {
            *ppResource = found->resource;
            dbAssert(*ppResource);
            return true;
        }
    }
    return false;
}

void Warehouse::Load(Resource** ppResource, const char* untranslatedName, ResourceTypeInfo* pInfo)
{
    dbAssert(ppResource);
    dbAssert(untranslatedName);
    dbAssert(pInfo);
    if (!ppResource || !untranslatedName || !pInfo)
        return;
    if (Find(ppResource, untranslatedName, pInfo))
        return;

    std::unique_ptr<Resource> newResource(new Resource);
    dbAssert(newResource.get());
    NamedResource* pData = pInfo->Load(untranslatedName);
    if (!pData)
    {
        pData = pInfo->CreateDefault(untranslatedName);
        if (!pData)
            return;
        dbTrace("Unable to load '%s' resource '%s', using default!", pInfo->GetTypeName(), untranslatedName);
    }
    newResource->SetData(pData);
    pData->SetName(untranslatedName);
    Add(newResource.get(), pInfo);
    if (newResource->m_state != Resource::State_InBin)
    {
        // Refused (the asset was registered already): the entry must not own it.
        newResource->SetData(nullptr);
        return;
    }
    *ppResource = newResource.release();
}

bool Warehouse::CanRegister(Resource* pResource, ResourceTypeInfo* pInfo)
{
    dbAssert(pResource);
    dbAssert(pInfo);
    if (!pResource || !pInfo || !pResource->GetData())
    {
        dbAssert(pResource && pResource->GetData());
        return false;
    }
    // An entry already in a bin, or an asset already held by another entry, would be destroyed
    // twice by the purges.
    if (pResource->m_state != Resource::State_InBin && !pResource->GetData()->IsInInventory())
        return true;
    const char* name = pResource->GetData()->GetName();
    if (name && name[0])
        dbTrace("Inventory -- '%s': Attempted addition of duplicate resource pointer!", name);
    else
        dbTrace("Inventory -- Attempted addition of duplicate resource pointer!");
    dbBreak();
    return false;
}

void Warehouse::Add(Resource* pResource, ResourceTypeInfo* pInfo)
{
    if (!CanRegister(pResource, pInfo))
        return;
    NamedResource* pData = pResource->GetData();
    const char* untranslatedName = pData->GetName();
    if (!dbVerify(untranslatedName))
        return;
    pResource->m_hidden = 0;
    char translated[NAME_BUFFER_SIZE];
    pInfo->TranslateName(translated, untranslatedName);
    pData->SetName(translated);
    Register(pResource, pInfo);
}

void Warehouse::AddHidden(Resource* pResource, ResourceTypeInfo* pInfo)
{
    if (!CanRegister(pResource, pInfo))
        return;
    pResource->m_hidden = 1;
    Register(pResource, pInfo);
}

void Warehouse::Register(Resource* pResource, ResourceTypeInfo* pInfo)
{
    NamedResource* pData = pResource->GetData();
    const char* name = pData->GetName();
    dbAssert(static_cast<const Inv::NamedResource*>(pResource->GetData())->GetName());
    if (!name)
        return;
    pResource->SetEntryName(name);

    const u32 current = m_pImp->m_CurrentFrameIndex;
    const u32 key = MakeKey(name, current);
    Bin* bin = m_pImp->FindBin(pInfo);
    if (!bin)
    {
        m_pImp->m_Bins.push_back(std::make_unique<Bin>(pInfo));
        bin = m_pImp->m_Bins.back().get();
    }
    else if (!pResource->IsHidden())
    {
        bool sameKey = false;
        const char* frameName = m_pImp->m_Frames[current].name;
        const bool duplicate = bin->Find(key,
                                         [&](const BinEntry& entry)
                                         {
                                             sameKey = true;
                                             return !entry.hidden &&
                                                    FastString::EqualNoCase(
                                                        m_pImp->m_Frames[entry.frameIndex].name, frameName) &&
                                                    FastString::EqualNoCase(entry.name, name);
                                         }) != nullptr;
        if (sameKey)
        {
            if (duplicate)
                dbChannelf(
                    'INV',
                    "Frame '%s': Duplicate %s resource '%s' added to inventory - please check the resource!",
                    frameName, pInfo->GetTypeName(), name);
            else
                dbChannelf('INV', "Frame '%s': '%s' Key collision with '%s' added to inventory.", frameName,
                           pInfo->GetTypeName(), name);
        }
    }
    bin->Insert({pResource, name, key, u16(current), pResource->m_hidden});
    pResource->m_key = key;
    pResource->m_state = Resource::State_InBin;
    pData->m_registered = 1;
}

void Warehouse::ReleaseEntry(Resource* pResource, ResourceTypeInfo* pInfo)
{
    NamedResource* pData = pResource->GetData();
    pData->m_registered = 0;
    pInfo->Destroy(pData);
    pResource->m_pData = nullptr;
    pResource->m_state = Resource::State_Free;
    delete pResource;
}

void Warehouse::Remove(NamedResource* pData, ResourceTypeInfo* pInfo)
{
    const NamedResource* pResource = pData;
    dbAssert(pResource);
    dbAssert(pInfo);
    if (!pData || !pInfo)
        return;
    Bin* bin = m_pImp->FindBin(pInfo);
    if (!bin || !pData->GetName())
    {
        dbBreak();
        return;
    }

    char translated[NAME_BUFFER_SIZE];
    pInfo->TranslateName(translated, pData->GetName());
    const u32 current = m_pImp->m_CurrentFrameIndex;
    // A hidden asset is keyed by its name as given, which translation may change.
    const u32 keys[2] = {MakeKey(translated, current), MakeKey(pData->GetName(), current)};
    for (u32 key : keys)
    {
        const BinEntry* entry =
            bin->Find(key, [&](const BinEntry& e) { return e.resource->GetData() == pData; });
        if (!entry)
            continue;
        Resource* pEntry = entry->resource;
        if (pEntry->GetRefCount() != 0)
            return;
        bin->Erase(key, pEntry);
        ReleaseEntry(pEntry, pInfo);
        return;
    }
    dbBreak();
}

// --- reloading ----------------------------------------------------------------------------------------

void Warehouse::ReplaceAsset(Resource* pResource, NamedResource* newData, const char* name,
                             ResourceTypeInfo* pInfo)
{
    NamedResource* oldData = pResource->GetData();
    if (newData == oldData)
        return;
    if (newData->IsInInventory())
    {
        // Held by another entry already: taking it here would destroy it twice.
        dbBreak();
        return;
    }
    oldData->m_registered = 0;
    pInfo->Destroy(oldData);
    char translated[NAME_BUFFER_SIZE];
    pInfo->TranslateName(translated, name);
    pResource->m_pData = newData;
    newData->SetName(translated);
    newData->m_registered = 1;
    m_pImp->FindBin(pInfo)->Rename(pResource->m_key, pResource, newData->GetName());
}

Resource* Warehouse::FindToReplace(const std::string& name, ResourceTypeInfo* pInfo, const char* action)
{
    Resource* pResource = nullptr;
    if (!Find(&pResource, name.c_str(), pInfo))
    {
        dbTrace("Unable to find resource %s -- cannot %s!", name.c_str(), action);
        return nullptr;
    }
    dbAssert(pResource);
    return pResource;
}

void Warehouse::Reload(const char* name, ResourceTypeInfo* pInfo)
{
    dbAssert(name);
    dbAssert(pInfo);
    if (!name || !pInfo)
        return;
    if (!pInfo->SupportsReload())
    {
        dbTrace("Resource group %s does not support reloads!", pInfo->GetTypeName());
        return;
    }
    // The name may be the current asset's own, which the replacement frees.
    const std::string requested(name);
    Resource* pResource = FindToReplace(requested, pInfo, "reload");
    if (!pResource)
        return;
    NamedResource* newData = pInfo->Load(requested.c_str());
    if (!newData)
    {
        dbTrace("Unable to reload resource %s, using original copy!", requested.c_str());
        return;
    }
    ReplaceAsset(pResource, newData, requested.c_str(), pInfo);
}

void Warehouse::Preload(const char* name, ResourceTypeInfo* pInfo)
{
    dbAssert(name);
    dbAssert(pInfo);
    if (!name || !pInfo)
        return;
    const std::string requested(name);
    Resource* pResource = FindToReplace(requested, pInfo, "preload");
    if (!pResource)
        return;
    NamedResource* newData = pInfo->Load(requested.c_str());
    if (!newData)
    {
        newData = pInfo->CreateDefault(requested.c_str());
        if (!newData)
        {
            // Neither the asset nor a default: the holders keep what they have.
            dbTrace("Unable to preload resource %s, keeping the original copy!", requested.c_str());
            return;
        }
        dbTrace("Unable to preload resource %s, using default!", requested.c_str());
    }
    // The replaced asset goes back to its type: with no entry left to hold it, nothing else would
    // ever free it.
    ReplaceAsset(pResource, newData, requested.c_str(), pInfo);
}

namespace
{
// The asset names of a bin, taken before any of them is replaced.
std::vector<std::string> AssetNames(const Bin* bin)
{
    std::vector<std::string> names;
    if (!bin)
        return names;
    names.reserve(bin->Count());
    for (const BinEntry& entry : bin->Entries())
        names.emplace_back(entry.name);
    return names;
}
} // namespace

void Warehouse::ReloadType(ResourceTypeInfo* pInfo)
{
    if (!dbVerify(pInfo))
        return;
    if (!pInfo->SupportsReload())
    {
        dbTrace("Resource group %s does not support reloads!", pInfo->GetTypeName());
        return;
    }
    for (const std::string& name : AssetNames(m_pImp->FindBin(pInfo)))
        Reload(name.c_str(), pInfo);
}

void Warehouse::PreloadType(ResourceTypeInfo* pInfo)
{
    if (!dbVerify(pInfo))
        return;
    for (const std::string& name : AssetNames(m_pImp->FindBin(pInfo)))
        Preload(name.c_str(), pInfo);
}

// --- purging ------------------------------------------------------------------------------------------

bool Warehouse::PurgeBin(u32 binIndex)
{
    Bin* bin = m_pImp->m_Bins[binIndex].get();
    bool released = false;
    // Taken first: destroying an asset releases the references it held, and its type may even
    // register new assets meanwhile.
    for (const BinEntry& entry : bin->Entries())
    {
        if (entry.resource->GetRefCount() != 0)
            continue;
        bin->Erase(entry.key, entry.resource);
        ReleaseEntry(entry.resource, bin->info);
        released = true;
    }
    return released;
}

void Warehouse::PurgeUnreferenced()
{
    bool released = true;
    while (released)
    {
        released = false;
        for (u32 i = 0; i < m_pImp->m_Bins.size(); ++i)
            released |= PurgeBin(i);
    }
}

void Warehouse::PurgeUnreferencedType(ResourceTypeInfo* pInfo)
{
    dbAssert(pInfo);
    for (u32 i = 0; i < m_pImp->m_Bins.size(); ++i)
    {
        if (m_pImp->m_Bins[i]->info != pInfo)
            continue;
        while (PurgeBin(i))
        {
        }
        return;
    }
}

u32 Warehouse::GetCount(ResourceTypeInfo* pInfo)
{
    const Bin* bin = m_pImp->FindBin(pInfo);
    return bin ? bin->Count() : 0;
}

// --- frames -------------------------------------------------------------------------------------------

u32 Warehouse::FindOrAddFrame(const char* frameName, u32 parentIndex)
{
    if (!dbVerify(frameName))
        return parentIndex;
    std::vector<Frame>& frames = m_pImp->m_Frames;
    for (u32 i = 0; i < frames.size(); ++i)
        if (frames[i].parentIndex == parentIndex && FastString::EqualNoCase(frames[i].name, frameName))
            return i;
    // The next index would read as "no parent" and cut every lookup from it short.
    if (!dbVerify(frames.size() < INVALID_FRAME_ID))
        return parentIndex;
    frames.push_back({CopyName(frameName), parentIndex});
    return u32(frames.size() - 1);
}

void Warehouse::PushFrame(const char* frameName)
{
    dbAssert(m_pImp->m_CurrentFrameIndex != INVALID_FRAME_ID);
    m_pImp->m_CurrentFrameIndex = FindOrAddFrame(frameName, m_pImp->m_CurrentFrameIndex);
}

void Warehouse::PopFrame()
{
    if (m_pImp->m_CurrentFrameIndex != 0)
        m_pImp->m_CurrentFrameIndex = m_pImp->m_Frames[m_pImp->m_CurrentFrameIndex].parentIndex;
}

const char* Warehouse::GetCurrentFrameName()
{
    return m_pImp->m_Frames[m_pImp->m_CurrentFrameIndex].name;
}
} // namespace Inv
