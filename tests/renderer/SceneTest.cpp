/*
 * Tests a scene's view, projection and viewport state and how it is applied to the renderer.
 * Setters mark the projection dirty, and GetProjectionMatrix rebuilds it and clears the mark, so
 * the tests call it to reach a known state before the next setter. Begin saves the current
 * matrices and installs the scene's own, and End puts the earlier state back; a recording device
 * shows the order of those calls. The keep-projection switch is static and therefore shared by all
 * scenes.
 */
#include "renderer/Scene.h"

#include "RendererTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace sp;
using Strings = std::vector<std::string>;

namespace
{
class SceneTest : public test::FacadeTest
{
protected:
    void TearDown() override
    {
        // The switch belongs to the class and would outlive the test's scene, so it is cleared
        // here for the tests that follow.
        Scene::SetKeepProjection(false);
        test::FacadeTest::TearDown();
    }
};

float At(const Math::Matrix4f& m, u32 i)
{
    // Flat index to row and column: 14 is row 3, column 2.
    return m.row[i / 4][i % 4];
}
} // namespace

TEST_F(SceneTest, StartsOrthographicWithTheDocumentedDefaults)
{
    Scene scene;
    EXPECT_EQ(scene.GetProjectionMode(), u32(Scene::PM_Ortho));
    EXPECT_TRUE(scene.IsDirty());
    EXPECT_EQ(scene.GetViewMatrix(), Math::Matrix4f::Identity());
    EXPECT_FLOAT_EQ(scene.GetFov(), 1.5707963f);
    EXPECT_EQ(scene.GetAspect(), 0.75f);
    float n, f;
    scene.GetClipPlanes(n, f);
    EXPECT_EQ(n, 1.0f);
    EXPECT_EQ(f, 100.0f);
    // Reading the matrix is what clears the dirty mark, so the next check has to come after this
    // one.
    EXPECT_EQ(scene.GetProjectionMatrix(), Math::Matrix4f::Identity());
    EXPECT_FALSE(scene.IsDirty());
}

TEST_F(SceneTest, PerspectiveHasItsFarPlaneAtInfinity)
{
    Scene scene;
    scene.SetProjectionMode(Scene::PM_Perspective);
    scene.SetClipPlanes(0.5f, 100.0f);
    const Math::Matrix4f& p = scene.GetProjectionMatrix();
    for (u32 i = 0; i < 16; ++i)
    {
        // Elements without a case must be zero. The default field of view is a right angle, so
        // element 0 is 1 / tan(45 degrees) = 1, and element 5 divides that by the aspect of 0.75.
        // With elements 10, 11 and 14, depth is (z - 0.5) / z: 0 at the near plane z = 0.5 and
        // approaching 1 as z grows.
        float expected = 0.0f;
        switch (i)
        {
        case 0:
            expected = 1.0f;
            break;
        case 5:
            expected = 1.0f / 0.75f;
            break;
        case 10:
        case 11:
            expected = 1.0f;
            break;
        case 14:
            expected = -0.5f;
            break;
        }
        EXPECT_NEAR(At(p, i), expected, 1e-6f) << i;
    }
    // The far distance plays no part.
    scene.SetClipPlanes(0.5f, 5000.0f);
    EXPECT_EQ(scene.GetProjectionMatrix(), p);
}

TEST_F(SceneTest, OnlyChangedClipPlanesDirtyTheProjection)
{
    Scene scene;
    scene.GetProjectionMatrix();
    // These are the default planes, so nothing changes and the matrix stays valid.
    scene.SetClipPlanes(1.0f, 100.0f);
    EXPECT_FALSE(scene.IsDirty());
    scene.SetClipPlanes(1.0f, 200.0f);
    EXPECT_TRUE(scene.IsDirty());
    scene.GetProjectionMatrix();
    scene.SetFov(1.0f);
    EXPECT_TRUE(scene.IsDirty());
    scene.GetProjectionMatrix();
    // 0.75 is already the aspect, yet the projection becomes dirty: unlike SetClipPlanes, this
    // setter does not skip equal values.
    scene.SetAspect(0.75f);
    EXPECT_TRUE(scene.IsDirty());
}

TEST_F(SceneTest, AnUnknownModeAssertsAndUsesTheIdentity)
{
    Scene scene;
    scene.SetProjectionMode(7);
    // The capture starts after the mode is set, so the assertion it sees comes from building the
    // matrix.
    test::AssertCapture asserts;
    EXPECT_EQ(scene.GetProjectionMatrix(), Math::Matrix4f::Identity());
    EXPECT_TRUE(asserts.Saw("m_projMode == PM_Ortho"));
}

TEST_F(SceneTest, TakesTheCamerasViewAndProjectionValues)
{
    Camera camera;
    camera.SetViewMatrix(Math::Matrix43f::MakeTranslation({1.0f, 2.0f, 3.0f}));
    camera.SetFov(1.0f);
    camera.SetNear(0.25f);
    camera.SetFar(50.0f);
    Scene scene;
    // Clears the initial dirty mark, so the one checked below can only come from SetFromCamera.
    scene.GetProjectionMatrix();
    scene.SetFromCamera(camera);
    EXPECT_EQ(scene.GetProjectionMode(), u32(Scene::PM_Perspective));
    EXPECT_TRUE(scene.IsDirty());
    EXPECT_EQ(scene.GetViewMatrix(), Math::Matrix4f::MakeTranslation({1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(scene.GetFov(), 1.0f);
    EXPECT_EQ(scene.GetAspect(), camera.GetAspect());
    float n, f;
    scene.GetClipPlanes(n, f);
    EXPECT_EQ(n, 0.25f);
    EXPECT_EQ(f, 50.0f);
    EXPECT_EQ(scene.GetViewport().xmax, camera.GetViewport().xmax);
}

TEST_F(SceneTest, BeginSetsTheViewAndEndRestoresWhatWasBefore)
{
    RecordingDevice* device = RecordingDevice::CreateActive();
    ASSERT_NE(device, nullptr);
    const Math::Matrix4f before = Math::Matrix4f::MakeScale({3.0f, 3.0f, 3.0f});
    Interface::SetMatrix(MK_Projection, before);
    Interface::SetMatrix(MK_View, before);
    Interface::SetViewport(Rect2f(0.0f, 0.5f, 0.0f, 0.5f));
    // Drops the setup calls, so the list compared below holds just what Begin and End issue.
    device->ClearCalls();

    Scene scene;
    scene.SetViewMatrix(Math::Matrix4f::MakeTranslation({0.0f, 0.0f, 4.0f}));
    scene.SetViewport(Rect2f(0.5f, 1.0f, 0.0f, 1.0f));
    scene.SetProjectionMode(Scene::PM_Perspective);
    scene.Begin();
    Math::Matrix4f m;
    Interface::GetMatrix(MK_View, m);
    EXPECT_EQ(m, scene.GetViewMatrix());
    Interface::GetMatrix(MK_Projection, m);
    EXPECT_EQ(m, scene.GetProjectionMatrix());
    EXPECT_EQ(Interface::GetViewport().xmin, 0.5f);
    scene.End();

    // Matrix 0 is the projection and 1 the view. Begin pushes both before it sets either,
    // otherwise the old values would be lost. End sets the old viewport explicitly, then pops the
    // matrices.
    EXPECT_EQ(device->GetCalls(), (Strings{"PushMatrix(0)", "PushMatrix(1)", "SetViewport(0.5,1,0,1)",
                                           "SetSecondaryRect(0,1,0,1)", "SetMatrix(0)", "SetMatrix(1)",
                                           "SetViewport(0,0.5,0,0.5)", "PopMatrix(0)", "PopMatrix(1)"}));
    Interface::GetMatrix(MK_View, m);
    EXPECT_EQ(m, before);
    Interface::GetMatrix(MK_Projection, m);
    EXPECT_EQ(m, before);
    EXPECT_EQ(Interface::GetViewport().xmax, 0.5f);
}

TEST_F(SceneTest, AKeptProjectionIsNotReplaced)
{
    RecordingDevice* device = RecordingDevice::CreateActive();
    ASSERT_NE(device, nullptr);
    device->ClearCalls();
    Scene::SetKeepProjection(true);
    Scene scene;
    scene.Begin();
    scene.End();
    // Begin leaves the projection alone but still sets the view once.
    EXPECT_EQ(device->CountCalls("SetMatrix(0)"), 0u);
    EXPECT_EQ(device->CountCalls("SetMatrix(1)"), 1u);
}
