#include "core/CrashHandler.h"
#include "core/CrashReport.h"
#include "core/Debug.h"
#include "core/NameShown.h"
#include "core/ProcessInfo.h"
#include "support/CrashingChild.h"
#include "support/Descriptor.h"
#include "support/Fork.h"
#include "support/IdleThread.h"
#include "support/PrivateMount.h"
#include "support/ProgramFolder.h"
#include "support/ScopedChild.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"
#include "support/WaitFor.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <mutex>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The arguments the fake tool wrote, each ended by a NUL: a name may hold a line end.
std::vector<std::string> Arguments(const std::string& text)
{
    std::vector<std::string> arguments;
    for (size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
        arguments.push_back(text.substr(at, end - at));
    return arguments;
}

// The file of the folder whose name ends in suffix; empty where none does.
std::string FindIn(const std::string& folder, const std::string& suffix)
{
    std::string found;
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (dirent* e = readdir(dir))
        {
            const std::string name = e->d_name;
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                found = folder + "/" + name;
        }
        closedir(dir);
    }
    return found;
}

// A folder of its own for one crash: the "executable's folder" where the report goes, with a
// report tool that writes the arguments it was given to args.txt, each ended by a NUL. The tool
// runs, so the folder lies where programs may run.
class CrashFolder
{
public:
    CrashFolder() : m_path(m_folder.Path())
    {
        const std::string tool = m_path + "/fake-tool";
        test::WriteFile(tool,
                        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > args.tmp\nmv args.tmp "
                        "args.txt\n");
        if (chmod(tool.c_str(), 0755) != 0)
            throw std::runtime_error("the set-up could not let '" + tool + "' run: " + strerror(errno));
    }
    const std::string& Path() const { return m_path; }

    // Runs crash in a child process with the handler installed, after setUp (in the child) and with
    // `during` run here meanwhile (given the child); answers its exit code (-signal when a signal
    // ended it).
    int Run(const std::function<void()>& crash, const char* commandLine = "core_tests",
            const std::function<void()>& setUp = {}, const std::function<void(pid_t)>& during = {}) const
    {
        const pid_t child = test::Fork();
        if (child == 0)
        {
            // What the crash prints goes beside its report, out of the test run's own output.
            const int printed =
                open((m_path + "/crash-output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (printed >= 0)
                dup2(printed, STDERR_FILENO);
            dbSetCommandLineOverride(commandLine);
            dbSetTrapCounting(false);
            dbSetExecutableFolderOverride(m_path.c_str());
            CrashReportSetToolPath((m_path + "/fake-tool").c_str());
            CrashReportClearMessages();
            CrashReportClearFiles();
            // Whole reports, however busy the machine; the test of the bound sets its own.
            CrashReportSetWriteSeconds(3600);
            if (setUp)
                setUp();
            CrashReportInstallFilter();
            try
            {
                crash();
            }
            catch (...)
            {
                _exit(2);
            }
            _exit(0);
        }
        m_lastChild = child;
        if (during)
            during(child);
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    // What the crash said on stderr.
    std::string Notice() const { return Read(m_path + "/crash-output.txt"); }
    // The process that the last Run crashed.
    pid_t LastChild() const { return m_lastChild; }

    std::string Find(const std::string& suffix) const { return FindIn(m_path, suffix); }
    std::string Log() const { return Read(Find("_ErrorLog.txt")); }
    // The tool's arguments once it has run (it is not waited for) in `where`, this folder by default;
    // none, at once, where the notice said here tells that no tool was started.
    std::vector<std::string> ToolArguments(const std::string& where = std::string()) const
    {
        const std::string said = Notice();
        if (!said.empty() && said.find("' was started.\n") == std::string::npos)
            return {};
        const std::string args = (where.empty() ? m_path : where) + "/args.txt";
        test::WaitFor([&] { return access(args.c_str(), F_OK) == 0; });
        return Arguments(Read(args));
    }

private:
    test::ProgramFolder m_folder;
    std::string m_path;
    mutable pid_t m_lastChild = 0;
};

bool Contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

void CheckSections(const std::string& log)
{
    for (const char* section :
         {"Error occurred at ", ", run by ", " processor(s), type ", " MBytes physical memory.",
          "MiniDump saved to file '", "\r\nRegisters:\r\n", "Bytes at CS:RIP:\r\n", "Call Stack:\r\n",
          "Stack dump:\r\n", "\r\nModule list: names, addresses, sizes, time stamps and file times:\r\n"})
        EXPECT_NE(log.find(section), std::string::npos) << section;
    // The sections come in their order.
    EXPECT_LT(log.find("Registers:"), log.find("Call Stack:"));
    EXPECT_LT(log.find("Call Stack:"), log.find("Stack dump:"));
    EXPECT_LT(log.find("Stack dump:"), log.find("Module list:"));
}

std::vector<int> s_order;
// Each callback adds its digit to order.txt, in the crashed child's folder.
void Add(const char* digit)
{
    const std::string order = Read("order.txt") + digit;
    test::WriteFileInChild("order.txt", order, 6);
}
void First()
{
    Add("1");
}
void Second()
{
    Add("3");
}
void Third()
{
    Add("5");
}
} // namespace

TEST(CrashHandler, SegmentationFaultWritesTheLogAndTheDumpAndStartsTheTool)
{
    CrashFolder folder;
    const int code = folder.Run(
        [&]
        {
            if (chdir(folder.Path().c_str()) != 0)
                return;
            dbAddCrashCallback(&Third, 5);
            dbAddCrashCallback(&First, 1);
            dbAddCrashCallback(&Second, 3);
            // Through a volatile pointer, so the optimiser neither sees nor drops the bad write.
            volatile int* volatile bad = reinterpret_cast<volatile int*>(0x10);
            *bad = 1;
        });
    EXPECT_EQ(code, 1);
    const std::string log = folder.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.find("core_tests caused an Access Violation in module core_tests at "), 0u)
        << log.substr(0, 200);
    EXPECT_NE(log.find("\r\nWrite to location 00000010 caused an access violation.\r\n"), std::string::npos);
    CheckSections(log);
    EXPECT_NE(log.find("CrashHandlerTest.cpp"), std::string::npos); // the faulting frame
    const std::string dump = folder.Find("_MiniDump.dmp");
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ(Read(dump).substr(0, 4), "ESMD");
    // The base name carries the process id.
    const std::string logName = folder.Find("_ErrorLog.txt");
    EXPECT_EQ(logName.substr(0, logName.size() - 13), dump.substr(0, dump.size() - 13));
    EXPECT_EQ(Read(folder.Path() + "/order.txt"), "135");

    const std::vector<std::string> args = folder.ToolArguments();
    ASSERT_GE(args.size(), 7u);
    EXPECT_EQ(args[1], "core_tests");
    EXPECT_EQ(args[2], "Crash");
    EXPECT_EQ(std::stoi(logName.substr(logName.rfind('_', logName.size() - 14) + 1)), std::stoi(args[0]));
    EXPECT_TRUE(Contains(args, logName));
    EXPECT_TRUE(Contains(args, dump));
    EXPECT_FALSE(Contains(args, "-m"));
    EXPECT_EQ(args[args.size() - 4], "-fd");
    EXPECT_EQ(args[args.size() - 2], "-fd");
}

TEST(CrashHandler, TheReportNamesTheCrashedProcessNotItsWriter)
{
    CrashFolder folder;
    EXPECT_EQ(folder.Run(
                  []
                  {
                      volatile int* volatile bad = reinterpret_cast<volatile int*>(0x10);
                      *bad = 1;
                  }),
              1);
    const std::string crashed = std::to_string(folder.LastChild());
    const std::string logName = folder.Find("_ErrorLog.txt");
    const std::string dumpName = folder.Find("_MiniDump.dmp");
    EXPECT_EQ(logName.substr(logName.size() - 13 - crashed.size() - 1), "_" + crashed + "_ErrorLog.txt");
    EXPECT_EQ(dumpName.substr(dumpName.size() - 13 - crashed.size() - 1), "_" + crashed + "_MiniDump.dmp");
    // The dump header: magic, version and code (4 bytes each), then the process id.
    const std::string dump = Read(dumpName);
    ASSERT_GE(dump.size(), 16u);
    u32 pid = 0;
    memcpy(&pid, dump.data() + 12, sizeof pid);
    EXPECT_EQ(std::to_string(pid), crashed);
    const std::vector<std::string> args = folder.ToolArguments();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], crashed);
}

namespace
{
// Calls that end in a bad write, each keeping its frame (no call of theirs is a jump) and telling
// where it returns to: run without the crash first, they give the test the return addresses that
// the same calls in a crashed copy of this process have.
volatile std::uintptr_t s_returnsTo[2];
void BadWriteAt0x10();
[[gnu::noinline]] void CrashHere(bool crash)
{
    s_returnsTo[0] = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    if (crash)
        BadWriteAt0x10();
    asm volatile("" ::: "memory");
}
[[gnu::noinline]] void CallTheCrash(bool crash)
{
    s_returnsTo[1] = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    CrashHere(crash);
    asm volatile("" ::: "memory");
}
[[gnu::noinline]] void CallTheCrashsCaller(bool crash)
{
    CallTheCrash(crash);
    asm volatile("" ::: "memory");
}
void BadWriteAt0x10()
{
    volatile int* volatile bad = reinterpret_cast<volatile int*>(0x10);
    *bad = 1;
}
} // namespace

// The return addresses (the log's first part) follow the crashed thread's frame pointers: after
// the instruction's own address come the crashed function's callers, nearest first.
TEST(CrashHandler, TheReturnAddressesNameTheCrashedFunctionsCallers)
{
    CallTheCrashsCaller(false);
    const std::uintptr_t callers[] = {s_returnsTo[0], s_returnsTo[1]};
    CrashFolder folder;
    EXPECT_EQ(folder.Run([] { CallTheCrashsCaller(true); }), 1);
    const std::string log = folder.Log();
    const size_t from = log.find("\r\nReturn addresses:\r\n");
    ASSERT_NE(from, std::string::npos) << log;
    const std::string addresses = log.substr(from, log.find("\r\n\r\n", from + 2) + 2 - from);
    size_t last = 0;
    for (const std::uintptr_t caller : callers)
    {
        char line[40];
        snprintf(line, sizeof line, "\r\n0x%08llX\r\n", (unsigned long long)caller);
        const size_t at = addresses.find(line);
        EXPECT_NE(at, std::string::npos) << line + 2 << " is not in\n" << addresses;
        EXPECT_GT(at, last) << line + 2 << " comes after the instruction and the nearer callers\n"
                            << addresses;
        last = at;
    }
}

TEST(CrashHandler, FatalExitAndFailedAssertionAreBreakpointsCarryingTheirMessage)
{
    struct Case
    {
        std::function<void()> crash;
        std::string message;
    };
    const Case cases[] = {
        {[] { dbFatal("Fatal number %d", 7); }, "Fatal number 7"},
        {[] { dbAssert(1 + 1 == 3); }, "Assertion of (1 + 1 == 3) failed."},
    };
    for (const Case& c : cases)
    {
        CrashFolder folder;
        EXPECT_EQ(folder.Run(c.crash), 1);
        const std::string log = folder.Log();
        EXPECT_EQ(log.find("core_tests caused a Breakpoint in module "), 0u) << log.substr(0, 200);
        CheckSections(log);
        const std::vector<std::string> args = folder.ToolArguments();
        const auto t = std::find(args.begin(), args.end(), "-t");
        ASSERT_NE(t, args.end());
        ASSERT_NE(t + 1, args.end());
        EXPECT_NE(t[1].find(c.message), std::string::npos) << t[1];
    }
}

TEST(CrashHandler, AbortAndUncaughtExceptionAreReported)
{
    CrashFolder aborted;
    EXPECT_EQ(aborted.Run([] { abort(); }), 1);
    EXPECT_EQ(aborted.Log().find("core_tests caused Unknown exception type in module "), 0u);
    CheckSections(aborted.Log());

    CrashFolder thrown;
    EXPECT_EQ(thrown.Run([] { std::thread([] { throw std::runtime_error("out of cheese"); }).join(); }), 1);
    EXPECT_EQ(
        thrown.Log().find("core_tests caused a C++ Exception (std::runtime_error: out of cheese) in module "),
        0u)
        << thrown.Log().substr(0, 200);
    CheckSections(thrown.Log());
}

namespace
{
// Runs out of stack: each frame keeps a kilobyte that the optimiser cannot drop, and the depth
// limit is one no stack reaches.
volatile int s_depthLimit = 1 << 30;
[[gnu::noinline]] int Deeper(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    return depth < s_depthLimit ? Deeper(depth + 1) + frame[0] : 0;
}
} // namespace

TEST(CrashHandler, StackOverflowOnAnAttachedThreadIsReported)
{
    CrashFolder folder;
    const int code = folder.Run(
        []
        {
            std::thread(
                []
                {
                    CrashReportAttachThread();
                    stack_t own{};
                    sigaltstack(nullptr, &own);
                    if (own.ss_flags & SS_DISABLE)
                        _exit(3);
                    Deeper(0);
                })
                .join();
        });
    EXPECT_EQ(code, 1);
    const std::string log = folder.Log();
    EXPECT_EQ(log.find("core_tests caused a Stack Overflow in module "), 0u) << log.substr(0, 200);
    CheckSections(log);
}

TEST(CrashHandler, NoReportWritesTheLogButStartsNoTool)
{
    CrashFolder folder;
    EXPECT_EQ(folder.Run([] { raise(SIGSEGV); }, "core_tests noreport"), 1);
    EXPECT_FALSE(folder.Log().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(access((folder.Path() + "/args.txt").c_str(), F_OK), 0);
}

TEST(CrashHandler, NoTrapLeavesTheSystemsOwnHandling)
{
    CrashFolder folder;
    // The default action, or the address sanitizer's own report, ends the process.
    EXPECT_NE(folder.Run([] { raise(SIGSEGV); }, "core_tests notrap"), 0);
    EXPECT_TRUE(folder.Find("_ErrorLog.txt").empty());
}

TEST(CrashHandler, GuardedCallReportsTheCrashAndGoesOn)
{
    CrashFolder folder;
    const int code = folder.Run(
        []
        {
            const bool ok = CrashReportGuardedCall([](void*) { raise(SIGFPE); }, nullptr);
            const bool fine = CrashReportGuardedCall([](void*) {}, nullptr);
            _exit(!ok && fine ? 42 : 3);
        });
    EXPECT_EQ(code, 42);
    EXPECT_FALSE(folder.Log().empty());
}

TEST(CrashReportTool, ArgumentVectorCarriesTextsMessagesAndFilesUnescaped)
{
    test::ScopedExecutableFolder exe("/tmp/es-no-such-folder");
    CrashReportClearMessages();
    CrashReportClearFiles();
    CrashReportSetToolPath("tools/bugreport");
    CrashReportAddMessage("He said \"hi\" twice \"\"");
    const int slot = CrashReportAddFile("/tmp/some log.txt", false);
    CrashReportArguments args;
    ASSERT_TRUE(CrashReportBuildArguments(args, "Crash", "info text", false));
    std::vector<std::string> v(args.argv, args.argv + args.argc);
    ASSERT_EQ(v.size(), 11u);
    EXPECT_EQ(v[0], "/tmp/es-no-such-folder/tools/bugreport");
    EXPECT_EQ(v[1], std::to_string(getpid()));
    EXPECT_EQ(v[2], "core_tests");
    EXPECT_EQ(v[3], "Crash");
    EXPECT_EQ(v[4], "-i");
    EXPECT_EQ(v[5], "info text");
    EXPECT_EQ(v[6], "-m");
    EXPECT_EQ(v[7], "-t");
    EXPECT_EQ(v[8], "He said \"hi\" twice \"\"");
    EXPECT_EQ(v[9], "-f");
    EXPECT_EQ(v[10], "/tmp/some log.txt");
    EXPECT_EQ(args.argv[args.argc], nullptr);
    CrashReportRemoveFile(slot);
    CrashReportClearMessages();

    // An empty path disables the tool.
    CrashReportSetToolPath("");
    EXPECT_FALSE(CrashReportBuildArguments(args, "Crash", nullptr, true));
    CrashReportSetToolPath("bugreport");
}

TEST(CrashReportTool, ConfigurationIsReadFromTheExecutablesFolderOnly)
{
    const test::TempFolder folder;
    const std::string& root = folder.Path();
    const std::string inner = root + "/bin";
    mkdir(inner.c_str(), 0755);
    folder.Write("bugreport.ini", "[x]\n");
    CrashReportClearMessages();
    CrashReportClearFiles();
    CrashReportArguments args;
    {
        test::ScopedExecutableFolder exe(inner.c_str());
        ASSERT_TRUE(CrashReportBuildArguments(args, "t", nullptr, true));
        for (u32 i = 0; i < args.argc; ++i)
            EXPECT_STRNE(args.argv[i], "-c");
    }
}

TEST(CrashHandler, ExceptionTextsFollowTheirCodes)
{
    EXPECT_STREQ(CrashReportExceptionText(0xC0000005), "an Access Violation");
    EXPECT_STREQ(CrashReportExceptionText(0x80000003), "a Breakpoint");
    EXPECT_STREQ(CrashReportExceptionText(0xC00000FD), "a Stack Overflow");
    EXPECT_STREQ(CrashReportExceptionText(0xC000008C), "a Array Bounds Exceeded");
    EXPECT_STREQ(CrashReportExceptionText(0x12345678), "Unknown exception type");
}

TEST(CrashHandler, CallbackTableRefusesASeventeenthAndAnUnknownRemoval)
{
    test::TrapCounter traps;
    void (*fns[])() = {&First, &Second, &Third};
    for (int i = 0; i < 16; ++i)
        dbAddCrashCallback(fns[i % 3], float(i));
    EXPECT_EQ(traps.Count(), 0u);
    dbAddCrashCallback(&First, 0);
    EXPECT_EQ(traps.Count(), 1u);
    for (int i = 0; i < 16; ++i)
        dbRemoveCrashCallback(fns[i % 3]);
    EXPECT_EQ(traps.Count(), 1u);
    dbRemoveCrashCallback(&First);
    EXPECT_EQ(traps.Count(), 2u);
}

namespace
{
void BadWrite()
{
    // Through a volatile pointer, so the optimiser neither sees nor drops the bad write.
    volatile int* volatile bad = reinterpret_cast<volatile int*>(0x10);
    *bad = 1;
}

// The two lines a crash of core_tests says, where its log lies beside it and the tool started (the
// names as messages write them).
std::string SaidOfACrash(pid_t pid, const std::string& what, const std::string& log, const std::string& tool)
{
    return "core_tests (process " + std::to_string(pid) + ") crashed: " + what + ". Error log: '" +
           NameWithEscapes(log) + "'.\ncore_tests: the report tool '" + NameWithEscapes(tool) +
           "' was started.\n";
}

// A file the test waits for, made by the crashed process's report writer or its crash.
void Touch(const std::string& path)
{
    test::WriteFileInChild(path, "", 6);
}
} // namespace

TEST(CrashHandler, EachCrashSaysWhatItWasWhereItsLogIsAndThatTheToolStarted)
{
    struct Case
    {
        const char* what;
        std::function<void()> crash;
        std::string says; // "sent by": the test's own process id follows
        bool sent = false;
    };
    const Case cases[] = {
        {"a bad write", &BadWrite, "SIGSEGV, an Access Violation"},
        {"a raised SIGFPE", [] { raise(SIGFPE); }, "SIGFPE, a Float Invalid Operation"},
        {"a raised SIGBUS", [] { raise(SIGBUS); }, "SIGBUS, an In Page Error"},
        {"a raised SIGILL", [] { raise(SIGILL); }, "SIGILL, an Illegal Instruction"},
        {"abort", [] { abort(); }, "SIGABRT"},
        {"a failed assertion", [] { dbAssert(1 + 1 == 3); }, "SIGTRAP, a Breakpoint"},
        {"an uncaught exception",
         [] { std::thread([] { throw std::runtime_error("out of cheese"); }).join(); },
         "an uncaught C++ exception (std::runtime_error: out of cheese)"},
        {"a SIGSEGV sent from outside", [] { pause(); }, "SIGSEGV sent by process ", true},
    };
    for (const Case& c : cases)
    {
        CrashFolder folder;
        const std::string ready = folder.Path() + "/ready";
        const int code = folder.Run(
            [&]
            {
                Touch(ready);
                c.crash();
            },
            "core_tests", {},
            [&](pid_t child)
            {
                if (!c.sent)
                    return;
                // Once its handler is installed: wherever the signal meets it then, it is a crash.
                test::WaitFor([&] { return access(ready.c_str(), F_OK) == 0; });
                kill(child, SIGSEGV);
            });
        EXPECT_EQ(code, 1) << c.what;
        const std::string says =
            c.sent ? c.says + std::to_string(getpid()) + ", an Access Violation" : c.says;
        // After what the program printed before (a failed assertion's message).
        const std::string said = folder.Notice();
        const std::string notice = SaidOfACrash(folder.LastChild(), says, folder.Find("_ErrorLog.txt"),
                                                folder.Path() + "/fake-tool");
        EXPECT_TRUE(said.ends_with(notice) &&
                    said.find(" crashed: ") == said.size() - notice.size() + notice.find(" crashed: "))
            << c.what << "\n"
            << said << "\nends not with\n"
            << notice;
        EXPECT_FALSE(folder.ToolArguments().empty()) << c.what;
        // A signal sent touched no address: the log names none.
        EXPECT_TRUE(!c.sent || folder.Log().find("caused an access violation") == std::string::npos)
            << folder.Log();
    }
}

// The tool set is "bugreport" in a folder, or a program: told apart by what stands there, taken
// against the program's folder where relative.
TEST(CrashHandler, TheToolSetIsBugreportInTheFolderOrTheProgramItself)
{
    const struct
    {
        const char* what;
        std::string set; // under the program's folder, $ standing for it
    } cases[] = {
        {"a folder", "$/tools"},
        {"a folder with a separator at its end", "$/tools/"},
        {"a folder relative to the program's", "tools"},
        {"the program", "$/tools/bugreport"},
        {"the program relative to the program's folder", "tools/bugreport"},
    };
    for (const auto& c : cases)
    {
        CrashFolder folder;
        std::filesystem::create_directory(folder.Path() + "/tools");
        std::filesystem::copy_file(folder.Path() + "/fake-tool", folder.Path() + "/tools/bugreport");
        const std::string set = c.set[0] == '$' ? folder.Path() + c.set.substr(1) : c.set;
        EXPECT_EQ(folder.Run(&BadWrite, "core_tests", [&] { CrashReportSetToolPath(set.c_str()); }), 1)
            << c.what;
        const std::string tool =
            folder.Path() + (c.set.ends_with("/") ? "/tools//bugreport" : "/tools/bugreport");
        EXPECT_EQ(folder.Notice(), SaidOfACrash(folder.LastChild(), "SIGSEGV, an Access Violation",
                                                folder.Find("_ErrorLog.txt"), tool))
            << c.what;
        const std::vector<std::string> args = folder.ToolArguments();
        ASSERT_GE(args.size(), 2u) << c.what;
        EXPECT_EQ(args[0], std::to_string(folder.LastChild())) << c.what;
    }
}

// A name that holds a line end or a tab is written as messages write names ("\n", "\t"): the notice
// keeps its two lines, and a starter that relays it as one line (the burn) names the file that is
// there.
TEST(CrashHandler, TheNoticeWritesTheLineEndsAndTabsOfANameAsEscapes)
{
    CrashFolder folder;
    const std::string odd = folder.Path() + "/line\nend\ttab\r";
    ASSERT_TRUE(std::filesystem::create_directory(odd));
    EXPECT_EQ(folder.Run(&BadWrite, "core_tests", [&] { dbSetExecutableFolderOverride(odd.c_str()); }), 1);
    const std::string log = FindIn(odd, "_ErrorLog.txt");
    ASSERT_FALSE(log.empty()) << folder.Notice();
    const std::string said = folder.Notice();
    EXPECT_EQ(said, SaidOfACrash(folder.LastChild(), "SIGSEGV, an Access Violation", log,
                                 folder.Path() + "/fake-tool"));
    EXPECT_NE(said.find("Error log: '" + NameWithEscapes(folder.Path()) + "/line\\nend\\ttab\\r/"),
              std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    // The tool is given the names as they are.
    const std::vector<std::string> args = folder.ToolArguments(odd);
    ASSERT_GE(args.size(), 4u) << said;
    EXPECT_EQ(args[args.size() - 3], log);
}

TEST(CrashHandler, AToolThatCannotStartIsSaidWithItsReasonAndTheLogStays)
{
    const struct
    {
        const char* what;
        const char* set;  // under the program's folder
        const char* tool; // the program tried, under the program's folder
        const char* reason;
    } cases[] = {
        {"nothing at the name", "/gone", "/gone", "No such file or directory"},
        {"a folder without the tool", "/empty", "/empty/bugreport", "No such file or directory"},
        {"a tool nobody may run", "/plain", "/plain", "Permission denied"},
    };
    for (const auto& c : cases)
    {
        CrashFolder folder;
        std::filesystem::create_directory(folder.Path() + "/empty");
        test::WriteFile(folder.Path() + "/plain", "#!/bin/sh\n");
        ASSERT_EQ(chmod((folder.Path() + "/plain").c_str(), 0644), 0) << strerror(errno);
        const std::string set = folder.Path() + c.set;
        EXPECT_EQ(folder.Run(&BadWrite, "core_tests", [&] { CrashReportSetToolPath(set.c_str()); }), 1)
            << c.what;
        const std::string log = folder.Find("_ErrorLog.txt");
        EXPECT_EQ(folder.Notice(), "core_tests (process " + std::to_string(folder.LastChild()) +
                                       ") crashed: SIGSEGV, an Access Violation. Error log: '" +
                                       NameWithEscapes(log) + "'.\ncore_tests: the report tool '" +
                                       NameWithEscapes(folder.Path() + c.tool) +
                                       "' could not be started: " + c.reason + ".\n")
            << c.what;
        EXPECT_EQ(Read(log).find("core_tests caused an Access Violation"), 0u) << c.what;
    }
}

// Where the program's folder refuses the log (a program installed by another user), the log and the
// dump go to the user's state folder, made for the user alone, and the tool starts there; where that
// refuses them too, each folder is named with its reason.
TEST(CrashHandler, EachFolderThatRefusesTheLogIsSaidAndTheStateFolderTakesIt)
{
    ES_REQUIRE_OTHER_USERS();
    test::ProgramsForOtherUsers handed;
    ASSERT_EQ(handed.Failure(), "");
    if (!handed.WhyNot().empty())
        GTEST_SKIP() << handed.WhyNot();
    test::TempFolder home(test::FolderOthersReach());
    ASSERT_FALSE(home.Path().empty());
    chmod(home.Path().c_str(), 0755);
    // The user's home, and a folder of the user's that the user may not write (one of another user's
    // would not be the user's state folder at all).
    const std::string own = home.File("own"), closed = home.File("closed");
    std::filesystem::create_directory(own);
    std::filesystem::create_directory(closed);
    ASSERT_EQ(chown(own.c_str(), test::kOtherUser, test::kOtherUser), 0);
    ASSERT_EQ(chown(closed.c_str(), test::kOtherUser, test::kOtherUser), 0);
    chmod(closed.c_str(), 0555);
    const struct
    {
        const char* what;
        std::string stateHome; // XDG_STATE_HOME
        bool written;
    } cases[] = {
        {"a state folder made with the folders on its way", own + "/deep/state", true},
        {"a state folder that cannot be made", closed + "/state", false},
    };
    for (const auto& c : cases)
    {
        CrashFolder folder;
        const std::string tool = handed.Program(folder.Path() + "/fake-tool");
        ASSERT_FALSE(tool.empty()) << handed.WhyNot();
        EXPECT_EQ(folder.Run(&BadWrite, "core_tests",
                             [&]
                             {
                                 if (!test::LeaveTheRunnersSession(test::kOtherUser, &handed))
                                     _exit(5);
                                 dbSetExecutableFolderOverride(folder.Path().c_str());
                                 setenv("XDG_STATE_HOME", c.stateHome.c_str(), 1);
                                 CrashReportSetToolPath(tool.c_str());
                                 if (setresgid(test::kOtherUser, test::kOtherUser, test::kOtherUser) != 0 ||
                                     setgroups(0, nullptr) != 0 ||
                                     setresuid(test::kOtherUser, test::kOtherUser, test::kOtherUser) != 0)
                                     _exit(6);
                             }),
                  1)
            << c.what;
        const std::string state = c.stateHome + "/ember-siege";
        const std::string pid = std::to_string(folder.LastChild());
        const std::string said = folder.Notice();
        EXPECT_TRUE(folder.Find("_ErrorLog.txt").empty()) << c.what;
        if (!c.written)
        {
            EXPECT_EQ(said, "core_tests (process " + pid +
                                ") crashed: SIGSEGV, an Access Violation. No error log could be written: '" +
                                NameWithEscapes(folder.Path()) + "': Permission denied; the state folder '" +
                                NameWithEscapes(state) + "' could not be made: '" +
                                NameWithEscapes(c.stateHome) +
                                "': Permission denied.\ncore_tests: no report tool was started: there is no "
                                "error log to report.\n")
                << c.what;
            continue;
        }
        const std::string log = FindIn(state, "_ErrorLog.txt"), dump = FindIn(state, "_MiniDump.dmp");
        ASSERT_FALSE(log.empty()) << c.what << ": " << said;
        EXPECT_EQ(said, "core_tests (process " + pid +
                            ") crashed: SIGSEGV, an Access Violation. Error log: '" + NameWithEscapes(log) +
                            "' (the folder '" + NameWithEscapes(folder.Path()) +
                            "' refused it: Permission denied).\ncore_tests: the report tool '" +
                            NameWithEscapes(tool) + "' was started.\n")
            << c.what;
        EXPECT_EQ(Read(log).find("core_tests caused an Access Violation"), 0u) << c.what;
        // The user's alone: the folders made on the way and the files.
        for (const std::string& made : {own + "/deep", c.stateHome, state, log, dump})
        {
            struct stat st
            {
            };
            ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
            EXPECT_EQ(st.st_uid, test::kOtherUser) << made;
            EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << made;
        }
        // The tool works where the log is.
        const std::vector<std::string> args = folder.ToolArguments(state);
        EXPECT_TRUE(Contains(args, log)) << c.what;
        EXPECT_TRUE(Contains(args, dump)) << c.what;
    }
}

// A program that runs from a copy removed after its run (the burner) keeps its records in the
// state folder though its own folder would take them.
TEST(CrashHandler, AProgramRunFromACopyKeepsItsRecordsInTheStateFolder)
{
    test::TempFolder home;
    const std::string state = home.File("state/ember-siege");
    CrashFolder folder;
    EXPECT_EQ(folder.Run(&BadWrite, "core_tests",
                         [&]
                         {
                             setenv("XDG_STATE_HOME", home.File("state").c_str(), 1);
                             CrashReportKeepRecordsInStateFolder();
                         }),
              1);
    EXPECT_TRUE(folder.Find("_ErrorLog.txt").empty());
    const std::string log = FindIn(state, "_ErrorLog.txt");
    ASSERT_FALSE(log.empty()) << folder.Notice();
    EXPECT_EQ(folder.Notice(), SaidOfACrash(folder.LastChild(), "SIGSEGV, an Access Violation", log,
                                            folder.Path() + "/fake-tool"));
    EXPECT_FALSE(folder.ToolArguments(state).empty());
}

// Where the state folder cannot be made, the notice names the folder on its way that could not be
// made and why, not a failure that only follows from it below (the state folder "not found"); each
// case holds for any user, root too. The records then go to the program's folder.
TEST(CrashHandler, AStateFolderThatCannotBeMadeIsSaidByTheFolderOnItsWayThatCouldNotBe)
{
    test::TempFolder home;
    for (const char* folder : {"file", "slash/.local", "link"})
        std::filesystem::create_directories(home.File(folder));
    home.Write("file/.local", "in the way");
    home.Write("slash/.local/state", "in the way");
    ASSERT_EQ(symlink("gone", home.File("link/.local").c_str()), 0)
        << "the set-up could not make the link '" << home.File("link/.local") << "': " << strerror(errno);
    const struct
    {
        const char* what;
        std::string home;  // HOME
        std::string state; // the state folder it gives
        std::string unmade;
        const char* reason;
    } cases[] = {
        {"a file in the way", home.File("file"), home.File("file/.local/state/ember-siege"),
         home.File("file/.local"), "Not a directory"},
        {"a link that leads nowhere in the way", home.File("link"),
         home.File("link/.local/state/ember-siege"), home.File("link/.local"), "No such file or directory"},
        {"a home named with a separator at its end", home.File("slash") + "/",
         home.File("slash/.local/state/ember-siege"), home.File("slash/.local/state"), "Not a directory"},
    };
    for (const auto& c : cases)
    {
        CrashFolder folder;
        EXPECT_EQ(folder.Run(&BadWrite, "core_tests",
                             [&]
                             {
                                 unsetenv("XDG_STATE_HOME");
                                 setenv("HOME", c.home.c_str(), 1);
                                 CrashReportKeepRecordsInStateFolder();
                             }),
                  1)
            << c.what;
        const std::string log = folder.Find("_ErrorLog.txt");
        ASSERT_FALSE(log.empty()) << c.what << ": " << folder.Notice();
        EXPECT_EQ(folder.Notice(),
                  "core_tests (process " + std::to_string(folder.LastChild()) +
                      ") crashed: SIGSEGV, an Access Violation. Error log: '" + NameWithEscapes(log) +
                      "' (the state folder '" + NameWithEscapes(c.state) + "' could not be made: '" +
                      NameWithEscapes(c.unmade) + "': " + c.reason + ").\ncore_tests: the report tool '" +
                      NameWithEscapes(folder.Path() + "/fake-tool") + "' was started.\n")
            << c.what;
    }
}

namespace
{
std::mutex s_held;
void TakeTheHeldLock()
{
    s_held.lock();
}
void CrashAgain()
{
    BadWrite();
}
} // namespace

// The report is written by a copy of the process, which a lock the crashed thread held stops, and
// which may crash itself: the copy is ended (within its few seconds), the log named as cut short,
// the tool still started, and the process ends.
TEST(CrashHandler, AReportWriterThatHangsOrCrashesIsEndedAndTheProcessEnds)
{
    const struct
    {
        const char* what;
        void (*callback)();
        void (*crash)();
        int writerSeconds;
        const char* cut;
    } cases[] = {
        // The writer that hangs meets its bound, whatever the machine's load.
        {"a lock the crashed thread held", &TakeTheHeldLock, &BadWrite, 2,
         "It is cut short after its return addresses: its writing did not end within 2 s."},
        // A writer that crashes is ended by its crash, not its bound: a bound of minutes, which a
        // starved machine does not meet before the crash, tells the two apart.
        {"a crash of its own", &CrashAgain, [] { raise(SIGFPE); }, int(test::kEventBound.count() * 60),
         "It is cut short after its return addresses: its writing crashed with SIGSEGV."},
        {"a crash of the crash's own signal", &CrashAgain, &BadWrite, int(test::kEventBound.count() * 60),
         "It is cut short after its return addresses: its writing crashed with SIGSEGV."},
    };
    for (const auto& c : cases)
    {
        CrashFolder folder;
        EXPECT_EQ(folder.Run(
                      [&]
                      {
                          s_held.lock();
                          dbAddCrashCallback(c.callback, 0);
                          c.crash();
                      },
                      "core_tests", [&] { CrashReportSetWriteSeconds(c.writerSeconds); }),
                  1)
            << c.what;
        const std::string log = folder.Find("_ErrorLog.txt");
        const std::string said = folder.Notice();
        EXPECT_NE(said.find(") crashed: "), std::string::npos) << c.what;
        EXPECT_NE(said.find("Error log: '" + NameWithEscapes(log) + "'. " + c.cut + "\n"), std::string::npos)
            << c.what << ": " << said;
        EXPECT_TRUE(said.ends_with("core_tests: the report tool '" + NameWithEscapes(folder.Path()) +
                                   "/fake-tool' was started.\n"))
            << c.what << ": " << said;
        EXPECT_FALSE(folder.ToolArguments().empty()) << c.what;
    }
}

namespace
{
// Makes stderr a pipe that is full and never read (its reader kept open, so a write waits for ever).
void StderrToAFullPipe()
{
    int ends[2];
    if (pipe(ends) != 0)
        _exit(3);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const char block[4096] = {};
    while (write(ends[1], block, sizeof block) > 0)
    {
    }
    while (write(ends[1], block, 1) > 0)
    {
    }
    fcntl(ends[1], F_SETFL, 0);
    dup2(ends[1], STDERR_FILENO);
}
} // namespace

// What stops the crashed process itself, past what its report's writer is bounded by (here its
// notice, on a stderr nobody reads, and then the watchdog's own words on it), does not keep it: it
// is ended within 3 s past the writer's bound, after it started the report tool.
TEST(CrashHandler, ACrashedProcessThatCannotSayItsCrashIsEndedWithinItsBound)
{
    constexpr int writerSeconds = 1;
    CrashFolder folder;
    std::string late;
    const int code = folder.Run(
        &BadWrite, "core_tests",
        []
        {
            CrashReportSetWriteSeconds(writerSeconds);
            StderrToAFullPipe();
        },
        [&](pid_t child)
        {
            const test::BoundMargin margin;
            late = margin.WaitWithin(
                [&]
                {
                    siginfo_t info{};
                    return waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                           info.si_pid == child;
                },
                std::chrono::steady_clock::now(), test::ReportBound(writerSeconds));
            if (!late.empty())
                kill(child, SIGKILL);
        });
    EXPECT_EQ(late, "");
    EXPECT_EQ(code, -SIGKILL);
    EXPECT_NE(folder.Find("_ErrorLog.txt"), "");
    EXPECT_FALSE(folder.ToolArguments().empty());
}

namespace
{
// Set by the test in the crashed process's environment: the report writer says it has begun, and
// waits for the test's word to go on.
void WaitForTheTest()
{
    const char* begun = getenv("ES_TEST_WRITER_BEGUN");
    const char* goOn = getenv("ES_TEST_WRITER_GO_ON");
    if (!begun || !goOn)
        return;
    Touch(begun);
    test::WaitFor([&] { return access(goOn, F_OK) == 0; });
}

// The report's writer of a crash in CrashFolder::Run, held once it has begun until the test lets it
// go on: what the test does meanwhile meets the crash while it is reported.
class HeldWriter
{
public:
    explicit HeldWriter(const CrashFolder& folder)
        : m_begun(folder.Path() + "/begun"), m_goOn(folder.Path() + "/go-on")
    {
    }
    // In the crashed process, before its crash.
    void Arm() const
    {
        setenv("ES_TEST_WRITER_BEGUN", m_begun.c_str(), 1);
        setenv("ES_TEST_WRITER_GO_ON", m_goOn.c_str(), 1);
        dbAddCrashCallback(&WaitForTheTest, 0);
    }
    void WaitUntilBegun() const
    {
        test::WaitFor([&] { return access(m_begun.c_str(), F_OK) == 0; });
    }
    void GoOn() const { test::WriteFile(m_goOn, ""); }

private:
    std::string m_begun, m_goOn;
};
} // namespace

// Fatal signals sent to a process while it reports its crash do not cut the report short: it is
// written whole, the tool started, and the process ends with its own report.
TEST(CrashHandler, SignalsSentWhileTheCrashIsReportedLeaveTheReportWhole)
{
    CrashFolder folder;
    const HeldWriter writer(folder);
    const int code = folder.Run(
        &BadWrite, "core_tests", [&] { writer.Arm(); },
        [&](pid_t child)
        {
            writer.WaitUntilBegun();
            for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
                kill(child, signal);
            writer.GoOn();
        });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(folder.Notice(), SaidOfACrash(folder.LastChild(), "SIGSEGV, an Access Violation",
                                            folder.Find("_ErrorLog.txt"), folder.Path() + "/fake-tool"));
    CheckSections(folder.Log());
    EXPECT_FALSE(folder.ToolArguments().empty());
}

// A starter that relays the crash (the burner's client) names a file for the notice, and it goes
// there instead of stderr; a name that leads to no file of the user's leaves it on stderr.
TEST(CrashHandler, TheNoticeGoesToTheFileItsStarterNamed)
{
    for (const bool made : {true, false})
    {
        CrashFolder folder;
        const std::string notice = folder.Path() + "/notice";
        if (made)
            test::WriteFile(notice, "");
        EXPECT_EQ(
            folder.Run(&BadWrite, "core_tests", [&] { setenv(CrashNoticeVariable, notice.c_str(), 1); }), 1);
        const std::string said = SaidOfACrash(folder.LastChild(), "SIGSEGV, an Access Violation",
                                              folder.Find("_ErrorLog.txt"), folder.Path() + "/fake-tool");
        EXPECT_EQ(made ? Read(notice) : folder.Notice(), said) << made;
        EXPECT_EQ(made ? folder.Notice() : std::string(), "") << made;
        EXPECT_EQ(std::filesystem::exists(notice), made);
    }
}

// The log's name is known in advance (the time and the process id): a link another user planted
// there is never written through, nor a file there written over; the log goes to the state folder,
// and the notice names the refusal.
TEST(CrashHandler, ALinkPlantedAtTheLogsNameIsNeverWrittenThrough)
{
    test::TempFolder home;
    home.Write("victim", "victim");
    CrashFolder folder;
    const std::string ready = folder.Path() + "/ready", go = folder.Path() + "/go";
    EXPECT_EQ(folder.Run(
                  [&]
                  {
                      Touch(ready);
                      test::WaitFor([&] { return access(go.c_str(), F_OK) == 0; });
                      BadWrite();
                  },
                  "core_tests", [&] { setenv("XDG_STATE_HOME", home.File("state").c_str(), 1); },
                  [&](pid_t child)
                  {
                      test::WaitFor([&] { return access(ready.c_str(), F_OK) == 0; });
                      // Every name of the next minute, as links to the victim.
                      const time_t now = time(nullptr);
                      for (time_t at = now - 2; at < now + 60; ++at)
                      {
                          tm t{};
                          localtime_r(&at, &t);
                          char base[128];
                          snprintf(base, sizeof base, "%s/%d-%d-%d_%02d_%02d_%02d_%d", folder.Path().c_str(),
                                   t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min,
                                   t.tm_sec & ~1, int(child));
                          for (const char* end : {"_ErrorLog.txt", "_MiniDump.dmp"})
                              symlink(home.File("victim").c_str(), (std::string(base) + end).c_str());
                      }
                      test::WriteFile(go, "");
                  }),
              1);
    EXPECT_EQ(home.Read("victim"), "victim");
    const std::string log = FindIn(home.File("state/ember-siege"), "_ErrorLog.txt");
    ASSERT_FALSE(log.empty()) << folder.Notice();
    EXPECT_EQ(folder.Notice(), "core_tests (process " + std::to_string(folder.LastChild()) +
                                   ") crashed: SIGSEGV, an Access Violation. Error log: '" +
                                   NameWithEscapes(log) + "' (the folder '" + NameWithEscapes(folder.Path()) +
                                   "' refused it: File exists).\ncore_tests: "
                                   "the report tool '" +
                                   NameWithEscapes(folder.Path()) + "/fake-tool' was started.\n");
}

// An ending signal (a Ctrl-C at a tool that has gone quiet) while the crash is reported waits for the
// report, whichever thread takes it: the process ends as crashed, with its two lines and its log whole.
TEST(CrashHandler, AnEndingSignalWhileTheCrashIsReportedWaitsForTheReport)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        CrashFolder folder;
        const HeldWriter writer(folder);
        const int code = folder.Run(
            []
            {
                test::StartAnIdleThread();
                BadWrite();
            },
            "core_tests",
            [&]
            {
                for (const int ending : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
                    std::signal(ending, SIG_DFL);
                writer.Arm();
            },
            [&](pid_t child)
            {
                writer.WaitUntilBegun();
                kill(child, signal);
                test::WaitFor([&] { return test::SignalTakenOrEnded(child); });
                writer.GoOn();
            });
        EXPECT_EQ(code, 1) << signal;
        EXPECT_EQ(folder.Notice(), SaidOfACrash(folder.LastChild(), "SIGSEGV, an Access Violation",
                                                folder.Find("_ErrorLog.txt"), folder.Path() + "/fake-tool"))
            << signal;
        CheckSections(folder.Log());
    }
}

// An ending signal that meets the crashed thread itself as its handler starts waits for the report
// too: the handler holds the ending signals from its first instruction. (Both signals wait on the
// thread until it lets them go at once; the system takes the crash's first, then the ending one.)
TEST(CrashHandler, AnEndingSignalToTheCrashedThreadAsItsHandlerStartsWaitsForTheReport)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        CrashFolder folder;
        const int code = folder.Run(
            [signal]
            {
                sigset_t both;
                sigemptyset(&both);
                sigaddset(&both, SIGSEGV);
                sigaddset(&both, signal);
                pthread_sigmask(SIG_BLOCK, &both, nullptr);
                raise(signal);
                raise(SIGSEGV);
                pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
            },
            "core_tests",
            [] {
                test::EndedAsATool({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
            });
        EXPECT_EQ(code, 1) << signal;
        EXPECT_EQ(folder.Notice(), SaidOfACrash(folder.LastChild(), "SIGSEGV, an Access Violation",
                                                folder.Find("_ErrorLog.txt"), folder.Path() + "/fake-tool"))
            << signal;
        CheckSections(folder.Log());
    }
}

namespace
{
[[noreturn]] void ThrowOutOfCheese()
{
    throw std::runtime_error("out of cheese");
}
// An exception that leaves a function that throws none: std::terminate on this very thread.
void LeaveUncaught() noexcept
{
    ThrowOutOfCheese();
}

// What became of `signal`, once sent to the thread `thread` of `process`: "held" (it waits there,
// blocked), "taken" (a handler of the thread's took it), "ended" (the process); "" while it is on its
// way to the thread.
std::string FateOfASignalSentToAThread(pid_t process, pid_t thread, int signal)
{
    siginfo_t info{};
    if (waitid(P_PID, id_t(process), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == process)
        return "ended";
    const std::string status =
        Read("/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/status");
    const auto bit = [&](const char* field)
    {
        const size_t at = status.find(std::string("\n") + field + ":\t");
        return at != std::string::npos &&
               ((strtoull(status.c_str() + at + strlen(field) + 3, nullptr, 16) >> (signal - 1)) & 1);
    };
    if (status.empty() || !bit("SigPnd"))
        return status.empty() ? "" : "taken";
    return bit("SigBlk") ? "held" : "";
}
} // namespace

// An uncaught exception is reported outside any signal handler: the thread that reports it holds
// the ending signals itself, so that one sent to it while it reports waits for the report.
TEST(CrashHandler, AnEndingSignalToTheThreadReportingAnUncaughtExceptionWaitsForTheReport)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        CrashFolder folder;
        const HeldWriter writer(folder);
        const int code = folder.Run(
            &LeaveUncaught, "core_tests",
            [&]
            {
                test::EndedAsATool({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
                writer.Arm();
            },
            [&](pid_t child)
            {
                writer.WaitUntilBegun();
                // To the thread that reports: the child's only one, its main thread.
                syscall(SYS_tgkill, child, child, signal);
                std::string fate;
                test::WaitFor([&]
                              { return !(fate = FateOfASignalSentToAThread(child, child, signal)).empty(); });
                EXPECT_EQ(fate, "held") << signal;
                // Taken, it would stop the report for good (its handler waits for the report): the
                // process is ended rather than waited for.
                if (fate != "held" && fate != "ended")
                    kill(child, SIGKILL);
                writer.GoOn();
            });
        EXPECT_EQ(code, 1) << signal;
        EXPECT_EQ(folder.Notice(),
                  SaidOfACrash(folder.LastChild(),
                               "an uncaught C++ exception (std::runtime_error: out of cheese)",
                               folder.Find("_ErrorLog.txt"), folder.Path() + "/fake-tool"))
            << signal;
        CheckSections(folder.Log());
    }
}

// The default tool, "bugreport", is found before any configuration names one, in the layout the
// build and the README give (tools/<name>/<name> beside tools/bugreport/bugreport). A program run
// from a private copy finds it from the folder it was copied from, and keeps its records in the
// state folder, never beside the copy. The records are the user's alone wherever they lie.
TEST(CrashHandler, TheDefaultToolIsFoundBesideTheProgramsFolderAndTheRecordsAreTheUsersAlone)
{
    test::TempFolder home;
    const std::string stateHome = home.File("state"), state = stateHome + "/ember-siege";
    const struct
    {
        const char* what;
        const char* program;    // the program's folder, under the tree
        const char* copiedFrom; // where it was copied from; empty for none
    } cases[] = {
        {"a program of the tree", "tools/export", ""},
        {"a copy of the burner", "copy", "tools/burner"},
    };
    for (const auto& c : cases)
    {
        CrashFolder folder;
        const std::string tree = folder.Path(), program = tree + "/" + c.program;
        const std::string tool = tree + "/tools/bugreport/bugreport";
        for (const std::string& made : {program, tree + "/tools/burner", tree + "/tools/bugreport"})
            std::filesystem::create_directories(made);
        std::filesystem::copy_file(tree + "/fake-tool", tool);
        const std::string copiedFrom = c.copiedFrom[0] ? tree + "/" + c.copiedFrom : "";
        EXPECT_EQ(folder.Run(&BadWrite, "core_tests",
                             [&]
                             {
                                 dbSetExecutableFolderOverride(program.c_str());
                                 CrashReportSetToolPath("bugreport");
                                 setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
                                 if (!copiedFrom.empty())
                                     setenv(CrashCopiedFromVariable, copiedFrom.c_str(), 1);
                             }),
                  1)
            << c.what;
        const std::string records = copiedFrom.empty() ? program : state;
        const std::string log = FindIn(records, "_ErrorLog.txt"), dump = FindIn(records, "_MiniDump.dmp");
        ASSERT_FALSE(log.empty()) << c.what << ": " << folder.Notice();
        EXPECT_EQ(folder.Notice(),
                  SaidOfACrash(folder.LastChild(), "SIGSEGV, an Access Violation", log, tool))
            << c.what;
        EXPECT_EQ(FindIn(program, "_ErrorLog.txt"), copiedFrom.empty() ? log : "") << c.what;
        for (const std::string& record : {log, dump})
        {
            struct stat st
            {
            };
            ASSERT_EQ(stat(record.c_str(), &st), 0) << c.what << ": " << record;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what << ": " << record;
        }
        EXPECT_TRUE(Contains(folder.ToolArguments(records), log)) << c.what;
    }
}

namespace
{
// A folder of its own for the records: a tmpfs of 1 MB, filled or read-only, seen by this process
// alone (it unshares its mounts). False where the system refuses a step.
bool MountRecordFolder(const std::string& folder, bool full, bool readOnly)
{
    if (mount("tmpfs", folder.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, "size=1m,mode=0777") != 0)
        return false;
    if (!full)
        return true;
    const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::vector<char> block(65536, 'x');
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0)
    {
    }
    while (fd >= 0 && write(fd, block.data(), 1) > 0)
    {
    }
    return fd >= 0 && close(fd) == 0;
}
} // namespace

// A folder that cannot take the records whole (a full disk, a read-only one) is said with its
// reason, and the other place takes them; where neither can, nothing is named as the record and
// nothing of it is left: no empty or cut log passes for one.
TEST(CrashHandler, ARecordIsNamedOnlyWhereItWasWrittenWhole)
{
    ES_REQUIRE_PRIVATE_MOUNTS();
    const struct
    {
        const char* what;
        bool programFull, programReadOnly, stateFull;
        const char* programSays; // "": the program's folder takes it
        const char* stateSays;   // "": the state folder takes it
    } cases[] = {
        {"a full program folder", true, false, false, "No space left on device", ""},
        {"a read-only program folder", false, true, false, "Read-only file system", ""},
        {"both full", true, false, true, "No space left on device", "No space left on device"},
    };
    for (const auto& c : cases)
    {
        test::TempFolder home;
        const std::string program = home.File("program"), stateHome = home.File("state");
        const std::string state = stateHome + "/ember-siege";
        std::filesystem::create_directories(program);
        std::filesystem::create_directories(stateHome);
        const std::string failed = test::RunInChild(
            [&]
            {
                return unshare(CLONE_NEWNS) == 0 &&
                       mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       MountRecordFolder(program, c.programFull, c.programReadOnly) &&
                       MountRecordFolder(stateHome, c.stateFull, false);
            },
            [&]() -> std::string
            {
                CrashFolder folder;
                if (folder.Run(&BadWrite, "core_tests",
                               [&]
                               {
                                   dbSetExecutableFolderOverride(program.c_str());
                                   setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
                               }) != 1)
                    return "the crash did not end with 1";
                const std::string pid = std::to_string(folder.LastChild());
                const std::string log = FindIn(state, "_ErrorLog.txt");
                const std::string start =
                    "core_tests (process " + pid + ") crashed: SIGSEGV, an Access Violation. ";
                const std::string expected =
                    c.stateSays[0]
                        ? start + "No error log could be written: '" + NameWithEscapes(program) +
                              "': " + c.programSays + "; '" + NameWithEscapes(state) + "': " + c.stateSays +
                              ".\ncore_tests: no report tool was started: there is no error log to report.\n"
                        : start + "Error log: '" + NameWithEscapes(log) + "' (the folder '" +
                              NameWithEscapes(program) + "' refused it: " + c.programSays +
                              ").\ncore_tests: the report tool '" + NameWithEscapes(folder.Path()) +
                              "/fake-tool' was started.\n";
                std::string wrong;
                if (folder.Notice() != expected)
                    wrong += "said:\n" + folder.Notice() + "not:\n" + expected;
                // Nothing but the filler in a folder that could not take them whole.
                for (const std::string& refused : {program, c.stateSays[0] ? state : std::string()})
                    if (!refused.empty() && (!FindIn(refused, "_ErrorLog.txt").empty() ||
                                             !FindIn(refused, "_MiniDump.dmp").empty()))
                        wrong += "a record is left in " + refused + "\n";
                if (!c.stateSays[0])
                {
                    CheckSections(Read(log));
                    if (FindIn(state, "_MiniDump.dmp").empty())
                        wrong += "no dump in the state folder\n";
                    folder.ToolArguments(state);
                }
                return wrong;
            });
        EXPECT_EQ(failed, "") << c.what;
    }
}

// A writer that leaves its log empty (here a file size limit ends it at the log's first byte) leaves
// no record: the empty log is removed, never named, and no report tool starts.
TEST(CrashHandler, ALogItsWriterLeftEmptyIsRemovedAndNeverNamed)
{
    test::TempFolder home;
    CrashFolder folder;
    test::Pipe notice;
    ASSERT_TRUE(notice.Open());
    EXPECT_EQ(folder.Run(
                  &BadWrite, "core_tests",
                  [&]
                  {
                      // Said on a pipe, which a file size limit does not hold.
                      dup2(notice.write.Get(), STDERR_FILENO);
                      setenv("XDG_STATE_HOME", home.File("state").c_str(), 1);
                      test::EndedAsATool({SIGXFSZ});
                      const rlimit noFile = {0, 0};
                      setrlimit(RLIMIT_FSIZE, &noFile);
                  },
                  [&](pid_t) { notice.write.Close(); }),
              1);
    // All of it was said before the process ended.
    fcntl(notice.read.Get(), F_SETFL, O_NONBLOCK);
    char text[8192];
    const ssize_t n = read(notice.read.Get(), text, sizeof text);
    EXPECT_EQ(std::string(text, n > 0 ? size_t(n) : 0),
              "core_tests (process " + std::to_string(folder.LastChild()) +
                  ") crashed: SIGSEGV, an Access Violation. No error log could be written: its writing "
                  "crashed with SIGXFSZ.\ncore_tests: no report tool was started: there is no error log to "
                  "report.\n");
    EXPECT_EQ(folder.Find("_ErrorLog.txt"), "");
    EXPECT_EQ(folder.Find("_MiniDump.dmp"), "");
    EXPECT_FALSE(std::filesystem::exists(home.File("state")));
}

namespace
{
#if defined(ES_SANITIZED)
// From its arming on, the first allocation of each process crashes inside the allocator: the crash's
// own, and then the first of the copy that writes its report. (The sanitizer's runtime allocates for
// itself as the crashed process ends: that process meets it once.)
volatile bool s_allocationCrashes = false;
volatile pid_t s_crashedInTheAllocator = 0;
#endif
// A crash inside the allocator, which then fails what allocates in the report's writer too: with the
// sanitizers, an allocation hook that crashes; without, a heap whose next block's header was
// overwritten, which the allocator finds while it holds its lock (a block too large for its per-thread
// and fast lists), so that it aborts holding it.
void CrashInTheAllocator()
{
#if defined(ES_SANITIZED)
    s_allocationCrashes = true;
    // Kept through a volatile pointer: the optimiser drops an allocation freed unused.
    void* volatile block = malloc(24);
    free(block);
#else
    // A process of one thread frees without taking the lock: a second thread makes it take it.
    std::thread([] { pause(); }).detach();
    char* block = static_cast<char*>(malloc(2000));
    // The next block keeps this one from the heap's top; its header says this one is not in use.
    char* next = static_cast<char*>(malloc(2000));
    // The header lies just before the block: reached through a number, which the compiler's bounds
    // checks do not follow.
    const volatile std::uintptr_t header = reinterpret_cast<std::uintptr_t>(next) - sizeof(size_t);
    volatile size_t* const size = reinterpret_cast<volatile size_t*>(header);
    *size = *size & ~size_t(1);
    free(block);
    free(next);
#endif
}
} // namespace

// A crash in the allocator leaves the first part of the record, written with nothing that
// allocates: the signal, the fault's address, the registers and the return addresses, and the dump;
// the notice says where the log was cut.
TEST(CrashHandler, ACrashInTheAllocatorLeavesTheSignalAddressRegistersAndReturnAddresses)
{
#if defined(ES_INTERPOSE_MALLOC)
    GTEST_SKIP() << "the C runtime's malloc is the memory library's in this build, which finds an "
                    "overwritten block header itself (a failed assertion, reported whole): no crash "
                    "happens inside an allocator here";
#endif
    CrashFolder folder;
    // A writer that meets the allocator's lock ends at the bound, whatever the machine's load.
    EXPECT_EQ(folder.Run(&CrashInTheAllocator, "core_tests", [] { CrashReportSetWriteSeconds(5); }), 1);
    const std::string said = folder.Notice();
    const std::string log = folder.Log();
    EXPECT_NE(said.find(") crashed: "), std::string::npos) << said;
    EXPECT_NE(said.find(". It is cut short after its return addresses: its writing "), std::string::npos)
        << said;
    for (const char* part : {"core_tests caused ", "Error occurred at ", "\r\nRegisters:\r\n", "RIP=",
                             "Bytes at CS:RIP:\r\n", "MiniDump saved to file '", "Return addresses:\r\n0x"})
        EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
#if defined(ES_SANITIZED)
    EXPECT_NE(log.find("Write to location 00000010 caused an access violation."), std::string::npos) << log;
#endif
    struct stat st
    {
    };
    EXPECT_EQ(stat(folder.Find("_MiniDump.dmp").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 0);
    EXPECT_FALSE(folder.ToolArguments().empty());
}

#if defined(ES_SANITIZED)
// The sanitizer's allocator calls this for every block it gives (its weak default does nothing).
extern "C" void __sanitizer_malloc_hook(const volatile void*, size_t)
{
    if (!s_allocationCrashes || s_crashedInTheAllocator == getpid())
        return;
    s_crashedInTheAllocator = getpid();
    BadWrite();
}
#endif
