#include "filesystem/OSFile.h"
#include "DriveFolder.h"
#include "core/NameShown.h"
#include "filesystem/Chunky.h"
#include "filesystem/DiskFileStream.h"
#include "filesystem/FilePathHDRaw.h"
#include "platform/Leftovers.h"
#include "platform/LogFileIOPort.h"
#include "support/AccessEntries.h"
#include "support/Descriptor.h"
#include "support/EndedCommand.h"
#include "support/Fork.h"
#include "support/HeldFile.h"
#include "support/HeldOpens.h"
#include "support/IdleThread.h"
#include "support/ScopedChild.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"
#include "support/ToolRun.h"
#include "support/UserDatabase.h"
#include "support/WaitFor.h"
#include "support/WriteFaults.h"

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <grp.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <sched.h>
#include <string>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
struct WildcardCase
{
    const char* pattern;
    const char* name;
    bool matches;
};

template <size_t N> void ExpectMatches(const WildcardCase (&cases)[N])
{
    for (const WildcardCase& c : cases)
        EXPECT_EQ(OSFile::MatchWildcard(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}
} // namespace

TEST(OSFile, WildcardsMatchAsOnWindows)
{
    const WildcardCase cases[] = {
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
    ExpectMatches(cases);
}

// A pattern matches names whose letters differ from it in case only, as names are compared, in
// any script; '?' stands for one letter, however many bytes it takes.
TEST(OSFile, WildcardsMatchLettersOfEveryScriptInAnyCase)
{
    const WildcardCase cases[] = {
        {"*E*.sgm", "cafe.sgm", true},
        {"*\xC3\x89*.sgm", "caf\xC3\xA9.sgm", true},
        {"*\xC3\x89*.sgm", "CAF\xC3\x89.SGM", true},
        {"*\xC3\xA9*.sgm", "\xC3\xA9t\xC3\xA9.sgm", true},
        {"*\xC3\x89*.sgm", "cafe.sgm", false},
        {"d?ta", "data", true},
        {"d?ta", "d\xC3\xA9ta", true},
        {"d??ta", "d\xC3\xA9ta", false},
        {"d?ta", "d\xE2\x84\xAAta", true},
        {"?.sgm", "\xE2\x84\xAA.sgm", true},
        {"??.sgm", "\xE2\x84\xAA.sgm", true},
        {"\xCF\x83*", "\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", true},
        {"*\xCF\x82", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", true},
        {"\xE2\x84\xAA*", "kelvin", true},
        {"k*",
         "\xE2\x84\xAA"
         "elvin",
         true},
        {"\xC5\xBF*.sgm", "Sand.sgm", true},
        {"\xEF\xBD\x81.sgm", "\xEF\xBC\xA1.SGM", true},
        {"\xE9*", "\xE9t\xE9", true},
        {"\xC9*", "\xE9t\xE9", false},
        {"?t?", "\xE9t\xE9", true},
    };
    ExpectMatches(cases);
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
    EXPECT_EQ(test::OpenFile("c:\\missing.txt", OSFile::Open_Read), nullptr);
    EXPECT_EQ(test::OpenFile("c:\\folder", OSFile::Open_Read, false, true), nullptr);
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
        // A whole write gathers its bytes: a full disk is met as they reach it, at the close.
        const char* step = c.fault == test::WriteFault::FolderAtName ||
                                   c.fault == test::WriteFault::TemporaryGone ||
                                   c.fault == test::WriteFault::DiskFull
                               ? "close: "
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

// The id of a process that has ended: free in this pid namespace.
pid_t EndedProcess()
{
    const pid_t ended = test::Fork();
    if (ended == 0)
        _exit(0);
    EXPECT_GT(ended, 0);
    EXPECT_EQ(waitpid(ended, nullptr, 0), ended);
    EXPECT_EQ(kill(ended, 0) == 0 ? 0 : errno, ESRCH) << "the ended process's id is free";
    return ended;
}

// A child that has a whole write of `path` open, half written, and waits; the signals given end it
// as they end a tool in the foreground, whatever the test runner ignores.
pid_t StartWriter(const std::string& path, std::initializer_list<int> signals)
{
    test::Pipe ready;
    EXPECT_TRUE(ready.Open());
    const pid_t child = test::Fork();
    if (child == 0)
    {
        ready.read.Close();
        test::EndedAsATool(signals);
        OSFileWholeWrite whole;
        OSFile::Handle file = OSFile::Open(path.c_str(), OSFile::Open_Write, false, false);
        if (!file || OSFile::Write(file, "half", 4) != 4)
        {
            // Its test names the cause (a full temporary folder), not a missing byte.
            const std::string why = "cannot write '" + path + "': " + OSFile::GetLastErrorText();
            [[maybe_unused]] const ssize_t said = write(ready.write.Get(), why.data(), why.size());
            _exit(2);
        }
        if (write(ready.write.Get(), "r", 1) != 1)
            _exit(2);
        for (;;)
            pause();
    }
    ready.write.Close();
    char said[512] = {};
    const ssize_t got = read(ready.read.Get(), said, sizeof said - 1);
    EXPECT_TRUE(got == 1 && said[0] == 'r')
        << "the writer opened its file: " << (got > 0 ? said : "it ended saying nothing");
    ready.read.Close();
    return child;
}

// Kills the writer outright, its temporary half written, and waits for its end: reaped where
// `reap`, else left ended and unreaped (a zombie) for `owned` to reap.
void KillOutright(test::ScopedChild& owned, pid_t writer, bool reap)
{
    ASSERT_GT(writer, 0);
    ASSERT_EQ(kill(writer, SIGKILL), 0);
    if (reap)
    {
        ASSERT_TRUE(owned.Wait());
        return;
    }
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, id_t(writer), &ended, WEXITED | WNOWAIT), 0) << strerror(errno);
}

// This process's tag: what its stamp holds after the process id.
std::string OwnTag()
{
    const std::string stamp = Leftovers::Stamp();
    return stamp.substr(stamp.find('-') + 1);
}

// A whole write of `name` into the folder: the first one of this process there sweeps it.
void WriteWhole(const std::string& path)
{
    OSFileWholeWrite whole;
    OSFile::Handle file = OSFile::Open(path.c_str(), OSFile::Open_Write, false, false);
    ASSERT_NE(file, nullptr) << path << ": " << OSFile::GetLastErrorText();
    ASSERT_EQ(OSFile::Write(file, "whole", 5), 5u) << path << ": " << OSFile::GetLastErrorText();
    EXPECT_TRUE(OSFile::Close(file)) << path << ": " << OSFile::GetLastErrorText();
}
} // namespace

// A writer ended by a signal that ends a tool in the foreground (an interrupt, a termination, a
// closed terminal, a quit) removes its temporary as it ends, by the signal as before.
TEST(OSFileWholeWrite, AWriterEndedByAnEndingSignalLeavesNoTemporary)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        test::TempFolder folder;
        const pid_t writer = StartWriter(folder.File("model.svm"), {signal});
        test::ScopedChild ownWriter(writer);
        ASSERT_GT(writer, 0);
        ASSERT_EQ(test::NamesIn(folder.Path()).size(), 1u) << "the temporary, being written";
        ASSERT_EQ(kill(writer, signal), 0);
        int status = 0;
        ASSERT_TRUE(ownWriter.Wait(status));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": " << status;
        EXPECT_EQ(test::NamesIn(folder.Path()), std::vector<std::string>{}) << signal;
    }
}

// The signal may come in the very first instant of a temporary, as the system creates it: the
// writer's open is held there (a permission check answered by this test) while the signal is sent.
TEST(OSFileWholeWrite, AnEndingSignalAsTheTemporaryIsCreatedLeavesNoTemporary)
{
    const int watch = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (watch < 0)
        GTEST_SKIP() << "holding an open needs the right to watch the file system: " << strerror(errno);
    close(watch);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        test::TempFolder folder;
        test::Pipe ready, go;
        const pid_t child = test::ForkTalking(ready, go, {signal});
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            // One whole write first, so that the signal handling is set up before the one that counts.
            OSFileWholeWrite whole;
            OSFile::Handle first =
                OSFile::Open(folder.File("first.svm").c_str(), OSFile::Open_Write, false, false);
            char byte = 0;
            if (!first || OSFile::Write(first, "whole", 5) != 5 || !OSFile::Close(first) ||
                write(ready.write.Get(), "r", 1) != 1 || read(go.read.Get(), &byte, 1) != 1)
                _exit(2);
            OSFile::Open(folder.File("second.svm").c_str(), OSFile::Open_Write, false, false);
            // The ending thread ends it.
            for (;;)
                pause();
        }
        test::ScopedChild ownChild(child);
        char byte = 0;
        ASSERT_EQ(read(ready.read.Get(), &byte, 1), 1);
        ready.read.Close();

        test::HeldOpens opens;
        ASSERT_TRUE(opens.Watch(folder.Path(), FAN_OPEN_PERM | FAN_EVENT_ON_CHILD)) << strerror(errno);
        ASSERT_EQ(write(go.write.Get(), "g", 1), 1);
        go.write.Close();
        // The writer's open of its new temporary, held until answered.
        test::Descriptor opened;
        ASSERT_EQ(opens.Next(opened), child) << "the writer opened no temporary";
        struct stat held;
        EXPECT_TRUE(fstat(opened.Get(), &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink == 1)
            << "the temporary exists";
        ASSERT_EQ(kill(child, signal), 0);
        EXPECT_TRUE(opens.Allow(opened));
        int status = 0;
        ASSERT_TRUE(ownChild.Wait(status));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": " << status;
        EXPECT_EQ(test::NamesIn(folder.Path()), std::vector<std::string>{"first.svm"}) << signal;
    }
}

// Writers that write file after file, ended at instants drawn at random (the same draw each run)
// once the first file is written: whatever each was doing, it leaves whole files only.
TEST(OSFileWholeWrite, WritersEndedAtAnyInstantLeaveOnlyWholeFiles)
{
    std::mt19937 random(54);
    std::uniform_int_distribution<int> microseconds(0, 2000);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        const int signal = signals[attempt % 4];
        test::TempFolder folder;
        test::Pipe ready;
        ASSERT_TRUE(ready.Open());
        const pid_t child = test::Fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ready.read.Close();
            test::EndedAsATool({signal});
            const std::string text(4096, 'w');
            OSFileWholeWrite whole;
            for (u32 n = 0;; ++n)
            {
                const std::string path = folder.File("model" + std::to_string(n % 4) + ".svm");
                OSFile::Handle file = OSFile::Open(path.c_str(), OSFile::Open_Write, false, false);
                for (int part = 0; file && part < 16; ++part)
                    if (OSFile::Write(file, text.data(), u32(text.size())) != text.size())
                        _exit(2);
                if (!file || !OSFile::Close(file) || (n == 0 && write(ready.write.Get(), "r", 1) != 1))
                    _exit(2);
            }
        }
        test::ScopedChild ownChild(child);
        ready.write.Close();
        char byte = 0;
        ASSERT_EQ(read(ready.read.Get(), &byte, 1), 1);
        ready.read.Close();
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds(random)));
        ASSERT_EQ(kill(child, signal), 0);
        int status = 0;
        ASSERT_TRUE(ownChild.Wait(status));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": " << status;
        for (const std::string& name : test::NamesIn(folder.Path()))
        {
            EXPECT_TRUE(name.size() == 10 && name.ends_with(".svm")) << signal << ": " << name;
            EXPECT_EQ(fs::file_size(folder.File(name)), 16 * 4096u) << name;
        }
    }
}

// A child forked while its parent has a whole write open (a tool starting a helper) inherits the
// parent's handling of the signals; ended by one, it leaves the parent's temporary alone.
TEST(OSFileWholeWrite, AForkedChildEndedByASignalLeavesItsParentsTemporary)
{
    // The parent's own handling of the signal comes back however the test ends.
    struct DefaultTermination
    {
        struct sigaction saved = {};
        DefaultTermination()
        {
            sigaction(SIGTERM, nullptr, &saved);
            std::signal(SIGTERM, SIG_DFL);
        }
        ~DefaultTermination() { sigaction(SIGTERM, &saved, nullptr); }
    };
    const DefaultTermination termination;
    test::TempFolder folder;
    {
        OSFileWholeWrite whole;
        test::HeldFile file = test::OpenFile(folder.File("model.svm"), OSFile::Open_Write);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(OSFile::Write(file.get(), "whole", 5), 5u);
        const pid_t child = test::Fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            for (;;)
                pause();
        test::ScopedChild ownChild(child);
        ASSERT_EQ(kill(child, SIGTERM), 0);
        int status = 0;
        ASSERT_TRUE(ownChild.Wait(status));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_TRUE(test::Close(file));
    }
    EXPECT_EQ(test::NamesIn(folder.Path()), std::vector<std::string>{"model.svm"});
    EXPECT_EQ(folder.Read("model.svm"), "whole");
}

// A process goes on past the start of its ending thread only once that thread runs: a fork meanwhile
// would copy the thread's start half done (a sanitizer's allocator holds its lock there), and the
// forked child would wait on that lock for good. A forked child, whose ending thread the fork starts,
// finds it named at once, round after round.
TEST(OSFileWholeWrite, AProcessGoesOnOnlyOnceItsEndingThreadRuns)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under ThreadSanitizer a forked child takes its ending signals by default, on no thread";
#endif
    const sigset_t taken = OSFile::EndingSignalsTakenSet();
    if (!sigismember(&taken, SIGTERM) && !sigismember(&taken, SIGINT) && !sigismember(&taken, SIGHUP) &&
        !sigismember(&taken, SIGQUIT))
        GTEST_SKIP() << "the test program was started with every ending signal ignored";
    for (int round = 0; round < 200; ++round)
    {
        const pid_t child = test::Fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            _exit(test::HasThreadNamed(getpid(), "es-ending") ? 0 : 3);
        }
        test::ScopedChild owned(child);
        int status = 0;
        ASSERT_TRUE(owned.Wait(status));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "round " << round << ": the child went on before its ending thread ran (" << status << ")";
    }
}

// A forked child that closes every descriptor past the standard three and opens others in their
// place (a daemon's way) keeps taking its ending signals, its ending thread asleep between them: one
// that comes once its command is done is let pass, and the thread waits for the next without
// spinning on a descriptor that is no longer its own.
TEST(OSFileWholeWrite, AForkedChildThatClosedItsDescriptorsWaitsForItsSignalsAsleep)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under ThreadSanitizer a forked child takes its ending signals by default, on no thread";
#endif
    const sigset_t taken = OSFile::EndingSignalsTakenSet();
    int signal = 0;
    for (int each : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        if (signal == 0 && sigismember(&taken, each))
            signal = each;
    if (signal == 0)
        GTEST_SKIP() << "the test program was started with every ending signal ignored";
    test::Pipe ready;
    ASSERT_TRUE(ready.Open()) << std::strerror(errno);
    const pid_t child = test::Fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd)
            if (fd != ready.write.Get())
                close(fd);
        for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0 && fd < 64;)
        {
        }
        OSFile::EndingSignalsComeTooLate();
        const char byte = 'r';
        if (write(ready.write.Get(), &byte, 1) != 1)
            _exit(2);
        for (;;)
            pause();
    }
    test::ScopedChild ownChild(child);
    ready.write.Close();
    char byte = 0;
    ASSERT_EQ(read(ready.read.Get(), &byte, 1), 1) << "the child did not get ready";
    // Its ending thread, by its name.
    pid_t ending = 0;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(child) + "/task", ignored))
        if (test::ReadProcessFile(task.path().string() + "/comm") == "es-ending\n")
            ending = pid_t(std::stol(task.path().filename().string()));
    ASSERT_NE(ending, 0) << "the child has no ending thread";
    ASSERT_EQ(kill(child, signal), 0);
    // Taken (no longer pending), let pass, and waited for again: the thread asleep.
    EXPECT_TRUE(
        test::WaitFor([&] { return test::SignalTakenOrEnded(child) && test::CallAsleepIn(ending) != -1; }))
        << "the ending thread of the child runs on";
    EXPECT_FALSE(test::Ended(child)) << "a signal once the command is done ended the child";
}

// A process that ends at once (a watchdog's _exit on another thread) while a whole write is open
// removes the temporary first; the file it replaces keeps its old contents.
TEST(OSFileWholeWrite, RemovingTheOpenTemporariesBeforeAnImmediateEndLeavesOnlyTheOldFile)
{
    test::TempFolder folder;
    const std::string path = folder.File("model.svm");
    folder.Write("model.svm", "old");
    const pid_t child = test::Fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        OSFileWholeWrite whole;
        OSFile::Handle file = OSFile::Open(path.c_str(), OSFile::Open_Write, false, false);
        if (!file || OSFile::Write(file, "half", 4) != 4 || test::NamesIn(folder.Path()).size() != 2)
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
    EXPECT_EQ(test::NamesIn(folder.Path()), std::vector<std::string>{"model.svm"});
    EXPECT_EQ(folder.Read("model.svm"), "old");
}

// A folder entered with its files goes with them all at the end, however many (more than the
// entries), after the folder made in it; one entered without them goes only once they are.
TEST(OSFileWholeWrite, AFolderEnteredWithItsFilesGoesWithThemAtTheEnd)
{
    test::TempFolder folder;
    const std::string outer = folder.File("reports"), filled = outer + "/report", kept = folder.File("kept");
    const pid_t child = test::Fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Entered before they are made, the outer folder first.
        if (OSFile::RemoveAtEnd(outer, true) < 0 || mkdir(outer.c_str(), 0755) != 0 ||
            OSFile::RemoveAtEnd(filled, true, true) < 0 || mkdir(filled.c_str(), 0755) != 0 ||
            OSFile::RemoveAtEnd(kept, true) < 0 || mkdir(kept.c_str(), 0755) != 0)
            _exit(2);
        test::WriteFileInChild(kept + "/mine.txt", "not entered", 3);
        for (int i = 0; i < 100; ++i)
            test::WriteFileInChild(filled + "/" + std::to_string(i) + ".dmp", std::to_string(i), 3);
        if (test::NamesIn(filled).size() != 100)
            _exit(3);
        OSFile::RemoveOpenTemporaries();
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(test::NamesIn(folder.Path()), std::vector<std::string>{"kept"});
    EXPECT_EQ(test::NamesIn(kept), std::vector<std::string>{"mine.txt"});
}

// What an ending signal's removal has begun on, another thread of the process can no longer take
// back: a command done a moment too late that forgets its folder as the handler removes its files
// leaves the folder to go with them, not an empty folder kept. Held at the handler's first removal
// while the other thread forgets the folder.
TEST(OSFileWholeWrite, AnEntryAnEndingSignalBeganToRemoveIsNotTakenBackMeanwhile)
{
    test::TempFolder folder;
    const std::string made = folder.File("unit"), log = made + "/unit.log";
    test::Pipe go, forgotten;
    ASSERT_TRUE(go.Open());
    ASSERT_TRUE(forgotten.Open());
    test::HandedListener handed;
    const pid_t child = test::Fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const int entry = OSFile::RemoveAtEnd(made, true, true);
        if (entry < 0 || mkdir(made.c_str(), 0755) != 0)
            _exit(2);
        test::WriteFileInChild(log, "log", 2);
        std::thread done(
            [&]
            {
                char byte;
                if (read(go.read.Get(), &byte, 1) == 1)
                    OSFile::ForgetAtEnd(entry);
                (void)!write(forgotten.write.Get(), "f", 1);
            });
        // Every thread's: the ending thread removes.
        if (!handed.Give(test::NotifyAtCall(__NR_unlinkat, true)))
            _exit(3);
        kill(getpid(), SIGTERM);
        for (;;)
            pause();
    }
    test::ScopedChild owned(child);
    const test::Descriptor ended(int(syscall(SYS_pidfd_open, child, 0)));
    const test::Descriptor listener(handed.Take());
    if (!listener)
    {
        // A child whose set-up failed hands none either: only one the filter was refused skips.
        ASSERT_EQ(owned.End(), "it exited with status 3") << "the child handed no listener";
        GTEST_SKIP() << "the system does not let a test hold a program's calls here";
    }
    bool held = false;
    test::LetCallsGoOn(listener.Get(), ended.Get(),
                       [&](const seccomp_notif&, const std::string&)
                       {
                           if (std::exchange(held, true))
                               return;
                           char byte;
                           EXPECT_EQ(write(go.write.Get(), "g", 1), 1);
                           EXPECT_EQ(read(forgotten.read.Get(), &byte, 1), 1);
                       });
    int status = 0;
    ASSERT_TRUE(owned.Wait(status));
    EXPECT_TRUE(held);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(test::NamesIn(folder.Path()), std::vector<std::string>{});
}

// A whole write put in place on one thread while an ending signal's removal runs on another leaves
// neither its temporary nor the file it became, at the name a command entered: the handler looks at
// the temporaries before those names. The name is entered first, and the handler held on a working
// folder entered next while the writer renames its temporary into place.
TEST(OSFileWholeWrite, AWritePutInPlaceAsAnEndingSignalsRemovalRunsLeavesNothing)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        test::TempFolder folder;
        const std::string model = folder.File("model.svm"), working = folder.File("working");
        test::Pipe ready, go, closed;
        ASSERT_TRUE(closed.Open());
        const pid_t child = test::ForkTalking(ready, go, {signal});
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            std::thread writer(
                [&]
                {
                    OSFileWholeWrite whole;
                    if (OSFile::PlacedAtEnd(model) < 0 || OSFile::RemoveAtEnd(working, true, true) < 0 ||
                        mkdir(working.c_str(), 0755) != 0)
                        _exit(2);
                    OSFile::Handle file = OSFile::Open(model.c_str(), OSFile::Open_Write, false, false);
                    char byte = 0;
                    if (!file || OSFile::Write(file, "own", 3) != 3 ||
                        write(ready.write.Get(), "r", 1) != 1 || read(go.read.Get(), &byte, 1) != 1)
                        _exit(3);
                    const bool placed = OSFile::Close(file);
                    (void)!write(closed.write.Get(), placed ? "p" : "n", 1);
                    for (;;)
                        pause();
                });
            writer.join();
            _exit(4);
        }
        test::ScopedChild ownChild(child);
        closed.write.Close();
        char byte = 0;
        ASSERT_EQ(read(ready.read.Get(), &byte, 1), 1);
        test::HeldOpens opens;
        if (!opens.Watch(working, FAN_OPEN_PERM | FAN_ONDIR))
            GTEST_SKIP() << "holding an open needs the right to watch the file system: " << strerror(errno);
        ASSERT_EQ(kill(child, signal), 0);
        // The handler's open of the working folder, held: what it removes is claimed, the name passed.
        test::Descriptor opened;
        ASSERT_EQ(opens.Next(opened), child) << "the handler opened no working folder";
        ASSERT_EQ(write(go.write.Get(), "g", 1), 1);
        ASSERT_EQ(read(closed.read.Get(), &byte, 1), 1);
        EXPECT_EQ(byte, 'p') << "the temporary claimed for removal is put in place all the same";
        EXPECT_TRUE(opens.Allow(opened));
        int status = 0;
        ASSERT_TRUE(ownChild.Wait(status));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": " << status;
        EXPECT_EQ(test::NamesIn(folder.Path()), std::vector<std::string>{}) << signal;
    }
}

// A writer killed outright cannot remove its temporary; the first whole write of another process into
// the folder removes it. Nothing else goes: no file of the user's, whatever its name, no temporary
// of a writer that runs or that runs elsewhere (another host, boot or pid namespace, where its
// process id means nothing here), however long ago its content was last written.
TEST(OSFileWholeWrite, AWriteSweepsOnlyTheTemporariesOfEndedWritersOfThisSystem)
{
    test::TempFolder folder;
    const pid_t killed = StartWriter(folder.File("killed.svm"), {});
    test::ScopedChild ownKilled(killed);
    KillOutright(ownKilled, killed, true);
    ASSERT_EQ(test::NamesIn(folder.Path()).size(), 1u) << "the killed writer's temporary";

    const std::string dead = std::to_string(EndedProcess()), live = std::to_string(getppid());
    const std::string tag = OwnTag(), otherTag = tag[0] == '0' ? "1" + tag.substr(1) : "0" + tag.substr(1);
    const auto temporary = [](const std::string& pid, const std::string& tag)
    { return "a.svm.~es-" + pid + "-" + tag + "-1.tmp"; };
    const std::vector<std::string> kept = {
        // The user's files.
        "photo.~31999.1", "budget.~2024.12", "notes.~4000000.0", "Scene.max.~1999.3", "a.svm.~" + dead + ".0",
        "b.vtx.~" + dead + ".12", "a.svm.~" + dead + ".1.tmp",
        // Near misses of a temporary's name.
        "a.svm.~es-" + dead + "-" + tag + "-1", "a.svm.~es-" + dead + "-" + tag + "-1.tmpx",
        "a.svm.~es-" + dead + "-" + tag + "-x.tmp", "a.svm.~es-" + dead + "-" + tag + ".tmp",
        "a.svm.~es-" + dead + "-" + tag.substr(1) + "-1.tmp", "a.svm.~es-0" + dead + "-" + tag + "-1.tmp",
        ".~es-" + dead + "-" + tag + "-1.tmp", "a.svm.es-" + dead + "-" + tag + "-1.tmp",
        // Temporaries of a writer that runs, and of one elsewhere (whatever their content's age: an
        // earlier version's name tells no file kept for another from a temporary).
        temporary(live, tag), temporary(dead, otherTag), "b.svm.~es-" + dead + "-" + otherTag + "-2.tmp",
        "d.svm.~es-" + dead + "-" + otherTag + "-4.tmp"};
    for (const std::string& name : kept)
        folder.Write(name, "x");
    folder.Write(temporary(dead, tag), "x");
    fs::create_directory(folder.File("c.svm.~es-" + dead + "-" + tag + "-3.tmp"));
    // Left unchanged for a week and a day, and for six days.
    const time_t now = time(nullptr);
    const utimbuf abandoned = {now - 8 * 24 * 3600, now - 8 * 24 * 3600};
    const utimbuf recent = {now - 6 * 24 * 3600, now - 6 * 24 * 3600};
    ASSERT_EQ(utime(folder.File(temporary(dead, otherTag)).c_str(), &recent), 0);
    ASSERT_EQ(utime(folder.File("d.svm.~es-" + dead + "-" + otherTag + "-4.tmp").c_str(), &abandoned), 0);
    ASSERT_EQ(utime(folder.File("budget.~2024.12").c_str(), &abandoned), 0);

    WriteWhole(folder.File("new.svm"));
    std::vector<std::string> expected = kept;
    expected.push_back("c.svm.~es-" + dead + "-" + tag + "-3.tmp");
    expected.push_back("new.svm");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::NamesIn(folder.Path()), expected);
}

// A writer in another pid namespace (a container sharing the folder) whose process id has ended here
// keeps its temporary through a sweep, and its file takes its name.
TEST(OSFileWholeWrite, ASweepLeavesTheTemporaryOfAWriterInAnotherPidNamespace)
{
    const pid_t ended = EndedProcess();
    test::TempFolder folder;
    const std::string path = folder.File("model.svm");
    test::Pipe ready, go;
    ASSERT_TRUE(ready.Open());
    ASSERT_TRUE(go.Open());
    constexpr int kNoNamespace = 77;
    const pid_t child = test::Fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ready.read.Close();
        go.write.Close();
        if (unshare(CLONE_NEWPID) != 0)
            _exit(kNoNamespace);
        // The first process of the namespace starts the writer under the id that has ended outside.
        const pid_t first = test::Fork();
        if (first != 0)
        {
            int status = 0;
            _exit(first > 0 && waitpid(first, &status, 0) == first && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                                        : 2);
        }
        const int last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
        const std::string before = std::to_string(ended - 1);
        if (last >= 0)
        {
            (void)!write(last, before.data(), before.size());
            close(last);
        }
        const pid_t writer = test::Fork();
        if (writer != 0)
        {
            int status = 0;
            _exit(writer > 0 && waitpid(writer, &status, 0) == writer && WIFEXITED(status)
                      ? WEXITSTATUS(status)
                      : 2);
        }
        OSFileWholeWrite whole;
        OSFile::Handle file = OSFile::Open(path.c_str(), OSFile::Open_Write, false, false);
        char byte = 0;
        if (!file || OSFile::Write(file, "whole", 5) != 5 || write(ready.write.Get(), "r", 1) != 1 ||
            read(go.read.Get(), &byte, 1) != 1)
            _exit(3);
        _exit(OSFile::Close(file) ? 0 : 4);
    }
    test::ScopedChild ownChild(child);
    ready.write.Close();
    go.read.Close();
    char byte = 0;
    if (read(ready.read.Get(), &byte, 1) != 1)
    {
        int status = 0;
        ownChild.Wait(status);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace)
            GTEST_SKIP() << "no pid namespace can be made here";
        FAIL() << "the writer did not start: " << status;
    }
    ready.read.Close();
    ASSERT_EQ(test::NamesIn(folder.Path()).size(), 1u) << "the writer's temporary";

    WriteWhole(folder.File("new.svm"));
    EXPECT_EQ(test::NamesIn(folder.Path()).size(), 2u) << "the writer's temporary and the new file";
    ASSERT_EQ(write(go.write.Get(), "g", 1), 1);
    go.write.Close();
    int status = 0;
    ASSERT_TRUE(ownChild.Wait(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(test::NamesIn(folder.Path()), (std::vector<std::string>{"model.svm", "new.svm"}));
    EXPECT_EQ(folder.Read("model.svm"), "whole");
}

TEST(OSFile, OpensOnlyRegularFilesAndNeverBlocksOnAPipe)
{
    test::TempFolder folder;
    const std::string fifo = folder.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A pipe without a writer or a reader would block an ordinary open for ever.
    for (u32 mode : {OSFile::Open_Read, OSFile::Open_Write, OSFile::Open_ReadWrite})
        EXPECT_EQ(test::OpenFile(fifo, mode), nullptr) << mode;
    OSFileWholeWrite whole;
    EXPECT_EQ(test::OpenFile(fifo, OSFile::Open_Write), nullptr);
    EXPECT_EQ(test::OpenFile(folder.Path(), OSFile::Open_Read), nullptr);
}

// A whole write never replaces a read-only file (no write permission bit, whoever writes, root
// included): it fails naming the reason, and the file and its folder stay as they were. A file
// with a write bit is replaced by root; its owner, when not root, is asked as the system asks it
// (its own bits): one writable by its group or others alone is kept, "Permission denied". A file
// made read-only while it is being written is not replaced either.
TEST(OSFileWholeWrite, AReadOnlyFileIsNotReplaced)
{
    struct Case
    {
        mode_t mode;
        bool replaced;
    };
    const bool root = geteuid() == 0;
    for (const Case& c : {Case{0444, false}, Case{0400, false}, Case{0555, false}, Case{0440, false},
                          Case{0464, root}, Case{0446, root}, Case{0644, true}})
    {
        test::TempFolder folder;
        folder.Write("model.svm", "old");
        ASSERT_EQ(chmod(folder.File("model.svm").c_str(), c.mode), 0);
        const std::string path = folder.File("MODEL.svm"); // found in any letter case
        OSFileWholeWrite whole;
        test::HeldFile file = test::OpenFile(path, OSFile::Open_Write);
        if (c.replaced)
        {
            ASSERT_NE(file, nullptr) << std::oct << c.mode;
            EXPECT_EQ(OSFile::Write(file.get(), "new", 3), 3u);
            EXPECT_TRUE(test::Close(file));
            EXPECT_EQ(folder.Read("model.svm"), "new") << std::oct << c.mode;
        }
        else
        {
            EXPECT_EQ(file, nullptr) << std::oct << c.mode;
            EXPECT_STREQ(OSFile::GetLastErrorText(),
                         c.mode & 0222 ? "Permission denied" : "File is read-only")
                << std::oct << c.mode;
            EXPECT_EQ(folder.Read("model.svm"), "old") << std::oct << c.mode;
        }
        struct stat st;
        ASSERT_EQ(stat(folder.File("model.svm").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mode;
        EXPECT_EQ(test::NamesIn(folder.Path()), std::vector<std::string>{"model.svm"}) << std::oct << c.mode;
    }

    // Made read-only while being written: the close fails and the file keeps its contents.
    test::TempFolder folder;
    folder.Write("model.svm", "old");
    {
        OSFileWholeWrite whole;
        ByteStreamPtr stream(
            OpenDiskFileStream(folder.File("model.svm").c_str(), ByteStream::Mode_Write, false));
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->Write("new", 3), 3u);
        ASSERT_EQ(chmod(folder.File("model.svm").c_str(), 0444), 0);
        EXPECT_FALSE(stream->Close());
        EXPECT_EQ(OSFile::GetLastError(), OSFile::Error_ReadOnly);
    }
    EXPECT_EQ(folder.Read("model.svm"), "old");
    EXPECT_EQ(test::NamesIn(folder.Path()), std::vector<std::string>{"model.svm"});
    // The chunky writers say so in their own words.
    ASSERT_EQ(chmod(folder.File("model.svm").c_str(), 0444), 0);
    {
        OSFileWholeWrite whole;
        ByteStreamPtr stream(
            OpenDiskFileStream(folder.File("model.svm").c_str(), ByteStream::Mode_Write, false));
        EXPECT_FALSE(stream);
        EXPECT_STREQ(Chunky::Exception::NoStream().what(), "Unable to open file! (File is read-only)");
    }
}

namespace
{
// A whole write of "new" at path, with meanwhile run between the open and the close: "placed", or
// the step that failed and the reason.
std::string WriteWholeWith(
    const std::string& path, const std::function<void()>& meanwhile = [] {})
{
    OSFileWholeWrite whole;
    test::HeldFile file = test::OpenFile(path, OSFile::Open_Write);
    if (!file)
        return std::string("open: ") + OSFile::GetLastErrorText();
    if (OSFile::Write(file.get(), "new", 3) != 3)
        return std::string("write: ") + OSFile::GetLastErrorText();
    meanwhile();
    return test::Close(file) ? "placed" : std::string("close: ") + OSFile::GetLastErrorText();
}

uid_t OwnerOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}
} // namespace

// A process that is not root replaces no file it may not write itself, though it may write the
// folder: a colleague's file of mode 644 is refused "Permission denied", one without a write bit
// "File is read-only"; each is kept as it was and nothing is left. A colleague's file it may write
// is written anew and becomes the writer's, unless no file of the writer's could keep every user's
// access (mode 646: a colleague of the writer's group and the file's would gain the others' write,
// which the file's group lacks).
TEST(OSFileWholeWrite, AFileThisUserMayNotWriteIsNotReplaced)
{
    ES_REQUIRE_OTHER_USERS();
    ES_REQUIRE_USER_DATABASE();
    struct Case
    {
        mode_t mode;
        const char* result;
    };
    for (const Case& c :
         {Case{0644, "open: Permission denied"}, Case{0664, "open: Permission denied"},
          Case{0444, "open: File is read-only"},
          Case{0646, "open: No file this user writes can give every user the access they have to it"},
          Case{0666, "placed"}})
    {
        test::TempFolder folder(test::FolderOthersReach());
        ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(folder.File("shared").c_str(), 0755), 0);
        ASSERT_EQ(chown(folder.File("shared").c_str(), test::kOtherUser, test::kOtherUser), 0);
        const std::string path = folder.File("shared/model.svm");
        folder.Write("shared/model.svm", "old");
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        struct stat made;
        ASSERT_EQ(stat(path.c_str(), &made), 0);
        const test::UserDatabase database(
            {{test::kOtherUser, test::kOtherUser, {}}, {test::kColleague, test::kOtherUser, {made.st_gid}}});
        EXPECT_EQ(test::RunInChild([&] { return database.Enter(); }, [&]
                                   { return test::RunAsOtherUser([&] { return WriteWholeWith(path); }); }),
                  c.result)
            << std::oct << c.mode;
        const bool placed = std::string(c.result) == "placed";
        EXPECT_EQ(folder.Read("shared/model.svm"), placed ? "new" : "old") << std::oct << c.mode;
        EXPECT_EQ(OwnerOf(path), placed ? test::kOtherUser : 0u) << std::oct << c.mode;
        EXPECT_EQ(test::NamesIn(folder.File("shared")), std::vector<std::string>{"model.svm"})
            << std::oct << c.mode;
    }
}

// In a folder a group shares (group write, no set-group-id bit) with a umask of 002, a colleague
// of the group writes the first user's model and log, and the first user can do so again: a
// colleague's model is written anew, the colleague's, keeping its group, and the first user's write by
// an entry; a log, never written into another user's file, is replaced as a model is, and is made as a
// model is (0666 less the umask). A writer not of the group rewrites a file others may write, which becomes
// the writer's and of its group; root keeps owner and group.
TEST(OSFileWholeWrite, AFileReplacedInAGroupSharedFolderStaysTheGroups)
{
    ES_REQUIRE_OTHER_USERS();
    test::TempFolder folder(test::FolderOthersReach());
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const std::string shared = folder.File("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0775), 0);
    ASSERT_EQ(chown(shared.c_str(), 0, test::kSharedGroup), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0775), 0);
    const std::string model = shared + "/o.sgm", log = shared + "/o.log";
    const std::string open = folder.File("open/open.sgm");
    // The first user's group is the shared one; the colleague's own, the shared one beside it; the
    // stranger's another.
    const uid_t first = test::kOtherUser, colleague = test::kColleague, stranger = uid_t(test::kSharedGroup);
    const auto as = [](uid_t user, gid_t group, bool member, const std::function<std::string()>& fn)
    {
        return test::RunInChild(
            [=]
            {
                const gid_t groups[] = {test::kSharedGroup};
                umask(002);
                test::LeaveTheRunnersSession();
                return setresgid(group, group, group) == 0 && setgroups(member ? 1 : 0, groups) == 0 &&
                       setresuid(user, user, user) == 0;
            },
            fn);
    };
    const auto writeBoth = [&]
    {
        LogFileIOPort port(log.c_str(), false, &OSFile::ReplaceForLog);
        return WriteWholeWith(model) +
               (port.IsOpen() ? " logged" : " log: " + std::string(strerror(port.Error())));
    };
    const auto status = [](const std::string& path)
    {
        struct stat st
        {
        };
        stat(path.c_str(), &st);
        char mode[8];
        snprintf(mode, sizeof mode, "%o", unsigned(st.st_mode & 07777));
        return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + mode;
    };
    const std::string group = std::to_string(test::kSharedGroup);
    EXPECT_EQ(as(first, test::kSharedGroup, true, writeBoth), "placed logged");
    EXPECT_EQ(as(colleague, colleague, true, writeBoth), "placed logged");
    EXPECT_EQ(status(model), std::to_string(colleague) + ":" + group + " 664");
    EXPECT_EQ(status(log), std::to_string(colleague) + ":" + group + " 664");
    EXPECT_EQ(as(first, test::kSharedGroup, true, writeBoth), "placed logged");
    EXPECT_EQ(status(model), std::to_string(first) + ":" + group + " 664");
    EXPECT_EQ(status(log), std::to_string(first) + ":" + group + " 664");
    EXPECT_EQ(as(colleague, colleague, true, writeBoth), "placed logged");

    // A folder and a file everyone may write.
    ASSERT_EQ(mkdir(folder.File("open").c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder.File("open").c_str(), 0777), 0);
    folder.Write("open/open.sgm", "old");
    ASSERT_EQ(chown(open.c_str(), first, test::kSharedGroup), 0);
    ASSERT_EQ(chmod(open.c_str(), 0666), 0);
    EXPECT_EQ(as(stranger, colleague, false, [&] { return WriteWholeWith(open); }), "placed");
    EXPECT_EQ(status(open), std::to_string(stranger) + ":" + std::to_string(colleague) + " 666");

    EXPECT_EQ(WriteWholeWith(model), "placed");
    EXPECT_EQ(status(model), std::to_string(colleague) + ":" + group + " 664");
    EXPECT_EQ(folder.Read("shared/o.sgm"), "new");
}

using namespace test::AccessEntryTags;
using test::AccessEntriesOf;
using test::AccessEntry;
using test::kNoId;
using test::SetAccessEntries;
using test::StatusOf;
using test::WhyNoAccessEntries;

// A file written anew keeps the access entries of the file it replaces, a colleague's write by a
// named entry with them, and its group bits, which are the entries' mask (a file of mode 644 that
// grants a colleague write shows 664; its group may still only read): written by its owner, and by
// root over another user's file, which keeps its owner and group.
TEST(OSFileWholeWrite, AFileWrittenAnewKeepsItsAccessEntries)
{
    test::TempFolder folder;
    ES_SKIP_OR_FAIL(WhyNoAccessEntries(folder));
    const std::vector<AccessEntry> entries = {{Owner, 6, kNoId},       {User, 6, 4242},  {User, 4, 4243},
                                              {OwningGroup, 4, kNoId}, {Group, 6, 4244}, {Mask, 6, kNoId},
                                              {Others, 4, kNoId}};
    const char* const kept =
        "user::rw-,user:4242:rw-,user:4243:r--,group::r--,group:4244:rw-,mask::rw-,other::r--";
    struct Case
    {
        const char* writer;
        // Who owns the file (-1: the writer), when the writer is root.
        uid_t owner;
    };
    std::vector<Case> cases = {{"its owner", uid_t(-1)}};
    // Root gives a file to another user only where its user namespace maps that user.
    if (geteuid() == 0)
        cases.push_back(test::WhyNoOtherUsers().empty()
                            ? Case{"root, over another user's file", test::kOtherUser}
                            : Case{"root, over its own file", uid_t(-1)});
    for (const Case& c : cases)
    {
        const std::string path = folder.File("model.svm");
        folder.Write("model.svm", "old");
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        if (c.owner != uid_t(-1))
        {
            ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
        }
        ASSERT_TRUE(SetAccessEntries(path, entries)) << strerror(errno);
        ASSERT_EQ(AccessEntriesOf(path), kept);
        const std::string before = StatusOf(path);
        ASSERT_EQ(before.substr(before.size() - 3), "664") << "the group bits are the mask";
        EXPECT_EQ(WriteWholeWith(path), "placed") << c.writer;
        EXPECT_EQ(folder.Read("model.svm"), "new") << c.writer;
        EXPECT_EQ(AccessEntriesOf(path), kept) << c.writer;
        EXPECT_EQ(StatusOf(path), before) << c.writer;
        EXPECT_EQ(test::NamesIn(folder.Path()), std::vector<std::string>{"model.svm"}) << c.writer;
        unlink(path.c_str());
    }
}

// A colleague granted write by a named entry (setfacl -m u:NAME:rw) can still write a file its
// owner wrote anew, and the owner the file the colleague wrote anew (the colleague's then, the
// owner's write kept by an entry); the group gains no write either way.
TEST(OSFileWholeWrite, AColleagueGrantedWriteByAnEntryIsNotLockedOutByARewrite)
{
    ES_REQUIRE_OTHER_USERS();
    test::TempFolder folder(test::FolderOthersReach());
    ES_SKIP_OR_FAIL(WhyNoAccessEntries(folder));
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    // A folder the two may write, without the set-group-id bit.
    const std::string shared = folder.File("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    const std::string path = shared + "/model.svm";
    const uid_t owner = test::kOtherUser, colleague = test::kColleague;
    const auto as = [&](uid_t user)
    {
        return test::RunInChild(
            [=]
            {
                test::LeaveTheRunnersSession();
                return setresgid(user, user, user) == 0 && setgroups(0, nullptr) == 0 &&
                       setresuid(user, user, user) == 0;
            },
            [&] { return WriteWholeWith(path); });
    };
    folder.Write("shared/model.svm", "old");
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(SetAccessEntries(path, {{Owner, 6, kNoId},
                                        {User, 6, colleague},
                                        {OwningGroup, 4, kNoId},
                                        {Mask, 6, kNoId},
                                        {Others, 4, kNoId}}));
    const std::string own = std::to_string(owner), theirs = std::to_string(colleague);
    EXPECT_EQ(as(owner), "placed");
    EXPECT_EQ(AccessEntriesOf(path), "user::rw-,user:" + theirs + ":rw-,group::r--,mask::rw-,other::r--");
    EXPECT_EQ(as(colleague), "placed");
    EXPECT_EQ(StatusOf(path), theirs + ":" + theirs + " 664");
    EXPECT_EQ(AccessEntriesOf(path), "user::rw-,user:" + own + ":rw-,group::r--,mask::rw-,other::r--");
    EXPECT_EQ(as(owner), "placed");
    EXPECT_EQ(StatusOf(path), own + ":" + own + " 664");
    EXPECT_EQ(AccessEntriesOf(path), "user::rw-,user:" + theirs + ":rw-,group::r--,mask::rw-,other::r--");
    EXPECT_EQ(as(uid_t(test::kSharedGroup)), "open: Permission denied") << "a stranger";
    EXPECT_EQ(folder.Read("shared/model.svm"), "new");
    EXPECT_EQ(test::NamesIn(shared), std::vector<std::string>{"model.svm"});
}

namespace
{
// A user of the table: its uid, primary group and further groups.
struct TableUser
{
    const char* who;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// Takes the user's ids and groups in a child process, as its own session.
bool ActAs(const TableUser& user)
{
    test::LeaveTheRunnersSession();
    return setgroups(user.groups.size(), user.groups.data()) == 0 &&
           setresgid(user.gid, user.gid, user.gid) == 0 && setresuid(user.uid, user.uid, user.uid) == 0;
}

// What the user may do with the file at `path`, asked of the system in a child acting as that user:
// "rw-", "r-x", "---" and so on.
std::string RightsOf(const TableUser& user, const std::string& path)
{
    return test::RunInChild(
        [&] { return ActAs(user); },
        [&]
        {
            std::string rights;
            for (const auto& [right, letter] : {std::pair{R_OK, 'r'}, {W_OK, 'w'}, {X_OK, 'x'}})
                rights += faccessat(AT_FDCWD, path.c_str(), right, AT_EACCESS) == 0 ? letter : '-';
            return rights;
        });
}

// The ids of the table: A owns the file, of its own group GA; B, the writer mostly, is of G2, as
// C is; GF is the set-group-id folder's group, GS a group of nobody else's.
constexpr uid_t kA = test::kOtherUser, kB = test::kColleague, kC = uid_t(test::kSharedGroup);
constexpr gid_t kGA = test::kOtherUser, kG2 = test::kSharedGroup, kGF = test::kColleague, kGS = 54321;
const TableUser kOwner{"A", kA, kGA, {}}, kWriterB{"B", kB, kG2, {}},
    kOfBsGroup{"C, of B's group", kC, kG2, {}}, kOfAsGroup{"of A's group", kC, kGA, {}},
    kOfBoth{"of A's group and B's", kC, kGA, {kG2}}, kStranger{"of no group of theirs", kC, kGS, {}},
    kFoldersGroup{"of the folder's group alone", kC, kGF, {}},
    kFoldersAndB{"of the folder's group and B's", kC, kGF, {kG2}},
    kFoldersAndA{"of the folder's group and A's", kC, kGF, {kGA}}, kTeamB{"B, of the team", kB, kG2, {kGF}},
    kBOfAsGroup{"B, of A's group", kB, kG2, {kGA}},
    kBActingWithGS{"B, acting with a group the user database does not give it", kB, kG2, {kGS}};

std::string Ids(uid_t user, gid_t group, const char* mode)
{
    return std::to_string(user) + ":" + std::to_string(group) + " " + mode;
}

std::string ContentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "(none)";
}

// A row of the rewrite table: a folder, A's file in it (none where fileMode is 0) and a writer.
struct RewriteRow
{
    const char* what;
    mode_t folderMode;
    gid_t folderGroup;
    bool defaults; // the folder's default entries, added after the file was made
    mode_t fileMode;
    gid_t fileGroup;
    std::vector<AccessEntry> entries;
    TableUser writer;
    const char* result; // of the write, and of OSFile::WhyNotWritable asked first
    std::vector<std::pair<TableUser, const char*>> rights; // each user's, before and after
    std::string statusAfter = {};                          // owner, group and mode; empty: as before
    std::string entriesAfter = {};                         // the file's entries; empty: as before
    std::string because = {}; // a refusal's cause, as OSFile::DescribeErrorFor says it; empty: not asked
    // The users the user database holds beside root, each named after its id; empty: A and the writer
    // as they act. The writer is judged by its groups there, as every other user is.
    std::vector<TableUser> database = {};
};

// The folder's default entries: C may do everything in a file made there that the mask lets it, and
// others read and run.
const std::vector<AccessEntry> kDefaults = {
    {Owner, 7, kNoId}, {User, 7, kC}, {OwningGroup, 5, kNoId}, {Mask, 5, kNoId}, {Others, 5, kNoId}};

// Runs the row in `folder`, made for it: what differs from what the row expects, empty where
// nothing does. Each user is tried before and after the write, the file's owner, group, mode and
// entries compared, and nothing but the file may be left in its folder.
std::string RunRewriteRow(const RewriteRow& row, const std::string& folder)
{
    std::string wrong;
    const auto expect = [&](const std::string& what, const std::string& is, const std::string& should)
    {
        if (is != should)
            wrong += what + ": " + is + ", not " + should + "\n";
    };
    if (chown(folder.c_str(), 0, row.folderGroup) != 0 || chmod(folder.c_str(), row.folderMode) != 0)
        return "cannot set the folder up";
    const std::string path = folder + "/model.svm";
    if (row.fileMode)
    {
        if (const std::string why = test::WriteSetUpFile(path, "old"); !why.empty())
            return why;
        if (chown(path.c_str(), kA, row.fileGroup) != 0 || chmod(path.c_str(), row.fileMode) != 0 ||
            (!row.entries.empty() && !SetAccessEntries(path, row.entries)))
            return std::string("cannot set the file up: ") + strerror(errno);
    }
    if (row.defaults && !SetAccessEntries(folder, kDefaults, "system.posix_acl_default"))
        return std::string("cannot give the folder default entries: ") + strerror(errno);
    std::vector<std::string> before;
    for (const auto& [user, rights] : row.rights)
        before.push_back(RightsOf(user, path));
    const std::string statusBefore = StatusOf(path), entriesBefore = AccessEntriesOf(path);
    const std::string written = test::RunInChild(
        [&] { return ActAs(row.writer); },
        [&]
        {
            const int why = OSFile::WhyNotWritable(path.c_str());
            const std::string cause = OSFile::DescribeErrorFor(path.c_str(), why);
            const std::string result = WriteWholeWith(path);
            return why == 0 ? result
                            : std::string("open: ") + OSFile::DescribeError(why) + " / " + result +
                                  (row.because.empty()                            ? ""
                                   : cause.find(row.because) != std::string::npos ? "\n" + row.because
                                                                                  : "\n" + cause);
        });
    const bool placed = std::string(row.result) == "placed";
    expect("the write", written,
           placed ? row.result
                  : std::string(row.result) + " / " + row.result +
                        (row.because.empty() ? "" : "\n" + row.because));
    for (size_t i = 0; i < row.rights.size(); ++i)
    {
        const auto& [user, rights] = row.rights[i];
        expect(user.who, before[i] + " " + RightsOf(user, path), rights);
    }
    expect("the content", ContentOf(path), placed ? "new" : "old");
    if (row.fileMode || !row.statusAfter.empty())
    {
        expect("owner, group and mode", StatusOf(path),
               row.statusAfter.empty() ? statusBefore : row.statusAfter);
        expect("entries", AccessEntriesOf(path), row.entriesAfter.empty() ? entriesBefore : row.entriesAfter);
    }
    const std::vector<std::string> names = test::NamesIn(folder);
    expect("the folder", names.size() == 1 ? names[0] : std::to_string(names.size()) + " names", "model.svm");
    return wrong;
}

// The rows run each in a folder of its own under `top`: what differs, named by row.
// A folder other users reach on a disk that lets programs run: the run right of a file is told by
// access() only there (a noexec temporary folder denies it to everyone). Empty where none is had.
std::string RewriteTableFolder()
{
    const auto runs = [](const std::string& folder)
    {
        struct statvfs disk;
        return ::statvfs(folder.c_str(), &disk) == 0 && !(disk.f_flag & ST_NOEXEC);
    };
    const std::string temp = test::FolderOthersReach();
    if (runs(temp))
        return temp;
    const std::string programs = test::ProgramFoldersRoot();
    std::error_code ignored;
    std::filesystem::create_directories(programs, ignored);
    return runs(programs) && test::OthersPassTo(programs) ? programs : std::string();
}

// Each row runs in a child that takes its user database (ES_REQUIRE_USER_DATABASE first).
std::string RunRewriteTable(const std::string& top, const std::vector<RewriteRow>& rows)
{
    std::string wrong;
    for (const RewriteRow& row : rows)
    {
        std::vector<test::DatabaseUser> users;
        for (const TableUser& user :
             row.database.empty() ? std::vector<TableUser>{row.writer, kOwner} : row.database)
            if (user.uid != 0 &&
                std::none_of(users.begin(), users.end(),
                             [&](const test::DatabaseUser& known) { return known.uid == user.uid; }))
                users.push_back({user.uid, user.gid, user.groups});
        const test::UserDatabase database(users);
        const std::string folder = top + "/" + std::to_string(&row - rows.data());
        const std::string differs = mkdir(folder.c_str(), 0700) != 0
                                        ? "cannot make its folder\n"
                                        : test::RunInChild([&] { return database.Enter(); },
                                                           [&] { return RunRewriteRow(row, folder); });
        if (!differs.empty())
            wrong += std::string(row.what) + ":\n" + differs;
    }
    return wrong;
}

// What RunRewriteTableOnDisk returns where the system refuses the mount.
constexpr const char* kNotMounted = "(the disk could not be mounted)";

// The rows run on a disk of their own, of the type mounted with the flags on a folder under `top` in
// a child's own view of the mounts, which `is` confirms: what differs, as RunRewriteTable;
// kNotMounted where root here cannot mount it.

std::string RunRewriteTableOnDisk(const test::TempFolder& top, const char* type, unsigned long flags,
                                  const std::vector<RewriteRow>& rows,
                                  const std::function<bool(const std::string&)>& is)
{
    const std::string disk = top.File(type);
    if (mkdir(disk.c_str(), 0755) != 0)
        return "cannot make the disk's folder";
    // A child that ends otherwise (a crash in the table) is a failure, never taken for a refused mount.
    return test::RunInChild([] { return true; },
                            [&]
                            {
                                if (unshare(CLONE_NEWNS) != 0 ||
                                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                    mount(type, disk.c_str(), type, flags, "mode=755") != 0)
                                    return std::string(kNotMounted);
                                return is(disk) ? RunRewriteTable(disk, rows)
                                                : "the " + std::string(type) + " is not as mounted";
                            });
}
} // namespace

// A rewrite leaves every user exactly the rights they had: each user of the table tried by the
// system before and after, as that user. A colleague's file is written into, keeping its owner,
// group, entries and bits, whoever else is of which group: C of the writer's group keeps the write
// the others' bits gave it, a user of the folder's group keeps its read. A file written anew by its
// owner keeps its group in a set-group-id folder, and takes none of the default entries its folder
// got since; a file of a group its owner is not of is written into. A writer that may not write, or
// may not read what it would have to keep, is refused as OSFile::WhyNotWritable says beforehand.
// A set-user-id file written into by another user loses the bit (the system takes it), and stays
// its owner's; written anew by its owner, it keeps it.
TEST(OSFileWholeWrite, ARewriteGivesNoUserARightTheOldFileDidNotGive)
{
    ES_REQUIRE_OTHER_USERS();
    ES_REQUIRE_USER_DATABASE();
    const std::string base = RewriteTableFolder();
    if (base.empty())
        GTEST_SKIP() << "no folder that other users reach lies on a disk where files may be run: the "
                        "temporary folder is noexec and the build is closed to others";
    test::TempFolder top(base);
    ES_SKIP_OR_FAIL(WhyNoAccessEntries(top));
    ASSERT_EQ(chmod(top.Path().c_str(), 0755), 0);
    const std::vector<AccessEntry> grantsB = {{Owner, 6, kNoId}, {User, 6, kB},    {OwningGroup, 6, kNoId},
                                              {Group, 4, kG2},   {Mask, 6, kNoId}, {Others, 4, kNoId}};
    const std::string refused =
        "open: No file this user writes can give every user the access they have to it";
    const std::string none = "(none: No data available)";
    const std::vector<RewriteRow> rows = {
        {"B rewrites A's file that grants B write by an entry",
         0777,
         0,
         false,
         0664,
         kGA,
         grantsB,
         kWriterB,
         "placed",
         {{kOwner, "rw- rw-"},
          {kWriterB, "rw- rw-"},
          {kOfBsGroup, "r-- r--"},
          {kOfAsGroup, "rw- rw-"},
          {kOfBoth, "rw- rw-"},
          {kStranger, "r-- r--"}},
         Ids(kB, kG2, "664"),
         "user::rw-,group::r--,group:65534:rw-,mask::rw-,other::r--"},
        {"B rewrites A's file denying B's group, in a set-group-id folder",
         02777,
         kGF,
         false,
         0664,
         kGA,
         {{Owner, 6, kNoId},
          {User, 6, kB},
          {OwningGroup, 6, kNoId},
          {Group, 0, kG2},
          {Mask, 6, kNoId},
          {Others, 4, kNoId}},
         kWriterB,
         refused.c_str(),
         {{kOwner, "rw- rw-"},
          {kWriterB, "rw- rw-"},
          {kOfBsGroup, "--- ---"},
          {kFoldersGroup, "r-- r--"},
          {kFoldersAndB, "--- ---"},
          {kFoldersAndA, "rw- rw-"}},
         {},
         {},
         "would get the others' access (r--) where a group has less (---)",
         {kOwner, kWriterB, kFoldersAndB}},
        {"A rewrites its file without entries in a set-group-id folder",
         02777,
         kGF,
         false,
         0664,
         kGA,
         {},
         kOwner,
         "placed",
         {{kOwner, "rw- rw-"}, {kOfAsGroup, "rw- rw-"}, {kFoldersGroup, "r-- r--"}}},
        {"B, of the team, rewrites A's file of mode 664 in the team's set-group-id folder",
         02777,
         kGF,
         false,
         0664,
         kGF,
         {},
         kTeamB,
         "placed",
         {{kOwner, "rw- rw-"},
          {kTeamB, "rw- rw-"},
          {kFoldersGroup, "rw- rw-"},
          {kOfAsGroup, "r-- r--"},
          {kStranger, "r-- r--"}},
         Ids(kB, kGF, "664"),
         "user::rw-,user:65534:rw-,group::rw-,mask::rw-,other::r--"},
        {"A rewrites its file without entries in a folder given default entries since",
         0777,
         0,
         true,
         0640,
         kGA,
         {},
         kOwner,
         "placed",
         {{kOwner, "rw- rw-"}, {kOfAsGroup, "r-- r--"}, {kOfBsGroup, "--- ---"}}},
        {"B rewrites A's file of mode 646: C of B's group would gain what A's group lacks",
         0777,
         0,
         false,
         0646,
         kGA,
         {},
         kWriterB,
         refused.c_str(),
         {{kOwner, "rw- rw-"},
          {kWriterB, "rw- rw-"},
          {kOfAsGroup, "r-- r--"},
          {kOfBsGroup, "rw- rw-"},
          {kOfBoth, "r-- r--"},
          {kStranger, "rw- rw-"}},
         {},
         {},
         "would get the others' access (rw-) where a group has less (r--)",
         {kOwner, kWriterB, kOfBoth}},
        {"B rewrites A's file whose entry for B's group gives read alone",
         0777,
         0,
         false,
         0646,
         kGA,
         {{Owner, 6, kNoId},
          {User, 6, kB},
          {OwningGroup, 4, kNoId},
          {Group, 4, kG2},
          {Mask, 6, kNoId},
          {Others, 6, kNoId}},
         kWriterB,
         "placed",
         {{kOwner, "rw- rw-"},
          {kWriterB, "rw- rw-"},
          {kOfBsGroup, "r-- r--"},
          {kOfBoth, "r-- r--"},
          {kStranger, "rw- rw-"}},
         Ids(kB, kG2, "666"),
         "user::rw-,user:65534:rw-,group::r--,group:65534:r--,mask::rw-,other::rw-"},
        {"B, not of A's group, rewrites A's file of mode 666 in a folder given default entries since",
         0777,
         0,
         true,
         0666,
         kGA,
         {},
         kWriterB,
         "placed",
         {{kOwner, "rw- rw-"},
          {kWriterB, "rw- rw-"},
          {kOfBsGroup, "rw- rw-"},
          {kOfAsGroup, "rw- rw-"},
          {kOfBoth, "rw- rw-"},
          {kStranger, "rw- rw-"}},
         Ids(kB, kG2, "666"),
         none},
        {"B, of A's file's group, rewrites it: A keeps its write by an entry",
         0777,
         0,
         false,
         0664,
         kG2,
         {},
         kWriterB,
         "placed",
         {{kOwner, "rw- rw-"}, {kWriterB, "rw- rw-"}, {kOfBsGroup, "rw- rw-"}, {kOfAsGroup, "r-- r--"}},
         Ids(kB, kG2, "664"),
         "user::rw-,user:65534:rw-,group::rw-,mask::rw-,other::r--"},
        {"A rewrites its file of a group it is not of",
         0777,
         0,
         false,
         0664,
         kG2,
         {},
         kOwner,
         "placed",
         {{kOwner, "rw- rw-"}, {kOfBsGroup, "rw- rw-"}, {kOfAsGroup, "r-- r--"}, {kOfBoth, "rw- rw-"}},
         Ids(kA, kGA, "664"),
         "user::rw-,group::r--,group:65532:rw-,mask::rw-,other::r--"},
        {"B, whose entry gives read alone, may not write A's file that others may",
         0777,
         0,
         false,
         0646,
         kGA,
         {{Owner, 6, kNoId}, {User, 4, kB}, {OwningGroup, 4, kNoId}, {Mask, 6, kNoId}, {Others, 6, kNoId}},
         kWriterB,
         "open: Permission denied",
         {{kOwner, "rw- rw-"}, {kWriterB, "r-- r--"}, {kOfBsGroup, "rw- rw-"}}},
        {"A, whose entry gives read alone, may not write its file that its group may",
         0777,
         0,
         false,
         0464,
         kGA,
         {},
         kOwner,
         "open: Permission denied",
         {{kOwner, "r-- r--"}, {kOfAsGroup, "rw- rw-"}}},
        {"B, who may write A's file but not read it, rewrites it",
         0777,
         0,
         false,
         0622,
         kGA,
         {},
         kWriterB,
         "placed",
         {{kOwner, "rw- rw-"}, {kWriterB, "-w- -w-"}, {kOfAsGroup, "-w- -w-"}, {kOfBsGroup, "-w- -w-"}},
         Ids(kB, kG2, "262"),
         "user::-w-,user:65534:rw-,group::-w-,mask::rw-,other::-w-"},
        {"A, who may not read its file of a group it is not of, rewrites it",
         0777,
         0,
         false,
         0264,
         kG2,
         {},
         kOwner,
         "placed",
         {{kOwner, "-w- -w-"}, {kOfBsGroup, "rw- rw-"}, {kOfAsGroup, "r-- r--"}},
         Ids(kA, kGA, "264"),
         "user::-w-,group::r--,group:65532:rw-,mask::rw-,other::r--"},
        {"B rewrites A's set-user-id file, which becomes B's without the bit",
         0777,
         0,
         false,
         04777,
         kGA,
         {},
         kWriterB,
         "placed",
         {{kOwner, "rwx rwx"}, {kWriterB, "rwx rwx"}, {kOfBsGroup, "rwx rwx"}, {kOfAsGroup, "rwx rwx"}},
         Ids(kB, kG2, "777"),
         none},
        {"A rewrites its set-user-id file",
         0777,
         0,
         false,
         04775,
         kGA,
         {},
         kOwner,
         "placed",
         {{kOwner, "rwx rwx"}, {kOfAsGroup, "rwx rwx"}, {kOfBsGroup, "r-x r-x"}}},
        {"B, acting with a group the user database does not give it, rewrites A's file of that group",
         0777,
         0,
         false,
         0664,
         kGS,
         {},
         kBActingWithGS,
         "placed",
         {{kOwner, "rw- rw-"}, {kBActingWithGS, "rw- r--"}, {kWriterB, "r-- r--"}, {kStranger, "rw- rw-"}},
         Ids(kB, kGS, "464"),
         "user::r--,user:65534:rw-,group::rw-,mask::rw-,other::r--",
         {},
         {kOwner, kWriterB}},
        {"B, whom the user database does not know, rewrites A's file of a group it acts with",
         0777,
         0,
         false,
         0664,
         kGS,
         {},
         kBActingWithGS,
         "placed",
         {{kOwner, "rw- rw-"}, {kBActingWithGS, "rw- rw-"}, {kStranger, "rw- rw-"}, {kOfBsGroup, "r-- r--"}},
         Ids(kB, kGS, "664"),
         "user::rw-,user:65534:rw-,group::rw-,mask::rw-,other::r--",
         {},
         {kOwner}},
        {"B rewrites A's file whose entries are wider than its mask",
         0777,
         0,
         false,
         0646,
         kGA,
         {{Owner, 6, kNoId},
          {User, 7, kC},
          {OwningGroup, 6, kNoId},
          {Group, 7, kGA},
          {Group, 6, kGS},
          {Mask, 4, kNoId},
          {Others, 6, kNoId}},
         kWriterB,
         "placed",
         {{kOwner, "rw- rw-"}, {kWriterB, "rw- rw-"}, {kOfBsGroup, "r-- r--"}, {kStranger, "r-- r--"}},
         Ids(kB, kG2, "666"),
         "user::rw-,user:65532:r--,user:65534:rw-,group::rw-,group:54321:r--,group:65534:r--,mask::rw-,"
         "other::rw-"},
        {"B, of A's group, rewrites A's file whose group entries are wider than its mask",
         0777,
         0,
         false,
         0664,
         kGA,
         {{Owner, 6, kNoId}, {OwningGroup, 7, kNoId}, {Group, 7, kGS}, {Mask, 6, kNoId}, {Others, 4, kNoId}},
         kBOfAsGroup,
         "placed",
         {{kOwner, "rw- rw-"}, {kBOfAsGroup, "rw- rw-"}, {kStranger, "rw- rw-"}, {kOfBsGroup, "r-- r--"}},
         Ids(kB, kGA, "664"),
         "user::rw-,group::rw-,group:54321:rw-,mask::rw-,other::r--"},
        {"B rewrites A's file in a set-group-id folder whose group's entry is wider than the mask",
         02777,
         kGF,
         false,
         0646,
         kGA,
         {{Owner, 6, kNoId}, {OwningGroup, 4, kNoId}, {Group, 7, kGF}, {Mask, 4, kNoId}, {Others, 6, kNoId}},
         kWriterB,
         "placed",
         {{kOwner, "rw- rw-"},
          {kWriterB, "rw- rw-"},
          {kFoldersGroup, "r-- r--"},
          {kOfAsGroup, "r-- r--"},
          {kStranger, "rw- rw-"}},
         Ids(kB, kGF, "666"),
         "user::rw-,user:65534:rw-,group::r--,group:65534:r--,mask::rw-,other::rw-"},
        {"B rewrites A's file of mode 666, A being unknown to the user database",
         0777,
         0,
         false,
         0666,
         kGA,
         {},
         kWriterB,
         "placed",
         {{kOwner, "rw- rw-"}, {kWriterB, "rw- rw-"}, {kOfBsGroup, "rw- rw-"}, {kOfAsGroup, "rw- rw-"}},
         Ids(kB, kG2, "666"),
         "user::rw-,user:65534:rw-,group::rw-,mask::rw-,other::rw-",
         {},
         {kWriterB}},
        {"B rewrites A's file of mode 646 where the user database holds nobody of both groups",
         0777,
         0,
         false,
         0646,
         kGA,
         {},
         kWriterB,
         "placed",
         {{kOwner, "rw- rw-"},
          {kWriterB, "rw- rw-"},
          {kOfAsGroup, "r-- r--"},
          {kOfBsGroup, "rw- rw-"},
          {kStranger, "rw- rw-"}},
         Ids(kB, kG2, "666"),
         "user::rw-,user:65534:rw-,group::rw-,group:65534:r--,mask::rw-,other::rw-"},
        {"A rewrites its file of mode 606 of a group it is not of, which nobody shares with A's",
         0777,
         0,
         false,
         0606,
         kG2,
         {},
         kOwner,
         "placed",
         {{kOwner, "rw- rw-"}, {kOfBsGroup, "--- ---"}, {kOfAsGroup, "rw- rw-"}, {kStranger, "rw- rw-"}},
         Ids(kA, kGA, "666"),
         "user::rw-,group::rw-,group:65532:---,mask::rw-,other::rw-"},
        {"A rewrites its file of mode 606 of a group it is not of, which C shares with A's",
         0777,
         0,
         false,
         0606,
         kG2,
         {},
         kOwner,
         refused.c_str(),
         {{kOwner, "rw- rw-"}, {kOfBoth, "--- ---"}, {kOfAsGroup, "rw- rw-"}, {kStranger, "rw- rw-"}},
         {},
         {},
         "would get the others' access (rw-) where a group has less (---): the user 'u65532' (65532) is of "
         "both 'g65532' (65532) and 'g65534' (65534); a member of its group 'g65532' (65532) or root can "
         "write it",
         {kOwner, kOfBoth}},
        {"A makes a file where none stood in a folder with default entries",
         0777,
         0,
         true,
         0,
         kGA,
         {},
         kOwner,
         "placed",
         {{kOwner, "--- rw-"}, {kOfBsGroup, "--- r--"}, {kOfAsGroup, "--- r--"}, {kWriterB, "--- r--"}},
         Ids(kA, kGA, "644"),
         "user::rw-,user:65532:rwx,group::r-x,mask::r--,other::r--"},
    };
    EXPECT_EQ(RunRewriteTable(top.Path(), rows), "");
}

// The same on a disk that keeps no access entries (a ramfs, mounted in a child's own view of the
// mounts): a file another user writes keeps every user's rights by its bits alone.
TEST(OSFileWholeWrite, ARewriteOnADiskWithoutEntriesGivesNoUserARightTheOldFileDidNotGive)
{
    ES_REQUIRE_OTHER_USERS();
    ES_REQUIRE_USER_DATABASE();
    const std::string base = RewriteTableFolder();
    if (base.empty())
        GTEST_SKIP() << "no folder that other users reach lies on a disk where files may be run: the "
                        "temporary folder is noexec and the build is closed to others";
    test::TempFolder top(base);
    ASSERT_EQ(chmod(top.Path().c_str(), 0755), 0);
    const std::string refused =
        "open: No file this user writes can give every user the access they have to it";
    const std::vector<RewriteRow> rows = {
        {"B rewrites A's file of mode 606: C of both groups would gain",
         0777,
         0,
         false,
         0606,
         kGA,
         {},
         kWriterB,
         refused.c_str(),
         {{kOwner, "rw- rw-"},
          {kWriterB, "rw- rw-"},
          {kOfBsGroup, "rw- rw-"},
          {kOfAsGroup, "--- ---"},
          {kOfBoth, "--- ---"}},
         {},
         {},
         "would get the others' access (rw-) where a group has less (---)",
         {kOwner, kWriterB, kOfBoth}},
        {"B rewrites A's file of mode 666 in a set-group-id folder: the bits suffice",
         02777,
         kGF,
         false,
         0666,
         kGA,
         {},
         kWriterB,
         "placed",
         {{kOwner, "rw- rw-"}, {kOfBsGroup, "rw- rw-"}, {kOfAsGroup, "rw- rw-"}, {kFoldersGroup, "rw- rw-"}},
         Ids(kB, kGF, "666")},
        {"B, of the file's group, rewrites A's file of mode 664: A would need an entry",
         0777,
         0,
         false,
         0664,
         kG2,
         {},
         kWriterB,
         refused.c_str(),
         {{kOwner, "rw- rw-"}, {kWriterB, "rw- rw-"}, {kOfBsGroup, "rw- rw-"}, {kOfAsGroup, "r-- r--"}},
         {},
         {},
         "(rw-) would need an access entry, which its disk keeps none of"},
        {"A rewrites its file in a set-group-id folder",
         02777,
         kGF,
         false,
         0664,
         kGA,
         {},
         kOwner,
         "placed",
         {{kOwner, "rw- rw-"}, {kOfAsGroup, "rw- rw-"}, {kFoldersGroup, "r-- r--"}}},
    };
    const std::string done = RunRewriteTableOnDisk(top, "ramfs", 0, rows,
                                                   [](const std::string& disk)
                                                   {
                                                       test::TempFolder probe(disk);
                                                       return WhyNoAccessEntries(probe).lacking;
                                                   });
    if (done == kNotMounted)
        GTEST_SKIP() << "root here cannot mount a ramfs in a mount namespace of its own";
    EXPECT_EQ(done, "");
}

// The same on a disk where no file may run (a tmpfs mounted noexec): the system denies everyone the
// run right there, yet a writer that had it by the file's bits or entries keeps it in its new file,
// its access taken from them.
TEST(OSFileWholeWrite, ARewriteOnADiskWhereNothingRunsKeepsTheRunRights)
{
    ES_REQUIRE_OTHER_USERS();
    ES_REQUIRE_USER_DATABASE();
    test::TempFolder top(test::FolderOthersReach());
    ASSERT_EQ(chmod(top.Path().c_str(), 0755), 0);
    const std::vector<RewriteRow> rows = {
        {"B, of A's group, rewrites A's file of mode 775",
         0777,
         0,
         false,
         0775,
         kGA,
         {},
         kBOfAsGroup,
         "placed",
         {{kOwner, "rw- rw-"}, {kBOfAsGroup, "rw- rw-"}, {kOfAsGroup, "rw- rw-"}, {kStranger, "r-- r--"}},
         Ids(kB, kGA, "775"),
         "(none: No data available)"},
        {"B, granted everything by an entry, rewrites A's file of mode 750",
         0777,
         0,
         false,
         0750,
         kGA,
         {{Owner, 7, kNoId}, {User, 7, kB}, {OwningGroup, 5, kNoId}, {Mask, 7, kNoId}, {Others, 0, kNoId}},
         kWriterB,
         "placed",
         {{kOwner, "rw- rw-"}, {kWriterB, "rw- rw-"}, {kOfAsGroup, "r-- r--"}, {kOfBsGroup, "--- ---"}},
         Ids(kB, kG2, "770"),
         "user::rwx,user:65534:rwx,group::---,group:65534:r-x,mask::rwx,other::---"},
    };
    const std::string done =
        RunRewriteTableOnDisk(top, "tmpfs", MS_NOEXEC, rows,
                              [](const std::string& disk)
                              {
                                  struct statvfs status;
                                  return statvfs(disk.c_str(), &status) == 0 && (status.f_flag & ST_NOEXEC);
                              });
    if (done == kNotMounted)
        GTEST_SKIP() << "root here cannot mount a tmpfs in a mount namespace of its own";
    EXPECT_EQ(done, "");
}

// On a disk that keeps no owners (an exFAT disk through FUSE, mounted for A: every file shows A as
// its owner and the bits the mount gives, and no right can be changed), every artist rewrites every
// file, A's and their own, and a move, whose rename flag such a disk refuses, takes a free name and
// never replaces a file: mounted for A's group with no umask, and for B's group with the umask 002,
// under which a file elsewhere would need an entry for A, who is not of B's group. An ended writer's
// temporary there, which shows A as its owner, goes with B's next write.
TEST(OSFileWholeWrite, OnADiskThatKeepsNoOwnersEveryUserRewritesAndMoves)
{
    ES_REQUIRE_OTHER_USERS();
    const std::string dead = std::to_string(EndedProcess()) + ".1";
    ES_REQUIRE_USER_DATABASE();
    const char* const tools[] = {"/sbin/mkfs.exfat", "/sbin/mount.exfat-fuse", "/sbin/losetup"};
    for (const char* tool : tools)
        if (access(tool, X_OK) != 0)
            GTEST_SKIP() << tool << " is not installed";
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || access("/dev/loop-control", R_OK) != 0)
        GTEST_SKIP() << "only root with /dev/fuse and loop devices mounts a disk image here";
    test::TempFolder folder(test::FolderOthersReach());
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const std::string image = folder.File("disk.img"), disk = folder.File("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    const test::UserDatabase database({{kA, kGA, {}}, {kB, kG2, {}}});
    const auto as = [](const TableUser& user, const std::function<std::string()>& fn)
    { return test::RunInChild([&] { return ActAs(user); }, fn); };
    for (const std::string& options :
         {"umask=0,gid=" + std::to_string(kGA), "umask=002,gid=" + std::to_string(kG2)})
    {
        ASSERT_EQ(truncate((folder.Write("disk.img", ""), image).c_str(), 16 << 20), 0);
        const test::ToolRun made = test::RunTool(tools[0], {image});
        ASSERT_EQ(made.status, 0) << made.output;
        const std::string done = test::RunInChild(
            [&] { return database.Enter() && syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0; },
            [&]
            {
                const test::ToolRun loop = test::RunTool(tools[2], {"--find", "--show", image});
                const std::string device = loop.output.substr(0, loop.output.find('\n'));
                if (loop.status != 0)
                    return "losetup: " + loop.output;
                const test::ToolRun mounted = test::RunTool(
                    tools[1], {"-o", "allow_other,uid=" + std::to_string(kA) + "," + options, device, disk});
                std::string seen = mounted.status == 0 ? "" : "mount: " + mounted.output;
                if (seen.empty())
                {
                    const std::string a = disk + "/a.svm", b = disk + "/b.svm", moved = disk + "/moved.svm";
                    seen += as(kOwner, [&] { return WriteWholeWith(a); }) + " ";
                    // An ended writer's temporary, which shows the owner the disk gives every file:
                    // another user's next write takes it.
                    const std::string temporary = disk + "/c.svm.~es-" + dead + "-" + OwnTag() + "-1-r0.tmp";
                    // A temporary the set-up could not plant would read "taken" testing nothing.
                    if (const std::string why = test::WriteSetUpFile(temporary, "x"); !why.empty())
                        seen += "(" + why + ") ";
                    seen += as(kWriterB, [&] { return WriteWholeWith(a) + " " + WriteWholeWith(b); }) + " ";
                    seen += std::string(access(temporary.c_str(), F_OK) == 0 ? "left" : "taken") + " ";
                    seen += as(kOwner, [&] { return WriteWholeWith(b); }) + " ";
                    seen += as(kWriterB,
                               [&]
                               {
                                   // The first takes the free name; the second finds it taken.
                                   const bool first =
                                       OSFile::Move(b.c_str(), moved.c_str()) == OSFile::Result_Done;
                                   const bool second =
                                       OSFile::Move(a.c_str(), moved.c_str()) == OSFile::Result_Done;
                                   return std::to_string(first) + std::to_string(second);
                               });
                    seen += " " + ContentOf(a) + " " + ContentOf(moved);
                    const std::vector<std::string> names = test::NamesIn(disk);
                    seen += " " + std::to_string(names.size());
                    umount2(disk.c_str(), 0);
                }
                test::RunTool(tools[2], {"-d", device});
                return seen;
            });
        if (done.starts_with("losetup: ") || done.starts_with("mount: "))
            GTEST_SKIP() << done;
        EXPECT_EQ(done, "placed placed placed taken placed 10 new new 2") << options;
    }
}

namespace
{
// Writes "new" whole into `path` as `writer`, in a child whose first write into the file's temporary
// beside it the system holds while atHold(child) runs; then that call and every later one go on. The
// child's wait status; -1 where the system cannot hold its calls. The child ends by the default action
// of an ending signal, as a tool does. It runs prepare first, as root; in `written`, what the write
// says (WriteWholeWith) and, where it failed, why (OSFile::DescribeErrorFor) on a line of its own.
int WriteHeldAtItsTemporary(
    const std::string& path, const TableUser& writer, const std::function<void(pid_t)>& atHold,
    const std::function<bool()>& prepare = [] { return true; }, std::string* written = nullptr)
{
    const std::string temporaries = path + ".~es-";
    int said[2];
    if (pipe2(said, O_CLOEXEC) != 0)
        return -1;
    // Set on a thread of its own, which the child inherits, so that this thread's writes are not held;
    // that thread's own are answered as the child's are.
    std::promise<std::pair<long, pid_t>> started;
    std::future<std::pair<long, pid_t>> starting = started.get_future();
    std::thread setter(
        [&]
        {
            const long listener =
                test::SetCallFilter(test::CallFilter({
                                        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_copy_file_range, 4, 0),
                                        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 3, 0),
                                        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 2, 0),
                                        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_writev, 1, 0),
                                        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                                        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
                                    }),
                                    SECCOMP_FILTER_FLAG_NEW_LISTENER);
            if (listener < 0)
            {
                started.set_value({-1, -1});
                return;
            }
            // Not asked to die with this thread, which ends at once: the test's ScopedChild ends it.
            const pid_t child = ::fork();
            if (child == 0)
            {
                test::EndedAsATool({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
                if (!prepare() || !ActAs(writer))
                    _exit(2);
                const std::string result = WriteWholeWith(path);
                const std::string text =
                    result == "placed"
                        ? result
                        : result + "\n" + OSFile::DescribeErrorFor(path.c_str(), OSFile::GetLastError());
                const bool told = write(said[1], text.data(), text.size()) == ssize_t(text.size());
                _exit(told && result == "placed" ? 0 : 1);
            }
            started.set_value({listener, child});
        });
    const auto [listener, child] = starting.get();
    close(said[1]);
    if (listener < 0 || child < 0)
    {
        setter.join();
        if (listener >= 0)
            close(int(listener));
        close(said[0]);
        return -1;
    }
    test::ScopedChild owned(child);
    const int ended = int(syscall(SYS_pidfd_open, child, 0));
    bool held = false;
    test::LetCallsGoOn(int(listener), ended,
                       [&](const seccomp_notif&, const std::string& written)
                       {
                           if (!held && written.starts_with(temporaries))
                           {
                               held = true;
                               atHold(child);
                           }
                       });
    int status = -1;
    const bool waited = owned.Wait(status);
    // The setter's last calls are answered by the system once nobody listens.
    close(int(listener));
    setter.join();
    if (ended >= 0)
        close(ended);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(said[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(got));
    close(said[0]);
    if (written)
        *written = text;
    return waited ? status : -1;
}
} // namespace

// A colleague's write is a new file renamed into place: whatever ends it, every name of the file
// holds the old content or the new, whole. Held as it writes its temporary, a reader finds the old
// file whole and unchanged; an ending signal then (any of the four) leaves only the old file; killed
// outright, the writer leaves the old file whole and a temporary, which its next write sweeps. A hard
// link to the file keeps the old content after the colleague's rewrite, as after the owner's. Other
// users' writes meanwhile leave the killed writer's temporary.
TEST(OSFileWholeWrite, AColleaguesWriteEndedMidwayLeavesEveryNameOfTheFileWhole)
{
    ES_REQUIRE_OTHER_USERS();
    test::TempFolder folder(test::FolderOthersReach());
    ASSERT_EQ(chmod(folder.Path().c_str(), 0777), 0);
    const std::string path = folder.File("model.svm"), snapshot = folder.File("snapshot.svm");
    const auto start = [&]
    {
        unlink(path.c_str());
        unlink(snapshot.c_str());
        folder.Write("model.svm", "old");
        ASSERT_EQ(chown(path.c_str(), kA, kGA), 0);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        ASSERT_EQ(link(path.c_str(), snapshot.c_str()), 0);
    };
    const std::vector<std::string> whole = {"model.svm", "snapshot.svm"};

    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        start();
        const std::string status = StatusOf(path);
        std::string atHold;
        const int ended = WriteHeldAtItsTemporary(path, kWriterB,
                                                  [&](pid_t writer)
                                                  {
                                                      atHold = ContentOf(path) + " " + StatusOf(path);
                                                      kill(writer, signal);
                                                  });
        if (ended == -1)
            GTEST_SKIP() << "the system does not hold a process's calls here";
        EXPECT_EQ(atHold, "old " + status) << signal << ": the old file whole while the new is written";
        EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == signal) << signal << ": " << ended;
        EXPECT_EQ(ContentOf(path) + " " + ContentOf(snapshot), "old old") << signal;
        EXPECT_EQ(StatusOf(path), status) << signal;
        EXPECT_EQ(test::NamesIn(folder.Path()), whole) << signal;
    }

    start();
    const std::string status = StatusOf(path);
    const int ended = WriteHeldAtItsTemporary(path, kWriterB, [&](pid_t writer) { kill(writer, SIGKILL); });
    EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGKILL) << ended;
    EXPECT_EQ(ContentOf(path) + " " + ContentOf(snapshot), "old old");
    EXPECT_EQ(StatusOf(path), status);
    EXPECT_EQ(test::NamesIn(folder.Path()).size(), 3u) << "the killed writer's temporary";
    // Other users' writes into the folder (the owner's, root's) pass over it: only a later write of
    // its own user can tell that it is its own.
    for (const TableUser& other : {kOwner, TableUser{"root", 0, 0, {}}})
    {
        if (other.uid == 0 && geteuid() != 0)
            continue;
        EXPECT_EQ(test::RunInChild([&] { return other.uid == 0 || ActAs(other); },
                                   [&] { return WriteWholeWith(path); }),
                  "placed")
            << other.who;
        EXPECT_EQ(test::NamesIn(folder.Path()).size(), 3u)
            << other.who << " swept the killed writer's temporary";
    }
    EXPECT_EQ(test::RunInChild([&] { return ActAs(kWriterB); }, [&] { return WriteWholeWith(path); }),
              "placed");
    EXPECT_EQ(ContentOf(path) + " " + ContentOf(snapshot), "new old");
    EXPECT_EQ(test::NamesIn(folder.Path()), whole) << "the temporary swept";
}

namespace
{
// A child acting as `user` from its start, which runs fn once when told to and answers its text: for
// what another user does while a write is held (WriteHeldAtItsTemporary), when this process forks no
// more, since the thread that holds the write may then hold a lock a child would wait for for ever.
class ReadyChild
{
public:
    ReadyChild(const TableUser& user, const std::function<std::string()>& fn)
    {
        if (pipe2(m_go, O_CLOEXEC) != 0 || pipe2(m_said, O_CLOEXEC) != 0)
            return;
        m_pid = test::Fork();
        if (m_pid == 0)
        {
            char go;
            const bool acting = ActAs(user);
            if (read(m_go[0], &go, 1) != 1)
                _exit(1);
            const std::string text = acting ? fn() : "(could not act as " + std::string(user.who) + ")";
            _exit(write(m_said[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1);
        }
        close(m_go[0]);
        close(m_said[1]);
    }
    ~ReadyChild()
    {
        close(m_go[1]);
        close(m_said[0]);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    ReadyChild(const ReadyChild&) = delete;
    ReadyChild& operator=(const ReadyChild&) = delete;

    // Tells it to go: what fn returned there.
    std::string Run()
    {
        std::string text;
        char buffer[4096];
        if (m_pid <= 0 || write(m_go[1], "g", 1) != 1)
            return "(no child)";
        for (ssize_t got; (got = read(m_said[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, size_t(got));
        return text;
    }

private:
    int m_go[2] = {-1, -1};
    int m_said[2] = {-1, -1};
    pid_t m_pid = -1;
};

// What a user gets opening each temporary of a whole write in `folder` for reading and for writing:
// "refused" where the system refuses it, "opened" where not.
std::function<std::string()> TemporariesOpened(const std::string& folder)
{
    return [folder]
    {
        std::string tried;
        for (const std::string& name : test::NamesIn(folder))
            if (OSFile::IsWriteLeftover(name))
                for (int mode : {O_RDONLY, O_WRONLY})
                {
                    const int fd = open((folder + "/" + name).c_str(), mode | O_NONBLOCK | O_CLOEXEC);
                    tried += std::string(tried.empty() ? "" : " ") + (fd >= 0           ? "opened"
                                                                      : errno == EACCES ? "refused"
                                                                                        : strerror(errno));
                    if (fd >= 0)
                        close(fd);
                }
        return tried.empty() ? std::string("no temporary") : tried;
    };
}
} // namespace

// A rewrite's temporary is its writer's alone until it takes its rights as it is put in place: held
// at its first write, it is refused, for reading and for writing, to a user the file shuts out and to
// one it lets read alone, whoever writes (the owner, root, a colleague granted write by an entry),
// under a umask that takes nothing and in a folder whose default entries grant C everything; then each
// has the access to the new file the old one gave.
TEST(OSFileWholeWrite, ARewritesTemporaryIsItsWritersAloneUntilItTakesItsRights)
{
    ES_REQUIRE_OTHER_USERS();
    test::TempFolder folder(test::FolderOthersReach());
    ES_SKIP_OR_FAIL(WhyNoAccessEntries(folder));
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const std::string shared = folder.File("shared"), path = shared + "/model.svm";
    const TableUser kRoot{"root", 0, 0, {}};
    const TableUser& reader = kOfAsGroup; // reads the file by its group, and may do nothing more
    const TableUser& shutOut = kStranger; // may do nothing with it
    for (bool defaults : {false, true})
        for (const TableUser& writer : {kOwner, kRoot, kWriterB})
        {
            const std::string label = std::string(writer.who) + (defaults ? ", default entries" : "");
            test::RemoveTree(shared);
            ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
            ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
            if (defaults)
            {
                ASSERT_TRUE(SetAccessEntries(shared, kDefaults, "system.posix_acl_default"));
            }
            folder.Write("shared/model.svm", "old");
            ASSERT_EQ(chown(path.c_str(), kA, kGA), 0);
            ASSERT_TRUE(SetAccessEntries(path, {{Owner, 6, kNoId},
                                                {User, 6, kB},
                                                {OwningGroup, 4, kNoId},
                                                {Mask, 6, kNoId},
                                                {Others, 0, kNoId}}));
            std::string tried;
            ReadyChild reads(reader, TemporariesOpened(shared)),
                shutOutTries(shutOut, TemporariesOpened(shared));
            const int ended = WriteHeldAtItsTemporary(
                path, writer,
                [&](pid_t) { tried = "reader: " + reads.Run() + ", shut out: " + shutOutTries.Run(); },
                [] { return umask(0), true; });
            if (ended == -1)
                GTEST_SKIP() << "the system does not hold a process's calls here";
            EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << label << ": " << ended;
            EXPECT_EQ(tried, "reader: refused refused, shut out: refused refused") << label;
            EXPECT_EQ(ContentOf(path), "new") << label;
            EXPECT_EQ(RightsOf(reader, path) + " " + RightsOf(shutOut, path), "r-- ---") << label;
            EXPECT_EQ(test::NamesIn(shared), std::vector<std::string>{"model.svm"}) << label;
        }
}

// The rights are planned again as the write closes, from the file as it stands then: the owner's
// change made while a colleague's write runs holds in the colleague's new file (chmod 0660 shuts the
// others out; an entry u:C:--- shuts C out). A change after which the colleague may no longer write the
// file, or no file of the colleague's could give every user their access, refuses the close as the
// open would have refused, naming why, and keeps the old file and nothing else.
TEST(OSFileWholeWrite, AnOwnersChangeOfRightsDuringAWriteHolds)
{
    ES_REQUIRE_OTHER_USERS();
    ES_REQUIRE_USER_DATABASE();
    test::TempFolder folder(test::FolderOthersReach());
    ES_SKIP_OR_FAIL(WhyNoAccessEntries(folder));
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const std::string shared = folder.File("shared"), path = shared + "/model.svm";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    // C is of both A's group and B's.
    const test::UserDatabase database({{kA, kGA, {}}, {kB, kG2, {}}, {kC, kGA, {kG2}}});
    struct Case
    {
        const char* what;
        std::function<bool()> change; // made as A
        std::string written;
        std::string content, status, entries,
            shutOut; // afterwards; shutOut: what C, of no group of theirs, may
    };
    const std::string none = "(none: No data available)";
    const std::vector<Case> cases = {
        {"chmod 0660", [&] { return chmod(path.c_str(), 0660) == 0; }, "placed", "new", Ids(kB, kG2, "660"),
         "user::rw-,user:65534:rw-,group::rw-,mask::rw-,other::---", "---"},
        {"an entry u:C:---",
         [&]
         {
             return SetAccessEntries(path, {{Owner, 6, kNoId},
                                            {User, 0, kC},
                                            {OwningGroup, 6, kNoId},
                                            {Mask, 6, kNoId},
                                            {Others, 4, kNoId}});
         },
         "placed", "new", Ids(kB, kG2, "664"),
         "user::rw-,user:65532:---,user:65534:rw-,group::rw-,mask::rw-,other::r--", "---"},
        {"chmod 0644", [&] { return chmod(path.c_str(), 0644) == 0; },
         "close: Permission denied\nPermission denied", "old", Ids(kA, kG2, "644"), none, "r--"},
        {"its own group and mode 0646",
         [&] { return chown(path.c_str(), uid_t(-1), kGA) == 0 && chmod(path.c_str(), 0646) == 0; },
         "close: No file this user writes can give every user the access they have to it\nno file this user "
         "writes can give every user the access they have to it: this user is not of its group 'g65534' "
         "(65534), and the new file's group 'g65532' (65532) would get the others' access (rw-) where a "
         "group has less (r--): the user 'u65532' (65532) is of both 'g65534' (65534) and 'g65532' (65532); "
         "its owner 'u65534' (65534), a member of its group 'g65534' (65534) or root can write it",
         "old", Ids(kA, kGA, "646"), none, "rw-"},
    };
    for (const Case& c : cases)
    {
        unlink(path.c_str());
        folder.Write("shared/model.svm", "old");
        ASSERT_EQ(chown(path.c_str(), kA, kG2), 0);
        ASSERT_EQ(chmod(path.c_str(), 0664), 0);
        std::string changed, written;
        ReadyChild owner(kOwner, [&] { return std::string(c.change() ? "changed" : strerror(errno)); });
        const int ended = WriteHeldAtItsTemporary(
            path, kWriterB, [&](pid_t) { changed = owner.Run(); }, [&] { return database.Enter(); },
            &written);
        if (ended == -1)
            GTEST_SKIP() << "the system does not hold a process's calls here";
        EXPECT_EQ(changed, "changed") << c.what;
        EXPECT_EQ(written, c.written) << c.what;
        EXPECT_EQ(ContentOf(path), c.content) << c.what;
        EXPECT_EQ(StatusOf(path), c.status) << c.what;
        EXPECT_EQ(AccessEntriesOf(path), c.entries) << c.what;
        EXPECT_EQ(RightsOf(kStranger, path), c.shutOut) << c.what;
        EXPECT_EQ(test::NamesIn(shared), std::vector<std::string>{"model.svm"}) << c.what;
    }
}

// The names whole writes give their temporaries and that an earlier version kept old content under
// are told from every other name, so that what reads a folder passes over them.
TEST(OSFileWholeWrite, AWritersLeftoverIsToldByItsWholeName)
{
    const std::string stamp = Leftovers::Stamp();
    const std::pair<std::string, bool> names[] = {
        {"tank.sgm.~es-4242.old", true},
        {"tank.sgm.~es-" + stamp + "-7.tmp", true},
        {"tank.sgm.~es-" + stamp + "-7-4242.tmp", true},
        {"tank.sgm.~es-" + stamp + "-7-r4242.tmp", true},
        {"tank.sgm.~es-" + stamp + "-7-r0.tmp", true},
        {"tank.sgm.~es-" + stamp + "-7-r.tmp", false},
        {"tank.sgm.~es-" + stamp + "-7-x4242.tmp", false},
        {"tank.sgm.~es-" + stamp + "-7-r42r.tmp", false},
        {"tank.sgm.~es-.old", false},
        {"tank.sgm.~es-42a.old", false},
        {".~es-4242.old", false},
        {"tank.sgm.~es-4242.old.sgm", false},
        {"tank.sgm.~es-" + stamp + ".tmp", false},
        {"tank.old", false},
        {"tank.sgm", false},
    };
    for (const auto& [name, leftover] : names)
        EXPECT_EQ(OSFile::IsWriteLeftover(name), leftover) << name;
}

// A new file that cannot be given the rights of the file it would replace (the system refuses it the
// old bits, or root the old owner) is not put in place: the write fails as it closes, where the
// rights are given, with the system's reason, leaving the old file and nothing else, rather than
// changing anyone's access.
TEST(OSFileWholeWrite, ANewFileThatCannotTakeTheOldRightsIsNotPutInPlace)
{
    struct Case
    {
        const char* what;
        int call;
        bool othersFile; // the file another user's, the writer root
    };
    std::vector<Case> cases = {{"its owner, refused the bits", __NR_fchmod, false}};
    if (geteuid() == 0 && test::WhyNoOtherUsers().empty())
        cases.push_back({"root, refused the owner", __NR_fchown, true});
    for (const Case& c : cases)
    {
        test::TempFolder folder;
        const std::string path = folder.File("model.svm");
        folder.Write("model.svm", "old");
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        if (c.othersFile)
        {
            ASSERT_EQ(chown(path.c_str(), test::kOtherUser, test::kOtherUser), 0);
        }
        const std::string status = StatusOf(path);
        const unsigned refused = SECCOMP_RET_ERRNO | EPERM;
        // A child that ends otherwise (a crash in the write) is a failure, never taken for a refusal.
        constexpr const char* kNoFilter = "(no filter of calls)";
        const std::string written = test::RunInChild(
            [] { return true; },
            [&]
            {
                return test::SetCallFilter(test::CallFilter({
                                               BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(c.call), 0, 1),
                                               BPF_STMT(BPF_RET | BPF_K, refused),
                                               BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                                           }),
                                           0) == 0
                           ? WriteWholeWith(path)
                           : kNoFilter;
            });
        if (written == kNoFilter)
            GTEST_SKIP() << "the system does not let a test fail a call here";
        EXPECT_EQ(written, "close: Operation not permitted") << c.what;
        EXPECT_EQ(ContentOf(path), "old") << c.what;
        EXPECT_EQ(StatusOf(path), status) << c.what;
        EXPECT_EQ(test::NamesIn(folder.Path()), std::vector<std::string>{"model.svm"}) << c.what;
    }
}

// A umask that takes the writer's own read or everything changes nothing of a rewrite: the new file
// is written through what its writer holds open and takes the rights the old one gave, whoever writes.
TEST(OSFileWholeWrite, ARewriteUnderAnyUmaskGivesTheRightsTheOldFileGave)
{
    ES_REQUIRE_OTHER_USERS();
    test::TempFolder folder(test::FolderOthersReach());
    ASSERT_EQ(chmod(folder.Path().c_str(), 0777), 0);
    const std::string path = folder.File("model.svm");
    for (mode_t mask : {0777, 0477})
        for (const TableUser& writer : {kOwner, kWriterB})
        {
            unlink(path.c_str());
            folder.Write("model.svm", "old");
            ASSERT_EQ(chown(path.c_str(), kA, kGA), 0);
            ASSERT_EQ(chmod(path.c_str(), 0666), 0);
            const std::string written = test::RunInChild([&] { return ActAs(writer) && (umask(mask), true); },
                                                         [&] { return WriteWholeWith(path); });
            EXPECT_EQ(written, "placed") << std::oct << mask << " " << writer.who;
            EXPECT_EQ(ContentOf(path), "new") << std::oct << mask << " " << writer.who;
            EXPECT_EQ(StatusOf(path), writer.uid == kA ? Ids(kA, kGA, "666") : Ids(kB, kG2, "666"))
                << std::oct << mask << " " << writer.who;
            EXPECT_EQ(test::NamesIn(folder.Path()), std::vector<std::string>{"model.svm"});
        }
}

// A name beside a file that an earlier version kept the file's old content under,
// "<file>.~es-<inode>.old", is never read: planted by a stranger (a file, a link to another file, a
// pipe), none of its bytes reaches any name of the file, whoever writes it and whether the write is
// placed or abandoned, and the plant stays as it was. One that is the writer's own goes as the file
// it was kept for is replaced.
TEST(OSFileWholeWrite, AKeptCopysNameBesideAFileIsNeverReadAndOnlyTheWritersOwnIsSwept)
{
    ES_REQUIRE_OTHER_USERS();
    test::TempFolder folder(test::FolderOthersReach());
    ASSERT_EQ(chmod(folder.Path().c_str(), 0777), 0);
    const std::string path = folder.File("model.svm"), snapshot = folder.File("snapshot.svm");
    const std::string target = folder.File("elsewhere");
    folder.Write("elsewhere", "planted");
    ASSERT_EQ(chown(target.c_str(), kC, kGS), 0);
    enum class Plant
    {
        File,
        Link,
        Pipe
    };
    struct Writer
    {
        const char* who;
        TableUser user; // uid 0: the runner, root
    };
    std::vector<Writer> writers = {{"its owner", kOwner}, {"a colleague", kWriterB}};
    if (geteuid() == 0)
        writers.push_back({"root", {"root", 0, 0, {}}});
    for (Plant plant : {Plant::File, Plant::Link, Plant::Pipe})
        for (const Writer& writer : writers)
            for (bool abandon : {true, false})
            {
                const std::string label =
                    std::to_string(int(plant)) + " " + writer.who + (abandon ? " abandoned" : "");
                unlink(path.c_str());
                unlink(snapshot.c_str());
                folder.Write("model.svm", "old");
                ASSERT_EQ(chown(path.c_str(), kA, kGA), 0);
                ASSERT_EQ(chmod(path.c_str(), 0666), 0);
                ASSERT_EQ(link(path.c_str(), snapshot.c_str()), 0);
                struct stat st;
                ASSERT_EQ(stat(path.c_str(), &st), 0);
                const std::string kept = path + ".~es-" + std::to_string(st.st_ino) + ".old";
                unlink(kept.c_str());
                const std::string made =
                    test::RunInChild([&] { return ActAs(kStranger); },
                                     [&]
                                     {
                                         if (plant == Plant::File)
                                         {
                                             const std::string why = test::WriteSetUpFile(kept, "planted");
                                             return why.empty() ? std::string("planted") : why;
                                         }
                                         const bool done = plant == Plant::Link
                                                               ? symlink(target.c_str(), kept.c_str()) == 0
                                                               : mkfifo(kept.c_str(), 0666) == 0;
                                         return std::string(done ? "planted" : strerror(errno));
                                     });
                ASSERT_EQ(made, "planted") << label;
                struct stat before;
                ASSERT_EQ(lstat(kept.c_str(), &before), 0);
                const std::string written =
                    test::RunInChild([&] { return writer.user.uid == 0 || ActAs(writer.user); },
                                     [&]
                                     {
                                         if (!abandon)
                                             return WriteWholeWith(path);
                                         OSFileWholeWrite whole;
                                         OSFile::Handle file =
                                             OSFile::Open(path.c_str(), OSFile::Open_Write, false, false);
                                         if (!file)
                                             return std::string("open: ") + OSFile::GetLastErrorText();
                                         OSFile::Write(file, "new", 3);
                                         OSFile::Discard(file);
                                         return std::string("abandoned");
                                     });
                EXPECT_EQ(written, abandon ? "abandoned" : "placed") << label;
                EXPECT_EQ(ContentOf(path) + " " + ContentOf(snapshot), abandon ? "old old" : "new old")
                    << label;
                struct stat after;
                EXPECT_EQ(lstat(kept.c_str(), &after), 0) << label;
                EXPECT_TRUE(after.st_ino == before.st_ino && after.st_mode == before.st_mode &&
                            after.st_uid == kC)
                    << label;
                if (plant != Plant::Pipe)
                {
                    EXPECT_EQ(ContentOf(kept), "planted") << label;
                }
                unlink(kept.c_str());
            }

    // The writer's own, left by an earlier version's killed write, goes with the file it was kept for.
    unlink(path.c_str());
    folder.Write("model.svm", "old");
    ASSERT_EQ(chown(path.c_str(), kA, kGA), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const std::string own = path + ".~es-" + std::to_string(st.st_ino) + ".old";
    folder.Write(path.substr(folder.Path().size() + 1) + ".~es-" + std::to_string(st.st_ino) + ".old", "old");
    ASSERT_EQ(chown(own.c_str(), kB, kG2), 0);
    EXPECT_EQ(test::RunInChild([&] { return ActAs(kWriterB); }, [&] { return WriteWholeWith(path); }),
              "placed");
    EXPECT_EQ(ContentOf(path), "new");
    EXPECT_EQ(ContentOf(own), "(none)");
}

// A whole write replaces a file by a rename, which a folder with the sticky bit lets only root, the
// file's owner and the folder's make: another user's writable file there is refused at the open,
// before anything is written, naming the folder; this user's own file there is written anew.
TEST(OSFileWholeWrite, AnotherUsersFileInAStickyFolderIsRefusedAtTheOpen)
{
    ES_REQUIRE_OTHER_USERS();
    test::TempFolder folder(test::FolderOthersReach());
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const std::string sticky = folder.File("sticky");
    ASSERT_EQ(mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    const std::string roots = sticky + "/roots.svm", own = sticky + "/own.svm";
    folder.Write("sticky/roots.svm", "old");
    ASSERT_EQ(chmod(roots.c_str(), 0666), 0);
    folder.Write("sticky/own.svm", "old");
    ASSERT_EQ(chown(own.c_str(), test::kOtherUser, test::kOtherUser), 0);
    EXPECT_EQ(test::RunAsOtherUser(
                  [&]
                  {
                      const std::string refused = WriteWholeWith(roots);
                      const std::string why = OSFile::DescribeErrorFor(roots.c_str(), OSFile::GetLastError());
                      return refused + "\n" + why + "\n" + WriteWholeWith(own);
                  }),
              "open: Operation not permitted\nthe folder '" + NameWithEscapes(sticky) +
                  "' lets only its owner " + test::UserNamed(geteuid()) + ", the owner of 'roots.svm' " +
                  test::UserNamed(geteuid()) + " and root replace it: Operation not permitted\nplaced");
    EXPECT_EQ(folder.Read("sticky/roots.svm"), "old");
    EXPECT_EQ(folder.Read("sticky/own.svm"), "new");
    EXPECT_EQ(test::NamesIn(sticky), (std::vector<std::string>{"own.svm", "roots.svm"}));
}

// What takes the name while a file is written whole and may not be replaced stays: a read-only
// file, a pipe, a colleague's file of mode 644, whether it comes where nothing stood at the open or
// in place of the file that stood there. The close fails saying why and leaves no temporary.
TEST(OSFileWholeWrite, WhatTakesTheNameWhileAFileIsWrittenIsNotReplaced)
{
    ES_REQUIRE_OTHER_USERS();
    enum class Comer
    {
        ReadOnlyFile,
        Pipe,
        ColleaguesFile,
    };
    struct Case
    {
        Comer comer;
        const char* what;
        const char* result;
    };
    for (const Case& c : {Case{Comer::ReadOnlyFile, "a read-only file", "close: File is read-only"},
                          Case{Comer::Pipe, "a pipe", "close: Not a regular file"},
                          Case{Comer::ColleaguesFile, "a colleague's file", "close: Permission denied"}})
        for (bool stood : {false, true})
        {
            test::TempFolder folder(test::FolderOthersReach());
            ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
            ASSERT_EQ(mkdir(folder.File("shared").c_str(), 0755), 0);
            ASSERT_EQ(chown(folder.File("shared").c_str(), test::kOtherUser, test::kOtherUser), 0);
            const std::string path = folder.File("shared/model.svm");
            const std::string aside = folder.File("aside");
            // Made aside by root and renamed to the name: it takes the name in one step. In the
            // child: what its set-up could not write is said in the result.
            std::string unmade;
            const auto comes = [&]
            {
                if (c.comer == Comer::Pipe)
                {
                    unlink(path.c_str());
                    return mkfifo(path.c_str(), 0644) == 0;
                }
                unmade = test::WriteSetUpFile(aside, "the comer");
                return unmade.empty() &&
                       chmod(aside.c_str(), c.comer == Comer::ReadOnlyFile ? 0444 : 0644) == 0 &&
                       rename(aside.c_str(), path.c_str()) == 0;
            };
            const std::string result = test::RunAsOtherUser(
                [&]
                {
                    if (stood)
                        if (const std::string why = test::WriteSetUpFile(path, "old"); !why.empty())
                            return why;
                    bool came = false;
                    const std::string written =
                        WriteWholeWith(path, [&] { test::AsRoot([&] { came = comes(); }); });
                    return came ? written : "(nothing came) " + unmade;
                });
            const std::string label = std::string(c.what) + (stood ? " in place of the old file" : "");
            EXPECT_EQ(result, c.result) << label;
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0) << label;
            if (c.comer == Comer::Pipe)
            {
                EXPECT_TRUE(S_ISFIFO(st.st_mode)) << label;
            }
            else
            {
                EXPECT_EQ(folder.Read("shared/model.svm"), "the comer") << label;
                EXPECT_EQ(st.st_uid, 0u) << label;
            }
            EXPECT_EQ(test::NamesIn(folder.File("shared")), std::vector<std::string>{"model.svm"}) << label;
        }
}

// A folder renamed while a file is written whole into it: the write fails as it closes (the full
// name leads nowhere now), is abandoned, or is ended by a signal, and its temporary is removed from
// the folder where it is, whatever the folder is called now.
TEST(OSFileWholeWrite, ATemporaryIsRemovedFromItsFolderRenamedMeanwhile)
{
    for (const char* end : {"close", "discard", "signal"})
    {
        test::TempFolder folder;
        ASSERT_EQ(mkdir(folder.File("units").c_str(), 0755), 0);
        const std::string path = folder.File("units/model.svm");
        const auto renameFolder = [&]
        { ASSERT_EQ(rename(folder.File("units").c_str(), folder.File("moved").c_str()), 0); };
        if (end == std::string("close"))
            EXPECT_EQ(WriteWholeWith(path, renameFolder), "close: No such file or directory");
        else if (end == std::string("discard"))
        {
            OSFileWholeWrite whole;
            OSFile::Handle file = OSFile::Open(path.c_str(), OSFile::Open_Write, false, false);
            ASSERT_NE(file, nullptr);
            renameFolder();
            OSFile::Discard(file);
        }
        else
        {
            const pid_t writer = StartWriter(path, {SIGTERM});
            test::ScopedChild ownWriter(writer);
            ASSERT_GT(writer, 0);
            renameFolder();
            ASSERT_EQ(kill(writer, SIGTERM), 0);
            int status = 0;
            ASSERT_TRUE(ownWriter.Wait(status));
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        }
        EXPECT_EQ(test::NamesIn(folder.Path()), std::vector<std::string>{"moved"}) << end;
        EXPECT_EQ(test::NamesIn(folder.File("moved")), std::vector<std::string>{}) << end;
    }
}

// A refusal names its true cause: a folder to be made where a dangling link or a link loop stands
// is refused for where the link leads (not because something exists there), a whole write over a
// pipe for what the pipe is.
TEST(OSFile, ARefusalNamesItsTrueCause)
{
    struct Case
    {
        const char* what;
        std::function<void(const std::string& name)> make;
        std::function<bool(const std::string& name)> refused;
        const char* reason;
    };
    const auto makeFolder = [](const std::string& name) { return !OSFile::CreateFolder(name.c_str()); };
    const auto writeWhole = [](const std::string& name) { return WriteWholeWith(name) != "placed"; };
    const Case cases[] = {
        {"a dangling link at a folder's name",
         [](const std::string& name) { ASSERT_EQ(symlink("gone", name.c_str()), 0); }, makeFolder,
         "No such file or directory"},
        {"a link loop at a folder's name",
         [](const std::string& name)
         { ASSERT_EQ(symlink(fs::path(name).filename().c_str(), name.c_str()), 0); },
         makeFolder, "Too many levels of symbolic links"},
        {"a pipe at a whole write's name",
         [](const std::string& name) { ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); }, writeWhole,
         "Not a regular file"},
    };
    for (const Case& c : cases)
    {
        test::TempFolder folder;
        const std::string name = folder.File("units");
        c.make(name);
        OSFile::SetLastError(0);
        EXPECT_TRUE(c.refused(name)) << c.what;
        EXPECT_STREQ(OSFile::GetLastErrorText(), c.reason) << c.what;
        EXPECT_EQ(test::NamesIn(folder.Path()), std::vector<std::string>{"units"}) << c.what;
    }
}

// A file whose name fits can be written whole: the temporary's name is cut short where the stamp
// would take it past the system's limit of a name, and a killed writer's cut temporary is still
// known to the sweep.
TEST(OSFileWholeWrite, ANameThatFitsCanBeWrittenWholeAndItsTemporarySwept)
{
    test::TempFolder folder;
    ASSERT_EQ(mkdir(folder.File("abcd").c_str(), 0777), 0);
    test::ScopedCurrentFolder here(folder.Path());
    for (size_t last : {245u, 250u, 255u})
    {
        // 250 characters with a last part of 245; the others as long as the system allows.
        const std::string name = "abcd/" + std::string(last - 4, 'n') + ".svm";
        OSFileWholeWrite whole;
        OSFile::Handle file = OSFile::Open(name.c_str(), OSFile::Open_Write, false, false);
        ASSERT_NE(file, nullptr) << last << ": " << OSFile::GetLastErrorText();
        ASSERT_EQ(OSFile::Write(file, "whole", 5), 5u) << last << ": " << OSFile::GetLastErrorText();
        EXPECT_TRUE(OSFile::Close(file)) << last << ": " << OSFile::GetLastErrorText();
        EXPECT_EQ(folder.Read(name), "whole") << last;
        EXPECT_EQ(test::NamesIn(folder.File("abcd")), std::vector<std::string>{name.substr(5)}) << last;
        fs::remove(folder.File(name));
    }
    // A name of several bytes a character is cut at the end of one. Where the cut falls depends on
    // the length of the temporary's suffix (its process id and serial): the name is chosen from the
    // suffix the next temporary takes, learnt from a probe's, so that the cut falls inside a
    // character whatever the process.
    std::string probeSuffix;
    {
        OSFileWholeWrite whole;
        // Named as the names above: the sweep of the folder under its full name is left to the end.
        const test::HeldFile probe = test::OpenFile("abcd/probe", OSFile::Open_Write);
        ASSERT_NE(probe, nullptr) << OSFile::GetLastErrorText();
        const std::vector<std::string> names = test::NamesIn(folder.File("abcd"));
        ASSERT_EQ(names.size(), 1u);
        probeSuffix = names[0].substr(std::string("probe").size());
    }
    // "<stamp>-<serial>-<inode>.tmp": the next serial is foreseen, and an inode of the same length.
    const size_t inodeAt = probeSuffix.rfind('-') + 1, serialAt = probeSuffix.rfind('-', inodeAt - 2) + 1;
    ASSERT_TRUE(probeSuffix.starts_with(".~es-") && probeSuffix.ends_with(".tmp")) << probeSuffix;
    const std::string inodeDigits = probeSuffix.substr(inodeAt, probeSuffix.size() - inodeAt - 4);
    const std::string suffix =
        probeSuffix.substr(0, serialAt) +
        std::to_string(std::stoul(probeSuffix.substr(serialAt, inodeAt - 1 - serialAt)) + 1) + "-" +
        std::string(inodeDigits.size(), '#') + ".tmp";
    // The suffix with its inode's digits as those of the foreseen one.
    const auto masked = [](std::string text)
    {
        const size_t at = text.rfind('-') + 1;
        for (size_t i = at; i + 4 < text.size(); ++i)
            text[i] = '#';
        return text;
    };
    const size_t fits = 255 - suffix.size(); // the bytes of the name that fit beside the suffix
    const size_t ascii = fits % 2 == 0 ? 21 : 20;
    std::string accented = "abcd/" + std::string(ascii, 'n');
    while (accented.size() + 2 <= 5 + 255)
        accented += "\xC3\xA9";
    {
        OSFileWholeWrite whole;
        test::HeldFile file = test::OpenFile(accented, OSFile::Open_Write);
        ASSERT_NE(file, nullptr) << OSFile::GetLastErrorText();
        const std::vector<std::string> names = test::NamesIn(folder.File("abcd"));
        ASSERT_EQ(names.size(), 1u);
        const std::string temporary = names[0];
        EXPECT_LE(temporary.size(), 255u);
        const size_t mark = temporary.find(".~es-");
        ASSERT_NE(mark, std::string::npos) << temporary;
        EXPECT_EQ(masked(temporary.substr(mark)), suffix) << "the suffix foreseen";
        EXPECT_EQ(accented.substr(5, mark), temporary.substr(0, mark));
        EXPECT_EQ((mark - ascii) % 2, 0u) << "cut inside a character: " << temporary;
        EXPECT_TRUE(test::Close(file));
    }
    EXPECT_EQ(test::NamesIn(folder.File("abcd")), std::vector<std::string>{accented.substr(5)});
    fs::remove(accented);

    // A name that does not fit fails at the open, as the system says.
    {
        OSFileWholeWrite whole;
        const std::string tooLong = "abcd/" + std::string(252, 'n') + ".svm";
        EXPECT_EQ(test::OpenFile(tooLong, OSFile::Open_Write), nullptr);
        EXPECT_STREQ(OSFile::GetLastErrorText(), "File name too long");
        EXPECT_EQ(test::NamesIn(folder.File("abcd")), std::vector<std::string>{});
    }

    const pid_t killed = StartWriter(folder.File("abcd/" + std::string(251, 'k') + ".svm"), {});
    test::ScopedChild ownKilled(killed);
    KillOutright(ownKilled, killed, true);
    ASSERT_EQ(test::NamesIn(folder.File("abcd")).size(), 1u) << "the killed writer's temporary";
    WriteWhole(folder.File("abcd/new.svm"));
    EXPECT_EQ(test::NamesIn(folder.File("abcd")), std::vector<std::string>{"new.svm"});
}

// The age of a temporary counts only for a writer that cannot be asked. A writer of this system that
// runs keeps its temporary however old it looks (a machine suspended, a clock stepped forward),
// and its file takes its name. An earlier version's name, stamped with a process id alone, is kept
// while its id runs a process, even one that started after the name was made, whether or not it has
// the file open: its start then may only look later, the clock having been stepped, and what a
// process has open is not asked (any user could make that cost the write without bound).
TEST(OSFileWholeWrite, ALiveWritersTemporaryIsKeptHoweverOldAsIsAnEarlierVersionsWhoseIdRuns)
{
    test::TempFolder folder;
    const std::string tag = OwnTag();
    // Made before the process that has its writer's id now; the writer holds the second open.
    folder.Write("reused", "x");
    folder.Write("stepped", "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    test::Pipe ready, go;
    ASSERT_TRUE(ready.Open());
    ASSERT_TRUE(go.Open());
    const pid_t writer = test::Fork();
    ASSERT_GE(writer, 0);
    if (writer == 0)
    {
        ready.read.Close();
        go.write.Close();
        OSFileWholeWrite whole;
        OSFile::Handle file = OSFile::Open(folder.File("live.svm").c_str(), OSFile::Open_Write, false, false);
        const int held = open(folder.File("stepped").c_str(), O_RDONLY | O_CLOEXEC);
        char byte = 0;
        if (!file || held < 0 || OSFile::Write(file, "whole", 5) != 5 ||
            write(ready.write.Get(), "r", 1) != 1 || read(go.read.Get(), &byte, 1) != 1)
            _exit(3);
        _exit(OSFile::Close(file) ? 0 : 4);
    }
    test::ScopedChild ownWriter(writer);
    ready.write.Close();
    go.read.Close();
    char byte = 0;
    ASSERT_EQ(read(ready.read.Get(), &byte, 1), 1);
    ready.read.Close();
    std::vector<std::string> names = test::NamesIn(folder.Path());
    ASSERT_EQ(names.size(), 3u);
    const std::string live = names[0];
    ASSERT_TRUE(live.starts_with("live.svm.~es-")) << live;
    const std::string reused = "r.svm.~es-" + std::to_string(writer) + "-" + tag + "-7.tmp";
    const std::string stepped = "s.svm.~es-" + std::to_string(writer) + "-" + tag + "-8.tmp";
    ASSERT_EQ(rename(folder.File("reused").c_str(), folder.File(reused).c_str()), 0);
    ASSERT_EQ(rename(folder.File("stepped").c_str(), folder.File(stepped).c_str()), 0);
    const time_t now = time(nullptr);
    const utimbuf weeksAgo = {now - 30 * 24 * 3600, now - 30 * 24 * 3600};
    const utimbuf hourAgo = {now - 3600, now - 3600};
    ASSERT_EQ(utime(folder.File(live).c_str(), &weeksAgo), 0);
    ASSERT_EQ(utime(folder.File(reused).c_str(), &hourAgo), 0);

    WriteWhole(folder.File("new.svm"));
    EXPECT_EQ(test::NamesIn(folder.Path()), (std::vector<std::string>{live, "new.svm", reused, stepped}));
    ASSERT_EQ(write(go.write.Get(), "g", 1), 1);
    go.write.Close();
    int status = 0;
    ASSERT_TRUE(ownWriter.Wait(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(test::NamesIn(folder.Path()),
              (std::vector<std::string>{"live.svm", "new.svm", reused, stepped}));
}

namespace
{
// The start of process `pid` as the system tells it (clock ticks since the boot); empty where it
// cannot be read.
std::string StartOf(pid_t pid)
{
    const std::string text = test::ReadProcessFile("/proc/" + std::to_string(pid) + "/stat");
    size_t at = text.rfind(')');
    for (int field = 0; at != std::string::npos && field < 20; ++field)
        at = text.find(' ', at + 1);
    return at == std::string::npos ? std::string() : text.substr(at + 1, text.find(' ', at + 1) - at - 1);
}
} // namespace

// A writer's leftover is judged by the writer process itself, never by its file's age: its stamp
// names the process by its id and the moment it started, so a live writer's temporary stays, and one
// whose id names no process, or one started at another moment (the id was given again, to this very
// process too), is swept by the first whole write into the folder.
TEST(OSFileWholeWrite, AWritersLeftoverIsJudgedByItsProcessIdAndStart)
{
    test::TempFolder folder;
    const std::string tag = OwnTag();
    const std::string self = std::to_string(getpid()), parent = std::to_string(getppid());
    const std::string selfStart = StartOf(getpid()), parentStart = StartOf(getppid());
    if (selfStart.empty() || parentStart.empty())
        GTEST_SKIP() << "the system tells no process's start here";
    ASSERT_EQ(Leftovers::Stamp(), self + "." + selfStart + "-" + tag);
    const pid_t gone = test::Fork();
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const auto other = [](const std::string& start)
    { return start == "1" ? std::string("2") : std::string("1"); };
    const std::pair<std::string, bool> rows[] = {
        {"self.svm.~es-" + self + "." + selfStart + "-" + tag + "-1.tmp", true},
        {"parent.svm.~es-" + parent + "." + parentStart + "-" + tag + "-2.tmp", true},
        {"selfAgain.svm.~es-" + self + "." + other(selfStart) + "-" + tag + "-3.tmp", false},
        {"parentAgain.svm.~es-" + parent + "." + other(parentStart) + "-" + tag + "-4.tmp", false},
        {"gone.svm.~es-" + std::to_string(gone) + "." + selfStart + "-" + tag + "-5.tmp", false},
    };
    std::vector<std::string> kept = {"z.svm"};
    for (const auto& [name, stays] : rows)
    {
        folder.Write(name, "x");
        if (stays)
            kept.push_back(name);
    }
    WriteWhole(folder.File("z.svm"));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(test::NamesIn(folder.Path()), kept);
}

namespace
{
// A whole write's leftover beside `file`: of the keeper stamped `keeper` (its process id and start)
// and `tag`, carrying `carried` after its serial ("r<inode>": the inode of the file it replaces;
// "<inode>": an earlier version's, its own as it was made).
std::string LeftoverName(const std::string& file, const std::string& keeper, const std::string& tag,
                         int serial, const std::string& carried)
{
    return file + ".~es-" + keeper + "-" + tag + "-" + std::to_string(serial) + "-" + carried + ".tmp";
}

std::string InodeOf(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return std::to_string(st.st_ino);
}

// What stands at a name, to the byte and status: a file, a link (and where it leads) or a pipe.
std::string EntryAt(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "none";
    std::string what = "inode " + std::to_string(st.st_ino) + ", mode " + std::to_string(st.st_mode) +
                       ", owner " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    if (S_ISLNK(st.st_mode))
    {
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        return what + ", to " + std::string(target, size_t(std::max<ssize_t>(length, 0)));
    }
    return S_ISREG(st.st_mode) ? what + ", " + test::VeryFileAt(path) : what;
}

// Whole writes of `paths`, in that order, by a child of this process, which says on stderr into
// `said`; whether each was placed.
bool WriteWholeInAChild(
    const std::vector<std::string>& paths, const std::string& said,
    const std::function<bool()>& prepare = [] { return true; })
{
    const pid_t writer = test::Fork();
    if (writer == 0)
    {
        const int to = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (to < 0 || dup2(to, STDERR_FILENO) < 0 || !prepare())
            _exit(3);
        for (const std::string& path : paths)
        {
            OSFileWholeWrite whole;
            OSFile::Handle file = OSFile::Open(path.c_str(), OSFile::Open_Write, false, false);
            if (!file || OSFile::Write(file, "new", 3) != 3 || !OSFile::Close(file))
                _exit(2);
        }
        _exit(0);
    }
    test::ScopedChild owned(writer);
    int status = 0;
    EXPECT_TRUE(owned.Wait(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace

// A file a writer kept (the file that stood at a name, under its temporary's name, which then
// carries that file's own inode; an earlier version's carried another's) is never moved, renamed or
// removed by another write, whatever its name says, and is judged by its keeper alone, never by any
// file's age. A name alone proves nothing: without its keeper's record (none here, the names made by
// hand) no write names it, whether its keeper ended or is of elsewhere (another host, boot or pid
// namespace) however long ago its content was written; a temporary of elsewhere made just now stays
// too. An ended writer's own temporary (carrying another inode than its own, or, of an earlier version,
// its own) goes, unless it has another name.
TEST(OSFileWholeWrite, AFileKeptIsNeverMovedAndIsNamedWhereItsKeeperEndedNeverByItsAge)
{
    test::TempFolder folder;
    const std::string tag = OwnTag(), otherTag = tag[0] == '0' ? "1" + tag.substr(1) : "0" + tag.substr(1);
    const std::string dead = std::to_string(EndedProcess()) + ".1";
    const auto made =
        [&](const std::string& content, const std::function<std::string(const std::string&)>& name)
    {
        folder.Write("made", content);
        const std::string named = name(InodeOf(folder.File("made")));
        EXPECT_EQ(rename(folder.File("made").c_str(), folder.File(named).c_str()), 0) << named;
        return named;
    };
    const time_t now = time(nullptr);
    const utimbuf longAgo = {now - 10 * 24 * 3600, now - 10 * 24 * 3600};

    // Kept by an ended keeper: stays, named, whatever the name holds.
    folder.Write("back.svm", "the ended command's");
    const std::string back = made("stood", [&](const std::string& own)
                                  { return LeftoverName("back.svm", dead, tag, 1, "r" + own); });
    // Kept by an earlier version's ended keeper whose file the name still holds (its name carries
    // that file's inode): stays, named.
    folder.Write("last.svm", "the earlier command's");
    const std::string last = LeftoverName("last.svm", dead, tag, 2, InodeOf(folder.File("last.svm")));
    folder.Write(last, "stood");
    // Kept by a keeper of elsewhere, its content written long ago: left, with the name, unnamed.
    folder.Write("far.svm", "the far command's");
    const std::string far = made("stood", [&](const std::string& own)
                                 { return LeftoverName("far.svm", dead, otherTag, 3, "r" + own); });
    ASSERT_EQ(utime(folder.File(far).c_str(), &longAgo), 0);
    // A temporary of elsewhere made now, however old its content looks: left.
    const std::string farTemporary = LeftoverName("near.svm", dead, otherTag, 4, "r0");
    folder.Write(farTemporary, "x");
    ASSERT_EQ(utime(folder.File(farTemporary).c_str(), &longAgo), 0);
    // An ended writer's own temporaries, of this version (carrying the inode of the file it would have
    // replaced, or none) and of the earlier one (carrying its own): go.
    folder.Write(LeftoverName("own.svm", dead, tag, 5, "r" + InodeOf(folder.File("back.svm"))), "x");
    folder.Write(LeftoverName("none.svm", dead, tag, 6, "r0"), "x");
    made("x", [&](const std::string& own) { return LeftoverName("earlier.svm", dead, tag, 7, own); });
    // One with another name, and a link and a pipe under such names: stay, as does that name.
    const std::string twice = LeftoverName("twice.svm", dead, tag, 8, "r0");
    folder.Write(twice, "x");
    ASSERT_EQ(link(folder.File(twice).c_str(), folder.File("twice.svm").c_str()), 0);
    const std::string link = LeftoverName("link.svm", dead, tag, 9, "r0"),
                      pipe = LeftoverName("pipe.svm", dead, tag, 10, "r0");
    ASSERT_EQ(symlink("twice.svm", folder.File(link).c_str()), 0);
    ASSERT_EQ(mkfifo(folder.File(pipe).c_str(), 0600), 0);

    const std::string said = folder.File("said");
    ASSERT_TRUE(WriteWholeInAChild({folder.File("new.svm"), folder.File("again.svm")}, said));
    std::vector<std::string> expected = {"again.svm",  "back.svm", back,        "far.svm", far,
                                         farTemporary, "last.svm", last,        link,      "new.svm",
                                         pipe,         "said",     "twice.svm", twice};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::NamesIn(folder.Path()), expected);
    EXPECT_EQ(ContentOf(folder.File("back.svm")), "the ended command's");
    EXPECT_EQ(ContentOf(folder.File(back)), "stood");
    EXPECT_EQ(ContentOf(folder.File("last.svm")), "the earlier command's");
    EXPECT_EQ(ContentOf(folder.File(last)), "stood");
    EXPECT_EQ(ContentOf(folder.File("far.svm")), "the far command's");
    EXPECT_EQ(ContentOf(said), "");
}

// Names anyone may write prove nothing: forged leftovers beside a user's model (a regular file, a
// symbolic link to the model, a pipe and a folder, each under the name of a file kept, carrying its own
// inode or the model's as an earlier version's did, and of a temporary never put in place), planted by
// a stranger and by the model's owner, beside a model named with bytes that act on a terminal (an
// escape sequence, a line feed, a byte of no character), in a sticky world-writable folder and in a
// set-group-id team folder, written next by the model's owner (its own model anew, then another file),
// a colleague and root: nothing is moved, renamed or removed (but the owner's own regular file named
// as an ended writer's temporary, which goes as such a temporary does), each write is placed, and no
// write says a word of them.
TEST(OSFileWholeWrite, AForgedLeftoverMovesNothingAndMakesNoLineWhoeverWritesNext)
{
    ES_REQUIRE_OTHER_USERS();
    const std::string tag = OwnTag();
    const std::string dead = std::to_string(EndedProcess()) + ".1";
    for (bool team : {false, true})
    {
        const std::string how = team ? "a set-group-id team folder" : "a sticky world-writable folder";
        test::TempFolder top(test::FolderOthersReach());
        ASSERT_EQ(chmod(top.Path().c_str(), 0755), 0) << how;
        const std::string shared = top.File("shared");
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0) << how;
        if (team)
        {
            ASSERT_EQ(chown(shared.c_str(), 0, kGF), 0) << how;
            ASSERT_EQ(chmod(shared.c_str(), 02775), 0) << how;
        }
        else
            ASSERT_EQ(chmod(shared.c_str(), 01777), 0) << how;
        const TableUser victim{"the victim", kA, kGA, {kGF}}, stranger{"the stranger", kC, kGS, {kGF}},
            colleague{"the colleague", kB, kGF, {kGF}};
        std::vector<std::string> plants, swept;
        for (const std::string& file :
             {std::string("a.svm"), std::string("e\x1b[2J\nexport: forged \xff.svm")})
        {
            const std::string model = shared + "/" + file;
            ASSERT_EQ(test::RunInChild([&] { return ActAs(victim); }, [&] { return WriteWholeWith(model); }),
                      "placed")
                << how;
            const std::string modelInode = InodeOf(model);
            for (const TableUser* planter : {&stranger, &victim})
            {
                // Each kind under the name of a file kept (its own inode; the model's, as an earlier
                // version's), and of a temporary never put in place (the model's, with the letter).
                const std::string planted = test::RunInChild(
                    [&] { return ActAs(*planter); },
                    [&]
                    {
                        std::string names;
                        int serial = planter == &victim ? 100 : 0;
                        for (const char kind : {'f', 'l', 'p', 'd'})
                        {
                            // Empty once planted, else why not.
                            const auto plant = [&](const std::string& path) -> std::string
                            {
                                if (kind == 'f')
                                    return test::WriteSetUpFile(path, "planted");
                                if (kind == 'l'   ? symlink(model.c_str(), path.c_str()) == 0
                                    : kind == 'p' ? mkfifo(path.c_str(), 0666) == 0
                                                  : mkdir(path.c_str(), 0777) == 0)
                                    return "";
                                return path + ": " + strerror(errno);
                            };
                            const std::string made = shared + "/made";
                            if (const std::string why = plant(made); !why.empty())
                                return std::string(1, kind) + ": " + why;
                            const std::string kept =
                                LeftoverName(file, dead, tag, ++serial, "r" + InodeOf(made));
                            if (rename(made.c_str(), (shared + "/" + kept).c_str()) != 0)
                                return kept + ": " + strerror(errno);
                            names += kept + '\0';
                            for (const std::string& carried : {modelInode, "r" + modelInode})
                            {
                                const std::string name = LeftoverName(file, dead, tag, ++serial, carried);
                                if (const std::string why = plant(shared + "/" + name); !why.empty())
                                    return why;
                                names += name + '\0';
                            }
                        }
                        return names;
                    });
                const size_t before = plants.size();
                for (size_t at = 0, end; (end = planted.find('\0', at)) != planted.npos; at = end + 1)
                    plants.push_back(planted.substr(at, end - at));
                ASSERT_EQ(plants.size() - before, 12u) << how << ": " << planted;
                // The owner's own regular file under the name of a temporary never put in place, of a
                // writer that has ended, goes with the owner's next write, as such a temporary does.
                if (planter == &victim)
                    swept.push_back(plants[before + 2]);
            }
        }
        std::map<std::string, std::string> before;
        for (const std::string& plant : plants)
            before[plant] = EntryAt(shared + "/" + plant);

        const std::string model = shared + "/a.svm", said = top.File("said");
        ASSERT_TRUE(WriteWholeInAChild({model, shared + "/b.svm"}, said, [&] { return ActAs(victim); }))
            << how;
        const std::string victimsModel = EntryAt(model);
        EXPECT_EQ(ContentOf(model), "new") << how;
        EXPECT_NE(victimsModel.find("owner " + std::to_string(kA) + ":"), std::string::npos)
            << how << ": " << victimsModel;
        EXPECT_EQ(ContentOf(said), "") << how << ", the victim";
        ASSERT_TRUE(WriteWholeInAChild({shared + "/c.svm"}, said, [&] { return ActAs(colleague); })) << how;
        EXPECT_EQ(ContentOf(said), "") << how << ", a colleague";
        ASSERT_TRUE(WriteWholeInAChild({shared + "/d.svm"}, said)) << how;
        EXPECT_EQ(ContentOf(said), "") << how << ", root";

        EXPECT_EQ(EntryAt(model), victimsModel) << how;
        std::vector<std::string> names;
        for (const std::string& plant : plants)
            if (std::find(swept.begin(), swept.end(), plant) == swept.end())
            {
                EXPECT_EQ(EntryAt(shared + "/" + plant), before[plant]) << how << ": " << plant;
                names.push_back(plant);
            }
        for (const char* name : {"a.svm", "b.svm", "c.svm", "d.svm", "e\x1b[2J\nexport: forged \xff.svm"})
            names.push_back(name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(test::NamesIn(shared), names) << how;
    }
}

// A writer killed outright whose parent has not reaped it yet (a script that has not waited, a
// container's first process that reaps late or never) has ended: the next write into the folder
// takes its temporary.
TEST(OSFileWholeWrite, AWriterEndedButNotYetReapedLeavesItsTemporaryToTheNextWrite)
{
    test::TempFolder folder;
    const pid_t killed = StartWriter(folder.File("killed.svm"), {});
    test::ScopedChild ownKilled(killed);
    KillOutright(ownKilled, killed, false);
    ASSERT_EQ(test::NamesIn(folder.Path()).size(), 1u) << "the killed writer's temporary";
    WriteWhole(folder.File("new.svm"));
    EXPECT_EQ(test::NamesIn(folder.Path()), std::vector<std::string>{"new.svm"});
    // Not reaped until the write has looked.
    EXPECT_EQ(kill(killed, 0), 0);
    EXPECT_TRUE(ownKilled.Wait());
}
