/*
 * Checks how an Action stores motion and sub-action entries and how an ActionTree links actions
 * together and walks those links. An entry carries a link kind and, for the conditional kinds, a
 * condition pointer. Sub-actions are given by pointer at once, or by name and bound later by the
 * tree. Refused calls are observed through an AssertCapture, created before the call under test
 * and then asked for the text of the failed expression. Names compare without regard to case, and
 * several lookups depend on that.
 */
#include "anim/Action.h"
#include "anim/Motion.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
ra::Name N(const char* text)
{
    return ra::MakeName(text);
}

// Actions get their indices in the order of these calls, so the first one made in a test is 0 and
// the next is 1. The checks on FindActionIndex and DeleteAction rely on that.
Action* Named(ActionTree& tree, const char* name)
{
    Action* action = tree.AddAction();
    action->SetName(N(name));
    return action;
}
} // namespace

TEST(Action, LinksAndConditionsMustPair)
{
    Motion motion;
    ra::Condition condition;
    // Each row goes through both the motion and the sub-action path. IF and ELSEIF need a
    // condition, ELSE and ALWAYS must not have one, and 4 is refused even without a condition, by
    // an assertion whose text is just false.
    const struct
    {
        u32 link;
        bool withCondition;
        const char* assertion; // null when accepted
    } cases[] = {
        {ACTIONLINK_IF, true, nullptr},
        {ACTIONLINK_ELSEIF, true, nullptr},
        {ACTIONLINK_ELSE, false, nullptr},
        {ACTIONLINK_ALWAYS, false, nullptr},
        {ACTIONLINK_IF, false, "pCondition"},
        {ACTIONLINK_ELSEIF, false, "pCondition"},
        {ACTIONLINK_ELSE, true, "!pCondition"},
        {ACTIONLINK_ALWAYS, true, "!pCondition"},
        {4, false, "false"},
    };
    for (const auto& c : cases)
    {
        Action action;
        // A new action and capture for each row keep an assertion or entry from an earlier row
        // from satisfying a later one.
        test::AssertCapture asserts;
        const ra::Condition* pCondition = c.withCondition ? &condition : nullptr;
        const s32 motionIndex = action.AddMotionByPointer(&motion, c.link, pCondition);
        const s32 subIndex = action.AddSubActionByName("sub", c.link, pCondition);
        if (c.assertion)
        {
            // One capture covers both adds, so this proves that at least one of them asserted. The
            // two InvalidIndex results and the zero counts show that both were refused and left no
            // entry behind.
            EXPECT_TRUE(asserts.Saw(c.assertion)) << c.link;
            EXPECT_EQ(motionIndex, Action::InvalidIndex);
            EXPECT_EQ(subIndex, Action::InvalidIndex);
            EXPECT_EQ(action.GetMotionCount(), 0);
            EXPECT_EQ(action.GetSubActionCount(), 0);
        }
        else
        {
            EXPECT_EQ(asserts.Count(), 0u) << c.link;
            // An accepted add returns the index of the new entry, which is 0 in an empty action.
            // Motion and condition are then compared by address.
            EXPECT_EQ(motionIndex, 0);
            EXPECT_EQ(action.GetMotion(0), &motion);
            EXPECT_EQ(action.GetMotionConditionType(0), c.link);
            EXPECT_EQ(action.GetMotionCondition(0), pCondition);
            EXPECT_EQ(action.GetSubActionName(0), N("sub"));
            EXPECT_EQ(action.GetSubActionConditionType(0), c.link);
        }
    }
}

TEST(Action, NullMotionsAndEmptyNamesAreRefused)
{
    Action action;
    test::AssertCapture asserts;
    EXPECT_EQ(action.AddMotionByPointer(nullptr, ACTIONLINK_ALWAYS, nullptr), Action::InvalidIndex);
    EXPECT_TRUE(asserts.Saw("pMotion"));
    EXPECT_EQ(action.AddSubActionByName("", ACTIONLINK_ALWAYS, nullptr), Action::InvalidIndex);
    EXPECT_TRUE(asserts.Saw("name[0] != '\\0'"));
    // A null name is refused like an empty one, though here just the result is checked and not the
    // assertion text.
    EXPECT_EQ(action.AddSubActionByName(nullptr, ACTIONLINK_ALWAYS, nullptr), Action::InvalidIndex);
    EXPECT_EQ(action.AddSubActionByPointer(nullptr, ACTIONLINK_ALWAYS, nullptr), Action::InvalidIndex);
    EXPECT_TRUE(asserts.Saw("pSubAction"));
    // With no motions, index 0 is already out of range: the read asserts and still returns null.
    EXPECT_EQ(action.GetMotion(0), nullptr);
    EXPECT_TRUE(asserts.Saw("index < GetMotionCount()"));
}

TEST(Action, EntriesSwapRemoveAndCopy)
{
    Motion a, b;
    ra::Condition cond;
    cond.SetName(N("moving"));
    Action action;
    action.AddMotionByPointer(&a, ACTIONLINK_ALWAYS, nullptr);
    action.AddMotionByPointer(&b, ACTIONLINK_IF, &cond);
    // The swap has to move the whole entry, so b arrives at 0 together with its condition.
    action.SwapMotions(0, 1);
    EXPECT_EQ(action.GetMotion(0), &b);
    EXPECT_EQ(action.GetMotionCondition(0), &cond);
    Action sub;
    sub.SetName(N("sub"));
    action.AddSubActionByPointer(&sub, ACTIONLINK_IF, &cond);
    action.AddSubActionByName("other", ACTIONLINK_ALWAYS, nullptr);
    EXPECT_EQ(action.FindSubActionIndex(N("OTHER")), 1);
    // This search compares the name of the entry's condition, so "moving" finds entry 0, while
    // "other", the name of a sub-action, finds nothing and gives -1.
    EXPECT_EQ(action.FindSubActionIndexByCondition(N("moving")), 0);
    EXPECT_EQ(action.FindSubActionIndexByCondition(N("other")), -1);

    Action copy;
    copy.SetName(N("copy"));
    // Replaces the entries but leaves the name of the target alone. Sub-actions are copied as
    // pointers, so both actions now refer to the same sub.
    copy.CopyEntries(action);
    EXPECT_EQ(copy.GetName(), N("copy"));
    EXPECT_EQ(copy.GetMotionCount(), 2);
    EXPECT_EQ(copy.GetSubAction(0), &sub);

    // The motions stand as b, a, so removing index 0 moves a down to 0. The sub-actions go from
    // sub, other to other, sub by the swap, and to sub alone by the removal.
    action.RemoveMotion(0);
    EXPECT_EQ(action.GetMotion(0), &a);
    action.SwapSubActions(0, 1);
    EXPECT_EQ(action.GetSubActionName(0), N("other"));
    action.RemoveSubAction(0);
    EXPECT_EQ(action.GetSubAction(0), &sub);
    action.ClearMotions();
    action.ClearSubActions();
    EXPECT_EQ(action.GetMotionCount() + action.GetSubActionCount(), 0);
}

TEST(ActionTree, CreateActionsOnlyOnAnEmptyTree)
{
    ActionTree tree;
    tree.CreateActions(3);
    EXPECT_EQ(tree.GetActionCount(), 3);
    // The capture starts after the first CreateActions, so the assertion it sees comes from the
    // second call, which leaves the three actions as they were.
    test::AssertCapture asserts;
    tree.CreateActions(2);
    EXPECT_TRUE(asserts.Saw("m_pActions.size() == 0"));
    EXPECT_EQ(tree.GetActionCount(), 3);
    EXPECT_EQ(tree.GetAction(3), nullptr);
    EXPECT_TRUE(asserts.Saw("index < GetActionCount()"));
}

TEST(ActionTree, ResolvingBindsPresentSubActionsAndDropsMissingOnes)
{
    ActionTree tree;
    Action* root = Named(tree, "root");
    Action* x = Named(tree, "X");
    // Lower-case x must match the action named X. Nothing is called y, so resolving drops that
    // entry and the count goes from 2 to 1.
    root->AddSubActionByName("x", ACTIONLINK_ALWAYS, nullptr);
    root->AddSubActionByName("y", ACTIONLINK_ALWAYS, nullptr);
    tree.ResolveSubActions();
    ASSERT_EQ(root->GetSubActionCount(), 1);
    EXPECT_EQ(root->GetSubAction(0), x);
    EXPECT_EQ(tree.FindActionIndex(N("x")), 1);
}

TEST(ActionTree, NonLoopingMotionsAreFoundDownTheTree)
{
    Motion looping, hold, once;
    looping.SetPlayMode(Motion::PLAYMODE_LOOPING);
    hold.SetPlayMode(Motion::PLAYMODE_HOLD_END);
    once.SetPlayMode(Motion::PLAYMODE_NON_LOOPING);
    ActionTree tree;
    Action* root = Named(tree, "root");
    Action* mid = Named(tree, "mid");
    Action* leaf = Named(tree, "leaf");
    root->AddMotionByPointer(&looping, ACTIONLINK_ALWAYS, nullptr);
    root->AddSubActionByPointer(mid, ACTIONLINK_ALWAYS, nullptr);
    mid->AddMotionByPointer(&hold, ACTIONLINK_ALWAYS, nullptr);
    mid->AddSubActionByPointer(leaf, ACTIONLINK_ALWAYS, nullptr);
    // So far root reaches a looping and a hold-end motion, and neither counts as non-looping.
    // Adding one to leaf, two links down, changes the answer, so the walk must go through mid as
    // well.
    EXPECT_FALSE(tree.HasNonLoopingMotion(root));
    leaf->AddMotionByPointer(&once, ACTIONLINK_ALWAYS, nullptr);
    EXPECT_TRUE(tree.HasNonLoopingMotion(root));
    EXPECT_TRUE(tree.ContainsAction(root, leaf));
    EXPECT_FALSE(tree.ContainsAction(leaf, root));
}

TEST(ActionTree, CyclesEndTheWalkWithAMessage)
{
    ActionTree tree;
    Action* a = Named(tree, "a");
    Action* b = Named(tree, "b");
    Action* c = Named(tree, "c");
    a->AddSubActionByPointer(b, ACTIONLINK_ALWAYS, nullptr);
    b->AddSubActionByPointer(a, ACTIONLINK_ALWAYS, nullptr);
    // a and b link to each other and c is linked from neither, so the search cannot end by finding
    // its target and has to stop at the cycle. The message is checked once after both walks, which
    // shows that at least one of them reported it.
    test::ChannelCapture capture('ANIM');
    EXPECT_FALSE(tree.ContainsAction(a, c));
    EXPECT_FALSE(tree.HasNonLoopingMotion(a));
    EXPECT_TRUE(capture.Contains("form a cycle"));
}

TEST(ActionTree, DeletingAnActionRemovesEveryEntryThatNamesIt)
{
    ActionTree tree;
    Action* a = Named(tree, "a");
    Action* b = Named(tree, "b");
    Named(tree, "c");
    a->AddSubActionByPointer(b, ACTIONLINK_ALWAYS, nullptr);
    a->AddSubActionByName("keep", ACTIONLINK_ALWAYS, nullptr);
    a->AddSubActionByPointer(b, ACTIONLINK_ALWAYS, nullptr);
    // Index 1 is b. The entries of a are b, keep, b, so the first and the last must go and keep
    // moves from 1 to 0. In the tree, c moves from 2 to 1.
    tree.DeleteAction(1);
    ASSERT_EQ(a->GetSubActionCount(), 1);
    EXPECT_EQ(a->GetSubActionName(0), N("keep"));
    EXPECT_EQ(tree.GetActionCount(), 2);
    EXPECT_EQ(tree.FindActionIndex(N("c")), 1);
    test::AssertCapture asserts;
    tree.DeleteAction(-1);
    EXPECT_TRUE(asserts.Saw("deleteIndex != InvalidIndex"));
}
