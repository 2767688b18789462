/*
 * Runs the light and combo effect kinds through the manager and checks both the effects and the
 * lights they own. Each test writes Lua definitions, starts a type by name and steps time by hand
 * with Update. An Update(0.0f) after a step gives the manager another pass without adding time,
 * which an effect may need before it counts as dead. The combo tests use lights as children, so a
 * child's duration, range and light id can be checked directly.
 */
#include "FXKindFixture.h"
#include "anim/LightManager.h"
#include "fx/FXCombo.h"
#include "fx/FXLight.h"
#include "support/TestSupport.h"

using fxtest::Fx;
using fxtest::KindFixture;
using fxtest::Prop;

namespace
{
// Dereferences the singleton, so it must not be called while a test has the light manager
// destroyed.
ra::LightManager& Lights()
{
    return *ra::LightManager::i();
}

// The flag is written as 1 or 0 because the loader refuses Lua's true and false for VARTYPE_BOOL.
// Further property records go in through extra.
std::string Light(float duration, bool loop, const std::string& extra = "")
{
    return Fx("STYLE_LIGHT", Prop("Duration", "VARTYPE_FLOAT", std::to_string(duration)) +
                                 Prop("Loop", "VARTYPE_BOOL", loop ? "1" : "0") + extra);
}
} // namespace

class FXLightTest : public KindFixture
{
};

TEST_F(FXLightTest, OneShotLightFinishesAfterItsDurationAndRemovesItsLight)
{
    WriteFx("glow", Light(1.0f, false));
    FXHandle h = Start("glow");
    ASSERT_NE(h, FXManager::InvalidHandle);
    const u32 id = As<FXLight::Obj>(h)->GetLightID();
    ASSERT_NE(id, ra::LightManager::INVALID_LIGHT);
    EXPECT_EQ(Lights().FindLightByOwner("FXLight"), id);
    EXPECT_TRUE(Lights().IsSurfaceLight(id));
    EXPECT_EQ(Lights().GetLight(id).type, u32(sp::LT_Point));
    // The definition sets no Radius, so this is the default range of 1 at scale 1.
    EXPECT_EQ(Lights().GetLightRange(id), 1.0f);
    // Two steps reach 0.8 of the 1.0 duration, so the effect still lives; the third passes the end
    // at 1.2.
    M().Update(0.4f);
    M().Update(0.4f);
    EXPECT_FALSE(M().IsDead(h));
    M().Update(0.4f);
    M().Update(0.0f);
    EXPECT_TRUE(M().IsDead(h));
    EXPECT_EQ(Lights().GetLightLife(id), -1.0f); // removed at the light manager's next update
}

TEST_F(FXLightTest, LoopingLightWrapsItsTimeAndEndsOnceStopped)
{
    WriteFx("loop", Light(1.0f, true));
    FXHandle h = Start("loop");
    // Two and a half loops of one second: the time wraps to 0.5 and the effect does not end by
    // itself.
    M().Update(2.5f);
    ASSERT_FALSE(M().IsDead(h));
    const u32 id = As<FXLight::Obj>(h)->GetLightID();
    EXPECT_NEAR(As<FXLight::Obj>(h)->GetTime(), 0.5f, 1e-5f);
    // Stop alone is not checked for death here; the updates after it end the effect and give up
    // its light.
    M().Stop(h);
    M().Update(0.1f);
    M().Update(0.0f);
    EXPECT_TRUE(M().IsDead(h));
    EXPECT_EQ(Lights().GetLightLife(id), -1.0f);
}

TEST_F(FXLightTest, ArraysDriveColourRangeAttenuationPriorityAndPosition)
{
    // Curve times are ages from 0 to 1, not seconds. With a duration of 2, one second of updating
    // reads each curve at its middle.
    WriteFx("blue", Light(2.0f, false,
                          Prop("Colour", "VARTYPE_ARRAY_TIMECOLOUR",
                               "{ entry_00 = {0, 0, 0, 255, 255}, entry_01 = {1, 0, 0, 255, 255} }") +
                              Prop("Radius", "VARTYPE_ARRAY_TIMEFLOAT", "{0, 2, 1, 6}") +
                              Prop("Attenuation", "VARTYPE_ARRAY_TIMEFLOAT", "{0, 0.5, 1, 0.5}") +
                              Prop("Offset", "VARTYPE_ARRAY_TIMEVECTOR3",
                                   "{ entry_00 = {0, 0, 1, 0}, entry_01 = {1, 0, 1, 0} }")));
    FXHandle h = Start("blue");
    Math::Matrix43f m = Math::Matrix43f::Identity();
    m.row[3] = Math::Vector3f(10.0f, 0.0f, -2.0f);
    M().SetTransform(h, m);
    M().SetScale(h, 2.0f);
    M().Update(1.0f); // age 0.5: radius 4, scaled 8
    const u32 id = As<FXLight::Obj>(h)->GetLightID();
    // Both colour keys hold 0, 0, 255, 255 after their time, so interpolation changes nothing and
    // the bytes come back as 0, 0, 1, 1.
    const float* c = Lights().GetLightColour(id);
    EXPECT_FLOAT_EQ(c[0], 0.0f);
    EXPECT_FLOAT_EQ(c[1], 0.0f);
    EXPECT_FLOAT_EQ(c[2], 1.0f);
    EXPECT_FLOAT_EQ(c[3], 1.0f);
    EXPECT_FLOAT_EQ(Lights().GetLightRange(id), 8.0f);
    EXPECT_FLOAT_EQ(Lights().GetLightAttenuation(id), 0.5f);
    EXPECT_FLOAT_EQ(Lights().GetLightPriority(id), 9.0f);
    // The offset (0, 1, 0) is added to the translation (10, 0, -2). The scale of 2 enlarges the
    // range but not the offset, so y is 1 and not 2.
    const Math::Vector3f p = Lights().GetLightPosition(id);
    EXPECT_FLOAT_EQ(p.x, 10.0f);
    EXPECT_FLOAT_EQ(p.y, 1.0f);
    EXPECT_FLOAT_EQ(p.z, -2.0f);
    // The range of 8 already includes the scale, and the effect's radius applies it once more: 8 x
    // 2 = 16.
    EXPECT_FLOAT_EQ(M().GetCullRadius(h), 16.0f);
    EXPECT_FLOAT_EQ(M().GetRadius1(h), 16.0f);
}

TEST_F(FXLightTest, ZeroRadiusIsReportedOnceWithTheTypeChain)
{
    WriteFx("dark", Light(5.0f, false, Prop("Radius", "VARTYPE_ARRAY_TIMEFLOAT", "{0, 0, 1, 0}")));
    WriteFx("holder", Fx("STYLE_COMBO", Prop("Fx1", "VARTYPE_STRING", "'dark'")));
    // The capture has to exist before the effect starts, or a report made early would be missed.
    test::ChannelCapture art('ART');
    FXHandle h = Start("holder");
    M().Update(0.1f);
    M().Update(0.1f);
    int reports = 0;
    // The chain lists the light's own type first and its parent after it. Two updates ran with a
    // zero radius, yet one line is expected and the effect lives on.
    for (const std::string& line : art.Lines())
        if (line.find("FX Light with radius or scale of 0: >dark>holder") != std::string::npos)
            ++reports;
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(M().IsDead(h));
}

TEST_F(FXLightTest, HidingTheEffectDisablesItsLight)
{
    WriteFx("glow", Light(5.0f, false));
    FXHandle h = Start("glow");
    // The id is kept across both calls: hiding disables the same light that showing enables again,
    // and does not remove it.
    const u32 id = As<FXLight::Obj>(h)->GetLightID();
    M().SetVisible(h, false);
    EXPECT_FALSE(Lights().GetLightEnabled(id));
    M().SetVisible(h, true);
    EXPECT_TRUE(Lights().GetLightEnabled(id));
}

TEST_F(FXLightTest, WithoutALightManagerTheEffectRunsAndLightsNothing)
{
    // Destroyed before the effect starts, so the light has no manager to register with and must
    // keep the invalid id through hiding, updating and ending.
    ra::LightManager::DestroyInstance();
    WriteFx("glow", Light(1.0f, false));
    FXHandle h = Start("glow");
    EXPECT_EQ(As<FXLight::Obj>(h)->GetLightID(), ra::LightManager::INVALID_LIGHT);
    M().SetVisible(h, false);
    for (int i = 0; i < 5; ++i)
        M().Update(0.5f); // hidden effects catch up once a second
    EXPECT_TRUE(M().IsDead(h));
    // Puts a light manager back, as SetUp had left one for TearDown to destroy.
    ra::LightManager::CreateInstance(4);
}

class FXComboTest : public KindFixture
{
};

TEST_F(FXComboTest, CreatesChildrenOfTheSetSlotsWithoutGaps)
{
    WriteFx("a", Light(0.2f, false));
    WriteFx("b", Light(0.3f, false));
    // The slots are spelled Fx1 and Fx2 but FX3 to FX8. Slot 2 stays unset here, so the child of
    // slot 3 must get index 1.
    WriteFx("pair",
            Fx("STYLE_COMBO", Prop("Fx1", "VARTYPE_STRING", "'a'") + Prop("FX3", "VARTYPE_STRING", "'b'")));
    FXHandle h = Start("pair");
    auto* combo = As<FXCombo::Obj>(h);
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->GetChildCount(), 2u);
    EXPECT_EQ(M().GetParent(combo->GetChild(0)), h);
    EXPECT_STREQ(M().GetObject(combo->GetChild(0))->GetType()->GetName(), "a");
    EXPECT_STREQ(M().GetObject(combo->GetChild(1))->GetType()->GetName(), "b");
    // The combo type's duration is the sum of its children's, 0.2 + 0.3, although the children run
    // side by side.
    EXPECT_FLOAT_EQ(M().FindType("pair")->GetDuration(), 0.5f);
    FXManager::SubTypeList subs;
    M().FindType("pair")->GetSubTypes(subs);
    // The type lists all eight slots, set or not; an unset one, such as the second, has a null
    // type. Objects differ: they hold the created children alone.
    ASSERT_EQ(subs.size(), 8u);
    EXPECT_EQ(subs.front().first.name, "Fx1");
    EXPECT_EQ(std::next(subs.begin())->second, nullptr);
    EXPECT_EQ(subs.back().first.name, "FX8");
    EXPECT_EQ(Lights().GetLightCount(), 2u);
}

TEST_F(FXComboTest, PassesMovesToChildrenAndEndsAfterThem)
{
    // The durations differ so that one child dies first: at 0.25 a is over and b is not, and at
    // 0.35 both are.
    WriteFx("a", Light(0.2f, false));
    WriteFx("b", Light(0.3f, false, Prop("Radius", "VARTYPE_ARRAY_TIMEFLOAT", "{0, 3, 1, 3}")));
    WriteFx("pair",
            Fx("STYLE_COMBO", Prop("Fx1", "VARTYPE_STRING", "'a'") + Prop("Fx2", "VARTYPE_STRING", "'b'")));
    FXHandle h = Start("pair");
    auto* combo = As<FXCombo::Obj>(h);
    const FXHandle a = combo->GetChild(0), b = combo->GetChild(1);
    Math::Matrix43f m = Math::Matrix43f::Identity();
    m.row[3] = Math::Vector3f(1.0f, 2.0f, 3.0f);
    M().SetTransform(h, m);
    M().SetScale(h, 2.0f);
    M().SetLength(h, 4.0f);
    // The setters were called on the combo alone, after its children existed, so these values can
    // only have come through it.
    for (const FXHandle& c : {a, b})
    {
        Math::Matrix43f got;
        ASSERT_TRUE(M().GetTransform(c, &got));
        EXPECT_EQ(got.row[3].x, 1.0f);
        EXPECT_EQ(got.row[3].z, 3.0f);
        EXPECT_EQ(M().GetScale(c), 2.0f);
        EXPECT_EQ(M().GetLength(c), 4.0f);
    }
    M().Update(0.1f);
    M().Update(0.0f);
    // The combo takes the larger child rather than a sum: a, with the default radius 1, would give
    // 1 x 2 x 2 = 4.
    EXPECT_FLOAT_EQ(M().GetCullRadius(h), 12.0f); // b: radius 3, scale 2, scaled once more
    M().Update(0.15f);
    M().Update(0.0f);
    EXPECT_TRUE(M().IsDead(a));
    EXPECT_FALSE(M().IsDead(h));
    M().Update(0.1f);
    // The parent ends after its children, so the extra passes let the combo notice b's death and
    // let both objects be removed.
    for (int i = 0; i < 3; ++i)
        M().Update(0.0f);
    EXPECT_TRUE(M().IsDead(b));
    EXPECT_TRUE(M().IsDead(h));
    EXPECT_EQ(M().GetObjectCount(), 0u);
}

TEST_F(FXComboTest, StoppingTheComboStopsEveryChild)
{
    WriteFx("loop", Light(1.0f, true));
    WriteFx("pair", Fx("STYLE_COMBO",
                       Prop("Fx1", "VARTYPE_STRING", "'loop'") + Prop("Fx2", "VARTYPE_STRING", "'loop'")));
    FXHandle h = Start("pair");
    auto* combo = As<FXCombo::Obj>(h);
    const FXHandle a = combo->GetChild(0), b = combo->GetChild(1);
    // Read while the child lives; once it is dead, its light can be checked through this id alone.
    const u32 lightA = As<FXLight::Obj>(a)->GetLightID();
    M().Update(3.0f);
    ASSERT_FALSE(M().IsDead(h));
    M().Stop(h);
    // Checked before any update: Stop reaches the children within the call itself.
    EXPECT_TRUE(M().GetObject(a)->IsStopped());
    EXPECT_TRUE(M().GetObject(b)->IsStopped());
    for (int i = 0; i < 4; ++i)
        M().Update(0.1f);
    EXPECT_TRUE(M().IsDead(a));
    EXPECT_TRUE(M().IsDead(h));
    EXPECT_EQ(Lights().GetLightLife(lightA), -1.0f);
}

TEST_F(FXComboTest, ChildrenOutsideTheDetailRangeLeaveAComboThatEndsAtOnce)
{
    WriteFx("fine", Light(1.0f, false, Prop("Detail_From", "VARTYPE_FLOAT", "0.9")));
    WriteFx("solo", Fx("STYLE_COMBO", Prop("Fx1", "VARTYPE_STRING", "'fine'")));
    // The detail must be set before Start, which decides on the children. At 0.2 the child's range
    // from 0.9 excludes it, so the combo starts empty, still gets a valid handle and ends by
    // itself.
    M().SetDetail(0.2f);
    FXHandle h = Start("solo");
    ASSERT_NE(h, FXManager::InvalidHandle);
    EXPECT_EQ(As<FXCombo::Obj>(h)->GetChildCount(), 0u);
    M().Update(0.1f);
    M().Update(0.0f);
    EXPECT_TRUE(M().IsDead(h));
}

TEST_F(FXComboTest, SubEffectFilesAreReadOncePerLoadAndTheTypesOfALoadAreBounded)
{
    // Five combos, each naming the next in all eight slots, the last naming a light: 8^5 lights.
    WriteFx("spark", Light(1.0f, false));
    // Each level names the entry after it, so the last combo, c5, names the light.
    const char* const names[] = {"c1", "c2", "c3", "c4", "c5", "spark"};
    for (int level = 0; level < 5; ++level)
    {
        std::string slots;
        for (const char* slot : {"Fx1", "Fx2", "FX3", "FX4", "FX5", "FX6", "FX7", "FX8"})
            slots += Prop(slot, "VARTYPE_STRING", std::string("'") + names[level + 1] + "'");
        WriteFx(names[level], Fx("STYLE_COMBO", slots));
    }
    test::ChannelCapture usage('FXUS');
    test::ChannelCapture art('ART');
    // Counted as a difference, since other types may be alive already. Without a bound the tree
    // would hold 4681 combos and 32768 lights.
    const u32 before = FXManager::Type::GetLiveCount();
    FXManager::Type* top = M().FindType("c1");
    ASSERT_NE(top, nullptr);
    EXPECT_LE(FXManager::Type::GetLiveCount() - before, FXLoad::Loader::k_MaxTypesPerLoad);
    EXPECT_TRUE(art.Contains("FX -- type (c1): one load makes at most 4096 types"));
    // Reaching the bound cuts the tree short but keeps the top type, instead of swapping the whole
    // definition for the default.
    EXPECT_FALSE(art.Contains("Replacing it with default FX"));
    for (const char* name : names)
    {
        size_t reads = 0;
        // The leading slash and the closing ".lua'" make the whole file name match, so each name
        // counts its own file's loads.
        for (const std::string& line : usage.Lines())
            reads += line.find(std::string("/") + name + ".lua'") != std::string::npos;
        EXPECT_EQ(reads, 1u) << name;
    }
    // Every slot still owns a type of its own.
    FXManager::SubTypeList subs;
    top->GetSubTypes(subs);
    EXPECT_NE(subs.front().second, nullptr);
    EXPECT_NE(subs.front().second, subs.back().second);
}

TEST_F(FXComboTest, StoppingDeeplyNestedCombosTellsEachEffectOnce)
{
    // Combos nested 40 deep, one light at the bottom: Stop and Kill walk the tree once.
    const int depth = 40;
    // One file holds all the combos, c1 to c40, as records directly under root; the light has a
    // file of its own. If a level passed the call on twice, 40 levels would take 2^40 calls and
    // the test would not finish.
    std::string file = "fxtypes = { { effect = 'root', fx = { style = 'STYLE_COMBO', properties = { " +
                       Prop("Fx1", "VARTYPE_STRING", "'c1'") + " } } },";
    for (int i = 1; i <= depth; ++i)
    {
        const std::string next = i < depth ? "'c" + std::to_string(i + 1) + "'" : "'glow'";
        file += "{ effect = 'root>c" + std::to_string(i) +
                "', fx = { style = 'STYLE_COMBO', properties = { " + Prop("Fx1", "VARTYPE_STRING", next) +
                " } } },";
    }
    WriteFx("glow", Light(1.0f, true));
    WriteFx("nest", file + " }");
    for (bool kill : {false, true})
    {
        FXHandle h = Start("nest");
        // One tree is the top combo, 40 nested ones and the light: 42 objects. No update runs
        // between the passes, so the stopped tree is still there in the second and the count is
        // 84.
        ASSERT_EQ(M().GetObjectCount(), size_t(depth + 2) * (kill ? 2 : 1));
        kill ? M().Kill(h) : M().Stop(h);
        FXHandle last = h;
        // Follows the first child downwards until an object has none, which must be the light.
        for (std::vector<FXHandle> below = Children(h); !below.empty(); below = Children(last))
            last = below.front();
        const FXManager::Object* light = M().GetObject(last);
        ASSERT_EQ(light->GetType()->GetStyle(), u32(FXManager::STYLE_LIGHT));
        EXPECT_TRUE(kill ? light->IsKilled() : light->IsStopped());
    }
}
