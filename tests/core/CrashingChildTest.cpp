#include "core/CrashHandler.h"
#include "support/CrashingChild.h"
#include "support/Fork.h"
#include "support/OwnView.h"
#include "support/ScopedChild.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A child a test crashes as a tool keeps its records in the test's folders alone: where the test's
// folder is on a full disk, the fallback the crash takes is a state folder of the test's too, never
// the runner's own (HOME's), where records would read as a crash of the product.
TEST(CrashingChild, KeepsItsRecordsInTheTestsFoldersOnAFullDisk)
{
    ES_IN_OWN_VIEW(test::RuntimeKept::No);
    const std::string home = "/tmp/home", full = "/tmp/full", folder = full + "/test", notice = "/tmp/notice";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0) << strerror(errno);
    ASSERT_EQ(mkdir(full.c_str(), 0700), 0) << strerror(errno);
    ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0) << strerror(errno);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << strerror(errno);
    {
        const int filler = open((full + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(filler, 0) << strerror(errno);
        const std::string block(4096, 'f');
        while (write(filler, block.data(), block.size()) > 0)
        {
        }
        const int error = errno;
        close(filler);
        ASSERT_EQ(error, ENOSPC) << strerror(error);
    }
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    const pid_t pid = test::Fork();
    if (pid == 0)
    {
        test::CrashesAsATool(folder, notice);
        CrashReportInstallFilter();
        raise(SIGSEGV);
        _exit(5);
    }
    ASSERT_GT(pid, 0) << strerror(errno);
    test::ScopedChild child(pid);
    int status = 0;
    ASSERT_TRUE(child.Wait(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string said = test::ReadProcessFile(notice);
    EXPECT_NE(said.find(") crashed: SIGSEGV, an Access Violation."), std::string::npos) << said;
    EXPECT_EQ(test::Entries(home), std::vector<std::string>()) << said;
}
