/*
 * Checks that the core's run option queries find nothing while no query functions are set, and
 * answer from command line and file once options have been read.
 */
#include "core/RunOptionHook.h"
#include "support/ScopedRunOptions.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

TEST(RunOptionHook, ReadingRunOptionsAnswersCoreQueries)
{
    test::TempFolder folder;
    folder.Write("runoptions.cfg", "-fromfile\n");
    SetRunOptionQuery(nullptr);
    SetRunOptionValueQuery(nullptr);
    EXPECT_FALSE(CoreHasRunOption("invleaks"));
    // Filled beforehand to show that a failed lookup empties the buffer.
    char value[16] = "x";
    EXPECT_FALSE(CoreGetRunOptionString("profileaddress", value, sizeof value));
    EXPECT_STREQ(value, "");

    const test::ScopedRunOptions options("prog -InvLeaks -ProfileAddress 127.0.0.2", folder.Path().c_str());
    EXPECT_TRUE(CoreHasRunOption("invleaks"));
    EXPECT_TRUE(CoreHasRunOption("FROMFILE"));
    EXPECT_FALSE(CoreHasRunOption("nomodels"));
    EXPECT_TRUE(CoreGetRunOptionString("profileaddress", value, sizeof value));
    EXPECT_STREQ(value, "127.0.0.2");
    EXPECT_FALSE(CoreGetRunOptionString("invleaks", value, sizeof value));
    // Four bytes hold three characters and the terminator; a cut value still counts as found.
    EXPECT_TRUE(CoreGetRunOptionString("profileaddress", value, 4));
    EXPECT_STREQ(value, "127");
}
