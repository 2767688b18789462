// Materials of the scene become shaders: standard materials with their colours, blends and bitmap
// maps, a node's wire colour where it has no material; bitmaps load as textures by data name.
#include "core/Debug.h"
#include "core/PathLimit.h"
#include "exporter/DODOvozud.h"
#include "exporter/ModelPaths.h"
#include "exporter/SGMErrors.h"
#include "exporter/SharedTexture.h"
#include "filesystem/OSFile.h"
#include "max/INode.h"
#include "max/Material.h"
#include "model/ImageCodecs.h"
#include "model/ShaderImp.h"
#include "model/Texture.h"
#include "modelfiles/TextureLoadGeneric.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <strings.h>

namespace
{
// A standard material's map for each shader channel, in channel order.
constexpr int kChannelMaps[] = {StdMapID::Diffuse,   StdMapID::Specular, StdMapID::Reflection,
                                StdMapID::SelfIllum, StdMapID::Opacity,  StdMapID::ShinStrength};
constexpr int kChannelCount = int(sizeof(kChannelMaps) / sizeof(kChannelMaps[0]));

constexpr int kMapChannelCount = 4;

// A colour component or amount as a byte: scaled, clamped to 0..255 and truncated. A value that
// is not a number gives 0, so no host value can overflow the conversion.
u32 ToByte(float c)
{
    const float scaled = c * 255.99f;
    if (!(scaled > 0.0f))
        return 0;
    if (scaled >= 255.0f)
        return 255;
    return u32(scaled);
}

u32 MakeARGB(u32 a, u32 r, u32 g, u32 b)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}

u32 ColourToARGB(const Color& c)
{
    return MakeARGB(255, ToByte(c.r), ToByte(c.g), ToByte(c.b));
}

// The host keeps wire colours as 0x00BBGGRR.
u32 WireColourToARGB(u32 wire)
{
    return MakeARGB(255, wire & 0xFF, (wire >> 8) & 0xFF, (wire >> 16) & 0xFF);
}

// The picture files the image layer reads, by extension; texture files load too.
constexpr const char* kReadPictures[] = {".bmp", ".bw", ".dds", ".jpg", ".tga"};
constexpr const char* kReadPictureList = ".bmp, .bw, .dds, .jpg and .tga";

// The extension of a picture file that nothing here reads (".png"), in lower case; empty for a
// file without one or of a type that is read.
std::string UnreadPictureType(const char* file)
{
    const std::string_view path = file;
    const size_t nameStart = path.find_last_of("\\/:");
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (nameStart != std::string_view::npos && dot < nameStart))
        return std::string();
    std::string type(path.substr(dot));
    std::transform(type.begin(), type.end(), type.begin(), [](char c) { return char(std::tolower(u8(c))); });
    const bool read = std::any_of(std::begin(kReadPictures), std::end(kReadPictures),
                                  [&](const char* known) { return type == known; }) ||
                      strcasecmp(type.c_str() + 1, TextureLoadGeneric::GetExtension()) == 0;
    return read || type.size() == 1 ? std::string() : type;
}

StdMat* AsStandardMaterial(Mtl* mtl)
{
    if (!mtl || mtl->ClassID() != ClassIDs::StandardMaterial)
        return nullptr;
    return dynamic_cast<StdMat*>(mtl);
}

// The shader's name as given, in its own letter case.
const char* ShaderName(const ShaderImp& shader)
{
    return static_cast<const Inv::NamedResource&>(shader).GetName();
}

std::string ClassNameOf(Animatable* object)
{
    TSTR name;
    object->GetClassName(name);
    return name;
}

// Names as the Inventory compares them.
std::string LowerName(std::string name)
{
    for (char& c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Whether two picture names are one file on disk, however they are spelt.
bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return a == b || (std::filesystem::equivalent(OSFile::ToNativePath(a.c_str()),
                                                  OSFile::ToNativePath(b.c_str()), ec) &&
                      !ec);
}

// Meshes find their shaders by name: a shader named like one made before takes the first free
// name "<name>_<n>", so no mesh shows another material. Shaders of a shared texture keep its name
// on purpose.
// The Inventory keys shaders without what follows a name's last '.' and within its name buffer,
// so "Material.001" and "Material.002" are one key: the candidates keep the dots as '_' and are
// shortened to leave room for the number, so that every candidate has a key of its own.
void GiveUniqueName(ShaderImp& shader)
{
    const std::string name = ShaderName(shader);
    Inventory::Ref<Shader> existing;
    if (IsSharedTexture(name.c_str()) || !Inventory::Find(existing, name.c_str()))
        return;
    std::string base = name;
    std::replace(base.begin(), base.end(), '.', '_');
    const auto candidate = [&base](const std::string& suffix)
    {
        const size_t room = Inv::NAME_BUFFER_SIZE - 1 - suffix.size();
        return base.substr(0, std::min(base.size(), room)) + suffix;
    };
    std::string unique = candidate("");
    // Each number gives a key that no smaller one gave, so the walk ends within the shaders made.
    for (u32 n = 2; unique == name || Inventory::Find(existing, unique.c_str()); ++n)
        unique = candidate("_" + std::to_string(n));
    SGMErrors::Instance().Warning("Shader [%s] has the name of another shader; it is exported as [%s].",
                                  name.c_str(), unique.c_str());
    shader.SetName(unique.c_str());
}

// The entry of a finished shader, which gets a name no other shader has and is registered; null
// (the shader deleted) when the Inventory refuses it.
MaterialEntry* RegisterEntry(ShaderImp* pShader, Mtl* pMtl)
{
    GiveUniqueName(*pShader);
    Inventory::Ref<Shader> ref;
    ref.Attach(pShader);
    if (!ref.IsValid())
    {
        delete pShader;
        return nullptr;
    }
    auto* entry = new MaterialEntry;
    entry->pShader = pShader;
    entry->pMtl = pMtl;
    entry->sortKey = pShader->IsOpaque() ? 0 : 1;
    return entry;
}

// The shader of a node that has no material to convert: its wire colour on the diffuse channel,
// named after the node, registered; its entry has no material.
MaterialEntry* MakeWireColourEntry(INode* pNode)
{
    ShaderImp* pShader = ShaderImp::Create();
    pShader->SetName(pNode->GetName());
    pShader->SetChannelColour(Shader::CN_Diffuse, WireColourToARGB(pNode->GetWireColor()));
    return RegisterEntry(pShader, nullptr);
}

// Every map of the six channels whose transform counts: enabled, in a texture slot, a bitmap with
// a coordinate generator. Calls visit(matrix) in channel order until it returns false.
template <class Visit> void ForEachMapTransform(StdMat* mtl, Visit visit)
{
    for (const int id : kChannelMaps)
    {
        if (!mtl->MapEnabled(id) || mtl->MapSlotType(id) != MAPSLOT_TEXTURE)
            continue;
        Texmap* map = mtl->GetSubTexmap(id);
        Math::Matrix4f transform;
        if (!map || !DODOvozud::BitmapUVTransform(map, transform))
            continue;
        if (!visit(transform))
            return;
    }
}

// The transform every considered map shares; false when two differ. first stays as it was when
// no map is considered.
bool CommonMapTransform(StdMat* mtl, Math::Matrix4f& first)
{
    bool any = false, uniform = true;
    ForEachMapTransform(mtl,
                        [&](const Math::Matrix4f& transform)
                        {
                            if (!any)
                            {
                                first = transform;
                                any = true;
                                return true;
                            }
                            uniform = transform == first;
                            return uniform;
                        });
    return uniform;
}
} // namespace

bool IsSharedTexture(const char* name)
{
    return name && strcasestr(name, "texture_share") != nullptr;
}

void DODOvozud::AssignShaders(RenderModel& model, INode* pNode, std::vector<MaterialEntry*>& out,
                              const ExportOptions& options, const std::vector<bool>& usedShader)
{
    dbAssert(!usedShader.empty() && "usedShader");
    if (!pNode || usedShader.empty())
        return;
    Mtl* mtl = pNode->GetMtl();
    // The default shader of used slots that hold no material, made once per node.
    MaterialEntry* emptySlotEntry = nullptr;
    auto appendMaterial = [&](Mtl* pMtl, int slot)
    {
        if (!pMtl)
        {
            SGMErrors::Instance().Warning(
                "Object [%s] uses material ID %d of [%s], which holds no material; it gets a default shader.",
                pNode->GetName(), slot + 1, mtl->GetName());
            if (!emptySlotEntry)
            {
                emptySlotEntry = MakeWireColourEntry(pNode);
                if (!emptySlotEntry)
                    return;
                m_Materials.emplace_back(emptySlotEntry);
            }
            out.push_back(emptySlotEntry);
            return;
        }
        const int index = FindMaterialIndex(pMtl);
        if (index >= 0)
        {
            out.push_back(m_Materials[size_t(index)].get());
            return;
        }
        MaterialEntry* entry = ExportMaterial(model, pMtl, options);
        if (!entry)
            return;
        m_Materials.emplace_back(entry);
        out.push_back(entry);
    };

    if (mtl && mtl->NumSubMtls() > 0)
    {
        const int slots = std::min(mtl->NumSubMtls(), int(usedShader.size()));
        for (int i = 0; i < slots; ++i)
            if (usedShader[size_t(i)])
                appendMaterial(mtl->GetSubMtl(i), i);
        return;
    }
    if (!usedShader[0])
        return;
    // A multi/sub-object material without slots has nothing to convert, like an empty slot.
    if (mtl && mtl->ClassID() == ClassIDs::MultiMaterial)
    {
        appendMaterial(nullptr, 0);
        return;
    }
    if (mtl)
    {
        appendMaterial(mtl, 0);
        return;
    }
    if (options.exportMeshes)
        SGMErrors::Instance().Warning("Object [%s] has no material assigned to it.", pNode->GetName());
    MaterialEntry* entry = MakeWireColourEntry(pNode);
    if (!entry)
        return;
    m_Materials.emplace_back(entry);
    out.push_back(entry);
}

int DODOvozud::FindMaterialIndex(Mtl* pMtl) const
{
    // Wire-colour entries have no material and are never shared.
    if (!pMtl)
        return -1;
    for (size_t i = 0; i < m_Materials.size(); ++i)
        if (m_Materials[i]->pMtl == pMtl)
            return int(i);
    return -1;
}

MaterialEntry* DODOvozud::ExportMaterial(RenderModel& /*model*/, Mtl* pMtl, const ExportOptions& options)
{
    dbAssert(pMtl && "pMtl");
    if (!pMtl)
        return nullptr;
    dbAssert(pMtl->GetName() && "pMtl->GetName()");
    SGMErrors& errors = SGMErrors::Instance();
    const TimeValue t = options.time;

    ShaderImp* pShader = ShaderImp::Create();
    pShader->SetName(pMtl->GetName());

    if (StdMat* std = AsStandardMaterial(pMtl))
    {
        const bool uniform = HasUniformUVTransform(std);
        pShader->SetParamByte(std->GetTwoSided() != 0 ? 1 : 0);
        pShader->SetParamInt(std->GetShading() != SHADE_CONST ? 1 : 0);
        pShader->SetParamFloat(std->GetShininess(t));
        pShader->SetChannelColour(Shader::CN_Diffuse, ColourToARGB(std->GetDiffuse(t)));
        pShader->SetChannelColour(Shader::CN_Specular, ColourToARGB(std->GetSpecular(t)));

        float level = std->GetShinStr(t);
        if (level > 0.05f)
            errors.Warning("Shader [%s] has a specular level that is not 0.  This may not render properly.",
                           ShaderName(*pShader));
        else
            level = 0.0f;
        pShader->SetChannelColour(Shader::CN_Specular2,
                                  MakeARGB(255, ToByte(level), ToByte(level), ToByte(level)));

        auto* std2 = dynamic_cast<StdMat2*>(std);
        if (std2 && std->GetSelfIllumColorOn(0, FALSE))
            pShader->SetChannelColour(Shader::CN_SelfIllumination, ColourToARGB(std2->GetSelfIllumColor(t)));
        else
        {
            const u32 v = ToByte(std->GetSelfIllum(t));
            pShader->SetChannelColour(Shader::CN_SelfIllumination, MakeARGB(255, v, v, v));
        }
        pShader->SetChannelColour(Shader::CN_Opacity, MakeARGB(ToByte(std->GetOpacity(t)), 255, 255, 255));

        for (int channel = 0; channel < kChannelCount; ++channel)
        {
            pShader->SetChannelOp(u32(channel), Shader::OP_Colour);
            const int id = kChannelMaps[channel];
            if (!std->MapEnabled(id))
                continue;
            if (channel == Shader::CN_Specular2)
                errors.Warning(
                    "Shader [%s] has a specular level map specified.  This may not render properly.",
                    ShaderName(*pShader));
            Texmap* map = std->GetSubTexmap(id);
            if (!map)
                continue;
            auto* bitmap =
                map->ClassID() == ClassIDs::BitmapTexture ? dynamic_cast<BitmapTex*>(map) : nullptr;
            if (bitmap)
                ExportTextureMap(*pShader, channel, bitmap, uniform, options);
            else
                errors.Error("Unsupported texture type:[%s] name:[%s]", ClassNameOf(map).c_str(),
                             map->GetName());
        }

        switch (std->GetTransparencyType())
        {
        case TRANSP_ADDITIVE:
            pShader->SetBlend(1, 1);
            break;
        case TRANSP_FILTER:
            pShader->SetBlend(6, 7);
            break;
        default:
            break;
        }
    }
    else if (pMtl->ClassID() == ClassIDs::MultiMaterial)
        errors.Error("Nested multi-sub objects not supported.  \"%s\" is nested.", ClassNameOf(pMtl).c_str());
    else
    {
        const Class_ID id = pMtl->ClassID();
        errors.Error("Unsupported material type \"%s\" [%s] : Class_ID(%X,%X)", pMtl->GetName(),
                     ClassNameOf(pMtl).c_str(), id.PartA(), id.PartB());
    }

    return RegisterEntry(pShader, pMtl);
}

void DODOvozud::ExportTextureMap(ShaderImp& shader, int channel, BitmapTex* bitmap, bool uniformUV,
                                 const ExportOptions& options)
{
    dbAssert(bitmap);
    if (!bitmap)
        return;
    SGMErrors& errors = SGMErrors::Instance();
    const u32 n = u32(channel);
    const char* mapName = bitmap->GetMapName();

    const Inventory::Ref<Texture> texture = LoadExportTexture(mapName, options.exportMeshes);
    if (texture.IsValid())
    {
        shader.SetChannelOp(n, Shader::OP_Texture);
        shader.SetChannelTexture(n, texture);
        const char* textureName = texture.Get()->GetName();
        if (channel == Shader::CN_Diffuse && IsSharedTexture(textureName))
            shader.SetName(textureName);
    }

    UVGen* uvGen = bitmap->GetTheUVGen();
    if (!uvGen)
    {
        errors.Warning("Texture [%s] does not have a UVGen.", mapName);
        return;
    }

    Math::Matrix4f m = Math::Matrix4f::Identity();
    const u32 requirements = uvGen->Requirements(0);
    if ((requirements & MTLREQ_VIEW_DEP) != 0 || requirements == 0)
    {
        if (uvGen->GetCoordMapping(0) == UVMAP_SPHERE_ENV)
        {
            shader.SetChannelTexCoord(n, sp::Shader::TC_ReflectedNormal);
            m = Math::Matrix4f(Math::Matrix3f::MakeScale(Math::Vector3f(0.5f, 0.5f, 1.0f)),
                               Math::Vector3f(0.5f, 0.5f, 0.0f));
        }
    }
    else
    {
        Math::Matrix4f u = Math::Matrix4f::Identity();
        BitmapUVTransform(bitmap, u);
        if (uniformUV)
            shader.SetChannelMatrix2(n, u);
        else
            m = u;
        // Sources 0 to 3 are the mesh's coordinate sets; any other value would name a generated
        // source or none.
        const int mapChannel = uvGen->GetMapChannel();
        if (mapChannel < 1 || mapChannel > kMapChannelCount)
        {
            errors.Warning(
                "Texture [%s] uses map channel %d, which a shader cannot address.  Using map channel 1.",
                mapName, mapChannel);
            shader.SetChannelTexCoord(n, 0);
        }
        else
            shader.SetChannelTexCoord(n, u32(mapChannel - 1));
    }

    const int tiling = uvGen->GetTextureTiling();
    if ((tiling & (U_WRAP | V_WRAP)) == (U_WRAP | V_WRAP))
        shader.SetChannelAddress(n, sp::Shader::AM_Tile);
    else if ((tiling & (U_MIRROR | V_MIRROR)) == (U_MIRROR | V_MIRROR))
    {
        if (options.exportMeshes)
            errors.Error("Mirroring is not properly supported in shader [%s].", ShaderName(shader));
        shader.SetChannelAddress(n, sp::Shader::AM_Mirror);
    }
    else if (tiling == 0)
        shader.SetChannelAddress(n, sp::Shader::AM_Clamp);
    else
    {
        errors.Warning("Texture [%s] must have both U and V tile modes as the same.  Assuming tiling.",
                       mapName);
        shader.SetChannelAddress(n, sp::Shader::AM_Tile);
    }

    switch (bitmap->GetFilterType())
    {
    case FILTER_PYR:
        shader.SetChannelFilter(n, sp::Shader::FM_LinearMipmapPoint);
        break;
    case FILTER_SAT:
        shader.SetChannelFilter(n, sp::Shader::FM_LinearMipmapLinear);
        break;
    case FILTER_NADA:
        shader.SetChannelFilter(n, sp::Shader::FM_Point);
        break;
    default:
        break;
    }

    shader.SetChannelMatrix(n, m);
    shader.SetChannelMatrix1(n, m);
}

bool DODOvozud::HasUniformUVTransform(StdMat* mtl)
{
    if (!mtl)
        return true;
    Math::Matrix4f first = Math::Matrix4f::Identity();
    return CommonMapTransform(mtl, first);
}

Math::Matrix4f DODOvozud::MaterialUVTransform(Mtl* mtl)
{
    StdMat* std = AsStandardMaterial(mtl);
    if (!std)
        return Math::Matrix4f::Identity();
    Math::Matrix4f first = Math::Matrix4f::Identity();
    if (!CommonMapTransform(std, first))
        return Math::Matrix4f::Identity();
    return first;
}

bool DODOvozud::BitmapUVTransform(Texmap* map, Math::Matrix4f& out)
{
    if (!map || map->ClassID() != ClassIDs::BitmapTexture)
        return false;
    UVGen* uvGen = map->GetTheUVGen();
    if (!uvGen)
        return false;
    Matrix3 tm;
    uvGen->GetUVTransform(tm);
    auto row = [&](int i, float w)
    {
        const Point3 p = tm.GetRow(i);
        return Math::Vector4f(p.x, p.y, p.z, w);
    };
    out = Math::Matrix4f(row(0, 0.0f), row(1, 0.0f), row(2, 0.0f), row(3, 1.0f));
    if ((uvGen->GetTextureTiling() & (U_MIRROR | V_MIRROR)) == (U_MIRROR | V_MIRROR))
        out.Scale(Math::Vector3f(2.0f, 2.0f, 1.0f));
    return true;
}

Inventory::Ref<Texture> DODOvozud::LoadExportTexture(const char* mapFile, bool warn)
{
    Inventory::Ref<Texture> ref;
    if (!mapFile)
        return ref;
    const std::string path = std::string("Tool:") + mapFile;
    // A picture's name is held to the tools' one length rule, which leaves room in the file layer's
    // paths for the alias and an extension the image loader may add.
    const bool loadable = std::strlen(mapFile) <= kLongestName;
    char name[260] = "";
    std::string outside;
    const bool inProject = loadable && DataNameFromSource(name, mapFile, &outside);
    if (loadable && !inProject)
        NoteUnusablePipeline(mapFile);
    if (loadable && Inventory::Find(ref, name))
    {
        // Outside the projects two pictures may share a file name: only the same file shares the
        // texture; another one gets the first free name "<name>_<n>".
        if (inProject)
        {
            // Two files with one data name ("wood.tga" and "wood.jpg") are one texture, since the game
            // finds textures by that name: the model keeps the first, said once for each other file.
            const auto first = m_ProjectTextureFiles.find(LowerName(name));
            if (warn && first != m_ProjectTextureFiles.end() && !SameFile(first->second, mapFile) &&
                m_SharedNameSaid.insert(mapFile).second)
                SGMErrors::Instance().Warning("Textures '%s' and '%s' have one data name, '%s', by which the "
                                              "game finds them: the model uses the first for both materials.",
                                              first->second.c_str(), mapFile, ref.Get()->GetName());
            return ref;
        }
        const auto loaded = m_TextureFiles.find(LowerName(name));
        if (loaded == m_TextureFiles.end() || loaded->second == mapFile)
            return ref;
        ref = Inventory::Ref<Texture>();
        const std::string base = name;
        for (u32 n = 2;; ++n)
        {
            const std::string suffix = "_" + std::to_string(n);
            const std::string candidate = base.substr(0, sizeof name - 1 - suffix.size()) + suffix;
            if (const auto same = m_TextureFiles.find(LowerName(candidate));
                same != m_TextureFiles.end() && same->second == mapFile &&
                Inventory::Find(ref, candidate.c_str()))
                return ref;
            Inventory::Ref<Texture> taken;
            if (!Inventory::Find(taken, candidate.c_str()))
            {
                std::snprintf(name, sizeof name, "%s", candidate.c_str());
                break;
            }
        }
    }
    TextureLoadGeneric::FittedSize size;
    ImageCodec::SetRefusal("");
    Texture* pTexture =
        loadable && name[0] ? TextureLoadGeneric::LoadFitted(path.c_str(), false, size) : nullptr;
    // Why the picture reader refused the file, for the warning below.
    const std::string refusal = pTexture ? std::string() : ImageCodec::LastRefusal();
    // The model reader takes no texture larger than the device does.
    const bool shrunk = size.width != size.pictureWidth || size.height != size.pictureHeight;
    if (warn && pTexture && shrunk)
        SGMErrors::Instance().Warning("Texture '%s' is %u x %u, larger than the %u a side that models take; "
                                      "it is written at %u x %u.",
                                      mapFile, size.pictureWidth, size.pictureHeight,
                                      Texture::GetMaxDimension(), size.width, size.height);
    if (pTexture)
    {
        pTexture->SetName(name);
        ref.Attach(pTexture);
        if (!ref.IsValid())
            delete pTexture;
        else if (inProject)
            m_ProjectTextureFiles.emplace(LowerName(name), mapFile);
        else
        {
            m_TextureFiles[LowerName(name)] = mapFile;
            if (warn && m_pipelineError.empty())
                SGMErrors::Instance().Warning("Texture '%s' is named '%s' after its file: %s.", mapFile, name,
                                              outside.c_str());
        }
    }
    if (!ref.IsValid() && warn)
    {
        if (!pTexture && std::max(size.pictureWidth, size.pictureHeight) > Texture::GetMaxDimension())
            SGMErrors::Instance().Warning(
                "Texture '%s' is %u x %u, larger than the %u a side that models take, and has no smaller "
                "level; it is left out.",
                mapFile, size.pictureWidth, size.pictureHeight, Texture::GetMaxDimension());
        else if (const std::string type = UnreadPictureType(mapFile); !type.empty())
            SGMErrors::Instance().Warning(
                "Unable to load texture '%s': '%s' pictures are not read (only %s).", mapFile, type.c_str(),
                kReadPictureList);
        else if (!refusal.empty())
            SGMErrors::Instance().Warning("Unable to load texture '%s': %s.", mapFile, refusal.c_str());
        else if (!loadable)
            SGMErrors::Instance().Warning(
                "Unable to load texture '%s': its name is too long (%zu bytes, at most %zu).", mapFile,
                std::strlen(mapFile), kLongestName);
        else
            SGMErrors::Instance().Warning("Unable to load texture '%s'!", mapFile);
    }
    return ref;
}
