/*
 * Drives the text dictionary through its public calls: Add fills a key for a text, Find looks a
 * text up without storing it, and GetString leads from a key value back to the stored text. A key
 * value starts as the hash of the text and moves on to the next free value when another text holds
 * that place, so several tests rest on texts chosen for their hashes. The probing and reserved-key
 * tests confirm those hashes first, since a change of hash function would leave them testing
 * nothing. Capture objects collect the debug lines and assertions raised while they are in scope.
 */
#include "core/Dictionary.h"
#include "core/StringHash.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Texts whose lookup2 hash is a key that means "no string" or is the last key, built by inverting
// the final mix; none holds an ASCII capital, so folding leaves them unchanged.
const char* const HashIsZero = "\x96\x36\x6a\x76\x7a\x94\xf9\xf9\x08\x72\x32";
const char* const HashIsOne = "\x08\x82\x7a\x81\xd4\x3f\x5e\x84\x92\x09\xec";
const char* const HashIsMaxA = "\x22\xe0\xfd\x0d\xcb\x88\xa9\x8f\xb2\xc6\xb3";
// A second text for the last key: with HashIsMaxA already in place, its probe has to step past
// 0xFFFFFFFF and wrap round to the low values.
const char* const HashIsMaxB = "\x72\x66\x3c\x9b\x8d\x3a\x71\xd1\x99\xc2\xff";

// Two texts with the same lookup2 hash.
constexpr u32 CollidingHash = 0x52D09132u;
const char* const FirstColliding = "name61136";
// Holds letters as well as digits, so that an upper-case spelling can check that folding comes
// before hashing and probing.
const char* const SecondColliding = "name119631";

// Counts matching lines rather than matches: a line that holds the text twice still adds one.
u32 CountContaining(const test::DebugOutputCapture& output, const std::string& text)
{
    u32 n = 0;
    for (const std::string& line : output.Lines())
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}
} // namespace

TEST(Dictionary, DefaultKeyIsUninitialized)
{
    const DictionaryKey key;
    // A key that neither Add nor Find has filled gives a placeholder text, not a null pointer.
    EXPECT_STREQ(key.GetString(), "<uninitialized>");
    EXPECT_EQ(key.GetDictionary(), nullptr);
    EXPECT_EQ(key.GetValue(), DictionaryKey::InvalidValue);
}

TEST(Dictionary, CaseInsensitiveDictionaryStoresTheLowerCasedText)
{
    Dictionary dictionary(false);
    DictionaryKey a;
    DictionaryKey b;
    dictionary.Add(a, "Marker_Head");
    dictionary.Add(b, "MARKER_head");
    // The key comes from the folded text; hashing the spellings as passed in could give the two
    // adds different values.
    EXPECT_EQ(a.GetValue(), HashString("marker_head"));
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a.GetString(), "marker_head");
    // On char pointers this compares addresses, so it shows that the second add reused the stored
    // text instead of making another copy.
    EXPECT_EQ(a.GetString(), b.GetString());
    EXPECT_EQ(a.GetDictionary(), nullptr);
    EXPECT_EQ(dictionary.GetCount(), 1u);
    EXPECT_STREQ(dictionary.GetString(a.GetValue()), "marker_head");
}

TEST(Dictionary, CaseSensitiveDictionaryKeepsTextsApart)
{
    Dictionary dictionary(true);
    DictionaryKey a;
    DictionaryKey b;
    dictionary.Add(a, "Marker_Head");
    dictionary.Add(b, "MARKER_head");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.GetValue(), HashString("Marker_Head"));
    EXPECT_STREQ(a.GetString(), "Marker_Head");
    EXPECT_STREQ(b.GetString(), "MARKER_head");
    EXPECT_EQ(dictionary.GetCount(), 2u);
}

TEST(Dictionary, AddingAgainGivesTheSameKey)
{
    Dictionary dictionary(false);
    DictionaryKey first;
    dictionary.Add(first, "bone01");
    for (int i = 0; i < 100; ++i)
    {
        DictionaryKey other;
        // Adds "bone2" to "bone101". None of these has a leading zero in its number, so none
        // equals "bone01", and the total comes to 101.
        dictionary.Add(other, ("bone" + std::to_string(i + 2)).c_str());
    }
    DictionaryKey again;
    dictionary.Add(again, "Bone01");
    EXPECT_EQ(again.GetValue(), first.GetValue());
    // The address must match too: a hundred further texts must not have moved the first one.
    EXPECT_EQ(again.GetString(), first.GetString());
    EXPECT_EQ(dictionary.GetCount(), 101u);
}

TEST(Dictionary, StoredTextsKeepTheirPlaceAndContentAsTheDictionaryGrows)
{
    // Texts of every length up to the longest kept, empty and far longer ones among them, so that
    // storage runs over many chunks and gives long texts room of their own.
    for (const bool caseSensitive : {false, true})
    {
        Dictionary dictionary(caseSensitive);
        std::vector<std::string> texts;
        // The filler has at most MaxFoldedLength - 5 characters and the number at most four
        // digits, so no text reaches the length at which folding cuts. The letters are lower case,
        // so both kinds of dictionary must give the texts back unchanged.
        for (u32 i = 0; i < 3000; ++i)
            texts.push_back(std::to_string(i) +
                            std::string(i % (Dictionary::MaxFoldedLength - 4), 'a' + char(i % 26)));
        texts.push_back("");
        // A case-insensitive dictionary would lower-case these texts and cut them to
        // MaxFoldedLength, so they would not read back as given.
        if (caseSensitive)
            for (u32 length : {2100u, 16383u, 16384u, 70000u})
                texts.push_back(std::string(length, 'L') + std::to_string(length));
        std::vector<DictionaryKey> keys(texts.size());
        for (size_t i = 0; i < texts.size(); ++i)
            dictionary.Add(keys[i], texts[i].c_str());
        ASSERT_EQ(dictionary.GetCount(), texts.size());
        // The checks wait until every text is in. Each key still holds the pointer it got when it
        // was added, so a text that was moved or overwritten by later growth shows up here.
        for (size_t i = 0; i < texts.size(); ++i)
        {
            ASSERT_EQ(keys[i].GetString(), dictionary.GetString(keys[i].GetValue())) << i;
            ASSERT_EQ(std::string(keys[i].GetString()), texts[i]) << i;
            DictionaryKey found;
            ASSERT_TRUE(dictionary.Find(texts[i].c_str(), found)) << i;
            ASSERT_EQ(found.GetString(), keys[i].GetString()) << i;
        }
    }
}

TEST(Dictionary, CollidingTextsProbeTheNextKey)
{
    ASSERT_EQ(HashString(FirstColliding), CollidingHash);
    ASSERT_EQ(HashString(SecondColliding), CollidingHash);
    Dictionary dictionary(false);
    DictionaryKey first;
    DictionaryKey second;
    dictionary.Add(first, FirstColliding);
    dictionary.Add(second, SecondColliding);
    // The first text takes its own hash, 0x52D09132. The second finds that value held by a
    // different text and gets 0x52D09133.
    EXPECT_EQ(first.GetValue(), CollidingHash);
    EXPECT_EQ(second.GetValue(), CollidingHash + 1);
    EXPECT_STREQ(dictionary.GetString(CollidingHash), FirstColliding);
    EXPECT_STREQ(dictionary.GetString(CollidingHash + 1), SecondColliding);

    // Each keeps its key, whatever is added later.
    DictionaryKey again;
    // Folds to the second text and meets the first one at the shared hash, so the texts themselves
    // have to be compared before the probe moves on to the next value.
    dictionary.Add(again, "NAME119631");
    EXPECT_EQ(again.GetValue(), CollidingHash + 1);
    EXPECT_TRUE(dictionary.Find(FirstColliding, again));
    EXPECT_EQ(again.GetValue(), CollidingHash);
}

TEST(Dictionary, TheKeyOfACollidingTextDependsOnTheOrderOfAdding)
{
    Dictionary dictionary(false);
    DictionaryKey second;
    DictionaryKey first;
    // The same pair in the other order: now name119631 takes 0x52D09132 and name61136 moves to
    // 0x52D09133. A key value is therefore not fixed by the text alone and must not be carried
    // over to a dictionary that was filled in another order.
    dictionary.Add(second, SecondColliding);
    dictionary.Add(first, FirstColliding);
    EXPECT_EQ(second.GetValue(), CollidingHash);
    EXPECT_EQ(first.GetValue(), CollidingHash + 1);
}

TEST(Dictionary, ReportsOnlyTheFirstCollision)
{
    // Has to be in scope before the second add, whose report it collects.
    test::DebugOutputCapture output;
    Dictionary dictionary(false);
    DictionaryKey key;
    dictionary.Add(key, FirstColliding);
    dictionary.Add(key, SecondColliding);
    // The report names the text already stored first and the newcomer second.
    EXPECT_EQ(CountContaining(output, "Dictionary hash collision 'name61136'<->'name119631'"), 1u);
    // Adding, finding and a further collision stay silent.
    dictionary.Add(key, SecondColliding);
    dictionary.Find(SecondColliding, key);
    // These two collide at another value, 0xFFFFFFFF, which shows that the limit is one report for
    // the dictionary and not one for each value.
    dictionary.Add(key, HashIsMaxA);
    dictionary.Add(key, HashIsMaxB);
    EXPECT_EQ(CountContaining(output, "Dictionary hash collision"), 1u);
}

TEST(Dictionary, NeverHandsOutTheKeysThatMeanNoString)
{
    ASSERT_EQ(HashString(HashIsZero), 0u);
    ASSERT_EQ(HashString(HashIsOne), 1u);
    ASSERT_EQ(HashString(HashIsMaxA), 0xFFFFFFFFu);
    ASSERT_EQ(HashString(HashIsMaxB), 0xFFFFFFFFu);
    test::AssertCapture capture;
    for (bool caseSensitive : {false, true})
    {
        Dictionary dictionary(caseSensitive);
        DictionaryKey zero;
        DictionaryKey one;
        DictionaryKey maxA;
        DictionaryKey maxB;
        // The expected values depend on this order. The first text takes 2, so the one that hashes
        // to 1 finds 2 in use and lands on 3. The text that wraps from 0xFFFFFFFF passes over 0
        // and 1, finds 2 and 3 in use, and stops at 4.
        dictionary.Add(zero, HashIsZero);
        dictionary.Add(one, HashIsOne);
        dictionary.Add(maxA, HashIsMaxA);
        dictionary.Add(maxB, HashIsMaxB);
        // 0 and 1 are skipped: 0 -> 2, 1 -> 3, and the wrap after 0xFFFFFFFF goes on to 4.
        EXPECT_EQ(zero.GetValue(), 2u);
        EXPECT_EQ(one.GetValue(), 3u);
        EXPECT_EQ(maxA.GetValue(), 0xFFFFFFFFu);
        EXPECT_EQ(maxB.GetValue(), 4u);
        EXPECT_STREQ(dictionary.GetString(3), HashIsOne);
        EXPECT_STREQ(dictionary.GetString(4), HashIsMaxB);
        DictionaryKey found;
        // Find has to follow the same path as Add, wrap and skipped values included.
        EXPECT_TRUE(dictionary.Find(HashIsMaxB, found));
        EXPECT_EQ(found.GetValue(), 4u);
    }
    // Skipping the reserved values and wrapping are ordinary paths, so neither may raise an
    // assertion.
    EXPECT_EQ(capture.Count(), 0u);
}

TEST(Dictionary, FindDoesNotAdd)
{
    Dictionary dictionary(false);
    DictionaryKey key;
    dictionary.Add(key, FirstColliding);

    DictionaryKey out;
    EXPECT_FALSE(dictionary.Find("never added", out));
    EXPECT_STREQ(out.GetString(), "<uninitialized>");
    // The value is filled in even on a miss while the text is not, so a caller has to go by the
    // returned bool and not by the value.
    EXPECT_EQ(out.GetValue(), HashString("never added"));
    EXPECT_EQ(dictionary.GetCount(), 1u);

    // A miss leaves the key at the free key the text would receive.
    EXPECT_FALSE(dictionary.Find("NAME119631", out));
    // Folded, the text hashes to 0x52D09132, which name61136 holds, so the search ends at the
    // empty value after it.
    EXPECT_EQ(out.GetValue(), CollidingHash + 1);

    EXPECT_TRUE(dictionary.Find("Name61136", out));
    EXPECT_EQ(out.GetValue(), CollidingHash);
    EXPECT_EQ(out.GetString(), key.GetString());
    EXPECT_EQ(dictionary.GetCount(), 1u);
}

TEST(Dictionary, CaseInsensitiveTextsAreKeyedByTheirFirst1023Characters)
{
    Dictionary dictionary(false);
    const std::string base(Dictionary::MaxFoldedLength, 'a');
    DictionaryKey a;
    DictionaryKey b;
    DictionaryKey c;
    // This text and the next both fold to MaxFoldedLength times 'a' once their tails are cut, so
    // they must share one entry.
    dictionary.Add(a, (base + "tail one").c_str());
    dictionary.Add(b, (std::string(Dictionary::MaxFoldedLength, 'A') + "Other").c_str());
    // Exactly MaxFoldedLength characters long, with 'b' as the last one: the final character that
    // is kept must still count.
    dictionary.Add(c, (base.substr(1) + "b").c_str());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(std::string(a.GetString()), base);

    // A case-sensitive dictionary keeps whole texts.
    Dictionary exact(true);
    const std::string longText = base + "tail";
    exact.Add(a, longText.c_str());
    exact.Add(b, (base + "other").c_str());
    EXPECT_NE(a, b);
    EXPECT_EQ(std::string(a.GetString()), longText);
}

TEST(Dictionary, MissingKeyAssertsAndGivesEmptyText)
{
    test::AssertCapture capture;
    Dictionary dictionary(true);
    DictionaryKey key;
    dictionary.Add(key, "present");
    // The dictionary holds a single text, so the value after its key is unused. The lookup raises
    // an assertion and then returns an empty string, not null.
    EXPECT_STREQ(dictionary.GetString(key.GetValue() + 1), "");
    EXPECT_TRUE(capture.Saw("dbBreak"));
}

TEST(Dictionary, NullTextAsserts)
{
    test::AssertCapture capture;
    Dictionary dictionary(false);
    DictionaryKey key;
    // The call goes on after the captured assertion and returns false without storing anything.
    EXPECT_FALSE(dictionary.Find(nullptr, key));
    EXPECT_TRUE(capture.Saw("str"));
    EXPECT_EQ(dictionary.GetCount(), 0u);
}

TEST(Dictionary, KeysOfDifferentDictionariesAreNotComparable)
{
    // Only a holder that records its dictionary can be checked; names made here leave it null.
    struct Holder : DictionaryKey
    {
        Holder(const Dictionary* d, u32 v) : DictionaryKey("x", d, v) {}
    };
    Dictionary d1(false);
    Dictionary d2(false);
    test::AssertCapture capture;
    // A null dictionary on one side passes the check, so only the values are compared, 5 with 5.
    EXPECT_TRUE(Holder(&d1, 5) == Holder(nullptr, 5));
    EXPECT_EQ(capture.Count(), 0u);
    // Two different dictionaries raise the assertion, yet the comparison still gives its answer: 5
    // and 6 differ.
    EXPECT_TRUE(Holder(&d1, 5) != Holder(&d2, 6));
    EXPECT_TRUE(capture.Saw(
        "(m_pDictionary == NULL) || (rhs.m_pDictionary == NULL) || (m_pDictionary == rhs.m_pDictionary)"));
}
