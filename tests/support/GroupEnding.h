#pragma once
// A program ended as a terminal ends the job in its foreground: an ending signal sent to its whole
// process group, which reaches the processes it started too. The calls of the group's processes are
// answered on a thread of the test's, and those the test picks are held meanwhile (the ending thread
// of one process as it begins its ending, a start of a process), so that what the other threads
// meet before the ending ends them shows, whatever the machine's load.
#include "core/NameShown.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/WaitFor.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace test
{
// The calls a call filter's listener hands over (NotifyAtCalls), answered on a thread of their own:
// each goes on at once, save those `hold` picks, which wait until the test lets their thread go on
// (or this object ends). The listener is this object's.
class HeldCalls
{
public:
    HeldCalls(int listener, std::function<bool(const seccomp_notif& call)> hold)
        : m_listener(listener), m_stop(::eventfd(0, EFD_CLOEXEC)), m_hold(std::move(hold))
    {
        m_answering = std::thread([this] { Answer(); });
    }
    ~HeldCalls()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t told = ::write(m_stop, &one, sizeof one);
        m_answering.join();
        for (const seccomp_notif& call : m_held)
            GoOn(call.id);
        ::close(m_stop);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    HeldCalls(const HeldCalls&) = delete;
    HeldCalls& operator=(const HeldCalls&) = delete;

    // The thread of a held call that `which` picks; 0 while none is held.
    pid_t Held(const std::function<bool(const seccomp_notif& call)>& which) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const seccomp_notif& call : m_held)
            if (which(call))
                return pid_t(call.pid);
        return 0;
    }

    // Lets the held calls of `thread` go on.
    void LetGo(pid_t thread)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::erase_if(m_held,
                      [&](const seccomp_notif& call)
                      {
                          if (pid_t(call.pid) != thread)
                              return false;
                          GoOn(call.id);
                          return true;
                      });
    }

private:
    void GoOn(__u64 id) const
    {
        seccomp_notif_resp answer = {};
        answer.id = id;
        answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(m_listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }

    // Until the object ends, or every process the filter watched has gone.
    void Answer()
    {
        while (m_listener >= 0 && m_stop >= 0)
        {
            pollfd ready[2] = {{m_listener, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (ready[1].revents || !(ready[0].revents & POLLIN))
                return;
            seccomp_notif call = {};
            if (::ioctl(m_listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0)
                continue;
            if (!m_hold(call))
            {
                GoOn(call.id);
                continue;
            }
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_held.push_back(call);
        }
    }

    const int m_listener;
    const int m_stop;
    const std::function<bool(const seccomp_notif& call)> m_hold;
    mutable std::mutex m_mutex;
    std::vector<seccomp_notif> m_held;
    std::thread m_answering;
};

// The thread name a prctl(PR_SET_NAME) call gives, read from the calling thread's memory.
inline std::string ThreadNameGiven(const seccomp_notif& call)
{
    char name[16] = {};
    const int memory = ::open(("/proc/" + std::to_string(call.pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0)
        return {};
    const ssize_t got = ::pread(memory, name, sizeof name - 1, off_t(call.data.args[1]));
    ::close(memory);
    return got > 0 ? std::string(name) : std::string();
}

// Whether the call is the ending thread of `process` beginning its ending: an ending signal taken,
// the thread names itself "es-undoing" as it begins to undo the command (ps -L shows it so).
inline bool BeginsItsEnding(const seccomp_notif& call, pid_t process)
{
    return call.data.nr == __NR_prctl && call.data.args[0] == PR_SET_NAME &&
           ProcessOfThread(pid_t(call.pid)) == process && ThreadNameGiven(call) == "es-undoing";
}

// Whether the process, of this one's or not, has ended: gone, or not yet reaped.
inline bool HasGone(pid_t process)
{
    const std::string stat = ReadProcessFile("/proc/" + std::to_string(process) + "/stat");
    // "pid (name) state ...": the name may hold anything but ends at the last ')'.
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
           stat[close + 2] == 'X';
}

// Whether the process has ended (HasGone) or its first thread waits for good, as a thread that gives
// way to an ending waits: in pause, or a wait on a futex.
inline bool EndedOrWaitingForGood(pid_t process)
{
    if (HasGone(process))
        return true;
    const long call = CallAsleepIn(process);
    return call == kPauseCall || call == SYS_futex;
}

// An OBJ scene whose material library is a pipe that nobody ever opens for writing: its reader comes
// to the library's open and waits there, in the open itself (a pipe's open for reading waits for a
// writer), for as long as it runs (ReaderWaitsInTheOpen tells when it does). Were the other end
// opened, the reader would go on, read the pipe as an empty file and finish the scene.
inline std::string SceneBlockedOnItsMaterials(const TempFolder& folder)
{
    folder.Write("tri.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n");
    EXPECT_EQ(::mkfifo(folder.File("m.mtl").c_str(), 0600), 0)
        << folder.File("m.mtl") << ": " << std::strerror(errno);
    return folder.File("tri.obj");
}

// Whether a thread of the process `reader` waits in the open of the scene's material pipe: its
// /proc syscall file shows an open whose name leads to the pipe (by device and inode, the name taken
// from the thread's memory, relative to its working folder), or, where that file cannot be read, its
// wchan says it waits for the pipe's other end (only a pipe's open waits there).
inline bool ReaderWaitsInTheOpen(pid_t reader, const TempFolder& folder)
{
    struct stat pipe
    {
    };
    if (reader <= 0 || ::stat(folder.File("m.mtl").c_str(), &pipe) != 0)
        return false;
    const std::string tasks = "/proc/" + std::to_string(reader) + "/task/";
    std::error_code error;
    for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error))
    {
        const std::string task = tasks + it->path().filename().string();
        const std::string call = ReadProcessFile(task + "/syscall");
        if (call.empty())
        {
            if (ReadProcessFile(task + "/wchan") == "wait_for_partner")
                return true;
            continue;
        }
        // "number arg1 arg2 ...": the name is the first argument of open, the second of openat.
        long number = -1;
        unsigned long long args[2] = {0, 0};
        if (std::sscanf(call.c_str(), "%ld %llx %llx", &number, &args[0], &args[1]) != 3)
            continue;
#ifdef __NR_open
        const bool open = number == __NR_open;
#else
        const bool open = false;
#endif
        if (!open && number != __NR_openat)
            continue;
        const std::string name =
            TextInProcess(pid_t(std::atol(it->path().filename().c_str())), open ? args[0] : args[1]);
        struct stat named
        {
        };
        const std::string path = name.starts_with("/") ? name : task + "/cwd/" + name;
        if (!name.empty() && ::stat(path.c_str(), &named) == 0 && named.st_dev == pipe.st_dev &&
            named.st_ino == pipe.st_ino)
            return true;
    }
    return false;
}

// Who a test's Ctrl-C reaches while a tool's scene reader (its child) runs.
enum class InterruptOf
{
    Group,       // the tool's whole process group, as a terminal sends it
    ReaderAlone, // the reader alone (kill -INT of its process)
};

// Runs `program` with `args` (which read the scene SceneBlockedOnItsMaterials made in `folder`) in
// a process group of its own, and once its scene reader waits in the open of the pipe (which nothing
// ever opens for writing) sends SIGINT as `to` says. Sent to the group, the tool's ending thread is held as
// it begins its ending until the tool's first thread (which reads the scene) has ended or waits for good:
// what that thread says of the reader's end meanwhile shows. Its wait status and all it printed; false where
// the system does not let a test hold a program's calls.
inline bool RunWithTheSceneReadInterrupted(const std::string& program, const std::vector<std::string>& args,
                                           const TempFolder& folder, InterruptOf to, int& raw,
                                           std::string& output)
{
    HandedListener handed;
    const StartedTool started = StartTool(program, args, ToolStart{},
                                          [&handed]
                                          {
                                              ::setpgid(0, 0);
                                              if (!handed.Give(NotifyAtCall(__NR_prctl)))
                                                  ::_exit(125);
                                          });
    if (started.pid <= 0)
        return false;
    const int listener = handed.Take();
    const pid_t tool = started.pid;
    // The reader is the process the tool forks: its first call is one of the filter's.
    std::atomic<pid_t> reader{0};
    HeldCalls calls(listener,
                    [&](const seccomp_notif& call)
                    {
                        const pid_t process = ProcessOfThread(pid_t(call.pid));
                        if (process != tool && reader == 0)
                            reader = process;
                        return BeginsItsEnding(call, tool);
                    });
    if (listener >= 0)
    {
        // The reader is signalled while it waits in the pipe's open, which nothing ever ends: it ends
        // by the signal alone, never by finishing the scene first.
        const bool waits =
            WaitFor([&] { return ReaderWaitsInTheOpen(reader, folder) || HasGone(tool); }) && !HasGone(tool);
        EXPECT_TRUE(waits) << "the scene reader never came to wait in the open of its material library";
        if (waits)
        {
            ::kill(to == InterruptOf::Group ? -tool : reader.load(), SIGINT);
            if (to == InterruptOf::Group)
            {
                const auto ending = [&](const seccomp_notif& call) { return BeginsItsEnding(call, tool); };
                pid_t held = 0;
                EXPECT_TRUE(WaitFor([&] { return (held = calls.Held(ending)) != 0 || HasGone(tool); }));
                EXPECT_TRUE(WaitFor([&] { return EndedOrWaitingForGood(tool); }));
                calls.LetGo(held);
            }
            else
                EXPECT_TRUE(WaitFor([&] { return HasGone(reader); })) << "the reader outlived its interrupt";
        }
        else
            ::kill(tool, SIGKILL);
    }
    else
        ::kill(tool, SIGKILL);
    output = FinishTool(started, &raw).output;
    return listener >= 0;
}

// The tool `name` (`program`, reading the scene it is given with `args`) reading a scene when a
// terminal's Ctrl-C comes: its reader's end by the same signal is no failure of the scene, and the
// tool ends by the signal saying nothing. A reader ended by the signal alone still fails the read,
// named with its signal.
inline void ExpectAnInterruptedSceneReadSaidAsItCame(
    const std::string& program, const std::function<std::vector<std::string>(const std::string& scene)>& args,
    const std::string& name)
{
    for (const InterruptOf to : {InterruptOf::Group, InterruptOf::ReaderAlone})
    {
        const char* how = to == InterruptOf::Group ? "to the process group" : "to the reader alone";
        const TempFolder folder;
        const std::string scene = SceneBlockedOnItsMaterials(folder);
        int raw = 0;
        std::string output;
        if (!RunWithTheSceneReadInterrupted(program, args(scene), folder, to, raw, output))
            GTEST_SKIP() << "the system does not let a test hold a program's calls";
        if (to == InterruptOf::Group)
        {
            EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << how << ": " << raw << "\n" << output;
            EXPECT_EQ(output, "") << how;
            continue;
        }
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << how << ": " << raw << "\n" << output;
        EXPECT_EQ(output, name + ": cannot read scene '" + NameWithEscapes(scene) +
                              "': the scene reader failed on it (signal " + std::to_string(SIGINT) + ")\n")
            << how;
    }
}
} // namespace test
