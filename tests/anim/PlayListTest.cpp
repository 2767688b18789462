/*
 * Checks the life of playing states in a list: starting, looping, delays, cross-fades, modifiers,
 * random alternatives, notifications and removal. A test makes motions through the fixture, starts
 * them and steps time with Update, which moves each state through its phases. UpdateStates is the
 * separate second step that removes finished states and may swap a random alternative, so tests
 * read a state between the two calls when it is about to go. Many tests begin with an Update of
 * zero, which takes a fresh state into play before any time is counted.
 */
#include "anim/PlayList.h"

#include "anim/Motion.h"
#include "anim/Variable.h"

#include "AnimTestSupport.h"
#include "support/TestSupport.h"

#include "core/Random.h"

#include <cmath>

namespace
{
ra::Name N(const char* text)
{
    return ra::MakeName(text);
}

class PlayLists : public test::WarehouseTest
{
protected:
    // The states refer to motions and the motions to nodes, so they are cleared in that order.
    // Emptying the list here also comes before m_events, the last member declared, is destroyed.
    void TearDown() override
    {
        m_list.Clear();
        m_motions.Clear();
        m_nodes.Clear();
        test::WarehouseTest::TearDown();
    }

    // Looks the motion up by name and then adds a node, so using a name twice in one test would
    // give that motion two animations.
    Motion* Make(const char* name, f32 duration, u32 mode = Motion::PLAYMODE_LOOPING)
    {
        Motion* motion = m_motions.FindOrAddMotion(N(name));
        motion->SetPlayMode(mode);
        motion->AddAnimNode(m_nodes.Make(name, duration));
        return motion;
    }

    // The list gives null for an index out of range and this does not check, so the index must
    // belong to a state that has not been removed.
    PlayState& State(s32 index) { return *m_list.GetPlayingState(index); }
    static EventDataRef::Ref NamedEvent(const char* name)
    {
        ra::EventData* data = new ra::EventData;
        data->SetName(name);
        EventDataRef::Ref ref;
        EventDataRef::Wrap(ref, data);
        return ref;
    }

    test::AnimNodes m_nodes;
    MotionList m_motions;
    PlayList m_list{N("tank")};
    test::RecordingEventState m_events;
};

// One expected phase and blend weight. The cross-fade table pairs two of these, for the leaving
// and the arriving state.
struct Expect
{
    s32 state;
    f32 weight;
};
} // namespace

TEST_F(PlayLists, MotionDurationsComeFromTheirLongestAnimation)
{
    Motion* walk = Make("walk", 1.0f);
    // The longer of 1.0 and 1.5 seconds sets the motion's duration, and the frame count of 46
    // comes with it.
    walk->AddAnimNode(m_nodes.Make("walk_arms", 1.5f, 46));
    EXPECT_EQ(walk->GetDuration(), 1.5f);
    EXPECT_EQ(walk->GetFrameCount(), 46);
    EXPECT_EQ(walk->FindAnimNodeIndex(N("WALK_ARMS")), 1);
    Motion* random = m_motions.FindOrAddMotion(N("random"));
    random->AddRandMotion(walk, 1.0f);
    EXPECT_EQ(random->GetDuration(), 1.5f) << "a motion without animations takes its alternatives' length";
    EXPECT_EQ(random->GetTotalRandWeight(), 1.0f);
    // Removing the longer animation brings the duration back to 1.0, so the value follows the
    // nodes that remain.
    walk->RemoveAnimNode(1);
    EXPECT_EQ(walk->GetDuration(), 1.0f);
    walk->ClearAnimNodes();
    EXPECT_EQ(walk->GetDuration(), 0.0f);
    // The alternative was added with weight 1, but it has lost its last animation and no longer
    // counts towards the total.
    EXPECT_EQ(random->GetTotalRandWeight(), 0.0f);
}

TEST_F(PlayLists, WrappedWindowsFireTheEndThenTheStartOfTheMotion)
{
    Motion* walk = Make("walk", 1.0f);
    test::RecordingSink sink;
    walk->AddEvent(NamedEvent("late"), 0.95f);
    walk->AddEvent(NamedEvent("early"), 0.05f);
    // The window starts later than it ends, so it covers 0.9 to the end and then the start to 0.1.
    // The event at 0.95 comes first although its time is the larger number.
    walk->TriggerEventsBetween(&sink, 0, 0.9f, 0.1f);
    EXPECT_EQ(sink.EventNames(), (std::vector<std::string>{"late", "early"}));
    walk->ClearEvents();
}

// Time 1.0 is the end of the first window and the start of the second. Counting it in both would
// fire the event twice for a single pass through the end.
TEST_F(PlayLists, AnEventAtTheEndOfALoopFiresOnceWhenTheNextAdvanceWraps)
{
    Motion* walk = Make("walk", 1.0f);
    test::RecordingSink sink;
    walk->AddEvent(NamedEvent("last"), 1.0f);
    walk->TriggerEventsBetween(&sink, 0, 0.5f, 1.0f);
    walk->TriggerEventsBetween(&sink, 0, 1.0f, 0.25f);
    EXPECT_EQ(sink.EventNames(), (std::vector<std::string>{"last"}));
    walk->ClearEvents();
}

// The time goes from 0.75 to 1.25, which passes the one-second end and wraps to 0.25. The loop is
// reported for that update, and the state never leaves play.
TEST_F(PlayLists, LoopingWithoutDelayWrapsAndReportsTheLoop)
{
    m_list.StartMotion(Make("walk", 1.0f), nullptr);
    PlayState& s = State(0);
    m_list.Update(0.0f, nullptr);
    m_list.Update(0.75f, nullptr);
    EXPECT_FALSE(s.HasLooped());
    m_list.Update(0.5f, nullptr);
    EXPECT_TRUE(s.HasLooped());
    EXPECT_FLOAT_EQ(s.GetTime(), 0.25f);
    EXPECT_EQ(s.GetState(), PlayState::STATE_PLAY);
}

// The time stays at 1.25 while the delay counts separately. Two steps of 0.25 add up to exactly
// 0.5, which is not enough, and the next 0.01 goes past it. Play then resumes at 1.25 - 1.0 =
// 0.25, without the 0.01 added. The loop is reported in the step that enters the delay and not
// again when the delay ends.
TEST_F(PlayLists, ALoopDelayHoldsTheTimePastTheEndUntilItPassesStrictly)
{
    Motion* walk = Make("walk", 1.0f);
    walk->SetLoopDelayRange(0.5f, 0.5f);
    m_list.StartMotion(walk, nullptr);
    PlayState& s = State(0);
    m_list.Update(0.0f, nullptr);
    const struct
    {
        f32 dt;
        s32 state;
        f32 time;
        bool looped;
    } steps[] = {
        {1.25f, PlayState::STATE_LOOP_DELAY, 1.25f, true},
        {0.25f, PlayState::STATE_LOOP_DELAY, 1.25f, false},
        {0.25f, PlayState::STATE_LOOP_DELAY, 1.25f, false},
        {0.01f, PlayState::STATE_PLAY, 0.25f, false},
    };
    for (const auto& step : steps)
    {
        m_list.Update(step.dt, nullptr);
        EXPECT_EQ(s.GetState(), step.state);
        EXPECT_FLOAT_EQ(s.GetTime(), step.time);
        EXPECT_EQ(s.HasLooped(), step.looped);
    }
}

TEST_F(PlayLists, StoppingDuringALoopDelayReturnsToTheDelayUnlessTheExitDelayPassed)
{
    for (const bool exitPassed : {false, true})
    {
        m_list.Clear();
        // The two passes use different names so that the second starts with a new motion of its
        // own.
        Motion* walk = Make(exitPassed ? "walk_a" : "walk_b", 1.0f);
        walk->SetLoopDelayRange(0.5f, 0.5f);
        walk->SetExitDelayRange(exitPassed ? 0.05f : 2.0f, exitPassed ? 0.05f : 2.0f);
        walk->SetTransitionOutTime(1.0f);
        m_list.StartMotion(walk, nullptr);
        PlayState& s = State(0);
        m_list.Update(0.0f, nullptr);
        m_list.Update(1.25f, nullptr);
        ASSERT_EQ(s.GetState(), PlayState::STATE_LOOP_DELAY);
        s.SetState(PlayState::STATE_STOP);
        // The step of 0.1 is longer than an exit delay of 0.05 but shorter than one of 2.0, which
        // gives the two outcomes. In both cases the time moves on from 1.25 to 1.35, while in an
        // undisturbed loop delay it would hold.
        m_list.Update(0.1f, nullptr);
        EXPECT_EQ(s.GetState(), exitPassed ? PlayState::STATE_TRANSITION_OUT : PlayState::STATE_LOOP_DELAY);
        EXPECT_FLOAT_EQ(s.GetTime(), 1.35f);
    }
}

TEST_F(PlayLists, ANonLoopingMotionEndsAndIsRemovedWithItsNotifications)
{
    m_list.SetEventState(&m_events);
    Motion* die = Make("die", 1.0f, Motion::PLAYMODE_NON_LOOPING);
    EXPECT_EQ(m_list.StartMotion(die, nullptr), 0);
    const struct
    {
        f32 dt;
        s32 state;
        std::vector<std::string> calls;
    } steps[] = {
        {0.0f, PlayState::STATE_PLAY, {"start die", "advance die"}},
        {1.0f, PlayState::STATE_PLAY, {"advance die"}},
        {0.1f, PlayState::STATE_EXIT, {"cleared die", "end die"}},
    };
    for (const auto& step : steps)
    {
        m_events.Clear();
        m_list.Update(step.dt, nullptr);
        // Read before UpdateStates, because on the last step that call removes the state and index
        // 0 no longer exists.
        EXPECT_EQ(State(0).GetState(), step.state);
        m_list.UpdateStates();
        EXPECT_EQ(m_events.Calls(), step.calls);
    }
    EXPECT_EQ(m_list.GetStateCount(), 0);
    EXPECT_TRUE(m_list.IsBoundsDirty());
}

// The total of 0.75 seconds carries the motion past its end at 0.5, so it goes through its whole
// life. The start, advance and end notifications seen in the test above must all be missing.
TEST_F(PlayLists, TriggerModeZeroKeepsOnlyTheClearedNotification)
{
    m_list.SetEventState(&m_events);
    m_list.SetTriggerMode(0);
    m_list.StartMotion(Make("die", 0.5f, Motion::PLAYMODE_NON_LOOPING), nullptr);
    for (f32 dt : {0.0f, 0.25f, 0.5f})
    {
        m_list.Update(dt, nullptr);
        m_list.UpdateStates();
    }
    EXPECT_EQ(m_events.Calls(), (std::vector<std::string>{"cleared die"}));
}

TEST_F(PlayLists, ChangingTheTriggerModeTellsTheCallbacks)
{
    m_list.StartMotion(Make("walk", 1.0f), nullptr);
    std::vector<u32> codes;
    // Returning true leaves the callback in place, since it is called again for later changes.
    State(0).GetCallbackList().Add(
        [&](u32 code)
        {
            codes.push_back(code);
            return true;
        });
    m_list.SetTriggerMode(2);
    m_list.SetTriggerMode(1);
    m_list.SetTriggerMode(0);
    m_list.SetTriggerMode(2);
    // Four calls give three codes, so not every call sends one. Lowering the mode yields the hides
    // and going back to 2 yields the show.
    EXPECT_EQ(codes, (std::vector<u32>{EventCallbackList::CODE_HIDE, EventCallbackList::CODE_HIDE,
                                       EventCallbackList::CODE_SHOW}));
}

TEST_F(PlayLists, ACrossFadeRunsTheOldFadeOutAgainstTheNewFadeIn)
{
    Motion* walk = Make("walk", 10.0f);
    walk->SetTransitionOutTime(0.4f);
    Motion* run = Make("run", 10.0f);
    m_list.StartMotion(walk, nullptr);
    m_list.Update(0.0f, nullptr);
    State(0).SetState(PlayState::STATE_STOP);
    m_list.Update(0.1f, nullptr);
    ASSERT_EQ(State(0).GetState(), PlayState::STATE_TRANSITION_OUT);
    EXPECT_EQ(m_list.StartMotion(run, nullptr), 1);
    // Of the old motion's 0.4 seconds of fade, 0.1 has run. The new one fades in over the
    // remaining 0.3, so both finish together.
    EXPECT_FLOAT_EQ(State(1).GetTransitionInTime(), 0.3f);
    const struct
    {
        f32 dt;
        Expect old, fresh;
    } steps[] = {
        {0.1f, {PlayState::STATE_TRANSITION_OUT, 0.5f}, {PlayState::STATE_TRANSITION_IN, 1.0f}},
        {0.1f, {PlayState::STATE_TRANSITION_OUT, 0.25f}, {PlayState::STATE_TRANSITION_IN, 1.0f}},
        {0.1f, {PlayState::STATE_EXIT, 0.0f}, {PlayState::STATE_PLAY, 1.0f}},
    };
    for (const auto& step : steps)
    {
        m_list.Update(step.dt, nullptr);
        EXPECT_EQ(State(0).GetState(), step.old.state);
        EXPECT_NEAR(State(0).GetBlendWeight(), step.old.weight, 1e-5f);
        EXPECT_EQ(State(1).GetState(), step.fresh.state);
        EXPECT_EQ(State(1).GetBlendWeight(), step.fresh.weight);
        EXPECT_EQ(State(1).GetTime(), 0.0f) << "the new time holds during its fade in";
    }
    m_list.UpdateStates();
    EXPECT_EQ(m_list.GetStateCount(), 1);
}

// After 0.2 seconds the first motion has 0.3 of its exit delay left and the second 0.1. The longer
// remainder is added to the new motion's own delay of 0.1, giving 0.4.
TEST_F(PlayLists, ANewMotionWaitsForTheLongestExitDelayStillRunning)
{
    Motion* a = Make("a", 10.0f);
    a->SetExitDelayRange(0.5f, 0.5f);
    Motion* b = Make("b", 10.0f);
    b->SetExitDelayRange(0.3f, 0.3f);
    Motion* c = Make("c", 10.0f);
    c->SetStartDelayRange(0.1f, 0.1f);
    m_list.StartMotion(a, nullptr);
    m_list.StartMotion(b, nullptr);
    m_list.Update(0.0f, nullptr);
    State(0).SetState(PlayState::STATE_STOP);
    State(1).SetState(PlayState::STATE_STOP);
    m_list.Update(0.2f, nullptr);
    m_list.StartMotion(c, nullptr);
    EXPECT_FLOAT_EQ(State(2).GetStartDelay(), 0.1f + 0.3f);
}

TEST_F(PlayLists, InterruptFlagsCutTheLeavingMotionsShort)
{
    Motion* a = Make("a", 10.0f);
    a->SetTransitionOutTime(1.0f);
    Motion* b = Make("b", 10.0f);
    b->SetExitDelayRange(1.0f, 1.0f);
    b->SetTransitionOutTime(1.0f);
    Motion* cut = Make("cut", 10.0f);
    // With both flags set, the new motion neither fades in against the first motion nor waits for
    // the second, so its fade and start delay are zero.
    cut->SetInterruptTransitionOut(true);
    cut->SetInterruptExitDelay(true);
    m_list.StartMotion(a, nullptr);
    m_list.StartMotion(b, nullptr);
    m_list.Update(0.0f, nullptr);
    State(0).SetState(PlayState::STATE_STOP);
    State(1).SetState(PlayState::STATE_STOP);
    m_list.Update(0.1f, nullptr);
    ASSERT_EQ(State(0).GetState(), PlayState::STATE_TRANSITION_OUT);
    ASSERT_EQ(State(1).GetState(), PlayState::STATE_EXIT_DELAY);
    m_list.StartMotion(cut, nullptr);
    EXPECT_EQ(State(2).GetTransitionInTime(), 0.0f);
    EXPECT_EQ(State(2).GetStartDelay(), 0.0f);
    m_list.Update(0.01f, nullptr);
    EXPECT_EQ(State(0).GetState(), PlayState::STATE_EXIT);
    // Interrupting an exit delay ends the waiting but not the fade that follows, so this state
    // goes on to transition out. The first one was already fading and exits at once.
    EXPECT_EQ(State(1).GetState(), PlayState::STATE_TRANSITION_OUT);
    EXPECT_EQ(State(2).GetState(), PlayState::STATE_PLAY);
}

// A scaled modifier sets the rate to value divided by reference, so 3 / 2 = 1.5, and a negative
// value stops at 0. An absolute one sets the time to the value, held between 0 and 1, times the
// duration of 2 seconds: 0.25 gives 0.5 and 1.5 gives 2.0.
TEST_F(PlayLists, ModifiersTable)
{
    ra::Modifier absolute;
    ra::Modifier scaled;
    scaled.SetType(ra::Modifier::TYPE_SCALED);
    scaled.SetRefValue(2.0f);
    ra::Modifier broken;
    broken.SetType(ra::Modifier::TYPE_SCALED);
    broken.SetRefValue(0.0f);
    const struct
    {
        const char* name;
        const ra::Modifier* modifier;
        f32 value;
        f32 rate;
        f32 time;
    } cases[] = {
        {"plain", nullptr, 5.0f, 1.0f, 0.0f},       {"scaled", &scaled, 3.0f, 1.5f, 0.0f},
        {"stopped", &scaled, -1.0f, 0.0f, 0.0f},    {"at_end", &absolute, 1.5f, 1.0f, 2.0f},
        {"at_start", &absolute, -0.2f, 1.0f, 0.0f}, {"middle", &absolute, 0.25f, 1.0f, 0.5f},
    };
    for (const auto& c : cases)
    {
        Motion* motion = Make(c.name, 2.0f);
        motion->SetTimingModifier(c.modifier);
        const s32 index = m_list.StartMotion(motion, nullptr);
        State(index).SetRate(0.5f);
        m_list.ApplyModifier(index, c.value);
        // The rate is first set to 0.5 so that a change is visible. An absolute modifier must
        // leave it alone, which is why its rows ignore the rate column, while a motion with no
        // modifier goes back to 1.
        EXPECT_FLOAT_EQ(State(index).GetRate(), c.modifier && c.modifier != &scaled ? 0.5f : c.rate)
            << c.name;
        EXPECT_FLOAT_EQ(State(index).GetTime(), c.time) << c.name;
    }
    Motion* bad = Make("bad", 2.0f);
    bad->SetTimingModifier(&broken);
    const s32 index = m_list.StartMotion(bad, nullptr);
    test::ChannelCapture capture('ANIM');
    // A reference value of zero cannot be divided by, so the rate falls back to 1 and the problem
    // is reported.
    m_list.ApplyModifier(index, 1.0f);
    EXPECT_EQ(State(index).GetRate(), 1.0f);
    EXPECT_TRUE(capture.Contains("reference value"));
}

TEST_F(PlayLists, AlternativesWithoutAnimationsAreNeverPicked)
{
    Motion* parent = m_motions.FindOrAddMotion(N("parent"));
    Motion* empty = m_motions.FindOrAddMotion(N("empty"));
    Motion* real = Make("real", 1.0f);
    // The empty motion has fifty times the weight of the other. If it took part in the draw,
    // twenty picks in a row of the real one would be next to impossible.
    parent->AddRandMotion(empty, 50.0f);
    parent->AddRandMotion(real, 1.0f);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(PlayList::PickRandomMotion(parent), real);
    const s32 index = m_list.StartMotion(parent, nullptr);
    // The state remembers both the motion it was started from and the one picked. A search by
    // motion name finds the picked one, and the parent is found only through the search made for
    // it.
    EXPECT_EQ(State(index).GetRandParent(), parent);
    EXPECT_EQ(State(index).GetMotion(), real);
    EXPECT_EQ(m_list.FindStateByRandParentName(N("PARENT"), -1), index);
    EXPECT_EQ(m_list.FindStateByMotionName(N("real"), -1), index);
    EXPECT_EQ(m_list.FindStateByMotionName(N("parent"), -1), -1);
}

TEST_F(PlayLists, ARepickedAlternativeKeepsItsTime)
{
    // A fixed seed makes the picks repeatable. With two equal alternatives, forty rounds leave
    // ample room for a switch.
    Random::GetGlobal().Seed(7);
    Motion* parent = m_motions.FindOrAddMotion(N("parent"));
    parent->AddRandMotion(Make("x", 1.0f), 1.0f);
    parent->AddRandMotion(Make("y", 1.0f), 1.0f);
    m_list.StartMotion(parent, nullptr);
    m_list.Update(0.0f, nullptr);
    m_list.UpdateStates();
    const Motion* first = State(0).GetMotion();
    bool switched = false;
    for (int loop = 0; loop < 40 && !switched; ++loop)
    {
        m_list.Update(1.0f, nullptr);
        // Taken after the advance and before the alternative may change, so any difference
        // afterwards would come from the swap itself.
        const f32 time = State(0).GetTime();
        m_list.UpdateStates();
        switched = State(0).GetMotion() != first;
        EXPECT_EQ(State(0).GetTime(), time);
    }
    EXPECT_TRUE(switched);
    EXPECT_EQ(State(0).GetState(), PlayState::STATE_PLAY);
}

TEST_F(PlayLists, MoveToEndKeepsTheOrderOfTheOthers)
{
    for (const char* name : {"a", "b", "c"})
        m_list.StartMotion(Make(name, 1.0f), nullptr);
    EXPECT_EQ(m_list.MoveToEnd(0), 2);
    std::string order;
    for (s32 i = 0; i < m_list.GetStateCount(); ++i)
        order += State(i).GetMotion()->GetName().GetString();
    EXPECT_EQ(order, "bca");
    // The order is now b, c, a, so b is at index 0 and a search that begins from 1 does not reach
    // it. The -1 used in other tests covers the whole list.
    EXPECT_EQ(m_list.FindStateByMotionName(N("b"), 1), -1);
    test::AssertCapture asserts;
    // The second argument is the number of states the caller believes are in the list. There are
    // three, so passing 2 trips the assertion, which the capture records for the check below.
    m_list.RemoveState(0, 2);
    EXPECT_TRUE(asserts.Saw("numStates == static_cast<int>(m_PlayingStatePtrs.size())"));
    EXPECT_EQ(m_list.GetPlayingState(7), nullptr);
}

// The setting applies to the state already in the list and is also handed to one started later.
TEST_F(PlayLists, FreePlayReachesEveryState)
{
    m_list.StartMotion(Make("a", 1.0f), nullptr);
    m_list.SetFreePlay(true);
    EXPECT_TRUE(State(0).IsFreePlay());
    m_list.StartMotion(Make("b", 1.0f), nullptr);
    EXPECT_TRUE(State(1).IsFreePlay());
}

TEST_F(PlayLists, DumpDescribesEachPlayingMotion)
{
    ra::VariableList variables;
    variables.AddFloatVariable(N("aim_pos"), 0.5f);
    ra::Modifier aim;
    aim.SetVariableName(N("aim_pos"));
    Motion* aimMotion = Make("aim", 2.0f);
    aimMotion->SetTimingModifier(&aim);
    m_list.StartMotion(Make("walk", 1.0f), nullptr);
    m_list.StartMotion(aimMotion, nullptr);
    m_list.Update(0.0f, nullptr);
    m_list.Update(0.5f, nullptr);
    test::ChannelCapture capture('ANST');
    // The variables are passed to the dump and no modifier is applied beforehand. The 0.50 after
    // Playing is therefore the time reached by Update, and the one in square brackets is the
    // current value of aim_pos.
    m_list.Dump(variables);
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{"~~ Playing Motions ~~", "walk <Looping> <Playing, 0.50>",
                                        "aim <Absolute [aim_pos]> <Playing, 0.50, [0.50]>"}));
}
