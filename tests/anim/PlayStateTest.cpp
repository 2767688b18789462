/*
 * Steps a PlayState through its phases with hand-picked update times and checks the phase, motion
 * time and blend weight that come out. A test typically prepares a Motion on the stack, passes it
 * to Init, then mixes SetState or Start with Update, because a requested state is acted on by the
 * next Update. Ranges are given equal ends so that the drawn value is known. Misuse is captured as
 * asserts, after which the state must still hold a defined value.
 */
#include "anim/PlayState.h"

#include "anim/Action.h"
#include "anim/Motion.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

// Motions without animations have no length: a Hold End one plays on with its time growing, which
// is enough to walk a state through every phase that does not depend on the motion's length.
namespace
{
// One Update call: the dt passed in, and the state, time and weight expected once it returns.
struct Step
{
    // A label for failure messages that can also be a command: the exact text "stop" requests
    // STATE_STOP before the update, while "delay" or "fading" change nothing. It may be null.
    const char* what;
    f32 dt;
    s32 state;
    f32 time;
    f32 weight;
};

// The rows run in order on one state, so expected values build on the rows before them and
// changing one dt shifts what follows.
void RunTimeline(PlayState& state, std::initializer_list<Step> steps)
{
    for (const Step& step : steps)
    {
        // The null test has to come first, because building a std::string from a null pointer is
        // undefined.
        if (step.what && std::string(step.what) == "stop")
            state.SetState(PlayState::STATE_STOP);
        state.Update(step.dt);
        EXPECT_EQ(state.GetState(), step.state) << (step.what ? step.what : "") << " dt " << step.dt;
        EXPECT_FLOAT_EQ(state.GetTime(), step.time) << (step.what ? step.what : "");
        EXPECT_FLOAT_EQ(state.GetBlendWeight(), step.weight) << (step.what ? step.what : "");
    }
}

Motion& HoldEnd(Motion& motion)
{
    motion.SetPlayMode(Motion::PLAYMODE_HOLD_END);
    return motion;
}
} // namespace

TEST(PlayState, NewStateWaitsForItsFirstUpdate)
{
    PlayState state;
    EXPECT_EQ(state.GetState(), PlayState::STATE_START);
    EXPECT_EQ(state.GetRate(), 1.0f);
    EXPECT_TRUE(state.GetWaitExitDelay());
    EXPECT_TRUE(state.GetWaitTransitionOut());
    EXPECT_EQ(state.GetId(), nullptr);
    EXPECT_FALSE(state.IsAbsolute());
    // Fields added to PlayState must not push it past its own block limit.
    EXPECT_LE(sizeof(PlayState), PlayState::MAX_BLOCK_SIZE);
}

TEST(PlayState, StartDelayThenTransitionInThenPlay)
{
    Motion motion;
    HoldEnd(motion).SetStartDelayRange(0.5f, 0.5f);
    PlayState state;
    state.Init(&motion, true);
    state.SetTransitionInTime(0.3f);
    // Two steps of 0.25 reach the 0.5 delay. The second also counts towards the 0.3 fade, which is
    // why 0.1 more ends it (0.25 + 0.1 = 0.35). Motion time stays 0 up to and including the update
    // that enters STATE_PLAY, and moves from the next one on.
    RunTimeline(state, {
                           {"delay", 0.25f, PlayState::STATE_START_DELAY, 0.0f, 0.0f},
                           {"delay passes", 0.25f, PlayState::STATE_TRANSITION_IN, 0.0f, 1.0f},
                           {"fade in ends", 0.1f, PlayState::STATE_PLAY, 0.0f, 1.0f},
                           {"plays", 0.2f, PlayState::STATE_PLAY, 0.2f, 1.0f},
                       });
}

TEST(PlayState, DelaysAlreadyReachedPlayInTheSameUpdate)
{
    Motion motion;
    HoldEnd(motion);
    PlayState state;
    state.Init(&motion, true);
    // With no delay and no transition in, one update passes through the waiting phases and still
    // spends its whole 0.1 on the motion.
    RunTimeline(state, {{"start", 0.1f, PlayState::STATE_PLAY, 0.1f, 1.0f}});
}

TEST(PlayState, StopPlaysThroughExitDelayThenFadesOut)
{
    Motion motion;
    HoldEnd(motion).SetExitDelayRange(0.3f, 0.3f);
    motion.SetTransitionOutTime(0.4f);
    PlayState state;
    state.Init(&motion, true);
    // An update of zero length reaches STATE_PLAY with the time still at 0, so the times below
    // count from the stop.
    state.Update(0.0f);
    ASSERT_EQ(state.GetState(), PlayState::STATE_PLAY);
    // The motion keeps playing during the exit delay, to 0.1 and then 0.3, and freezes there for
    // the fade. The step that ends the delay counts in full towards the 0.4 fade: 1 - 0.2 / 0.4 =
    // 0.5, then 1 - 0.3 / 0.4 = 0.25, then 0.
    RunTimeline(state, {
                           {"stop", 0.1f, PlayState::STATE_EXIT_DELAY, 0.1f, 1.0f},
                           {"exit delay passes", 0.2f, PlayState::STATE_TRANSITION_OUT, 0.3f, 0.5f},
                           {"fading", 0.1f, PlayState::STATE_TRANSITION_OUT, 0.3f, 0.25f},
                           {"faded", 0.1f, PlayState::STATE_EXIT, 0.3f, 0.0f},
                       });
}

// Both waits are 5 seconds long, so steps of 0.1 could not outlast them. Clearing a flag ends just
// its own wait: the first update stops at the transition out, and a second one is needed to reach
// the exit.
TEST(PlayState, NotWaitingSkipsTheExitDelayAndTheFadeOut)
{
    Motion motion;
    HoldEnd(motion).SetExitDelayRange(5.0f, 5.0f);
    motion.SetTransitionOutTime(5.0f);
    PlayState state;
    state.Init(&motion, true);
    state.Update(0.0f);
    state.SetWaitExitDelay(false);
    state.SetState(PlayState::STATE_STOP);
    state.Update(0.1f);
    EXPECT_EQ(state.GetState(), PlayState::STATE_TRANSITION_OUT);
    state.SetWaitTransitionOut(false);
    state.Update(0.1f);
    EXPECT_EQ(state.GetState(), PlayState::STATE_EXIT);
}

TEST(PlayState, EndedIsReportedOnlyForTaggedStates)
{
    Motion motion;
    motion.SetPlayMode(Motion::PLAYMODE_NON_LOOPING);
    Action tag;
    // The casts give both list elements one type; a bare nullptr beside an Action pointer would
    // leave the loop's list type undeducible.
    for (const Action* id : {static_cast<const Action*>(nullptr), static_cast<const Action*>(&tag)})
    {
        PlayState state;
        state.Init(&motion, true);
        state.SetId(id);
        // The motion has length 0, so time 0 equals the length and the state plays on; the 0.1
        // that follows goes past it and ends the state.
        state.Update(0.0f);
        EXPECT_EQ(state.GetState(), PlayState::STATE_PLAY) << "a time equal to the length still plays";
        state.Update(0.1f);
        EXPECT_EQ(state.GetState(), PlayState::STATE_EXIT);
        EXPECT_EQ(state.HasEnded(), id != nullptr);
        test::AssertCapture asserts;
        // Updating a state that has already exited is misuse. It breaks into the debugger and
        // clears the ended report, so an owner has to read HasEnded before updating again.
        state.Update(0.1f);
        EXPECT_TRUE(asserts.Saw("dbBreak"));
        EXPECT_FALSE(state.HasEnded());
        EXPECT_EQ(state.GetState(), PlayState::STATE_EXIT);
    }
}

TEST(PlayState, ResumeKeepsTheTimeAndStartDrawsAFreshOne)
{
    Motion motion;
    HoldEnd(motion).SetStartTimeRange(0.25f, 0.25f);
    PlayState state;
    state.Init(&motion, true);
    EXPECT_EQ(state.GetTime(), 0.25f);
    // The time goes from 0.25 to 0.75, survives the stop and the resume, and the last 0.25 brings
    // it to 1.0. Start instead goes back to the start delay and the drawn 0.25.
    state.Update(0.5f);
    state.SetState(PlayState::STATE_STOP);
    state.Update(0.0f);
    state.SetState(PlayState::STATE_RESUME);
    state.Update(0.25f);
    EXPECT_EQ(state.GetState(), PlayState::STATE_PLAY);
    EXPECT_FLOAT_EQ(state.GetTime(), 1.0f);
    state.Start();
    EXPECT_EQ(state.GetState(), PlayState::STATE_START_DELAY);
    EXPECT_EQ(state.GetTime(), 0.25f);
}

TEST(PlayState, RateScalesTheAdvanceAndIsNeverNegative)
{
    Motion motion;
    HoldEnd(motion);
    PlayState state;
    state.Init(&motion, true);
    state.SetRate(2.0f);
    state.Update(0.25f);
    EXPECT_FLOAT_EQ(state.GetTime(), 0.5f);
    test::AssertCapture asserts;
    // A negative rate is reported and then stored as 0, which holds the motion still instead of
    // running it backwards.
    state.SetRate(-1.0f);
    EXPECT_TRUE(asserts.Saw("rate >= 0.0f"));
    EXPECT_EQ(state.GetRate(), 0.0f);
}

TEST(PlayState, AbsoluteTimeHoldsUnlessFreePlay)
{
    Motion motion;
    HoldEnd(motion);
    PlayState state;
    state.Init(&motion, true);
    // Half of a motion without length is still time 0, so the check below shows that a full second
    // of updating adds nothing.
    state.SetNormalisedTime(0.5f);
    EXPECT_TRUE(state.IsAbsolute());
    state.Update(1.0f);
    EXPECT_EQ(state.GetTime(), 0.0f) << "an absolute time is not advanced by updates";
    state.Start();
    state.SetTransitionInTime(1.0f);
    state.Update(0.5f);
    EXPECT_EQ(state.GetState(), PlayState::STATE_TRANSITION_IN);
    EXPECT_EQ(state.GetBlendWeight(), 0.0f);
    // No update lies between the two weight checks: switching free play on is enough to lift the
    // weight from 0 to 1 in the same phase.
    state.SetFreePlay(true);
    EXPECT_EQ(state.GetBlendWeight(), 1.0f);
    state.Start();
    EXPECT_EQ(state.GetTime(), 0.0f) << "free play starts at time 0";
    state.Update(0.25f);
    EXPECT_EQ(state.GetState(), PlayState::STATE_PLAY);
    // The sum 0.25 + 0.5 = 0.75 shows that the update which entered STATE_PLAY advanced the time
    // as well.
    state.Update(0.5f);
    EXPECT_FLOAT_EQ(state.GetTime(), 0.75f);
}

TEST(PlayState, OwnersMaySetOnlyTheirStates)
{
    PlayState state;
    const struct
    {
        s32 value;
        bool allowed;
    } cases[] = {{0, true},  {1, true},  {2, true}, {3, false}, {4, true},
                 {5, false}, {6, false}, {7, true}, {8, false}, {9, false}};
    // The assert is a report, not a refusal: a disallowed value such as 3 is stored all the same.
    // The capture is made anew for each value so that its count starts at zero.
    for (const auto& c : cases)
    {
        test::AssertCapture asserts;
        state.SetState(c.value);
        EXPECT_EQ(asserts.Count() == 0, c.allowed) << c.value;
        EXPECT_EQ(state.GetState(), c.value);
    }
}

TEST(PlayState, AnUnknownStateBecomesExit)
{
    Motion motion;
    PlayState state;
    state.Init(&motion, true);
    test::AssertCapture asserts;
    // 42 lies outside the ten known states. SetState stores it, and the next Update breaks and
    // falls back to STATE_EXIT.
    state.SetState(42);
    state.Update(0.1f);
    EXPECT_TRUE(asserts.Saw("dbBreak"));
    EXPECT_EQ(state.GetState(), PlayState::STATE_EXIT);
}

TEST(PlayState, StateNamesFollowTheTable)
{
    // Names are not unique: three states read "Playing" and two "Exiting", so a name cannot be
    // turned back into a state. Index 10, one past the table, gives an empty string and not null.
    const char* const names[] = {"Playing", "Playing",    "Exiting",    "Start Delay",    "Transition In",
                                 "Playing", "Loop Delay", "Exit Delay", "Transition Out", "Exiting"};
    for (s32 i = 0; i < 10; ++i)
        EXPECT_STREQ(PlayState::GetStateName(i), names[i]);
    EXPECT_STREQ(PlayState::GetStateName(10), "");
}

TEST(PlayState, InitWithResetTellsTheCallbacksTheMotionStopped)
{
    Motion motion;
    PlayState state;
    std::vector<u32> codes;
    state.GetCallbackList().Add(
        [&](u32 code)
        {
            codes.push_back(code);
            return true;
        });
    // The started flag is set by hand so that there is something to stop. Init without reset
    // leaves it and calls nobody; with reset it sends one stop code and clears the flag.
    state.SetStarted(true);
    state.Init(&motion, false);
    EXPECT_TRUE(codes.empty());
    EXPECT_TRUE(state.IsStarted());
    state.Init(&motion, true);
    EXPECT_EQ(codes, (std::vector<u32>{EventCallbackList::CODE_STOP}));
    EXPECT_FALSE(state.IsStarted());
}

TEST(PlayState, TrackEvaluationChecksItsIndices)
{
    Motion motion;
    PlayState state;
    state.Init(&motion, true);
    // The motion has no animations, so even index 0 is out of range. The distinct starting values
    // show that a failed EvalBone leaves the caller's position untouched.
    Math::Vector3f pos(1.0f, 2.0f, 3.0f);
    Math::Quatf rot = Math::Quatf::Identity();
    test::AssertCapture asserts;
    EXPECT_FALSE(state.EvalBone(0, 0, pos, rot));
    EXPECT_TRUE(asserts.Saw("animIndex < m_PlayingAnims.size()"));
    EXPECT_EQ(pos, Math::Vector3f(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(state.EvalControl(3, 0), 0.0f);
}
