/*
 * Builds one small scene through the host interface and compares its whole text listing with an
 * exact string. Each node is there for one wording of the listing, so a change to the scene or to
 * the order in which nodes are made has to be matched in the expected text.
 */
#include "max/SceneListing.h"
#include "max/Skin.h"

#include <gtest/gtest.h>

TEST(SceneListing, PrintsEachNodesKindTrianglesMaterialSkinAndKeys)
{
    Interface ip;
    ip.SetFrameRate(25);
    ip.SetAnimRange(Interval(0, 40 * 192));
    ip.AddUserProperty("Author", "me");

    auto* tri = ip.Create<TriObject>();
    tri->mesh.setNumVerts(4);
    tri->mesh.setNumFaces(2);
    tri->mesh.faces[0].setVerts(0, 1, 2);
    tri->mesh.faces[1].setVerts(0, 2, 3);
    auto* skin = ip.Create<SkinModifier>();
    // The stack wraps the mesh so that a modifier can sit on it; the listing still calls Body a
    // mesh and counts its triangles.
    auto* derived = ip.Create<DerivedObject>(tri);
    derived->AddModifier(skin);
    INode* body = ip.CreateObjectNode(derived, "Body");
    auto* red = ip.Create<StdMat2>();
    red->SetName("Red");
    body->SetMtl(red);

    INode* bone = ip.CreateObjectNode(ip.Create<HelperObject>(ClassIDs::Bone, "Bone"), "Hip");
    bone->SetBoneNodeOnOff(TRUE);
    auto* prs = static_cast<PRSControl*>(bone->GetTMController());
    prs->Position().SetKey(0, Point3());
    prs->Rotation().SetKey(0, Quat());
    // Hip gets three keys on two tracks, but at only two times, 0 and 192, and is listed with
    // "keys 2".
    prs->Position().SetKey(192, Point3(1, 0, 0));
    skin->AddBone(bone, Matrix3());
    skin->Bind(body, Matrix3(), 4);

    INode* marker = ip.CreateObjectNode(ip.Create<HelperObject>(ClassIDs::PointHelper, "Point"), "Muzzle");
    bone->AttachChild(marker);
    INode* target = ip.CreateObjectNode(ip.Create<HelperObject>(ClassIDs::Target, "Target"), "Cam.Target");
    INode* cam = ip.CreateObjectNode(ip.Create<CameraObject>(ClassIDs::TargetCamera), "Cam");
    cam->SetTarget(target);
    auto* multi = ip.Create<MultiMtl>();
    multi->SetName("Multi");
    multi->SetNumSubMtls(2);
    INode* empty = ip.CreateObjectNode(nullptr, "Group");
    empty->SetMtl(multi);
    INode* boned = ip.CreateObjectNode(tri, "Plate");
    // Plate shares Body's mesh without the skin, and the bone flag marks it "mesh (bone)" instead
    // of replacing its kind.
    boned->SetBoneNodeOnOff(TRUE);

    EXPECT_EQ(SceneListing::Print(ip),
              "animation: frames 0 to 40 at 25 frames per second (192 ticks per frame)\n"
              "file properties: 1\n"
              "Scene Root  root\n"
              "  Body  mesh  2 triangles  material \"Red\"  skin 1 bones  keys 0\n"
              "  Hip  bone  keys 2\n"
              "    Muzzle  point  keys 0\n"
              "  Cam.Target  target  keys 0\n"
              "  Cam  target camera  target \"Cam.Target\"  keys 0\n"
              "  Group  empty  material \"Multi\" (2 sub-materials)  keys 0\n"
              "  Plate  mesh (bone)  2 triangles  keys 0\n");
}
