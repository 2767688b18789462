/*
 * Fills the loader tables of the render model, shader and texture types with functions that read
 * the tools' files and the final ones. Each table gets a query for the tools switch, a generic
 * loader and a final loader, and the asset type picks between the two. Most of the functions here
 * only adapt a signature, while the tools' model loader also chooses between two file formats.
 * Uninstalling puts default tables in place of the filled ones.
 */
#include "modelfiles/ModelFileLoaders.h"

#include "anim/AnimList.h"
#include "anim/RenderModel.h"
#include "anim/ResourceTypes.h"
#include "core/Debug.h"
#include "model/Shader.h"
#include "model/Texture.h"
#include "modelfiles/RenderModelLoadFinal.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "modelfiles/RenderModelLoadInterm.h"
#include "modelfiles/ShaderLoadFinal.h"
#include "modelfiles/ShaderLoadGeneric.h"
#include "modelfiles/TextureLoadFinal.h"
#include "modelfiles/TextureLoadGeneric.h"


namespace
{
Shader* LoadShader(const char* name, u32 mipMaps)
{
    // Any non-zero value becomes true; the number itself goes no further. The three functions
    // below treat it the same way.
    return ShaderLoadGeneric::Load(name, mipMaps != 0);
}

Texture* LoadTexture(const char* name, u32 mipMaps)
{
    return TextureLoadGeneric::Load(name, mipMaps != 0);
}

Shader* LoadFinalShader(const char* name, u32 mipMaps)
{
    return ShaderLoadFinal::LoadSharedShader(name, mipMaps != 0);
}

Texture* LoadFinalTexture(const char* name, u32 mipMaps)
{
    return TextureLoadFinal::Load(name, mipMaps != 0);
}

} // namespace

namespace ModelFileLoaders
{
RenderModel* LoadToolsModel(const char* name, bool withEvents)
{
    // Both readers need a name, so a null one gives null here without the warning below.
    if (!name)
        return nullptr;
    // A generic file that opens is the model's, and its reader reports why it gives no model.
    if (RenderModelLoadGeneric::OpenModelFile(name))
        return RenderModelLoadGeneric::Load(name, withEvents);
    // The exporter's own files share the extension and the outer folder.
    if (RenderModel* model = RenderModelLoadInterm::Load(name))
        return model;
    // Reached only when no generic file opened and the intermediate reader gave null. A generic
    // file that opens but yields no model has returned above.
    dbWarningf("RENDER ANIM -- Unable to load model '%s' (no generic or intermediate model file)", name);
    return nullptr;
}

void Install()
{
    RenderModelTypeInfo::Loaders models;
    models.isGenericActive = &RenderModelLoadGeneric::IsActive;
    models.loadGeneric = &LoadToolsModel;
    models.loadFinal = &RenderModelLoadFinal::Load;
    RenderModelTypeInfo::Instance().SetLoaders(models);

    ShaderTypeInfo::Loaders shaders;
    shaders.isGenericActive = &ShaderLoadGeneric::IsActive;
    shaders.loadGeneric = &LoadShader;
    shaders.loadFinal = &LoadFinalShader;
    ShaderTypeInfo::Instance().SetLoaders(shaders);

    TextureTypeInfo::Loaders textures;
    textures.isGenericActive = &TextureLoadGeneric::IsActive;
    textures.loadGeneric = &LoadTexture;
    textures.loadFinal = &LoadFinalTexture;
    TextureTypeInfo::Instance().SetLoaders(textures);
}

void Uninstall()
{
    RenderModelTypeInfo::Instance().SetLoaders({});
    ShaderTypeInfo::Instance().SetLoaders({});
    TextureTypeInfo::Instance().SetLoaders({});
}
} // namespace ModelFileLoaders
