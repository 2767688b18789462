/*
 * Saves models to memory, reads them back and compares the two, and feeds the reader hand-built
 * chunk files that the writer doesn't produce, such as old geometry versions and broken
 * references. The fixture's Write and Read go straight to WriteModel and ReadModel, while
 * ReadInFrame does the same inside an inventory frame so that loaded resources aren't mistaken for
 * those the test built. Refusals come in two forms that the tests keep apart: a null model with a
 * message on a channel, or a thrown exception. The inventory, the loaders and the tools switch are
 * shared by all tests, so the fixture sets the latter two in SetUp and resets them in TearDown.
 * The second half builds legacy mesh folders from small byte helpers, with LegacyGeometry varying
 * the layout by version.
 */
#include "modelfiles/RenderModelLoadGeneric.h"
#include "ModelFileBytes.h"
#include "anim/MeshGroup.h"
#include "anim/ResourceTypes.h"
#include "filesystem/CodedException.h"
#include "filesystem/DriveFolder.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "model/ModelTestSupport.h"
#include "modelfiles/AnimLoadGeneric.h"
#include "modelfiles/ArmModelFiles.h"
#include "modelfiles/MeshLoadGeneric.h"
#include "modelfiles/ModelFileTestSupport.h"
#include "modelfiles/ShaderLoadGeneric.h"
#include "modelfiles/SkeletonLoadGeneric.h"
#include "modelfiles/TextureLoadGeneric.h"
#include "renderer/PrimSet.h"
#include "renderer/VertexSet.h"
#include "support/MathTestSupport.h"
#include "support/ScopedAlias.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

using Math::Vector3f;
using ra::MakeName;
using namespace test;

namespace
{
Inventory::Ref<RenderModel> s_otherModel;

// Models that are not registered "load" as empty models of the name asked for.
RenderModel* LoadEmptyModel(const char* name, bool)
{
    // The new model is handed to the caller as a raw pointer. It has a name but no skeleton, mesh
    // group or animations, which is enough for a reference that only needs a model to exist.
    auto* model = new RenderModel;
    model->SetName(name);
    return model;
}

class RenderModelLoadGenericTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        // The switch is static state, so it is put to a known value here and again in TearDown,
        // whatever a test did with it in between.
        RenderModelLoadGeneric::SetActive(false);
        RenderModelTypeInfo::Loaders loaders;
        // The loader hook answers true on its own account and doesn't ask
        // RenderModelLoadGeneric::IsActive. Models are thus looked up through LoadEmptyModel even
        // while the tools switch is off.
        loaders.isGenericActive = [] { return true; };
        loaders.loadGeneric = LoadEmptyModel;
        RenderModelTypeInfo::Instance().SetLoaders(loaders);
    }
    void TearDown() override
    {
        RenderModelLoadGeneric::SetActive(false);
        // Empty loaders replace the ones from SetUp, so that no later test gets LoadEmptyModel by
        // accident. This comes before the base fixture is torn down.
        RenderModelTypeInfo::Instance().SetLoaders({});
        s_otherModel = Inventory::Ref<RenderModel>();
        ModelTest::TearDown();
    }

    // Builds a small model that can be written and read back: two bones, a mesh group without
    // meshes and an empty animation list. Bone 1, "arm", hangs from bone 0, "root", so the valid
    // bone indices are 0 and 1.
    static std::unique_ptr<RenderModel> MakeModel(const char* name)
    {
        auto model = std::make_unique<RenderModel>();
        model->SetName(name);
        model->SetSkeleton(
            MakeSkeleton({{"root", Bone::InvalidIndex, Vector3f(0, 0, 0)}, {"arm", 0, Vector3f(1, 0, 0)}}));
        auto* group = new ra::MeshGroup;
        // The group has no meshes to take a volume from, so it is given one around a single point.
        BoundVolume bv;
        const Vector3f point(0, 0, 0);
        bv.SetFromPoints(&point, 1);
        group->SetBoundVolume(bv);
        model->SetMeshGroup(group);
        // AddNode appends to this list and doesn't create one, so a model needs it before its
        // first animation is added.
        model->SetAnimList(new AnimListGeneric(*model));
        return model;
    }

    // Makes an animation for the two bones of MakeModel. Only bone 1 gets a position key and a
    // flag, while bone 0 keeps no stream of its own.
    static Inventory::Ref<Anim> MakeAnim(const char* name, float x)
    {
        auto* anim = new Anim;
        anim->SetName(name);
        anim->SetFrameCount(10);
        anim->SetDuration(0.5f);
        anim->SetBoneCount(2);
        auto* positions = new ra::AnimStreamVector3f;
        positions->AddKey(0.0f, Vector3f(x, 0, 0));
        anim->SetBonePositionStream(1, positions);
        anim->SetBoneFlag(1, 1);
        Inventory::Ref<Anim> ref;
        ref.Attach(anim);
        return ref;
    }

    // The node is sized from the model's bones and cameras and from the animation's control
    // streams, so all of these must be in place before the call. A model without a skeleton gives
    // a node for 0 bones. A name marks the node as a reference to the model of that name;
    // WriteModel leaves such nodes out, as the round trip test shows.
    static void AddNode(RenderModel& model, const Inventory::Ref<Anim>& anim, const char* name = nullptr)
    {
        auto* node = new AnimListNode(model.GetSkeleton() ? model.GetSkeleton()->GetBoneCount() : 0,
                                      model.GetCameraCount(), anim.Get()->GetControlStreamCount());
        node->SetAnim(anim);
        if (name)
            node->SetName(name);
        model.GetAnimList()->AddAnimNode(node, false);
    }

    // Writes through WriteModel rather than Save, so a failure reaches the test as an exception
    // instead of a false result and a printed warning.
    static Bytes Write(const RenderModel& model)
    {
        ChunkyWriter writer;
        RenderModelLoadGeneric::WriteModel(*writer, model);
        return writer.Result();
    }

    // Returns null when the reader gives up with a message, and lets its exceptions through. The
    // caller owns the model.
    static std::unique_ptr<RenderModel> Read(const Bytes& file)
    {
        ChunkyReader reader(file);
        return std::unique_ptr<RenderModel>(RenderModelLoadGeneric::ReadModel(reader.Open()));
    }

    // In a frame of its own, so that what the file holds is found before what the test built.
    static std::unique_ptr<RenderModel> ReadInFrame(const Bytes& file)
    {
        // Resources registered from here on belong to the "loaded" frame, which lies over what the
        // test registered before.
        Inv::Warehouse::Instance()->PushFrame("loaded");
        struct Pop
        {
            // A destructor pops the frame, so that it also happens when Read throws, as it does in
            // many tests here. On the normal path the result is made first and the frame popped
            // afterwards, so the returned model outlives its frame.
            ~Pop() { Inv::Warehouse::Instance()->PopFrame(); }
        } pop;
        return Read(file);
    }
};
} // namespace

TEST_F(RenderModelLoadGenericTest, ModelWithoutMeshGroupFailsWithAMessage)
{
    auto model = MakeModel("units\\tank");
    AddNode(*model, MakeAnim("walk", 1.0f));
    ChunkyWriter skeleton;
    SkeletonLoadGeneric::Save(*skeleton, *model->GetSkeleton());
    ChunkyWriter anim;
    AnimLoadGeneric::Save(*anim, *model, model->GetAnimList()->GetAnimNode(0));
    // Each writer puts a file header before its chunk. It is cut off here so that the bare chunks
    // can be nested in a "VSGM" folder, which gets a single header of its own.
    const Bytes skeletonChunk = skeleton.Result().substr(ChunkyFileHeader().size());
    const Bytes animChunk = anim.Result().substr(ChunkyFileHeader().size());
    // The mesh group is missing in both files. The first also holds an animation, which must not
    // change the outcome or hide the message.
    for (const Bytes& children : {skeletonChunk + animChunk, skeletonChunk})
    {
        ChannelCapture channel('ANIM');
        EXPECT_EQ(nullptr, Read(ChunkyFileHeader() + Fold("VSGM", 1, "units\\tank", children)));
        EXPECT_TRUE(channel.Contains("units\\tank: Model without a mesh group!"));
    }
    // Nor is such a model written.
    RenderModel bare;
    bare.SetName("units\\bare");
    AssertCapture asserts;
    // Writing raises one assertion as well as the exception, whereas reading such a file above
    // gives null and a message.
    EXPECT_THROW(Write(bare), Chunky::Exception);
    EXPECT_EQ(1u, asserts.Count());
}

TEST_F(RenderModelLoadGenericTest, AnimationBeforeTheSkeletonFailsWithAMessage)
{
    ChannelCapture channel('ANIM');
    // No "SKEL" chunk comes before the animation, so there are no bones to lay its streams on. The
    // message names the model and the animation, and the result is null rather than an exception.
    const Bytes file =
        ChunkyFileHeader() +
        Fold("VSGM", 1, "units\\tank",
             Fold("ANIM", 2, "walk", Fold("DATA", 3, "walk", Data("INFO", 5, "", Le32(1) + LeF(1)))));
    EXPECT_EQ(nullptr, Read(file));
    EXPECT_TRUE(channel.Contains("units\\tank: Animation 'walk' - in a model without a valid skeleton!"));
}

TEST_F(RenderModelLoadGenericTest, ToolsSwitchKeepsItsValue)
{
    EXPECT_FALSE(RenderModelLoadGeneric::IsActive());
    RenderModelLoadGeneric::SetActive(true);
    EXPECT_TRUE(RenderModelLoadGeneric::IsActive());
    RenderModelLoadGeneric::SetActive(false);
    EXPECT_FALSE(RenderModelLoadGeneric::IsActive());
}

TEST_F(RenderModelLoadGenericTest, ModelFileOpensUnderGenericOrFallsBackToData)
{
    DriveFolder drive;
    drive.MakeFolder("generic/units");
    drive.MakeFolder("data/units");
    const test::ScopedAlias generic("generic", "test", 0,
                                    FilePathHD::Create("c:\\generic", ByteStream::Mode_Both));
    ASSERT_TRUE(generic.Added());
    const test::ScopedAlias data("data", "test", 0, FilePathHD::Create("c:\\data", ByteStream::Mode_Both));
    ASSERT_TRUE(data.Added());
    const auto model = MakeModel("units\\tank");
    // The model is saved under the data folder only, so the generic folder stays empty and the
    // later open can succeed by falling back alone.
    EXPECT_TRUE(RenderModelLoadGeneric::Save("data:units\\tank.sgm", *model));
    // A name that neither folder holds gives an empty stream, not an exception.
    EXPECT_FALSE(RenderModelLoadGeneric::OpenModelFile("generic:units\\nothing"));
    // The name is given without alias and extension; the call finds "units\tank.sgm" under data.
    // Opening the "VSGM" chunk below shows that the stream really starts at a model file.
    ByteStreamPtr stream = RenderModelLoadGeneric::OpenModelFile("units\\tank");
    ASSERT_TRUE(stream);
    ByteStreamAdapter adapter(stream.get());
    Chunky chunky(adapter);
    EXPECT_STREQ("units\\tank", chunky.OpenFolderChunk('VSGM', 1).GetName());
    stream = ByteStreamPtr();
    {
        DebugOutputCapture warnings;
        // No such alias is registered, so nothing can be opened. Save answers false and its
        // warning begins with the full path it was given.
        EXPECT_FALSE(RenderModelLoadGeneric::Save("nowhere:units\\tank.sgm", *model));
        EXPECT_TRUE(warnings.Contains("RENDER ANIM -- nowhere:units\\tank.sgm: "));
    }
}

TEST_F(RenderModelLoadGenericTest, WholeModelRoundTripsAndReferencesResolveToTheOtherModel)
{
    const std::unique_ptr<RenderModel> model = MakeGenericArmModel();
    // The list ends up with three nodes: the own animations "walk" and "idle" at 0 and 1, and at 2
    // the reference to "art/other". The checks below rely on these positions.
    AddNode(*model, MakeArmGenericAnim("walk", 1.0f));
    AddNode(*model, MakeArmGenericAnim("idle", 2.0f));
    // "art/other" (registered by the arm model) has an animation of its own, which the arm model
    // refers to.
    Inventory::Ref<RenderModel> other;
    ASSERT_TRUE(Inventory::Find(other, "art/other"));
    // The other model gets its list only here, because the reference needs a real animation in it
    // to point at.
    other.Get()->SetAnimList(new AnimListGeneric(*other.Get()));
    AddNode(*other.Get(), MakeArmGenericAnim("run", 3.0f));
    AddNode(*model, other.Get()->GetAnimList()->GetAnim(0), "art/other");

    const Bytes file = Write(*model);
    // Textures once each, then the flagged shaders (the shared one by name), skeleton, group,
    // markers, cameras and the model's own animations; the reference belongs to the events file.
    const std::vector<u32> expected = {'TXTR', 'TXTR', 'SHDR', 'SHDR', 'SSHR', 'SKEL', 'MSGR',
                                       'MARK', 'MARK', 'CMRA', 'CMRA', 'ANIM', 'ANIM'};
    // Order matters as well as content: a shader names its textures and the mesh group names its
    // shaders and bones, so what is referred to stands first. Three animations are in the list but
    // only two "ANIM" chunks follow, since the reference is not written.
    EXPECT_EQ(expected, TopLevelIds(file));

    // The frame makes the reader use the textures, shaders and meshes of the file. Without it, a
    // lookup by name could find the originals, and the checks for different objects below would
    // fail.
    const std::unique_ptr<RenderModel> back = ReadInFrame(file);
    ASSERT_NE(nullptr, back);
    EXPECT_STREQ("arm_model", back->GetName());
    ASSERT_EQ(3u, back->GetSkeleton()->GetBoneCount());
    for (u32 i = 0; i < 3; ++i)
    {
        EXPECT_EQ(model->GetSkeleton()->GetBone(i).GetName(), back->GetSkeleton()->GetBone(i).GetName());
        EXPECT_TRUE(Near(model->GetSkeleton()->GetBone(i).GetPosition(),
                         back->GetSkeleton()->GetBone(i).GetPosition()));
    }

    // The skinned mesh was read from the file and bound to the skeleton; the wheel is the other
    // model's; the shaders and their textures are the file's own, the shared one found by name.
    const ra::MeshGroup& group = *back->GetMeshGroup();
    ASSERT_EQ(2u, group.GetMeshCount());
    EXPECT_TRUE(group.IsSkinned());
    EXPECT_EQ(3u, group.GetMeshSkinnedTransformCount(0));
    EXPECT_EQ(1, group.GetMeshBoneIndex(1));
    EXPECT_EQ(MakeName("art/other"), group.GetMeshBoneName(1));
    // The wheel is the same object in both models. The file stores only the names of the model and
    // the mesh, and both resolve to the one already registered.
    EXPECT_EQ(model->GetMeshGroup()->GetMesh(1), group.GetMesh(1));
    const ra::Mesh& body = *group.GetMesh(0).Get();
    const ra::Mesh& wantBody = *model->GetMeshGroup()->GetMesh(0).Get();
    // The body has to be a new object with equal content. Equal content alone would prove nothing
    // if the reader had simply found the original mesh.
    EXPECT_NE(&wantBody, &body);
    EXPECT_EQ(wantBody.GetVertexSet(1)->GetComponents(), body.GetVertexSet(1)->GetComponents());
    // Room for the positions of 6 vertices at 3 floats each. The values are compared exactly,
    // since they are stored as floats and go through no conversion.
    std::vector<f32> a(18), b(18);
    body.GetVertexSet(1)->ReadArray(sp::VC_Position, a.data(), 0, 0xFFFF);
    wantBody.GetVertexSet(1)->ReadArray(sp::VC_Position, b.data(), 0, 0xFFFF);
    EXPECT_EQ(a, b);
    ASSERT_EQ(3u, body.GetShaderCount());
    EXPECT_NE(wantBody.GetShader(0).Get(), body.GetShader(0).Get());
    // Shader 2 is the shared one, written by name only, so here the loaded mesh must hold the very
    // same object, unlike shader 0.
    EXPECT_EQ(wantBody.GetShader(2), body.GetShader(2));
    const Inventory::Ref<Texture>& texture = body.GetShader(0).Get()->GetChannelTexture(0);
    ASSERT_TRUE(texture.IsValid());
    EXPECT_STREQ("tex_a", texture.Get()->GetName());
    EXPECT_NE(wantBody.GetShader(0).Get()->GetChannelTexture(0).Get(), texture.Get());
    // The shaders are the group's by way of its meshes: the own ones flagged, the wheel's not.
    ASSERT_EQ(4u, group.GetShaderCount());
    // A set flag marks a shader the file itself carries. "rubber" comes in with the other model's
    // wheel, so its flag stays 0 and a later save doesn't write it as the model's own.
    EXPECT_EQ(1, group.GetShaderFlag(u32(group.FindShader(MakeName("metal")))));
    EXPECT_EQ(0, group.GetShaderFlag(u32(group.FindShader(MakeName("rubber")))));

    ASSERT_EQ(2u, back->GetOwnMarkerCount());
    EXPECT_EQ(MakeName("muzzle"), back->GetMarker(0).name);
    EXPECT_EQ(2u, back->GetMarker(0).parentIndex);
    // 48 bytes are the twelve floats of the transform, which must come back bit for bit. Bones and
    // camera points are only compared with a tolerance.
    EXPECT_EQ(0, std::memcmp(&model->GetMarker(0).transform, &back->GetMarker(0).transform, 48));
    // A marker may hang from no bone at all, and this has to survive the trip as the invalid index
    // rather than turn into bone 0.
    EXPECT_EQ(Bone::InvalidIndex, back->GetMarker(1).parentIndex);
    ASSERT_EQ(2u, back->GetCameraCount());
    EXPECT_EQ(MakeName("overview"), back->GetCamera(1).name);
    EXPECT_EQ(0.9f, back->GetCamera(1).fov);
    EXPECT_TRUE(Near(Vector3f(4, 5, 6), back->GetCamera(1).second));

    const AnimList& list = *back->GetAnimList();
    // Two, not three: the reference at place 2 was left out of the file.
    ASSERT_EQ(2u, list.GetAnimCount());
    for (u32 i = 0; i < 2; ++i)
    {
        const Anim& want = *model->GetAnimList()->GetAnim(s32(i)).Get();
        const Anim& got = *list.GetAnim(s32(i)).Get();
        EXPECT_EQ(want.GetName(), got.GetName());
        EXPECT_EQ(12, got.GetFrameCount());
        EXPECT_EQ(0.4f, got.GetDuration());
        for (u32 bone = 0; bone < 3; ++bone)
        {
            EXPECT_EQ(want.GetBoneFlag(bone), got.GetBoneFlag(bone));
            ASSERT_NE(nullptr, got.GetBonePositionStream(bone));
            EXPECT_TRUE(Near(want.GetBonePositionStream(bone)->GetKey(1).value,
                             got.GetBonePositionStream(bone)->GetKey(1).value));
            EXPECT_EQ(0.5f, got.GetBoneRotationStream(bone)->GetKey(0).time);
        }
        ASSERT_EQ(1u, got.GetControlStreamCount());
        EXPECT_EQ(0.0f, got.GetControlStream(0)->GetKey(1).value);
        ASSERT_EQ(1u, got.GetCameraCount());
        EXPECT_EQ(want.GetCameraPositionStream(0)->GetKey(0).value.x,
                  got.GetCameraPositionStream(0)->GetKey(0).value.x);
        EXPECT_TRUE(list.GetAnimNode(s32(i)).HasBounds());
        // An animation of the model's own has no node name. If one were set on loading, the next
        // save would take it for a reference and drop it.
        EXPECT_EQ(nullptr, list.GetAnimNode(s32(i)).GetName());
    }

    // A reference stored in the model folder (as older tools wrote them) resolves to the other
    // model's animation and keeps its name, so that a later save refers to it again.
    const Bytes reference = Chunks(
        [&](Chunky& chunky) { AnimLoadGeneric::Save(chunky, *model, model->GetAnimList()->GetAnimNode(2)); });
    // The chunk is appended inside the model's folder, not behind it, so it is read as the third
    // animation.
    const std::unique_ptr<RenderModel> withReference = ReadInFrame(AppendToModelFolder(file, reference));
    ASSERT_NE(nullptr, withReference);
    ASSERT_EQ(3u, withReference->GetAnimList()->GetAnimCount());
    const AnimListNode& node = withReference->GetAnimList()->GetAnimNode(2);
    EXPECT_STREQ("art/other", node.GetName());
    // The node must share the other model's animation object, not hold a copy.
    EXPECT_EQ(other.Get()->GetAnimList()->GetAnim(0).Get(), node.GetAnim().Get());
    // Saving again writes what the model holds of its own (now with the bounds computed on loading);
    // the reference goes to the events file again.
    EXPECT_TRUE(Write(*back) == Write(*withReference));
}

// A texture the writer cannot write fails the model's save, which names it, rather than leaving a
// texture folder the reader refuses.
TEST_F(RenderModelLoadGenericTest, ATextureThatCannotBeWrittenFailsTheSave)
{
    const std::unique_ptr<RenderModel> model = MakeGenericArmModel();
    // A texture with nothing but a name: it can be assigned to a shader, but there is no image in
    // it to write.
    auto* hollow = new Texture;
    hollow->SetName("hollow");
    Inventory::Ref<Texture> broken;
    broken.Attach(hollow);
    const ra::MeshGroup& group = *model->GetMeshGroup();
    u32 flagged = 0;
    // Looks for a shader whose textures the save will write: flagged as the model's own and not
    // shared, since a shared one is written by name only. Validity is tested before the shader is
    // dereferenced. If none fits, the index stops at the count and the assertion below ends the
    // test.
    while (flagged < group.GetShaderCount() &&
           !(group.GetShaderFlag(flagged) && group.GetShader(flagged).IsValid() &&
             !group.GetShader(flagged).Get()->IsShared()))
        ++flagged;
    ASSERT_LT(flagged, group.GetShaderCount());
    group.GetShader(flagged).Get()->SetChannelTexture(0, broken);
    try
    {
        // The exception is caught by hand because its text is checked as well as its type, and
        // reaching the next line means the save went through.
        Write(*model);
        ADD_FAILURE() << "written";
    }
    catch (const Chunky::Exception& e)
    {
        EXPECT_STREQ("Texture 'hollow' could not be written!", e.what());
    }
}

TEST_F(RenderModelLoadGenericTest, EveryCutOfASavedModelIsRefused)
{
    const std::unique_ptr<RenderModel> model = MakeGenericArmModel();
    AddNode(*model, MakeArmGenericAnim("walk", 1.0f));
    const Bytes file = Write(*model);
    AssertCapture asserts;
    // The lambda tells whether a shortened file still gave a model. Each attempt has its own
    // inventory frame, so resources read before the cut don't pile up for the next attempt.
    ExpectEveryCutRefused<CodedException>(file,
                                          [](const Bytes& bytes) { return ReadInFrame(bytes) != nullptr; });
    // A damaged file has to be refused as bad input. An assertion would mean that a broken file
    // reached code which takes its data as already checked.
    EXPECT_EQ(0u, asserts.Count());
}

TEST_F(RenderModelLoadGenericTest, ToolsSwitchReachesTexturesAndShaders)
{
    // One call has to switch all three loaders, on and off again, so callers needn't know about
    // the texture and shader switches.
    RenderModelLoadGeneric::SetActive(true);
    EXPECT_TRUE(TextureLoadGeneric::IsActive());
    EXPECT_TRUE(ShaderLoadGeneric::IsActive());
    RenderModelLoadGeneric::SetActive(false);
    EXPECT_FALSE(TextureLoadGeneric::IsActive());
    EXPECT_FALSE(ShaderLoadGeneric::IsActive());
}

TEST_F(RenderModelLoadGenericTest, CamerasOfBothVersionsAreRead)
{
    // Ten floats make a version 1 camera, the last of them the far plane. Version 2 adds three
    // more for the second point, thirteen in all.
    const Bytes pose = Floats({1, 2, 3, 0, 0, 0, 1, 0.5f, 0.25f, 80});
    auto model = MakeModel("units\\tank");
    const Bytes groupChunk =
        Chunks([&](Chunky& chunky) { MeshLoadGeneric::SaveMeshGroup(chunky, *model->GetMeshGroup()); });
    // The file has no skeleton, so this also shows that a model with a mesh group and cameras
    // loads without one.
    const Bytes file = ChunkyFileHeader() + Fold("VSGM", 1, "units\\tank",
                                                 groupChunk + Data("CMRA", 1, "old", pose) +
                                                     Data("CMRA", 2, "new", pose + Floats({7, 8, 9})));
    const std::unique_ptr<RenderModel> back = Read(file);
    ASSERT_NE(nullptr, back);
    ASSERT_EQ(2u, back->GetCameraCount());
    EXPECT_EQ(80.0f, back->GetCamera(0).farPlane);
    // Version 1 has no second point, so it must come out as zero and not as whatever followed in
    // the file.
    EXPECT_TRUE(Near(Vector3f(0, 0, 0), back->GetCamera(0).second));
    EXPECT_TRUE(Near(Vector3f(7, 8, 9), back->GetCamera(1).second));
    // The version 3 chunk has the same content as the good version 2 one, so the version number
    // alone is what gets it refused.
    EXPECT_THROW(
        Read(ChunkyFileHeader() +
             Fold("VSGM", 1, "units\\tank", groupChunk + Data("CMRA", 3, "new", pose + Floats({7, 8, 9})))),
        CodedException);
}

TEST_F(RenderModelLoadGenericTest, SecondSkeletonOrMeshGroupIsRefused)
{
    auto model = MakeModel("units\\tank");
    const Bytes skeleton =
        Chunks([&](Chunky& chunky) { SkeletonLoadGeneric::Save(chunky, *model->GetSkeleton()); });
    const Bytes group =
        Chunks([&](Chunky& chunky) { MeshLoadGeneric::SaveMeshGroup(chunky, *model->GetMeshGroup()); });
    // The pieces are first read once each. If that didn't work, the exceptions below might have
    // some other cause than the repeated chunk.
    ASSERT_NE(nullptr, Read(ChunkyFileHeader() + Fold("VSGM", 1, "units\\tank", skeleton + group)));
    EXPECT_THROW(Read(ChunkyFileHeader() + Fold("VSGM", 1, "units\\tank", skeleton + group + skeleton)),
                 Chunky::Exception);
    EXPECT_THROW(Read(ChunkyFileHeader() + Fold("VSGM", 1, "units\\tank", skeleton + group + group)),
                 Chunky::Exception);
}

// The mesh group and the skeleton may stand in either order: the entries' bones are checked once
// both are read.
TEST_F(RenderModelLoadGenericTest, AMeshGroupBeforeItsSkeletonIsBoundAndCheckedOnceBothAreRead)
{
    const std::unique_ptr<RenderModel> model = MakeGenericArmModel();
    const Bytes skeleton =
        Chunks([&](Chunky& chunky) { SkeletonLoadGeneric::Save(chunky, *model->GetSkeleton()); });
    const Bytes group =
        Chunks([&](Chunky& chunky) { MeshLoadGeneric::SaveMeshGroup(chunky, *model->GetMeshGroup()); });
    // The group names bone 1 and skinned bones before any skeleton has been read, so the reader
    // has to keep these and bind them afterwards.
    const std::unique_ptr<RenderModel> back =
        ReadInFrame(ChunkyFileHeader() + Fold("VSGM", 1, "arm_model", group + skeleton));
    ASSERT_NE(nullptr, back);
    const ra::MeshGroup& read = *back->GetMeshGroup();
    EXPECT_EQ(back->GetSkeleton(), read.GetSkeleton());
    EXPECT_EQ(3u, read.GetMeshSkinnedTransformCount(0));
    EXPECT_EQ(1, read.GetMeshBoneIndex(1));

    // A bone the skeleton read after the group does not have is refused all the same.
    model->GetMeshGroup()->SetMeshBoneIndex(1, 3);
    const Bytes past =
        Chunks([&](Chunky& chunky) { MeshLoadGeneric::SaveMeshGroup(chunky, *model->GetMeshGroup()); });
    // The same message is expected in both orders, so the check can't depend on the skeleton being
    // there when the group is read.
    for (const Bytes& order : {past + skeleton, skeleton + past})
    {
        try
        {
            ReadInFrame(ChunkyFileHeader() + Fold("VSGM", 1, "arm_model", order));
            ADD_FAILURE() << "read";
        }
        catch (const Chunky::Exception& e)
        {
            EXPECT_NE(std::string(e.what()).find("follows bone 3 of a skeleton of 3 bones!"),
                      std::string::npos)
                << e.what();
        }
    }
}

namespace
{
Bytes Le16(u16 value)
{
    // Low byte first, so 0x0102 becomes 02 01.
    return B({u8(value), u8(value >> 8)});
}

// Builds the bytes of one old "GEOM" folder. The defaults give a geometry that loads, and a test
// changes one field to get the older layout or the fault it wants. The fields aren't checked
// against each other, so they can be set to contradict on purpose.
struct LegacyGeometry
{
    // The reader takes 1 to 5; the value decides which fields are written and is also stored as
    // the chunk's version.
    u32 version = 5;
    u32 vertexCount = 10;
    // One triangle. The largest index, 9, is the last of the 10 vertices, so raising it by one
    // already leaves the set.
    std::vector<u16> indices = {7, 3, 9};
    // Bones "root", "arm", "hand"; this one (when set) is skinned.
    const char* skinnedBone = "arm";
    const char* boneNames[3] = {"root", "arm", "hand"};

    // Positions, normals, the old component 3 where the version stores it, texture coordinates.
    Bytes Data() const
    {
        Bytes body;
        // The lowest detail, stored from version 4 on. Older geometry has none and is read as 0.
        if (version >= 4)
            body += Le32(2);
        // The mask 0x2D has bits 0, 2, 3 and 5 set. Bit 3 is the old component, declared in every
        // version here although its values are only written up to version 4.
        body += Le32(vertexCount) + Le32(0x2D);
        for (u32 v = 0; v < vertexCount; ++v)
            body += Floats({f32(v), 0, 0});
        for (u32 v = 0; v < vertexCount; ++v)
            body += Floats({0, 1, 0});
        if (version <= 4)
            for (u32 v = 0; v < vertexCount; ++v)
                body += Le32(0xDEADBEEF);
        for (u32 v = 0; v < vertexCount; ++v)
            body += Floats({0.1f * f32(v), 0.5f});
        if (version >= 3)
            body += B({1});
        // Two shader groups follow: "skin" with the indices, then "metal" with a count of 0, which
        // tests that a group without triangles is kept.
        body += Le32(2) + Str("skin") + Le32(u32(indices.size()));
        for (u16 i : indices)
            body += Le16(i);
        body += Str("metal") + Le32(0);
        body += Le32(3);
        for (const char* bone : boneNames)
        {
            body += Str(bone) + Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
            // The flag is written as 1 for the one skinned bone and 0 for the others. A null
            // skinnedBone is tested first, since strcmp can't take it, and leaves all three at 0.
            // Version 1 has no such byte.
            if (version >= 2)
                body += B({u8(skinnedBone && std::strcmp(bone, skinnedBone) == 0)});
        }
        // The qualifier is needed because this method hides the free helper of the same name.
        return test::Data("DATA", version, "", body);
    }

    // The geometry's own volume, then one per bone.
    Bytes Folder(const std::string& name) const
    {
        const Bytes volume = Volume({{0, 0, 0}, {9, 1, 1}});
        // The volumes are told apart by place alone: the first is the geometry's, the next three
        // belong to "root", "arm" and "hand". Leaving one out would shift the others.
        return Fold("GEOM", 2, name, Data() + volume + Volume({{0, 0, 0}}) + volume + volume);
    }
};

// Twelve floats of an identity transform, then the bone the node follows. 0xFFFFFFFF stands for no
// bone and is read as -1. Version 1 has four more bytes at the end, which the reader has to step
// over.
Bytes NodeInfo(u32 version, u32 bone)
{
    return Data("INFO", version, "",
                Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}) + Le32(bone) +
                    (version == 1 ? Le32(0) : Bytes()));
}

Bytes MeshFolder(const Bytes& children)
{
    return Fold("MESH", 2, "", children);
}

Bytes GroupFolder(const Bytes& children)
{
    return Fold("GGRP", 1, "", Data("INFO", 1, "", B({0})) + children);
}

// Goes straight to the mesh loader, so no skeleton is involved and bone indices stay as stored.
// The path serves as the name of the source in messages.
std::unique_ptr<ra::MeshGroup> LoadLegacy(const Bytes& folder)
{
    ChunkyReader reader(ChunkyFileHeader() + folder);
    return std::unique_ptr<ra::MeshGroup>(MeshLoadGeneric::LoadMesh(reader.Open(), "art\\old.sgm"));
}

// "units\other" with the mesh "wheel", and the stand-in model with the mesh "box".
void RegisterLegacyModels()
{
    // The mesh "box" of the second model is what a node gets when the mesh it refers to can't be
    // found.
    for (const auto& [modelName, meshName] :
         {std::pair{"units\\other", "wheel"}, std::pair{"art/ebps/missingmodel", "box"}})
    {
        auto* model = new RenderModel;
        model->SetName(modelName);
        auto* group = new ra::MeshGroup;
        const Inventory::Ref<ra::Mesh> mesh = MakeMesh(
            meshName, {MakeShader("rubber", Inventory::Ref<Texture>(), Inventory::Ref<Texture>())}, {}, 3);
        // The count is set first, as the name and the mesh are then stored by index.
        group->SetMeshCount(1);
        group->SetMeshName(0, MakeName(meshName));
        group->SetMesh(0, mesh);
        group->SetBoundVolume(mesh.Get()->GetBoundVolume());
        model->SetMeshGroup(group);
        Inventory::Ref<RenderModel> ref;
        // The local reference ends with each pass, yet the models stay registered, and the tests
        // find them by name later.
        ref.Attach(model);
    }
}
} // namespace

TEST_F(RenderModelLoadGenericTest, LegacyGeometryOfEveryVersionIsRead)
{
    for (u32 version = 1; version <= 5; ++version)
    {
        SCOPED_TRACE(version);
        LegacyGeometry geometry;
        // Only the version changes from pass to pass, so any difference in the result comes from
        // the layout of the chunk.
        geometry.version = version;
        const std::string name = "body" + std::to_string(version);
        const auto group = LoadLegacy(MeshFolder(geometry.Folder(name)));
        ASSERT_NE(nullptr, group);
        ASSERT_EQ(1u, group->GetMeshCount());
        EXPECT_EQ(MakeName(name.c_str()), group->GetMeshName(0));
        const ra::Mesh& mesh = *group->GetMesh(0).Get();
        EXPECT_EQ(version >= 4 ? 2 : 0, mesh.GetMinDetail());
        // Up to version 4 the old component 3 is dropped from the set and its bytes skipped.
        sp::VertexSet& vertices = *mesh.GetVertexSet(ra::Mesh::Poly_High);
        // 0x2D without bit 3 is 0x25: up to version 4 the component is taken out of the set.
        // Version 5 keeps it.
        EXPECT_EQ(version <= 4 ? 0x25u : 0x2Du, u32(vertices.GetComponents().to_ulong()));
        ASSERT_EQ(10u, vertices.GetSize());
        std::vector<f32> uvs(20);
        vertices.ReadArray(sp::VC_UV0, uvs.data(), 0, 0xFFFF);
        // Element 18 is the first coordinate of vertex 9, written as 0.1 * 9. The texture
        // coordinates stand last among the vertex data, so a wrong step over earlier components
        // would show here.
        EXPECT_FLOAT_EQ(0.9f, uvs[18]);
        EXPECT_EQ(0.5f, uvs[19]);
        // Indices 7, 3, 9 use the range from 3 of 7 vertices; the empty group keeps its shader.
        ASSERT_EQ(2u, mesh.GetShaderCount());
        EXPECT_EQ(MakeName("metal"), mesh.GetShader(1).Get()->GetName());
        // No triangles means no primitive set at all, so callers have to allow for null here even
        // though the shader is present.
        EXPECT_EQ(nullptr, mesh.GetPrimSet(1, ra::Mesh::Poly_High));
        const sp::PrimSet& prims = *mesh.GetPrimSet(0, ra::Mesh::Poly_High);
        ASSERT_EQ(3u, prims.GetIndexCount());
        EXPECT_EQ(3u, prims.GetPrimitiveType());
        // The range spans the smallest to the largest index used: 3 to 9 gives start 3 and count 9
        // - 3 + 1 = 7, although only three of those vertices are drawn.
        u16 start = 0, count = 0;
        vertices.GetRange(prims.GetVertexRange(), start, count);
        EXPECT_EQ(3, start);
        EXPECT_EQ(7, count);
        EXPECT_EQ(1u, mesh.GetPolyCount(ra::Mesh::Poly_High));
        // Version 1 stores no skinned flags; later ones skin "arm", the second of three bones.
        ASSERT_EQ(version >= 2 ? 1u : 0u, mesh.GetSkinnedTransformCount());
        if (version >= 2)
        {
            EXPECT_EQ(MakeName("arm"), mesh.GetSkinnedTransformName(0));
            EXPECT_EQ(1u, mesh.GetSkinnedTransformBoneIndex(0));
        }
        EXPECT_TRUE(group->GetBoundVolume().IsValid());
    }
}

// Vertex values are finite numbers in the tools' files too, in mesh groups and in legacy folders.
TEST_F(RenderModelLoadGenericTest, VerticesThatAreNotFiniteNumbersFailTheLoad)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    Bytes group = Write(*MakeGenericArmModel());
    // The arm mesh's third vertex is (2, 2, 1).
    const size_t at = group.find(Floats({2, 2, 1}));
    // The bytes to damage are found by value, so the test must stop here if the arm mesh no longer
    // has this vertex.
    ASSERT_NE(Bytes::npos, at);
    // Four bytes on is the second coordinate, so a check of only the first value wouldn't notice
    // it. The message counts from 0 and calls the third vertex 2.
    group.replace(at + 4, 4, Floats({nan}));
    try
    {
        ReadInFrame(group);
        ADD_FAILURE() << "group read";
    }
    catch (const Chunky::Exception& e)
    {
        EXPECT_NE(std::string(e.what()).find(
                      "': vertex 2 of chunk 'DATA' has a position value that is not a finite number (nan)!"),
                  std::string::npos)
            << e.what();
    }
    Bytes legacy = MeshFolder(LegacyGeometry().Folder("geo"));
    const size_t third = legacy.find(Floats({3, 0, 0}));
    ASSERT_NE(Bytes::npos, third);
    // Vertex 3 of the geometry is (3, 0, 0), and eight bytes on is its third coordinate. Infinity
    // is used here where the group above had a NaN, so both kinds are tried.
    legacy.replace(third + 8, 4, Floats({-std::numeric_limits<f32>::infinity()}));
    try
    {
        LoadLegacy(legacy);
        ADD_FAILURE() << "legacy read";
    }
    catch (const Chunky::Exception& e)
    {
        EXPECT_STREQ(
            "Mesh 'geo': vertex 3 of chunk 'DATA' has a position value that is not a finite number (-inf)!",
            e.what());
    }
}

TEST_F(RenderModelLoadGenericTest, LegacyGroupNodesHoldOwnOrOtherModelsMeshes)
{
    RegisterLegacyModels();
    LegacyGeometry geometry;
    // Three ways a node gets its mesh: its own geometry, a version 1 reference by path with extra
    // fields after the mesh name, and a version 6 reference of two names whose mesh doesn't exist.
    const Bytes nodes =
        Fold("NODE", 1, "", NodeInfo(2, 0xFFFFFFFF) + MeshFolder(geometry.Folder("hull"))) +
        // The oldest references name the model by path: alias and extension are dropped.
        Fold("NODE", 1, "",
             NodeInfo(1, 2) +
                 Data("XREF", 1, "",
                      Str("data:units\\other.sgm") + Str("wheel") + B({1}) + Str("a") + Str("b"))) +
        Fold("NODE", 1, "",
             NodeInfo(2, 0xFFFFFFFF) + Data("XREF", 6, "", Str("units\\other") + Str("nothing")));
    ChannelCapture art('ART');
    // The first group has no volume of its own but does no harm, because the second replaces it.
    // The loose geometry stands outside both groups and is added at the end.
    const auto group = LoadLegacy(MeshFolder(
        GroupFolder(Fold("NODE", 1, "", NodeInfo(2, 0xFFFFFFFF) + MeshFolder(geometry.Folder("gone")))) +
        GroupFolder(nodes + Volume({{-1, -1, -1}, {0, 0, 0}})) + geometry.Folder("loose")));
    ASSERT_NE(nullptr, group);
    // Only the second group survives; the loose geometry is appended to it.
    ASSERT_EQ(4u, group->GetMeshCount());
    const char* names[] = {"hull", "wheel", "box", "loose"};
    const s32 bones[] = {-1, 2, -1, -1};
    for (u32 i = 0; i < 4; ++i)
    {
        EXPECT_EQ(MakeName(names[i]), group->GetMeshName(i));
        EXPECT_EQ(bones[i], group->GetMeshBoneIndex(i));
    }
    Inventory::Ref<RenderModel> other, missing;
    ASSERT_TRUE(Inventory::Find(other, "units\\other"));
    ASSERT_TRUE(Inventory::Find(missing, "art/ebps/missingmodel"));
    EXPECT_EQ(other.Get()->GetMeshGroup()->GetMesh(0), group->GetMesh(1));
    // The path "data:units\other.sgm" has been cut down to the registered name, which is kept with
    // the entry.
    EXPECT_EQ(MakeName("units\\other"), group->GetMeshBoneName(1));
    EXPECT_EQ(missing.Get()->GetMeshGroup()->GetMesh(0), group->GetMesh(2));
    EXPECT_TRUE(
        art.Contains("MODELS -- 'art\\old.sgm': Unable to load XREF Mesh 'nothing' from 'units\\other'!"));
    // The group's volume and the loose mesh's, merged.
    const BoundVolume& bv = group->GetBoundVolume();
    // This point lies only in the group's own volume, from -1 to 0, and the next only in the loose
    // mesh's, from 0 to 9. Both are inside only if the two were merged.
    EXPECT_TRUE(bv.ContainsPoint(Vector3f(-0.5f, -0.5f, -0.5f)));
    EXPECT_TRUE(bv.ContainsPoint(Vector3f(8.5f, 0.5f, 0.5f)));
}

TEST_F(RenderModelLoadGenericTest, LegacyMeshFolderIsBoundToTheSkeletonOnEitherSide)
{
    auto model = MakeModel("units\\tank");
    const Bytes skeleton =
        Chunks([&](Chunky& chunky) { SkeletonLoadGeneric::Save(chunky, *model->GetSkeleton()); });
    // By default "arm" is skinned and "hand" is merely listed. The skeleton here has no "hand", so
    // the passes below also show that a listed bone which isn't skinned may be missing.
    LegacyGeometry geometry;
    for (const bool skeletonFirst : {false, true})
    {
        SCOPED_TRACE(skeletonFirst);
        const Bytes mesh = MeshFolder(geometry.Folder(skeletonFirst ? "late" : "early"));
        const auto back = Read(ChunkyFileHeader() + Fold("VSGM", 1, "units\\tank",
                                                         skeletonFirst ? skeleton + mesh : mesh + skeleton));
        ASSERT_NE(nullptr, back);
        const ra::MeshGroup& group = *back->GetMeshGroup();
        EXPECT_EQ(back->GetSkeleton(), group.GetSkeleton());
        EXPECT_TRUE(group.IsSkinned());
        ASSERT_EQ(1u, group.GetMeshSkinnedTransformCount(0));
    }
    // A skinned bone the skeleton lacks fails the load with the binding's message.
    geometry.skinnedBone = "hand";
    ChannelCapture art('ART');
    EXPECT_EQ(nullptr, Read(ChunkyFileHeader() +
                            Fold("VSGM", 1, "units\\tank", MeshFolder(geometry.Folder("third")) + skeleton)));
    EXPECT_TRUE(art.Contains("Mesh 'third' requires bone 'hand' for skinning, but it is missing!"));
}

TEST_F(RenderModelLoadGenericTest, LegacyDataTheModelCannotHoldFailsTheLoad)
{
    RegisterLegacyModels();
    auto model = MakeModel("units\\tank");
    const Bytes skeleton =
        Chunks([&](Chunky& chunky) { SkeletonLoadGeneric::Save(chunky, *model->GetSkeleton()); });
    LegacyGeometry outside;
    // Ten vertices have indices 0 to 9, so 10 is the first one outside.
    outside.indices = {7, 3, 10};
    LegacyGeometry notTriangles;
    notTriangles.indices = {1, 2};
    LegacyGeometry tooMany;
    // More than 16-bit indices can reach: they end at 65535.
    tooMany.vertexCount = 70000;
    LegacyGeometry newer;
    newer.version = 6;
    // Used in the node cases, so that the mesh itself is in order and the node or the group around
    // it is what fails.
    LegacyGeometry good;
    const struct
    {
        const char* what;
        Bytes children;
    } cases[] = {
        {"an index outside the vertex set", MeshFolder(outside.Folder("a"))},
        {"indices that make no triangles", MeshFolder(notTriangles.Folder("b"))},
        {"more vertices than a set holds", MeshFolder(tooMany.Folder("c"))},
        {"a newer geometry version", MeshFolder(newer.Folder("d"))},
        {"a node without a mesh", MeshFolder(GroupFolder(Fold("NODE", 1, "", NodeInfo(2, 0xFFFFFFFF))))},
        {"a reference without a model name",
         MeshFolder(GroupFolder(
             Fold("NODE", 1, "",
                  NodeInfo(2, 0xFFFFFFFF) + Data("XREF", 3, "", Str("") + Str("wheel") + B({0})))))},
        {"a node following a bone the skeleton lacks",
         skeleton +
             MeshFolder(GroupFolder(Fold("NODE", 1, "", NodeInfo(2, 2) + MeshFolder(good.Folder("e"))) +
                                    Volume({{0, 0, 0}})))},
        {"a node following a bone without a skeleton",
         MeshFolder(GroupFolder(Fold("NODE", 1, "", NodeInfo(2, 0) + MeshFolder(good.Folder("f"))) +
                                Volume({{0, 0, 0}})))},
        {"a group without a volume",
         MeshFolder(
             GroupFolder(Fold("NODE", 1, "", NodeInfo(2, 0xFFFFFFFF) + MeshFolder(good.Folder("g")))))},
    };
    AssertCapture asserts;
    // Each case must throw. A null result isn't enough, since the line after the read is then
    // reached and counts as a failure. The exception also has to carry some text.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        try
        {
            EXPECT_EQ(nullptr, ReadInFrame(ChunkyFileHeader() + Fold("VSGM", 1, "units\\tank", c.children)));
            ADD_FAILURE() << "no error raised";
        }
        catch (const Chunky::Exception& e)
        {
            EXPECT_NE(std::string(), e.what());
        }
    }
    EXPECT_EQ(0u, asserts.Count());
    // A folder without geometry gives no group, and the model fails.
    ChannelCapture channel('ART');
    // This one differs from the table: an unknown chunk is passed over, the folder yields no
    // group, and the load ends with null and a message.
    EXPECT_EQ(nullptr,
              Read(ChunkyFileHeader() + Fold("VSGM", 1, "units\\tank", MeshFolder(Data("NOTE", 1, "", "")))));
    EXPECT_TRUE(channel.Contains("units\\tank: Legacy mesh folder without geometry!"));
}

TEST_F(RenderModelLoadGenericTest, EveryCutOfALegacyModelIsRefused)
{
    // The reference in the second node must resolve in the whole file, so that a cut file is
    // refused for being cut and not for a missing model.
    RegisterLegacyModels();
    auto model = MakeModel("units\\tank");
    const Bytes skeleton =
        Chunks([&](Chunky& chunky) { SkeletonLoadGeneric::Save(chunky, *model->GetSkeleton()); });
    LegacyGeometry geometry;
    geometry.version = 3;
    geometry.vertexCount = 10;
    const Bytes nodes =
        Fold("NODE", 1, "", NodeInfo(2, 1) + MeshFolder(geometry.Folder("hull"))) +
        Fold("NODE", 1, "",
             NodeInfo(1, 0xFFFFFFFF) + Data("XREF", 2, "", Str("units\\other") + Str("wheel") + B({0})));
    // The mesh folder stands before the skeleton, so cuts also fall where the geometry is complete
    // but the bone it follows has not been read yet.
    const Bytes file =
        ChunkyFileHeader() +
        Fold("VSGM", 1, "units\\tank", MeshFolder(GroupFolder(nodes + Volume({{0, 0, 0}}))) + skeleton);
    AssertCapture asserts;
    ExpectEveryCutRefused<CodedException>(file,
                                          [](const Bytes& bytes) { return ReadInFrame(bytes) != nullptr; });
    EXPECT_EQ(0u, asserts.Count());
}

TEST_F(RenderModelLoadGenericTest, TwoMeshesOfOneNameInAFileAreRefused)
{
    // Entries find the file's meshes by name: the second mesh of a name would never be found, and
    // both entries would show the first one's geometry.
    auto model = MakeModel("units\\tank");
    ra::MeshGroup& group = *model->GetMeshGroup();
    // The names differ only in case and still count as the same name. Different arguments make two
    // separate meshes, which the assertion below confirms.
    const Inventory::Ref<ra::Mesh> meshes[2] = {MakeMesh("Cube", {}, {}, 1), MakeMesh("cube", {}, {}, 2)};
    ASSERT_TRUE(meshes[0].IsValid() && meshes[1].IsValid());
    ASSERT_NE(meshes[0].Get(), meshes[1].Get());
    group.SetMeshCount(2);
    for (u32 i = 0; i < 2; ++i)
    {
        group.SetMeshName(i, meshes[i].Get()->GetName());
        group.SetMesh(i, meshes[i]);
        group.SetMeshBoneIndex(i, -1);
    }
    // The writer accepts both meshes, so it is the reader that has to notice the clash.
    const Bytes file = Write(*model);
    try
    {
        ReadInFrame(file);
        ADD_FAILURE() << "read";
    }
    catch (const std::exception& e)
    {
        // The message gives the name in lower case, although the first mesh was made as "Cube".
        EXPECT_STREQ(e.what(), "Two meshes of the file are named 'cube'!");
    }
}
