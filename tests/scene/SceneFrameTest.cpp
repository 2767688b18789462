// One whole frame of a small scene, as the device sees it: a cube and a tetrahedron, both lit and
// both casting shadows from the sun.
#include "SceneTestSupport.h"
#include "math/Camera.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Math::Matrix43f;
using Math::Vector3f;

namespace
{
class SceneFrameTest : public test::SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        ra::ShadowManager::Create();
        ASSERT_NE(ra::ShadowManager::i(), nullptr);
    }

    // An instance drawn at its place under the view.
    void Draw(RenderModelInstance& rmi, const Matrix43f& world, const Matrix43f& view)
    {
        sp::Interface::PushMatrix(sp::MK_View);
        sp::Interface::MultMatrix(sp::MK_View, Math::detail::Widen(world));
        rmi.Display(1, &view, nullptr, 0.0f, 0.0f, false);
        sp::Interface::PopMatrix(sp::MK_View);
    }
};

TEST_F(SceneFrameTest, TheDeviceSeesEachModelsLightsThenAllShadowVolumesThenTheShadowQuad)
{
    test::AssertCapture asserts;
    const u32 sun = Lights().AddLight(test::DirectionalLight({1, -2, 0}), "sun");
    Lights().SetLightCastsShadow(sun, true);
    const u32 lamp = Lights().AddLight(test::PointLight({0, 3, 0}, 4), "lamp");
    Lights().AddLight(test::PointLight({50, 0, 0}, 1), "far lamp");

    const Matrix43f cubeAt = Matrix43f::MakeTranslation({0, 0, 0});
    const Matrix43f tetraAt = Matrix43f::MakeTranslation({5, 0, 0});
    RenderModelInstance cube(test::MakeModel("cube", {test::MakeCube("cube")}), nullptr, true);
    RenderModelInstance tetra(test::MakeModel("tetra", {test::MakeTetrahedron("tetra")}), nullptr, true);
    for (auto [rmi, at] : {std::pair{&cube, cubeAt}, std::pair{&tetra, tetraAt}})
    {
        rmi->SetVisible(true);
        Lights().SetReceiverPosition(rmi->GetReceiverID(), at.GetTranslation() + Vector3f(0.5f, 0.5f, 0.5f));
    }
    Camera camera;
    Matrix43f view = Matrix43f::MakeTranslation({-2, -2, 12});
    camera.SetViewMatrix(view);

    const Frustumf frustum = test::WideFrustum();
    Lights().Update(1.0f / 30.0f, frustum);
    ra::ShadowManager::i()->Update(0, frustum);
    ASSERT_TRUE(sp::Interface::BeginScene());
    sp::Interface::SetMatrix(sp::MK_View, Math::detail::Widen(view));
    m_device->ClearCalls();
    Draw(cube, cubeAt, view);
    const sp::Light cubeSlot1 = m_device->GetLight(1);
    Draw(tetra, tetraAt, view);
    const u32* stats = ra::ShadowManager::i()->Display(camera);
    sp::Interface::EndScene();

    // The lamp reaches the cube only; the far lamp nothing; the sun both, first (smaller handle).
    std::vector<std::string> frame;
    for (const std::string& call : m_device->GetCalls())
        if (call.rfind("SetLight", 0) == 0 || call.rfind("Render", 0) == 0)
            frame.push_back(call.substr(0, call.find('(')) == "SetLight" ? call.substr(0, call.find(','))
                                                                         : call);
    EXPECT_EQ(frame, (std::vector<std::string>{"SetLight(0", "SetLight(1", "SetLightMask(3)", "SetLight(0",
                                               "SetLightMask(1)", "Render(3,65535)", "Render(3,65535)",
                                               "RenderSimple(3,6)", "RenderSimple(3,6)"}));
    EXPECT_EQ(m_device->GetLight(0).type, u32(sp::LT_Directional));
    EXPECT_EQ(cubeSlot1.type, u32(sp::LT_Point));
    // The lamp's position reaches the device in view space.
    EXPECT_EQ(cubeSlot1.position, Lights().GetLightPosition(lamp) + view.GetTranslation());

    // Both volumes in one vertex set, the nearer caster (the cube) first, drawn twice.
    EXPECT_EQ(stats[ra::ShadowManager::STAT_STENCIL_CASTERS], 2u);
    EXPECT_EQ(stats[ra::ShadowManager::STAT_RENDERED_CASTERS], 2u);
    std::vector<Vector3f> expected = cube.GetShadowCasterTree()->children[0]->shadow->vertices;
    const std::vector<Vector3f>& tetraVolume = tetra.GetShadowCasterTree()->children[0]->shadow->vertices;
    EXPECT_EQ(expected.size(), 36u);
    EXPECT_EQ(tetraVolume.size(), 18u);
    expected.insert(expected.end(), tetraVolume.begin(), tetraVolume.end());
    std::vector<const sp::RecordingDevice::Draw*> volumes;
    for (const auto& draw : m_device->GetDraws())
        if (draw.primSet)
            volumes.push_back(&draw);
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0]->positions, expected);
    EXPECT_EQ(volumes[1]->positions, expected);
    // The tetrahedron's volume was built at its place in the world: its ground corner at x = 5.
    EXPECT_TRUE(std::find(tetraVolume.begin(), tetraVolume.end(), Vector3f(5, 0, 0)) != tetraVolume.end());
    EXPECT_EQ(asserts.Count(), 0u) << asserts.Last().file << "/" << asserts.Last().line << ": "
                                   << asserts.Last().expression;
}
} // namespace
