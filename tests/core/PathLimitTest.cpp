// The full name a tool uses for a name from outside: ".." steps taken as the system takes them,
// and a relative name where the working folder is gone refused, naming why.
#include "core/PathLimit.h"
#include "support/Fork.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
}

// Each spelling leads where the system's open of it leads: past a ".." the system cannot take
// (after a step that is not there, a file or a link that leads nowhere) the rest stays as spelt.
TEST(PathLimit, DotDotStepsAreTakenAsTheSystemTakesThem)
{
    test::TempFolder tree;
    const std::string t = tree.Path();
    fs::create_directories(t + "/generic/units");
    tree.Write("generic/units/hide.sgm", "x");
    fs::create_directory_symlink(t + "/generic/units", t + "/lnk");
    fs::create_directory_symlink(t + "/nowhere", t + "/dead");
    const struct
    {
        std::string name;
        std::string full;
    } cases[] = {
        {t + "/generic/./units//hide.sgm", t + "/generic/units/hide.sgm"},
        {t + "/generic/units/../units/hide.sgm", t + "/generic/units/hide.sgm"},
        {t + "/lnk/../units/hide.sgm", t + "/generic/units/hide.sgm"},
        {t + "/dead/../generic/units/hide.sgm", t + "/dead/../generic/units/hide.sgm"},
        {t + "/generic/nothere/../units/hide.sgm", t + "/generic/nothere/../units/hide.sgm"},
        {t + "/generic/nothere/./x/../../units/hide.sgm", t + "/generic/nothere/x/../../units/hide.sgm"},
        {t + "/generic/units/hide.sgm/../hide.sgm", t + "/generic/units/hide.sgm/../hide.sgm"},
        {"generic/nothere/../units/hide.sgm", t + "/generic/nothere/../units/hide.sgm"},
    };
    const test::ScopedCurrentFolder here(t);
    for (const auto& c : cases)
    {
        EXPECT_EQ(FullNameForLength(c.name), c.full) << c.name;
        std::string why = "stale";
        EXPECT_EQ(UsableFullName(c.name, why), c.full) << c.name;
        EXPECT_EQ(why, "") << c.name;
        // The name opens exactly where the system's open of the name as given leads.
        std::error_code ec;
        EXPECT_EQ(fs::exists(c.full, ec), fs::exists(c.name, ec)) << c.name;
    }
}

// In a working folder that was removed a relative name is refused, naming why, however short;
// a full name is taken.
TEST(PathLimit, ARelativeNameWhereTheWorkingFolderIsGoneIsRefused)
{
    test::TempFolder tree;
    fs::create_directories(tree.File("gone"));
    const pid_t child = test::Fork();
    if (child == 0)
    {
        // In a child: the test process keeps its own working folder.
        if (::chdir(tree.File("gone").c_str()) != 0 || ::rmdir(tree.File("gone").c_str()) != 0)
            ::_exit(2);
        std::string why;
        const bool relativeRefused =
            UsableFullName("../out/ref.sgm", why).empty() &&
            why == "cannot find the working folder, which the name '../out/ref.sgm' is relative to: No "
                   "such file or directory" &&
            NameTooLong("x.sgm") ==
                "cannot find the working folder, which the name 'x.sgm' is relative to: No such file or "
                "directory";
        const bool fullTaken =
            UsableFullName(tree.File("out/./ref.sgm"), why) == tree.File("out/ref.sgm") && why.empty();
        ::_exit(relativeRefused && fullTaken ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
