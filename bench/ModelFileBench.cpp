// Saving and loading an intermediate model file (a 60-bone skeleton with a 100-frame sampled
// animation, the part of an exported model this build writes) in memory, beside writing and
// reading the same number of bytes raw through the same memory stream.
#include "core/Warehouse.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "filesystem/RamStream.h"
#include "model/AnimList.h"
#include "model/RenderModel.h"
#include "model/Skeleton.h"
#include "modelfiles/RenderModelLoadInterm.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr u32 kBones = 60;
constexpr u32 kFrames = 100;

Math::Matrix43f Posed(f32 angle, const Math::Vector3f& t)
{
    Math::Matrix43f m = Math::Matrix43f::MakeRotationY(angle);
    m.row[3] = t;
    return m;
}

RenderModel* MakeModel()
{
    RenderModel* model = new RenderModel;
    model->SetName("bench");
    Skeleton* skeleton = new Skeleton(kBones);
    for (u32 b = 0; b < kBones; ++b)
    {
        skeleton->GetBone(b).SetName(ra::MakeName(("bone" + std::to_string(b)).c_str()));
        (void)skeleton->SetParent(b, b == 0 ? Bone::InvalidIndex : (b - 1) / 2);
        skeleton->GetBone(b).SetRefTransform(Posed(0.01f * f32(b), {0, f32(b), 0}));
    }
    model->SetSkeleton(skeleton);
    model->SetAnimList(new AnimListGeneric(*model));
    AnimInterm* anim = new AnimInterm;
    anim->SetName("walk");
    anim->SetFrameCount(kFrames);
    anim->SetDuration(3.0f);
    anim->SetBoneCount(kBones);
    for (u32 b = 0; b < kBones; ++b)
    {
        anim->SetBoneName(b, skeleton->GetBone(b).GetName());
        anim->SetBoneFlag(b, 1);
        auto* stream = new ra::AnimStreamMatrix43f;
        for (u32 k = 0; k < kFrames; ++k)
            stream->AddKey(f32(k) / f32(kFrames - 1), Posed(0.02f * f32(k + b), {f32(b), f32(k), 0}));
        anim->SetBoneMatrixStream(b, stream);
    }
    Inventory::Ref<Anim> ref;
    ref.Attach(anim);
    AnimListNode* node = new AnimListNode(kBones, 0, 0);
    node->SetAnim(ref);
    model->GetAnimList()->AddAnimNode(node, false);
    return model;
}

std::vector<u8> SaveToMemory(const RenderModel& model)
{
    RamStream stream;
    stream.Allocate(1 << 20, ByteStream::Mode_Write);
    {
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        RenderModelLoadInterm::WriteModel(chunky, model, true, true, true);
    }
    const u8* data = static_cast<const u8*>(stream.GetBuffer());
    return std::vector<u8>(data, data + stream.GetSize());
}

struct Fixture
{
    Fixture()
    {
        Inv::Warehouse::Initialize();
        model.reset(MakeModel());
        file = SaveToMemory(*model);
    }
    std::unique_ptr<RenderModel> model;
    std::vector<u8> file;
};

Fixture& Shared()
{
    static Fixture s_fixture;
    return s_fixture;
}

void BM_SaveModel(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state)
    {
        RamStream stream;
        stream.Allocate(u32(f.file.size()), ByteStream::Mode_Write);
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        RenderModelLoadInterm::WriteModel(chunky, *f.model, true, true, true);
        benchmark::DoNotOptimize(stream.GetBuffer());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.file.size()));
}

void BM_WriteRaw(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state)
    {
        RamStream stream;
        stream.Allocate(u32(f.file.size()), ByteStream::Mode_Write);
        stream.Write(f.file.data(), u32(f.file.size()));
        benchmark::DoNotOptimize(stream.GetBuffer());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.file.size()));
}

void BM_LoadModel(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state)
    {
        RamStream stream;
        stream.Attach(f.file.data(), u32(f.file.size()), false, ByteStream::Mode_Read);
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        std::unique_ptr<RenderModel> model(RenderModelLoadInterm::ReadModel(chunky));
        benchmark::DoNotOptimize(model.get());
        model.reset();
        Inv::Warehouse::Instance()->PurgeUnreferenced();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.file.size()));
}

void BM_ReadRaw(benchmark::State& state)
{
    Fixture& f = Shared();
    std::vector<u8> out(f.file.size());
    for (auto _ : state)
    {
        RamStream stream;
        stream.Attach(f.file.data(), u32(f.file.size()), false, ByteStream::Mode_Read);
        stream.Read(out.data(), u32(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.file.size()));
}
} // namespace

BENCHMARK(BM_SaveModel);
BENCHMARK(BM_WriteRaw);
BENCHMARK(BM_LoadModel);
BENCHMARK(BM_ReadRaw);
