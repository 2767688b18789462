/*
 * Builds small scenes through an Interface and checks what nodes, controllers, cameras, skins and
 * meshes report back. Objects are created first and wrapped in nodes; transforms and keys are set
 * next, and the results are read at a given time through GetNodeTM, GetObjectTM or EvalWorldState.
 * Points are row vectors multiplied from the left, so in a product the leftmost transform acts
 * first. Skinning needs its own order: add the bones, bind the mesh node, set weights by bone
 * index, then evaluate.
 */
#include "HostExpect.h"
#include "max/Interface.h"
#include "max/Skin.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr float kPi = 3.14159265f;

// A single triangle in the xy plane.
TriObject* MakeTriangle(Interface& ip)
{
    auto* tri = ip.Create<TriObject>();
    Mesh& m = tri->mesh;
    // Sizing provides the array, so it has to come before the vertices are written; the same holds
    // for the faces.
    m.setNumVerts(3);
    m.verts[0] = Point3(0, 0, 0);
    m.verts[1] = Point3(1, 0, 0);
    m.verts[2] = Point3(0, 1, 0);
    m.setNumFaces(1);
    m.faces[0].setVerts(0, 1, 2);
    return tri;
}

// Projects by dropping z, which is enough of a view to pass to GetRenderMesh.
class NullTestView : public View
{
public:
    Point2 ViewToScreen(Point3 p) override { return Point2(p.x, p.y); }
};
} // namespace

TEST(INode, WorldTransformComposesParentsAndKeepsTMOnAttach)
{
    Interface ip;
    INode* parent = ip.CreateObjectNode(nullptr, "parent");
    INode* child = ip.CreateObjectNode(nullptr, "child");
    parent->SetNodeTM(0, TransMatrix(Point3(10, 0, 0)));
    child->SetNodeTM(0, TransMatrix(Point3(0, 5, 0)));
    ASSERT_TRUE(parent->AttachChild(child));
    // keepTM: the child stays where it was in the world.
    ExpectNear(child->GetNodeTM(0).GetTrans(), Point3(0, 5, 0), 1e-4f);
    // Moving the parent now carries the child.
    Matrix3 turned = RotateZMatrix(kPi / 2);
    // Translating after the turn puts the parent at (10, 0, 0). The other order would swing that
    // offset round to (0, 10, 0).
    turned.Translate(Point3(10, 0, 0));
    parent->SetNodeTM(0, turned);
    // The child's local (-10, 5, 0) turns to (-5, -10, 0) and moves to (5, -10, 0).
    ExpectNear(child->GetNodeTM(0).GetTrans(), Point3(5, -10, 0), 1e-4f);
    EXPECT_EQ(child->GetParentNode(), parent);
    EXPECT_EQ(parent->NumberOfChildren(), 1);
    // Attaching moved the child out of the root's list, so the parent is the one node left there.
    EXPECT_EQ(ip.GetRootNode()->NumberOfChildren(), 1);
    // With one child, 0 is the sole valid index; 1 and -1 give null.
    EXPECT_EQ(parent->GetChildNode(1), nullptr);
    EXPECT_EQ(parent->GetChildNode(-1), nullptr);
}

TEST(INode, RefusesToBecomeItsOwnAncestor)
{
    Interface ip;
    INode* a = ip.CreateObjectNode(nullptr, "a");
    INode* b = ip.CreateObjectNode(nullptr, "b");
    ASSERT_TRUE(a->AttachChild(b));
    // b already hangs below a, so this would close a loop and a walk up the parents would never
    // end.
    EXPECT_FALSE(b->AttachChild(a));
    EXPECT_FALSE(a->AttachChild(a));
    EXPECT_FALSE(a->AttachChild(ip.GetRootNode()));
    // The refused calls leave the tree as it was, with a still under the root.
    EXPECT_EQ(a->GetParentNode(), ip.GetRootNode());
    EXPECT_TRUE(ip.GetRootNode()->IsRootNode());
    EXPECT_FALSE(a->IsRootNode());
}

TEST(INode, ObjectTransformAppliesOffsetBeforeNode)
{
    Interface ip;
    INode* n = ip.CreateObjectNode(nullptr, "n");
    n->SetNodeTM(0, TransMatrix(Point3(0, 0, 100)));
    n->SetObjOffsetPos(Point3(1, 0, 0));
    n->SetObjOffsetRot(QFromAngAxis(kPi / 2, Point3(0, 0, 1)));
    n->SetObjOffsetScale(Point3(2, 2, 2));
    // (1, 0, 0) scaled to (2, 0, 0), turned to (0, 2, 0), offset to (1, 2, 0), lifted by the node.
    ExpectNear(Point3(1, 0, 0) * n->GetObjectTM(0), Point3(1, 2, 100), 1e-4f);
    EXPECT_EQ(n->GetObjTMAfterWSM(0), n->GetObjectTM(0));
}

TEST(INode, KeyedControllerInterpolatesAndHolds)
{
    Interface ip;
    INode* n = ip.CreateObjectNode(nullptr, "n");
    // The cast is unchecked and relies on a new node having a PRSControl, which the ClassID check
    // at the end confirms.
    auto* prs = static_cast<PRSControl*>(n->GetTMController());
    prs->Position().SetKey(0, Point3(0, 0, 0));
    prs->Position().SetKey(4800, Point3(10, 0, 0));
    prs->Rotation().SetKey(0, Quat());
    prs->Rotation().SetKey(4800, QFromAngAxis(kPi / 2, Point3(0, 0, 1)));
    // Position and rotation have keys at the same two times, so the four keys count as 2.
    EXPECT_EQ(prs->NumKeys(), 2);
    // 2400 is halfway to 4800: half of 10 is 5, and half of the quarter turn is 45 degrees, which
    // puts row 0 at about (0.707, 0.707, 0).
    ExpectNear(n->GetNodeTM(2400).GetTrans(), Point3(5, 0, 0), 1e-4f);
    ExpectNear(n->GetNodeTM(2400).GetRow(0), Point3(std::cos(kPi / 4), std::sin(kPi / 4), 0), 1e-4f);
    // Outside the keyed range the nearest key's value holds; the motion is not extended.
    ExpectNear(n->GetNodeTM(-100).GetTrans(), Point3(0, 0, 0), 1e-4f);
    ExpectNear(n->GetNodeTM(9600).GetTrans(), Point3(10, 0, 0), 1e-4f);
    EXPECT_EQ(prs->ClassID(), ClassIDs::PRSControl);
    EXPECT_EQ(prs->SuperClassID(), SuperClass::MatrixControl);
}

TEST(INode, StaticTransformKeepsShear)
{
    Interface ip;
    INode* n = ip.CreateObjectNode(nullptr, "n");
    // The second row is not at right angles to the first, so position, rotation and a scale per
    // axis cannot express this matrix. The exact comparison below would fail if it were split into
    // those parts.
    const Matrix3 sheared(Point3(1, 0, 0), Point3(0.5f, 1, 0), Point3(0, 0, 1), Point3(1, 2, 3));
    n->SetNodeTM(0, sheared);
    EXPECT_EQ(n->GetNodeTM(0), sheared);
    // Setting a transform on an unanimated node changes its value without creating a key.
    EXPECT_EQ(n->GetTMController()->NumKeys(), 0);
}

TEST(INode, UserPropertiesReadAsTheyAreWritten)
{
    Interface ip;
    INode* n = ip.CreateObjectNode(nullptr, "n");
    // One property per line. The text has a name without a value, stray spaces, a value that is
    // not quite a number and a name that occurs twice.
    n->SetUserPropBuffer("RenderPriority = 2\r\nForceSkinning\r\nMeshMinDetail=  High \r\n"
                         "Bad = 12abc\r\nScale = 1.5\r\nFlag = TRUE\r\nRenderPriority = 7\r\n");
    struct Case
    {
        const char* key;
        bool exists;
        const char* text;
    };
    // Names match in any case but must match whole, so Force does not find ForceSkinning. Of the
    // two RenderPriority lines the first wins, giving 2 and not 7, and the spaces round High are
    // dropped.
    const Case cases[] = {
        {"renderpriority", true, "2"}, {"ForceSkinning", true, ""}, {"MESHMINDETAIL", true, "High"},
        {"Missing", false, ""},        {"Force", false, ""},        {"", false, ""}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(n->UserPropExists(c.key) != 0, c.exists) << c.key;
        TSTR text;
        EXPECT_EQ(n->GetUserPropString(c.key, text) != 0, c.exists) << c.key;
        if (c.exists)
        {
            EXPECT_EQ(text, c.text) << c.key;
        }
    }
    int i = -1;
    EXPECT_TRUE(n->GetUserPropInt("RenderPriority", i));
    EXPECT_EQ(i, 2);
    // 12abc is refused as a whole and not read as 12; a name without a value has no number either.
    EXPECT_FALSE(n->GetUserPropInt("Bad", i));
    EXPECT_FALSE(n->GetUserPropInt("ForceSkinning", i));
    EXPECT_FALSE(n->GetUserPropInt("Missing", i));
    float f = 0;
    EXPECT_TRUE(n->GetUserPropFloat("Scale", f));
    EXPECT_EQ(f, 1.5f);
    BOOL b = FALSE;
    EXPECT_TRUE(n->GetUserPropBool("Flag", b));
    EXPECT_TRUE(b);

    // Writing also ignores case: it changes the value that RenderPriority reads, so the later read
    // gives -3.
    n->SetUserPropInt("renderPRIORITY", -3);
    n->SetUserPropString("New", "value");
    EXPECT_TRUE(n->GetUserPropInt("RenderPriority", i));
    EXPECT_EQ(i, -3);
    TSTR text;
    EXPECT_TRUE(n->GetUserPropString("new", text));
    EXPECT_EQ(text, "value");
}

TEST(INode, FlagsVisibilityAndTargetHaveHostDefaults)
{
    Interface ip;
    INode* n = ip.CreateObjectNode(nullptr, "n");
    EXPECT_EQ(n->Renderable(), 1);
    EXPECT_FALSE(n->GetBoneNodeOnOff());
    EXPECT_EQ(n->GetVisibility(0), 1.0f);
    // Keys of 1 at time 0 and 0 at time 100 give 0.5 at time 50, and the last key holds at 200.
    n->SetVisibility(0, 1.0f);
    n->SetVisibility(100, 0.0f);
    EXPECT_EQ(n->GetVisibility(50), 0.5f);
    EXPECT_EQ(n->GetVisibility(200), 0.0f);
    Matrix3 tm;
    EXPECT_FALSE(n->GetTargetTM(0, tm));
    n->SetWireColor(RGBColor(255, 128, 0));
    // Red sits in the lowest byte: 255 is FF, 128 is 80 one byte higher, and blue is 0, which
    // makes 0x000080FF.
    EXPECT_EQ(n->GetWireColor(), 0x000080FFu);
}

TEST(INode, TargetCameraAimsAtItsTarget)
{
    Interface ip;
    auto* camera = ip.Create<CameraObject>(ClassIDs::TargetCamera);
    INode* cam = ip.CreateObjectNode(camera, "cam");
    INode* target = ip.CreateObjectNode(ip.Create<HelperObject>(ClassIDs::Target, "Target"), "cam.Target");
    // The target stays at the origin, so it lies 5 units away along +y.
    cam->SetNodeTM(0, TransMatrix(Point3(0, -5, 0)));
    cam->SetTarget(target);
    const Matrix3 tm = cam->GetNodeTM(0);
    // The camera's -z points at the target, its y stays up.
    ExpectNear(-tm.GetRow(2), Point3(0, 1, 0), 1e-4f);
    ExpectNear(tm.GetRow(1), Point3(0, 0, 1), 1e-4f);
    ExpectNear(tm.GetRow(0), Point3(1, 0, 0), 1e-4f);
    // For a camera with a target, the distance is measured between the two nodes.
    camera->UpdateTargDistance(0, cam);
    EXPECT_NEAR(camera->GetTDist(0), 5.0f, 1e-5f);
    // A free camera keeps its own distance.
    auto* free = ip.Create<CameraObject>();
    INode* freeNode = ip.CreateObjectNode(free, "free");
    free->SetTDist(0, 3.0f);
    free->UpdateTargDistance(0, freeNode);
    EXPECT_EQ(free->GetTDist(0), 3.0f);
    camera->SetManualClip(1);
    camera->SetClipDist(0, CAM_HITHER_CLIP, 0.01f);
    camera->SetClipDist(0, CAM_YON_CLIP, 5000.0f);
    EXPECT_EQ(camera->GetClipDist(0, CAM_HITHER_CLIP), 0.01f);
    EXPECT_EQ(camera->GetClipDist(0, CAM_YON_CLIP), 5000.0f);
}

TEST(INode, WorldStateOfXRefIsItsSourceObject)
{
    Interface ip;
    TriObject* tri = MakeTriangle(ip);
    auto* xref = ip.Create<XRefObject>("c:\\art\\units\\tank.max", tri);
    INode* n = ip.CreateObjectNode(xref, "x");
    // The node still refers to the xref itself; evaluating the node is what leads through to the
    // source triangle.
    EXPECT_EQ(n->GetObjectRef(), xref);
    EXPECT_EQ(n->GetObjectRef()->SuperClassID(), SuperClass::System);
    EXPECT_EQ(n->GetObjectRef()->ClassID(), ClassIDs::XRefObject);
    EXPECT_STREQ(xref->GetFileName(), "c:\\art\\units\\tank.max");
    EXPECT_EQ(n->EvalWorldState(0).obj, tri);
    // The root node carries no object, so callers must expect null here.
    EXPECT_EQ(ip.GetRootNode()->EvalWorldState(0).obj, nullptr);
}

TEST(Skin, MovesPointsWithTheirBonesAndReportsWeights)
{
    Interface ip;
    TriObject* tri = MakeTriangle(ip);
    INode* boneA = ip.CreateObjectNode(ip.Create<HelperObject>(ClassIDs::Bone, "Bone"), "A");
    INode* boneB = ip.CreateObjectNode(ip.Create<HelperObject>(ClassIDs::Bone, "Bone"), "B");
    auto* skin = ip.Create<SkinModifier>();
    auto* derived = ip.Create<DerivedObject>(tri);
    derived->AddModifier(skin);
    INode* mesh = ip.CreateObjectNode(derived, "mesh");
    mesh->SetNodeTM(0, TransMatrix(Point3(0, 0, 1)));
    // The returned indices, 0 for A and 1 for B, are what the weights below refer to. The matrix
    // is the bone's transform at bind time.
    EXPECT_EQ(skin->AddBone(boneA, Matrix3()), 0);
    EXPECT_EQ(skin->AddBone(boneB, Matrix3()), 1);
    // Binding records the node's transform and a count of 3 points. Weights go into the returned
    // context, so it must come before them.
    SkinModifier::Context& weights = skin->Bind(mesh, mesh->GetObjectTM(0), 3);
    weights.SetWeights(0, {{0, 1.0f}});
    // The pairs are bone index and weight: point 1 follows A and B by half each.
    weights.SetWeights(1, {{0, 0.5f}, {1, 0.5f}});
    // Point 2 has no weights and stays put.

    // Bone B moves up by 2 at time 100.
    auto* prs = static_cast<PRSControl*>(boneB->GetTMController());
    prs->Position().SetKey(0, Point3());
    prs->Position().SetKey(100, Point3(0, 0, 2));

    const ObjectState& bound = mesh->EvalWorldState(0);
    ASSERT_NE(bound.obj, nullptr);
    const Mesh& atBind = static_cast<TriObject*>(bound.obj)->mesh;
    // At time 0 both bones stand where they were bound, so skinning changes nothing.
    ExpectNear(atBind.verts[1], Point3(1, 0, 0), 1e-4f);

    const ObjectState& os = mesh->EvalWorldState(100);
    ASSERT_NE(os.obj, nullptr);
    EXPECT_NE(os.obj, tri); // the base mesh is not touched
    const Mesh& moved = static_cast<TriObject*>(os.obj)->mesh;
    ExpectNear(moved.verts[0], Point3(0, 0, 0), 1e-4f);
    // 0.5 * 0 from bone A plus 0.5 * 2 from bone B lifts the point by 1. The mesh node's own
    // height of 1 is not added, because the points are in object space.
    ExpectNear(moved.verts[1], Point3(1, 0, 1), 1e-4f); // half of bone B's move
    ExpectNear(moved.verts[2], Point3(0, 1, 0), 1e-4f);
    ExpectNear(tri->mesh.verts[1], Point3(1, 0, 0), 1e-4f);

    auto* iskin = static_cast<ISkin*>(skin->GetInterface(I_SKIN));
    ASSERT_NE(iskin, nullptr);
    // Other interface ids are answered with null.
    EXPECT_EQ(skin->GetInterface(0x1234), nullptr);
    EXPECT_EQ(iskin->GetNumBones(), 2);
    EXPECT_EQ(iskin->GetBone(1), boneB);
    EXPECT_EQ(iskin->GetBone(2), nullptr);
    EXPECT_EQ(iskin->GetContextInterface(boneA), nullptr);
    // A scale by 2 is not the expected answer, so a call that reports success without writing the
    // matrix fails the comparison.
    Matrix3 init = ScaleMatrix(Point3(2, 2, 2));
    EXPECT_TRUE(iskin->GetSkinInitTM(mesh, init));
    EXPECT_EQ(init, TransMatrix(Point3(0, 0, 1)));
    // Mesh nodes and bones are asked about through separate calls, and a node of the wrong kind is
    // refused.
    EXPECT_FALSE(iskin->GetSkinInitTM(boneA, init));
    init = ScaleMatrix(Point3(2, 2, 2));
    EXPECT_TRUE(iskin->GetBoneInitTM(boneB, init));
    EXPECT_EQ(init, Matrix3());
    EXPECT_FALSE(iskin->GetBoneInitTM(mesh, init));
    EXPECT_FALSE(iskin->GetBoneInitTM(nullptr, init));
    ISkinContextData* data = iskin->GetContextInterface(mesh);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetNumPoints(), 3);
    EXPECT_EQ(data->GetNumAssignedBones(1), 2);
    // The arguments are the point and a position in that point's own list; the result is the bone
    // index.
    EXPECT_EQ(data->GetAssignedBone(1, 1), 1);
    EXPECT_EQ(data->GetBoneWeight(1, 1), 0.5f);
    EXPECT_EQ(data->GetNumAssignedBones(2), 0);
    // Point 7 does not exist and gives -1 for the bone; position 3 of point 0 does not exist and
    // gives weight 0.
    EXPECT_EQ(data->GetAssignedBone(7, 0), -1);
    EXPECT_EQ(data->GetBoneWeight(0, 3), 0.0f);
    EXPECT_EQ(derived->NumModifiers(), 1);
    EXPECT_EQ(derived->GetModifier(0)->ClassID(), ClassIDs::Skin);
    EXPECT_EQ(derived->GetObjRef(), tri);
}

TEST(Skin, RenderMeshOutlivesAnotherEvaluationOfItsNode)
{
    // Plug-ins hold a node's render mesh while they test the node again (every node test
    // evaluates its world state); the mesh a skinned node handed out stays readable meanwhile.
    Interface ip;
    TriObject* tri = MakeTriangle(ip);
    INode* bone = ip.CreateObjectNode(ip.Create<HelperObject>(ClassIDs::Bone, "Bone"), "bone");
    auto* skin = ip.Create<SkinModifier>();
    auto* derived = ip.Create<DerivedObject>(tri);
    derived->AddModifier(skin);
    INode* mesh = ip.CreateObjectNode(derived, "mesh");
    skin->AddBone(bone, Matrix3());
    SkinModifier::Context& weights = skin->Bind(mesh, mesh->GetObjectTM(0), 3);
    for (int v = 0; v < 3; ++v)
        weights.SetWeights(v, {{0, 1.0f}});
    // The bone was bound at the origin and carries the full weight, so the whole mesh rises by 5.
    bone->SetNodeTM(0, TransMatrix(Point3(0, 0, 5)));

    NullTestView view;
    // Starts as TRUE so that the FALSE below must come from GetRenderMesh. FALSE means the caller
    // must not delete the mesh.
    BOOL needDelete = TRUE;
    Object* obj = mesh->EvalWorldState(0).obj;
    ASSERT_NE(obj, nullptr);
    Mesh* render = static_cast<GeomObject*>(obj)->GetRenderMesh(0, mesh, view, needDelete);
    ASSERT_NE(render, nullptr);
    EXPECT_FALSE(needDelete);
    // This is the second evaluation. It returns the same object, and render is read after it to
    // show that the pointer still holds.
    EXPECT_EQ(mesh->EvalWorldState(0).obj, obj);
    ASSERT_EQ(render->numVerts, 3);
    ExpectNear(render->verts[1], Point3(1, 0, 5), 1e-5f);
}

TEST(Skin, TopOfStackIsModifierZero)
{
    Interface ip;
    auto* derived = ip.Create<DerivedObject>(MakeTriangle(ip));
    auto* lower = ip.Create<Modifier>(Class_ID(0x1234, 0), "Bend");
    auto* upper = ip.Create<SkinModifier>();
    derived->AddModifier(lower);
    derived->AddModifier(upper);
    // A modifier added later goes on top and pushes the earlier ones to higher indices, so an
    // index is not a lasting handle.
    EXPECT_EQ(derived->GetModifier(0), upper);
    EXPECT_EQ(derived->GetModifier(1), lower);
    EXPECT_EQ(derived->GetModifier(2), nullptr);
    EXPECT_EQ(derived->SuperClassID(), SuperClass::DerivedObject);
}

TEST(Mesh, ResizingKeepsArraysAndCopiesRebind)
{
    Mesh m;
    m.setNumVerts(2);
    m.verts[1] = Point3(1, 2, 3);
    m.setNumFaces(1);
    m.faces[0].setVerts(0, 1, 1);
    m.faces[0].setMatID(7);
    m.faces[0].setSmGroup(0x5);
    m.faces[0].setEdgeVisFlags(true, false, true);
    m.setNumTVerts(1);
    m.setNumTVFaces(1);
    // Growing from 1 to 3 faces must keep what face 0 holds, and the texture faces grow along to
    // 3.
    m.setNumFaces(3);
    EXPECT_EQ(m.getNumTVFaces(), 3);
    EXPECT_EQ(m.faces[0].getMatID(), 7);
    EXPECT_EQ(m.faces[0].getSmGroup(), 5u);
    EXPECT_TRUE(m.faces[0].getEdgeVis(0));
    EXPECT_FALSE(m.faces[0].getEdgeVis(1));
    EXPECT_TRUE(m.faces[0].getEdgeVis(2));
    // A face added by resizing starts with its edge flags set to EDGE_ALL.
    EXPECT_EQ(m.faces[1].flags, EDGE_ALL);
    Mesh copy = m;
    // The copy has arrays of its own; with shared pointers, resizing m below would pull them from
    // under the copy.
    EXPECT_NE(copy.verts, m.verts);
    EXPECT_EQ(copy.verts[1], Point3(1, 2, 3));
    EXPECT_EQ(copy.numFaces, 3);
    EXPECT_NE(copy.tvFace, nullptr);
    // Size 0 leaves a null pointer, so code must look at the count before touching the array.
    m.setNumVerts(0);
    EXPECT_EQ(m.verts, nullptr);
    EXPECT_EQ(m.numVerts, 0);
}
