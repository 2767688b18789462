#pragma once
// A test program ended by a signal while a test's folder stands (a Ctrl-C to a run, a time limit):
// the folder goes once the program has ended, with the folders in it (RemoveMadeFoldersAfterTheEnd
// in the test main). What its links lead to stays, and so does a folder another put at its name.
#include "support/Descriptor.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test
{
// The body of a disabled test, run as the ended program: makes a test's folder with a folder in it
// that holds a file, and links to a file and a folder outside it (in ES_TEST_OUTSIDE), says its name
// on the descriptor ES_TEST_TOLD and waits to be ended.
inline void MakeAFolderAndWaitToBeEnded()
{
    const char* told = std::getenv("ES_TEST_TOLD");
    const char* outside = std::getenv("ES_TEST_OUTSIDE");
    ASSERT_TRUE(told && outside) << "run only by the test of an ended test program";
    const TempFolder folder;
    ASSERT_EQ(::mkdir(folder.File("inner").c_str(), 0755), 0) << std::strerror(errno);
    ASSERT_EQ(::mkdir(folder.File("inner/deeper").c_str(), 0755), 0) << std::strerror(errno);
    folder.Write("inner/deeper/made", "the test's");
    ASSERT_EQ(::symlink((std::string(outside) + "/file").c_str(), folder.File("inner/to-file").c_str()), 0);
    ASSERT_EQ(::symlink((std::string(outside) + "/folder").c_str(), folder.File("to-folder").c_str()), 0);
    const std::string said = folder.Path() + "\n";
    ASSERT_EQ(::write(std::atoi(told), said.data(), said.size()), ssize_t(said.size()))
        << std::strerror(errno);
    for (;;)
        ::pause();
}

// Ends the test program's disabled test `name` (running MakeAFolderAndWaitToBeEnded) by each ending
// signal a terminal or a runner sends: the folder it made is gone once the program has ended, where
// its name still holds it.
inline void ExpectTheFoldersOfAnEndedProgramGone(const std::string& name)
{
    const TempFolder outside;
    outside.Write("file", "outside");
    ASSERT_EQ(::mkdir(outside.File("folder").c_str(), 0755), 0) << std::strerror(errno);
    outside.Write("folder/kept", "outside");
    const struct
    {
        int signal;
        bool replaced; // another folder put at its name before the end
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}};
    for (const auto& c : cases)
    {
        const std::string how =
            std::string(strsignal(c.signal)) + (c.replaced ? ", the folder replaced" : "");
        Pipe told;
        ASSERT_TRUE(told.Open(O_CLOEXEC)) << std::strerror(errno);
        const StartedTool started =
            StartTool("/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_filter=" + name},
                      {.environment = {{"ES_TEST_TOLD", std::to_string(told.write.Get())},
                                       {"ES_TEST_OUTSIDE", outside.Path()}}},
                      [&] { ::fcntl(told.write.Get(), F_SETFD, 0); });
        told.write.Close();
        // Its name, or nothing where the program ended first.
        std::string made;
        char byte;
        while (::read(told.read.Get(), &byte, 1) == 1 && byte != '\n')
            made += byte;
        if (!made.empty() && c.replaced)
        {
            ASSERT_EQ(::rename(made.c_str(), outside.File("aside").c_str()), 0) << std::strerror(errno);
            ASSERT_EQ(::mkdir(made.c_str(), 0700), 0) << std::strerror(errno);
        }
        if (started.pid > 0)
            ::kill(started.pid, c.signal);
        int raw = 0;
        const ToolRun run = FinishTool(started, &raw);
        ASSERT_FALSE(made.empty()) << how << ": the program made no folder: " << run.output;
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == c.signal) << how << ": " << raw << "\n"
                                                                   << run.output;
        struct stat st
        {
        };
        if (c.replaced)
        {
            EXPECT_EQ(::rmdir(made.c_str()), 0)
                << how << ": another's folder at its name: " << std::strerror(errno);
            RemoveTree(outside.File("aside"));
        }
        else
            EXPECT_NE(::lstat(made.c_str(), &st), 0) << how << ": '" << made << "' stays";
        EXPECT_EQ(outside.Read("file"), "outside") << how;
        EXPECT_EQ(outside.Read("folder/kept"), "outside") << how;
    }
}
} // namespace test
