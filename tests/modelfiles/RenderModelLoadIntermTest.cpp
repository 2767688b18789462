// The intermediate model file: skeleton, marker, camera and animation chunks written and read back.
#include "modelfiles/RenderModelLoadInterm.h"
#include "core/Warehouse.h"
#include "filesystem/CodedException.h"
#include "filesystem/FilePath.h"
#include "filesystem/MemorySource.h"
#include "model/ModelTestSupport.h"
#include "modelfiles/AnimLoadInterm.h"
#include "modelfiles/MarkerCameraChunks.h"
#include "modelfiles/MeshLoadGeneric.h"
#include "modelfiles/ModelFileTestSupport.h"
#include "modelfiles/ShaderLoadGeneric.h"
#include "modelfiles/XRefLoad.h"
#include "support/ChunkyBuilder.h"
#include "support/ProgramFolder.h"
#include "support/ScopedAlias.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"
#include "support/ToolRun.h"
#include "support/Truncation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <unistd.h>

using namespace test;

namespace
{
class IntermFile : public ModelTest
{
protected:
    static Bytes Save(const RenderModel& model, bool meshes = true, bool keys = true)
    {
        ChunkyWriter writer;
        RenderModelLoadInterm::WriteModel(*writer, model, meshes, keys, true);
        return writer.Result();
    }
    // In a frame of its own, so that what the file holds is found before what the test built.
    static std::unique_ptr<RenderModel> Read(const Bytes& bytes)
    {
        Inv::Warehouse::Instance()->PushFrame("loaded");
        struct Pop
        {
            ~Pop() { Inv::Warehouse::Instance()->PopFrame(); }
        } pop;
        ChunkyReader reader(bytes);
        return std::unique_ptr<RenderModel>(RenderModelLoadInterm::ReadModel(reader.Open()));
    }
};

// A model as an intermediate file with its meshes and without animation keys.
Bytes IntermBytes(const RenderModel& model)
{
    ChunkyWriter writer;
    RenderModelLoadInterm::WriteModel(*writer, model, true, false, true);
    return writer.Result();
}

// A data chunk with a name.
Bytes NamedData(const char* id, u32 version, const Bytes& body, const std::string& name)
{
    return ChunkHeader("DATA", id, version, u32(body.size()), u32(name.size() + 1)) + name + Bytes(1, '\0') +
           body;
}

Bytes F32(f32 value)
{
    u32 bits;
    std::memcpy(&bits, &value, 4);
    return Le32(bits);
}

Bytes Str(const std::string& text)
{
    return Le32(u32(text.size())) + text;
}

Bytes Matrix(const Math::Matrix43f& m)
{
    Bytes out;
    for (const Math::Vector3f& r : m.row)
        out += F32(r.x) + F32(r.y) + F32(r.z);
    return out;
}

void ExpectMatrixNear(const Math::Matrix43f& a, const Math::Matrix43f& b)
{
    for (u32 r = 0; r < 4; ++r)
    {
        EXPECT_NEAR(a.row[r].x, b.row[r].x, 1e-4f);
        EXPECT_NEAR(a.row[r].y, b.row[r].y, 1e-4f);
        EXPECT_NEAR(a.row[r].z, b.row[r].z, 1e-4f);
    }
}

// FOLD "MSGR" without meshes: the entry count 0 and a bound volume.
Bytes EmptyMeshGroup()
{
    ChunkyWriter writer;
    BoundVolume bv;
    const Math::Vector3f points[] = {{0, 0, 0}, {1, 1, 1}};
    bv.SetFromPoints(points, 2);
    WriteBoundVolumeChunk(*writer, bv);
    const Bytes body = DataHeader("DATA", 1, 4) + Le32(0) + writer.Result().substr(ChunkyFileHeader().size());
    return ChunkHeader("FOLD", "MSGR", 1, u32(body.size()), 0) + body;
}

Math::Matrix43f Local(const Math::Vector3f& p, const Math::Quatf& q)
{
    Math::Matrix43f m;
    return Math::Matrix43f::FromQuatf(m, q, p);
}
} // namespace

TEST_F(IntermFile, ModelRoundTripsFieldByField)
{
    std::unique_ptr<RenderModel> model(MakeArmModel({"walk"}));
    const Bytes file = Save(*model);
    std::unique_ptr<RenderModel> back = Read(file);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->GetName(), "arm_model");

    const Skeleton& skeleton = *back->GetSkeleton();
    ASSERT_EQ(skeleton.GetBoneCount(), 3u);
    for (u32 i = 0; i < 3; ++i)
    {
        const Bone& want = model->GetSkeleton()->GetBone(i);
        const Bone& got = skeleton.GetBone(i);
        EXPECT_EQ(got.GetName(), want.GetName());
        EXPECT_EQ(got.GetParent() ? got.GetParent()->GetSkeletonIndex() : Bone::InvalidIndex,
                  want.GetParent() ? want.GetParent()->GetSkeletonIndex() : Bone::InvalidIndex);
        EXPECT_EQ(std::memcmp(&got.GetRefTransform(), &want.GetRefTransform(), sizeof(Math::Matrix43f)), 0);
        // The local transform composed with the parent's reference gives the reference back.
        Math::Matrix43f composed = Local(got.GetPosition(), got.GetRotation());
        if (got.GetParent())
            composed = composed * got.GetParent()->GetRefTransform();
        ExpectMatrixNear(composed, want.GetRefTransform());
    }

    ASSERT_EQ(back->GetOwnMarkerCount(), 2u);
    for (u32 i = 0; i < 2; ++i)
    {
        EXPECT_EQ(back->GetMarker(i).name, model->GetMarker(i).name);
        EXPECT_EQ(back->GetMarker(i).parentName, model->GetMarker(i).parentName);
        EXPECT_EQ(back->GetMarker(i).parentIndex, model->GetMarker(i).parentIndex);
        EXPECT_EQ(std::memcmp(&back->GetMarker(i).transform, &model->GetMarker(i).transform, 48), 0);
    }
    EXPECT_EQ(back->GetMarker(0).parentIndex, 0u);

    ASSERT_EQ(back->GetCameraCount(), 2u);
    for (u32 i = 0; i < 2; ++i)
    {
        const RenderModel::Camera& a = back->GetCamera(i);
        const RenderModel::Camera& b = model->GetCamera(i);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(std::memcmp(&a.position, &b.position, 12), 0);
        EXPECT_EQ(std::memcmp(&a.second, &b.second, 12), 0);
        EXPECT_EQ(std::memcmp(&a.orientation, &b.orientation, 16), 0);
        EXPECT_EQ(a.fov, b.fov);
        EXPECT_EQ(a.nearPlane, b.nearPlane);
        EXPECT_EQ(a.farPlane, b.farPlane);
    }

    ASSERT_EQ(back->GetAnimList()->GetAnimCount(), 1u);
    const AnimInterm* want = dynamic_cast<const AnimInterm*>(model->GetAnimList()->GetAnim(0).Get());
    const AnimInterm* got = dynamic_cast<const AnimInterm*>(back->GetAnimList()->GetAnim(0).Get());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->GetFrameCount(), want->GetFrameCount());
    EXPECT_EQ(got->GetDuration(), want->GetDuration());
    ASSERT_EQ(got->GetBoneCount(), 3u);
    for (u32 b = 0; b < 3; ++b)
    {
        EXPECT_EQ(got->GetBoneName(b), want->GetBoneName(b));
        EXPECT_EQ(got->GetBoneFlag(b), 1);
        const ra::AnimStreamMatrix43f* wm = want->GetBoneMatrixStream(b);
        const ra::AnimStreamMatrix43f* gm = got->GetBoneMatrixStream(b);
        ASSERT_NE(gm, nullptr);
        ASSERT_EQ(gm->GetKeyCount(), wm->GetKeyCount());
        EXPECT_EQ(std::memcmp(&gm->GetKey(0), &wm->GetKey(0), 52 * wm->GetKeyCount()), 0);
        // Each key's local transform, composed with the parent's key, is the stored model-space one.
        const Bone* parent = skeleton.GetBone(b).GetParent();
        for (u32 k = 0; k < gm->GetKeyCount(); ++k)
        {
            Math::Matrix43f local = Local(got->GetBonePositionStream(b)->GetKey(k).value,
                                          got->GetBoneRotationStream(b)->GetKey(k).value);
            if (parent)
                local = local * want->GetBoneMatrixStream(parent->GetSkeletonIndex())->GetKey(k).value;
            ExpectMatrixNear(local, wm->GetKey(k).value);
        }
    }
    ASSERT_EQ(got->GetCameraCount(), 1u);
    EXPECT_EQ(got->GetCameraName(0), ra::MakeName("cam"));
    EXPECT_EQ(got->GetCameraPositionStream(0)->GetKey(1).value.z, 6.0f);
    EXPECT_EQ(got->GetCameraRotationStream(0)->GetKey(1).value.y, 0.6f);
    ASSERT_EQ(got->GetControlStreamCount(), 4u);
    for (u32 c = 0; c < 4; ++c)
    {
        EXPECT_EQ(got->GetControlName(c), want->GetControlName(c));
        EXPECT_EQ(got->GetControlInfo(c).type, want->GetControlInfo(c).type);
        EXPECT_EQ(got->GetControlInfo(c).channel, want->GetControlInfo(c).channel);
        EXPECT_EQ(got->GetControlInfo(c).field, want->GetControlInfo(c).field);
        // Shader keys come back relative to the shader's own value, the green 0x20 of its channel.
        const f32 base = want->GetControlInfo(c).type == Anim::Control_Shader ? f32(0x20) / 255.0f : 0.0f;
        for (u32 k = 0; k < 2; ++k)
            EXPECT_EQ(got->GetControlStream(c)->GetKey(k).value,
                      want->GetControlStream(c)->GetKey(k).value - base);
    }

    // The mesh group: entries, the owned mesh field by field, the external one from its model.
    const ra::MeshGroup& wantGroup = *model->GetMeshGroup();
    const ra::MeshGroup& gotGroup = *back->GetMeshGroup();
    ASSERT_EQ(gotGroup.GetMeshCount(), 2u);
    for (u32 i = 0; i < 2; ++i)
    {
        EXPECT_EQ(gotGroup.GetMeshName(i), wantGroup.GetMeshName(i));
        EXPECT_EQ(gotGroup.GetMeshBoneName(i), wantGroup.GetMeshBoneName(i));
        EXPECT_EQ(gotGroup.GetMeshBoneIndex(i), wantGroup.GetMeshBoneIndex(i));
        EXPECT_EQ(gotGroup.GetMeshSkinnedTransformCount(i), wantGroup.GetMeshSkinnedTransformCount(i));
    }
    EXPECT_EQ(gotGroup.GetMesh(1), wantGroup.GetMesh(1));
    EXPECT_TRUE(gotGroup.IsSkinned());
    const ra::Mesh& wantMesh = *wantGroup.GetMesh(0).Get();
    const ra::Mesh& gotMesh = *gotGroup.GetMesh(0).Get();
    EXPECT_NE(&gotMesh, &wantMesh);
    EXPECT_EQ(gotMesh.GetMinDetail(), 1);
    EXPECT_EQ(gotMesh.GetChildSelection(), 0);
    EXPECT_EQ(gotMesh.GetPolyCount(1), wantMesh.GetPolyCount(1));
    ASSERT_EQ(gotMesh.GetSkinnedTransformCount(), 3u);
    for (u32 t = 0; t < 3; ++t)
    {
        EXPECT_EQ(gotMesh.GetSkinnedTransformName(t), wantMesh.GetSkinnedTransformName(t));
        EXPECT_EQ(gotMesh.GetSkinnedTransformBoneIndex(t), t);
    }
    sp::VertexSet& wantVertices = *wantMesh.GetVertexSet(1);
    sp::VertexSet& gotVertices = *gotMesh.GetVertexSet(1);
    ASSERT_EQ(gotVertices.GetSize(), wantVertices.GetSize());
    EXPECT_EQ(gotVertices.GetComponents(), wantVertices.GetComponents());
    for (u32 c : {0u, 1u, 2u, 5u})
    {
        std::vector<u8> a(gotVertices.GetSize() * sp::GetComponentSize(c)), b(a.size());
        gotVertices.ReadArray(c, a.data(), 0, 0xFFFF);
        wantVertices.ReadArray(c, b.data(), 0, 0xFFFF);
        EXPECT_EQ(a, b) << "component " << c;
    }
    ASSERT_EQ(gotMesh.GetShaderCount(), 3u);
    for (u32 s = 0; s < 3; ++s)
    {
        EXPECT_EQ(gotMesh.GetShader(s).Get()->GetName(), wantMesh.GetShader(s).Get()->GetName());
        const sp::PrimSet& a = *gotMesh.GetPrimSet(s, 1);
        const sp::PrimSet& b = *wantMesh.GetPrimSet(s, 1);
        ASSERT_EQ(a.GetIndexCount(), b.GetIndexCount());
        std::vector<u16> ia(a.GetIndexCount()), ib(b.GetIndexCount());
        a.ReadIndices(0, u32(ia.size()), ia.data());
        b.ReadIndices(0, u32(ib.size()), ib.data());
        EXPECT_EQ(ia, ib);
        EXPECT_EQ(a.GetPrimitiveType(), 3u);
        EXPECT_EQ(a.GetWord(), 2u);
        u16 sa, ca, sb, cb;
        gotVertices.GetRange(a.GetVertexRange(), sa, ca);
        wantVertices.GetRange(b.GetVertexRange(), sb, cb);
        EXPECT_EQ(sa, sb);
        EXPECT_EQ(ca, cb);
    }
    // The two own shaders were read from the file; the shared one was found by name.
    const Shader& skin = *gotMesh.GetShader(0).Get();
    const Shader& wantSkin = *wantMesh.GetShader(0).Get();
    EXPECT_NE(&skin, &wantSkin);
    EXPECT_EQ(gotMesh.GetShader(2), wantMesh.GetShader(2));
    u32 src, dst;
    skin.GetBlend(src, dst);
    EXPECT_EQ(src, 2u);
    EXPECT_EQ(dst, 5u);
    EXPECT_EQ(skin.GetParamFloat(), 0.5f);
    EXPECT_EQ(skin.GetParamInt(), 7);
    EXPECT_EQ(skin.GetParamByte(), 9);
    for (u32 n = 0; n < 6; ++n)
    {
        EXPECT_EQ(skin.GetChannelOp(n), wantSkin.GetChannelOp(n));
        EXPECT_EQ(skin.GetChannelColour(n), wantSkin.GetChannelColour(n));
        EXPECT_EQ(skin.GetChannelColour2(n), wantSkin.GetChannelColour(n));
        EXPECT_EQ(skin.GetChannelAddress(n), wantSkin.GetChannelAddress(n));
        EXPECT_EQ(skin.GetChannelFilter(n), wantSkin.GetChannelFilter(n));
        EXPECT_EQ(skin.GetChannelTexCoord(n), wantSkin.GetChannelTexCoord(n));
        Math::Matrix4f a, b;
        skin.GetChannelMatrix(n, a);
        wantSkin.GetChannelMatrix(n, b);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        skin.GetChannelMatrix2(n, a);
        wantSkin.GetChannelMatrix2(n, b);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        const Inventory::Ref<Texture>& ta = skin.GetChannelTexture(n);
        const Inventory::Ref<Texture>& tb = wantSkin.GetChannelTexture(n);
        ASSERT_EQ(ta.IsValid(), tb.IsValid()) << n;
        if (ta.IsValid())
        {
            EXPECT_STREQ(ta.Get()->GetName(), tb.Get()->GetName());
            EXPECT_NE(ta.Get(), tb.Get());
            EXPECT_EQ(ta.Get()->GetWidth(), tb.Get()->GetWidth());
        }
    }
    // The shaders read before the group are in its list, flagged.
    EXPECT_GE(gotGroup.FindShader(ra::MakeName("skin")), 0);
    EXPECT_EQ(gotGroup.GetShaderFlag(u32(gotGroup.FindShader(ra::MakeName("metal")))), 1);
}

TEST_F(IntermFile, TexturesAreWrittenOnceAndSharedShadersByName)
{
    std::unique_ptr<RenderModel> model(MakeArmModel({}));
    const Bytes file = Save(*model);
    const auto count = [&file](const std::string& id)
    {
        size_t n = 0;
        for (size_t at = file.find(id); at != Bytes::npos; at = file.find(id, at + 1))
            ++n;
        return n;
    };
    // tex_a serves two shaders, tex_glass only the shared one.
    EXPECT_EQ(count("TXTR"), 2u);
    EXPECT_EQ(count("tex_glass"), 0u);
    EXPECT_EQ(count("SHDR"), 2u);
    EXPECT_EQ(count("SSHR"), 1u);
    EXPECT_LT(file.find("TXTR"), file.find("SHDR"));
    EXPECT_LT(file.find("SHDR"), file.find("MSGR"));
}

TEST_F(IntermFile, SkeletonChunkHasTheFixedLayout)
{
    std::unique_ptr<Skeleton> skeleton(MakeArmSkeleton());
    ChunkyWriter writer;
    AnimLoadInterm::SaveSkeleton(*writer, *skeleton);
    Bytes body = Le32(3);
    const char* names[] = {"hand", "root", "arm"};
    const u32 parents[] = {2, 0xFFFFFFFF, 1};
    for (u32 i = 0; i < 3; ++i)
        body += Str(names[i]) + Le32(parents[i]) + Matrix(skeleton->GetBone(i).GetRefTransform());
    EXPECT_EQ(writer.Result(), ChunkyFileHeader() + DataHeader("SKEL", 2, u32(body.size())) + body);
}

TEST_F(IntermFile, MarkerAndCameraChunksHaveTheFixedLayout)
{
    std::unique_ptr<RenderModel> model(MakeArmModel({}, 4, false));
    ChunkyWriter writer;
    MarkerCameraChunks::WriteMarker(*writer, model->GetMarker(0));
    MarkerCameraChunks::WriteMarker(*writer, model->GetMarker(1));
    MarkerCameraChunks::WriteCamera(*writer, model->GetCamera(0));
    const Bytes mark0 = Str("hand") + Matrix(model->GetMarker(0).transform);
    const Bytes mark1 = Str("") + Matrix(model->GetMarker(1).transform);
    const Bytes camera = F32(1) + F32(2) + F32(3) + F32(0) + F32(0.6f) + F32(0) + F32(0.8f) + F32(0.9f) +
                         F32(0.5f) + F32(500.0f) + F32(4) + F32(5) + F32(6);
    EXPECT_EQ(writer.Result(),
              ChunkyFileHeader() + ChunkHeader("DATA", "MARK", 1, u32(mark0.size()), 7) + "muzzle" +
                  Bytes(1, '\0') + mark0 + ChunkHeader("DATA", "MARK", 1, u32(mark1.size()), 5) + "free" +
                  Bytes(1, '\0') + mark1 + ChunkHeader("DATA", "CMRA", 2, u32(camera.size()), 4) + "cam" +
                  Bytes(1, '\0') + camera);
}

TEST_F(IntermFile, AnimationFolderHasTheFixedLayout)
{
    std::unique_ptr<RenderModel> model(MakeArmModel({"walk"}, 1));
    ChunkyWriter writer;
    AnimLoadInterm::Save(*writer, *model, model->GetAnimList()->GetAnimNode(0));
    const AnimInterm& anim = dynamic_cast<const AnimInterm&>(*model->GetAnimList()->GetAnim(0).Get());
    const auto named =
        [](const char* type, const char* id, u32 version, const Bytes& body, const std::string& name)
    {
        return ChunkHeader(type, id, version, u32(body.size()), u32(name.size() + 1)) + name +
               Bytes(1, '\0') + body;
    };
    Bytes data = DataHeader("INFO", 1, 8) + Le32(1) + F32(2.5f);
    const char* names[] = {"hand", "root", "arm"};
    for (u32 b = 0; b < 3; ++b)
        data +=
            named("DATA", "BANM", 1,
                  Le32(1) + F32(0) + Matrix(anim.GetBoneMatrixStream(b)->GetKey(0).value) + Bytes(1, '\1'),
                  names[b]);
    for (u32 c = 0; c < 4; ++c)
    {
        const Anim::ControlTarget& t = anim.GetControlInfo(c);
        const ra::AnimStreamFloat& keys = *anim.GetControlStream(c);
        data += named("DATA", "CONS", 1,
                      Le32(t.type) + Le32(t.channel) + Le32(t.field) + Le32(2) + F32(0) +
                          F32(keys.GetKey(0).value) + F32(1) + F32(keys.GetKey(1).value),
                      ra::GetNameString(anim.GetControlName(c)));
    }
    data += named("DATA", "CMRA", 1,
                  Le32(2) + F32(0) + F32(1) + F32(2) + F32(3) + F32(1) + F32(4) + F32(5) + F32(6) + Le32(2) +
                      F32(0) + F32(0) + F32(0) + F32(0) + F32(1) + F32(1) + F32(0) + F32(0.6f) + F32(0) +
                      F32(0.8f),
                  "cam");
    const Bytes expected =
        ChunkyFileHeader() + named("FOLD", "ANIM", 1, named("FOLD", "DATA", 1, data, "walk"), "walk");
    EXPECT_EQ(writer.Result(), expected);
}

TEST_F(IntermFile, EveryCutOfASavedFileIsRefused)
{
    std::unique_ptr<RenderModel> model(MakeArmModel({"walk"}, 2));
    const Bytes file = Save(*model);
    ExpectEveryCutRefused<CodedException>(file, [](const Bytes& bytes) { return Read(bytes) != nullptr; });
}

TEST_F(IntermFile, AModelFolderCutShortFailsTheLoad)
{
    // A save that stopped part way leaves the model folder's size as its header was first written
    // (0), with what it wrote after the folder.
    std::unique_ptr<RenderModel> model(MakeArmModel({"walk"}));
    Bytes file = Save(*model);
    const std::string id = "VSGM";
    const size_t at = std::string(file.begin(), file.end()).find(id);
    ASSERT_NE(at, std::string::npos);
    std::fill_n(file.begin() + std::ptrdiff_t(at + 8), 4, 0);
    try
    {
        Read(file);
        ADD_FAILURE() << "a model folder cut short was read";
    }
    catch (const std::exception& e)
    {
        EXPECT_NE(std::string(e.what()).find("the model folder ends"), std::string::npos) << e.what();
    }
}

TEST_F(IntermFile, AnimationBeforeTheSkeletonFailsTheLoad)
{
    std::unique_ptr<RenderModel> model(MakeArmModel({"walk"}));
    ChannelCapture channel('ANIM');
    // Animation keys only: the usual input of a merge.
    EXPECT_EQ(Read(Save(*model, false, true)), nullptr);
    EXPECT_TRUE(channel.Contains("arm_model: Animation 'walk' - in a model without a valid skeleton!"));
}

TEST_F(IntermFile, MergeAppendsOnlyTheFirstAnimation)
{
    std::unique_ptr<RenderModel> source(MakeArmModel({"run", "jump", "idle"}));
    const Bytes file = Save(*source, false, true);
    std::unique_ptr<RenderModel> target(MakeArmModel({"walk"}));
    ChunkyReader reader(file);
    RenderModelLoadInterm::ReadAnims(reader.Open(), *target);
    ASSERT_EQ(target->GetAnimList()->GetAnimCount(), 2u);
    EXPECT_EQ(target->GetAnimList()->GetAnim(1).Get()->GetName(), ra::MakeName("run"));
    // A file without animations changes nothing.
    ChunkyReader empty(Save(*source, true, false));
    RenderModelLoadInterm::ReadAnims(empty.Open(), *target);
    EXPECT_EQ(target->GetAnimList()->GetAnimCount(), 2u);
}

TEST_F(IntermFile, MergeIntoAModelWithoutSkeletonIsReported)
{
    std::unique_ptr<RenderModel> source(MakeArmModel({"run"}));
    MemorySource* files = new MemorySource("/mem/interm/");
    files->Put("run.sgm", Save(*source, false, true));
    ASSERT_TRUE(FilePath::AddAlias("merge", "base", 0, files));
    RenderModel bare;
    bare.SetAnimList(new AnimListGeneric(bare));
    DebugOutputCapture output;
    EXPECT_FALSE(RenderModelLoadInterm::LoadAnims(bare, "merge:run.sgm"));
    EXPECT_TRUE(
        output.Contains("RENDER ANIM -- merge:run.sgm: Trying to load bone stream, but render model doesn't "
                        "have a skeleton.  Make sure"));
    EXPECT_FALSE(RenderModelLoadInterm::LoadAnims(bare, "merge:missing.sgm"));
    EXPECT_TRUE(output.Contains("RENDER ANIM -- merge:missing.sgm: Unable to open file!"));
    EXPECT_EQ(bare.GetAnimList()->GetAnimCount(), 0u);
    FilePath::RemoveAlias("merge", "base");
}

TEST_F(IntermFile, SavedFileLoadsByNameUnderData)
{
    std::unique_ptr<RenderModel> model(MakeArmModel({"walk"}));
    MemorySource* files = new MemorySource("/mem/data/");
    const test::ScopedAlias alias("data", "base", 0, files);
    ASSERT_TRUE(alias.Added());
    EXPECT_TRUE(RenderModelLoadInterm::Save("data:art/arm.sgm", *model, true, true, true));
    ASSERT_TRUE(files->Has("art\\arm.sgm"));
    EXPECT_EQ(files->Get("art\\arm.sgm"), Save(*model));
    Inv::Warehouse::Instance()->PushFrame("loaded");
    // The name without extension is tried as it is, then with ".sgm".
    std::unique_ptr<RenderModel> back(RenderModelLoadInterm::Load("art/arm"));
    Inv::Warehouse::Instance()->PopFrame();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetAnimList()->GetAnimCount(), 1u);
    const std::vector<std::string> opened = files->Opened();
    ASSERT_GE(opened.size(), 2u);
    EXPECT_EQ(opened[opened.size() - 1], "art\\arm.sgm");
    DebugOutputCapture output;
    EXPECT_EQ(RenderModelLoadInterm::Load("art/none"), nullptr);
    EXPECT_TRUE(output.Contains("RENDER ANIM -- art/none: Unable to open file!"));
}

TEST_F(IntermFile, TracksWithoutTargetsAreDroppedWithTheirMessages)
{
    std::unique_ptr<RenderModel> source(MakeArmModel({"walk"}));
    const Bytes file = Save(*source, false, true);
    std::unique_ptr<RenderModel> target(new RenderModel);
    target->SetName("other");
    Skeleton* skeleton = new Skeleton(1);
    skeleton->GetBone(0).SetName(ra::MakeName("root"));
    target->SetSkeleton(skeleton);
    target->SetAnimList(new AnimListGeneric(*target));
    ChannelCapture channel('ANIM');
    ChunkyReader reader(file);
    RenderModelLoadInterm::ReadAnims(reader.Open(), *target);
    ASSERT_EQ(target->GetAnimList()->GetAnimCount(), 1u);
    EXPECT_TRUE(channel.Contains("Unable to find bone hand in skeleton, ignoring it!"));
    EXPECT_TRUE(channel.Contains("Could not find camera 'cam' in model 'other' for animation 'walk'"));
    const Anim& anim = *target->GetAnimList()->GetAnim(0).Get();
    EXPECT_EQ(anim.GetCameraCount(), 0u);
    EXPECT_NE(anim.GetBonePositionStream(0), nullptr);
}

// Files whose numbers contradict their chunks or each other, each refused with its reason.
TEST_F(IntermFile, InconsistentDataIsRefused)
{
    const auto skel = [](const Bytes& bones, u32 count)
    { return DataHeader("SKEL", 2, u32(bones.size() + 4)) + Le32(count) + bones; };
    const auto bone = [](const char* name, u32 parent)
    { return Str(name) + Le32(parent) + Matrix(Math::Matrix43f::Identity()); };
    const auto file = [](const Bytes& children)
    { return ChunkyFileHeader() + ChunkHeader("FOLD", "VSGM", 1, u32(children.size()), 0) + children; };
    const auto anim = [](const Bytes& info, const Bytes& rest)
    {
        const Bytes data = DataHeader("INFO", 1, u32(info.size())) + info + rest;
        const Bytes folder =
            ChunkHeader("FOLD", "DATA", 1, u32(data.size()), 2) + "a" + Bytes(1, '\0') + data;
        return ChunkHeader("FOLD", "ANIM", 1, u32(folder.size()), 2) + "a" + Bytes(1, '\0') + folder;
    };
    const auto banm = [](const char* name, u32 keys, u32 declared)
    {
        Bytes body = Le32(declared);
        for (u32 k = 0; k < keys; ++k)
            body += F32(f32(k) / 4) + Matrix(Math::Matrix43f::Identity());
        body += Bytes(1, '\1');
        return ChunkHeader("DATA", "BANM", 1, u32(body.size()), u32(std::strlen(name) + 1)) + name +
               Bytes(1, '\0') + body;
    };
    const auto named =
        [](const char* type, const char* id, u32 version, const Bytes& body, const std::string& name)
    {
        return ChunkHeader(type, id, version, u32(body.size()), u32(name.size() + 1)) + name +
               Bytes(1, '\0') + body;
    };
    const Bytes groupVolume = EmptyMeshGroup().substr(20 + 20 + 4);
    // One owned mesh "m" of vertexCount positions and one triangle list, its entry naming xref.
    const auto meshGroup = [&](u32 vertexCount, const std::vector<u16>& indices, u16 rangeStart,
                               u16 rangeCount, const char* xref)
    {
        Bytes data = Le32(0) + Bytes(1, '\1') + Le32(1) + Le32(0) + Le32(0) + Le32(vertexCount) + Le32(1) +
                     Bytes(size_t(std::min(vertexCount, 8u)) * 12, '\0') + Le32(1) + Str("s") +
                     Le32(u32(indices.size()));
        for (u16 i : indices)
            data += Bytes{char(i & 0xFF), char(i >> 8)};
        data += Bytes{char(rangeStart), 0, char(rangeCount), 0};
        const Bytes mesh =
            named("FOLD", "MSLC", 1, DataHeader("DATA", 2, u32(data.size())) + data + groupVolume, "m");
        const Bytes entries = Le32(1) + Str("m") + Str(xref) + Le32(0xFFFFFFFF);
        return ChunkHeader("FOLD", "MSGR", 1, u32(mesh.size() + 20 + entries.size() + groupVolume.size()),
                           0) +
               mesh + DataHeader("DATA", 1, u32(entries.size())) + entries + groupVolume;
    };
    const auto shaderChannel = [&](u32 channel)
    {
        const Bytes info = Le32(1) + Le32(0) + F32(0) + Le32(0) + Bytes(1, '\0');
        const Bytes chan =
            Le32(channel) + Le32(0) + Le32(0) + Str("") + Le32(0) + Le32(0) + Le32(0) + Bytes(128, '\0');
        return named("FOLD", "SHDR", 1,
                     DataHeader("INFO", 1, u32(info.size())) + info +
                         DataHeader("CHAN", 3, u32(chan.size())) + chan,
                     "s");
    };
    const Bytes twoBones = skel(bone("a", 0xFFFFFFFF) + bone("b", 0), 2) + EmptyMeshGroup();
    struct Case
    {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {"parent past the skeleton", file(skel(bone("a", 5), 1)),
         "has the parent 5 in a skeleton of 1 bones"},
        {"bone its own parent", file(skel(bone("a", 0), 1)), "has the parent 0"},
        {"parents in a cycle", file(skel(bone("a", 1) + bone("b", 0), 2)), "is its own ancestor"},
        {"unnamed bone", file(skel(bone("", 0xFFFFFFFF), 1)), "has no name"},
        {"bone count past the chunk", file(skel(bone("a", 0xFFFFFFFF), 1000)), "Invalid element count"},
        {"no frames", file(twoBones + anim(Le32(0) + F32(1.0f), "")), "cannot be played"},
        {"no duration", file(twoBones + anim(Le32(3) + F32(0.0f), "")), "cannot be played"},
        {"key count past the chunk", file(twoBones + anim(Le32(3) + F32(1.0f), banm("a", 1, 9))),
         "Read past the Chunk end!"},
        {"key streams of different lengths",
         file(twoBones + anim(Le32(3) + F32(1.0f), banm("a", 2, 2) + banm("b", 3, 3))),
         "has 3 keys where the others have 2"},
        {"flagged bone without keys", file(twoBones + anim(Le32(3) + F32(1.0f), banm("a", 0, 0))),
         "is animated but has no keys"},
        {"more vertices than a vertex set holds", file(meshGroup(70000, {0, 1, 2}, 0, 3, "")),
         "has 70000 vertices, more than a vertex set holds (65535)"},
        {"index past the vertices", file(meshGroup(3, {0, 1, 9}, 0, 3, "")), "index 9 passes its 3 vertices"},
        {"range past the vertices", file(meshGroup(3, {0, 1, 2}, 2, 5, "")),
         "the vertex range 2+5 passes its 3"},
        {"indices that make no triangles", file(meshGroup(3, {0, 1}, 0, 3, "")),
         "2 indices do not make triangles"},
        {"external model climbing out of its root",
         file(meshGroup(3, {0, 1, 2}, 0, 3, "art/../../../etc/passwd")), "Refusing the external model name"},
        {"shader channel past six", file(shaderChannel(7)), "Shader 's' has no channel 7!"},
    };
    for (const Case& c : cases)
    {
        try
        {
            EXPECT_EQ(Read(c.bytes), nullptr) << c.what;
            ADD_FAILURE() << c.what << ": no error";
        }
        catch (const CodedException& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST_F(IntermFile, ShaderTracksOfTheSeventhChannelAreRefusedAsTheGenericReaderDoes)
{
    // A pose animates channels 0 to 5; channel 6 has no place in it.
    std::unique_ptr<RenderModel> model(MakeArmModel({"walk"}));
    Anim& anim = *model->GetAnimList()->GetAnim(0).Get();
    ASSERT_EQ(anim.GetControlInfo(3).type, u32(Anim::Control_Shader));
    anim.GetControlInfo(3).channel = 6;
    const Bytes file = Save(*model);
    try
    {
        Read(file);
        ADD_FAILURE() << "read";
    }
    catch (const CodedException& e)
    {
        EXPECT_NE(std::string(e.what()).find("shader 'skin' has no channel 6!"), std::string::npos)
            << e.what();
    }
}

TEST_F(IntermFile, VersionOneCameraKeepsTheDefaultTarget)
{
    const Bytes body =
        F32(1) + F32(2) + F32(3) + F32(0) + F32(0) + F32(0) + F32(1) + F32(1) + F32(2) + F32(3);
    ChunkyReader reader(ChunkyFileHeader() + NamedData("CMRA", 1, body, "cam"));
    RenderModel model;
    MarkerCameraChunks::ReadCamera(reader.Open(), model);
    ASSERT_EQ(model.GetCameraCount(), 1u);
    EXPECT_EQ(model.GetCamera(0).position.z, 3.0f);
    EXPECT_EQ(model.GetCamera(0).farPlane, 3.0f);
    EXPECT_EQ(model.GetCamera(0).second.x, 0.0f);
    EXPECT_EQ(model.GetCamera(0).name, ra::MakeName("cam"));
    ChunkyReader newer(ChunkyFileHeader() + NamedData("CMRA", 3, body, "cam"));
    EXPECT_THROW(MarkerCameraChunks::ReadCamera(newer.Open(), model), CodedException);
}

TEST_F(IntermFile, CamerasWithoutAViewAreRefused)
{
    const Bytes pose = F32(1) + F32(2) + F32(3) + F32(0) + F32(0) + F32(0) + F32(1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* what;
        float fov, nearPlane, farPlane;
    } cases[] = {
        {"far plane at zero", 1, 1, 0},
        {"near plane behind", 1, -1, 10},
        {"field of view not a number", nan, 1, 10},
        {"far plane not a number", 1, 1, nan},
        {"field of view at zero", 0, 1, 10},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Bytes body = pose + F32(c.fov) + F32(c.nearPlane) + F32(c.farPlane);
        ChunkyReader reader(ChunkyFileHeader() + NamedData("CMRA", 1, body, "cam"));
        RenderModel model;
        EXPECT_THROW(MarkerCameraChunks::ReadCamera(reader.Open(), model), CodedException);
        EXPECT_EQ(model.GetCameraCount(), 0u);
    }
}

// One rule in every reader and writer: markers, cameras and meshes have names, of at most 259
// characters, which fit every reader's name buffer.
TEST_F(IntermFile, NamesAreRequiredAndHeldWithinTheNameBuffersBothWays)
{
    const Bytes camera = F32(1) + F32(2) + F32(3) + F32(0) + F32(0) + F32(0) + F32(1) + F32(1) + F32(2) +
                         F32(3) + F32(0) + F32(0) + F32(0);
    const Bytes marker = Str("") + Bytes(48, '\0');
    const std::string longest(259, 'n'), tooLong(260, 'n');
    const struct
    {
        const char* what;
        Bytes chunk;
        bool reads;
    } cases[] = {
        {"camera without a name", DataHeader("CMRA", 2, u32(camera.size())) + camera, false},
        {"camera of 259 characters", NamedData("CMRA", 2, camera, longest), true},
        {"camera of 260 characters", NamedData("CMRA", 2, camera, tooLong), false},
        {"marker without a name", DataHeader("MARK", 1, u32(marker.size())) + marker, false},
        {"marker of 259 characters", NamedData("MARK", 1, marker, longest), true},
        {"marker of 260 characters", NamedData("MARK", 1, marker, tooLong), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ChunkyReader reader(ChunkyFileHeader() + c.chunk);
        RenderModel model;
        if (c.chunk.find("CMRA") != std::string::npos)
        {
            if (c.reads)
                EXPECT_NO_THROW(MarkerCameraChunks::ReadCamera(reader.Open(), model));
            else
                EXPECT_THROW(MarkerCameraChunks::ReadCamera(reader.Open(), model), CodedException);
        }
        else if (c.reads)
            EXPECT_NO_THROW(MarkerCameraChunks::ReadMarker(reader.Open(), model));
        else
            EXPECT_THROW(MarkerCameraChunks::ReadMarker(reader.Open(), model), CodedException);
    }

    // The writers refuse what the readers refuse.
    const auto writes = [](const std::function<void(Chunky&)>& write)
    {
        ChunkyWriter writer;
        try
        {
            write(*writer);
            return true;
        }
        catch (const CodedException&)
        {
            return false;
        }
    };
    RenderModel::Camera cam;
    cam.fov = 1.0f;
    cam.nearPlane = 1.0f;
    cam.farPlane = 10.0f;
    EXPECT_FALSE(writes([&](Chunky& chunky) { MarkerCameraChunks::WriteCamera(chunky, cam); }));
    cam.name = ra::MakeName(tooLong.c_str());
    EXPECT_FALSE(writes([&](Chunky& chunky) { MarkerCameraChunks::WriteCamera(chunky, cam); }));
    cam.name = ra::MakeName(longest.c_str());
    EXPECT_TRUE(writes([&](Chunky& chunky) { MarkerCameraChunks::WriteCamera(chunky, cam); }));
    RenderModel::Marker mark;
    EXPECT_FALSE(writes([&](Chunky& chunky) { MarkerCameraChunks::WriteMarker(chunky, mark); }));
    mark.name = ra::MakeName(tooLong.c_str());
    EXPECT_FALSE(writes([&](Chunky& chunky) { MarkerCameraChunks::WriteMarker(chunky, mark); }));
    mark.name = ra::MakeName(longest.c_str());
    EXPECT_TRUE(writes([&](Chunky& chunky) { MarkerCameraChunks::WriteMarker(chunky, mark); }));
}

TEST_F(IntermFile, ChunkdumpPrintsEveryChunk)
{
    std::unique_ptr<RenderModel> model(MakeArmModel({"walk"}));
    const test::TempFolder folder;
    folder.Write("arm.sgm", Save(*model));
    const ToolRun run = RunTool(CHUNKDUMP_EXE, {folder.File("arm.sgm")});
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* id : {"VSGM", "TXTR", "IMAG", "SHDR", "CHAN", "SSHR", "SKEL", "MSGR", "MSLC", "BVOL",
                           "MARK", "CMRA", "ANIM", "DATA", "INFO", "BANM", "CONS"})
        EXPECT_NE(run.output.find(id), std::string::npos) << id << "\n" << run.output;
}

// External models and shared shaders are looked up in the parent frame; the frame current before
// is current again afterwards, also at the root, which has no parent.
TEST_F(IntermFile, LookupsInTheParentFrameComeBackToTheSameFrame)
{
    std::unique_ptr<RenderModel> model(MakeArmModel({}));
    Inv::Warehouse& warehouse = *Inv::Warehouse::Instance();
    const char* root = warehouse.GetCurrentFrameName();
    EXPECT_TRUE(XRefLoad::Load("art/other").IsValid());
    EXPECT_EQ(warehouse.GetCurrentFrameName(), root);
    warehouse.PushFrame("level");
    warehouse.PushFrame("unit");
    const char* unit = warehouse.GetCurrentFrameName();
    const Bytes body = Str("glass");
    ChunkyReader reader(ChunkyFileHeader() + ChunkHeader("DATA", "SSHR", 1, u32(body.size()), 6) + "glass" +
                        Bytes(1, '\0') + body);
    const Inventory::Ref<Shader> glass = ShaderLoadGeneric::LoadSharedShader(reader.Open());
    EXPECT_EQ(warehouse.GetCurrentFrameName(), unit);
    ASSERT_TRUE(glass.IsValid());
    EXPECT_TRUE(glass.Get()->IsShared());
    EXPECT_TRUE(XRefLoad::Load("art/other").IsValid());
    EXPECT_EQ(warehouse.GetCurrentFrameName(), unit);
    EXPECT_THROW(XRefLoad::Load("..\\outside"), CodedException);
    EXPECT_EQ(warehouse.GetCurrentFrameName(), unit);
    warehouse.PopFrame();
    warehouse.PopFrame();
}

TEST(XRefName, NamesClimbingOutOfTheirRootAreRefused)
{
    for (const char* good : {"art/units/tank", "DATA:art\\tank.sgm", "a..b/c", "..x"})
        EXPECT_TRUE(XRefLoad::IsSafeName(good)) << good;
    for (const char* bad : {"", "../tank", "art/../../tank", "DATA:..\\tank", "/etc/passwd",
                            "\\\\server\\share", "DATA:/abs", "art/.."})
        EXPECT_FALSE(XRefLoad::IsSafeName(bad)) << bad;
    EXPECT_FALSE(XRefLoad::IsSafeName(std::string(300, 'a').c_str()));
}

TEST_F(IntermFile, MeshGroupFolderHasTheFixedLayout)
{
    Inventory::Ref<Shader> shader = MakeShader("s", Inventory::Ref<Texture>(), Inventory::Ref<Texture>());
    Inventory::Ref<ra::Mesh> mesh = MakeMesh("m", {shader}, {"root"}, 3);
    ra::MeshGroup group;
    group.SetMeshCount(1);
    group.SetMeshName(0, ra::MakeName("m"));
    group.SetMesh(0, mesh);
    group.SetBoundVolume(mesh.Get()->GetBoundVolume());
    ChunkyWriter writer;
    MeshLoadGeneric::SaveMeshGroup(*writer, group);

    ChunkyWriter volume;
    WriteBoundVolumeChunk(*volume, mesh.Get()->GetBoundVolume());
    const Bytes bvol = volume.Result().substr(ChunkyFileHeader().size());
    sp::VertexSet& vertices = *mesh.Get()->GetVertexSet(1);
    const auto component = [&vertices](u32 c)
    {
        Bytes bytes(3 * sp::GetComponentSize(c), '\0');
        vertices.ReadArray(c, bytes.data(), 0, 0xFFFF);
        return bytes;
    };
    const Bytes data = Le32(1) + Bytes(1, '\0') + Le32(1) + Le32(0) + Le32(1) + Str("root") + Le32(0) +
                       Le32(3) + Le32(0x27) + component(0) + component(1) + component(2) + component(5) +
                       Le32(1) + Str("s") + Le32(3) + B({0, 0, 1, 0, 2, 0}) + B({0, 0, 3, 0});
    const Bytes mslc = ChunkHeader("FOLD", "MSLC", 1, u32(20 + data.size() + bvol.size()), 2) + "m" +
                       Bytes(1, '\0') + DataHeader("DATA", 2, u32(data.size())) + data + bvol;
    const Bytes entries = Le32(1) + Str("m") + Str("") + Le32(0xFFFFFFFF);
    const Bytes body = mslc + DataHeader("DATA", 1, u32(entries.size())) + entries + bvol;
    EXPECT_EQ(writer.Result(),
              ChunkyFileHeader() + ChunkHeader("FOLD", "MSGR", 1, u32(body.size()), 0) + body);
}

// The built modelinfo as a user runs it: the start-up every program shares installs the model
// loaders, so a model that another refers to by name is found beside it, and run options given on
// the command line or in runoptions.cfg beside the program change what it does.
namespace
{
// arm.sgm, whose mesh "wheel" is the model "art/other", and art/other.sgm beside it.
void WriteArmAndTheModelItRefersTo(const TempFolder& folder)
{
    std::unique_ptr<RenderModel> model(MakeArmModel({}));
    Inventory::Ref<RenderModel> other;
    ASSERT_TRUE(Inventory::Find(other, "art/other"));
    std::filesystem::create_directories(folder.File("art"));
    folder.Write("arm.sgm", IntermBytes(*model));
    folder.Write("art/other.sgm", IntermBytes(*other.Get()));
}
} // namespace

TEST_F(IntermFile, ModelInfoLoadsAReferencedModelFromBesideTheFile)
{
    TempFolder folder;
    ASSERT_NO_FATAL_FAILURE(WriteArmAndTheModelItRefersTo(folder));

    const ToolRun run = RunTool(MODELINFO_EXE, {folder.File("arm.sgm")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("mesh 1 \"wheel\""), std::string::npos) << run.output;
    // Standard output holds what the tool is for; the libraries' lines go to the debug output.
    const ToolStreams out = RunToolApart(MODELINFO_EXE, {folder.File("arm.sgm")});
    EXPECT_EQ(out.out.rfind("model \"", 0), 0u) << out.out;
    EXPECT_EQ(out.out.find("MemoryLib"), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("Driver["), std::string::npos) << out.out;

    // Without the referenced file the model does not load, and the tool says so.
    std::filesystem::remove(folder.File("art/other.sgm"));
    const ToolRun missing = RunTool(MODELINFO_EXE, {folder.File("arm.sgm")});
    EXPECT_EQ(missing.status, 1) << missing.output;
    EXPECT_NE(missing.output.find("Unable to load model 'art/other'"), std::string::npos) << missing.output;
}

TEST_F(IntermFile, ModelInfoReadsRunOptionsFromItsCommandLineAndBesideItself)
{
    TempFolder folder;
    ASSERT_NO_FATAL_FAILURE(WriteArmAndTheModelItRefersTo(folder));
    // The copy of the tool runs from a folder where programs may run.
    const test::ProgramFolder bin;
    ASSERT_FALSE(bin.Path().empty()) << bin.WhyNot();
    const std::string arm = folder.File("arm.sgm");

    // "nomodels": a model referred to by name is first asked of the missing model (not here, so
    // the model itself follows).
    const ToolRun plain = RunTool(MODELINFO_EXE, {arm});
    const ToolRun option = RunTool(MODELINFO_EXE, {arm, "-nomodels"});
    EXPECT_EQ(plain.status, 0) << plain.output;
    EXPECT_EQ(plain.output.find("art/ebps/missingmodel"), std::string::npos) << plain.output;
    EXPECT_EQ(option.status, 0) << option.output;
    EXPECT_NE(option.output.find("Unable to load model 'art/ebps/missingmodel'"), std::string::npos)
        << option.output;

    const std::string copy = bin.File("modelinfo");
    std::filesystem::copy_file(MODELINFO_EXE, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    EXPECT_EQ(RunTool(copy, {arm}).status, 0);
    test::WriteFile(bin.File("runoptions.cfg"), "-nomodels\n");
    const ToolRun configured = RunTool(copy, {arm});
    EXPECT_EQ(configured.status, 0) << configured.output;
    EXPECT_NE(configured.output.find("Unable to load model 'art/ebps/missingmodel'"), std::string::npos)
        << configured.output;
}
