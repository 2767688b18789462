#include "support/EndedTestProgram.h"

#include <gtest/gtest.h>

// Run only by the test below, as the test program that is ended.
TEST(EndedTestProgram, DISABLED_MakesAFolderAndWaits)
{
    test::MakeAFolderAndWaitToBeEnded();
}

// A test program whose ending thread takes the signal (the file system's, which undoes a command
// first) leaves no folder of its tests' behind as it ends by that signal.
TEST(EndedTestProgram, ItsFoldersGoWithIt)
{
    test::ExpectTheFoldersOfAnEndedProgramGone("EndedTestProgram.DISABLED_MakesAFolderAndWaits");
}
