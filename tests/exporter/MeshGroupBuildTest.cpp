// The skeleton from the bone list, the mesh group from the mesh list (rigid bones, XRef names,
// bounds) and the animation's control tracks pointed at the group's shaders and meshes.
#include "ExporterTestSupport.h"
#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "exporter/DODOvozud.h"
#include "model/Anim.h"
#include "model/ShaderImp.h"
#include "model/Skeleton.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace
{
// Fills the exporter's lists, partly by scanning the scene and partly by hand, then builds a model
// from them. A test that needs bones creates its nodes, calls ScanBones, empties m_MeshNodes and
// adds its meshes with AddMesh, so that mesh i of the group is the i-th AddMesh call.
class MeshGroupBuildTest : public test::ExporterTest
{
protected:
    void TearDown() override
    {
        // Members are destroyed after TearDown, so the holders of meshes and shaders let go here,
        // before the base class's teardown. m_shaders is emptied last and keeps its references
        // until the meshes and the model have been dropped.
        m_exporter.m_MeshNodes.clear();
        m_exporter.m_Materials.clear();
        m_model.reset();
        m_shaders.clear();
        test::ExporterTest::TearDown();
    }

    INode* Bone(const char* name, INode* parent = nullptr)
    {
        INode* node = m_ip.CreateObjectNode(m_ip.Create<HelperObject>(ClassIDs::Bone, "Bone"), name);
        if (parent)
            parent->AttachChild(node);
        return node;
    }
    // Returns the node, so that creating and linking it fit in one expression.
    INode* Attach(INode* node, INode* parent)
    {
        if (parent)
            parent->AttachChild(node);
        return node;
    }
    // A mesh entry for node whose mesh covers the box from lo to hi and uses the shaders given.
    MeshNodeEntry& AddMesh(INode* node, const Math::Vector3f& lo, const Math::Vector3f& hi,
                           std::vector<ShaderImp*> shaders = {})
    {
        MeshNodeEntry& entry = m_exporter.m_MeshNodes.emplace_back();
        entry.pNode = node;
        auto* mesh = new ra::Mesh;
        mesh->SetName(node->GetName());
        const Math::Vector3f corners[2] = {lo, hi};
        BoundVolume bv;
        // Two opposite corners are enough to span the box.
        bv.SetFromPoints(corners, 2);
        mesh->SetBoundVolume(bv);
        mesh->SetShaderCount(u32(shaders.size()));
        // A slot is filled only if m_shaders holds that very pointer. A shader that did not come
        // from Material would leave its slot as SetShaderCount made it, with no message.
        for (u32 s = 0; s < shaders.size(); ++s)
            for (const Inventory::Ref<Shader>& held : m_shaders)
                if (held.Get() == shaders[s])
                    mesh->SetShader(s, held);
        entry.meshRef.Attach(mesh);
        return entry;
    }
    ShaderImp* Material(const char* name)
    {
        // Call this before the AddMesh that uses the shader, because AddMesh looks the pointer up
        // in m_shaders.
        auto* shader = new ShaderImp;
        shader->SetName(name);
        auto& entry = m_exporter.m_Materials.emplace_back(std::make_unique<MaterialEntry>());
        entry->pShader = shader;
        // The Inventory holds each material once, as after a scene scan; meshes share it.
        m_shaders.emplace_back().Attach(shader);
        return shader;
    }
    // Bones get their indices in this scan, so links, bone flags and user properties must be set
    // on the nodes beforehand.
    void ScanBones() { m_exporter.ScanNodes(m_options, m_ip.GetRootNode()); }
    bool Build()
    {
        // A new model for each call keeps a second Build free of the first one's group. The
        // skeleton must come first, because the mesh group step moves it from m_pSkeleton to the
        // model; if it fails, && skips the group.
        m_model = std::make_unique<RenderModel>();
        return m_exporter.BuildSkeleton(*m_model) && m_exporter.BuildMeshGroup(*m_model, m_options);
    }
    // Valid only after a Build that made a group; where none is expected, the test asks m_model
    // directly.
    const ra::MeshGroup& Group() const { return *m_model->GetMeshGroup(); }

    DODOvozud m_exporter;
    ExportOptions m_options;
    std::unique_ptr<RenderModel> m_model;
    std::vector<Inventory::Ref<Shader>> m_shaders;
};

TEST_F(MeshGroupBuildTest, SkeletonTakesTheBoneListsNamesParentsAndTransforms)
{
    RenderModel model;
    // An empty bone list is no failure: the call succeeds and leaves the skeleton pointer null.
    EXPECT_TRUE(m_exporter.BuildSkeleton(model));
    EXPECT_EQ(m_exporter.m_pSkeleton, nullptr);

    Math::Matrix43f moved = Math::Matrix43f::MakeTranslation(Math::Vector3f(1.0f, 2.0f, 3.0f));
    // The entries have no scene node, so the skeleton has to come from their names, parent indices
    // and matrices. The third entry's flag is false, yet its bone is expected in the skeleton like
    // the others.
    m_exporter.m_BoneNodes = {{nullptr, "Pelvis", BoneEntry::NoParent, true, Math::Matrix43f::Identity()},
                              {nullptr, "Spine", 0, true, moved},
                              {nullptr, "Spine(2)", 1, false, moved}};
    EXPECT_TRUE(m_exporter.BuildSkeleton(model));
    const Skeleton* skeleton = m_exporter.m_pSkeleton.get();
    ASSERT_NE(skeleton, nullptr);
    ASSERT_EQ(skeleton->GetBoneCount(), 3u);
    // The entry is spelled 'Spine(2)'; a lookup in lower case must still find it, at the index it
    // has in the list.
    EXPECT_EQ(skeleton->FindBone(ra::MakeName("spine(2)")), 2u);
    EXPECT_EQ(skeleton->GetBone(0).GetParent(), nullptr);
    EXPECT_EQ(skeleton->GetBone(1).GetParent(), &skeleton->GetBone(0));
    EXPECT_EQ(skeleton->GetBone(2).GetParent(), &skeleton->GetBone(1));
    EXPECT_EQ(skeleton->GetBone(1).GetRefTransform(), moved);
    // A later export without bones drops the previous skeleton.
    m_exporter.m_BoneNodes.clear();
    EXPECT_TRUE(m_exporter.BuildSkeleton(model));
    EXPECT_EQ(m_exporter.m_pSkeleton, nullptr);
}

TEST_F(MeshGroupBuildTest, MeshesComeInListOrderWithMergedBoundsAndTheSkeletonGoesToTheModel)
{
    // Created before the scan, so that asserts raised while scanning and building are counted too.
    test::AssertCapture asserts;
    INode* pelvis = Bone("Pelvis");
    INode* a = m_ip.CreateObjectNode(m_ip.Create<TriObject>(), "Hull");
    INode* b = m_ip.CreateObjectNode(m_ip.Create<TriObject>(), "Turret");
    ScanBones();
    (void)pelvis;
    m_exporter.m_MeshNodes.clear();
    ShaderImp* steel = Material("steel");
    // Turret is added first although Hull was created first, so the order expected below can come
    // only from m_MeshNodes and not from the scene.
    AddMesh(b, {0, 0, 0}, {1, 1, 1}, {steel});
    AddMesh(a, {-2, 0, 0}, {0, 3, 1}, {steel});
    ASSERT_TRUE(Build());

    ASSERT_EQ(Group().GetMeshCount(), 2u);
    EXPECT_EQ(Group().GetMeshName(0), ra::MakeName("turret"));
    EXPECT_EQ(Group().GetMeshName(1), ra::MakeName("hull"));
    // Neither mesh is linked to a bone, hence index -1 and no bone name, even though the skeleton
    // has a bone.
    EXPECT_EQ(Group().GetMeshBoneIndex(0), -1);
    EXPECT_EQ(Group().GetMeshBoneName(1), ra::Name::INVALID);
    EXPECT_EQ(Group().GetShaderCount(), 1u);
    // Turret spans x 0 to 1 and y 0 to 1, Hull x -2 to 0 and y 0 to 3. Merged, x runs from -2 to 1
    // and y from 0 to 3.
    const BoundVolume& bv = Group().GetBoundVolume();
    ASSERT_TRUE(bv.IsValid());
    // An oriented box may list its corners in any order, so the extremes are gathered from the
    // eight corners and compared with a small tolerance for rounding.
    Math::Vector3f corners[8];
    bv.GetOBB().GetCorners(corners);
    Math::Vector3f lo = corners[0], hi = corners[0];
    for (const Math::Vector3f& c : corners)
    {
        lo = Math::Vector3f(std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z));
        hi = Math::Vector3f(std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z));
    }
    EXPECT_NEAR(lo.x, -2.0f, 1e-5f);
    EXPECT_NEAR(hi.y, 3.0f, 1e-5f);
    EXPECT_NEAR(hi.x, 1.0f, 1e-5f);
    // The skeleton has changed hands: model and group share one object, and the exporter's own
    // pointer is null.
    ASSERT_NE(m_model->GetSkeleton(), nullptr);
    EXPECT_EQ(Group().GetSkeleton(), m_model->GetSkeleton());
    EXPECT_EQ(m_exporter.m_pSkeleton, nullptr);
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(asserts.Count(), 0u) << asserts.Last().file << "/" << asserts.Last().line << ": "
                                   << asserts.Last().expression;
}

TEST_F(MeshGroupBuildTest, RigidMeshesFollowTheirOwnBoneOrTheBoneTheyAreLinkedToDirectly)
{
    INode* pelvis = Bone("Pelvis");
    INode* spine = Bone("Spine", pelvis);
    INode* onSpine = Attach(m_ip.CreateObjectNode(m_ip.Create<TriObject>(), "OnSpine"), spine);
    INode* underMesh = Attach(m_ip.CreateObjectNode(m_ip.Create<TriObject>(), "UnderMesh"), onSpine);
    INode* meshBone = Attach(m_ip.CreateObjectNode(m_ip.Create<TriObject>(), "MeshBone"), pelvis);
    // The flag makes this mesh a bone in its own right. Set before the scan, it gives the node an
    // entry of its own, index 2 after Pelvis and Spine.
    meshBone->SetBoneNodeOnOff(TRUE);
    INode* skinned = Attach(m_ip.CreateObjectNode(m_ip.Create<TriObject>(), "Skinned"), spine);
    INode* free = m_ip.CreateObjectNode(m_ip.Create<TriObject>(), "Free");
    ScanBones();
    m_exporter.m_MeshNodes.clear();
    for (INode* node : {onSpine, underMesh, meshBone, skinned, free})
        AddMesh(node, {0, 0, 0}, {1, 1, 1});
    // A transform count above zero is what marks this mesh as skinned. Without it, the direct link
    // to Spine would give bone 1 instead of -1.
    m_exporter.m_MeshNodes[3].meshRef.Get()->SetSkinnedTransformCount(1);
    ASSERT_TRUE(Build());

    // OnSpine follows its parent, bone 1. UnderMesh gets -1 because its direct parent is a mesh;
    // the bone further up does not count. MeshBone uses its own entry 2 rather than its parent's
    // 0. Skinned and Free follow no bone.
    const s32 expected[] = {1, -1, 2, -1, -1};
    for (u32 i = 0; i < 5; ++i)
        EXPECT_EQ(Group().GetMeshBoneIndex(i), expected[i]) << m_exporter.m_MeshNodes[i].GetName();
    EXPECT_TRUE(Lines().empty());
}

TEST_F(MeshGroupBuildTest, AMeshOnARemovedBoneIsAnErrorAndFollowsBoneZero)
{
    INode* pelvis = Bone("Pelvis");
    INode* gone = Bone("Gone", pelvis);
    // The property keeps the node out of the bone list, while the mesh stays linked to it. The
    // scan reads it, so it has to be set first.
    gone->SetUserPropBuffer("Remove\r\n");
    INode* mesh = Attach(m_ip.CreateObjectNode(m_ip.Create<TriObject>(), "Shield"), gone);
    ScanBones();
    m_exporter.m_MeshNodes.clear();
    AddMesh(mesh, {0, 0, 0}, {1, 1, 1});
    ASSERT_TRUE(Build());
    // Build still succeeds here, so the error in the log is the only sign that bone 0 is a
    // stand-by and not the real link.
    EXPECT_EQ(Group().GetMeshBoneIndex(0), 0);
    EXPECT_EQ(Lines(), std::vector<std::string>{
                           "Error   : Mesh 'shield' assigned to invalid bone! (Removed from Skeleton?)"});
}

TEST_F(MeshGroupBuildTest, NoMeshesFailWhenMeshesAreExportedAndLeaveTheSkeletonToAnAnimation)
{
    Bone("Pelvis");
    ScanBones();
    m_exporter.m_MeshNodes.clear();
    m_options.exportMeshes = true;
    // The skeleton step succeeds, as the kept skeleton below shows; it is the mesh group step that
    // fails.
    EXPECT_FALSE(Build());
    EXPECT_EQ(Lines(), std::vector<std::string>{"Error   : No meshes to export!"});
    EXPECT_EQ(m_model->GetMeshGroup(), nullptr);
    // The skeleton stays with the exporter when no group takes it.
    EXPECT_NE(m_exporter.m_pSkeleton, nullptr);

    // An animation alone needs no group: the model takes the skeleton its tracks follow.
    SGMErrors::Instance().Clear();
    m_options.exportMeshes = false;
    EXPECT_TRUE(Build());
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(m_model->GetMeshGroup(), nullptr);
    ASSERT_NE(m_model->GetSkeleton(), nullptr);
    EXPECT_EQ(m_model->GetSkeleton()->GetBoneCount(), 1u);
    EXPECT_EQ(m_exporter.m_pSkeleton, nullptr);
}

TEST_F(MeshGroupBuildTest, XRefMeshesNameTheirModelUnlessTreatedAsLocal)
{
    test::TempFolder folder;
    folder.Write("pipeline.ini", test::kPipelineIni);
    // Just the folder is created, with no Crate.max in it: the model name has to come from the
    // path.
    std::filesystem::create_directories(folder.Path() + "/src/art/Props");
    const std::string inside = folder.Path() + "/src/art/Props/Crate.max";
    INode* crate =
        m_ip.CreateObjectNode(m_ip.Create<XRefObject>(inside.c_str(), m_ip.Create<TriObject>()), "Crate");
    INode* barrel = m_ip.CreateObjectNode(
        m_ip.Create<XRefObject>("/elsewhere/Barrel.max", m_ip.Create<TriObject>()), "Barrel");
    AddMesh(crate, {0, 0, 0}, {1, 1, 1});
    AddMesh(barrel, {0, 0, 0}, {1, 1, 1});
    ASSERT_TRUE(Build());
    // Inside the project the name is the path below src/art without its extension, in lower case.
    // Outside it, the bare file name has to do, and a warning is logged.
    EXPECT_EQ(Group().GetMeshBoneName(0), ra::MakeName("props/crate"));
    EXPECT_EQ(Group().GetMeshBoneName(1), ra::MakeName("barrel"));
    // The model's name takes the place of a bone name, but the mesh is still tied to no bone
    // index.
    EXPECT_EQ(Group().GetMeshBoneIndex(0), -1);
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].rfind("Warning : Mesh 'Barrel' refers to a scene outside every pipeline project", 0),
              0u);

    // The mesh entries are unchanged, so the option alone accounts for the names going away.
    m_options.xrefAsLocal = true;
    ASSERT_TRUE(Build());
    EXPECT_EQ(Group().GetMeshBoneName(0), ra::Name::INVALID);
    EXPECT_EQ(Group().GetMeshBoneName(1), ra::Name::INVALID);
}

TEST_F(MeshGroupBuildTest, ControlTracksPointAtTheGroupsShadersAndMeshesAndTakeTheirNames)
{
    test::AssertCapture asserts;
    Bone("Pelvis");
    INode* hull = m_ip.CreateObjectNode(m_ip.Create<TriObject>(), "Hull");
    INode* turret = m_ip.CreateObjectNode(m_ip.Create<TriObject>(), "Turret");
    ScanBones();
    m_exporter.m_MeshNodes.clear();
    ShaderImp* glass = Material("glass");
    ShaderImp* steel = Material("steel");
    // Steel is used by both meshes: the group lists it once, after glass.
    AddMesh(hull, {0, 0, 0}, {1, 1, 1}, {glass, steel});
    AddMesh(turret, {0, 0, 0}, {1, 1, 1}, {steel});
    ASSERT_TRUE(Build());
    m_model->SetAnimList(new AnimListGeneric(*m_model));
    AnimList& list = *m_model->GetAnimList();
    // An animation list that is still empty must pass without error.
    EXPECT_TRUE(m_exporter.RemapMeshIndices(*m_model, m_options));

    ASSERT_NE(list.CreateAnim("walk", "walk"), AnimList::InvalidIndex);
    Anim& anim = *list.GetAnim(0).Get();
    anim.SetControlStreamCount(4);
    // Before the remap, index 1 means the second entry of the exporter's material list, steel; in
    // the mesh track below it means the second mesh entry, turret. Afterwards both indices refer
    // to the group, and the names are filled in to match.
    anim.SetControl(0, {Anim::Control_Shader, 1, 4, 0}, nullptr);
    anim.SetControl(1, {Anim::Control_Mesh, 1, 0, 0}, nullptr);
    // A track of type 7 is neither a shader nor a mesh track. It must keep its index 5, but the
    // old name given to it below has to be cleared.
    anim.SetControl(2, {7, 5, 0, 0}, nullptr);
    anim.SetControl(3, {Anim::Control_Shader, 0, 0, 0}, nullptr);
    anim.SetControlName(2, ra::MakeName("leftover"));
    EXPECT_TRUE(m_exporter.RemapMeshIndices(*m_model, m_options));

    const s32 steelIndex = Group().FindShader(ra::MakeName("steel"));
    // Checked before the cast to u32, which would turn a negative result into a huge index.
    ASSERT_GE(steelIndex, 0);
    EXPECT_EQ(anim.GetControlInfo(0).m_index, u32(steelIndex));
    EXPECT_EQ(anim.GetControlName(0), ra::MakeName("steel"));
    EXPECT_EQ(anim.GetControlInfo(1).m_index, 1u);
    EXPECT_EQ(anim.GetControlName(1), ra::MakeName("turret"));
    EXPECT_EQ(anim.GetControlInfo(2).m_index, 5u);
    EXPECT_EQ(anim.GetControlName(2), ra::Name::INVALID);
    EXPECT_EQ(anim.GetControlInfo(3).m_index, u32(Group().FindShader(ra::MakeName("glass"))));
    EXPECT_EQ(anim.GetControlName(3), ra::MakeName("glass"));
    EXPECT_EQ(asserts.Count(), 0u) << asserts.Last().file << "/" << asserts.Last().line << ": "
                                   << asserts.Last().expression;
}
} // namespace
