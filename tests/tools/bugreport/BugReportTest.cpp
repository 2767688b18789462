#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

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

// Runs the tool in folder with an argument vector (no shell); answers its exit code and stdout.
struct ToolResult
{
    int status;
    std::string out;
    pid_t pid = 0;
};
ToolResult Start(const fs::path& folder, std::vector<std::string> args,
                 const std::string& program = ES_BUGREPORT_TOOL)
{
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out = folder / "stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(out), pid};
}

class BugReport : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/es_bugreport_XXXXXX";
        m_folder = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(m_folder); }
    fs::path m_folder;
};
} // namespace

TEST_F(BugReport, CollectsFilesAndMessagesIntoAReportFolder)
{
    std::ofstream(m_folder / "log.txt") << "the log";
    std::ofstream(m_folder / "keep.txt") << "kept";
    const ToolResult run =
        Start(m_folder, {"4242", "export", "Crash", "-i", "some info", "-t", "He said \"no\"", "-fd",
                         (m_folder / "log.txt").string(), "-f", (m_folder / "keep.txt").string()});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string prefix = "Report written to ";
    ASSERT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
    const fs::path report = run.out.substr(prefix.size(), run.out.size() - prefix.size() - 1);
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
}

TEST_F(BugReport, AMissingFileIsNotedAndTheRestStillCollected)
{
    std::ofstream(m_folder / "log.txt") << "x";
    const ToolResult run = Start(m_folder, {"1", "tool", "Crash", "-fd", (m_folder / "gone.dmp").string(),
                                            "-fd", (m_folder / "log.txt").string(), "-m"});
    EXPECT_EQ(run.status, 3);
    const fs::path report = run.out.substr(18, run.out.size() - 19);
    EXPECT_EQ(Read(report / "log.txt"), "x");
    EXPECT_NE(Read(report / "report.txt").find("Missing file: " + (m_folder / "gone.dmp").string()),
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

TEST_F(BugReport, HostileNamesStayInsideTheReportFolder)
{
    const ToolResult run = Start(m_folder, {"../../x", "../../evil", "Crash"});
    ASSERT_EQ(run.status, 0);
    const fs::path report = run.out.substr(18, run.out.size() - 19);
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
                fs::create_directories(name.parent_path());
                std::ofstream(name) << "attached";
            }
            std::ofstream(m_folder / "log.txt") << "the log";
            const ToolResult run = Start(m_folder, {"1", "tool", "Crash", option, name.string(), "-f",
                                                    (m_folder / "log.txt").string()});
            EXPECT_EQ(run.status, c.opens ? 0 : 3) << which << "\n" << run.out;
            ASSERT_EQ(run.out.rfind("Report written to ", 0), 0u) << which << "\n" << run.out;
            const fs::path report = run.out.substr(18, run.out.size() - 19);
            EXPECT_EQ(Read(report / "log.txt"), "the log") << which;
            const std::string text = Read(report / "report.txt");
            if (c.opens)
            {
                EXPECT_EQ(Read(report / name.filename()), "attached") << which;
                EXPECT_EQ(fs::exists(name), std::string(option) == "-f") << which;
            }
            else
                EXPECT_NE(text.find("Missing file: " + name.string() + " (File name too long)"),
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
    std::ofstream(m_folder / "log.txt") << "the log";
    const std::string err = (m_folder / "stderr.txt").string();
    const ToolResult run =
        Start(m_folder,
              {"-c", "cd \"$0\" && rmdir \"$0\" && exec \"$1\" 1 tool Crash -f \"$2\" 2>\"$3\"",
               gone.string(), ES_BUGREPORT_TOOL, (m_folder / "log.txt").string(), err},
              "/bin/sh");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Read(err), "bugreport: cannot find the working folder, where the report goes: No such file or "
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
        std::ofstream(m_folder / "crash.dmp") << content;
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
