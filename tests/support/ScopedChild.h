#pragma once
// A child process a test forked, killed and reaped when the scope ends unless the test reaped it
// itself: a test that stops early must not leave a child running past it (a paused one would
// outlive the whole run), holding what it has open.
#include "support/Descriptor.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test
{
// In a forked child: each signal given ends it as it ends a tool in the foreground, whatever the
// test runner ignores, and no core is left where it dumps one.
inline void EndedAsATool(std::initializer_list<int> signals)
{
    for (int signal : signals)
        std::signal(signal, SIG_DFL);
    const rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
}

// Forks a child that ends by each of `signals` as a tool does and talks with the test over `ready`
// (from it) and `go` (to it), each side keeping its own ends alone: the child's id in the test, 0 in
// the child, -1 where a pipe or the fork failed.
inline pid_t ForkTalking(Pipe& ready, Pipe& go, std::initializer_list<int> signals)
{
    if (!ready.Open() || !go.Open())
        return -1;
    const pid_t child = ::fork();
    if (child == 0)
    {
        EndedAsATool(signals);
        ready.read.Close();
        go.write.Close();
    }
    else if (child > 0)
    {
        ready.write.Close();
        go.read.Close();
    }
    return child;
}

class ScopedChild
{
public:
    // Nothing is done for a pid of 0 or less (the child's own side of the fork, or a failed fork).
    explicit ScopedChild(pid_t pid) : m_pid(pid) {}
    ~ScopedChild()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    }
    ScopedChild(const ScopedChild&) = delete;
    ScopedChild& operator=(const ScopedChild&) = delete;

    // Waits for the child to end: true, with its status, once it was reaped here.
    bool Wait(int& status)
    {
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid)
            return false;
        m_pid = 0;
        return true;
    }
    bool Wait()
    {
        int status = 0;
        return Wait(status);
    }

private:
    pid_t m_pid;
};
} // namespace test
