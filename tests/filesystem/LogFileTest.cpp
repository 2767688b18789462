#include "filesystem/LogFile.h"
#include "DriveFolder.h"
#include "core/CrashReport.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/OSFile.h"
#include "platform/FakeClock.h"
#include "support/NotAFile.h"
#include "support/ShownNames.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{
// The "log" alias over a temporary folder, and a run that started on 2006-05-04 at 13:22:01.
class LogFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Plat::InitTime());
        m_drive.MakeFolder("logs");
        ASSERT_TRUE(
            FilePath::AddAlias("log", "test", 0, FilePathHD::Create("c:\\logs", ByteStream::Mode_Both)));
        ASSERT_TRUE(
            FilePath::AddAlias("data", "test", 0, FilePathHD::Create("c:\\data", ByteStream::Mode_Both)));
    }
    void TearDown() override
    {
        FilePath::RemoveAlias("log", "test");
        FilePath::RemoveAlias("data", "test");
        Plat::ShutdownTime();
    }

    std::string Logged(const std::string& relative) const { return m_drive.Get("logs/" + relative); }

    test::FakeClock m_clock;
    // Where another user may reach the logs, for the tests that act as one.
    test::DriveFolder m_drive{test::FolderOthersReach()};
};

int SlotOf(const std::string& nativeSuffix)
{
    for (int slot = 0; slot < int(CrashReportMaxFiles); ++slot)
    {
        const char* path = CrashReportGetFile(slot, nullptr);
        if (path && std::string(path).size() >= nativeSuffix.size() &&
            std::string(path).compare(strlen(path) - nativeSuffix.size(), nativeSuffix.size(),
                                      nativeSuffix) == 0)
            return slot;
    }
    return -1;
}
} // namespace

TEST_F(LogFileTest, RelativeNameLandsUnderTheLogAliasWithTxtExtension)
{
    LogFile log;
    ASSERT_TRUE(log.Open("export"));
    EXPECT_TRUE(log.IsOpen());
    log.Print("first");
    EXPECT_EQ(Logged("export.txt"), "first\r\n");
}

TEST_F(LogFileTest, NameWithAliasAndExtensionIsKept)
{
    m_drive.MakeFolder("data/out");
    LogFile log;
    ASSERT_TRUE(log.Open("data:out\\x.log"));
    log.Write("y");
    log.Close();
    EXPECT_EQ(m_drive.Get("data/out/x.log"), "y\r\n");
    EXPECT_FALSE(m_drive.Exists("logs/out"));
}

TEST_F(LogFileTest, LineEndsFollowEveryWriteOnlyWhenAsked)
{
    struct Case
    {
        bool lineEnds;
        const char* expected;
    };
    for (const Case& c : {Case{true, "a\r\nb\r\n"}, Case{false, "ab"}})
    {
        LogFile log;
        ASSERT_TRUE(log.Open("ends", c.lineEnds, false));
        log.Print("a");
        log.Print("b");
        // Flushed at once: visible before the log is closed.
        EXPECT_EQ(Logged("ends.txt"), c.expected) << c.lineEnds;
    }
}

TEST_F(LogFileTest, PrintfFormatsAndCutsAtTheBufferSize)
{
    LogFile log;
    ASSERT_TRUE(log.Open("fmt", false, false));
    log.Printf("%d-%s", 7, "x");
    log.Printf("%s", std::string(5000, 'z').c_str());
    EXPECT_EQ(Logged("fmt.txt"), "7-x" + std::string(2047, 'z'));
}

// A log line is one line: the names it is given are shown escaped.
TEST_F(LogFileTest, PrintfShowsTheNamesItIsGivenEscaped)
{
    LogFile log;
    ASSERT_TRUE(log.Open("names", true, false));
    std::string expected;
    for (const test::HostileName& hostile : test::HostileNames())
    {
        log.Printf("texture '%s',%d", hostile.name.c_str(), 1);
        expected += "texture '" + hostile.shown + "',1\r\n";
    }
    EXPECT_EQ(Logged("names.txt"), expected);
}

TEST_F(LogFileTest, WritesToAClosedLogAreIgnored)
{
    LogFile log;
    log.Write("nothing");
    log.Printf("%s", "nothing");
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.GetReportSlot(), 0xFFFFFFFFu);
}

TEST_F(LogFileTest, NullOrEmptyNameIsAProgrammingError)
{
    test::AssertCapture asserts;
    LogFile log;
    EXPECT_FALSE(log.Open(nullptr));
    EXPECT_FALSE(log.Open(""));
    EXPECT_FALSE(log.OpenNumbered("", ".txt"));
    EXPECT_FALSE(log.OpenNumbered("name", nullptr));
    EXPECT_EQ(asserts.Count(), 4u);
    EXPECT_TRUE(asserts.Saw("dbBreak"));
}

TEST_F(LogFileTest, OpenFailsWithoutTheAlias)
{
    test::DebugOutputCapture warnings;
    LogFile log;
    EXPECT_FALSE(log.Open("nowhere:file.txt"));
    EXPECT_FALSE(log.IsOpen());
}

TEST_F(LogFileTest, OpenFileIsAttachedToCrashReportsUntilClosed)
{
    LogFile log;
    ASSERT_TRUE(log.Open("attached"));
    int slot = SlotOf("/logs/attached.txt");
    ASSERT_GE(slot, 0);
    EXPECT_EQ(log.GetReportSlot(), u32(slot));
    bool deleteAfterSend = true;
    CrashReportGetFile(slot, &deleteAfterSend);
    EXPECT_FALSE(deleteAfterSend);
    log.Close();
    EXPECT_EQ(SlotOf("/logs/attached.txt"), -1);
}

TEST_F(LogFileTest, KeepInReportLeavesTheFileAttachedAfterClosing)
{
    LogFile log;
    ASSERT_TRUE(log.Open("kept", true, true));
    int slot = SlotOf("/logs/kept.txt");
    ASSERT_GE(slot, 0);
    log.Close();
    EXPECT_EQ(SlotOf("/logs/kept.txt"), slot);
    CrashReportRemoveFile(slot);
}

TEST_F(LogFileTest, TimestampedPathUsesTheStartTimeAndASafeLowerCaseName)
{
    char path[MAXPATH + 1];
    LogFile::MakeTimestampedPath(path, "Export", ".txt");
    EXPECT_STREQ(path, "log:2006-05-04.13-22-01\\export.txt");
    LogFile::MakeTimestampedPath(path, "A/B:C?*", ".csv");
    EXPECT_STREQ(path, "log:2006-05-04.13-22-01\\a-b-c--.csv");
    std::strcpy(path, "Stats");
    LogFile::MakeTimestampedTxtPath(path);
    EXPECT_STREQ(path, "log:2006-05-04.13-22-01\\stats.txt");
}

TEST_F(LogFileTest, OpenNumberedTakesTheFirstNameThatDoesNotExist)
{
    const std::string folder = "logs/2006-05-04.13-22-01/";
    m_drive.Put(folder + "statgraph.txt", "0");
    m_drive.Put(folder + "statgraph.1.txt", "1");
    m_drive.Put(folder + "statgraph.2.txt", "2");
    LogFile log;
    ASSERT_TRUE(log.OpenNumbered("statgraph", ".txt"));
    log.Print("row");
    EXPECT_EQ(m_drive.Get(folder + "statgraph.3.txt"), "row\r\n");
    EXPECT_EQ(m_drive.Get(folder + "statgraph.txt"), "0");
}

TEST_F(LogFileTest, OpenNumberedFailsWhenAllTenNamesExist)
{
    const std::string folder = "logs/2006-05-04.13-22-01/";
    m_drive.Put(folder + "leaks.csv", "");
    for (int n = 1; n < 10; ++n)
        m_drive.Put(folder + "leaks." + std::to_string(n) + ".csv", "");
    LogFile log;
    EXPECT_FALSE(log.OpenNumbered("Leaks", ".csv"));
    EXPECT_FALSE(log.IsOpen());
}

// Nothing at a log's name that is no regular file of one name takes the log: a link (to a file, to
// a folder, to nowhere), a second name of a file, a pipe, a socket or a folder. The open fails
// saying why, nothing is written through it, and nothing is left beside it.
TEST_F(LogFileTest, ALogDoesNotOpenOverWhatIsNoFileOfOneName)
{
    m_drive.Put("scene.gltf", "the artist's scene");
    m_drive.MakeFolder("folder");
    for (const test::NotALog& c : test::NotLogs(m_drive.Native("scene.gltf"), m_drive.Native("folder")))
    {
        ASSERT_TRUE(c.make(m_drive.Native("logs/odd.log"))) << c.what;
        const std::vector<std::string> before = test::Entries(m_drive.Native("logs"));
        LogFile log;
        EXPECT_FALSE(log.Open("odd.log")) << c.what;
        EXPECT_EQ(OSFile::GetLastError(), c.error) << c.what;
        log.Print("over what stands there");
        log.Close();
        EXPECT_EQ(m_drive.Get("scene.gltf"), "the artist's scene") << c.what;
        EXPECT_EQ(test::Entries(m_drive.Native("logs")), before) << c.what;
        EXPECT_FALSE(m_drive.Exists("scene.gltf.gone")) << c.what;
        std::filesystem::remove(m_drive.Native("logs/odd.log"));
    }
}

// A log is written only into a file its user made: another user's file at its name (one any user
// may write, planted by a stranger who holds it open), is replaced as a whole write replaces a file,
// whoever logs, root included, and the log goes into the new file, which gives every user the
// access the old one gave (root's keeps the old owner, a user's is its own). What the stranger holds
// keeps what it planted.
TEST_F(LogFileTest, AnotherUsersFileAtALogsNameIsReplacedNeverWrittenInto)
{
    ES_REQUIRE_OTHER_USERS();
    ASSERT_EQ(chmod(m_drive.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(m_drive.Native("logs").c_str(), 0777), 0);
    for (const bool asOtherUser : {false, true})
    {
        const uid_t stranger = asOtherUser ? 0 : test::kOtherUser;
        const std::string path = m_drive.Native("logs/planted.log");
        m_drive.Put("logs/planted.log", "the stranger's trap");
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        ASSERT_EQ(chown(path.c_str(), stranger, stranger), 0);
        const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        struct stat planted;
        ASSERT_EQ(fstat(held, &planted), 0);
        const auto run = []
        {
            LogFile log;
            const bool opened = log.Open("planted.log");
            log.Write("the run's line");
            return std::to_string(opened) + OSFile::GetLastErrorSuffix();
        };
        EXPECT_EQ(asOtherUser ? test::RunAsOtherUser(run) : run(), "1") << asOtherUser;
        EXPECT_EQ(Logged("planted.log"), "the run's line\r\n") << asOtherUser;
        char text[64] = {};
        EXPECT_EQ(pread(held, text, sizeof text - 1, 0), ssize_t(strlen("the stranger's trap")))
            << asOtherUser;
        EXPECT_STREQ(text, "the stranger's trap") << asOtherUser;
        struct stat now;
        ASSERT_EQ(lstat(path.c_str(), &now), 0);
        EXPECT_NE(now.st_ino, planted.st_ino) << asOtherUser;
        // Root's new file keeps the old owner; a user's is its own.
        EXPECT_EQ(now.st_uid, test::kOtherUser) << asOtherUser;
        EXPECT_EQ(now.st_mode & 0777, 0666u) << asOtherUser;
        close(held);
        std::filesystem::remove(path);
    }
}

// A log without any write bit is not written, whoever runs, root included: the open fails saying
// why, and the file keeps what it held.
TEST_F(LogFileTest, AReadOnlyLogIsNotWritten)
{
    m_drive.Put("logs/last.log", "the last run's log");
    ASSERT_EQ(chmod(m_drive.Native("logs/last.log").c_str(), 0444), 0);
    LogFile log;
    EXPECT_FALSE(log.Open("last.log"));
    EXPECT_STREQ(OSFile::GetLastErrorText(), "File is read-only");
    log.Print("over the last log");
    log.Close();
    EXPECT_EQ(m_drive.Get("logs/last.log"), "the last run's log");
}

// A log about to be made is not a missing file: making it says nothing.
TEST_F(LogFileTest, ANewLogIsMadeWithoutSayingItIsMissing)
{
    test::DebugOutputCapture output;
    LogFile log;
    ASSERT_TRUE(log.Open("fresh.log"));
    log.Write("first");
    log.Close();
    EXPECT_EQ(Logged("fresh.log"), "first\r\n");
    EXPECT_EQ(output.Text(), "");
}
