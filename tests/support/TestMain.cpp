#include "core/CrashReport.h"
#include "support/OwnRuntimeFolder.h"
#include "support/ProgramFolder.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::string Describe(const test::UnseenAssertions& unseen)
{
    return std::to_string(unseen.count) + " failed assertion(s) that no capture took, the first " +
           unseen.first.file + "/" + std::to_string(unseen.first.line) + " (" + unseen.first.expression + ")";
}

// A failed assertion is a programming error: a test that meets one it does not capture fails,
// whatever else it checks. Reached before the result is printed (end events go in reverse order).
class UnseenAssertionCheck : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo&) override
    {
        if (const test::UnseenAssertions unseen = test::TakeUnseenAssertions(); unseen.count)
            ADD_FAILURE() << Describe(unseen) << ", while this test ran or since the one before it ended";
    }
};

// Report information, once set, stays for the process and makes it start the report tool at its
// exit: a test that sets it does so in a child of its own. The test that left it fails, once.
class ReportInformationCheck : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo&) override
    {
        if (!m_said && CrashReportGetInfo(nullptr, nullptr, nullptr))
        {
            m_said = true;
            ADD_FAILURE()
                << "report information was set in this process: it would start the report tool at exit";
        }
    }
    bool m_said = false;
};

// A test of a suite whose set-up failed never ran: GoogleTest marks it skipped, which would read as
// a skip the test chose. It fails, saying why. Reached before the result is printed.
class SuiteSetUpCheck : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo& info) override
    {
        const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
        if (info.result()->Skipped() && suite && suite->ad_hoc_test_result().Failed())
            ADD_FAILURE() << "not run: the set-up of its suite " << suite->name() << " failed (above)";
    }
};

// A test that fails while the disk of the temporary folder has no room left, or that met it full at a
// moment while it ran (test::FullDiskMoments: seen by a look every few milliseconds, or by a set-up
// write refused for want of room), says so, once, before its result: a write of its own or of a
// program it started may have failed for that alone, and not every such write can name its cause (a
// sink that keeps no error, a child that could not say).
class FullDiskNote : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override { m_before = Moments(); }
    void OnTestEnd(const testing::TestInfo& info) override
    {
        if (!info.result()->Failed())
            return;
        for (const std::string& folder : {test::FolderForTrees(), test::TemporaryFolder()})
            if (test::HasNoRoomLeft(folder))
            {
                std::printf("note: the disk of the temporary folder '%s' has no room left (%s)\n",
                            folder.c_str(), std::strerror(ENOSPC));
                std::fflush(stdout);
                return;
            }
        if (Moments() != m_before)
        {
            std::printf("note: the disk of the temporary folder '%s' had no room left at a moment while "
                        "the test ran (%s)\n",
                        test::FolderForTrees().c_str(), std::strerror(ENOSPC));
            std::fflush(stdout);
        }
    }
    static unsigned Moments() { return test::FullDiskMoments() ? test::FullDiskMoments()->load() : 0; }
    unsigned m_before = 0;
};

// The status for a run in which every test that ran skipped by choice and nothing failed, where the
// runner asks for one (--es_skipped_status=N, as ctest does: a skip is judged by the status alone);
// taken out of the arguments. 0 where none is asked for.
int SkippedStatus(int& argc, char** argv)
{
    constexpr const char* kFlag = "--es_skipped_status=";
    int status = 0;
    int kept = 1;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) == 0)
            status = std::atoi(argv[i] + std::strlen(kFlag));
        else
            argv[kept++] = argv[i];
    argc = kept;
    argv[argc] = nullptr;
    return status;
}

// Whether the program only lists its tests (as the build does): it makes no folder.
bool ListsOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_list_tests", std::strlen("--gtest_list_tests")) == 0)
            return true;
    return false;
}

// Forks, before any test runs and before the program takes a view of the mounts of its own, the
// process that removes the folders the test program made (MadeFolders) once the program has ended,
// however it ended: an ending signal (taken by the program's ending thread, or ending it by default),
// SIGKILL. Each goes where its name still holds the folder as made, with what it holds, links removed
// and never followed. That process is no child of the program's (no wait of a test's meets it), takes
// no signal a terminal sends the whole group, and keeps the program's stdout and stderr open until
// it is done: whoever reads them (ctest, a test that ran the program) sees the end once the folders
// are gone. It sees the machine's mounts, where no mount of a test's view lies in them.
//
// Until then it looks at the disks of the temporary folder every few milliseconds, and counts each look
// that finds one with no room left (test::FullDiskMoments).
void RemoveMadeFoldersAfterTheEnd()
{
    constexpr size_t kShared = sizeof(test::MadeFolder) * test::kMadeFolders + sizeof(std::atomic<unsigned>);
    void* shared = ::mmap(nullptr, kShared, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return;
    auto* made = static_cast<test::MadeFolder*>(shared);
    auto* moments = new (made + test::kMadeFolders) std::atomic<unsigned>(0);
    const std::string trees = test::FolderForTrees(), temporary = test::TemporaryFolder();
    const pid_t program = ::getpid();
    // Not test::Fork: this one outlives the program. Its child does the work, once this one is gone.
    const pid_t between = ::fork();
    if (between == 0)
    {
        const int ended = int(::syscall(SYS_pidfd_open, program, 0));
        if (ended < 0 || ::fork() != 0)
            ::_exit(0);
        ::prctl(PR_SET_NAME, "es-made-folders");
        sigset_t ending;
        ::sigemptyset(&ending);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        {
            ::signal(signal, SIG_IGN);
            ::sigaddset(&ending, signal);
        }
        ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
        for (int fd = STDERR_FILENO + 1; fd < ended; ++fd)
            ::close(fd);
        ::close_range(unsigned(ended) + 1, ~0u, 0);
        pollfd end = {ended, POLLIN, 0};
        for (int polled; (polled = ::poll(&end, 1, 2)) <= 0 && (polled == 0 || errno == EINTR);)
            if (polled == 0 && (test::HasNoRoomLeft(trees) || test::HasNoRoomLeft(temporary)))
                moments->fetch_add(1);
        for (size_t i = 0; i < test::kMadeFolders; ++i)
        {
            struct stat st
            {
            };
            if (made[i].state.load(std::memory_order_acquire) == test::MadeFolder::kEntered &&
                ::lstat(made[i].path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == made[i].device &&
                st.st_ino == made[i].inode)
                test::RemoveTree(made[i].path);
        }
        ::_exit(0);
    }
    if (between < 0)
    {
        ::munmap(shared, kShared);
        return;
    }
    while (::waitpid(between, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    test::MadeFolders() = made;
    test::FullDiskMoments() = moments;
}

// A test program started with an ending signal ignored (in the background of a shell, which ignores
// interrupts and quits, or under nohup) starts again at once with each at its default: the product
// takes, from the process's start, only the ending signals that start at their default, and the
// tests of its ending fork this very program. So they meet the product as a terminal's foreground
// starts it, however the runner was started, as the programs the tests start do (StartTool).
void StartAgainWithTheEndingSignalsAtTheirDefault(char** argv)
{
    bool ignored = false;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        struct sigaction current = {};
        if (::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_IGN)
        {
            ::signal(signal, SIG_DFL);
            ignored = true;
        }
    }
    if (ignored)
        ::execv("/proc/self/exe", argv);
}

// Those after the last test.
class UnseenAssertionsAtTheEnd : public testing::Environment
{
    void TearDown() override
    {
        if (const test::UnseenAssertions unseen = test::TakeUnseenAssertions(); unseen.count)
            ADD_FAILURE() << Describe(unseen) << ", after the last test";
    }
};
} // namespace

int main(int argc, char** argv)
{
    StartAgainWithTheEndingSignalsAtTheirDefault(argv);
    // A write to a child that has ended meets the error EPIPE, and the test that wrote fails naming
    // the child's end (ScopedChild::Tell): the signal would end the program, and every test after
    // it unseen. A handler, not SIG_IGN: the programs the tests start get the default back at exec.
    struct sigaction onPipe = {};
    onPipe.sa_handler = [](int) {};
    sigaction(SIGPIPE, &onPipe, nullptr);
    if (!ListsOnly(argc, argv))
        RemoveMadeFoldersAfterTheEnd();
    // Before any thread starts: every thread and child of the process shares the view.
    test::TakeOwnViewOfMounts();
    test::PrepareTestProcess();
    const int skippedStatus = SkippedStatus(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (as the build does) writes nothing; a run whose tests could make no folder
    // stops before the first, with one message.
    if (!GTEST_FLAG_GET(list_tests))
    {
        const std::string program = std::filesystem::path(argv[0]).filename().string();
        if (const std::string why = test::WhyNoTemporaryFolder(); !why.empty())
        {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), why.c_str());
            return 1;
        }
        // Where the build is closed to others and the process could take no view of its own, the
        // tests that hand programs to other users skip: said once, before them.
        if (const std::string& why = test::WhyNoOwnViewOfMounts(); !why.empty())
            std::fprintf(stderr,
                         "%s: no view of the mounts of its own, in which the build's programs are bound "
                         "where other users reach them: %s\n",
                         program.c_str(), why.c_str());
    }
    testing::UnitTest::GetInstance()->listeners().Append(new UnseenAssertionCheck);
    testing::UnitTest::GetInstance()->listeners().Append(new ReportInformationCheck);
    testing::UnitTest::GetInstance()->listeners().Append(new SuiteSetUpCheck);
    testing::UnitTest::GetInstance()->listeners().Append(new FullDiskNote);
    testing::AddGlobalTestEnvironment(new UnseenAssertionsAtTheEnd);
    // What the programs keep in the user's state folder (the records of the files their commands
    // keep, crash records) lands in a folder of the test program's own.
    if (!GTEST_FLAG_GET(list_tests))
        testing::AddGlobalTestEnvironment(new test::OwnStateFolder);
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (status == 0 && skippedStatus != 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0)
        return skippedStatus;
    return status;
}
