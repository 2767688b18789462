// Any bytes given to the intermediate model reader end in a model, no model, or a reported error:
// no crash, no hang, no read outside the input and no assertion.
#include "ImageFuzzCommon.h"
#include "ModelFuzzCommon.h"
#include "anim/RenderModel.h"
#include "core/Warehouse.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "modelfiles/RenderModelLoadInterm.h"
#include "renderer/RecordingDevice.h"

#include <exception>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImageFuzz::Prepare();
    // Textures, vertex sets and primitive sets are made on a device, as in the tools.
    static const bool s_device = sp::RecordingDevice::CreateActive() != nullptr;
    (void)s_device;
    ModelFuzz::InstallStandInModels();
    RamStream stream;
    if (!ImageFuzz::Attach(stream, data, size))
        return 0;
    // Animations register in the Inventory: a fresh one per input keeps runs independent.
    Inv::Warehouse::Initialize();
    try
    {
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        std::unique_ptr<RenderModel> model(RenderModelLoadInterm::ReadModel(chunky));
    }
    catch (const std::exception&)
    {
    }
    Inv::Warehouse::Shutdown();
    return 0;
}
