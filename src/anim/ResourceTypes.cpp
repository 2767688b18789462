#include "anim/ResourceTypes.h"

#include "anim/RenderModel.h"
#include "core/Debug.h"
#include "core/FastString.h"
#include "core/RunOptionHook.h"
#include "core/StlExString.h"
#include "core/Warehouse.h"
#include "model/Anim.h"
#include "model/Mesh.h"
#include "model/ShaderImp.h"
#include "model/Texture.h"
#include "renderer/Texture.h"

#include <cstring>

void TranslateNameLowerCase(char* outName, const char* name)
{
    dbAssert(outName);
    dbAssert(name);
    if (!outName)
        return;
    // Ended at once, so a null name gives an empty string instead of leaving the buffer as it was.
    outName[0] = 0;
    if (!name)
        return;
    // The registry's name buffers are of fixed size: a longer name is cut to fit.
    const size_t length = std::min<size_t>(strlen(name), Inv::NAME_BUFFER_SIZE - 1);
    for (size_t i = 0; i < length; ++i)
        outName[i] = FastString::ToLower(name[i]);
    outName[length] = 0;
}

namespace
{
template <class Row>
void AddRow(Inv::DebugToolDumpInfo& info, const char* name, const char* frameName, u32 refCount)
{
    // The 0 stands where the byte size goes: rows made here carry no size, unlike those of
    // textures.
    info.AddItem(new Row(name, refCount, 0, frameName));
}

// Pushes a frame for the length of a load.
class FrameScope
{
public:
    // Push and pop are paired by scope, so early returns pop the frame too. A copy would pop it a
    // second time, hence the deleted copy operations.
    explicit FrameScope(const char* name) { Inv::Warehouse::Instance()->PushFrame(name); }
    ~FrameScope() { Inv::Warehouse::Instance()->PopFrame(); }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;
};
} // namespace

// --- textures ------------------------------------------------------------------------------------

namespace
{
u32 BitsPerPixelOf(const sp::Texture& texture)
{
    sp::TextureFormatInfo info;
    // Without usable format information 8 bits are assumed, which makes ComputeBytes count one
    // byte per pixel for the uncompressed formats.
    if (!texture.GetFormatInfo(info) || info.bitsPerPixel == 0)
        return 8;
    return info.bitsPerPixel;
}
} // namespace

// The base class is built before the members, so its byte count has to come from the texture
// itself and not from m_width and its neighbours.
TextureResourceItem::TextureResourceItem(const char* name, u32 refCount, const char* frameName,
                                         const sp::Texture& texture)
    : ResourceItem(name, refCount,
                   ComputeBytes(texture.GetFormat(), BitsPerPixelOf(texture), texture.GetWidth(),
                                texture.GetHeight(), texture.GetMipCount()),
                   frameName),
      m_width(texture.GetWidth()), m_height(texture.GetHeight()), m_bitsPerPixel(BitsPerPixelOf(texture)),
      m_formatName(FormatName(texture.GetFormat())), m_hasMips(texture.GetMipCount() != 0 ? 1 : 0)
{
}

void TextureResourceItem::AppendExtra(std::string& out) const
{
    // A 256 x 128 DXT1 texture of 4 bits per pixel gives "256,128,4,DXT1,MIP"; without mip levels
    // the text ends in the comma.
    StlExString::AppendFormat(out, "%d,%d,%d,%s,%s", int(m_width), int(m_height), int(m_bitsPerPixel),
                              m_formatName.c_str(), m_hasMips ? "MIP" : "");
}

const char* TextureResourceItem::FormatName(u32 format)
{
    switch (format)
    {
    case sp::TF_RGB:
        return "RGB";
    case sp::TF_RGBA:
        return "RGBA";
    case sp::TF_RGBAMask:
        return "RGBAMask";
    case sp::TF_Luminance:
        return "Luminance";
    case sp::TF_Palette:
        return "Palette";
    case sp::TF_DXT1:
        return "DXT1";
    case sp::TF_DXT3:
        return "DXT3";
    case sp::TF_DXT5:
        return "DXT5";
    default:
        return "Invalid";
    }
}

u32 TextureResourceItem::ComputeBytes(u32 format, u32 bitsPerPixel, u32 width, u32 height, u32 mipCount)
{
    u64 step = 0;
    switch (format)
    {
    case sp::TF_RGB:
    case sp::TF_RGBA:
    case sp::TF_RGBAMask:
    case sp::TF_Luminance:
    case sp::TF_Palette:
        // Widened to u64 before the first multiplication by a side, so large sizes don't wrap in
        // 32 bits.
        step = u64(bitsPerPixel / 8) * width * height;
        break;
    case sp::TF_DXT1:
        // Counts blocks of 4 x 4 pixels, 8 bytes each here and 16 for DXT3 and DXT5. A side
        // shorter than 4 still takes one block. For 256 x 256 this is 64 * 64 * 8 = 32768 bytes.
        step = u64(std::max(width / 4, 1u)) * std::max(height / 4, 1u) * 8;
        break;
    case sp::TF_DXT3:
    case sp::TF_DXT5:
        step = u64(std::max(width / 4, 1u)) * std::max(height / 4, 1u) * 16;
        break;
    default:
        return 0;
    }
    u64 total = step;
    // mipCount is the number of levels below the top one. With 2 of them, 32768 grows by 8192 and
    // 2048 to 43008. The loop ends early once quartering reaches 0, as later levels would add
    // nothing.
    for (u32 i = 0; i < mipCount && step != 0; ++i)
    {
        step /= 4;
        total += step;
    }
    // A total too large for the u32 result is held at the maximum instead of wrapping to a small
    // number.
    return u32(std::min<u64>(total, 0xFFFFFFFFu));
}

// --- shaders and textures ------------------------------------------------------------------------

ShaderTypeInfo& ShaderTypeInfo::Instance()
{
    // Made on the first call and kept until the program ends, so loaders installed through
    // Instance() are the ones later loads see.
    static ShaderTypeInfo s_instance;
    return s_instance;
}

Inv::ResourceTypeInfo* Inventory::ResourceType<Shader>::Info()
{
    return &ShaderTypeInfo::Instance();
}

Inv::NamedResource* ShaderTypeInfo::CreateDefault(const char* name)
{
    char translated[Inv::NAME_BUFFER_SIZE];
    TranslateName(translated, name);
    ShaderImp* pShader = new ShaderImp;
    dbAssert(pShader);
    pShader->SetName(translated);
    pShader->SetChannelOp(0, Shader::OP_Colour);
    pShader->SetChannelColour(0, 0xFFFF00FF);
    pShader->SetChannelColour2(0, 0xFFFF00FF);
    return pShader;
}

void ShaderTypeInfo::AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource*, const char* name,
                                 const char* frameName, u32 refCount)
{
    AddRow<ShaderResourceItem>(info, name, frameName, refCount);
}

TextureTypeInfo& TextureTypeInfo::Instance()
{
    static TextureTypeInfo s_instance;
    return s_instance;
}

Inv::ResourceTypeInfo* Inventory::ResourceType<Texture>::Info()
{
    return &TextureTypeInfo::Instance();
}

Inv::NamedResource* TextureTypeInfo::CreateDefault(const char* name)
{
    Texture* pTexture = Texture::CreateFlat(0xFFFF00FF);
    dbAssert(pTexture);
    // The name is set as it was passed, not translated as for shaders; with a null name the
    // texture keeps the one it was created with.
    if (pTexture && name)
        pTexture->SetName(name);
    return pTexture;
}

void TextureTypeInfo::AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource* pResource, const char* name,
                                  const char* frameName, u32 refCount)
{
    const Texture* texture = pResource ? static_cast<const Texture*>(pResource->GetData()) : nullptr;
    // A resource with no data, or whose data holds no renderer texture, gets no row, since the
    // row's fields are read from that texture.
    if (texture && texture->GetTexture())
        info.AddItem(new TextureResourceItem(name, refCount, frameName, *texture->GetTexture()));
}

// --- meshes and animations -----------------------------------------------------------------------

MeshTypeInfo& MeshTypeInfo::Instance()
{
    static MeshTypeInfo s_instance;
    return s_instance;
}

void MeshTypeInfo::AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource*, const char* name,
                               const char* frameName, u32 refCount)
{
    AddRow<MeshResourceItem>(info, name, frameName, refCount);
}

AnimTypeInfo& AnimTypeInfo::Instance()
{
    static AnimTypeInfo s_instance;
    return s_instance;
}

void AnimTypeInfo::AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource*, const char* name,
                               const char* frameName, u32 refCount)
{
    AddRow<AnimationResourceItem>(info, name, frameName, refCount);
}

Inv::ResourceTypeInfo* Inventory::ResourceType<ra::Mesh>::Info()
{
    return &MeshTypeInfo::Instance();
}

Inv::ResourceTypeInfo* Inventory::ResourceType<Anim>::Info()
{
    return &AnimTypeInfo::Instance();
}

// --- render models -------------------------------------------------------------------------------

RenderModelTypeInfo& RenderModelTypeInfo::Instance()
{
    static RenderModelTypeInfo s_instance;
    return s_instance;
}

Inv::ResourceTypeInfo* Inventory::ResourceType<RenderModel>::Info()
{
    return &RenderModelTypeInfo::Instance();
}

RenderModel* RenderModelTypeInfo::LoadModel(const char* name) const
{
    // The mode decides alone: when generic files are active and their loader isn't installed, the
    // result is null, with no fall back to the final loader.
    if (m_loaders.isGenericActive && m_loaders.isGenericActive())
        return m_loaders.loadGeneric ? m_loaders.loadGeneric(name, true) : nullptr;
    return m_loaders.loadFinal ? m_loaders.loadFinal(name) : nullptr;
}

Inv::NamedResource* RenderModelTypeInfo::CreateDefault(const char* name)
{
    char translated[Inv::NAME_BUFFER_SIZE];
    TranslateName(translated, name);
    // Declared after the buffer, so it is destroyed first and the name outlives the frame. The
    // frame bears the requested name although the missing model is what gets loaded.
    FrameScope frame(translated);
    RenderModel* pRenderModel = LoadModel(MissingModelName);
    // Neither the model nor its stand-in: the caller gets no model, and a running program goes on.
    if (!pRenderModel)
        dbWarningf("RENDER ANIM -- Unable to load model '%s', nor the missing model '%s' in its place",
                   name ? name : "", MissingModelName);
    return pRenderModel;
}

void RenderModelTypeInfo::Destroy(Inv::NamedResource* pData)
{
    // The destructor is virtual, so deleting through the base type also frees what the RenderModel
    // owns.
    delete pData;
}

Inv::NamedResource* RenderModelTypeInfo::Load(const char* name)
{
    char translated[Inv::NAME_BUFFER_SIZE];
    TranslateName(translated, name);
    FrameScope frame(translated);
    // If the missing model can't be loaded either, control falls through to the normal load of the
    // requested name. A null from that load is passed on without a warning.
    if (CoreHasRunOption("nomodels"))
        if (RenderModel* missing = LoadModel(MissingModelName))
            return missing;
    return LoadModel(name);
}

void RenderModelTypeInfo::AddDumpItem(Inv::DebugToolDumpInfo& info, Inv::Resource*, const char* name,
                                      const char* frameName, u32 refCount)
{
    AddRow<RenderModelResourceItem>(info, name, frameName, refCount);
}
