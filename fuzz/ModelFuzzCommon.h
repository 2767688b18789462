#pragma once
// Shared by the model-file targets: external models resolve to an empty model named as asked,
// standing in for every model file, the missing-model stand-in included.
#include "model/RenderModel.h"
#include "model/ResourceTypes.h"
#include "model/Shader.h"
#include "model/Texture.h"

namespace ModelFuzz
{
inline void InstallStandInModels()
{
    static const bool s_installed = []
    {
        RenderModelTypeInfo::Loaders loaders;
        loaders.isGenericActive = [] { return true; };
        loaders.loadGeneric = [](const char* name, bool) -> RenderModel*
        {
            RenderModel* model = new RenderModel;
            model->SetName(name);
            return model;
        };
        RenderModelTypeInfo::Instance().SetLoaders(loaders);
        return true;
    }();
    (void)s_installed;
}
} // namespace ModelFuzz
