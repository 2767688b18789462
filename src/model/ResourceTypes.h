#pragma once
// The Inventory policy objects of the model library's asset kinds and the rows they add to the
// Inventory's debug dump. Meshes and animations are never loaded by name: their owners create and
// register them. Render models load through the model-file readers, which register themselves here.
#include "core/InventoryDump.h"
#include "core/Resource.h"

#include <string>

class RenderModel;

// Dump rows and their kinds.
class AnimationResourceItem : public Inv::DebugToolDumpInfo::ResourceItem
{
public:
    using ResourceItem::ResourceItem;
    static constexpr u32 Kind = 1;
    u32 GetKind() const override { return Kind; }
};

class MeshResourceItem : public Inv::DebugToolDumpInfo::ResourceItem
{
public:
    using ResourceItem::ResourceItem;
    static constexpr u32 Kind = 5;
    u32 GetKind() const override { return Kind; }
};

class RenderModelResourceItem : public Inv::DebugToolDumpInfo::ResourceItem
{
public:
    using ResourceItem::ResourceItem;
    static constexpr u32 Kind = 7;
    u32 GetKind() const override { return Kind; }
};

// Copies the name whole and lowers its case: alias and extension stay.
void TranslateNameLowerCase(char* outName, const char* name);

class MeshTypeInfo : public Inv::ResourceTypeInfo
{
public:
    static MeshTypeInfo& Instance();
    const char* GetTypeName() override { return "Mesh"; }
    void TranslateName(char* outName, const char* name) override { TranslateNameLowerCase(outName, name); }
    bool SupportsReload() override { return false; }
    Inv::NamedResource* CreateDefault(const char*) override { return nullptr; }
    void Destroy(Inv::NamedResource* pData) override { delete pData; }
    Inv::NamedResource* Load(const char*) override { return nullptr; }
    void AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource* pResource, const char* name,
                     const char* frameName, u32 refCount) override;
};

class AnimTypeInfo : public Inv::ResourceTypeInfo
{
public:
    static AnimTypeInfo& Instance();
    const char* GetTypeName() override { return "Anim"; }
    void TranslateName(char* outName, const char* name) override { TranslateNameLowerCase(outName, name); }
    bool SupportsReload() override { return false; }
    Inv::NamedResource* CreateDefault(const char*) override { return nullptr; }
    void Destroy(Inv::NamedResource* pData) override { delete pData; }
    Inv::NamedResource* Load(const char*) override { return nullptr; }
    void AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource* pResource, const char* name,
                     const char* frameName, u32 refCount) override;
};

class RenderModelTypeInfo : public Inv::ResourceTypeInfo
{
public:
    // The readers of generic model files (with their events) and of final ones, installed by the
    // model files. Without them no model loads and the missing model cannot be made either.
    struct Loaders
    {
        bool (*isGenericActive)() = nullptr;
        RenderModel* (*loadGeneric)(const char* name, bool withEvents) = nullptr;
        RenderModel* (*loadFinal)(const char* name) = nullptr;
    };
    static constexpr const char* MissingModelName = "art/ebps/missingmodel";

    static RenderModelTypeInfo& Instance();
    void SetLoaders(const Loaders& loaders) { m_loaders = loaders; }
    const Loaders& GetLoaders() const { return m_loaders; }

    const char* GetTypeName() override { return "Render Model"; }
    bool SupportsReload() override { return false; }
    // Loads the missing model in a frame of the requested name.
    Inv::NamedResource* CreateDefault(const char* name) override;
    void Destroy(Inv::NamedResource* pData) override;
    // With the run option "nomodels", the missing model stands in for every model that it can.
    Inv::NamedResource* Load(const char* name) override;
    void AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource* pResource, const char* name,
                     const char* frameName, u32 refCount) override;

private:
    RenderModel* LoadModel(const char* name) const;

    Loaders m_loaders;
};
