#include "modelfiles/ModelFileLoaders.h"

#include "core/Debug.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "model/AnimList.h"
#include "model/RenderModel.h"
#include "model/ResourceTypes.h"
#include "model/Shader.h"
#include "model/Texture.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "modelfiles/RenderModelLoadInterm.h"
#include "modelfiles/ShaderLoadGeneric.h"
#include "modelfiles/TextureLoadGeneric.h"

#include <exception>
#include <string>

namespace
{
Shader* LoadShader(const char* name, u32 mipMaps)
{
    return ShaderLoadGeneric::Load(name, mipMaps != 0);
}

Texture* LoadTexture(const char* name, u32 mipMaps)
{
    return TextureLoadGeneric::Load(name, mipMaps != 0);
}

// The generic reader on the file the name finds; null with the reason when it gives no model.
RenderModel* ReadGeneric(const char* name, std::string& reason)
{
    try
    {
        ByteStreamPtr stream = RenderModelLoadGeneric::OpenModelFile(name);
        if (!stream)
        {
            reason = "no generic model file";
            return nullptr;
        }
        ByteStreamAdapter adapter(stream.get());
        Chunky chunky(adapter);
        RenderModel* model = RenderModelLoadGeneric::ReadModel(chunky);
        if (!model)
            reason = "the generic reader refused it";
        return model;
    }
    catch (const std::exception& e)
    {
        reason = e.what();
        return nullptr;
    }
}
} // namespace

namespace ModelFileLoaders
{
RenderModel* LoadToolsModel(const char* name, bool withEvents)
{
    // Events files are not read here: a model loads without them.
    (void)withEvents;
    if (!name)
        return nullptr;
    std::string reason;
    if (RenderModel* model = ReadGeneric(name, reason))
        return model;
    // The exporter's own files share the extension and the outer folder.
    if (RenderModel* model = RenderModelLoadInterm::Load(name))
        return model;
    dbWarningf("RENDER ANIM -- Unable to load model '%s' (%s)", name, reason.c_str());
    return nullptr;
}

void Install()
{
    RenderModelTypeInfo::Loaders models;
    models.isGenericActive = &RenderModelLoadGeneric::IsActive;
    models.loadGeneric = &LoadToolsModel;
    RenderModelTypeInfo::Instance().SetLoaders(models);

    ShaderTypeInfo::Loaders shaders;
    shaders.isGenericActive = &ShaderLoadGeneric::IsActive;
    shaders.loadGeneric = &LoadShader;
    ShaderTypeInfo::Instance().SetLoaders(shaders);

    TextureTypeInfo::Loaders textures;
    textures.isGenericActive = &TextureLoadGeneric::IsActive;
    textures.loadGeneric = &LoadTexture;
    TextureTypeInfo::Instance().SetLoaders(textures);
}

void Uninstall()
{
    RenderModelTypeInfo::Instance().SetLoaders({});
    ShaderTypeInfo::Instance().SetLoaders({});
    TextureTypeInfo::Instance().SetLoaders({});
}
} // namespace ModelFileLoaders
