/*
 * Sets process-wide switches and loaders in the constructor and takes them back in the destructor,
 * so the object has to outlive all loading.
 */
#include "modelfiles/EngineStartup.h"

#include "core/Resource.h"
#include "filesystem/InventoryLeakLog.h"
#include "model/TexInventoryLib.h"
#include "modelfiles/ModelFileLoaders.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "platform/RunOptions.h"

EngineStartup::EngineStartup(bool toolsMode)
{
    // Comes first because HasRunOption below depends on it.
    Plat::InitRunOptions();
    RenderModelLoadGeneric::SetActive(toolsMode);
    ModelFileLoaders::Install();
    // Referenced here so that the library reaches every program, whichever configuration binds it.
    TexInventoryLib::Instance();
    if (Plat::HasRunOption("invleaks"))
        InventoryLeakLog::Install();
}

EngineStartup::~EngineStartup()
{
    // Runs whether or not "invleaks" was given.
    Inv::SetLeakRowSink(nullptr);
    ModelFileLoaders::Uninstall();
    RenderModelLoadGeneric::SetActive(false);
}
