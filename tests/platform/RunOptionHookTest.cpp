#include "core/RunOptionHook.h"
#include "support/TempFolder.h"
#include "core/ProcessInfo.h"
#include "platform/RunOptions.h"

#include <gtest/gtest.h>

TEST(RunOptionHook, ReadingRunOptionsAnswersCoreQueries)
{
    test::TempFolder folder;
    folder.Write("runoptions.cfg", "-fromfile\n");
    dbSetExecutableFolderOverride(folder.Path().c_str());
    dbSetCommandLineOverride("prog -InvLeaks");
    SetRunOptionQuery(nullptr);
    EXPECT_FALSE(CoreHasRunOption("invleaks"));

    ASSERT_TRUE(Plat::InitRunOptions());
    EXPECT_TRUE(CoreHasRunOption("invleaks"));
    EXPECT_TRUE(CoreHasRunOption("FROMFILE"));
    EXPECT_FALSE(CoreHasRunOption("nomodels"));

    dbSetCommandLineOverride(nullptr);
    dbSetExecutableFolderOverride(nullptr);
}
