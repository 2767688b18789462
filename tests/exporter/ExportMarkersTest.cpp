/*
 * Checks, on small scenes built node by node, how host nodes are classified and how point helpers
 * and cameras are turned into a model's markers and cameras. Each test creates its nodes through
 * m_ip, sets transforms and camera parameters at time 0, passes the nodes one at a time to
 * ExportMarkers or ExportCameras, and reads the entries added to m_model. The return value tells
 * whether an entry was added. Expected positions are in engine axes, where the host's (x, y, z) is
 * (-x, z, -y), and warnings are read back through Lines().
 */
#include "exporter/ExportMarkers.h"

#include "ExporterTestSupport.h"
#include "anim/RenderModel.h"
#include "exporter/NodeTests.h"

#include <gtest/gtest.h>

using Math::Vector3f;

namespace
{
class ExportMarkersTest : public test::ExporterTest
{
protected:
    INode* Helper(Class_ID id, const char* name)
    {
        return m_ip.CreateObjectNode(m_ip.Create<HelperObject>(id, "helper"), name);
    }
    INode* Camera(const char* name, Class_ID id = ClassIDs::FreeCamera)
    {
        // m_camera refers to the camera object created last, so a test sets its parameters before
        // calling Camera again.
        m_camera = m_ip.Create<CameraObject>(id);
        return m_ip.CreateObjectNode(m_camera, name);
    }
    static void ExpectNear(const Vector3f& a, const Vector3f& b)
    {
        EXPECT_NEAR(a.x, b.x, 1e-4f);
        EXPECT_NEAR(a.y, b.y, 1e-4f);
        EXPECT_NEAR(a.z, b.z, 1e-4f);
    }

    // Google Test builds a new fixture for every test, so the marker and camera counts start from
    // an empty model.
    RenderModel m_model;
    CameraObject* m_camera = nullptr;
};

TEST_F(ExportMarkersTest, NodesAreToldApartByObjectFlagsAndController)
{
    INode* point = Helper(ClassIDs::PointHelper, "point");
    INode* dummy = Helper(ClassIDs::Dummy, "dummy");
    INode* bone = Helper(ClassIDs::Bone, "bone");
    INode* camera = Camera("camera", ClassIDs::TargetCamera);
    INode* light = m_ip.CreateObjectNode(m_ip.Create<LightObject>(ClassIDs::OmniLight), "light");
    INode* mesh = m_ip.CreateObjectNode(m_ip.Create<TriObject>(), "mesh");
    INode* root = m_ip.GetRootNode();

    EXPECT_TRUE(IsPointHelperNode(point, 0));
    EXPECT_FALSE(IsBoneNode(point, 0));
    EXPECT_TRUE(IsBoneNode(bone, 0));
    EXPECT_FALSE(IsBoneNode(dummy, 0));
    EXPECT_TRUE(IsCameraNode(camera, 0));
    EXPECT_FALSE(IsCameraNode(light, 0));
    EXPECT_TRUE(IsLightNode(light, 0));
    EXPECT_TRUE(IsMeshNode(mesh, 0));
    EXPECT_FALSE(IsMeshNode(point, 0));
    // The scene's root and a null node belong to no kind, so callers can pass a node's parent
    // without testing it first.
    for (INode* none : {root, static_cast<INode*>(nullptr)})
    {
        EXPECT_FALSE(IsBoneNode(none, 0));
        EXPECT_FALSE(IsMeshNode(none, 0));
        EXPECT_FALSE(IsPointHelperNode(none, 0));
        EXPECT_FALSE(IsCameraNode(none, 0));
        EXPECT_FALSE(IsLightNode(none, 0));
    }

    // A biped controller makes a bone of any object but the dummy, which only its flag makes one.
    const Class_ID biped(0x9156, 0);
    dummy->SetTMController(m_ip.Create<PRSControl>(biped));
    EXPECT_FALSE(IsBoneNode(dummy, 0));
    // The flag alone is enough, even for the dummy that the biped controller left unchanged.
    dummy->SetBoneNodeOnOff(TRUE);
    EXPECT_TRUE(IsBoneNode(dummy, 0));
    light->SetTMController(m_ip.Create<PRSControl>(biped));
    EXPECT_TRUE(IsBoneNode(light, 0));
    // The kinds are not exclusive: a point helper flagged as a bone counts as both.
    point->SetBoneNodeOnOff(TRUE);
    EXPECT_TRUE(IsBoneNode(point, 0));
    EXPECT_TRUE(IsPointHelperNode(point, 0));
    // Being a triangle object is not sufficient; a mesh node must also be renderable.
    mesh->SetRenderable(FALSE);
    EXPECT_FALSE(IsMeshNode(mesh, 0));
}

TEST_F(ExportMarkersTest, MarkerOnItsBoneIsIdentityAndFreeMarkerKeepsWorldTransform)
{
    INode* bone = Helper(ClassIDs::Bone, "Bip01");
    Matrix3 boneTM;
    boneTM.RotateZ(0.5f);
    boneTM.Translate(Point3(1, 2, 3));
    bone->SetNodeTM(0, boneTM);
    INode* onBone = Helper(ClassIDs::PointHelper, "Muzzle");
    bone->AttachChild(onBone);
    // Marker and bone have the same world transform, so the marker's transform relative to the
    // bone must be the identity. The rotation by 0.5 would show up in the first three rows if the
    // world transform were stored instead.
    onBone->SetNodeTM(0, boneTM);
    INode* free = Helper(ClassIDs::PointHelper, "Flag");
    Matrix3 freeTM;
    freeTM.Translate(Point3(1, 2, 3));
    free->SetNodeTM(0, freeTM);

    // A node that is no point helper is refused and adds nothing, which is why two markers are
    // expected below and not three.
    EXPECT_FALSE(ExportMarkers(m_model, bone, 0));
    ASSERT_TRUE(ExportMarkers(m_model, onBone, 0));
    ASSERT_TRUE(ExportMarkers(m_model, free, 0));
    ASSERT_EQ(m_model.GetOwnMarkerCount(), 2u);

    const RenderModel::Marker& muzzle = m_model.GetMarker(0);
    EXPECT_EQ(muzzle.name, ra::MakeName("Muzzle"));
    EXPECT_EQ(muzzle.parentName, ra::MakeName("Bip01"));
    for (u32 i = 0; i < 4; ++i)
        ExpectNear(muzzle.transform[i], Math::Matrix43f::Identity()[i]);

    const RenderModel::Marker& flag = m_model.GetMarker(1);
    // Without a bone above it the marker has no parent name and keeps its world position: (1, 2,
    // 3) in the host is (-1, 3, -2) in the engine.
    EXPECT_FALSE(flag.parentName);
    ExpectNear(flag.transform[3], Vector3f(-1, 3, -2));
}

TEST_F(ExportMarkersTest, CameraLooksAtItsTargetDistance)
{
    INode* node = Camera("Cam01");
    Matrix3 tm;
    tm.Translate(Point3(0, 0, 10));
    node->SetNodeTM(0, tm);
    // The camera stands at (0, 0, 10), so the point it looks at is (0, 0, 5), or (0, 5, 0) in
    // engine axes. The field named second is therefore a position, not a direction.
    m_camera->SetTDist(0, 5.0f);
    m_camera->SetFOV(0, 1.0f);
    ASSERT_TRUE(ExportCameras(m_model, node, 0));
    ASSERT_EQ(m_model.GetCameraCount(), 1u);
    const RenderModel::Camera& camera = m_model.GetCamera(0);
    EXPECT_EQ(camera.name, ra::MakeName("Cam01"));
    ExpectNear(camera.position, Vector3f(0, 10, 0));
    // The host camera looks down its -z axis: 5 units below, in engine axes along -y.
    ExpectNear(camera.second, Vector3f(0, 5, 0));
    EXPECT_EQ(camera.fov, 1.0f);
    // Manual clipping is not switched on here, so the clip planes are the defaults.
    EXPECT_EQ(camera.nearPlane, 0.1f);
    EXPECT_EQ(camera.farPlane, 1000.0f);
}

TEST_F(ExportMarkersTest, CameraWithoutTargetDistanceLooksOneUnitAheadAndClipsAreLimited)
{
    INode* node = Camera("Free");
    // A target distance of 0 would put the point looked at onto the camera and leave no direction.
    // One unit is used instead: from the origin to (0, 0, -1), which is (0, -1, 0) in engine axes.
    m_camera->SetTDist(0, 0.0f);
    m_camera->SetManualClip(1);
    // Clip plane 1 is the near one and 2 the far one. Both lie outside the allowed range, so 0.01
    // is raised to 0.1 and 5000 is lowered to 1000.
    m_camera->SetClipDist(0, 1, 0.01f);
    m_camera->SetClipDist(0, 2, 5000.0f);
    ASSERT_TRUE(ExportCameras(m_model, node, 0));
    const RenderModel::Camera& camera = m_model.GetCamera(0);
    ExpectNear(camera.second, Vector3f(0, -1, 0));
    EXPECT_EQ(camera.nearPlane, 0.1f);
    EXPECT_EQ(camera.farPlane, 1000.0f);
    EXPECT_FALSE(ExportCameras(m_model, Helper(ClassIDs::PointHelper, "NotACamera"), 0));
    EXPECT_EQ(m_model.GetCameraCount(), 1u);
}

TEST_F(ExportMarkersTest, CameraWithoutAViewGetsTheDefaultOneAndAWarning)
{
    // An orthographic camera has no field of view; clip planes may stand behind it.
    const struct
    {
        // Each case breaks one part only: "Ortho" has good clip planes but no field of view,
        // "Behind" a good field of view but negative planes.
        const char* name;
        float fov, nearPlane, farPlane;
    } cases[] = {{"Ortho", 0.0f, 1.0f, 100.0f}, {"Behind", 1.0f, -5.0f, -1.0f}};
    for (const auto& c : cases)
    {
        INode* node = Camera(c.name);
        m_camera->SetFOV(0, c.fov);
        m_camera->SetManualClip(1);
        m_camera->SetClipDist(0, 1, c.nearPlane);
        m_camera->SetClipDist(0, 2, c.farPlane);
        ASSERT_TRUE(ExportCameras(m_model, node, 0)) << c.name;
        const RenderModel::Camera& camera = m_model.GetCamera(m_model.GetCameraCount() - 1);
        // One unusable value replaces the whole view, so the valid planes 1 and 100 of "Ortho" and
        // the valid angle of "Behind" are dropped as well. The default angle is 90 degrees in
        // radians.
        EXPECT_FLOAT_EQ(camera.fov, 3.1415927f / 2.0f) << c.name;
        EXPECT_EQ(camera.nearPlane, 0.1f) << c.name;
        EXPECT_EQ(camera.farPlane, 1000.0f) << c.name;
    }
    ASSERT_EQ(Lines().size(), 2u);
    // rfind with position 0 matches only at the start of the line, so the text after this prefix
    // is left open.
    EXPECT_EQ(Lines()[0].rfind("Warning : Camera [Ortho] has no usable field of view or clip planes", 0), 0u)
        << Lines()[0];
}

TEST_F(ExportMarkersTest, NamelessMarkersAndCamerasAreLeftOutWithAWarning)
{
    // Nothing could look up an entry without a name, so the node is refused and the model stays
    // unchanged.
    EXPECT_FALSE(ExportMarkers(m_model, Helper(ClassIDs::PointHelper, ""), 0));
    EXPECT_FALSE(ExportCameras(m_model, Camera(""), 0));
    EXPECT_EQ(m_model.GetOwnMarkerCount(), 0u);
    EXPECT_EQ(m_model.GetCameraCount(), 0u);
    // The whole list is compared, which allows one warning per refused node, in the order of the
    // calls, and nothing else.
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "Warning : A point helper without a name is not exported as a marker.",
                           "Warning : A camera without a name is not exported."}));
}
} // namespace
