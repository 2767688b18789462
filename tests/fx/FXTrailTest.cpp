/*
 * Checks trail effects by their kept segments, the vertices they draw, their triangle count and
 * the moment their handle dies. A typical test writes an effect file with Trail, starts it, then
 * sets a transform before each update, so the frame being simulated sees the new placement.
 * Segments run from the oldest at the front to the live head at the back. The camera starts at y =
 * 50 looking straight down, which the billboard and distance checks depend on.
 */
#include "fx/FXTrail.h"
#include "FXKindFixture.h"
#include "filesystem/StatGraph.h"
#include "support/TestSupport.h"

#include <cmath>

using fxtest::Fx;
using fxtest::KindFixture;
using fxtest::Prop;
using fxtest::Vertices;

namespace
{
// A texture is included because a trail without one draws nothing. Further properties come in
// through extra.
std::string Trail(const std::string& extra)
{
    return Fx("STYLE_TRAIL", Prop("Texture", "VARTYPE_STRING", "'streak'") + extra);
}
// Row 3 of the matrix holds the translation. The other rows stay identity, so the emitter's own
// axes match the world's.
Math::Matrix43f At(float x, float y, float z)
{
    Math::Matrix43f m = Math::Matrix43f::Identity();
    m.row[3] = Math::Vector3f(x, y, z);
    return m;
}
} // namespace

class FXTrailTest : public KindFixture
{
protected:
    void SetUp() override
    {
        KindFixture::SetUp();
        OpenDevice();
        SetView(Math::Vector3f(0.0f, 50.0f, 0.0f), Math::Vector3f(0.0f, -1.0f, 0.0f));
    }
    const std::vector<FXTrail::Segment>& Segments(const FXHandle& h) const
    {
        return As<FXTrail::Object>(h)->GetSegments();
    }
};

TEST_F(FXTrailTest, SegmentsAreKeptEveryTenthOfASecond)
{
    WriteFx("streak", Trail(""));
    FXHandle h = Start("streak");
    M().Update(0.0f);
    ASSERT_EQ(Segments(h).size(), 2u);
    // The first update makes two segments from one placement, the kept one and the live head, so
    // they must match byte for byte.
    EXPECT_EQ(memcmp(&Segments(h)[0], &Segments(h)[1], sizeof(FXTrail::Segment)), 0);
    M().SetTransform(h, At(0.0f, 0.0f, 1.0f));
    // At 0.05 s the tenth of a second has not passed, so the head moves to z = 1 but no segment is
    // added.
    M().Update(0.05f);
    ASSERT_EQ(Segments(h).size(), 2u);
    EXPECT_EQ(Segments(h)[1].position.z, 1.0f);
    EXPECT_EQ(Segments(h)[0].position.z, 0.0f);
    M().SetTransform(h, At(0.0f, 0.0f, 2.0f));
    // The total is now 0.05 + 0.06 = 0.11 s. The head is moved to z = 2 and kept there, and a new
    // head is appended. The z = 1 placement was overwritten, so it does not appear in the list.
    M().Update(0.06f);
    ASSERT_EQ(Segments(h).size(), 3u);
    EXPECT_EQ(Segments(h)[1].position.z, 2.0f);
    EXPECT_NEAR(Segments(h)[2].direction.z, 1.0f, 1e-4f);
}

TEST_F(FXTrailTest, RibbonFollowsTheMovedTransformAndEndsAtItsLength)
{
    WriteFx("streak", Trail(Prop("Billboard", "VARTYPE_BOOL", "0") + Prop("Width", "VARTYPE_FLOAT", "2") +
                            Prop("FadeOutTime", "VARTYPE_FLOAT", "0")));
    FXHandle h = Start("streak");
    for (int i = 0; i <= 60; ++i)
    {
        // One unit every 0.05 s is 20 units a second, the speed behind the tail position expected
        // below.
        M().SetTransform(h, At(0.0f, 0.0f, float(i)));
        M().Update(0.05f);
    }
    // The last second, a segment kept each time the head is more than 0.1 s newer, plus one
    // older segment.
    const auto& segs = Segments(h);
    // With 0.05 s steps, kept segments lie 0.1 or 0.15 s apart depending on rounding, so the count
    // is checked as a lower bound and not as an exact number.
    ASSERT_GE(segs.size(), 7u);
    const float now = segs.back().time;
    EXPECT_GE(now - segs.front().time, 1.0f);
    EXPECT_LT(now - segs[1].time, 1.0f);

    const auto draws = Draw();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].kind, 4u);
    const auto v = Vertices(draws[0]);
    // Each segment gives a pair of vertices, one for either edge of the ribbon.
    ASSERT_EQ(v.size(), 2 * segs.size());
    // Head pair at the transform, across the emitter's own X axis, half the width each side.
    EXPECT_FLOAT_EQ(v[0].position[0], 1.0f);
    EXPECT_FLOAT_EQ(v[1].position[0], -1.0f);
    EXPECT_FLOAT_EQ(v[0].position[2], 60.0f);
    EXPECT_EQ(v[0].u, 0.0f);
    EXPECT_EQ(v[0].v, 0.0f);
    EXPECT_EQ(v[1].v, 1.0f);
    // Tail pair pulled in to exactly one second behind the head: 20 units at 20 units a second.
    EXPECT_EQ(v.back().u, 1.0f);
    EXPECT_NEAR(v.back().position[2], 40.0f, 0.05f);
    // Head colour (blue) at the head, tail colour (red) at the tail, opaque.
    EXPECT_EQ(v[0].diffuse, 0xFF0000FFu);
    EXPECT_EQ(v.back().diffuse, 0xFFFF0000u);

    // The frame has to be ended before the channel shows its count. A ribbon of n vertices has n -
    // 2 triangles.
    M().GetObject(h)->GetType()->EndFrame();
    EXPECT_EQ(StatGraph::GetLastSample(StatGraph::FindChannel("trisFXTrail")), float(v.size() - 2));
}

// A frame's triangle count belongs to the renderer that drew it: one whose frame never ended adds
// nothing to the count of the renderer made after it.
TEST_F(FXTrailTest, AFrameLeftUnendedIsNotCountedIntoTheNextRenderersFrame)
{
    // Draws one frame of a trail that has covered the given length, without ending that frame.
    // Returns the handle, so that the caller can end it, and the number of triangles drawn.
    const auto drawOneFrame = [this](float length)
    {
        WriteFx("streak", Trail(""));
        FXHandle h = Start("streak");
        for (int i = 0; i <= 20; ++i)
        {
            M().SetTransform(h, At(0.0f, 0.0f, length * float(i) / 20.0f));
            M().Update(0.05f);
        }
        const auto draws = Draw();
        // EXPECT is used because an ASSERT cannot return from a lambda that yields a value. The
        // test for an empty list below then keeps draws[0] from being read when nothing was drawn.
        EXPECT_EQ(draws.size(), 1u);
        return std::make_pair(h, draws.empty() ? 0.0f : float(Vertices(draws[0]).size() - 2));
    };
    const float unended = drawOneFrame(20.0f).second;
    // With zero triangles left over, the final comparison would hold even if they were carried
    // into the next frame.
    ASSERT_GT(unended, 0.0f);
    // The manager and its renderers go and come again, as from one test to the next.
    TearDown();
    // The test framework calls TearDown again after the body, so the call made by hand has to be
    // matched by another SetUp.
    SetUp();
    const auto [h, triangles] = drawOneFrame(5.0f);
    M().GetObject(h)->GetType()->EndFrame();
    EXPECT_EQ(StatGraph::GetLastSample(StatGraph::FindChannel("trisFXTrail")), triangles);
}

TEST_F(FXTrailTest, BillboardedRibbonFacesTheCamera)
{
    WriteFx("streak", Trail(""));
    FXHandle h = Start("streak");
    for (int i = 0; i <= 4; ++i)
    {
        M().SetTransform(h, At(float(i), 0.0f, 0.0f));
        M().Update(0.05f);
    }
    const auto draws = Draw();
    ASSERT_EQ(draws.size(), 1u);
    const auto v = Vertices(draws[0]);
    // Looking down at a trail along x: the ribbon spreads along z, flat to the camera.
    for (const auto& vertex : v)
    {
        EXPECT_NEAR(vertex.position[1], 0.0f, 1e-5f);
        // Width is left at its default here; 0.5 on either side of the path makes that default 1.
        EXPECT_NEAR(std::fabs(vertex.position[2]), 0.5f, 1e-5f);
    }
}

TEST_F(FXTrailTest, FadesOverTheEndOfItsLifeAndFinishes)
{
    // FadeOutTime works as a share of the life in the values below: 0.5 of 2 s is the last second.
    // The fade is still 0 at 1.0 s and has reached 0.5 at 1.5 s, where the grey is half of 255, or
    // 0x7F.
    WriteFx("brief", Trail(Prop("FadeOutTime", "VARTYPE_FLOAT", "0.5") +
                           Prop("Duration", "VARTYPE_FLOAT", "2") + Prop("Blending", "VARTYPE_INT", "2")));
    FXHandle h = Start("brief");
    for (int i = 0; i < 10; ++i)
        M().Update(0.1f);
    EXPECT_NEAR(Segments(h).back().fade, 0.0f, 1e-5f);
    for (int i = 0; i < 5; ++i)
        M().Update(0.1f);
    EXPECT_NEAR(Segments(h).back().fade, 0.5f, 1e-4f);
    const auto v = Vertices(Draw().at(0));
    // Additive: grey at the trail's fade, whatever its colours.
    EXPECT_EQ(v[0].diffuse, 0x7F7F7F7Fu);
    // Brings the time to about 2.1 s, past the duration. The empty update that follows leaves room
    // for a removal that takes one more pass.
    for (int i = 0; i < 6; ++i)
        M().Update(0.1f);
    M().Update(0.0f);
    EXPECT_TRUE(M().IsDead(h));
}

TEST_F(FXTrailTest, DistantTrailsDropTheirOldestSegments)
{
    struct Row
    {
        float distance;
        size_t pairs;
    } rows[] = {{50.0f, 10}, {150.0f, 5}, {250.0f, 2}};
    // A length of 5 s outlasts the 0.99 s simulated below, so no segment ages away and distance
    // alone decides how many are drawn.
    WriteFx("streak", Trail(Prop("Length", "VARTYPE_FLOAT", "5")));
    FXHandle h = Start("streak");
    // The first update makes two segments and each of the other eight adds one, as 0.11 s is over
    // the tenth: 2 + 8 = 10.
    for (int i = 0; i < 9; ++i)
    {
        M().SetTransform(h, At(float(i), 0.0f, 0.0f));
        M().Update(0.11f);
    }
    ASSERT_EQ(Segments(h).size(), 10u);
    const Math::Vector3f head = Segments(h).back().position;
    for (const Row& row : rows)
    {
        // No update runs between rows, so the ten segments stay the same and just the camera's
        // height above the head changes.
        SetView(head + Math::Vector3f(0.0f, row.distance, 0.0f), Math::Vector3f(0.0f, -1.0f, 0.0f));
        const auto draws = Draw();
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].count, 2 * row.pairs) << row.distance;
    }
}

TEST_F(FXTrailTest, StoppedTrailEndsOnceItsSegmentsHaveAgedAway)
{
    WriteFx("streak", Trail(Prop("Length", "VARTYPE_FLOAT", "0.3")));
    FXHandle h = Start("streak");
    for (int i = 0; i < 5; ++i)
        M().Update(0.1f);
    M().Stop(h);
    int updates = 0;
    // The limit of 20 turns a trail that fails to end into a failed check, not an endless loop.
    while (!M().IsDead(h) && updates < 20)
    {
        M().Update(0.1f);
        ++updates;
    }
    EXPECT_TRUE(M().IsDead(h));
    EXPECT_GE(updates, 3);
}

TEST_F(FXTrailTest, OffsetFollowsTheTimelineAndAnswersThePointQuery)
{
    // An entry reads time, x, y, z. Both have y = 2, so the height is 2 at whatever time the
    // timeline is sampled.
    WriteFx("lifted", Trail(Prop("Offset", "VARTYPE_ARRAY_TIMEVECTOR3",
                                 "{ entry_00 = {0, 0, 2, 0}, entry_01 = {1, 0, 2, 0} }")));
    FXHandle h = Start("lifted");
    M().Update(0.1f);
    EXPECT_EQ(Segments(h).back().position.y, 2.0f);
    Math::Vector3f q;
    ASSERT_TRUE(M().QueryPoint(h, &q));
    EXPECT_EQ(q.y, 2.0f);
}

TEST_F(FXTrailTest, WithoutATextureItDrawsNothingAndKillEndsIt)
{
    WriteFx("plain", Fx("STYLE_TRAIL", Prop("Texture", "VARTYPE_STRING", "''")));
    FXHandle h = Start("plain");
    test::AssertCapture asserts;
    for (int i = 0; i < 3; ++i)
    {
        M().SetTransform(h, At(float(i), 0.0f, 0.0f));
        M().Update(0.15f);
    }
    // Segments are kept even though nothing is drawn, so the empty draw below is not caused by a
    // trail too short to show.
    ASSERT_GE(Segments(h).size(), 3u);
    EXPECT_TRUE(Draw().empty());
    EXPECT_EQ(asserts.Count(), 0u);
    M().Kill(h);
    // Kill needs an update to take effect before the handle counts as dead.
    M().Update(0.1f);
    EXPECT_TRUE(M().IsDead(h));
}

TEST_F(FXTrailTest, UnderAMovingRingTheHeadFollowsTheRingsPlacement)
{
    WriteFx("streak", Trail(""));
    WriteFx("carrier", Fx("STYLE_RING", Prop("Texture", "VARTYPE_STRING", "'glow'") +
                                            Prop("Offset", "VARTYPE_ARRAY_TIMEVECTOR3",
                                                 "{ entry_00 = {0, 0, 1, 0}, entry_01 = {1, 0, 1, 0} }") +
                                            Prop("BirthSpawn_Fx", "VARTYPE_STRING", "'streak'")));
    FXHandle ring = Start("carrier");
    M().SetTransform(ring, At(100.0f, 0.0f, 0.0f));
    M().Update(0.1f);
    std::vector<FXHandle> born = Children(ring);
    ASSERT_EQ(born.size(), 1u);
    for (float z : {0.0f, 20.0f, 40.0f})
    {
        // The ring is moved and the trail is not touched. Its head must reach the new z within
        // this same update, so a child that took its parent's placement from the frame before
        // would be 20 units behind.
        M().SetTransform(ring, At(100.0f, 0.0f, z));
        M().Update(0.15f);
        const Math::Vector3f head = Segments(born[0]).back().position;
        EXPECT_NEAR(head.x, 100.0f, 1e-3f) << z;
        EXPECT_NEAR(head.y, 1.0f, 1e-3f) << z; // the ring's offset, carried into the world
        EXPECT_NEAR(head.z, z, 1e-3f) << z;
    }
}
