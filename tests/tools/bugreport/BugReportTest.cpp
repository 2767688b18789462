#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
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
};
ToolResult Start(const fs::path& folder, std::vector<std::string> args)
{
    args.insert(args.begin(), ES_BUGREPORT_TOOL);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out = folder / "stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(out)};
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

// A file name past the length rule is refused before the report's folder is made (a last part past
// the system's limit ended the tool by an exception), exit status 1.
TEST_F(BugReport, FileNamesPastTheLengthLimitAreRefusedBeforeAnythingIsMade)
{
    for (const size_t length : {255u, 260u, 300u, 5000u})
        for (const char* option : {"-f", "-fd"})
        {
            const std::string name = "/tmp/" + std::string(length - 5, 'x');
            const ToolResult run = Start(m_folder, {"1", "tool", "Crash", option, name});
            EXPECT_EQ(run.status, 1) << option << " " << length;
            EXPECT_FALSE(fs::exists(m_folder / "BugReports")) << option << " " << length;
        }
}
