/*
 * Checks how names from outside become text fit for a terminal or a log line: control bytes,
 * byte-order marks, bidirectional format characters and malformed UTF-8 come out as escapes, other
 * characters as they are. A table fixes the results of NameWithEscapes. AppendNameShown, which
 * writes into a buffer of limited room, is then compared with NameWithEscapes, so that the table's
 * rules carry over to it. LinesWithEscapes comes last, for text whose line feeds must stay.
 */
#include "core/NameShown.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
struct ShownCase
{
    const char* what;
    // A std::string rather than a C string, so that a name can hold a NUL; that case passes its
    // length of 5, since the bare literal would end at the NUL.
    std::string name;
    std::string shown;
};

TEST(NameShown, NothingThatCanActOnATerminalOrForgeALineIsWrittenAsItIs)
{
    const ShownCase cases[] = {
        {"plain text and backslashes", "art\\units\\arm.sgm", "art\\units\\arm.sgm"},
        {"line ends and tabs", "a\rb\nc\td", "a\\rb\\nc\\td"},
        {"ESC and a colour sequence", "x\x1b[31mred\x1b[0m", "x\\x1b[31mred\\x1b[0m"},
        {"a bell, a backspace, NUL", std::string("a\x07\x08\0z", 5), "a\\x07\\x08\\x00z"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"a C1 control (CSI)",
         "a\xc2\x9b"
         "2J",
         "a\\xc2\\x9b2J"},
        {"characters of two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"the first character past the C1 controls", "\xc2\xa0", "\xc2\xa0"},
        {"a byte-order mark anywhere",
         "\xef\xbb\xbf"
         "a\xef\xbb\xbf",
         "\\uFEFFa\\uFEFF"},
        {"a right-to-left override and its end", "a\xe2\x80\xaegpj.exe\xe2\x80\xac",
         "a\\u202Egpj.exe\\u202C"},
        {"every bidirectional format character",
         "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae"
         "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
         "\\u061C\\u200E\\u200F\\u202A\\u202B\\u202C\\u202D\\u202E\\u2066\\u2067\\u2068\\u2069"},
        {"the characters beside them", "\xd8\x9b\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xd8\x9b\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"a stray continuation byte", "a\x80z", "a\\x80z"},
        {"a Latin-1 byte", "caf\xe9", "caf\\xe9"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"an overlong of three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a character cut short at the end", "a\xe2\x82", "a\\xe2\\x82"},
        {"a character cut short by another", "\xe2\x82z", "\\xe2\\x82z"},
    };
    for (const ShownCase& c : cases)
    {
        EXPECT_EQ(NameWithEscapes(c.name), c.shown) << c.what;
        // Backslashes are not escaped, so text that was shown once passes through again unchanged
        // and does not gather escapes.
        EXPECT_EQ(NameWithEscapes(c.shown), c.shown) << c.what << ": shown again";
    }
}

TEST(NameShown, TheSignalSafeFormWritesWhatFitsAndNeverHalfAnEscapeOrACharacter)
{
    for (const std::string name : {"ab\x1b\xe2\x82\xac", "a\xe2\x80\xae"
                                                         "b\xc2\x9b\xe9"})
        for (size_t room = 0; room <= 20; ++room)
        {
            // Larger than any room tried, so out[used] is still inside the array at 20, and the
            // '#' filling betrays a write past the reported end.
            char out[24];
            std::memset(out, '#', sizeof out);
            size_t taken = 99;
            const size_t used = AppendNameShown(out, room, name.data(), name.size(), &taken);
            // taken counts bytes of the name, used bytes of output. With room 5 the first name
            // stops after "ab": the four-byte escape would need 6.
            const std::string whole = NameWithEscapes(name.substr(0, taken));
            EXPECT_LE(used, room);
            EXPECT_EQ(std::string(out, used), whole) << room;
            EXPECT_EQ(out[used], '#') << "nothing past what it says it wrote, room " << room;
            // What was left out did not fit: the next part's shown form is longer than the room left.
            if (taken < name.size())
            {
                const size_t next = NextShownPart(reinterpret_cast<const unsigned char*>(name.data()) + taken,
                                                  name.size() - taken)
                                        .size;
                EXPECT_GT(NameWithEscapes(name.substr(0, taken + next)).size(), room) << room;
            }
        }
}
TEST(NameShown, AMessageOfSeveralLinesKeepsItsLineEndsAndShowsTheRestOfEachLine)
{
    EXPECT_EQ(LinesWithEscapes("Merge: \x1b[2J'a\rb'\nnext\x7f\n"), "Merge: \\x1b[2J'a\\rb'\nnext\\x7f\n");
    EXPECT_EQ(LinesWithEscapes(""), "");
    EXPECT_EQ(LinesWithEscapes("\n\n"), "\n\n");
    EXPECT_EQ(LinesWithEscapes("one\xc2\x9b"), "one\\xc2\\x9b");
}
} // namespace
