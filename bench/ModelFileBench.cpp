// Saving and loading an intermediate model file in memory (a 100 000-triangle skinned model in four
// meshes with two shaders, a 60-bone skeleton and a 100-frame sampled animation), and loading 100
// animations of the tools' form (60 bones with 100 position and 100 rotation keys each), each
// beside writing or reading the same number of bytes raw through the same memory stream.
#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "core/Warehouse.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "filesystem/RamStream.h"
#include "model/ShaderImp.h"
#include "model/Skeleton.h"
#include "modelfiles/AnimLoadGeneric.h"
#include "modelfiles/RenderModelLoadInterm.h"
#include "renderer/Interface.h"
#include "renderer/PrimSet.h"
#include "renderer/RecordingDevice.h"
#include "renderer/VertexSet.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Sizes of the test model. Four meshes of 25,000 triangles make up the 100,000, and 25,000
// vertices per mesh stay below 65,536, so the 16-bit indices can reach each of them.
constexpr u32 kBones = 60;
constexpr u32 kFrames = 100;
constexpr u32 kMeshes = 4;
constexpr u32 kTrianglesPerMesh = 25'000;
constexpr u32 kVerticesPerMesh = 25'000;
constexpr u32 kGenericAnims = 100;
constexpr u32 kGenericKeys = 100;

// Rotation about y with the translation placed in row 3, the last of the four rows.
Math::Matrix43f Posed(f32 angle, const Math::Vector3f& t)
{
    Math::Matrix43f m = Math::Matrix43f::MakeRotationY(angle);
    m.row[3] = t;
    return m;
}

// Builds the model from the bottom up: skeleton, shaders, meshes in their group, then the
// animation list, whose tracks refer to bones and meshes by the names given earlier. The caller
// owns the returned pointer.
RenderModel* MakeModel()
{
    RenderModel* model = new RenderModel;
    model->SetName("bench");
    Skeleton* skeleton = new Skeleton(kBones);
    for (u32 b = 0; b < kBones; ++b)
    {
        // Mesh transforms and animation tracks below take their names from these bones, so the
        // names must be set first.
        skeleton->GetBone(b).SetName(ra::MakeName(("bone" + std::to_string(b)).c_str()));
        (void)skeleton->SetParent(b, b == 0 ? Bone::InvalidIndex : (b - 1) / 2);
        skeleton->GetBone(b).SetRefTransform(Posed(0.01f * f32(b), {0, f32(b), 0}));
    }
    model->SetSkeleton(skeleton);

    std::vector<Inventory::Ref<Shader>> shaders(2);
    for (u32 s = 0; s < 2; ++s)
    {
        ShaderImp* shader = ShaderImp::Create();
        shader->SetName(("shader" + std::to_string(s)).c_str());
        shaders[s].Attach(shader);
    }
    ra::MeshGroup* group = new ra::MeshGroup;
    group->SetSkeleton(skeleton);
    group->SetMeshCount(kMeshes);
    // All four meshes use the same positions, so this one volume serves each mesh and the group as
    // well.
    BoundVolume bv;
    std::vector<Math::Vector3f> positions(kVerticesPerMesh),
        normals(kVerticesPerMesh, Math::Vector3f(0, 1, 0));
    std::vector<f32> uvs(kVerticesPerMesh * 2, 0.5f);
    // Four 32-bit words per vertex: three float weights and one word with four bone bytes. Words 1
    // and 2 keep their initial zero.
    std::vector<u32> weights(kVerticesPerMesh * 4);
    for (u32 v = 0; v < kVerticesPerMesh; ++v)
    {
        // A flat grid 100 points wide and 250 high; vertex 12,345 lies at (45, 123, 0).
        positions[v] = Math::Vector3f(f32(v % 100), f32(v / 100), 0.0f);
        const f32 w = 1.0f;
        std::memcpy(&weights[v * 4], &w, 4);
        // The lowest byte selects one of the mesh's four transforms and the other three bytes are
        // 0xFF. Vertex 6 gets 0xFFFFFF02, so it follows transform 2 with full weight.
        weights[v * 4 + 3] = 0xFFFFFF00u | (v % 4);
    }
    bv.SetFromPoints(positions.data(), kVerticesPerMesh);
    for (u32 m = 0; m < kMeshes; ++m)
    {
        const std::string name = "part" + std::to_string(m);
        ra::Mesh* mesh = new ra::Mesh;
        mesh->SetName(name.c_str());
        mesh->SetPolyCount(ra::Mesh::Poly_High, kTrianglesPerMesh);
        mesh->SetSkinnedTransformCount(4);
        for (u32 t = 0; t < 4; ++t)
        {
            // Each mesh takes four bones of its own: mesh 2 names bone8 to bone11 in its slots 0
            // to 3.
            mesh->SetSkinnedTransformName(t, skeleton->GetBone(m * 4 + t).GetName());
            mesh->SetSkinnedTransformBoneIndex(t, t);
        }
        sp::VertexSet* vertices = sp::Interface::CreateVertexSet();
        vertices->Create(sp::VertexComponents(0x27), kVerticesPerMesh, 0);
        vertices->WriteArray(sp::VC_Position, positions.data(), 0, 0xFFFF);
        vertices->WriteArray(sp::VC_Weights, weights.data(), 0, 0xFFFF);
        vertices->WriteArray(sp::VC_Normal, normals.data(), 0, 0xFFFF);
        vertices->WriteArray(sp::VC_UV0, uvs.data(), 0, 0xFFFF);
        mesh->SetVertexSet(ra::Mesh::Poly_High, vertices);
        mesh->SetShaderCount(2);
        for (u32 s = 0; s < 2; ++s)
        {
            mesh->SetShader(s, shaders[s]);
            // Each shader draws half of the mesh, 12,500 triangles or 37,500 indices, so the two
            // sets together match the polygon count set above.
            std::vector<u16> indices(kTrianglesPerMesh / 2 * 3);
            // The modulo keeps indices within the vertex set: i = 4000 with shader 0 gives 28,000
            // and wraps to 3000. As 7 and 25,000 share no factor, the steps reach every vertex.
            for (u32 i = 0; i < indices.size(); ++i)
                indices[i] = u16((i * 7 + s) % kVerticesPerMesh);
            sp::PrimSet* prims = sp::Interface::CreatePrimSet();
            prims->Create(vertices, nullptr, 2);
            prims->SetIndexCount(u32(indices.size()));
            prims->SetPrimitiveType(3);
            // The range is registered with the vertex set first, and the primitive set gets the
            // value that AddRange returns. It covers all 25,000 vertices, which fit in the u16
            // count.
            prims->SetVertexRange(vertices->AddRange(0, u16(kVerticesPerMesh)));
            prims->WriteIndices(0, u32(indices.size()), indices.data());
            mesh->SetPrimSet(s, ra::Mesh::Poly_High, prims);
        }
        mesh->SetBoundVolume(bv);
        Inventory::Ref<ra::Mesh> ref;
        ref.Attach(mesh);
        // The group holds the name beside the mesh; the visibility controls further down are built
        // with the same "part" names.
        group->SetMeshName(m, ra::MakeName(name.c_str()));
        group->SetMesh(m, ref);
    }
    group->SetBoundVolume(bv);
    model->SetMeshGroup(group);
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
        // Dividing by 99, not 100, puts the first of the 100 keys at time 0 and the last exactly
        // at 1. Angle and height change with k, so no key repeats the one before it.
        for (u32 k = 0; k < kFrames; ++k)
            stream->AddKey(f32(k) / f32(kFrames - 1), Posed(0.02f * f32(k + b), {f32(b), f32(k), 0}));
        anim->SetBoneMatrixStream(b, stream);
    }
    // The reference takes over the animation here; the raw pointer stays usable below because ref
    // lives until the end of the function.
    Inventory::Ref<Anim> ref;
    ref.Attach(anim);
    // Every mesh visible throughout.
    anim->SetControlStreamCount(kMeshes);
    for (u32 m = 0; m < kMeshes; ++m)
    {
        auto* visible = new ra::AnimStreamFloat;
        visible->AddKey(0.0f, 1.0f);
        Anim::ControlTarget target;
        target.type = Anim::Control_Mesh;
        anim->SetControlName(m, ra::MakeName(("part" + std::to_string(m)).c_str()));
        anim->SetControl(m, target, visible);
    }
    // The bone and control counts match those set on the animation: 60 bone tracks and one control
    // for each of the four meshes.
    AnimListNode* node = new AnimListNode(kBones, 0, kMeshes);
    node->SetAnim(ref);
    model->GetAnimList()->AddAnimNode(node, false);
    return model;
}

std::vector<u8> Contents(const RamStream& stream)
{
    // Copies the bytes out, since the streams of both callers are local and end with them.
    const u8* data = static_cast<const u8*>(stream.GetBuffer());
    return std::vector<u8>(data, data + stream.GetSize());
}

std::vector<u8> SaveToMemory(const RenderModel& model)
{
    RamStream stream;
    stream.Allocate(8 << 20, ByteStream::Mode_Write);
    {
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        RenderModelLoadInterm::WriteModel(chunky, model, true, true, true);
    }
    return Contents(stream);
}

// The "ANIM" folders one after the other, for the model's skeleton.
std::vector<u8> SaveGenericAnimations(const RenderModel& model)
{
    RamStream stream;
    // Room for 100 animations of 60 bones with 200 keys each: 1,200,000 keys, at about 27 bytes
    // per key including all headers.
    stream.Allocate(32 << 20, ByteStream::Mode_Write);
    {
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        for (u32 a = 0; a < kGenericAnims; ++a)
        {
            Anim* anim = new Anim;
            anim->SetName(("anim" + std::to_string(a)).c_str());
            anim->SetFrameCount(kGenericKeys);
            anim->SetDuration(3.0f);
            anim->SetBoneCount(kBones);
            for (u32 b = 0; b < kBones; ++b)
            {
                auto* positions = new ra::AnimStreamVector3f;
                auto* rotations = new ra::AnimStreamQuatf;
                for (u32 k = 0; k < kGenericKeys; ++k)
                {
                    const f32 t = f32(k) / f32(kGenericKeys - 1);
                    // The bone and animation numbers go into the position, so tracks differ from
                    // one another, while the rotation is the identity throughout.
                    positions->AddKey(t, Math::Vector3f(t, f32(b), f32(a)));
                    rotations->AddKey(t, Math::Quatf(0, 0, 0, 1));
                }
                anim->SetBonePositionStream(b, positions);
                anim->SetBoneRotationStream(b, rotations);
                anim->SetBoneFlag(b, 1);
            }
            Inventory::Ref<Anim> ref;
            ref.Attach(anim);
            // Lives for one pass only: bone tracks but no controls. Its animation is saved
            // straight away, so the folders land in the stream in the order of a.
            AnimListNode node(kBones, 0, 0);
            node.SetAnim(ref);
            AnimLoadGeneric::Save(chunky, model, node);
        }
    }
    // By now the references and nodes of the loop are gone, so the purge can let go of the hundred
    // animations before anything is measured.
    Inv::Warehouse::Instance()->PurgeUnreferenced();
    return Contents(stream);
}

struct Fixture
{
    Fixture()
    {
        // The device and the warehouse have to exist before MakeModel, which creates vertex sets,
        // primitive sets and shaders. Saving then needs the finished model, so the order of these
        // five steps is fixed.
        sp::RecordingDevice::CreateActive();
        Inv::Warehouse::Initialize();
        model.reset(MakeModel());
        file = SaveToMemory(*model);
        animations = SaveGenericAnimations(*model);
    }
    std::unique_ptr<RenderModel> model;
    std::vector<u8> file;
    std::vector<u8> animations;
};

// Built on the first call and shared by all benchmarks. They call it before their timed loop, so
// the setup is not measured, and any one of them can run alone.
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
        // Sized by the earlier save of the same model with the same flags. The allocation is part
        // of the measured time here and in BM_WriteRaw, so the two differ only in how the bytes
        // are produced.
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
        // One write of the whole file, the lower limit against which the saving time is judged.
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
        // Each load registers its meshes and shaders in a frame of its own, purged afterwards.
        Inv::Warehouse::Instance()->PushFrame("load");
        std::unique_ptr<RenderModel> model(RenderModelLoadInterm::ReadModel(chunky));
        // A failed load returns null; the run is then reported as an error and not as a fast time.
        if (!model)
            state.SkipWithError("the saved model did not load");
        benchmark::DoNotOptimize(model.get());
        // The model has to let go of its meshes and shaders before the frame is popped and purged,
        // or they would still count as referenced and pile up over the iterations.
        model.reset();
        Inv::Warehouse::Instance()->PopFrame();
        Inv::Warehouse::Instance()->PurgeUnreferenced();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.file.size()));
}

void ReadRaw(benchmark::State& state, std::vector<u8>& file)
{
    // Allocated once before the loop, so only attaching the stream and copying the bytes are
    // timed.
    std::vector<u8> out(file.size());
    for (auto _ : state)
    {
        RamStream stream;
        stream.Attach(file.data(), u32(file.size()), false, ByteStream::Mode_Read);
        stream.Read(out.data(), u32(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void BM_ReadRaw(benchmark::State& state)
{
    ReadRaw(state, Shared().file);
}

void BM_LoadGenericAnimations(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state)
    {
        RamStream stream;
        stream.Attach(f.animations.data(), u32(f.animations.size()), false, ByteStream::Mode_Read);
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        Inv::Warehouse::Instance()->PushFrame("load");
        // The folders lie one after the other, so the same reader is called once for each saved
        // animation and continues where it stopped. Each node is destroyed at the end of its pass,
        // ahead of the purge below.
        for (u32 a = 0; a < kGenericAnims; ++a)
        {
            std::unique_ptr<AnimListNode> node(AnimLoadGeneric::Load(chunky, *f.model));
            if (!node)
                state.SkipWithError("a saved animation did not load");
            benchmark::DoNotOptimize(node.get());
        }
        Inv::Warehouse::Instance()->PopFrame();
        Inv::Warehouse::Instance()->PurgeUnreferenced();
    }
    // Counted in bytes of the saved animations, as in the raw read of the same data, so the two
    // rates can be compared directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.animations.size()));
}

void BM_ReadGenericAnimationsRaw(benchmark::State& state)
{
    ReadRaw(state, Shared().animations);
}
} // namespace

BENCHMARK(BM_SaveModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGenericAnimations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGenericAnimationsRaw)->Unit(benchmark::kMillisecond);

// Defines main for this benchmark, so it has to be linked as a program of its own.
BENCHMARK_MAIN();
