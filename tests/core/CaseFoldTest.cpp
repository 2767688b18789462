#include "core/CaseFold.h"

#include <gtest/gtest.h>

#include <string>

// Names are one where their UTF-8 letters differ only by a simple case mapping, in any script; no
// other likeness (a letter and its accented form, a composed and a decomposed letter, a letter and
// its full-width form) makes them one, and bytes that are no UTF-8 stand for themselves.
TEST(CaseFold, NamesAreOneWhereTheirLettersDifferOnlyInCase)
{
    const struct
    {
        const char* a;
        const char* b;
        bool one;
    } cases[] = {
        {"tank.sgm", "TANK.SGM", true},
        {"é.sgm", "É.sgm", true},
        {"units/Ünits", "UNITS/üNITS", true},
        {"σ", "ς", true},
        {"ς", "Σ", true},
        {"σς", "ΣΣ", true},
        {"ａ", "Ａ", true},              // full-width letters
        {"ǆ", "ǅ", true},                // a title-case letter
        {"ж", "Ж", true},                // Cyrillic
        {"𐐨", "𐐀", true},                // past the first plane (Deseret)
        {"\xE9.sgm", "\xC9.sgm", false}, // Latin-1 bytes, no UTF-8
        {"\xC3", "\xC3", true},
        {"\xC3", "\xE3", false},
        {"\xC3"
         "A",
         "\xC3"
         "a",
         true}, // a cut sequence, then a letter
        {"é", "e", false},
        {"e\xCC\x81", "é", false}, // decomposed and composed: no normalisation
        {"ａ", "a", false},
        {"ß", "ss", false},
        {"tank", "tank ", false},
        {"", "", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(CaseFold::Equal(c.a, c.b), c.one);
        EXPECT_EQ(CaseFold::Equal(c.b, c.a), c.one);
        if (c.one)
        {
            EXPECT_EQ(CaseFold::Hash(c.a), CaseFold::Hash(c.b));
        }
    }
    // Bytes that are no UTF-8 are kept as they are.
    EXPECT_EQ(CaseFold::Folded("a\xE9\xC3\xFF"
                               "b"),
              "A\xE9\xC3\xFF"
              "B");
}
