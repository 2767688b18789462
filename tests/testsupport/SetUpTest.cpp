#include "support/Descriptor.h"
#include "support/Fork.h"
#include "support/ScopedChild.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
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

namespace
{
// Whether the process whose descriptor is `ended` ended, waiting for it.
bool Ends(int ended)
{
    return test::WaitFor(
        [&]
        {
            pollfd ready = {ended, POLLIN, 0};
            return ::poll(&ready, 1, 0) == 1;
        });
}

// The pid a process wrote into `file`, waiting for it; 0 where none came.
pid_t PidIn(const std::string& file)
{
    pid_t pid = 0;
    test::WaitFor([&] { return (pid = pid_t(std::atol(test::ReadProcessFile(file).c_str()))) > 0; });
    return pid;
}
} // namespace

// A child a test forked dies with the test program that forked it, however that program ends, and
// so a child forked by that child: nothing of an ended test program runs on.
TEST(EndedTestProgram, ItsForkedChildrenEndWithIt)
{
    test::TempFolder folder;
    const std::string told = folder.File("grandchild");
    const pid_t ended = test::Fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
    {
        const pid_t grandchild = test::Fork();
        if (grandchild == 0)
            for (;;)
                ::pause();
        if (grandchild < 0 || !(std::ofstream(told) << grandchild << std::flush))
            ::_exit(2);
        for (;;)
            ::pause();
    }
    test::ScopedChild child(ended);
    const pid_t grandchild = PidIn(told);
    ASSERT_GT(grandchild, 0);
    const test::Descriptor gone(int(::syscall(SYS_pidfd_open, grandchild, 0)));
    ASSERT_TRUE(gone) << std::strerror(errno);
    ASSERT_EQ(::kill(ended, SIGKILL), 0);
    ASSERT_TRUE(child.Wait());
    const bool endedToo = Ends(gone.Get());
    EXPECT_TRUE(endedToo) << "the grandchild " << grandchild << " runs on";
    if (!endedToo)
        ::kill(grandchild, SIGKILL);
}

// Run only by the test below, as the program whose renaming child is held.
TEST(EndedTestProgram, DISABLED_RenamesInAChild)
{
    const char* told = std::getenv("ES_TEST_RENAMER");
    ASSERT_NE(told, nullptr);
    const pid_t renamer = ::fork(); // as a program forks, not as a test
    if (renamer == 0)
    {
        ::_exit(std::ofstream(told) << ::getpid() << std::flush &&
                        ::rename((std::string(told) + ".a").c_str(), (std::string(told) + ".b").c_str()) == 0
                    ? 0
                    : 1);
    }
    ASSERT_GT(renamer, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(renamer, &status, 0), renamer);
}

// Run only by the test below, as the test program that is ended while a program it started is held
// at its rename.
TEST(EndedTestProgram, DISABLED_HoldsARenamer)
{
    const test::ToolRun run = test::FinishTool(test::StartTool(
        "/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_filter=EndedTestProgram.DISABLED_RenamesInAChild"},
        {}, [] { test::StopAtRename(test::AtRename::Hold); }));
    ADD_FAILURE() << "the held program ended while the test ran: " << run.output;
}

// A program held in its own call's notification (a child of a program a test started, which inherited
// the hold) is released once the test program that holds it is ended: the held program keeps no
// listener of its own, and runs on to its end.
TEST(EndedTestProgram, AProgramHeldAtItsCallIsReleasedWithIt)
{
    if (!test::StopAtRenameWorks())
        GTEST_SKIP() << "the system does not let a test hold a program's calls here";
    test::TempFolder folder;
    const std::string told = folder.File("renamer");
    folder.Write("renamer.a", "");
    const test::StartedTool ended = test::StartTool(
        "/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_filter=EndedTestProgram.DISABLED_HoldsARenamer"},
        {.environment = {{"ES_TEST_RENAMER", told}}});
    ASSERT_GT(ended.pid, 0);
    const pid_t renamer = PidIn(told);
    ASSERT_GT(renamer, 0);
    const test::Descriptor gone(int(::syscall(SYS_pidfd_open, renamer, 0)));
    ASSERT_TRUE(gone) << std::strerror(errno);
    const bool held = test::WaitFor([&] { return test::CallAsleepIn(renamer) == SYS_renameat2 || test::CallAsleepIn(renamer) == SYS_rename || test::CallAsleepIn(renamer) == SYS_renameat; });
    ::kill(ended.pid, SIGKILL);
    const test::ToolRun run = test::FinishTool(ended);
    ASSERT_TRUE(held) << "the renamer " << renamer << " was not held: " << run.output;
    const bool released = Ends(gone.Get());
    EXPECT_TRUE(released) << "the held renamer " << renamer << " runs on";
    if (!released)
        ::kill(renamer, SIGKILL);
}
