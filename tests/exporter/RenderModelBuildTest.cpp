// The render model from the scanned lists: the order of its steps and what a failing step leaves.
#include "ExporterTestSupport.h"
#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "exporter/DODOvozud.h"
#include "model/Skeleton.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Tests put nodes into the host scene, set m_options where needed and call Build(), which runs the
// scan and the model build in the order an export needs.
class RenderModelBuildTest : public test::ExporterTest
{
protected:
    void TearDown() override
    {
        // The exporter is a member and outlives TearDown, so the entries it holds for the scene
        // are dropped before the base fixture takes its own state down.
        m_exporter.m_MeshNodes.clear();
        m_exporter.m_Materials.clear();
        test::ExporterTest::TearDown();
    }
    INode* Box(const char* name) { return MakeNode(test::MakeBox({1, 2, 4, 8, 16, 32}), name); }
    INode* Bone(const char* name)
    {
        return m_ip.CreateObjectNode(m_ip.Create<HelperObject>(ClassIDs::Bone, "Bone"), name);
    }
    std::unique_ptr<RenderModel> Build()
    {
        m_options.modelName = "tank";
        // The scan has to come first, because BuildRenderModel works from the lists it fills. The
        // returned pointer belongs to the caller, and a failed build gives null, which the tests
        // see as an empty unique_ptr.
        m_exporter.ScanNodes(m_options, m_ip.GetRootNode());
        return std::unique_ptr<RenderModel>(m_exporter.BuildRenderModel(m_options));
    }

    static std::vector<std::string> Errors()
    {
        std::vector<std::string> errors;
        for (const std::string& line : Lines())
            if (line.rfind("Error", 0) == 0)
                errors.push_back(line);
        return errors;
    }

    DODOvozud m_exporter;
    ExportOptions m_options;
};

TEST_F(RenderModelBuildTest, MeshesMarkersCamerasSkeletonAndGroupComeTogether)
{
    INode* pelvis = Bone("Pelvis");
    INode* hull = Box("Hull");
    pelvis->AttachChild(hull);
    INode* muzzle =
        m_ip.CreateObjectNode(m_ip.Create<HelperObject>(ClassIDs::PointHelper, "Point"), "Muzzle");
    pelvis->AttachChild(muzzle);
    m_ip.CreateObjectNode(m_ip.Create<CameraObject>(ClassIDs::FreeCamera), "View");
    m_ip.CreateObjectNode(m_ip.Create<LightObject>(ClassIDs::OmniLight), "Sun");
    m_options.exportAnimKeys = false;
    std::unique_ptr<RenderModel> model = Build();
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(model->GetName(), "tank");
    ASSERT_NE(model->GetMeshGroup(), nullptr);
    EXPECT_EQ(model->GetMeshGroup()->GetMeshCount(), 1u);
    // Hull hangs under Pelvis, the single bone in the scene, so its mesh is bound to bone 0.
    EXPECT_EQ(model->GetMeshGroup()->GetMeshBoneIndex(0), 0);
    ASSERT_NE(model->GetSkeleton(), nullptr);
    EXPECT_EQ(model->GetSkeleton()->GetBoneCount(), 1u);
    ASSERT_EQ(model->GetOwnMarkerCount(), 1u);
    // The marker's parent bone was resolved once the skeleton arrived.
    EXPECT_EQ(model->GetMarker(0).parentIndex, 0u);
    EXPECT_EQ(model->GetCameraCount(), 1u);
    // Without "Export Animation Keys" the list is there but empty; lights are never exported.
    ASSERT_NE(model->GetAnimList(), nullptr);
    EXPECT_EQ(model->GetAnimList()->GetAnimCount(), 0u);
    EXPECT_EQ(Errors(), std::vector<std::string>{});
}

TEST_F(RenderModelBuildTest, MarkersFollowTheirOwnBoneAmongBonesOfOneName)
{
    // The two names differ only in case, so the scan lists the second as arm(2). A lookup by the
    // node's plain name would end at bone 0; the marker under the second bone must get 1.
    INode* first = Bone("Arm");
    INode* second = Bone("arm");
    first->AttachChild(Box("Hull"));
    INode* tip = m_ip.CreateObjectNode(m_ip.Create<HelperObject>(ClassIDs::PointHelper, "Point"), "Tip");
    second->AttachChild(tip);
    m_options.exportAnimKeys = false;
    std::unique_ptr<RenderModel> model = Build();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->GetSkeleton()->GetBoneCount(), 2u);
    ASSERT_EQ(model->GetOwnMarkerCount(), 1u);
    EXPECT_EQ(model->GetMarker(0).parentIndex, 1u) << "the second bone, listed as arm(2)";
}

TEST_F(RenderModelBuildTest, AnimationNeedsBonesAndKeysAndMissingBonesSayNothing)
{
    // exportAnimKeys keeps its default in this test. That default is on, as the second build below
    // yields one animation, so the empty list here comes from the missing bones alone.
    Box("Hull");
    std::unique_ptr<RenderModel> model = Build();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetAnimList()->GetAnimCount(), 0u);
    EXPECT_EQ(Errors(), std::vector<std::string>{});

    // The same exporter scans the scene a second time. Hull's entry from the first scan is removed
    // so that the second build starts with one entry per mesh.
    m_exporter.m_MeshNodes.clear();
    Bone("Pelvis");
    model = Build();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetAnimList()->GetAnimCount(), 1u);
}

TEST_F(RenderModelBuildTest, ASceneWithoutMeshesYieldsNoModel)
{
    Bone("Pelvis");
    EXPECT_EQ(Build(), nullptr);
    // All lines are compared, not just those from Errors(), so an extra warning would fail the
    // test too.
    EXPECT_EQ(Lines(), std::vector<std::string>{"Error   : No meshes to export!"});
    // The skeleton no group took is gone as well.
    EXPECT_EQ(m_exporter.m_pSkeleton, nullptr);
}

TEST_F(RenderModelBuildTest, AFailingMeshLeavesNoModel)
{
    Bone("Pelvis");
    Box("Hull");
    // One good mesh stands beside the mesh without geometry. The whole build must still fail, and
    // neither a partial model nor the skeleton may be left behind.
    MakeNode(Mesh(), "Empty");
    EXPECT_EQ(Build(), nullptr);
    EXPECT_EQ(m_exporter.m_pSkeleton, nullptr);
    ASSERT_FALSE(Lines().empty());
    // The line is searched for among the others, as the failing build may report more than this
    // one.
    EXPECT_NE(std::find(Lines().begin(), Lines().end(), "Error   : 'Empty': Unable to build mesh!"),
              Lines().end());
}
} // namespace
