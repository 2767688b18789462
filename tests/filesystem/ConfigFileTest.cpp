/*
 * Exercises ConfigFile as an INI reader, editor and writer, using in-memory streams for parsing
 * and real files for paths, permissions and write failures. Most tests feed text in, then query it
 * through the current section, which is state held by the object: key lookups, edits and counts
 * all apply to whichever section was selected last. Section and key names come back lowercased and
 * in name order, while values keep their case, so the exact file texts expected here depend on
 * both rules. The round-trip tests write a config and read the result into a fresh object, so
 * nothing left in memory can hide a loss.
 */
#include "filesystem/ConfigFile.h"
#include "DriveFolder.h"
#include "core/NameShown.h"
#include "filesystem/OSFile.h"
#include "filesystem/RamStream.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace
{
// Parses `text` as a stream named "test.ini".
void ReadText(ConfigFile& config, const std::string& text)
{
    // The stream starts at 16 bytes although some texts run to thousands, so it has to grow as it
    // is written. Its name matters: the expected warnings end in "from test.ini". A failed ASSERT
    // here returns from this helper only, and the calling test carries on.
    RamStream stream;
    stream.SetName("test.ini");
    ASSERT_TRUE(stream.Allocate(16, ByteStream::Mode_Both));
    stream.Write(text.data(), u32(text.size()));
    // Writing leaves the position at the end of the text; without going back to the start, Read
    // would find nothing to parse.
    stream.Seek(0);
    ASSERT_TRUE(config.Read(&stream));
}

// Looks the key up in the current section and drops the success flag, so a missing key is not told
// apart from an empty value. Tests that care about the difference call GetValueString or GetValue
// directly.
std::string Value(const ConfigFile& config, const char* key)
{
    std::string out;
    config.GetValueString(key, out);
    return out;
}
} // namespace

TEST(ConfigFile, ReadsSectionsKeysAndTrimmedValues)
{
    for (const char* eol : {"\r\n", "\n"})
    {
        ConfigFile config;
        // The space after "C:\\Data" must be trimmed along with either line ending, and "a=b=c"
        // must split at its first equals sign, giving key "a" and value "b=c".
        ReadText(config, std::string("[Paths]") + eol + "Root = C:\\Data " + eol + "a=b=c" + eol +
                             "Name=MixedCase" + eol);
        ASSERT_EQ(config.GetNumSections(), 1u);
        EXPECT_STREQ(config.GetSectionName(0), "paths");
        EXPECT_STREQ(config.GetCurrentSection(), "paths");
        EXPECT_EQ(Value(config, "ROOT"), "C:\\Data");
        EXPECT_EQ(Value(config, "a"), "b=c");
        EXPECT_EQ(Value(config, "name"), "MixedCase");
        ASSERT_EQ(config.GetNumKeys(), 3u);
        // Keys are indexed in name order, not file order: "root" comes first in the text but last
        // here, after "a" and "name".
        EXPECT_STREQ(config.GetKeyName(0), "a");
        EXPECT_STREQ(config.GetKeyName(2), "root");
    }
}

TEST(ConfigFile, ReportsBadLinesWithTheirNumbersAndReadsOn)
{
    struct Case
    {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"  ; comment\r\n\r\n=value\r\n", "Failed to read line 2 from test.ini"},
        {"[s]\r\nnovalue\r\n", "Failed to read line 1 from test.ini"},
        {"[open\r\n", "Failed to read line 0 from test.ini"},
        {"key=value\r\n[s]\r\n", "Key outside section at line 0 from test.ini"},
        {"[paths]\r\na=1\r\n[PATHS]\r\na=2\r\nb=3\r\n", "Duplicate section at line 2 from test.ini"},
    };
    for (const Case& c : cases)
    {
        test::DebugOutputCapture output;
        ConfigFile config;
        ReadText(config, c.text);
        // A bad line is reported but does not fail the load.
        EXPECT_TRUE(config.IsLoaded());
        EXPECT_TRUE(output.Contains(c.message)) << c.text;
    }

    // A repeated section is merged into the first one. The earlier value wins for a key they
    // share, so "a" stays "1", while the new key "b" is still added.
    ConfigFile config;
    ReadText(config, "[paths]\r\na=1\r\n[PATHS]\r\na=2\r\nb=3\r\n");
    EXPECT_EQ(config.GetNumSections(), 1u);
    EXPECT_EQ(Value(config, "a"), "1");
    EXPECT_EQ(Value(config, "b"), "3");
}

TEST(ConfigFile, FirstSectionInNameOrderIsCurrentAfterReading)
{
    ConfigFile config;
    ReadText(config, "[zeta]\nk=1\n[alpha]\nk=2\n");
    // The text opens with "zeta", but "alpha" sorts first and becomes current, so "k" gives "2"
    // without any SetSection call.
    EXPECT_STREQ(config.GetCurrentSection(), "alpha");
    EXPECT_EQ(Value(config, "k"), "2");
}

// A value is read whole whatever its length, and a long one set is written and read back whole.
TEST(ConfigFile, LongLinesAreReadWhole)
{
    const std::string value(3000, 'v');
    ConfigFile config;
    test::DebugOutputCapture output;
    ReadText(config, "[s]\nk=" + value + "\nnext=1\n");
    EXPECT_EQ(Value(config, "k"), value);
    EXPECT_EQ(Value(config, "next"), "1");
    EXPECT_FALSE(output.Contains("Failed to read line"));

    // One character longer than the value that was read, so the two can't be confused after the
    // round trip.
    ASSERT_TRUE(config.SetValue("set", (value + "w").c_str()));
    RamStream stream;
    ASSERT_TRUE(stream.Allocate(16, ByteStream::Mode_Both));
    ASSERT_TRUE(config.Write(stream));
    stream.Seek(0);
    ConfigFile back;
    ASSERT_TRUE(back.Read(&stream));
    back.SetSection("s");
    EXPECT_EQ(Value(back, "k"), value);
    EXPECT_EQ(Value(back, "set"), value + "w");
}

TEST(ConfigFile, GetValueNeedsRoomForTheTerminator)
{
    ConfigFile config;
    ReadText(config, "[s]\nk=abcd\n");
    char buf[5];
    // "abcd" needs five bytes with its terminator. With room for only four the call fails and
    // empties the buffer rather than leaving a cut-off value in it.
    EXPECT_TRUE(config.GetValue("k", buf, 5));
    EXPECT_STREQ(buf, "abcd");
    EXPECT_FALSE(config.GetValue("k", buf, 4));
    EXPECT_STREQ(buf, "");
    EXPECT_FALSE(config.GetValue("missing", buf, 5));
    // Selecting a name that doesn't exist succeeds, but there is nothing under it: lookups fail
    // and the key count is zero.
    EXPECT_TRUE(config.SetSection("nothere"));
    EXPECT_FALSE(config.GetValue("k", buf, 5));
    EXPECT_EQ(config.GetNumKeys(), 0u);
}

TEST(ConfigFile, WideValuesConvertFromUtf8)
{
    ConfigFile config;
    ReadText(config, "[s]\nk=caf\xC3\xA9\n");
    char16_t wide[8];
    ASSERT_TRUE(config.GetValueW("k", wide, 8));
    // The two bytes C3 A9 become the single unit U+00E9, so the five bytes of text turn into four
    // wide characters.
    EXPECT_EQ(std::u16string(wide), u"caf\u00e9");
}

TEST(ConfigFile, ArgumentErrorsAssertAndFail)
{
    ConfigFile config;
    ReadText(config, "[s]\nk=v\n");
    // Set up after the text is read, so only the refused calls below are counted.
    test::AssertCapture asserts;
    char buf[8];
    EXPECT_FALSE(config.GetValue("", buf, 8));
    EXPECT_FALSE(config.GetValue("k", nullptr, 8));
    EXPECT_FALSE(config.GetValue("k", buf, 0));
    EXPECT_STREQ(config.GetKeyName(5), "");
    EXPECT_STREQ(config.GetSectionName(3), "");
    EXPECT_FALSE(config.SetSection(nullptr));
    EXPECT_FALSE(config.SetSection(std::string(256, 's').c_str()));
    EXPECT_FALSE(config.RemoveKey(""));
    // Refused: what the reader would not give back as set.
    for (const auto& [key, value] : {std::pair<const char*, const char*>{"a;b", "x"},
                                     {"a=b", "x"},
                                     {"k", "x;y"},
                                     {"k", "x=y"},
                                     {"k", nullptr},
                                     {"k", "two\nlines"},
                                     {"k", " padded"},
                                     {"[k", "x"},
                                     {"k ", "x"}})
        EXPECT_FALSE(config.SetValue(key, value)) << key;
    // Eight single calls above plus the nine key and value pairs make 17: each refusal asserts
    // exactly once. A new refused case has to raise this number.
    EXPECT_EQ(asserts.Count(), 17u);
    // None of the refused calls for "k" may have touched its stored value.
    EXPECT_EQ(Value(config, "k"), "v");
}

TEST(ConfigFile, EditsKeysAndSections)
{
    ConfigFile config;
    char previous[16];
    // With no section selected yet, the previous name comes back as an empty string.
    EXPECT_TRUE(config.SetSection("Burner", previous, sizeof previous));
    EXPECT_STREQ(previous, "");
    EXPECT_TRUE(config.SetValue("Host", "Machine01"));
    EXPECT_TRUE(config.SetValueInt("Port", -42));
    EXPECT_TRUE(config.SetValue("host", "Machine02"));
    EXPECT_EQ(Value(config, "HOST"), "Machine02");
    EXPECT_EQ(Value(config, "port"), "-42");
    EXPECT_TRUE(config.RemoveKey("PORT"));
    EXPECT_FALSE(config.RemoveKey("port"));
    EXPECT_TRUE(config.SetSection("alpha", previous, sizeof previous));
    EXPECT_STREQ(previous, "burner");
    // Selecting "alpha" does not create it. A section comes into being with its first key, so
    // there is nothing to remove until SetValue has run, and the same holds for "zzz" below.
    EXPECT_FALSE(config.RemoveSection());
    EXPECT_TRUE(config.SetValue("k", "v"));
    EXPECT_EQ(config.GetNumSections(), 2u);
    EXPECT_TRUE(config.SetSection("zzz"));
    EXPECT_FALSE(config.RemoveSection());
    EXPECT_TRUE(config.SetSection("alpha"));
    EXPECT_TRUE(config.RemoveSection());
    // Removing the current section moves the selection to a remaining one, or to an empty name
    // once none is left.
    EXPECT_STREQ(config.GetCurrentSection(), "burner");
    EXPECT_TRUE(config.RemoveSection());
    EXPECT_STREQ(config.GetCurrentSection(), "");
    EXPECT_EQ(config.GetNumSections(), 0u);
}

TEST(ConfigFile, WrittenFileReadsBackExactly)
{
    test::DriveFolder drive;
    drive.Put("tools\\pipeline.ini", "");
    const std::string path = drive.Native("tools/pipeline.ini");
    ConfigFile config;
    config.SetSection("Projects");
    ASSERT_TRUE(config.SetValue("Game", "DATA:Art\\Game1"));
    // The same key in another case, so this replaces the value set just before instead of adding a
    // second key.
    ASSERT_TRUE(config.SetValue("game", "Data:Art\\Game"));
    ASSERT_TRUE(config.SetValue("Count", "3"));
    config.SetSection("Empty");
    config.SetSection("Burner");
    ASSERT_TRUE(config.SetValue("exe", "BurnerImp.exe"));
    ASSERT_TRUE(config.Write(path.c_str()));
    // Names are lowercased and sorted, lines end in a bare newline, and one blank line closes the
    // file. "Empty" never got a key, so it is not written.
    EXPECT_EQ(drive.Get("tools/pipeline.ini"),
              "[burner]\nexe=BurnerImp.exe\n[projects]\ncount=3\ngame=Data:Art\\Game\n\n");

    ConfigFile back(path.c_str());
    ASSERT_TRUE(back.IsLoaded());
    ASSERT_EQ(back.GetNumSections(), 2u);
    back.SetSection("projects");
    EXPECT_EQ(Value(back, "game"), "Data:Art\\Game");
    EXPECT_EQ(Value(back, "count"), "3");
    back.SetSection("burner");
    EXPECT_TRUE(back.SetValue("exe", "Other.exe"));
    // Without a path, Write goes back to the file the config was loaded from.
    ASSERT_TRUE(back.Write());
    ConfigFile again(path.c_str());
    again.SetSection("burner");
    EXPECT_EQ(Value(again, "exe"), "Other.exe");
}

TEST(ConfigFile, WritingAReadOnlyFileAddsOnlyTheOwnersWriteBit)
{
    test::DriveFolder drive;
    drive.Put("ro.ini", "[s]\nk=v\n");
    const std::string path = drive.Native("ro.ini");
    ASSERT_EQ(chmod(path.c_str(), 0440), 0);
    ConfigFile config(path.c_str());
    ASSERT_TRUE(config.SetValue("k", "w"));
    ASSERT_TRUE(config.Write());
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The file began as 0440, and only the owner's write bit, 0200, may be added: 0440 becomes
    // 0640, with the group still unable to write and others still without access.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(drive.Get("ro.ini"), "[s]\nk=w\n\n");
}

TEST(ConfigFile, MissingFileLeavesItEmptyAndUnloaded)
{
    test::DriveFolder drive;
    ConfigFile config(drive.Native("none.ini").c_str());
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_EQ(config.GetNumSections(), 0u);
    std::string out;
    EXPECT_FALSE(config.GetValueString("k", out));
    EXPECT_FALSE(config.Load(nullptr));
}

TEST(ConfigFile, UnwritablePathWarnsAndFails)
{
    test::DriveFolder drive;
    // Putting a file inside "dir" makes "dir" a directory, which can't be opened as a file for
    // writing.
    drive.Put("dir/x", "");
    test::DebugOutputCapture output;
    ConfigFile config;
    EXPECT_FALSE(config.Write(drive.Native("dir").c_str()));
    EXPECT_TRUE(output.Contains("Couldn't open config file"));
}

// A settings file that did not reach its place is a failed write, whose warning names the file and
// the system's reason; nothing is left behind.
TEST(ConfigFile, AWriteThatDidNotReachItsFileWarnsWhyAndLeavesNothingBehind)
{
    for (const test::WriteFaultCase& c : test::WriteFaults())
    {
        const test::FaultedWrite done =
            test::WriteUnder(c, "pipeline.ini",
                             [&](const std::string& path) -> std::string
                             {
                                 test::DebugOutputCapture output;
                                 ConfigFile config;
                                 config.SetSection("Global");
                                 config.SetValue("ToolsData", "tools");
                                 if (config.Write(path.c_str()))
                                     return "written";
                                 // The warning must hold both the escaped file name and the
                                 // reason. The error text is then read after Write has returned,
                                 // so it must still give the original cause and not one from a
                                 // later cleanup step. If the warning is lacking, the captured
                                 // output is returned so that the failure message shows it.
                                 const bool said = output.Contains(NameWithEscapes(path)) &&
                                                   output.Contains(std::string(": ") + c.reason);
                                 return said ? OSFile::GetLastErrorText() : "not said: " + output.Text();
                             });
        // Only the bare reason passes; "written" and "not said: ..." both fail this comparison.
        EXPECT_EQ(done.result, c.reason) << c.what;
        EXPECT_FALSE(done.fileInPlace) << c.what;
        EXPECT_EQ(done.leftBehind, std::vector<std::string>{}) << c.what;
    }
}

// Editors on Windows start UTF-8 files with a byte-order mark: the first section is read all the
// same, and a file written back keeps its mark, so that it reads back as it was.
TEST(ConfigFile, AByteOrderMarkIsSkippedAndWrittenBack)
{
    test::DriveFolder drive;
    drive.Put("marked.ini", "\xEF\xBB\xBF[Global]\r\nToolsData=tools\r\n[burner]\r\nburnerPath=burner\r\n");
    drive.Put("plain.ini", "[Global]\nToolsData=tools\n");
    for (const char* name : {"marked.ini", "plain.ini"})
    {
        ConfigFile config(drive.Native(name).c_str());
        ASSERT_TRUE(config.IsLoaded()) << name;
        // Sections come in name order: "global" is the last.
        EXPECT_STREQ(config.GetSectionName(config.GetNumSections() - 1), "global") << name;
        ASSERT_TRUE(config.SetSection("Global"));
        EXPECT_EQ(Value(config, "ToolsData"), "tools") << name;
        ASSERT_TRUE(config.SetValue("ToolsData", "other"));
        ASSERT_TRUE(config.Write());
    }
    // The mark stays ahead of the first section even though sorting has put "burner" there instead
    // of "global". The CRLF endings are not kept, and the file without a mark does not gain one
    // below.
    EXPECT_EQ(drive.Get("marked.ini"),
              "\xEF\xBB\xBF[burner]\nburnerpath=burner\n[global]\ntoolsdata=other\n\n");
    EXPECT_EQ(drive.Get("plain.ini"), "[global]\ntoolsdata=other\n\n");
    ConfigFile back(drive.Native("marked.ini").c_str());
    ASSERT_EQ(back.GetNumSections(), 2u);
    EXPECT_STREQ(back.GetSectionName(1), "global");
    back.SetSection("global");
    EXPECT_EQ(Value(back, "toolsdata"), "other");

    // Only the start of the text is a mark; the same bytes elsewhere belong to the line.
    ConfigFile inner;
    ReadText(inner, "[s]\n\xEF\xBB\xBFk=v\n");
    inner.SetSection("s");
    // The three bytes become part of the key's name, so the key is found only when they are
    // included.
    EXPECT_EQ(Value(inner, "\xEF\xBB\xBFk"), "v");
}

// Only a text that is wide from its first character to its last is refused for its encoding: one
// whose first characters look wide but whose rest does not is read, and what it held (names with NUL
// bytes) is written as a text this reader reads back, never one it would refuse.
TEST(ConfigFile, WhatItWritesOfATextThatLooksWideAtItsStartIsReadBack)
{
    // The lengths are given because the texts contain NUL bytes, and a std::string built from the
    // literal alone would stop at the first one. Each begins with "[" and three NULs, which looks
    // like a 32-bit character, but the later bytes do not keep to that pattern.
    for (const std::string& text :
         {std::string("[\0\0\0]\n\x18o", 8), std::string("[\0\0\0i\0\0\0]\r\nR\0\0a", 15),
          std::string("[\0\0\0\r]\r\nRa\xfe\xfft", 13)})
    {
        ConfigFile config;
        ReadText(config, text);
        RamStream written;
        ASSERT_TRUE(written.Allocate(16, ByteStream::Mode_Both));
        ASSERT_TRUE(config.Write(written));
        ConfigFile back;
        // The buffer is copied by size, again so that NUL bytes don't cut it short.
        ReadText(back, std::string(static_cast<const char*>(written.GetBuffer()), written.GetSize()));
        // Equal counts show that no section was lost or merged on the way, and a null encoding
        // shows that the written text was not refused.
        EXPECT_EQ(back.GetNumSections(), config.GetNumSections());
        EXPECT_EQ(back.GetUnreadEncoding(), nullptr);
    }
}
