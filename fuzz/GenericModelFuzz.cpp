// Any bytes given to the generic model reader end in a model, a refusal or a chunky or stream
// exception: no crash, no hang, no read outside the file and no assertion. A file that starts with
// an animation folder is read as one animation of a model with a skeleton, camera and meshes.
#include "core/Debug.h"
#include "core/Warehouse.h"
#include "filesystem/Chunky.h"
#include "filesystem/RamStream.h"
#include "model/MeshGroup.h"
#include "model/Skeleton.h"
#include "modelfiles/AnimLoadGeneric.h"
#include "modelfiles/RenderModelLoadGeneric.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

namespace
{
void AbortOnAssert(const char* file, u32 line, const char* expression)
{
    fprintf(stderr, "assertion reached from file data: %s:%u: %s\n", file, line, expression);
    abort();
}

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
    static const bool s_ready = []
    {
        dbSetAssertHook(&AbortOnAssert);
        // Reports the hook lets through go on instead of trapping, as in the tests.
        dbSetTrapCounting(true);
        Inv::Warehouse::Initialize();
        return true;
    }();
    (void)s_ready;
    if (size > 0xFFFFFFFFu)
        return 0;
    static u8 s_empty;
    RamStream stream;
    stream.Attach(size ? const_cast<uint8_t*>(data) : &s_empty, u32(size), false, ByteStream::Mode_Read);
    try
    {
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        if (StartsWithAnimation(data, size))
            delete AnimLoadGeneric::Load(chunky, AnimatedModel());
        else
            delete RenderModelLoadGeneric::ReadModel(chunky);
    }
    catch (const Chunky::Exception&)
    {
    }
    catch (const ByteStream::Exception&)
    {
    }
    catch (const std::bad_alloc&)
    {
    }
    // Loaded animations stay registered once their handles go; nothing of this input may stay.
    Inv::Warehouse::Instance()->PurgeUnreferenced();
    return 0;
}
