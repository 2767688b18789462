// Any bytes given to the event-blueprint readers end in a read model, a refusal or a chunky or
// stream exception: no crash, no hang, no read outside the file and no assertion. Every input is
// read as a generic and as a final event-blueprint file into a model with a skeleton, a mesh group
// and the animation "anim0" (the tests' model); an exported action tree or motion list is read as
// one.
#include "ImageFuzzCommon.h"
#include "ModelFuzzCommon.h"
#include "core/Warehouse.h"
#include "filesystem/Chunky.h"
#include "modelfiles/ActionLoad.h"
#include "modelfiles/AnimTreeLoad.h"
#include "modelfiles/EventTreeTestSupport.h"
#include "modelfiles/MotionLoad.h"

#include <cstring>
#include <exception>
#include <memory>

namespace
{
bool StartsWith(const uint8_t* data, size_t size, const char* tag)
{
    return size >= Chunky::FileHeaderSize + 8 && memcmp(data + Chunky::FileHeaderSize, tag, 8) == 0;
}

template <class Read> void ReadOnce(const uint8_t* data, size_t size, Read&& read)
{
    RamStream stream;
    if (!ImageFuzz::Attach(stream, data, size))
        return;
    Inv::Warehouse::Initialize();
    try
    {
        std::unique_ptr<RenderModel> model = test::MakeEventModel("fuzz", 1);
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        read(chunky, *model);
    }
    catch (const std::exception&)
    {
    }
    Inv::Warehouse::Shutdown();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImageFuzz::Prepare();
    ModelFuzz::PrepareModelReading();
    if (StartsWith(data, size, "FOLDERTR"))
        ReadOnce(data, size, [](Chunky& c, RenderModel& m) { ActionLoadGeneric::ReadExportedTree(c, m); });
    else if (StartsWith(data, size, "FOLDERML"))
        ReadOnce(data, size, [](Chunky& c, RenderModel& m) { MotionLoadGeneric::ReadExportedMotionList(c, m); });
    else
    {
        ReadOnce(data, size, [](Chunky& c, RenderModel& m) { AnimTreeLoadGeneric::Read(c, m); });
        ReadOnce(data, size, [](Chunky& c, RenderModel& m) { AnimTreeLoadFinal::Read(c, m); });
    }
    return 0;
}
