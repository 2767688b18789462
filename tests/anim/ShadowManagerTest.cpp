/*
 * Checks stencil shadow volumes from building to drawing. The building cases make a small model,
 * add a shadow-casting light, update the instance at a world matrix, then read the triangles, box
 * and transform left in its caster and compare them with results worked by hand. The display cases
 * skip building: they write vertices and a visible flag straight into the casters, call Display
 * inside a scene and read back the calls and draws the recording device kept. The manager is a
 * singleton that must be created once a device exists, and the casters it works on live in a tree
 * tied to each instance.
 */
#include "anim/ShadowManager.h"

#include "math/Camera.h"
#include "math/MathLib.h"
#include "renderer/VertexSet.h"
#include "scene/SceneTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

using Math::Matrix43f;
using Math::Vector3f;

namespace
{
// The shadow direction the manager derives from a light direction.
Vector3f ShadowDirection(Vector3f direction)
{
    // The light's own z is overwritten, so even a light with z = 0 is never edge-on to the z
    // faces. For (1, -2, 0) the dot with the normal (0, 0, -1) is negative, which is why the
    // cube's -z face counts as lit and its +z face does not.
    direction.z = 0.0174533f;
    return direction.GetNormalized();
}

std::string Key(const Vector3f& v)
{
    char text[96];
    // Adding 0.0 turns negative zero into plain zero; otherwise the same point could print as
    // "-0.000" in one place and "0.000" in another and give two keys. Three decimals absorb tiny
    // rounding differences between computed and expected corners.
    std::snprintf(text, sizeof text, "(%.3f %.3f %.3f)", double(v.x) + 0.0, double(v.y) + 0.0,
                  double(v.z) + 0.0);
    return text;
}

std::string EdgeKey(const Vector3f& a, const Vector3f& b)
{
    const std::string ka = Key(a), kb = Key(b);
    // The smaller key goes first, so an edge gives the same text whichever end it is walked from.
    return ka < kb ? ka + "-" + kb : kb + "-" + ka;
}

bool Near(const Vector3f& a, const Vector3f& b, float tolerance)
{
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
           std::fabs(a.z - b.z) <= tolerance;
}

struct Volume
{
    std::set<std::string> sides;             // the extruded edges
    std::vector<std::vector<Vector3f>> caps; // the cap triangles
    // Counted per triangle, while sides is a set that drops repeated edges. Checking both numbers
    // therefore also shows up an edge extruded twice.
    u32 outwardSides = 0;                    // sides whose normal points away from the mesh centre
};

// Sides end at the far point (16.7 million units out, normalised with the fast inverse square
// root: a few hundred units either way); everything else is a cap.
Volume Split(const ShadowCasterInfo& caster, const Vector3f& far, const Vector3f& centre)
{
    Volume volume;
    // There is one normal per triangle, so triangle t / 3 owns the vertices t to t + 2.
    EXPECT_EQ(caster.vertices.size(), caster.normals.size() * 3);
    for (size_t t = 0; t + 2 < caster.vertices.size(); t += 3)
    {
        const Vector3f& a = caster.vertices[t];
        const Vector3f& b = caster.vertices[t + 1];
        const Vector3f& c = caster.vertices[t + 2];
        // A side is the triangle (a, b, far point), so the last corner alone tells the two sorts
        // apart. Mesh corners lie a few units from the origin, millions away from the far point,
        // so the wide tolerance cannot take a cap for a side, and it also swallows any offset from
        // the mesh's own position.
        if (Near(c, far, 512.0f))
        {
            volume.sides.insert(EdgeKey(a, b));
            // The middle of the edge minus the mesh centre points outwards from the mesh, so a
            // positive dot means the side's normal does too.
            if (Math::Dot(caster.normals[t / 3], (a + b) * 0.5f - centre) > 0.0f)
                ++volume.outwardSides;
        }
        else
            volume.caps.push_back({a, b, c});
    }
    return volume;
}

// Fixture that adds a created ShadowManager to the scene fixture. No light is added here: a test
// that wants volumes built calls AddSun first, and one that doesn't shows what happens without a
// shadow light.
class ShadowManagerTest : public test::SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        ra::ShadowManager::Create();
        // Create can leave the instance null when the device lacks what shadow volumes need, and
        // Shadows() dereferences it without a check, so setup has to stop here.
        ASSERT_NE(ra::ShadowManager::i(), nullptr);
    }
    static ra::ShadowManager& Shadows() { return *ra::ShadowManager::i(); }

    u32 AddSun(const Vector3f& direction)
    {
        const u32 sun = Lights().AddLight(test::DirectionalLight(direction), "sun");
        Lights().SetLightCastsShadow(sun, true);
        return sun;
    }

    // The instance's shadows updated at world, without drawing.
    void UpdateAt(RenderModelInstance& rmi, const Matrix43f& world)
    {
        sp::Interface::SetMatrix(sp::MK_View, Math::Matrix4f::Identity());
        rmi.UpdateShadowsAt(world);
    }

    static ShadowCasterInfo& Caster(const RenderModelInstance& rmi, u32 mesh = 0)
    {
        // Children follow the order of the model's meshes, so the mesh number is the child index;
        // at() throws if it is out of range. The result is a reference into the instance's tree
        // and must not outlive the instance.
        return *rmi.GetShadowCasterTree()->children.at(mesh)->shadow;
    }
};

// Light along (1, -2) over the unit cube: the faces -x, +y and -z face it, +x, -y and +z do not.
// The silhouette is the loop of the six edges between the two sets; the caps are the six triangles
// of the lit faces. Placed at (5, 0, 2).
TEST_F(ShadowManagerTest, CubeVolumeIsItsSilhouetteEdgesWorkedByHandAndItsLitFaces)
{
    AddSun({1, -2, 0});
    RenderModelInstance cube(test::MakeModel("cube", {test::MakeCube("cube")}), nullptr, true);
    ASSERT_EQ(Caster(cube).kind, u32(ShadowCasterInfo::KIND_STENCIL_VOLUME));
    const Vector3f at(5, 0, 2);
    UpdateAt(cube, Matrix43f::MakeTranslation(at));

    const Vector3f far = ShadowDirection({1, -2, 0}) * 16777215.0f;
    // The centre moves with the cube, or the outward test on the sides would measure from the
    // wrong point.
    const Volume volume = Split(Caster(cube), far, at + Vector3f(0.5f, 0.5f, 0.5f));
    // Neighbouring corners share an edge and the last joins the first. For example (0,0,0)-(0,0,1)
    // lies between the lit -x face and the unlit -y face.
    const Vector3f loop[6] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {1, 0, 0}};
    std::set<std::string> expected;
    for (u32 i = 0; i < 6; ++i)
        expected.insert(EdgeKey(loop[i] + at, loop[(i + 1) % 6] + at));
    EXPECT_EQ(volume.sides, expected);
    EXPECT_EQ(volume.outwardSides, 6u);

    ASSERT_EQ(volume.caps.size(), 6u);
    u32 onFace[3] = {}; // x = 5, y = 1, z = 2
    for (const auto& cap : volume.caps)
    {
        // The lit faces -x, +y and -z land on x = 5, y = 1 and z = 2 after the move. Exact
        // comparison works because these small whole numbers have exact float values.
        const bool x = cap[0].x == 5 && cap[1].x == 5 && cap[2].x == 5;
        const bool y = cap[0].y == 1 && cap[1].y == 1 && cap[2].y == 1;
        const bool z = cap[0].z == 2 && cap[1].z == 2 && cap[2].z == 2;
        // Each cap must lie wholly in one of the three planes; a triangle cutting across the cube
        // would give 0.
        EXPECT_EQ(int(x) + int(y) + int(z), 1);
        onFace[0] += x, onFace[1] += y, onFace[2] += z;
    }
    EXPECT_EQ(onFace[0], 2u);
    EXPECT_EQ(onFace[1], 2u);
    EXPECT_EQ(onFace[2], 2u);
    // Six sides and six caps, one triangle each.
    EXPECT_EQ(Shadows().GetTrianglesBuilt(), 12u);

    // The box holds the cube and its shadow on the ground: the top corners land 0.5 further along
    // x (and a little along z).
    AABBf box;
    // A top corner falls 1 unit while the light goes down 2, so it shifts by half the direction: 1
    // / 2 = 0.5 in x, giving 6 + 0.5 = 6.5, and 0.0174533 / 2 = 0.0087266 in z, giving 3 +
    // 0.0087266.
    Caster(cube).box.GetAABB(box);
    EXPECT_NEAR(box.min.x, 5.0f, 1e-4f);
    EXPECT_NEAR(box.max.x, 6.5f, 1e-4f);
    EXPECT_NEAR(box.min.y, 0.0f, 1e-4f);
    EXPECT_NEAR(box.max.y, 1.0f, 1e-4f);
    EXPECT_NEAR(box.max.z, 3.0087266f, 1e-4f);
}

// Light along (0.3, -1): the three faces above the ground face it, the ground face does not; the
// silhouette is the ground triangle's three edges.
TEST_F(ShadowManagerTest, TetrahedronVolumeIsItsGroundEdgesAndItsThreeUpperFaces)
{
    AddSun({0.3f, -1, 0});
    RenderModelInstance tetra(test::MakeModel("tetra", {test::MakeTetrahedron("tetra")}), nullptr, true);
    UpdateAt(tetra, Matrix43f::Identity());
    const Vector3f far = ShadowDirection({0.3f, -1, 0}) * 16777215.0f;
    const Volume volume = Split(Caster(tetra), far, Vector3f(0.25f, 0.25f, 0.25f));
    EXPECT_EQ(volume.sides,
              (std::set<std::string>{EdgeKey({0, 0, 0}, {1, 0, 0}), EdgeKey({0, 0, 0}, {0, 0, 1}),
                                     EdgeKey({1, 0, 0}, {0, 0, 1})}));
    EXPECT_EQ(volume.outwardSides, 3u);
    ASSERT_EQ(volume.caps.size(), 3u);
    // The ground face has all its corners at y = 0, while each upper face has at least one corner
    // above it.
    for (const auto& cap : volume.caps)
        EXPECT_FALSE(cap[0].y == 0 && cap[1].y == 0 && cap[2].y == 0) << "the ground face is no cap";
}

// Two faces sharing one edge, with normals chosen to give the dots of the table.
TEST_F(ShadowManagerTest, AnEdgeIsExtrudedUnlessBothFacesClearlyFaceTheSameWay)
{
    // Scaling this unit vector by a wanted number gives a face normal whose dot with the light
    // direction is that number. The normals are neither unit length nor true to the triangles, as
    // the dots alone should decide.
    const Vector3f l = ShadowDirection({0, -1, 0}).GetNormalized();
    const struct
    {
        float dot1, dot2;
        // The third row has two positive dots, yet the edge is extruded: 0.0000005 is too close to
        // zero to count as clearly facing one way. Opposite signs extrude as well; two clear dots
        // of the same sign do not, whichever sign it is.
        bool extruded;
    } cases[] = {{0.5f, 0.3f, false}, {0.5f, -0.3f, true}, {0.5f, 0.0000005f, true}, {-0.5f, -0.3f, false}};
    AddSun({0, -1, 0});
    for (const auto& c : cases)
    {
        auto* mesh = new ra::Mesh;
        mesh->SetName(("pair" + std::to_string(c.dot2)).c_str());
        // The first two points are the shared edge; the other two are the third corners of the two
        // faces.
        const Vector3f v[4] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
        for (const Vector3f& p : v)
        {
            ra::Mesh::ShadowVertex record;
            // The mesh takes its shadow records as raw bytes, so the typed values are copied in.
            // The face and edge records below go in the same way.
            std::memcpy(record.bytes, &p, sizeof p);
            mesh->AddShadowVertex(record);
        }
        const ShadowFaceRecord faces[2] = {{l * c.dot1, {0, 1, 2}}, {l * c.dot2, {0, 1, 3}}};
        for (const ShadowFaceRecord& f : faces)
        {
            ra::Mesh::ShadowFace record;
            std::memcpy(record.bytes, &f, sizeof f);
            mesh->AddShadowFace(record);
        }
        // The fields are the two vertex indices, the indices of the two faces meeting at the edge,
        // then the positions of its ends.
        const ShadowEdgeRecord edge{0, 1, {0, 1}, v[0], v[1]};
        ra::Mesh::ShadowEdge record;
        std::memcpy(record.bytes, &edge, sizeof edge);
        mesh->AddShadowEdge(record);
        BoundVolume bv;
        bv.SetFromPoints(v, 4);
        mesh->SetBoundVolume(bv);
        Inventory::Ref<ra::Mesh> ref;
        ref.Attach(mesh);
        RenderModelInstance rmi(test::MakeModel(mesh->GetName().GetString(), {ref}), nullptr, true);
        UpdateAt(rmi, Matrix43f::MakeTranslation({1, 0, 0}));
        const Vector3f far = ShadowDirection({0, -1, 0}) * 16777215.0f;
        const Volume volume = Split(Caster(rmi), far, {0, 0, 0});
        // The first row gives no side because both faces agree; its caps, if any, don't matter
        // here, so the centre passed to Split is arbitrary.
        EXPECT_EQ(volume.sides.size(), c.extruded ? 1u : 0u) << c.dot1 << " " << c.dot2;
    }
}

// The stored transform is that of the last build, not of the last update. A move below the
// threshold leaves it alone, so a slow drift is measured from the built position and is not lost
// step by step.
TEST_F(ShadowManagerTest, AVolumeIsRebuiltOnlyWhenItsTransformMovesByAThousandthOrMore)
{
    AddSun({1, -2, 0});
    RenderModelInstance cube(test::MakeModel("cube", {test::MakeCube("cube")}), nullptr, true);
    UpdateAt(cube, Matrix43f::Identity());
    const std::vector<Vector3f> first = Caster(cube).vertices;
    ASSERT_FALSE(first.empty());

    UpdateAt(cube, Matrix43f::MakeTranslation({0.0005f, 0, 0}));
    EXPECT_EQ(Caster(cube).vertices, first);
    EXPECT_EQ(Caster(cube).transform, Matrix43f::Identity());

    UpdateAt(cube, Matrix43f::MakeTranslation({0.002f, 0, 0}));
    // The first vertex has to be a mesh corner for this to hold: near 16.7 million, neighbouring
    // floats are about 1 apart, so a far point could not show a move of 0.002.
    EXPECT_NEAR(Caster(cube).vertices[0].x - first[0].x, 0.002f, 1e-6f);
    EXPECT_EQ(Caster(cube).transform.GetTranslation().x, 0.002f);
}

// The world transform is the matrix on the stack taken out of the view handed down.
TEST_F(ShadowManagerTest, TheViewHandedDownIsTakenOutOfTheWorldTransform)
{
    AddSun({1, -2, 0});
    RenderModelInstance cube(test::MakeModel("cube", {test::MakeCube("cube")}), nullptr, true);
    Matrix43f view = Matrix43f::MakeRotationY(0.7f);
    view.SetTranslation({3, -4, 10});
    const Matrix43f world = Matrix43f::MakeTranslation({5, 0, 2});
    // The matrix product applies world first and view second, so the stack holds both. Undoing the
    // view must bring back (5, 0, 2); the rotation and the offset in the view make sure that a
    // plain copy of the stack matrix would fail.
    sp::Interface::SetMatrix(sp::MK_View, Math::detail::Widen(world * view));
    // Displaying the model directly goes round the instance's own shadow update, so the receiver
    // and the caster parent have to be set by hand before the call.
    Shadows().SetCurrentReceiver(cube.GetReceiverID());
    Shadows().SetCurrentSCParent(cube.GetShadowCasterTree());
    cube.GetRenderModel().Display(cube.GetPose(), 1, &view, nullptr, 0.0f, 0.0f, true);
    EXPECT_TRUE(Near(Caster(cube).transform.GetTranslation(), {5, 0, 2}, 1e-4f));
}

// The transform must stay as it was too, since it stands for the position of a built volume and
// nothing was built.
TEST_F(ShadowManagerTest, WithoutAShadowLightTheCasterIsLeftAsItWas)
{
    RenderModelInstance cube(test::MakeModel("cube", {test::MakeCube("cube")}), nullptr, true);
    UpdateAt(cube, Matrix43f::MakeTranslation({1, 0, 0}));
    EXPECT_TRUE(Caster(cube).vertices.empty());
    EXPECT_EQ(Caster(cube).transform, Matrix43f::Identity());
    EXPECT_EQ(Shadows().GetTrianglesBuilt(), 0u);
}

// The ground projection divides by the direction's y: a level light must not.
TEST_F(ShadowManagerTest, ALevelLightBuildsAFiniteVolumeReachingTheFarPoint)
{
    AddSun({1, 0, 0});
    RenderModelInstance cube(test::MakeModel("cube", {test::MakeCube("cube")}), nullptr, true);
    UpdateAt(cube, Matrix43f::Identity());
    const ShadowCasterInfo& caster = Caster(cube);
    EXPECT_FALSE(caster.vertices.empty());
    for (const Vector3f& v : caster.vertices)
        ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    AABBf box;
    caster.box.GetAABB(box);
    EXPECT_TRUE(std::isfinite(box.max.x) && std::isfinite(box.min.y));
    EXPECT_NEAR(box.min.x, 0.0f, 1e-3f);
    // With no ground hit to bound the shadow, the box has to stretch to the far point, whose x is
    // about 16.77 million for this direction.
    EXPECT_GT(box.max.x, 1.6e7f);
}

// The reference is an intact tetrahedron at the same place under the same light. The damaged one
// must give exactly the same vertices in the same order, so dropping a bad record may not disturb
// the good ones.
TEST_F(ShadowManagerTest, BadShadowRecordsAreLeftOutAndReportedOnce)
{
    AddSun({0.3f, -1, 0});
    RenderModelInstance good(test::MakeModel("good", {test::MakeTetrahedron("good")}), nullptr, true);
    UpdateAt(good, Matrix43f::Identity());

    Inventory::Ref<ra::Mesh> bad = test::MakeTetrahedron("bad");
    // The tetrahedron has four vertices and four faces, so face 99, vertex 77 and vertex 55 are
    // all out of range. The bad face's normal (0, 1, 0) faces the light, so it would become a cap
    // if it were not left out.
    const ShadowEdgeRecord badEdge{0, 1, {0, 99}, {0, 0, 0}, {1, 0, 0}};
    const ShadowEdgeRecord badVertex{77, 1, {0, 1}, {0, 0, 0}, {1, 0, 0}};
    const ShadowFaceRecord badFace{{0, 1, 0}, {0, 1, 55}};
    for (const ShadowEdgeRecord& e : {badEdge, badVertex})
    {
        ra::Mesh::ShadowEdge record;
        std::memcpy(record.bytes, &e, sizeof e);
        bad.Get()->AddShadowEdge(record);
    }
    ra::Mesh::ShadowFace faceRecord;
    std::memcpy(faceRecord.bytes, &badFace, sizeof badFace);
    bad.Get()->AddShadowFace(faceRecord);
    RenderModelInstance broken(test::MakeModel("broken", {bad}), nullptr, true);

    test::DebugOutputCapture output;
    UpdateAt(broken, Matrix43f::Identity());
    EXPECT_EQ(Caster(broken).vertices, Caster(good).vertices);
    // The face is number 4 because it was added after the tetrahedron's own faces 0 to 3.
    EXPECT_TRUE(output.Contains(
        "SHADOWS -- Shadow face 4 of stencil shadowed object bad refers past the shadow arrays"));
    output.Clear();
    // Moving by 3 forces a rebuild. At an unchanged transform the build would be skipped, and
    // silence would prove nothing about reporting once.
    UpdateAt(broken, Matrix43f::MakeTranslation({3, 0, 0}));
    EXPECT_FALSE(Caster(broken).vertices.empty());
    EXPECT_FALSE(output.Contains("SHADOWS"));
}

// The cube does have shadow records, so the weights component in its vertex set is the one thing
// that keeps the volume from being built. Nothing is written to the eight vertices, as the
// component list is what counts.
TEST_F(ShadowManagerTest, MeshesWithVertexWeightsGetNoVolumeAndAWarning)
{
    AddSun({1, -2, 0});
    Inventory::Ref<ra::Mesh> mesh = test::MakeCube("skinned");
    sp::VertexSet* vertices = sp::Interface::CreateVertexSet();
    sp::VertexComponents components;
    components.set(sp::VC_Position);
    components.set(sp::VC_Weights);
    ASSERT_TRUE(vertices->Create(components, 8, 0));
    mesh.Get()->SetVertexSet(ra::Mesh::Poly_High, vertices);
    RenderModelInstance rmi(test::MakeModel("skinned", {mesh}), nullptr, true);
    test::DebugOutputCapture output;
    UpdateAt(rmi, Matrix43f::Identity());
    EXPECT_TRUE(
        output.Contains("SHADOWS -- Geometry with vertex weights found in stencil shadowed object skinned!"));
    EXPECT_TRUE(Caster(rmi).vertices.empty());
}

// Casters are considered when their instance casts shadows while hidden, or is visible and shows
// the mesh; then their box must meet the frustum.
TEST_F(ShadowManagerTest, CastersAreVisibleByTheirInstanceFlagsAndTheFrustum)
{
    RenderModelInstance cube(test::MakeModel("cube", {test::MakeCube("cube")}), nullptr, true);
    const struct
    {
        bool visible, castWhenHidden, meshShown;
        float minX, maxX;
        bool expected;
    } cases[] = {
        {true, false, true, -10, 10, true},  {false, false, true, -10, 10, false},
        {false, true, false, -10, 10, true}, {true, false, false, -10, 10, false},
        {true, false, true, 2, 10, false},   {true, true, true, 0.5f, 10, true},
    };
    for (const auto& c : cases)
    {
        cube.SetVisible(c.visible);
        cube.SetCastShadowWhenHidden(c.castWhenHidden);
        cube.GetPose().SetVisible(0, c.meshShown);
        // No light was added and no volume was built, so the caster must already have a usable box
        // when its instance is created.
        Shadows().Update(0, test::SlabFrustum(c.minX, c.maxX));
        EXPECT_EQ(Caster(cube).visible != 0, c.expected)
            << c.visible << c.castWhenHidden << c.meshShown << " " << c.minX;
    }
}

// The instance update tests the moved box against the frustum kept from the last Update, so a
// caster that moves in after the culling pass is still drawn. At x = 24 the cube and its shadow
// lie inside 20 to 30; at 40 they are past it, and the light leans towards +x, so the shadow
// cannot reach back.
TEST_F(ShadowManagerTest, ACasterDisplayedInsideTheFrustumBecomesVisibleThroughItsUpdate)
{
    AddSun({1, -2, 0});
    RenderModelInstance cube(test::MakeModel("cube", {test::MakeCube("cube")}), nullptr, true);
    Shadows().Update(0, test::SlabFrustum(20, 30));
    EXPECT_FALSE(Caster(cube).visible);
    UpdateAt(cube, Matrix43f::MakeTranslation({24, 0, 0}));
    EXPECT_TRUE(Caster(cube).visible);
    UpdateAt(cube, Matrix43f::MakeTranslation({40, 0, 0}));
    EXPECT_FALSE(Caster(cube).visible);
}

// Adds casters filled by hand, so vertex counts and distances can be chosen freely and no light or
// build is needed.
class ShadowDisplayTest : public ShadowManagerTest
{
protected:
    // A caster of n volume vertices at distance x from a camera at the origin, each vertex x.
    ShadowCasterInfo& Fill(RenderModelInstance& rmi, u32 n, float x)
    {
        ShadowCasterInfo& caster = Caster(rmi);
        caster.vertices.assign(n, Vector3f(x, 0, 0));
        // One normal per triangle, so n should be a multiple of 3.
        caster.normals.assign(n / 3, Vector3f(0, 1, 0));
        caster.transform = Matrix43f::MakeTranslation({x, 0, 0});
        caster.visible = 1;
        return caster;
    }
    // Volume draws carry a primitive set, which tells them from the shadow quads. The pointers
    // lead into the device's own record, so they are good only until it is cleared or grows.
    std::vector<const sp::RecordingDevice::Draw*> VolumeDraws() const
    {
        std::vector<const sp::RecordingDevice::Draw*> out;
        for (const auto& draw : m_device->GetDraws())
            if (draw.primSet)
                out.push_back(&draw);
        return out;
    }
    Camera m_camera;
};

// The casters are filled out of distance order, so the result shows the sorting. a takes 39999
// vertices; b would bring the total to 79998 and is passed over; c is farther but still fits, at
// 39999 + 9000 = 48999. One caster that does not fit must not end the search.
TEST_F(ShadowDisplayTest, NearestCastersFillTheVertexBudgetAndFartherOnesThatDoNotFitAreLeftOut)
{
    RenderModelInstance a(test::MakeModel("a", {test::MakeCube("a")}), nullptr, true);
    RenderModelInstance b(test::MakeModel("b", {test::MakeCube("b")}), nullptr, true);
    RenderModelInstance c(test::MakeModel("c", {test::MakeCube("c")}), nullptr, true);
    Fill(b, 39999, 20);
    Fill(a, 39999, 10);
    Fill(c, 9000, 30);
    ASSERT_TRUE(sp::Interface::BeginScene());
    m_device->ClearCalls();
    const u32* stats = Shadows().Display(m_camera);
    sp::Interface::EndScene();
    EXPECT_EQ(stats[ra::ShadowManager::STAT_STENCIL_CASTERS], 3u);
    // This counts the visible casters, so b is included although its vertices are not in the
    // draws.
    EXPECT_EQ(stats[ra::ShadowManager::STAT_RENDERED_CASTERS], 3u);
    const auto draws = VolumeDraws();
    // The same batch is drawn twice, once for each stencil pass, hence the equal positions.
    ASSERT_EQ(draws.size(), 2u);
    ASSERT_EQ(draws[0]->positions.size(), 48999u);
    EXPECT_EQ(draws[0]->positions[0].x, 10.0f);
    EXPECT_EQ(draws[0]->positions[39998].x, 10.0f);
    EXPECT_EQ(draws[0]->positions[39999].x, 30.0f);
    EXPECT_EQ(draws[1]->positions, draws[0]->positions);
    // Visibility lasts to the Display.
    EXPECT_FALSE(Caster(a).visible || Caster(b).visible || Caster(c).visible);
}

TEST_F(ShadowDisplayTest, VolumesAreDrawnWithTheDepthFailStencilPassesThenTheShadowQuad)
{
    RenderModelInstance a(test::MakeModel("a", {test::MakeCube("a")}), nullptr, true);
    Fill(a, 6, 5);
    // Known starting values, so that the recorded calls can show the cull mode, depth write and
    // colour mask being put back.
    sp::Interface::SetColourWriteMask(0xF);
    sp::Interface::SetCullMode(0);
    sp::Interface::SetZWrite(true);
    Shadows().SetShadowColour(0x00102030);
    ASSERT_TRUE(sp::Interface::BeginScene());
    m_device->ClearCalls();
    Shadows().Display(m_camera);
    sp::Interface::EndScene();

    std::vector<std::string> state;
    // The prefixes also pick up RenderSimple, SetZWrite and SetZFunc; other calls, such as
    // blending, are left out and checked on the draws instead.
    for (const std::string& call : m_device->GetCalls())
        if (call.rfind("SetStencil", 0) == 0 || call.rfind("SetCullMode", 0) == 0 ||
            call.rfind("Render", 0) == 0 || call.rfind("SetColourWriteMask", 0) == 0 ||
            call.rfind("SetZ", 0) == 0)
            state.push_back(call);
    // The order matters: depth writes go off before the volumes, the two volume passes use
    // opposite cull modes and differ in the second stencil operation, and the quads come last
    // because they read the stencil values the passes left. The state is then restored.
    const std::vector<std::string> expected = {"SetZWrite(0)",
                                               "SetStencilEnable(1)",
                                               "SetStencilWriteMask(4294967295)",
                                               "SetStencilFunc(7,1,4294967295)",
                                               "SetCullMode(2)",
                                               "SetStencilOp(0,6,0)",
                                               "Render(3,65535)",
                                               "SetCullMode(1)",
                                               "SetStencilOp(0,7,0)",
                                               "Render(3,65535)",
                                               "SetCullMode(0)",
                                               "SetStencilEnable(0)",
                                               "SetZWrite(1)",
                                               "SetZFunc(7)",
                                               "SetZWrite(0)",
                                               "SetCullMode(0)",
                                               "SetStencilEnable(1)",
                                               "SetStencilWriteMask(4294967295)",
                                               "SetStencilFunc(2,1,4294967295)",
                                               "SetStencilOp(0,0,0)",
                                               "SetColourWriteMask(8)",
                                               "RenderSimple(3,6)",
                                               "SetColourWriteMask(15)",
                                               "RenderSimple(3,6)",
                                               "SetStencilFunc(7,0,4294967295)",
                                               "SetStencilWriteMask(4294967295)",
                                               "SetStencilEnable(0)",
                                               "SetCullMode(0)",
                                               "SetZWrite(1)"};
    EXPECT_EQ(
        std::vector<std::string>(state.begin(), state.begin() + std::min(state.size(), expected.size())),
        expected);

    std::vector<const sp::RecordingDevice::Draw*> quads;
    for (const auto& draw : m_device->GetDraws())
        if (draw.shader)
            quads.push_back(&draw);
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0]->blendSource, 0u);
    EXPECT_EQ(quads[0]->blendDestination, 6u);
    EXPECT_EQ(quads[1]->blendSource, 8u);
    EXPECT_EQ(quads[1]->blendDestination, 9u);
    sp::SimpleVertex vertices[6];
    ASSERT_EQ(quads[0]->vertices.size(), sizeof vertices);
    std::memcpy(vertices, quads[0]->vertices.data(), sizeof vertices);
    // Two triangles covering the square from -1 to 1 in x and y.
    const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
    for (u32 i = 0; i < 6; ++i)
    {
        EXPECT_EQ(vertices[i].position[0], corners[i][0]);
        EXPECT_EQ(vertices[i].position[1], corners[i][1]);
        EXPECT_EQ(vertices[i].position[2], 1.0f);
        // The colour was set as 0x00102030; its zero alpha byte is replaced by 0xA0.
        EXPECT_EQ(vertices[i].diffuse, 0xA0102030u);
    }
    const auto volumes = VolumeDraws();
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0]->blendSource, 0u);
    EXPECT_EQ(volumes[0]->blendDestination, 1u);
}

TEST_F(ShadowDisplayTest, WithNoVisibleCasterDisplayChangesNoRenderState)
{
    RenderModelInstance a(test::MakeModel("a", {test::MakeCube("a")}), nullptr, true);
    Fill(a, 6, 5).visible = 0;
    ASSERT_TRUE(sp::Interface::BeginScene());
    m_device->ClearCalls();
    const u32* stats = Shadows().Display(m_camera);
    sp::Interface::EndScene();
    EXPECT_EQ(stats[ra::ShadowManager::STAT_STENCIL_CASTERS], 1u);
    EXPECT_EQ(stats[ra::ShadowManager::STAT_RENDERED_CASTERS], 0u);
    // EndScene is called by the test itself, so Display must have made no device call at all.
    EXPECT_EQ(m_device->GetCalls(), (std::vector<std::string>{"EndScene()"}));
}

TEST_F(ShadowDisplayTest, ShadowAlphaZeroStopsAllShadowWork)
{
    AddSun({1, -2, 0});
    RenderModelInstance a(test::MakeModel("a", {test::MakeCube("a")}), nullptr, true);
    Fill(a, 6, 5);
    ASSERT_TRUE(sp::Interface::BeginScene());
    Shadows().Display(m_camera);
    sp::Interface::EndScene();
    Shadows().SetShadowAlpha(0);
    // Display cleared the visible flag, so the caster is filled again; otherwise the silence below
    // could come from having nothing to draw.
    Fill(a, 6, 5);
    m_device->ClearCalls();
    const u32* stats = Shadows().Display(m_camera);
    EXPECT_EQ(stats[ra::ShadowManager::STAT_STENCIL_CASTERS], 1u) << "unchanged from the last Display";
    EXPECT_TRUE(m_device->GetCalls().empty());
    // The hand-filled vertices must go first, or the check could not tell them from a built
    // volume. The caster's transform is at x = 5, so the update to 3 is a real move that would
    // normally build.
    Caster(a).vertices.clear();
    UpdateAt(a, Matrix43f::MakeTranslation({3, 0, 0}));
    EXPECT_TRUE(Caster(a).vertices.empty());
}

// A zero alpha byte becomes 0xA0 and a non-zero one is kept. Alpha 255 reads back as 255 but puts
// 0xA0 into the colour, while 80 goes in unchanged as 0x50. The colour bits survive each change of
// alpha.
TEST_F(ShadowManagerTest, ShadowColourAndAlphaKeepTheAlphaByteAtAUsableValue)
{
    EXPECT_EQ(Shadows().GetShadowColour(), 0xA0000000u);
    Shadows().SetShadowColour(0x00123456);
    EXPECT_EQ(Shadows().GetShadowColour(), 0xA0123456u);
    Shadows().SetShadowColour(0x40123456);
    EXPECT_EQ(Shadows().GetShadowColour(), 0x40123456u);
    Shadows().SetShadowAlpha(255);
    EXPECT_EQ(Shadows().GetShadowAlpha(), 255u);
    EXPECT_EQ(Shadows().GetShadowColour(), 0xA0123456u);
    Shadows().SetShadowAlpha(80);
    EXPECT_EQ(Shadows().GetShadowColour(), 0x50123456u);
}

// A mesh without shadow records still gets a child, of kind none, so child and mesh numbers stay
// in step. The mesh references outlive the inner block, so the count falling to 0 is due to the
// instance alone.
TEST_F(ShadowManagerTest, CasterTreesHoldOneChildPerMeshAndGoWithTheirInstance)
{
    Inventory::Ref<ra::Mesh> plain = test::MakeCube("plain");
    auto* empty = new ra::Mesh;
    empty->SetName("empty");
    BoundVolume bv;
    const Vector3f origin(0, 0, 0);
    bv.SetFromPoints(&origin, 1);
    empty->SetBoundVolume(bv);
    Inventory::Ref<ra::Mesh> emptyRef;
    emptyRef.Attach(empty);
    {
        RenderModelInstance rmi(test::MakeModel("two", {plain, emptyRef}), nullptr, false);
        ASSERT_NE(rmi.GetShadowCasterTree(), nullptr);
        EXPECT_EQ(rmi.GetShadowCasterTree()->type, u32(ra::ShadowManager::SCNode::SCNODE_PARENT));
        ASSERT_EQ(rmi.GetShadowCasterTree()->children.size(), 2u);
        EXPECT_EQ(Caster(rmi, 0).kind, u32(ShadowCasterInfo::KIND_STENCIL_VOLUME));
        EXPECT_EQ(Caster(rmi, 1).kind, u32(ShadowCasterInfo::KIND_NONE));
        EXPECT_EQ(Caster(rmi, 1).meshIndex, 1u);
        EXPECT_EQ(Caster(rmi, 0).pRMI, &rmi);
        EXPECT_EQ(Shadows().GetShadowCasterCount(), 2u);
    }
    EXPECT_EQ(Shadows().GetShadowCasterCount(), 0u);
}

TEST_F(ShadowManagerTest, TheMeshGroupAdvancesTheCasterChildForHiddenMeshesToo)
{
    AddSun({1, -2, 0});
    RenderModelInstance rmi(
        test::MakeModel("pair", {test::MakeCube("first"), test::MakeTetrahedron("second")}), nullptr, true);
    rmi.GetPose().SetVisible(0, false);
    UpdateAt(rmi, Matrix43f::Identity() * Matrix43f::MakeTranslation({2, 0, 0}));
    EXPECT_TRUE(Caster(rmi, 0).vertices.empty());
    // Six triangles of three vertices, the tetrahedron's three sides and three caps. If the hidden
    // first mesh did not advance the child, this volume would land in child 0 and both checks
    // would fail.
    EXPECT_EQ(Caster(rmi, 1).vertices.size(), 18u);
}

// Uses no fixture, since the fixture's setup demands that Create succeeds. Each row takes away one
// of the two requirements and keeps the other, so each warning is tied to its own cause.
TEST(ShadowManagerCreation, TheDeviceMustMaskColourWritesAndHaveAStencilBuffer)
{
    const struct
    {
        u32 caps, modeFlags;
        const char* warning;
    } cases[] = {
        {0, sp::DisplayMode::Flag_Stencil,
         "SVOL -- Shadow volumes can only be used when colour write masks are supported."},
        {sp::DeviceInfo::Cap_ColourWriteMask, 0,
         "SVOL -- Shadow volumes can only be used when there is a stencil buffer (and in 32bit mode)."},
    };
    for (const auto& c : cases)
    {
        test::ResetRenderer();
        sp::RecordingDevice* device = sp::RecordingDevice::CreateActive();
        ASSERT_NE(device, nullptr);
        // The device must be set up before Create, which decides from these values whether to make
        // an instance.
        device->SetCaps(c.caps);
        device->SetDisplayModeFlags(c.modeFlags);
        test::DebugOutputCapture output;
        ra::ShadowManager::Create();
        EXPECT_EQ(ra::ShadowManager::i(), nullptr);
        EXPECT_TRUE(output.Contains(c.warning)) << c.warning;
    }
    // Removes the last limited device so that it is not left behind for later tests.
    test::ResetRenderer();
}
} // namespace
