/*
 * Checks how the generic-format animation code saves and loads nodes, converts older chunk
 * versions, resolves references to other models and treats tracks or data the model cannot take.
 * SetUp builds the model units\tank, whose bones, meshes and camera are matched by name against
 * the tracks in a file. SaveNode and LoadNode run the code over files in memory, and the free
 * helpers nest hand-made chunks in a DATA folder inside an ANIM folder. The loader table and
 * s_xrefModel outlive a test, so TearDown must reset both.
 */
#include "modelfiles/AnimLoadGeneric.h"
#include "ModelFileBytes.h"
#include "anim/MeshGroup.h"
#include "anim/ResourceTypes.h"
#include "model/ModelTestSupport.h"
#include "support/MathTestSupport.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <gtest/gtest.h>

using Math::Quatf;
using Math::Vector3f;
using ra::MakeName;
using namespace test;

namespace
{
// Registered in the Inventory, where references find it by name.
Inventory::Ref<RenderModel> s_xrefModel;

// Any other model "loads" as an empty model of the name asked for.
RenderModel* LoadEmptyModel(const char* name, bool)
{
    // Has no skeleton, meshes or animation list, so a reference into this model cannot find its
    // animation. The caller receives the raw pointer.
    auto* model = new RenderModel;
    model->SetName(name);
    return model;
}

class AnimLoadGenericTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        m_model = MakeModel("units\\tank");
        RenderModelTypeInfo::Loaders loaders;
        // With the generic loader active, a reference to a model that the Inventory does not hold
        // ends in LoadEmptyModel.
        loaders.isGenericActive = [] { return true; };
        loaders.loadGeneric = LoadEmptyModel;
        RenderModelTypeInfo::Instance().SetLoaders(loaders);
    }

    void TearDown() override
    {
        RenderModelTypeInfo::Instance().SetLoaders({});
        // A static reference is not released with the fixture, so it is dropped by hand before the
        // base class tears down.
        s_xrefModel = Inventory::Ref<RenderModel>();
        m_model.reset();
        ModelTest::TearDown();
    }

    // Bones root, arm, hand; camera "overview"; meshes "hull" and "turret".
    static std::unique_ptr<RenderModel> MakeModel(const char* name)
    {
        auto model = std::make_unique<RenderModel>();
        model->SetName(name);
        // The second value is the parent index: arm hangs from root and hand from arm. The order
        // gives the bone indices 0, 1 and 2 that the tests use.
        model->SetSkeleton(MakeSkeleton({{"root", Bone::InvalidIndex, Vector3f(0, 0, 0)},
                                         {"arm", 0, Vector3f(1, 0, 0)},
                                         {"hand", 1, Vector3f(1, 0, 0)}}));
        model->SetCameraCount(1);
        RenderModel::Camera camera;
        camera.name = MakeName("overview");
        model->SetCamera(0, camera);
        model->SetMeshGroup(test::MakeNamedMeshGroup({"hull", "turret"}));
        // The concrete type matters, because a test casts the list back to AnimListGeneric to read
        // its version.
        model->SetAnimList(new AnimListGeneric(*model));
        return model;
    }

    // The track names turret and overview exist in the model from MakeModel, and loading needs
    // that for mesh and camera tracks. The control of type 5 is named after nothing in the model
    // and must still survive.
    static Inventory::Ref<Anim> MakeWalk(const char* name)
    {
        auto* anim = new Anim;
        anim->SetName(name);
        anim->SetFrameCount(30);
        anim->SetDuration(1.0f);
        anim->SetBoneCount(3);
        for (u32 b = 0; b < 3; b += 2) // "arm" keeps no streams
        {
            auto* positions = new ra::AnimStreamVector3f;
            // The bone index is part of the value, so tracks swapped between root and hand would
            // not compare equal.
            positions->AddKey(0.0f, Vector3f(float(b), 1, 2));
            positions->AddKey(1.0f, Vector3f(float(b), 3, 4));
            anim->SetBonePositionStream(b, positions);
            auto* rotations = new ra::AnimStreamQuatf;
            // A unit quaternion, since 0.36 + 0.64 is 1.
            rotations->AddKey(0.5f, Quatf(0, 0, 0.6f, 0.8f));
            anim->SetBoneRotationStream(b, rotations);
            anim->SetBoneFlag(b, 1);
        }
        anim->SetControlStreamCount(2);
        auto* visible = new ra::AnimStreamFloat;
        visible->AddKey(0.0f, 0.0f);
        visible->AddKey(1.0f, 1.0f);
        // Only the type is set: the mesh is identified by the track name, turret.
        Anim::ControlTarget mesh;
        mesh.type = Anim::Control_Mesh;
        anim->SetControlName(0, MakeName("turret"));
        anim->SetControl(0, mesh, visible);
        auto* other = new ra::AnimStreamFloat;
        other->AddKey(0.25f, 7.0f);
        // Three different values, so fields exchanged while saving or loading are noticed.
        Anim::ControlTarget custom;
        custom.type = 5;
        custom.channel = 3;
        custom.field = 4;
        anim->SetControlName(1, MakeName("anything"));
        anim->SetControl(1, custom, other);
        anim->SetCameraCount(1);
        anim->SetCameraName(0, MakeName("overview"));
        auto* cameraPositions = new ra::AnimCameraStreamVector3f;
        cameraPositions->AddKey(0.0f, Vector3f(5, 6, 7));
        anim->SetCameraPositionStream(0, cameraPositions);
        Inventory::Ref<Anim> ref;
        ref.Attach(anim);
        return ref;
    }

    Bytes SaveNode(const AnimListNode& node)
    {
        // Nodes are saved and loaded against the same m_model, so a test that changes this model
        // changes what both calls see.
        ChunkyWriter writer;
        AnimLoadGeneric::Save(*writer, *m_model, node);
        return writer.Result();
    }

    std::unique_ptr<AnimListNode> LoadNode(const Bytes& file)
    {
        // Load returns a pointer that the caller owns. Null means that the file gave no node, as
        // with bounds alone or an animation already present locally; unusable data throws.
        ChunkyReader reader(file);
        return std::unique_ptr<AnimListNode>(AnimLoadGeneric::Load(reader.Open(), *m_model));
    }

    std::unique_ptr<RenderModel> m_model;
};

// Version 5 stores the frame count and duration directly, where older versions store a frame range
// and a rate.
Bytes Info5(u32 frames, float duration)
{
    return Data("INFO", 5, "", Le32(frames) + LeF(duration));
}

// The outer folder is named "walk" whatever it contains. That does no harm, because an animation
// takes its name from the DATA folder and a reference takes it from its own chunk.
Bytes AnimFile(const Bytes& children)
{
    return ChunkyFileHeader() + Fold("ANIM", 2, "walk", children);
}

// Puts valid information of ten frames and one second first, so that a test lists only the tracks
// it is about. Tests of bad or old information build the folder themselves.
Bytes DataFolder(const std::string& name, const Bytes& children)
{
    return Fold("DATA", 3, name, Info5(10, 1.0f) + children);
}

// A key count of 0 with nothing after it is a complete, empty track.
Bytes NoKeys()
{
    return Le32(0);
}

// The list alternates time and value and must have an even length: {0, 0, 1, -1} is written as the
// count 2 and four floats.
Bytes FloatKeys(std::initializer_list<float> timeValuePairs)
{
    return Le32(u32(timeValuePairs.size() / 2)) + Floats(timeValuePairs);
}

// A null stream gives an empty vector, so a missing track can be compared by size like any other.
// It also means that null and zero keys look alike here, which is why one test checks for null
// separately.
template <class Stream> std::vector<typename Stream::Key> KeysOf(const Stream* stream)
{
    std::vector<typename Stream::Key> keys;
    for (u32 k = 0; stream && k < stream->GetKeyCount(); ++k)
        keys.push_back(stream->GetKey(k));
    return keys;
}
} // namespace

TEST_F(AnimLoadGenericTest, AnimationReadsBackWithEveryTrackAndBounds)
{
    // Sized for three bones, one camera and two controls, the counts checked on the loaded node.
    AnimListNode node(3, 1, 2);
    node.SetAnim(MakeWalk("walk"));
    node.SetBounds(Vector3f(-1, -2, -3), Vector3f(1, 2, 3));
    const auto loaded = LoadNode(SaveNode(node));
    ASSERT_NE(nullptr, loaded);
    // Only a reference gives a node a name; one that holds its own animation has none.
    EXPECT_FALSE(loaded->HasName());
    ASSERT_TRUE(loaded->HasBounds());
    EXPECT_TRUE(Near(Vector3f(-1, -2, -3), loaded->GetBoundsMin()));
    EXPECT_TRUE(Near(Vector3f(1, 2, 3), loaded->GetBoundsMax()));
    EXPECT_EQ(3u, loaded->GetBoneMappingCount());
    EXPECT_EQ(1u, loaded->GetCameraMappingCount());
    EXPECT_EQ(2u, loaded->GetNumControlMappings());

    const Anim& expected = *node.GetAnim().Get();
    const Anim& anim = *loaded->GetAnim().Get();
    EXPECT_EQ(MakeName("walk"), anim.GetName());
    EXPECT_EQ(30, anim.GetFrameCount());
    EXPECT_FLOAT_EQ(1.0f, anim.GetDuration());
    ASSERT_EQ(3u, anim.GetBoneCount());
    for (u32 b = 0; b < 3; ++b)
    {
        SCOPED_TRACE(b);
        EXPECT_EQ(expected.GetBoneFlag(b), anim.GetBoneFlag(b));
        const auto wantP = KeysOf(expected.GetBonePositionStream(b));
        const auto gotP = KeysOf(anim.GetBonePositionStream(b));
        // Must stop the test on a mismatch, because the loop below indexes both vectors by the
        // expected size.
        ASSERT_EQ(wantP.size(), gotP.size());
        for (size_t k = 0; k < wantP.size(); ++k)
            EXPECT_TRUE(Near(wantP[k].value, gotP[k].value));
        EXPECT_EQ(KeysOf(expected.GetBoneRotationStream(b)).size(),
                  KeysOf(anim.GetBoneRotationStream(b)).size());
    }
    // Bone arm had no streams, and the comparison above would accept an empty one; loading must
    // give null.
    EXPECT_EQ(nullptr, anim.GetBonePositionStream(1));
    ASSERT_EQ(2u, anim.GetControlStreamCount());
    EXPECT_EQ(MakeName("turret"), anim.GetControlName(0));
    EXPECT_EQ(u32(Anim::Control_Mesh), anim.GetControlInfo(0).type);
    EXPECT_EQ(2u, anim.GetControlStream(0)->GetKeyCount());
    EXPECT_EQ(5u, anim.GetControlInfo(1).type);
    EXPECT_EQ(3u, anim.GetControlInfo(1).channel);
    EXPECT_EQ(4u, anim.GetControlInfo(1).field);
    EXPECT_EQ(0u, anim.GetControlInfo(1).m_index);
    EXPECT_FLOAT_EQ(7.0f, anim.GetControlStream(1)->GetKey(0).value);
    ASSERT_EQ(1u, anim.GetCameraCount());
    EXPECT_TRUE(Near(Vector3f(5, 6, 7), anim.GetCameraPositionStream(0)->GetKey(0).value));
    EXPECT_EQ(nullptr, anim.GetCameraRotationStream(0));
    // The cast relies on MakeModel having installed an AnimListGeneric.
    EXPECT_EQ(3u, static_cast<AnimListGeneric*>(m_model->GetAnimList())->GetVersion());
}

TEST_F(AnimLoadGenericTest, ReferenceToAnotherModelsAnimationSavesAndResolves)
{
    auto other = MakeModel("units\\other");
    // Allocated raw because the list receives the node through AddAnimNode.
    AnimListNode* own = new AnimListNode(3, 1, 2);
    own->SetAnim(MakeWalk("run"));
    other->GetAnimList()->AddAnimNode(own, false);
    // The model has to be held by an Inventory reference, or the load could not find it by name
    // and would go to the loader instead.
    s_xrefModel.Attach(other.release());
    ASSERT_TRUE(s_xrefModel.IsValid());

    AnimListNode node(3, 1, 0);
    node.SetAnim(s_xrefModel.Get()->GetAnimList()->GetAnim(0));
    // The name turns the node into a reference: the file then holds the model name and animation
    // name in place of the tracks.
    node.SetName("units\\other");
    const Bytes file = SaveNode(node);
    EXPECT_EQ(ChunkyFileHeader() +
                  Fold("ANIM", 2, "run", Data("XREF", 3, "", Str("units\\other") + Str("run"))),
              file);

    const auto loaded = LoadNode(file);
    ASSERT_NE(nullptr, loaded);
    EXPECT_STREQ("units\\other", loaded->GetName());
    // The pointers are equal, so the loaded node uses the other model's animation itself and not a
    // copy.
    EXPECT_EQ(s_xrefModel.Get()->GetAnimList()->GetAnim(0).Get(), loaded->GetAnim().Get());
}

TEST_F(AnimLoadGenericTest, ReferenceOutcomes)
{
    // MakeModel adds no animations, so every name looked up in this model is missing.
    auto other = MakeModel("units\\other");
    s_xrefModel.Attach(other.release());
    {
        ChannelCapture channel('ANIM');
        // The referenced model lacks the animation: an empty one stands in.
        const auto missing = LoadNode(AnimFile(Data("XREF", 2, "", Str("units\\other") + Str("jump"))));
        ASSERT_NE(nullptr, missing);
        EXPECT_EQ(MakeName("jump"), missing->GetAnim().Get()->GetName());
        // The empty animation still has a slot for each of the three bones.
        EXPECT_EQ(3u, missing->GetAnim().Get()->GetBoneCount());
        EXPECT_TRUE(
            channel.Contains("'units\\tank': XRef'ed Anim 'jump' in model 'units\\other' is missing!"));
    }
    {
        // Version 1 names the model by path: alias and extension are dropped.
        const auto byPath =
            LoadNode(AnimFile(Data("XREF", 1, "", Str("data:units\\other.sgm") + Str("jump"))));
        ASSERT_NE(nullptr, byPath);
        // The stored path data:units\other.sgm loses its data: prefix and its .sgm ending, which
        // leaves the name the Inventory knows.
        EXPECT_STREQ("units\\other", byPath->GetName());
    }
    {
        // A model found nowhere is loaded as the model type decides, here without an animation list;
        // its missing animation is empty.
        ChannelCapture channel('ANIM');
        // The model from LoadEmptyModel has no animation list at all, and that must count as a
        // missing animation without raising an assertion.
        AssertCapture asserts;
        const auto nowhere = LoadNode(AnimFile(Data("XREF", 3, "", Str("units\\nowhere") + Str("jump"))));
        ASSERT_NE(nullptr, nowhere);
        EXPECT_STREQ("units\\nowhere", nowhere->GetName());
        EXPECT_TRUE(
            channel.Contains("'units\\tank': XRef'ed Anim 'jump' in model 'units\\nowhere' is missing!"));
        EXPECT_EQ(0u, asserts.Count());
    }
    {
        // A name that would leave its alias's root is refused before anything is looked up.
        EXPECT_THROW(LoadNode(AnimFile(Data("XREF", 3, "", Str("..\\outside") + Str("jump")))),
                     Chunky::Exception);
    }
    {
        // The model now owns an animation named walk, so the reference to that name gives no node
        // and a message.
        AnimListNode* own = new AnimListNode(3, 1, 2);
        own->SetAnim(MakeWalk("walk"));
        m_model->GetAnimList()->AddAnimNode(own, false);
        ChannelCapture channel('ANIM');
        EXPECT_EQ(nullptr, LoadNode(AnimFile(Data("XREF", 3, "", Str("units\\other") + Str("walk")))));
        EXPECT_TRUE(
            channel.Contains("'units\\tank': XRef'ed Anim 'walk' is already present locally, resave the "
                             "motion tree!"));
    }
}

TEST_F(AnimLoadGenericTest, OlderInfoVersionsGiveFramesAndDurationFromTheFrameRange)
{
    const Bytes vectors = Floats({1, 1, 1, 2, 2, 2});
    // Both ends of the range belong to it: 10 to 19 is ten frames, and at 30 frames per second
    // they last 10 / 30, a third of a second.
    const Bytes range = Le32(10) + Le32(19) + LeF(30.0f);
    struct Case
    {
        u32 version;
        Bytes content;
    };
    // Version 1 has an extra word in front and another between the two vectors, version 2 only the
    // one between, version 3 neither, and version 4 drops the vectors too. The odd values 99 and
    // 98 would show up in the results if a word were read from the wrong place.
    const Case cases[] = {
        {1, Le32(99) + range + vectors + Le32(98) + vectors},
        {2, range + vectors + Le32(98) + vectors},
        {3, range + vectors + vectors},
        {4, range},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        const auto node = LoadNode(AnimFile(Fold("DATA", 3, "walk", Data("INFO", c.version, "", c.content))));
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(10, node->GetAnim().Get()->GetFrameCount());
        EXPECT_FLOAT_EQ(1.0f / 3.0f, node->GetAnim().Get()->GetDuration());
    }
}

TEST_F(AnimLoadGenericTest, OlderBoneFlagWordAndControlValuesConvert)
{
    // Version 1 stores the flag as a 32-bit word, and 0x80000000 must read as 0, so the conversion
    // is not a plain test for nonzero. Version 2 stores one byte. The chunks come as root, hand,
    // arm, yet hand must end up at index 2, because bones are placed by name.
    const Bytes bones = Data("BANM", 1, "root", NoKeys() + NoKeys() + Le32(0x80000000)) +
                        Data("BANM", 1, "hand", NoKeys() + NoKeys() + Le32(1)) +
                        Data("BANM", 2, "arm", NoKeys() + NoKeys() + B({1}));
    // Both tracks hold the same keys. For this mesh control, version 1 values are raised by one,
    // so 0 and -1 become 1 and 0, while version 2 values stay as stored.
    const Bytes controls = Data("CANM", 1, "hull", Le32(2) + Le32(0) + Le32(0) + FloatKeys({0, 0, 1, -1})) +
                           Data("CANM", 2, "hull", Le32(2) + Le32(0) + Le32(0) + FloatKeys({0, 0, 1, -1}));
    const auto node = LoadNode(AnimFile(DataFolder("walk", bones + controls)));
    ASSERT_NE(nullptr, node);
    const Anim& anim = *node->GetAnim().Get();
    EXPECT_EQ(0, anim.GetBoneFlag(0));
    EXPECT_EQ(1, anim.GetBoneFlag(1));
    EXPECT_EQ(1, anim.GetBoneFlag(2));
    EXPECT_EQ(MakeName("hand"), anim.GetBoneName(2));
    ASSERT_EQ(2u, anim.GetControlStreamCount());
    EXPECT_FLOAT_EQ(1.0f, anim.GetControlStream(0)->GetKey(0).value);
    EXPECT_FLOAT_EQ(0.0f, anim.GetControlStream(0)->GetKey(1).value);
    EXPECT_FLOAT_EQ(0.0f, anim.GetControlStream(1)->GetKey(0).value);
    EXPECT_FLOAT_EQ(-1.0f, anim.GetControlStream(1)->GetKey(1).value);
}

TEST_F(AnimLoadGenericTest, FolderOrderDecidesBoundsAndTheLastAnimation)
{
    // Bounds count only when they follow the animation they belong to. Placed first they are
    // ignored, between two animations they are lost when the second replaces the first, and alone
    // they give no node.
    const Bytes bounds = Data("ANBV", 1, "walk", Floats({-1, -1, -1, 1, 1, 1}));
    const auto early = LoadNode(AnimFile(bounds + DataFolder("walk", "")));
    ASSERT_NE(nullptr, early);
    EXPECT_FALSE(early->HasBounds());
    const auto two = LoadNode(AnimFile(DataFolder("first", "") + bounds + DataFolder("second", "")));
    ASSERT_NE(nullptr, two);
    EXPECT_EQ(MakeName("second"), two->GetAnim().Get()->GetName());
    EXPECT_FALSE(two->HasBounds());
    EXPECT_EQ(nullptr, LoadNode(AnimFile(bounds)));
}

TEST_F(AnimLoadGenericTest, TracksTheModelCannotTakeAreDroppedWithAMessage)
{
    // Control type 2 is looked up among the meshes and type 0 among the shaders. The turret track
    // names an existing mesh but has no keys, so it is dropped as well.
    const Bytes tracks = Data("CANM", 2, "nohull", Le32(2) + Le32(0) + Le32(0) + FloatKeys({0, 1})) +
                         Data("CANM", 2, "noshader", Le32(0) + Le32(1) + Le32(0) + FloatKeys({0, 1})) +
                         Data("CANM", 2, "turret", Le32(2) + Le32(0) + Le32(0) + NoKeys()) +
                         Data("CMRA", 1, "nocamera", NoKeys() + NoKeys());
    ChannelCapture channel('ANIM');
    // The load still succeeds: a track that does not fit costs only that track.
    const auto node = LoadNode(AnimFile(DataFolder("walk", tracks)));
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(0u, node->GetAnim().Get()->GetControlStreamCount());
    EXPECT_EQ(0u, node->GetAnim().Get()->GetCameraCount());
    EXPECT_TRUE(channel.Contains("Could not find mesh 'nohull' in model 'units\\tank' for animation 'walk'"));
    EXPECT_TRUE(
        channel.Contains("Could not find shader 'noshader' in model 'units\\tank' for animation 'walk'"));
    EXPECT_TRUE(
        channel.Contains("Could not find camera 'nocamera' in model 'units\\tank' for animation 'walk'"));
}

TEST_F(AnimLoadGenericTest, DataTheModelCannotHoldFailsTheLoad)
{
    // The range ends before it starts, so the count 10 - 19 + 1 would be negative.
    const Bytes wrapped = Fold("DATA", 3, "walk", Data("INFO", 4, "", Le32(19) + Le32(10) + LeF(30)));
    // The duration is the frame count divided by the rate, which a rate of 0 makes impossible.
    const Bytes noRate = Fold("DATA", 3, "walk", Data("INFO", 4, "", Le32(10) + Le32(19) + LeF(0)));
    struct Case
    {
        const char* what;
        Bytes file;
        u32 code;
    };
    // The codes separate the kinds of failure: content that reads well but cannot be used, a chunk
    // that is bad in itself, and a version that is too new. A count of 70000 keys is refused as
    // such, whereas three announced keys with no data run past the end of the chunk. The range
    // from 0 to 0x7FFFFFFF is 2^31 frames, one more than a signed 32-bit count can hold.
    const Case cases[] = {
        {"unknown bone", AnimFile(DataFolder("walk", Data("BANM", 2, "tail", NoKeys() + NoKeys() + B({1})))),
         Chunky::Code_Resource},
        {"frame range wraps", AnimFile(wrapped), Chunky::Code_Resource},
        {"frame rate 0", AnimFile(noRate), Chunky::Code_Resource},
        {"shader channel past six",
         AnimFile(
             DataFolder("walk", Data("CANM", 2, "hull", Le32(0) + Le32(6) + Le32(0) + FloatKeys({0, 1})))),
         Chunky::Code_Resource},
        {"too many keys",
         AnimFile(DataFolder("walk", Data("CANM", 2, "hull", Le32(2) + Le32(0) + Le32(0) + Le32(70000)))),
         Chunky::Code_BadChunk},
        {"keys past the chunk",
         AnimFile(DataFolder("walk", Data("CANM", 2, "hull", Le32(2) + Le32(0) + Le32(0) + Le32(3)))),
         Chunky::Code_PastChunkEnd},
        {"no frames", AnimFile(Fold("DATA", 3, "walk", Info5(0, 1.0f))), Chunky::Code_Resource},
        {"no duration", AnimFile(Fold("DATA", 3, "walk", Info5(10, 0.0f))), Chunky::Code_Resource},
        {"more frames than the intermediate file allows", AnimFile(Fold("DATA", 3, "walk", Info5(65536, 1.0f))),
         Chunky::Code_Resource},
        {"a frame range of 2^31 frames",
         AnimFile(Fold("DATA", 3, "walk", Data("INFO", 4, "", Le32(0) + Le32(0x7FFFFFFF) + LeF(30)))),
         Chunky::Code_Resource},
        {"unnamed animation", AnimFile(DataFolder("", "")), Chunky::Code_Resource},
        {"newer folder", ChunkyFileHeader() + Fold("ANIM", 3, "walk", DataFolder("walk", "")),
         Chunky::Code_NewerVersion},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        try
        {
            LoadNode(c.file);
            ADD_FAILURE() << "loaded";
        }
        catch (const Chunky::Exception& e)
        {
            // The code is compared and not the text, which is printed only to explain a mismatch.
            EXPECT_EQ(c.code, e.GetCode()) << e.what();
        }
    }
    // Without a skeleton even root, which loads elsewhere, is an unknown bone. This comes last
    // because it changes the model that the cases above depend on.
    m_model->SetSkeleton(nullptr);
    EXPECT_THROW(
        LoadNode(AnimFile(DataFolder("walk", Data("BANM", 2, "root", NoKeys() + NoKeys() + B({1}))))),
        Chunky::Exception);
}

TEST_F(AnimLoadGenericTest, EveryCutIsRefused)
{
    // The node has bone, control and camera tracks as well as bounds, so the cuts fall inside each
    // of these kinds of data.
    AnimListNode node(3, 1, 2);
    node.SetAnim(MakeWalk("walk"));
    node.SetBounds(Vector3f(-1, -2, -3), Vector3f(1, 2, 3));
    ExpectEveryCutRefused<CodedException>(SaveNode(node),
                                          [&](const Bytes& bytes) { return LoadNode(bytes) != nullptr; });
}
