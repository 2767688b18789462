// The host scene handed from a reading child to its parent: what the child made comes back whole,
// and bytes that are cut or damaged are refused with the host left empty.
#include "max/SceneTransfer.h"
#include "max/Interface.h"
#include "max/SceneImport.h"
#include "max/SceneListing.h"
#include "max/Skin.h"
#include "support/SceneModels.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<u8>;

// The form's bytes, written as the child writes them: into a memory file.
Bytes HandOver(Interface& host, const SceneImport::Report& report)
{
    // An anonymous memory file needs no path and no clean-up on disk; it is gone once its
    // descriptor is closed.
    const int fd = ::memfd_create("scene", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    Bytes bytes;
    if (SceneTransfer::WriteToDescriptor(host, report, fd))
    {
        // Seeking to the end yields the size of what was written. The read that follows names
        // offset 0 itself, so it does not matter where the writer or this seek left the file
        // position.
        bytes.resize(size_t(::lseek(fd, 0, SEEK_END)));
        EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
    ::close(fd);
    // A failed write gives an empty vector, which callers that need a scene check for before they
    // read it back.
    return bytes;
}

bool Take(const Bytes& bytes, Interface& host, SceneImport::Report& report, std::string& error)
{
    return SceneTransfer::Read(bytes.data(), bytes.size(), host, report, error);
}

// One of everything the scene import makes: meshes with texture faces, a skin over one of them,
// helpers, a target camera, a light, standard materials with a bitmap, a multi-material, keys,
// user properties, file properties and notes. Entities are made in this order:
// 1 mesh, 2 skinned mesh, 3 bitmap, 4 standard, 5 standard, 6 multi, 7 bone, 8 point, 9 camera,
// 10 target, 11 light, 12 skin, 13 stack (references: index + 1). Nodes: 1 root, 2 box, 3 bone,
// 4 point, 5 cam, 6 cam.Target, 7 lamp, 8 body.
struct SmallScene
{
    Interface host;
    SceneImport::Report report;

    SmallScene()
    {
        host.SetFrameRate(25);
        host.SetAnimRange(Interval(-160, 4800));
        host.SetCurFilePath("/scenes/small.fbx");
        host.AddUserProperty("Author", "someone");
        host.AddUserProperty("Count", 7);
        host.AddUserProperty("Scale", 2.5);
        host.AddUserPropertyBool("Final", true);
        report.notes = {"a first note", "a second note"};

        auto* mesh = host.Create<TriObject>();
        Mesh& m = mesh->mesh;
        m.setNumVerts(4);
        m.setNumFaces(2);
        m.setNumTVerts(3);
        m.setNumTVFaces(2);
        // The low bit of the index gives x and the next bit y, so the four corners differ: vertex
        // 1 is (1, 0, 0.25), vertex 2 is (0, 1, 0.5) and vertex 3 is (1, 1, 0.75). A swapped or
        // lost vertex then shows in the comparison.
        for (int v = 0; v < 4; ++v)
            m.verts[v] = Point3(float(v & 1), float(v >> 1), 0.25f * float(v));
        m.faces[0].setVerts(0, 1, 2);
        m.faces[1].setVerts(2, 1, 3);
        // Only the second face gets its own material, smoothing and edge flags, so values lost or
        // moved to the other face change the compared bytes.
        m.faces[1].setMatID(1);
        m.faces[1].setSmGroup(5);
        m.faces[1].setEdgeVisFlags(true, false, true);
        for (int t = 0; t < 3; ++t)
            m.tVerts[t] = UVVert(0.5f * float(t), 1.0f - 0.5f * float(t), 0.0f);
        m.tvFace[0].setTVerts(0, 1, 2);
        m.tvFace[1].setTVerts(2, 1, 0);
        auto* skinned = host.Create<TriObject>();
        // The copy keeps the same shape but drops its texture faces, so the scene carries one mesh
        // with them and one without.
        skinned->mesh = m;
        skinned->mesh.setNumTVFaces(0);

        // The order of the Create calls from here on fixes the entity numbers that the damage
        // cases write into the bytes. Adding or moving one shifts the numbers after it, and those
        // cases would then point at the wrong thing.
        auto* bitmap = host.Create<BitmapTex>();
        bitmap->SetName("brick.tga");
        bitmap->SetMapName("/scenes/maps/brick.tga");
        bitmap->SetFilterType(FILTER_SAT);
        bitmap->GetUVGen()->SetUScl(2.0f, 0);
        bitmap->GetUVGen()->SetMapChannel(2);
        auto* brick = host.Create<StdMat2>();
        brick->SetName("Brick");
        brick->SetSubTexmap(StdMapID::Diffuse, bitmap);
        brick->SetTexmapAmt(StdMapID::Diffuse, 0.75f, 0);
        brick->SetDiffuse(Color(0.5f, 0.25f, 0.125f), 0);
        brick->SetOpacity(0.5f, 0);
        // This time is also used by a position key of the box. The test of keys out of order
        // searches for its byte pattern, so it has to stay distinct from the other values in the
        // scene.
        brick->SetOpacity(0.25f, 0x05060708);
        brick->SetTwoSided(TRUE);
        auto* plain = host.Create<StdMat2>();
        plain->SetName("Plain");
        auto* multi = host.Create<MultiMtl>();
        multi->SetName("Multimaterial #1");
        multi->SetNumSubMtls(3);
        multi->SetSubMtl(0, brick);
        // Slot 1 stays empty on purpose: a null sub-material between two real ones has to come
        // back as null, without the later one moving up.
        multi->SetSubMtl(2, plain);

        INode* box = host.CreateObjectNode(mesh, "box");
        box->SetMtl(multi);
        box->SetUserPropBuffer("lod = 2\r\n");
        box->SetObjOffsetPos(Point3(1, 2, 3));
        auto& prs = *static_cast<PRSControl*>(box->GetTMController());
        // Two position keys at unequal values make the node move between them, which lets the
        // round trip be compared at a time that has no key of its own.
        prs.Position().SetKey(0x01020304, Point3(1, 0, 0));
        prs.Position().SetKey(0x05060708, Point3(2, 0, 0));
        prs.Rotation().SetKey(0, Quat(0.0f, 0.0f, 0.6f, 0.8f));
        box->SetVisibility(160, 0.5f);
        INode* bone = host.CreateObjectNode(host.Create<HelperObject>(ClassIDs::Bone, "Bone"), "bone");
        bone->SetBoneNodeOnOff(TRUE);
        // Box, bone and point form a chain three deep, while the other nodes stay under the root.
        // The damage cases rely on this nesting when they rewire children.
        box->AttachChild(bone, 0);
        INode* point =
            host.CreateObjectNode(host.Create<HelperObject>(ClassIDs::PointHelper, "Point"), "point");
        bone->AttachChild(point, 0);
        auto* camera = host.Create<CameraObject>(ClassIDs::TargetCamera);
        camera->SetFOV(0, 1.25f);
        camera->SetClipDist(0, CAM_YON_CLIP, 500.0f);
        INode* cam = host.CreateObjectNode(camera, "cam");
        INode* target =
            host.CreateObjectNode(host.Create<HelperObject>(ClassIDs::Target, "Target"), "cam.Target");
        cam->SetTarget(target);
        auto* light = host.Create<LightObject>(ClassIDs::OmniLight);
        light->SetRGBColor(0, Color(1.0f, 0.5f, 0.0f));
        INode* lamp = host.CreateObjectNode(light, "lamp");
        lamp->SetRenderable(FALSE);
        lamp->SetWireColor(0x00112233);

        INode* body = host.CreateObjectNode(skinned, "body");
        body->SetMtl(plain);
        auto* skin = host.Create<SkinModifier>();
        skin->AddBone(bone, Matrix3());
        SkinModifier::Context& context = skin->Bind(body, Matrix3(), 4);
        // Both weights of a vertex name bone 0 and add up to 1: vertex 3 gets 0.75 and then 0.25.
        // Two entries for one bone have to stay two entries, in this order.
        for (int v = 0; v < 4; ++v)
            context.SetWeights(v, {{0, 0.25f * float(v)}, {0, 1.0f - 0.25f * float(v)}});
        auto* stack = host.Create<DerivedObject>(skinned);
        stack->AddModifier(skin);
        // The body was made with the bare mesh as its object; this puts the stack in its place, so
        // the skin is reached through the node and the mesh through the stack.
        body->SetObjectRef(stack);
    }
};

// Where a node's record starts in the form: at the length of its name.
size_t NodeRecord(const Bytes& bytes, const std::string& name)
{
    // Matching the length as well as the text keeps "cam" (length 3) from being found inside
    // "cam.Target" (length 10). The first match wins, and the search works for any name stored
    // this way, including that of a material.
    const u32 length = u32(name.size());
    for (size_t at = 0; at + 4 + length <= bytes.size(); ++at)
        if (std::memcmp(&bytes[at], &length, 4) == 0 && std::memcmp(&bytes[at + 4], name.data(), length) == 0)
            return at;
    // This records a failure but does not stop the caller, which goes on with offset 0.
    ADD_FAILURE() << "no record of node " << name;
    return 0;
}

void Poke(Bytes& bytes, size_t at, u32 value)
{
    // A failed assertion returns from this function only; the bytes then stay as they were, and
    // the caller notices that nothing changed.
    ASSERT_LE(at + 4, bytes.size());
    std::memcpy(&bytes[at], &value, 4);
}

// A node record: name, object, material and target references, the controller flag; a node
// with a controller and no keys then takes 108 bytes of controller; after the object offset,
// visibility, flags, colour and empty user properties come its children.
size_t ObjectRefOf(const Bytes& bytes, const std::string& name)
{
    // Skips the four length bytes and the name. From here the object reference is at 0, the
    // material at 4, the target at 8 and the controller flag at 12.
    return NodeRecord(bytes, name) + 4 + name.size();
}
size_t ChildrenOf(const Bytes& bytes, const std::string& name, bool controller)
{
    // The result is the offset of the child count; the first child reference follows 4 bytes
    // later. Without a controller the sum is 74 bytes past the object reference, with one it is
    // 182. It does not fit the box, whose keys and user properties make its record longer.
    return ObjectRefOf(bytes, name) + 16 + (controller ? 108 : 0) + 40 + 8 + 2 + 4 + 4;
}
} // namespace

TEST(SceneTransfer, AHandedOverSceneIsTheSceneThatWasMade)
{
    SmallScene scene;
    const Bytes bytes = HandOver(scene.host, scene.report);
    ASSERT_FALSE(bytes.empty());
    Interface host;
    SceneImport::Report report;
    std::string error;
    ASSERT_TRUE(Take(bytes, host, report, error)) << error;
    EXPECT_EQ(report.notes, scene.report.notes);
    // The listing compares the tree, kinds, materials and key counts in one go. The checks after
    // it look at values that the listing does not print.
    EXPECT_EQ(SceneListing::Print(host), SceneListing::Print(scene.host));
    EXPECT_EQ(host.GetFrameRate(), 25);
    EXPECT_EQ(host.GetAnimRange(), Interval(-160, 4800));
    EXPECT_STREQ(host.GetCurFilePath(), "/scenes/small.fbx");
    ASSERT_EQ(host.GetNumProperties(PROPSET_USERDEFINED), 4);
    // Properties keep the order in which they were added, so index 2 is "Scale", after "Author"
    // and "Count".
    EXPECT_EQ(host.GetPropertyVariant(PROPSET_USERDEFINED, 2)->dblVal, 2.5);

    INode* box = host.GetINodeByName("box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetChildNode(0), host.GetINodeByName("bone"));
    EXPECT_EQ(box->GetObjOffsetPos(), Point3(1, 2, 3));
    EXPECT_EQ(box->GetVisibility(160), 0.5f);
    TSTR props;
    box->GetUserPropBuffer(props);
    EXPECT_EQ(props, "lod = 2\r\n");
    const Mesh& mesh = static_cast<TriObject*>(box->GetObjectRef())->mesh;
    const Mesh& made = static_cast<TriObject*>(scene.host.GetINodeByName("box")->GetObjectRef())->mesh;
    // The counts are asserted first because the byte comparisons of faces below read two entries
    // from each mesh.
    ASSERT_EQ(mesh.getNumFaces(), 2);
    ASSERT_EQ(mesh.getNumTVFaces(), 2);
    EXPECT_EQ(std::memcmp(mesh.verts, made.verts, 4 * sizeof(Point3)), 0);
    EXPECT_EQ(std::memcmp(mesh.faces, made.faces, 2 * sizeof(Face)), 0);
    EXPECT_EQ(std::memcmp(mesh.tvFace, made.tvFace, 2 * sizeof(TVFace)), 0);
    // This time lies between the position keys at 0x01020304 and 0x05060708, so the two matrices
    // agree only if the interpolation between keys survives too, not just the keys.
    EXPECT_EQ(box->GetNodeTM(0x03000000), scene.host.GetINodeByName("box")->GetNodeTM(0x03000000));

    auto* multi = static_cast<MultiMtl*>(box->GetMtl());
    ASSERT_EQ(multi->NumSubMtls(), 3);
    EXPECT_EQ(multi->GetSubMtl(1), nullptr);
    auto* brick = static_cast<StdMat2*>(multi->GetSubMtl(0));
    EXPECT_STREQ(brick->GetName(), "Brick");
    EXPECT_EQ(brick->GetOpacity(0x05060708), 0.25f);
    EXPECT_EQ(brick->GetTexmapAmt(StdMapID::Diffuse, 0), 0.75f);
    auto* bitmap = static_cast<BitmapTex*>(brick->GetSubTexmap(StdMapID::Diffuse));
    EXPECT_STREQ(bitmap->GetMapName(), "/scenes/maps/brick.tga");
    EXPECT_EQ(bitmap->GetUVGen()->GetUScl(0), 2.0f);
    EXPECT_EQ(bitmap->GetUVGen()->GetMapChannel(), 2);

    INode* cam = host.GetINodeByName("cam");
    EXPECT_EQ(cam->GetTarget(), host.GetINodeByName("cam.Target"));
    EXPECT_EQ(static_cast<CameraObject*>(cam->GetObjectRef())->GetClipDist(0, CAM_YON_CLIP), 500.0f);

    INode* body = host.GetINodeByName("body");
    auto* skin =
        static_cast<SkinModifier*>(static_cast<DerivedObject*>(body->GetObjectRef())->GetModifier(0));
    EXPECT_EQ(skin->GetBone(0), host.GetINodeByName("bone"));
    ISkinContextData* weights = skin->GetContextInterface(body);
    ASSERT_NE(weights, nullptr);
    EXPECT_EQ(weights->GetNumPoints(), 4);
    // The second weight of vertex 3 was set to 1 - 0.25 * 3 = 0.25.
    EXPECT_EQ(weights->GetBoneWeight(3, 1), 0.25f);

    // Handed over once more, the scene gives the same bytes: nothing was lost on the way.
    EXPECT_EQ(HandOver(host, report), bytes);
}

TEST(SceneTransfer, RealScenesComeBackAsTheyWereRead)
{
    for (const char* file : {"glTF2/simple_skin/simple_skin.gltf", "FBX/huesitos.fbx", "3DS/test1.3ds",
                             "Collada/duck.dae", "X/BCN_Epileptic.X", "OBJ/spider.obj"})
    {
        SCOPED_TRACE(file);
        const std::string path = test::kSceneModels + file;
        ES_REQUIRE_SCENE_MODEL(path);
        // The scene as imported is the reference here: the copy is compared with it and not with
        // fixed values, so a change in the importer alone does not break this test.
        Interface read;
        SceneImport::Report readReport;
        ASSERT_TRUE(SceneImport::Load(read, path.c_str(), readReport)) << readReport.error;
        const Bytes bytes = HandOver(read, readReport);
        ASSERT_FALSE(bytes.empty());
        Interface host;
        SceneImport::Report report;
        std::string error;
        ASSERT_TRUE(Take(bytes, host, report, error)) << error;
        EXPECT_EQ(report.notes, readReport.notes);
        EXPECT_EQ(SceneListing::Print(host), SceneListing::Print(read));
        EXPECT_EQ(HandOver(host, report), bytes);
    }
}

TEST(SceneTransfer, AFailedLoadComesBackAsItsError)
{
    Interface read;
    SceneImport::Report readReport;
    ASSERT_FALSE(SceneImport::Load(read, "/nonexistent/folder/unit.fbx", readReport));
    Interface host;
    SceneImport::Report report;
    std::string error;
    // Taking the bytes succeeds although the load failed. The local error is for bytes that cannot
    // be read; the load's own error travels inside the report.
    ASSERT_TRUE(Take(HandOver(read, readReport), host, report, error)) << error;
    EXPECT_EQ(report.error, readReport.error);
}

TEST(SceneTransfer, EveryCutOfTheBytesIsRefused)
{
    SmallScene scene;
    const Bytes bytes = HandOver(scene.host, scene.report);
    // No cut reaches an assertion, which would end the tool.
    const test::TrapCounter traps;
    test::ExpectEveryCutRefused(bytes,
                                [](const Bytes& cut)
                                {
                                    // Each cut gets a fresh host, so a node found under the root
                                    // after a refusal can only have come from that cut.
                                    Interface host;
                                    SceneImport::Report report;
                                    std::string error;
                                    const bool taken = Take(cut, host, report, error);
                                    if (!taken)
                                    {
                                        // Refused with a reason, leaving an empty scene.
                                        EXPECT_FALSE(error.empty());
                                        EXPECT_EQ(host.GetRootNode()->NumberOfChildren(), 0);
                                        EXPECT_TRUE(report.notes.empty());
                                    }
                                    // Tells the helper whether this cut was accepted; the checks
                                    // above cover the state that a refusal leaves.
                                    return taken;
                                });
    EXPECT_EQ(traps.Count(), 0u);
}

TEST(SceneTransfer, DamagedBytesAreRefusedWithTheirReason)
{
    struct Damage
    {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing: each one works
        // out its offset from the bytes it is given.
        void (*apply)(Bytes&);
        const char* reason;
    };
    // References count from 1, so the values poked in follow the lists above SmallScene: as a
    // material, 1 is a mesh; as an object, 4 is a standard material; as a target, 5 is the camera
    // node, which has a target itself. In the multi-material, 4 + 16 + 4 skips the name's length,
    // its 16 characters and the slot count to reach the first slot, where 6 is the
    // multi-material's own number.
    const Damage damages[] = {
        {"keys out of time order",
         [](Bytes& b)
         {
             // Both tracks with this key time have an earlier key, the opacity at 0 and the box's
             // position at 0x01020304. Writing 0 therefore breaks the rising order whichever of
             // them is found first. The scan goes byte by byte because names of varying length
             // leave fields unaligned.
             const u32 second = 0x05060708;
             for (size_t at = 0; at + 4 <= b.size(); ++at)
                 if (std::memcmp(&b[at], &second, 4) == 0)
                     return Poke(b, at, 0); // the time of the key before it
         },
         "key times do not rise"},
        {"an object that does not exist", [](Bytes& b) { Poke(b, ObjectRefOf(b, "box"), 1000); },
         "a reference to an entity that does not exist"},
        {"a mesh as a material", [](Bytes& b) { Poke(b, ObjectRefOf(b, "box") + 4, 1); },
         "a node's material is not a material"},
        {"a material as an object", [](Bytes& b) { Poke(b, ObjectRefOf(b, "box"), 4); },
         "a node's object is not an object"},
        {"a target that does not exist", [](Bytes& b) { Poke(b, ObjectRefOf(b, "cam") + 8, 999); },
         "a reference to a node that does not exist"},
        {"a target that aims at a target", [](Bytes& b) { Poke(b, ObjectRefOf(b, "cam.Target") + 8, 5); },
         "a node's target aims at a target of its own"},
        {"a multi-material inside itself",
         [](Bytes& b) { Poke(b, NodeRecord(b, "Multimaterial #1") + 4 + 16 + 4, 6); },
         "a multi-material holds what is not a standard material"},
        {"a node under two parents", [](Bytes& b) { Poke(b, ChildrenOf(b, "Scene Root", false) + 4, 3); },
         "a node is not the child of one parent"},
        {"an unknown entity",
         [](Bytes& b)
         {
             // The tag is compared as the integer the compiler makes of the four characters, so in
             // memory its bytes stand in the machine's order, not necessarily in reading order.
             const u32 mesh = 'MESH';
             for (size_t at = 0; at + 4 <= b.size(); ++at)
                 if (std::memcmp(&b[at], &mesh, 4) == 0)
                     return Poke(b, at, 'ZZZZ');
         },
         "an entity of a kind the form does not carry"},
        {"two nodes that hold each other, away from the root",
         [](Bytes& b)
         {
             // The root holds box, cam, cam.Target, lamp and body in that order; box holds bone,
             // bone holds point. The root now holds point in box's place, and bone holds box.
             const size_t rootChildren = ChildrenOf(b, "Scene Root", false);
             // Afterwards the root holds point, and box and bone hold each other. Each node still
             // has exactly one parent, so counting parents finds nothing wrong; only a walk from
             // the root shows that box and bone are out of reach.
             const u32 point = 4, box = 2; // node references: the root is 1
             Poke(b, rootChildren + 4, point);
             Poke(b, ChildrenOf(b, "bone", true) + 4, box);
         },
         "a node outside the scene's tree"},
    };
    const test::TrapCounter traps;
    SmallScene scene;
    const Bytes bytes = HandOver(scene.host, scene.report);
    for (const Damage& damage : damages)
    {
        SCOPED_TRACE(damage.what);
        Bytes damaged = bytes;
        damage.apply(damaged);
        // Catches a damage that changed nothing, such as a search that found no match, before it
        // could be mistaken for bytes that were wrongly accepted.
        ASSERT_NE(damaged, bytes);
        Interface host;
        SceneImport::Report report;
        std::string error;
        EXPECT_FALSE(Take(damaged, host, report, error));
        // Comparing the exact reason shows that the intended check refused the bytes, and not an
        // earlier one that happened to trip over the same damage.
        EXPECT_EQ(error, damage.reason);
        EXPECT_EQ(host.GetRootNode()->NumberOfChildren(), 0);
    }
    EXPECT_EQ(traps.Count(), 0u);
}
