/*
 * Exercises opening, searching, writing and deleting files by names of the form alias:path, where
 * an alias leads to a list of sources asked by priority. The tests register in-memory sources
 * under an alias, act through static FilePath calls, then check both the result and what the
 * sources hold. Those calls share one registry that outlives a test, so the tests use alias names
 * of their own and remove their sources at the end. A registered source belongs to the registry,
 * and pointers to it are good only until RemoveAlias. Helper captures count assertions and collect
 * debug output, so refusals can be checked too.
 */
#include "filesystem/FilePath.h"
#include "filesystem/FilePathUtil.h"
#include "MemorySource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using test::MemorySource;

namespace
{

// Reads the whole stream in one call, into a string sized beforehand. The result of Read is not
// looked at, but a short read would leave zero bytes at the end and fail the caller's comparison.
std::string ReadAll(ByteStreamPtr& stream)
{
    std::string text(stream->GetSize(), '\0');
    stream->Read(text.data(), u32(text.size()));
    return text;
}

// Returns a new source holding a single file. The caller owns it until AddAlias accepts it; the
// raw pointer is kept by tests that look into the source afterwards.
MemorySource* SourceWith(const char* root, const std::string& name, const std::string& content,
                         u32 access = ByteStream::Mode_Both)
{
    MemorySource* source = new MemorySource(root, access);
    source->Put(name, content);
    return source;
}

// Keeps each reported open as one string joined with '|', so a single comparison checks the path,
// the alias, the source id and the number and order of calls.
class RecordingObserver : public FilePath::OpenObserver
{
public:
    void OnOpen(const char* relativePath, const char* alias, const char* sourceIdText) override
    {
        calls.push_back(std::string(relativePath) + "|" + alias + "|" + sourceIdText);
    }
    std::vector<std::string> calls;
};
} // namespace

TEST(FilePath, NamesReachTheSameAliasWhateverTheirCaseAndSlashes)
{
    MemorySource* source = SourceWith("/mem/same/", "models\\a.sgm", "tank");
    ASSERT_TRUE(FilePath::AddAlias("fpSame", "base", 0, source));
    // Besides letter case, the names vary in slashes: the second uses a forward one, the third has
    // a leading backslash to drop and a double slash to collapse.
    for (const char* name : {"fpsame:models\\a.sgm", "FPSAME:models/a.sgm", "FpSame:\\models//a.sgm"})
    {
        ByteStreamPtr stream = FilePath::OpenStream(name, ByteStream::Mode_Read);
        ASSERT_TRUE(stream) << name;
        EXPECT_EQ(ReadAll(stream), "tank");
        EXPECT_STREQ(stream->GetName(), name); // the name as given
    }
    // All three opens must reach the source under the same cleaned path, which shows that the
    // cleaning happens before a source is asked. This has to be read before RemoveAlias, which
    // destroys the source.
    EXPECT_EQ(source->Opened(), std::vector<std::string>(3, "models\\a.sgm"));
    EXPECT_TRUE(FilePath::RemoveAlias("FPSAME", "BASE"));
}

TEST(FilePath, NameWithoutARegisteredAliasOpensNothing)
{
    test::DebugOutputCapture warnings;
    ASSERT_TRUE(FilePath::AddAlias("fpmiss", "base", 0, SourceWith("/mem/miss/", "a.sgm", "x")));
    // Three ways to lack an alias: no colon at all, a drive letter, which is looked up like an
    // alias and not found, and an unknown alias. The warning quotes the whole name as given.
    for (const char* name : {"a.sgm", "c:\\a.sgm", "nothere:a.sgm"})
    {
        EXPECT_FALSE(FilePath::OpenStream(name, ByteStream::Mode_Read)) << name;
        EXPECT_TRUE(
            warnings.Contains(std::string("FILESYSTEM -- filepath failure, missing alias '") + name + "'"));
    }
    EXPECT_FALSE(FilePath::OpenStream("", ByteStream::Mode_Read));
    EXPECT_FALSE(FilePath::OpenStream("fpmiss:b.sgm", ByteStream::Mode_Read)); // no source has it
    EXPECT_TRUE(FilePath::RemoveAlias("fpmiss", "base"));
}

TEST(FilePath, SourcesAreAskedByPriorityNewestFirst)
{
    // All three sources hold the same file name with different content, so the text read back
    // tells which source answered.
    MemorySource* first = SourceWith("/mem/p1/", "f.txt", "first five");
    MemorySource* second = SourceWith("/mem/p2/", "f.txt", "second five");
    MemorySource* seven = SourceWith("/mem/p3/", "f.txt", "seven");
    ASSERT_TRUE(FilePath::AddAlias("fpprio", "first", 5, first));
    ASSERT_TRUE(FilePath::AddAlias("fpprio", "second", 5, second));
    ByteStreamPtr s = FilePath::OpenStream("fpprio:f.txt", ByteStream::Mode_Read);
    EXPECT_EQ(ReadAll(s), "second five");
    ASSERT_TRUE(FilePath::AddAlias("fpprio", "seven", 7, seven));
    s = FilePath::OpenStream("fpprio:f.txt", ByteStream::Mode_Read);
    EXPECT_EQ(ReadAll(s), "seven");

    // The sources are peeled off from the top: with the highest gone, the same lookup finds the
    // next. The ids are therefore collected as 7, then the newer 5, then the older 5, the reverse
    // of registration.
    FilePath::SourceID sevenId = FilePath::FindSource("fpprio:f.txt", ByteStream::Mode_Read);
    EXPECT_TRUE(FilePath::RemoveAlias("fpprio", "seven"));
    FilePath::SourceID secondId = FilePath::FindSource("fpprio:f.txt", ByteStream::Mode_Read);
    EXPECT_TRUE(FilePath::RemoveAlias("fpprio", "second"));
    FilePath::SourceID firstId = FilePath::FindSource("fpprio:f.txt", ByteStream::Mode_Read);
    s = FilePath::OpenStream("fpprio:f.txt", ByteStream::Mode_Read);
    EXPECT_EQ(ReadAll(s), "first five");
    // Ids come from one counter in order of registration.
    EXPECT_TRUE(firstId < secondId && secondId < sevenId);
    EXPECT_TRUE(FilePath::RemoveAlias("fpprio", "first"));
    // The alias still exists here but has no sources left, which gives the invalid id.
    EXPECT_EQ(FilePath::FindSource("fpprio:f.txt", ByteStream::Mode_Read), FilePath::SourceID::InvalidID);
}

namespace
{
// The sources of an alias in the order they are asked: each holds one file named after its id.
std::vector<std::string> AskedOrder(const std::string& alias)
{
    // A search lists its finds in the order the sources are asked, so with one distinct file per
    // source the list of names is the list of sources.
    FilePath::FileSet set = FilePath::FindFiles((alias + ":*.txt").c_str(), false, FilePath::SEARCH_Files);
    std::vector<std::string> ids;
    for (u32 i = 0; i < set.GetCount(); ++i)
    {
        const std::string name = set.GetFileName(i);
        // Cuts the id out of "alias:id.txt". The 5 covers the colon and ".txt": for
        // "fporder0:a.txt", 14 characters with an alias of 8, one character is taken from position
        // 9, giving "a".
        ids.push_back(name.substr(alias.size() + 1, name.size() - alias.size() - 5));
    }
    return ids;
}

// Registers a source whose only file is named after its id, as AskedOrder expects. Returns false
// if the id is refused.
bool AddNamed(const std::string& alias, const std::string& id, s32 priority)
{
    MemorySource* source = SourceWith(("/mem/" + id + "/").c_str(), id + ".txt", id);
    if (FilePath::AddAlias(alias.c_str(), id.c_str(), priority, source))
        return true;
    // AddAlias takes ownership only when it succeeds, so a refused source must be freed here.
    delete source;
    return false;
}
} // namespace

// Sources are asked by descending priority, the newest first among equals, whatever order they
// come and go in; an id taken in another letter case is refused, and one removed may come again.
TEST(FilePath, SourcesKeepTheirOrderHoweverTheyComeAndGo)
{
    // In the second case, d and b share priority 3 and d is newer, c follows with 2, then e before
    // a with 1: d b c e a. An id that is removed and added again counts as new and takes the
    // spelling of its last registration, as B does in the third case.
    const struct
    {
        const char* steps; // "+id priority" adds, "-id" removes
        std::vector<std::string> asked;
        size_t refused; // adds refused as taken ids
    } cases[] = {
        {"+a5 +b5 +c5", {"c", "b", "a"}, 0},
        {"+a1 +b3 +c2 +d3 +e1", {"d", "b", "c", "e", "a"}, 0},
        {"+a5 +b5 +c5 -b +B5", {"B", "c", "a"}, 0},
        {"+a5 +b5 +c5 -C -A +a5", {"a", "b"}, 0},
        {"+a5 +A7 +a5", {"a"}, 2},
        {"+a0 +b200 +c0 -a +d0 +a0", {"b", "a", "d", "c"}, 0},
        {"+Id5 +iD5 -ID +id1", {"id"}, 1},
    };
    int k = 0;
    for (const auto& c : cases)
    {
        // An alias stays registered after its last source is removed, so each case gets a fresh
        // one.
        const std::string alias = "fporder" + std::to_string(k++);
        test::AssertCapture asserts;
        size_t refused = 0;
        std::vector<std::string> held;
        const std::string steps = c.steps;
        for (size_t at = 0; at < steps.size();)
        {
            // After the last step, find returns npos and min turns that into the length of the
            // text; the next start then lies past the end and the loop stops.
            const size_t end = std::min(steps.find(' ', at), steps.size());
            const std::string step = steps.substr(at, end - at);
            at = end + 1;
            // The first digit separates id from priority, so ids in the steps cannot contain
            // digits. "+b200" gives "b" and 200; "-b" has no digit, and everything after the sign
            // is the id.
            const size_t digits = step.find_first_of("0123456789");
            const std::string id =
                step.substr(1, digits == std::string::npos ? std::string::npos : digits - 1);
            if (step[0] == '-')
                EXPECT_TRUE(FilePath::RemoveAlias(alias.c_str(), id.c_str())) << c.steps << ": " << step;
            else if (!AddNamed(alias, id, std::stoi(step.substr(digits))))
                ++refused;
        }
        EXPECT_EQ(AskedOrder(alias), c.asked) << c.steps;
        EXPECT_EQ(refused, c.refused) << c.steps;
        // A refused id must raise exactly one assertion, and the accepted adds and removals none.
        EXPECT_EQ(asserts.Count(), c.refused) << c.steps;
        // The loop runs over a list taken once before the first removal, so removing sources does
        // not disturb it.
        for (const std::string& id : AskedOrder(alias))
            EXPECT_TRUE(FilePath::RemoveAlias(alias.c_str(), id.c_str())) << c.steps;
        EXPECT_TRUE(AskedOrder(alias).empty()) << c.steps;
    }

    // Many sources of few priorities, every third removed and added again: asked as a list kept in
    // order by inserting each before the first of no higher priority would ask them.
    const std::string alias = "fpordermany";
    // The model to compare against: ids with their priorities, held in the order in which they
    // should be asked.
    std::vector<std::pair<std::string, s32>> expected;
    // Adds to the registry and the model together, to keep the two in step. A failed ASSERT here
    // leaves only the lambda, not the whole test.
    const auto add = [&](const std::string& id, s32 priority)
    {
        ASSERT_TRUE(AddNamed(alias, id, priority)) << id;
        // Stopping at the first entry of equal or lower priority puts the new one ahead of its
        // equals: adding 3 to 5 3 3 1 inserts it right after the 5.
        const auto at = std::find_if(expected.begin(), expected.end(),
                                     [&](const auto& e) { return e.second <= priority; });
        expected.insert(at, {id, priority});
    };
    // Every fourth source gets 600 - i, from 597 at i = 3 down to 1 at i = 599, while the others
    // share 0, 1 and 2. That mixes long runs of equals with inserts at many places.
    for (int i = 0; i < 600; ++i)
        add("s" + std::to_string(i), s32(i % 4 == 3 ? 600 - i : i % 3));
    // Removes 200 sources, naming them with a capital S to cover matching without regard to case.
    // The 100 with an even number return at a new priority of 0 to 4, so 500 remain.
    for (int i = 0; i < 600; i += 3)
    {
        const std::string id = "s" + std::to_string(i);
        ASSERT_TRUE(FilePath::RemoveAlias(alias.c_str(), ("S" + std::to_string(i)).c_str()));
        expected.erase(
            std::find_if(expected.begin(), expected.end(), [&](const auto& e) { return e.first == id; }));
        if (i % 2 == 0)
            add(id, s32(i % 5));
    }
    std::vector<std::string> ids;
    for (const auto& e : expected)
        ids.push_back(e.first);
    EXPECT_EQ(AskedOrder(alias), ids);
    for (const std::string& id : ids)
        EXPECT_TRUE(FilePath::RemoveAlias(alias.c_str(), id.c_str()));
}

TEST(FilePath, IdTextIsUniquePerAliasWithoutRegardToCase)
{
    test::AssertCapture asserts;
    bool destroyed = false;
    ASSERT_TRUE(FilePath::AddAlias("fpdup", "base", 0, new MemorySource("/mem/dup/")));
    // The source sets the flag when it is destroyed, which lets the test see who still owns it.
    MemorySource* again = new MemorySource("/mem/dup2/", ByteStream::Mode_Both, &destroyed);
    EXPECT_FALSE(FilePath::AddAlias("fpdup", "Base", 1, again));
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_FALSE(destroyed); // the caller keeps a refused source
    delete again;
    // The same id text is free under a different alias, since ids need to be unique only within
    // one.
    EXPECT_TRUE(FilePath::AddAlias("fpDUP2", "Base", 1, new MemorySource("/mem/dup3/")));
    EXPECT_TRUE(FilePath::RemoveAlias("fpdup", "BASE"));
    EXPECT_TRUE(FilePath::RemoveAlias("fpdup2", "base"));
}

TEST(FilePath, MalformedRegistrationIsRefused)
{
    test::AssertCapture asserts;
    // A source on the stack works here only because every registration below is refused and
    // ownership stays with the caller.
    MemorySource source("/mem/bad/");
    // A single letter before the colon is refused as an alias, and so is a name that itself
    // contains a colon.
    EXPECT_FALSE(FilePath::AddAlias("c", "base", 0, &source));
    EXPECT_FALSE(FilePath::AddAlias("a:b", "base", 0, &source));
    EXPECT_FALSE(FilePath::AddAlias("fpbad", "", 0, &source));
    EXPECT_FALSE(FilePath::AddAlias("fpbad", "base", -1, &source));
    EXPECT_FALSE(FilePath::AddAlias(nullptr, "base", 0, &source));
    EXPECT_EQ(asserts.Count(), 5u);
    EXPECT_FALSE(FilePath::AddAlias("fpbad", "base", 0, nullptr)); // refused silently
    EXPECT_EQ(asserts.Count(), 5u);
}

TEST(FilePath, RemovingASourceReleasesIt)
{
    test::DebugOutputCapture warnings;
    bool destroyed = false;
    ASSERT_TRUE(FilePath::AddAlias("fprem", "base", 0,
                                   new MemorySource("/mem/rem/", ByteStream::Mode_Both, &destroyed)));
    // An unknown id under an existing alias fails and leaves the other source alone. Removing the
    // right one destroys it before the call returns, and a second removal fails.
    EXPECT_FALSE(FilePath::RemoveAlias("fprem", "other"));
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(FilePath::RemoveAlias("fprem", "base"));
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(FilePath::RemoveAlias("fprem", "base"));
    EXPECT_FALSE(FilePath::RemoveAlias("fpnever", "base"));
    EXPECT_TRUE(warnings.Contains("FILESYSTEM -- filepath failed to remove alias, missing alias 'fpnever'"));
    EXPECT_TRUE(FilePath::IsAliasPath("fprem:x")); // the alias stays, without sources
}

TEST(FilePath, OpenReportsAndHonoursTheServingSource)
{
    test::AssertCapture asserts;
    ASSERT_TRUE(FilePath::AddAlias("fpsrc", "low", 1, SourceWith("/mem/low/", "f.txt", "low")));
    ASSERT_TRUE(FilePath::AddAlias("fpsrc", "high", 2, SourceWith("/mem/high/", "g.txt", "high")));
    // A default-made id is invalid, which OpenStreamGetSource requires on entry. It then receives
    // the id of the source that served the open, here "low", as "high" has no f.txt.
    FilePath::SourceID id;
    ByteStreamPtr s = FilePath::OpenStreamGetSource("fpsrc:f.txt", ByteStream::Mode_Read, id);
    ASSERT_TRUE(s);
    EXPECT_TRUE(id.IsValid());
    EXPECT_TRUE(FilePath::OpenStreamFromSource("fpsrc:f.txt", ByteStream::Mode_Read, id));
    // An open tied to one source does not fall back to the others, even though the alias as a
    // whole could serve g.txt.
    EXPECT_FALSE(FilePath::OpenStreamFromSource("fpsrc:g.txt", ByteStream::Mode_Read, id)); // only in "high"
    FilePath::SourceID highId = FilePath::FindSource("fpsrc:g.txt", ByteStream::Mode_Read);
    EXPECT_NE(highId, id);
    EXPECT_TRUE(FilePath::OpenStreamFromSource("fpsrc:g.txt", ByteStream::Mode_Read, highId));
    EXPECT_EQ(asserts.Count(), 0u);

    EXPECT_FALSE(
        FilePath::OpenStreamGetSource("fpsrc:f.txt", ByteStream::Mode_Read, id)); // must start invalid
    EXPECT_FALSE(FilePath::OpenStreamFromSource("fpsrc:f.txt", ByteStream::Mode_Read, FilePath::SourceID()));
    EXPECT_FALSE(FilePath::OpenStream("fpsrc:f.txt", ByteStream::Mode_None));
    // One assertion each for the id that was already filled, the invalid id and the open without a
    // mode.
    EXPECT_EQ(asserts.Count(), 3u);
    FilePath::RemoveAlias("fpsrc", "low");
    FilePath::RemoveAlias("fpsrc", "high");
}

TEST(FilePath, WritingGoesToTheFirstSourceThatAcceptsIt)
{
    // The read-only source has the higher priority, so it is asked first and must decline before
    // the write reaches the other one.
    MemorySource* readOnly = new MemorySource("/mem/ro/", ByteStream::Mode_Read);
    MemorySource* writable = new MemorySource("/mem/rw/");
    ASSERT_TRUE(FilePath::AddAlias("fpwrite", "ro", 9, readOnly));
    ASSERT_TRUE(FilePath::AddAlias("fpwrite", "rw", 1, writable));
    {
        // The inner block drops the stream before the source's content is examined.
        ByteStreamPtr s = FilePath::OpenStream("fpwrite:out\\new.txt", ByteStream::Mode_Write);
        ASSERT_TRUE(s);
        s->Write("saved", 5);
    }
    EXPECT_EQ(writable->Get("out\\new.txt"), "saved");
    EXPECT_FALSE(readOnly->Has("out\\new.txt"));
    // The result is 1 for a file, 2 for a folder and 0 for nothing found. "out" counts as a folder
    // merely because a file name runs through it.
    EXPECT_EQ(FilePath::GetPathType("fpwrite:out\\new.txt"), 1u);
    EXPECT_EQ(FilePath::GetPathType("fpwrite:out"), 2u);
    EXPECT_EQ(FilePath::GetPathType("fpwrite:none"), 0u);
    EXPECT_EQ(FilePath::GetPathType(""), 0u);
    FilePath::RemoveAlias("fpwrite", "ro");
    FilePath::RemoveAlias("fpwrite", "rw");
}

TEST(FilePath, DeleteAsksTheFirstSourceThatHasTheName)
{
    test::AssertCapture asserts;
    MemorySource* readOnly = SourceWith("/mem/dro/", "locked.txt", "x", ByteStream::Mode_Read);
    MemorySource* writable = SourceWith("/mem/drw/", "free.txt", "y");
    // Both sources now hold locked.txt, so the outcome shows whether the search for a holder goes
    // on after a refusal.
    writable->Put("locked.txt", "z");
    ASSERT_TRUE(FilePath::AddAlias("fpdel", "ro", 2, readOnly));
    ASSERT_TRUE(FilePath::AddAlias("fpdel", "rw", 1, writable));
    // Deleting a name that no source has counts as success, whereas an unknown alias or an empty
    // name is a failure, and only the empty name asserts.
    EXPECT_TRUE(FilePath::DeleteFile("fpdel:nobody.txt")); // no source has it
    EXPECT_TRUE(FilePath::DeleteFile("fpdel:free.txt"));
    EXPECT_FALSE(writable->Has("free.txt"));
    EXPECT_FALSE(FilePath::DeleteFile("fpdel:locked.txt")); // the read-only source answers
    EXPECT_TRUE(writable->Has("locked.txt"));
    EXPECT_FALSE(FilePath::DeleteFile("fpnodel:x.txt"));
    EXPECT_EQ(asserts.Count(), 0u);
    EXPECT_FALSE(FilePath::DeleteFile(""));
    EXPECT_EQ(asserts.Count(), 1u);
    FilePath::RemoveAlias("fpdel", "ro");
    FilePath::RemoveAlias("fpdel", "rw");
}

TEST(FilePath, FindFileResolvesThroughTheFirstAcceptingSource)
{
    ASSERT_TRUE(FilePath::AddAlias("fpfind", "a", 2, SourceWith("/mem/fa/", "one.tga", "1")));
    ASSERT_TRUE(FilePath::AddAlias("fpfind", "b", 1, SourceWith("/mem/fb/", "sub\\two.tga", "2")));
    // FindFile rewrites the buffer in place with the root of the accepting source plus the path,
    // so the buffer needs room for a full path. On failure the text is left as it was.
    char name[MAXPATH + 1] = "FPFIND:sub/two.tga";
    EXPECT_TRUE(FilePath::FindFile(name, ByteStream::Mode_Read));
    EXPECT_STREQ(name, "/mem/fb/sub/two.tga");
    char missing[MAXPATH + 1] = "fpfind:three.tga";
    EXPECT_FALSE(FilePath::FindFile(missing, ByteStream::Mode_Read));
    EXPECT_STREQ(missing, "fpfind:three.tga");
    char writeName[MAXPATH + 1] = "fpfind:new.tga"; // writing needs no existing file
    EXPECT_TRUE(FilePath::FindFile(writeName, ByteStream::Mode_Write));
    EXPECT_STREQ(writeName, "/mem/fa/new.tga");
    FilePath::RemoveAlias("fpfind", "a");
    FilePath::RemoveAlias("fpfind", "b");
}

TEST(FilePath, ConvertToAliasPathOffersThePathToEverySource)
{
    // Two aliases share one root, with fpconvb registered before fpconva, so picking the earliest
    // registered would give the wrong answer below.
    ASSERT_TRUE(FilePath::AddAlias("fpconvb", "base", 0, new MemorySource("/mem/conv/")));
    ASSERT_TRUE(FilePath::AddAlias("fpconva", "base", 0, new MemorySource("/mem/conv/")));
    ASSERT_TRUE(FilePath::AddAlias("fpconvc", "base", 0, new MemorySource("/mem/other/")));

    // A name that already starts with a registered alias succeeds unchanged, keeping its case and
    // slashes.
    char already[MAXPATH + 1] = "FPCONVC:Keep/As\\Is.TXT";
    EXPECT_TRUE(FilePath::ConvertToAliasPath(already));
    EXPECT_STREQ(already, "FPCONVC:Keep/As\\Is.TXT");

    char shared[MAXPATH + 1] = "/MEM/Conv/Models/Tank.SGM";
    EXPECT_TRUE(FilePath::ConvertToAliasPath(shared));
    EXPECT_STREQ(shared, "fpconva:models\\tank.sgm"); // alphabetical first, lower-cased

    char other[MAXPATH + 1] = "/mem/other/x.txt";
    EXPECT_TRUE(FilePath::ConvertToAliasPath(other));
    EXPECT_STREQ(other, "fpconvc:x.txt");

    char nowhere[MAXPATH + 1] = "/elsewhere/x.txt";
    EXPECT_FALSE(FilePath::ConvertToAliasPath(nowhere));
    EXPECT_STREQ(nowhere, "/elsewhere/x.txt");
    for (const char* alias : {"fpconva", "fpconvb", "fpconvc"})
        FilePath::RemoveAlias(alias, "base");
}

TEST(FilePath, IsAliasPathNeedsARegisteredAlias)
{
    ASSERT_TRUE(FilePath::AddAlias("fpis", "base", 0, new MemorySource("/mem/is/")));
    EXPECT_TRUE(FilePath::IsAliasPath("FPIS:anything"));
    EXPECT_FALSE(FilePath::IsAliasPath("fpisnt:anything"));
    EXPECT_FALSE(FilePath::IsAliasPath(":anything"));
    EXPECT_FALSE(FilePath::IsAliasPath("no colon"));
    FilePath::RemoveAlias("fpis", "base");
}

TEST(FilePath, RecursiveSearchListsEachNameOnceInSourceOrder)
{
    MemorySource* high = new MemorySource("/mem/sh/");
    high->Put("textures\\wall.tga", "");
    high->Put("textures\\Sub\\Rock.TGA", "");
    high->Put("textures\\notes.txt", "");
    MemorySource* low = new MemorySource("/mem/sl/");
    low->Put("textures\\WALL.tga", ""); // the same file in another letter case
    low->Put("textures\\floor.tga", "");
    low->Put("textures\\deep\\er\\x.tga", "");
    ASSERT_TRUE(FilePath::AddAlias("fpsearch", "high", 2, high));
    ASSERT_TRUE(FilePath::AddAlias("fpsearch", "low", 1, low));

    // The folder part of the pattern is matched in any case and with either slash, and "*.tga"
    // applies in every subfolder. A folder's own files come before those of its subfolders.
    // WALL.tga from the lower source is dropped as a repeat, so the spelling from the higher
    // source stays.
    FilePath::FileSet all = FilePath::FindFiles("FPSEARCH:textures/*.tga", true, FilePath::SEARCH_Files);
    std::vector<std::string> names;
    for (u32 i = 0; i < all.GetCount(); ++i)
        names.push_back(all.GetFileName(i));
    const std::vector<std::string> expected = {
        "fpsearch:textures\\wall.tga", "fpsearch:textures\\Sub\\Rock.TGA", "fpsearch:textures\\floor.tga",
        "fpsearch:textures\\deep\\er\\x.tga"};
    EXPECT_EQ(names, expected);

    FilePath::FileSet flat = FilePath::FindFiles("fpsearch:textures\\*.tga", false, FilePath::SEARCH_Files);
    // Without recursion only wall.tga and floor.tga remain.
    EXPECT_EQ(flat.GetCount(), 2u);
    // Folders come from the names of the files stored below them, a parent before its child.
    FilePath::FileSet folders = FilePath::FindFiles("fpsearch:textures\\*", true, FilePath::SEARCH_Folders);
    names.clear();
    for (u32 i = 0; i < folders.GetCount(); ++i)
        names.push_back(folders.GetFileName(i));
    EXPECT_EQ(names, (std::vector<std::string>{"fpsearch:textures\\Sub", "fpsearch:textures\\deep",
                                               "fpsearch:textures\\deep\\er"}));
    FilePath::FileSet both = FilePath::FindFiles("fpsearch:textures\\*", false, FilePath::SEARCH_Both);
    EXPECT_EQ(both.GetCount(), 5u); // Sub, notes.txt, wall.tga, deep, floor.tga

    test::DebugOutputCapture warnings;
    EXPECT_EQ(FilePath::FindFiles("fpnosearch:*.tga", true, FilePath::SEARCH_Files).GetCount(), 0u);
    EXPECT_TRUE(warnings.Contains("missing alias 'fpnosearch:*.tga'"));
    FilePath::RemoveAlias("fpsearch", "high");
    FilePath::RemoveAlias("fpsearch", "low");
}

TEST(FilePathFileSet, NamesAreNormalisedAndKeptOnce)
{
    // The prefix is joined to each added name, and its alias part is lower-cased.
    FilePath::FileSet set("DATA:models\\");
    set.AddFile("tank.sgm");
    set.AddFile("TANK.SGM");
    // The ".." cancels "old", which leaves a third spelling of tank.sgm, so this adds nothing.
    // With b.sgm and the a.sgm added through the copy, the count is 3.
    set.AddFile("old\\..\\Tank.sgm");
    set.AddFile("sub//b.sgm");
    FilePath::FileSet copy = set;
    copy.AddFile("a.sgm");
    ASSERT_EQ(set.GetCount(), 3u); // the copy shares the list
    EXPECT_STREQ(set.GetFileName(0), "data:models\\tank.sgm");
    EXPECT_STREQ(set.GetFileName(1), "data:models\\sub\\b.sgm");
    set.Sort([](const char* a, const char* b) { return strcmp(a, b) < 0; });
    EXPECT_STREQ(copy.GetFileName(0), "data:models\\a.sgm");
    EXPECT_STREQ(copy.GetFileName(2), "data:models\\tank.sgm");

    test::AssertCapture asserts;
    // An index past the end gives an empty string and an assertion. Adding an empty name also
    // asserts and leaves the list alone.
    EXPECT_STREQ(set.GetFileName(3), "");
    set.AddFile("");
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_EQ(set.GetCount(), 3u);
}

// A name too long to be a path of ours is data from outside (a scene, a command line, a listing):
// refused or left out, never an assertion, which would end the process.
TEST(FilePath, ANameLongerThanAPathIsRefusedWithoutAnAssertion)
{
    test::AssertCapture asserts;
    // The shortest length is one character more than a buffer of MAXPATH + 1 can hold beside its
    // terminator.
    for (const size_t length : {size_t(MAXPATH) + 1, size_t(MAXPATH) + 2, size_t(MAXPATH) * 2})
    {
        // The 9 stands for "data:" and ".sgm", 5 and 4 characters, so the whole name is exactly
        // length characters long.
        const std::string name = "data:" + std::string(length - 9, 'a') + ".sgm";
        char alias[MAXPATH + 1], path[MAXPATH + 1];
        EXPECT_FALSE(FilePath::ParseName(name.c_str(), alias, path)) << length;
        std::string bare(length, 'b');
        EXPECT_FALSE(FilePath::ConvertToAliasPath(bare.data())) << length;
        FilePath::FileSet set("data:models\\");
        set.AddFile(name.c_str());
        // With the 12 characters of "data:models\\" in front, this comes to MAXPATH + 7.
        set.AddFile(std::string(MAXPATH - 5, 'c').c_str()); // fits alone, not after the prefix
        EXPECT_EQ(set.GetCount(), 0u) << length;
        char replaced[MAXPATH + 1] = "data:models\\a.sgm";
        EXPECT_FALSE(FilePathUtil::Replace(replaced, "a.sgm", std::string(length, 'r').c_str())) << length;
        EXPECT_STREQ(replaced, "data:models\\a.sgm") << length;
    }
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST(FilePath, ObserversHearOfEverySuccessfulOpen)
{
    test::AssertCapture asserts;
    RecordingObserver observer;
    ASSERT_TRUE(FilePath::AddAlias("fpobs", "Project", 0, SourceWith("/mem/obs/", "a\\b.txt", "x")));
    ASSERT_TRUE(FilePath::RegisterOpenObserver("watch", &observer));
    // Observer names are unique without regard to case, so the second registration is refused with
    // an assertion.
    EXPECT_FALSE(FilePath::RegisterOpenObserver("WATCH", &observer));
    EXPECT_EQ(asserts.Count(), 1u);
    FilePath::OpenStream("FPOBS:a/b.txt", ByteStream::Mode_Read);
    FilePath::OpenStream("fpobs:missing.txt", ByteStream::Mode_Read);
    // One entry for two opens, as the failed one is not reported. The observer gets the cleaned
    // path, the alias in lower case and the id as it was registered.
    EXPECT_EQ(observer.calls, std::vector<std::string>{"a\\b.txt|fpobs|Project"});
    // The observer is a local that was registered by pointer, so it has to be unregistered before
    // the test ends.
    EXPECT_TRUE(FilePath::UnregisterOpenObserver("Watch"));
    FilePath::OpenStream("fpobs:a\\b.txt", ByteStream::Mode_Read);
    EXPECT_EQ(observer.calls.size(), 1u);
    EXPECT_FALSE(FilePath::UnregisterOpenObserver("watch"));
    EXPECT_EQ(asserts.Count(), 2u);
    FilePath::RemoveAlias("fpobs", "project");
}

TEST(FilePath, ParseNameSplitsAndCleans)
{
    struct Case
    {
        const char* name;
        const char* alias;
        const char* path;
    };
    // Only the alias is lower-cased; the path keeps its case. A single leading backslash is
    // dropped, but a leading pair stays, as it marks a network share. A name without a colon still
    // succeeds, with an empty alias.
    const Case cases[] = {
        {"data:models\\a.sgm", "data", "models\\a.sgm"},
        {"DATA:models/a.sgm", "data", "models\\a.sgm"},
        {"Tool:\\Art//Sub\\X.Max", "tool", "Art\\Sub\\X.Max"},
        {"net:\\\\server\\share", "net", "\\\\server\\share"},
        {"nocolon\\a.txt", "", "nocolon\\a.txt"},
    };
    for (const Case& c : cases)
    {
        char alias[MAXPATH + 1], path[MAXPATH + 1];
        EXPECT_TRUE(FilePath::ParseName(c.name, alias, path));
        EXPECT_STREQ(alias, c.alias) << c.name;
        EXPECT_STREQ(path, c.path) << c.name;
    }
    char path[MAXPATH + 1] = "Data:Models\\Tank.SGM";
    FilePath::ToLowerForwardSlashes(path);
    EXPECT_STREQ(path, "data:models/tank.sgm");
}
