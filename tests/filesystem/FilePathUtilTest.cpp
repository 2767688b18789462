/*
 * Checks path helpers that work in place on fixed character buffers, on paths of the form alias,
 * colon, folder, name, extension. Most tests run a table of inputs through one helper and compare
 * the text left in a zero-filled buffer. Failures are pinned as closely as successes: a refused
 * edit must leave the path as it was, while several of the reading helpers empty their output
 * instead. Where lengths matter, the cases sit on both sides of the limit. Some tests also count
 * raised assertions, which separates a caller's mistake from bad data coming from outside.
 */
#include "filesystem/FilePathUtil.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// A path buffer of the usual size holding text.
struct Path
{
    // Text may have at most MAXPATH characters: the copy takes the terminator too and does not
    // check the length.
    explicit Path(const std::string& text = "")
    {
        memset(buffer, 0, sizeof buffer);
        memcpy(buffer, text.c_str(), text.size() + 1);
    }
    // Reads up to the first terminator, so whatever a helper leaves behind it goes unseen.
    std::string str() const { return buffer; }
    char buffer[MAXPATH + 1];
};
} // namespace

TEST(FilePathUtil, NormalizeLowersTheAliasAndCleansTheRest)
{
    // In the first case the slashes become single backslashes, the one right after the colon goes,
    // and "b\.." cancels out, which leaves "c:A\c". Only the alias is lowered; "Models" and
    // "Tank.SGM" keep their case. A double separator after the colon stays, as it starts a server
    // name.
    const std::pair<const char*, const char*> cases[] = {
        {"c:/A//b\\..\\c", "c:A\\c"},
        {"DATA:Models\\Tank.SGM", "data:Models\\Tank.SGM"},
        {"data:", "data:"},
        {"Net:\\\\server\\share//x", "net:\\\\server\\share\\x"},
        {"a:x\\..\\..\\y", "a:\\..\\y"}, // nothing left to drop for the second ".."
        {"a:b\\..b\\c", "a:b\\..b\\c"},  // "..b" is a name, not the parent
        {"a:..\\..\\x", "a:..\\..\\x"},  // a ".." is no component to drop
        {"a:b\\c\\..\\..\\d", "a:\\d"},
    };
    for (auto [in, out] : cases)
    {
        Path p(in);
        EXPECT_TRUE(FilePathUtil::Normalize(p.buffer)) << in;
        EXPECT_EQ(p.str(), out) << in;
    }
    // A path needs a colon with at least one character before it. The refused path without a colon
    // must also come back unchanged.
    Path noColon("models\\a.sgm"), leading(":x");
    EXPECT_FALSE(FilePathUtil::Normalize(noColon.buffer));
    EXPECT_FALSE(FilePathUtil::Normalize(leading.buffer));
    EXPECT_EQ(noColon.str(), "models\\a.sgm");
}

TEST(FilePathUtil, CleanSlashesAndRemoveDotDot)
{
    // Runs of either slash shrink to one backslash and a single leading one is dropped, so a lone
    // "\" ends up empty. Exactly two in front are kept as the start of a server name.
    const std::pair<const char*, const char*> clean[] = {
        {"/a//b", "a\\b"}, {"\\\\srv//x", "\\\\srv\\x"}, {"a\\\\\\b", "a\\b"}, {"\\", ""}, {"", ""}};
    for (auto [in, out] : clean)
    {
        Path p(in);
        FilePathUtil::CleanSlashes(p.buffer);
        EXPECT_EQ(p.str(), out) << in;
    }
    // What is cut is the component, the ".." and the separator before the component, if there is
    // one. So "a\b\..\c" loses "\b\.." and gives "a\c", while "a\..\c" has no separator before "a"
    // and keeps the one after: "\c". Names such as "..b" and "..." are ordinary components.
    const std::pair<const char*, const char*> dots[] = {
        {"a\\b\\..\\c", "a\\c"},    {"a\\..\\c", "\\c"},        {"a\\b\\..", "a"},     {"a\\..b", "a\\..b"},
        {"a\\...\\b", "a\\...\\b"}, {"..\\..\\a", "..\\..\\a"}, {"\\..\\x", "\\..\\x"}};
    for (auto [in, out] : dots)
    {
        Path p(in);
        FilePathUtil::RemoveDotDot(p.buffer);
        EXPECT_EQ(p.str(), out) << in;
    }
}

TEST(FilePathUtil, SplitPathGivesTheFourParts)
{
    struct Case
    {
        const char* full;
        const char* alias;
        const char* folder;
        const char* name;
        const char* extension;
    };
    // The parts keep their punctuation: the alias its colon, the folder its last separator, the
    // extension its dot. A dot inside a folder starts no extension, and a name that begins with
    // its only dot is all extension. An empty path succeeds with four empty parts.
    const Case cases[] = {
        {"TOOL:Art/Models//Tank.Max", "tool:", "Art\\Models\\", "Tank", ".Max"},
        {"data:file", "data:", "", "file", ""},
        {"data:a.b\\c", "data:", "a.b\\", "c", ""},
        {"data:x\\.hidden", "data:", "x\\", "", ".hidden"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases)
    {
        // Filled beforehand, so that a part the split forgot to write would show up as "junk".
        Path alias("junk"), folder("junk"), name("junk"), extension("junk");
        EXPECT_TRUE(
            FilePathUtil::SplitPath(c.full, alias.buffer, folder.buffer, name.buffer, extension.buffer));
        EXPECT_EQ(alias.str(), c.alias) << c.full;
        EXPECT_EQ(folder.str(), c.folder) << c.full;
        EXPECT_EQ(name.str(), c.name) << c.full;
        EXPECT_EQ(extension.str(), c.extension) << c.full;
        // Joining the parts again must give the normalised path. The empty path is left out
        // because MakePath refuses an empty alias.
        if (c.full[0])
        {
            Path made, normal(c.full);
            FilePathUtil::Normalize(normal.buffer);
            EXPECT_TRUE(FilePathUtil::MakePath(made.buffer, alias.buffer, folder.buffer, name.buffer,
                                               extension.buffer));
            EXPECT_EQ(made.str(), normal.str());
        }
    }
    Path name;
    EXPECT_FALSE(FilePathUtil::SplitPath("noalias\\x.txt", nullptr, nullptr, name.buffer, nullptr));
    // A name too long for the buffers comes from outside: refused without a trap.
    test::AssertCapture asserts;
    // With "a:" in front, the shortest of these paths is 260 characters long.
    for (const size_t length : {258u, 259u, 300u, 5000u})
        EXPECT_FALSE(FilePathUtil::SplitPath(("a:" + std::string(length, 'x')).c_str(), nullptr, nullptr,
                                             name.buffer, nullptr))
            << length;
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST(FilePathUtil, MakePathJoinsAndNormalises)
{
    struct Case
    {
        const char* alias;
        const char* folder;
        const char* name;
        const char* extension;
        const char* full;
    };
    // The colon of the alias and the dot of the extension are optional and never doubled: "name."
    // with "sgm" gives "name.sgm". An empty extension adds no dot, and an empty folder no
    // separator.
    const Case cases[] = {
        {"data", "\\models", "tank", "sgm", "data:models\\tank.sgm"},
        {"DATA:", "models/", "tank", ".sgm", "data:models\\tank.sgm"},
        {"data", "", "tank", "", "data:tank"},
        {"data", "\\\\srv\\s", "f", "", "data:\\\\srv\\s\\f"},
        {"data", "a", "name.", "sgm", "data:a\\name.sgm"},
    };
    for (const Case& c : cases)
    {
        Path out;
        EXPECT_TRUE(FilePathUtil::MakePath(out.buffer, c.alias, c.folder, c.name, c.extension));
        EXPECT_EQ(out.str(), c.full);
    }
    Path out("untouched");
    EXPECT_FALSE(FilePathUtil::MakePath(out.buffer, "", "models", "tank", "sgm"));
    // 5 for "data:", 250 for the folder, 1 for the separator, 16 for the name and 4 for ".sgm"
    // make 276 characters, too many for the buffer.
    EXPECT_FALSE(
        FilePathUtil::MakePath(out.buffer, "data", std::string(250, 'f').c_str(), "a-long-file-name", "sgm"));
    EXPECT_EQ(out.str(), "untouched");
}

TEST(FilePathUtil, JoinAndCombineStayInsideTheBuffer)
{
    // With an empty folder the name is passed through as written, so "/x" keeps its slash.
    // Otherwise the joined path is cleaned as a whole, leading separator included.
    const std::tuple<const char*, const char*, const char*> joins[] = {{"a/b", "c.txt", "a\\b\\c.txt"},
                                                                       {"a\\", "c", "a\\c"},
                                                                       {"", "/x", "/x"},
                                                                       {"\\a", "b", "a\\b"},
                                                                       {"a", "b//c", "a\\b\\c"}};
    for (auto [folder, name, joined] : joins)
    {
        Path out;
        EXPECT_TRUE(FilePathUtil::JoinPath(out.buffer, folder, name));
        EXPECT_EQ(out.str(), joined);
    }
    // The output may be the folder's own buffer, so the folder must not be overwritten before it
    // has been read.
    Path same("a/b");
    EXPECT_TRUE(FilePathUtil::JoinPath(same.buffer, same.buffer, "c"));
    EXPECT_EQ(same.str(), "a\\b\\c");

    // Unlike JoinPath, this cleans only the folder and appends the name as it stands. It returns
    // the output buffer, or null on failure.
    Path combined;
    EXPECT_EQ(FilePathUtil::CombinePath(combined.buffer, "a/b", "c//d"), combined.buffer);
    EXPECT_EQ(combined.str(), "a\\b\\c//d");

    // 200 + 1 + 60 is 261 characters, one more than fits.
    const std::string folder(200, 'f'), name(60, 'n');
    Path out("untouched");
    EXPECT_FALSE(FilePathUtil::JoinPath(out.buffer, folder.c_str(), name.c_str()));
    EXPECT_EQ(FilePathUtil::CombinePath(out.buffer, folder.c_str(), name.c_str()), nullptr);
    EXPECT_EQ(out.str(), "untouched");
    EXPECT_TRUE(
        FilePathUtil::JoinPath(out.buffer, folder.c_str(), name.substr(0, 59).c_str())); // exactly 260
    EXPECT_EQ(out.str().size(), 260u);
}

TEST(FilePathUtil, ReadingParts)
{
    // A single letter before the colon is taken for a drive, not an alias, yet GetAlias below
    // still returns it.
    EXPECT_FALSE(FilePathUtil::HasAlias("c:\\x"));
    EXPECT_TRUE(FilePathUtil::HasAlias("ab:x"));
    EXPECT_FALSE(FilePathUtil::HasAlias("x"));
    Path alias;
    EXPECT_TRUE(FilePathUtil::GetAlias("c:\\x", alias.buffer));
    EXPECT_EQ(alias.str(), "c");
    // A failed read empties the output, so the "c" from the call before does not linger.
    EXPECT_FALSE(FilePathUtil::GetAlias("nocolon", alias.buffer));
    EXPECT_EQ(alias.str(), "");

    const char* name = "name";
    // Without a dot the very pointer passed in comes back, not an empty string; a caller can tell
    // the two apart by comparing pointers.
    EXPECT_EQ(FilePathUtil::GetExtension(name), name);
    EXPECT_STREQ(FilePathUtil::GetExtension("x.tga"), "tga");
    EXPECT_STREQ(FilePathUtil::GetExtension("a.b\\c"), "b\\c"); // the last '.' of the whole path
    Path extension("junk");
    EXPECT_FALSE(FilePathUtil::CopyExtension("name", extension.buffer));
    EXPECT_EQ(extension.str(), "");
    EXPECT_TRUE(FilePathUtil::CopyExtension("a.TGA", extension.buffer));
    EXPECT_EQ(extension.str(), "TGA");

    EXPECT_TRUE(FilePathUtil::HasExtension("a.TGA", ".tga"));
    EXPECT_TRUE(FilePathUtil::HasExtension("a.tga", "tga"));
    EXPECT_FALSE(FilePathUtil::HasExtension("a.tgax", "tga"));
    EXPECT_FALSE(FilePathUtil::HasExtension("tga", "tga")); // no '.', no extension

    EXPECT_STREQ(FilePathUtil::GetFileName("data:models\\tank.sgm"), "tank.sgm");
    EXPECT_STREQ(FilePathUtil::GetFileName("data:tank.sgm"), "tank.sgm");
    EXPECT_STREQ(FilePathUtil::GetFileName("a/b"), "b");
    EXPECT_STREQ(FilePathUtil::GetFileName("plain"), "plain");

    Path base("junk");
    // A bare file name is refused: a colon or a separator must stand before it. A missing
    // extension is no failure.
    EXPECT_FALSE(FilePathUtil::GetBaseName("tank.sgm", base.buffer));
    EXPECT_EQ(base.str(), "");
    EXPECT_TRUE(FilePathUtil::GetBaseName("data:tank.sgm", base.buffer));
    EXPECT_EQ(base.str(), "tank");
    EXPECT_TRUE(FilePathUtil::GetBaseName("a\\b.c.d", base.buffer));
    EXPECT_EQ(base.str(), "b.c");
    EXPECT_TRUE(FilePathUtil::GetBaseName("a\\noext", base.buffer));
    EXPECT_EQ(base.str(), "noext");

    Path folder("junk");
    EXPECT_TRUE(FilePathUtil::GetRelativeFolder("DATA:Models/Sub/Tank.sgm", folder.buffer));
    EXPECT_EQ(folder.str(), "Models\\Sub");
    // A file directly under the alias has an empty folder, which counts as success; only a missing
    // colon fails.
    EXPECT_TRUE(FilePathUtil::GetRelativeFolder("data:tank.sgm", folder.buffer));
    EXPECT_EQ(folder.str(), "");
    EXPECT_FALSE(FilePathUtil::GetRelativeFolder("nocolon", folder.buffer));

    EXPECT_TRUE(FilePathUtil::HasPathSeparator("a/b"));
    EXPECT_TRUE(FilePathUtil::HasPathSeparator("a\\b"));
    EXPECT_FALSE(FilePathUtil::HasPathSeparator("a:b"));
}

TEST(FilePathUtil, GetFolderCutsAfterTheLastSeparatorWithinTheGivenSize)
{
    Path out;
    // The result is the index of the last separator, not the length: "data:models\" has 12
    // characters and its separator is at 11. A size of 0 does not shorten the path.
    EXPECT_EQ(FilePathUtil::GetFolder("DATA:models/tank.sgm", out.buffer, 0), 11u);
    EXPECT_EQ(out.str(), "data:models\\");
    EXPECT_EQ(FilePathUtil::GetFolder("data:models\\tank.sgm", out.buffer, 8), 0u); // "data:mo"
    EXPECT_EQ(FilePathUtil::GetFolder("data:tank", out.buffer, 0), 0u);
    EXPECT_EQ(FilePathUtil::GetFolder("nocolon", out.buffer, 0), 0u);
    // A buffer exactly as long as the path has no room for its terminator.
    char exact[20];
    // The path has 20 characters, so only 19 fit beside the terminator; the separator at 11 is
    // still among them.
    EXPECT_EQ(FilePathUtil::GetFolder("data:models\\tank.sgm", exact, sizeof exact), 11u);
    EXPECT_STREQ(exact, "data:models\\");
}

TEST(FilePathUtil, SetExtensionReplacesAddsOrRemoves)
{
    // The last dot of the whole path is the one replaced, even inside a folder name: "a.b\c" with
    // "x" becomes "a.x".
    const std::tuple<const char*, const char*, const char*> cases[] = {{"a\\b.c", "", "a\\b"},
                                                                       {"a\\b.c", ".tga", "a\\b.tga"},
                                                                       {"a\\b", "tga", "a\\b.tga"},
                                                                       {"a.b\\c", "x", "a.x"},
                                                                       {"a\\b", "", "a\\b"}};
    for (auto [path, extension, result] : cases)
    {
        Path p(path);
        EXPECT_TRUE(FilePathUtil::SetExtension(p.buffer, extension));
        EXPECT_EQ(p.str(), result);
    }
    Path removed("x.y");
    EXPECT_TRUE(FilePathUtil::SetExtension(removed.buffer, nullptr));
    EXPECT_EQ(removed.str(), "x");

    // 257 + 1 for the dot + 2 is 260, refused here although JoinPath accepts that length; 256 + 3
    // is 259 and fits.
    Path longName(std::string(257, 'n'));
    EXPECT_FALSE(FilePathUtil::SetExtension(longName.buffer, "ab")); // would reach 260
    EXPECT_EQ(longName.str(), std::string(257, 'n'));
    Path fits(std::string(256, 'n'));
    EXPECT_TRUE(FilePathUtil::SetExtension(fits.buffer, "ab"));
    EXPECT_EQ(fits.str().size(), 259u);
    const std::string dotted = std::string(250, 'd') + ".a";
    Path replaced(dotted);
    // 250 + 1 + 20 is 271 characters. The length has to be checked before the old extension is
    // cut, or ".a" would be lost.
    EXPECT_FALSE(FilePathUtil::SetExtension(replaced.buffer, std::string(20, 'e').c_str()));
    EXPECT_EQ(replaced.str(), dotted);
}

TEST(FilePathUtil, SetFileNameReplacesTheLastPart)
{
    Path p("data:models/old.sgm");
    EXPECT_TRUE(FilePathUtil::SetFileName(p.buffer, "new.sgm"));
    EXPECT_EQ(p.str(), "data:models\\new.sgm");
    // With no separator the name starts right after the colon, so the alias survives.
    Path q("data:old.sgm");
    EXPECT_TRUE(FilePathUtil::SetFileName(q.buffer, "new.sgm"));
    EXPECT_EQ(q.str(), "data:new.sgm");

    test::AssertCapture asserts;
    // A separator in the new name is the caller's mistake and raises an assertion, besides the
    // refusal.
    EXPECT_FALSE(FilePathUtil::SetFileName(q.buffer, "sub\\new.sgm"));
    EXPECT_EQ(asserts.Count(), 1u);
    const std::string folder = "data:" + std::string(240, 'f') + "\\";
    Path tooLong(folder + "a.sgm");
    // 5 + 240 + 1 + 20 is 266 characters, too long, so the old name stays.
    EXPECT_FALSE(FilePathUtil::SetFileName(tooLong.buffer, std::string(20, 'n').c_str()));
    EXPECT_EQ(tooLong.str(), folder + "a.sgm");
}

TEST(FilePathUtil, SetAliasReplacesOrPrefixes)
{
    // The new alias may end in a colon and is lowered. A path without an alias gets one put in
    // front, and its slashes are cleaned as well.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"data:models\\tank.sgm", "tool", "tool:models\\tank.sgm"},
        {"data:models\\tank.sgm", "TOOL:", "tool:models\\tank.sgm"},
        {"models/tank.sgm", "Data", "data:models\\tank.sgm"},
    };
    for (auto [path, alias, result] : cases)
    {
        Path p(path);
        EXPECT_TRUE(FilePathUtil::SetAlias(p.buffer, alias));
        EXPECT_EQ(p.str(), result);
    }
    test::AssertCapture asserts;
    Path p("data:x");
    // An empty alias, or one with a colon inside it, raises one assertion each.
    EXPECT_FALSE(FilePathUtil::SetAlias(p.buffer, ""));
    EXPECT_FALSE(FilePathUtil::SetAlias(p.buffer, "a:b"));
    EXPECT_EQ(asserts.Count(), 2u);
    const std::string longPath(258, 'p');
    Path noRoom(longPath);
    // "data:" would bring the 258 characters to 263.
    EXPECT_FALSE(FilePathUtil::SetAlias(noRoom.buffer, "data"));
    EXPECT_EQ(noRoom.str(), longPath);
}

TEST(FilePathUtil, ReplaceCutsWhatActuallyMatched)
{
    // The search ignores case, but the replacement goes in as written and the rest of the path
    // keeps its case.
    Path p("DATA:Models\\Old\\Tank.sgm");
    EXPECT_TRUE(FilePathUtil::Replace(p.buffer, "old\\", "new\\"));
    EXPECT_EQ(p.str(), "data:Models\\new\\Tank.sgm");

    Path doubled("data:models\\old\\tank.sgm");
    // Cutting the five characters of "OLD//" instead would also take the "t" of "tank".
    EXPECT_TRUE(FilePathUtil::Replace(doubled.buffer, "OLD//", "")); // matched as "old\", four characters
    EXPECT_EQ(doubled.str(), "data:models\\tank.sgm");

    Path missing("data:models\\tank.sgm");
    EXPECT_FALSE(FilePathUtil::Replace(missing.buffer, "absent", "x"));
    EXPECT_EQ(missing.str(), "data:models\\tank.sgm");
    // 20 - 4 + 250 is 266 characters, so a match that is found can still be refused, with the path
    // left alone.
    EXPECT_FALSE(FilePathUtil::Replace(missing.buffer, "tank", std::string(250, 'r').c_str()));
    EXPECT_EQ(missing.str(), "data:models\\tank.sgm");
}

TEST(FilePathUtil, RemoveDropsTheMatchAndTheAlias)
{
    Path p("data:models\\old\\tank.sgm");
    EXPECT_TRUE(FilePathUtil::Remove(p.buffer, "old\\"));
    EXPECT_EQ(p.str(), "models\\tank.sgm");
    // The text to remove is there, but a path without an alias is refused.
    Path noAlias("models\\old\\tank.sgm");
    EXPECT_FALSE(FilePathUtil::Remove(noAlias.buffer, "old\\"));
}
