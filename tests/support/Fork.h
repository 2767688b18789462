#pragma once
// The one fork of the tests: a child that dies with the test program. A test program ended midway
// (SIGTERM, Ctrl-C, SIGKILL) must leave no child of its running, stopped or held.
#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace test
{
// As fork(): the child's id in the parent, 0 in the child, -1 where it failed. The child asks for
// SIGKILL when the thread that forked it ends (the signal survives exec), and ends at once where
// that thread ended before the ask took hold. A thread that forks a child waits for it, or hands it
// to a ScopedChild of a longer-lived thread's, before the thread ends.
inline pid_t Fork()
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    // A parent outside the child's pid namespace shows as 0: it is there still.
    if (child == 0 && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || (::getppid() != parent && ::getppid() != 0)))
        ::_exit(126);
    return child;
}
} // namespace test
