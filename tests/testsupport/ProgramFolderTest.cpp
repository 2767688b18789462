#include "support/ProgramFolder.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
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
    ES_REQUIRE_OTHER_USERS();
    const std::string seen = test::RunAsOtherUser(
        [&] { return std::string(::access(name.c_str(), X_OK) == 0 ? "starts" : "refused"); });
    EXPECT_EQ(seen, "starts");
}
