#pragma once
// A child process a test forked, killed and reaped when the scope ends unless the test reaped it
// itself: a test that stops early must not leave a child running past it (a paused one would
// outlive the whole run), holding what it has open.
#include "support/Descriptor.h"
#include "support/Fork.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <string>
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
    const pid_t child = test::Fork();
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

    // Sends `byte` to the child over `fd`, a pipe whose other end it keeps until it ends: empty once
    // sent, else why not, naming how the child ended where it could no longer read (the test main
    // turns the signal such a write raises into the error EPIPE).
    std::string Tell(int fd, char byte) const
    {
        ssize_t sent;
        while ((sent = ::write(fd, &byte, 1)) < 0 && errno == EINTR)
        {
        }
        if (sent == 1)
            return std::string();
        const int error = errno;
        return "'" + std::string(1, byte) + "' could not be told to the child " + std::to_string(m_pid) +
               ": " + (error == EPIPE ? End() : std::strerror(error));
    }

    // How the child ended, waiting for its end without reaping it.
    std::string End() const
    {
        siginfo_t ended{};
        if (m_pid <= 0)
            return "it was reaped";
        while (::waitid(P_PID, id_t(m_pid), &ended, WEXITED | WNOWAIT) != 0)
            if (errno != EINTR)
                return std::string("its end cannot be waited for: ") + std::strerror(errno);
        return ended.si_code == CLD_EXITED ? "it exited with status " + std::to_string(ended.si_status)
                                           : "it was ended by signal " + std::to_string(ended.si_status) +
                                                 " (" + strsignal(ended.si_status) + ")";
    }

private:
    pid_t m_pid;
};
} // namespace test
