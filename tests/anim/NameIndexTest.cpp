// The name lookups of the action-tree lists answer as a scan from the front would (the first of
// equal names, -1 for none) whatever was added, renamed, removed, swapped or cleared before.
#include "anim/Action.h"
#include "anim/Condition.h"
#include "anim/EventList.h"
#include "anim/Modifier.h"
#include "anim/Motion.h"

#include "AnimTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{
ra::Name N(const std::string& text)
{
    return ra::MakeName(text.c_str());
}

// Few names, so that renames make and break duplicates all the time.
constexpr u32 kNames = 5;

// Draws one number from the generator, so a fixed seed gives the same names in each run.
ra::Name Pick(std::mt19937& random)
{
    return N("name" + std::to_string(random() % kNames));
}

// Every name (and the unset one where the list allows it) against a scan of the list.
template <class NameAt, class Find>
void ExpectScanAnswers(u32 count, const NameAt& nameAt, const Find& find, bool unsetToo, u32 step)
{
    // The extra round at n equal to kNames stands for the unset name and is skipped for lists that
    // do not accept it as a search key.
    for (u32 n = 0; n <= kNames; ++n)
    {
        if (n == kNames && !unsetToo)
            break;
        const ra::Name name = n < kNames ? N("name" + std::to_string(n)) : ra::Name::INVALID;
        // This is the reference answer. The loop ends as soon as expected is set, so the lowest
        // index wins among equal names, and -1 remains if there is no match.
        s32 expected = -1;
        for (u32 i = 0; i < count && expected < 0; ++i)
            if (nameAt(i) == name)
                expected = s32(i);
        // A failed ASSERT returns from this helper alone, so the calling test goes on with its
        // next step. The step number in the message shows where the answers first went apart.
        ASSERT_EQ(find(name), expected) << "name " << n << " after step " << step;
    }
}

// Enough steps for the rarer actions to occur: a clear tried once in 200 steps still comes up
// about 15 times.
constexpr u32 kSteps = 3000;
} // namespace

TEST(NameIndex, RenamesMoveTheFirstOfEqualNames)
{
    ActionTree tree;
    for (const char* name : {"a", "b", "a"})
        tree.AddAction()->SetName(N(name));
    // Starting from a, b, a, the names become c b a, then c b b, c a b, a a b and finally a a a.
    // The second step leaves no "a" at all, and the fourth puts an "a" in front of an existing
    // one, so the answer must move back from 1 to 0.
    const struct
    {
        s32 action;
        const char* newName;
        s32 a, b, c; // where each name is found afterwards
    } steps[] = {
        {0, "c", 2, 1, 0}, {2, "b", -1, 1, 0}, {1, "a", 1, 2, 0}, {0, "a", 0, 2, -1}, {2, "a", 0, -1, -1},
    };
    for (const auto& step : steps)
    {
        tree.GetAction(step.action)->SetName(N(step.newName));
        EXPECT_EQ(tree.FindActionIndex(N("a")), step.a) << step.newName;
        EXPECT_EQ(tree.FindActionIndex(N("b")), step.b) << step.newName;
        EXPECT_EQ(tree.FindActionIndex(N("c")), step.c) << step.newName;
    }
}

TEST(NameIndex, ActionTreeAnswersAsAScan)
{
    // The fixed seed makes a failing step repeatable.
    std::mt19937 random(7);
    // Two trees are needed for Swap, which must carry each tree's lookup along with its actions.
    ActionTree trees[2];
    for (u32 step = 0; step < kSteps; ++step)
    {
        ActionTree& tree = trees[random() % 2];
        const s32 count = tree.GetActionCount();
        switch (random() % 10)
        {
        case 0:
        case 1:
            tree.AddAction(); // unnamed until renamed
            break;
        case 2:
            // Creating in bulk is tried on an empty tree alone, with 0 to 5 actions, so creating
            // none is covered too.
            if (count == 0)
                tree.CreateActions(s32(random() % 6));
            break;
        case 3:
            if (count > 0)
                tree.DeleteAction(s32(random() % u32(count)));
            break;
        case 4:
            // Exchanges the contents of both trees whichever one was picked, so the count read
            // above may no longer fit and is not used after this.
            trees[0].Swap(trees[1]);
            break;
        case 5:
            // Rare on purpose: clearing as often as the other actions would keep the trees too
            // short for duplicates to build up.
            if (random() % 20 == 0)
                tree.Clear();
            break;
        default:
            if (count > 0)
                tree.GetAction(s32(random() % u32(count)))->SetName(Pick(random));
        }
        // Both trees are compared after each step, so a change that disturbs the lookup of the
        // untouched one is noticed as well. Unset names are searched too, since new actions start
        // unnamed.
        for (ActionTree& t : trees)
            ExpectScanAnswers(
                u32(t.GetActionCount()), [&](u32 i) { return t.GetActionConst(s32(i))->GetName(); },
                [&](const ra::Name& name) { return t.FindActionIndex(name); }, true, step);
    }
}

TEST(NameIndex, MotionListAnswersAsAScan)
{
    std::mt19937 random(11);
    MotionList lists[2];
    for (u32 step = 0; step < kSteps; ++step)
    {
        MotionList& list = lists[random() % 2];
        const s32 count = list.GetMotionCount();
        switch (random() % 10)
        {
        case 0:
        case 1:
            // Adds a motion just when the name is not there yet; duplicates come from the renames
            // and assignments below.
            list.FindOrAddMotion(Pick(random));
            break;
        case 2:
            // Assign takes over the name as well, so it acts as a rename that goes around SetName.
            // The two draws may pick the same motion, which covers assigning one to itself.
            if (count > 1)
                list.GetMotion(s32(random() % u32(count)))
                    ->Assign(*list.GetMotion(s32(random() % u32(count))));
            break;
        case 3:
            if (count > 0)
                list.DeleteMotion(s32(random() % u32(count)));
            break;
        case 4:
            lists[0].Swap(lists[1]);
            break;
        case 5:
            if (random() % 20 == 0)
                list.Clear();
            break;
        default:
            if (count > 0)
                list.GetMotion(s32(random() % u32(count)))->SetName(Pick(random));
        }
        // The unset name is left out because FindMotionIndex asserts on it.
        for (MotionList& l : lists)
            ExpectScanAnswers(
                u32(l.GetMotionCount()), [&](u32 i) { return l.GetMotionConst(s32(i))->GetName(); },
                [&](const ra::Name& name) { return l.FindMotionIndex(name); }, false, step);
    }
}

TEST(NameIndex, ConditionAndModifierListsAnswerAsAScan)
{
    std::mt19937 random(13);
    ConditionList conditions[2];
    ra::ModifierList modifiers[2];
    for (u32 step = 0; step < kSteps; ++step)
    {
        // One draw picks the side for both kinds of list, so they go through the same kinds of
        // step. Their names and indices are drawn separately, so their lengths can differ and each
        // needs its own count.
        const u32 side = random() % 2;
        ConditionList& cl = conditions[side];
        ra::ModifierList& ml = modifiers[side];
        const s32 count = cl.GetConditionCount(), modifierCount = ml.GetModifierCount();
        switch (random() % 8)
        {
        case 0:
            cl.FindOrAddCondition(Pick(random));
            ml.FindOrAddModifier(Pick(random));
            break;
        case 1:
            if (count > 0)
                cl.RemoveCondition(s32(random() % u32(count)));
            if (modifierCount > 0)
                ml.RemoveModifier(s32(random() % u32(modifierCount)));
            break;
        case 2:
            conditions[0].Swap(conditions[1]);
            modifiers[0].Swap(modifiers[1]);
            break;
        case 3:
            // Reached in about one step of 80, which lets the lists grow between clears.
            if (random() % 10 == 0)
            {
                cl.Clear();
                ml.Clear();
            }
            break;
        default:
            if (count > 0)
                cl.GetCondition(s32(random() % u32(count)))->SetName(Pick(random));
            if (modifierCount > 0)
                ml.GetModifier(s32(random() % u32(modifierCount)))->SetName(Pick(random));
        }
        for (u32 s = 0; s < 2; ++s)
        {
            ConditionList& c = conditions[s];
            // The two lists differ in one rule: the unset name is a valid search for modifiers and
            // is skipped for conditions.
            ExpectScanAnswers(
                u32(c.GetConditionCount()), [&](u32 i) { return c.GetConditionConst(s32(i))->GetName(); },
                [&](const ra::Name& name) { return c.FindConditionIndex(name); }, false, step);
            ra::ModifierList& m = modifiers[s];
            ExpectScanAnswers(
                u32(m.GetModifierCount()), [&](u32 i) { return m.GetModifierConst(s32(i))->GetName(); },
                [&](const ra::Name& name) { return m.FindModifierIndex(name); }, true, step);
        }
    }
}

// Clauses are owned by one list and referred to by others (conditions, copies): a rename reaches
// every list that holds the clause.
TEST(NameIndex, ClauseListsAnswerAsAScanWhetherOwningOrReferring)
{
    std::mt19937 random(17);
    ra::ClauseList owners[2];
    ra::Condition referring;
    // A Condition is itself a ClauseList, so the same check can run over the owners and the list
    // that refers to their clauses.
    ra::ClauseList* lists[] = {&owners[0], &owners[1], &referring};
    for (u32 step = 0; step < kSteps; ++step)
    {
        ra::ClauseList& owner = owners[random() % 2];
        const s32 count = owner.GetClauseCount();
        switch (random() % 10)
        {
        case 0:
        case 1:
            owner.FindOrCreateClause(Pick(random), random() % 3);
            break;
        case 2:
            // The clause remains with its owner and is merely referred to here, so one clause can
            // sit in two lists at different indices.
            if (count > 0)
                referring.AddClause(owner.GetClause(s32(random() % u32(count))), false);
            break;
        case 3:
            if (referring.GetClauseCount() > 0)
                referring.RemoveClause(s32(random() % u32(referring.GetClauseCount())));
            break;
        case 4:
            // The clauses change lists while the condition goes on referring to them, so its
            // answers must stay the same.
            owners[0].Swap(owners[1]);
            break;
        case 5:
            // Removing an owned clause frees it: whoever referred to it lets go first.
            referring.Clear();
            if (count > 0)
                owner.RemoveClause(s32(random() % u32(count)));
            break;
        case 6:
            // Lets go of the current references first, so the condition ends up with the clauses
            // of this one owner.
            if (count > 0 && random() % 4 == 0)
            {
                referring.Clear();
                referring.CopyClauses(owner);
            }
            break;
        default:
            // Renames through the owner alone. The condition is not told by the test, yet its
            // lookup has to give the new name when it is checked below.
            if (count > 0)
                owner.GetClause(s32(random() % u32(count)))->SetName(Pick(random));
        }
        for (ra::ClauseList* pList : lists)
            ExpectScanAnswers(
                u32(pList->GetClauseCount()), [&](u32 i) { return pList->GetClauseConst(s32(i))->GetName(); },
                [&](const ra::Name& name) { return pList->FindClauseIndex(name); }, true, step);
    }
    // Drops the references while the owners and their clauses still exist.
    referring.Clear();
}

// The copy is taken from an element that is in a list, but must not inherit that membership. If it
// did, renaming the copy would make the list lose "scaled" or find "other".
TEST(NameIndex, CopiesOfListedElementsAreInNoList)
{
    ra::ModifierList list;
    list.FindOrAddModifier(N("scaled"));
    ra::Modifier copy = *list.GetModifier(0);
    copy.SetName(N("other"));
    EXPECT_EQ(list.FindModifierIndex(N("scaled")), 0);
    EXPECT_EQ(list.FindModifierIndex(N("other")), -1);
}

class NameIndexEvents : public test::WarehouseTest
{
};

// Registered event data keeps its name: the list changes by adding and removing only, empty
// references included.
TEST_F(NameIndexEvents, EventListAnswersAsAScan)
{
    std::mt19937 random(19);
    EventList lists[2];
    // Keeps a reference to each event, so that one can be added again after both lists have
    // dropped it.
    std::vector<EventList::Ref> made;
    for (u32 i = 0; i < kNames; ++i)
    {
        EventList::Ref ref;
        // Creating through the first list also puts the events there, so the lists start out
        // unequal, with five entries against none.
        lists[0].CreateEvent(ref, ("name" + std::to_string(i)).c_str());
        made.push_back(ref);
    }
    for (u32 step = 0; step < kSteps; ++step)
    {
        EventList& list = lists[random() % 2];
        const s32 count = list.GetEventCount();
        switch (random() % 6)
        {
        case 0:
            // An empty reference takes up an index without having a name, so it shifts the
            // positions of the events behind it.
            list.AddEvent(EventList::Ref());
            break;
        case 1:
        case 2:
            if (count > 0)
                list.RemoveEvent(s32(random() % u32(count)));
            break;
        case 3:
            if (random() % 10 == 0)
                list.Clear();
            break;
        default:
            list.AddEvent(made[random() % made.size()]);
        }
        // An empty reference is given the unset name in the scan. That equals none of the names
        // searched for, and the search for the unset name itself is turned off.
        for (EventList& l : lists)
            ExpectScanAnswers(
                u32(l.GetEventCount()),
                [&](u32 i)
                { return l.GetEvent(s32(i)).IsValid() ? l.GetEvent(s32(i)).Get()->GetName() : ra::Name(); },
                [&](const ra::Name& name) { return l.FindEventIndex(name); }, false, step);
    }
    // Empties the lists while the vector still holds its references; being declared later, it
    // would otherwise be destroyed before them.
    for (EventList& l : lists)
        l.Clear();
}
