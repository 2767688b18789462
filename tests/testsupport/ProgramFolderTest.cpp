#include "support/ProgramFolder.h"
#include "support/CaseBlindDisk.h"
#include "support/PrivateMount.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"
#include "support/ToolRun.h"
#include "support/UserDatabase.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// A program placed in a test's tree is a link, never a copy (a tree in a small TMPDIR has no room for
// one), and where the runner acts as other users they follow the link to the program and may start
// it, wherever the build lies (in root's private home, say).
TEST(PlacedProgram, IsALinkThatOtherUsersFollow)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    test::TempFolder tree(test::FolderOthersReach());
    ASSERT_EQ(::chmod(tree.Path().c_str(), 0755), 0);
    const std::string name = tree.File("placed");
    ASSERT_EQ(test::PlaceProgram(self, name), "");
    struct stat placed;
    ASSERT_EQ(::lstat(name.c_str(), &placed), 0);
    EXPECT_TRUE(S_ISLNK(placed.st_mode)) << std::oct << placed.st_mode;
    EXPECT_EQ(::access(name.c_str(), X_OK), 0);
    ES_REQUIRE_PROGRAMS_FOR_OTHER_USERS();
    ASSERT_EQ(test::PlaceProgram(self, name, test::FollowedBy::OtherUsers), "");
    const std::string seen = test::RunAsOtherUser(
        [&] { return std::string(::access(name.c_str(), X_OK) == 0 ? "starts" : "refused"); });
    EXPECT_EQ(seen, "starts");
}

// A mount a test makes over a folder on the way to the placed programs does not hide them: under a
// fresh tmpfs on the system's temporary folder (where the copies are bound where others may not pass
// to the build) or on the folder that holds the copies, the tree's link still leads to the copy.
TEST(PlacedProgram, IsFoundUnderAFreshTmpfsOnAFolderOnItsWay)
{
    ES_REQUIRE_PRIVATE_MOUNTS();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    test::TempFolder tree;
    const std::string name = tree.File("placed");
    ASSERT_EQ(test::PlaceProgram(self, name), "");
    struct stat copy;
    ASSERT_EQ(::stat(name.c_str(), &copy), 0);
    const std::filesystem::path copies = std::filesystem::read_symlink(name).parent_path();
    for (const std::string& over : {std::string("/tmp"), copies.parent_path().string()})
    {
        const std::string seen = test::RunInChild(
            [&] { return test::MountFreshTmpfs(over, 0, {tree.Path()}); },
            [&]
            {
                struct stat found;
                if (::stat(name.c_str(), &found) != 0)
                    return std::string("not found: ") + std::strerror(errno);
                return std::string(found.st_dev == copy.st_dev && found.st_ino == copy.st_ino &&
                                           ::access(name.c_str(), X_OK) == 0
                                       ? "the copy"
                                       : "another file");
            });
        EXPECT_EQ(seen, "the copy") << "a fresh tmpfs on '" << over << "'";
    }
}

namespace
{
// In a child (RunInChild's prepare): the system refuses new mount namespaces and mounts, as a
// container's default profile does to root without CAP_SYS_ADMIN. False where no filter may be set.
bool RefuseMounts()
{
    const unsigned refused = SECCOMP_RET_ERRNO | EPERM;
    return test::SetCallFilter(test::CallFilter({
                                   BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(__NR_unshare), 1, 0),
                                   BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(__NR_mount), 0, 1),
                                   BPF_STMT(BPF_RET | BPF_K, refused),
                                   BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                               }),
                               0) == 0;
}

constexpr const char* kNamespaceRefused =
    "a mount namespace of its own is refused here (unshare: Operation not "
    "permitted)";
} // namespace

// Where the system refuses a mount namespace, what needs one says that, not that another means is
// missing: a fresh tmpfs, a user database of a test's own, the programs handed to other users, and
// the test program's own view of the mounts, whose refusal keeps the placed programs from them.
TEST(SkipCause, ARefusedMountNamespaceIsNamed)
{
    const test::UserDatabase database({{4243, 4244, {4245}}});
    const std::string said = test::RunInChild(RefuseMounts,
                                              [&]
                                              {
                                                  test::ProgramsForOtherUsers handed;
                                                  test::HasOwnViewOfMounts() = false;
                                                  test::WhyNoOwnViewOfMounts().clear();
                                                  test::TakeOwnViewOfMounts();
                                                  const test::PlacedPrograms placed;
                                                  return test::WhyNoFreshTmpfs("/tmp", MS_NOEXEC) + "\n" +
                                                         database.WhyNotEntered() + "\n" + handed.WhyNot() +
                                                         "\n" + placed.WhyNotForOtherUsers();
                                              });
    if (said == "(the child failed)")
        GTEST_SKIP() << "the system does not let a test refuse a call here";
    // Only root, and only where others may not pass to the build, needs a namespace for the programs.
    const bool closed = !test::OthersPassTo(test::ProgramFoldersRoot());
    const std::string build = "others may not pass to the build '" + test::ProgramFoldersRoot() + "', and ";
    const std::string handed =
        !closed ? ""
                : build + "no folder of it can be bound where they pass in a child's view of the mounts: " +
                      (::geteuid() == 0 ? kNamespaceRefused : "that needs root");
    const std::string placed = !closed || ::geteuid() != 0
                                   ? ""
                                   : build +
                                         "the test program has no view of the mounts of its own in which a "
                                         "folder of it is bound where they pass: " +
                                         kNamespaceRefused;
    EXPECT_EQ(said,
              std::string(kNamespaceRefused) + "\n" + kNamespaceRefused + "\n" + handed + "\n" + placed);
}

// Where the machine has no FUSE device (a container gives none), a FUSE disk's skip says so, not
// that this user may not open it.
TEST(SkipCause, AMissingFuseDeviceIsNamed)
{
    ES_REQUIRE_PRIVATE_MOUNTS();
    const std::string why = test::RunInChild([] { return test::MountFreshTmpfs("/dev", 0); },
                                             []
                                             {
                                                 const test::CaseBlindDisk disk;
                                                 return disk.WhyNot();
                                             });
    if (why.find("are needed to make an exFAT disk") != std::string::npos)
        GTEST_SKIP() << why;
    EXPECT_EQ(why, "there is no /dev/fuse here, so no FUSE disk can be mounted");
}
