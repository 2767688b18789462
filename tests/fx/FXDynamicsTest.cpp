/*
 * Steps particle dynamics by hand and checks motion, collision, limits and the signals that end a
 * particle. The manager holds one prototype per mode; a test clones it, sets position and
 * velocity, then calls Step with a particle and a time. Step returns true when the particle has to
 * stop, while the kill flag is a separate output. One test instead lets the manager do the
 * stepping during Update.
 */
#include "fx/FXDynamics.h"
#include "FXTestFixture.h"
#include "support/TestSupport.h"

#include <cmath>
#include <memory>

using fxtest::Fixture;

class FXDynamicsTest : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        WriteFx("particle", "fx = { style = 'STYLE_RING', properties = { } }");
        // The effect just gives Step an object to work on; its own style plays no part in the
        // checks.
        M().Create(m_handle, "particle", nullptr, 0);
    }
    FXManager::Object& Particle() { return *M().GetObject(m_handle); }
    // The caller owns the clone and has to delete it, which the tests do through unique_ptr. The
    // cast is unchecked, so the mode has to be one whose prototype derives from FXDynamicsNewton.
    FXDynamicsNewton* Newton(u32 mode)
    {
        return static_cast<FXDynamicsNewton*>(M().GetDynamics(mode)->Clone());
    }
    FXHandle m_handle;
};

TEST(FXDragFactor, ScalesOverATenthOfASecond)
{
    // Drag is the share of speed that is kept, reached in a straight line over 0.1 seconds and
    // then held. For 0.5 at 0.05 seconds, half the loss applies: 1 - 0.5 * 0.5 = 0.75.
    struct Row
    {
        float drag, seconds, factor;
    } rows[] = {
        {0.5f, 0.05f, 0.75f}, {0.5f, 0.1f, 0.5f}, {0.5f, 1.0f, 0.5f}, {0.0f, 0.2f, 0.0f}, {1.0f, 5.0f, 1.0f}};
    for (const Row& r : rows)
        EXPECT_FLOAT_EQ(FXDragFactor(r.drag, r.seconds), r.factor) << r.drag << " " << r.seconds;
}

TEST_F(FXDynamicsTest, PrototypesExistForEveryModeButNineAndTwelve)
{
    // Compares both ways: modes 9 and 12 must have no prototype, and the others up to 13 must have
    // one.
    for (u32 mode = 0; mode <= 13; ++mode)
        EXPECT_EQ(M().GetDynamics(mode) == nullptr, mode == 9 || mode == 12) << mode;
    EXPECT_EQ(std::unique_ptr<FXDynamicsNewton>(Newton(2))->GetCollision(),
              u32(FXDynamicsNewton::COLLIDE_BOUNCE));
}

TEST_F(FXDynamicsTest, BouncingParticleKeepsEightyPercentAndEndsAboveTheGround)
{
    std::unique_ptr<FXDynamicsNewton> d(Newton(2));
    d->SetPosition(Math::Vector3f(0, 10, 0));
    bool kill = false;
    float lastSpeed = 0;
    bool bounced = false;
    // The cap of 40 steps, 2 seconds in all, keeps the loop from running on if the particle never
    // bounces.
    for (int i = 0; i < 40 && !bounced; ++i)
    {
        const Math::Vector3f before = d->GetVelocity();
        EXPECT_FALSE(d->Step(Particle(), 0.05f, kill));
        // The speed on impact: the velocity before the step plus the gravity gained in it. The
        // bounce takes its share from this and not from the speed at the start of the step.
        lastSpeed = (before + FXDynamicsNewton::GetGravity() * 0.05f).Length();
        bounced = d->GetVelocity().y > 0.0f;
    }
    ASSERT_TRUE(bounced);
    // The default bounce drag of 0.2 leaves 1 - 0.2 = 0.8 of the speed.
    EXPECT_NEAR(d->GetVelocity().Length(), lastSpeed * 0.8f, 1e-3f);
    EXPECT_GT(d->GetPosition().y, 0.0f);
    EXPECT_FALSE(kill);
}

TEST_F(FXDynamicsTest, StickingStopsOnThePlaneAndDyingStopsTheParticle)
{
    std::unique_ptr<FXDynamicsNewton> stick(Newton(3));
    stick->SetPosition(Math::Vector3f(0, 1, 0));
    stick->SetVelocity(Math::Vector3f(0, -100, 0));
    bool kill = false;
    // At 100 units a second the step covers 5 units from a height of 1, so it crosses the ground.
    // Sticking returns false: the particle lies still but lives on.
    EXPECT_FALSE(stick->Step(Particle(), 0.05f, kill));
    EXPECT_EQ(stick->GetVelocity(), Math::Vector3f(0, 0, 0));
    EXPECT_NEAR(stick->GetPosition().y, 0.1f, 1e-4f); // backed off by the particle's radius

    std::unique_ptr<FXDynamicsNewton> die(Newton(1));
    die->SetPosition(Math::Vector3f(0, 1, 0));
    die->SetVelocity(Math::Vector3f(0, -100, 0));
    EXPECT_TRUE(die->Step(Particle(), 0.05f, kill));
    // A particle that dies on impact stays where the step began and isn't moved to the plane.
    EXPECT_EQ(die->GetPosition(), Math::Vector3f(0, 1, 0));
}

TEST_F(FXDynamicsTest, SpeedAndBoundsLimitsStopTheParticle)
{
    test::DebugOutputCapture output;
    std::unique_ptr<FXDynamicsNewton> fast(Newton(0));
    fast->SetVelocity(Math::Vector3f(0, 0, 700));
    bool kill = false;
    EXPECT_TRUE(fast->Step(Particle(), 0.01f, kill));
    // The speed is cut from 700 to the limit of 600, yet the position stays put because the step
    // ends before any movement.
    EXPECT_FLOAT_EQ(fast->GetVelocity().Length(), 600.0f);
    EXPECT_EQ(fast->GetPosition(), Math::Vector3f(0, 0, 0));
    EXPECT_TRUE(output.Contains("FxDynamics: Particle 'particle' over the speed limit. no parent fx"));

    std::unique_ptr<FXDynamicsNewton> far(Newton(0));
    far->SetPosition(Math::Vector3f(1999, 0, 0));
    far->SetVelocity(Math::Vector3f(100, 0, 0));
    // The start is inside the bounds, but 1999 + 100 * 0.1 = 2009 is outside, so the move is
    // dropped.
    EXPECT_TRUE(far->Step(Particle(), 0.1f, kill));
    EXPECT_EQ(far->GetPosition(), Math::Vector3f(1999, 0, 0));
    EXPECT_TRUE(output.Contains("outside of bounds"));
}

TEST_F(FXDynamicsTest, ATetheredParticleStopsOnItsSphereAndIsKilled)
{
    std::unique_ptr<FXManager::Dynamics> d(M().GetDynamics(11)->Clone());
    auto* tether = static_cast<FXDynamicsNewtonLength*>(d.get());
    tether->SetOrigin(Math::Vector3f(0, 5, 0));
    tether->SetLength(2.0f);
    // Already 4.9 units from an origin that allows 2, so the step pulls it back to the sphere at x
    // = 2. The return value and the kill flag are both set here.
    tether->SetPosition(Math::Vector3f(4.9f, 5, 0));
    tether->SetVelocity(Math::Vector3f(1, 0, 0));
    bool kill = false;
    EXPECT_TRUE(tether->Step(Particle(), 0.1f, kill));
    EXPECT_TRUE(kill);
    EXPECT_NEAR(tether->GetPosition().x, 2.0f, 1e-5f);
}

TEST_F(FXDynamicsTest, SettersOutsideTheirRangeBreakAndKeepTheField)
{
    test::AssertCapture asserts;
    std::unique_ptr<FXDynamicsNewton> d(Newton(2));
    // Each of the three values lies outside its setter's range. The setter raises one assertion
    // and leaves the clone's starting value in place.
    d->SetGravityScale(6.0f);
    d->SetCollision(4);
    d->SetDragBounce(1.5f);
    EXPECT_EQ(d->GetGravityScale(), 1.0f);
    EXPECT_EQ(d->GetCollision(), 1u);
    EXPECT_EQ(d->GetDragBounce(), 0.2f);
    EXPECT_EQ(asserts.Count(), 3u);
}

TEST_F(FXDynamicsTest, ParticlesCreatedWithDynamicsAreSteppedByTheManager)
{
    FXHandle child;
    FXDynamicsNewton* proto = static_cast<FXDynamicsNewton*>(M().GetDynamics(2));
    // Written to the manager's prototype itself and not to a clone, so both fields are set in full
    // before the prototype is passed on.
    proto->SetPosition(Math::Vector3f(0, 10, 0));
    proto->SetVelocity(Math::Vector3f(0, 0, 0));
    M().CreateChild(child, M().FindType("particle"), proto, m_handle, 0.0f);
    M().Update(0.1f);
    Math::Matrix43f m;
    ASSERT_TRUE(M().GetTransform(child, &m));
    // The child has fallen, but by less than one unit, so Update stepped it with gravity from the
    // given start.
    EXPECT_LT(m.GetTranslation().y, 10.0f);
    EXPECT_GT(m.GetTranslation().y, 9.0f);
}

TEST_F(FXDynamicsTest, GravwellCapsItsStepAndPlanarParticlesLieStill)
{
    std::unique_ptr<FXManager::Dynamics> well(M().GetDynamics(10)->Clone());
    well->SetVelocity(Math::Vector3f(1, 0, 0));
    well->SetDrag(1.0f);
    bool kill = false;
    EXPECT_FALSE(well->Step(Particle(), 0.5f, kill));
    // The half-second step is cut to an eighth: 1 * 0.125. A drag of 1 keeps the full speed, so
    // the cap alone explains the distance.
    EXPECT_NEAR(static_cast<FXDynamicsGravwell*>(well.get())->GetPosition().x, 0.125f, 1e-6f);

    std::unique_ptr<FXManager::Dynamics> water(M().GetDynamics(5)->Clone());
    water->SetPosition(Math::Vector3f(3, 7, 1));
    water->SetVelocity(Math::Vector3f(5, 5, 5));
    EXPECT_FALSE(water->Step(Particle(), 1.0f, kill));
    // The height of 7 is dropped to 0 while x and z are kept, and the velocity is cleared, so the
    // particle doesn't drift over the whole second.
    EXPECT_EQ(Particle().GetTransform().GetTranslation(), Math::Vector3f(3, 0, 1));
    EXPECT_EQ(static_cast<FXDynamicsPlanar*>(water.get())->GetVelocity(), Math::Vector3f(0, 0, 0));
}

TEST_F(FXDynamicsTest, LocalParticlesFollowTheirSourceAndEndWithIt)
{
    M().SetTransform(m_handle, Math::Matrix43f::MakeTranslation(Math::Vector3f(10, 0, 0)));
    std::unique_ptr<FXManager::Dynamics> local(M().GetDynamics(6)->Clone());
    local->SetPosition(Math::Vector3f(12, 0, 0)); // 2 units from the source, in world space
    local->SetVelocity(Math::Vector3f(0, 1, 0));
    local->SetDrag(1.0f);
    FXHandle particle;
    // Created without dynamics, so the manager doesn't move it and the steps below are the test's
    // own. Its parent, m_handle, is the source that it follows.
    M().CreateChild(particle, M().FindType("particle"), nullptr, m_handle, 0.0f);
    FXManager::Object& p = *M().GetObject(particle);
    bool kill = false;
    EXPECT_FALSE(local->Step(p, 1.0f, kill));
    EXPECT_EQ(p.GetTransform().GetTranslation(), Math::Vector3f(12, 1, 0));
    M().SetTransform(m_handle, Math::Matrix43f::MakeTranslation(Math::Vector3f(0, 0, 5)));
    EXPECT_FALSE(local->Step(p, 1.0f, kill));
    // The offset from the source has grown to (2, 2, 0) after two seconds at 1 unit a second.
    // Added to the new source position (0, 0, 5), it gives (2, 2, 5).
    EXPECT_EQ(p.GetTransform().GetTranslation(), Math::Vector3f(2, 2, 5));
    M().Kill(m_handle);
    M().Update(0.0f);
    M().Update(0.0f);
    // A source that is gone ends the particle.
    WriteFx("lonely", "fx = { style = 'STYLE_RING', properties = { } }");
    FXHandle lonely;
    M().Create(lonely, "lonely", nullptr, 0);
    std::unique_ptr<FXManager::Dynamics> orphan(M().GetDynamics(6)->Clone());
    // This particle was not created as a child, so Step finds no source to follow and returns
    // true.
    EXPECT_TRUE(orphan->Step(*M().GetObject(lonely), 0.1f, kill));
}

TEST_F(FXDynamicsTest, NoStartAndNoReboundReachTheCollisionAssertions)
{
    test::AssertCapture asserts;
    test::DebugOutputCapture output;
    bool kill = false;
    // Emitted beyond the bounds and heading back in: stopped where it is.
    const float nan = std::nanf("");
    // From 2100 the step would end at 2100 - 600 * 0.2 = 1980, back inside, so the start itself
    // has to be tested. NaN fails every ordered comparison, so a plain "greater than the limit"
    // test would let it through.
    for (const Math::Vector3f& start : {Math::Vector3f(2100, 0, 0), Math::Vector3f(nan, 0, 0)})
    {
        std::unique_ptr<FXDynamicsNewton> inward(Newton(0));
        inward->SetPosition(start);
        inward->SetVelocity(Math::Vector3f(-600, 0, 0));
        EXPECT_TRUE(inward->Step(Particle(), 0.2f, kill));
        EXPECT_EQ(inward->GetVelocity(), Math::Vector3f(-600, 0, 0));
    }
    EXPECT_TRUE(output.Contains("outside of bounds"));
    // Backed off by a large radius, a bounce would rebound past the bounds: it stops where it was.
    Particle().SetRadius1(1900.0f);
    std::unique_ptr<FXDynamicsNewton> bounce(Newton(2));
    // Without gravity the speed stays at 599, just under the limit of 600, so the speed check
    // doesn't end the step first.
    bounce->SetGravityScale(0.0f);
    bounce->SetPosition(Math::Vector3f(0, 1900, 0));
    bounce->SetVelocity(Math::Vector3f(0, -599, 0));
    // 599 * 3.5 is about 2097 units, enough to reach the ground from 1900 and start the rebound.
    EXPECT_TRUE(bounce->Step(Particle(), 3.5f, kill));
    EXPECT_EQ(bounce->GetPosition(), Math::Vector3f(0, 1900, 0));
    // The particles above end through Step's return value, without setting off an assertion on the
    // way.
    EXPECT_EQ(asserts.Count(), 0u);
}
