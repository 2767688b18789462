#include "core/NameShown.h"
#include "support/IdleThread.h"
#include "support/ShownNames.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

std::string Read(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the tool in folder, set up by `prepare` in its process first; answers how it ended, what it
// printed and its process id.
struct ToolResult
{
    int status;
    std::string out;
    std::string err;
    pid_t pid = 0;
};
ToolResult Start(const fs::path& folder, const std::vector<std::string>& args,
                 const std::function<void()>& prepare = {})
{
    const test::StartedTool started =
        test::StartTool(ES_BUGREPORT_TOOL, args, {.folder = folder.string(), .apart = true}, prepare);
    const test::ToolStreams run = test::FinishToolApart(started);
    return {run.status, run.out, run.err, started.pid};
}

// The report's folder that the tool's line "Report written to FOLDER" names, the folder shown as
// every name is; empty where the line names none of the folders in `reports`.
fs::path Reported(const std::string& out, const fs::path& reports)
{
    const std::string prefix = "Report written to ";
    if (out.rfind(prefix, 0) != 0 || out.back() != '\n')
        return fs::path();
    const std::string shown = out.substr(prefix.size(), out.size() - prefix.size() - 1);
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(reports, ec))
        if (NameWithEscapes(entry.path().string()) == shown)
            return entry.path();
    return fs::path();
}

class BugReport : public testing::Test
{
protected:
    const test::TempFolder m_temp;
    const fs::path m_folder = m_temp.Path();
};
} // namespace

TEST_F(BugReport, CollectsFilesAndMessagesIntoAReportFolder)
{
    m_temp.Write("log.txt", "the log");
    m_temp.Write("keep.txt", "kept");
    const ToolResult run =
        Start(m_folder, {"4242", "export", "Crash", "-i", "some info", "-t", "He said \"no\"", "-fd",
                         (m_folder / "log.txt").string(), "-f", (m_folder / "keep.txt").string()});
    ASSERT_EQ(run.status, 0) << run.out;
    const fs::path report = Reported(run.out, m_folder / "BugReports");
    ASSERT_FALSE(report.empty()) << run.out;
    EXPECT_EQ(report.parent_path(), m_folder / "BugReports");
    EXPECT_EQ(report.filename().string().rfind("export_4242_", 0), 0u);
    EXPECT_EQ(Read(report / "log.txt"), "the log");
    EXPECT_EQ(Read(report / "keep.txt"), "kept");
    EXPECT_FALSE(fs::exists(m_folder / "log.txt")); // -fd: moved
    EXPECT_TRUE(fs::exists(m_folder / "keep.txt")); // -f: copied
    const std::string text = Read(report / "report.txt");
    EXPECT_NE(text.find("Title: Crash\n"), std::string::npos);
    EXPECT_NE(text.find("Info: some info\n"), std::string::npos);
    EXPECT_NE(text.find("Message: He said \"no\"\n"), std::string::npos);
    EXPECT_NE(text.find("Kind: crash\n"), std::string::npos);
    // The crash's records are the user's alone, in the report as where they were written.
    struct stat st
    {
    };
    ASSERT_EQ(stat(report.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(BugReport, AMissingFileIsNotedAndTheRestStillCollected)
{
    m_temp.Write("log.txt", "x");
    const ToolResult run = Start(m_folder, {"1", "tool", "Crash", "-fd", (m_folder / "gone.dmp").string(),
                                            "-fd", (m_folder / "log.txt").string(), "-m"});
    EXPECT_EQ(run.status, 3);
    const fs::path report = Reported(run.out, m_folder / "BugReports");
    EXPECT_EQ(Read(report / "log.txt"), "x");
    EXPECT_NE(Read(report / "report.txt")
                  .find("Missing file: " + NameWithEscapes((m_folder / "gone.dmp").string())),
              std::string::npos);
    EXPECT_NE(Read(report / "report.txt").find("Kind: report at exit\n"), std::string::npos);
}

TEST_F(BugReport, BadArgumentsAreRefusedWithUsage)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"1", "x"}, {"1", "x", "t", "-q", "v"}, {"1", "x", "t", "-f"}})
    {
        const ToolResult run = Start(m_folder, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_FALSE(fs::exists(m_folder / "BugReports"));
    }
}

// An option given is echoed back shown escaped: the refusal is one line that acts on no terminal.
TEST_F(BugReport, ARefusedOptionIsShownEscaped)
{
    for (const test::HostileName& hostile : test::HostileNames())
    {
        const ToolResult run = Start(m_folder, {"1", "x", "t", "-" + hostile.name, "v"});
        EXPECT_EQ(run.status, 2) << hostile.what;
        EXPECT_TRUE(test::ShownSafely(run.err)) << hostile.what;
        EXPECT_EQ(run.err.rfind("bugreport: unknown option '-" + hostile.shown + "'\n", 0), 0u)
            << hostile.what << "\n"
            << NameWithEscapes(run.err);
    }
}

// Every line of report.txt shows what the crashed process and the command line gave as every name
// is shown: each field stays one line, and the report acts on no terminal it is read in.
TEST_F(BugReport, EveryLineOfTheReportShowsItsNamesEscaped)
{
    for (const test::HostileName& hostile : test::HostileNames())
    {
        const std::string& name = hostile.name;
        const std::string& shown = hostile.shown;
        m_temp.Write(name + ".log", "the log");
        const std::string attached = (m_folder / (name + ".log")).string();
        const std::string missing = (m_folder / (name + ".dmp")).string();
        const ToolResult run =
            Start(m_folder,
                  {"7" + name, "tool" + name, "Title" + name, "-i", "info" + name, "-v", "one" + name, "-l",
                   "two" + name, "-c", "ini" + name, "-t", "said" + name, "-f", attached, "-f", missing});
        EXPECT_EQ(run.status, 3) << hostile.what << "\n" << run.err;
        const fs::path report = Reported(run.out, m_folder / "BugReports");
        ASSERT_FALSE(report.empty()) << hostile.what << "\n" << run.out;
        EXPECT_EQ(Read(report / (name + ".log")), "the log") << hostile.what;
        const std::string text = Read(report / "report.txt");
        EXPECT_TRUE(test::ShownSafely(text)) << hostile.what;
        EXPECT_EQ(text, "Title: Title" + shown + "\nProcess: tool" + shown + " (7" + shown +
                            ")\nKind: crash\nInfo: info" + shown + "\nText 1: one" + shown + "\nText 2: two" +
                            shown + "\nConfiguration: ini" + shown + "\nMessage: said" + shown +
                            "\nFile: " + shown + ".log from " + NameWithEscapes(attached) +
                            "\nMissing file: " + NameWithEscapes(missing) + " (No such file or directory)\n")
            << hostile.what << "\n"
            << NameWithEscapes(text);
        fs::remove_all(m_folder / "BugReports");
    }
}

TEST_F(BugReport, HostileNamesStayInsideTheReportFolder)
{
    const ToolResult run = Start(m_folder, {"../../x", "../../evil", "Crash"});
    ASSERT_EQ(run.status, 0) << run.err;
    const fs::path report = Reported(run.out, m_folder / "BugReports");
    EXPECT_FALSE(report.empty()) << run.out;
    EXPECT_EQ(report.parent_path(), m_folder / "BugReports");
}

// The crashed tool's files are taken by every name the system can open, however long (a tool
// installed deep); a name the system cannot open is noted missing with its reason, and the tool
// neither ends by an exception nor leaves the other files out.
TEST_F(BugReport, AttachedFilesAreTakenByAnyNameTheSystemCanOpen)
{
    const struct
    {
        size_t folders;  // folders of 100 bytes below the test's folder
        size_t lastPart; // bytes of the file's own name
        bool opens;      // whether the system can open the name
    } cases[] = {{2, 60, true}, {3, 200, true}, {40, 60, false}, {0, 300, false}};
    for (const auto& c : cases)
        for (const char* option : {"-f", "-fd"})
        {
            fs::path name = m_folder;
            for (size_t i = 0; i < c.folders; ++i)
                name /= std::string(100, 'd');
            name /= std::string(c.lastPart - 4, 'x') + ".txt";
            const std::string which = std::string(option) + " " + std::to_string(name.string().size());
            if (c.opens)
            {
                std::error_code error;
                fs::create_directories(name.parent_path(), error);
                ASSERT_FALSE(error) << which << ": the folder of the attached file cannot be made: "
                                    << error.message();
                test::WriteFile(name.string(), "attached");
            }
            m_temp.Write("log.txt", "the log");
            const ToolResult run = Start(m_folder, {"1", "tool", "Crash", option, name.string(), "-f",
                                                    (m_folder / "log.txt").string()});
            EXPECT_EQ(run.status, c.opens ? 0 : 3) << which << "\n" << run.out;
            const fs::path report = Reported(run.out, m_folder / "BugReports");
            ASSERT_FALSE(report.empty()) << which << "\n" << run.out;
            EXPECT_EQ(Read(report / "log.txt"), "the log") << which;
            const std::string text = Read(report / "report.txt");
            if (c.opens)
            {
                EXPECT_EQ(Read(report / name.filename()), "attached") << which;
                EXPECT_EQ(fs::exists(name), std::string(option) == "-f") << which;
            }
            else
                EXPECT_NE(
                    text.find("Missing file: " + NameWithEscapes(name.string()) + " (File name too long)"),
                    std::string::npos)
                    << which << "\n"
                    << text;
            fs::remove_all(m_folder / "BugReports");
        }
}

// Asked for help with one dash, as a user would ask, the tool gives it.
TEST_F(BugReport, OneDashHelpGivesTheHelp)
{
    const ToolResult run = Start(m_folder, {"-help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: bugreport ", 0), 0u) << run.out;
    EXPECT_FALSE(fs::exists(m_folder / "BugReports"));
}

// Started in a folder that was removed, the tool says so and ends with status 1: no report of
// its own crash beside it, since it did not crash.
TEST_F(BugReport, AWorkingFolderThatIsGoneIsRefusedNamingTheCause)
{
    const fs::path gone = m_folder / "gone";
    fs::create_directory(gone);
    m_temp.Write("log.txt", "the log");
    const ToolResult run = Start(gone, {"1", "tool", "Crash", "-f", (m_folder / "log.txt").string()},
                                 [&] { ::rmdir(gone.c_str()); });
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "bugreport: cannot find the working folder, where the report goes: No such file or "
                       "directory\n");
    EXPECT_TRUE(fs::exists(m_folder / "log.txt"));
    const std::string tag = "_" + std::to_string(run.pid) + "_";
    for (const auto& entry : fs::directory_iterator(fs::path(ES_BUGREPORT_TOOL).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(tag), std::string::npos) << entry.path();
}

// A report the tool cannot write whole (here a file-size limit, ulimit -f, with the signal's default
// action) is said with its cause and status 1: no report, whole or cut, is left, and the file to be
// moved into it stays where it was.
TEST_F(BugReport, AReportThatCannotBeWrittenWholeSaysWhyAndMovesNothing)
{
    const struct
    {
        const char* what;
        rlim_t limit;      // bytes
        size_t attachment; // bytes of the file to move
    } cases[] = {{"the report's text cut", 40, 10}, {"the attachment cut", 1024, 4096}};
    for (const auto& c : cases)
    {
        const std::string content(c.attachment, 'd');
        m_temp.Write("crash.dmp", content);
        const test::ToolRun run = test::FinishTool(test::StartTool(
            ES_BUGREPORT_TOOL, {"1", "tool", "Crash", "-fd", (m_folder / "crash.dmp").string()},
            [&]
            {
                const rlimit limit{c.limit, c.limit};
                if (chdir(m_folder.c_str()) != 0 || signal(SIGXFSZ, SIG_DFL) == SIG_ERR ||
                    setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    _exit(126);
            }));
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find("bugreport: the report could not be written: "), std::string::npos)
            << c.what << "\n"
            << run.output;
        EXPECT_NE(run.output.find(": File too large; nothing was moved\n"), std::string::npos)
            << c.what << "\n"
            << run.output;
        EXPECT_EQ(run.output.find("Report written"), std::string::npos) << c.what << "\n" << run.output;
        EXPECT_EQ(Read(m_folder / "crash.dmp"), content) << c.what;
        EXPECT_FALSE(fs::exists(m_folder / "BugReports")) << c.what;
    }
}

namespace
{
// The names in a folder, in byte order; none when it is missing.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The report folders being written in the folder of reports.
std::vector<std::string> Partials(const fs::path& reports)
{
    std::vector<std::string> partials;
    for (const std::string& name : Names(reports))
        if (name.ends_with(".~writing"))
            partials.push_back(name);
    return partials;
}

// A child about to run the tool in folder, with the ending signals as a shell started it would
// give them (not ignored, not blocked, whoever runs the test) and no core file.
void RunIn(const fs::path& folder)
{
    sigset_t none;
    sigemptyset(&none);
    const rlimit noCore = {0, 0};
    if (chdir(folder.c_str()) != 0 || sigprocmask(SIG_SETMASK, &none, nullptr) != 0 ||
        setrlimit(RLIMIT_CORE, &noCore) != 0)
        _exit(126);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        if (std::signal(signal, SIG_DFL) == SIG_ERR)
            _exit(126);
}

// The tool run in folder with its renames held; pid -1 when the system does not allow it.
test::StartedTool StartHeld(test::HeldRenames& held, const fs::path& folder,
                            const std::vector<std::string>& args)
{
    return held.Start(ES_BUGREPORT_TOOL, args, [&] { RunIn(folder); });
}

const char* const kNoHold = "the system does not let a test hold a program at a rename";
} // namespace

// A file system that refuses the rename's flags (a network share) still gets the report, and never
// in place of another folder: neither of another report at its name, nor of an empty folder made at
// a name while the report is put in place.
TEST_F(BugReport, AFileSystemThatRefusesRenameFlagsStillGetsTheReportInPlaceOfNothing)
{
    m_temp.Write("crash.dmp", "the dump");
    test::HeldRenames held;
    const test::StartedTool started =
        StartHeld(held, m_folder, {"4242", "tank.exe", "Crash", "-fd", (m_folder / "crash.dmp").string()});
    if (started.pid < 0)
        GTEST_SKIP() << kNoHold;
    const fs::path reports = m_folder / "BugReports";
    std::string wanted; // the report's own name
    std::vector<fs::path> made;
    test::HeldRename call;
    while (held.Next(call))
    {
        const std::vector<std::string> partials = Partials(reports);
        EXPECT_EQ(partials.size(), 1u);
        if (wanted.empty() && !partials.empty())
        {
            wanted = partials[0].substr(0, std::string("tank.exe_4242_").size() + 15);
            // Another report takes the name first; not thrown where it cannot, which would leave the
            // tool held.
            fs::create_directory(reports / wanted);
            if (const std::string why =
                    test::WriteSetUpFile((reports / wanted / "report.txt").string(), "another report");
                !why.empty())
                ADD_FAILURE() << why;
        }
        if (call.flagged)
        {
            held.Answer(call, EINVAL);
            continue;
        }
        // Just before the plain rename, an empty folder at each name still free.
        for (int n = 1; n < 100 && !wanted.empty(); ++n)
        {
            const fs::path name = reports / (n == 1 ? wanted : wanted + "_" + std::to_string(n));
            if (fs::create_directory(name))
                made.push_back(name);
        }
        held.Answer(call, 0);
    }
    const test::ToolRun run = test::FinishTool(started);
    ASSERT_FALSE(wanted.empty()) << "the tool renamed nothing\n" << run.output;
    const fs::path report = reports / (wanted + "_2");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "Report written to " + NameWithEscapes(report.string()) + "\n");
    EXPECT_EQ(Read(report / "crash.dmp"), "the dump");
    EXPECT_NE(Read(report / "report.txt").find("Title: Crash\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_folder / "crash.dmp"));
    EXPECT_EQ(Read(reports / wanted / "report.txt"), "another report");
    EXPECT_EQ(Names(reports / wanted), std::vector<std::string>{"report.txt"});
    EXPECT_FALSE(made.empty());
    for (const fs::path& name : made)
        EXPECT_TRUE(fs::is_directory(name) && fs::is_empty(name)) << name;
    EXPECT_EQ(Partials(reports), std::vector<std::string>{});
}

// Ended by a signal while it writes (held as it would put the report in place), the tool removes
// the report it was writing, with the folder of reports it made; the files to move stay.
TEST_F(BugReport, AnEndingSignalRemovesTheReportBeingWritten)
{
    const struct
    {
        int signal;
        bool reportsWere; // whether the folder of reports was there before
    } cases[] = {{SIGINT, false}, {SIGTERM, true}, {SIGHUP, false}, {SIGQUIT, true}};
    const fs::path reports = m_folder / "BugReports";
    for (const auto& c : cases)
    {
        const std::string which = strsignal(c.signal);
        if (c.reportsWere)
        {
            fs::create_directories(reports / "other");
            test::WriteFile((reports / "other" / "report.txt").string(), "another report");
        }
        const std::string dump(1 << 20, 'd');
        m_temp.Write("crash.dmp", dump);
        test::HeldRenames held;
        const test::StartedTool started =
            StartHeld(held, m_folder, {"1", "tool", "Crash", "-fd", (m_folder / "crash.dmp").string()});
        if (started.pid < 0)
            GTEST_SKIP() << kNoHold;
        test::HeldRename call;
        ASSERT_TRUE(held.Next(call)) << which;
        const std::vector<std::string> partials = Partials(reports);
        ASSERT_EQ(partials.size(), 1u) << which;
        EXPECT_EQ(Names(reports / partials[0]), (std::vector<std::string>{"crash.dmp", "report.txt"}))
            << which;
        ASSERT_EQ(kill(started.pid, c.signal), 0) << which;
        // The ending waits for the rename, let go once it has begun: the report, at its name now,
        // goes all the same.
        EXPECT_TRUE(test::WaitFor([&] { return test::UndoingOrEnded(started.pid); })) << which;
        held.Answer(call, 0);
        int raw = 0;
        const test::ToolRun run = test::FinishTool(started, &raw);
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == c.signal) << which << " " << raw << "\n"
                                                                   << run.output;
        EXPECT_EQ(run.output, "") << which;
        EXPECT_EQ(Names(reports),
                  c.reportsWere ? std::vector<std::string>{"other"} : std::vector<std::string>{})
            << which;
        EXPECT_EQ(fs::exists(reports), c.reportsWere) << which;
        EXPECT_EQ(Read(m_folder / "crash.dmp"), dump) << which;
        fs::remove_all(reports);
    }
}

// The folder of reports that another process makes as this report makes it (between the look and
// the mkdir) is not this report's: ended by a signal as it makes its report's own folder, the report
// removes what it made and leaves that folder, empty as it is.
TEST_F(BugReport, AFolderOfReportsAnotherMadeMeanwhileStaysWhenTheReportIsEnded)
{
    const fs::path reports = m_folder / "BugReports";
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        const std::string which = strsignal(signal);
        test::HandedListener handed;
        const test::StartedTool started =
            test::StartTool(ES_BUGREPORT_TOOL, {"1", "tool", "Crash"}, {.apart = true},
                            [&]
                            {
                                RunIn(m_folder);
                                const long listener = test::SetCallFilter(
                                    test::CallFilter({
                                        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mkdir, 1, 0),
                                        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mkdirat, 0, 1),
                                        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
                                        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                                    }),
                                    SECCOMP_FILTER_FLAG_NEW_LISTENER);
                                if (!handed.Give(listener))
                                    _exit(125);
                            });
        ASSERT_GT(started.pid, 0) << which;
        const int ended = int(syscall(SYS_pidfd_open, started.pid, 0));
        const int listener = handed.Take();
        if (listener < 0)
        {
            kill(started.pid, SIGKILL);
            test::FinishToolApart(started);
            GTEST_SKIP() << "the system does not let a test hold a program's calls here";
        }
        // The first folder the tool makes (the folder of reports) is made first by this process; the
        // signal comes as it makes the second (its report's own).
        int calls = 0;
        test::LetCallsGoOn(
            listener, ended,
            [&](const seccomp_notif&, const std::string&)
            {
                ++calls;
                EXPECT_TRUE(calls != 1 || mkdir(reports.c_str(), 0755) == 0) << which;
                EXPECT_TRUE(calls != 2 || kill(started.pid, signal) == 0) << which;
                // Let on once the ending has begun.
                EXPECT_TRUE(calls != 2 || test::WaitFor([&] { return test::UndoingOrEnded(started.pid); }))
                    << which;
            });
        close(listener);
        close(ended);
        int raw = 0;
        const test::ToolStreams run = test::FinishToolApart(started, &raw);
        EXPECT_GE(calls, 2) << which;
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal) << which << " " << raw << "\n" << run.err;
        EXPECT_TRUE(fs::is_directory(reports)) << which;
        EXPECT_EQ(Names(reports), std::vector<std::string>{}) << which;
        fs::remove_all(reports);
    }
}

// Two reports of one process id started in the same second are both written, under names of
// their own: the second while the first is held as it would put its report in place.
TEST_F(BugReport, TwoReportsInOneSecondAreBothWritten)
{
    const fs::path reports = m_folder / "BugReports";
    const std::string prefix = "tank.exe_4242_";
    // The two fall in one second unless a second passes between them (the second's name says so):
    // tried again then, for a minute at most; a machine that never starts the second tool within a
    // second of the first in that minute cannot show it.
    const auto began = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration fastest = std::chrono::hours(1);
    int attempts = 0;
    while (std::chrono::steady_clock::now() - began < std::chrono::minutes(1))
    {
        ++attempts;
        fs::remove_all(reports);
        m_temp.Write("first.log", "the first");
        m_temp.Write("second.log", "the second");
        test::HeldRenames held;
        const test::StartedTool first = StartHeld(
            held, m_folder, {"4242", "tank.exe", "First", "-fd", (m_folder / "first.log").string()});
        if (first.pid < 0)
            GTEST_SKIP() << kNoHold;
        test::HeldRename call;
        ASSERT_TRUE(held.Next(call));
        const std::vector<std::string> partials = Partials(reports);
        ASSERT_EQ(partials.size(), 1u);
        const std::string wanted = partials[0].substr(0, prefix.size() + 15);
        const auto started = std::chrono::steady_clock::now();
        const test::ToolRun second = test::FinishTool(test::StartTool(
            ES_BUGREPORT_TOOL, {"4242", "tank.exe", "Second", "-fd", (m_folder / "second.log").string()},
            [&] { RunIn(m_folder); }));
        fastest = std::min(fastest, std::chrono::steady_clock::now() - started);
        do
            held.Answer(call, 0);
        while (held.Next(call));
        const test::ToolRun run = test::FinishTool(first);
        const size_t named = second.output.find("/" + prefix);
        if (second.status == 0 && named != std::string::npos &&
            second.output.compare(named + 1, wanted.size(), wanted) != 0)
            continue;
        EXPECT_EQ(second.status, 0) << second.output;
        EXPECT_EQ(second.output, "Report written to " + NameWithEscapes((reports / wanted).string()) + "\n");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output,
                  "Report written to " + NameWithEscapes((reports / (wanted + "_2")).string()) + "\n");
        EXPECT_EQ(Names(reports), (std::vector<std::string>{wanted, wanted + "_2"}));
        EXPECT_EQ(Read(reports / wanted / "second.log"), "the second");
        EXPECT_NE(Read(reports / wanted / "report.txt").find("Title: Second\n"), std::string::npos);
        EXPECT_EQ(Read(reports / (wanted + "_2") / "first.log"), "the first");
        EXPECT_NE(Read(reports / (wanted + "_2") / "report.txt").find("Title: First\n"), std::string::npos);
        return;
    }
    GTEST_SKIP() << "no two reports fell in one second in " << attempts
                 << " attempts over a minute: the second tool took "
                 << std::chrono::duration_cast<std::chrono::milliseconds>(fastest).count()
                 << " ms at the quickest to run, on a machine too busy to show it";
}

// A folder the tool cannot create is named in the refusal, with the cause: the folder of reports,
// or the report's own. The refusal is one line: a line end or a tab in a name is written as an escape.
TEST_F(BugReport, AFolderThatCannotBeCreatedIsNamed)
{
    const std::string exe(64, 'e'), pid(64, '7');
    const fs::path reports = m_folder / "BugReports";
    const fs::path odd = m_folder / "line\nend\ttab";
    fs::create_directory(odd);
    test::WriteFile((odd / "BugReports").string(), "not a folder");
    // Deep enough that the folder of reports' name fits the system's limit and the report's not.
    const size_t length = PATH_MAX - 150;
    fs::path deep = m_folder;
    while (length - deep.string().size() > 200)
        deep /= std::string(199, 'd');
    deep /= std::string(std::max<size_t>(length - deep.string().size(), 2) - 1, 'd');
    fs::create_directories(deep);
    const struct
    {
        const char* what;
        fs::path folder;   // where the tool runs
        std::string named; // what the refusal names first
        std::string cause;
    } cases[] = {
        {"a file at the folder of reports' name", m_folder, NameWithEscapes(reports.string()) + ": ", ""},
        {"a report's name too long", deep,
         NameWithEscapes((deep / "BugReports" / (exe + "_" + pid + "_")).string()),
         ".~writing: File name too long\n"},
        {"a folder whose name holds a line end and a tab", odd,
         NameWithEscapes(m_folder.string()) + "/line\\nend\\ttab/BugReports: File exists\n", ""},
    };
    test::WriteFile(reports.string(), "not a folder");
    for (const auto& c : cases)
    {
        const ToolResult run = Start(c.folder, {pid, exe, "Crash"});
        const std::string text = run.err;
        EXPECT_EQ(run.status, 1) << c.what << "\n" << text;
        EXPECT_EQ(text.rfind("bugreport: cannot create " + c.named, 0), 0u) << c.what << "\n" << text;
        EXPECT_TRUE(text.ends_with(c.cause)) << c.what << "\n" << text;
        EXPECT_EQ(text.find('\n'), text.size() - 1) << c.what << "\n" << text;
    }
    EXPECT_EQ(Read(reports), "not a folder");
    EXPECT_FALSE(fs::exists(deep / "BugReports"));
}

// A report killed outright leaves the folder it was writing; the next report removes it. It keeps
// the partial report of one still running, and one of another machine sharing the folder.
TEST_F(BugReport, TheNextReportRemovesThePartialReportOfOneKilledOutright)
{
    const fs::path reports = m_folder / "BugReports";
    const std::string dump(1 << 20, 'd');
    m_temp.Write("killed.dmp", dump);
    test::HeldRenames killedHeld;
    const test::StartedTool killed =
        StartHeld(killedHeld, m_folder, {"1", "tool", "Crash", "-f", (m_folder / "killed.dmp").string()});
    if (killed.pid < 0)
        GTEST_SKIP() << kNoHold;
    test::HeldRename call;
    ASSERT_TRUE(killedHeld.Next(call));
    const std::vector<std::string> left = Partials(reports);
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(kill(killed.pid, SIGKILL), 0);
    int raw = 0;
    test::FinishTool(killed, &raw);
    ASSERT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL) << raw;
    ASSERT_EQ(Partials(reports), left);

    // Another machine's, just made: its tag is this machine's with one digit changed.
    std::string elsewhere = left[0];
    const size_t tag = elsewhere.size() - std::string("-0.~writing").size() - 12;
    elsewhere[tag] = elsewhere[tag] == 'a' ? 'b' : 'a';
    ASSERT_TRUE(fs::create_directory(reports / elsewhere));
    test::WriteFile((reports / elsewhere / "report.txt").string(), "another machine's report");

    // The next report removes it as it starts; held as it would put its own report in place, it
    // is running while a third report starts, which keeps its partial report.
    test::HeldRenames liveHeld;
    const test::StartedTool live = StartHeld(liveHeld, m_folder, {"2", "tool", "Crash"});
    ASSERT_GT(live.pid, 0);
    ASSERT_TRUE(liveHeld.Next(call));
    std::vector<std::string> partials = Partials(reports);
    ASSERT_EQ(partials.size(), 2u);
    EXPECT_EQ(std::count(partials.begin(), partials.end(), left[0]), 0);
    EXPECT_EQ(std::count(partials.begin(), partials.end(), elsewhere), 1);
    const ToolResult next = Start(m_folder, {"3", "tool", "Crash"});
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(Partials(reports), partials);
    EXPECT_EQ(Read(reports / elsewhere / "report.txt"), "another machine's report");
    for (const std::string& partial : partials)
        EXPECT_TRUE(fs::exists(reports / partial / "report.txt")) << partial;

    do
        liveHeld.Answer(call, 0);
    while (liveHeld.Next(call));
    const test::ToolRun run = test::FinishTool(live);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Partials(reports), std::vector<std::string>{elsewhere});
}

// A working folder the user may not write (the crashed program's, installed by another user) sends
// the report to the user's state folder, saying so; the files attached by relative names are taken
// from where they were named.
TEST_F(BugReport, AWorkingFolderTheUserMayNotWriteSendsTheReportToTheStateFolder)
{
    ES_REQUIRE_OTHER_USERS();
    test::ProgramsForOtherUsers handed;
    const std::string tool = handed.Program(ES_BUGREPORT_TOOL);
    ASSERT_EQ(handed.Failure(), "");
    if (tool.empty())
        GTEST_SKIP() << handed.WhyNot();
    test::TempFolder home(test::FolderOthersReach());
    ASSERT_FALSE(home.Path().empty());
    chmod(home.Path().c_str(), 0755);
    const std::string own = home.File("own"), installed = home.File("installed");
    fs::create_directory(own);
    fs::create_directory(installed);
    chmod(installed.c_str(), 0755);
    home.Write("own/1-2-2030_10_20_30_42_ErrorLog.txt", "the log");
    for (const std::string& path : {own, own + "/1-2-2030_10_20_30_42_ErrorLog.txt"})
        ASSERT_EQ(chown(path.c_str(), test::kOtherUser, test::kOtherUser), 0);
    const std::string state = own + "/state/ember-siege";
    const std::string said = test::RunAsOtherUser(
        [&]
        {
            const test::ToolStreams run = test::RunToolApart(
                tool, {"42", "maxscript", "Crash", "-fd", "../own/1-2-2030_10_20_30_42_ErrorLog.txt"},
                {.folder = installed, .environment = {{"XDG_STATE_HOME", own + "/state"}}});
            return std::to_string(run.status) + "\n" + run.err + run.out;
        },
        &handed);
    // The refusal and the report's folder write names as messages do.
    const std::string start = "0\nbugreport: cannot create " + NameWithEscapes(installed) +
                              "/BugReports: Permission denied; the report goes to the state folder " +
                              NameWithEscapes(state) + "\nReport written to " + NameWithEscapes(state) +
                              "/BugReports/maxscript_42_";
    ASSERT_EQ(said.rfind(start, 0), 0u) << said;
    const fs::path report = Reported(said.substr(said.find("Report written to ")), state + "/BugReports");
    EXPECT_EQ(Read(report / "1-2-2030_10_20_30_42_ErrorLog.txt"), "the log");
    EXPECT_NE(Read(report / "report.txt").find("Kind: crash\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(own + "/1-2-2030_10_20_30_42_ErrorLog.txt"));
    EXPECT_FALSE(fs::exists(installed + "/BugReports"));
    struct stat st
    {
    };
    ASSERT_EQ(stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, test::kOtherUser);
}
