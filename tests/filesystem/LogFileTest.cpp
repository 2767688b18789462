#include "filesystem/LogFile.h"
#include "DriveFolder.h"
#include "core/CrashReport.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/OSFile.h"
#include "platform/FakeClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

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
    test::DriveFolder m_drive;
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

// A link at the log's name, symbolic or a second name of a file, leads to another file: the log
// does not open through it, and that file stays as it was.
TEST_F(LogFileTest, ALogDoesNotOpenThroughALinkAtItsName)
{
    m_drive.Put("scene.gltf", "the artist's scene");
    ASSERT_EQ(symlink(m_drive.Native("scene.gltf").c_str(), m_drive.Native("logs/soft.log").c_str()), 0);
    ASSERT_EQ(link(m_drive.Native("scene.gltf").c_str(), m_drive.Native("logs/hard.log").c_str()), 0);
    for (const char* name : {"soft.log", "hard.log"})
    {
        LogFile log;
        EXPECT_FALSE(log.Open(name)) << name;
        log.Print("over the scene");
        log.Close();
        EXPECT_EQ(m_drive.Get("scene.gltf"), "the artist's scene") << name;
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
