/*
 * Pins down how ra::Name maps text to a key in one shared dictionary and back. MakeName adds a
 * text when it is new, while FindName just looks it up; both ignore letter case. The key is the
 * hash of the lower-case text, moved on when it is already taken, so some expected values depend
 * on the order in which names are made.
 */
#include "model/Name.h"
#include "core/StringHash.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

// The shared dictionary lives for the whole program, so every test uses texts of its own.

TEST(Name, DefaultNameIsInvalid)
{
    const ra::Name name;
    EXPECT_EQ(name, ra::Name::INVALID);
    EXPECT_STREQ(name.GetString(), "<uninitialized>");
    EXPECT_EQ(ra::Name::INVALID.GetValue(), 1u);
    EXPECT_EQ(ra::Name::INVALID.GetDictionary(), nullptr);
    EXPECT_EQ(ra::GetNameString(name), nullptr);
}

TEST(Name, NullTextMakesTheInvalidName)
{
    test::AssertCapture capture;
    const ra::Name name = ra::MakeName(nullptr);
    EXPECT_EQ(name, ra::Name::INVALID);
    EXPECT_EQ(ra::GetNameString(name), nullptr);
    EXPECT_EQ(capture.Count(), 0u);
}

TEST(Name, LetterCaseDoesNotMatter)
{
    const ra::Name mixed = ra::MakeName("Bip01_L_Hand");
    const ra::Name upper = ra::MakeName("BIP01_L_HAND");
    EXPECT_EQ(mixed, upper);
    EXPECT_FALSE(mixed != upper);
    EXPECT_NE(mixed, ra::Name::INVALID);
    EXPECT_EQ(mixed.GetValue(), HashString("bip01_l_hand"));
    EXPECT_STREQ(ra::GetNameString(mixed), "bip01_l_hand");
    EXPECT_STREQ(ra::GetNameString(upper), "bip01_l_hand");
    // Comparing two char pointers compares addresses: both calls must return the same stored text,
    // not equal copies.
    EXPECT_EQ(ra::GetNameString(mixed), mixed.GetString());
    EXPECT_EQ(mixed.GetDictionary(), nullptr);
    EXPECT_NE(ra::MakeName("Bip01_R_Hand"), mixed);
}

TEST(Name, CollidingTextsStayDistinct)
{
    const ra::Name first = ra::MakeName("name61136");
    const ra::Name second = ra::MakeName("Name119631");
    EXPECT_NE(first, second);
    // Both texts hash to the same value. The one made first keeps it and the second gets the next
    // key, so swapping the two MakeName calls would swap these values.
    EXPECT_EQ(first.GetValue(), 0x52D09132u);
    EXPECT_EQ(second.GetValue(), 0x52D09133u);
    EXPECT_STREQ(ra::GetNameString(first), "name61136");
    EXPECT_STREQ(ra::GetNameString(second), "name119631");
}

TEST(Name, TextHashingToTheInvalidKeyIsAValidName)
{
    // lookup2 of these bytes is 1, the invalid name's key.
    const char* const text = "\x08\x82\x7a\x81\xd4\x3f\x5e\x84\x92\x09\xec";
    // Checks the premise first: were the hash not 1, the rest would prove nothing about the clash
    // with the invalid key.
    ASSERT_EQ(HashString(text), 1u);
    const ra::Name name = ra::MakeName(text);
    EXPECT_NE(name, ra::Name::INVALID);
    EXPECT_STREQ(ra::GetNameString(name), text);
}

TEST(Name, FindNameDoesNotMakeTheName)
{
    Dictionary& dictionary = ra::GetNameDictionary();
    // Names stay for the process: each run of the test makes a name of its own.
    static int s_run = 0;
    const std::string marker = "find_existing_marker_" + std::to_string(++s_run);
    const u32 before = dictionary.GetCount();
    ra::Name out = ra::MakeName(marker.c_str());
    const ra::Name kept = out;
    EXPECT_FALSE(ra::FindName("never_made_anywhere", out));
    // A failed search must leave the output as it was, here the marker's name, instead of
    // resetting it to INVALID.
    EXPECT_EQ(out, kept);
    EXPECT_EQ(out.GetString(), marker);
    EXPECT_EQ(dictionary.GetCount(), before + 1);

    ra::Name found;
    // Other letter case than the marker was made with: the search must find the same entry and
    // leave the count alone.
    EXPECT_TRUE(ra::FindName(("FIND_Existing_Marker_" + std::to_string(s_run)).c_str(), found));
    EXPECT_EQ(found, kept);
    EXPECT_EQ(found.GetString(), kept.GetString());
    EXPECT_EQ(dictionary.GetCount(), before + 1);
}

TEST(Name, FindNameWithNullTextAsserts)
{
    test::AssertCapture capture;
    ra::Name out;
    EXPECT_FALSE(ra::FindName(nullptr, out));
    EXPECT_TRUE(capture.Saw("name"));
    EXPECT_EQ(out, ra::Name::INVALID);
}

TEST(Name, LongNamesCompareOnTheirFirst1023Characters)
{
    const std::string stem(1023, 'k');
    // The two texts differ in character 1024 alone, which is cut off, so both become the 1023
    // letter stem.
    EXPECT_EQ(ra::MakeName((stem + "x").c_str()), ra::MakeName((stem + "Y").c_str()));
    EXPECT_EQ(std::string(ra::GetNameString(ra::MakeName((stem + "z").c_str()))), stem);
}

TEST(Name, KeyLessOrdersByKey)
{
    const ra::Name a = ra::MakeName("name61136");
    const ra::Name b = ra::MakeName("name119631");
    std::map<ra::Name, int, ra::Name::KeyLess> byName;
    // Inserted in reverse, yet a comes first because its key is one lower. The upper-case text has
    // a's key, so it overwrites 1 with 3 and the map stays at two entries.
    byName[b] = 2;
    byName[a] = 1;
    byName[ra::MakeName("NAME61136")] = 3;
    ASSERT_EQ(byName.size(), 2u);
    EXPECT_EQ(byName.begin()->first, a);
    EXPECT_EQ(byName.begin()->second, 3);
}

TEST(Name, UnknownKeyBreaksAndGivesEmptyText)
{
    test::AssertCapture capture;
    Dictionary& dictionary = ra::GetNameDictionary();
    DictionaryKey probe;
    // The key a new text would receive is not yet held.
    ASSERT_FALSE(dictionary.Find("unknown_key_probe_text", probe));
    // The failed Find still filled probe with a key. Nothing is stored under it, so the lookup
    // breaks and returns an empty text, not null.
    EXPECT_STREQ(dictionary.GetString(probe.GetValue()), "");
    EXPECT_TRUE(capture.Saw("dbBreak"));
}
