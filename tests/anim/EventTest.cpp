/*
 * Exercises animation events from creation to delivery. Events are made through a list, which also
 * enters them in the inventory, and are then paired with a recording sink whose variables fill the
 * %name% parts of parameter values. The detail level and the cull frustum decide whether an event
 * fires; both are set through free functions and outlive a test, so the fixture puts them back.
 * The callback list and the fixed name tables are tested on their own, without that fixture.
 */
#include "anim/Event.h"
#include "anim/EventCallbackList.h"
#include "anim/EventList.h"
#include "anim/EventNames.h"
#include "core/InventoryDump.h"

#include "AnimTestSupport.h"
#include "support/TestSupport.h"

namespace
{
class Events : public test::WarehouseTest
{
protected:
    // The global settings and the list are dealt with before the base class tears down. The list
    // is a member and would otherwise keep its references to the events until after the base
    // teardown had run.
    void TearDown() override
    {
        // At level 2 an event asking for 3 is held back and one asking for nothing passes, which
        // several tests rely on without setting a level themselves.
        SetEventDetailLevel(2.0f);
        SetEventCullFrustum(Frustumf());
        m_list.Clear();
        test::WarehouseTest::TearDown();
    }

    // The event belongs to m_list and the returned reference is a second holder. Callers that drop
    // the result still find the event in the list.
    EventDataRef::Ref Make(const char* name,
                           std::initializer_list<std::pair<const char*, const char*>> params)
    {
        EventDataRef::Ref ref;
        // The parameters go in after the list has the event. List and reference share one object,
        // so PrecacheAll and TriggerAll see them too.
        m_list.CreateEvent(ref, name);
        for (const auto& p : params)
            ref.Get()->AddParam(p.first, p.second);
        return ref;
    }

    EventList m_list;
    test::RecordingSink m_sink;
};

ra::Name Key(const char* text)
{
    return ra::MakeName(text);
}
} // namespace

// Order goes by the numeric value of the key, not by the alphabet, so the test compares neighbours
// instead of expecting fx before sound.
TEST_F(Events, ParametersAreKeptInKeyOrderWithEqualNamesInArrivalOrder)
{
    ra::EventData data;
    data.SetName("e");
    data.AddParam("sound", "one");
    data.AddParam("fx", "flame");
    data.AddParam("sound", "two");
    ASSERT_EQ(data.GetParamCount(), 3u);
    // Starts at 1 because each step looks back at i - 1. Equal neighbours are allowed, as the two
    // sound entries have the same key.
    for (u32 i = 1; i < data.GetParamCount(); ++i)
        EXPECT_LE(data.GetParamName(i - 1).GetValue(), data.GetParamName(i).GetValue());
    EXPECT_STREQ(data.FindParam("sound"), "one");
    // The index found is that of the first entry with the name. Equal names stand side by side in
    // order of arrival, so the next index must hold "two".
    const s32 first = data.FindParamIndex(Key("sound"));
    ASSERT_GE(first, 0);
    EXPECT_STREQ(data.GetParamValue(u32(first) + 1), "two");

    // Setting an existing name overwrites its first entry and adds none: one, two becomes three,
    // two and the count stays 3. A name not yet there is added, which makes 4.
    data.SetParam("sound", "three");
    EXPECT_EQ(data.GetParamCount(), 3u);
    EXPECT_STREQ(data.FindParam("sound"), "three");
    data.SetParam("marker", "hand");
    EXPECT_EQ(data.GetParamCount(), 4u);
    // Removes just the first of the equal names, so "three" goes and "two" moves up to be the one
    // found.
    data.RemoveParam("sound");
    EXPECT_STREQ(data.FindParam("sound"), "two");
    EXPECT_EQ(data.FindParam("nothing_of_that_name"), nullptr);
    EXPECT_EQ(data.FindParamIndex(Key("nothing_of_that_name")), -1);
}

// The capture lets the calls run on past a failed assertion, so the test can also check the
// fallback: nothing is added, and reading index 3 of an empty set gives an empty string, not null.
TEST_F(Events, BadParametersAreRefusedWithTheirAssertions)
{
    ra::EventData data;
    test::AssertCapture asserts;
    data.AddParam("", "v");
    data.AddParam("n", nullptr);
    EXPECT_TRUE(asserts.Saw("name && *name != '\\0'"));
    EXPECT_TRUE(asserts.Saw("value"));
    EXPECT_EQ(data.GetParamCount(), 0u);
    EXPECT_STREQ(data.GetParamValue(3), "");
    EXPECT_TRUE(asserts.Saw("index < m_Params.size()"));
}

// A loose object may be overwritten, name included. One made through the list is in the inventory,
// which finds entries by name, so the copy is refused and b keeps its name.
TEST_F(Events, CopyFromRefusesARegisteredTarget)
{
    EventDataRef::Ref a = Make("a", {{"fx", "flame"}});
    ra::EventData loose;
    loose.CopyFrom(*a.Get());
    EXPECT_EQ(loose.GetName(), Key("a"));
    EXPECT_STREQ(loose.FindParam("fx"), "flame");

    test::AssertCapture asserts;
    EventDataRef::Ref b = Make("b", {});
    b.Get()->CopyFrom(loose);
    EXPECT_TRUE(asserts.Saw("!IsInInventory()"));
    EXPECT_EQ(b.Get()->GetName(), Key("b"));
}

// Kind 1 is a value used as written and kind 2 one that went through substitution, even when the
// outcome is empty. Unset and blank variables both leave nothing between the underscores.
TEST_F(Events, ParameterSubstitutionTable)
{
    m_sink.SetVariableByText("terraintype", "mud");
    m_sink.SetVariableByText("blank", "");
    // Only the first %name% is replaced, so a second one stays in the text. Without a closing
    // percent sign the name runs to the end of the value, and "%%" is an empty name that yields an
    // empty text.
    const struct
    {
        const char* value;
        u32 kind;
        const char* text;
    } cases[] = {
        {"fx_dust", 1, "fx_dust"},
        {"fx_%terraintype%_dust", 2, "fx_mud_dust"},
        {"fx_%unset%_dust", 2, "fx__dust"},
        {"fx_%blank%_dust", 2, "fx__dust"},
        {"fx_%terraintype", 2, "fx_mud"},
        {"%terraintype%_%terraintype%", 2, "mud_%terraintype%"},
        {"%%", 2, ""},
    };
    for (const auto& c : cases)
    {
        EventDataRef::Ref ref = Make("e", {{"fx", c.value}});
        const ra::Event event(&m_sink, ref);
        const ra::Event::FindParamResult r = event.FindParamEx(Key("fx"));
        EXPECT_EQ(r.GetKind(), c.kind) << c.value;
        EXPECT_STREQ(r.GetText(), c.text) << c.value;
        m_list.Clear();
        Inv::Warehouse::Instance()->PurgeUnreferenced();
    }
}

// An absent parameter is kind 0 with a null text, unlike a substitution that comes out empty,
// which is kind 2 with "". Callers can tell the two apart.
TEST_F(Events, MissingParameterReadsAsNothing)
{
    EventDataRef::Ref ref = Make("e", {});
    const ra::Event event(&m_sink, ref);
    EXPECT_EQ(event.FindParamEx(Key("fx")).GetKind(), 0u);
    EXPECT_EQ(event.FindParamEx(Key("fx")).GetText(), nullptr);
    EXPECT_FALSE(event.GetParam(Key("fx")).has_value());
}

// Both results are fetched before either is read. If they shared one buffer, fx would read
// "second" here.
TEST_F(Events, SubstitutedResultsStayValidWhileOthersAreRead)
{
    m_sink.SetVariableByText("a", "first");
    m_sink.SetVariableByText("b", "second");
    EventDataRef::Ref ref = Make("e", {{"fx", "%a%"}, {"sound", "%b%"}});
    const ra::Event event(&m_sink, ref);
    const ra::Event::FindParamResult fx = event.FindParamEx(Key("fx"));
    const ra::Event::FindParamResult sound = event.FindParamEx(Key("sound"));
    EXPECT_STREQ(fx.GetText(), "first");
    EXPECT_STREQ(sound.GetText(), "second");
}

// The text comes to 5002 characters, so a result cut to a smaller fixed buffer would fail the
// comparison.
TEST_F(Events, LongVariableTextsSubstituteWhole)
{
    const std::string longText(5000, 'x');
    m_sink.SetVariableByText("big", longText.c_str());
    EventDataRef::Ref ref = Make("e", {{"fx", "a%big%b"}});
    const ra::Event event(&m_sink, ref);
    EXPECT_EQ(*event.GetParam(Key("fx")), "a" + longText + "b");
}

// The longest name that can be looked up has 1023 characters. The length passed in ends the name,
// so the "tail" after it is not part of the search. Different letters keep the two variables
// apart.
TEST_F(Events, VariableNamesOf1024CharactersOrMoreFindNothing)
{
    const std::string name(1024, 'v');
    m_sink.SetVariableByText(name.c_str(), "found");
    EXPECT_EQ(m_sink.FindVariableByPart(name.c_str(), 1024), nullptr);
    const std::string shorter(1023, 'w');
    m_sink.SetVariableByText(shorter.c_str(), "found");
    EXPECT_STREQ(m_sink.FindVariableByPart((shorter + "tail").c_str(), 1023), "found");
}

// Text and key reach the same variable and case is ignored, so "STANCE" replaces what "Stance"
// set. Setting an empty text makes the lookup return null, as for a name never set.
TEST_F(Events, SinkVariablesReplaceAndTreatEmptyAsMissing)
{
    m_sink.SetVariableByText("Stance", "aim");
    EXPECT_STREQ(m_sink.FindVariableByText("stance"), "aim");
    m_sink.SetVariable(Key("STANCE"), "crouch");
    EXPECT_STREQ(m_sink.FindVariable(Key("stance")), "crouch");
    m_sink.SetVariableByText("stance", "");
    EXPECT_EQ(m_sink.FindVariableByText("stance"), nullptr);
    EXPECT_EQ(m_sink.FindVariableByText("never_set_anywhere"), nullptr);
}

// An event passes when its level is not above the current one. "3x" is not read as 3, or it would
// be refused at level 2 like the first event.
TEST_F(Events, DetailLevelDecidesWhetherAnEventFires)
{
    EventDataRef::Ref detailed = Make("detailed", {{"detail_level", "3"}});
    EventDataRef::Ref plain = Make("plain", {});
    EventDataRef::Ref junk = Make("junk", {{"detail_level", "3x"}});
    EXPECT_FALSE(ra::Event(&m_sink, detailed).IsDetailPassed());
    EXPECT_TRUE(ra::Event(&m_sink, plain).IsDetailPassed());
    EXPECT_TRUE(ra::Event(&m_sink, junk).IsDetailPassed());
    // Out of the float range: 0, so the event still fires at the default level.
    EXPECT_TRUE(ra::Event(&m_sink, Make("huge", {{"detail_level", "1e39"}})).IsDetailPassed());
    // Equality passes: 3 against 3. At -1 even an event without the parameter is above the limit
    // and is stopped.
    SetEventDetailLevel(3.0f);
    EXPECT_TRUE(ra::Event(&m_sink, detailed).IsDetailPassed());
    SetEventDetailLevel(-1.0f);
    EXPECT_FALSE(ra::Event(&m_sink, plain).IsDetailPassed());
}

// The distance to such a plane is x - 10, and an event shows when its radius makes up for a
// negative distance. At x = 9.5 that is -0.5: the default radius covers it, 0.1 does not. At x = 0
// a radius of 20 covers -10.
TEST_F(Events, VisibilityTable)
{
    // A frustum whose every plane keeps only x >= 10.
    Frustumf frustum;
    // All planes get the same value, since one left at its default would go on culling by its own
    // rule.
    for (u32 i = 0; i < Frustumf::NUM_PLANES; ++i)
        frustum.GetPlane(i) = Math::Vector4f(1.0f, 0.0f, 0.0f, -10.0f);
    SetEventCullFrustum(frustum);
    // fx_weather shows an event wherever it is, while spawn_outside_camera_view depends on its
    // value, 1 or 0. A negative radius does not push an event out: at x = 10 the distance is 0 and
    // it still shows.
    const struct
    {
        const char* name;
        const char* param;
        const char* value;
        f32 x;
        bool visible;
    } cases[] = {
        {"inside", nullptr, nullptr, 12.0f, true},
        {"outside", nullptr, nullptr, 0.0f, false},
        {"within_default_radius", nullptr, nullptr, 9.5f, true},
        {"weather", "fx_weather", "rain", 0.0f, true},
        {"outside_allowed", "spawn_outside_camera_view", "1", 0.0f, true},
        {"outside_refused", "spawn_outside_camera_view", "0", 0.0f, false},
        {"wide", "spawn_radius", "20", 0.0f, true},
        {"narrow", "spawn_radius", "0.1", 9.5f, false},
        {"negative_radius", "spawn_radius", "-5", 10.0f, true},
        // Beyond the float range the value reads as 0, not as an endless radius.
        {"huge_radius", "spawn_radius", "1e39", 0.0f, false},
    };
    for (const auto& c : cases)
    {
        // A null param marks a row without parameters. It must not reach Make, because AddParam
        // asserts on a null name.
        EventDataRef::Ref ref = c.param ? Make(c.name, {{c.param, c.value}}) : Make(c.name, {});
        const ra::Event event(&m_sink, ref);
        EXPECT_EQ(event.IsVisible(Math::Vector3f(c.x, 0.0f, 0.0f)), c.visible) << c.name;
    }
}

TEST_F(Events, DefaultFrustumKeepsWhatReachesAboveTheGround)
{
    EventDataRef::Ref ref = Make("e", {});
    const ra::Event event(&m_sink, ref);
    EXPECT_TRUE(event.IsVisible(Math::Vector3f(0.0f, 0.0f, 0.0f)));
    EXPECT_TRUE(event.IsVisible(Math::Vector3f(0.0f, -0.5f, 0.0f)));
    EXPECT_FALSE(event.IsVisible(Math::Vector3f(0.0f, -2.0f, 0.0f)));
}

// The second event asks for level 5 and is left out at level 2; the others arrive in list order,
// each with its name put before the context. The last call has no sink and only has to return.
TEST_F(Events, PrecacheAllGivesEachEventItsNameAndTheContext)
{
    Make("first", {});
    Make("second", {{"detail_level", "5"}});
    Make("third", {});
    m_list.PrecacheAll(&m_sink, "model tank");
    ASSERT_EQ(m_sink.Received_().size(), 2u);
    EXPECT_EQ(m_sink.Received_()[0].context, "first\n\tmodel tank");
    EXPECT_EQ(m_sink.Received_()[1].context, "third\n\tmodel tank");
    m_list.PrecacheAll(nullptr, "ignored");
}

// The position comes from the translation of the world matrix, one unit below the ground. The
// default radius still reaches up from there, a radius of 0.5 does not, and level 9 fails the
// detail test, so one event is left.
TEST_F(Events, TriggerAllDeliversDetailedVisibleEventsAsForced)
{
    Make("near", {});
    Make("far", {{"spawn_radius", "0.5"}});
    Make("fine", {{"detail_level", "9"}});
    Math::Matrix43f world = Math::Matrix43f::MakeTranslation(Math::Vector3f(0.0f, -1.0f, 0.0f));
    int owner = 0;
    // The user value is passed through untouched; the address of a local is just a number easy to
    // recognise on arrival.
    const uintptr_t user = reinterpret_cast<uintptr_t>(&owner);
    m_list.TriggerAll(&m_sink, user, world);
    ASSERT_EQ(m_sink.Received_().size(), 1u);
    EXPECT_EQ(m_sink.Received_()[0].event, "near");
    EXPECT_EQ(m_sink.Received_()[0].user, user);
    EXPECT_TRUE(m_sink.Received_()[0].forced);
}

// Indices close up after a removal, so beta moves from 1 to 0 and an index kept from before is
// stale. Bad indices assert, then change nothing or return an invalid reference.
TEST_F(Events, ListFindsRemovesAndGuardsIndices)
{
    Make("Alpha", {});
    Make("beta", {});
    EXPECT_EQ(m_list.FindEventIndex(Key("ALPHA")), 0);
    EXPECT_EQ(m_list.FindEventIndex(Key("beta")), 1);
    EXPECT_EQ(m_list.FindEventIndex(Key("gamma")), -1);
    m_list.RemoveEvent(0);
    EXPECT_EQ(m_list.FindEventIndex(Key("beta")), 0);
    test::AssertCapture asserts;
    m_list.RemoveEvent(4);
    EXPECT_TRUE(asserts.Saw("eventIndex < GetEventCount()"));
    EXPECT_FALSE(m_list.GetEvent(-1).IsValid());
    EXPECT_TRUE(asserts.Saw("index >= 0"));
    EXPECT_EQ(m_list.GetEventCount(), 1);
}

// The inventory ignores case, so "boom" finds "Boom". Load returns null even for a registered
// name: events come into being through CreateEvent, not by loading.
TEST_F(Events, EventDataLivesInTheInventoryUnderItsType)
{
    EventDataRef::Ref ref = Make("Boom", {});
    EventDataRef::Ref found;
    EXPECT_TRUE(Inventory::Find(found, "boom"));
    EXPECT_EQ(found, ref);
    EXPECT_STREQ(ra::EventDataTypeInfo::Instance().GetTypeName(), "EventData");
    EXPECT_EQ(ra::EventDataTypeInfo::Instance().Load("boom"), nullptr);
}

// The count of 2 is made up of the local reference and the list's own. The found flag matters
// because without it a dump lacking the row would pass unnoticed.
TEST_F(Events, EventDataRowsOfTheInventoryDumpReadKindTwo)
{
    EventDataRef::Ref ref = Make("Boom", {});
    Inv::DebugToolDumpInfo info;
    Inv::Warehouse::Instance()->Enumerate(info);
    bool found = false;
    for (const auto& item : info.GetItems())
        if (item->GetName() == "boom")
        {
            found = true;
            EXPECT_EQ(item->GetKind(), 2u);
            EXPECT_EQ(item->GetRefCount(), 2u);
        }
    EXPECT_TRUE(found);
}

// Returning false drops a callback. When b goes, c moves into its slot, so the walk must visit
// that slot again; stepping on would skip c in the first call.
TEST(EventCallbackList, ADroppedCallbackIsReplacedByTheLastAndCalledInTheSameWalk)
{
    std::vector<std::string> calls;
    EventCallbackList list;
    list.Add(
        [&](u32)
        {
            calls.push_back("a");
            return true;
        });
    list.Add(
        [&](u32)
        {
            calls.push_back("b");
            return false;
        });
    list.Add(
        [&](u32)
        {
            calls.push_back("c");
            return true;
        });
    list.CallAll(EventCallbackList::CODE_STOP);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(list.GetCount(), 2u);
    calls.clear();
    list.CallAll(EventCallbackList::CODE_POLL);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
}

// An empty callable is turned away when added, with exactly one assertion, so it does not take up
// a slot in the list.
TEST(EventCallbackList, EmptyCallablesAreRefused)
{
    EventCallbackList list;
    test::AssertCapture asserts;
    list.Add(EventCallbackList::Callback());
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(list.GetCount(), 0u);
}

// Entries are addressed by number, so moving one breaks this test. Parameters run from 0 to 67,
// which makes 68 the first bad index; bad indices assert and give an empty string. Keys ignore
// case, hence "SOUND".
TEST(EventNames, TablesHoldTheFixedVocabulary)
{
    EXPECT_STREQ(EventNames::GetParamName(0), "footfall_fx");
    EXPECT_STREQ(EventNames::GetParamName(EventNames::PARAM_DETAIL_LEVEL), "detail_level");
    EXPECT_STREQ(EventNames::GetParamName(67), "spawn_radius");
    EXPECT_STREQ(EventNames::GetValueName(15), "%terraintype%");
    EXPECT_STREQ(EventNames::GetValueName(22), "random_set");
    EXPECT_EQ(EventNames::GetParamKey(29), ra::MakeName("SOUND"));
    test::AssertCapture asserts;
    EXPECT_STREQ(EventNames::GetParamName(68), "");
    EXPECT_TRUE(asserts.Saw("param >= 0 && param < PARAM_COUNT"));
    EXPECT_STREQ(EventNames::GetValueName(-1), "");
    EXPECT_TRUE(asserts.Saw("value >= 0 && value < VALUE_COUNT"));
}
