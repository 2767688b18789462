/*
 * Checks named tests on named variables: clauses that compare one variable with a value,
 * conditions that join clauses, and the lists that hold clauses, conditions, modifiers and
 * variables. A clause is found or made in a list and given a variable name, an operator and a
 * value; a variable list then looks up the variable and evaluates the clause against it. Names
 * match regardless of case. Lists can share a clause, so each entry records whether it owns it.
 * Misuse raises an assertion and then gives a fallback such as null, false or -1, and the tests
 * check both.
 */
#include "anim/Clause.h"
#include "anim/Condition.h"
#include "anim/Modifier.h"
#include "anim/Variable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
ra::Name N(const char* text)
{
    return ra::MakeName(text);
}
} // namespace

TEST(Clause, FloatOperatorsCompareExactly)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    // With the variable on the left, the operators are 0 equal, 1 not equal, 2 less, 3 less or
    // equal, 4 greater, 5 greater or equal. There is no tolerance: 1.001 does not equal 1. As
    // usual for floats, NaN satisfies not equal and fails the other five.
    const struct
    {
        u32 op;
        f32 variable;
        bool holds;
    } cases[] = {
        {2, 0.999f, true},  {2, 1.0f, false}, {3, 1.0f, true}, {3, 1.001f, false}, {0, 1.0f, true},
        {0, 1.001f, false}, {1, 1.0f, false}, {1, 2.0f, true}, {4, 1.001f, true},  {4, 1.0f, false},
        {5, 1.0f, true},    {5, 0.5f, false}, {0, nan, false}, {1, nan, true},     {2, nan, false},
        {3, nan, false},    {4, nan, false},  {5, nan, false},
    };
    ra::ClauseFloat clause;
    clause.SetValue(1.0f);
    for (const auto& c : cases)
    {
        clause.SetOperator(c.op);
        EXPECT_EQ(clause.Evaluate(c.variable), c.holds) << "op " << c.op << " variable " << c.variable;
    }
}

TEST(Clause, OperatorsOutsideTheirTypeAreReportedAndFalse)
{
    // The valid operators depend on the type: 2 works for a float but is refused for a bool.
    test::AssertCapture asserts;
    ra::ClauseFloat f;
    f.SetOperator(6);
    EXPECT_FALSE(f.Evaluate(0.0f));
    EXPECT_TRUE(asserts.Saw("dbBreak"));
    asserts.Clear();
    ra::ClauseBool b;
    b.SetOperator(2);
    EXPECT_FALSE(b.Evaluate(false));
    EXPECT_TRUE(asserts.Saw("false"));
    // Float and string report the same text, so without clearing, an earlier report could satisfy
    // the last check.
    asserts.Clear();
    ra::ClauseString s;
    s.SetOperator(3);
    EXPECT_FALSE(s.Evaluate(N("x")));
    EXPECT_TRUE(asserts.Saw("dbBreak"));
}

TEST(Clause, NamesCompareIgnoringCase)
{
    ra::ClauseString clause;
    clause.SetValue(N("Aim"));
    // No operator has been set, so this uses the default 0, equality.
    EXPECT_TRUE(clause.Evaluate(N("aim")));
    clause.SetOperator(ra::Clause::OP_NOT_EQUAL);
    EXPECT_FALSE(clause.Evaluate(N("AIM")));
    EXPECT_TRUE(clause.Evaluate(N("run")));
}

TEST(Clause, DefaultsAndSlotsOfOtherTypesReport)
{
    ra::ClauseBool clause;
    EXPECT_EQ(clause.GetType(), ra::Clause::VARIABLE_BOOL);
    // An unset clause name is INVALID, but an unset variable name is the name <NONE>, so a check
    // for INVALID does not detect it.
    EXPECT_EQ(clause.GetName(), ra::Name::INVALID);
    EXPECT_EQ(clause.GetVariableName(), N("<NONE>"));
    EXPECT_EQ(clause.GetOperator(), 0u);
    EXPECT_EQ(ra::ClauseString().GetValue(), N("<NONE>"));
    test::AssertCapture asserts;
    // A bool clause has no float or name slot: the write is dropped, the reads give 0 and INVALID,
    // and each of the three calls is reported.
    clause.SetFloatValue(2.0f);
    EXPECT_EQ(clause.GetFloatValue(), 0.0f);
    EXPECT_EQ(clause.GetNameValue(), ra::Name::INVALID);
    EXPECT_EQ(asserts.Count(), 3u);
}

TEST(Clause, CopyTakesEverythingButTheNameAndRefusesOtherTypes)
{
    ra::ClauseFloat source;
    source.SetName(N("fast"));
    source.SetVariableName(N("speed"));
    source.SetOperator(4);
    source.SetValue(2.5f);
    source.SetValue2(7.0f);
    ra::ClauseFloat copy;
    // The target has a name of its own, to show that the copy leaves it alone while variable,
    // operator and both values are overwritten.
    copy.SetName(N("copy"));
    copy.CopyFrom(&source);
    EXPECT_EQ(copy.GetName(), N("copy"));
    EXPECT_EQ(copy.GetVariableName(), N("speed"));
    EXPECT_EQ(copy.GetOperator(), 4u);
    EXPECT_EQ(copy.GetValue(), 2.5f);
    EXPECT_EQ(copy.GetValue2(), 7.0f);

    test::AssertCapture asserts;
    ra::ClauseBool other;
    // Refused as a whole: even the variable name, which both types have, stays unset.
    other.CopyFrom(&source);
    EXPECT_TRUE(asserts.Saw("pClause->GetType() == ra::Clause::VARIABLE_BOOL"));
    EXPECT_EQ(other.GetVariableName(), N("<NONE>"));
    other.CopyFrom(nullptr);
    EXPECT_TRUE(asserts.Saw("pClause"));
}

TEST(Clause, DescribeTable)
{
    ra::ClauseFloat fast;
    fast.SetName(N("fast"));
    fast.SetVariableName(N("speed"));
    fast.SetOperator(4);
    fast.SetValue(2.5f);
    ra::ClauseBool low;
    low.SetName(N("is_low"));
    low.SetVariableName(N("crouched"));
    low.SetValue(true);
    ra::ClauseString aim;
    aim.SetName(N("aiming"));
    aim.SetVariableName(N("stance"));
    aim.SetOperator(1);
    aim.SetValue(N("aim"));
    // Operator texts bring their own spacing, two blanks before a single > sign and one after.
    // Floats print with two decimals.
    const struct
    {
        const ra::Clause* clause;
        const char* text;
    } cases[] = {
        {&fast, "fast [ speed  > 2.50 ]"},
        {&low, "is_low [ crouched = true ]"},
        {&aim, "aiming [ stance != aim ]"},
    };
    for (const auto& c : cases)
    {
        // Starts non-empty to show that the description is appended and does not replace the text.
        std::string text = ">";
        ra::DescribeClause(text, c.clause);
        EXPECT_EQ(text, std::string(">") + c.text);
    }
    EXPECT_STREQ(ra::Clause::GetOperatorText(2), "  < ");
    // An unknown operator gives an empty text, not null.
    EXPECT_STREQ(ra::Clause::GetOperatorText(9), "");
}

TEST(ClauseList, FindOrCreateKeepsAnExistingClauseOfAnotherType)
{
    ra::ClauseList list;
    ra::Clause* speed = list.FindOrCreateClause(N("speed_test"), ra::Clause::VARIABLE_FLOAT);
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->GetType(), ra::Clause::VARIABLE_FLOAT);
    // The name alone decides, so asking for a bool returns the float clause. Check GetType before
    // casting a result that may have existed already.
    EXPECT_EQ(list.FindOrCreateClause(N("SPEED_TEST"), ra::Clause::VARIABLE_BOOL), speed);
    EXPECT_EQ(list.GetClauseCount(), 1);
    test::AssertCapture asserts;
    // An unknown type gives null and leaves no entry behind.
    EXPECT_EQ(list.FindOrCreateClause(N("odd"), 7), nullptr);
    EXPECT_TRUE(asserts.Saw("dbBreak"));
    EXPECT_EQ(list.GetClauseCount(), 1);
}

TEST(ClauseList, RemovingAReferenceLeavesTheClauseAlive)
{
    ra::ClauseList model;
    ra::Clause* shared = model.FindOrCreateClause(N("c"), ra::Clause::VARIABLE_BOOL);
    {
        ra::Condition condition;
        // Passing false leaves ownership with the model. If the condition deleted the clause, the
        // model would hold a dangling pointer.
        condition.AddClause(shared, false);
        condition.RemoveClause(0);
        // Still holds the clause when the block ends, so destruction is covered as well as
        // RemoveClause.
        ra::Condition other;
        other.AddClause(shared, false);
    }
    EXPECT_EQ(model.GetClause(0), shared);
    EXPECT_TRUE(model.IsClauseOwned(0));
    model.RemoveClause(0);
    EXPECT_EQ(model.GetClauseCount(), 0);
}

TEST(ClauseList, CopiesReferToTheSameClausesWithoutOwningThem)
{
    ra::ClauseList owner;
    owner.FindOrCreateClause(N("a"), ra::Clause::VARIABLE_FLOAT);
    {
        ra::ClauseList copy;
        // Copies the pointers, not the clauses, so the copy's entries are good no longer than the
        // owner's. The copy goes first here, and the owner's clause is still readable afterwards.
        copy.CopyClauses(owner);
        ASSERT_EQ(copy.GetClauseCount(), 1);
        EXPECT_EQ(copy.GetClause(0), owner.GetClause(0));
        EXPECT_FALSE(copy.IsClauseOwned(0));
    }
    EXPECT_EQ(owner.GetClause(0)->GetName(), N("a"));
}

TEST(ClauseList, BadIndicesAreReportedAndGiveNothing)
{
    ra::ClauseList list;
    test::AssertCapture asserts;
    // -1 is InvalidIndex and has an assertion of its own; 3 fails the upper bound, as the list is
    // empty.
    EXPECT_EQ(list.GetClause(-1), nullptr);
    EXPECT_TRUE(asserts.Saw("index != InvalidIndex"));
    EXPECT_EQ(list.GetClauseConst(3), nullptr);
    EXPECT_TRUE(asserts.Saw("index < GetClauseCount()"));
    EXPECT_EQ(list.AddClause(nullptr, true), ra::ClauseList::InvalidIndex);
    EXPECT_TRUE(asserts.Saw("pClause"));
}

TEST(ConditionList, FindsAddsAndRemovesByName)
{
    ConditionList list;
    ra::Condition* moving = list.FindOrAddCondition(N("Moving"));
    EXPECT_EQ(list.FindOrAddCondition(N("moving")), moving);
    list.FindOrAddCondition(N("still"));
    EXPECT_EQ(list.FindConditionIndex(N("STILL")), 1);
    EXPECT_EQ(list.FindConditionIndex(N("gone")), -1);
    // Removal closes the gap: still moves from index 1 to 0, so indices kept from before must be
    // looked up again.
    list.RemoveCondition(0);
    EXPECT_EQ(list.FindConditionIndex(N("still")), 0);
    test::AssertCapture asserts;
    // Searching for INVALID is misuse, unlike an unknown name, which quietly gives -1.
    list.FindConditionIndex(ra::Name::INVALID);
    EXPECT_TRUE(asserts.Saw("nameKey != ra::Name::INVALID"));
    list.RemoveCondition(5);
    EXPECT_TRUE(asserts.Saw("index < static_cast<s32>(m_pConditionsList.size())"));
}

TEST(Modifier, NewModifierIsAbsoluteOnNoVariable)
{
    ra::Modifier modifier;
    EXPECT_EQ(modifier.GetType(), ra::Modifier::TYPE_ABSOLUTE);
    EXPECT_EQ(modifier.GetVariableName(), N("<NONE>"));
    EXPECT_EQ(modifier.GetRefValue(), 0.01f);
    EXPECT_EQ(modifier.GetInitialValue(), 0.0f);
}

TEST(Modifier, CopyKeepsNameAndInitialValue)
{
    ra::Modifier source;
    source.SetName(N("src"));
    source.SetVariableName(N("speed"));
    source.SetType(ra::Modifier::TYPE_SCALED);
    source.SetRefValue(2.0f);
    source.SetInitialValue(5.0f);
    ra::Modifier target;
    target.SetName(N("dst"));
    // Differs from the source's 5, so the check can tell a kept value from a copied one.
    target.SetInitialValue(1.0f);
    target.CopyFrom(&source);
    EXPECT_EQ(target.GetName(), N("dst"));
    EXPECT_EQ(target.GetInitialValue(), 1.0f);
    EXPECT_EQ(target.GetVariableName(), N("speed"));
    EXPECT_EQ(target.GetType(), ra::Modifier::TYPE_SCALED);
    EXPECT_EQ(target.GetRefValue(), 2.0f);
}

TEST(ModifierList, FindOrAddReturnsTheSameObject)
{
    ra::ModifierList list;
    ra::Modifier* a = list.FindOrAddModifier(N("walk_speed"));
    EXPECT_EQ(list.FindOrAddModifier(N("Walk_Speed")), a);
    EXPECT_EQ(list.GetModifierCount(), 1);
    EXPECT_EQ(list.GetModifier(0), a);
    list.RemoveModifier(0);
    EXPECT_EQ(list.FindModifierIndex(N("walk_speed")), -1);
    test::AssertCapture asserts;
    // The list is empty again, so index 0 is out of range.
    EXPECT_EQ(list.GetModifierConst(0), nullptr);
    EXPECT_TRUE(asserts.Saw("index < GetModifierCount()"));
}

TEST(VariableList, FirstRegistrationKeepsItsValue)
{
    ra::VariableList list;
    const s32 speed = list.AddFloatVariable(N("speed"), 1.0f);
    // Registering twice is allowed and returns the first index, but the new value is dropped;
    // change a value through GetVariable.
    EXPECT_EQ(list.AddFloatVariable(N("SPEED"), 2.0f), speed);
    EXPECT_EQ(list.GetVariable(speed).GetFloat(), 1.0f);
    // Name and type together identify a variable, so speed can exist as a float and as a bool,
    // each with its own index.
    const s32 speedBool = list.AddBoolVariable(N("speed"), true);
    EXPECT_NE(speedBool, speed);
    EXPECT_EQ(list.FindVariableIndex(N("speed"), ra::Clause::VARIABLE_BOOL), speedBool);
    EXPECT_EQ(list.FindVariableIndex(N("speed"), ra::Clause::VARIABLE_STRING), -1);
    test::AssertCapture asserts;
    EXPECT_EQ(list.AddStringVariable(ra::Name::INVALID, N("x")), -1);
    EXPECT_TRUE(asserts.Saw("nameKey != ra::Name::INVALID"));
    // Even a bad index yields a reference that can be written to; the write adds no variable, and
    // the count stays at 2.
    list.GetVariable(9).SetFloat(3.0f);
    EXPECT_TRUE(asserts.Saw("index < GetVariableCount()"));
    EXPECT_EQ(list.GetVariableCount(), 2);
}

TEST(VariableList, ClausesAndConditionsEvaluateAgainstTheVariables)
{
    ra::VariableList vars;
    const s32 speed = vars.AddFloatVariable(N("speed"), 1.5f);
    vars.AddBoolVariable(N("crouched"), false);
    const s32 stance = vars.AddStringVariable(N("stance"), N("aim"));

    ra::ClauseList clauses;
    // The cast holds because the list is new: an existing clause of this name could have another
    // type.
    auto* fast =
        static_cast<ra::ClauseFloat*>(clauses.FindOrCreateClause(N("fast"), ra::Clause::VARIABLE_FLOAT));
    fast->SetVariableName(N("speed"));
    fast->SetOperator(ra::Clause::OP_GREATER);
    fast->SetValue(1.0f);
    auto* speedAsBool =
        static_cast<ra::ClauseBool*>(clauses.FindOrCreateClause(N("sb"), ra::Clause::VARIABLE_BOOL));
    // speed is registered as a float, so there is no bool variable for this clause, and it
    // evaluates to false.
    speedAsBool->SetVariableName(N("speed"));
    auto* aiming =
        static_cast<ra::ClauseString*>(clauses.FindOrCreateClause(N("aiming"), ra::Clause::VARIABLE_STRING));
    aiming->SetVariableName(N("stance"));
    aiming->SetValue(N("Aim"));

    EXPECT_TRUE(vars.EvaluateClause(fast));
    EXPECT_FALSE(vars.EvaluateClause(speedAsBool));
    EXPECT_TRUE(vars.EvaluateClause(aiming));

    // Declared after the clauses it refers to without owning, so it is destroyed before them.
    ra::Condition both;
    both.AddClause(fast, false);
    both.AddClause(aiming, false);
    ra::Condition empty;
    ra::Condition failing;
    failing.AddClause(speedAsBool, false);
    // A null or empty condition asks for nothing and holds; otherwise each clause has to hold.
    EXPECT_TRUE(vars.EvaluateCondition(nullptr));
    EXPECT_TRUE(vars.EvaluateCondition(&empty));
    EXPECT_TRUE(vars.EvaluateCondition(&both));
    EXPECT_FALSE(vars.EvaluateCondition(&failing));

    // 0.5 is not greater than 1, so the condition fails although the stance still matches.
    vars.GetVariable(speed).SetFloat(0.5f);
    EXPECT_FALSE(vars.EvaluateCondition(&both));
    // Makes the speed clause hold again, so the stance alone causes the next failure.
    vars.GetVariable(speed).SetFloat(3.0f);
    vars.GetVariable(stance).SetString(N("run"));
    EXPECT_FALSE(vars.EvaluateCondition(&both));
}

TEST(VariableList, DumpListsEachVariable)
{
    test::ChannelCapture capture('ANST');
    ra::VariableList vars;
    vars.AddFloatVariable(N("speed"), 1.5f);
    vars.AddBoolVariable(N("crouched"), false);
    // INVALID has no text to show, so Dump prints NOT_SET! in its place.
    vars.AddStringVariable(N("stance"), ra::Name::INVALID);
    vars.Dump();
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"~~ Variables ~~", "speed = 1.50",
                                                         "crouched = false", "stance = NOT_SET!", " "}));
    capture.Clear();
    // The heading and the closing line, a single blank, are written even without variables.
    ra::VariableList().Dump();
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"~~ Variables ~~", " "}));
}
