// The scan of a host scene into the export's lists: bones with unique names and parent links,
// markers, cameras, lights and meshes; XRef model names and the view handed to the host.
#include "ExporterTestSupport.h"
#include "exporter/ConvertMatrix.h"
#include "exporter/DODOvozud.h"
#include "exporter/ModelPaths.h"
#include "exporter/NullView.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace
{
// Builds small host scenes and scans them into m_exporter, whose lists the tests then read
// directly. The helpers make a node at the scene root, or under the parent if one is given.
class SceneScanTest : public test::ExporterTest
{
protected:
    INode* Node(Object* object, const char* name, INode* parent = nullptr)
    {
        INode* node = m_ip.CreateObjectNode(object, name);
        if (parent)
            parent->AttachChild(node);
        return node;
    }
    INode* Bone(const char* name, INode* parent = nullptr)
    {
        return Node(m_ip.Create<HelperObject>(ClassIDs::Bone, "Bone"), name, parent);
    }
    INode* Helper(Class_ID id, const char* name, INode* parent = nullptr)
    {
        return Node(m_ip.Create<HelperObject>(id, "helper"), name, parent);
    }
    INode* MeshNode(const char* name, INode* parent = nullptr)
    {
        // A TriObject without geometry is enough, because the scan lists the node and does not
        // build its mesh.
        return Node(m_ip.Create<TriObject>(), name, parent);
    }
    void Scan() { m_exporter.ScanNodes(m_options, m_ip.GetRootNode()); }
    std::vector<std::string> BoneNames() const
    {
        std::vector<std::string> names;
        for (const BoneEntry& bone : m_exporter.m_BoneNodes)
            names.push_back(bone.name);
        return names;
    }

    DODOvozud m_exporter;
    ExportOptions m_options;
};

// A repeated name gets the first free number, starting at 2. In the second case bip01 meets Bip01,
// finds (2) already taken by Bip01(2), and becomes bip01(3). In the third, the repeated Spine(2)
// is not counted up to Spine(3) but gets a suffix of its own, Spine(2)(2), and the plain Spine
// matches nothing listed.
TEST_F(SceneScanTest, BonesNamedAlikeGetNumberedSuffixesWithoutRegardToCase)
{
    const std::vector<std::vector<std::string>> cases[] = {
        {{"Bip01", "bip01", "BIP01"}, {"Bip01", "bip01(2)", "BIP01(3)"}},
        // A name that already carries a suffix is only compared.
        {{"Bip01", "Bip01(2)", "bip01"}, {"Bip01", "Bip01(2)", "bip01(3)"}},
        {{"Spine(2)", "Spine(2)", "Spine"}, {"Spine(2)", "Spine(2)(2)", "Spine"}},
    };
    for (const auto& c : cases)
    {
        // Both the scene and the exporter's bone list last from one round to the next, so both are
        // emptied before the next case.
        m_ip.ResetScene();
        m_exporter.m_BoneNodes.clear();
        INode* parent = nullptr;
        // Each bone becomes the child of the one before, so the depth-first scan meets the names
        // in the order they are written.
        for (const std::string& name : c[0])
            parent = Bone(name.c_str(), parent);
        Scan();
        EXPECT_EQ(BoneNames(), c[1]);
    }
}

TEST_F(SceneScanTest, RemovedBonesAreLeftOutAndTheirChildrenTakeTheNearestListedAncestor)
{
    INode* pelvis = Bone("Pelvis");
    INode* removed = Bone("Spine", pelvis);
    // Remove takes the bone off the list altogether, while Stale and inactive, set further down,
    // keep the bone listed and only clear its active flag.
    removed->SetUserPropBuffer("Remove\r\n");
    // Holder is no bone and Spine is removed, so Neck's search for a parent climbs past both and
    // ends at Pelvis, index 0.
    INode* dummy = Helper(ClassIDs::Dummy, "Holder", removed);
    INode* neck = Bone("Neck", dummy);
    INode* stale = Bone("Old", neck);
    stale->SetUserPropBuffer("Stale = 1\r\n");
    INode* inactive = Bone("Off", pelvis);
    inactive->SetUserPropBuffer("inactive\r\n");
    Bone("Root");
    Scan();

    ASSERT_EQ(BoneNames(), (std::vector<std::string>{"Pelvis", "Neck", "Old", "Off", "Root"}));
    const auto& bones = m_exporter.m_BoneNodes;
    EXPECT_EQ(bones[0].parent, BoneEntry::NoParent);
    EXPECT_EQ(bones[1].parent, 0u);
    EXPECT_EQ(bones[2].parent, 1u);
    EXPECT_EQ(bones[3].parent, 0u);
    EXPECT_EQ(bones[4].parent, BoneEntry::NoParent);
    EXPECT_TRUE(bones[0].active);
    EXPECT_TRUE(bones[1].active);
    EXPECT_FALSE(bones[2].active);
    EXPECT_FALSE(bones[3].active);
    EXPECT_EQ(m_exporter.FindBoneIndex(nullptr), BoneEntry::NoParent);
    // A node that is not listed itself resolves to its nearest listed ancestor, so Holder gives
    // Pelvis. A null node, or one with no listed ancestor, gives NoParent.
    EXPECT_EQ(m_exporter.FindBoneIndex(dummy), 0u);
    EXPECT_EQ(m_exporter.FindBoneIndex(neck), 1u);
}

TEST_F(SceneScanTest, EachNodeGoesToTheListsOfItsKindsInDepthFirstOrder)
{
    INode* bone = Bone("Bone");
    // A helper or a mesh with its bone flag on goes into two lists: MarkerBone is both bone and
    // marker, MeshBone both bone and mesh.
    INode* markerBone = Helper(ClassIDs::PointHelper, "MarkerBone", bone);
    markerBone->SetBoneNodeOnOff(TRUE);
    INode* marker = Helper(ClassIDs::PointHelper, "Marker", bone);
    INode* meshBone = MeshNode("MeshBone", bone);
    meshBone->SetBoneNodeOnOff(TRUE);
    INode* hidden = MeshNode("Hidden");
    // A mesh that is not renderable is left out, but the scan still goes down to its children, so
    // Mesh below it is listed.
    hidden->SetRenderable(FALSE);
    INode* mesh = MeshNode("Mesh", hidden);
    INode* camera = Node(m_ip.Create<CameraObject>(ClassIDs::TargetCamera), "Camera");
    INode* light = Node(m_ip.Create<LightObject>(ClassIDs::TargetSpotLight), "Light");
    // A biped controller makes a light a bone, which no longer counts as a light.
    INode* bipedLight = Node(m_ip.Create<LightObject>(ClassIDs::OmniLight), "BipedLight");
    bipedLight->SetTMController(m_ip.Create<PRSControl>(Class_ID(0x9154, 0)));
    INode* dummy = Helper(ClassIDs::Dummy, "Dummy");
    Scan();

    EXPECT_EQ(BoneNames(), (std::vector<std::string>{"Bone", "MarkerBone", "MeshBone", "BipedLight"}));
    EXPECT_EQ(m_exporter.m_MarkerNodes, (std::vector<INode*>{markerBone, marker}));
    ASSERT_EQ(m_exporter.m_MeshNodes.size(), 2u);
    EXPECT_EQ(m_exporter.m_MeshNodes[0].pNode, meshBone);
    EXPECT_EQ(m_exporter.m_MeshNodes[1].pNode, mesh);
    // The scan only records the node. The face list and the mesh reference stay empty until the
    // model is built.
    EXPECT_TRUE(m_exporter.m_MeshNodes[1].cFace.empty());
    EXPECT_FALSE(m_exporter.m_MeshNodes[1].meshRef.IsValid());
    EXPECT_EQ(m_exporter.m_CameraNodes, std::vector<INode*>{camera});
    EXPECT_EQ(m_exporter.m_LightNodes, std::vector<INode*>{light});
    EXPECT_EQ(m_exporter.FindBoneIndex(dummy), BoneEntry::NoParent);
}

// The collectors are called directly here, without ScanNodes. Each one checks the node's kind
// itself, so a point helper is refused by four of them and taken only by the marker collector.
TEST_F(SceneScanTest, CollectorsTestTheirNodeAgain)
{
    INode* point = Helper(ClassIDs::PointHelper, "Point");
    m_exporter.CollectBoneNode(point, 0);
    m_exporter.CollectMeshNode(point, 0);
    m_exporter.CollectCameraNode(point, 0);
    m_exporter.CollectLightNode(point, 0);
    EXPECT_TRUE(m_exporter.m_BoneNodes.empty());
    EXPECT_TRUE(m_exporter.m_MeshNodes.empty());
    EXPECT_TRUE(m_exporter.m_CameraNodes.empty());
    EXPECT_TRUE(m_exporter.m_LightNodes.empty());
    m_exporter.CollectMarkerNode(point, 0);
    EXPECT_EQ(m_exporter.m_MarkerNodes, std::vector<INode*>{point});
}

TEST_F(SceneScanTest, BoneTransformIsTheWorldTransformInEngineAxesWithoutScale)
{
    INode* parent = Bone("Parent");
    Matrix3 tm;
    tm.IdentityMatrix();
    tm.Scale(Point3(2.0f, 2.0f, 2.0f));
    // The translation is set after the scale, so the row is exactly (1, 2, 3) and the scale of 2
    // remains only in the axes.
    tm.SetTrans(Point3(1.0f, 2.0f, 3.0f));
    parent->SetNodeTM(0, tm);
    INode* child = Bone("Child", parent);
    Matrix3 childTM;
    childTM.IdentityMatrix();
    childTM.SetTrans(Point3(4.0f, 5.0f, 6.0f));
    // The node matrix is in world space, so the child's expected position below does not include
    // the parent's offset or scale.
    child->SetNodeTM(0, childTM);
    Scan();

    ASSERT_EQ(m_exporter.m_BoneNodes.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        Math::Matrix43f expected;
        // This comparison relies on the same conversion as the scan. The literal values below
        // check the axes independently of it.
        ConvertMatrixNoScale(expected, m_exporter.m_BoneNodes[i].node->GetNodeTM(0));
        EXPECT_EQ(m_exporter.m_BoneNodes[i].worldTransform, expected);
    }
    const Math::Matrix43f& p = m_exporter.m_BoneNodes[0].worldTransform;
    // The engine position is (-x, z, -y) of the host's, so (1, 2, 3) becomes (-1, 3, -2) and the
    // child's (4, 5, 6) becomes (-4, 6, -5). The squared axis length of 1 shows that the scale of
    // 2 is gone; with it, the value would be 4.
    EXPECT_FLOAT_EQ(p.row[3].x, -1.0f);
    EXPECT_FLOAT_EQ(p.row[3].y, 3.0f);
    EXPECT_FLOAT_EQ(p.row[3].z, -2.0f);
    EXPECT_FLOAT_EQ(p.row[1].LengthSquared(), 1.0f);
    const Math::Matrix43f& c = m_exporter.m_BoneNodes[1].worldTransform;
    EXPECT_FLOAT_EQ(c.row[3].x, -4.0f);
    EXPECT_FLOAT_EQ(c.row[3].y, 6.0f);
    EXPECT_FLOAT_EQ(c.row[3].z, -5.0f);
}

TEST_F(SceneScanTest, XRefModelNamesComeFromTheReferencedFileInsideItsProject)
{
    test::TempFolder folder;
    const std::string root = folder.Path() + "/";
    folder.Write("pipeline.ini", test::kPipelineIni);
    // Only the folders and pipeline.ini exist on disk. The .max files are never created, so the
    // names must come from their paths.
    std::filesystem::create_directories(root + "src/art/Units/Marine/REFERENCE");
    std::filesystem::create_directories(root + "src/art/Props");
    auto xref = [&](const std::string& file, const char* name)
    { return Node(m_ip.Create<XRefObject>(file.c_str(), m_ip.Create<TriObject>()), name); };

    // The name is the path below src/art in lower case with forward slashes. REFERENCE/REF.max is
    // replaced by the folder above it, whereas REF.max directly in Props is a model of its own,
    // props/ref.
    const std::pair<std::string, const char*> cases[] = {
        {root + "src/art/Units/Marine/REFERENCE/REF.max", "units/marine"},
        {root + "src/art/Props/Crate.max", "props/crate"},
        {root + "src/art/Props/REF.max", "props/ref"},
    };
    char out[260];
    for (const auto& [file, expected] : cases)
    {
        // The flag starts at the opposite of the expected answer, so the check passes only if the
        // call writes it. The case outside every project does the same with true.
        bool inProject = false;
        EXPECT_TRUE(GetXRefModelName(xref(file, "xref"), out, &inProject)) << file;
        EXPECT_STREQ(out, expected) << file;
        EXPECT_TRUE(inProject);
    }

    // Outside every project the file itself names the model.
    bool inProject = true;
    // The rule for Reference/Ref.max holds here too, but without a project there is no folder path
    // to keep: the result is tank, not units/tank.
    EXPECT_TRUE(GetXRefModelName(xref("/nowhere/Units/Tank/Reference/Ref.max", "tank"), out, &inProject));
    EXPECT_STREQ(out, "tank");
    EXPECT_FALSE(inProject);

    // "ForceLocal" makes the referenced mesh the node's own; other nodes are no XRef at all.
    INode* local = xref(cases[1].first, "local");
    local->SetUserPropBuffer("ForceLocal\r\n");
    for (INode* node : {local, MeshNode("mesh")})
    {
        // Text left in the buffer shows that the call empties it even when it returns false. The
        // project flag is optional and is left out here.
        std::strcpy(out, "stale");
        EXPECT_FALSE(GetXRefModelName(node, out));
        EXPECT_STREQ(out, "");
    }
}

TEST(NullView, IsAFixedIdentityViewThatNeverAborts)
{
    // Calls go through the View base class, as the host would make them. The projection keeps x
    // and y and drops z, so (3.5, -2, 9) lands on (3.5, -2).
    View& view = theNullView;
    Matrix3 identity;
    identity.IdentityMatrix();
    EXPECT_EQ(view.worldToView, identity);
    EXPECT_EQ(view.screenW, 640.0f);
    EXPECT_EQ(view.screenH, 480.0f);
    const Point2 p = view.ViewToScreen(Point3(3.5f, -2.0f, 9.0f));
    EXPECT_EQ(p.x, 3.5f);
    EXPECT_EQ(p.y, -2.0f);
    EXPECT_EQ(view.CheckForRenderAbort(), FALSE);
    EXPECT_EQ(view.Execute(7, 1, 2, 3), 0);
    EXPECT_EQ(view.GetInterface(0x1234), nullptr);
}
} // namespace
