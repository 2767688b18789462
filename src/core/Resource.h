#pragma once
// The pieces every Inventory asset type is built from: the asset base, the counted registry entry
// that owns one asset, and the per-type policy object through which the warehouse loads, names and
// destroys assets.
#include "core/Types.h"

#include <cstddef>

namespace Inv
{
class Warehouse;
class DebugToolDumpInfo;
struct LeakRecords;

// Receives the rows of references that were never released (with leak tracking on); false when
// the rows cannot be kept. The log-file layer installs the writer of the leak file.
using LeakRowSink = bool (*)(const char* row);
void SetLeakRowSink(LeakRowSink sink);

// Registry names are built in buffers of this many characters, terminator included.
constexpr u32 NAME_BUFFER_SIZE = 260;

// Base of every loadable asset: its name (a copy in the pool "InvNames") and whether the warehouse
// holds it. A registered asset keeps its name and must be destroyed only by the warehouse.
class NamedResource
{
public:
    NamedResource() = default;
    virtual ~NamedResource();
    NamedResource(const NamedResource&) = delete;
    NamedResource& operator=(const NamedResource&) = delete;

    // Refused (assertion "dbBreak", old name kept) while registered.
    virtual void SetName(const char* name);

    // Null until a name is set.
    const char* GetName() const { return m_name; }
    bool IsInInventory() const { return m_registered != 0; }

private:
    friend class Warehouse;

    char* m_name = nullptr;
    u8 m_registered = 0;
};

// The registry entry that owns one asset. Counting a reference frees nothing: an entry whose
// count drops to 0 stays registered until a purge or Warehouse::Remove. An entry that the warehouse
// let go of at shutdown while it was still referenced lives on, asset and all, until its last
// reference is released, so that no holder is left pointing at freed memory.
class Resource
{
public:
    static void* operator new(size_t size);
    static void operator delete(void* p);

    Resource() = default;
    virtual ~Resource();
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    // `owner` is the address of the holding reference. With leak tracking on, each reference keeps
    // the call stack that took it until the same owner releases it.
    void AddRef(void* owner);
    void Release(void* owner);
    // With leak tracking on, one row per reference still held: the entry's name, then the function
    // and line of every frame of the stack that took it.
    void ReportLeaks() const;
    // References tracked for leak reports.
    u32 GetTrackedCount() const;

    NamedResource* GetData() const { return m_pData; }
    // Refused (assertion "dbBreak") while registered: the warehouse alone changes its asset then.
    void SetData(NamedResource* pData);
    u32 GetRefCount() const { return m_RefCount; }
    bool IsHidden() const { return m_hidden != 0; }
    // Held in a bin of the warehouse.
    bool IsRegistered() const { return m_state == State_InBin; }
    // The asset's name when the entry was registered; empty before.
    const char* GetName() const { return m_name ? m_name : ""; }

private:
    friend class Warehouse;

    enum State : u8
    {
        State_Free,     // in no bin
        State_InBin,    // registered in the warehouse
        State_Orphaned, // let go of at shutdown with references left: freed by the last release
    };

    void SetEntryName(const char* name);

    char* m_name = nullptr;
    u8 m_hidden = 0;
    State m_state = State_Free;
    u32 m_RefCount = 0;
    NamedResource* m_pData = nullptr;
    u32 m_key = 0; // the key it is registered under
    LeakRecords* m_pLeakRecords = nullptr;
};

// The per-type policy object: one static instance per asset type.
class ResourceTypeInfo
{
public:
    virtual ~ResourceTypeInfo() = default;

    virtual const char* GetTypeName() = 0;
    // Writes the registry name of `name` into a buffer of NAME_BUFFER_SIZE characters; the default
    // strips the alias and the extension.
    virtual void TranslateName(char* outName, const char* name);
    virtual bool SupportsReload() = 0;
    // A substitute for a name that failed to load; may be null.
    virtual NamedResource* CreateDefault(const char* name) = 0;
    virtual void Destroy(NamedResource* pData) = 0;
    // Null on failure.
    virtual NamedResource* Load(const char* name) = 0;
    virtual void AddDumpItem(DebugToolDumpInfo& info, Resource* pResource, const char* name,
                             const char* frameName, u32 refCount) = 0;
};

// Copies and frees names in the pool "InvNames".
char* CopyName(const char* name);
void FreeName(char* name);
} // namespace Inv

// The registry name of a file name: with stripAlias, the text after the last ':'; every '\' turned
// into '/'; with stripExtension, cut at the last '.'; ASCII lower case. The result is cut to fit a
// buffer of Inv::NAME_BUFFER_SIZE characters: 'Data:Art\Models\Tank.SGM' becomes 'art/models/tank'.
void InvTypeNameTranslate(char* outName, const char* filename, bool stripAlias, bool stripExtension);
