#include "core/UserStateFolder.h"

#include "support/TempFolder.h"
#include "support/UserDatabase.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Root with a user's HOME or XDG_STATE_HOME (as `sudo -E`, `su -m` and `su` leave them), judged by
// the nearest folder of it that stands, takes its own home from the user database for the state folder
// that its crash records and reports go to; a folder of its own named so stays its own. The state
// folder is never made inside a folder of another user's: asked to, nothing is made and the first
// folder that would have been is named.
TEST(UserStateFolder, AnotherUsersHomeOrStateFolderGivesWayToTheRunningUsersOwn)
{
    ES_REQUIRE_OTHER_USERS();
    ES_REQUIRE_USER_DATABASE();
    test::TempFolder folder(test::FolderOthersReach());
    const std::string home = folder.File("home"), roots = folder.File("root");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/.local").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(roots.c_str(), 0700), 0);
    for (const std::string& made : {home, home + "/.local"})
        ASSERT_EQ(chown(made.c_str(), test::kOtherUser, test::kOtherUser), 0);
    const std::string rootsState = roots + "/.local/state/ember-siege";
    const struct
    {
        const char* what;
        std::optional<std::string> home, stateHome;
        std::string state; // the state folder root takes
    } cases[] = {
        {"the user's HOME", home, std::nullopt, rootsState},
        {"the user's HOME with a separator at its end", home + "/", std::nullopt, rootsState},
        {"a folder not made yet in the user's home", home + "/new", std::nullopt, rootsState},
        {"the user's XDG_STATE_HOME", roots, home + "/.local/state", rootsState},
        {"the user's XDG_STATE_HOME, another HOME", home, home + "/.local", rootsState},
        {"no HOME", std::nullopt, std::nullopt, rootsState},
        {"root's own HOME elsewhere", folder.File("own"), std::nullopt,
         folder.File("own/.local/state/ember-siege")},
        {"root's own XDG_STATE_HOME", home, folder.File("st"), folder.File("st/ember-siege")},
    };
    const test::UserDatabase database({{test::kOtherUser, test::kOtherUser, {}, home}}, roots);
    ASSERT_EQ(database.Failure(), "");
    const std::vector<std::string> before = test::NamesIn(home + "/.local");
    for (const auto& c : cases)
        EXPECT_EQ(
            test::RunInChild([&] { return database.Enter(); },
                             [&]
                             {
                                 for (const auto& [name, value] :
                                      {std::pair{"HOME", c.home}, std::pair{"XDG_STATE_HOME", c.stateHome}})
                                     if (value)
                                         setenv(name, value->c_str(), 1);
                                     else
                                         unsetenv(name);
                                 char state[PATH_MAX];
                                 UserStateFolder(state, sizeof state);
                                 return std::string(state);
                             }),
            c.state)
            << c.what;
    // Asked to make one in the user's home, root makes nothing there.
    char unmade[PATH_MAX];
    EXPECT_EQ(MakeUserStateFolder((home + "/.local/state/ember-siege").c_str(), unmade, sizeof unmade),
              EACCES);
    EXPECT_EQ(std::string(unmade), home + "/.local/state");
    EXPECT_EQ(MakeUserStateFolder((home + "/new/ember-siege").c_str(), unmade, sizeof unmade), EACCES);
    EXPECT_EQ(std::string(unmade), home + "/new");
    EXPECT_EQ(test::NamesIn(home + "/.local"), before);
    EXPECT_EQ(test::NamesIn(home), std::vector<std::string>{".local"});
    // In a folder of its own, it makes the whole way, its own alone.
    EXPECT_EQ(MakeUserStateFolder(rootsState.c_str()), 0);
    struct stat st
    {
    };
    ASSERT_EQ(lstat(rootsState.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}
