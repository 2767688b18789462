#include "support/Descriptor.h"
#include "support/EndedTestProgram.h"
#include "support/Fork.h"
#include "support/PrivateMount.h"
#include "support/ScopedChild.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// A set-up write that the disk refuses (a full TMPDIR: /dev/full answers every write so) fails the
// test there, naming the file and the system's reason, whichever checked write makes it; a test
// never goes on with a file it could not write. A forked child's says so on its stderr and ends.
TEST(SetUp, AWriteTheDiskRefusesFailsNamingTheFileAndWhy)
{
    test::TempFolder folder;
    ASSERT_EQ(::symlink("/dev/full", folder.File("full").c_str()), 0);
    const std::string full = folder.File("full");
    const std::string refused = "the set-up could not write '" + full + "': No space left on device";
    const struct
    {
        const char* what;
        std::function<void()> write;
    } writes[] = {
        {"a file of the test's folder", [&] { folder.Write("full", "a set-up's bytes"); }},
        {"a file at any name", [&] { test::WriteFile(full, "a set-up's bytes"); }},
        {"a file given to a user", [&] { test::WriteFileOf(::geteuid(), full, "a set-up's bytes"); }},
        {"a file written while held open", [&] { test::OpenWriter(full).Write("a set-up's bytes"); }},
    };
    for (const auto& w : writes)
    {
        std::string said = "(nothing thrown)";
        try
        {
            w.write();
        }
        catch (const std::runtime_error& error)
        {
            said = error.what();
        }
        EXPECT_EQ(said, refused) << w.what;
    }
    test::Pipe told;
    ASSERT_TRUE(told.Open()) << std::strerror(errno);
    const pid_t child = test::Fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::dup2(told.write.Get(), STDERR_FILENO);
        test::WriteFileInChild(full, "a set-up's bytes", 7);
        ::_exit(0);
    }
    told.write.Close();
    test::ScopedChild owned(child);
    std::string said;
    char byte;
    while (::read(told.read.Get(), &byte, 1) == 1)
        said += byte;
    int status = 0;
    ASSERT_TRUE(owned.Wait(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    EXPECT_EQ(said, refused + "\n");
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

// The pid a process wrote on `told`, as it comes; 0 where every process that could write it ended
// first (the read meets the pipe's end at once).
pid_t PidOn(const test::Descriptor& told)
{
    std::string said;
    char byte;
    while (::read(told.Get(), &byte, 1) == 1 && byte != '\n')
        said += byte;
    return pid_t(std::atol(said.c_str()));
}
} // namespace

// A child a test forked dies with the test program that forked it, however that program ends, and
// so a child forked by that child: nothing of an ended test program runs on.
TEST(EndedTestProgram, ItsForkedChildrenEndWithIt)
{
    test::Pipe told;
    ASSERT_TRUE(told.Open()) << std::strerror(errno);
    const pid_t ended = test::Fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
    {
        told.read.Close();
        const pid_t grandchild = test::Fork();
        if (grandchild == 0)
            for (;;)
                ::pause();
        const std::string said = std::to_string(grandchild) + "\n";
        if (grandchild < 0 || ::write(told.write.Get(), said.data(), said.size()) != ssize_t(said.size()))
            ::_exit(2);
        for (;;)
            ::pause();
    }
    told.write.Close();
    test::ScopedChild child(ended);
    const pid_t grandchild = PidOn(told.read);
    ASSERT_GT(grandchild, 0) << "the child told no grandchild: " << child.End();
    const test::Descriptor gone(int(::syscall(SYS_pidfd_open, grandchild, 0)));
    ASSERT_TRUE(gone) << std::strerror(errno);
    ASSERT_EQ(::kill(ended, SIGKILL), 0);
    ASSERT_TRUE(child.Wait());
    const bool endedToo = Ends(gone.Get());
    EXPECT_TRUE(endedToo) << "the grandchild " << grandchild << " runs on";
    if (!endedToo)
        ::kill(grandchild, SIGKILL);
}

// Run only by the test below, as the program whose renaming child is held: the child says its pid
// on the descriptor ES_TEST_RENAMER_TOLD, then renames ES_TEST_RENAMER's ".a" file.
TEST(EndedTestProgram, DISABLED_RenamesInAChild)
{
    const char* renamed = std::getenv("ES_TEST_RENAMER");
    const char* told = std::getenv("ES_TEST_RENAMER_TOLD");
    ASSERT_TRUE(renamed && told);
    const pid_t renamer = ::fork(); // as a program forks, not as a test
    if (renamer == 0)
    {
        const std::string said = std::to_string(::getpid()) + "\n";
        ::_exit(::write(std::atoi(told), said.data(), said.size()) == ssize_t(said.size()) &&
                        ::rename((std::string(renamed) + ".a").c_str(),
                                 (std::string(renamed) + ".b").c_str()) == 0
                    ? 0
                    : 1);
    }
    ASSERT_GT(renamer, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(renamer, &status, 0), renamer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the renamer ended with " << status;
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
    folder.Write("renamer.a", "");
    // The renamer's pid comes on a pipe whose end the programs on the way hand down.
    test::Pipe told;
    ASSERT_TRUE(told.Open(O_CLOEXEC)) << std::strerror(errno);
    const test::StartedTool ended = test::StartTool(
        "/proc/self/exe",
        {"--gtest_also_run_disabled_tests", "--gtest_filter=EndedTestProgram.DISABLED_HoldsARenamer"},
        {.environment = {{"ES_TEST_RENAMER", folder.File("renamer")},
                         {"ES_TEST_RENAMER_TOLD", std::to_string(told.write.Get())}}},
        [&] { ::fcntl(told.write.Get(), F_SETFD, 0); });
    told.write.Close();
    ASSERT_GT(ended.pid, 0);
    const pid_t renamer = PidOn(told.read);
    if (renamer <= 0)
    {
        ::kill(ended.pid, SIGKILL);
        FAIL() << "no renamer said its pid: " << test::FinishTool(ended).output;
    }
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

// Run only by the test below, as the test program that is ended.
TEST(EndedTestProgram, DISABLED_MakesAFolderAndWaits)
{
    test::MakeAFolderAndWaitToBeEnded();
}

// A test program ended by a signal (here by the signal's default: it takes none itself) leaves no
// folder of its tests' behind.
TEST(EndedTestProgram, ItsFoldersGoWithIt)
{
    test::ExpectTheFoldersOfAnEndedProgramGone("EndedTestProgram.DISABLED_MakesAFolderAndWaits");
}

// The tests above whose children tell what they made pass where the temporary folder is full: a
// child tells the test on a pipe, never through a file of the disk. Where a child could not tell,
// the test learns it at once, as the pipe's end.
TEST(EndedTestProgram, ItsTestsOfChildrenPassOnAFullTemporaryFolder)
{
    ES_REQUIRE_PRIVATE_MOUNTS();
    const test::ToolRun run = test::FinishTool(
        test::StartTool("/proc/self/exe",
                        {"--gtest_filter=EndedTestProgram.ItsForkedChildrenEndWithIt:EndedTestProgram."
                         "AProgramHeldAtItsCallIsReleasedWithIt"},
                        {.environment = {{"TMPDIR", "/tmp"}}},
                        []
                        {
                            // A temporary folder of 1 MiB, filled.
                            if (!test::WhyNoFreshTmpfs("/tmp", 0, {}, "size=1m,mode=1777").empty())
                                ::_exit(120);
                            const int filler = ::open("/tmp/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                            static const char block[65536] = {};
                            while (filler >= 0 && ::write(filler, block, sizeof block) > 0)
                            {
                            }
                            if (filler < 0 || errno != ENOSPC)
                                ::_exit(121);
                            ::close(filler);
                        }));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[       OK ] EndedTestProgram.ItsForkedChildrenEndWithIt"), std::string::npos)
        << run.output;
}
