/*
 * Runs beam effects from property text to recorded vertices and checks their geometry, batching,
 * lifetime and triangle counts. Straight builds the text, WriteFx registers it under a name, and
 * Between starts an effect and places it. An Update then has to come before Draw, whose recorded
 * draws Vertices turns back into strip data. Triangle counts gather in the beam type while it
 * draws and can be read from StatGraph after EndFrame.
 */
#include "fx/FXBeam.h"
#include "FXKindFixture.h"
#include "filesystem/StatGraph.h"
#include "fx/FXWeather.h"
#include "renderer/Interface.h"
#include "support/TestSupport.h"

#include <cmath>

using fxtest::Fx;
using fxtest::KindFixture;
using fxtest::Prop;
using fxtest::Vertices;

namespace
{
// Start and end values are equal, so the property doesn't change as the effect ages and results
// don't depend on the update time.
std::string Flat(const char* name, float value)
{
    return fxtest::Curve(name, value, value);
}
// A straight beam up the world's Y axis, as long as the effect, one unit wide.
std::string Straight(int segments, const std::string& extra = "")
{
    return Fx("STYLE_BEAM", Prop("Texture", "VARTYPE_STRING", "'bolt'") +
                                Prop("Duration", "VARTYPE_FLOAT", "10") + Flat("Length", 1.0f) +
                                Flat("Noise", 0.0f) + Flat("Segments", float(segments)) +
                                Flat("Texture_U_Offset", 0.0f) + Flat("Texture_U_Repeat", 2.0f) +
                                Prop("WorldAlignAxis", "VARTYPE_VECTOR3", "{0, 10, 0}") + extra);
}
} // namespace

class FXBeamTest : public KindFixture
{
protected:
    void SetUp() override
    {
        KindFixture::SetUp();
        OpenDevice();
        // Looking along +Z at a beam that runs up Y puts the beam's width along X, which the
        // position checks rely on.
        SetView(Math::Vector3f(0.0f, 0.0f, -50.0f), Math::Vector3f(0.0f, 0.0f, 1.0f));
    }
    FXHandle Between(const char* type, const Math::Vector3f& from, float length)
    {
        FXHandle h = Start(type);
        Math::Matrix43f m = Math::Matrix43f::MakeRotationZ(0.7f); // the aligned axis ignores it
        // Row 3 of the matrix is the translation, so this sets the beam's start without touching
        // the rotation.
        m.row[3] = from;
        M().SetTransform(h, m);
        M().SetLength(h, length);
        return h;
    }
};

TEST_F(FXBeamTest, DefaultBeamGrowsOverItsLife)
{
    WriteFx("bolt", Fx("STYLE_BEAM", ""));
    FXHandle h = Start("bolt");
    M().Update(2.5f);
    auto* b = As<FXBeam::Obj>(h);
    EXPECT_FLOAT_EQ(b->GetLengthFactor(), 0.5f);
    EXPECT_FLOAT_EQ(b->GetNoise(), 0.25f);
    EXPECT_FLOAT_EQ(b->GetSegments(), 5.5f);
    EXPECT_EQ(b->GetColour().value, 0xFF7F7F00u);
    // 2.5 and 2.6 seconds add up to 5.1, past the default duration. The zero-length update that
    // follows adds no age before the check.
    M().Update(2.6f);
    M().Update(0.0f);
    EXPECT_TRUE(M().IsDead(h));
}

TEST_F(FXBeamTest, BeamBetweenTwoPointsWithItsSegments)
{
    WriteFx("bolt", Straight(3));
    // The camera shares the beam's x of 1, so the unit width falls evenly on X: 1.5 on one side
    // and 0.5 on the other.
    SetView(Math::Vector3f(1.0f, 2.0f, -50.0f), Math::Vector3f(0.0f, 0.0f, 1.0f));
    FXHandle h = Between("bolt", Math::Vector3f(1.0f, 2.0f, 3.0f), 10.0f);
    M().Update(0.1f);
    const auto draws = Draw();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].kind, 4u);
    const auto v = Vertices(draws[0]);
    // Three segments need four pairs, 8 vertices, and one repeat of the last vertex: 2 * 3 + 3 =
    // 9.
    ASSERT_EQ(v.size(), 2u * 3 + 3);
    // Pairs at slots 0..3: from (1, 2, 3) up to (1, 12, 3), the middle slot first at t = 0.5.
    const float y[4] = {2.0f, 7.0f, 9.5f, 12.0f};
    // U is the position along the beam times the repeat of 2. Slot 2 lies at t = 0.75, so its
    // height is 2 + 0.75 * 10 = 9.5 and its u is 1.5.
    const float u[4] = {0.0f, 1.0f, 1.5f, 2.0f};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_FLOAT_EQ(v[2 * k].position[1], y[k]) << k;
        EXPECT_FLOAT_EQ(v[2 * k].position[0], 1.5f) << k; // half the width to the camera's side
        EXPECT_FLOAT_EQ(v[2 * k + 1].position[0], 0.5f) << k;
        EXPECT_FLOAT_EQ(v[2 * k].u, u[k]) << k;
        EXPECT_EQ(v[2 * k].v, 1.0f);
        EXPECT_EQ(v[2 * k + 1].v, 0.0f);
    }
    // The closing vertex copies the one before it, which lets another beam be joined on without a
    // visible triangle between them.
    EXPECT_EQ(memcmp(&v[8], &v[7], sizeof v[7]), 0);

    M().GetObject(h)->GetType()->EndFrame();
    // Two triangles for each of the 3 segments; the degenerate one made by the repeated vertex
    // isn't counted.
    EXPECT_EQ(StatGraph::GetLastSample(StatGraph::FindChannel("trisFXBeam")), 6.0f);
}

TEST_F(FXBeamTest, BeamsOfATypeJoinIntoOneStripAndFarBeamsLoseSegments)
{
    WriteFx("bolt", Straight(1));
    Between("bolt", Math::Vector3f(0.0f, 0.0f, 0.0f), 5.0f);
    Between("bolt", Math::Vector3f(3.0f, 0.0f, 0.0f), 5.0f);
    M().Update(0.1f);
    auto draws = Draw();
    ASSERT_EQ(draws.size(), 1u);
    // The first beam takes 2 * 1 + 3 = 5 vertices. The second takes 6, as its first vertex is sent
    // twice to bridge the strips.
    EXPECT_EQ(draws[0].count, 5u + 6u);
    const auto v = Vertices(draws[0]);
    EXPECT_EQ(memcmp(&v[5], &v[6], sizeof v[5]), 0); // the bridge repeats the second beam's first vertex

    WriteFx("far", Straight(8));
    // 2000 units from the camera at z = -50. At that distance the 8 segments are cut to one, so 5
    // vertices are drawn and not 19.
    Between("far", Math::Vector3f(0.0f, 0.0f, 1950.0f), 5.0f);
    M().Update(0.1f);
    draws = Draw();
    ASSERT_EQ(draws.size(), 2u);
    // The order in which the two types draw isn't assumed: the near pair is known by its 11
    // vertices, and the other draw is the far beam.
    const auto& farDraw = draws[0].count == 11u ? draws[1] : draws[0];
    EXPECT_EQ(farDraw.count, 2u * 1 + 3);
}

TEST_F(FXBeamTest, AFullBufferIsDrawnBeforeABeamThatWouldNotFit)
{
    WriteFx("bolt", Straight(10));
    for (int i = 0; i < 100; ++i)
        Between("bolt", Math::Vector3f(float(i), 0.0f, 0.0f), 5.0f);
    M().Update(0.1f);
    const auto draws = Draw();
    ASSERT_GE(draws.size(), 2u);
    u32 total = 0;
    for (const auto& d : draws)
    {
        EXPECT_LE(d.count, FXBeam::Renderer::k_BufferVertices);
        // A beam of 10 segments has 23 vertices, and each one joined after it adds 24, so a draw
        // of two beams has 47.
        EXPECT_EQ((d.count - 23u) % 24u, 0u); // whole beams only: 23 vertices, 24 bridged
        total += d.count;
    }
    // The first beam of each draw has no bridge vertex, hence one less per draw: two draws would
    // hold 2400 - 2 = 2398 vertices.
    EXPECT_EQ(total, 100u * 24u - u32(draws.size()));
}

TEST_F(FXBeamTest, StoppingEndsALoopingBeamAtOnceAndAOneShotAtItsDuration)
{
    WriteFx("loop", Straight(1, Prop("Loop", "VARTYPE_BOOL", "1")));
    WriteFx("once", Fx("STYLE_BEAM", Prop("Duration", "VARTYPE_FLOAT", "1")));
    FXHandle loop = Start("loop"), once = Start("once");
    M().Update(0.5f);
    M().Stop(loop);
    M().Stop(once);
    M().Update(0.1f);
    EXPECT_TRUE(M().IsDead(loop));
    EXPECT_FALSE(M().IsDead(once));
    // Brings the total to 1.1 seconds, past the one-shot's duration of 1. At the check above it
    // was 0.6, so the one-shot was still alive after its Stop.
    M().Update(0.5f);
    M().Update(0.0f);
    EXPECT_TRUE(M().IsDead(once));
}

TEST_F(FXBeamTest, NoiseDisplacesTheJointsAndRepeatsWithinAFrame)
{
    WriteFx("jag", Straight(4, Flat("Noise", 0.5f)));
    Between("jag", Math::Vector3f(0.0f, 0.0f, 0.0f), 10.0f);
    M().Update(0.1f);
    const auto first = Vertices(Draw().at(0));
    // Drawn again with no Update in between, so the noise has to come out the same, byte for byte.
    const auto again = Vertices(Draw().at(0));
    ASSERT_EQ(first.size(), again.size());
    EXPECT_EQ(memcmp(first.data(), again.data(), first.size() * sizeof first[0]), 0);
    bool moved = false;
    // Looks at the three inner joints and leaves out the two ends. Without noise their z would be
    // 0, and one displaced joint is enough, since a single offset may happen to be tiny.
    for (int k = 1; k < 4; ++k)
        moved |= std::fabs(first[2 * k].position[2]) > 1e-4f;
    EXPECT_TRUE(moved);
}

TEST_F(FXBeamTest, UnderAWeatherEmitterTheBeamIsDrawnAgainAtEveryGhostOffset)
{
    WriteFx("bolt", Straight(1));
    WriteFx("storm", Fx("STYLE_WEATHER", Prop("Particle_Fx", "VARTYPE_STRING", "'bolt'") +
                                             Prop("Emitter_RandomizeRate", "VARTYPE_BOOL", "0") +
                                             Flat("Emitter_Rate", 10.0f) +
                                             Prop("Particle_Ghosts", "VARTYPE_INT", "2")));
    FXHandle storm = Start("storm");
    // A fixed rate of 10 a second over 0.1 seconds emits exactly one beam.
    M().Update(0.1f);
    std::vector<FXHandle> beams;
    M().GetChildren(storm, beams);
    ASSERT_EQ(beams.size(), 1u);
    M().FindType("bolt")->EndFrame(); // counts left by other tests' passes go
    const auto draws = Draw();
    ASSERT_EQ(draws.size(), 1u);
    const auto v = Vertices(draws[0]);
    ASSERT_EQ(v.size(), 5u + 6u + 6u); // the beam, then each ghost bridged to it
    const auto* weather = static_cast<const FXWeather::Type*>(M().FindType("storm"));
    ASSERT_EQ(weather->m_ghostParticles.size(), 2u);
    const Math::Matrix43f& m = M().GetObject(beams[0])->GetTransform();
    // Averages the two vertices of a pair, which cancels the width and gives a point on the beam's
    // centre line.
    auto start = [&v](size_t pair)
    {
        return Math::Vector3f(v[pair].position[0] + v[pair + 1].position[0],
                              v[pair].position[1] + v[pair + 1].position[1],
                              v[pair].position[2] + v[pair + 1].position[2]) *
               0.5f;
    };
    Math::Vector3f at = start(0);
    EXPECT_NEAR(at.x, m.row[3].x, 1e-4f);
    EXPECT_NEAR(at.z, m.row[3].z, 1e-4f);
    for (size_t k = 0; k < 2; ++k)
    {
        // The offset is stored in the beam's own space, so the beam's matrix takes it to the world
        // position where the ghost should start.
        Math::Vector3f ghost = weather->m_ghostParticles[k];
        ghost *= m;
        // Vertices 0 to 4 are the beam and 5 is the bridge, so the ghosts start at 6 and 12. Two
        // further on is the pair at the far end.
        const Math::Vector3f s = start(6 + 6 * k);
        EXPECT_NEAR(s.x, ghost.x, 1e-4f) << k;
        EXPECT_NEAR(s.y, ghost.y, 1e-4f) << k;
        EXPECT_NEAR(s.z, ghost.z, 1e-4f) << k;
        // The far end lies the beam's length up the aligned axis.
        const Math::Vector3f e = start(6 + 6 * k + 2);
        EXPECT_NEAR(e.y - s.y, 1.0f, 1e-4f) << k;
    }
    M().GetObject(beams[0])->GetType()->EndFrame();
    EXPECT_EQ(StatGraph::GetLastSample(StatGraph::FindChannel("trisFXBeam")), 2.0f); // the beam itself
}

TEST_F(FXBeamTest, MoreSegmentsThanTheBufferIsSizedForDrawWhatFitsAndAreReportedOnce)
{
    WriteFx("bolt", Straight(1));
    FXHandle h = Between("bolt", Math::Vector3f(0.0f, 0.0f, 0.0f), 5.0f);
    M().Update(0.1f);
    auto* type = static_cast<FXBeam::Type*>(M().GetObject(h)->GetType());
    FXBeam::Shape shape{};
    shape.colour = 0xFFFFFFFFu;
    shape.width = 1.0f;
    shape.lengthFactor = 1.0f;
    // Handed straight to DrawBeam, so the value doesn't come from the effect's Segments curve. It
    // is far beyond what an integer can hold, so it has to be limited before any conversion.
    shape.segments = 1e30f;
    shape.uRepeat = 1.0f;
    shape.axis = Math::Vector3f(0.0f, 1.0f, 0.0f);
    test::ChannelCapture art('ART');
    test::AssertCapture asserts;
    sp::Interface::BeginScene();
    // Two passes tell the reports apart: the assertion fires in both, while the message to the ART
    // channel appears once.
    for (int pass = 0; pass < 2; ++pass)
    {
        type->BeginRender();
        type->GetRenderer()->DrawBeam(*M().GetObject(h), shape);
        type->EndRender(&m_camera, 0, 0.0f, 0.0f);
    }
    sp::Interface::EndScene();
    EXPECT_EQ(asserts.Count(), 2u); // the segment count is a programming error
    const auto& draws = m_device->GetDraws();
    ASSERT_GE(draws.size(), 2u);
    // 15 segments are drawn: 2 * 15 + 3 = 33 vertices.
    EXPECT_EQ(draws.back().count, 2u * 15 + 3);
    int reports = 0;
    for (const std::string& line : art.Lines())
        reports += line.find("FX -- Beam 'bolt' asks for 1e+30 segments; 15 are drawn") != std::string::npos;
    EXPECT_EQ(reports, 1);
}
