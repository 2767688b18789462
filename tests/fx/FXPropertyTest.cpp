/*
 * Checks that setting a property by name either writes a valid value into the bound variable or
 * returns false, and that the variant carrying the value keeps its kind. Each property test builds
 * its own Fields, whose constructor binds its members to names and limits. A VarMulti is then
 * filled with Set and passed to SetValue, and the result is read straight from the member. The
 * VarMulti tests use the variant alone.
 */
#include "fx/FXProperty.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
struct Fields
{
    float detail = 0.5f;
    bool flag = false;
    int count = 3;
    std::string path;
    FXTimeArrayFloat curve{{0.0f, 1.0f}, {1.0f, 0.0f}};
    FXTimeArrayVector3 volume{{0.0f, Math::Vector3f(0, 0, 0)}, {1.0f, Math::Vector3f(1, 1, 1)}};
    FXTimeArrayVector3 path3{{0.0f, Math::Vector3f(0, 0, 0)}, {1.0f, Math::Vector3f(1, 1, 1)}};
    FXTimeArrayColour colours{{0.0f, MathPrim::Colour(0)}, {1.0f, MathPrim::Colour(1)}};
    FXProperties props;

    Fields()
    {
        props.Add(FXMakeProp("Detail_From", "", &detail, 0.0f, 1.0f));
        props.Add(FXMakeProp("Flag", "", &flag, 0.0f, 1.0f));
        props.Add(FXMakeProp("Count", "", &count, 0, 10));
        props.Add(FXMakeProp("Path", "", &path));
        props.Add(FXMakeProp("Curve", "", &curve, 0.0f, 10.0f));
        // Has the same type and starting keys as path3 but is registered through a different
        // maker, so one value can be refused here and accepted there.
        props.Add(FXMakePropVolume("Volume", "", &volume));
        props.Add(FXMakeProp("Path3", "", &path3));
        props.Add(FXMakeProp("Colours", "", &colours));
    }
};

VarMulti Float(float f)
{
    VarMulti v;
    v.Set(f);
    return v;
}
} // namespace

TEST(FXProperties, LimitedFloatRefusesOutOfRangeAndOtherKinds)
{
    Fields f;
    EXPECT_FALSE(f.props.SetValue("Detail_From", Float(1.5f)));
    EXPECT_EQ(f.detail, 0.5f);
    VarMulti i;
    // The integer 1 lies within the limits 0 to 1, so only its kind can cause the refusal: an int
    // is not converted to a float.
    i.Set(1);
    EXPECT_FALSE(f.props.SetValue("Detail_From", i));
    // NaN compares false with both limits, so a test for "below minimum or above maximum" alone
    // would let it through.
    EXPECT_FALSE(f.props.SetValue("Detail_From", Float(NAN)));
    EXPECT_TRUE(f.props.SetValue("Detail_From", Float(0.25f)));
    EXPECT_EQ(f.detail, 0.25f);
    EXPECT_FALSE(f.props.SetValue("detail_from", Float(0.3f))); // names match exactly
}

TEST(FXProperties, TimeArraysFollowTheTimeArrayRuleWhateverTheirValueCheck)
{
    // The rule needs at least two keys, a first time of 0, a last time of 1 and strictly rising
    // times in between. "value over limit" has good times, but its 11 exceeds the curve's maximum
    // of 10.
    struct Case
    {
        const char* name;
        FXTimeArrayFloat keys;
        bool accepted;
    } cases[] = {
        {"equal times", {{0, 1}, {0.5f, 2}, {0.5f, 3}, {1, 0}}, false},
        {"one key", {{0, 1}}, false},
        {"not from 0", {{0.1f, 1}, {1, 1}}, false},
        {"not to 1", {{0, 1}, {0.9f, 1}}, false},
        {"descending", {{0, 1}, {0.7f, 1}, {0.3f, 1}, {1, 1}}, false},
        {"value over limit", {{0, 1}, {1, 11}}, false},
        {"good", {{0, 1}, {0.5f, 2}, {1, 0}}, true},
    };
    test::AssertCapture asserts;
    for (const Case& c : cases)
    {
        Fields f;
        VarMulti v;
        v.Set(c.keys);
        EXPECT_EQ(f.props.SetValue("Curve", v), c.accepted) << c.name;
        // A refused value leaves the two default keys in place. The good one has three keys, so
        // the size shows which happened.
        EXPECT_EQ(f.curve.size(), c.accepted ? c.keys.size() : 2u) << c.name;
    }
    EXPECT_EQ(asserts.Count(), 0u); // file data is refused with a message, not asserted
    // The unchecked vector and colour arrays obey the same shape rule.
    Fields f;
    VarMulti one;
    one.Set(FXTimeArrayVector3{{0.0f, Math::Vector3f(0, 0, 0)}});
    EXPECT_FALSE(f.props.SetValue("Path3", one));
    VarMulti colours;
    colours.Set(FXTimeArrayColour{{0.0f, MathPrim::Colour(0)}, {0.5f, MathPrim::Colour(0)}});
    EXPECT_FALSE(f.props.SetValue("Colours", colours));
}

TEST(FXProperties, VolumeRuleRefusesNegativeComponentsUncheckedAcceptsThem)
{
    Fields f;
    VarMulti v;
    // The times are valid and only the middle key has a negative component, so checking just the
    // two ends would miss it.
    v.Set(FXTimeArrayVector3{
        {0.0f, Math::Vector3f(0, 0, 0)}, {0.2f, Math::Vector3f(1, -1, 0)}, {1.0f, Math::Vector3f(0, 0, 0)}});
    EXPECT_FALSE(f.props.SetValue("Volume", v));
    EXPECT_TRUE(f.props.SetValue("Path3", v));
    EXPECT_EQ(f.path3.size(), 3u);
}

TEST(FXProperties, StringLosesLuaExtensionAndBackslashes)
{
    Fields f;
    VarMulti v;
    // The upper-case extension is stripped too, while the rest of the name keeps its case.
    v.Set("sparks\\big\\Fire.LUA");
    EXPECT_TRUE(f.props.SetValue("Path", v));
    EXPECT_EQ(f.path, "sparks/big/Fire");
}

TEST(FXProperties, BoolWithLimitsAndRecordsInRegistrationOrder)
{
    Fields f;
    VarMulti b;
    b.Set(true);
    EXPECT_TRUE(f.props.SetValue("Flag", b));
    EXPECT_TRUE(f.flag);
    std::list<FXPropertyRecord> records;
    EXPECT_TRUE(f.props.GetRecords(records));
    std::vector<std::string> names;
    for (auto& r : records)
        names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Detail_From", "Flag", "Count", "Path", "Curve", "Volume",
                                               "Path3", "Colours"}));
    test::AssertCapture asserts;
    FXPropertyRecord r;
    // Index 99 lies past the eight records. This raises an assert, unlike refused file data, which
    // raises none.
    EXPECT_FALSE(f.props.GetRecord(99, r));
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST(VarMulti, AssigningANoneValueKeepsTheTarget)
{
    VarMulti target = Float(5.0f);
    VarMulti none;
    // Assigning a variant without a value does nothing rather than clearing the target.
    target = none;
    float out = 0;
    EXPECT_TRUE(target.Get(out));
    EXPECT_EQ(out, 5.0f);
    target = target;
    EXPECT_TRUE(target.Get(out));
}

TEST(VarMulti, GettersOfAnotherKindFailAndEmptyArrays)
{
    VarMulti v;
    v.Set("text");
    FXTimeArrayFloat a{{0, 1}};
    // A failed Get also empties the caller's array, which held one key before.
    EXPECT_FALSE(v.Get(a));
    EXPECT_TRUE(a.empty());
    VarMulti copy(v);
    std::string s;
    EXPECT_TRUE(copy.Get(s));
    EXPECT_EQ(s, "text");
    copy.Set(FXTimeArrayColour{{0.0f, MathPrim::Colour(7)}, {1.0f, MathPrim::Colour(9)}});
    // The second Set replaces the first array instead of adding to it, so key 1 reads 2 and not 9.
    copy.Set(FXTimeArrayColour{{0.0f, MathPrim::Colour(1)}, {1.0f, MathPrim::Colour(2)}});
    FXTimeArrayColour c;
    EXPECT_TRUE(copy.Get(c));
    EXPECT_EQ(c[1].second.value, 2u);
    EXPECT_EQ(copy.GetType(), u32(VARTYPE_ARRAY_TIMECOLOUR));
}

TEST(FXProperties, NumbersThatAreNotFiniteAreRefusedCheckedOrNot)
{
    Fields f;
    float free = 0.0f;
    f.props.Add(FXMakeProp("Free", "", &free));
    const float nan = std::nanf(""), inf = INFINITY;
    for (float bad : {nan, inf, -inf})
    {
        // "Free" has no limits, so the refusal comes from the finite check and not from a range.
        EXPECT_FALSE(f.props.SetValue("Free", Float(bad)));
        VarMulti v;
        v.Set(FXTimeArrayVector3{{0.0f, Math::Vector3f(0, 0, 0)}, {1.0f, Math::Vector3f(bad, 0, 0)}});
        EXPECT_FALSE(f.props.SetValue("Volume", v)) << bad;
        EXPECT_FALSE(f.props.SetValue("Path3", v)) << bad;
    }
    EXPECT_EQ(free, 0.0f);
    EXPECT_EQ(f.volume[1].second, Math::Vector3f(1, 1, 1));
    EXPECT_EQ(f.path3[1].second, Math::Vector3f(1, 1, 1));
}
