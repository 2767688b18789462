#pragma once
// Shared by the model-file targets: external models resolve to an empty model named as asked,
// standing in for every model file, the missing-model stand-in included.
#include "anim/RenderModel.h"
#include "anim/ResourceTypes.h"
#include "model/Shader.h"
#include "model/Texture.h"
#include "renderer/RecordingDevice.h"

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
// Once per process, what the model readers need: textures, vertex and primitive sets are made on a
// device, as in the tools; external models are the stand-ins above.
inline void PrepareModelReading()
{
    static const bool s_ready = []
    {
        sp::RecordingDevice::CreateActive();
        InstallStandInModels();
        return true;
    }();
    (void)s_ready;
}
} // namespace ModelFuzz
