/*
 * Checks that the final-format animation code writes an exact byte layout, reads it back, and
 * answers bad data with an exception instead of an assertion. Save and Load run that code over
 * files held in memory; the input is either the sample from MakeAnim or bytes put together by
 * hand. Loading can share an animation already held under the same name, so the tests push
 * Warehouse frames or vary names to control what a load can find. One test installs model loaders
 * in a global table, which TearDown clears.
 */
#include "modelfiles/AnimLoadFinal.h"
#include "EventTreeTestSupport.h"
#include "ModelFileBytes.h"
#include "anim/ResourceTypes.h"
#include "core/Warehouse.h"
#include "filesystem/CodedException.h"
#include "model/ModelTestSupport.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <gtest/gtest.h>

using namespace test;

namespace
{
class AnimLoadFinalTest : public ModelTest
{
protected:
    // Loaders a test set go however it ended: later loads would reach them.
    void TearDown() override
    {
        RenderModelTypeInfo::Instance().SetLoaders({});
        ModelTest::TearDown();
    }
    // Two bone tracks (the second without keys), a control track with keys and one without, and a
    // camera track; made in a frame of their own so that readers elsewhere do not share it.
    static Inventory::Ref<Anim> MakeAnim(const char* name)
    {
        // Pushed and popped within this function, so the caller's current frame is the same
        // afterwards.
        Inv::Warehouse::Instance()->PushFrame("source");
        auto* anim = new Anim;
        anim->SetName(name);
        anim->SetFrameCount(12);
        anim->SetDuration(0.75f);
        anim->SetBoneCount(2);
        anim->SetBoneName(0, ra::MakeName("root"));
        anim->SetBoneName(1, ra::MakeName("arm"));
        auto* positions = new ra::AnimStreamVector3f;
        positions->AddKey(0.0f, Math::Vector3f(1, 2, 3));
        positions->AddKey(1.0f, Math::Vector3f(4, 5, 6));
        anim->SetBonePositionStream(0, positions);
        auto* rotations = new ra::AnimStreamQuatf;
        // A unit quaternion, since 0.36 + 0.64 is 1.
        rotations->AddKey(0.5f, Math::Quatf(0, 0.6f, 0, 0.8f));
        anim->SetBoneRotationStream(0, rotations);
        anim->SetBoneFlag(0, 1);
        anim->SetControlStreamCount(2);
        anim->SetControlName(0, ra::MakeName("skin"));
        auto* control = new ra::AnimStreamFloat;
        control->AddKey(0.0f, 0.25f);
        // Written after the track name as type, channel and field, which are 0, 3 and 1 in the
        // hand-built bytes below.
        Anim::ControlTarget target;
        target.type = Anim::Control_Shader;
        target.channel = 3;
        target.field = 1;
        anim->SetControl(0, target, control);
        // This track gets a name but no SetControl call, so its stream stays null and the file
        // holds zeros for its descriptor and key count.
        anim->SetControlName(1, ra::MakeName("body"));
        anim->SetCameraCount(1);
        anim->SetCameraName(0, ra::MakeName("cam"));
        // The camera has positions only; its rotation track is written as a key count of 0.
        auto* cameraPositions = new ra::AnimCameraStreamVector3f;
        cameraPositions->AddKey(0.0f, Math::Vector3f(7, 8, 9));
        anim->SetCameraPositionStream(0, cameraPositions);
        Inventory::Ref<Anim> ref;
        ref.Attach(anim);
        Inv::Warehouse::Instance()->PopFrame();
        return ref;
    }

    // The file of "swing" on an unnamed node, with bounds or without.
    static Bytes SaveSwing(const RenderModel& model, bool bounds)
    {
        const Inventory::Ref<Anim> anim = MakeAnim("swing");
        AnimListNode node(2, 0, 2);
        node.SetAnim(anim);
        if (bounds)
            node.SetBounds(Math::Vector3f(-1, -1, -1), Math::Vector3f(1, 1, 1));
        return Save(model, node);
    }

    static Bytes Save(const RenderModel& model, const AnimListNode& node)
    {
        // The returned bytes include the file header, so expected files start with
        // ChunkyFileHeader().
        ChunkyWriter writer;
        AnimLoadFinal::Save(*writer, model, node);
        return writer.Result();
    }

    static std::unique_ptr<AnimListNode> Load(const Bytes& file, RenderModel& model)
    {
        // The caller owns the raw pointer that Load returns. Null is a regular outcome, for a
        // reference that cannot be used; damaged data throws instead.
        ChunkyReader reader(file);
        return std::unique_ptr<AnimListNode>(AnimLoadFinal::Load(reader.Open(), model));
    }
};
} // namespace

TEST_F(AnimLoadFinalTest, AnimationWritesTheHandBuiltLayoutAndReadsBack)
{
    auto model = MakeEventModel("units/tank", 0);
    const Inventory::Ref<Anim> anim = MakeAnim("swing");
    AnimListNode node(2, 0, 2);
    node.SetAnim(anim);
    node.SetBounds(Math::Vector3f(-1, -1, -1), Math::Vector3f(1, 1, 1));
    const Bytes file = Save(*model, node);
    // Frame count and duration come first, then counted lists of bones, controls and cameras. A
    // bone is its name, counted position keys, counted rotation keys and a flag byte. Each
    // position key is a time and three values, so the two keys of root take eight floats after the
    // count 2.
    const Bytes data = Le32(12) + LeF(0.75f) + Le32(2) +
                       (Str("root") + Le32(2) + Floats({0, 1, 2, 3, 1, 4, 5, 6}) + Le32(1) +
                        Floats({0.5f, 0, 0.6f, 0, 0.8f}) + B({1})) +
                       (Str("arm") + Le32(0) + Le32(0) + B({0})) + Le32(2) +
                       (Str("skin") + Le32(0) + Le32(3) + Le32(1) + Le32(1) + Floats({0, 0.25f})) +
                       (Str("body") + Le32(0) + Le32(0) + Le32(0) + Le32(0)) + Le32(1) +
                       (Str("cam") + Le32(1) + Floats({0, 7, 8, 9}) + Le32(0));
    // The bounds are a chunk of their own after the data, minimum before maximum.
    const Bytes bounds = Data("ANBV", 1, "swing", Floats({-1, -1, -1, 1, 1, 1}));
    EXPECT_EQ(file, ChunkyFileHeader() + Fold("ANIM", 3, "swing", Data("DATA", 2, "swing", data) + bounds));

    // A frame other than the one MakeAnim used, so the load has to build a second animation. The
    // pointer comparison below confirms it.
    Inv::Warehouse::Instance()->PushFrame("reader");
    const auto read = Load(file, *model);
    ASSERT_TRUE(read);
    const Anim& copy = *read->GetAnim().Get();
    EXPECT_NE(&copy, anim.Get());
    EXPECT_EQ(copy.GetFrameCount(), 12);
    EXPECT_EQ(copy.GetDuration(), 0.75f);
    ASSERT_EQ(copy.GetBonePositionStream(0)->GetKeyCount(), 2u);
    EXPECT_EQ(copy.GetBonePositionStream(0)->GetKey(1).value.y, 5.0f);
    // A track with no keys comes back as a null stream, not as an empty one.
    EXPECT_EQ(copy.GetBonePositionStream(1), nullptr);
    EXPECT_EQ(copy.GetBoneFlag(0), 1);
    EXPECT_EQ(copy.GetControlStreamCount(), 2u);
    EXPECT_EQ(copy.GetControlInfo(0).channel, 3u);
    EXPECT_EQ(copy.GetControlStream(1), nullptr);
    EXPECT_STREQ(ra::GetNameString(copy.GetControlName(1)), "body");
    EXPECT_STREQ(ra::GetNameString(copy.GetCameraName(0)), "cam");
    EXPECT_TRUE(read->HasBounds());
    // What was read writes the same bytes.
    EXPECT_EQ(Save(*model, *read), file);
}

TEST_F(AnimLoadFinalTest, ControlTrackWithoutKeysHasZeroedDescriptor)
{
    auto model = MakeEventModel("units/tank", 0);
    // One frame, one second, no bones and one control whose descriptor says 5, 4, 3 but which has
    // no keys; loading must replace those three values with zeros. This version 1 data ends
    // without a camera count, which reads as no cameras. A bone count of 0 is accepted although
    // the model has bones.
    const Bytes data =
        Le32(1) + LeF(1) + Le32(0) + Le32(1) + Str("glow") + Le32(5) + Le32(4) + Le32(3) + Le32(0);
    Inv::Warehouse::Instance()->PushFrame("reader");
    const auto node =
        Load(ChunkyFileHeader() + Fold("ANIM", 3, "glowing", Data("DATA", 1, "glowing", data)), *model);
    ASSERT_TRUE(node);
    const Anim& anim = *node->GetAnim().Get();
    ASSERT_EQ(anim.GetControlStreamCount(), 1u);
    EXPECT_EQ(anim.GetControlInfo(0).type, 0u);
    EXPECT_EQ(anim.GetControlInfo(0).channel, 0u);
    EXPECT_EQ(anim.GetControlInfo(0).field, 0u);
    EXPECT_EQ(anim.GetCameraCount(), 0u);
    // Posing reads the keyless track as its neutral value, not as a broken animation.
    AssertCapture asserts;
    Anim::Hint hint = 0;
    EXPECT_EQ(anim.EvaluateControl(0, 0.5f, true, hint), 0.0f);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(AnimLoadFinalTest, AnimationOfALoadedNameIsSharedAndBoneCountMustMatch)
{
    auto model = MakeEventModel("units/tank", 0);
    const Bytes file = SaveSwing(*model, false);
    // Back in the frame MakeAnim uses: the animation of the loaded node and the one the Inventory
    // finds as "swing" must be the same object.
    Inv::Warehouse::Instance()->PushFrame("source");
    const auto shared = Load(file, *model);
    ASSERT_TRUE(shared);
    Inventory::Ref<Anim> anim;
    ASSERT_TRUE(Inventory::Find(anim, "swing"));
    EXPECT_EQ(shared->GetAnim().Get(), anim.Get());
    Inv::Warehouse::Instance()->PopFrame();
    // Three bone records for a model of two bones: refused with a message, never an assertion.
    Inv::Warehouse::Instance()->PushFrame("reader");
    // The smallest bone record: a name, no position keys, no rotation keys and a clear flag.
    const Bytes bone = Str("b") + Le32(0) + Le32(0) + B({0});
    const Bytes data = Le32(1) + LeF(1) + Le32(3) + bone + bone + bone + Le32(0) + Le32(0);
    AssertCapture asserts;
    try
    {
        Load(ChunkyFileHeader() + Fold("ANIM", 3, "odd", Data("DATA", 2, "odd", data)), *model);
        // Reached only if the load returns, because a refusal jumps to the handler.
        ADD_FAILURE() << "three bone records were accepted";
    }
    catch (const Chunky::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Animation 'odd' has 3 bone records for the 2 bones of model 'units/tank'!");
    }
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(AnimLoadFinalTest, FrameCountPastTheGenericLimitIsRefused)
{
    auto model = MakeEventModel("units/tank", 0);
    Inv::Warehouse::Instance()->PushFrame("reader");
    // The last accepted count, the first refused one, and the largest that fits a signed 32-bit
    // integer.
    for (const u32 frames : {65535u, 65536u, 0x7FFFFFFFu})
    {
        // A name for each count, so no pass can be given the animation of an earlier one.
        const std::string name = "long" + std::to_string(frames);
        const Bytes data = Le32(frames) + LeF(1) + Le32(0) + Le32(0);
        const Bytes file = ChunkyFileHeader() + Fold("ANIM", 3, name, Data("DATA", 1, name, data));
        AssertCapture asserts;
        try
        {
            EXPECT_TRUE(Load(file, *model));
            // The try block may complete only for 65535 and the handler may run only for the
            // others, so together they fix the limit from both sides.
            EXPECT_EQ(frames, 65535u) << "accepted";
        }
        catch (const Chunky::Exception& e)
        {
            EXPECT_NE(frames, 65535u);
            EXPECT_EQ(std::string(e.what()), "Animation '" + name + "' has " + std::to_string(frames) +
                                                 " frames; at most 65535 are allowed!");
        }
        EXPECT_EQ(asserts.Count(), 0u);
    }
}

TEST_F(AnimLoadFinalTest, EveryCutIsRefused)
{
    auto model = MakeEventModel("units/tank", 0);
    // Saved with bounds, so that cuts inside the bounds chunk are tried as well as cuts inside the
    // data.
    const Bytes file = SaveSwing(*model, true);
    Inv::Warehouse::Instance()->PushFrame("reader");
    u32 frame = 0;
    ExpectEveryCutRefused<CodedException>(file,
                                          [&](const Bytes& bytes)
                                          {
                                              // A frame per cut: nothing read before is shared.
                                              Inv::Warehouse::Instance()->PushFrame(
                                                  std::to_string(frame++).c_str());
                                              const bool loaded = Load(bytes, *model) != nullptr;
                                              Inv::Warehouse::Instance()->PopFrame();
                                              return loaded;
                                          });
}

TEST_F(AnimLoadFinalTest, ExternalReferenceMissingInTheOtherModelOrPresentLocallyGivesNoNode)
{
    // The 1 gives this model a local animation, anim0, which the second reference below collides
    // with.
    auto model = MakeEventModel("units/tank", 1);
    RenderModelTypeInfo::Loaders loaders;
    loaders.isGenericActive = [] { return true; };
    // Each model asked for is built with the single animation anim0, so "missing" cannot be found
    // in it. The raw pointer passes to the code that called the loader.
    loaders.loadGeneric = [](const char* name, bool) { return MakeEventModel(name, 1).release(); };
    RenderModelTypeInfo::Instance().SetLoaders(loaders);
    ChannelCapture channels('ANIM');
    // The reference chunk holds the model name and then the animation name. The reading model is a
    // parameter because the outcome depends on what that model already has.
    const auto xref = [&](RenderModel& reader, const char* anim)
    {
        return Load(ChunkyFileHeader() +
                        Fold("ANIM", 3, anim, Data("XREF", 1, "", Str("units/other") + Str(anim))),
                    reader);
    };
    EXPECT_FALSE(xref(*model, "missing"));
    EXPECT_TRUE(channels.Contains("'units/tank': XRef'ed Anim 'missing' in model 'units/other' is missing!"));
    EXPECT_FALSE(xref(*model, "anim0"));
    EXPECT_TRUE(channels.Contains("'units/tank': XRef'ed Anim 'anim0' is already present locally"));
    // This model has no animations of its own, so the reference refused for units/tank now
    // resolves.
    auto bare = MakeEventModel("units/bare", 0);
    const auto node = xref(*bare, "anim0");
    ASSERT_TRUE(node);
    // A node made from a reference carries the name of the model it refers to.
    EXPECT_STREQ(node->GetName(), "units/other");
}
