// A colleague's export, merge and burn rewrite another user's files as every whole write of the
// tools does, a new file renamed into place: each user keeps exactly the rights they had on the model,
// the generic model and the final file, which become the colleague's; where no file of the
// colleague's could keep them (C, of both A's group and B's in the user database, would gain), the
// command fails naming why and who can write the file.
#include "commands/CommandTestModels.h"
#include "commands/CommandTree.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/UserDatabase.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

struct User
{
    const char* who;
    uid_t uid;
    gid_t gid;
};

// A owns the tree, of its own group; B writes, of G2, as C is.
constexpr uid_t kA = test::kOtherUser, kB = test::kColleague, kC = uid_t(test::kSharedGroup);
constexpr gid_t kGA = test::kOtherUser, kG2 = test::kSharedGroup;
const User kUsers[] = {
    {"A", kA, kGA}, {"B", kB, kG2}, {"C, of B's group", kC, kG2}, {"of A's group", kC, kGA}};

bool TakeIds(const User& user)
{
    return setgroups(0, nullptr) == 0 && setresgid(user.gid, user.gid, user.gid) == 0 &&
           setresuid(user.uid, user.uid, user.uid) == 0;
}

// Each user's rights on the file ("rw-"...), asked of the system as that user, and its owner, group
// and mode.
std::string RightsAndStatus(const std::string& path)
{
    std::string text;
    for (const User& user : kUsers)
        text += std::string(user.who) + ": " +
                test::RunInChild(
                    [&] { return TakeIds(user); },
                    [&]
                    {
                        std::string rights;
                        for (const auto& [right, letter] : {std::pair{R_OK, 'r'}, {W_OK, 'w'}, {X_OK, 'x'}})
                            rights +=
                                faccessat(AT_FDCWD, path.c_str(), right, AT_EACCESS) == 0 ? letter : '-';
                        return rights;
                    }) +
                "\n";
    struct stat st
    {
    };
    stat(path.c_str(), &st);
    char mode[8];
    snprintf(mode, sizeof mode, "%o", unsigned(st.st_mode & 07777));
    return text + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + mode;
}

timespec ModifiedAt(const std::string& path)
{
    struct stat st
    {
    };
    stat(path.c_str(), &st);
    return st.st_mtim;
}

// Puts the file's modification time a day back: a write however soon after the set-up's shows then,
// on a disk that keeps times to the second too. False where the system refuses.
bool PutBack(const std::string& path)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 24 * 3600, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// A project tree with no server, the burner in its folder, a unit, its generic model and final file,
// and a scene exported to a model: all A's, its files of that mode and group, its folders open to all.
void MakeTree(const test::TempFolder& tree, mode_t mode, gid_t group)
{
    test::WritePipelineIni(tree, "", true);
    ASSERT_TRUE(test::WriteUnitTree(tree));
    tree.Write("src/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{ES_MAXSCRIPT_TOOL, "grax_animerge", tree.File("generic/units/tank.sgm"),
                                   tree.File("interm/units/tank.sgm"), "#()"},
          {ES_MAXSCRIPT_TOOL, "grax_burner", tree.File("generic/units/tank.sgm")},
          {ES_EXPORT_TOOL, tree.File("src/tri.obj"), tree.File("interm/units/tri.sgm")}})
    {
        const test::ToolRun run =
            test::FinishTool(test::StartTool(args[0], {args.begin() + 1, args.end()}, [] {}));
        ASSERT_EQ(run.status, 0) << args[1] << ": " << run.output;
    }
    ASSERT_EQ(chmod(tree.Path().c_str(), 0755), 0);
    for (const auto& entry : fs::recursive_directory_iterator(tree.Path()))
    {
        ASSERT_EQ(lchown(entry.path().c_str(), kA, entry.is_directory() ? kGA : group), 0) << entry.path();
        const bool folder = entry.is_directory() && !entry.is_symlink();
        const bool program = entry.path().filename() == "BurnerImp.exe";
        if (!entry.is_symlink())
        {
            ASSERT_EQ(chmod(entry.path().c_str(), folder ? 0777 : program ? 0755 : mode), 0) << entry.path();
        }
    }
}
} // namespace

TEST(RewriteRights, AColleaguesExportMergeAndBurnLeaveEveryUserTheRightsTheyHad)
{
    ES_REQUIRE_OTHER_USERS();
    ES_REQUIRE_USER_DATABASE();
    const test::UserDatabase database({{kA, kGA, {}}, {kB, kG2, {}}, {kC, kG2, {kGA}}});
    test::ProgramsForOtherUsers handed;
    ASSERT_EQ(handed.Failure(), "");
    if (!handed.WhyNot().empty())
        GTEST_SKIP() << handed.WhyNot();
    // The set-up's own burn, as root, makes its burner copy where programs may run.
    const test::ProgramRuntimeFolder runtime;
    struct Case
    {
        const char* what;
        std::vector<std::string> args; // the program first, then its files in the tree
        const char* written;
    };
    const std::vector<Case> cases = {
        {"an export onto A's model",
         {ES_EXPORT_TOOL, "src/tri.obj", "interm/units/tri.sgm"},
         "interm/units/tri.sgm"},
        {"a merge onto A's generic model",
         {ES_MAXSCRIPT_TOOL, "grax_animerge", "generic/units/tank.sgm", "interm/units/tank.sgm", "#()"},
         "generic/units/tank.sgm"},
        {"a burn onto A's final model",
         {ES_MAXSCRIPT_TOOL, "grax_burner", "generic/units/tank.sgm"},
         "final/units/tank.svm"},
    };
    // Files of B's group, which B may give the new file, A keeping its write by an entry; and files
    // that others may write and A's group may not, where B's own group would gain that write.
    struct Tree
    {
        mode_t mode;
        gid_t group;
        const char* rights;
        const char* refusal;
    };
    const User writer = kUsers[1];
    for (const Tree& setup :
         {Tree{0664, kG2, "A: rw-\nB: rw-\nC, of B's group: rw-\nof A's group: r--\n", nullptr},
          Tree{0646, kGA, "A: rw-\nB: rw-\nC, of B's group: rw-\nof A's group: r--\n",
               "would get the others' access (rw-) where a group has less (r--)"}})
    {
        test::TempFolder tree(test::FolderOthersReach());
        MakeTree(tree, setup.mode, setup.group);
        for (const Case& c : cases)
        {
            const std::string target = tree.File(c.written);
            const std::string before = RightsAndStatus(target);
            char mode[8];
            snprintf(mode, sizeof mode, "%o", unsigned(setup.mode));
            ASSERT_EQ(before,
                      setup.rights + std::to_string(kA) + ":" + std::to_string(setup.group) + " " + mode)
                << c.what;
            ASSERT_TRUE(PutBack(target)) << c.what;
            const timespec modified = ModifiedAt(target);
            std::vector<std::string> args = {c.args.begin() + 1, c.args.end()};
            for (std::string& arg : args)
                if (arg.find('/') != std::string::npos)
                    arg = tree.File(arg);
            const test::ToolRun run = test::FinishTool(test::StartTool(
                handed.Program(c.args[0]), args,
                [&]
                {
                    if (!database.Enter() || !test::LeaveTheRunnersSession(writer.uid, &handed) ||
                        !TakeIds(writer))
                        _exit(126);
                }));
            const timespec now = ModifiedAt(target);
            const bool written = now.tv_sec != modified.tv_sec || now.tv_nsec != modified.tv_nsec;
            if (setup.refusal)
            {
                EXPECT_EQ(run.status, 1) << c.what << ": " << run.output;
                EXPECT_NE(run.output.find(setup.refusal), std::string::npos) << c.what << ": " << run.output;
                EXPECT_FALSE(written) << c.what;
                EXPECT_EQ(RightsAndStatus(target), before) << c.what;
            }
            else
            {
                EXPECT_EQ(run.status, 0) << c.what << ": " << run.output;
                EXPECT_TRUE(written) << c.what;
                EXPECT_EQ(RightsAndStatus(target),
                          setup.rights + std::to_string(kB) + ":" + std::to_string(setup.group) + " " + mode)
                    << c.what;
            }
        }
        for (const char* folder : {"interm/units", "generic/units", "final/units"})
            for (const std::string& name : test::NamesIn(tree.File(folder)))
                EXPECT_EQ(name.find(".~es-"), std::string::npos) << folder << "/" << name;
    }
}
