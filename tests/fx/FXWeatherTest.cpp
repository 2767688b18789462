/*
 * Runs weather emitters and their motion model through the fixture's effect manager, from
 * generated effect definitions. The motion tests step a private copy of the weather prototype
 * against a real particle, mostly under an emitter that emits nothing, so velocity, wind, swirl
 * and limits can be checked in isolation. The emitter tests advance time through the manager or
 * the emitter itself and then inspect the children, their transforms and the drawn vertices. Order
 * matters in the camera tests: an update uses the view kept by the last draw, so a new view shows
 * only in the update after it.
 */
#include "fx/FXWeather.h"
#include "FXKindFixture.h"
#include "fx/FXRing.h"
#include "fx/FXWeatherDynamics.h"
#include "support/TestSupport.h"

#include <cfloat>
#include <cmath>
#include <memory>
#include <set>

using fxtest::Curve;
using fxtest::Fx;
using fxtest::KindFixture;
using fxtest::Prop;
using fxtest::Vertices;

namespace
{
std::string VectorCurve(const char* name, const Math::Vector3f& a, const Math::Vector3f& b)
{
    // std::to_string writes six decimals, so a component below about 1e-6 would turn into zero,
    // while a huge one such as 3e38 is written out in full.
    auto key = [](float t, const Math::Vector3f& v)
    {
        return "{" + std::to_string(t) + ", " + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " +
               std::to_string(v.z) + "}";
    };
    return Prop(name, "VARTYPE_ARRAY_TIMEVECTOR3",
                "{ entry_00 = " + key(0, a) + ", entry_01 = " + key(1, b) + " }");
}
// A small square that lives for the given seconds.
std::string Drop(float duration)
{
    return Fx("STYLE_RING", Prop("Texture", "VARTYPE_STRING", "'drop'") +
                                Prop("Duration", "VARTYPE_FLOAT", std::to_string(duration)) +
                                Curve("Radius", 0.5f, 0.5f));
}
// Weather of drops, without the random rate and speed factors.
std::string Weather(const std::string& extra)
{
    // The extra properties come last, so a test can repeat one of the fixed ones and have its own
    // value count, as the random rate case does.
    return Fx("STYLE_WEATHER", Prop("Particle_Fx", "VARTYPE_STRING", "'drop'") +
                                   Prop("Emitter_RandomizeRate", "VARTYPE_BOOL", "0") +
                                   Prop("Particle_RandomizeSpeed", "VARTYPE_BOOL", "0") + extra);
}
// Without this zero rate an emitter uses its default curve and makes drops of its own, which would
// mix with the particle a test creates by hand.
const std::string k_Calm = Curve("Emitter_Rate", 0.0f, 0.0f);

// A tolerance of 0 demands equal components, and a NaN in either vector fails the comparison.
bool Near(const Math::Vector3f& a, const Math::Vector3f& b, float tolerance)
{
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
           std::fabs(a.z - b.z) <= tolerance;
}
} // namespace

class FXWeatherTest : public KindFixture
{
protected:
    void SetUp() override
    {
        KindFixture::SetUp();
        // Thirty seconds outlasts the simulated time of the tests that count drops, so the
        // children present are all that were made. A test that needs turnover writes its own
        // shorter drop.
        WriteFx("drop", Drop(30.0f));
    }
    // A particle of a calm emitter and a copy of the weather prototype to move it with.
    FXManager::Object* Particle(const FXHandle& emitter)
    {
        FXHandle p;
        M().CreateChild(p, M().FindType("drop"), nullptr, emitter, 0.0f);
        return M().GetObject(p);
    }
    // The caller owns the clone, so setting velocity or buoyancy on it leaves the manager's
    // prototype as it was for the next test step. The cast relies on that slot holding the weather
    // model, which the first test confirms.
    std::unique_ptr<FXWeatherDynamics> Motion() const
    {
        return std::unique_ptr<FXWeatherDynamics>(static_cast<FXWeatherDynamics*>(
            M().GetDynamics(FXManager::Dynamics::BH_WEATHER_DYNAMICS)->Clone()));
    }
};

// Weather dynamics ---------------------------------------------------------------------------------

TEST_F(FXWeatherTest, PrototypeKeepsItsSpeedWithFullWindAndNoBuoyancy)
{
    auto* d = dynamic_cast<FXWeatherDynamics*>(M().GetDynamics(FXManager::Dynamics::BH_WEATHER_DYNAMICS));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetWindFactor(), 1.0f);
    EXPECT_EQ(d->GetDrag(), 1.0f);
    EXPECT_EQ(d->GetBuoyancy(), 0.0f);
    EXPECT_EQ(d->GetDragBounce(), 0.2f);
}

// Setting the buoyancy gives the swirl its length and takes its direction from the velocity held
// at that moment, so the velocity must be set first. For (3, 0, 4) the length is 5, and 0.5 times
// the unit vector gives (0.3, 0, 0.4). With no velocity to follow, the swirl points down.
TEST_F(FXWeatherTest, BuoyancyAimsTheSwirlAlongTheVelocityOrStraightDown)
{
    struct Row
    {
        Math::Vector3f velocity, swirl;
    } rows[] = {{{0, 0, 0}, {0, -0.5f, 0}}, {{3, 0, 4}, {0.3f, 0, 0.4f}}};
    for (const Row& row : rows)
    {
        auto d = Motion();
        d->SetVelocity(row.velocity);
        d->SetBuoyancy(0.5f);
        EXPECT_TRUE(Near(d->GetSwirl(), row.swirl, 1e-5f)) << row.velocity.x;
    }
    auto d = Motion();
    d->SetVelocity(Math::Vector3f(1, 0, 0));
    d->SetBuoyancy(0.0f); // too small to aim: the swirl keeps its value
    EXPECT_EQ(d->GetSwirl().LengthSquared(), 0.0f);
}

// Each setter gets one value just outside what it accepts. It must trap once and return without
// storing, which makes four traps and four fields still at their prototype values.
TEST_F(FXWeatherTest, SettersOutsideTheirRangeBreakAndKeepTheField)
{
    auto d = Motion();
    test::TrapCounter traps;
    d->SetBuoyancy(1.5f);
    d->SetWindFactor(-0.1f);
    d->SetDragChecked(-1.0f);
    d->SetDragBounce(2.0f);
    EXPECT_EQ(traps.Count(), 4u);
    EXPECT_EQ(d->GetBuoyancy(), 0.0f);
    EXPECT_EQ(d->GetWindFactor(), 1.0f);
    EXPECT_EQ(d->GetDrag(), 1.0f);
    EXPECT_EQ(d->GetDragBounce(), 0.2f);
}

TEST_F(FXWeatherTest, StillAirKeepsTheEmissionVelocityAndAZeroStepChangesNothing)
{
    WriteFx("calm", Weather(k_Calm));
    FXHandle h = Start("calm");
    FXManager::Object* p = Particle(h);
    ASSERT_NE(p, nullptr);
    auto d = Motion();
    const Math::Vector3f v(1.5f, -7.0f, 0.25f);
    d->SetVelocity(v);
    d->SetPosition(Math::Vector3f(2, 3, 4));
    bool kill = false;
    EXPECT_FALSE(d->Step(*p, 0.0f, kill));
    EXPECT_EQ(d->GetPosition().x, 2.0f);
    // The expected position is summed step by step like the model's own, because the zero
    // tolerance below also demands the same rounding. Adding v * 0.5 in one go could differ in the
    // last bit.
    Math::Vector3f expected(2, 3, 4);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_FALSE(d->Step(*p, 0.1f, kill));
        expected = expected + v * 0.1f;
    }
    EXPECT_FALSE(kill);
    EXPECT_EQ(d->GetVelocity().x, v.x);
    EXPECT_EQ(d->GetVelocity().y, v.y);
    EXPECT_EQ(d->GetVelocity().z, v.z);
    EXPECT_TRUE(Near(d->GetPosition(), expected, 0.0f));
    // The particle is turned along its velocity at its position.
    const Math::Matrix43f& m = p->GetTransform();
    // Row 3 of the matrix holds the position and row 1 the unit direction of travel.
    EXPECT_TRUE(Near(m.row[3], expected, 0.0f));
    EXPECT_TRUE(Near(m.row[1], v.GetNormalized(), 1e-5f));
}

// A true result from Step means the move was refused, which is separate from the kill flag. The
// first row would reach -149 - 10 * 0.2 = -151, and the last 1999 + 100 * 0.1 = 2009. The limits
// are tested before the position is written, so the particle stays exactly where it was, and no
// assert is raised.
TEST_F(FXWeatherTest, LimitsStopTheParticleWhereItIs)
{
    WriteFx("calm", Weather(k_Calm));
    FXManager::Object* p = Particle(Start("calm"));
    struct Row
    {
        Math::Vector3f position, velocity;
        float dt;
    } rows[] = {
        {{0, -149, 0}, {0, -10, 0}, 0.2f}, // below the floor at -150
        {{0, 0, 0}, {0, 0, 201}, 0.1f},    // faster than 200
        {{1999, 0, 0}, {100, 0, 0}, 0.1f}, // out of the 2000-unit sphere
    };
    for (const Row& row : rows)
    {
        auto d = Motion();
        test::AssertCapture asserts;
        d->SetVelocity(row.velocity);
        d->SetPosition(row.position);
        bool kill = false;
        EXPECT_TRUE(d->Step(*p, row.dt, kill)) << row.position.x;
        EXPECT_FALSE(kill);
        EXPECT_TRUE(Near(d->GetPosition(), row.position, 0.0f));
        EXPECT_EQ(asserts.Count(), 0u);
    }
}

// The curve rises from 0 to 10 over the emitter's age. At 0.5 s of a 1 s life the wind is 5, which
// adds 5 * 0.1 = 0.5 to the x speed. An elapsed time of 3 s is held at age 1 and adds 1.0.
TEST_F(FXWeatherTest, WindCurveIsReadAtTheEmittersAgeAndTheWeatherWindByTheWindFactor)
{
    struct Row
    {
        const char* duration;
        float elapsed;
        float push; // x speed gained in 0.1 s
    } rows[] = {
        {"1", 0.5f, 0.5f}, {"1", 3.0f, 1.0f}, {"0", 0.5f, 1.0f}}; // past its end, or no duration: age 1
    for (const Row& row : rows)
    {
        const std::string name = "gust" + std::to_string(&row - rows);
        WriteFx(name, Weather(k_Calm + Prop("Emitter_Duration", "VARTYPE_FLOAT", row.duration) +
                              VectorCurve("Wind", Math::Vector3f(0, 0, 0), Math::Vector3f(10, 0, 0))));
        FXHandle h = Start(name.c_str());
        // Updating the emitter directly sets its age before the particle exists, so the step below
        // is the particle's only motion.
        As<FXWeather::Obj>(h)->Update(row.elapsed);
        FXManager::Object* p = Particle(h);
        auto d = Motion();
        bool kill = false;
        d->Step(*p, 0.1f, kill);
        EXPECT_NEAR(d->GetVelocity().x, row.push, 1e-6f) << row.duration << " " << row.elapsed;
        // With a duration of 0, dividing the elapsed time by it would not give a usable age, so
        // that case has to be caught before the curve is read.
        EXPECT_FALSE(std::isnan(d->GetVelocity().x));
        M().Kill(h);
        M().Update(0.0f);
        M().Update(0.0f);
    }
    WriteFx("calm", Weather(k_Calm));
    FXManager::Object* p = Particle(Start("calm"));
    // This wind is static and shared by every copy of the model. Here it gives 4 * 0.5 * 0.1 = 0.2
    // along z.
    FXWeatherDynamics::SetWind(Math::Vector3f(0, 0, 4));
    auto d = Motion();
    d->SetWindFactor(0.5f);
    bool kill = false;
    d->Step(*p, 0.1f, kill);
    // Put back to zero at once, since the value would otherwise blow on in the tests that run
    // later in the same process.
    FXWeatherDynamics::SetWind(Math::Vector3f(0, 0, 0));
    EXPECT_NEAR(d->GetVelocity().z, 0.2f, 1e-6f);
}

TEST_F(FXWeatherTest, SwirlTurnsAboutTheLineOfSightAndWithoutADeviceAboutTheOrigin)
{
    WriteFx("calm", Weather(k_Calm));
    FXManager::Object* p = Particle(Start("calm"));
    auto d = Motion();
    d->SetPosition(Math::Vector3f(0, 0, 10));
    d->SetBuoyancy(1.0f); // no velocity: the swirl starts straight down
    bool kill = false;
    // No device: the view is the identity and the eye at the origin, so the turn is about z.
    EXPECT_FALSE(d->Step(*p, 0.1f, kill));
    const Math::Vector3f first = d->GetSwirl();
    EXPECT_NEAR(first.z, 0.0f, 1e-6f);
    EXPECT_NEAR(first.Length(), 1.0f, 1e-5f);
    // The swirl is added to the position whole, not scaled by the 0.1 s step, and with no velocity
    // it is the entire move.
    EXPECT_TRUE(Near(d->GetPosition(), Math::Vector3f(0, 0, 10) + first, 1e-6f));
    // With a device whose eye is at (10, 0, 10) the line of sight runs along x.
    OpenDevice();
    SetView(Math::Vector3f(10, 0, 10), Math::Vector3f(-1, 0, 0));
    // The first step moved the particle, so it is put back to make the line from the eye run
    // exactly along x. A turn about x leaves the x component alone, which is why it must still
    // equal the one from the first step.
    d->SetPosition(Math::Vector3f(0, 0, 10));
    EXPECT_FALSE(d->Step(*p, 0.1f, kill));
    EXPECT_NEAR(d->GetSwirl().x, first.x, 1e-5f);
    EXPECT_NEAR(d->GetSwirl().Length(), 1.0f, 1e-5f);
}

// Weather effect -----------------------------------------------------------------------------------

TEST_F(FXWeatherTest, EmitsTheAreaUnderItsRateCurveOverItsLife)
{
    for (const char* randomize : {"0", "1"})
    {
        const std::string name = std::string("rain") + randomize;
        WriteFx(name, Weather(Prop("Emitter_RandomizeRate", "VARTYPE_BOOL", randomize)));
        FXHandle h = Start(name.c_str());
        // The steps add up to 5.2 s, enough to carry the emitter past the end of its rate curve.
        for (int i = 0; i < 52; ++i)
            M().Update(0.1f);
        const double made = double(Children(h).size());
        if (randomize[0] == '0')
            EXPECT_NEAR(made, 125.0, 1.0);
        else
        {
            // The random factor can only lower the rate, so the count stays below the full 125,
            // but it does not fall to nothing.
            EXPECT_GE(made, 24.0);
            EXPECT_LT(made, 124.0);
        }
        // The dead check comes first, so the object is looked up only while the handle still
        // refers to a live one.
        EXPECT_TRUE(M().IsDead(h) || M().GetObject(h)->Update(0.0f));
        M().Kill(h);
        for (int i = 0; i < 3; ++i)
            M().Update(0.0f);
        // The drops have to go along with the emitter, although each still had most of its 30 s to
        // live.
        EXPECT_EQ(M().GetObjectCount(), 0u);
    }
}

TEST_F(FXWeatherTest, ZeroStepEmitsNothingAndStillReportsTheEnd)
{
    WriteFx("rain", Weather(Curve("Emitter_Rate", 100.0f, 100.0f)));
    FXHandle h = Start("rain");
    auto* w = As<FXWeather::Obj>(h);
    EXPECT_FALSE(w->Update(0.0f));
    EXPECT_TRUE(Children(h).empty());
    EXPECT_TRUE(w->Update(6.0f));
    const size_t made = Children(h).size();
    EXPECT_GT(made, 0u);
    // Once the end is reached, a step of zero length still reports it and adds no further drops.
    EXPECT_TRUE(w->Update(0.0f));
    EXPECT_EQ(Children(h).size(), made);
}

TEST_F(FXWeatherTest, LoopingEmitterWrapsAndEmitsNothingInTheWrappingUpdate)
{
    WriteFx("drizzle",
            Weather(Prop("Emitter_Loop", "VARTYPE_BOOL", "1") +
                    Prop("Emitter_Duration", "VARTYPE_FLOAT", "2") + Curve("Emitter_Rate", 7.0f, 7.0f)));
    // A looping effect has no end of its own, so its type reports the largest finite float instead
    // of the 2 s of one pass.
    EXPECT_EQ(M().FindType("drizzle")->GetDuration(), 3.4028235e38f);
    FXHandle h = Start("drizzle");
    auto* w = As<FXWeather::Obj>(h);
    EXPECT_FALSE(w->Update(1.5f));
    const size_t made = Children(h).size();
    const float remainder = w->GetRemainder();
    // Seven a second over 1.5 s is 10.5: ten drops are made and the half is carried as the
    // remainder.
    EXPECT_EQ(made, 10u);
    EXPECT_FALSE(w->Update(1.0f)); // from age 0.75 back to 0.25: nothing
    // 1.5 + 1.0 = 2.5 s wraps to 0.5. The age interval then runs backwards, and such an interval
    // averages to 0, so neither the drops nor the remainder change.
    EXPECT_NEAR(w->GetTime(), 0.5f, 1e-6f);
    EXPECT_EQ(Children(h).size(), made);
    EXPECT_EQ(w->GetRemainder(), remainder);
    for (int i = 0; i < 5; ++i)
        w->Update(0.5f);
    // From 0.5 another 2.5 s makes 3.0, which wraps to 1.0.
    EXPECT_NEAR(w->GetTime(), 1.0f, 1e-5f);
}

TEST_F(FXWeatherTest, ParticleSpeedIsClampedTo200)
{
    WriteFx("hail", Weather(Curve("Particle_Speed", 1000.0f, 1000.0f) +
                            Curve("Emitter_Deviation", 0.0f, 0.0f) + Curve("Emitter_Rate", 10.0f, 10.0f)));
    FXHandle h = Start("hail");
    M().Update(0.1f);
    ASSERT_EQ(Children(h).size(), 1u);
    const FXHandle first = Children(h)[0];
    const Math::Vector3f before = Where(first);
    M().Update(0.05f);
    const Math::Vector3f after = Where(first);
    // At the clamped speed a fall of 0.05 s covers 200 * 0.05 = 10 units. Unclamped it would be
    // 50.
    EXPECT_NEAR(before.y - after.y, 10.0f, 1e-3f);
    EXPECT_EQ(after.x, before.x);
}

TEST_F(FXWeatherTest, GhostOffsetsAreBuiltAtTheFirstEmissionInABoxAboveTheParticle)
{
    WriteFx("sleet", Weather(Prop("Particle_Ghosts", "VARTYPE_INT", "3")));
    auto* type = static_cast<FXWeather::Type*>(M().FindType("sleet"));
    ASSERT_NE(type, nullptr);
    // Loading the type builds no offsets. They appear with the first emission and are kept on the
    // type, so its emitters share them.
    EXPECT_EQ(type->m_ghostParticles.size(), 0u);
    Start("sleet");
    M().Update(0.1f);
    ASSERT_EQ(type->m_ghostParticles.size(), 3u);
    for (const Math::Vector3f& g : type->m_ghostParticles)
    {
        EXPECT_LE(std::fabs(g.x), 15.0f);
        EXPECT_LE(std::fabs(g.z), 15.0f);
        EXPECT_GE(g.y, 0.0f);
        EXPECT_LE(g.y, 15.0f);
    }
}

TEST_F(FXWeatherTest, RotationTurnsTheBoxFromTheLastViewEveryUpdate)
{
    OpenDevice();
    SetView(Math::Vector3f(5, 2, -20), Math::Vector3f(0, 0, 1));
    WriteFx("spin", Weather(k_Calm + Curve("Emitter_RotRate", 0.5f, 0.5f) +
                            Prop("Emitter_Loop", "VARTYPE_BOOL", "1")));
    FXHandle h = Start("spin");
    M().Update(0.1f); // its own (identity) transform, turned
    Math::Matrix43f m;
    M().GetTransform(h, &m);
    EXPECT_TRUE(Near(m.row[0], Math::Matrix43f::MakeRotationY(0.05f).row[0], 1e-6f));
    Draw(); // the type keeps the camera's view
    // Both updates follow a single draw. Each starts again from the kept view and turns it by 0.5
    // * 0.2 = 0.1, so the angle does not build up to 0.2.
    M().Update(0.2f);
    M().Update(0.2f);
    M().GetTransform(h, &m);
    const Math::Matrix43f expected = Math::Matrix43f::MakeRotationY(0.1f) * m_camera.GetViewMatrix();
    for (int r = 0; r < 4; ++r)
        EXPECT_TRUE(Near(m.row[r], expected.row[r], 1e-5f)) << r;
}

TEST_F(FXWeatherTest, ParticlesAreRecycledInsideTheBoxThatTravelsWithTheCamera)
{
    OpenDevice();
    WriteFx("drop", Drop(0.5f));
    WriteFx("rain",
            Weather(Prop("Emitter_Loop", "VARTYPE_BOOL", "1") +
                    Prop("Emitter_Duration", "VARTYPE_FLOAT", "2") + Curve("Emitter_Rate", 40.0f, 40.0f) +
                    Curve("Emitter_Deviation", 0.0f, 0.0f) +
                    VectorCurve("Emitter_Volume", Math::Vector3f(20, 10, 20), Math::Vector3f(20, 10, 20)) +
                    Prop("Particle_Ghosts", "VARTYPE_INT", "2")));
    FXHandle h = Start("rain");
    const auto* type = static_cast<const FXWeather::Type*>(M().FindType("rain"));
    // A block may be handed out again once its drop has died, so the check word is needed to tell
    // the new drop from the old one.
    std::set<std::pair<u32, u32>> seen; // block and check word
    Math::Vector3f boxCentre(0, 0, 0);  // the emitter's own place, until a pass hands it the view
    for (int frame = 0; frame < 30; ++frame)
    {
        M().Update(0.1f);
        const std::vector<FXHandle> live = Children(h);
        for (const FXHandle& p : live)
        {
            EXPECT_EQ(M().GetCullRadius(p), 1e6f);
            // Only a drop's first appearance is checked against the box, because later on it has
            // fallen further and the box has moved away.
            if (!seen.insert({p.block, p.CheckWord()}).second)
                continue;
            // Born this update in the box about the eye and moved down by at most 0.1 s of fall.
            const Math::Vector3f d = Where(p) - boxCentre;
            EXPECT_LE(std::fabs(d.x), 10.0f) << frame;
            EXPECT_LE(std::fabs(d.z), 10.0f) << frame;
            EXPECT_LE(d.y, 5.0f) << frame;
            // Half the box height is 5, one update of fall takes up to 1 more, and 0.01 is left
            // for rounding.
            EXPECT_GE(d.y, -6.01f) << frame;
        }
        if (frame >= 8)
        {
            // 40 a second, each living half a second less the share of the update it was born in.
            EXPECT_GE(live.size(), 14u) << frame;
            EXPECT_LE(live.size(), 20u) << frame;
        }
        const Math::Vector3f eye(float(frame) * 2.0f, 0.0f, 0.0f);
        SetView(eye, Math::Vector3f(0, 0, 1));
        // Takes effect in the next frame: the update at the top of the loop has already emitted,
        // and the draw below passes the new eye on.
        boxCentre = eye;
        const auto draws = Draw();
        // Every drop is drawn at its place and once more at each ghost offset.
        u32 squares = 0;
        std::vector<sp::SimpleVertex> v;
        for (const auto& d : draws)
        {
            EXPECT_EQ(d.kind, 3u);
            const auto part = Vertices(d);
            v.insert(v.end(), part.begin(), part.end());
        }
        // Each square is two triangles, six vertices in all.
        squares = u32(v.size() / 6);
        ASSERT_EQ(squares, 3 * live.size()) << frame;
        ASSERT_EQ(type->m_ghostParticles.size(), 2u);
        for (u32 s = 0; s + 2 < squares; s += 3)
        {
            Math::Vector3f centre[3];
            for (u32 k = 0; k < 3; ++k)
            {
                const sp::SimpleVertex& a = v[6 * (s + k)];
                const sp::SimpleVertex& b = v[6 * (s + k) + 5];
                // The first and last vertex of a square are opposite corners, so their midpoint is
                // its centre.
                centre[k] = Math::Vector3f(a.position[0] + b.position[0], a.position[1] + b.position[1],
                                           a.position[2] + b.position[2]) *
                            0.5f;
            }
            // This fixes the draw order: the drop's own square first, then its ghosts in the order
            // the type stores them.
            EXPECT_TRUE(Near(centre[1] - centre[0], type->m_ghostParticles[0], 1e-4f));
            EXPECT_TRUE(Near(centre[2] - centre[0], type->m_ghostParticles[1], 1e-4f));
            bool atADrop = false;
            // Squares need not be drawn in the order of the child list, so a match with any live
            // drop will do.
            for (const FXHandle& p : live)
                atADrop |= Near(Where(p), centre[0], 1e-4f);
            EXPECT_TRUE(atADrop);
        }
    }
    // Thirty updates at about 4 drops each make some 120 distinct drops, far more than the 20
    // alive at once, so the count proves turnover.
    EXPECT_GT(seen.size(), 100u);
    M().Stop(h);
    // One second is twice a drop's life, so after the stop the last drops run out and the emitter
    // goes with them.
    for (int i = 0; i < 10; ++i)
        M().Update(0.1f);
    EXPECT_EQ(M().GetObjectCount(), 0u);
}

TEST_F(FXWeatherTest, KilledLoopingWeatherEndsAtItsNextUpdate)
{
    WriteFx("storm", Weather(Prop("Emitter_Loop", "VARTYPE_BOOL", "1")));
    FXHandle h = Start("storm");
    M().Update(0.2f);
    ASSERT_FALSE(Children(h).empty());
    // A looping emitter does not finish by itself, so the kill has to override the loop and also
    // take its 30 s drops away.
    M().Kill(h);
    M().Update(0.1f);
    M().Update(0.0f);
    EXPECT_TRUE(M().IsDead(h));
    EXPECT_EQ(M().GetObjectCount(), 0u);
}

// Emission has to set buoyancy, swirl, velocity and position on a model, and the prototype is one
// object for all weather. Anything left behind in it would leak into the next emitter, so each
// field is compared with its starting value.
TEST_F(FXWeatherTest, EmissionLeavesTheSharedPrototypeAsItWas)
{
    WriteFx("snow",
            Weather(Prop("Particle_Buoyancy", "VARTYPE_FLOAT", "0.5") + Curve("Emitter_Rate", 50.0f, 50.0f)));
    FXHandle h = Start("snow");
    M().Update(0.1f);
    ASSERT_FALSE(Children(h).empty());
    const auto* proto =
        static_cast<const FXWeatherDynamics*>(M().GetDynamics(FXManager::Dynamics::BH_WEATHER_DYNAMICS));
    EXPECT_EQ(proto->GetBuoyancy(), 0.0f);
    EXPECT_EQ(proto->GetSwirl().LengthSquared(), 0.0f);
    EXPECT_EQ(proto->GetVelocity().LengthSquared(), 0.0f);
    EXPECT_EQ(proto->GetPosition().LengthSquared(), 0.0f);
    EXPECT_EQ(proto->GetDrag(), 1.0f);
}

TEST_F(FXWeatherTest, ZeroDurationIsOverAtOnceWithoutNaN)
{
    for (const char* loop : {"0", "1"})
    {
        const std::string name = std::string("blink") + loop;
        WriteFx(name, Weather(Prop("Emitter_Duration", "VARTYPE_FLOAT", "0") +
                              Prop("Emitter_Loop", "VARTYPE_BOOL", loop)));
        FXHandle h = Start(name.c_str());
        auto* w = As<FXWeather::Obj>(h);
        // Looping makes no difference here: a pass of no length cannot be wrapped, so the emitter
        // reports its end on the very first update.
        EXPECT_TRUE(w->Update(0.1f)) << loop;
        EXPECT_EQ(w->GetRemainder(), 0.0f) << loop; // the age interval [1, 1] averages to nothing
        EXPECT_TRUE(Children(h).empty());
        M().Update(0.1f);
        EXPECT_TRUE(M().IsDead(h)) << loop;
    }
}

TEST_F(FXWeatherTest, ATinyLoopWrapsWithinEveryUpdate)
{
    // The duration is given as text because std::to_string would write 1e-9 as 0.000000, which is
    // the zero duration case instead.
    WriteFx("flicker", Weather(Prop("Emitter_Duration", "VARTYPE_FLOAT", "1e-9") +
                               Prop("Emitter_Loop", "VARTYPE_BOOL", "1")));
    FXHandle h = Start("flicker");
    // One update spans 0.2 / 1e-9, about 200 million passes, and the time must still land inside a
    // single one.
    for (int i = 0; i < 3; ++i)
        M().Update(0.2f);
    auto* w = As<FXWeather::Obj>(h);
    ASSERT_NE(w, nullptr);
    EXPECT_GE(w->GetTime(), 0.0f);
    EXPECT_LT(w->GetTime(), 1e-9f);
}

TEST_F(FXWeatherTest, NumbersBeyondTheLimitsStopTheParticleWhateverTheyAre)
{
    WriteFx("calm", Weather(k_Calm));
    const FXHandle emitter = Start("calm");
    FXManager::Object* particle = Particle(emitter);
    ASSERT_NE(particle, nullptr);
    test::AssertCapture asserts;
    bool kill = false;
    const float nan = std::nanf("");
    // Comparisons with NaN are false, so a limit written as "too far" would let it through. The
    // square of 3e38 overflows to infinity, which must count as outside as well.
    for (const Math::Vector3f& start : {Math::Vector3f(nan, 0, 0), Math::Vector3f(0, 3e38f, 0)})
    {
        auto d = Motion();
        d->SetPosition(start);
        d->SetVelocity(Math::Vector3f(0, -10, 0));
        EXPECT_TRUE(d->Step(*particle, 0.1f, kill));
    }
    // A gale refuses every step: the particle keeps the velocity it had, step after step.
    WriteFx("gale",
            Weather(k_Calm + VectorCurve("Wind", Math::Vector3f(30000, 0, 0), Math::Vector3f(30000, 0, 0))));
    FXManager::Object* blown = Particle(Start("gale"));
    ASSERT_NE(blown, nullptr);
    auto d = Motion();
    d->SetVelocity(Math::Vector3f(0, -190, 0));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(d->Step(*blown, 0.1f, kill)) << i;
    // The wind would add 30000 * 0.1 = 3000, far over the limit of 200. A refused step must drop
    // that gain too, or the stored velocity would grow with each attempt.
    EXPECT_EQ(d->GetVelocity(), Math::Vector3f(0, -190, 0));
    // A direction too long for its square to be a float still emits along it.
    WriteFx("sideways", Weather(Curve("Emitter_Rate", 100.0f, 100.0f) +
                                VectorCurve("Emitter_Direction", Math::Vector3f(3e38f, 0, 0),
                                            Math::Vector3f(3e38f, 0, 0))));
    const FXHandle sideways = Start("sideways");
    M().Update(0.1f);
    const std::vector<FXHandle> drops = Children(sideways);
    ASSERT_FALSE(drops.empty());
    Math::Matrix43f along;
    ASSERT_TRUE(M().GetTransform(drops[0], &along));
    // Normalizing by the plain squared length would divide by infinity and lose the direction. Row
    // 1 of the drop's transform shows that it survived.
    EXPECT_GT(along.row[1].x, 0.99f);
    EXPECT_EQ(asserts.Count(), 0u);
}

namespace
{
// The weather motion model, counting the velocities an emitter primes it with; its copies count too.
class CountingWeather : public FXWeatherDynamics
{
public:
    CountingWeather(const FXWeatherDynamics& from, int* primed) : FXWeatherDynamics(from), m_primed(primed) {}
    // Without this override a clone would be a plain weather model, and velocities set on the
    // copies would go uncounted.
    Dynamics* Clone() const override { return new CountingWeather(*this, m_primed); }
    void SetVelocity(const Math::Vector3f& v) override
    {
        ++*m_primed;
        FXWeatherDynamics::SetVelocity(v);
    }

private:
    // Points at the test's own counter and is shared by all copies, not owned by them.
    int* m_primed;
};
} // namespace

TEST_F(FXWeatherTest, AtTheObjectLimitEmissionStopsForTheFrameAtItsFirstRefusal)
{
    int primed = 0;
    const std::unique_ptr<FXWeatherDynamics> prototype(FXWeatherDynamics::MakePrototype());
    M().SetDynamics(new CountingWeather(*prototype, &primed), FXManager::Dynamics::BH_WEATHER_DYNAMICS);
    // This asks for about 100 drops per 0.1 s frame, far more than the limit admits.
    WriteFx("storm", Weather(Curve("Emitter_Rate", 1000.0f, 1000.0f)));
    // The emitter takes one of the eleven places, which leaves ten for drops.
    M().SetMaxObjects(11);
    FXHandle h = Start("storm");
    test::DebugOutputCapture output;
    // Each frame primes the emission direction once, then one particle per attempt.
    struct Frame
    {
        // A particle's velocity is set even for the attempt that is then refused, so the refusal
        // counts too: 1 + 10 + 1 = 12 in the first frame. Trying all the drops due would give
        // about 101.
        int primed;
        size_t children;
    } frames[] = {
        {1 + 11, 10u}, // ten made, the eleventh refused
        {1 + 1, 10u},  // at the limit: one refusal ends the pass
        {1 + 1, 10u},
    };
    for (const Frame& f : frames)
    {
        primed = 0;
        M().Update(0.1f);
        EXPECT_EQ(primed, f.primed);
        EXPECT_EQ(Children(h).size(), f.children);
    }
}
