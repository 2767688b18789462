// Loading a final model from memory (four 1024 x 1024 DXT5 textures with their mip chains, 20
// meshes of two levels with shadow records, a 20-bone skeleton and 100 animations), beside copying
// the same bytes with memcpy and beside loading the same model's tools-form (generic) file, whose
// textures are uncompressed. The ratios printed last are each load over the memcpy.
#include "BenchRatios.h"
#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "anim/ShadowManager.h"
#include "core/Warehouse.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "filesystem/RamStream.h"
#include "model/Image.h"
#include "model/ShaderImp.h"
#include "model/Skeleton.h"
#include "model/Texture.h"
#include "modelfiles/RenderModelLoadFinal.h"
#include "modelfiles/RenderModelLoadGeneric.h"
#include "modelfiles/TextureLoadFinal.h"
#include "renderer/DeviceInfo.h"
#include "renderer/Interface.h"
#include "renderer/PrimSet.h"
#include "renderer/RecordingDevice.h"
#include "renderer/VertexSet.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The vertex counts must stay within 16 bits, because indices and vertex ranges are cast to u16
// further down. kKeys must be at least 2, since key times are divided by kKeys - 1.
constexpr u32 kTextures = 4;
constexpr u32 kTextureSide = 1024;
constexpr u32 kMeshes = 20;
constexpr u32 kVertices = 2000;
constexpr u32 kLowVertices = 500;
constexpr u32 kBones = 20;
constexpr u32 kAnims = 100;
constexpr u32 kKeys = 30;

std::string Name(const char* stem, u32 i)
{
    return stem + std::to_string(i);
}

// The index is added to red only, so the four pictures differ in that channel alone. Each channel
// wraps at 256: with index 2, the pixel at x = 100 gets red 302, stored as 46.
Inventory::Ref<Texture> MakeTexture(u32 index)
{
    Image_RGBA32 image;
    image.Create(kTextureSide, kTextureSide, true);
    for (u32 y = 0; y < kTextureSide; ++y)
        for (u32 x = 0; x < kTextureSide; ++x)
            image.GetPixels()[y * kTextureSide + x] =
                MathPrim::Colour{u8(x * 3 + index), u8(y * 5), u8((x ^ y) & 0xFF), u8(x + y)};
    Texture* texture = Image2Texture(Texture::RGBA, &image, false, true, 0);
    texture->SetName(Name("texture", index).c_str());
    Inventory::Ref<Texture> ref;
    ref.Attach(texture);
    return ref;
}

// Components is a bit mask indexed by the VC_ values. Positions and UV0 are written whatever the
// mask says, so a caller must include both bits; normals are written only when their bit is set.
sp::VertexSet* MakeVertices(u32 count, u32 components)
{
    std::vector<f32> positions(count * 3), normals(count * 3, 0.0f), uvs(count * 2, 0.5f);
    for (u32 v = 0; v < count; ++v)
    {
        // The vertices form a grid 50 wide in the plane z = 0: vertex 123 lands at x = 23, y = 2.
        // Z is left at the vector's initial zero.
        positions[v * 3] = f32(v % 50);
        positions[v * 3 + 1] = f32(v / 50);
        normals[v * 3 + 1] = 1.0f;
    }
    sp::VertexSet* vertices = sp::Interface::CreateVertexSet();
    vertices->Create(sp::VertexComponents(components), count, 0);
    vertices->WriteArray(sp::VC_Position, positions.data(), 0, 0xFFFF);
    if (components & (1u << sp::VC_Normal))
        vertices->WriteArray(sp::VC_Normal, normals.data(), 0, 0xFFFF);
    vertices->WriteArray(sp::VC_UV0, uvs.data(), 0, 0xFFFF);
    return vertices;
}

// Builds a plain triangle list in which no two triangles share a vertex. The count is also passed
// as a u16 range length, so it must not exceed 65535.
void AddTriangles(ra::Mesh& mesh, u32 shaderIndex, u32 level, sp::VertexSet& vertices, sp::Shader* shader)
{
    const u32 count = vertices.GetSize();
    std::vector<u16> indices;
    // Testing v + 2 against the count, rather than v against count - 2, keeps a count below 2 from
    // wrapping round. With 2000 vertices the last triangle starts at 1995, giving 666 triangles
    // and leaving vertices 1998 and 1999 unused.
    for (u32 v = 0; v + 2 < count; v += 3)
        indices.insert(indices.end(), {u16(v), u16(v + 1), u16(v + 2)});
    sp::PrimSet* prims = sp::Interface::CreatePrimSet();
    prims->Create(&vertices, shader, 0);
    prims->SetIndexCount(u32(indices.size()));
    prims->SetPrimitiveType(3);
    prims->SetVertexRange(vertices.AddRange(0, u16(count)));
    prims->WriteIndices(0, u32(indices.size()), indices.data());
    mesh.SetPrimSet(shaderIndex, level, prims);
}

RenderModel* MakeModel()
{
    // The caller owns the returned model. The skeleton is given both to the model and to the mesh
    // group, so the two refer to the same bones.
    RenderModel* model = new RenderModel;
    model->SetName("bench");
    Skeleton* skeleton = new Skeleton(kBones);
    for (u32 b = 0; b < kBones; ++b)
    {
        // The bones form one chain: bone 0 is the root and bone b hangs from b - 1, so the
        // hierarchy is 20 levels deep.
        skeleton->GetBone(b).SetName(ra::MakeName(Name("bone", b).c_str()));
        (void)skeleton->SetParent(b, b == 0 ? Bone::InvalidIndex : b - 1);
    }
    model->SetSkeleton(skeleton);
    // These references hold the shaders while the meshes are built, which keeps the raw pointers
    // from GetSpShader valid when they are passed to AddTriangles. With 20 meshes and 4 shaders,
    // each shader serves five meshes.
    std::vector<Inventory::Ref<Shader>> shaders(kTextures);
    for (u32 t = 0; t < kTextures; ++t)
    {
        ShaderImp* shader = ShaderImp::Create();
        shader->SetName(Name("shader", t).c_str());
        shader->SetChannelTexture(0, MakeTexture(t));
        shaders[t].Attach(shader);
    }
    ra::MeshGroup* group = new ra::MeshGroup;
    group->SetSkeleton(skeleton);
    group->SetMeshCount(kMeshes);
    for (u32 m = 0; m < kMeshes; ++m)
    {
        ra::Mesh* mesh = new ra::Mesh;
        mesh->SetName(Name("mesh", m).c_str());
        // The counts match what AddTriangles makes from the same vertex numbers: 2000 / 3 = 666
        // and 500 / 3 = 166. Changing how triangles are formed means changing these too.
        mesh->SetPolyCount(ra::Mesh::Poly_High, kVertices / 3);
        mesh->SetPolyCount(0, kLowVertices / 3);
        // The two masks differ only in bit 2, so the detailed level carries one component more
        // than the low one.
        sp::VertexSet* high = MakeVertices(kVertices, 0x25);
        sp::VertexSet* low = MakeVertices(kLowVertices, 0x21);
        mesh->SetVertexSet(ra::Mesh::Poly_High, high);
        mesh->SetVertexSet(0, low);
        mesh->SetShaderCount(1);
        mesh->SetShader(0, shaders[m % kTextures]);
        AddTriangles(*mesh, 0, ra::Mesh::Poly_High, *high, shaders[m % kTextures].Get()->GetSpShader());
        AddTriangles(*mesh, 0, 0, *low, shaders[m % kTextures].Get()->GetSpShader());
        // The shadow vertices follow the same 50-wide grid as MakeVertices, so they coincide with
        // the low level's 500 positions.
        for (u32 v = 0; v < kLowVertices; ++v)
        {
            ra::Mesh::ShadowVertex vertex;
            const f32 xyz[3] = {f32(v % 50), f32(v / 50), 0};
            std::memcpy(vertex.bytes, xyz, 12);
            mesh->AddShadowVertex(vertex);
        }
        // One face and one edge are added for every three vertices, so f / 3 is the number of the
        // face just added. At f = 6 the face ends with indices 6, 7, 8 and the edge holds 6, 0, 2,
        // 2. The records are raw bytes, so each word array must match its memcpy size: six words
        // are 24 bytes, four are 16.
        for (u32 f = 0; f + 2 < kLowVertices; f += 3)
        {
            ra::Mesh::ShadowFace face;
            const u32 words[6] = {0, 0, 0x3F800000u, f, f + 1, f + 2};
            std::memcpy(face.bytes, words, 24);
            mesh->AddShadowFace(face);
            ra::Mesh::ShadowEdge edge = {};
            const u32 edgeWords[4] = {f, 0, f / 3, f / 3};
            std::memcpy(edge.bytes, edgeWords, 16);
            mesh->AddShadowEdge(edge);
        }
        // These corners enclose both levels: the detailed grid reaches x = 49 and y = 39, the low
        // one only y = 9.
        std::vector<Math::Vector3f> points = {Math::Vector3f(0, 0, 0), Math::Vector3f(50, 40, 1)};
        BoundVolume bv;
        bv.SetFromPoints(points.data(), 2);
        mesh->SetBoundVolume(bv);
        Inventory::Ref<ra::Mesh> ref;
        ref.Attach(mesh);
        group->SetMeshName(m, mesh->GetName());
        group->SetMesh(m, ref);
        // With as many meshes as bones, the modulo gives each mesh a bone of its own; it keeps the
        // index in range if there are ever more meshes.
        group->SetMeshBoneIndex(m, s32(m % kBones));
        group->SetBoundVolume(bv);
    }
    model->SetMeshGroup(group);
    // The list must be in place before the loop below, which adds its nodes through GetAnimList.
    model->SetAnimList(new AnimListGeneric(*model));
    for (u32 a = 0; a < kAnims; ++a)
    {
        Anim* anim = new Anim;
        anim->SetName(Name("anim", a).c_str());
        anim->SetFrameCount(kKeys);
        anim->SetDuration(1.0f);
        anim->SetBoneCount(kBones);
        for (u32 b = 0; b < kBones; ++b)
        {
            // Each bone gets two streams of 30 keys, so one animation has 1200 keys and the whole
            // set 120000.
            auto* positions = new ra::AnimStreamVector3f;
            auto* rotations = new ra::AnimStreamQuatf;
            for (u32 k = 0; k < kKeys; ++k)
            {
                // Key times run from 0 to exactly 1 at the last key, which equals the duration set
                // above. Positions also depend on the bone and the animation, so no two position
                // streams are alike, while all rotation keys are equal.
                const f32 t = f32(k) / f32(kKeys - 1);
                positions->AddKey(t, Math::Vector3f(t, f32(b), f32(a)));
                rotations->AddKey(t, Math::Quatf(0, 0, 0, 1));
            }
            anim->SetBoneName(b, skeleton->GetBone(b).GetName());
            anim->SetBonePositionStream(b, positions);
            anim->SetBoneRotationStream(b, rotations);
            anim->SetBoneFlag(b, 1);
        }
        Inventory::Ref<Anim> ref;
        ref.Attach(anim);
        AnimListNode* node = new AnimListNode(kBones, 0, 0);
        node->SetAnim(ref);
        model->GetAnimList()->AddAnimNode(node, false);
    }
    return model;
}

// Runs the writer against a memory stream and returns a copy of the bytes, which outlives the
// stream. The same helper makes both file forms.
template <class Write> std::vector<u8> SaveToMemory(Write&& write)
{
    RamStream stream;
    stream.Allocate(64 << 20, ByteStream::Mode_Write);
    {
        // The inner scope destroys the chunky and then the adapter before the buffer and size are
        // read, so nothing is taken from the stream while a writer is still open on it.
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        write(chunky);
    }
    const u8* data = static_cast<const u8*>(stream.GetBuffer());
    return std::vector<u8>(data, data + stream.GetSize());
}

// Both files are written from one model, so the two loads are compared on the same content. The
// device, shadow manager and warehouse are set up before that model is built.
struct Fixture
{
    Fixture()
    {
        sp::RecordingDevice* device = sp::RecordingDevice::CreateActive();
        device->SetCaps(sp::DeviceInfo::Cap_ColourWriteMask);
        device->SetDisplayModeFlags(sp::DisplayMode::Flag_Stencil);
        ra::ShadowManager::Create();
        Inv::Warehouse::Initialize();
        // Everything goes back to its pool before the pools report what is left at exit.
        std::atexit(
            []
            {
                // The managers go down in the reverse order of their creation. This handler is
                // registered while the static fixture is still being constructed, so the fixture's
                // own destructor runs first at exit; the handler therefore must not touch the
                // fixture's members.
                Inv::Warehouse::Shutdown();
                ra::ShadowManager::Destroy();
            });
        TextureLoadFinal::SetUseDXTC(5);
        {
            // The model lives only in this block. It has to be gone before the purge below, or its
            // resources would still be referenced and would stay in the warehouse.
            std::unique_ptr<RenderModel> model(MakeModel());
            finalFile =
                SaveToMemory([&](Chunky& chunky) { RenderModelLoadFinal::WriteModel(chunky, *model); });
            genericFile =
                SaveToMemory([&](Chunky& chunky) { RenderModelLoadGeneric::WriteModel(chunky, *model); });
        }
        Inv::Warehouse::Instance()->PurgeUnreferenced();
        // Sized once here, so the copy benchmark times no allocation.
        copy.resize(finalFile.size());
    }
    std::vector<u8> finalFile, genericFile, copy;
};

// The fixture is built on the first call and then shared. Each benchmark calls this before its
// timed loop, so the costly setup is never measured.
Fixture& Shared()
{
    static Fixture s_fixture;
    return s_fixture;
}

// Loads in a frame of its own that is emptied, untimed, after each load: every load reads
// everything, nothing is shared with the load before.
template <class Read> void Load(benchmark::State& state, std::vector<u8>& file, Read&& read)
{
    for (auto _ : state)
    {
        // Attaching the stream, pushing the frame and tearing down the chunky and adapter are all
        // part of the timed load; only the clean-up after PauseTiming is left out.
        RamStream stream;
        stream.Attach(file.data(), u32(file.size()), false, ByteStream::Mode_Read);
        Inv::Warehouse::Instance()->PushFrame("load");
        RenderModel* model = nullptr;
        {
            ByteStreamAdapter adapter(&stream);
            Chunky chunky(adapter);
            model = read(chunky);
        }
        state.PauseTiming();
        if (!model)
            state.SkipWithError("the model did not load");
        // The order matters: the model drops its references first, then the frame is popped, and
        // only then can the purge find the resources unreferenced.
        delete model;
        Inv::Warehouse::Instance()->PopFrame();
        Inv::Warehouse::Instance()->PurgeUnreferenced();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(s64(state.iterations()) * s64(file.size()));
}

void BM_LoadFinalModel(benchmark::State& state)
{
    Load(state, Shared().finalFile, RenderModelLoadFinal::ReadModel);
}

void BM_CopyFinalModelBytes(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state)
    {
        // The two calls after the copy make the compiler treat the written bytes as observed;
        // without them it could drop the memcpy.
        std::memcpy(f.copy.data(), f.finalFile.data(), f.finalFile.size());
        benchmark::DoNotOptimize(f.copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(s64(state.iterations()) * s64(f.finalFile.size()));
}

void BM_LoadGenericModel(benchmark::State& state)
{
    Load(state, Shared().genericFile, RenderModelLoadGeneric::ReadModel);
}
} // namespace

BENCHMARK(BM_LoadFinalModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFinalModelBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGenericModel)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The names must equal the registered function names, as they pick the results to divide. The
    // generic load is also divided by the copy of the final file, not of its own larger bytes, so
    // both ratios share one base.
    BenchRatios::RunAndPrint(
        {{"final load / memcpy of its bytes", "BM_LoadFinalModel", "BM_CopyFinalModelBytes"},
         {"generic load / memcpy of the final bytes", "BM_LoadGenericModel", "BM_CopyFinalModelBytes"}});
    benchmark::Shutdown();
    return 0;
}
