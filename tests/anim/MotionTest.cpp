/*
 * Checks a motion's settings, its weighted alternatives and its timed events, then the list that
 * finds motions by name. Plain tests build a Motion, call setters and read the values back; bad
 * arguments must be reported through a captured assert while the call still returns. Event tests
 * share a fixture: events are created, added with a time, fired into a recording sink, and the
 * received names are compared in order. A window fired directly includes both its ends, while the
 * between call leaves out its start. The list tests cover lookup, binding of alternatives, cycles
 * and deletion.
 */
#include "anim/Motion.h"

#include "AnimTestSupport.h"
#include "support/TestSupport.h"

#include <cmath>
#include <limits>

namespace
{
ra::Name N(const char* text)
{
    return ra::MakeName(text);
}

// Holds one motion, one sink and a reference to each event made through Event(), so a test can
// still identify an event's data after handing it to the motion.
class Motions : public test::WarehouseTest
{
protected:
    // Fixture members live until after TearDown returns, so the event references held by the
    // motion and by m_events are dropped here, before the base class tears down what it set up.
    void TearDown() override
    {
        m_motion.ClearEvents();
        m_events.clear();
        test::WarehouseTest::TearDown();
    }

    // Appends to m_events on each call, so an event's index there is the order of creation.
    // OrderSink depends on this to tell apart events that share a name.
    EventDataRef::Ref Event(const char* name)
    {
        ra::EventData* data = new ra::EventData;
        data->SetName(name);
        EventDataRef::Ref ref;
        EventDataRef::Wrap(ref, data);
        m_events.push_back(ref);
        return ref;
    }

    // Adds one event per (name, time), in the order given.
    void AddEvents(std::initializer_list<std::pair<const char*, f32>> events)
    {
        for (const auto& e : events)
            m_motion.AddEvent(Event(e.first), e.second);
    }

    // Clears the sink first, so the returned names come from this one call. The 7 is an arbitrary
    // user value that no check reads.
    std::vector<std::string> Window(f32 from, f32 to)
    {
        m_sink.Clear();
        m_motion.TriggerEventsInWindow(from, to, &m_sink, 7);
        return m_sink.EventNames();
    }

    Motion m_motion;
    test::RecordingSink m_sink;
    std::vector<EventDataRef::Ref> m_events;
};

using Names = std::vector<std::string>;
} // namespace

TEST(Motion, DefaultsAreALoopingMotionWithoutDelays)
{
    Motion motion;
    EXPECT_EQ(motion.GetName(), ra::Name::INVALID);
    EXPECT_EQ(motion.GetPlayMode(), Motion::PLAYMODE_LOOPING);
    EXPECT_EQ(motion.GetDuration(), 0.0f);
    EXPECT_EQ(motion.GetFrameCount(), 0);
    EXPECT_EQ(motion.GetTimingModifier(), nullptr);
    EXPECT_TRUE(motion.GetRepickRandomOnLoop());
    EXPECT_FALSE(motion.GetInterruptExitDelay());
    EXPECT_FALSE(motion.GetInterruptTransitionOut());
    EXPECT_EQ(motion.GetAnimNodeCount(), 0);
}

// Each setter gets its ends in a different arrangement: reversed (2.0, 0.5), ascending (0.25,
// 1.0), equal (3.0, 3.0) and reversed again. The getters must report the smaller value as the
// minimum whichever argument it came from.
TEST(Motion, RangesTakeTheirEndsInEitherOrder)
{
    Motion motion;
    motion.SetStartDelayRange(2.0f, 0.5f);
    motion.SetLoopDelayRange(0.25f, 1.0f);
    motion.SetExitDelayRange(3.0f, 3.0f);
    motion.SetStartTimeRange(0.75f, 0.1f);
    EXPECT_EQ(motion.GetStartDelayMin(), 0.5f);
    EXPECT_EQ(motion.GetStartDelayMax(), 2.0f);
    EXPECT_EQ(motion.GetLoopDelayMin(), 0.25f);
    EXPECT_EQ(motion.GetLoopDelayMax(), 1.0f);
    EXPECT_EQ(motion.GetExitDelayMin(), 3.0f);
    EXPECT_EQ(motion.GetExitDelayMax(), 3.0f);
    EXPECT_EQ(motion.GetStartTimeMin(), 0.1f);
    EXPECT_EQ(motion.GetStartTimeMax(), 0.75f);
}

TEST(Motion, AnAbsoluteModifierZeroesDelaysAndFadeOutOthersKeepThem)
{
    // Left at its default type, which is absolute; DescribeTable relies on the same default for
    // its aim modifier.
    ra::Modifier absolute;
    ra::Modifier scaled;
    scaled.SetType(ra::Modifier::TYPE_SCALED);
    const struct
    {
        const ra::Modifier* modifier;
        bool zeroed;
    } cases[] = {{&absolute, true}, {&scaled, false}, {nullptr, false}};
    for (const auto& c : cases)
    {
        Motion motion;
        motion.SetStartDelayRange(1.0f, 2.0f);
        motion.SetLoopDelayRange(1.0f, 2.0f);
        motion.SetExitDelayRange(1.0f, 2.0f);
        motion.SetStartTimeRange(0.5f, 0.6f);
        motion.SetTransitionOutTime(0.3f);
        // Set after the delays on purpose: the modifier has to wipe values that are already
        // stored. With the absolute one a loop delay of 1.0 to 2.0 reads back as 0.0; with the
        // scaled one or null it stays as set.
        motion.SetTimingModifier(c.modifier);
        EXPECT_EQ(motion.GetTimingModifier(), c.modifier);
        const f32 kept = c.zeroed ? 0.0f : 1.0f;
        EXPECT_EQ(motion.GetStartDelayMin(), kept);
        EXPECT_EQ(motion.GetLoopDelayMax(), c.zeroed ? 0.0f : 2.0f);
        EXPECT_EQ(motion.GetExitDelayMin(), kept);
        EXPECT_EQ(motion.GetStartTimeMax(), c.zeroed ? 0.0f : 0.6f);
        EXPECT_EQ(motion.GetTransitionOutTime(), c.zeroed ? 0.0f : 0.3f);
    }
}

TEST(Motion, AlternativeWeightsAreCheckedAtTheirThreshold)
{
    Motion motion;
    Motion other;
    test::AssertCapture asserts;
    motion.AddRandMotion(&other, 0.001f);
    EXPECT_TRUE(asserts.Saw("weight > 0.001f"));
    EXPECT_EQ(motion.GetRandMotionCount(), 0);
    motion.AddRandMotion(&other, 0.5f);
    // Forgets the assert from the rejected add, so that the count of zero below speaks for
    // SetRandMotionWeight alone.
    asserts.Clear();
    motion.SetRandMotionWeight(0, 0.001f);
    EXPECT_EQ(asserts.Count(), 0u);
    EXPECT_EQ(motion.GetRandMotionWeight(0), 0.001f);
    motion.AddRandMotionByName(ra::Name::INVALID, 1.0f);
    EXPECT_TRUE(asserts.Saw("nameKey != ra::Name::INVALID"));
    motion.AddRandMotion(nullptr, 1.0f);
    EXPECT_TRUE(asserts.Saw("pRandMotion"));
    // One entry exists at this point, so index 3 is out of range: the call asserts and yields
    // null. The final count of 1 also proves that the invalid name and the null motion were not
    // added.
    EXPECT_EQ(motion.GetRandMotion(3), nullptr);
    EXPECT_TRUE(asserts.Saw("index < GetRandMotionCount()"));
    EXPECT_EQ(motion.GetRandMotionCount(), 1);
}

// The entry is stored with weight 2.0, yet the total is 0.0 because the alternative has no
// animation to play. Total weight is therefore not a plain sum of the stored weights.
TEST(Motion, AlternativesWithoutAnimationsCarryNoWeight)
{
    Motion motion;
    Motion empty;
    motion.AddRandMotion(&empty, 2.0f);
    EXPECT_EQ(motion.GetTotalRandWeight(), 0.0f);
}

// An entry can exist with a name and no motion. Once a motion is bound, the name is read from that
// motion, so "stroll" gives way to "walk".
TEST(Motion, AnEntryNamedOnlyReadsItsStoredNameUntilBound)
{
    Motion motion;
    Motion walk;
    walk.SetName(N("walk"));
    motion.AddRandMotionByName(N("stroll"), 1.0f);
    EXPECT_EQ(motion.GetRandMotion(0), nullptr);
    EXPECT_EQ(motion.GetRandMotionName(0), N("stroll"));
    motion.SetRandMotion(0, &walk);
    EXPECT_EQ(motion.GetRandMotionName(0), N("walk"));
}

// Every value set on the source differs from the defaults where the defaults test pins one down,
// so a field that CopyFrom missed would show up as its default.
TEST(Motion, CopyFromTakesAllButTheNameAndAssignTakesTheNameToo)
{
    ra::Modifier scaled;
    // A scaled type is needed here, since an absolute modifier would zero the delay and fade-out
    // whose copying is checked below.
    scaled.SetType(ra::Modifier::TYPE_SCALED);
    Motion source;
    source.SetName(N("source"));
    source.SetPlayMode(Motion::PLAYMODE_HOLD_END);
    source.SetTimingModifier(&scaled);
    source.SetExitDelayRange(1.0f, 2.0f);
    source.SetTransitionOutTime(0.5f);
    source.SetInterruptExitDelay(true);
    source.SetRepickRandomOnLoop(false);
    Motion alternative;
    source.AddRandMotion(&alternative, 1.0f);
    Motion copy;
    copy.SetName(N("copy"));
    copy.CopyFrom(source);
    EXPECT_EQ(copy.GetName(), N("copy"));
    EXPECT_EQ(copy.GetPlayMode(), Motion::PLAYMODE_HOLD_END);
    EXPECT_EQ(copy.GetTimingModifier(), &scaled);
    EXPECT_EQ(copy.GetExitDelayMax(), 2.0f);
    EXPECT_EQ(copy.GetTransitionOutTime(), 0.5f);
    EXPECT_TRUE(copy.GetInterruptExitDelay());
    EXPECT_FALSE(copy.GetRepickRandomOnLoop());
    // Pointer equality shows that the copy refers to the same alternative instead of cloning it,
    // so that motion has to outlive both.
    EXPECT_EQ(copy.GetRandMotion(0), &alternative);
    copy.Assign(source);
    EXPECT_EQ(copy.GetName(), N("source"));
}

// Pins the text format. An absolute modifier hides the play mode, so "aim" is mode 1 and still
// lacks "Looping", whereas "run" shows both mode and modifier. A mode outside the known values,
// such as 7, leaves the brackets empty.
TEST(Motion, DescribeTable)
{
    ra::Modifier speed;
    speed.SetType(ra::Modifier::TYPE_SCALED);
    speed.SetVariableName(N("speed"));
    ra::Modifier aim;
    aim.SetVariableName(N("aim_pos"));
    const struct
    {
        const char* name;
        u32 mode;
        const ra::Modifier* modifier;
        const char* text;
    } cases[] = {
        {"run", 1, &speed, "run <Looping, Scaled [speed = 0.01]>"},
        {"aim", 1, &aim, "aim <Absolute [aim_pos]>"},
        {"die", 0, nullptr, "die <Non-Looping>"},
        {"hold", 2, nullptr, "hold <Hold End>"},
        {"odd", 7, nullptr, "odd <>"},
    };
    for (const auto& c : cases)
    {
        Motion motion;
        motion.SetName(N(c.name));
        motion.SetPlayMode(c.mode);
        motion.SetTimingModifier(c.modifier);
        std::string text;
        Motion::Describe(text, motion);
        EXPECT_EQ(text, c.text);
    }
}

// The motion has no nodes throughout, so even index 0 is out of range and must give null. A lookup
// by name that finds nothing returns -1 without needing a node.
TEST(Motion, AnimNodeAccessorsCheckTheirIndices)
{
    Motion motion;
    test::AssertCapture asserts;
    EXPECT_EQ(motion.GetAnimNode(0), nullptr);
    EXPECT_TRUE(asserts.Saw("index < GetAnimNodeCount()"));
    motion.AddAnimNode(nullptr);
    EXPECT_TRUE(asserts.Saw("pAnimListNode"));
    motion.RemoveAnimNode(-1);
    EXPECT_TRUE(asserts.Saw("index != InvalidIndex"));
    EXPECT_EQ(motion.FindAnimNodeIndex(N("walk")), -1);
}

// At 0.2 "B2" comes before "C", and at 0.5 "a" comes before "b" although it was added later. The
// expected names are lower case because names read back that way. Index 0 after sorting is the
// event at 0.2, so SortEvents rearranges the stored table itself.
TEST_F(Motions, EventsSortByTimeThenByNameIgnoringCase)
{
    AddEvents({{"b", 0.5f}, {"C", 0.2f}, {"a", 0.5f}, {"B2", 0.2f}});
    m_motion.SortEvents();
    Names names;
    for (s32 i = 0; i < m_motion.GetEventCount(); ++i)
        names.push_back(m_motion.GetEvent(i).eventRef.Get()->GetName().GetString());
    EXPECT_EQ(names, (Names{"b2", "c", "a", "b"}));
    EXPECT_EQ(m_motion.GetEventTime(0), 0.2f);
}

TEST_F(Motions, EventWindowsTable)
{
    // Stored out of order on purpose: firing follows time whatever the storage order.
    AddEvents({{"late", 0.9f},
               {"start_early", -1.0f},
               {"mid", 0.4f},
               {"too_early", -1.5f},
               {"zero", 0.0f},
               {"tenth", 0.1f},
               {"end", Motion::END_EVENT_TIME},
               {"start_late", -0.5f}});
    // Both ends count as inside: 0.1 to 0.4 fires the events at exactly 0.1 and 0.4, while 0.41 to
    // 0.89 just misses 0.4 and 0.9 and fires nothing. Negative times are ordinary positions here,
    // and a window whose two ends are END_EVENT_TIME reaches the end event.
    const struct
    {
        f32 from, to;
        Names fired;
    } cases[] = {
        {-1.0f, 0.0f, {"start_early", "start_late", "zero"}},
        {0.1f, 0.4f, {"tenth", "mid"}},
        {0.4f, 0.9f, {"mid", "late"}},
        {0.41f, 0.89f, {}},
        {0.9f, 1.0f, {"late"}},
        {Motion::END_EVENT_TIME, Motion::END_EVENT_TIME, {"end"}},
        {-5.0f, -1.01f, {"too_early"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Window(c.from, c.to), c.fired) << c.from << " to " << c.to;
}

// The start call fires "zero" and the end call fires "end"; the event at -2.0 lies outside the
// start window and fires in none of these calls.
TEST_F(Motions, StartAndEndWindowsAndTheBetweenRules)
{
    AddEvents({{"end", Motion::END_EVENT_TIME}, {"zero", 0.0f}, {"mid", 0.4f}, {"never", -2.0f}});
    m_motion.TriggerEventsAtStart(&m_sink, 1);
    EXPECT_EQ(m_sink.EventNames(), (Names{"zero"}));
    m_sink.Clear();
    m_motion.TriggerEventsAtEnd(&m_sink, 1);
    EXPECT_EQ(m_sink.EventNames(), (Names{"end"}));
    m_sink.Clear();
    // A between call starting at 0.0 fires nothing, although "mid" at 0.4 lies within it, and
    // neither does one of zero length. From 0.1 to 0.4 "mid" does fire, as the closing end is
    // included.
    m_motion.TriggerEventsBetween(&m_sink, 1, 0.0f, 0.4f);
    EXPECT_TRUE(m_sink.EventNames().empty());
    m_motion.TriggerEventsBetween(&m_sink, 1, 0.4f, 0.4f);
    EXPECT_TRUE(m_sink.EventNames().empty());
    m_motion.TriggerEventsBetween(&m_sink, 1, 0.1f, 0.4f);
    EXPECT_EQ(m_sink.EventNames(), (Names{"mid"}));
    // Stops the test here if nothing arrived, because the next lines read element 0.
    ASSERT_FALSE(m_sink.Received_().empty());
    EXPECT_FALSE(m_sink.Received_()[0].forced);
    EXPECT_EQ(m_sink.Received_()[0].user, 1u);
    // A null sink must be tolerated. There is nothing to compare: the calls pass by returning.
    m_motion.TriggerEventsAtStart(nullptr, 1);
    m_motion.TriggerEventsBetween(nullptr, 1, 0.1f, 0.4f);
}

// The windows 0.2 to 0.5 and 0.5 to 0.8 share an end, and both include it. Callers that step
// through time with this call would get the event twice, which is what the between call avoids.
TEST_F(Motions, AnEventAtAWindowBoundaryFiresInBothWindows)
{
    AddEvents({{"edge", 0.5f}});
    EXPECT_EQ(Window(0.2f, 0.5f), (Names{"edge"}));
    EXPECT_EQ(Window(0.5f, 0.8f), (Names{"edge"}));
}

// Each step excludes its start and includes its end. "edge" at 0.5 fires in 0.2 to 0.5 and not in
// 0.5 to 0.6; "next" at 0.6 fires in that second step, and 0.6 to 0.8 is left with nothing.
TEST_F(Motions, ConsecutiveAdvancesFireAnEventOnTheirSharedBoundaryOnce)
{
    AddEvents({{"edge", 0.5f}, {"next", 0.6f}});
    std::vector<Names> fired;
    for (auto [t0, t1] : {std::pair{0.2f, 0.5f}, {0.5f, 0.6f}, {0.6f, 0.8f}})
    {
        m_sink.Clear();
        m_motion.TriggerEventsBetween(&m_sink, 7, t0, t1);
        fired.push_back(m_sink.EventNames());
    }
    EXPECT_EQ(fired, (std::vector<Names>{{"edge"}, {"next"}, {}}));
}

// Both events lie inside the window, so the detail_level parameter is the one thing that can hold
// "fine" back; "coarse" carries no such parameter.
TEST_F(Motions, EventsBelowTheDetailLevelDoNotFire)
{
    EventDataRef::Ref fine = Event("fine");
    fine.Get()->AddParam("detail_level", "5");
    m_motion.AddEvent(fine, 0.2f);
    AddEvents({{"coarse", 0.3f}});
    EXPECT_EQ(Window(0.0f, 1.0f), (Names{"coarse"}));
}

TEST_F(Motions, EditedTimesTakeTheirNewPlaceInFiringOrder)
{
    AddEvents({{"a", 0.1f}, {"b", 0.2f}, {"c", 0.3f}});
    // Moving "a" from 0.1 to 0.25 changes when it fires but not its index. RemoveEvent(1)
    // therefore still removes "b", leaving "a" and "c" at 0 and 1, and SetEvent(1) then replaces
    // "c". Were indices renumbered by firing order, the removal would have hit "a".
    m_motion.SetEventTime(0, 0.25f);
    EXPECT_EQ(Window(0.0f, 1.0f), (Names{"b", "a", "c"}));
    m_motion.RemoveEvent(1);
    EXPECT_EQ(Window(0.0f, 1.0f), (Names{"a", "c"}));
    m_motion.SetEvent(1, Event("d"), 0.05f);
    EXPECT_EQ(Window(0.0f, 1.0f), (Names{"d", "a"}));
}

namespace
{
// Which stored events fire, by the position they were added at.
class OrderSink : public ra::EventSink
{
public:
    // Keeps a reference to the caller's vector, which must outlive the sink; events added to it
    // later are seen as well.
    explicit OrderSink(const std::vector<EventDataRef::Ref>& added) : m_added(added) {}
    void Precache(const ra::Event&, const char*) override {}
    void OnEvent(const ra::Event& event, uintptr_t, bool) override
    {
        // Compares data pointers instead of names, so two events both called "step" are reported
        // as different positions.
        for (size_t i = 0; i < m_added.size(); ++i)
            if (m_added[i].Get() == event.GetEventData())
                fired.push_back(int(i));
    }
    void Reset() override {}
    std::vector<int> fired;

private:
    const std::vector<EventDataRef::Ref>& m_added;
};
} // namespace

TEST_F(Motions, EventsAddedOneByOneFireInTimeThenNameThenTheOrderAdded)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    AddEvents({{"step", 0.5f},
               {"hit", 0.5f},
               {"step", 0.5f},
               {"end", Motion::END_EVENT_TIME},
               {"hit", 0.2f},
               {"step", 0.5f},
               {"bad", nan},
               {"HIT", 0.5f},
               {"early", -1.5f},
               {"hit", 0.2f},
               {"a", 0.5f}});
    // Uses a fresh sink per call and a window wide enough to take in each time in the tables
    // except NaN, so the result is the complete firing order.
    auto fire = [this]()
    {
        OrderSink sink(m_events);
        m_motion.TriggerEventsInWindow(-Motion::END_EVENT_TIME, Motion::END_EVENT_TIME, &sink, 0);
        return sink.fired;
    };
    // Position 8 is earliest at -1.5, then the two "hit" at 0.2 as 4 and 9. At 0.5 come "a" (10),
    // "hit" and "HIT" as equals (1, 7) and the three "step" (0, 2, 5), with "end" (3) last.
    // Position 6 has a NaN time and is absent.
    const std::vector<int> expected{8, 4, 9, 10, 1, 7, 0, 2, 5, 3};
    EXPECT_EQ(fire(), expected);
    // Ordering the whole table afresh gives the same order.
    m_motion.SetEventTime(0, 0.5f);
    EXPECT_EQ(fire(), expected);

    // Many ties, added in no order.
    m_motion.ClearEvents();
    // Emptied together with the motion so that positions in m_events start from 0 again.
    m_events.clear();
    const f32 times[] = {0.0f, 0.25f, 0.5f, -1.0f, Motion::END_EVENT_TIME, nan};
    const char* const names[] = {"a", "B", "c"};
    // A fixed seed repeats the same sequence on each run, and unsigned overflow simply wraps. With
    // 3 names and 6 times there are 18 combinations for 300 events, so ties are certain. The
    // shifts skip the lowest bits, which vary poorly in this kind of generator.
    u32 seed = 12345;
    for (int i = 0; i < 300; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        m_motion.AddEvent(Event(names[(seed >> 8) % 3]), times[(seed >> 16) % 6]);
        if (i % 97 == 0)
            fire(); // events fired between adds
    }
    const std::vector<int> added = fire();
    // Writing back the same time changes no data but requests a new ordering, which must match the
    // one built up by single adds with firing in between.
    m_motion.SetEventTime(0, m_motion.GetEventTime(0));
    EXPECT_EQ(fire(), added);
    // Guards against comparing two nearly empty lists: one time in six is NaN, so roughly 250 of
    // the 300 should fire.
    EXPECT_GT(added.size(), 200u);
}

// NaN compares false with any number, which can upset an ordering built on less-than. Sorting
// first checks that the bad entry neither fires nor keeps "good" from firing.
TEST_F(Motions, EventTimesThatAreNotNumbersNeverFire)
{
    AddEvents({{"bad", std::numeric_limits<f32>::quiet_NaN()}, {"good", 0.5f}});
    m_motion.SortEvents();
    EXPECT_EQ(Window(-1.0f, Motion::END_EVENT_TIME), (Names{"good"}));
}

// An empty reference is refused, so the count stays 0 and the later index checks run on an empty
// table. A bad index gives time 0.0 instead of reading past the table.
TEST_F(Motions, EventAccessorsCheckTheirArguments)
{
    test::AssertCapture asserts;
    m_motion.AddEvent(EventDataRef::Ref(), 0.0f);
    EXPECT_TRUE(asserts.Saw("eventRef.IsValid()"));
    EXPECT_EQ(m_motion.GetEventCount(), 0);
    EXPECT_EQ(m_motion.GetEventTime(-1), 0.0f);
    EXPECT_TRUE(asserts.Saw("index >= 0"));
    m_motion.RemoveEvent(2);
    EXPECT_TRUE(asserts.Saw("index < GetEventCount()"));
}

// Asking for "WALK" returns the motion made for "walk" instead of adding a second, so index 1 is
// still out of range. A missing name is an ordinary -1, but searching for the invalid name
// asserts.
TEST(MotionList, FindsByNameIgnoringCase)
{
    MotionList list;
    Motion* walk = list.FindOrAddMotion(N("walk"));
    EXPECT_EQ(list.FindOrAddMotion(N("WALK")), walk);
    EXPECT_EQ(list.FindMotionIndex(N("Walk")), 0);
    EXPECT_EQ(list.FindMotionIndex(N("run")), -1);
    EXPECT_EQ(list.GetMotionConst(0), walk);
    test::AssertCapture asserts;
    EXPECT_EQ(list.GetMotion(1), nullptr);
    EXPECT_TRUE(asserts.Saw("index < GetMotionCount()"));
    list.FindMotionIndex(ra::Name::INVALID);
    EXPECT_TRUE(asserts.Saw("nameKey != ra::Name::INVALID"));
}

TEST(MotionList, ResolvingBindsPresentAlternativesAndDropsMissingOnes)
{
    MotionList list;
    Motion* root = list.FindOrAddMotion(N("root"));
    Motion* a = list.FindOrAddMotion(N("a"));
    Motion* c = list.FindOrAddMotion(N("c"));
    // Deliberately not in the list: an alternative that is already bound must be kept without
    // being looked up.
    Motion bound;
    root->AddRandMotion(&bound, 1.0f);
    root->AddRandMotionByName(N("A"), 1.0f);
    root->AddRandMotionByName(N("b"), 1.0f);
    root->AddRandMotionByName(N("c"), 2.0f);
    // "A" binds to the motion "a", and "b" has no match and is removed. The entry for "c"
    // therefore moves from index 3 to 2 and must bring its weight of 2.0 along.
    list.ResolveRandMotions();
    ASSERT_EQ(root->GetRandMotionCount(), 3);
    EXPECT_EQ(root->GetRandMotion(0), &bound);
    EXPECT_EQ(root->GetRandMotion(1), a);
    EXPECT_EQ(root->GetRandMotion(2), c);
    EXPECT_EQ(root->GetRandMotionWeight(2), 2.0f);
}

// Containment follows alternatives through several levels, root to mid to leaf, in that direction
// alone. A motion also contains itself.
TEST(MotionList, ContainsFollowsAlternativesAndSurvivesCycles)
{
    MotionList list;
    Motion* root = list.FindOrAddMotion(N("root"));
    Motion* mid = list.FindOrAddMotion(N("mid"));
    Motion* leaf = list.FindOrAddMotion(N("leaf"));
    Motion* other = list.FindOrAddMotion(N("other"));
    root->AddRandMotion(mid, 1.0f);
    mid->AddRandMotion(leaf, 1.0f);
    EXPECT_TRUE(list.ContainsMotion(root, root));
    EXPECT_TRUE(list.ContainsMotion(root, leaf));
    EXPECT_FALSE(list.ContainsMotion(leaf, root));
    EXPECT_FALSE(list.ContainsMotion(root, other));

    // Closes the loop root, mid, leaf, root. A search for "other", which is not on it, has to end
    // with false instead of circling, and the duration falls back to 0.0. The capture is opened
    // before both calls so that it can record the cycle message.
    leaf->AddRandMotion(root, 1.0f);
    test::ChannelCapture capture('ANIM');
    EXPECT_FALSE(list.ContainsMotion(root, other));
    EXPECT_EQ(root->GetDuration(), 0.0f);
    EXPECT_TRUE(capture.Contains("form a cycle"));
}

TEST(MotionList, DeleteAndClearFreeTheMotions)
{
    MotionList list;
    list.FindOrAddMotion(N("a"));
    list.FindOrAddMotion(N("b"));
    // Removing index 0 closes the gap: "b" moves from 1 to 0, and the lookup by name must follow.
    list.DeleteMotion(0);
    EXPECT_EQ(list.GetMotionCount(), 1);
    EXPECT_EQ(list.FindMotionIndex(N("b")), 0);
    test::AssertCapture asserts;
    list.DeleteMotion(3);
    EXPECT_TRUE(asserts.Saw("index < GetMotionCount()"));
    list.Clear();
    EXPECT_EQ(list.GetMotionCount(), 0);
}
