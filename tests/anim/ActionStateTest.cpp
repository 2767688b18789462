/*
 * Checks how an action state turns its stack, its requested action and its variables into the
 * motions of a play list. The fixture builds one small model, and the tests add motions and
 * actions, set variables, run frames and compare the play list as text. Frame times are chosen so
 * that the expected play times can be added up by hand. A frame of zero seconds evaluates the
 * actions without moving time, which is why many tests begin with one.
 */
#include "anim/ActionState.h"
#include "math/DebugRender.h"

#include "AnimTestSupport.h"
#include "support/TestSupport.h"

#include <cstdio>

namespace
{
ra::Name N(const char* text)
{
    return ra::MakeName(text);
}

// A model's lists (clauses on the variables moving (bool), speed (float) and stance (name), a
// Scaled modifier on speed) and one instance's play list and action state over them.
class ActionStates : public test::WarehouseTest
{
protected:
    // The order counts: conditions look up clauses by name, and the state comes last because it
    // takes its variables from the finished clause and modifier lists.
    void SetUp() override
    {
        test::WarehouseTest::SetUp();
        // The cast relies on the type passed to FindOrCreateClause, so the constant and the class
        // have to be changed together.
        auto* moving = static_cast<ra::ClauseBool*>(
            m_clauses.FindOrCreateClause(N("is_moving"), ra::Clause::VARIABLE_BOOL));
        moving->SetVariableName(N("moving"));
        moving->SetValue(true);
        // Holds when speed is above 2.0, so the tests use 3.0 for fast and 0.0 for slow.
        auto* fast = static_cast<ra::ClauseFloat*>(
            m_clauses.FindOrCreateClause(N("is_fast"), ra::Clause::VARIABLE_FLOAT));
        fast->SetVariableName(N("speed"));
        fast->SetOperator(ra::Clause::OP_GREATER);
        fast->SetValue(2.0f);
        fast->SetValue2(0.5f);
        auto* aiming = static_cast<ra::ClauseString*>(
            m_clauses.FindOrCreateClause(N("is_aiming"), ra::Clause::VARIABLE_STRING));
        aiming->SetVariableName(N("stance"));
        aiming->SetValue(N("aim"));
        // Gives each clause a condition of the same name, so Cond can use the clause's name.
        for (const char* name : {"is_moving", "is_fast", "is_aiming"})
        {
            ra::Condition* condition = m_conditions.FindOrAddCondition(N(name));
            condition->AddClause(m_clauses.GetClause(m_clauses.FindClauseIndex(N(name))), false);
        }
        // The rate is speed divided by the reference value 2, so the initial speed of 1 plays at
        // half rate.
        ra::Modifier* speed = m_modifiers.FindOrAddModifier(N("speed_rate"));
        speed->SetVariableName(N("speed"));
        speed->SetType(ra::Modifier::TYPE_SCALED);
        speed->SetRefValue(2.0f);
        speed->SetInitialValue(1.0f);
        m_state = std::make_unique<ra::ActionState>(m_clauses, m_modifiers, &m_list, N("tank"));
    }
    // The state goes first since it was built on the lists, then the play list, whose states point
    // to motions, then the motions, the actions and the nodes. The base class comes last,
    // mirroring SetUp.
    void TearDown() override
    {
        m_state.reset();
        m_list.Clear();
        m_motions.Clear();
        m_tree.Clear();
        m_nodes.Clear();
        test::WarehouseTest::TearDown();
    }

    // Unless told otherwise a motion lasts one second and loops, so it does not end by itself
    // during a test.
    Motion* MakeMotion(const char* name, f32 duration = 1.0f, u32 mode = Motion::PLAYMODE_LOOPING)
    {
        Motion* motion = m_motions.FindOrAddMotion(N(name));
        motion->SetPlayMode(mode);
        motion->AddAnimNode(m_nodes.Make(name, duration));
        return motion;
    }
    Action* MakeAction(const char* name)
    {
        Action* action = m_tree.AddAction();
        action->SetName(N(name));
        return action;
    }
    const ra::Condition* Cond(const char* name)
    {
        return m_conditions.GetConditionConst(m_conditions.FindConditionIndex(N(name)));
    }
    s32 Var(const char* name, u32 type) const
    {
        return m_state->GetVariableList().FindVariableIndex(N(name), type);
    }
    void SetMoving(bool on) { m_state->SetBoolVariable(Var("moving", ra::Clause::VARIABLE_BOOL), on); }
    void SetSpeed(f32 v) { m_state->SetFloatVariable(Var("speed", ra::Clause::VARIABLE_FLOAT), v); }
    void SetStance(const char* v)
    {
        m_state->SetStringVariable(Var("stance", ra::Clause::VARIABLE_STRING), N(v));
    }
    // One game frame: actions are evaluated, then the play list is brought up to date. A test that
    // has to look between the two steps calls them itself.
    void Frame(f32 dt)
    {
        m_state->Update(dt);
        m_state->UpdatePlayList();
    }
    // "name:state" for every playing state, in play-list order.
    std::vector<std::string> Playing() const
    {
        std::vector<std::string> out;
        for (s32 i = 0; i < m_list.GetStateCount(); ++i)
        {
            const PlayState& s = *m_list.GetPlayingState(i);
            // The state's name is part of the text, so a comparison fails on a motion that is
            // present but still waiting or leaving.
            out.push_back(std::string(s.GetMotion()->GetName().GetString()) + ":" +
                          PlayState::GetStateName(s.GetState()));
        }
        return out;
    }

    ra::ClauseList m_clauses;
    ConditionList m_conditions;
    ra::ModifierList m_modifiers;
    test::AnimNodes m_nodes;
    MotionList m_motions;
    ActionTree m_tree;
    PlayList m_list{N("tank")};
    // Declared last and so destroyed first, before the lists and the play list it was given.
    std::unique_ptr<ra::ActionState> m_state;
};

using Lines = std::vector<std::string>;
} // namespace

TEST_F(ActionStates, VariablesComeFromModifiersAndClausesWithTheFirstValueKept)
{
    const ra::VariableList& vars = m_state->GetVariableList();
    // Three and not four: the modifier and the is_fast clause share the one speed variable.
    EXPECT_EQ(vars.GetVariableCount(), 3);
    EXPECT_EQ(vars.GetVariableConst(Var("speed", ra::Clause::VARIABLE_FLOAT)).GetFloat(), 1.0f)
        << "the modifier registered speed first; the clause's second value does not replace it";
    EXPECT_TRUE(Var("moving", ra::Clause::VARIABLE_BOOL) >= 0);
    EXPECT_EQ(m_state->GetStringVariable(Var("stance", ra::Clause::VARIABLE_STRING)), N("<NONE>"));
}

TEST_F(ActionStates, WithoutAnActionUpdateOnlyAdvancesThePlayList)
{
    // Started straight on the play list, with no action on the stack. The frame of zero seconds
    // brings it to Playing and the next one moves its time to 0.25.
    m_list.StartMotion(MakeMotion("idle"), nullptr);
    Frame(0.0f);
    Frame(0.25f);
    EXPECT_EQ(Playing(), (Lines{"idle:Playing"}));
    EXPECT_FLOAT_EQ(m_list.GetPlayingState(0)->GetTime(), 0.25f);
    EXPECT_EQ(m_state->GetCurrentAction(), nullptr);
}

TEST_F(ActionStates, LinkChainsTable)
{
    // Entries: a If moving, b ElseIf fast, c Else, d Always, e Else.
    Action* action = MakeAction("move");
    action->AddMotionByPointer(MakeMotion("a"), ACTIONLINK_IF, Cond("is_moving"));
    action->AddMotionByPointer(MakeMotion("b"), ACTIONLINK_ELSEIF, Cond("is_fast"));
    action->AddMotionByPointer(MakeMotion("c"), ACTIONLINK_ELSE, nullptr);
    action->AddMotionByPointer(MakeMotion("d"), ACTIONLINK_ALWAYS, nullptr);
    action->AddMotionByPointer(MakeMotion("e"), ACTIONLINK_ELSE, nullptr);
    // The first link that holds takes its chain, so a beats b when both conditions are true, and c
    // plays only when both fail. The Always entry d ends that chain, and the Else after it plays
    // in all four rows.
    const struct
    {
        bool moving;
        f32 speed;
        Lines playing;
    } cases[] = {
        {true, 0.0f, {"a:Playing", "d:Playing", "e:Playing"}},
        {false, 3.0f, {"b:Playing", "d:Playing", "e:Playing"}},
        {false, 0.0f, {"c:Playing", "d:Playing", "e:Playing"}},
        {true, 3.0f, {"a:Playing", "d:Playing", "e:Playing"}},
    };
    for (const auto& c : cases)
    {
        // Rows share one state, so the stack is emptied and both variables are set again before
        // the action is pushed.
        m_state->Reset();
        SetMoving(c.moving);
        SetSpeed(c.speed);
        m_state->PushAction(action);
        Frame(0.0f);
        EXPECT_EQ(Playing(), c.playing) << c.moving << " " << c.speed;
    }
}

TEST_F(ActionStates, ALoopingMotionWhoseConditionFailsIsStoppedAndANonLoopingOneFinishes)
{
    Action* action = MakeAction("move");
    action->AddMotionByPointer(MakeMotion("walk"), ACTIONLINK_IF, Cond("is_moving"));
    m_state->PushAction(action);
    SetMoving(true);
    Frame(0.0f);
    EXPECT_EQ(Playing(), (Lines{"walk:Playing"}));
    // The same change of the variable is made for both kinds of motion: walk, which loops, is gone
    // after one frame, while wave, one second long, is still playing at 0.5 seconds with its
    // condition false.
    SetMoving(false);
    Frame(0.1f);
    EXPECT_EQ(Playing(), Lines{}) << "no exit delay or fade: it leaves in the same update";

    Action* once = MakeAction("once");
    once->AddMotionByPointer(MakeMotion("wave", 1.0f, Motion::PLAYMODE_NON_LOOPING), ACTIONLINK_IF,
                             Cond("is_moving"));
    // Pushed on top of the first action, which stays on the stack; only the motions of the top
    // action are expected to play.
    m_state->PushAction(once);
    SetMoving(true);
    Frame(0.0f);
    EXPECT_EQ(Playing(), (Lines{"wave:Playing"}));
    SetMoving(false);
    Frame(0.5f);
    EXPECT_EQ(Playing(), (Lines{"wave:Playing"}));
}

TEST_F(ActionStates, PushingTheTopAgainOnceRestartsItsMotions)
{
    Motion* walk = MakeMotion("walk", 10.0f);
    Action* action = MakeAction("walk");
    action->AddMotionByPointer(walk, ACTIONLINK_ALWAYS, nullptr);
    m_state->PushAction(action);
    Frame(0.0f);
    Frame(2.0f);
    ASSERT_FLOAT_EQ(m_list.GetPlayingState(0)->GetTime(), 2.0f);
    // The action is already on top, so the stack keeps its size of 1, yet the motion begins again:
    // 0.5 seconds after the next frame, not 2.5. A plain push of the same action lets it run on,
    // from 0.5 to 1.0.
    m_state->PushActionOnce(action);
    EXPECT_EQ(m_state->GetStackSize(), 1);
    Frame(0.5f);
    EXPECT_FLOAT_EQ(m_list.GetPlayingState(0)->GetTime(), 0.5f) << "restarted, not resumed";
    m_state->PushAction(action);
    Frame(0.5f);
    EXPECT_FLOAT_EQ(m_list.GetPlayingState(0)->GetTime(), 1.0f) << "resumed";
}

TEST_F(ActionStates, ALeavingMotionWantedAgainIsRevivedWithItsTime)
{
    Motion* walk = MakeMotion("walk", 10.0f);
    // A fixed exit delay of one second followed by a fade of one second leaves room to call the
    // motion back before the fade begins.
    walk->SetExitDelayRange(1.0f, 1.0f);
    walk->SetTransitionOutTime(1.0f);
    Action* walking = MakeAction("walking");
    walking->AddMotionByPointer(walk, ACTIONLINK_ALWAYS, nullptr);
    Action* idle = MakeAction("idle");
    idle->AddMotionByPointer(MakeMotion("stand"), ACTIONLINK_ALWAYS, nullptr);
    m_state->PushAction(walking);
    Frame(0.0f);
    Frame(1.0f);
    m_state->PushAction(idle);
    Frame(0.5f);
    // Walk is half a second into its delay and still advancing, at 1.5 seconds, while stand waits
    // for it to leave.
    EXPECT_EQ(Playing(), (Lines{"walk:Exit Delay", "stand:Start Delay"}));
    m_state->PopAction();
    Frame(0.25f);
    EXPECT_EQ(Playing(), (Lines{"walk:Playing"})) << "stand never played and leaves at once";
    // The time is 1.0 + 0.5 + 0.25, so the motion kept running while it was leaving. Its weight is
    // still 1 because only half of the delay had passed.
    EXPECT_FLOAT_EQ(m_list.GetPlayingState(0)->GetTime(), 1.75f);
    EXPECT_EQ(m_list.GetPlayingState(0)->GetBlendWeight(), 1.0f);
}

TEST_F(ActionStates, TheRequestedActionEndsAndTheStackTakesOver)
{
    Action* base = MakeAction("base");
    base->AddMotionByPointer(MakeMotion("idle"), ACTIONLINK_ALWAYS, nullptr);
    Action* fire = MakeAction("fire");
    fire->AddMotionByPointer(MakeMotion("shoot", 0.5f, Motion::PLAYMODE_NON_LOOPING), ACTIONLINK_ALWAYS,
                             nullptr);
    m_state->PushAction(base);
    Frame(0.0f);
    // PlayAction returns the request it replaces, and there was none. The request takes precedence
    // over the stack, which keeps base for later.
    EXPECT_EQ(m_state->PlayAction(fire), nullptr);
    EXPECT_EQ(m_state->GetCurrentAction(), fire);
    Frame(0.0f);
    EXPECT_EQ(Playing(), (Lines{"shoot:Playing"}));
    EXPECT_EQ(m_list.GetPlayingState(0)->GetId(), fire);
    Frame(0.4f);
    EXPECT_EQ(m_state->GetFinishedAction(), nullptr);
    // The motion lasts 0.5 seconds and this step takes it from 0.4 to 0.6. The two halves of a
    // frame are called apart because the finished action is reported after this Update and cleared
    // by the next one.
    m_state->Update(0.2f);
    EXPECT_EQ(m_state->GetFinishedAction(), fire);
    EXPECT_EQ(m_state->GetRequestedAction(), nullptr);
    m_state->UpdatePlayList();
    Frame(0.0f);
    EXPECT_EQ(m_state->GetFinishedAction(), nullptr);
    // Idle returns without another push, since base never left the stack.
    EXPECT_EQ(Playing(), (Lines{"idle:Playing"}));
}

TEST_F(ActionStates, RequestingStoppingAndResettingTheRequest)
{
    Action* a = MakeAction("a");
    Action* b = MakeAction("b");
    EXPECT_EQ(m_state->PlayAction(a), nullptr);
    // The second request replaces the first and returns it. Stopping a then fails because b is the
    // one requested, while a null argument stops whichever is there and fails only when there is
    // none.
    EXPECT_EQ(m_state->PlayAction(b), a);
    EXPECT_FALSE(m_state->StopAction(a));
    EXPECT_TRUE(m_state->StopAction(nullptr));
    EXPECT_EQ(m_state->GetRequestedAction(), nullptr);
    EXPECT_FALSE(m_state->StopAction(nullptr));
    m_state->PushAction(a);
    m_state->PlayAction(b);
    // Reset drops the stack and the request together, so one entry of each is set up before it.
    m_state->Reset();
    EXPECT_EQ(m_state->GetStackSize(), 0);
    EXPECT_EQ(m_state->GetCurrentAction(), nullptr);
    // The capture has to exist before the call, as popping an empty stack is reported through an
    // assert.
    test::AssertCapture asserts;
    m_state->PopAction();
    EXPECT_TRUE(asserts.Saw("!m_ActionStack.empty()"));
}

TEST_F(ActionStates, FloatVariablesRetimeTheMotionsTheyDrive)
{
    Motion* walk = MakeMotion("walk", 10.0f);
    // Index 0 is speed_rate, the one modifier the fixture adds.
    walk->SetTimingModifier(m_modifiers.GetModifierConst(0));
    Action* action = MakeAction("walk");
    action->AddMotionByPointer(walk, ACTIONLINK_ALWAYS, nullptr);
    m_state->PushAction(action);
    Frame(0.0f);
    EXPECT_FLOAT_EQ(m_list.GetPlayingState(0)->GetRate(), 0.5f) << "speed 1 over reference 2";
    SetSpeed(3.0f);
    // Setting the variable changes the rate of the playing motion directly: 3 over 2 is 1.5, with
    // no frame in between.
    EXPECT_FLOAT_EQ(m_list.GetPlayingState(0)->GetRate(), 1.5f) << "at once, before the next update";
    // A rate set by hand shows whether the modifier is applied again. It survives here because
    // setting speed to 3 a second time is not a change.
    m_list.GetPlayingState(0)->SetRate(0.25f);
    SetSpeed(3.0f);
    EXPECT_FLOAT_EQ(m_list.GetPlayingState(0)->GetRate(), 0.25f) << "the same value changes nothing";
}

TEST_F(ActionStates, SubActionsAreTakenDepthFirstAndReEvaluatedWhenTheirLinksChange)
{
    Action* root = MakeAction("root");
    Action* legs = MakeAction("legs");
    Action* arms = MakeAction("arms");
    Action* aim = MakeAction("aim");
    root->AddMotionByPointer(MakeMotion("base"), ACTIONLINK_ALWAYS, nullptr);
    root->AddSubActionByPointer(legs, ACTIONLINK_IF, Cond("is_moving"));
    root->AddSubActionByPointer(arms, ACTIONLINK_ALWAYS, nullptr);
    legs->AddMotionByPointer(MakeMotion("run"), ACTIONLINK_ALWAYS, nullptr);
    arms->AddMotionByPointer(MakeMotion("swing"), ACTIONLINK_ALWAYS, nullptr);
    arms->AddSubActionByPointer(aim, ACTIONLINK_IF, Cond("is_aiming"));
    aim->AddMotionByPointer(MakeMotion("point"), ACTIONLINK_ALWAYS, nullptr);
    m_state->PushAction(root);
    SetMoving(true);
    Frame(0.0f);
    // The order is that of a depth-first walk: the motion of root, then all of legs, then arms.
    // Aim is left out while stance is not yet set.
    EXPECT_EQ(Playing(), (Lines{"base:Playing", "run:Playing", "swing:Playing"}));
    // Upper case on purpose: the clause holds "aim", and the expected result shows that names
    // match regardless of case.
    SetStance("AIM");
    Frame(0.0f);
    EXPECT_EQ(Playing(), (Lines{"base:Playing", "run:Playing", "swing:Playing", "point:Playing"}));
    SetMoving(false);
    Frame(0.1f);
    // Dropping legs takes only run away; the motions of the other branches stay in their places.
    EXPECT_EQ(Playing(), (Lines{"base:Playing", "swing:Playing", "point:Playing"}));

    test::ChannelCapture capture('ANST');
    m_state->DumpActions();
    // Lists the actions taken in the last evaluation, so legs is missing although root still links
    // to it.
    EXPECT_EQ(capture.Lines(), (Lines{"~~ Playing Actions ~~", "root", "arms", "aim"}));
}

TEST_F(ActionStates, PlayingAMotionOrANodeDirectlyGoesThroughTheInternalAction)
{
    Motion* wave = MakeMotion("wave", 2.0f, Motion::PLAYMODE_HOLD_END);
    m_state->PlayMotion(wave);
    EXPECT_EQ(m_state->GetTopAction()->GetName(), N("Action Stack Internal Action"));
    Frame(0.0f);
    ASSERT_EQ(m_list.GetStateCount(), 1);
    // The play list holds the internal motion and not wave itself, hence the different name; play
    // mode and duration are taken over from wave.
    const Motion* internal = m_list.GetPlayingState(0)->GetMotion();
    EXPECT_EQ(internal->GetName(), N("Action Stack Internal Motion"));
    EXPECT_EQ(internal->GetPlayMode(), Motion::PLAYMODE_HOLD_END);
    EXPECT_EQ(internal->GetDuration(), 2.0f);

    m_state->Reset();
    m_state->PlayAnimListNode(m_nodes.Make("salute", 3.0f));
    Frame(0.0f);
    ASSERT_EQ(m_list.GetStateCount(), 1);
    internal = m_list.GetPlayingState(0)->GetMotion();
    // The motion before this was set to hold its end, so looping shows that nothing of it carries
    // over. The node count of 1 below shows that its node is gone too.
    EXPECT_EQ(internal->GetPlayMode(), Motion::PLAYMODE_LOOPING)
        << "a node plays with a new motion's settings";
    EXPECT_EQ(internal->GetDuration(), 3.0f);
    EXPECT_EQ(internal->GetAnimNodeCount(), 1);
}

TEST_F(ActionStates, DeepStacksAreReported)
{
    Action* action = MakeAction("deep");
    action->AddMotionByPointer(MakeMotion("idle"), ACTIONLINK_ALWAYS, nullptr);
    test::ChannelCapture capture('ART');
    // The same action pushed again still counts as another entry. With 24 of them the channel
    // stays quiet, and the push after the check brings the message.
    for (int i = 0; i < 24; ++i)
        m_state->PushAction(action);
    Frame(0.0f);
    EXPECT_FALSE(capture.Contains("more than 25 actions"));
    m_state->PushAction(action);
    Frame(0.0f);
    EXPECT_TRUE(capture.Contains("there are more than 25 actions being evaluated"));
}

TEST_F(ActionStates, SubActionCyclesEndTheWalk)
{
    Action* a = MakeAction("a");
    Action* b = MakeAction("b");
    a->AddMotionByPointer(MakeMotion("idle"), ACTIONLINK_ALWAYS, nullptr);
    a->AddSubActionByPointer(b, ACTIONLINK_ALWAYS, nullptr);
    // Closes the ring from a to b and back to a. The walk has to report it and stop, and idle must
    // be played once, not once per round.
    b->AddSubActionByPointer(a, ACTIONLINK_ALWAYS, nullptr);
    test::ChannelCapture capture('ANIM');
    m_state->PushAction(a);
    Frame(0.0f);
    EXPECT_TRUE(capture.Contains("form a cycle"));
    EXPECT_EQ(Playing(), (Lines{"idle:Playing"}));
}

namespace
{
// Collects debug text in place of drawing it. It registers itself when made and unregisters when
// destroyed, so it only has to be in scope while DrawDebug runs.
class TextProxy : public DebugRenderProxy
{
public:
    TextProxy() { DebugRender::SetProxy(this); }
    ~TextProxy() override { DebugRender::ClearProxy(this); }
    void DrawText2D(const DebugRender::Text2D& text, const char*) override
    {
        char line[600];
        // Two decimals hide small float errors, so whole lines can be compared as text.
        std::snprintf(line, sizeof line, "%.2f %.2f %s", text.x, text.y, text.text);
        lines.push_back(line);
    }
    void DrawSphere(const DebugRender::Sphere&, const char*) override {}
    void DrawBox(const DebugRender::Box&, const char*) override {}
    void DrawLine(const DebugRender::Line&, const char*) override {}

    std::vector<std::string> lines;
};
} // namespace

TEST_F(ActionStates, DebugTextIndentsTakenSubActionsAndMovesDown)
{
    Action* root = MakeAction("root");
    Action* arms = MakeAction("arms");
    Action* aim = MakeAction("aim");
    root->AddSubActionByPointer(arms, ACTIONLINK_ALWAYS, nullptr);
    arms->AddSubActionByPointer(aim, ACTIONLINK_ALWAYS, nullptr);
    aim->AddMotionByPointer(MakeMotion("point"), ACTIONLINK_ALWAYS, nullptr);
    m_state->PushAction(root);
    Frame(0.0f);
    TextProxy proxy;
    f32 x = 0.1f;
    f32 y = 0.0f;
    m_state->DrawDebug(x, y);
    EXPECT_EQ(proxy.lines, (Lines{"0.10 0.00 ~~ Playing Actions ~~", "0.10 0.03 root", "0.12 0.06 arms",
                                  "0.14 0.09 aim"}));
    // Four lines take y to 0.12, and one more step leaves an empty line below the block. The new y
    // comes back through the argument, so the play list's text starts at 0.15, while x is again
    // 0.10.
    EXPECT_NEAR(y, 0.15f, 1e-5f);
    proxy.lines.clear();
    m_list.DrawDebug(x, y, m_state->GetVariableList());
    EXPECT_EQ(proxy.lines,
              (Lines{"0.10 0.15 ~~ Playing Motions ~~", "0.10 0.18 point <Looping> <Playing, 0.00>"}));
}
