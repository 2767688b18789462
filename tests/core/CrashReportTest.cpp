/*
 * Exercises the process-wide store of messages, attached files and texts that a crash report
 * carries, adding entries and reading them back with the getters. Its limits are tried at the last
 * value that fits and the first that does not, and a trap counter tells misuse, which traps, from
 * input that is merely cut or refused. The fixture's tests share that store, so they rely on its
 * clearing at both ends; the last two tests show that nothing is left for whoever runs next.
 */
#include "core/CrashReport.h"
#include "support/TestSupport.h"
#include "support/ToolRun.h"
#include "support/WriteFaults.h"

#include <climits>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace
{
// Yields an empty string when getcwd fails, so the expected paths then begin at "/" and the
// comparison fails.
std::string CurrentFolder()
{
    char folder[PATH_MAX];
    return getcwd(folder, sizeof folder) ? folder : "";
}

// Clears messages, files and both texts, but not the report information, which is why the test
// that sets it does so in a child.
class CrashReport : public ::testing::Test
{
protected:
    CrashReport() { Clear(); }
    ~CrashReport() override { Clear(); }
    // What a report carries stays for the process's life: each test starts and leaves it empty.
    static void Clear()
    {
        CrashReportClearFiles();
        CrashReportClearMessages();
        dbSetReportString1("");
        dbSetReportString2("");
    }
};
} // namespace

TEST_F(CrashReport, FifthDistinctMessageIsRefusedAndRepeatsAddNothing)
{
    test::TrapCounter traps;
    dbAddReportMessage("unit.c/10:!Assertion of (a) failed.");
    dbAddReportMessage("unit.c/11:!Assertion of (b) failed.");
    dbAddReportMessage("unit.c/10:!Assertion of (a) failed.");
    dbAddReportMessage("out of memory");
    dbAddReportMessage("lost device");
    EXPECT_EQ(traps.Count(), 0u);
    // Asked with all four slots taken: a repeat has to be recognised before the table is judged
    // full, or this call would trap.
    dbAddReportMessage("unit.c/11:!Assertion of (b) failed.");
    EXPECT_EQ(traps.Count(), 0u);
    dbAddReportMessage("one too many");
    EXPECT_EQ(traps.Count(), 1u);

    EXPECT_STREQ(CrashReportGetMessage(0), "unit.c/10:!Assertion of (a) failed.");
    EXPECT_STREQ(CrashReportGetMessage(1), "unit.c/11:!Assertion of (b) failed.");
    EXPECT_STREQ(CrashReportGetMessage(2), "out of memory");
    EXPECT_STREQ(CrashReportGetMessage(3), "lost device");
    EXPECT_STREQ(CrashReportGetMessage(4), "");
}

TEST_F(CrashReport, NullOrEmptyMessageTraps)
{
    test::TrapCounter traps;
    CrashReportAddMessage(nullptr);
    CrashReportAddMessage("");
    EXPECT_EQ(traps.Count(), 2u);
    EXPECT_STREQ(CrashReportGetMessage(0), "");
}

// The second call passes all 1500 characters while slot 0 holds 1023. Only a comparison of the cut
// forms finds them equal; comparing the full text would fill slot 1.
TEST_F(CrashReport, LongMessageIsCutAndNotStoredTwice)
{
    test::TrapCounter traps;
    std::string text(1500, 'z');
    CrashReportAddMessage(text.c_str());
    CrashReportAddMessage(text.c_str());
    EXPECT_EQ(std::string(CrashReportGetMessage(0)), std::string(1023, 'z'));
    EXPECT_STREQ(CrashReportGetMessage(1), "");
    EXPECT_EQ(traps.Count(), 0u);
}

TEST_F(CrashReport, RelativeFileIsStoredAbsoluteAndItsSlotIsReused)
{
    int first = CrashReportAddFile("warnings.log", false);
    // The leading "./" is dropped and "logs/.." cancels out, leaving crash/ErrorLog.txt below the
    // current folder.
    int second = CrashReportAddFile("./logs/../crash/ErrorLog.txt", true);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    // Starts as true so that the false read for the first file proves the getter wrote it.
    bool deleteAfterSend = true;
    EXPECT_EQ(std::string(CrashReportGetFile(first, &deleteAfterSend)), CurrentFolder() + "/warnings.log");
    EXPECT_FALSE(deleteAfterSend);
    EXPECT_EQ(std::string(CrashReportGetFile(second, &deleteAfterSend)),
              CurrentFolder() + "/crash/ErrorLog.txt");
    EXPECT_TRUE(deleteAfterSend);

    // Removal leaves a hole and does not shift later files, so an index already handed out keeps
    // its meaning. The next file takes slot 0 again, not slot 2.
    dbRemoveReportFile(first);
    EXPECT_EQ(CrashReportGetFile(first, nullptr), nullptr);
    EXPECT_EQ(dbAddReportFile("/var/log/../tmp//dump.dmp", true), first);
    EXPECT_STREQ(CrashReportGetFile(first, nullptr), "/var/tmp/dump.dmp");
}

TEST_F(CrashReport, BadFilesAndSlotsTrap)
{
    test::TrapCounter traps;
    EXPECT_EQ(CrashReportAddFile(nullptr, false), -1);
    EXPECT_EQ(CrashReportAddFile("", false), -1);
    EXPECT_EQ(traps.Count(), 2u);
    // A name too long for the table comes from outside: refused without a trap.
    for (const size_t length : {259u, 300u, 5000u})
        EXPECT_EQ(CrashReportAddFile(("/" + std::string(length, 'p')).c_str(), false), -1) << length;
    EXPECT_EQ(traps.Count(), 2u);
    // The slash and 258 letters make 259 characters, the longest path accepted; the shortest
    // refused above has 260.
    std::string longest = "/" + std::string(258, 'p');
    EXPECT_EQ(CrashReportAddFile(longest.c_str(), false), 0);

    // The slots run from 0 to 63, so these are the nearest indexes outside on either side. Each
    // traps and slot 0 keeps its file.
    CrashReportRemoveFile(-1);
    CrashReportRemoveFile(64);
    EXPECT_EQ(traps.Count(), 4u);
    EXPECT_STREQ(CrashReportGetFile(0, nullptr), longest.c_str());
}

TEST_F(CrashReport, SixtyFifthFileIsRefused)
{
    test::TrapCounter traps;
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(CrashReportAddFile(("/tmp/f" + std::to_string(i)).c_str(), false), i);
    // A full table traps, unlike a path that is too long. Clearing it starts the numbering at 0
    // again.
    EXPECT_EQ(CrashReportAddFile("/tmp/one-more", false), -1);
    EXPECT_EQ(traps.Count(), 1u);
    dbClearReportFiles();
    EXPECT_EQ(CrashReportAddFile("/tmp/again", false), 0);
}

TEST_F(CrashReport, TextsAreCutAndInformationIsSetOnce)
{
    dbSetReportString1(std::string(2000, 'v').c_str());
    dbSetReportString2("level 3");
    EXPECT_EQ(std::string(CrashReportGetString1()), std::string(1023, 'v'));
    EXPECT_STREQ(CrashReportGetString2(), "level 3");

    // Information set stays for the process and starts the report tool at its exit: it is set in a
    // child that ends without that exit, and this process never holds it.
    const std::string held = test::RunInChild(
        [] { return true; },
        []
        {
            const char* name = nullptr;
            const char* path = nullptr;
            bool flag = false;
            if (CrashReportGetInfo(&name, &path, &flag))
                return std::string("(set before)");
            // The first call wins as a whole: its name is cut from 100 to 63 characters, and the
            // second call changes neither name, path nor flag.
            dbSetReportInfo(std::string(100, 'n').c_str(), "/opt/host/session.txt", true);
            dbSetReportInfo("second", "/elsewhere", false);
            if (!CrashReportGetInfo(&name, &path, &flag))
                return std::string("(not set)");
            return std::string(name) + "|" + path + "|" + (flag ? "flag" : "no flag");
        });
    EXPECT_EQ(held, std::string(63, 'n') + "|/opt/host/session.txt|flag");
}

namespace
{
// Run only by CrashReportFixture.LeavesTheReportEmptyForTheTestAfterIt (disabled in any other run).
TEST(CrashReportAfterTheFixture, DISABLED_FindsTheReportEmpty)
{
    EXPECT_STREQ(CrashReportGetString1(), "");
    EXPECT_STREQ(CrashReportGetString2(), "");
    EXPECT_FALSE(CrashReportGetInfo(nullptr, nullptr, nullptr));
    for (u32 index = 0; index < CrashReportMaxMessages; ++index)
        EXPECT_STREQ(CrashReportGetMessage(index), "") << index;
    for (int slot = 0; slot < int(CrashReportMaxFiles); ++slot)
        EXPECT_EQ(CrashReportGetFile(slot, nullptr), nullptr) << slot;
}

// What a report carries lasts for the process, so whichever test follows the fixture's in a
// shuffled run would see it: the fixture's tests, run in a child in a fixed order with a test after
// them, leave it that test empty.
TEST(CrashReportFixture, LeavesTheReportEmptyForTheTestAfterIt)
{
    // Runs this same test program again. The filter's "CrashReport.*" does not match
    // CrashReportFixture, so the child never starts a child of its own.
    const test::ToolRun run =
        test::FinishTool(test::StartTool("/proc/self/exe",
                                         {"--gtest_also_run_disabled_tests", "--gtest_shuffle=0",
                                          "--gtest_filter=CrashReport.*:CrashReportAfterTheFixture.*"},
                                         [] {}));
    EXPECT_EQ(run.status, 0) << run.output;
    // A zero status would not show that the disabled test ran at all; its OK line does.
    EXPECT_NE(run.output.find("[       OK ] CrashReportAfterTheFixture.DISABLED_FindsTheReportEmpty"),
              std::string::npos)
        << run.output;
}
} // namespace
