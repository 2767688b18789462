#include "modelfiles/RenderModelLoadGeneric.h"
#include "ModelFileBytes.h"
#include "filesystem/DriveFolder.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "model/MeshGroup.h"
#include "model/ModelTestSupport.h"
#include "modelfiles/AnimLoadGeneric.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <gtest/gtest.h>

using Math::Vector3f;
using ra::MakeName;
using namespace test;

namespace
{
Inventory::Ref<RenderModel> s_otherModel;

class RenderModelLoadGenericTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        RenderModelLoadGeneric::SetActive(false);
    }
    void TearDown() override
    {
        RenderModelLoadGeneric::SetActive(false);
        s_otherModel = Inventory::Ref<RenderModel>();
        ModelTest::TearDown();
    }

    static std::unique_ptr<RenderModel> MakeModel(const char* name)
    {
        auto model = std::make_unique<RenderModel>();
        model->SetName(name);
        model->SetSkeleton(
            MakeSkeleton({{"root", Bone::InvalidIndex, Vector3f(0, 0, 0)}, {"arm", 0, Vector3f(1, 0, 0)}}));
        auto* group = new ra::MeshGroup;
        BoundVolume bv;
        const Vector3f point(0, 0, 0);
        bv.SetFromPoints(&point, 1);
        group->SetBoundVolume(bv);
        model->SetMeshGroup(group);
        model->SetAnimList(new AnimListGeneric(*model));
        return model;
    }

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

    static void AddNode(RenderModel& model, const Inventory::Ref<Anim>& anim, const char* name = nullptr)
    {
        auto* node = new AnimListNode(2, 0, 0);
        node->SetAnim(anim);
        if (name)
            node->SetName(name);
        model.GetAnimList()->AddAnimNode(node, false);
    }

    static Bytes Write(const RenderModel& model)
    {
        ChunkyWriter writer;
        RenderModelLoadGeneric::WriteModel(*writer, model);
        return writer.Result();
    }

    static std::unique_ptr<RenderModel> Read(const Bytes& file)
    {
        ChunkyReader reader(file);
        return std::unique_ptr<RenderModel>(RenderModelLoadGeneric::ReadModel(reader.Open()));
    }
};
} // namespace

TEST_F(RenderModelLoadGenericTest, ModelFolderHoldsSkeletonThenOwnAnimations)
{
    auto other = MakeModel("units\\other");
    AddNode(*other, MakeAnim("run", 9.0f));
    s_otherModel.Attach(other.release());

    auto model = MakeModel("units\\tank");
    AddNode(*model, MakeAnim("walk", 1.0f));
    AddNode(*model, MakeAnim("idle", 2.0f));
    const Bytes file = Write(*model);
    // A named node refers to another model's animation: the events file carries it, not this one.
    AddNode(*model, s_otherModel.Get()->GetAnimList()->GetAnim(0), "units\\other");
    EXPECT_EQ(file, Write(*model));

    ChunkyReader reader(file);
    Chunky& chunky = reader.Open();
    EXPECT_STREQ("units\\tank", chunky.OpenFolderChunk('VSGM', 1).GetName());
    const u32 expected[] = {'SKEL', 'ANIM', 'ANIM'};
    for (u32 id : expected)
    {
        Chunky::ChunkInfo info;
        ASSERT_TRUE(chunky.PeekNextChunk(info));
        EXPECT_EQ(id, info.GetID());
        chunky.OpenFolderChunk(info.GetID(), info.GetVersion());
        chunky.PopChunk();
    }
    Chunky::ChunkInfo none;
    EXPECT_FALSE(chunky.PeekNextChunk(none));
}

TEST_F(RenderModelLoadGenericTest, ModelWithoutMeshGroupFailsWithAMessage)
{
    auto model = MakeModel("units\\tank");
    AddNode(*model, MakeAnim("walk", 1.0f));
    const Bytes withAnim = Write(*model);
    model->GetAnimList()->Clear();
    const Bytes skeletonOnly = Write(*model);
    for (const Bytes& file : {withAnim, skeletonOnly})
    {
        ChannelCapture channel('ANIM');
        EXPECT_EQ(nullptr, Read(file));
        EXPECT_TRUE(channel.Contains("units\\tank: Model without a mesh group!"));
    }
}

TEST_F(RenderModelLoadGenericTest, AnimationBeforeTheSkeletonFailsWithAMessage)
{
    ChannelCapture channel('ANIM');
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
    ASSERT_TRUE(
        FilePath::AddAlias("generic", "test", 0, FilePathHD::Create("c:\\generic", ByteStream::Mode_Both)));
    ASSERT_TRUE(FilePath::AddAlias("data", "test", 0, FilePathHD::Create("c:\\data", ByteStream::Mode_Both)));
    const auto model = MakeModel("units\\tank");
    EXPECT_TRUE(RenderModelLoadGeneric::Save("data:units\\tank.sgm", *model));
    EXPECT_FALSE(RenderModelLoadGeneric::OpenModelFile("generic:units\\nothing"));
    ByteStreamPtr stream = RenderModelLoadGeneric::OpenModelFile("units\\tank");
    ASSERT_TRUE(stream);
    ByteStreamAdapter adapter(stream.get());
    Chunky chunky(adapter);
    EXPECT_STREQ("units\\tank", chunky.OpenFolderChunk('VSGM', 1).GetName());
    stream = ByteStreamPtr();
    {
        DebugOutputCapture warnings;
        EXPECT_FALSE(RenderModelLoadGeneric::Save("nowhere:units\\tank.sgm", *model));
        EXPECT_TRUE(warnings.Contains("RENDER ANIM -- nowhere:units\\tank.sgm: "));
    }
    FilePath::RemoveAlias("generic", "test");
    FilePath::RemoveAlias("data", "test");
}
