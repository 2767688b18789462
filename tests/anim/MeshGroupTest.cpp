/*
 * Follows meshes from a model down to the draw calls the device records. The fixture builds
 * shaders, meshes and a model of eight bones in code; Display then goes from the model through its
 * mesh group to each mesh, and a hook notes the view matrix as each shader is drawn. Further tests
 * cover the fog-of-war nodes added to a shader, the shader list of a group and the way animation
 * values reach shader colours and texture matrices. The hook, the fog texture and the list of
 * updates are static state, which the fixture or the tests have to reset.
 */
#include "anim/MeshGroup.h"

#include "anim/AnimList.h"
#include "anim/AnimPose.h"
#include "anim/RenderModel.h"
#include "model/ModelTestSupport.h"
#include "model/ShaderImp.h"
#include "model/Texture.h"
#include "renderer/PrimSet.h"
#include "renderer/Shader.h"
#include "renderer/VertexSet.h"
#include "support/MathTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using Math::Matrix43f;
using Math::Matrix4f;
using Math::Vector3f;
using ra::MakeName;
using ra::Mesh;

namespace
{
// What the shader update hook saw: the shader and the view matrix at the moment of drawing.
struct Update
{
    Shader* shader;
    Matrix4f view;
};
// Static because the hook is a plain function without a context argument. Tests clear it before
// they install the hook.
std::vector<Update> s_updates;

// The matrix has to be read here, in the middle of the draw: the group pushes one for each entry
// and pops it afterwards, so nothing would be left to see once Display returns.
sp::Shader* RecordUpdate(Shader* shader)
{
    Update update{shader, Matrix4f::Identity()};
    sp::Interface::GetMatrix(1, update.view);
    s_updates.push_back(update);
    return nullptr; // the shader's own renderer shader is drawn
}

// Compares element by element with a tolerance of 1e-4, since products of matrices need not match
// bit for bit.
bool Near(const Matrix4f& a, const Matrix4f& b)
{
    for (u32 r = 0; r < 4; ++r)
        if (std::fabs(a.row[r].x - b.row[r].x) > 1e-4f || std::fabs(a.row[r].y - b.row[r].y) > 1e-4f ||
            std::fabs(a.row[r].z - b.row[r].z) > 1e-4f || std::fabs(a.row[r].w - b.row[r].w) > 1e-4f)
            return false;
    return true;
}

class MeshGroupTest : public test::ModelTest
{
protected:
    void SetUp() override
    {
        test::ModelTest::SetUp();
        ASSERT_TRUE(sp::Interface::BeginScene());
    }
    // The order matters. Releasing the fog gives shaders their own graphs back, so it has to
    // happen while the shaders still exist; the model goes before the shaders its meshes use, and
    // all of it before the base class tears down.
    void TearDown() override
    {
        sp::Interface::EndScene();
        ShaderImp::SetUpdateHook(nullptr);
        Mesh::ReleaseFogTexture();
        m_model.reset();
        m_shaders.clear();
        test::ModelTest::TearDown();
    }

    // A second reference is kept in m_shaders, so a shader lives until TearDown even if the test's
    // own reference is gone.
    Inventory::Ref<Shader> MakeShader(const char* name)
    {
        ShaderImp* shader = new ShaderImp;
        shader->SetName(name);
        Inventory::Ref<Shader> ref;
        ref.Attach(shader);
        m_shaders.push_back(ref);
        return ref;
    }

    // A mesh with a full-detail vertex set and, per shader, a primitive set at the listed levels.
    Inventory::Ref<Mesh> MakeMesh(const char* name,
                                  std::vector<std::pair<Inventory::Ref<Shader>, std::vector<u32>>> shaders,
                                  bool lowLevel = false)
    {
        // A shader with an empty level list is valid and gives a mesh slot that has nothing to
        // draw.
        Mesh* mesh = new Mesh;
        mesh->SetName(name);
        sp::VertexComponents components;
        components.set(sp::VC_Position);
        sp::VertexSet* high = sp::Interface::CreateVertexSet();
        high->Create(components, 3, 0);
        mesh->SetVertexSet(Mesh::Poly_High, high);
        // A primitive set is created on the vertex set of its level, so a caller that lists level
        // 0 must also ask for the low vertex set.
        if (lowLevel)
        {
            sp::VertexSet* low = sp::Interface::CreateVertexSet();
            low->Create(components, 3, 0);
            mesh->SetVertexSet(0, low);
        }
        mesh->SetShaderCount(u32(shaders.size()));
        for (u32 s = 0; s < shaders.size(); ++s)
        {
            mesh->SetShader(s, shaders[s].first);
            for (u32 level : shaders[s].second)
            {
                sp::PrimSet* prims = sp::Interface::CreatePrimSet();
                prims->Create(mesh->GetVertexSet(level), nullptr, 0);
                // The index count differs by shader, 3 for the first and 4 for the second, which
                // makes their primitive sets distinguishable.
                prims->SetIndexCount(3 + s);
                mesh->SetPrimSet(s, level, prims);
            }
        }
        mesh->SetPolyCount(Mesh::Poly_High, 1);
        BoundVolume bv;
        const Vector3f points[2] = {Vector3f(-1, -1, -1), Vector3f(1, 1, 1)};
        bv.SetFromPoints(points, 2);
        mesh->SetBoundVolume(bv);
        Inventory::Ref<Mesh> ref;
        ref.Attach(mesh);
        return ref;
    }

    // A model of eight bones in a row along x, one unit apart, with the group's entries.
    ra::MeshGroup* MakeModel(u32 meshCount)
    {
        // Bone 0 has no parent and stands at the origin; each other bone sits one unit from its
        // parent. The offsets add up, so bone b stands at x = b.
        std::vector<test::BoneSpec> bones;
        for (u32 b = 0; b < 8; ++b)
            bones.push_back(
                {m_boneNames[b], b == 0 ? Bone::InvalidIndex : b - 1, Vector3f(b == 0 ? 0.0f : 1.0f, 0, 0)});
        m_model = std::make_unique<RenderModel>();
        Skeleton* skeleton = test::MakeSkeleton(bones);
        auto* group = new ra::MeshGroup;
        group->SetSkeleton(skeleton);
        group->SetMeshCount(meshCount);
        BoundVolume bv;
        const Vector3f point(0, 0, 0);
        bv.SetFromPoints(&point, 1);
        group->SetBoundVolume(bv);
        m_model->SetMeshGroup(group);
        m_model->SetSkeleton(skeleton);
        // The animation list is constructed from the model, so it comes last, when the mesh group
        // and the skeleton are in place.
        m_model->SetAnimList(new AnimListGeneric(*m_model));
        // The model holds the group from here on. The pointer is for the caller to fill in the
        // entries and is good only as long as m_model lives.
        return group;
    }

    // Counts since the last ClearCalls, so a test that draws twice has to clear in between.
    u32 RenderCount() const { return m_device->CountCalls("Render("); }

    const char* m_boneNames[8] = {"b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7"};
    std::vector<Inventory::Ref<Shader>> m_shaders;
    std::unique_ptr<RenderModel> m_model;
};
} // namespace

// One mesh is entered three times, so any difference between the draws comes from how the entry is
// attached: to nothing, to bone 2, or to a palette made from bones 5 and 7.
TEST_F(MeshGroupTest, RigidOnBoneAndSkinnedEntriesGetTheirTransforms)
{
    Inventory::Ref<Shader> shader = MakeShader("art/metal");
    Inventory::Ref<Mesh> mesh = MakeMesh("art/part", {{shader, {Mesh::Poly_High}}});
    ra::MeshGroup* group = MakeModel(3);
    for (u32 i = 0; i < 3; ++i)
    {
        group->SetMesh(i, mesh);
        group->SetMeshName(i, MakeName(i == 0 ? "rigid" : i == 1 ? "onbone" : "skinned"));
    }
    group->SetMeshBoneName(1, MakeName("b2"));
    group->SetMeshBoneIndex(1, 2);
    group->SetMeshSkinnedTransformCount(2, 2);
    group->SetMeshSkinnedTransform(2, 0, 0, 5);
    group->SetMeshSkinnedTransform(2, 1, 1, 7);

    AnimPose pose(*m_model);
    const Matrix43f lift = Matrix43f::MakeTranslation(Vector3f(0, 0, 10));
    // Each posed bone is its reference moved by 10 along z. Taking the reference out again leaves
    // just that lift: bone 2 goes from (2, 0, 0) to (2, 0, 10), and its mesh moves by (0, 0, 10).
    for (u32 b : {2u, 5u, 7u})
        pose.SetBoneMatrix(b, m_model->GetSkeleton()->GetBone(b).GetRefTransform() * lift);
    // A view that moves along y cannot be confused with the lift along z or the bones along x, so
    // a missing factor shows up in the result.
    const Matrix4f view = Matrix4f::MakeTranslation(Vector3f(0, 100, 0));
    sp::Interface::SetMatrix(1, view);

    s_updates.clear();
    ShaderImp::SetUpdateHook(&RecordUpdate);
    m_model->Display(pose, Mesh::Poly_High, nullptr, nullptr, 0.0f, 0.0f, false);
    ShaderImp::SetUpdateHook(nullptr);

    ASSERT_EQ(s_updates.size(), 3u);
    EXPECT_TRUE(Near(s_updates[0].view, view));                            // scale (identity) x view
    EXPECT_TRUE(Near(s_updates[1].view, Matrix43ToMatrix44(lift) * view)); // inverse reference x pose
    EXPECT_TRUE(Near(s_updates[2].view, view));                            // the palette moves skinned meshes
    // The two palette entries are loaded into matrices 2 and 3. They already contain the view,
    // which is why the skinned draw leaves matrix 1 as it was.
    for (u32 slot : {2u, 3u})
    {
        Matrix4f palette;
        sp::Interface::GetMatrix(slot, palette);
        EXPECT_TRUE(Near(palette, Matrix43ToMatrix44(lift) * view)) << slot;
    }
    EXPECT_EQ(RenderCount(), 3u);
    // Each entry pushes and pops matrix 1 once, so the caller's view is back afterwards. An
    // unpaired push would shift everything drawn later.
    Matrix4f after;
    sp::Interface::GetMatrix(1, after);
    EXPECT_TRUE(Near(after, view));
    EXPECT_EQ(m_device->CountCalls("PushMatrix(1"), 3u);
    EXPECT_EQ(m_device->CountCalls("PopMatrix(1"), 3u);
}

// A fresh pose stands in the reference pose, so the inverse reference and the pose of bone 6
// cancel out, and the mesh is not moved by the 6 units at which the bone stands.
TEST_F(MeshGroupTest, ReferencePoseOnABoneDrawsLikeARigidMesh)
{
    Inventory::Ref<Mesh> mesh = MakeMesh("art/part", {{MakeShader("art/s"), {Mesh::Poly_High}}});
    ra::MeshGroup* group = MakeModel(2);
    group->SetMesh(0, mesh);
    group->SetMesh(1, mesh);
    group->SetMeshBoneIndex(1, 6);
    AnimPose pose(*m_model);
    s_updates.clear();
    ShaderImp::SetUpdateHook(&RecordUpdate);
    group->Display(pose, Mesh::Poly_High, nullptr, nullptr, 0.0f, 0.0f, false);
    ASSERT_EQ(s_updates.size(), 2u);
    EXPECT_TRUE(Near(s_updates[0].view, s_updates[1].view));
}

// An invisible entry is passed over before its transform is set, so there are two pushes for three
// entries. With the last argument true the transforms are still pushed and popped, but nothing is
// rendered.
TEST_F(MeshGroupTest, InvisibleEntriesAndSkippedDrawsRenderNothing)
{
    Inventory::Ref<Mesh> mesh = MakeMesh("art/part", {{MakeShader("art/s"), {Mesh::Poly_High}}});
    ra::MeshGroup* group = MakeModel(3);
    for (u32 i = 0; i < 3; ++i)
        group->SetMesh(i, mesh);
    AnimPose pose(*m_model);
    pose.SetVisible(1, false);
    group->Display(pose, Mesh::Poly_High, nullptr, nullptr, 0.0f, 0.0f, false);
    EXPECT_EQ(RenderCount(), 2u);
    EXPECT_EQ(m_device->CountCalls("PushMatrix(1"), 2u);
    m_device->ClearCalls();
    group->Display(pose, Mesh::Poly_High, nullptr, nullptr, 0.0f, 0.0f, true);
    EXPECT_EQ(RenderCount(), 0u);
    EXPECT_EQ(m_device->CountCalls("PushMatrix(1"), 2u);
}

// Level 0 is asked for, but the mesh has only the full level and falls back to it. The second
// shader has no primitives there, so it is skipped before its update and the hook sees one shader.
TEST_F(MeshGroupTest, MissingReducedLevelDrawsTheFullLevelAndSkipsShadersWithoutPrimitives)
{
    Inventory::Ref<Shader> drawn = MakeShader("art/drawn");
    Inventory::Ref<Shader> lowOnly = MakeShader("art/lowonly");
    Inventory::Ref<Mesh> fullOnly = MakeMesh("art/full", {{drawn, {Mesh::Poly_High}}, {lowOnly, {}}});
    s_updates.clear();
    ShaderImp::SetUpdateHook(&RecordUpdate);
    fullOnly.Get()->Display(0, nullptr, nullptr, 0.0f, 0.0f);
    ASSERT_EQ(s_updates.size(), 1u);
    EXPECT_EQ(s_updates[0].shader, drawn.Get());
    ASSERT_EQ(m_device->GetDraws().size(), 1u);
    EXPECT_EQ(m_device->GetDraws()[0].primSet, fullOnly.Get()->GetPrimSet(0, Mesh::Poly_High));
    // The primitive set was created without a shader; drawing assigns the one belonging to its
    // slot.
    EXPECT_EQ(m_device->GetDraws()[0].primSet->GetShader(), drawn.Get()->GetSpShader());

    // This mesh has a low vertex set and low primitives, so no fallback takes place.
    Inventory::Ref<Mesh> both = MakeMesh("art/both", {{drawn, {0, Mesh::Poly_High}}}, true);
    both.Get()->Display(0, nullptr, nullptr, 0.0f, 0.0f);
    EXPECT_EQ(m_device->GetDraws().back().primSet, both.Get()->GetPrimSet(0, 0));
}

// The first draw multiplies the fog of war onto the shader's graph, and later draws have to find
// that work in the cache. Were it added again, the graph would grow and the ground darken with
// each frame.
TEST_F(MeshGroupTest, FogOfWarAddsItsNodesOncePerShader)
{
    Mesh::InitFogTexture();
    Inventory::Ref<Texture> fogTexture;
    ASSERT_TRUE(Inventory::Find(fogTexture, Mesh::FogTextureName));
    Inventory::Ref<Shader> shader = MakeShader("art/ground");
    Inventory::Ref<Mesh> mesh = MakeMesh("art/ground", {{shader, {Mesh::Poly_High}}});
    // The test owns this texture. It is deleted at the end, after the fog is released, because
    // until then the shader's graph refers to it.
    Texture* fow = Texture::CreateFlat(0xFF808080);
    // The root is noted before any fog is added, to be compared with the graph during and after
    // the fog.
    sp::Shader* plain = shader.Get()->Update();
    const sp::Shader::NodeID plainRoot = plain->GetRoot();

    const Matrix43f transform = Matrix43f::MakeTranslation(Vector3f(5, 0, 5));
    mesh.Get()->Display(Mesh::Poly_High, &transform, fow, 100.0f, 50.0f);
    EXPECT_EQ(Mesh::GetFoWCacheSize(), 1u);
    EXPECT_EQ(ShaderImp::GetUpdateHook(), nullptr);
    const sp::Shader::NodeID root = plain->GetRoot();
    // The new root multiplies the old one with the fog part: child 0 is the untouched original
    // graph, child 1 the fog. Keeping the original whole is what lets it be restored.
    ASSERT_NE(root, plainRoot);
    EXPECT_EQ(plain->GetOpType(root), u32(sp::Shader::OP_Mult));
    EXPECT_EQ(plain->GetChild(root, 0), plainRoot);
    const sp::Shader::NodeID op = plain->GetChild(root, 1);
    EXPECT_EQ(plain->GetOpType(op), u32(sp::Shader::OP_SelectA)); // the renderer's fog is off
    const sp::Shader::NodeID fowNode = plain->GetChild(op, 0);
    EXPECT_EQ(plain->GetTexture(fowNode), fow->GetTexture());
    EXPECT_EQ(plain->GetTexCoordSource(fowNode), u32(sp::Shader::TC_Vertex));
    // The matrix turns a vertex position into a texture coordinate. It has to undo the mesh
    // transform's offset, so that (5, 0, 5) comes out as (0.5, 0.5).
    Matrix4f projection;
    plain->GetTextureMatrix(fowNode, projection);
    // A point at the transform's origin lands in the middle of the fog-of-war texture.
    Math::Vector4f centre(5, 0, 5, 1);
    centre *= projection;
    EXPECT_NEAR(centre.x, 0.5f, 1e-5f);
    EXPECT_NEAR(centre.y, 0.5f, 1e-5f);

    // The same shader and texture again: the cache stays at one entry and the root does not
    // change.
    mesh.Get()->Display(Mesh::Poly_High, &transform, fow, 100.0f, 50.0f);
    EXPECT_EQ(Mesh::GetFoWCacheSize(), 1u);
    EXPECT_EQ(plain->GetRoot(), root);
    // Releasing the fog gives the shader its own graph back.
    Mesh::ReleaseFogTexture();
    EXPECT_EQ(plain->GetRoot(), plainRoot);
    EXPECT_EQ(Mesh::GetFoWCacheSize(), 0u);
    delete fow;
}

// Fog of war needs both the transform and the texture. If either is null the mesh is drawn with
// its plain graph, which the two recorded draws show.
TEST_F(MeshGroupTest, WithoutTransformOrTextureNoFogOfWarIsSetUp)
{
    Inventory::Ref<Shader> shader = MakeShader("art/ground");
    Inventory::Ref<Mesh> mesh = MakeMesh("art/ground", {{shader, {Mesh::Poly_High}}});
    Texture* fow = Texture::CreateFlat(0xFF808080);
    sp::Shader* plain = shader.Get()->Update();
    const sp::Shader::NodeID plainRoot = plain->GetRoot();
    mesh.Get()->Display(Mesh::Poly_High, nullptr, fow, 100.0f, 50.0f);
    const Matrix43f transform = Matrix43f::Identity();
    mesh.Get()->Display(Mesh::Poly_High, &transform, nullptr, 100.0f, 50.0f);
    EXPECT_EQ(plain->GetRoot(), plainRoot);
    EXPECT_EQ(Mesh::GetFoWCacheSize(), 0u);
    EXPECT_EQ(m_device->GetDraws().size(), 2u);
    delete fow;
}

TEST(MeshFog, RampMapsTheFogRangeOntoTheFade)
{
    f32 scale = 0, offset = 0;
    Mesh::ComputeFogRamp(20.0f, 30.0f, scale, offset);
    EXPECT_FLOAT_EQ(scale, 0.05f);
    EXPECT_FLOAT_EQ(offset, -2.5f);
    // The end lies before the start here. Instead of a ramp with a negative slope the result is a
    // very steep fixed one, in effect a hard step.
    Mesh::ComputeFogRamp(100.0f, 50.0f, scale, offset);
    EXPECT_EQ(scale, 1e8f);
    EXPECT_EQ(offset, -1e8f);
    // For a range of 100 to 300 the fade is 0.25 at the start and 0.75 at the end, so the scale is
    // 0.5 / 200 = 0.0025 and the offset is 0.
    Mesh::ComputeFogRamp(100.0f, 300.0f, scale, offset);
    EXPECT_FLOAT_EQ(scale * 100.0f + offset, 0.25f);
    EXPECT_FLOAT_EQ(scale * 300.0f + offset, 0.75f);
}

// The flag of a shader is 1 as soon as one mesh without a bone uses it. Shader a starts at 0
// through the mesh on b1, rises to 1 with the loose mesh, and adding it again with 0 does not
// lower it.
TEST_F(MeshGroupTest, ShadersAreListedOnceWithTheirUnboundFlag)
{
    Inventory::Ref<Shader> a = MakeShader("art/a");
    Inventory::Ref<Shader> b = MakeShader("art/b");
    Inventory::Ref<Mesh> onBone = MakeMesh("art/m1", {{a, {Mesh::Poly_High}}});
    Inventory::Ref<Mesh> loose = MakeMesh("art/m2", {{a, {Mesh::Poly_High}}, {b, {Mesh::Poly_High}}});
    ra::MeshGroup group;
    group.SetMeshCount(2);
    // Set before the mesh, because SetMesh is the call that lists the shaders and settles their
    // flags.
    group.SetMeshBoneName(0, MakeName("b1"));
    group.SetMesh(0, onBone);
    ASSERT_EQ(group.GetShaderCount(), 1u);
    EXPECT_EQ(group.GetShaderFlag(0), 0);
    group.SetMesh(1, loose);
    ASSERT_EQ(group.GetShaderCount(), 2u);
    EXPECT_EQ(group.GetShaderFlag(0), 1);
    group.AddShader(a, 0);
    EXPECT_EQ(group.GetShaderFlag(0), 1);
    // Shader names are compared without regard to case. A name that is not listed gives -1.
    EXPECT_EQ(group.FindShader(MakeName("ART/B")), 1);
    EXPECT_EQ(group.FindShader(MakeName("art/c")), -1);
    EXPECT_EQ(group.GetPolyCount(Mesh::Poly_High), 2u);
}

// Each channel has five values in a row, so channel 4 starts at index 20. Channel 0 takes its
// first value from the green byte, 0x66 or 102 / 255 = 0.4; channel 4 takes it from the alpha
// byte, 128 / 255 or about 0.5. The offset starts at 0 and the scale at 1.
TEST_F(MeshGroupTest, ReferencePoseTakesShaderValuesFromSecondColours)
{
    Inventory::Ref<Shader> shader = MakeShader("art/glow");
    shader.Get()->SetChannelColour2(0, 0x11336699); // green byte 0x66
    shader.Get()->SetChannelColour2(4, 0x80FFFFFF); // alpha byte 0x80
    ra::MeshGroup* group = MakeModel(1);
    group->SetMesh(0, MakeMesh("art/lamp", {{shader, {Mesh::Poly_High}}}));
    // Comes after the mesh is set, since the values are read from the shaders the group lists at
    // that moment.
    m_model->CreateRefPose();
    const AnimPose::ShaderValues& values = m_model->GetRefPose().GetShaderValues(0);
    EXPECT_FLOAT_EQ(values[0], 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(values[4 * 5], 0x80 / 255.0f);
    EXPECT_EQ(values[4 * 5 + 1], 0.0f);
    EXPECT_EQ(values[4 * 5 + 3], 1.0f);
}

// Two shaders share a mesh, but the animation names only one. The other keeps its colour, which
// shows that values are written to animated shaders alone.
TEST_F(MeshGroupTest, ShaderAnimationWritesColoursAndTextureMatrices)
{
    Inventory::Ref<Shader> driven = MakeShader("art/driven");
    Inventory::Ref<Shader> still = MakeShader("art/still");
    ra::MeshGroup* group = MakeModel(1);
    group->SetMesh(0, MakeMesh("art/flag", {{driven, {Mesh::Poly_High}}, {still, {Mesh::Poly_High}}}));
    Matrix4f second = Matrix4f::MakeTranslation(Vector3f(0.25f, 0.5f, 0));
    driven.Get()->SetChannelMatrix1(0, second);
    still.Get()->SetChannelColour(0, 0xFF123456);

    Anim* anim = new Anim;
    anim->SetName("wave");
    anim->SetDuration(1.0f);
    anim->SetControlStreamCount(1);
    // The control has the name of the shader, and that is how it is matched when the node is
    // added: it maps to shader 0 of the group.
    anim->SetControlName(0, MakeName("art/driven"));
    auto* stream = new ra::AnimStreamFloat;
    stream->AddKey(0.0f, 1.0f);
    anim->SetControl(0, Anim::ControlTarget{}, stream);
    Inventory::Ref<Anim> animRef;
    animRef.Attach(anim);
    auto* node = new AnimListNode(8, 0, 1);
    node->SetAnim(animRef);
    AnimList* list = m_model->GetAnimList();
    list->AddAnimNode(node, false);
    EXPECT_EQ(node->GetControlMapping(0), 0u);
    // Called after the node is added, because the flags depend on the controls of the nodes in the
    // list.
    list->UpdateShaderAnimatedFlags();
    EXPECT_TRUE(list->IsShaderAnimated(0));
    EXPECT_FALSE(list->IsShaderAnimated(1));

    AnimPose pose(*m_model);
    f32 values[AnimPose::ShaderValueCount];
    // Starting from the defaults keeps the offsets at 0 and the scales at 1 where the test sets
    // nothing, so the texture matrix is not disturbed by chance.
    std::copy(AnimPose::DefaultShaderValues().begin(), AnimPose::DefaultShaderValues().end(), values);
    values[0] = 1.0f;     // channel 0
    values[5] = 0.5f;     // channel 1
    values[4 * 5] = 0.5f; // channel 4, opacity
    pose.SetShaderValues(0, values);
    pose.ApplyShaderAnimation();
    EXPECT_EQ(driven.Get()->GetChannelColour(0), 0xFFFFFFFFu);
    // 0.5 * 255 is 127.5 and is cut to 127, or 0x7F, not rounded up. Channels 0 and 1 put the
    // value into red, green and blue with full alpha; channel 4 is opacity and puts it into alpha
    // over white.
    EXPECT_EQ(driven.Get()->GetChannelColour(1), 0xFF7F7F7Fu);
    EXPECT_EQ(driven.Get()->GetChannelColour(4), 0x7FFFFFFFu);
    EXPECT_EQ(still.Get()->GetChannelColour(0), 0xFF123456u);
    Matrix4f applied;
    driven.Get()->GetChannelMatrix(0, applied);
    EXPECT_NEAR(applied.row[3].x, -0.25f, 1e-6f); // offsets 0, scales 1: the inverted second matrix
    EXPECT_NEAR(applied.row[3].y, -0.5f, 1e-6f);

    values[1] = 0.1f; // u offset
    values[3] = 2.0f; // u scale
    pose.SetShaderValues(0, values);
    pose.ApplyShaderAnimation();
    driven.Get()->GetChannelMatrix(0, applied);
    EXPECT_NEAR(applied.row[0].x, 2.0f, 1e-6f);
    // Scaling is done about the middle of the texture: move by -0.5, add the offset 0.1, multiply
    // by 2 and move back by 0.5, which gives -0.3. Without the moves the texture would grow from
    // its corner.
    EXPECT_NEAR(applied.row[2].x, 2.0f * (0.0f - 0.5f + 0.1f) + 0.5f, 1e-6f);
}
