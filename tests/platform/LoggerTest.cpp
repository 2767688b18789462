#include "platform/Logger.h"
#include "FakeClock.h"
#include "PrintRace.h"
#include "core/NameShown.h"
#include "core/ProcessInfo.h"
#include "platform/LogFileIOPort.h"
#include "platform/RunOptions.h"
#include "platform/WriteRight.h"
#include "support/NotAFile.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"
#include "support/ToolRun.h"
#include "support/WaitFor.h"
#include "support/WriteFaults.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
class LoggerTest : public testing::Test
{
protected:
    LoggerTest() : here(folder.Path()) {}
    void SetUp() override
    {
        dbSetCommandLineOverride("platform_tests -x 1 -quiet");
        dbSetExecutableFolderOverride(folder.Path().c_str());
        Plat::InitRunOptions();
    }
    void TearDown() override
    {
        dbSetCommandLineOverride(nullptr);
        dbSetExecutableFolderOverride(nullptr);
        Plat::InitRunOptions();
    }

    // The file's lines, split at "\r\n".
    std::vector<std::string> Lines(const std::string& name)
    {
        const std::string text = folder.Read(name);
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start));
        EXPECT_EQ(start, text.size())
            << "text after the last line end" << (Full().empty() ? "" : ": " + Full());
        return lines;
    }

    // Where the test's folder has no room left, that, for a log that came out short.
    std::string Full() const
    {
        return test::HasNoRoomLeft(folder.Path()) ? "the disk of '" + folder.Path() + "' is full" : "";
    }

    test::FakeClock clock;
    test::TempFolder folder{test::FolderOthersReach()};
    test::ScopedCurrentFolder here;
};

// Holds a file the way another process's logger does.
class HeldFile
{
public:
    explicit HeldFile(const std::string& path) : m_fd(open(path.c_str(), O_WRONLY | O_CREAT, 0644))
    {
        flock(m_fd, LOCK_EX | LOCK_NB);
    }
    ~HeldFile() { close(m_fd); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

private:
    int m_fd;
};
} // namespace

TEST_F(LoggerTest, LogFileStartsWithTheRunHeader)
{
    {
        LogFileIOPort port("export.log", false);
        ASSERT_TRUE(port.IsOpen());
    }
    const std::vector<std::string> lines = Lines("export.log");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "PLATFORM_TESTS started at 2006-05-04 13:22");
    EXPECT_EQ(lines[1].rfind("OS ", 0), 0u);
    EXPECT_NE(lines[1].find("MB Physical Memory"), std::string::npos);
    EXPECT_EQ(lines[2], "RUN-OPTIONS -x 1 -quiet ");
    // The folder's name is shown as every name is.
    EXPECT_EQ(lines[3], "WORKING-DIR " + NameWithEscapes(std::filesystem::current_path().string()));
    EXPECT_EQ(lines[4].rfind("USER ", 0), 0u);
    EXPECT_EQ(lines[5], "");
}

TEST_F(LoggerTest, TimestampsPrefixEveryLine)
{
    LogFileIOPort* port = new LogFileIOPort("stamped.log", true);
    clock.local.hour = 9;
    clock.local.minute = 5;
    clock.local.second = 7;
    clock.local.milliseconds = 456;
    const char* lines[] = {"first", "second"};
    port->Write(lines, 2);
    port->Close(0);

    const std::string text = folder.Read("stamped.log");
    EXPECT_NE(text.find("09:05:07.45   first\r\n09:05:07.45   second\r\n"), std::string::npos) << text;
    const std::string closing = "09:05:07.45   \r\nApplication closed without errors\r\n";
    ASSERT_GE(text.size(), closing.size());
    EXPECT_EQ(text.substr(text.size() - closing.size()), closing);
}

TEST_F(LoggerTest, CloseRecordsTheExitCode)
{
    LogFileIOPort* port = new LogFileIOPort("failed.log", false);
    port->Close(3);
    const std::vector<std::string> lines = Lines("failed.log");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), "Application closed with error code 3");
}

TEST_F(LoggerTest, DefaultLogMovesOnWhenWarningsLogIsHeld)
{
    folder.Write("warnings.log", "another run's log\r\n");
    HeldFile held(folder.File("warnings.log"));
    {
        LogFileIOPort port(nullptr, false);
        EXPECT_TRUE(port.IsOpen());
    }
    EXPECT_EQ(folder.Read("warnings.log"), "another run's log\r\n");
    EXPECT_EQ(Lines("warnings1.log").size(), 6u);
}

TEST_F(LoggerTest, DefaultLogIsWarningsLogWhenFree)
{
    folder.Write("warnings.log", "stale text that is replaced");
    {
        LogFileIOPort port("", false);
    }
    EXPECT_EQ(Lines("warnings.log").size(), 6u);
    EXPECT_FALSE(std::filesystem::exists(folder.File("warnings1.log")));
}

TEST_F(LoggerTest, AllTenDefaultNamesHeldLeaveThePortWithoutFile)
{
    std::vector<std::unique_ptr<HeldFile>> held;
    held.push_back(std::make_unique<HeldFile>(folder.File("warnings.log")));
    for (int i = 1; i <= 9; ++i)
        held.push_back(std::make_unique<HeldFile>(folder.File("warnings" + std::to_string(i) + ".log")));
    LogFileIOPort port(nullptr, false);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(folder.File("warnings10.log")));
}

TEST_F(LoggerTest, UnopenableFileDropsWritesButTheLoggerStaysActive)
{
    std::filesystem::create_directory(folder.File("adir"));
    ASSERT_TRUE(Plat::InitLogger("adir", false));
    Plat::LoggerPrint("nowhere to go");
    test::AssertCapture capture;
    EXPECT_FALSE(Plat::InitLogger("other.log", false));
    EXPECT_TRUE(capture.Saw("dbBreak"));
    capture.Clear();
    Plat::ShutdownLogger(0);
    EXPECT_EQ(capture.Count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder.File("other.log")));
}

TEST_F(LoggerTest, LoggerPrintReachesTheActiveLogOnly)
{
    Plat::LoggerPrint("before");
    ASSERT_TRUE(Plat::InitLogger("run.log", false));
    Plat::LoggerPrint("during");
    Plat::LoggerPrint(nullptr);
    Plat::ShutdownLogger(0);
    Plat::LoggerPrint("after");

    const std::vector<std::string> lines = Lines("run.log");
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[6], "during");
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[9], "Application closed without errors");
}

TEST_F(LoggerTest, StoppingWithoutALoggerIsAProgrammingError)
{
    test::AssertCapture capture;
    Plat::ShutdownLogger(0);
    EXPECT_TRUE(capture.Saw("dbBreak"));
}

TEST_F(LoggerTest, DebugOutputReachesTheLog)
{
    ASSERT_TRUE(Plat::InitLogger("debug.log", false));
    dbPrintf("printed %d", 1);
    dbWarningf("warned %d", 2);
    dbChannelf('ANIM', "channel %d", 3);
    Plat::ShutdownLogger(0);
    const std::string text = folder.Read("debug.log");
    EXPECT_NE(text.find("printed 1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("warned 2\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("channel 3\r\n"), std::string::npos) << text;
}

TEST_F(LoggerTest, WritesFromManyThreadsKeepWholeLines)
{
    LogFileIOPort* port = new LogFileIOPort("threads.log", false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [port, t]
            {
                const std::string text = "thread " + std::to_string(t) + " line";
                for (int i = 0; i < 200; ++i)
                {
                    const char* lines[] = {text.c_str(), text.c_str()};
                    port->Write(lines, 2);
                }
            });
    for (auto& t : threads)
        t.join();
    port->Close(0);
    const std::vector<std::string> lines = Lines("threads.log");
    ASSERT_EQ(lines.size(), 6u + 4 * 200 * 2 + 2);
    for (size_t i = 6; i < lines.size() - 2; i += 2)
    {
        EXPECT_EQ(lines[i].rfind("thread ", 0), 0u);
        EXPECT_EQ(lines[i], lines[i + 1]);
    }
}

TEST_F(LoggerTest, AThreadPrintingWhileTheLoggerShutsDownNeverReachesAClosedPort)
{
    // Under AddressSanitizer a print into the port that is being freed fails the run. Each round's
    // log goes once read: the rounds keep one log of a bounded size at a time.
    for (int round = 0; round < 20; ++round)
    {
        const std::string name = "race" + std::to_string(round) + ".log";
        ASSERT_TRUE(Plat::InitLogger(name.c_str(), false));
        test::PrintWhileShuttingDown([](const char* line) { Plat::LoggerPrint(line); },
                                     [] { Plat::ShutdownLogger(0); });
        const std::vector<std::string> lines = Lines(name);
        ASSERT_FALSE(lines.empty()) << Full();
        EXPECT_EQ(lines.back(), "Application closed without errors") << Full();
        ASSERT_EQ(unlink(folder.File(name).c_str()), 0) << strerror(errno);
    }
}

namespace
{
// Answers the call the listener handed over: it goes on.
void GoOn(int listener, const seccomp_notif& call)
{
    seccomp_notif_resp goOn = {};
    goOn.id = call.id;
    goOn.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &goOn);
}

// The next call the listener hands over; false where none comes (the bound keeps a broken run finite).
bool NextCall(int listener, seccomp_notif& call)
{
    for (;;)
    {
        pollfd ready = {listener, POLLIN, 0};
        if (poll(&ready, 1, int(test::kEventBoundMs)) != 1)
            return false;
        call = {};
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) == 0)
            return true;
    }
}

// Runs `fn` on a thread of its own whose calls (every call, where `calls` is empty) the system hands
// to the listener it gives back; -1 where the system does not allow it. The listener is handed over
// without a call of the thread's (which would wait for its own answer).
std::thread ThreadHandingItsCalls(std::initializer_list<long> calls, const std::function<void()>& fn,
                                  int& listener)
{
    const std::vector<long> numbers(calls);
    std::atomic<long> handed{-2};
    std::thread thread(
        [&handed, numbers, fn]
        {
            std::vector<sock_filter> body;
            for (const long call : numbers)
            {
                body.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(call), 0, 1));
                body.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
            }
            body.push_back(
                BPF_STMT(BPF_RET | BPF_K, numbers.empty() ? SECCOMP_RET_USER_NOTIF : SECCOMP_RET_ALLOW));
            const long listener =
                test::SetCallFilter(test::CallFilter(body), SECCOMP_FILTER_FLAG_NEW_LISTENER);
            handed.store(listener);
            if (listener >= 0)
                fn();
        });
    test::WaitFor([&] { return handed.load() != -2; });
    listener = int(handed.load());
    return thread;
}
} // namespace

// A print under way as the logger shuts down (the printing thread held by the system inside its
// write into the log, until the test lets it go): the shutdown takes the log away from new prints at
// once, but closes it only after the print, so it has not returned while the print is held, and the
// line comes whole into the log before the closing line.
TEST_F(LoggerTest, AShutdownWaitsForAPrintUnderWayAndClosesTheLogAfterIt)
{
    ASSERT_TRUE(Plat::InitLogger("held.log", false));
    const std::string log = test::OneForm(folder.File("held.log"));
    int writes = -1;
    std::thread printer = ThreadHandingItsCalls(
        {__NR_write}, [] { Plat::LoggerPrint("the line under way"); }, writes);
    if (writes < 0)
    {
        printer.join();
        Plat::ShutdownLogger(0);
        GTEST_SKIP() << "the system does not let a test hold a thread's calls";
    }
    // The print's write into the log, held; any other write of the thread goes on.
    seccomp_notif held = {};
    for (bool found = false; !found;)
    {
        ASSERT_TRUE(NextCall(writes, held)) << "the print never wrote into the log";
        char target[PATH_MAX] = {};
        const std::string fd = "/proc/self/fd/" + std::to_string(held.data.args[0]);
        found = readlink(fd.c_str(), target, sizeof target - 1) > 0 && target == log;
        if (!found)
            GoOn(writes, held);
    }
    std::atomic<bool> returned{false};
    std::thread shutdown(
        [&]
        {
            Plat::ShutdownLogger(0);
            returned.store(true);
        });
    // Taken away from new prints: the shutdown is under way.
    EXPECT_TRUE(test::WaitFor([] { return !Plat::IsLoggerFileOpen(); }));
    EXPECT_FALSE(returned.load()) << "the shutdown returned while a print into the log was under way";
    GoOn(writes, held);
    std::atomic<bool> printed{false};
    std::thread answering(
        [&]
        {
            seccomp_notif next = {};
            while (!printed.load())
                if (pollfd ready = {writes, POLLIN, 0};
                    poll(&ready, 1, 10) == 1 && ioctl(writes, SECCOMP_IOCTL_NOTIF_RECV, &next) == 0)
                    GoOn(writes, next);
        });
    printer.join();
    printed.store(true);
    answering.join();
    shutdown.join();
    close(writes);
    const std::vector<std::string> lines = Lines("held.log");
    ASSERT_GE(lines.size(), 3u) << Full();
    EXPECT_EQ(lines[lines.size() - 3], "the line under way") << Full();
    EXPECT_EQ(lines.back(), "Application closed without errors") << Full();
}

// A use of the log under way outside its lock as the logger shuts down (a look at the log's file,
// the thread held by the system in that call): the shutdown takes the log away from new uses at
// once, then waits for the use under way before it closes the log, so the shutdown's first call once
// the log is taken away is no write of its closing line, and the use finds the log open. The rounds
// of prints above meet this moment only by chance (most find every print done first); this meets it
// every time.
TEST_F(LoggerTest, AShutdownWaitsForAUseOfTheLogUnderWayBeforeItClosesTheLog)
{
    ASSERT_TRUE(Plat::InitLogger("used.log", false));
    const std::string log = test::OneForm(folder.File("used.log"));
    std::atomic<bool> madeFile{false};
    int useCalls = -1, shutdownCalls = -1;
    std::thread use = ThreadHandingItsCalls(
        {__NR_fstat, __NR_newfstatat},
        [&]
        {
            struct stat made;
            madeFile.store(Plat::LoggerMadeFile(made));
        },
        useCalls);
    if (useCalls < 0)
    {
        use.join();
        Plat::ShutdownLogger(0);
        GTEST_SKIP() << "the system does not let a test hold a thread's calls";
    }
    // The use's look at the log's file, held.
    seccomp_notif held = {};
    ASSERT_TRUE(NextCall(useCalls, held)) << "the use made no call";
    std::atomic<bool> returned{false};
    std::thread shutdown = ThreadHandingItsCalls(
        {},
        [&]
        {
            Plat::ShutdownLogger(0);
            returned.store(true);
        },
        shutdownCalls);
    ASSERT_GE(shutdownCalls, 0);
    // Each call of the shutdown goes on until, the log taken away from new uses, it either writes into
    // the log (its closing line) or waits (a wait for the use under way). Nothing here allocates while
    // a call of the shutdown is held: it may hold the allocator's lock.
    seccomp_notif call = {};
    bool closing = false, waiting = false;
    while (!closing && !waiting && NextCall(shutdownCalls, call))
    {
        char fd[64], target[PATH_MAX] = {};
        snprintf(fd, sizeof fd, "/proc/self/fd/%llu", static_cast<unsigned long long>(call.data.args[0]));
        const long nr = long(call.data.nr);
        if (!Plat::IsLoggerFileOpen())
        {
            closing = nr == __NR_write && readlink(fd, target, sizeof target - 1) > 0 &&
                      strcmp(target, log.c_str()) == 0;
            waiting = nr == __NR_sched_yield || nr == __NR_nanosleep || nr == __NR_clock_nanosleep ||
                      (nr == __NR_futex && (call.data.args[1] & FUTEX_CMD_MASK) == FUTEX_WAIT);
        }
        if (!closing && !waiting)
            GoOn(shutdownCalls, call);
    }
    const bool returnedWhileHeld = returned.load();
    // The use goes on, then every call of both.
    GoOn(useCalls, held);
    if (closing || waiting)
        GoOn(shutdownCalls, call);
    std::atomic<bool> done{false};
    std::thread answering(
        [&]
        {
            while (!done.load())
                for (const int listener : {useCalls, shutdownCalls})
                {
                    pollfd ready = {listener, POLLIN, 0};
                    seccomp_notif next = {};
                    if (poll(&ready, 1, 5) == 1 && ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &next) == 0)
                        GoOn(listener, next);
                }
        });
    use.join();
    shutdown.join();
    done.store(true);
    answering.join();
    close(useCalls);
    close(shutdownCalls);
    EXPECT_TRUE(closing || waiting) << "the shutdown neither waited nor wrote into the log";
    EXPECT_FALSE(closing) << "the shutdown writes the log's closing line while a use of the log is under way";
    EXPECT_FALSE(returnedWhileHeld);
    EXPECT_TRUE(madeFile.load()) << "the use under way found the log closed under it";
    const std::vector<std::string> lines = Lines("used.log");
    ASSERT_FALSE(lines.empty()) << Full();
    EXPECT_EQ(lines.back(), "Application closed without errors") << Full();
}

// A link at the log's name, symbolic or a second name of a file, leads to another file: the log
// does not open through it, and that file stays as it was.
TEST_F(LoggerTest, ALogDoesNotWriteThroughALinkAtItsName)
{
    folder.Write("scene.gltf", "the artist's scene");
    ASSERT_EQ(symlink(folder.File("scene.gltf").c_str(), folder.File("soft.log").c_str()), 0);
    ASSERT_EQ(link(folder.File("scene.gltf").c_str(), folder.File("hard.log").c_str()), 0);
    for (const char* name : {"soft.log", "hard.log"})
    {
        ASSERT_TRUE(Plat::InitLogger(name, false)) << name;
        EXPECT_FALSE(Plat::IsLoggerFileOpen()) << name;
        Plat::LoggerPrint("over the scene");
        Plat::ShutdownLogger(0);
        EXPECT_EQ(folder.Read("scene.gltf"), "the artist's scene") << name;
    }
}

// A log follows the whole write's rule: a file without a write bit (whoever runs, root included,
// and another user when root runs the test), a link at its name, or what is no regular file is not
// written, and the logger says why. The file stays as it was.
TEST_F(LoggerTest, ALogThatIsNotWrittenSaysWhy)
{
    folder.Write("scene.gltf", "the artist's scene");
    folder.Write("read-only.log", "the last run's log");
    ASSERT_EQ(chmod(folder.File("read-only.log").c_str(), 0444), 0);
    ASSERT_EQ(symlink(folder.File("scene.gltf").c_str(), folder.File("soft.log").c_str()), 0);
    ASSERT_EQ(link(folder.File("scene.gltf").c_str(), folder.File("hard.log").c_str()), 0);
    ASSERT_EQ(mkfifo(folder.File("pipe.log").c_str(), 0600), 0);
    folder.Write("held.log", "another run's log");
    const HeldFile held(folder.File("held.log"));
    struct Case
    {
        const char* name;
        int error;
        const char* kept;
    };
    for (const Case& c :
         {Case{"read-only.log", Plat::Error_ReadOnly, "read-only.log"},
          Case{"soft.log", Plat::Error_Link, "scene.gltf"}, Case{"hard.log", Plat::Error_Link, "scene.gltf"},
          Case{"pipe.log", Plat::Error_NotRegular, nullptr}, Case{"held.log", Plat::Error_InUse, "held.log"}})
    {
        const std::string before = c.kept ? folder.Read(c.kept) : "";
        ASSERT_TRUE(Plat::InitLogger(c.name, false)) << c.name;
        EXPECT_FALSE(Plat::IsLoggerFileOpen()) << c.name;
        EXPECT_EQ(Plat::LoggerFileError(), c.error) << c.name;
        Plat::LoggerPrint("over the file");
        Plat::ShutdownLogger(0);
        if (c.kept)
        {
            EXPECT_EQ(folder.Read(c.kept), before) << c.name;
        }
    }
    // A log written is said to be so.
    ASSERT_TRUE(Plat::InitLogger("new.log", false));
    EXPECT_TRUE(Plat::IsLoggerFileOpen());
    EXPECT_EQ(Plat::LoggerFileError(), 0);
    Plat::ShutdownLogger(0);

    // Root's open of the read-only log succeeds and the bits refuse it; any other user's open is
    // refused by the system, and is told the same.
    if (geteuid() == 0)
    {
        ES_REQUIRE_OTHER_USERS();
        ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
        const std::string path = folder.File("read-only.log");
        EXPECT_EQ(test::RunAsOtherUser(
                      [&]
                      {
                          LogFileIOPort port(path.c_str(), false);
                          return std::to_string(port.IsOpen()) + " " + std::to_string(port.Error());
                      }),
                  "0 " + std::to_string(Plat::Error_ReadOnly));
        EXPECT_EQ(folder.Read("read-only.log"), "the last run's log");
    }
}

// Run by a user who may not write it, a colleague's log is not written either, with the system's
// reason.
TEST_F(LoggerTest, ALogThisUserMayNotWriteIsNotWrittenAndSaysWhy)
{
    ES_REQUIRE_OTHER_USERS();
    ASSERT_EQ(chmod(folder.Path().c_str(), 0777), 0);
    folder.Write("colleague.log", "the colleague's log");
    ASSERT_EQ(chmod(folder.File("colleague.log").c_str(), 0644), 0);
    const std::string path = folder.File("colleague.log");
    EXPECT_EQ(test::RunAsOtherUser(
                  [&]
                  {
                      LogFileIOPort port(path.c_str(), false);
                      return std::to_string(port.IsOpen()) + " " + std::to_string(port.Error());
                  }),
              "0 " + std::to_string(EACCES));
    EXPECT_EQ(folder.Read("colleague.log"), "the colleague's log");
}

// A log this run makes is written through the descriptor that made it, whatever mode the umask
// gives it (0400, 0000 under umasks that take the owner's write or every bit), and keeps that mode:
// run as another user where the test may take one, whom the bits bind.
TEST_F(LoggerTest, ALogThisRunMakesIsWrittenWhateverModeTheUmaskGivesIt)
{
    const bool otherUser = test::WhyNoOtherUsers().empty();
    if (otherUser)
    {
        ASSERT_EQ(chmod(folder.Path().c_str(), 0777), 0);
    }
    for (const mode_t mask : {0277, 0377, 0777, 0022})
    {
        const std::string path = folder.File("made" + std::to_string(mask) + ".log");
        const auto run = [&]
        {
            umask(mask);
            auto* port = new LogFileIOPort(path.c_str(), false);
            const char* line = "the run's line";
            port->Write(&line, 1);
            const bool open = port->IsOpen();
            const int error = port->Error();
            return std::to_string(open) + " " + std::to_string(error) + " " + std::to_string(port->Finish(0));
        };
        EXPECT_EQ(otherUser ? test::RunAsOtherUser(run) : test::RunInChild([] { return true; }, run), "1 0 0")
            << std::oct << mask;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << std::oct << mask;
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << std::oct << mask;
        std::string text;
        {
            const test::OwnerReads readable(path);
            text = folder.Read("made" + std::to_string(mask) + ".log");
        }
        EXPECT_NE(text.find("the run's line\r\n"), std::string::npos) << std::oct << mask;
        EXPECT_NE(text.find("Application closed without errors"), std::string::npos) << std::oct << mask;
    }
}

// A log this run made that nothing reached (the file-size limit at 0) is no log: it goes, and the
// reason is given. One that was there before stays.
TEST_F(LoggerTest, ALogThisRunMadeThatNothingReachedIsRemoved)
{
    folder.Write("there.log", "the last run's log");
    for (const char* name : {"made.log", "there.log"})
    {
        const std::string path = folder.File(name);
        const std::string said = test::RunInChild(
            []
            {
                const rlimit none{0, 0};
                return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &none) == 0;
            },
            [&]
            {
                auto* port = new LogFileIOPort(path.c_str(), false);
                const bool open = port->IsOpen();
                return std::to_string(open) + " " + std::to_string(port->Finish(0));
            });
        EXPECT_EQ(said, "1 " + std::to_string(EFBIG)) << name;
        EXPECT_EQ(access(path.c_str(), F_OK) == 0, std::string(name) == "there.log") << name;
    }
}

namespace
{
// A replacer as the file system's stands in the logger's tests: a new file renamed into the name's
// place, its descriptor kept.
int ReplaceByRename(const char* name, int& error)
{
    const std::string temporary = std::string(name) + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 && rename(temporary.c_str(), name) == 0)
        return fd;
    error = errno;
    if (fd >= 0)
        close(fd);
    return -1;
}

int RefuseToReplace(const char*, int& error)
{
    error = EACCES;
    return -1;
}
} // namespace

// A log is written only into a file its user made: another user's file at its name (one any user
// may write, planted by a stranger, who holds it open) is never written into, whoever logs, root
// included. It is replaced where the caller gives the way (the file system's whole write), and the
// log goes into the new file; otherwise, or where the replacement is refused, the log is not
// written and the logger says why. The stranger's file keeps what it held. This user's own file is
// written where it stands.
TEST_F(LoggerTest, ALogIsNeverWrittenIntoAnotherUsersFile)
{
    ES_REQUIRE_OTHER_USERS();
    ASSERT_EQ(chmod(folder.Path().c_str(), 0777), 0);
    struct Case
    {
        const char* what;
        bool asOtherUser; // the logger runs as test::kOtherUser, the file is root's; else the other way
        bool othersFile;  // false: the logger's own user's file
        Plat::LogFileReplacer replace;
        int error;     // the logger's reason; 0 where it writes
        bool replaced; // the log went into a new file at the name
    };
    const Case cases[] = {
        {"root, another user's file, nothing to replace it", false, true, nullptr, Plat::Error_OthersFile,
         false},
        {"a user, root's file, nothing to replace it", true, true, nullptr, Plat::Error_OthersFile, false},
        {"root, another user's file, replaced", false, true, ReplaceByRename, 0, true},
        {"a user, root's file, replaced", true, true, ReplaceByRename, 0, true},
        {"root, another user's file, its replacement refused", false, true, RefuseToReplace, EACCES, false},
        {"root, its own file", false, false, ReplaceByRename, 0, false},
        {"a user, its own file", true, false, ReplaceByRename, 0, false},
    };
    for (const Case& c : cases)
    {
        const std::string path = folder.File("planted.log");
        folder.Write("planted.log", "the stranger's trap");
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        const uid_t owner = c.asOtherUser == c.othersFile ? 0 : test::kOtherUser;
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << c.what;
        const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0) << c.what;
        struct stat planted;
        ASSERT_EQ(fstat(held, &planted), 0);
        const auto run = [&]
        {
            auto* port = new LogFileIOPort(path.c_str(), false, c.replace);
            const char* line = "the run's line";
            port->Write(&line, 1);
            const std::string said = std::to_string(port->IsOpen()) + " " + std::to_string(port->Error());
            port->Finish(0);
            return said;
        };
        const std::string said = c.asOtherUser ? test::RunAsOtherUser(run) : run();
        EXPECT_EQ(said, std::to_string(c.error == 0) + " " + std::to_string(c.error)) << c.what;
        // What the stranger holds is what it planted, unless it is the logger's own file.
        char text[4096] = {};
        EXPECT_GE(pread(held, text, sizeof text - 1, 0), 0);
        const bool written = std::string(text).find("the run's line") != std::string::npos;
        EXPECT_EQ(written, c.error == 0 && !c.replaced) << c.what << ": " << text;
        if (c.othersFile)
        {
            EXPECT_EQ(std::string(text), "the stranger's trap") << c.what;
        }
        struct stat now;
        ASSERT_EQ(stat(path.c_str(), &now), 0) << c.what;
        EXPECT_EQ(now.st_ino != planted.st_ino, c.replaced) << c.what;
        EXPECT_EQ(folder.Read("planted.log").find("the run's line") != std::string::npos, c.error == 0)
            << c.what;
        close(held);
        std::filesystem::remove(path);
    }
}

// Nothing at a log's name that is no regular file of one name takes the log, nothing is written
// through it, and the logger says why: a link (to a file, to a folder, to nowhere), a second name of
// a file, a pipe, a socket, a folder.
TEST_F(LoggerTest, WhatIsNoFileOfOneNameTakesNoLog)
{
    folder.Write("scene.gltf", "the artist's scene");
    std::filesystem::create_directory(folder.File("folder"));
    for (const test::NotALog& c : test::NotLogs(folder.File("scene.gltf"), folder.File("folder")))
    {
        const std::string path = folder.File("odd.log");
        ASSERT_TRUE(c.make(path)) << c.what;
        const std::vector<std::string> before = test::Entries(folder.Path());
        ASSERT_TRUE(Plat::InitLogger(path.c_str(), false, ReplaceByRename)) << c.what;
        EXPECT_FALSE(Plat::IsLoggerFileOpen()) << c.what;
        EXPECT_EQ(Plat::LoggerFileError(), c.error) << c.what;
        Plat::LoggerPrint("over what stands there");
        Plat::ShutdownLogger(0);
        EXPECT_EQ(folder.Read("scene.gltf"), "the artist's scene") << c.what;
        EXPECT_EQ(test::Entries(folder.Path()), before) << c.what;
        EXPECT_FALSE(std::filesystem::exists(folder.File("scene.gltf.gone"))) << c.what;
        std::filesystem::remove(path);
    }
}
