/*
 * Checks how Lua definition files become records and how records become trees of types. Some tests
 * call FXLoad::ReadFile or FXLoad::FindTypeDef directly and look at records; the others load
 * through the manager and walk the chain of m_sub links. A sub-effect is sought by the path of
 * names below the top-level type: smoke under top > a > b is "a>b>smoke", and the longest record
 * "root>..." that ends this path wins. RecordEndingPath and TopRecord restate that rule on plain
 * strings, and the random tests compare the loader with them. Definitions that loop, nest or list
 * without end must stop at the loader's bounds.
 */
#include "FXTestFixture.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <filesystem>
#include <memory>
#include <random>

using fxtest::Fixture;
using fxtest::TestType;

namespace
{
std::string Prop(const char* name, const char* type, const std::string& value)
{
    return std::string("{ name = '") + name + "', type = '" + type + "', value = " + value + " },";
}
std::string Fx(const char* style, const std::string& properties)
{
    return std::string("fx = { style = '") + style + "', properties = { " + properties + " } }";
}
// One record of an fxtypes table. The closing comma lets entries be concatenated, also after an
// explicit index such as "[2] = ".
std::string Entry(const char* effect, const char* style, const std::string& properties)
{
    return std::string("{ effect = '") + effect + "', fx = { style = '" + style + "', properties = { " +
           properties + " } } },";
}

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string LowerText(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// The path a sub-effect is sought by, as text: the names below the top-level type and its own,
// joined by ">".
std::string PathText(const FXManager::Type* parent, const char* name)
{
    // Only the sought name is lowered; the type names come from a list that is lower-case already.
    // The loop stops at the type without a parent, which leaves the top-level name out: top > a
    // with "S" gives "a>s". The parent must not be null.
    std::string path = LowerText(name);
    for (const FXManager::Type* t = parent; t->GetParent(); t = t->GetParent())
        path = std::string(t->GetName()) + ">" + path;
    return path;
}

// The record read for a path, the text compared as it is: of the records under "root>" not taken
// that end the path whole or after a separator, the longest, of equal names (case aside) the
// first. -1 when none.
int RecordEndingPath(const std::vector<std::string>& records, const std::vector<bool>& taken,
                     const std::string& path)
{
    int best = -1;
    size_t bestLength = 0;
    for (size_t i = 0; i < records.size(); ++i)
    {
        const std::string record = LowerText(records[i]);
        // The prefix includes the separator, so a record called plain "root" or "rootsmoke" is no
        // candidate.
        if (taken[i] || record.compare(0, 5, "root>") != 0)
            continue;
        const std::string end = record.substr(5);
        // The tail must start the path or follow a separator in it. For the path "xb>smoke" the
        // tail "b>smoke" matches as text, but the character before it is x, so it is refused.
        const bool ends = end.size() <= path.size() &&
                          path.compare(path.size() - end.size(), end.size(), end) == 0 &&
                          (end.size() == path.size() || path[path.size() - end.size() - 1] == '>');
        // Two tails of equal length that end the same path are the same text, so the strict
        // comparison keeps the first in file order.
        if (ends && (best < 0 || end.size() > bestLength))
        {
            best = int(i);
            bestLength = end.size();
        }
    }
    return best;
}

// A top-level type's record: its own name, else "root".
int TopRecord(const std::vector<std::string>& records, const char* name)
{
    // The wanted name is the outer loop, so a record with the type's own name wins even when
    // "root" stands earlier in the file.
    for (const std::string& wanted : {LowerText(name), std::string("root")})
        for (size_t i = 0; i < records.size(); ++i)
            if (LowerText(records[i]) == wanted)
                return int(i);
    return -1;
}

// Types nested as named, the first the top-level one; the last is the parent a lookup is made for.
struct Chain
{
    // Each type gets the one before it as parent. The types live on the heap, so these parent
    // pointers stay valid when the vector grows.
    explicit Chain(const std::vector<const char*>& names)
    {
        for (const char* name : names)
            types.push_back(std::make_unique<TestType>(name, types.empty() ? nullptr : types.back().get(),
                                                       FXManager::STYLE_RING));
    }
    // An empty chain gives null, which asks FindTypeDef for a top-level type.
    const FXManager::Type* Parent() const { return types.empty() ? nullptr : types.back().get(); }
    std::vector<std::unique_ptr<TestType>> types;
};

// Turns the found iterator into a position, or -1 for none, so that results compare with the
// model's.
int Resolve(std::vector<const char*> records, const char* name, const FXManager::Type* parent)
{
    FXLoad::TypeDefs defs;
    for (const char* record : records)
        defs.push_back({record, FXManager::STYLE_RING, {}});
    const auto it = FXLoad::FindTypeDef(defs, name, parent);
    return it == defs.end() ? -1 : int(it - defs.begin());
}
} // namespace

class FXLoadTest : public Fixture
{
protected:
    // The cast relies on the base fixture's manager making a TestType for every style.
    TestType* Load(const char* name) { return static_cast<TestType*>(M().FindType(name)); }
    // The counts of the sub-effects down the chain below t.
    static std::vector<int> LinkCounts(const TestType& t)
    {
        // Starts below t, so the top-level type's own count is not in the list. Tests give records
        // distinct counts to see which one each link took.
        std::vector<int> counts;
        for (auto* link = static_cast<const TestType*>(t.m_sub.get()); link;
             link = static_cast<const TestType*>(link->m_sub.get()))
            counts.push_back(link->m_count);
        return counts;
    }
    // The record of a single property value: whether the type loaded from its own file.
    bool Reads(const char* type, const std::string& value)
    {
        // Overwrites the same file each time and reads it without the manager, so no type loaded
        // earlier can answer.
        WriteFx("probe", Fx("STYLE_RING", Prop("Probe", type, value)));
        FXLoad::TypeDefs defs;
        return FXLoad::ReadFile(defs, "probe");
    }
    VarMulti ReadOne(const char* type, const std::string& value)
    {
        WriteFx("probe", Fx("STYLE_RING", Prop("Probe", type, value)));
        FXLoad::TypeDefs defs;
        EXPECT_TRUE(FXLoad::ReadFile(defs, "probe"));
        // Returns an empty value when nothing was read, so a failed read shows up as a failed Get
        // and not as an access past the end.
        return defs.empty() || defs[0].properties.empty() ? VarMulti() : defs[0].properties[0].value;
    }
};

TEST_F(FXLoadTest, ValueFormsAndTheRecordsTheyDrop)
{
    // One bad property drops its record, and with the file's single record gone the read fails.
    // Vectors need exactly three numbers. Numbers and strings convert into each other where the
    // text allows it, but Lua booleans are refused. An empty list is refused for time floats and
    // accepted for time vectors. Type names are matched with their case.
    struct Case
    {
        const char* type;
        const char* value;
        bool reads;
    } cases[] = {
        {"VARTYPE_VECTOR3", "{1, 2}", false},
        {"VARTYPE_VECTOR3", "{1, 2, 3, 4}", false},
        {"VARTYPE_VECTOR3", "{1, 2, 3}", true},
        {"VARTYPE_BOOL", "true", false},
        {"VARTYPE_BOOL", "0.5", true},
        {"VARTYPE_FLOAT", "'2.5'", true},
        {"VARTYPE_FLOAT", "'many'", false},
        {"VARTYPE_STRING", "12", true},
        {"VARTYPE_COLOUR", "{1, 2, 3}", false},
        {"VARTYPE_ARRAY_TIMEFLOAT", "{0, 1, 1}", false}, // odd: a time without its value
        {"VARTYPE_ARRAY_TIMEFLOAT", "{}", false},
        {"VARTYPE_ARRAY_TIMEFLOAT", "{0, 1, 1, 2}", true},
        {"VARTYPE_ARRAY_TIMEVECTOR3", "{ entry_00 = {0, 1, 2} }", false},
        {"VARTYPE_ARRAY_TIMEVECTOR3", "{}", true},
        {"VARTYPE_ARRAY_TIMECOLOUR", "{ entry_00 = {0, 1, 2, 3, 4} }", true},
        {"VARTYPE_NOTHING", "1", false},
        {"vartype_float", "1", false},
    };
    // Bad data has to be refused through the return value; an assert for it would count as a
    // failure at the end.
    test::AssertCapture asserts;
    for (const Case& c : cases)
        EXPECT_EQ(Reads(c.type, c.value), c.reads) << c.type << " " << c.value;
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(FXLoadTest, NumbersConvertAsDocumented)
{
    int i = 0;
    // The fraction is cut towards zero, so -2.7 gives -2, and a number beyond the int range stops
    // at the largest int.
    EXPECT_TRUE(ReadOne("VARTYPE_INT", "-2.7").Get(i));
    EXPECT_EQ(i, -2);
    EXPECT_TRUE(ReadOne("VARTYPE_INT", "1e300").Get(i));
    EXPECT_EQ(i, 2147483647);
    MathPrim::Colour c;
    EXPECT_TRUE(ReadOne("VARTYPE_COLOUR", "{255, 128, 0, 64}").Get(c));
    // The file lists red, green, blue, alpha, while the packed value has alpha on top: 64 is 0x40,
    // then 0xFF, 0x80 and 0x00.
    EXPECT_EQ(c.value, 0x40FF8000u);
    EXPECT_TRUE(ReadOne("VARTYPE_COLOUR", "{300, -5, 0/0, 255}").Get(c));
    // Components are clamped: 300 becomes 255, -5 becomes 0, and the 0/0 in blue becomes 0 instead
    // of refusing the record.
    EXPECT_EQ(c.value, 0xFFFF0000u);
    FXTimeArrayVector3 v;
    EXPECT_TRUE(
        ReadOne("VARTYPE_ARRAY_TIMEVECTOR3", "{ entry_00 = {0, 1, 2, 3}, entry_02 = {1, 4, 5, 6} }").Get(v));
    // entry_01 is missing, so reading ends there and entry_02 is not reached.
    EXPECT_EQ(v.size(), 1u);
    FXTimeArrayColour tc;
    EXPECT_TRUE(ReadOne("VARTYPE_ARRAY_TIMECOLOUR", "{ entry_00 = {0, 1000, 2, 3, 4} }").Get(tc));
    ASSERT_EQ(tc.size(), 1u);
    // The components of a time colour are clamped too, so 1000 reads as 255.
    EXPECT_EQ(tc[0].second.R(), 255);
}

TEST_F(FXLoadTest, FxtypesStopsAtTheFirstGapAndFailedRecordsAreDropped)
{
    WriteFx("gaps", "fxtypes = { [1] = " + Entry("a", "STYLE_RING", "") + " [2] = " +
                        Entry("b", "STYLE_BEAM", "") + " [4] = " + Entry("c", "STYLE_RING", "") + " }");
    FXLoad::TypeDefs defs;
    ASSERT_TRUE(FXLoad::ReadFile(defs, "gaps"));
    // Index 3 is missing, so the record at 4 is not read.
    ASSERT_EQ(defs.size(), 2u);
    // The first record takes the name of its file, whatever its effect field says; later ones keep
    // their own.
    EXPECT_EQ(defs[0].name, "gaps");
    EXPECT_EQ(defs[1].name, "b");

    WriteFx("firstbad",
            "fxtypes = { " + Entry("a", "STYLE_Spray", "") + Entry("b", "STYLE_TRAIL", "") + " }");
    // defs still holds the two records of the file before, and the count of one shows that a read
    // replaces them. STYLE_Spray is no known style because case counts, so its record is dropped
    // and the next one becomes the first, with the file's name.
    ASSERT_TRUE(FXLoad::ReadFile(defs, "firstbad"));
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0].name, "firstbad");
    EXPECT_EQ(defs[0].style, u32(FXManager::STYLE_TRAIL));

    // Three ways to get nothing: fxtypes is not a table, the text is not valid Lua, or the file
    // does not exist.
    WriteFx("junk", "fxtypes = 5");
    EXPECT_FALSE(FXLoad::ReadFile(defs, "junk"));
    WriteFx("broken", "fx = {");
    EXPECT_FALSE(FXLoad::ReadFile(defs, "broken"));
    EXPECT_FALSE(FXLoad::ReadFile(defs, "absent"));
}

TEST_F(FXLoadTest, SubEffectsComeFromTheSameFileThenFromFilesOfTheirOwn)
{
    // The name carries capitals and an extension where it is used below. The type's name loses
    // both, while the path in the usage message keeps the capitals as written.
    WriteFx("sparks_file", Fx("STYLE_TRAIL", Prop("Count", "VARTYPE_INT", "9")));
    WriteFx("fire",
            "fxtypes = { " +
                Entry("root", "STYLE_SPRAY",
                      Prop("Sub", "VARTYPE_STRING", "'smoke'") + Prop("Duration", "VARTYPE_FLOAT", "2")) +
                Entry("root>smoke", "STYLE_RING",
                      Prop("Sub", "VARTYPE_STRING", "'Sparks_File.lua'") +
                          Prop("Detail_From", "VARTYPE_FLOAT", "0.25") +
                          Prop("Detail_To", "VARTYPE_FLOAT", "0.75")) +
                " }");
    // Smoke has a record in the file of fire and causes no load of its own; the other sub-effect
    // has none there and is read from its own file.
    test::ChannelCapture usage('FXUS');
    TestType* fire = Load("fire");
    ASSERT_NE(fire, nullptr);
    EXPECT_EQ(fire->GetStyle(), u32(FXManager::STYLE_SPRAY));
    EXPECT_EQ(fire->m_duration, 2.0f);
    TestType* smoke = static_cast<TestType*>(fire->m_sub.get());
    ASSERT_NE(smoke, nullptr);
    EXPECT_STREQ(smoke->GetName(), "smoke");
    EXPECT_EQ(smoke->GetParent(), fire);
    EXPECT_EQ(smoke->GetStyle(), u32(FXManager::STYLE_RING));
    EXPECT_EQ(smoke->GetDetailFrom(), 0.25f);
    EXPECT_EQ(smoke->GetDetailTo(), 0.75f);
    TestType* sparks = static_cast<TestType*>(smoke->m_sub.get());
    ASSERT_NE(sparks, nullptr);
    EXPECT_STREQ(sparks->GetName(), "sparks_file");
    EXPECT_EQ(sparks->m_count, 9);
    EXPECT_TRUE(usage.Contains("FX USAGE -- Loading FX 'FXTEST:ART/FX/fire.lua'..."));
    EXPECT_TRUE(usage.Contains("FX USAGE -- Loading FX 'FXTEST:ART/FX/Sparks_File.lua'..."));
    // The top-level type's name is replaced by "root" in a mangled name, so the result does not
    // mention fire.
    EXPECT_EQ(FXLoad::MangleName(smoke, nullptr, "smoke2"), "root>smoke>smoke2");
}

TEST_F(FXLoadTest, UnknownPropertiesAndRefusedValuesLeaveTheTypeAtItsDefaults)
{
    // Four ways for a property to have no effect: an unknown name, a value the type refuses, a
    // float for an int property, and a curve that ends at 0.5 instead of 1. The record itself
    // still loads, and the other defaults stay.
    WriteFx("lenient",
            Fx("STYLE_RING", Prop("Nope", "VARTYPE_FLOAT", "1") + Prop("Duration", "VARTYPE_FLOAT", "99") +
                                 Prop("Count", "VARTYPE_FLOAT", "3") +
                                 Prop("Curve", "VARTYPE_ARRAY_TIMEFLOAT", "{0, 1, 0.5, 2}")));
    test::ChannelCapture art('ART');
    TestType* t = Load("lenient");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_duration, 1.0f);
    EXPECT_EQ(t->m_count, 0);
    // The default curve also has two keys, so the size alone cannot tell it from the refused one;
    // the message below does.
    EXPECT_EQ(t->m_curve.size(), 2u);
    EXPECT_TRUE(art.Contains("FX -- a time array must run from 0 to 1"));
}

TEST_F(FXLoadTest, ADefinitionThatNamesItselfIsRefused)
{
    // The definition that stands in for unreadable ones, so a replacement would be possible and
    // its absence below means something.
    WriteFx("badfx", Fx("STYLE_RING", ""));
    WriteFx("loop_a", Fx("STYLE_RING", Prop("Sub", "VARTYPE_STRING", "'loop_b'")));
    // Spelled in capitals to show that the check for a repeated name ignores case.
    WriteFx("loop_b", Fx("STYLE_RING", Prop("Sub", "VARTYPE_STRING", "'LOOP_A'")));
    WriteFx("self", Fx("STYLE_RING", Prop("Sub", "VARTYPE_STRING", "'self'")));
    test::ChannelCapture art('ART');
    TestType* self = Load("self");
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->m_sub.get(), nullptr);
    EXPECT_TRUE(art.Contains("FX -- type (self) names itself as a sub-effect"));
    TestType* a = Load("loop_a");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->m_sub.get(), nullptr);
    // The cycle is cut at the link that would close it: loop_a keeps loop_b, and loop_b has no
    // sub-effect.
    EXPECT_EQ(static_cast<TestType*>(a->m_sub.get())->m_sub.get(), nullptr);
    EXPECT_TRUE(art.Contains("FX -- type (LOOP_A) names itself as a sub-effect"));
    EXPECT_FALSE(art.Contains("Replacing it"));
}

TEST_F(FXLoadTest, ARunawayDefinitionIsStopped)
{
    WriteFx("forever", "while true do end");
    FXLoad::TypeDefs defs;
    // The script never finishes by itself, so the read has to break it off and report failure.
    EXPECT_FALSE(FXLoad::ReadFile(defs, "forever"));
}

TEST_F(FXLoadTest, SavedTypeLoadsBackWithItsSubEffectsUnderRootNames)
{
    // Covers each property form TestType is given here, so that saving has to write every value
    // kind in a way the reader accepts.
    WriteFx("orig", "fxtypes = { " +
                        Entry("root", "STYLE_BEAM",
                              Prop("Sub", "VARTYPE_STRING", "'glow'") + Prop("Count", "VARTYPE_INT", "4") +
                                  Prop("Size", "VARTYPE_VECTOR3", "{1, 2, 3}") +
                                  Prop("Tint", "VARTYPE_COLOUR", "{10, 20, 30, 40}") +
                                  Prop("Curve", "VARTYPE_ARRAY_TIMEFLOAT", "{0, 5, 0.5, 7, 1, 9}") +
                                  Prop("Path", "VARTYPE_ARRAY_TIMEVECTOR3",
                                       "{ entry_00 = {0, 1, 1, 1}, entry_01 = {1, 2, 2, 2} }") +
                                  Prop("Colours", "VARTYPE_ARRAY_TIMECOLOUR",
                                       "{ entry_00 = {0, 1, 2, 3, 4}, entry_01 = {1, 5, 6, 7, 8} }") +
                                  Prop("Texture", "VARTYPE_STRING", "'fx\\\\glow.lua'") +
                                  Prop("Loop", "VARTYPE_BOOL", "1")) +
                        Entry("root>glow", "STYLE_LIGHT", Prop("Count", "VARTYPE_INT", "6")) + " }");
    TestType* orig = Load("orig");
    ASSERT_NE(orig, nullptr);
    ASSERT_NE(orig->m_sub.get(), nullptr);
    // Two levels of escaping leave Lua with one backslash. The stored name uses a forward slash
    // and has no extension.
    EXPECT_EQ(orig->m_texture, "fx/glow");
    ASSERT_TRUE(FXManager::SaveTypeAs(orig, "copy"));
    const std::string text = m_folder.Read("fx/ART/FX/copy.lua");
    // The sub-effect is written into the same file under its root name, so the copy does not
    // depend on another definition.
    EXPECT_NE(text.find("root>glow"), std::string::npos);
    EXPECT_NE(text.find("property_00"), std::string::npos);

    TestType* copy = Load("copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetStyle(), orig->GetStyle());
    std::list<FXPropertyRecord> a, b;
    orig->GetProperties().GetRecords(a);
    copy->GetProperties().GetRecords(b);
    ASSERT_EQ(a.size(), b.size());
    // Both lists are walked in step, which relies on the equal sizes asserted above.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    {
        EXPECT_EQ(i->name, j->name);
        EXPECT_EQ(i->value.GetType(), j->value.GetType()) << i->name;
    }
    EXPECT_EQ(copy->m_count, 4);
    EXPECT_EQ(copy->m_size, Math::Vector3f(1, 2, 3));
    EXPECT_EQ(copy->m_tint.value, orig->m_tint.value);
    EXPECT_EQ(copy->m_curve, orig->m_curve);
    EXPECT_EQ(copy->m_path, orig->m_path);
    EXPECT_EQ(copy->m_colours.size(), 2u);
    EXPECT_EQ(copy->m_colours[1].second.value, orig->m_colours[1].second.value);
    EXPECT_TRUE(copy->m_loop);
    ASSERT_NE(copy->m_sub.get(), nullptr);
    EXPECT_EQ(copy->m_sub->GetStyle(), u32(FXManager::STYLE_LIGHT));
    EXPECT_EQ(static_cast<TestType*>(copy->m_sub.get())->m_count, 6);
}

TEST_F(FXLoadTest, TablesThatAnswerEveryIndexEndTheirLists)
{
    // gcinfo and getmetatable are native: they answer without running a Lua instruction.
    WriteFx("numbers",
            Fx("STYLE_RING", Prop("Size", "VARTYPE_VECTOR3", "setmetatable({}, { __index = gcinfo })")));
    // Indexing this table gives a number at every position, so a vector read from it never shows
    // an end after three and is refused.
    FXLoad::TypeDefs defs;
    EXPECT_FALSE(FXLoad::ReadFile(defs, "numbers"));
    // getmetatable gets the table and the key, ignores the key and returns m. As m holds 0, 1, 2,
    // 3 it is a valid entry for any name asked, so entry_00, entry_01 and so on would continue
    // without end.
    WriteFx("keys", "local m = { 0, 1, 2, 3 } m.__index = getmetatable " +
                        Fx("STYLE_RING", Prop("Path", "VARTYPE_ARRAY_TIMEVECTOR3", "setmetatable({}, m)")));
    EXPECT_FALSE(FXLoad::ReadFile(defs, "keys"));
    WriteFx("records", "local m = { effect = 'x', fx = { style = 'STYLE_RING', properties = {} } } "
                       "m.__index = getmetatable fxtypes = setmetatable({}, m)");
    // Here m is a complete record, so every index of fxtypes yields one. The list is cut at the
    // bound and what was read is kept, unlike the endless values above.
    ASSERT_TRUE(FXLoad::ReadFile(defs, "records"));
    EXPECT_EQ(defs.size(), FXLoad::k_MaxRecords);
}

TEST_F(FXLoadTest, EveryCutOfADefinitionFileIsRefused)
{
    const std::string file =
        "fxtypes = { { effect = 'root', fx = { style = 'STYLE_SPRAY', properties = { " +
        Prop("Sub", "VARTYPE_STRING", "'glow'") + Prop("Curve", "VARTYPE_ARRAY_TIMEFLOAT", "{0, 1, 1, 2}") +
        Prop("Path", "VARTYPE_ARRAY_TIMEVECTOR3", "{ entry_00 = {0, 1, 2, 3}, entry_01 = {1, 1, 2, 3} }") +
        " } } }, " + Entry("root>glow", "STYLE_LIGHT", Prop("Tint", "VARTYPE_COLOUR", "{1, 2, 3, 4}")) + " }";
    test::AssertCapture asserts;
    // The file is tried at shortened lengths. A cut counts as accepted only when both records are
    // read, so one that yields a single record is still a refusal.
    test::ExpectEveryCutRefused(file,
                                [this](const std::string& bytes)
                                {
                                    WriteFx("cut", bytes);
                                    FXLoad::TypeDefs defs;
                                    return FXLoad::ReadFile(defs, "cut") && defs.size() == 2;
                                });
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(FXLoadTest, NumbersThatAreNotFiniteRefuseTheirRecordNamingTheProperty)
{
    // In Lua 0/0 is not a number and 1/0 is infinite. -1e300 is finite as a double and becomes
    // infinite only as a float. Times are checked like values, and one bad number anywhere drops
    // the record.
    struct Case
    {
        const char* type;
        const char* value;
    } cases[] = {
        {"VARTYPE_FLOAT", "0/0"},
        {"VARTYPE_FLOAT", "1/0"},
        {"VARTYPE_FLOAT", "-1e300"}, // past the range of floats
        {"VARTYPE_VECTOR3", "{0, 0/0, 0}"},
        {"VARTYPE_ARRAY_TIMEFLOAT", "{0, 1, 1, 0/0}"},
        {"VARTYPE_ARRAY_TIMEFLOAT", "{0, 1, 0/0, 2, 1, 3}"},
        {"VARTYPE_ARRAY_TIMEVECTOR3", "{ entry_00 = {0, 1/0, 0, 0}, entry_01 = {1, 0, 0, 0} }"},
        {"VARTYPE_ARRAY_TIMECOLOUR", "{ entry_00 = {0/0, 1, 2, 3, 4}, entry_01 = {1, 1, 2, 3, 4} }"},
    };
    test::AssertCapture asserts;
    for (const Case& c : cases)
    {
        // A fresh capture for each case, so a message from an earlier one cannot satisfy the
        // check.
        test::ChannelCapture art('ART');
        EXPECT_FALSE(Reads(c.type, c.value)) << c.type << " " << c.value;
        EXPECT_TRUE(art.Contains("FX -- property 'Probe' holds a number that is not finite")) << c.value;
    }
    // Through the manager the type is the stand-in, as for any definition that does not read.
    WriteFx("badfx", Fx("STYLE_RING", ""));
    WriteFx("nan", Fx("STYLE_RING", Prop("Size", "VARTYPE_VECTOR3", "{0/0, 0, 0}")));
    TestType* t = Load("nan");
    ASSERT_NE(t, nullptr);
    // badfx sets no Size, so the vector is the default of TestType and nothing of the refused
    // record remains.
    EXPECT_EQ(t->m_size, Math::Vector3f(1, 1, 1));
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(FXLoadTest, SubEffectRecordsAreFoundByTheirLongestPathThenInFileOrder)
{
    // Parents: top (the file's own type) > a > b; the record asked for is the child smoke of b.
    WriteFx("top", "fxtypes = { " + Entry("root", "STYLE_RING", Prop("Sub", "VARTYPE_STRING", "'a'")) +
                       Entry("root>a", "STYLE_RING", Prop("Sub", "VARTYPE_STRING", "'b'")) +
                       Entry("root>a>b", "STYLE_RING", "") + " }");
    // Loads the types through the manager, so the parents in the lookups below are linked by a
    // real load.
    TestType* top = Load("top");
    ASSERT_NE(top, nullptr);
    auto* a = static_cast<TestType*>(top->m_sub.get());
    ASSERT_NE(a, nullptr);
    auto* b = static_cast<TestType*>(a->m_sub.get());
    ASSERT_NE(b, nullptr);
    // The path is "a>b>smoke". The first row has three records that end it and the longest wins.
    // In the second "x>b>smoke" does not end it, so "b>smoke" does, case aside. In the fourth no
    // record fits: one skips b, one has ab as a single name, one lacks "root>", and the last goes
    // on after smoke.
    struct Case
    {
        std::vector<const char*> names;
        int found; // position, -1 for none
    } cases[] = {
        {{"root>smoke", "root>b>smoke", "root>a>b>smoke"}, 2},
        {{"root>smoke", "root>B>Smoke", "root>x>b>smoke"}, 1},
        {{"ROOT>SMOKE", "root>smoke"}, 0},
        {{"root>a>smoke", "root>ab>smoke", "smoke", "root>b>smoke>x"}, -1},
        {{"root>b>smoke", "root"}, 0},
    };
    for (const Case& c : cases)
    {
        FXLoad::TypeDefs defs;
        for (const char* name : c.names)
            defs.push_back({name, FXManager::STYLE_RING, {}});
        const auto it = FXLoad::FindTypeDef(defs, "smoke", b);
        EXPECT_EQ(it == defs.end() ? -1 : int(it - defs.begin()), c.found) << c.names[0];
    }
    // A top-level type is sought by its own name or by "root", and "root>top" is neither.
    FXLoad::TypeDefs tops = {{"root>top", FXManager::STYLE_RING, {}}, {"root", FXManager::STYLE_RING, {}}};
    EXPECT_EQ(FXLoad::FindTypeDef(tops, "top", nullptr) - tops.begin(), 1);
}

TEST_F(FXLoadTest, NamesResolveToTheLongestRecordEndingTheirPath)
{
    // Paths can be worked out by hand. The type "a>" and the name "s" give "a>>s"; the record
    // "root>>s" leaves ">s", which follows a separator in the path and is longer than the "s" of
    // "root>s", so it wins.
    struct Case
    {
        std::vector<const char*> chain; // top-level type first; empty for a top-level lookup
        const char* name;
        std::vector<const char*> records;
        int found; // position, -1 for none
    } cases[] = {
        // The top-level type's own name is not part of the path; records outside "root>" are not
        // sought.
        {{"top"}, "smoke", {"root>top>smoke", "smoke", "root>smoke"}, 2},
        {{"top"}, "smoke", {"root>top>smoke", "rootsmoke", "root"}, -1},
        // Names are read as text: a separator inside a type's or the sought name splits it.
        {{"top", "a>b"}, "smoke", {"root>b>smoke", "root>a>b>smoke"}, 1},
        {{"top", "a>b"}, "smoke", {"root>b>smoke", "root>x>b>smoke"}, 0},
        {{"top", "a"}, "B>Smoke", {"root>smoke", "root>b>smoke", "root>a>b>smoke"}, 2},
        {{"top", "a"}, "b>smoke", {"root>smoke", "root>a>smoke"}, 0},
        {{"top", "a>"}, "s", {"root>s", "root>>s"}, 1},
        {{"top", "a>"}, "s", {"root>>s", "root>a>>s", "root>s"}, 1},
        // A record's first part begins after a separator, not inside a name.
        {{"top", "xb"}, "smoke", {"root>b>smoke", "root>xb>smoke"}, 1},
        {{"top", "xb"}, "smoke", {"root>b>smoke"}, -1},
        {{"top"}, "a", {"root>>a"}, -1},
        // Empty parts.
        {{"top"}, "", {"root>", "root"}, 0},
        {{"top", "a"}, "", {"root>", "root>a>"}, 1},
        {{"top", "a"}, "", {"root>", "root>a"}, 0},
        {{"top"}, "x>", {"root>", "root>x>", "root>x"}, 1},
        {{"top"}, ">x", {"root>x", "root>>x"}, 1},
        {{"top"}, ">x", {"root>x"}, 0},
        // Case does not count; of equal names the first.
        {{"top", "A"}, "SMOKE", {"ROOT>A>Smoke"}, 0},
        {{"top", "a"}, "smoke", {"root>smoke", "root>A>smoke", "root>a>SMOKE"}, 1},
        // A record that begins the path, or is longer than it, does not end it.
        {{"top", "a", "b"}, "smoke", {"root>a", "root>a>b", "root>b"}, -1},
        {{"top", "a"}, "smoke", {"root>x>a>smoke", "root>top>a>smoke"}, -1},
        {{"top", "s", "s"}, "s", {"root>s", "root>s>s", "root>s>s>s", "root>s>s"}, 2},
        {{"top", "s", "s"}, "s", {"root>s>s>s>s", "root>y>s>s", "root>s"}, 2},
        // A top-level type: its own name, else "root".
        {{}, "Top", {"TOP", "root"}, 0},
        {{}, "top", {"root>top", "root"}, 1},
        {{}, "top", {"x", "root>top"}, -1},
        {{}, "top", {"x", "Root"}, 1},
        {{}, "a>b", {"root>a>b", "a>b"}, 1},
    };
    for (const Case& c : cases)
    {
        // The chain owns the parent types, so it has to live until Resolve has returned.
        const Chain chain(c.chain);
        EXPECT_EQ(Resolve(c.records, c.name, chain.Parent()), c.found)
            << "'" << c.name << "' among " << testing::PrintToString(c.records);
    }
}

TEST_F(FXLoadTest, NamesResolveAsTheirPathReadAsText)
{
    // Chains, names and records of few letters and separators, so that many records end each path.
    const char* const typeNames[] = {"s", "a", "y", "a>s", "s>", ">s"};
    const char* const names[] = {"s", "S", "a", "a>s", ">s", "s>", "", "y>S", "s>s"};
    const char* const parts[] = {"s", "S", "a", "y", ""};
    // The standard fixes this generator's output for a given seed, and picks use a remainder
    // instead of a library distribution, so each run sees the same cases.
    std::mt19937 random(54);
    auto pick = [&random](auto& list) { return list[random() % std::size(list)]; };
    for (int round = 0; round < 4000; ++round)
    {
        std::vector<const char*> chainNames = {"top"};
        for (size_t n = random() % 5; n > 0; --n)
            chainNames.push_back(pick(typeNames));
        // About one round in eight has no chain at all, which makes the lookup a top-level one and
        // compares it with TopRecord.
        if (random() % 8 == 0)
            chainNames.clear();
        const Chain chain(chainNames);
        std::vector<std::string> records;
        for (size_t n = random() % 8; n > 0; --n)
        {
            std::string record = random() % 10 == 0 ? "Root" : "root";
            for (size_t k = random() % 5; k > 0; --k)
                record += std::string(">") + pick(parts);
            records.push_back(record);
        }
        std::vector<const char*> pointers;
        // The pointers are taken once the list is complete. Taken earlier, they could dangle when
        // the vector grows and moves its strings.
        for (const std::string& record : records)
            pointers.push_back(record.c_str());
        const char* name = pick(names);
        // A single lookup uses up no record, so the list of taken ones is all false.
        const int byText = chain.Parent() ? RecordEndingPath(records, std::vector<bool>(records.size()),
                                                             PathText(chain.Parent(), name))
                                          : TopRecord(records, name);
        ASSERT_EQ(Resolve(pointers, name, chain.Parent()), byText)
            << "'" << name << "' under " << testing::PrintToString(chainNames) << " among "
            << testing::PrintToString(records);
    }
}

TEST_F(FXLoadTest, EachLinkOfALoadTakesTheRecordItsPathReadAsTextNames)
{
    // Files whose records name one another as sub-effects through few letters and separators: each
    // link of the chain a load builds takes the record the text of its path names, of those left.
    const char* const names[] = {"s", "S", "a", "a>s", ">s", "s>", "y>S", "s>s"};
    const char* const parts[] = {"s", "S", "a", "y", ""};
    std::mt19937 random(54);
    auto pick = [&random](auto& list) { return list[random() % std::size(list)]; };
    for (int round = 0; round < 300; ++round)
    {
        std::vector<std::string> records, subs;
        std::string file = "fxtypes = { ";
        for (size_t n = 1 + random() % 12; n > 0; --n)
        {
            std::string record = random() % 10 == 0 ? "Root" : "root";
            for (size_t k = random() % 4; k > 0; --k)
                record += std::string(">") + pick(parts);
            // About one record in five names no sub-effect, so chains also end there and not only
            // when the records run out.
            subs.push_back(random() % 5 == 0 ? "" : pick(names));
            file +=
                Entry(record.c_str(), "STYLE_RING",
                      (subs.back().empty() ? "" : Prop("Sub", "VARTYPE_STRING", "'" + subs.back() + "'")) +
                          Prop("Count", "VARTYPE_INT", std::to_string(records.size())));
            // The count written just above is the size before this push, which makes it the
            // record's own position. LinkCounts therefore returns the positions taken.
            records.push_back(record);
        }
        // A name of its own for each round keeps an earlier round's type or file from answering.
        const std::string name = "walk" + std::to_string(round);
        WriteFx(name, file + " }");
        // The first record is the file's own type whatever its name.
        std::vector<bool> taken(records.size());
        taken[0] = true;
        std::vector<int> expected;
        std::string path;
        // Repeats the load on plain text: the path grows by each name, the best record left is
        // taken and its own sub-effect comes next. It ends because each step uses up a record.
        for (int at = 0; !subs[size_t(at)].empty();)
        {
            path += (path.empty() ? "" : ">") + LowerText(subs[size_t(at)]);
            at = RecordEndingPath(records, taken, path);
            // No record is left for this path, and the test writes no file of such a name either,
            // so the chain is expected to stop.
            if (at < 0)
                break;
            taken[size_t(at)] = true;
            expected.push_back(at);
        }
        TestType* t = Load(name.c_str());
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(LinkCounts(*t), expected)
            << testing::PrintToString(records) << " naming " << testing::PrintToString(subs);
    }
}

TEST_F(FXLoadTest, EachLinkTakesTheFirstRecordLeftOfTheLongestNameEndingItsPath)
{
    const std::string sub = Prop("Sub", "VARTYPE_STRING", "'s'");
    // The count tells which record a link took, and more decides whether the record names a
    // further child "s".
    auto link = [&sub](const char* name, int count, bool more)
    {
        return Entry(name, "STYLE_RING",
                     (more ? sub : "") + Prop("Count", "VARTYPE_INT", std::to_string(count)));
    };
    // The paths are "s", "s>s" and "s>s>s", and each one ends in "s". The three equal names are
    // used up in file order, which gives 1, 2, 3.
    WriteFx("dups", "fxtypes = { " + Entry("root", "STYLE_RING", sub) + link("root>s", 1, true) +
                        link("root>s", 2, true) + link("ROOT>S", 3, false) + " }");
    // "root>s>s" is used up at the third link, so the fourth falls back to "root>s".
    WriteFx("spent", "fxtypes = { " + Entry("root", "STYLE_RING", sub) + link("root>s", 1, true) +
                         link("root>s>s", 2, true) + link("root>s>s", 3, true) + link("root>s", 4, false) +
                         " }");
    // For the path "s" the record "root>s>s" is too long, so the first link takes count 2. The
    // second link's path is "s>s" and takes the first record of that name, count 1, which has no
    // child.
    WriteFx("whole", "fxtypes = { " + Entry("root", "STYLE_RING", sub) + link("root>s>s", 1, false) +
                         link("root>s", 2, true) + link("root>s>s", 3, false) + " }");
    // One name with a separator adds two parts to the path. "a>s" takes "root>a>s" over the
    // shorter "root>s", and the next path, "a>s>s", ends in "root>s>s".
    WriteFx("split", "fxtypes = { " + Entry("root", "STYLE_RING", Prop("Sub", "VARTYPE_STRING", "'A>S'")) +
                         link("root>s", 1, false) + link("root>a>s", 2, true) + link("root>s>s", 3, false) +
                         " }");
    // No record of "mid" in "outer": it comes from its own file, where its children's paths still
    // begin below "outer".
    WriteFx("outer",
            "fxtypes = { " + Entry("root", "STYLE_RING", Prop("Sub", "VARTYPE_STRING", "'mid'")) + " }");
    // Loaded through outer, the first leaf has the path "mid>leaf" and takes count 3; the next,
    // "mid>leaf>leaf", falls back to "root>leaf", count 2. Loaded as a top-level type, mid drops
    // out of the path and its leaf takes count 2 at once.
    const std::string leaf = Prop("Sub", "VARTYPE_STRING", "'leaf'");
    WriteFx("mid", "fxtypes = { " + Entry("root", "STYLE_RING", leaf + Prop("Count", "VARTYPE_INT", "1")) +
                       Entry("root>leaf", "STYLE_RING", Prop("Count", "VARTYPE_INT", "2")) +
                       Entry("root>mid>leaf", "STYLE_RING", leaf + Prop("Count", "VARTYPE_INT", "3")) + " }");
    const struct
    {
        const char* name;
        std::vector<int> counts;
    } rows[] = {
        {"dups", {1, 2, 3}}, {"spent", {1, 2, 3, 4}}, {"whole", {2, 1}},
        {"split", {2, 3}},   {"outer", {1, 3, 2}},    {"mid", {2}},
    };
    for (const auto& row : rows)
    {
        TestType* t = Load(row.name);
        ASSERT_NE(t, nullptr) << row.name;
        EXPECT_EQ(LinkCounts(*t), row.counts) << row.name;
    }
}

TEST_F(FXLoadTest, RepeatedNamesAmongLongerDecoysLoadEveryLink)
{
    // Each link is "root>s" and names its child "s"; between them records "root>y>s", "root>y>s>s",
    // ... end no link's path, however long they grow. The searches' steps grow with the records:
    // four times the links take about four times the steps, where comparing each link with every
    // record that ends in its name takes sixteen.
    u64 steps[2] = {};
    for (const int links : {250, 1000})
    {
        const std::string sub = Prop("Sub", "VARTYPE_STRING", "'s'");
        std::string file = "fxtypes = { " + Entry("root", "STYLE_RING", sub);
        std::string decoy = "root>y";
        std::vector<int> counts;
        for (int i = 1; i <= links; ++i)
        {
            // The y directly after root keeps each decoy from ending a path, since the links'
            // paths consist of "s" alone.
            decoy += ">s";
            counts.push_back(i % 100);
            file +=
                Entry("root>s", "STYLE_RING",
                      (i < links ? sub : "") + Prop("Count", "VARTYPE_INT", std::to_string(counts.back())));
            // Real links count from 0 to 99, so a 100 in the result would show that a decoy had
            // been taken.
            file += Entry(decoy.c_str(), "STYLE_RING", Prop("Count", "VARTYPE_INT", "100"));
        }
        const std::string name = "decoys" + std::to_string(links);
        WriteFx(name, file + " }");
        TestType* t = Load(name.c_str());
        ASSERT_NE(t, nullptr) << links;
        EXPECT_EQ(LinkCounts(*t), counts) << links;
        // The comparison serves as an index: the 250-link run fills entry 0 and the 1000-link run
        // entry 1.
        steps[links == 1000] = M().GetLastLoadLookupSteps();
    }
    RecordProperty("lookup_steps_250_links", std::to_string(steps[0]));
    RecordProperty("lookup_steps_1000_links", std::to_string(steps[1]));
    // With zero steps in the first run the comparison below would say nothing about growth.
    ASSERT_GT(steps[0], 0u);
    // The factor 6 leaves room above the fourfold growth of a linear search and stays well below
    // the sixteenfold growth of a quadratic one.
    EXPECT_LT(steps[1], 6 * steps[0]) << "steps for 250 links: " << steps[0] << ", for 1000: " << steps[1];
}

TEST_F(FXLoadTest, AChainOfSubEffectsInOneFileIsBuiltLinkByLinkAsDeepAsTheBound)
{
    // Written as an author would: every link under the shortest name, "root>" and its own.
    for (int links : {300, int(FXLoad::Loader::k_MaxNesting) + 8})
    {
        const std::string name = "chain" + std::to_string(links);
        std::string file =
            "fxtypes = { " + Entry("root", "STYLE_RING", Prop("Sub", "VARTYPE_STRING", "'c1'"));
        for (int i = 1; i <= links; ++i)
        {
            const std::string next =
                i < links ? Prop("Sub", "VARTYPE_STRING", "'c" + std::to_string(i + 1) + "'") : "";
            file += Entry(("root>c" + std::to_string(i)).c_str(), "STYLE_RING",
                          next + Prop("Count", "VARTYPE_INT", std::to_string(i % 100)));
        }
        WriteFx(name, file + " }");
        test::ChannelCapture art('ART');
        TestType* t = Load(name.c_str());
        ASSERT_NE(t, nullptr);
        int depth = 0;
        for (auto* link = static_cast<TestType*>(t->m_sub.get()); link;
             link = static_cast<TestType*>(link->m_sub.get()))
        {
            ++depth;
            // Counts repeat after 100 links, but a skipped or doubled link would shift all that
            // follow and show here.
            EXPECT_EQ(link->m_count, depth % 100);
        }
        const bool deep = links >= int(FXLoad::Loader::k_MaxNesting);
        // The top-level type uses one level of the bound, so 2047 sub-effects remain below it when
        // the bound is 2048.
        EXPECT_EQ(depth, deep ? int(FXLoad::Loader::k_MaxNesting) - 1 : links);
        EXPECT_EQ(art.Contains("sub-effects nest deeper than 2048"), deep);
        // A chain that is too deep is shortened, not replaced: the links above the bound remain
        // usable.
        EXPECT_FALSE(art.Contains("Replacing it"));
    }
}

TEST_F(FXLoadTest, SubEffectsNestedByNameTakeTheirWholePathThenTheLongestLeft)
{
    // Each link names its child "s"; the deepest link has no record of its whole path and takes
    // the longest that ends it, a second "root>s>s" passed over at the second link.
    const std::string sub = Prop("Sub", "VARTYPE_STRING", "'s'");
    // The second link's path "s>s" takes "root>S>S", the first of two equal names. The third
    // link's path "s>s>s" has no record of its own and takes the one left, count 3.
    WriteFx("nest", "fxtypes = { " + Entry("root", "STYLE_RING", sub) +
                        Entry("root>s", "STYLE_RING", sub + Prop("Count", "VARTYPE_INT", "1")) +
                        Entry("root>S>S", "STYLE_RING", sub + Prop("Count", "VARTYPE_INT", "2")) +
                        Entry("root>s>s", "STYLE_RING", Prop("Count", "VARTYPE_INT", "3")) + " }");
    // As deep as a writer nests them: "root", "root>s", "root>s>s", ...
    std::string deep = "fxtypes = { " + Entry("root", "STYLE_RING", sub);
    std::string path = "root";
    const int links = 300;
    std::vector<int> deepCounts;
    for (int i = 1; i <= links; ++i)
    {
        // Each record is named by the whole path of its link, so every lookup has an exact match,
        // and the shorter records that also end the path must lose to it.
        path += ">s";
        deep += Entry(path.c_str(), "STYLE_RING",
                      (i < links ? sub : "") + Prop("Count", "VARTYPE_INT", std::to_string(i % 100)));
        deepCounts.push_back(i % 100);
    }
    WriteFx("deep", deep + " }");
    const struct
    {
        const char* name;
        std::vector<int> counts;
    } rows[] = {
        {"nest", {1, 2, 3}},
        {"deep", deepCounts},
    };
    for (const auto& row : rows)
    {
        TestType* t = Load(row.name);
        ASSERT_NE(t, nullptr) << row.name;
        EXPECT_EQ(LinkCounts(*t), row.counts) << row.name;
    }
}
