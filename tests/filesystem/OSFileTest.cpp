#include "filesystem/OSFile.h"
#include "DriveFolder.h"
#include "filesystem/Chunky.h"
#include "filesystem/DiskFileStream.h"
#include "filesystem/FilePathHDRaw.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace fs = std::filesystem;

TEST(OSFile, WildcardsMatchAsOnWindows)
{
    struct Case
    {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*.tga", "wall.tga", true},
        {"*.tga", "WALL.TGA", true},
        {"*.tga", "wall.tgax", false},
        {"*.tga", "tga", false},
        {"*.sgm", "tank.sgm.bak", false},
        {"*.tar.gz", "x.tar.gz", true},
        {"*", ".hidden", true},
        {"*.*", "noext", true},
        {"*.*", "a.b.c", true},
        {"*.", "noext", true},
        {"*.", "a.b", false},
        {"a?.txt", "a.txt", true},
        {"a?.txt", "ab.txt", true},
        {"a?.txt", "abc.txt", false},
        {"??", "a", true},
        {"??", "ab", true},
        {"??", "abc", false},
        {"data?", "data", true},
        {"d?ta", "data", true},
        {"d?ta", "dta", false},
        {"file.*", "file", true},
        {"file.*", "file.txt", true},
        {"file.*", "files", false},
        {"*ab*", "xxABxx", true},
        {"a*b*c", "abbbc", true},
        {"a*b*c", "abbbcd", false},
        {"Tank.SGM", "tank.sgm", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OSFile::MatchWildcard(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

TEST(OSFile, DrivePathsMapOntoTheDriveRootAndFindAnyLetterCase)
{
    test::DriveFolder drive;
    drive.Put("Art/Models/Tank.SGM", "tank");
    EXPECT_EQ(OSFile::ToNativePath("C:\\art\\models\\tank.sgm"), drive.Native("Art/Models/Tank.SGM"));
    EXPECT_EQ(OSFile::ToNativePath("x:/ART/models\\TANK.sgm"), drive.Native("Art/Models/Tank.SGM"));
    // What does not exist yet keeps the spelling it was given.
    EXPECT_EQ(OSFile::ToNativePath("c:\\ART\\New\\File.txt"), drive.Native("Art/New/File.txt"));
    EXPECT_TRUE(fs::equivalent(OSFile::ToNativePath("c:\\"), drive.Path()));

    // An exact spelling wins over one that differs only in case.
    drive.Put("Art/models/tank.sgm", "exact");
    EXPECT_EQ(OSFile::ToNativePath("c:\\Art\\models\\tank.sgm"), drive.Native("Art/models/tank.sgm"));

    test::ScopedCurrentFolder here(drive.Path());
    EXPECT_EQ(OSFile::ToNativePath("art\\MODELS\\tank.SGM"), "Art/Models/Tank.SGM");
}

TEST(OSFile, AttributesTellFoldersFilesAndReadOnlyFiles)
{
    test::DriveFolder drive;
    drive.Put("Data/file.txt", "x");
    drive.Put("Data/locked.txt", "x");
    ASSERT_EQ(chmod(drive.Native("Data/locked.txt").c_str(), 0444), 0);
    EXPECT_EQ(OSFile::GetAttributes("c:\\data"), 0x301u);
    EXPECT_EQ(OSFile::GetAttributes("c:\\data\\FILE.txt"), 0x302u);
    EXPECT_EQ(OSFile::GetAttributes("c:\\data\\locked.txt"), 0x102u);
    EXPECT_EQ(OSFile::GetAttributes("c:\\data\\missing.txt"), 0u);
}

TEST(OSFile, OpenModesPositionCreateAndTruncate)
{
    test::DriveFolder drive;
    drive.Put("a.txt", "abc");

    OSFile::Handle both = OSFile::Open("c:\\A.TXT", OSFile::Open_ReadWrite, false, false);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(OSFile::Tell(both), 3u);
    EXPECT_EQ(OSFile::Write(both, "de", 2), 2u);
    EXPECT_TRUE(OSFile::Seek(both, 1));
    char buffer[8] = {};
    EXPECT_EQ(OSFile::Read(both, buffer, 8), 4u);
    EXPECT_STREQ(buffer, "bcde");
    EXPECT_EQ(OSFile::GetSize(both), 5u);
    OSFile::Close(both);

    OSFile::Handle write = OSFile::Open("c:\\a.txt", OSFile::Open_Write, true, false);
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(OSFile::GetSize(write), 0u);
    OSFile::Close(write);

    OSFile::Handle created = OSFile::Open("c:\\new.txt", OSFile::Open_ReadWrite, false, false);
    ASSERT_NE(created, nullptr);
    OSFile::Close(created);
    EXPECT_TRUE(drive.Exists("new.txt"));

    drive.MakeFolder("folder");
    EXPECT_EQ(OSFile::Open("c:\\missing.txt", OSFile::Open_Read, false, false), nullptr);
    EXPECT_EQ(OSFile::Open("c:\\folder", OSFile::Open_Read, false, true), nullptr);
    EXPECT_FALSE(drive.Exists("missing.txt"));
}

TEST(OSFile, DeleteMoveAndCopyGiveResultCodes)
{
    test::DriveFolder drive;
    drive.Put("a.txt", "A");
    drive.Put("b.txt", "B");
    drive.MakeFolder("folder");

    EXPECT_EQ(OSFile::Move("c:\\a.txt", "c:\\b.txt"), u32(OSFile::Result_Failed));
    EXPECT_EQ(drive.Get("b.txt"), "B");
    EXPECT_EQ(OSFile::Move("c:\\A.txt", "c:\\c.txt"), u32(OSFile::Result_Done));
    EXPECT_EQ(drive.Get("c.txt"), "A");
    EXPECT_EQ(OSFile::Move("c:\\a.txt", "c:\\d.txt"), u32(OSFile::Result_NotFound));

    EXPECT_EQ(OSFile::Copy("c:\\c.txt", "c:\\b.txt", true), u32(OSFile::Result_Failed));
    EXPECT_EQ(drive.Get("b.txt"), "B");
    EXPECT_EQ(OSFile::Copy("c:\\c.txt", "c:\\b.txt", false), u32(OSFile::Result_Done));
    EXPECT_EQ(drive.Get("b.txt"), "A");
    EXPECT_EQ(OSFile::Copy("c:\\missing.txt", "c:\\e.txt", false), u32(OSFile::Result_NotFound));

    EXPECT_EQ(OSFile::Delete("c:\\B.TXT"), u32(OSFile::Result_Done));
    EXPECT_FALSE(drive.Exists("b.txt"));
    EXPECT_EQ(OSFile::Delete("c:\\b.txt"), u32(OSFile::Result_NotFound));
    EXPECT_EQ(OSFile::Delete("c:\\folder"), u32(OSFile::Result_AccessDenied));
}

TEST(OSFile, CopyingAFileOntoItselfKeepsItsContent)
{
    test::DriveFolder drive;
    drive.Put("a.txt", "content");
    EXPECT_EQ(OSFile::Copy("c:\\a.txt", "c:\\a.txt", false), u32(OSFile::Result_Failed));
    EXPECT_EQ(OSFile::Copy("c:\\a.txt", "c:\\A.TXT", false), u32(OSFile::Result_Failed));
    EXPECT_EQ(drive.Get("a.txt"), "content");
}

TEST(OSFile, CopyOrMoveIntoAMissingFolderFails)
{
    test::DriveFolder drive;
    drive.Put("a.txt", "A");
    EXPECT_EQ(OSFile::Copy("c:\\a.txt", "c:\\missing\\b.txt", false), u32(OSFile::Result_Failed));
    EXPECT_EQ(OSFile::Move("c:\\a.txt", "c:\\missing\\b.txt"), u32(OSFile::Result_Failed));
    EXPECT_EQ(drive.Get("a.txt"), "A");
    // The source that is not there is still "not found".
    EXPECT_EQ(OSFile::Move("c:\\gone.txt", "c:\\missing\\b.txt"), u32(OSFile::Result_NotFound));
    EXPECT_EQ(OSFile::Copy("c:\\gone.txt", "c:\\missing\\b.txt", false), u32(OSFile::Result_NotFound));
    EXPECT_FALSE(FilePathHDRaw::CopyFile("c:\\a.txt", "c:\\missing\\b.txt", false));
    EXPECT_FALSE(FilePathHDRaw::MoveFile("c:\\a.txt", "c:\\missing\\b.txt"));
    EXPECT_FALSE(drive.Exists("missing"));
}

TEST(OSFile, ModifiedTimeIsSecondsSince1970)
{
    test::DriveFolder drive;
    drive.Put("t.txt", "x");
    const utimbuf times{1000000000, 1234567890};
    ASSERT_EQ(utime(drive.Native("t.txt").c_str(), &times), 0);
    EXPECT_EQ(OSFile::GetModifiedTime("c:\\T.txt"), 1234567890u);
    EXPECT_EQ(OSFile::GetModifiedTime("c:\\missing.txt"), 0u);
}

TEST(OSFile, ListingsComeInWindowsOrderAndFlagLinkedFolders)
{
    test::DriveFolder drive;
    drive.Put("list/b.tga", "");
    drive.Put("list/A.tga", "");
    drive.Put("list/c.TGA", "");
    drive.Put("list/d.dds", "");
    drive.Put("list/.hidden.tga", "");
    drive.MakeFolder("list/sub.tga");
    fs::create_directory_symlink(drive.Native("list/sub.tga"), drive.Native("list/link.tga"));

    struct Seen
    {
        std::string name;
        bool folder;
        bool hidden;
        bool link;
    };
    std::vector<Seen> seen;
    ASSERT_TRUE(OSFile::FindEntries("c:\\LIST\\*.tga",
                                    [&](const OSFile::FindEntry& e) {
                                        seen.push_back({e.name, e.folder, e.hidden, e.linkToFolder});
                                    }));
    std::vector<std::string> names;
    for (const Seen& s : seen)
        names.push_back(s.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{".hidden.tga", "A.tga", "b.tga", "c.TGA", "link.tga", "sub.tga"}));
    EXPECT_TRUE(seen[0].hidden);
    EXPECT_TRUE(seen[4].folder && seen[4].link);
    EXPECT_TRUE(seen[5].folder && !seen[5].link);
    EXPECT_FALSE(seen[1].folder || seen[1].hidden || seen[1].link);

    EXPECT_FALSE(OSFile::FindEntries("c:\\missing\\*", [](const OSFile::FindEntry&) {}));
}

TEST(OSFileWholeWrite, AFileTakesItsNameOnlyWhenClosedWhole)
{
    test::TempFolder folder;
    const std::string path = folder.File("model.sgm");
    folder.Write("model.sgm", "old contents");
    struct Failure
    {
    };
    try
    {
        OSFileWholeWrite whole;
        ByteStreamPtr stream(OpenDiskFileStream(path.c_str(), ByteStream::Mode_Write, false));
        ASSERT_TRUE(stream);
        stream->Write("half", 4);
        EXPECT_EQ(folder.Read("model.sgm"), "old contents"); // not yet in place
        throw Failure();
    }
    catch (const Failure&)
    {
    }
    EXPECT_EQ(folder.Read("model.sgm"), "old contents");
    {
        OSFileWholeWrite whole;
        ByteStreamPtr stream(OpenDiskFileStream(path.c_str(), ByteStream::Mode_Write, false));
        ASSERT_TRUE(stream);
        stream->Write("new", 3);
        stream->Abandon();
    }
    EXPECT_EQ(folder.Read("model.sgm"), "old contents");
    {
        OSFileWholeWrite whole;
        ByteStreamPtr stream(OpenDiskFileStream(path.c_str(), ByteStream::Mode_Write, false));
        ASSERT_TRUE(stream);
        stream->Write("whole", 5);
    }
    EXPECT_EQ(folder.Read("model.sgm"), "whole");
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

// A stream written whole says, as it closes, whether its file took its name, and the system's
// reason when it did not; nothing is left behind.
TEST(OSFileWholeWrite, AStreamThatCouldNotPutItsFileInPlaceSaysWhyAsItCloses)
{
    for (const test::WriteFaultCase& c : test::WriteFaults())
    {
        const test::FaultedWrite done = test::WriteUnder(
            c, "model.svm",
            [](const std::string& path) -> std::string
            {
                OSFileWholeWrite whole;
                ByteStreamPtr stream(OpenDiskFileStream(path.c_str(), ByteStream::Mode_Write, false));
                if (!stream)
                    return std::string("open: ") + OSFile::GetLastErrorText();
                const bool written = stream->Write("whole", 5) == 5;
                if (stream->Close())
                    return "placed";
                return std::string(written ? "close: " : "write: ") + OSFile::GetLastErrorText();
            });
        const char* step =
            c.fault == test::WriteFault::FolderAtName || c.fault == test::WriteFault::TemporaryGone
                ? "close: "
            : c.fault == test::WriteFault::DiskFull ? "write: "
                                                    : "open: ";
        EXPECT_EQ(done.result, step + std::string(c.reason)) << c.what;
        EXPECT_FALSE(done.fileInPlace) << c.what;
        EXPECT_EQ(done.leftBehind, std::vector<std::string>{}) << c.what;
    }
}

// A file that cannot be opened for reading, missing or with no descriptor left to open it with, is
// reported with the system's reason.
TEST(OSFile, AFileThatCannotBeOpenedSaysWhy)
{
    test::TempFolder folder;
    folder.Write("model.svm", "contents");
    const auto open = [](const std::string& path) -> std::string
    {
        ByteStreamPtr stream(OpenDiskFileStream(path.c_str(), ByteStream::Mode_Read, false));
        return stream ? "opened" : Chunky::Exception::NoStream().what();
    };
    EXPECT_EQ(open(folder.File("missing.svm")), "Unable to open file! (No such file or directory)");
    const std::string path = folder.File("model.svm");
    EXPECT_EQ(test::RunWithoutFreeDescriptor([&] { return open(path); }),
              "Unable to open file! (Too many open files)");
    // A failure not of the system keeps the plain message.
    OSFile::SetLastError(0);
    EXPECT_STREQ(Chunky::Exception::NoStream().what(), "Unable to open file!");
    EXPECT_STREQ(OSFile::GetLastErrorText(), "");
    EXPECT_EQ(OSFile::GetLastErrorSuffix(), "");
}

namespace
{
// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

// A writer interrupted half way through a whole write removes its temporary as it ends, by the
// signal as before.
TEST(OSFileWholeWrite, AWriterEndedBySigintOrSigtermLeavesNoTemporary)
{
    for (int signal : {SIGINT, SIGTERM})
    {
        test::TempFolder folder;
        const std::string path = folder.File("model.svm");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            close(ready[0]);
            // As a tool in the foreground, whatever the test runner ignores.
            std::signal(signal, SIG_DFL);
            OSFileWholeWrite whole;
            OSFile::Handle file = OSFile::Open(path.c_str(), OSFile::Open_Write, false, false);
            if (!file || OSFile::Write(file, "half", 4) != 4 || write(ready[1], "r", 1) != 1)
                _exit(2);
            for (;;)
                pause();
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the writer opened its file";
        close(ready[0]);
        ASSERT_EQ(Names(folder.Path()).size(), 1u) << "the temporary, being written";
        ASSERT_EQ(kill(child, signal), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": " << status;
        EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{}) << signal;
    }
}

// A process that ends at once (a watchdog's _exit on another thread) while a whole write is open
// removes the temporary first; the file it replaces keeps its old contents.
TEST(OSFileWholeWrite, RemovingTheOpenTemporariesBeforeAnImmediateEndLeavesOnlyTheOldFile)
{
    test::TempFolder folder;
    const std::string path = folder.File("model.svm");
    folder.Write("model.svm", "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        OSFileWholeWrite whole;
        OSFile::Handle file = OSFile::Open(path.c_str(), OSFile::Open_Write, false, false);
        if (!file || OSFile::Write(file, "half", 4) != 4 || Names(folder.Path()).size() != 2)
            _exit(2);
        std::thread(
            []
            {
                OSFile::RemoveOpenTemporaries();
                _exit(1);
            })
            .join();
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"model.svm"});
    EXPECT_EQ(folder.Read("model.svm"), "old");
}

// The temporaries of a process that no longer runs (one killed outright) are removed by the next
// whole write into their folder; those of running processes, and look-alike names, stay.
TEST(OSFileWholeWrite, AWriteSweepsTheTemporariesOfEndedProcesses)
{
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const int gone = kill(ended, 0) == 0 ? 0 : errno;
    ASSERT_EQ(gone, ESRCH) << "the ended process's id is free";
    const std::string dead = std::to_string(ended), live = std::to_string(getppid());

    test::TempFolder folder;
    const std::vector<std::string> kept = {"a.svm.~" + live + ".0", "a.svm.~" + dead,
                                           "a.svm~" + dead + ".1",  "a.svm.~x" + dead + ".1",
                                           ".~" + dead + ".1",      "a.svm.~" + dead + ".1x"};
    for (const std::string& name : kept)
        folder.Write(name, "x");
    folder.Write("a.svm.~" + dead + ".0", "x");
    folder.Write("b.vtx.~" + dead + ".12", "x");
    fs::create_directory(folder.File("c.svm.~" + dead + ".3"));
    {
        OSFileWholeWrite whole;
        OSFile::Handle file = OSFile::Open(folder.File("new.svm").c_str(), OSFile::Open_Write, false, false);
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(OSFile::Close(file));
    }
    std::vector<std::string> expected = kept;
    expected.push_back("c.svm.~" + dead + ".3");
    expected.push_back("new.svm");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(folder.Path()), expected);
}

TEST(OSFile, OpensOnlyRegularFilesAndNeverBlocksOnAPipe)
{
    test::TempFolder folder;
    const std::string fifo = folder.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A pipe without a writer or a reader would block an ordinary open for ever.
    for (u32 mode : {OSFile::Open_Read, OSFile::Open_Write, OSFile::Open_ReadWrite})
        EXPECT_EQ(OSFile::Open(fifo.c_str(), mode, false, false), nullptr) << mode;
    OSFileWholeWrite whole;
    EXPECT_EQ(OSFile::Open(fifo.c_str(), OSFile::Open_Write, false, false), nullptr);
    EXPECT_EQ(OSFile::Open(folder.Path().c_str(), OSFile::Open_Read, false, false), nullptr);
}
