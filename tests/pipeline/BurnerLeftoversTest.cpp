// The sweep of what killed burner hosts left behind, run as a user other than root.
#include "pipeline/BurnerLeftovers.h"
#include "platform/Leftovers.h"

#include "support/Fork.h"
#include "support/TempFolder.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

constexpr uid_t kUser = test::kOtherUser;
constexpr uid_t kOtherUser = test::kColleague;

// A folder holding a "pipe" file, both owned by the user.
std::string MakeOwnedFolder(const std::string& folder, uid_t user)
{
    EXPECT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
    test::WriteFileOf(user, folder + "/pipe", "socket");
    EXPECT_EQ(chown(folder.c_str(), user, user), 0);
    return folder;
}

pid_t DeadPid()
{
    const pid_t gone = test::Fork();
    if (gone == 0)
        _exit(0);
    EXPECT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    return gone;
}

// Without a runtime folder (cron, a login without a session) a user's pipe folders lie in the system
// temporary folder, which root owns and everyone may write: the sweep, run as that user, removes
// the user's own leftovers there and leaves other users' entries alone, whatever their names.
TEST(BurnerLeftovers, AUserOtherThanRootSweepsAFolderOwnedByRoot)
{
    ES_REQUIRE_OTHER_USERS();
    test::TempFolder temp(test::FolderOthersReach());
    ASSERT_EQ(chmod(temp.Path().c_str(), 0755), 0);
    const std::string shared = temp.File("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string copies = MakeOwnedFolder(temp.File("copies"), kUser);

    // The shared folder given as the runtime folder, and the system temporary folder itself.
    for (const std::string& base : {shared, std::string("/tmp")})
    {
        const std::string stamp = Leftovers::Stamp();
        const std::string dead = std::to_string(DeadPid()) + stamp.substr(stamp.find('-'));
        const auto pipeFolder = [&](uid_t named, const std::string& tail)
        { return base + "/es-pipe-" + std::to_string(named) + "-BurnerPipe-" + dead + "-" + tail; };
        const std::string mine = MakeOwnedFolder(pipeFolder(kUser, "3"), kUser);
        const std::string strangersUnderMyName = MakeOwnedFolder(pipeFolder(kUser, "4"), kOtherUser);
        const std::string strangers = MakeOwnedFolder(pipeFolder(kOtherUser, "3"), kOtherUser);
        const std::string myCopy = copies + "/Burner_" + dead + "_0.exe";
        const std::string strangersCopy = copies + "/Burner_" + dead + "_1.exe";
        test::WriteFileOf(kUser, myCopy, "module");
        test::WriteFileOf(kOtherUser, strangersCopy, "module");

        const pid_t sweeper = test::Fork();
        if (sweeper == 0)
        {
            if (base == shared)
                setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
            else
                unsetenv("XDG_RUNTIME_DIR");
            if (setgid(kUser) != 0 || setuid(kUser) != 0)
                _exit(2);
            BurnerLeftovers::Remove(copies);
            _exit(0);
        }
        ASSERT_GT(sweeper, 0);
        int status = -1;
        ASSERT_EQ(waitpid(sweeper, &status, 0), sweeper);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << base;

        EXPECT_FALSE(fs::exists(fs::symlink_status(mine))) << base;
        EXPECT_FALSE(fs::exists(myCopy)) << base;
        EXPECT_TRUE(fs::exists(strangersUnderMyName + "/pipe")) << base;
        EXPECT_TRUE(fs::exists(strangers + "/pipe")) << base;
        EXPECT_TRUE(fs::exists(strangersCopy)) << base;
        std::error_code ignored;
        for (const std::string& folder : {mine, strangersUnderMyName, strangers})
            fs::remove_all(folder, ignored);
    }
}
} // namespace
