#pragma once
// For a test of a signal sent to a process as a whole while one thread holds it: a thread that only
// waits, to take it, and the look that tells it was taken.
#include <atomic>
#include <dirent.h>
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

namespace test
{
// Whether a thread of the process `pid` goes by the name `name` (as /proc/<pid>/task/*/comm has it).
inline bool HasThreadNamed(pid_t pid, const std::string& name)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* task = ::readdir(dir))
    {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream comm(tasks + "/" + task->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
        {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Whether the child has ended (not reaped here); whether its ending has begun (a thread of it
// undoing its command, as the thread's name says) or it has ended: a signal taken has been acted on, so that the
// child may be let go on.
inline bool Ended(pid_t child)
{
    siginfo_t info{};
    return ::waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

inline bool UndoingOrEnded(pid_t child)
{
    return Ended(child) || HasThreadNamed(child, "es-undoing");
}
} // namespace test
