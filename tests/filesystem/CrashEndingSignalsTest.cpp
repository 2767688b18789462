// An ending signal that meets a crash being reported: the removal it would do waits for the report,
// which ends the process as crashed.
#include "core/CrashHandler.h"
#include "core/ProcessInfo.h"
#include "filesystem/OSFile.h"
#include "support/CrashingChild.h"
#include "support/IdleThread.h"
#include "support/ScopedChild.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The report's writer says it has begun and waits for the test's word.
std::string s_begun, s_goOn;
void WaitForTheTest()
{
    test::WriteFileInChild(s_begun, "", 6);
    test::WaitFor([] { return Exists(s_goOn); });
}

} // namespace

// The signal goes to a thread other than the crashed one (which holds it), where the handler that
// removes what a command made runs: it waits, the process ends as crashed (exit code 1, its notice),
// and what the command made stays as a crash leaves it.
TEST(CrashEndingSignals, AnEndingSignalOnAnotherThreadWaitsForTheCrashsReport)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        test::TempFolder folder;
        const std::string made = folder.File("made"), notice = folder.File("notice");
        s_begun = folder.File("begun");
        s_goOn = folder.File("go-on");
        const pid_t child = test::Fork();
        if (child == 0)
        {
            test::CrashesAsATool(folder.Path(), notice);
            if (OSFile::RemoveAtEnd(made, true) < 0 || mkdir(made.c_str(), 0700) != 0)
                _exit(4);
            dbAddCrashCallback(&WaitForTheTest, 0);
            CrashReportInstallFilter();
            test::StartAnIdleThread();
            raise(SIGSEGV);
            _exit(5);
        }
        test::ScopedChild ownChild(child);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(test::WaitFor([&] { return Exists(s_begun); })) << signal;
        ASSERT_EQ(kill(child, signal), 0);
        EXPECT_TRUE(test::WaitFor([&] { return test::SignalTakenOrEnded(child); })) << signal;
        test::WriteFile(s_goOn, "");
        int status = 0;
        ASSERT_TRUE(ownChild.Wait(status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << signal << ": " << status;
        const std::string said = test::ReadProcessFile(notice);
        EXPECT_NE(said.find(") crashed: SIGSEGV, an Access Violation. Error log: '"), std::string::npos)
            << signal << ": " << said;
        EXPECT_NE(said.find("no report tool was started: none is set.\n"), std::string::npos) << said;
        EXPECT_TRUE(Exists(made)) << signal;
    }
}
