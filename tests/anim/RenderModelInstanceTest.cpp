/*
 * Checks how a RenderModelInstance joins a shared model to its own pose, its visibility and an
 * optional light receiver. The tests build an instance from a generated model, change its pose or
 * visibility, and read back bounds, marker transforms or the light manager's view of it. Pose
 * changes go through GetPose and show in the next query, while light counts need an update of the
 * light manager first.
 */
#include "anim/RenderModelInstance.h"

#include "SceneTestSupport.h"
#include "model/ModelTestSupport.h"
#include "model/Skeleton.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using Math::Matrix43f;
using Math::Vector3f;

namespace
{
// Fixture that adds a small rigged model to the scene support; the light manager reached through
// Lights() comes from the base class.
class RenderModelInstanceTest : public test::SceneTest
{
protected:
    // A cube model whose second mesh (a tetrahedron, hidden from child selection) rides bone 1,
    // with a marker under that bone; bone 1 stands at (0, 2, 0) in the reference pose.
    Inventory::Ref<RenderModel> RiggedModel()
    {
        Inventory::Ref<RenderModel> ref =
            test::MakeModel("rig", {test::MakeCube("body"), test::MakeTetrahedron("arm")});
        RenderModel* model = ref.Get();
        model->SetSkeleton(test::MakeSkeleton(
            {{"root", Bone::InvalidIndex, Vector3f(0, 0, 0)}, {"arm", 0, Vector3f(0, 2, 0)}}));
        // The mesh group needs the skeleton as well as the model does, since it maps meshes to
        // bones by index.
        model->GetMeshGroup()->SetSkeleton(model->GetSkeleton());
        model->GetMeshGroup()->SetMeshBoneIndex(1, 1);
        model->GetMeshGroup()->GetMesh(1).Get()->SetChildSelection(0);
        model->SetMarkerCount(1);
        RenderModel::Marker marker;
        marker.name = ra::MakeName("hand");
        // The parent is given by name, and the translation below is an offset from that bone, not
        // from the model's origin.
        marker.parentName = ra::MakeName("arm");
        marker.transform = Matrix43f::MakeTranslation({1, 0, 0});
        model->SetMarker(0, marker);
        return ref;
    }
};

// The inner block ends the instance's life before the receiver count is read, which is how removal
// is observed. The generated cube has sides of 1, so its bounding radius is half its diagonal,
// sqrt(3) / 2 or about 0.866.
TEST_F(RenderModelInstanceTest, AReceiverIsRegisteredWithTheModelsBoundRadiusAndRemovedWithTheInstance)
{
    {
        RenderModelInstance rmi(test::MakeModel("cube", {test::MakeCube("cube")}), nullptr, true);
        ASSERT_NE(rmi.GetReceiverID(), ra::LightManager::INVALID_RECEIVER);
        EXPECT_EQ(Lights().FindReceiverByOwner("RenderModelInstance"), rmi.GetReceiverID());
        EXPECT_FLOAT_EQ(Lights().GetReceiverRadius(rmi.GetReceiverID()), std::sqrt(3.0f) / 2.0f);
        EXPECT_EQ(rmi.GetShadowCasterTree(), nullptr) << "no shadow manager exists";
    }
    EXPECT_EQ(Lights().GetReceiverCount(), 0u);
}

TEST_F(RenderModelInstanceTest, VisibilityReachesTheReceiverWhenThereIsOne)
{
    Lights().AddLight(test::PointLight({0, 0, 0}, 10), "a");
    RenderModelInstance lit(test::MakeModel("cube", {test::MakeCube("cube")}), nullptr, true);
    RenderModelInstance unlit(test::MakeModel("other", {test::MakeCube("other")}), nullptr, false);
    EXPECT_FALSE(lit.IsVisible());
    lit.SetVisible(true);
    // An instance without a receiver must accept visibility changes too: the flag is kept and no
    // receiver is created.
    unlit.SetVisible(true);
    EXPECT_TRUE(unlit.IsVisible());
    EXPECT_EQ(unlit.GetReceiverID(), ra::LightManager::INVALID_RECEIVER);
    // Receiver light counts are worked out in Update, so one has to run after each visibility
    // change before the count is read.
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
    // 1 is what a mesh has when nobody sets its child selection; the 0 of the second mesh was set
    // in RiggedModel.
    EXPECT_EQ(rmi.GetMeshChildSelection(0), 1u);
    EXPECT_EQ(rmi.GetMeshChildSelection(1), 0u);
}

TEST_F(RenderModelInstanceTest, BoundVolumesArePlacedByTheWorldAndTheirBonesPose)
{
    RenderModelInstance rmi(RiggedModel(), nullptr, false);
    const Matrix43f world = Matrix43f::MakeTranslation({10, 0, 0});
    BoundVolume bv;
    ASSERT_TRUE(rmi.GetBV(0, bv, world, true));
    EXPECT_EQ(bv.GetOBB().GetCentre(), Vector3f(10.5f, 0.5f, 0.5f));

    // The arm bone raised from y = 2 to y = 5 lifts its mesh by 3.
    rmi.GetPose().SetBoneMatrix(1, Matrix43f::MakeTranslation({0, 5, 0}));
    ASSERT_TRUE(rmi.GetBV(1, bv, world, true));
    const Vector3f tetraCentre(0.5f, 0.5f, 0.5f);
    // The mesh is moved by the bone's change from its reference pose, 5 - 2, and then by the
    // world. That puts the centre at (10.5, 3.5, 0.5); applying the pose matrix directly would
    // give 5.5 in y.
    EXPECT_EQ(bv.GetOBB().GetCentre(), tetraCentre + Vector3f(10, 3, 0));
}

TEST_F(RenderModelInstanceTest, AHiddenMeshHasNoVisibleBoundVolumeAndTheOutputIsLeftAlone)
{
    RenderModelInstance rmi(RiggedModel(), nullptr, false);
    rmi.GetPose().SetVisible(0, false);
    BoundVolume bv;
    // A centre the cube cannot have, so an overwritten output would show. Callers must test the
    // result, because a false return leaves the old volume in place. The last argument decides
    // whether hidden meshes are refused.
    const Vector3f marker(7, 7, 7);
    bv.SetFromPoints(&marker, 1);
    EXPECT_FALSE(rmi.GetBV(0, bv, Matrix43f::Identity(), true));
    EXPECT_EQ(bv.GetOBB().GetCentre(), marker);
    EXPECT_TRUE(rmi.GetBV(0, bv, Matrix43f::Identity(), false));
    EXPECT_EQ(bv.GetOBB().GetCentre(), Vector3f(0.5f, 0.5f, 0.5f));
}

// The model has 1 own marker and 2 bones, so index 0 is "hand", index 2 is bone 1 and index 3 is
// the first invalid one. The own marker's offset (1, 0, 0) on a bone posed at (0, 5, 0) gives (1,
// 5, 0).
TEST_F(RenderModelInstanceTest, MarkerTransformsFollowTheirBonesPose)
{
    RenderModelInstance rmi(RiggedModel(), nullptr, false);
    rmi.GetPose().SetBoneMatrix(1, Matrix43f::MakeTranslation({0, 5, 0}));
    Matrix43f m;
    // The own marker: its offset on the bone.
    rmi.GetMarkerTransform(0, m);
    EXPECT_EQ(m.GetTranslation(), Vector3f(1, 5, 0));
    // The bone's marker (own markers first, then bones): the bone's pose matrix.
    rmi.GetMarkerTransform(2, m);
    EXPECT_EQ(m, Matrix43f::MakeTranslation({0, 5, 0}));
    test::AssertCapture asserts;
    rmi.GetMarkerTransform(3, m);
    EXPECT_TRUE(asserts.Saw("index < markerCount"));
}
} // namespace
