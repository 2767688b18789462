// Any bytes given to the event-blueprint readers end in a read model, a refusal or a chunky or
// stream exception: no crash, no hang, no read outside the file and no assertion. Every input is
// read as a generic and as a final event-blueprint file into a model with a skeleton, a mesh group
// and an animation; an exported action tree or motion list is read as one.
#include "ImageFuzzCommon.h"
#include "ModelFuzzCommon.h"
#include "core/Warehouse.h"
#include "filesystem/Chunky.h"
#include "model/AnimList.h"
#include "model/MeshGroup.h"
#include "model/Skeleton.h"
#include "modelfiles/ActionLoad.h"
#include "modelfiles/AnimTreeLoad.h"
#include "modelfiles/MotionLoad.h"

#include <cstring>
#include <exception>
#include <memory>

namespace
{
// As read from its model file: two bones, a mesh group and the own animation "anim0".
std::unique_ptr<RenderModel> MakeModel()
{
    auto model = std::make_unique<RenderModel>();
    model->SetName("fuzz");
    auto* skeleton = new Skeleton(2);
    skeleton->GetBone(0).SetName(ra::MakeName("root"));
    skeleton->GetBone(1).SetName(ra::MakeName("arm"));
    (void)skeleton->SetParent(1, 0);
    (void)skeleton->BuildRefPose();
    model->SetSkeleton(skeleton);
    auto* group = new ra::MeshGroup;
    BoundVolume bv;
    const Math::Vector3f point(0, 0, 0);
    bv.SetFromPoints(&point, 1);
    group->SetBoundVolume(bv);
    model->SetMeshGroup(group);
    model->SetAnimList(new AnimListGeneric(*model));
    model->CreateRefPose();
    auto* anim = new Anim;
    anim->SetName("anim0");
    anim->SetFrameCount(10);
    anim->SetDuration(1.0f);
    anim->SetBoneCount(2);
    Inventory::Ref<Anim> ref;
    ref.Attach(anim);
    auto* node = new AnimListNode(2, 0, 0);
    node->SetAnim(ref);
    model->GetAnimList()->AddAnimNode(node, false);
    return model;
}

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
        std::unique_ptr<RenderModel> model = MakeModel();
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
