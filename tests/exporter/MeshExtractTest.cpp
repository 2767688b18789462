/*
 * Runs the exporter's mesh path from host nodes to finished render meshes and compares what was
 * written, corner by corner, with what the host mesh held. The fixture owns an exporter whose
 * node, bone and material lists the tests fill by hand or from a scene file; this has to happen
 * before BuildMesh or BuildMeshes is called. Results are then read back from the mesh of an entry,
 * mostly as triangle corners, so that the checks do not depend on how vertices were welded. Other
 * tests check the messages, and that a node's failure is reported under its name.
 */
#include "ExporterTestSupport.h"
#include "anim/RenderModel.h"
#include "exporter/DODOvozud.h"
#include "exporter/NodeTests.h"
#include "max/SceneImport.h"
#include "max/Skin.h"
#include "model/ShaderImp.h"
#include "renderer/PrimSet.h"
#include "renderer/VertexSet.h"
#include "support/SceneModels.h"

#include <algorithm>
#include <cmath>
#include <functional>

using Math::Vector2f;
using Math::Vector3f;
using test::MakeTriangle;

namespace
{
// A render mesh the host hands over for the caller to delete; counts its deletions.
class HandedOverMesh : public Mesh
{
public:
    HandedOverMesh(const Mesh& m, int& deletions) : Mesh(m), m_deletions(deletions) {}
    void DeleteThis() override
    {
        // Counted before the delete, since the member is gone afterwards. The counter itself lies
        // in the object that handed the mesh out, so it can be read after the mesh is deleted.
        ++m_deletions;
        delete this;
    }

private:
    int& m_deletions;
};

// An editable mesh whose render mesh is a fresh copy to delete, or none at all.
class HandingOverTriObject : public TriObject
{
public:
    explicit HandingOverTriObject(bool give = true) : m_give(give) {}
    Mesh* GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) override
    {
        // Deletion is asked for even when there is no mesh, so a caller has to check the pointer
        // as well as the flag.
        needDelete = TRUE;
        return m_give ? new HandedOverMesh(mesh, deletions) : nullptr;
    }
    int deletions = 0;

private:
    bool m_give;
};

// A strip of n triangles with material ids ids[i].
Mesh MakeStrip(const std::vector<MtlID>& ids)
{
    // Vertices zigzag between y = 0 and y = 1: (0,0), (0,1), (1,0), (1,1) and so on. Each triangle
    // after the first adds one vertex, hence n + 2 for n triangles.
    Mesh m;
    const int n = int(ids.size());
    m.setNumVerts(n + 2);
    for (int i = 0; i < n + 2; ++i)
        m.verts[i] = Point3(float(i / 2), float(i % 2), 0.0f);
    m.setNumFaces(n);
    for (int f = 0; f < n; ++f)
    {
        // Every second triangle has its last two corners swapped, or neighbours would face
        // opposite ways. Face 0 is (0, 2, 1) and face 1 is (1, 2, 3), both facing +z.
        if (f % 2 == 0)
            m.faces[f].setVerts(f, f + 2, f + 1);
        else
            m.faces[f].setVerts(f, f + 1, f + 2);
        m.faces[f].setMatID(ids[size_t(f)]);
    }
    return m;
}

struct Corner
{
    Vector3f position;
    // Stays (0, 0) when the vertex set has no texture coordinates.
    Vector2f uv;
};

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class MeshExtractTest : public test::ExporterTest
{
protected:
    void TearDown() override
    {
        // The lists hold pointers to host nodes and materials, so they are emptied before the base
        // class tears down.
        m_exporter.m_MeshNodes.clear();
        m_exporter.m_BoneNodes.clear();
        m_exporter.m_Materials.clear();
        // Comes after m_Materials, whose entries point to these shaders.
        m_unregistered.clear();
        ExporterTest::TearDown();
    }

    INode* AddMeshNode(const Mesh& mesh, const char* name)
    {
        INode* node = MakeNode(mesh, name);
        // Only the node is filled in; its place in the list is the index to pass to Build,
        // Resource and Corners.
        m_exporter.m_MeshNodes.emplace_back().pNode = node;
        return node;
    }
    // A material exported before, whose shader is registered under its name unless told not to.
    Mtl* AddMaterial(const char* name, u32 sortKey, bool registered = true)
    {
        auto* mtl = m_ip.Create<StdMat2>();
        mtl->SetName(name);
        ShaderImp* shader = ShaderImp::Create();
        shader->SetName(name);
        // A shader kept out of the inventory still needs an owner, so m_unregistered holds it
        // until TearDown.
        if (registered)
        {
            Inventory::Ref<Shader> ref;
            ref.Attach(shader);
        }
        else
            m_unregistered.emplace_back(shader);
        auto entry = std::make_unique<MaterialEntry>();
        entry->pShader = shader;
        entry->pMtl = mtl;
        // Lower keys come first among a mesh's shaders; the tests use 0 for opaque and 1 for
        // transparent.
        entry->sortKey = sortKey;
        m_exporter.m_Materials.push_back(std::move(entry));
        return mtl;
    }
    MultiMtl* MakeMulti(const std::vector<Mtl*>& slots)
    {
        auto* multi = m_ip.Create<MultiMtl>();
        multi->SetName("multi");
        multi->SetNumSubMtls(int(slots.size()));
        // Slot i serves the faces whose material id is i.
        for (size_t i = 0; i < slots.size(); ++i)
            multi->SetSubMtl(int(i), slots[i]);
        return multi;
    }
    bool Build(unsigned index = 0) { return m_exporter.BuildMesh(m_model, index, ExportOptions()); }
    // Needs an entry whose mesh has been created. BuildMeshes removes nodes without an object, so
    // an index may mean another node after it than before.
    ra::Mesh& Resource(unsigned index = 0) { return *m_exporter.m_MeshNodes[index].meshRef.Get(); }

    // The corners of a shader's triangles as the vertex set holds them.
    std::vector<Corner> Corners(u32 shader, unsigned index = 0)
    {
        // Follows the index list back to the vertices: entry k is corner k % 3 of the shader's
        // triangle k / 3, in written order.
        ra::Mesh& mesh = Resource(index);
        sp::PrimSet* prims = mesh.GetPrimSet(shader, ra::Mesh::Poly_High);
        sp::VertexSet* set = mesh.GetVertexSet(ra::Mesh::Poly_High);
        // An empty list lets the caller's size check report what is missing.
        if (!prims || !set)
            return {};
        std::vector<u16> indices(prims->GetIndexCount());
        prims->ReadIndices(0, u32(indices.size()), indices.data());
        std::vector<Vector3f> positions(set->GetSize());
        set->ReadArray(sp::VC_Position, positions.data(), 0, set->GetSize());
        std::vector<Vector2f> uvs(set->GetSize(), Vector2f(0.0f, 0.0f));
        if (set->HasComponent(sp::VC_UV0))
            set->ReadArray(sp::VC_UV0, uvs.data(), 0, set->GetSize());
        std::vector<Corner> corners;
        for (u16 i : indices)
            corners.push_back({positions[i], uvs[i]});
        return corners;
    }

    // A real scene, with every bone and mesh node listed in scene order.
    void LoadScene(const char* file)
    {
        const std::string path = test::kSceneModels + file;
        ES_REQUIRE_SCENE_MODEL(path);
        SceneImport::Report report;
        // A failed ASSERT leaves only this function, so callers wrap LoadScene in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(SceneImport::Load(m_ip, path.c_str(), report)) << report.error;
        // A std::function, because the lambda has to call itself by name. A parent is listed
        // before its children.
        std::function<void(INode*)> collect = [&](INode* node)
        {
            // The bone test comes first, so a node that passes both tests is listed as a bone and
            // not as a mesh.
            if (IsBoneNode(node, 0))
            {
                BoneEntry bone;
                bone.node = node;
                bone.name = node->GetName();
                m_exporter.m_BoneNodes.push_back(bone);
            }
            else if (IsMeshNode(node, 0))
                m_exporter.m_MeshNodes.emplace_back().pNode = node;
            for (int i = 0; i < node->NumberOfChildren(); ++i)
                collect(node->GetChildNode(i));
        };
        collect(m_ip.GetRootNode());
    }

    DODOvozud m_exporter;
    RenderModel m_model;
    std::vector<std::unique_ptr<ShaderImp>> m_unregistered;
};

TEST_F(MeshExtractTest, NodesWithoutObjectAreSkippedAndTheRestBuilt)
{
    // Two empty nodes in a row and one at the end: removing entries while walking the list easily
    // passes over the neighbour of a removed entry or runs off the end.
    m_exporter.m_MeshNodes.emplace_back().pNode = m_ip.CreateObjectNode(nullptr, "empty1");
    m_exporter.m_MeshNodes.emplace_back().pNode = m_ip.CreateObjectNode(nullptr, "empty2");
    AddMeshNode(test::MakeBox({1, 1, 1, 1, 1, 1}), "crate");
    AddMeshNode(Mesh(), "hollow");
    m_exporter.m_MeshNodes.emplace_back().pNode = m_ip.CreateObjectNode(nullptr, "empty3");

    // The result is false because of the node without faces; nodes without an object give warnings
    // only.
    EXPECT_FALSE(m_exporter.BuildMeshes(m_model, ExportOptions()));
    // The skipped nodes leave the list, while the node that failed to build stays in it.
    ASSERT_EQ(m_exporter.m_MeshNodes.size(), 2u);
    EXPECT_STREQ(m_exporter.m_MeshNodes[0].GetName(), "crate");
    EXPECT_STREQ(m_exporter.m_MeshNodes[1].GetName(), "hollow");
    EXPECT_NE(Resource(0).GetVertexSet(ra::Mesh::Poly_High), nullptr);
    for (const char* line : {"Warning : Skipping node [empty1].", "Warning : Skipping node [empty2].",
                             "Warning : Skipping node [empty3].", "Warning : 'hollow': has no faces!",
                             "Error   : 'hollow': Unable to build mesh!"})
        EXPECT_TRUE(Contains(Lines(), line)) << line;
    EXPECT_EQ(SGMErrors::Instance().GetErrorCount(), 1);
}

TEST_F(MeshExtractTest, NodeThatIsNoMeshOrGivesNoRenderMeshFails)
{
    m_exporter.m_MeshNodes.emplace_back().pNode =
        m_ip.CreateObjectNode(m_ip.Create<HelperObject>(ClassIDs::Dummy, "Dummy"), "helper");
    // Converts to a mesh object but returns null as its render mesh, which has to fail with a
    // message of its own.
    auto* ghost = m_ip.Create<HandingOverTriObject>(false);
    m_exporter.m_MeshNodes.emplace_back().pNode = m_ip.CreateObjectNode(ghost, "ghost");

    EXPECT_FALSE(m_exporter.BuildMeshes(m_model, ExportOptions()));
    // Comparing the whole list shows the order of the messages, and that the first node's failure
    // does not keep the second from being tried.
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "Error   : 'helper': Node is not a mesh!",
                           "Error   : 'helper': Unable to build mesh!",
                           "Error   : 'ghost': Unable to node to a mesh!",
                           "Error   : 'ghost': Unable to build mesh!",
                       }));
}

TEST_F(MeshExtractTest, RenderMeshHandedOverIsDeletedOnEveryWayOut)
{
    Mesh badIndex = MakeTriangle();
    // The triangle has vertices 0 to 2, so 3 is the first index out of range.
    badIndex.faces[0].v[2] = 3;
    Mesh badTexture = MakeTriangle();
    badTexture.setNumTVerts(1);
    badTexture.setNumTVFaces(1);
    badTexture.tvFace[0].setTVerts(0, 0, 1);
    Mesh noTextureFaces = MakeTriangle();
    noTextureFaces.setNumTVerts(1);
    // 21 845 triangles have 65 535 corners, the highest 16-bit number; one triangle more makes 65
    // 538. The two strips lie on either side of that limit.
    Mesh tooMany = MakeStrip(std::vector<MtlID>(21846, 0));
    Mesh most = MakeStrip(std::vector<MtlID>(21845, 0));

    struct Case
    {
        const char* name;
        // Null leaves the object's own mesh empty, which is the case without faces.
        const Mesh* mesh;
        const char* error; // null: built
    };
    const Case cases[] = {
        {"built", &most, nullptr},
        {"no faces", nullptr, "Warning : 'no faces': has no faces!"},
        {"vertex out of range", &badIndex,
         "Error   : 'vertex out of range': face 0 refers to vertex 3, but the mesh has 3 vertices!"},
        {"texture vertex out of range", &badTexture,
         "Error   : 'texture vertex out of range': face 0 refers to texture vertex 1, but the mesh has 1 "
         "texture "
         "vertices!"},
        {"no texture faces", &noTextureFaces,
         "Error   : 'no texture faces': has texture vertices but not a texture face for every face!"},
        {"too many triangles", &tooMany,
         "Error   : 'too many triangles': has 21846 triangles, more than the 21845 a mesh can hold!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SGMErrors::Instance().Clear();
        m_exporter.m_MeshNodes.clear();
        // A new object for each case, so that its count of deletions starts at zero.
        auto* object = m_ip.Create<HandingOverTriObject>();
        if (c.mesh)
            object->mesh = *c.mesh;
        m_exporter.m_MeshNodes.emplace_back().pNode = m_ip.CreateObjectNode(object, c.name);
        AddMaterial(c.name, 0);
        // Materials pile up over the cases, so the one just added is at the back.
        m_exporter.m_MeshNodes[0].pNode->SetMtl(m_exporter.m_Materials.back()->pMtl);

        EXPECT_EQ(Build(), c.error == nullptr);
        // Exactly one: zero would be a leak and two a double delete. This must hold for failed
        // builds as much as for the one that succeeds.
        EXPECT_EQ(object->deletions, 1);
        if (c.error)
        {
            EXPECT_EQ(Lines(), std::vector<std::string>{c.error});
            continue;
        }
        EXPECT_EQ(Resource().GetPolyCount(ra::Mesh::Poly_High), 21845u);
        EXPECT_EQ(Corners(0).size(), 3u * 21845u);
    }
}

TEST_F(MeshExtractTest, PositionsTakeTheObjectTransformIntoEngineAxes)
{
    INode* node = AddMeshNode(MakeTriangle(), "placed");
    node->SetNodeTM(0, TransMatrix(Point3(10, 20, 30)));
    // A host point (x, y, z) is written as (-x, z, -y), so (10, 21, 30) becomes (-10, 30, -21).
    // This change of axes is itself a mirroring, so the corners are written in reverse, 2, 1, 0,
    // to keep the triangle facing the same way.
    ASSERT_TRUE(Build());
    EXPECT_STREQ(ra::GetNameString(Resource().GetName()), "placed");
    EXPECT_EQ(Resource().GetPolyCount(ra::Mesh::Poly_High), 1u);
    const std::vector<Corner> corners = Corners(0);
    ASSERT_EQ(corners.size(), 3u);
    // Host corners 2, 1, 0 at (10, 21, 30), (11, 20, 30), (10, 20, 30).
    EXPECT_EQ(corners[0].position, Vector3f(-10, 30, -21));
    EXPECT_EQ(corners[1].position, Vector3f(-11, 30, -20));
    EXPECT_EQ(corners[2].position, Vector3f(-10, 30, -20));
}

TEST_F(MeshExtractTest, MirroredNodesKeepTheHostCornerOrder)
{
    struct Case
    {
        const char* name;
        Point3 scale;
        // The host corner expected at each written place.
        int order[3];
    };
    // One mirrored axis cancels the mirroring of the change of axes, so the corners keep the
    // host's order 0, 1, 2. Two mirrored axes amount to a rotation and need the reversal again.
    const Case cases[] = {
        {"unmirrored", {1, 1, 1}, {2, 1, 0}},
        {"mirrored in x", {-1, 1, 1}, {0, 1, 2}},
        {"mirrored in z", {1, 1, -1}, {0, 1, 2}},
        {"mirrored twice", {-1, -1, 1}, {2, 1, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_exporter.m_MeshNodes.clear();
        INode* node = AddMeshNode(MakeTriangle(), c.name);
        node->SetNodeTM(0, ScaleMatrix(c.scale));
        ASSERT_TRUE(Build());
        const std::vector<Corner> corners = Corners(0);
        ASSERT_EQ(corners.size(), 3u);
        const Mesh triangle = MakeTriangle();
        for (int k = 0; k < 3; ++k)
        {
            const Point3 p = triangle.verts[c.order[k]] * ScaleMatrix(c.scale);
            EXPECT_EQ(corners[size_t(k)].position, Vector3f(-p.x, p.z, -p.y)) << "corner " << k;
        }
        // Either way the triangle faces where the host's does.
        const Vector3f normal =
            Math::Cross(corners[1].position - corners[0].position, corners[2].position - corners[0].position);
        // The triangle lies in the host's xy plane and faces +z, which is the engine's +y.
        // Mirroring in x leaves that direction alone, mirroring in z turns it around.
        EXPECT_EQ(normal.y > 0.0f, c.scale.z > 0.0f);
    }
}

// How many of the mesh's triangles face into it rather than out of it: each triangle's normal
// by its corner order against the direction from the centre of all corners to it.
size_t InwardTriangles(const std::vector<Corner>& corners)
{
    // The mean of the corners counts a vertex once per triangle using it, so it need not be the
    // exact middle. For a convex shape such as a box it still lies inside, which is enough here.
    Vector3f centre(0.0f, 0.0f, 0.0f);
    for (const Corner& c : corners)
        centre += c.position;
    // The lower bound of 1 avoids a division by zero. An empty list gives 0 inward triangles, so
    // callers have to check the size themselves.
    centre *= 1.0f / float(std::max<size_t>(corners.size(), 1));
    size_t inward = 0;
    for (size_t t = 0; t + 2 < corners.size(); t += 3)
    {
        const Vector3f& a = corners[t].position;
        const Vector3f normal = Math::Cross(corners[t + 1].position - a, corners[t + 2].position - a);
        const Vector3f out = (a + corners[t + 1].position + corners[t + 2].position) * (1.0f / 3.0f) - centre;
        // The comparison adds 0 or 1. A triangle without area has a zero normal and counts as
        // inward too.
        inward += Math::Dot(normal, out) <= 0.0f;
    }
    return inward;
}

TEST_F(MeshExtractTest, SkinnedAndRigidBoxesFaceOutwardUnderEveryMirror)
{
    struct Mirror
    {
        const char* name;
        Matrix3 tm;
    };
    Matrix3 turned = RotateZMatrix(0.5f) * ScaleMatrix(Point3(-1, 1, 1));
    turned.SetTrans(Point3(3, -2, 5));
    // Each of these has a negative determinant and so turns the box inside out unless the corner
    // order makes up for it. Mirroring all three axes belongs here as well, since -1 * -1 * -1 is
    // -1.
    const Mirror mirrors[] = {
        {"x mirrored", ScaleMatrix(Point3(-1, 1, 1))},
        {"y mirrored", ScaleMatrix(Point3(1, -1, 1))},
        {"z mirrored", ScaleMatrix(Point3(1, 1, -1))},
        {"all three mirrored", ScaleMatrix(Point3(-1, -1, -1))},
        {"y and z swapped", Matrix3(Point3(1, 0, 0), Point3(0, 0, 1), Point3(0, 1, 0), Point3(0, 0, 0))},
        {"turned, mirrored and moved", turned},
        {"scaled unevenly and mirrored", ScaleMatrix(Point3(-2, 1, 0.5f))},
    };
    // Where the mirror sits: the mesh node's transform, the skin's transform of the mesh when it
    // was bound, the bone's transform then, and the bone's transform now; null for none.
    struct Placement
    {
        const char* name;
        bool skinned, node, skinInit, boneInit, bone;
    };
    // In the usual skinning product the skin's transform, the inverse of the bone's bound
    // transform and the bone's present one are multiplied. The four skinned rows put the mirror
    // into three, two, one and one of these, and an even number cancels. The second row thus has a
    // mirrored node and an unmirrored product, the last two the reverse, so the node's transform
    // alone cannot decide the corner order.
    const Placement placements[] = {
        {"rigid", false, true, false, false, false},
        {"skinned under the mirror", true, true, true, true, true},
        {"skinned, the mirror undone by the binding", true, true, true, false, true},
        {"skinned to a bone mirrored since the binding", true, false, false, false, true},
        {"skinned to a bone bound mirrored", true, false, false, true, false},
    };
    const u32 sides[6] = {1, 2, 4, 8, 16, 32};
    for (const Mirror& mirror : mirrors)
        for (const Placement& placement : placements)
        {
            SCOPED_TRACE(std::string(mirror.name) + ", " + placement.name);
            m_exporter.m_MeshNodes.clear();
            m_exporter.m_BoneNodes.clear();
            const Matrix3 identity;
            auto pick = [&](bool mirrored) { return mirrored ? mirror.tm : identity; };
            INode* node = AddMeshNode(test::MakeBox(sides), "box");
            node->SetNodeTM(0, pick(placement.node));
            if (placement.skinned)
            {
                INode* bone =
                    m_ip.CreateObjectNode(m_ip.Create<HelperObject>(ClassIDs::Bone, "Bone"), "bone");
                bone->SetNodeTM(0, pick(placement.bone));
                BoneEntry entry;
                entry.node = bone;
                entry.name = "bone";
                // The bone has to be in the exporter's list as well as in the skin, since written
                // bone numbers refer to that list.
                m_exporter.m_BoneNodes.push_back(entry);
                auto* skin = m_ip.Create<SkinModifier>();
                // Wraps the object the node has now, so it must be made before the node is pointed
                // at the wrapper.
                auto* derived = m_ip.Create<DerivedObject>(node->GetObjectRef());
                derived->AddModifier(skin);
                node->SetObjectRef(derived);
                skin->AddBone(bone, pick(placement.boneInit));
                SkinModifier::Context& weights = skin->Bind(node, pick(placement.skinInit), 8);
                // Every box vertex hangs on the one bone with full weight, so the box moves as a
                // whole and keeps its shape.
                for (int v = 0; v < 8; ++v)
                    weights.SetWeights(v, {{0, 1.0f}});
            }
            ASSERT_TRUE(Build()) << (Lines().empty() ? "" : Lines().back());
            // Shows that the skin was really used; otherwise a skinned case could pass as a rigid
            // one.
            EXPECT_EQ(Resource().GetSkinnedTransformCount(), placement.skinned ? 1u : 0u);
            const std::vector<Corner> corners = Corners(0);
            // Needed before the next check, which an empty list would pass.
            ASSERT_EQ(corners.size(), 36u);
            EXPECT_EQ(InwardTriangles(corners), 0u);
        }
}

TEST_F(MeshExtractTest, ShadersAreOrderedOpaqueFirstWithSlotsClamped)
{
    struct Case
    {
        const char* name;
        std::vector<u32> slotKeys; // sort key of each slot's material; 9 for a repeat of slot 0
        std::vector<MtlID> faceIds;
        std::vector<int> shaderOfSlotMaterial; // expected shader index per slot, -1 unused
        std::vector<size_t> facesPerShader;
    };
    // In the first case material id 5 lies beyond the two slots and falls to the last one, which
    // gives it two faces. In the second, slot 0 is transparent and moves behind slots 1 and 2, so
    // the slots become shaders 2, 0 and 1. An unused slot is left out and later ones move up. A
    // material that fills two slots keeps a count of two shaders, but its faces all go to the
    // first.
    const Case cases[] = {
        {"clamped", {0, 0}, {0, 1, 5}, {0, 1}, {1, 2}},
        {"transparent after opaque", {1, 0, 0}, {0, 1, 2}, {2, 0, 1}, {1, 1, 1}},
        {"all transparent keep slot order", {1, 1}, {1, 0}, {0, 1}, {1, 1}},
        {"unused slot gets no shader", {0, 0, 0}, {2, 0, 2}, {0, -1, 1}, {1, 2}},
        {"same material in two slots", {0, 9}, {0, 1, 1}, {0, 0}, {3, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SGMErrors::Instance().Clear();
        m_exporter.m_MeshNodes.clear();
        std::vector<Mtl*> slots;
        // Names are made of the case and the slot, so the name check below can tell the materials
        // apart. Slot 0 cannot be a repeat, as there is nothing before it to reuse.
        for (size_t i = 0; i < c.slotKeys.size(); ++i)
            slots.push_back(
                c.slotKeys[i] == 9
                    ? slots[0]
                    : AddMaterial((std::string(c.name) + std::to_string(i)).c_str(), c.slotKeys[i]));
        INode* node = AddMeshNode(MakeStrip(c.faceIds), c.name);
        node->SetMtl(MakeMulti(slots));
        ASSERT_TRUE(Build());
        // The streamed text is evaluated only when the check fails, so Lines()[0] is not read from
        // an empty list.
        EXPECT_TRUE(Lines().empty()) << Lines()[0];

        ra::Mesh& mesh = Resource();
        ASSERT_EQ(mesh.GetShaderCount(), c.facesPerShader.size());
        for (size_t s = 0; s < slots.size(); ++s)
        {
            if (c.shaderOfSlotMaterial[s] < 0)
                continue;
            const Shader* shader = mesh.GetShader(u32(c.shaderOfSlotMaterial[s])).Get();
            ASSERT_NE(shader, nullptr);
            EXPECT_STREQ(ra::GetNameString(shader->GetName()), slots[s]->GetName()) << "slot " << s;
        }
        for (size_t s = 0; s < c.facesPerShader.size(); ++s)
            EXPECT_EQ(Corners(u32(s)).size(), 3 * c.facesPerShader[s]) << "shader " << s;
    }
}

TEST_F(MeshExtractTest, ShaderMissingFromTheInventoryIsAnError)
{
    INode* node = AddMeshNode(MakeTriangle(), "lonely");
    // The exporter lists this material, but the inventory does not know its shader.
    AddMaterial("phantom", 0, false);
    node->SetMtl(m_exporter.m_Materials.back()->pMtl);
    // The build itself succeeds: the missing shader is logged as an error and its slot in the mesh
    // stays invalid.
    EXPECT_TRUE(Build());
    EXPECT_EQ(Lines(),
              std::vector<std::string>{"Error   : Material 'phantom' is in mesh 'lonely', but is not used!"});
    EXPECT_FALSE(Resource().GetShader(0).IsValid());
}

TEST_F(MeshExtractTest, TextureCoordinatesPerCorner)
{
    Mesh mapped = MakeStrip({0, 0});
    mapped.setNumTVerts(3);
    mapped.tVerts[0] = UVVert(0.25f, 0.5f, 0.0f);
    mapped.tVerts[1] = UVVert(0.75f, 0.5f, 0.0f);
    mapped.tVerts[2] = UVVert(0.5f, 1.0f, 0.0f);
    mapped.setNumTVFaces(2);
    mapped.tvFace[0].setTVerts(0, 1, 2);
    mapped.tvFace[1].setTVerts(2, 1, 0);
    // The strip's diagonal is hidden, as in a quad.
    mapped.faces[0].setEdgeVisFlags(true, true, false);
    mapped.faces[1].setEdgeVisFlags(false, true, true);

    struct Case
    {
        const char* name;
        bool textured;
        bool faceMapped;
        float uTiling;             // of a diffuse map
        std::vector<Vector2f> uvs; // per corner, in written order
        // Expected length of cUV, which holds each distinct coordinate once.
        size_t unique;
    };
    const Vector2f o(0, 0);
    // Without texture vertices each corner gets (0, 0), even if the material is face-mapped, so
    // one entry remains. With them, corners come in reverse: face 0 uses texture vertices 0, 1, 2
    // and is written as 2, 1, 0, which starts with (0.5, 1). In the tiled case u = 0.25 becomes 2
    // * 0.25 - 0.5 = 0 and u = 0.75 becomes 1, while v is unchanged.
    const Case cases[] = {
        {"no texture vertices", false, false, 1, {o, o, o, o, o, o}, 1},
        {"no texture vertices, face-mapped", false, true, 1, {o, o, o, o, o, o}, 1},
        {"texture vertices",
         true,
         false,
         1,
         {{0.5f, 1.0f}, {0.75f, 0.5f}, {0.25f, 0.5f}, {0.25f, 0.5f}, {0.75f, 0.5f}, {0.5f, 1.0f}},
         3},
        // Face 0 (0, 2, 1) hides edge c: corners (1,1) (0,1) (0,0); face 1 (1, 2, 3) hides edge a:
        // corners (0,0) (1,1) (0,1); each written in reverse.
        {"face-mapped", true, true, 1, {{0, 0}, {0, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 0}}, 3},
        // The map's tiling about the centre, u' = 2u - 0.5, is baked into the coordinates.
        {"tiled map",
         true,
         false,
         2,
         {{0.5f, 1.0f}, {1.0f, 0.5f}, {0.0f, 0.5f}, {0.0f, 0.5f}, {1.0f, 0.5f}, {0.5f, 1.0f}},
         3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_exporter.m_MeshNodes.clear();
        Mesh mesh = c.textured ? mapped : MakeStrip({0, 0});
        mesh.faces[0].setEdgeVisFlags(true, true, false);
        mesh.faces[1].setEdgeVisFlags(false, true, true);
        INode* node = AddMeshNode(mesh, c.name);
        auto* material = static_cast<StdMat2*>(AddMaterial(c.name, 0));
        material->SetFaceMap(c.faceMapped);
        // Only the tiled case gets a diffuse map; the others show that coordinates are written
        // without one.
        if (c.uTiling != 1)
        {
            auto* map = m_ip.Create<BitmapTex>();
            map->GetUVGen()->SetUScl(c.uTiling, 0);
            material->SetSubTexmap(StdMapID::Diffuse, map);
        }
        node->SetMtl(material);
        ASSERT_TRUE(Build());
        EXPECT_EQ(m_exporter.m_MeshNodes[0].cUV.size(), c.unique);
        const std::vector<Corner> corners = Corners(0);
        ASSERT_EQ(corners.size(), c.uvs.size());
        for (size_t k = 0; k < corners.size(); ++k)
        {
            // Exact comparison works because these values and the results of the tiling are sums
            // of powers of two, which floats hold without rounding.
            EXPECT_EQ(corners[k].uv.x, c.uvs[k].x) << "corner " << k;
            EXPECT_EQ(corners[k].uv.y, c.uvs[k].y) << "corner " << k;
        }
    }
}

TEST_F(MeshExtractTest, DetailAndChildSelectionComeFromUserProperties)
{
    struct Case
    {
        const char* props;
        s32 detail;
        u8 childSelection;
    };
    // The detail names are matched whatever their case: low is 0, medium 1 and high 2, and a
    // property without a value gives 0. For No_Child_Selection its presence alone counts, so even
    // "= false" turns child selection off.
    const Case cases[] = {
        {"", 0, 1},
        {"MeshMinDetail = high", 2, 1},
        {"MeshMinDetail = Medium\r\nNo_Child_Selection", 1, 0},
        {"MeshMinDetail = Low", 0, 1},
        {"MeshMinDetail", 0, 1},
        {"No_Child_Selection = false", 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.props);
        m_exporter.m_MeshNodes.clear();
        // The loop variable refers into the array, so the pointer difference is the index of the
        // case and gives each node its own name.
        AddMeshNode(MakeTriangle(), ("props" + std::to_string(&c - cases)).c_str())
            ->SetUserPropBuffer(c.props);
        ASSERT_TRUE(Build());
        EXPECT_EQ(Resource().GetMinDetail(), c.detail);
        EXPECT_EQ(Resource().GetChildSelection(), c.childSelection);
    }
}

TEST_F(MeshExtractTest, LaterStepsNameTheMeshWhenTheyFail)
{
    // The property demands skinning from a node that has no skin, so the build gets as far as the
    // skinning step and fails there.
    AddMeshNode(MakeTriangle(), "rigid")->SetUserPropBuffer("ForceSkinning");
    Mesh flat = MakeTriangle();
    // Vertex 2 moves onto the line through the other two, which leaves the only face without area.
    flat.verts[2] = Point3(2, 0, 0);
    flat.faces[0].setSmGroup(1);
    AddMeshNode(flat, "flat");

    EXPECT_FALSE(Build(0));
    EXPECT_TRUE(Contains(Lines(), "Error   : 'rigid': Can't build skinning info"));
    // The mesh stays registered.
    EXPECT_TRUE(m_exporter.m_MeshNodes[0].meshRef.IsValid());
    // Either message is accepted, so the test does not fix which step notices that no usable face
    // is left.
    EXPECT_FALSE(Build(1));
    EXPECT_TRUE(
        Contains(Lines(), "Error   : 'flat': Can't build vertex set.") ||
        Contains(Lines(),
                 "Error   : 'flat': Can't build vertex normals. Make sure there is no vertices "
                 "floating around and that there's no triangles with two vertices on the same spot."));
}

// Weights written for each vertex of a real skinned character sum to 1 over its bones.
class SkinnedSceneTest : public MeshExtractTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(SkinnedSceneTest, WrittenWeightsSumToOne)
{
    ASSERT_NO_FATAL_FAILURE(LoadScene(GetParam()));
    ASSERT_FALSE(m_exporter.m_MeshNodes.empty());

    EXPECT_TRUE(m_exporter.BuildMeshes(m_model, ExportOptions()));
    EXPECT_EQ(SGMErrors::Instance().GetErrorCount(), 0) << (Lines().empty() ? "" : Lines()[0]);
    size_t skinned = 0;
    for (unsigned m = 0; m < m_exporter.m_MeshNodes.size(); ++m)
    {
        ASSERT_TRUE(m_exporter.m_MeshNodes[m].meshRef.IsValid());
        ra::Mesh& mesh = Resource(m);
        sp::VertexSet* set = mesh.GetVertexSet(ra::Mesh::Poly_High);
        ASSERT_NE(set, nullptr);
        // Rigid meshes are passed over, since the checks below are about written weights.
        if (mesh.GetSkinnedTransformCount() == 0)
            continue;
        ++skinned;
        ASSERT_TRUE(set->HasComponent(sp::VC_Weights));
        std::vector<VertexWeight::Packed> weights(set->GetSize());
        ASSERT_TRUE(set->ReadArray(sp::VC_Weights, weights.data(), 0, set->GetSize()));
        for (size_t v = 0; v < weights.size(); ++v)
        {
            const VertexWeight::Packed& w = weights[v];
            // Three weights are stored for up to four bones. With 0.4, 0.3 and 0.2 the sum is 0.9
            // and the fourth bone gets the remaining 0.1; a vertex without a fourth bone must
            // reach 1 with the stored three.
            float sum = 0.0f;
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_GE(w.weight[i], 0.0f);
                // An unused place must carry no weight, or part of the vertex would follow no bone
                // at all.
                if (w.bone[i] == VertexWeight::EmptyBone)
                {
                    EXPECT_EQ(w.weight[i], 0.0f) << "vertex " << v;
                }
                sum += w.weight[i];
            }
            // The fourth weight is what the three leave of 1.
            if (w.bone[3] == VertexWeight::EmptyBone)
                EXPECT_NEAR(sum, 1.0f, 1e-5f) << "vertex " << v;
            else
                EXPECT_LT(sum, 1.0f) << "vertex " << v;
            for (u8 bone : w.bone)
                if (bone != VertexWeight::EmptyBone)
                {
                    // Bone numbers are places in the exporter's bone list, so they must stay below
                    // its length.
                    EXPECT_LT(bone, m_exporter.m_BoneNodes.size());
                }
        }
    }
    // Without this, a scene in which no skin was recognised would pass with nothing checked.
    EXPECT_GT(skinned, 0u);
}

INSTANTIATE_TEST_SUITE_P(RealScenes, SkinnedSceneTest,
                         ::testing::Values("glTF2/simple_skin/simple_skin.gltf", "FBX/huesitos.fbx",
                                           "X/BCN_Epileptic.X", "X/Testwuson.X"));

TEST_F(MeshExtractTest, RealVerticesWithMoreThanFourBonesAreEachListed)
{
    ASSERT_NO_FATAL_FAILURE(LoadScene("FBX/animation_with_skeleton.fbx"));
    EXPECT_FALSE(m_exporter.BuildMeshes(m_model, ExportOptions()));
    size_t tooMany = 0;
    // Searches for the common part of the message, since the rest of the line differs, and adds 1
    // for each line that has it.
    for (const std::string& line : Lines())
        tooMany += line.find("is weighted by too many bones!  A maximum of 4 bones is supported!") !=
                   std::string::npos;
    // More than one line shows that the check goes on after the first bad vertex, so all can be
    // corrected in one go.
    EXPECT_GT(tooMany, 1u);
    // After the single vertices, the failure is reported once more for the mesh as a whole, under
    // its name.
    EXPECT_TRUE(Contains(Lines(), "Error   : 'Cube': Can't build skinning info"));
}
} // namespace
