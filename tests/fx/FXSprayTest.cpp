/*
 * Checks spray effects, which make other effects as their particles. Each test writes a spray
 * type, starts it, steps the manager by fixed times and then looks at the number and places of the
 * children or at the emitter's time and remainder. Expected counts come from the emission rate
 * integrated over the step, with the fraction carried into the next one. The later tests set the
 * manager's object limit and check how an emitter behaves when creations are refused.
 */
#include "fx/FXSpray.h"
#include "FXKindFixture.h"
#include "fx/FXDynamics.h"
#include "support/TestSupport.h"

#include <cmath>

using fxtest::Fx;
using fxtest::KindFixture;
using fxtest::Prop;

namespace
{
// Thirty seconds is longer than any test here steps, so particles do not run out by themselves and
// the number of children equals the number made.
const std::string k_Spark = Fx("STYLE_LIGHT", Prop("Duration", "VARTYPE_FLOAT", "30"));
std::string Spray(const std::string& extra)
{
    return Fx("STYLE_SPRAY", Prop("Particle_Fx", "VARTYPE_STRING", "'spark'") + extra);
}
// Particles that stay where they are made.
const std::string k_Still = Prop("Particle_Speed", "VARTYPE_ARRAY_TIMEFLOAT", "{0, 0, 1, 0}");
} // namespace

class FXSprayTest : public KindFixture
{
protected:
    void SetUp() override
    {
        KindFixture::SetUp();
        WriteFx("spark", k_Spark);
    }
};

TEST_F(FXSprayTest, DefaultRateEmitsAlongItsTimelineAndFinishes)
{
    WriteFx("jet", Spray(""));
    FXHandle h = Start("jet");
    ASSERT_NE(h, FXManager::InvalidHandle);
    M().Update(0.1f);
    EXPECT_EQ(Children(h).size(), 4u);
    // The rate falls from 50 to 0 over 5 seconds, so it averages 49.5 over the first 0.1 seconds.
    // That gives 4.95: four particles are made and 0.95 is carried over. The next step adds 4.85,
    // which makes 5.8 and five more particles, nine in all.
    EXPECT_NEAR(As<FXSpray::Obj>(h)->GetRemainder(), 0.95f, 1e-4f);
    M().Update(0.1f);
    EXPECT_EQ(Children(h).size(), 9u);
    size_t counts[5] = {};
    for (int second = 0; second < 5; ++second)
    {
        for (int i = 0; i < 10; ++i)
            if (second || i > 1)
                M().Update(0.1f);
        counts[second] = Children(h).size();
    }
    // 50 per second falling to 0: 45, 80, 105, 120 and 125 by the end of each second.
    EXPECT_NEAR(double(counts[0]), 45.0, 1.0);
    EXPECT_NEAR(double(counts[1]), 80.0, 1.0);
    EXPECT_NEAR(double(counts[3]), 120.0, 1.0);
    EXPECT_NEAR(double(counts[4]), 125.0, 1.0);
    EXPECT_TRUE(M().GetObject(h)->IsVisible());
    // The emitter has finished; it stays until its particles are gone.
    M().Kill(h);
    for (int i = 0; i < 3; ++i)
        M().Update(0.0f);
    EXPECT_TRUE(M().IsDead(h));
    EXPECT_EQ(M().GetObjectCount(), 0u);
}

TEST_F(FXSprayTest, AMovedEmitterSpreadsItsParticlesAlongItsPath)
{
    WriteFx("trail", Spray(k_Still + Prop("Emitter_Rate", "VARTYPE_ARRAY_TIMEFLOAT", "{0, 50, 1, 50}")));
    FXHandle h = Start("trail");
    // This first update matters: without a last position the emitter would have no path to spread
    // the next particles along.
    M().Update(0.02f); // one particle at the origin; the emitter's last position is set
    ASSERT_EQ(Children(h).size(), 1u);
    Math::Matrix43f m = Math::Matrix43f::Identity();
    m.row[3] = Math::Vector3f(10.0f, 0.0f, 0.0f);
    M().SetTransform(h, m);
    M().Update(0.1f); // five particles from where it was to where it is
    std::vector<FXHandle> made = Children(h);
    ASSERT_EQ(made.size(), 6u);
    for (size_t i = 1; i < made.size(); ++i)
    {
        const Math::Vector3f p = Where(made[i]);
        // 0.1 seconds at 50 per second make five particles, spaced evenly over the 10 units moved:
        // x = 0, 2, 4, 6 and 8. Index 0 is the particle from the first update.
        EXPECT_NEAR(p.x, 2.0f * float(i - 1), 1e-4f) << i;
        EXPECT_EQ(p.y, 0.0f);
    }
}

TEST_F(FXSprayTest, VolumeSegmentPlacesParticlesOnIt)
{
    for (const char* surface : {"0", "1"})
    {
        // The volume is 2 wide in x and has no extent in y and z, so particles must lie within 1
        // of the emitter on a line. Filling the volume and using only its surface must both cope
        // with the missing thickness.
        WriteFx("bar", Spray(k_Still +
                             Prop("Emitter_Volume", "VARTYPE_ARRAY_TIMEVECTOR3",
                                  "{ entry_00 = {0, 2, 0, 0}, entry_01 = {1, 2, 0, 0} }") +
                             Prop("Emitter_Surface", "VARTYPE_BOOL", surface)));
        FXHandle h = Start("bar");
        Math::Matrix43f m = Math::Matrix43f::Identity();
        m.row[3] = Math::Vector3f(0.0f, 5.0f, 0.0f);
        M().SetTransform(h, m);
        M().Update(0.5f);
        std::vector<FXHandle> made = Children(h);
        ASSERT_GT(made.size(), 10u);
        for (const FXHandle& c : made)
        {
            const Math::Vector3f p = Where(c);
            EXPECT_LE(std::fabs(p.x), 1.0f) << surface;
            EXPECT_EQ(p.y, 5.0f);
            EXPECT_EQ(p.z, 0.0f);
        }
        M().Kill(h);
        M().Update(0.0f);
        M().Update(0.0f);
    }
}

TEST_F(FXSprayTest, WorldUpDirectionIgnoresTheEmitterAndSpeedIsClamped)
{
    WriteFx("up", Spray(Prop("Emitter_Direction", "VARTYPE_INT", "1") +
                        Prop("Emitter_Deviation", "VARTYPE_ARRAY_TIMEFLOAT", "{0, 0, 1, 0}") +
                        Prop("Particle_Speed", "VARTYPE_ARRAY_TIMEFLOAT", "{0, 1000, 1, 1000}")));
    FXHandle h = Start("up");
    // Turns the emitter by one radian. A direction taken from the emitter would tilt the
    // particles, whereas the world's up leaves their second row at (0, 1, 0).
    M().SetTransform(h, Math::Matrix43f::MakeRotationX(1.0f));
    M().Update(0.1f);
    std::vector<FXHandle> made = Children(h);
    ASSERT_FALSE(made.empty());
    Math::Matrix43f placed;
    ASSERT_TRUE(M().GetTransform(made[0], &placed));
    EXPECT_NEAR(placed.row[1].x, 0.0f, 1e-5f);
    EXPECT_NEAR(placed.row[1].y, 1.0f, 1e-5f);
    EXPECT_NEAR(placed.row[1].z, 0.0f, 1e-5f);
    const Math::Vector3f start = Where(made[0]);
    M().Update(0.01f); // forward motion at the clamped 600 units a second
    const float risen = Where(made[0]).y - start.y;
    EXPECT_GT(risen, 0.0f);
    // At 600 a particle rises 6 units in 0.01 seconds, and the bound of 6.6 leaves room for
    // rounding. The unclamped speed of 1000 would give 10.
    EXPECT_LE(risen, 600.0f * 0.011f);
}

TEST_F(FXSprayTest, TheSharedMotionModelIsLeftAsItWas)
{
    auto* shared = dynamic_cast<FXDynamicsNewton*>(M().GetDynamics(1));
    ASSERT_NE(shared, nullptr);
    const float gravity = shared->GetGravityScale();
    // The gravity of 3 and each particle's position and velocity have to go into a copy of the
    // model in slot 1. Written into the slot itself, they would affect every other effect that
    // uses it.
    WriteFx("heavy", Spray(Prop("Particle_Dynamics", "VARTYPE_INT", "1") +
                           Prop("Particle_Gravity", "VARTYPE_FLOAT", "3")));
    FXHandle h = Start("heavy");
    M().Update(0.1f);
    ASSERT_FALSE(Children(h).empty());
    EXPECT_EQ(shared->GetGravityScale(), gravity);
    EXPECT_EQ(shared->GetVelocity().LengthSquared(), 0.0f);
    EXPECT_EQ(shared->GetPosition().LengthSquared(), 0.0f);
}

TEST_F(FXSprayTest, ZeroDurationIsOverAtOnceWithoutNaN)
{
    for (const char* loop : {"0", "1"})
    {
        WriteFx("blink", Spray(Prop("Emitter_Duration", "VARTYPE_FLOAT", "0") +
                               Prop("Emitter_Loop", "VARTYPE_BOOL", loop)));
        FXHandle h = Start("blink");
        auto* s = As<FXSpray::Obj>(h);
        ASSERT_NE(s, nullptr) << loop;
        // With no duration there is no age to compute by division, so the spray counts as finished
        // on its first update. That holds for the looping one as well, which would otherwise wrap
        // without end.
        EXPECT_TRUE(s->Update(0.1f)) << loop;
        EXPECT_EQ(s->GetRemainder(), 0.0f); // the age interval [1, 1] averages to nothing
        EXPECT_EQ(Children(h).size(), 0u);
        M().Update(0.1f);
        EXPECT_TRUE(M().IsDead(h)) << loop;
    }
}

TEST_F(FXSprayTest, StoppedSprayEndsAndALoopCrossingItsEndEmitsNothing)
{
    WriteFx("loop", Spray(Prop("Emitter_Loop", "VARTYPE_BOOL", "1") +
                          Prop("Emitter_Duration", "VARTYPE_FLOAT", "1")));
    FXHandle h = Start("loop");
    M().Update(0.9f);
    auto* s = As<FXSpray::Obj>(h);
    const size_t before = Children(h).size();
    const float remainder = s->GetRemainder();
    // 0.9 + 0.2 = 1.1 crosses the end at 1 and wraps to 0.1. An update that wraps makes no
    // particles and leaves the remainder untouched.
    M().Update(0.2f);
    EXPECT_EQ(Children(h).size(), before);
    EXPECT_EQ(s->GetRemainder(), remainder);
    EXPECT_NEAR(s->GetTime(), 0.1f, 1e-5f);
    EXPECT_EQ(M().FindType("loop")->GetDuration(), 3.4028235e38f);
    M().Stop(h);
    M().Update(0.5f);
    EXPECT_EQ(Children(h).size(), before);
}

TEST_F(FXSprayTest, WithoutAParticleTypeNothingIsMadeButTheEmitterEnds)
{
    WriteFx("empty", Fx("STYLE_SPRAY", Prop("Emitter_Duration", "VARTYPE_FLOAT", "1")));
    FXHandle h = Start("empty");
    M().Update(0.6f);
    EXPECT_TRUE(Children(h).empty());
    // Brings the emitter to 1.2 seconds, past its duration of 1. It ends on time even though it
    // had nothing to emit.
    M().Update(0.6f);
    M().Update(0.0f);
    EXPECT_TRUE(M().IsDead(h));
}

TEST_F(FXSprayTest, ATinyLoopWrapsWithinEveryUpdate)
{
    WriteFx("flicker", Spray(Prop("Emitter_Duration", "VARTYPE_FLOAT", "1e-9") +
                             Prop("Emitter_Loop", "VARTYPE_BOOL", "1")));
    FXHandle h = Start("flicker");
    for (int i = 0; i < 3; ++i)
        M().Update(0.2f);
    auto* s = As<FXSpray::Obj>(h);
    ASSERT_NE(s, nullptr);
    EXPECT_GE(s->GetTime(), 0.0f);
    // Each update spans about 200 million loops. Subtracting the duration step by step would not
    // work, because 1e-9 is too small to change a float near 0.2.
    EXPECT_LT(s->GetTime(), 1e-9f);
}

TEST_F(FXSprayTest, PastTheObjectLimitCreationsAreRefusedOnceAFrameAndTheEmitterRunsOn)
{
    // Sprays whose particles are sprays: every particle emits at once, within the same frame.
    WriteFx("burst",
            Fx("STYLE_SPRAY", Prop("Particle_Fx", "VARTYPE_STRING", "'spark'") +
                                  Prop("Emitter_Rate", "VARTYPE_ARRAY_TIMEFLOAT", "{0, 1000, 1, 1000}")));
    WriteFx("cascade",
            Fx("STYLE_SPRAY", Prop("Particle_Fx", "VARTYPE_STRING", "'burst'") +
                                  Prop("Emitter_Duration", "VARTYPE_FLOAT", "1") +
                                  Prop("Emitter_Rate", "VARTYPE_ARRAY_TIMEFLOAT", "{0, 1000, 1, 1000}")));
    EXPECT_EQ(M().GetMaxObjects(), FXManager::k_DefaultMaxObjects);
    // The demand is far higher: 0.1 seconds at 1000 per second ask for 100 bursts, each of which
    // emits sparks of its own.
    M().SetMaxObjects(300);
    FXHandle h = Start("cascade");
    test::DebugOutputCapture output;
    M().Update(0.1f);
    EXPECT_EQ(M().GetObjectCount(), 300u);
    auto warnings = [&output]()
    {
        size_t n = 0;
        // Adds 1 for each line that contains the text. Many creations fail in a frame, but only
        // one line may report it.
        for (const std::string& line : output.Lines())
            n += line.find("the limit is reached") != std::string::npos;
        return n;
    };
    EXPECT_EQ(warnings(), 1u);
    M().Update(0.1f);
    EXPECT_EQ(warnings(), 2u);
    // The refused children leave their parent running to its end.
    auto* s = As<FXSpray::Obj>(h);
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->GetTime(), 0.2f, 1e-5f);
    M().Update(1.0f);
    ASSERT_EQ(M().GetObject(h), s); // finished, kept until its particles are gone
    EXPECT_GE(s->GetTime(), 1.0f);
}

namespace
{
// A motion model that counts the particles an emitter primes it for; its copies count too.
class CountingDynamics : public FXManager::Dynamics
{
public:
    explicit CountingDynamics(int* primed) : m_primed(primed) {}
    // The copy gets the same pointer, so the counter must outlive every copy made from this model.
    Dynamics* Clone() const override { return new CountingDynamics(m_primed); }
    void SetPosition(const Math::Vector3f&) override {}
    // Relies on the emitter setting one velocity for each particle it attempts, before creation
    // can be refused. Refused particles are therefore counted too.
    void SetVelocity(const Math::Vector3f&) override { ++*m_primed; }
    void SetDrag(float) override {}
    bool Step(FXManager::Object&, float, bool&) override { return false; }

private:
    int* m_primed;
};
} // namespace

TEST_F(FXSprayTest, AtTheObjectLimitAnEmitterStopsEmittingForTheFrameAtItsFirstRefusal)
{
    int primed = 0;
    M().SetDynamics(new CountingDynamics(&primed), 2);
    WriteFx("counted", Spray(Prop("Particle_Dynamics", "VARTYPE_INT", "2") +
                             Prop("Emitter_Rate", "VARTYPE_ARRAY_TIMEFLOAT", "{0, 1000, 1, 1000}")));
    // The emitter counts as an object itself, which leaves room for ten particles.
    M().SetMaxObjects(11);
    FXHandle h = Start("counted");
    test::DebugOutputCapture output;
    struct Frame
    {
        int attempts; // particles primed in the frame
        size_t children;
    } frames[] = {
        {11, 10u}, // ten made, the eleventh refused
        {1, 10u},  // at the limit: one refusal ends the pass
        {1, 10u},
    };
    for (const Frame& f : frames)
    {
        primed = 0;
        // Each update is due 100 particles. An emitter that kept trying after a refusal would
        // prime all of them in every frame.
        M().Update(0.1f);
        EXPECT_EQ(primed, f.attempts);
        EXPECT_EQ(Children(h).size(), f.children);
    }
    // Under the limit again, the emitter carries on from where it stands.
    M().SetMaxObjects(FXManager::k_DefaultMaxObjects);
    primed = 0;
    M().Update(0.1f);
    // Exactly one frame's worth, 0.1 seconds at 1000 per second. Particles refused in earlier
    // frames are not made up for, so the total is 10 + 100.
    EXPECT_EQ(primed, 100);
    EXPECT_EQ(Children(h).size(), 110u);
}
