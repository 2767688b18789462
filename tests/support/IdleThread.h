#pragma once
// For a test of a signal sent to a process as a whole while one thread holds it: a thread that only
// waits, to take it, and the look that tells it was taken.
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test
{
// Starts a thread that only waits, running before this returns: a thread on its way in holds the
// runtime's locks, which would stop a copy of the process made meanwhile.
inline void StartAnIdleThread()
{
    std::atomic<bool> running{false};
    std::thread(
        [&running]
        {
            running = true;
            for (;;)
                ::pause();
        })
        .detach();
    while (!running)
        std::this_thread::yield();
}

// Whether no signal sent to the process as a whole waits any longer (a thread has taken it), or the
// process has ended (not reaped here).
inline bool SignalTakenOrEnded(pid_t child)
{
    siginfo_t info{};
    if (::waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
        return true;
    std::ifstream in("/proc/" + std::to_string(child) + "/status");
    std::stringstream text;
    text << in.rdbuf();
    const std::string status = text.str();
    const size_t at = status.find("ShdPnd:\t");
    return at != std::string::npos && status.compare(at + 8, 17, "0000000000000000\n") == 0;
}
} // namespace test
