/*
 * Checks how run options are gathered from a command line and from runoptions.cfg, and how the
 * typed getters convert them. Each test calls Read, which sets the command line override, writes
 * the file if one is given and parses both through InitRunOptions; lookups then go to the option
 * list that Plat holds for the whole process. Because that list is shared, TearDown removes the
 * overrides and parses once more.
 */
#include "platform/RunOptions.h"
#include "core/ProcessInfo.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
class RunOptionsTest : public testing::Test
{
protected:
    void SetUp() override { dbSetExecutableFolderOverride(folder.Path().c_str()); }
    // The options a case read are not left to the tests after it.
    void TearDown() override
    {
        dbSetCommandLineOverride(nullptr);
        dbSetExecutableFolderOverride(nullptr);
        Plat::InitRunOptions();
    }
    void Read(const char* commandLine, const char* file = nullptr)
    {
        dbSetCommandLineOverride(commandLine);
        if (file)
            folder.Write("runoptions.cfg", file);
        // A failed ASSERT leaves only this helper; the calling test would carry on.
        ASSERT_TRUE(Plat::InitRunOptions());
    }
    std::string Formatted()
    {
        std::string text;
        Plat::FormatRunOptions(text);
        return text;
    }

    // Built anew for each test and destroyed after TearDown, by which time the override no longer
    // points at it.
    test::TempFolder folder;
};
} // namespace

TEST_F(RunOptionsTest, CommandLineOptionTakesTheNextArgumentAsValue)
{
    Read("prog.exe -a -b 5 c");
    const Plat::RunOption* a = Plat::FindRunOption("a");
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->HasValue());
    const Plat::RunOption* b = Plat::FindRunOption("b");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->HasValue());
    EXPECT_STREQ(b->GetValue(), "5");
    // The value 5 is already taken by -b, so c has no option to belong to and is dropped, as is
    // the program name.
    EXPECT_FALSE(Plat::HasRunOption("c"));
    EXPECT_FALSE(Plat::HasRunOption("prog.exe"));
    EXPECT_EQ(Formatted(), "-a -b 5 ");
}

TEST_F(RunOptionsTest, CommandLineQuotesGroupAndTrailingQuoteIsDropped)
{
    // A quoted folder ending in a backslash leaves a quote at the end of the argument; a value that
    // begins with a quote keeps its closing one.
    Read(R"(prog -title "Ember Siege" -empty "" -q \"x\" -wkdir "C:\game dir\")");
    std::string value;
    EXPECT_TRUE(Plat::GetRunOptionString("wkdir", value));
    EXPECT_EQ(value, R"(C:\game dir)");
    EXPECT_TRUE(Plat::GetRunOptionString("title", value));
    EXPECT_EQ(value, "Ember Siege");
    // An empty quoted argument is still a value, which differs from having none.
    const Plat::RunOption* empty = Plat::FindRunOption("empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->HasValue());
    EXPECT_STREQ(empty->GetValue(), "");
    EXPECT_TRUE(Plat::GetRunOptionString("q", value));
    EXPECT_EQ(value, "\"x\"");
}

TEST_F(RunOptionsTest, OverlongCommandLineValueIsCut)
{
    const std::string longValue(300, 'x');
    Read(("prog -path " + longValue).c_str());
    std::string value;
    EXPECT_TRUE(Plat::GetRunOptionString("path", value));
    // A value keeps at most 259 characters, and the lookup still succeeds.
    EXPECT_EQ(value, std::string(259, 'x'));
}

TEST_F(RunOptionsTest, FileLinesGiveOptionsWithOrWithoutValues)
{
    Read("prog", "; a comment\n-Log\n\t-level   3  \r\n  -twoBlanks 1\nplain text\n-\n-path C:\\a b\\c\n");
    // Lookup ignores case and accepts a leading dash, while GetName gives the file's spelling
    // without the dash.
    const Plat::RunOption* log = Plat::FindRunOption("-LOG");
    ASSERT_NE(log, nullptr);
    EXPECT_STREQ(log->GetName(), "Log");
    EXPECT_FALSE(log->HasValue());
    int level = 0;
    EXPECT_TRUE(Plat::GetRunOptionInt("level", level));
    EXPECT_EQ(level, 3);
    // Only one leading blank is skipped: a second one hides the option.
    EXPECT_FALSE(Plat::HasRunOption("twoBlanks"));
    std::string path;
    EXPECT_TRUE(Plat::GetRunOptionString("PATH", path));
    EXPECT_EQ(path, "C:\\a b\\c");
    // The comment, the plain text and the lone dash add nothing. Blanks around a value are
    // trimmed, but those inside it stay, as in the path.
    EXPECT_EQ(Formatted(), "-Log -level 3 -path C:\\a b\\c ");
}

// With -level in both places the command line's 7 is found, not the file's 3; options that appear
// only in the file are still added.
TEST_F(RunOptionsTest, CommandLineWinsOverTheFile)
{
    Read("prog -level 7", "-level 3\n-extra\n");
    int level = 0;
    EXPECT_TRUE(Plat::GetRunOptionInt("LEVEL", level));
    EXPECT_EQ(level, 7);
    EXPECT_TRUE(Plat::HasRunOption("extra"));
}

TEST_F(RunOptionsTest, OverlongFileLineIsCutNotSplit)
{
    // The part beyond the line limit would read as an option of its own if the line were split.
    std::string line = "-note " + std::string(600, 'n');
    // The first 511 characters are kept, so -ghost starts exactly where a second piece would
    // begin. Of those, "-note " takes 6, which leaves 505 for the value.
    line.replace(511, 7, "-ghost ");
    Read("prog", (line + "\n-after\n").c_str());
    std::string note;
    EXPECT_TRUE(Plat::GetRunOptionString("note", note));
    EXPECT_EQ(note.size(), 511u - 6u);
    EXPECT_FALSE(Plat::HasRunOption("ghost"));
    EXPECT_TRUE(Plat::HasRunOption("after"));
}

TEST_F(RunOptionsTest, MissingFileIsNoError)
{
    Read("prog -only");
    EXPECT_TRUE(Plat::HasRunOption("only"));
    EXPECT_EQ(Formatted(), "-only ");
}

// The second parse replaces the list instead of adding to it.
TEST_F(RunOptionsTest, ReadingAgainStartsAfresh)
{
    Read("prog -first");
    Read("prog -second");
    EXPECT_FALSE(Plat::HasRunOption("first"));
    EXPECT_TRUE(Plat::HasRunOption("second"));
}

TEST_F(RunOptionsTest, TypedGettersParseOrRefuse)
{
    Read("prog -flag", "-hex 0x10\n-oct 010\n-neg -3\n-top 4294967295\n-huge 99999999999\n-word abc\n"
                       "-f 2.5\n-bt TRUE\n-bf False now\n-b0 0\n-b12 12\n-maybe maybe\n");
    struct IntCase
    {
        const char* name;
        bool ok;
        int value;
    };
    // A prefix selects the base: 0x10 is 16 and 010 is 8. The value 4294967295 fits 32 bits and
    // wraps to -1, while 99999999999 does not fit and is refused.
    const IntCase ints[] = {
        {"hex", true, 16},  {"oct", true, 8},   {"neg", true, -3},  {"top", true, -1},
        {"huge", false, 0}, {"word", false, 0}, {"flag", false, 0}, {"absent", false, 0},
    };
    for (const IntCase& c : ints)
    {
        int value = 0;
        EXPECT_EQ(Plat::GetRunOptionInt(c.name, value), c.ok) << c.name;
        if (c.ok)
        {
            EXPECT_EQ(value, c.value) << c.name;
        }
    }

    struct BoolCase
    {
        const char* name;
        bool ok;
        bool value;
    };
    // Words match in any case and text after the first word is ignored, so "False now" is false. A
    // number is true unless it is zero, and other words are refused.
    const BoolCase bools[] = {
        {"bt", true, true},  {"bf", true, false},     {"b0", true, false},
        {"b12", true, true}, {"maybe", false, false}, {"flag", false, false},
    };
    for (const BoolCase& c : bools)
    {
        // Starting from the opposite value proves that the getter wrote its result.
        bool value = !c.value;
        EXPECT_EQ(Plat::GetRunOptionBool(c.name, value), c.ok) << c.name;
        if (c.ok)
        {
            EXPECT_EQ(value, c.value) << c.name;
        }
    }

    float f = 0;
    EXPECT_TRUE(Plat::GetRunOptionFloat("f", f));
    EXPECT_EQ(f, 2.5f);
    EXPECT_FALSE(Plat::GetRunOptionFloat("word", f));
}

TEST_F(RunOptionsTest, StringGettersClearTheirOutput)
{
    Read("prog -name abcdef -flag");
    std::string text = "stale";
    EXPECT_FALSE(Plat::GetRunOptionString("flag", text));
    EXPECT_EQ(text, "");
    // Room for three characters and the terminator, so abcdef comes back as abc and still counts
    // as found.
    char buffer[4] = "xyz";
    EXPECT_FALSE(Plat::GetRunOptionBuf("absent", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(Plat::GetRunOptionBuf("name", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "abc");
}
