// Any bytes given to the final model reader end in a model, a refusal or a chunky or stream
// exception: no crash, no hang, no read outside the file and no assertion. The whole model folder
// is read (compressed textures, shaders, skeleton, mesh group with both levels and the shadow
// records, markers, cameras, animations), with a shadow manager so that the shadow records are read.
#include "ImageFuzzCommon.h"
#include "ModelFuzzCommon.h"
#include "anim/ShadowManager.h"
#include "core/Warehouse.h"
#include "filesystem/Chunky.h"
#include "modelfiles/RenderModelLoadFinal.h"
#include "renderer/DeviceInfo.h"
#include "renderer/Interface.h"

#include <cstdlib>
#include <exception>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImageFuzz::Prepare();
    ModelFuzz::PrepareModelReading();
    static const bool s_shadows = []
    {
        auto* device = static_cast<sp::RecordingDevice*>(sp::Interface::GetDevice());
        device->SetCaps(sp::DeviceInfo::Cap_ColourWriteMask);
        device->SetDisplayModeFlags(sp::DisplayMode::Flag_Stencil);
        ra::ShadowManager::Create();
        // Its buffers go back to their pools before the pools report what is left at exit.
        std::atexit([] { ra::ShadowManager::Destroy(); });
        return ra::ShadowManager::i() != nullptr;
    }();
    (void)s_shadows;
    RamStream stream;
    if (!ImageFuzz::Attach(stream, data, size))
        return 0;
    // Meshes, textures, shaders and animations register in the Inventory and are shared by name:
    // a fresh one per input keeps runs independent.
    Inv::Warehouse::Initialize();
    try
    {
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        std::unique_ptr<RenderModel>(RenderModelLoadFinal::ReadModel(chunky));
    }
    catch (const std::exception&)
    {
    }
    Inv::Warehouse::Shutdown();
    return 0;
}
