#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <unistd.h>

// A set-up write that the disk refuses (a full TMPDIR: /dev/full answers every write so) fails the
// test there, naming the file and the system's reason; a test never goes on with a file it could
// not write.
TEST(SetUp, AWriteTheDiskRefusesFailsNamingTheFileAndWhy)
{
    test::TempFolder folder;
    ASSERT_EQ(::symlink("/dev/full", folder.File("full").c_str()), 0);
    std::string said = "(nothing thrown)";
    try
    {
        folder.Write("full", "a set-up's bytes");
    }
    catch (const std::runtime_error& error)
    {
        said = error.what();
    }
    EXPECT_EQ(said, "the set-up could not write '" + folder.File("full") + "': No space left on device");
    // A write that the disk takes is still made whole.
    folder.Write("made", "whole");
    EXPECT_EQ(folder.Read("made"), "whole");
}
