/*
 * Checks how lights are handed out to receivers and sent to the device. Lights and receivers are
 * registered and changed through handles, Update builds the light list of each visible receiver,
 * and Activate puts one receiver's list into the device's light slots. Changes to priority,
 * enabling, removal and visibility reach the lists at the next Update, while attenuation,
 * luminance and the shadow flag are read back at once. The final test creates and destroys the
 * manager itself and therefore does without the scene fixture.
 */
#include "anim/LightManager.h"

#include "scene/SceneTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using Math::Vector3f;
using ra::LightManager;

namespace
{
class LightManagerTest : public test::SceneTest
{
protected:
    // Copies the list in its own order, because the tests compare the ranking as well as the
    // members.
    std::vector<u32> LightsOf(u32 receiver) const
    {
        std::vector<u32> out;
        for (u32 i = 0; i < Lights().GetReceiverLightCount(receiver); ++i)
            out.push_back(Lights().GetReceiverLight(receiver, i));
        return out;
    }
    // The visible flag is set here because Update gives an invisible receiver no lights, and a
    // test that forgot it would see empty lists.
    u32 VisibleReceiver(const Vector3f& position, float radius, const char* owner = "r")
    {
        const u32 r = Lights().AddReceiver(position, radius, owner);
        Lights().SetReceiverVisible(r, true);
        return r;
    }
};

// Worked by hand: max 3 lights. L3 (priority 5) at x=3 range 1; L0 at 0 range 5; L1 at 10 range 3;
// L2 directional. R0 at x=2 radius 1: L3 (1 < 2), L0 (2 < 6), not L1 (8 >= 4), L2. R1 at x=12
// radius 0.5: only L1 (2 < 3.5) and L2. R2 at x=100: L2 only.
TEST_F(LightManagerTest, ReceiversGetTheLightsInReachBestPriorityFirst)
{
    Lights().SetMaxLightsPerReceiver(3);
    const u32 l0 = Lights().AddLight(test::PointLight({0, 0, 0}, 5), "a");
    const u32 l1 = Lights().AddLight(test::PointLight({10, 0, 0}, 3), "b");
    const u32 l2 = Lights().AddLight(test::DirectionalLight({0, -1, 0}), "c");
    const u32 l3 = Lights().AddLight(test::PointLight({3, 0, 0}, 1), "d");
    // This puts the last light added ahead of the others, which share the default priority and so
    // rank by handle.
    Lights().SetLightPriority(l3, 5.0f);
    const u32 r0 = VisibleReceiver({2, 0, 0}, 1);
    const u32 r1 = VisibleReceiver({12, 0, 0}, 0.5f);
    const u32 r2 = VisibleReceiver({100, 0, 0}, 1);

    Lights().Update(0.1f, test::WideFrustum());

    EXPECT_EQ(LightsOf(r0), (std::vector<u32>{l3, l0, l2}));
    EXPECT_EQ(LightsOf(r1), (std::vector<u32>{l1, l2}));
    EXPECT_EQ(LightsOf(r2), (std::vector<u32>{l2}));

    // Forgets earlier calls so that the count below covers this one activation.
    m_device->ClearCalls();
    Lights().Activate(r0);
    EXPECT_EQ(m_device->CountCalls("SetLight("), 3u);
    // One bit per lit slot: three lights fill slots 0 to 2, which gives binary 111. The slots
    // follow the list, so slot 0 holds the light at x = 3.
    EXPECT_EQ(sp::Interface::GetLightMask(), 0x7u);
    EXPECT_EQ(m_device->GetLight(0).position.x, 3.0f);
    EXPECT_EQ(m_device->GetLight(1).position.x, 0.0f);
    EXPECT_EQ(m_device->GetLight(2).type, u32(sp::LT_Directional));
    // This receiver has one light, so the two slots left over from the previous activation must go
    // dark or it would be lit by lights out of its reach.
    Lights().Activate(r2);
    EXPECT_EQ(sp::Interface::GetLightMask(), 0x1u);
}

// Visibility and enabling are separate: the frustum test still counts a disabled light as visible,
// but it enters no list. Once enabled again it returns ahead of the other at the next Update, as
// its handle is smaller.
TEST_F(LightManagerTest, ADisabledLightStaysVisibleButLightsNoReceiver)
{
    const u32 off = Lights().AddLight(test::PointLight({0, 0, 0}, 10), "off");
    const u32 on = Lights().AddLight(test::PointLight({0, 0, 0}, 10), "on");
    Lights().SetLightEnabled(off, false);
    const u32 r = VisibleReceiver({0, 0, 0}, 1);
    Lights().Update(0, test::WideFrustum());
    EXPECT_TRUE(Lights().IsLightVisible(off));
    EXPECT_FALSE(Lights().GetLightEnabled(off));
    EXPECT_EQ(LightsOf(r), (std::vector<u32>{on}));
    Lights().SetLightEnabled(off, true);
    Lights().Update(0, test::WideFrustum());
    EXPECT_EQ(LightsOf(r), (std::vector<u32>{off, on}));
}

// With room for a single light the tie decides who is listed at all. The second light is nearer,
// at distance 0 against 1, and still loses, so distance plays no part in the ranking.
TEST_F(LightManagerTest, EqualPrioritiesGoToTheSmallerHandle)
{
    Lights().SetMaxLightsPerReceiver(1);
    const u32 first = Lights().AddLight(test::PointLight({1, 0, 0}, 10), "a");
    const u32 second = Lights().AddLight(test::PointLight({0, 0, 0}, 10), "b");
    const u32 r = VisibleReceiver({0, 0, 0}, 1);
    Lights().Update(0, test::WideFrustum());
    EXPECT_EQ(LightsOf(r), (std::vector<u32>{first}));
    // Raised and lowered again, it goes back behind the smaller handle.
    Lights().SetLightPriority(second, 2.0f);
    Lights().Update(0, test::WideFrustum());
    EXPECT_EQ(LightsOf(r), (std::vector<u32>{second}));
    Lights().SetLightPriority(second, 1.0f);
    Lights().Update(0, test::WideFrustum());
    EXPECT_EQ(LightsOf(r), (std::vector<u32>{first}));
}

// Range 2 plus radius 1 gives 3, and the comparison is strict: 2.999 is lit, 3 on either side is
// not.
TEST_F(LightManagerTest, ALightExactlyRangePlusRadiusAwayDoesNotReach)
{
    const struct
    {
        float x;
        bool reaches;
    } cases[] = {{3.0f, false}, {2.999f, true}, {-3.0f, false}, {0.0f, true}};
    const u32 light = Lights().AddLight(test::PointLight({0, 0, 0}, 2), "a");
    for (const auto& c : cases)
    {
        const u32 r = VisibleReceiver({c.x, 0, 0}, 1);
        Lights().Update(0, test::WideFrustum());
        EXPECT_EQ(LightsOf(r), c.reaches ? std::vector<u32>{light} : std::vector<u32>{}) << c.x;
        // Takes the receiver out again so that each row is tried with one receiver alone.
        Lights().RemoveReceiver(r);
    }
}

// The receiver at x = 1000 gets the sun although no slab used here is near it: receivers count as
// visible by their flag, not by the frustum.
TEST_F(LightManagerTest, DirectionalLightsAreNeverCulledAndReachEveryVisibleReceiver)
{
    const u32 sun = Lights().AddLight(test::DirectionalLight({0, -1, 0}), "sun");
    const u32 lamp = Lights().AddLight(test::PointLight({-50, 0, 0}, 5), "lamp");
    const u32 far = VisibleReceiver({1000, 0, 0}, 1);
    const u32 near = VisibleReceiver({-50, 0, 0}, 1);

    // This slab leaves out the lamp at x = -50. A culled point light lights nothing, not even the
    // receiver standing at the same spot; the wider slab below brings it back.
    Lights().Update(0, test::SlabFrustum(0, 10));
    EXPECT_TRUE(Lights().IsLightVisible(sun));
    EXPECT_FALSE(Lights().IsLightVisible(lamp));
    EXPECT_EQ(LightsOf(far), (std::vector<u32>{sun}));
    EXPECT_EQ(LightsOf(near), (std::vector<u32>{sun}));

    Lights().Update(0, test::SlabFrustum(-60, 10));
    EXPECT_TRUE(Lights().IsLightVisible(lamp));
    EXPECT_EQ(LightsOf(near), (std::vector<u32>{sun, lamp}));
}

// Age grows by the time step, and the light goes once age has reached its life. The removal comes
// before the lists are built, so the update that brings the age to 2 already leaves the receiver
// dark.
TEST_F(LightManagerTest, ALightOfLifeTwoGoesAtTheUpdateWhereItsAgeReachesTwo)
{
    const u32 light = Lights().AddLight(test::PointLight({0, 0, 0}, 10), "flash");
    Lights().SetLightLife(light, 2.0f);
    const u32 r = VisibleReceiver({0, 0, 0}, 1);
    // Age after each update of 0.5: 0.5, 1, 1.5, 2.
    const bool present[] = {true, true, true, false};
    // Steps of 0.5 add up exactly in floating point, so the fourth update lands on 2 and not just
    // below it.
    for (bool expected : present)
    {
        Lights().Update(0.5f, test::WideFrustum());
        EXPECT_EQ(Lights().GetLightCount(), expected ? 1u : 0u);
        EXPECT_EQ(LightsOf(r), expected ? std::vector<u32>{light} : std::vector<u32>{});
    }
    // The expired light must also be gone from the owner lookup and from the priority order, or a
    // stale handle would stay behind there.
    EXPECT_EQ(Lights().FindLightByOwner("flash"), LightManager::INVALID_LIGHT);
    EXPECT_TRUE(Lights().GetLightOrder().empty());
}

// RemoveLight only marks the light: the count stays 2 until the next Update drops it. The high
// priority and the surface flag put the light into the other lists too, so the test shows that it
// leaves them all. Handles 0 and 1 are taken here, which is why the later light gets 2.
TEST_F(LightManagerTest, ARemovedLightLightsNothingInTheNextUpdateAndIsGoneAfterIt)
{
    const u32 keep = Lights().AddLight(test::PointLight({0, 0, 0}, 10), "keep");
    const u32 gone = Lights().AddLight(test::PointLight({0, 0, 0}, 10), "gone");
    Lights().SetLightPriority(gone, 9.0f);
    Lights().SetSurfaceLight(gone, true);
    const u32 r = VisibleReceiver({0, 0, 0}, 1);
    Lights().Update(0, test::WideFrustum());
    EXPECT_EQ(LightsOf(r), (std::vector<u32>{gone, keep}));

    Lights().RemoveLight(gone);
    EXPECT_EQ(Lights().GetLightCount(), 2u);
    Lights().Update(0, test::WideFrustum());
    EXPECT_EQ(LightsOf(r), (std::vector<u32>{keep}));
    EXPECT_EQ(Lights().GetLightCount(), 1u);
    EXPECT_TRUE(Lights().GetSurfaceLights().empty());
    // Handles are never reused.
    EXPECT_EQ(Lights().AddLight(test::PointLight({0, 0, 0}, 1), "new"), 2u);
}

// The first activation switches slot 0 on. Activating the receiver with an empty list must clear
// the mask, or that light would go on shining on whatever is drawn next.
TEST_F(LightManagerTest, AnInvisibleReceiverHasNoLightsSoActivateEnablesNone)
{
    Lights().AddLight(test::PointLight({0, 0, 0}, 10), "a");
    const u32 r = VisibleReceiver({0, 0, 0}, 1);
    Lights().Update(0, test::WideFrustum());
    Lights().Activate(r);
    EXPECT_EQ(sp::Interface::GetLightMask(), 0x1u);

    Lights().SetReceiverVisible(r, false);
    Lights().Update(0, test::WideFrustum());
    EXPECT_EQ(Lights().GetReceiverLightCount(r), 0u);
    Lights().Activate(r);
    EXPECT_EQ(sp::Interface::GetLightMask(), 0u);
}

// The light a is set twice but keeps its first place and is listed once. Taking it out keeps the
// order of the rest: c, a, b becomes c, b.
TEST_F(LightManagerTest, SurfaceLightsArePointLightsListedOnceInTheOrderSet)
{
    const u32 a = Lights().AddLight(test::PointLight({0, 0, 0}, 1), "a");
    const u32 b = Lights().AddLight(test::PointLight({0, 0, 0}, 1), "b");
    const u32 c = Lights().AddLight(test::PointLight({0, 0, 0}, 1), "c");
    const u32 sun = Lights().AddLight(test::DirectionalLight({0, -1, 0}), "sun");
    for (u32 light : {c, a, b, a})
        Lights().SetSurfaceLight(light, true);
    EXPECT_EQ(std::vector<u32>(Lights().GetSurfaceLights().begin(), Lights().GetSurfaceLights().end()),
              (std::vector<u32>{c, a, b}));
    Lights().SetSurfaceLight(a, false);
    EXPECT_EQ(std::vector<u32>(Lights().GetSurfaceLights().begin(), Lights().GetSurfaceLights().end()),
              (std::vector<u32>{c, b}));
    EXPECT_FALSE(Lights().IsSurfaceLight(a));
    EXPECT_TRUE(Lights().IsSurfaceLight(b));

    // A directional light fails the assertion and is left out of the list; the capture lets the
    // test go on to check that.
    test::AssertCapture asserts;
    Lights().SetSurfaceLight(sun, true);
    EXPECT_TRUE(
        asserts.Saw("(!affectSurfaces) || ((affectSurfaces) && (lightInfo.light.type == sp::LT_Point))"));
    EXPECT_FALSE(Lights().IsSurfaceLight(sun));
}

// Of the three factors only the middle one, the linear term, is used; the outer two stay 0. Values
// below 0.05 are raised to it, so 0.01 reads back as 0.05.
TEST_F(LightManagerTest, AttenuationIsLinearAndAtLeastFiveHundredths)
{
    const u32 light = Lights().AddLight(test::PointLight({0, 0, 0}, 1), "a");
    Lights().SetLightAttenuation(light, 0.3f);
    EXPECT_EQ(Lights().GetLight(light).attenuation[0], 0.0f);
    EXPECT_EQ(Lights().GetLightAttenuation(light), 0.3f);
    EXPECT_EQ(Lights().GetLight(light).attenuation[2], 0.0f);
    Lights().SetLightAttenuation(light, 0.01f);
    EXPECT_EQ(Lights().GetLightAttenuation(light), 0.05f);
    test::AssertCapture asserts;
    // A negative value asserts, and the attenuation afterwards is still 0.05.
    Lights().SetLightAttenuation(light, -1.0f);
    EXPECT_TRUE(asserts.Saw("attenuation >= 0.0f"));
    EXPECT_EQ(Lights().GetLightAttenuation(light), 0.05f);
}

// The weights are 0.299 for red and 0.114 for blue, which leaves 0.587 for green, since white
// comes to 1. The alpha of 0.5 does not scale the red result.
TEST_F(LightManagerTest, LuminanceWeighsRedGreenAndBlueAndIgnoresAlpha)
{
    sp::Light record = test::PointLight({0, 0, 0}, 1);
    const u32 light = Lights().AddLight(record, "a");
    EXPECT_FLOAT_EQ(Lights().GetLightLuminance(light), 1.0f);
    Lights().SetLightColour(light, 1, 0, 0, 0.5f);
    EXPECT_FLOAT_EQ(Lights().GetLightLuminance(light), 0.299f);
    // The local record still has the white it started with, as SetLightColour changed only the
    // manager's light. With red and green at 0, blue alone remains.
    record.colour[1] = 0.0f;
    record.colour[0] = 0.0f;
    Lights().SetLight(light, record);
    EXPECT_FLOAT_EQ(Lights().GetLightLuminance(light), 0.114f);
}

// The receiver's own list is searched first, in its order, so a comes before b. Only when nothing
// in it casts a shadow does another caster serve, even one at x = 500 that does not reach the
// receiver.
TEST_F(LightManagerTest, ShadowLightIsTheFirstShadowCasterOfTheReceiverThenAnyShadowCaster)
{
    const u32 a = Lights().AddLight(test::PointLight({0, 0, 0}, 10), "a");
    const u32 b = Lights().AddLight(test::PointLight({0, 0, 0}, 10), "b");
    const u32 far = Lights().AddLight(test::PointLight({500, 0, 0}, 1), "far");
    const u32 r = VisibleReceiver({0, 0, 0}, 1);
    Lights().Update(0, test::WideFrustum());
    EXPECT_EQ(Lights().GetShadowLight(r), LightManager::INVALID_LIGHT);
    // No Update is needed after this, because the flag is looked at when the shadow light is asked
    // for.
    Lights().SetLightCastsShadow(far, true);
    EXPECT_EQ(Lights().GetShadowLight(r), far);
    Lights().SetLightCastsShadow(b, true);
    EXPECT_EQ(Lights().GetShadowLight(r), b);
    Lights().SetLightCastsShadow(a, true);
    EXPECT_EQ(Lights().GetShadowLight(r), a);
    // An invalid receiver gets no shadow light, although three casters exist by now.
    EXPECT_EQ(Lights().GetShadowLight(LightManager::INVALID_RECEIVER), LightManager::INVALID_LIGHT);
}

// Owner names are matched by exact case, so "Torch" does not find "torch". Lights and receivers
// are searched separately.
TEST_F(LightManagerTest, OwnersFindTheirLightsAndReceivers)
{
    Lights().AddLight(test::PointLight({0, 0, 0}, 1), "FXLight");
    const u32 torch = Lights().AddLight(test::PointLight({0, 0, 0}, 1), "torch");
    const u32 r = Lights().AddReceiver({0, 0, 0}, 1, "RenderModelInstance");
    EXPECT_EQ(Lights().FindLightByOwner("torch"), torch);
    EXPECT_EQ(Lights().FindLightByOwner("Torch"), LightManager::INVALID_LIGHT);
    EXPECT_EQ(Lights().FindReceiverByOwner("RenderModelInstance"), r);
    EXPECT_EQ(Lights().FindReceiverByOwner("other"), LightManager::INVALID_RECEIVER);
    EXPECT_EQ(Lights().GetReceiverCount(), 1u);
}

// The limit is held below the renderer's eight slots, and Activate never reaches past a list that
// shrank since the last update.
TEST_F(LightManagerTest, TheLightCountOfAReceiverIsClampedToWhatTheDeviceCanSet)
{
    // Ten lights in reach are more than any allowed limit, so the limit alone decides the count.
    for (u32 i = 0; i < 10; ++i)
        Lights().AddLight(test::PointLight({0, 0, 0}, 10), "a");
    {
        // The block ends the capture early, so it does not swallow assertions from the rest of the
        // test.
        test::AssertCapture asserts;
        Lights().SetMaxLightsPerReceiver(12);
        EXPECT_TRUE(asserts.Saw("count < 8"));
    }
    EXPECT_EQ(Lights().GetMaxLightsPerReceiver(), LightManager::MaxLightsLimit);
    const u32 r = VisibleReceiver({0, 0, 0}, 1);
    Lights().Update(0, test::WideFrustum());
    EXPECT_EQ(Lights().GetReceiverLightCount(r), 7u);
    Lights().Activate(r);
    // Seven lights, seven bits: 0x7F.
    EXPECT_EQ(sp::Interface::GetLightMask(), 0x7Fu);

    // Lowered without an Update, so the list was built under the old limit of 7. Activate must
    // apply the new limit itself and set two lights.
    Lights().SetMaxLightsPerReceiver(2);
    m_device->ClearCalls();
    Lights().Activate(r);
    EXPECT_EQ(m_device->CountCalls("SetLight("), 2u);
    EXPECT_EQ(sp::Interface::GetLightMask(), 0x3u);
}

// No light or receiver was ever added, so 42 matches nothing. Each call asserts and then returns
// without touching an entry.
TEST_F(LightManagerTest, UnregisteredHandlesAreProgrammingErrors)
{
    test::AssertCapture asserts;
    Lights().SetLightRange(42, 1.0f);
    EXPECT_TRUE(asserts.Saw("i != m_Lights.end()"));
    Lights().SetReceiverRadius(42, 1.0f);
    EXPECT_TRUE(asserts.Saw("i != m_Receivers.end()"));
    Lights().RemoveReceiver(42);
    EXPECT_TRUE(asserts.Saw("dbBreak"));
    EXPECT_EQ(Lights().GetLightCount(), 0u);
}

// Asking for 8 lights asserts but still creates the manager, held to the limit of 7. A second
// creation asserts and leaves the first instance in place, so pointers to it stay good until
// DestroyInstance.
TEST(LightManagerSingleton, CreatingTwiceOrWithEightLightsIsAProgrammingError)
{
    test::AssertCapture asserts;
    LightManager::CreateInstance(8);
    EXPECT_TRUE(asserts.Saw("maxLights < 8"));
    ASSERT_NE(LightManager::i(), nullptr);
    EXPECT_EQ(LightManager::i()->GetMaxLightsPerReceiver(), LightManager::MaxLightsLimit);
    LightManager* first = LightManager::i();
    LightManager::CreateInstance(2);
    EXPECT_TRUE(asserts.Saw("s_instance == NULL"));
    EXPECT_EQ(LightManager::i(), first);
    LightManager::DestroyInstance();
    EXPECT_EQ(LightManager::i(), nullptr);
}
} // namespace
