#include "core/CrashHandler.h"
#include "core/CrashReport.h"
#include "core/Debug.h"
#include "core/ProcessInfo.h"
#include "support/ProgramFolder.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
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

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A folder of its own for one crash: the "executable's folder" where the report goes, with a
// report tool that writes the arguments it was given to args.txt, one per line. The tool runs, so
// the folder lies where programs may run.
class CrashFolder
{
public:
    CrashFolder() : m_path(m_folder.Path())
    {
        const std::string tool = m_path + "/fake-tool";
        std::ofstream(tool)
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.tmp\nmv args.tmp "
               "args.txt\n";
        chmod(tool.c_str(), 0755);
    }
    const std::string& Path() const { return m_path; }

    // Runs crash in a child process with the handler installed; answers its exit code (-signal
    // when a signal ended it).
    int Run(const std::function<void()>& crash, const char* commandLine = "core_tests") const
    {
        const pid_t child = fork();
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
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    // The process that the last Run crashed.
    pid_t LastChild() const { return m_lastChild; }

    std::string Find(const std::string& suffix) const
    {
        std::string found;
        if (DIR* dir = opendir(m_path.c_str()))
        {
            while (dirent* e = readdir(dir))
            {
                const std::string name = e->d_name;
                if (name.size() > suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    found = m_path + "/" + name;
            }
            closedir(dir);
        }
        return found;
    }
    std::string Log() const { return Read(Find("_ErrorLog.txt")); }
    // The tool's arguments once it has run (it is not waited for).
    std::vector<std::string> ToolArguments() const
    {
        test::WaitFor([&] { return access((m_path + "/args.txt").c_str(), F_OK) == 0; });
        return Lines(Read(m_path + "/args.txt"));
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
void First()
{
    std::ofstream("order.txt", std::ios::app) << 1;
}
void Second()
{
    std::ofstream("order.txt", std::ios::app) << 3;
}
void Third()
{
    std::ofstream("order.txt", std::ios::app) << 5;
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
    std::ofstream(root + "/bugreport.ini") << "[x]\n";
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
