// Any bytes given to the generic model reader end in a model, a refusal or a chunky or stream
// exception: no crash, no hang, no read outside the file and no assertion. The whole model folder
// is read (textures, shaders, skeleton, mesh group or legacy mesh folder, markers, cameras,
// animations); a file that starts with an animation folder is read as one animation of a model
// with a skeleton, camera and meshes.
#include "ImageFuzzCommon.h"
#include "ModelFuzzCommon.h"
#include "anim/MeshGroup.h"
#include "anim/ResourceTypes.h"
#include "core/Warehouse.h"
#include "filesystem/Chunky.h"
#include "model/Shader.h"
#include "model/Skeleton.h"
#include "model/Texture.h"
#include "modelfiles/AnimLoadGeneric.h"
#include "modelfiles/RenderModelLoadGeneric.h"

#include <cstring>
#include <exception>
#include <memory>

namespace
{
RenderModel& AnimatedModel()
{
    static RenderModel* s_model = []
    {
        auto* model = new RenderModel;
        model->SetName("fuzz");
        auto* skeleton = new Skeleton(2);
        skeleton->GetBone(0).SetName(ra::MakeName("root"));
        skeleton->GetBone(1).SetName(ra::MakeName("arm"));
        (void)skeleton->SetParent(1, 0);
        (void)skeleton->BuildRefPose();
        model->SetSkeleton(skeleton);
        model->SetCameraCount(1);
        RenderModel::Camera camera;
        camera.name = ra::MakeName("overview");
        model->SetCamera(0, camera);
        auto* group = new ra::MeshGroup;
        BoundVolume bv;
        const Math::Vector3f point(0, 0, 0);
        bv.SetFromPoints(&point, 1);
        group->SetBoundVolume(bv);
        group->SetMeshCount(1);
        group->SetMeshName(0, ra::MakeName("turret"));
        model->SetMeshGroup(group);
        model->SetAnimList(new AnimListGeneric(*model));
        return model;
    }();
    return *s_model;
}

bool StartsWithAnimation(const uint8_t* data, size_t size)
{
    return size >= Chunky::FileHeaderSize + 8 && memcmp(data + Chunky::FileHeaderSize, "FOLDANIM", 8) == 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImageFuzz::Prepare();
    ModelFuzz::PrepareModelReading();
    RamStream stream;
    if (!ImageFuzz::Attach(stream, data, size))
        return 0;
    // Meshes, shaders and animations register in the Inventory: a fresh one per input keeps runs
    // independent.
    Inv::Warehouse::Initialize();
    try
    {
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        if (StartsWithAnimation(data, size))
            std::unique_ptr<AnimListNode>(AnimLoadGeneric::Load(chunky, AnimatedModel()));
        else
            std::unique_ptr<RenderModel>(RenderModelLoadGeneric::ReadModel(chunky));
    }
    catch (const std::exception&)
    {
    }
    Inv::Warehouse::Shutdown();
    return 0;
}
