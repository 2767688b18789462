/*
 * Checks ring effects from their text definition down to the vertices and device calls they
 * produce. A test writes an effect type, starts it through the manager, updates it and draws. The
 * recorded draws are then decoded into squares, whose centre and sides are compared with the
 * expected placement. Tests about timing and spawning call the ring's own Update instead or look
 * at its children. The fixture opens the device, puts the camera at z = -50 looking along +z and
 * writes the "flash" type that serves as the spawned child.
 */
#include "fx/FXRing.h"
#include "FXKindFixture.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "core/Warehouse.h"
#include "fx/FXDynamics.h"
#include "fx/FXSpray.h"
#include "math/Matrix4f.h"
#include "model/BoundVolume.h"
#include "model/Mesh.h"
#include "model/ShaderImp.h"
#include "renderer/Interface.h"
#include "renderer/PrimSet.h"
#include "renderer/VertexSet.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

using fxtest::Curve;
using fxtest::Fx;
using fxtest::KindFixture;
using fxtest::Prop;
using fxtest::Vertices;

namespace
{
// Builds a ring type with a constant radius of 2. The extra text comes last, so a test that passes
// its own Radius curve names the property twice and relies on the later one winning.
std::string Ring(const std::string& extra)
{
    return Fx("STYLE_RING",
              Prop("Texture", "VARTYPE_STRING", "'glow'") + Curve("Radius", 2.0f, 2.0f) + extra);
}
// Takes the colour as ARGB but writes each key as red, green, blue, alpha: 0xFF0A141E becomes 10,
// 20, 30, 255. Both keys are equal, so the colour stays constant over the ring's life.
std::string Colour(u32 argb)
{
    auto b = [argb](int shift) { return std::to_string((argb >> shift) & 0xFF); };
    const std::string key = b(16) + ", " + b(8) + ", " + b(0) + ", " + b(24) + "}";
    return Prop("Colour", "VARTYPE_ARRAY_TIMECOLOUR",
                "{ entry_00 = {0, " + key + ", entry_01 = {1, " + key + " }");
}
Math::Vector3f Pos(const sp::SimpleVertex& v)
{
    return Math::Vector3f(v.position[0], v.position[1], v.position[2]);
}
// Compares each component on its own, so two points may lie slightly further apart than the
// tolerance and still match.
bool Near(const Math::Vector3f& a, const Math::Vector3f& b, float tolerance = 1e-4f)
{
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
           std::fabs(a.z - b.z) <= tolerance;
}
// The square written at v: its centre and its half sides along the ring's X and Z.
struct Square
{
    Math::Vector3f centre, x, z;
};
// Needs six vertices from index first on. The first and sixth are opposite corners, so their
// midpoint is the centre. With a = (-1, 2, 1), b = (-1, 2, 5), c = (3, 2, 1) and f = (3, 2, 5) it
// returns centre (1, 2, 3), x (2, 0, 0) and z (0, 0, 2).
Square Read(const std::vector<sp::SimpleVertex>& v, size_t first = 0)
{
    const Math::Vector3f a = Pos(v[first]), b = Pos(v[first + 1]), c = Pos(v[first + 2]),
                         f = Pos(v[first + 5]);
    return {(a + f) * 0.5f, (c - a) * 0.5f, (b - a) * 0.5f};
}

// Kept outside the fixture because the hook that fills it is a plain function with no access to
// the test. Clear it before installing the hook, or matrices from an earlier draw are counted too.
std::vector<Math::Matrix4f> s_views;
// Used as the shader update hook, so it runs while a mesh is being drawn and catches matrix 1 as
// it stands at that moment. After the draw the matrix stack has been popped and the placement is
// gone.
sp::Shader* RecordView(Shader*)
{
    Math::Matrix4f m = Math::Matrix4f::Identity();
    sp::Interface::GetMatrix(1, m);
    s_views.push_back(m);
    return nullptr;
}
} // namespace

class FXRingTest : public KindFixture
{
protected:
    void SetUp() override
    {
        KindFixture::SetUp();
        OpenDevice();
        SetView(Math::Vector3f(0, 0, -50), Math::Vector3f(0, 0, 1));
        WriteFx("flash", Ring(""));
    }
    // The translation row of turn is overwritten by p, so turn contributes only its rotation.
    FXHandle At(const char* type, const Math::Vector3f& p,
                const Math::Matrix43f& turn = Math::Matrix43f::Identity())
    {
        FXHandle h = Start(type);
        Math::Matrix43f m = turn;
        m.row[3] = p;
        M().SetTransform(h, m);
        return h;
    }
    // Joins the draws in the order they were issued, so square s starts at vertex 6 * s even when
    // the squares are spread over several draws.
    std::vector<sp::SimpleVertex> DrawAll()
    {
        std::vector<sp::SimpleVertex> out;
        for (const auto& d : Draw())
        {
            EXPECT_EQ(d.kind, 3u);
            const auto part = Vertices(d);
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }
    // One ring drawn by its type's renderer alone.
    std::vector<sp::SimpleVertex> DrawOne(const FXHandle& h, float value = 1.0f)
    {
        FXManager::Object* o = M().GetObject(h);
        // The device keeps the draws of earlier calls, so this count marks where the ring's own
        // draws begin.
        const size_t before = m_device->GetDraws().size();
        sp::Interface::BeginScene();
        // Render belongs between the type's BeginRender and EndRender. Squares are collected in a
        // buffer that may not be drawn before EndRender, so the draws are read only after it.
        o->GetType()->BeginRender();
        o->Render(value);
        o->GetType()->EndRender(&m_camera, 0, 0.0f, 0.0f);
        sp::Interface::EndScene();
        std::vector<sp::SimpleVertex> out;
        for (size_t i = before; i < m_device->GetDraws().size(); ++i)
        {
            const auto part = Vertices(m_device->GetDraws()[i]);
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }
};

TEST_F(FXRingTest, SquareRingIsTwoTrianglesAcrossItsOwnXAndZ)
{
    WriteFx("halo", Ring(Colour(0xFF0A141E)));
    FXHandle h = At("halo", Math::Vector3f(1, 2, 3));
    M().Update(0.1f);
    // Both states are set to the opposite of what the ring needs. If they already matched, a
    // missing restore would go unnoticed.
    sp::Interface::SetZWrite(true);
    sp::Interface::SetCullMode(2);
    m_device->ClearCalls();
    const auto draws = Draw();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].kind, 3u);
    // Drawn without depth writes or culling; both are put back afterwards.
    const auto& calls = m_device->GetCalls();
    const auto drawn = std::find(calls.begin(), calls.end(), "RenderSimple(3,6)");
    ASSERT_NE(drawn, calls.end());
    // The search stops at the draw call, so the state must have been set before it; getting
    // "drawn" back means it was not found.
    EXPECT_NE(std::find(calls.begin(), drawn, "SetZWrite(0)"), drawn);
    EXPECT_NE(std::find(calls.begin(), drawn, "SetCullMode(0)"), drawn);
    EXPECT_TRUE(sp::Interface::GetZWrite());
    EXPECT_EQ(sp::Interface::GetCullMode(), 2u);
    const auto v = Vertices(draws[0]);
    ASSERT_EQ(v.size(), 6u);
    // Centre (1, 2, 3) and radius 2 give x from -1 to 3 and z from 1 to 5 at a constant y of 2.
    // The fourth and fifth vertices repeat the third and second, which form the diagonal shared by
    // both triangles.
    const Math::Vector3f corners[6] = {{-1, 2, 1}, {-1, 2, 5}, {3, 2, 1}, {3, 2, 1}, {-1, 2, 5}, {3, 2, 5}};
    const float uv[6][2] = {{0, 1}, {1, 1}, {0, 0}, {0, 0}, {1, 1}, {1, 0}};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_TRUE(Near(Pos(v[size_t(i)]), corners[i])) << i;
        EXPECT_EQ(v[size_t(i)].u, uv[i][0]) << i;
        EXPECT_EQ(v[size_t(i)].v, uv[i][1]) << i;
        EXPECT_EQ(v[size_t(i)].diffuse, 0xFF0A141Eu) << i;
    }
    // Both radii are the half side of 2, not the half diagonal of about 2.83.
    EXPECT_FLOAT_EQ(M().GetCullRadius(h), 2.0f);
    EXPECT_FLOAT_EQ(M().GetRadius1(h), 2.0f);
}

TEST_F(FXRingTest, LoopWrapsItsTimeAndAOneShotDiesWithItsDeathSpawn)
{
    WriteFx("loop", Ring(Prop("Duration", "VARTYPE_FLOAT", "2") + Prop("Loop", "VARTYPE_BOOL", "1") +
                         Prop("Spawn_Fx", "VARTYPE_STRING", "'flash'")));
    WriteFx("once",
            Ring(Prop("Duration", "VARTYPE_FLOAT", "2") + Prop("Spawn_Fx", "VARTYPE_STRING", "'flash'")));
    FXHandle loop = Start("loop"), once = Start("once");
    auto* l = As<FXRing::Obj>(loop);
    auto* o = As<FXRing::Obj>(once);
    EXPECT_FALSE(l->Update(1.9f));
    // 1.9 + 0.3 = 2.2 passes the duration of 2 and wraps to 0.2. Wrapping is not an end, so
    // Spawn_Fx is not made.
    EXPECT_FALSE(l->Update(0.3f));
    EXPECT_NEAR(l->GetTime(), 0.2f, 1e-5f);
    EXPECT_TRUE(Children(loop).empty());
    EXPECT_FALSE(o->Update(1.9f));
    // True reports that the ring has ended, and the same call makes its child.
    EXPECT_TRUE(o->Update(0.3f));
    const auto spawned = Children(once);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_STREQ(M().GetObject(spawned[0])->GetType()->GetName(), "flash");
    // A looping ring has no end, so its type reports the largest float as its duration.
    EXPECT_EQ(M().FindType("loop")->GetDuration(), 3.4028235e38f);
    // Through the manager the spawn starts with the time the ring ran past its end.
    FXHandle driven = Start("once");
    M().Update(1.9f);
    ASSERT_TRUE(Children(driven).empty());
    M().Update(0.15f);
    const auto late = Children(driven);
    ASSERT_EQ(late.size(), 1u);
    // The child is 0.15 old, the whole length of the update that ended the ring, though the ring
    // itself stands only 0.05 past its end at 2.05.
    EXPECT_NEAR(As<FXRing::Obj>(late[0])->GetTime(), 0.15f, 1e-6f);
}

TEST_F(FXRingTest, BirthSpawnIsMadeOnceAndFollowsTheRing)
{
    WriteFx("born", Ring(Prop("BirthSpawn_Fx", "VARTYPE_STRING", "'flash'")));
    FXHandle h = At("born", Math::Vector3f(5, 0, 0));
    M().SetScale(h, 3.0f);
    auto* ring = As<FXRing::Obj>(h);
    EXPECT_FALSE(ring->Update(0.0f));
    // An update of zero length still moves a new ring's time off zero. The second zero update must
    // not make another child.
    EXPECT_EQ(ring->GetTime(), 1e-5f);
    EXPECT_FALSE(ring->Update(0.0f));
    const auto born = Children(h);
    ASSERT_EQ(born.size(), 1u);
    // The child takes over the scale that was set on the ring before its birth.
    EXPECT_EQ(M().GetScale(born[0]), 3.0f);
    M().Update(0.1f);
    Math::Matrix43f m;
    ASSERT_TRUE(M().GetTransform(born[0], &m));
    EXPECT_TRUE(Near(m.row[3], Math::Vector3f(5, 0, 0)));
    // The ring is moved after the birth, so the child reaches (8, 1, 0) only if it keeps following
    // and was not just placed once.
    M().SetTransform(h, Math::Matrix43f::MakeTranslation(Math::Vector3f(8, 1, 0)));
    M().Update(0.1f);
    ASSERT_TRUE(M().GetTransform(born[0], &m));
    EXPECT_TRUE(Near(m.row[3], Math::Vector3f(8, 1, 0)));
    // The local motion model it was primed from is as it was.
    const auto* local = static_cast<const FXDynamicsLocal*>(M().GetDynamics(6));
    EXPECT_EQ(local->GetPosition().LengthSquared(), 0.0f);
    EXPECT_EQ(local->GetVelocity().LengthSquared(), 0.0f);
}

TEST_F(FXRingTest, BlendingScalesTheColourByTheDrawValue)
{
    // With a draw value of 0.5, mode 1 halves the alpha from 0x80 to 0x40, and mode 2 halves red,
    // green and blue from 40 20 10 to 20 10 08. Modes 0 and 3 leave the colour as it is.
    struct Row
    {
        int blending;
        u32 colour;
    } rows[] = {{0, 0x80402010u}, {1, 0x40402010u}, {2, 0x80201008u}, {3, 0x80402010u}};
    for (const Row& row : rows)
    {
        const std::string name = "tint" + std::to_string(row.blending);
        WriteFx(name,
                Ring(Colour(0x80402010u) + Prop("Blending", "VARTYPE_INT", std::to_string(row.blending))));
        FXHandle h = Start(name.c_str());
        M().Update(0.1f);
        // Uses DrawOne because the draw value has to be passed in; Draw offers no way to set it.
        const auto v = DrawOne(h, 0.5f);
        ASSERT_EQ(v.size(), 6u);
        EXPECT_EQ(v[0].diffuse, row.colour) << row.blending;
    }
}

TEST_F(FXRingTest, NoSizeDrawsNothing)
{
    WriteFx("none", Ring(Curve("Radius", 0.0f, 0.0f)));
    WriteFx("flat", Ring(""));
    Start("none");
    FXHandle h = Start("flat");
    // The second way to have no size: the radius is still 2, but the scale turns it into 0.
    M().SetScale(h, 0.0f);
    M().Update(0.1f);
    EXPECT_TRUE(Draw().empty());
}

TEST_F(FXRingTest, AFullBufferIsDrawnBeforeTheNextSquare)
{
    WriteFx("many", Ring(""));
    // One ring more than the buffer holds. The first 1024 squares fill it with 6144 vertices, and
    // the last one's 6 vertices go into a second draw.
    for (int i = 0; i < 1025; ++i)
        At("many", Math::Vector3f(float(i % 32), float(i / 32), 0));
    M().Update(0.1f);
    const auto draws = Draw();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].count, FXRing::Renderer::k_BufferVertices);
    EXPECT_EQ(draws[1].count, 6u);
}

TEST_F(FXRingTest, FogFadesTheAlphaWithDistance)
{
    auto fog = [](float start, float end)
    {
        sp::Fog f;
        // The fog words take the floats bit for bit, hence the copy; a plain assignment could
        // convert the value instead.
        memcpy(&f.words[1], &start, 4);
        memcpy(&f.words[2], &end, 4);
        sp::Interface::SetFog(f);
    };
    WriteFx("mist", Ring(""));
    // Seen from z = -50: 5, 15 and 25 units away.
    At("mist", Math::Vector3f(0, 0, -45));
    At("mist", Math::Vector3f(0, 0, -35));
    At("mist", Math::Vector3f(0, 0, -25));
    M().Update(0.1f);
    // With fog from 10 to 20, the square 5 away keeps 255, the one 15 away is halfway and gets
    // 127.5 cut to 127, and the one 25 away gets 0. Equal start and end leave no range to divide
    // by, and every square then stays unfaded.
    struct Row
    {
        float start, end;
        u32 alpha[3];
    } rows[] = {{10, 20, {255, 127, 0}}, {20, 20, {255, 255, 255}}};
    for (const Row& row : rows)
    {
        fog(row.start, row.end);
        const auto v = DrawAll();
        ASSERT_EQ(v.size(), 18u);
        for (size_t s = 0; s < 3; ++s)
        {
            const Square q = Read(v, 6 * s);
            // Finds out which ring a square belongs to from its depth, so the test does not depend
            // on the drawing order.
            const size_t k = q.centre.z < -40 ? 0 : q.centre.z < -30 ? 1 : 2;
            EXPECT_EQ(v[6 * s].diffuse >> 24, row.alpha[k]) << row.start << " " << k;
        }
    }
}

TEST_F(FXRingTest, DepthOffsetMovesTheSquareAlongTheLineOfSight)
{
    for (const char* offset : {"2", "-2"})
    {
        const std::string name = std::string("deep") + offset;
        WriteFx(name, Ring(Prop("DepthOffset", "VARTYPE_FLOAT", offset)));
        FXHandle h = At(name.c_str(), Math::Vector3f(0, 0, 0));
        M().Update(0.1f);
        const auto v = DrawOne(h);
        ASSERT_EQ(v.size(), 6u);
        // The camera looks along +z from -50, so an offset of 2 pushes the square away to z = 2
        // and -2 pulls it closer. DrawOne leaves out the ring from the previous pass, which is
        // still alive.
        EXPECT_TRUE(Near(Read(v).centre, Math::Vector3f(0, 0, std::stof(offset)))) << offset;
    }
}

TEST_F(FXRingTest, DepthSortedSquaresAreDrawnFarthestFirst)
{
    WriteFx("sorted", Ring(Prop("UseDepthSort", "VARTYPE_BOOL", "1")));
    // The starting order is sorted in neither direction, so drawing in creation order or in
    // reverse would both fail. Seen from z = -50 the distances are 50, 60, 40 and 55.
    for (float z : {0.0f, 10.0f, -10.0f, 5.0f})
        At("sorted", Math::Vector3f(0, 0, z));
    M().Update(0.1f);
    const auto v = DrawAll();
    ASSERT_EQ(v.size(), 24u);
    const float order[4] = {10, 5, 0, -10};
    for (size_t s = 0; s < 4; ++s)
        EXPECT_NEAR(Read(v, 6 * s).centre.z, order[s], 1e-4f) << s;
}

TEST_F(FXRingTest, BillboardFacesTheCameraAndIsCulledByItsSizeAlone)
{
    const std::string offset =
        Prop("Offset", "VARTYPE_ARRAY_TIMEVECTOR3", "{ entry_00 = {0, 0, 3, 4}, entry_01 = {1, 0, 3, 4} }");
    WriteFx("card", Ring(offset + Prop("Billboard", "VARTYPE_BOOL", "1")));
    WriteFx("disc", Ring(offset));
    // The card is turned so that facing the camera cannot come from its own transform. The turn
    // may affect only where its centre ends up.
    FXHandle card = At("card", Math::Vector3f(1, 0, 0), Math::Matrix43f::MakeRotationX(0.7f));
    FXHandle disc = At("disc", Math::Vector3f(1, 0, 0));
    M().SetLength(card, 2.0f);
    M().SetLength(disc, 2.0f);
    M().Update(0.1f);
    // The offset (0, 3, 4) times length 2 is 10 long, which gives the disc 10 + 2 = 12. The card
    // leaves the offset out of its cull radius, although its centre is still moved by it.
    EXPECT_FLOAT_EQ(M().GetCullRadius(card), 2.0f);
    EXPECT_FLOAT_EQ(M().GetCullRadius(disc), 12.0f); // |offset x length| + radius
    const auto v = DrawOne(card);
    ASSERT_EQ(v.size(), 6u);
    const Square q = Read(v);
    // Looking along +z: the square lies across the view, its sides along the view's y and x.
    EXPECT_TRUE(Near(q.x, Math::Vector3f(0, 2, 0)));
    EXPECT_TRUE(Near(q.z, Math::Vector3f(2, 0, 0)));
    Math::Vector3f expected(0, 6, 8); // the offset times the length, through the turned transform
    expected *= Math::Matrix43f::MakeRotationX(0.7f);
    EXPECT_TRUE(Near(q.centre, expected + Math::Vector3f(1, 0, 0)));
}

TEST_F(FXRingTest, SpinsComposeInTheOtherOrderUnderALocalSpray)
{
    WriteFx("petal", Ring(Curve("Radius", 1.0f, 1.0f)));
    // Zero speed keeps the petals in place, and dynamics 6 selects the local motion model, the
    // condition under which the spin order changes.
    WriteFx("bloom", Fx("STYLE_SPRAY", Prop("Particle_Fx", "VARTYPE_STRING", "'petal'") +
                                           Prop("Particle_Dynamics", "VARTYPE_INT", "6") +
                                           Curve("Particle_Speed", 0.0f, 0.0f)));
    FXHandle alone = Start("petal");
    FXHandle spray = Start("bloom");
    M().Update(0.1f);
    const auto petals = Children(spray);
    ASSERT_FALSE(petals.empty());
    const float quarter = 3.1415927f / 2.0f;
    // Two quarter turns about different axes give a different result in each order, so the order
    // can be read from the sides of the square.
    const Math::Vector3f angles(quarter, quarter, 0.0f);
    // Calls the renderer directly with fixed angles, bypassing the spin curves. The radius is 1,
    // so the half sides are unit vectors that can be compared with matrix rows.
    auto square = [&](const FXHandle& h)
    {
        auto* type = static_cast<FXRing::Type*>(M().GetObject(h)->GetType());
        sp::Interface::BeginScene();
        type->BeginRender();
        type->GetRenderer()->Draw(*M().GetObject(h), MathPrim::Colour(0xFFFFFFFF), 1.0f, angles,
                                  Math::Vector3f(0, 0, 0));
        type->EndRender(&m_camera, 0, 0.0f, 0.0f);
        sp::Interface::EndScene();
        return Read(Vertices(m_device->GetDraws().back()));
    };
    const Math::Matrix43f xy =
        Math::Matrix43f::MakeRotationX(quarter) * Math::Matrix43f::MakeRotationY(quarter);
    const Math::Matrix43f yx =
        Math::Matrix43f::MakeRotationY(quarter) * Math::Matrix43f::MakeRotationX(quarter);
    const Square a = square(alone);
    EXPECT_TRUE(Near(a.x, xy.row[0]));
    EXPECT_TRUE(Near(a.z, xy.row[2]));
    // A petal also has a placement given by its spray, so the expected sides are the spin followed
    // by that placement. The ring started alone was never given a transform and needs only the
    // spin.
    const Math::Matrix43f placed = M().GetObject(petals[0])->GetTransform();
    const Square b = square(petals[0]);
    EXPECT_TRUE(Near(b.x, (yx * placed).row[0]));
    EXPECT_TRUE(Near(b.z, (yx * placed).row[2]));
    // Guards the test itself: if both orders gave the same row, the checks above would prove
    // nothing.
    EXPECT_FALSE(Near(xy.row[0], yx.row[0]));
}

TEST_F(FXRingTest, OnlyCurvesStartingOffZeroGetARandomStartAndSpinRandomTurnsEitherWay)
{
    // Only SpinY starts away from zero, so only the y angle is random; x and z must begin at
    // exactly 0.
    WriteFx("wheel", Ring(Curve("SpinY", 90.0f, 90.0f)));
    FXHandle a = Start("wheel"), b = Start("wheel");
    const auto* ra = As<FXRing::Obj>(a);
    const auto* rb = As<FXRing::Obj>(b);
    EXPECT_EQ(ra->GetAngles().x, 0.0f);
    EXPECT_EQ(ra->GetAngles().z, 0.0f);
    EXPECT_NE(ra->GetAngles().y, rb->GetAngles().y);
    EXPECT_EQ(ra->GetRateFactor(), 1.0f);

    WriteFx("coin", Ring(Curve("SpinZ", 0.0f, 36.0f) + Prop("SpinRandom", "VARTYPE_BOOL", "1")));
    int forwards = 0, backwards = 0;
    for (int i = 0; i < 100; ++i)
    {
        FXHandle h = Start("coin");
        auto* ring = As<FXRing::Obj>(h);
        ring->Update(1.0f); // age 0.2: 7.2 degrees, ten times over a second
        const float turned = ring->GetAngles().z;
        // The curve starts at 0, so there is no random start angle to hide the turn. Every coin
        // must turn by the same 72 degrees, about 1.2566 radians, and differ only in sign.
        EXPECT_NEAR(std::fabs(turned), 72.0f * 6.2831855f / 360.0f, 1e-4f);
        (turned > 0.0f ? forwards : backwards) += 1;
    }
    // If both directions are equally likely, 100 rings average 50 each way with a standard
    // deviation of 5, so dropping to 25 by chance is very unlikely.
    EXPECT_GT(forwards, 25);
    EXPECT_GT(backwards, 25);
}

TEST_F(FXRingTest, DurationCoversItsSpawnsAndSubTypesAreAlwaysTwo)
{
    auto ring = [](const char* duration) { return Ring(Prop("Duration", "VARTYPE_FLOAT", duration)); };
    WriteFx("d15", ring("1.5"));
    WriteFx("d4", ring("4"));
    WriteFx("d3", ring("3"));
    WriteFx("d1", ring("1"));
    WriteFx("a", Ring(Prop("Duration", "VARTYPE_FLOAT", "2") + Prop("Spawn_Fx", "VARTYPE_STRING", "'d15'") +
                      Prop("BirthSpawn_Fx", "VARTYPE_STRING", "'d4'")));
    WriteFx("b", Ring(Prop("Duration", "VARTYPE_FLOAT", "2") + Prop("Spawn_Fx", "VARTYPE_STRING", "'d3'") +
                      Prop("BirthSpawn_Fx", "VARTYPE_STRING", "'d1'")));
    // The birth child runs from the ring's start and the death child from its end, and the longer
    // total counts. For "a" that is max(2 + 1.5, 4) = 4, for "b" max(2 + 3, 1) = 5.
    EXPECT_FLOAT_EQ(M().FindType("a")->GetDuration(), 4.0f);
    EXPECT_FLOAT_EQ(M().FindType("b")->GetDuration(), 5.0f);
    for (const char* name : {"a", "flash"})
    {
        FXManager::SubTypeList subs;
        M().FindType(name)->GetSubTypes(subs);
        ASSERT_EQ(subs.size(), 2u) << name;
        EXPECT_EQ(subs.front().first.name, "BirthSpawn_Fx");
        EXPECT_EQ(subs.back().first.name, "Spawn_Fx");
        // Picks out "flash", which names no spawns: it still lists both entries, but with null
        // types.
        EXPECT_EQ(subs.front().second == nullptr, name[0] == 'f');
    }
}

TEST_F(FXRingTest, MeshRingsAreDrawnThroughTheRenderModelAtEachPlacement)
{
    // A model of one triangle, registered where the effect meshes are found.
    ShaderImp* shader = new ShaderImp;
    shader->SetName("art/rock");
    Inventory::Ref<Shader> shaderRef;
    shaderRef.Attach(shader);
    auto* mesh = new ra::Mesh;
    mesh->SetName("art/rock");
    sp::VertexComponents components;
    components.set(sp::VC_Position);
    sp::VertexSet* vertices = sp::Interface::CreateVertexSet();
    vertices->Create(components, 3, 0);
    mesh->SetVertexSet(ra::Mesh::Poly_High, vertices);
    mesh->SetShaderCount(1);
    mesh->SetShader(0, shaderRef);
    sp::PrimSet* prims = sp::Interface::CreatePrimSet();
    prims->Create(vertices, nullptr, 0);
    prims->SetIndexCount(3);
    prims->SetPrimitiveType(3);
    mesh->SetPrimSet(0, ra::Mesh::Poly_High, prims);
    mesh->SetPolyCount(ra::Mesh::Poly_High, 1);
    BoundVolume bv;
    // The half extents 1, 2 and 2 give a size of 3. That differs from the Radius of 1 used below,
    // so the renderer's size can be seen to come from the mesh.
    const Math::Vector3f corners[2] = {Math::Vector3f(-1, -2, -2), Math::Vector3f(1, 2, 2)};
    bv.SetFromPoints(corners, 2);
    mesh->SetBoundVolume(bv);
    Inventory::Ref<ra::Mesh> meshRef;
    meshRef.Attach(mesh);
    auto* group = new ra::MeshGroup;
    group->SetMeshCount(1);
    group->SetMesh(0, meshRef);
    group->SetMeshName(0, ra::MakeName("rock"));
    group->SetBoundVolume(bv);
    auto* model = new RenderModel;
    model->SetMeshGroup(group);
    model->CreateRefPose();
    model->SetName("rock");
    auto* entry = new Inv::Resource;
    entry->SetData(model);
    Inv::Warehouse::Instance()->Add(entry, Inventory::ResourceType<RenderModel>::Info());

    WriteFx("boulder", Ring(Prop("UseMesh", "VARTYPE_BOOL", "1") + Prop("Mesh", "VARTYPE_STRING", "'rock'") +
                            Prop("SelfIlluminated", "VARTYPE_BOOL", "1") + Curve("Radius", 1.0f, 1.0f)));
    const Math::Vector3f places[2] = {Math::Vector3f(1, 0, 0), Math::Vector3f(0, 4, 0)};
    for (const Math::Vector3f& p : places)
        At("boulder", p);
    M().Update(0.1f);
    auto* type = static_cast<FXRing::Type*>(M().FindType("boulder"));
    ASSERT_TRUE(type->GetRenderer()->HasMesh());
    EXPECT_FLOAT_EQ(type->GetRenderer()->GetSize(), 3.0f); // |(1, 2, 2)|

    // Read before drawing, because a self-illuminated mesh is drawn with light mask 0 and the old
    // mask has to come back afterwards.
    const u32 mask = sp::Interface::GetLightMask();
    m_device->ClearCalls();
    s_views.clear();
    ShaderImp::SetUpdateHook(&RecordView);
    Draw();
    // The hook is global to the shaders, so it is removed straight after the draw; otherwise later
    // draws would keep adding to s_views.
    ShaderImp::SetUpdateHook(nullptr);
    std::vector<std::string> calls;
    // Keeps only the calls whose order matters here. rfind with position 0 matches at the start of
    // the string only.
    for (const std::string& c : m_device->GetCalls())
        if (c.rfind("PushMatrix(1", 0) == 0 || c.rfind("MultMatrix(1", 0) == 0 ||
            c.rfind("Notify(13", 0) == 0 || c.rfind("Render(", 0) == 0 || c.rfind("PopMatrix(1", 0) == 0 ||
            c.rfind("SetLightMask", 0) == 0)
            calls.push_back(c);
    // The calls for one mesh: two nested matrix levels, each popped again. The light mask is
    // switched once around both meshes, not once for each.
    const std::vector<std::string> one = {"PushMatrix(1)", "MultMatrix(1)", "Notify(13,1)",
                                          "PushMatrix(1)", "MultMatrix(1)", "Render(3,3)",
                                          "PopMatrix(1)",  "Notify(13,1)",  "PopMatrix(1)"};
    std::vector<std::string> expected = {"SetLightMask(0)"};
    expected.insert(expected.end(), one.begin(), one.end());
    expected.insert(expected.end(), one.begin(), one.end());
    expected.push_back("SetLightMask(" + std::to_string(mask) + ")");
    EXPECT_EQ(calls, expected);
    // Each mesh is drawn at its ring's placement under the camera's view.
    ASSERT_EQ(s_views.size(), 2u);
    Math::Matrix4f view;
    view = Math::detail::Widen(m_camera.GetViewMatrix());
    for (int i = 0; i < 2; ++i)
    {
        // Placement first, then view, because vectors are multiplied from the left. The other
        // order would move the mesh in view space.
        const Math::Matrix4f want = Math::Matrix4f::MakeTranslation(places[i]) * view;
        for (u32 r = 0; r < 4; ++r)
            EXPECT_TRUE(Near(Math::Vector3f(s_views[size_t(i)].row[r].x, s_views[size_t(i)].row[r].y,
                                            s_views[size_t(i)].row[r].z),
                             Math::Vector3f(want.row[r].x, want.row[r].y, want.row[r].z)))
                << i << " " << r;
    }
    EXPECT_EQ(sp::Interface::GetLightMask(), mask);
}

TEST_F(FXRingTest, RingFollowsItsEffectOverItsLifeAndPlaysOnWhenStopped)
{
    WriteFx("wave", Ring(Curve("Radius", 0.0f, 4.0f) + Prop("Duration", "VARTYPE_FLOAT", "2")));
    WriteFx("pulse", Ring(Prop("Loop", "VARTYPE_BOOL", "1") + Prop("Duration", "VARTYPE_FLOAT", "0.5")));
    FXHandle wave = Start("wave");
    FXHandle pulse = Start("pulse");
    for (int frame = 1; frame <= 7; ++frame)
    {
        const Math::Vector3f p(float(frame), 0.0f, 2.0f);
        M().SetTransform(wave, Math::Matrix43f::MakeTranslation(p));
        M().Update(0.25f);
        if (frame == 4)
        {
            // Both are stopped after one second. The one-shot wave plays on to its end, while the
            // looping pulse has no end to reach and is dead from the next frame on.
            M().Stop(wave);
            M().Stop(pulse);
        }
        std::vector<sp::SimpleVertex> v;
        for (const auto& d : Draw())
        {
            const auto part = Vertices(d);
            // The pulse stays at the origin and the wave's x is the frame number, so a centre away
            // from x = 0 identifies the wave.
            if (!part.empty() && Read(part).centre.x != 0.0f)
                v = part;
        }
        ASSERT_EQ(v.size(), 6u) << frame;
        const Square q = Read(v);
        EXPECT_TRUE(Near(q.centre, p)) << frame;
        // The radius grows from 0 to 4 over 2 seconds and each frame adds 0.25 seconds, or 0.125
        // of its age: frame 4 gives 2, frame 7 gives 3.5.
        EXPECT_NEAR(q.x.x, 4.0f * 0.125f * float(frame), 1e-4f) << frame; // the radius at its age
        EXPECT_EQ(M().IsDead(pulse), frame > 4) << frame;
    }
    // The eighth quarter second brings the wave to its duration of 2. The zero-length update after
    // it lets the manager remove what has ended without ageing anything.
    M().Update(0.25f);
    M().Update(0.0f);
    EXPECT_TRUE(M().IsDead(wave));
    EXPECT_EQ(M().GetObjectCount(), 0u);
}

TEST_F(FXRingTest, ALoopThatWrapsToExactlyZeroMakesItsBirthSpawnOnce)
{
    WriteFx("pulse", Ring(Prop("Duration", "VARTYPE_FLOAT", "2") + Prop("Loop", "VARTYPE_BOOL", "1") +
                          Prop("BirthSpawn_Fx", "VARTYPE_STRING", "'flash'")));
    FXHandle h = Start("pulse");
    auto* ring = As<FXRing::Obj>(h);
    // The time runs 1, 0, 1, 0, 1, 0. A time of zero therefore cannot serve as the sign of a new
    // ring, or each wrap would make another child.
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(ring->Update(1.0f));
    EXPECT_EQ(ring->GetTime(), 0.0f); // wrapped exactly, three times
    EXPECT_EQ(Children(h).size(), 1u);
}

TEST_F(FXRingTest, AMeshThatDoesNotLoadDrawsNothing)
{
    WriteFx("rock", Ring(Prop("UseMesh", "VARTYPE_BOOL", "1") + Prop("Mesh", "VARTYPE_STRING", "'gone'")));
    FXHandle h = At("rock", Math::Vector3f(0, 0, 0));
    // Starts capturing after the ring was created, so it covers only the update and the draw. The
    // ring stays alive without being visible.
    test::AssertCapture asserts;
    M().Update(0.1f);
    EXPECT_TRUE(Draw().empty());
    EXPECT_EQ(asserts.Count(), 0u);
    EXPECT_FALSE(M().IsDead(h));
}
