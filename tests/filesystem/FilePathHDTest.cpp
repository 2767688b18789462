/*
 * Checks file sources that stand over a disk folder, and the raw source that takes
 * operating-system paths, against real files. A drive folder maps the drive letters onto a
 * temporary folder, so a name such as c:\data\a.txt lands there and the outcome is read back by
 * its Linux path. That mapping is shared by the whole process, so the drive is made before the
 * sources that use it and outlives them. Refusals show as a null, false or zero result, together
 * with the asserts or printed lines captured around the call. Sources put behind an alias are
 * shared state too, and are taken out again at the end of the test that added them.
 */
#include "filesystem/FilePathHD.h"
#include "DriveFolder.h"
#include "core/NameShown.h"
#include "filesystem/FilePathHDRaw.h"
#include "filesystem/OSFile.h"
#include "support/Fork.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
std::string ReadAll(ByteStream& stream)
{
    std::string text(stream.GetSize(), '\0');
    // The text is cut to the count that Read reports, so a short read shows as a shorter text and
    // not as trailing zero bytes. Reading starts at the stream's position, so callers pass a
    // stream they have just opened.
    text.resize(stream.Read(text.data(), u32(text.size())));
    return text;
}

// Keeps the names in the order the search reports them, so a comparison checks the order as well.
// Nothing empties the list between searches: a second search with the same object adds to the
// first one's names.
class Names : public FilePath::FileListObj
{
public:
    void AddFile(const char* name) override { names.push_back(name); }
    std::vector<std::string> names;
};

// Copies the names out of the set by index, so that the caller can sort them and compare them as
// one list.
std::vector<std::string> Listed(const FilePath::FileSet& set)
{
    std::vector<std::string> names;
    for (u32 i = 0; i < set.GetCount(); ++i)
        names.push_back(set.GetFileName(i));
    return names;
}
} // namespace

// --- disk folders ------------------------------------------------------------------------------

TEST(FilePathHD, RootIsStoredInLowerCaseWithATrailingBackslash)
{
    test::DriveFolder drive;
    drive.MakeFolder("Game/Data");
    test::AssertCapture asserts;
    // A root spelt with forward slashes is refused with one assert. The count is still 1 after the
    // backslash spelling below, which shows that the second call raised none.
    EXPECT_EQ(FilePathHD::Create("C:/Game/Data", ByteStream::Mode_Read), nullptr);
    EXPECT_EQ(asserts.Count(), 1u);

    std::unique_ptr<FilePathHD> source(FilePathHD::Create("C:\\Game\\Data", ByteStream::Mode_Read));
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source->GetRoot(), "c:\\game\\data\\");
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST(FilePathHD, ReadingRootMustExistWritingRootIsCreated)
{
    test::DriveFolder drive;
    // A plain file in the place of a folder: no folder can be made below it, so even a writing
    // source fails there.
    drive.Put("blocker", "");
    {
        test::DebugOutputCapture warnings;
        EXPECT_EQ(FilePathHD::Create("c:\\Missing", ByteStream::Mode_Read), nullptr);
        EXPECT_EQ(FilePathHD::Create("c:\\blocker\\sub", ByteStream::Mode_Write), nullptr);
        // Both messages give the Linux path with the spelling that was asked for (Missing, not
        // missing), although a root is stored in lower case. The lines are compared as a whole, so
        // an extra warning would fail the test too.
        EXPECT_EQ(warnings.Lines(),
                  (std::vector<std::string>{"FILESYSTEM -- filepath failure, path does not exist '" +
                                                NameWithEscapes(drive.Native("Missing")) + "'",
                                            "FILESYSTEM -- filepath failure, failed to create path '" +
                                                NameWithEscapes(drive.Native("blocker/sub")) + "'"}));
    }
    std::unique_ptr<FilePathHD> source(FilePathHD::Create("c:\\Out\\Models\\", ByteStream::Mode_Both));
    ASSERT_NE(source, nullptr);
    // Made as spelt, where no folder of the name stands in any letter case; stored in lower case.
    EXPECT_TRUE(fs::is_directory(drive.Native("Out/Models")));
    EXPECT_FALSE(fs::exists(drive.Native("out")));

    test::AssertCapture asserts;
    // A mode of 0 asks for neither reading nor writing and is refused with an assert, although the
    // folder exists in another letter case.
    EXPECT_EQ(FilePathHD::Create("c:\\out", 0), nullptr);
    // The name has 3 + (MAXPATH - 3) = MAXPATH characters. The trailing backslash that a stored
    // root carries would make it MAXPATH + 1, so it is refused with an assert.
    EXPECT_EQ(FilePathHD::Create(("c:\\" + std::string(MAXPATH - 3, 'a')).c_str(), ByteStream::Mode_Both),
              nullptr);
    EXPECT_EQ(asserts.Count(), 2u);
}

TEST(FilePathHD, NamesDifferingInCaseReachTheSameFile)
{
    test::DriveFolder drive;
    drive.Put("Data/Art/Models/Tank.SGM", "tank");
    std::unique_ptr<FilePathHD> source(FilePathHD::Create("c:\\data", ByteStream::Mode_Read));
    ASSERT_NE(source, nullptr);
    std::unique_ptr<ByteStream> stream(source->OpenStream("art\\MODELS\\tank.sgm", ByteStream::Mode_Read));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(*stream), "tank");
    // The stream is named by the stored root in lower case followed by the name as it was asked
    // for, not by the spelling found on the disk.
    EXPECT_STREQ(stream->GetName(), "c:\\data\\art\\MODELS\\tank.sgm");
    // The path types are 2 for a folder, 1 for a file and 0 where nothing stands.
    EXPECT_EQ(source->GetPathType("ART\\models"), 2u);
    EXPECT_EQ(source->GetPathType("art\\models\\TANK.sgm"), 1u);
    EXPECT_EQ(source->GetPathType("art\\models\\jeep.sgm"), 0u);
    EXPECT_TRUE(source->CanAccess("art\\models\\tank.sgm", ByteStream::Mode_Read));
    // The source was made for reading, so access that includes writing is denied while plain
    // reading is granted.
    EXPECT_FALSE(source->CanAccess("art\\models\\tank.sgm", ByteStream::Mode_Both));
}

TEST(FilePathHD, ReadOnlySourceRefusesWritingSilently)
{
    test::DriveFolder drive;
    drive.Put("data/a.txt", "a");
    std::unique_ptr<FilePathHD> source(FilePathHD::Create("c:\\data", ByteStream::Mode_Read));
    ASSERT_NE(source, nullptr);
    // Asking a reading source to write is an ordinary question with the answer no, so no assert
    // may be raised. This differs from a name that leaves the root, which does raise one.
    test::AssertCapture asserts;
    EXPECT_EQ(source->OpenStream("a.txt", ByteStream::Mode_Write), nullptr);
    EXPECT_EQ(source->OpenStream("b.txt", ByteStream::Mode_Both), nullptr);
    EXPECT_FALSE(source->DeleteFile("a.txt"));
    char out[MAXPATH + 1];
    EXPECT_FALSE(source->ResolveName(out, "a.txt", ByteStream::Mode_Write));
    EXPECT_EQ(asserts.Count(), 0u);
    EXPECT_EQ(drive.Get("data/a.txt"), "a");
    EXPECT_FALSE(drive.Exists("data/b.txt"));
}

TEST(FilePathHD, NamesThatLeaveTheRootAreRefused)
{
    test::DriveFolder drive;
    drive.Put("secret.txt", "secret");
    drive.Put("data/sub/a.txt", "a");
    std::unique_ptr<FilePathHD> source(FilePathHD::Create("c:\\data", ByteStream::Mode_Both));
    ASSERT_NE(source, nullptr);

    // In order: climbing at once, going down one folder and up two, the bare dots, dots that end
    // on the root itself, a drive letter, a forward slash, and a leading backslash. "sub\.." is
    // refused although it would not go above the root, and "sub/a.txt" although that file exists.
    const char* const refused[] = {
        "..\\secret.txt", "sub\\..\\..\\secret.txt", "..", "sub\\..", "c:secret.txt", "sub/a.txt",
        "\\secret.txt"};
    for (const char* name : refused)
    {
        SCOPED_TRACE(name);
        test::AssertCapture asserts;
        {
            // This capture covers the reading open alone, which has to print exactly one line
            // naming the file as missing. The assert capture outside it covers all five calls.
            test::DebugOutputCapture prints;
            EXPECT_EQ(source->OpenStream(name, ByteStream::Mode_Read), nullptr);
            ASSERT_EQ(prints.Lines().size(), 1u);
            EXPECT_NE(prints.Lines()[0].find(std::string("file ") + name + " is missing."),
                      std::string::npos);
        }
        EXPECT_EQ(source->OpenStream(name, ByteStream::Mode_Write), nullptr);
        EXPECT_FALSE(source->DeleteFile(name));
        EXPECT_EQ(source->GetPathType(name), 0u);
        EXPECT_FALSE(source->CanAccess(name, ByteStream::Mode_Read));
        // Five calls were made with the name, so at least five asserts are due. It is a lower
        // bound because one call may raise more than one.
        EXPECT_GE(asserts.Count(), 5u);
    }
    EXPECT_EQ(drive.Get("secret.txt"), "secret");

    // Resolving for writing creates no folder outside the root.
    test::AssertCapture asserts;
    char out[MAXPATH + 1];
    EXPECT_FALSE(source->ResolveName(out, "..\\outside\\x.txt", ByteStream::Mode_Write));
    EXPECT_FALSE(drive.Exists("outside"));
    // The buffer was never initialised, so the empty text shows that the failed call itself
    // cleared it.
    EXPECT_STREQ(out, "");

    // The raw source serves such names unchanged.
    FilePathHDRaw raw(false);
    // From c:\data\sub the two climbs lead to c:\data and then to c:\, so this opens the very file
    // that the source over c:\data refused.
    std::unique_ptr<ByteStream> stream(
        raw.OpenStream("c:\\data\\sub\\..\\..\\secret.txt", ByteStream::Mode_Read));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(*stream), "secret");
}

TEST(FilePathHD, ResolvingNeverClimbsOutThroughForwardSlashes)
{
    test::DriveFolder drive;
    drive.Put("secret.txt", "secret");
    drive.MakeFolder("data/sub");
    std::unique_ptr<FilePathHD> source(FilePathHD::Create("c:\\data", ByteStream::Mode_Both));
    ASSERT_NE(source, nullptr);
    test::AssertCapture asserts;
    char out[MAXPATH + 1];
    // Read with '/' as a separator, this goes into sub, back to data, up to the drive's folder and
    // into outside. Resolving for writing makes folders on its way, so a name let through here
    // would leave a folder outside the root.
    EXPECT_FALSE(source->ResolveName(out, "sub/../../outside/x.txt", ByteStream::Mode_Write));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(drive.Exists("outside"));
    EXPECT_FALSE(source->ResolveName(out, "sub/../../secret.txt", ByteStream::Mode_Read));
    // Mixes both separators: the climb is spelt with a backslash and the rest follows after two
    // forward slashes.
    EXPECT_FALSE(source->ResolveName(out, "sub\\..//secret.txt", ByteStream::Mode_Read));
    EXPECT_STREQ(out, "");
}

TEST(FilePathHD, WritingCreatesFoldersInsideTheRoot)
{
    test::DriveFolder drive;
    std::unique_ptr<FilePathHD> source(FilePathHD::Create("c:\\out", ByteStream::Mode_Both));
    ASSERT_NE(source, nullptr);
    std::unique_ptr<ByteStream> stream(source->OpenStream("Models\\Units\\Tank.sgm", ByteStream::Mode_Write));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Write("tank", 4), 4u);
    // The stream is let go before the file is read back, so the check sees what a finished write
    // leaves.
    stream.reset();
    EXPECT_EQ(drive.Get("out/Models/Units/Tank.sgm"), "tank");

    char out[MAXPATH + 1];
    // Resolving for writing makes the folders of the name but not the file. Resolving the same
    // name for reading therefore still fails below, although its folder now stands.
    EXPECT_TRUE(source->ResolveName(out, "new\\file.txt", ByteStream::Mode_Write));
    EXPECT_STREQ(out, "c:\\out\\new\\file.txt");
    EXPECT_TRUE(fs::is_directory(drive.Native("out/new")));
    EXPECT_FALSE(drive.Exists("out/new/file.txt"));
    EXPECT_FALSE(source->ResolveName(out, "new\\file.txt", ByteStream::Mode_Read));
    EXPECT_TRUE(source->ResolveName(out, "MODELS\\units\\tank.sgm", ByteStream::Mode_Read));

    EXPECT_TRUE(source->DeleteFile("models\\units\\tank.sgm"));
    EXPECT_FALSE(drive.Exists("out/Models/Units/Tank.sgm"));
    // The file went with the call before. Deleting it again still succeeds, because the state
    // asked for already holds.
    EXPECT_TRUE(source->DeleteFile("models\\units\\tank.sgm"));
}

TEST(FilePathHD, MakesOperatingSystemPathsRelative)
{
    test::DriveFolder drive;
    std::unique_ptr<FilePathHD> source(FilePathHD::Create("c:\\Data", ByteStream::Mode_Both));
    ASSERT_NE(source, nullptr);
    char out[MAXPATH + 1];
    EXPECT_TRUE(source->MakeRelative(out, "c:\\data\\art\\tank.sgm"));
    EXPECT_STREQ(out, "art\\tank.sgm");
    EXPECT_FALSE(source->MakeRelative(out, "c:\\other\\tank.sgm"));
    EXPECT_STREQ(out, "");
    // The root matches in any case, but is then looked for as stored.
    EXPECT_FALSE(source->MakeRelative(out, "C:\\DATA\\tank.sgm"));

    test::ScopedCurrentFolder here(drive.Path());
    // A relative root is taken from the current folder, here the drive's folder. The folder is
    // made as spelt, Work, while the root is stored in lower case, which is why the lower-case
    // path below matches it.
    std::unique_ptr<FilePathHD> relative(FilePathHD::Create("Work", ByteStream::Mode_Both));
    ASSERT_NE(relative, nullptr);
    EXPECT_TRUE(fs::is_directory(drive.Native("Work")));
    EXPECT_TRUE(relative->MakeRelative(out, "work\\a.txt"));
    EXPECT_STREQ(out, "a.txt");
}

// The source's folder is Work inside a current folder named work. Paths given to MakeRelative
// start from the current folder, so their first "work" means the source's own folder and must not
// be mistaken for the folder around it.
TEST(FilePathHD, RelativeRootInsideAFolderOfTheSameNameMakesPathsRelativeToItself)
{
    test::DriveFolder drive;
    drive.MakeFolder("work");
    test::ScopedCurrentFolder here(drive.Native("work"));
    std::unique_ptr<FilePathHD> source(FilePathHD::Create("Work", ByteStream::Mode_Both));
    ASSERT_NE(source, nullptr);
    char out[MAXPATH + 1];
    EXPECT_TRUE(source->MakeRelative(out, "work\\a.txt"));
    EXPECT_STREQ(out, "a.txt");
    // One leading "work" is taken off and no more: the second one is a folder inside the root and
    // stays in the result.
    EXPECT_TRUE(source->MakeRelative(out, "work\\work\\b.txt"));
    EXPECT_STREQ(out, "work\\b.txt");
}

// Where the working folder is gone (removed while the process stood in it), a relative root stands
// nowhere: no path is made relative to it, as it would be if the root of the disk stood for the
// working folder.
TEST(FilePathHD, ARelativeRootWhereTheWorkingFolderIsGoneHoldsNoPath)
{
    test::DriveFolder drive;
    drive.MakeFolder("gone/work");
    // The child leaves through _exit on all its paths, so the destructor of the drive, which
    // belongs to the parent, does not run there.
    const pid_t child = test::Fork();
    if (child == 0)
    {
        // In a child: the test process keeps its own working folder.
        if (::chdir(drive.Native("gone").c_str()) != 0)
            ::_exit(2);
        // The source has to be made while its folder still exists, since a reading root that is
        // missing gives no source. Only then is the working folder removed from under it.
        std::unique_ptr<FilePathHD> relative(FilePathHD::Create("work", ByteStream::Mode_Read));
        std::error_code ec;
        if (!relative || !fs::remove_all(drive.Native("gone"), ec))
            ::_exit(3);
        char out[MAXPATH + 1];
        const bool made =
            relative->MakeRelative(out, "\\work\\a.txt") || relative->MakeRelative(out, "work\\a.txt");
        ::_exit(made ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 0 means that both paths were refused and 1 that one was made relative. Codes 2 and
    // 3 mean that the setup failed, so they are not taken for either answer.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- raw operating-system paths ----------------------------------------------------------------

TEST(FilePathHDRaw, PathTypesOfFoldersFilesAndPatterns)
{
    test::DriveFolder drive;
    drive.Put("tex/wall.tga", "");
    drive.Put("tex/.hidden.dds", "");
    drive.MakeFolder("tex/sub.png");
    EXPECT_EQ(FilePathHDRaw::GetPathTypeOf("c:\\tex\\"), 2u);
    EXPECT_EQ(FilePathHDRaw::GetPathTypeOf("c:\\tex"), 2u);
    EXPECT_EQ(FilePathHDRaw::GetPathTypeOf("c:\\tex\\WALL.tga"), 1u);
    // A pattern has type 1 when a file matches it.
    EXPECT_EQ(FilePathHDRaw::GetPathTypeOf("c:\\tex\\*.tga"), 1u);
    // The one .dds file has a name that starts with a dot, and a pattern passes over it.
    EXPECT_EQ(FilePathHDRaw::GetPathTypeOf("c:\\tex\\*.dds"), 0u);
    // What matches here is a folder, sub.png, and a folder does not make a pattern count as found.
    EXPECT_EQ(FilePathHDRaw::GetPathTypeOf("c:\\tex\\*.png"), 0u);
    EXPECT_EQ(FilePathHDRaw::GetPathTypeOf("c:\\tex\\missing.tga"), 0u);
    EXPECT_TRUE(FilePathHDRaw::IsFile("c:\\tex\\wall.tga"));
    EXPECT_FALSE(FilePathHDRaw::IsFile("c:\\tex"));
}

TEST(FilePathHDRaw, PosixFullPathsBehindAnAliasKeepTheirRoot)
{
    test::DriveFolder drive;
    drive.Put("tex/wall.tga", "wall");
    const std::string full = drive.Native("tex/wall.tga");
    ASSERT_EQ(full[0], '/');
    ASSERT_TRUE(FilePath::AddAlias("rawtest", "HD", 0, new FilePathHDRaw(false)));
    // Run from another folder, so that a name taken below the current folder is not found.
    test::ScopedCurrentFolder here(drive.Native("tex"));
    EXPECT_EQ(FilePath::GetPathType(("rawtest:" + full).c_str()), 1u);
    ByteStreamPtr stream = FilePath::OpenStream(("rawtest:" + full).c_str(), ByteStream::Mode_Read);
    ASSERT_TRUE(stream.get() != nullptr);
    EXPECT_EQ(ReadAll(*stream), "wall");
    char resolved[MAXPATH + 1];
    FilePathHDRaw raw(false);
    // The path is passed without its leading '/', and the resolved name has it again. Otherwise it
    // would be looked for below the current folder, which is tex here. A path with a drive letter
    // comes back unchanged.
    ASSERT_TRUE(raw.ResolveName(resolved, full.c_str() + 1, ByteStream::Mode_Read));
    EXPECT_EQ(std::string(resolved), full);
    ASSERT_TRUE(raw.ResolveName(resolved, "c:\\tex\\wall.tga", ByteStream::Mode_Read));
    EXPECT_STREQ(resolved, "c:\\tex\\wall.tga");
    FilePath::RemoveAlias("rawtest", "HD");
}

TEST(FilePathHDRaw, CreatePathMakesOnlyTheFolders)
{
    test::DriveFolder drive;
    // The last part is taken for a file's name, so a and b are made and file.txt is not. A bare
    // file name, as below, has no folder to make and succeeds.
    EXPECT_TRUE(FilePathHDRaw::CreatePath("c:\\a\\b\\file.txt"));
    EXPECT_TRUE(fs::is_directory(drive.Native("a")));
    EXPECT_TRUE(fs::is_directory(drive.Native("a/b")));
    EXPECT_FALSE(drive.Exists("a/b/file.txt"));
    EXPECT_TRUE(FilePathHDRaw::CreatePath("file.txt"));

    drive.Put("blocker", "");
    EXPECT_FALSE(FilePathHDRaw::CreatePath("c:\\blocker\\x\\file.txt"));
    // A plain file where the folder of the last name should stand is no folder already made.
    EXPECT_FALSE(FilePathHDRaw::CreatePath("c:\\blocker\\file.txt"));
}

TEST(FilePathHDRaw, AccessFollowsTheAttributes)
{
    test::DriveFolder drive;
    drive.Put("rw.txt", "");
    drive.Put("ro.txt", "");
    // Mode 0444 leaves the file without write permission, so asking to write it is denied while
    // reading is granted.
    ASSERT_EQ(chmod(drive.Native("ro.txt").c_str(), 0444), 0);
    FilePathHDRaw raw(false);
    EXPECT_TRUE(raw.CanAccess("c:\\rw.txt", ByteStream::Mode_Both));
    EXPECT_FALSE(raw.CanAccess("c:\\ro.txt", ByteStream::Mode_Write));
    EXPECT_TRUE(raw.CanAccess("c:\\ro.txt", ByteStream::Mode_Read));
    EXPECT_FALSE(raw.CanAccess("c:\\missing.txt", ByteStream::Mode_Read));
    // Files match this pattern, yet access is denied: a pattern does not name one file that could
    // be opened.
    EXPECT_FALSE(raw.CanAccess("c:\\*.txt", ByteStream::Mode_Read));
}

// A '*' or '?' in a folder is part of its name; in the last part it makes a pattern only where
// nothing stands at that very name in any letter case: such a file is itself, found and opened as
// any other, on the raw disk and through a source over a folder alike, and a link there that leads
// nowhere is a name that leads to no file, not a pattern of the files beside it.
TEST(FilePathHDRaw, OnlyTheLastPartOfANameThatNoFileHasIsAPattern)
{
    test::DriveFolder drive;
    drive.Put("a*b?/tex/wall.tga", "wall");
    drive.Put("tex/w*ll.tga", "starred");
    drive.Put("tex/wall.tga", "wall");
    for (const char* link : {"tex/wa?l.tga", "tex/wal*.tga"})
        ASSERT_EQ(symlink("gone.tga", drive.Native(link).c_str()), 0) << link;
    FilePathHDRaw raw(false);
    std::unique_ptr<FilePathHD> source(FilePathHD::Create("c:\\", ByteStream::Mode_Read));
    ASSERT_NE(source, nullptr);
    // Each case gives a name with the path type, the access and the pattern answer expected for
    // it. "w*ll.tga" is a file of that very name, so it is type 1, can be accessed and is no
    // pattern. "w?ll.tga" names nothing itself but matches wall.tga, so it is type 1 without
    // access. "wa?l.tga" is a link that leads nowhere: it gives 0 and is no pattern, although
    // wall.tga beside it would match.
    const struct
    {
        const char* name;
        u32 type;
        bool accessed;
        bool pattern;
    } cases[] = {
        {"c:\\a*b?\\tex\\wall.tga", 1, true, false}, {"c:\\a*b?\\tex\\missing.tga", 0, false, false},
        {"c:\\a*b?\\tex", 2, true, false},           {"c:\\a*b?\\tex\\w?ll.tga", 1, false, true},
        {"c:\\tex\\w*ll.tga", 1, true, false},       {"c:\\tex\\w?ll.tga", 1, false, true},
        {"c:\\tex\\m*ssing.tga", 0, false, true},    {"c:\\tex\\wa?l.tga", 0, false, false},
        {"c:\\tex\\WA?L.TGA", 0, false, false},      {"c:\\tex\\wal*.tga", 0, false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(FilePathHDRaw::GetPathTypeOf(c.name), c.type) << c.name;
        EXPECT_EQ(raw.CanAccess(c.name, ByteStream::Mode_Read), c.accessed) << c.name;
        EXPECT_EQ(OSFile::IsPattern(c.name), c.pattern) << c.name;
        // A source over the drive's folder finds the name below it alike.
        const char* below = c.name + 3;
        // The source stands over c:\, so the name without those three characters has to give the
        // same answers as the full path gives on the raw disk.
        EXPECT_EQ(source->GetPathType(below), c.type) << below;
        EXPECT_EQ(source->CanAccess(below, ByteStream::Mode_Read), c.accessed) << below;
    }
}

TEST(FilePathHDRaw, DeletingWhatIsNotThereSucceeds)
{
    test::DriveFolder drive;
    drive.Put("data/a.txt", "");
    FilePathHDRaw raw(false);
    EXPECT_TRUE(raw.DeleteFile("c:\\data\\missing.txt"));
    // The name is found in another letter case, so this removes a.txt and does not merely succeed
    // for want of a file.
    EXPECT_TRUE(raw.DeleteFile("c:\\data\\A.txt"));
    EXPECT_FALSE(drive.Exists("data/a.txt"));
    std::unique_ptr<FilePathHD> source(FilePathHD::Create("c:\\data", ByteStream::Mode_Both));
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->DeleteFile("missing.txt"));
}

TEST(FilePathHDRaw, MovesAndCopiesFiles)
{
    test::DriveFolder drive;
    drive.Put("a.txt", "a");
    EXPECT_TRUE(FilePathHDRaw::CopyFile("c:\\a.txt", "c:\\b.txt", true));
    // The same call fails the second time because b.txt now exists: the last argument, true,
    // forbids replacing a file.
    EXPECT_FALSE(FilePathHDRaw::CopyFile("c:\\a.txt", "c:\\b.txt", true));
    EXPECT_TRUE(FilePathHDRaw::MoveFile("c:\\b.txt", "c:\\c.txt"));
    EXPECT_EQ(drive.Get("c.txt"), "a");
    EXPECT_FALSE(drive.Exists("b.txt"));
}

TEST(FilePathHDRaw, SearchesReportBareNamesWithoutLinkedFolders)
{
    test::DriveFolder drive;
    drive.Put("tex/wall.tga", "");
    drive.Put("tex/Floor.TGA", "");
    drive.Put("tex/notes.txt", "");
    drive.MakeFolder("tex/sub");
    // The link leads back to the folder it stands in. The search leaves it out, while the real
    // folder sub is reported.
    fs::create_directory_symlink(drive.Native("tex"), drive.Native("tex/loop"));
    FilePathHDRaw raw(false);
    Names found;
    raw.FindFiles("c:\\tex\\*", &found);
    EXPECT_EQ(found.names, (std::vector<std::string>{"Floor.TGA", "notes.txt", "sub", "wall.tga"}));

    test::AssertCapture asserts;
    // One leading backslash, three of them and an empty pattern are each refused with an assert,
    // three in all.
    raw.FindFiles("\\tex\\*", &found);
    raw.FindFiles("\\\\\\tex\\*", &found);
    raw.FindFiles("", &found);
    EXPECT_EQ(asserts.Count(), 3u);
}

TEST(FileListRaw, CollectsNamesBehindItsPrefix)
{
    FileListRaw list("c:\\tex");
    list.AddFile("a.tga");
    list.AddFile("b.tga");
    ASSERT_EQ(list.GetCount(), 2u);
    // The prefix was given without a trailing backslash; the list puts one between it and the
    // name.
    EXPECT_STREQ(list.GetFileName(0), "c:\\tex\\a.tga");
    EXPECT_STREQ(list.GetFileName(1), "c:\\tex\\b.tga");
    test::AssertCapture asserts;
    // Index 2 is past the end of two names: it gives an empty text and an assert, not a null
    // pointer. The empty name added next is refused with the second assert, so the count stays 2.
    EXPECT_STREQ(list.GetFileName(2), "");
    list.AddFile("");
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_EQ(list.GetCount(), 2u);
}

// --- behind an alias ---------------------------------------------------------------------------

TEST(FilePathHD, AliasOverDiskFoldersFindsFilesInAnyCaseAndSearchesWithoutFollowingLinks)
{
    test::DriveFolder drive;
    drive.Put("Project/Art/Tank.TGA", "project");
    drive.Put("Project/Art/Units/Jeep.tga", "jeep");
    drive.Put("Shared/art/tank.tga", "shared");
    drive.Put("Shared/art/Wall.tga", "wall");
    // A link from deep inside Project back to its top. A recursive search that followed it would
    // find the same files again below Back, and the list of names further down would not match.
    fs::create_directory_symlink(drive.Native("Project"), drive.Native("Project/Art/Units/Back"));
    // Both sources hold art/tank.tga in different spellings. The project source, added with 2, is
    // asked before the shared one, added with 1, so opening the tank gives "project".
    ASSERT_TRUE(
        FilePath::AddAlias("hdData", "shared", 1, FilePathHD::Create("c:\\shared", ByteStream::Mode_Read)));
    ASSERT_TRUE(
        FilePath::AddAlias("hdData", "project", 2, FilePathHD::Create("c:\\project", ByteStream::Mode_Both)));

    // Behind an alias forward slashes are accepted, unlike in a name given straight to a source
    // over a folder, and the alias itself matches in any letter case.
    ByteStreamPtr tank = FilePath::OpenStream("HDDATA:art/TANK.tga", ByteStream::Mode_Read);
    ASSERT_TRUE(tank);
    EXPECT_EQ(ReadAll(*tank), "project");
    ByteStreamPtr wall = FilePath::OpenStream("hddata:Art\\wall.TGA", ByteStream::Mode_Read);
    ASSERT_TRUE(wall);
    EXPECT_EQ(ReadAll(*wall), "wall");

    // The tank appears once, in the project's spelling, because the project's file hides the
    // shared one of the same name. Wall.tga exists in the shared folder alone and so is listed
    // from there.
    std::vector<std::string> names =
        Listed(FilePath::FindFiles("hddata:*.tga", true, FilePath::SEARCH_Files));
    // Sorting takes the order of the search out of the check. Capitals sort before small letters,
    // so both "Art" names come before "art".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"hddata:Art\\Tank.TGA", "hddata:Art\\Units\\Jeep.tga",
                                               "hddata:art\\Wall.tga"}));

    // Writing goes to the first source that accepts it.
    ByteStreamPtr out = FilePath::OpenStream("hddata:Art\\New\\Out.txt", ByteStream::Mode_Write);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Write("new", 3), 3u);
    // The pointer is emptied to let go of the stream before the file is read back.
    out = ByteStreamPtr();
    EXPECT_EQ(drive.Get("Project/Art/New/Out.txt"), "new");

    // FindFile writes the path it found over the name it was given, so the buffer has room for the
    // longest path and not just for this name.
    char name[MAXPATH + 1] = "hddata:art\\wall.tga";
    EXPECT_TRUE(FilePath::FindFile(name, ByteStream::Mode_Read));
    EXPECT_STREQ(name, "c:\\shared\\art\\wall.tga");

    // Aliases outlast the test, while the drive's folder does not, so both sources are removed by
    // the names they were added under.
    EXPECT_TRUE(FilePath::RemoveAlias("hddata", "shared"));
    EXPECT_TRUE(FilePath::RemoveAlias("hddata", "project"));
}

TEST(FilePathHD, ExactSpellingIsTakenBeforeAnotherLetterCase)
{
    // Needs a file system that tells letter case apart: Proj and proj are two folders here, and
    // Tank.sgm and tank.sgm two files.
    test::DriveFolder drive;
    drive.Put("Proj/a.txt", "upper root");
    drive.Put("proj/a.txt", "lower root");
    drive.Put("Proj/Tank.sgm", "upper file");
    drive.Put("Proj/tank.sgm", "lower file");
    const auto read = [](FilePathHD& source, const char* name)
    {
        std::unique_ptr<ByteStream> stream(source.OpenStream(name, ByteStream::Mode_Read));
        // A stream that did not open gives a text that none of the files holds, so a missing file
        // cannot pass for an empty one.
        return stream ? ReadAll(*stream) : std::string("(none)");
    };
    for (const char* root : {"c:\\Proj", "c:\\proj"})
    {
        SCOPED_TRACE(root);
        std::unique_ptr<FilePathHD> source(FilePathHD::Create(root, ByteStream::Mode_Read));
        ASSERT_NE(source, nullptr);
        // root[3] is the first letter after "c:\". Both roots read the same once put in lower
        // case, so a source has to hold on to the folder it found by more than that stored text.
        EXPECT_EQ(read(*source, "a.txt"), root[3] == 'P' ? "upper root" : "lower root");
    }
    std::unique_ptr<FilePathHD> upper(FilePathHD::Create("c:\\Proj", ByteStream::Mode_Read));
    EXPECT_EQ(read(*upper, "Tank.sgm"), "upper file");
    EXPECT_EQ(read(*upper, "tank.sgm"), "lower file");
    EXPECT_EQ(read(*upper, "TANK.SGM"), "upper file"); // no exact spelling: the first in upper-case order
}
