/*
 * Checks how the module, base and working folders are chosen and reported, and how names are made
 * fit for files. The folder tests point the executable folder or the command line at temporary
 * folders, read the run options again and only then call InitDirectories, because a -wkdir counts
 * only once the options hold it. Overrides, run options and current folder belong to the whole
 * process, so the fixture resets them after each test.
 */
#include "platform/Directories.h"
#include "support/TempFolder.h"
#include "core/ProcessInfo.h"
#include "platform/RunOptions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// One argument of a command line as the run options read it, the C runtime's way: quoted, a quote
// within escaped by a backslash, and the backslashes before a quote doubled.
std::string CommandLineWord(const std::string& word)
{
    std::string quoted = "\"";
    // Length of the run of backslashes directly before the current character.
    size_t backslashes = 0;
    for (const char c : word)
    {
        // The run of n backslashes is already copied once; n + 1 more double it and escape the
        // quote. One backslash before a quote thus becomes three and the quote.
        if (c == '"')
            quoted.append(backslashes + 1, '\\');
        backslashes = c == '\\' ? backslashes + 1 : 0;
        quoted += c;
    }
    // A run at the end stands before the closing quote, so it is doubled too; otherwise its last
    // backslash would escape that quote.
    return quoted.append(backslashes, '\\') + "\"";
}

class DirectoriesTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // The overrides go first, so that InitRunOptions does not read the test's -wkdir again.
        dbSetCommandLineOverride(nullptr);
        dbSetExecutableFolderOverride(nullptr);
        Plat::InitRunOptions();
        Plat::ClearDirectories();
    }

    test::TempFolder exeFolder;
    test::TempFolder workFolder;
    // Declared last and so destroyed first, while both temporary folders still exist.
    test::ScopedCurrentFolder restore{std::filesystem::current_path().string()};
};
} // namespace

TEST_F(DirectoriesTest, WorkingFolderComesFromTheRunOptionWhenAllowed)
{
    dbSetExecutableFolderOverride(exeFolder.Path().c_str());
    // Whatever the folder's name holds, given as the command line quotes it.
    for (const char* name : {"plain", "a blank", "quotes \" and '", "back\\slash", "ends in back\\"})
    {
        const std::string folder = workFolder.File(name);
        std::filesystem::create_directory(folder);
        dbSetCommandLineOverride(("prog -wkdir " + CommandLineWord(folder)).c_str());
        Plat::InitRunOptions();

        ASSERT_TRUE(Plat::InitDirectories(true)) << folder;
        EXPECT_EQ(std::string(Plat::GetModuleDirectory()), exeFolder.Path() + "/");
        EXPECT_STREQ(Plat::GetBaseDirectory(), Plat::GetModuleDirectory());
        EXPECT_EQ(std::string(Plat::GetWorkingDirectory()), folder + "/");
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(folder));
        Plat::ClearDirectories();
    }
}

TEST_F(DirectoriesTest, WorkingFolderIsTheCurrentOneOtherwise)
{
    dbSetCommandLineOverride(("prog -wkdir " + CommandLineWord(workFolder.Path())).c_str());
    Plat::InitRunOptions();
    // The option names workFolder while the current folder is exeFolder, so the result shows which
    // of the two was used.
    test::ScopedCurrentFolder inExe(exeFolder.Path());
    ASSERT_TRUE(Plat::InitDirectories(false));
    EXPECT_EQ(std::string(Plat::GetWorkingDirectory()), exeFolder.Path() + "/");

    Plat::ClearDirectories();
    EXPECT_STREQ(Plat::GetModuleDirectory(), "");
    EXPECT_STREQ(Plat::GetWorkingDirectory(), "");
}

TEST_F(DirectoriesTest, SetWorkingDirectoryRefusesLongOrMissingFolders)
{
    EXPECT_FALSE(Plat::SetWorkingDirectory(std::string(MAXPATH, 'a').c_str()));
    EXPECT_FALSE(Plat::SetWorkingDirectory((workFolder.Path() + "/missing").c_str()));
    EXPECT_TRUE(Plat::SetWorkingDirectory(workFolder.Path().c_str()));
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(workFolder.Path()));
}

TEST(MakeSafeFileName, ReplacesEveryReservedCharacter)
{
    struct Case
    {
        const char* name;
        const char* safe;
    };
    const Case cases[] = {
        {"a:b*c", "a-b-c"},
        {"\\/:?*<>|", "--------"},
        {"plain name.txt", "plain name.txt"},
    };
    std::string out;
    for (const Case& c : cases)
    {
        Plat::MakeSafeFileName(out, c.name);
        EXPECT_EQ(out, c.safe);
    }
    // A long name is cut to MAXPATH characters rather than refused.
    Plat::MakeSafeFileName(out, std::string(400, 'x').c_str());
    EXPECT_EQ(out.size(), size_t(MAXPATH));
}

TEST(MakeSafeFileName, EmptyNameIsAProgrammingError)
{
    test::AssertCapture capture;
    std::string out = "stale";
    // The assertion does not end the call: the old text is still cleared.
    Plat::MakeSafeFileName(out, "");
    EXPECT_TRUE(capture.Saw("s != 0 && strlen( s ) > 0"));
    EXPECT_EQ(out, "");
    capture.Clear();
    Plat::MakeSafeFileName(out, nullptr);
    EXPECT_EQ(capture.Count(), 1u);
}
