// Loading the tools' form of animations: 100 animations of 60 bones with 100 position and 100
// rotation keys each, beside reading the same bytes raw from memory.
#include "core/Warehouse.h"
#include "filesystem/RamStream.h"
#include "model/MeshGroup.h"
#include "model/Skeleton.h"
#include "modelfiles/AnimLoadGeneric.h"
#include "support/ChunkyBuilder.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr u32 kAnims = 100;
constexpr u32 kBones = 60;
constexpr u32 kKeys = 100;

// Builds only the context that saving and loading animations take as an argument: named bones in a
// single chain, a mesh group with bounds but no meshes, and an empty animation list. The reference
// pose is built after all parents are set.
std::unique_ptr<RenderModel> MakeModel()
{
    auto model = std::make_unique<RenderModel>();
    model->SetName("bench");
    auto* skeleton = new Skeleton(kBones);
    for (u32 b = 0; b < kBones; ++b)
    {
        skeleton->GetBone(b).SetName(ra::MakeName(("bone" + std::to_string(b)).c_str()));
        (void)skeleton->SetParent(b, b == 0 ? Bone::InvalidIndex : b - 1);
    }
    (void)skeleton->BuildRefPose();
    model->SetSkeleton(skeleton);
    auto* group = new ra::MeshGroup;
    BoundVolume bv;
    const Math::Vector3f point(0, 0, 0);
    bv.SetFromPoints(&point, 1);
    group->SetBoundVolume(bv);
    model->SetMeshGroup(group);
    model->SetAnimList(new AnimListGeneric(*model));
    return model;
}

// The 100 "ANIM" folders one after the other.
std::string MakeFile(const RenderModel& model)
{
    // Each pass builds one animation, saves it through a node on the stack and lets both go, so
    // the result holds only the written bytes. In total 100 x 60 x 200 = 1200000 keys are written.
    test::ChunkyWriter writer;
    for (u32 a = 0; a < kAnims; ++a)
    {
        auto* anim = new Anim;
        anim->SetName(("anim" + std::to_string(a)).c_str());
        anim->SetFrameCount(kKeys);
        anim->SetDuration(3.0f);
        anim->SetBoneCount(kBones);
        for (u32 b = 0; b < kBones; ++b)
        {
            auto* positions = new ra::AnimStreamVector3f;
            auto* rotations = new ra::AnimStreamQuatf;
            for (u32 k = 0; k < kKeys; ++k)
            {
                // Times run from 0 at the first key to 1 at k = 99; they are not scaled by the
                // duration of 3.
                const float t = float(k) / (kKeys - 1);
                positions->AddKey(t, Math::Vector3f(t, float(b), float(a)));
                rotations->AddKey(t, Math::Quatf(0, 0, 0, 1));
            }
            anim->SetBonePositionStream(b, positions);
            anim->SetBoneRotationStream(b, rotations);
            anim->SetBoneFlag(b, 1);
        }
        Inventory::Ref<Anim> ref;
        ref.Attach(anim);
        AnimListNode node(kBones, 0, 0);
        node.SetAnim(ref);
        AnimLoadGeneric::Save(*writer, model, node);
    }
    return writer.Result();
}

// The warehouse must exist before the model is made and outlive it.
struct Fixture
{
    Fixture()
    {
        Inv::Warehouse::Initialize();
        model = MakeModel();
        file = MakeFile(*model);
    }
    ~Fixture()
    {
        // The model is released by hand because members are destroyed only after the destructor's
        // body, which would be after the warehouse has shut down.
        model.reset();
        Inv::Warehouse::Shutdown();
    }
    std::unique_ptr<RenderModel> model;
    std::string file;
};

void BM_LoadGenericAnimations(benchmark::State& state)
{
    // Built anew each time the library calls this function, which may be several times while it
    // settles on an iteration count. It stands outside the loop and so is not timed.
    Fixture fixture;
    for (auto _ : state)
    {
        RamStream stream;
        stream.Attach(fixture.file.data(), u32(fixture.file.size()), false, ByteStream::Mode_Read);
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        // The loads share one chunky and follow each other through the file, so this count must
        // equal the number of folders MakeFile wrote. Each node is destroyed at the end of its
        // pass, which puts its destruction in the measured time as well.
        for (u32 a = 0; a < kAnims; ++a)
        {
            std::unique_ptr<AnimListNode> node(AnimLoadGeneric::Load(chunky, *fixture.model));
            benchmark::DoNotOptimize(node.get());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.file.size()));
}
BENCHMARK(BM_LoadGenericAnimations)->Unit(benchmark::kMillisecond);

void BM_ReadSameBytesRaw(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state)
    {
        RamStream stream;
        stream.Attach(fixture.file.data(), u32(fixture.file.size()), false, ByteStream::Mode_Read);
        // The buffer is allocated and zeroed in every iteration, so the baseline covers fresh
        // memory as well as the read itself.
        std::vector<char> bytes(fixture.file.size());
        benchmark::DoNotOptimize(stream.Read(bytes.data(), u32(bytes.size())));
        benchmark::DoNotOptimize(bytes.data());
    }
    // The byte count is the same as for the animation load, so the two rates can be compared
    // directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.file.size()));
}
BENCHMARK(BM_ReadSameBytesRaw)->Unit(benchmark::kMillisecond);
} // namespace
BENCHMARK_MAIN();
