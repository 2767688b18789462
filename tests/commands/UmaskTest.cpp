// The folders a tool makes, under every umask: the owner may write and search them (as `mkdir -p`
// makes the folders on its way), the rest is the umask's. Each command runs as an ordinary user
// under the umask, in a project tree of that user's: the export and the merge into a unit folder
// not there yet, open-or-add of a name in one, a burn into a final folder not there yet, a bug
// report; then a colleague of the user's group exports into the same unit, and a command that
// fails after it made its folders and its log leaves neither.
#include "commands/CommandTestModels.h"
#include "commands/CommandTree.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "support/ProgramFolder.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <grp.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Who the tools run as: another user where the test may take one, else the runner, whom the umask
// binds as well (unless root, who passes every bit: then only the modes show).
uid_t TheArtist()
{
    return test::WhyNoOtherUsers().empty() ? test::kOtherUser : ::geteuid();
}

// The programs of the build as the other users start them.
test::ProgramsForOtherUsers& Handed()
{
    static test::ProgramsForOtherUsers handed;
    return handed;
}

// A program of the build run as `user` (in the shared group when `shared`) under `mask`, in
// `folder` when given: its output and status.
test::ToolRun RunAs(const std::string& program, const std::vector<std::string>& args, uid_t user, bool shared,
                    mode_t mask, const std::string& folder = "")
{
    test::ProgramsForOtherUsers& handed = Handed();
    const bool other = user != ::geteuid();
    if (other && !handed.WhyNot().empty())
        return test::ToolRun{-1, "no program can be handed to another user here: " + handed.WhyNot()};
    const std::string path = other ? handed.Program(program) : program;
    return test::FinishTool(test::StartTool(path, args,
                                            [&]
                                            {
                                                const gid_t groups[] = {test::kSharedGroup};
                                                if (!test::LeaveTheRunnersSession(user, &handed) ||
                                                    (other && (::setresgid(user, user, user) != 0 ||
                                                               ::setgroups(shared ? 1 : 0, groups) != 0 ||
                                                               ::setresuid(user, user, user) != 0)))
                                                    ::_exit(126);
                                                ::umask(mask);
                                                if (!folder.empty() && ::chdir(folder.c_str()) != 0)
                                                    ::_exit(126);
                                            }));
}

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// A folder made as a tool makes one: `mode` less the umask, with the owner's write and search.
mode_t MadeFolderMode(mode_t mode, mode_t mask)
{
    return (mode & ~mask) | S_IWUSR | S_IXUSR;
}

std::string Octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode));
    return text;
}

// A log that holds the run from its header to its last line. Under a umask that takes the owner's
// read, only root may read it as it is.
bool LogIsWhole(const test::TempFolder& tree, const std::string& name)
{
    const test::OwnerReads readable(tree.File(name));
    const std::string log = tree.Read(name);
    return log.find("started at") != std::string::npos &&
           log.find("Application closed without errors") != std::string::npos;
}

class Umask : public ::testing::TestWithParam<mode_t>
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_runtime.Path().empty()) << m_runtime.WhyNot();
        // The artist's tools, and the burner they copy from the tree, are handed to the artist.
        const bool other = m_artist != ::geteuid();
        if (other)
        {
            ASSERT_EQ(Handed().Failure(), "");
            if (!Handed().WhyNot().empty())
                GTEST_SKIP() << "no program can be handed to another user here: " << Handed().WhyNot();
            ES_REQUIRE_PROGRAMS_FOR_OTHER_USERS();
        }
        // An empty port: revision control is the local one.
        test::WritePipelineIni(m_tree, "", true);
        for (const char* folder : {"src", "interm/units", "generic/units", "tools", "burner", "crash"})
            fs::create_directories(m_tree.File(folder));
        ASSERT_EQ(test::PlaceProgram(ES_BURNER_TOOL, m_tree.File("burner/BurnerImp.exe"),
                                     other ? test::FollowedBy::OtherUsers : test::FollowedBy::Runner),
                  "");
        m_tree.Write("src/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        m_tree.Write("src/nan.obj", "v 0 0 0\nv 1 0 0\nv nan 1 0\nf 1 2 3\n");
        auto* source = new FilePathHDRaw(false);
        ASSERT_TRUE(FilePath::AddAlias("TOOL", "HD", 99, source));
        const bool written = test::WriteUnitFile("TOOL:" + m_tree.File("interm/units/tank.sgm"), {"walk"});
        FilePath::RemoveAlias("TOOL", "HD");
        ASSERT_TRUE(written);
        // The generic model the burn reads, merged under the usual umask.
        const test::ToolRun merged = RunAs(ES_MAXSCRIPT_TOOL,
                                           {"grax_animerge", m_tree.File("generic/units/tank.sgm"),
                                            m_tree.File("interm/units/tank.sgm"), "#()"},
                                           ::geteuid(), false, 022);
        ASSERT_EQ(merged.status, 0) << merged.output;
        // The artist's tree, shared with the group: what is made in it takes the group.
        ASSERT_EQ(::chmod(m_tree.Path().c_str(), 02775), 0);
        for (const auto& entry : fs::recursive_directory_iterator(m_tree.Path()))
        {
            if (m_artist != ::geteuid())
            {
                ASSERT_EQ(::lchown(entry.path().c_str(), m_artist, test::kSharedGroup), 0) << entry.path();
            }
            if (entry.is_directory())
            {
                ASSERT_EQ(::chmod(entry.path().c_str(), 02775), 0) << entry.path();
            }
            else if (entry.is_regular_file() && !entry.is_symlink())
            {
                // The fixture's own files, made under whatever umask the tests run with, are the group's
                // to read.
                ASSERT_EQ(::chmod(entry.path().c_str(), 0664), 0) << entry.path();
            }
        }
        if (m_artist != ::geteuid())
        {
            ASSERT_EQ(::lchown(m_tree.Path().c_str(), m_artist, test::kSharedGroup), 0);
        }
    }

    // One command of the artist's under the row's umask.
    test::ToolRun Artist(const std::string& program, const std::vector<std::string>& args,
                         const std::string& folder = "")
    {
        return RunAs(program, args, m_artist, true, GetParam(), folder);
    }

    // A runner that is its own artist burns in its own session: its runtime folder is one where the
    // burner's copies may run, whatever the machine's (none, or one on a noexec disk).
    const test::ProgramRuntimeFolder m_runtime;
    test::TempFolder m_tree{test::FolderOthersReach()};
    const uid_t m_artist = TheArtist();
};

TEST_P(Umask, FoldersAToolMakesLetItsOwnerWriteAndSearchThem)
{
    const mode_t mask = GetParam();
    const mode_t folder = MadeFolderMode(0777, mask);
    const auto T = [&](const std::string& name) { return m_tree.File(name); };
    const auto kept = [&](const char* name) { return fs::exists(T(name)); };

    // The export into a unit folder not there yet.
    const test::ToolRun exported = Artist(
        ES_EXPORT_TOOL, {"--timeout", test::kUnhurriedSeconds, T("src/tri.obj"), T("interm/fresh/tri.sgm")});
    EXPECT_EQ(exported.status, 0) << exported.output;
    EXPECT_TRUE(kept("interm/fresh/tri.sgm")) << exported.output;
    EXPECT_EQ(Octal(ModeOf(T("interm/fresh")) & 0777), Octal(folder));
    EXPECT_TRUE(LogIsWhole(m_tree, "interm/fresh/tri.log")) << exported.output;
    // A data file stays as the umask makes it; the log is one.
    EXPECT_EQ(Octal(ModeOf(T("interm/fresh/tri.log"))), Octal(0666 & ~mask));

    // The merge into one, and open-or-add of a name in one, then the merge there.
    const test::ToolRun merged = Artist(
        ES_MAXSCRIPT_TOOL, {"grax_animerge", T("generic/fresh/tank.sgm"), T("interm/units/tank.sgm"), "#()"});
    EXPECT_EQ(merged.status, 0) << merged.output;
    EXPECT_TRUE(kept("generic/fresh/tank.sgm")) << merged.output;
    EXPECT_EQ(Octal(ModeOf(T("generic/fresh")) & 0777), Octal(folder));
    EXPECT_TRUE(LogIsWhole(m_tree, "generic/fresh/tank.log")) << merged.output;
    const test::ToolRun added = Artist(ES_MAXSCRIPT_TOOL, {"grax_p4_openoradd", T("generic/added/tank.sgm")});
    EXPECT_EQ(added.status, 0) << added.output;
    const test::ToolRun mergedAdded = Artist(
        ES_MAXSCRIPT_TOOL, {"grax_animerge", T("generic/added/tank.sgm"), T("interm/units/tank.sgm"), "#()"});
    EXPECT_EQ(mergedAdded.status, 0) << mergedAdded.output;
    EXPECT_TRUE(kept("generic/added/tank.sgm")) << mergedAdded.output;

    // The burn into a final folder not there yet, and the folder on its way.
    const test::ToolRun burned = Artist(ES_MAXSCRIPT_TOOL, {"grax_burner", T("generic/units/tank.sgm")});
    EXPECT_EQ(burned.status, 0) << burned.output;
    EXPECT_TRUE(kept("final/units/tank.svm")) << burned.output;
    for (const char* made : {"final", "final/units"})
        EXPECT_EQ(Octal(ModeOf(T(made)) & 0777), Octal(folder)) << made;

    // The bug report, in a folder of reports not there yet.
    const test::ToolRun reported =
        Artist(ES_BUGREPORT_TOOL, {"1", "tool", "Crash", "-f", T("src/tri.obj")}, T("crash"));
    EXPECT_EQ(reported.status, 0) << reported.output;
    EXPECT_EQ(Octal(ModeOf(T("crash/BugReports")) & 0777), Octal(folder));
    std::vector<std::string> reports;
    {
        const test::OwnerReads listable(T("crash/BugReports"));
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(T("crash/BugReports"), ec))
            reports.push_back(entry.path().string());
    }
    ASSERT_EQ(reports.size(), 1u) << reported.output;
    // A report holds a crash's records: its folder is the user's alone.
    EXPECT_EQ(Octal(ModeOf(reports[0]) & 0777), Octal(MadeFolderMode(0700, mask)));
    EXPECT_TRUE(fs::exists(reports[0] + "/tri.obj")) << reported.output;

    // A command that fails once it made its folders and its log leaves neither: an export of a
    // mesh that cannot be built, a merge of an animation that is not there.
    const test::ToolRun unbuilt =
        Artist(ES_EXPORT_TOOL,
               {"--timeout", test::kUnhurriedSeconds, T("src/nan.obj"), T("interm/failed/deeper/nan.sgm")});
    EXPECT_EQ(unbuilt.status, 1) << unbuilt.output;
    EXPECT_NE(unbuilt.output.find("Unable to build mesh!"), std::string::npos) << unbuilt.output;
    EXPECT_FALSE(kept("interm/failed")) << unbuilt.output;
    const test::ToolRun unmerged =
        Artist(ES_MAXSCRIPT_TOOL, {"grax_animerge", T("generic/failed/deeper/tank.sgm"),
                                   T("interm/units/tank.sgm"), T("interm/units/missing.sgm")});
    EXPECT_EQ(unmerged.status, 1) << unmerged.output;
    EXPECT_FALSE(kept("generic/failed")) << unmerged.output;

    // A colleague of the group exports into the unit the artist made: where the artist's umask left
    // the group its write and search, it works; where it did not, the colleague is refused and
    // nothing of theirs is left in it.
    if (m_artist == ::geteuid())
    {
        std::cout << test::WhyNoOtherUsers() << ": no colleague to export into the unit\n";
        return;
    }
    const std::set<std::string> before = test::Contents(T("interm/fresh"));
    const test::ToolRun colleague = RunAs(
        ES_EXPORT_TOOL, {"--timeout", test::kUnhurriedSeconds, T("src/tri.obj"), T("interm/fresh/other.sgm")},
        test::kColleague, true, 002);
    const bool groupMay = (mask & 030) == 0;
    EXPECT_EQ(colleague.status, groupMay ? 0 : 1) << colleague.output;
    EXPECT_EQ(kept("interm/fresh/other.sgm"), groupMay) << colleague.output;
    if (!groupMay)
    {
        EXPECT_EQ(test::Contents(T("interm/fresh")), before) << colleague.output;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryUmask, Umask,
                         ::testing::Values(mode_t(0277), mode_t(0077), mode_t(0022), mode_t(0002),
                                           mode_t(0777)),
                         [](const ::testing::TestParamInfo<mode_t>& info)
                         { return "Umask" + Octal(info.param); });
} // namespace
