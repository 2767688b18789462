/*
 * Checks what a RenderModelInstance does for its owner: registering a light receiver, answering
 * mesh, volume and marker queries from its pose, owning an event sink, and loading lights when
 * displayed. Each test builds a small model in memory, drives one instance and reads the effect
 * back from the light manager, the shadow manager, the recording device or a debug proxy. Light
 * counts and device lights depend on order: the receiver is made visible, Lights().Update assigns
 * the lights, and Display then sends them to the device.
 */
#include "scene/RenderModelInstance.h"

#include "SceneTestSupport.h"
#include "math/DebugRender.h"
#include "model/ModelTestSupport.h"
#include "model/Skeleton.h"
#include "scene/RenderModelEventSink.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using Math::Matrix43f;
using Math::Vector3f;

namespace
{
class RenderModelInstanceTest : public test::SceneTest
{
protected:
    // The tests rely on this rig's layout: mesh 0 is a cube filling [0, 1]^3, and mesh 1 hangs on
    // bone 1, whose unposed place is y = 2.
    static Inventory::Ref<RenderModel> RiggedModel() { return test::MakeRig(); }
};

TEST_F(RenderModelInstanceTest, AReceiverIsRegisteredWithTheModelsBoundRadiusAndRemovedWithTheInstance)
{
    {
        RenderModelInstance rmi(test::MakeModel("cube", {test::MakeCube("cube")}), nullptr, true);
        ASSERT_NE(rmi.GetReceiverID(), ra::LightManager::INVALID_RECEIVER);
        EXPECT_EQ(Lights().FindReceiverByOwner("RenderModelInstance"), rmi.GetReceiverID());
        // The radius is half the diagonal of the unit cube: sqrt(1 + 1 + 1) / 2, about 0.866.
        EXPECT_FLOAT_EQ(Lights().GetReceiverRadius(rmi.GetReceiverID()), std::sqrt(3.0f) / 2.0f);
        EXPECT_EQ(rmi.GetShadowCasterTree(), nullptr) << "no shadow manager exists";
    }
    // The inner block has destroyed the instance by now, so a count above zero would mean its
    // receiver outlived it.
    EXPECT_EQ(Lights().GetReceiverCount(), 0u);
}

TEST_F(RenderModelInstanceTest, VisibilityReachesTheReceiverWhenThereIsOne)
{
    Lights().AddLight(test::PointLight({0, 0, 0}, 10), "a");
    RenderModelInstance lit(test::MakeModel("cube", {test::MakeCube("cube")}), nullptr, true);
    RenderModelInstance unlit(test::MakeModel("other", {test::MakeCube("other")}), nullptr, false);
    EXPECT_FALSE(lit.IsVisible());
    lit.SetVisible(true);
    unlit.SetVisible(true);
    EXPECT_TRUE(unlit.IsVisible());
    EXPECT_EQ(unlit.GetReceiverID(), ra::LightManager::INVALID_RECEIVER);
    // A receiver's light count changes only when the manager updates, so each visibility change is
    // followed by an Update before the count is read.
    Lights().Update(0, test::WideFrustum());
    EXPECT_EQ(Lights().GetReceiverLightCount(lit.GetReceiverID()), 1u);
    lit.SetVisible(false);
    Lights().Update(0, test::WideFrustum());
    EXPECT_EQ(Lights().GetReceiverLightCount(lit.GetReceiverID()), 0u);
    lit.SetCastShadowWhenHidden(true);
    EXPECT_TRUE(lit.GetCastShadowWhenHidden());
}

TEST_F(RenderModelInstanceTest, MeshQueriesReadTheModelsMeshGroup)
{
    RenderModelInstance rmi(RiggedModel(), nullptr, false);
    EXPECT_EQ(rmi.GetMeshCount(), 2u);
    EXPECT_EQ(rmi.GetMeshChildSelection(0), 1u);
    EXPECT_EQ(rmi.GetMeshChildSelection(1), 0u);
}

TEST_F(RenderModelInstanceTest, BoundVolumesArePlacedByTheWorldAndTheirBonesPose)
{
    RenderModelInstance rmi(RiggedModel(), nullptr, false);
    const Matrix43f world = Matrix43f::MakeTranslation({10, 0, 0});
    BoundVolume bv;
    ASSERT_TRUE(rmi.GetBV(0, bv, world, true));
    // The cube's centre (0.5, 0.5, 0.5) is moved by the world's 10 along x.
    EXPECT_EQ(bv.GetOBB().GetCentre(), Vector3f(10.5f, 0.5f, 0.5f));

    // The arm bone raised from y = 2 to y = 5 lifts its mesh by 3.
    rmi.GetPose().SetBoneMatrix(1, Matrix43f::MakeTranslation({0, 5, 0}));
    ASSERT_TRUE(rmi.GetBV(1, bv, world, true));
    const Vector3f tetraCentre(0.5f, 0.5f, 0.5f);
    EXPECT_EQ(bv.GetOBB().GetCentre(), tetraCentre + Vector3f(10, 3, 0));
}

TEST_F(RenderModelInstanceTest, AHiddenMeshHasNoVisibleBoundVolumeAndTheOutputIsLeftAlone)
{
    RenderModelInstance rmi(RiggedModel(), nullptr, false);
    rmi.GetPose().SetVisible(0, false);
    BoundVolume bv;
    const Vector3f marker(7, 7, 7);
    // A one-point volume at a place no mesh occupies shows whether the failed query wrote to its
    // output.
    bv.SetFromPoints(&marker, 1);
    EXPECT_FALSE(rmi.GetBV(0, bv, Matrix43f::Identity(), true));
    EXPECT_EQ(bv.GetOBB().GetCentre(), marker);
    // With the last argument false the pose's visibility is ignored, so the same hidden mesh
    // yields its volume.
    EXPECT_TRUE(rmi.GetBV(0, bv, Matrix43f::Identity(), false));
    EXPECT_EQ(bv.GetOBB().GetCentre(), Vector3f(0.5f, 0.5f, 0.5f));
}

TEST_F(RenderModelInstanceTest, MarkerTransformsFollowTheirBonesPose)
{
    RenderModelInstance rmi(RiggedModel(), nullptr, false);
    rmi.GetPose().SetBoneMatrix(1, Matrix43f::MakeTranslation({0, 5, 0}));
    Matrix43f m;
    // The own marker: its offset on the bone.
    rmi.GetMarkerTransform(0, m);
    // The marker sits at (1, 0, 0) on bone 1, so the raised bone puts it at (1, 0, 0) + (0, 5, 0).
    EXPECT_EQ(m.GetTranslation(), Vector3f(1, 5, 0));
    // The bone's marker (own markers first, then bones): the bone's pose matrix.
    rmi.GetMarkerTransform(3, m);
    EXPECT_EQ(m, Matrix43f::MakeTranslation({0, 5, 0}));
    // Index 3 was the last valid marker. The capture has to exist before the call with index 4, or
    // the failed assertion would not be recorded.
    test::AssertCapture asserts;
    rmi.GetMarkerTransform(4, m);
    EXPECT_TRUE(asserts.Saw("index < markerCount"));
}

// Counts its deletions.
class CountedSink : public ra::EventSink
{
public:
    // The counter is borrowed and written in the destructor, so it must outlive the sink.
    explicit CountedSink(int* deleted) : m_deleted(deleted) {}
    ~CountedSink() override { ++*m_deleted; }
    void Precache(const ra::Event&, const char*) override {}
    void OnEvent(const ra::Event&, uintptr_t, bool) override {}
    void Reset() override {}

private:
    int* m_deleted;
};

TEST_F(RenderModelInstanceTest, WithoutASinkTheInstanceMakesItsOwnAndAReplacedSinkIsDeleted)
{
    // Declared outside the block because the instance deletes its last sink, which writes here, as
    // the block closes.
    int deleted = 0;
    {
        RenderModelInstance rmi(test::MakeModel("empty", {}), nullptr, false);
        auto* own = dynamic_cast<RenderModelEventSink*>(rmi.GetEventSink());
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->GetInstance(), &rmi);
        EXPECT_EQ(own->GetTriggerMode(), 2u);
        // Reset makes the sink forget its instance, but the instance still holds the sink until
        // another replaces it.
        own->Reset();
        EXPECT_EQ(own->GetInstance(), nullptr);
        auto* first = new CountedSink(&deleted);
        // The instance deletes the sink it replaces, so own must not be used after this call.
        rmi.SetEventSink(first);
        EXPECT_EQ(rmi.GetEventSink(), first);
        rmi.SetTriggerMode(0);
        EXPECT_EQ(rmi.GetPlayList().GetTriggerMode(), 0u) << "a sink of another kind is left alone";
        rmi.SetEventSink(new CountedSink(&deleted));
        EXPECT_EQ(deleted, 1);
    }
    EXPECT_EQ(deleted, 2) << "the instance owns its sink";
}

TEST_F(RenderModelInstanceTest, DisplayLoadsTheReceiversLightsUnderTheParentMatrixAndMakesItsCastersCurrent)
{
    // Created before the instances, because an instance made without a shadow manager has no
    // caster tree.
    ra::ShadowManager::Create();
    ASSERT_NE(ra::ShadowManager::i(), nullptr);
    Lights().AddLight(test::PointLight({0, 3, 0}, 10), "lamp");
    RenderModelInstance lit(test::MakeModel("lit", {}), nullptr, true);
    RenderModelInstance unlit(test::MakeModel("unlit", {}), nullptr, false);
    lit.SetVisible(true);
    unlit.SetVisible(true);
    Lights().Update(0, test::WideFrustum());

    const Matrix43f parent = Matrix43f::MakeTranslation({0, 0, 10});
    const Matrix43f world = Matrix43f::MakeTranslation({7, 0, 0});
    sp::Interface::SetMatrix(sp::MK_View, Math::detail::Widen(parent));
    ASSERT_TRUE(sp::Interface::BeginScene());
    // The pushed copy becomes world * parent, a move of (7, 0, 10), while the parent matrix stays
    // one level below, where Display can reach it for the lights.
    sp::Interface::PushMatrix(sp::MK_View);
    sp::Interface::MultMatrix(sp::MK_View, Math::detail::Widen(world));
    m_device->ClearCalls();
    lit.Display(1, nullptr, nullptr, 0.0f, 0.0f, false);
    // The lamp in the parent's space, not moved by the instance's own placement.
    EXPECT_EQ(m_device->CountCalls("SetLight("), 1u);
    // Under the parent alone the lamp goes from (0, 3, 0) to (0, 3, 10). Had the instance's own
    // matrix been applied, x would be 7.
    EXPECT_EQ(m_device->GetLight(0).position, Vector3f(0, 3, 10));
    Math::Matrix4f after;
    sp::Interface::GetMatrix(sp::MK_View, after);
    EXPECT_EQ(Matrix43f::FromMatrix4f(after), world * parent) << "the instance's matrix is back";
    EXPECT_EQ(ra::ShadowManager::i()->GetCurrentReceiver(), lit.GetReceiverID());
    EXPECT_EQ(ra::ShadowManager::i()->GetCurrentSCParent(), nullptr) << "cleared after drawing";

    // An arbitrary value that must survive, since an instance without a receiver may not change
    // the current one.
    ra::ShadowManager::i()->SetCurrentReceiver(1234);
    m_device->ClearCalls();
    unlit.Display(1, nullptr, nullptr, 0.0f, 0.0f, false);
    // Without the bracket the name covers SetLightMask too, so neither kind of call may appear.
    EXPECT_EQ(m_device->CountCalls("SetLight"), 0u);
    EXPECT_EQ(ra::ShadowManager::i()->GetCurrentReceiver(), 1234u);
    sp::Interface::PopMatrix(sp::MK_View);
    sp::Interface::EndScene();
}

TEST_F(RenderModelInstanceTest, DebugBoundsAreThreeKindsOfBoxesInTheirOwnColourBytes)
{
    class Boxes : public DebugRenderProxy
    {
    public:
        void DrawText2D(const DebugRender::Text2D&, const char*) override {}
        void DrawSphere(const DebugRender::Sphere&, const char*) override {}
        void DrawBox(const DebugRender::Box& box, const char*) override { boxes.push_back(box); }
        void DrawLine(const DebugRender::Line&, const char*) override {}
        std::vector<DebugRender::Box> boxes;
    } proxy;
    // The proxy is a local object, so it is cleared again before the test returns.
    DebugRender::SetProxy(&proxy);
    RenderModelInstance rmi(RiggedModel(), nullptr, false);
    // With mesh 1 hidden, the two calls below differ in how many mesh boxes they draw.
    rmi.GetPose().SetVisible(1, false);
    const Matrix43f world = Matrix43f::MakeTranslation({10, 0, 0});
    rmi.DebugDrawBounds(world, true, true);
    rmi.DebugDrawBounds(world, false, false);
    DebugRender::ClearProxy(&proxy);
    std::vector<u32> colours;
    for (const DebugRender::Box& box : proxy.boxes)
        colours.push_back(box.colour);
    // The order of drawing is checked too. The first call gives three boxes with a channel at FF,
    // the last for the visible mesh 0. The second gives four with that channel at 80, the last two
    // for both meshes, the hidden one included.
    EXPECT_EQ(colours, (std::vector<u32>{0x800000FFu, 0x80FF0000u, 0x8000FF00u, 0x80000080u, 0x80800000u,
                                         0x80008000u, 0x80008000u}));
    // The model's volume (the cube and the arm, [0, 1]^3) placed by the world.
    Vector3f low = proxy.boxes[1].corner[0];
    // Taking the minimum over the corners keeps the check independent of their order. The box [0,
    // 1]^3 moved by 10 along x has its lowest corner at (10, 0, 0).
    for (const Vector3f& c : proxy.boxes[1].corner)
        low = Vector3f(std::min(low.x, c.x), std::min(low.y, c.y), std::min(low.z, c.z));
    EXPECT_EQ(low, Vector3f(10, 0, 0));
}
} // namespace
