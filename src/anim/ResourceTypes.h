#pragma once
// The Inventory policy objects of the model library's asset kinds and the rows they add to the
// Inventory's debug dump. Meshes and animations are never loaded by name: their owners create and
// register them. Render models load through the model-file readers, which register themselves here.
#include "core/InventoryDump.h"
#include "core/Resource.h"

#include <string>

class RenderModel;
class Shader;
class Texture;
namespace sp
{
class Texture;
}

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

// A texture's row: its size, bits per pixel, format and whether it has mip levels, and the bytes
// its levels take.
class TextureResourceItem : public Inv::DebugToolDumpInfo::ResourceItem
{
public:
    static constexpr u32 Kind = 9;
    // Reads the renderer texture's format, size and mip count.
    TextureResourceItem(const char* name, u32 refCount, const char* frameName, const sp::Texture& texture);
    u32 GetKind() const override { return Kind; }
    // "width,height,bits per pixel,format,MIP" (the last empty without mip levels).
    void AppendExtra(std::string& out) const override;

    u32 GetWidth() const { return m_width; }
    u32 GetHeight() const { return m_height; }
    u32 GetBitsPerPixel() const { return m_bitsPerPixel; }
    const std::string& GetFormatName() const { return m_formatName; }
    bool HasMips() const { return m_hasMips != 0; }

    // The bytes of the top level, plus for each mip level a quarter of the level before.
    static u32 ComputeBytes(u32 format, u32 bitsPerPixel, u32 width, u32 height, u32 mipCount);
    // "RGB", "RGBA", "RGBAMask", "Luminance", "Palette", "DXT1", "DXT3", "DXT5", else "Invalid".
    static const char* FormatName(u32 format);

private:
    u32 m_width;
    u32 m_height;
    u32 m_bitsPerPixel;
    std::string m_formatName;
    u8 m_hasMips;
};

class ShaderResourceItem : public Inv::DebugToolDumpInfo::ResourceItem
{
public:
    using ResourceItem::ResourceItem;
    static constexpr u32 Kind = 8;
    u32 GetKind() const override { return Kind; }
};

// The loaders of an asset kind that the model files install: generic files in tools mode, final
// files otherwise. The second argument of the loaders is 0.
template <class T> struct GenericOrFinalLoaders
{
    bool (*isGenericActive)() = nullptr;
    T* (*loadGeneric)(const char* name, u32 second) = nullptr;
    T* (*loadFinal)(const char* name, u32 second) = nullptr;

    T* Load(const char* name) const
    {
        if (isGenericActive && isGenericActive())
            return loadGeneric ? loadGeneric(name, 0) : nullptr;
        return loadFinal ? loadFinal(name, 0) : nullptr;
    }
};

// A type whose assets load through the model files' loaders, keyed by the standard registry name.
template <class T> class LoadedTypeInfo : public Inv::ResourceTypeInfo
{
public:
    using Loaders = GenericOrFinalLoaders<T>;
    void SetLoaders(const Loaders& loaders) { m_loaders = loaders; }

    bool SupportsReload() override { return false; }
    void Destroy(Inv::NamedResource* pData) override { delete pData; }
    Inv::NamedResource* Load(const char* name) override { return m_loaders.Load(name); }

private:
    Loaders m_loaders;
};

class ShaderTypeInfo : public LoadedTypeInfo<Shader>
{
public:
    static ShaderTypeInfo& Instance();
    const char* GetTypeName() override { return "Shader"; }
    // A magenta shader named with the registry name.
    Inv::NamedResource* CreateDefault(const char* name) override;
    void AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource* pResource, const char* name,
                     const char* frameName, u32 refCount) override;
};

class TextureTypeInfo : public LoadedTypeInfo<Texture>
{
public:
    static TextureTypeInfo& Instance();
    const char* GetTypeName() override { return "Texture"; }
    // A 1 x 1 magenta texture.
    Inv::NamedResource* CreateDefault(const char* name) override;
    void AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource* pResource, const char* name,
                     const char* frameName, u32 refCount) override;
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
