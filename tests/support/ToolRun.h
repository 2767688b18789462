#pragma once
// Runs a program of the build as a user would and collects what it prints and its exit status.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/Fork.h"
#include "support/TempFolder.h"
#include "support/WaitFor.h"

namespace test
{
struct ToolRun
{
    int status = -1;    // the exit status, -1 when the program did not exit normally
    std::string output; // stdout and stderr together
};

struct ToolStreams
{
    int status = -1; // as ToolRun::status
    std::string out; // stdout
    std::string err; // stderr
};

// A file of /proc read with plain reads: its process may end while it is read, which a file
// stream reports by throwing. What could not be read is left out.
inline std::string ReadProcessFile(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    ::close(fd);
    return text;
}

// The number of the call the process or thread `id` is asleep in (/proc/<id>/syscall names it; a
// thread of this process is found by its id there too); -1 where it runs or is gone.
inline long CallAsleepIn(pid_t id)
{
    const std::string call = ReadProcessFile("/proc/" + std::to_string(id) + "/syscall");
    return call.empty() || call[0] < '0' || call[0] > '9' ? -1 : std::atol(call.c_str());
}

// The call a thread waiting in pause() sleeps in.
#ifdef SYS_pause
inline constexpr long kPauseCall = SYS_pause;
#else
inline constexpr long kPauseCall = SYS_ppoll;
#endif

// Whether the process or thread `id` is asleep in a timed wait.
inline bool IsAsleep(pid_t id)
{
    const long number = CallAsleepIn(id);
    return number == SYS_nanosleep || number == SYS_clock_nanosleep;
}

// The export tool's time limit for a run whose subject is not the limit: one that no export of the
// tests' scenes meets however busy the machine is (the tool's own is 60 s).
inline const std::string kUnhurriedSeconds = "3600";
inline std::vector<std::string> UnhurriedExport(std::vector<std::string> args)
{
    args.insert(args.begin(), {"--timeout", kUnhurriedSeconds});
    return args;
}

// One word to the shell whatever it holds, for the text of a shell script that a test writes
// because a shell is what runs there (a program file that wraps another): the checkout's folder,
// and so a program's path, may hold blanks or quotes. Tests start programs with StartTool.
inline std::string ShellWord(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Text as one quoted string where a backslash makes the next character plain: the syntax of the
// maxscript tool's string arguments (ARG "text", and the items of #(...)) and of ALSA's
// configuration. A name given so reaches the program whole, whatever quotes it holds.
inline std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' || c == '\\' ? std::string{'\\', c} : std::string(1, c);
    return quoted + "\"";
}

// How a program is started besides its arguments; each left empty is as for this process.
struct ToolStart
{
    std::string folder{}; // where it starts
    // Variables set for it, or taken from it where the value is absent.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment{};
    std::string input{}; // all it reads on stdin; empty, it meets the end at once
    bool apart = false;  // stderr kept apart from stdout (RunToolApart)
};

// A program of the build started in a child that `prepare` sets up first (limits, signal
// dispositions, StopAtRename); its stdout and stderr go to `output`, or stderr to `errors` apart.
struct StartedTool
{
    pid_t pid = -1;
    int output = -1;
    int errors = -1;
    int failure = -1; // what the child met where it could not start the program
    std::string program{};
};

// Where a child that could not start its program stopped, and why (an errno).
struct StartFailure
{
    int step = 0; // 1: entering the folder, 2: the program itself
    int error = 0;
};

// Where programs held at their rename (StopAtRename) hand the listeners of their holds: a socket
// whose receiving end the test process alone keeps (made by the test process before it starts a program,
// closed at every exec), where they wait unread. Each hold lasts while the test process runs, and ends with
// it: no held program keeps its own listener.
inline int HeldListeners()
{
    // The receiving end is never read nor closed: its queue holds the listeners.
    static const int s_sending = []
    {
        int ends[2];
        return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0 ? ends[1] : -1;
    }();
    return s_sending;
}

// The one way a test starts a program: from an argument vector, never through a shell, so that a
// name reaches it as the one argument it is, whatever bytes a folder name holds.
inline StartedTool StartTool(const std::string& program, const std::vector<std::string>& args,
                             const ToolStart& how, const std::function<void()>& prepare = {})
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The environment is made here: the child of a process with threads may not allocate.
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable)
    {
        const std::string_view text(*variable);
        if (std::none_of(how.environment.begin(), how.environment.end(),
                         [&](const auto& change) { return text.starts_with(change.first + "="); }))
            variables.emplace_back(text);
    }
    for (const auto& [name, value] : how.environment)
        if (value)
            variables.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    // The input lies whole in a file of memory: the program reads it as it likes, and a program
    // that stops reading early never blocks the test.
    const int input = ::memfd_create("tool-input", MFD_CLOEXEC);
    if (input < 0 || ::write(input, how.input.data(), how.input.size()) != ssize_t(how.input.size()) ||
        ::lseek(input, 0, SEEK_SET) != 0)
    {
        if (input >= 0)
            ::close(input);
        return {.program = program};
    }
    // The parent's ends are not handed to the programs started after this one, side by side.
    int out[2] = {-1, -1}, err[2] = {-1, -1}, failed[2] = {-1, -1};
    const auto closeAll = [&]
    {
        for (int fd : {input, out[0], out[1], err[0], err[1], failed[0], failed[1]})
            if (fd >= 0)
                ::close(fd);
    };
    if (::pipe2(out, O_CLOEXEC) != 0 || (how.apart && ::pipe2(err, O_CLOEXEC) != 0) ||
        ::pipe2(failed, O_CLOEXEC) != 0)
    {
        closeAll();
        return {.program = program};
    }
    std::fflush(nullptr);
    HeldListeners();
    const pid_t pid = test::Fork();
    if (pid == 0)
    {
        ::dup2(input, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(how.apart ? err[1] : out[1], STDERR_FILENO);
        StartFailure failure{1, 0};
        // The program starts as from a terminal's foreground, whoever started the test: a runner in
        // the background of a shell (which ignores interrupts and quits) or under nohup passes on no
        // ignored or held signal. `prepare` may set its own.
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            ::signal(signal, SIG_DFL);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (how.folder.empty() || ::chdir(how.folder.c_str()) == 0)
        {
            if (prepare)
                prepare();
            // Without changes asked, the child's own: what `prepare` set (a runtime folder for
            // another user) reaches the program.
            ::execvpe(argv[0], argv.data(), how.environment.empty() ? environ : envp.data());
            failure.step = 2;
        }
        failure.error = errno;
        [[maybe_unused]] const ssize_t told = ::write(failed[1], &failure, sizeof failure);
        ::_exit(127);
    }
    ::close(input);
    ::close(out[1]);
    if (err[1] >= 0)
        ::close(err[1]);
    ::close(failed[1]);
    if (pid < 0)
    {
        ::close(out[0]);
        if (err[0] >= 0)
            ::close(err[0]);
        ::close(failed[0]);
        return {.program = program};
    }
    return {pid, out[0], err[0], failed[0], program};
}

inline StartedTool StartTool(const std::string& program, const std::vector<std::string>& args,
                             const std::function<void()>& prepare)
{
    return StartTool(program, args, ToolStart{}, prepare);
}

// What a started program printed, once it has ended, and how it ended: stderr in `err` where it
// was started apart. One that could not be started has status -1 and says why in `err`.
inline ToolStreams FinishToolApart(const StartedTool& started, int* rawStatus = nullptr)
{
    ToolStreams run;
    if (started.pid < 0)
    {
        run.err = "could not start '" + started.program + "': no pipe, process or input file could be had";
        return run;
    }
    // Both read as they come: a program blocks once either pipe is full.
    pollfd streams[2] = {{started.output, POLLIN, 0}, {started.errors, POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    while (streams[0].fd >= 0 || streams[1].fd >= 0)
    {
        if (::poll(streams, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i)
            if (streams[i].fd >= 0 && streams[i].revents)
            {
                char buffer[4096];
                const ssize_t n = ::read(streams[i].fd, buffer, sizeof buffer);
                if (n > 0)
                    texts[i]->append(buffer, size_t(n));
                else if (n == 0 || errno != EINTR)
                {
                    ::close(streams[i].fd);
                    streams[i].fd = -1;
                }
            }
    }
    for (const pollfd& stream : streams)
        if (stream.fd >= 0)
            ::close(stream.fd);
    int raw = 0;
    if (::waitpid(started.pid, &raw, 0) == started.pid && WIFEXITED(raw))
        run.status = WEXITSTATUS(raw);
    if (rawStatus)
        *rawStatus = raw;
    StartFailure failure;
    if (::read(started.failure, &failure, sizeof failure) == ssize_t(sizeof failure))
    {
        run.status = -1;
        run.err += "could not start '" + started.program + "'" + (failure.step == 1 ? " in its folder" : "") +
                   ": " + std::strerror(failure.error) + "\n";
    }
    ::close(started.failure);
    return run;
}

// As FinishToolApart, with stdout and stderr together.
inline ToolRun FinishTool(const StartedTool& started, int* rawStatus = nullptr)
{
    ToolStreams streams = FinishToolApart(started, rawStatus);
    return {streams.status, streams.out + streams.err};
}

// Runs the program to its end: its exit status and all it printed, stdout and stderr together.
inline ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                       const ToolStart& how = {})
{
    ToolStart together = how;
    together.apart = false;
    return FinishTool(StartTool(program, args, together));
}

// How to start a program of the system that opens the sound server's library even where it only
// writes a file (espeak-ng): the library's runtime folder is `folder`, one of the test's own, where
// it would otherwise make one in TMPDIR and a link to that in the user's home.
inline ToolStart WithSoundRuntimeIn(const std::string& folder)
{
    return {.environment = {{"PULSE_RUNTIME_PATH", folder}}};
}

// As RunTool, with what the program printed on stdout and on stderr apart.
inline ToolStreams RunToolApart(const std::string& program, const std::vector<std::string>& args,
                                const ToolStart& how = {})
{
    ToolStart apart = how;
    apart.apart = true;
    return FinishToolApart(StartTool(program, args, apart));
}

// A program of the build to run beside others (RunSideBySide): what it is given, the folder it runs
// in (empty: this process's) and what is done with how it ended, and its process id, once it has.
struct SideBySideRun
{
    std::string program;
    std::vector<std::string> args;
    std::string folder;
    std::function<void(const ToolRun& run, pid_t pid)> ended;
};

// Runs the programs side by side, at most `width` at once, and hands each to its `ended` as it
// ends, in the order given. One that could not be started is handed over with status -1, pid -1.
inline void RunSideBySide(const std::vector<SideBySideRun>& runs, size_t width)
{
    std::deque<std::pair<const SideBySideRun*, StartedTool>> running;
    const auto finishFirst = [&]
    {
        const auto [run, started] = running.front();
        running.pop_front();
        run->ended(FinishTool(started), started.pid);
    };
    for (const SideBySideRun& run : runs)
    {
        if (running.size() >= std::max<size_t>(width, 1))
            finishFirst();
        running.emplace_back(&run, StartTool(run.program, run.args, ToolStart{.folder = run.folder}));
    }
    while (!running.empty())
        finishFirst();
}

// What the system does to a program at its first call that renames a file (StopAtRename).
enum class AtRename
{
    End,  // ends the process there, by SIGSYS
    Hold, // holds the renaming thread there for as long as the program runs; its other threads go on
};

#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kAuditArch = 0;
#endif

// A filter of system calls: the calls of another architecture pass, and `body` starts with the
// call's number loaded.
inline std::vector<sock_filter> CallFilter(const std::vector<sock_filter>& body)
{
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    program.insert(program.end(), body.begin(), body.end());
    return program;
}

// The end of a filter of renames, reached with the call being a rename at two folders' descriptors:
// a rename within one open folder (a whole write's temporary taking a name that carries its inode as
// it is made, not yet a file put in place) passes, any other is answered with `action`.
inline std::vector<sock_filter> WithinOneFolderPassesElse(unsigned action)
{
    return {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_STMT(BPF_MISC | BPF_TAX, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(AT_FDCWD), 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, action),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
}

// A filter that answers every call renaming a file with `action` and lets the others pass, save a
// rename within one open folder.
inline std::vector<sock_filter> AtRenames(unsigned action)
{
#ifdef __NR_rename
    constexpr unsigned kRename = __NR_rename;
#else
    constexpr unsigned kRename = ~0u;
#endif
    std::vector<sock_filter> program = CallFilter({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kRename, 8, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
    const std::vector<sock_filter> end = WithinOneFolderPassesElse(action);
    program.insert(program.end(), end.begin(), end.end());
    return program;
}

// Sets `program` on the calling thread (and what it starts from then on); the result of seccomp,
// -1 when the system does not allow it.
inline long SetCallFilter(std::vector<sock_filter> program, unsigned flags)
{
    const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    if (kAuditArch == 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &filter);
}

// Sets a filter that hands every call of `calls` of the calling thread (and what it starts from
// then on; of every thread of the process where `everyThread`) to a listener, for a test to hold
// it: the listener, -1 when the system does not allow it.
inline long NotifyAtCalls(std::initializer_list<long> calls, bool everyThread = false)
{
    // Each call's number jumps past the return that lets the others pass.
    std::vector<sock_filter> body;
    unsigned char past = static_cast<unsigned char>(calls.size());
    for (const long call : calls)
        body.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(call), past--, 0));
    body.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    body.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    return SetCallFilter(
        CallFilter(body),
        SECCOMP_FILTER_FLAG_NEW_LISTENER |
            (everyThread ? SECCOMP_FILTER_FLAG_TSYNC | SECCOMP_FILTER_FLAG_TSYNC_ESRCH : 0u));
}

inline long NotifyAtCall(long call, bool everyThread = false)
{
    return NotifyAtCalls({call}, everyThread);
}

// One byte, with room beside it for one descriptor, as a socket sends or receives it.
struct DescriptorMessage
{
    DescriptorMessage()
    {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = room;
        message.msg_controllen = sizeof room;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;

    char byte = 'l';
    iovec data = {&byte, 1};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
};

// Sends the descriptor `fd` over the socket `to`, without waiting: false where it could not be sent.
inline bool SendDescriptor(int to, int fd)
{
    DescriptorMessage sent;
    msghdr& message = sent.message;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    ssize_t done;
    while ((done = ::sendmsg(to, &message, MSG_DONTWAIT | MSG_NOSIGNAL)) < 0 && errno == EINTR)
    {
    }
    return done == 1;
}

// The listener of a call filter that a child set, handed to the test that forked it: the child
// keeps no copy of its own, so that a child held in its own notification is released (its call
// fails) once the test, the listener's one holder, ends however it ends.
class HandedListener
{
public:
    HandedListener()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_ends) != 0)
            m_ends[0] = m_ends[1] = -1;
    }
    ~HandedListener()
    {
        for (int fd : m_ends)
            if (fd >= 0)
                ::close(fd);
    }
    HandedListener(const HandedListener&) = delete;
    HandedListener& operator=(const HandedListener&) = delete;

    // In the child: hands `listener` (a result of SetCallFilter) over and closes its own; false
    // where it could not be handed.
    bool Give(long listener) const
    {
        const bool given = listener >= 0 && SendDescriptor(m_ends[1], int(listener));
        if (listener >= 0)
            ::close(int(listener));
        return given;
    }
    // In the test, once the child is forked: the listener it handed over, waiting for it; negative
    // where the child ended or started its program without handing one.
    int Take()
    {
        if (m_ends[1] >= 0)
            ::close(m_ends[1]);
        m_ends[1] = -1;
        DescriptorMessage received;
        msghdr& message = received.message;
        ssize_t got;
        while ((got = ::recvmsg(m_ends[0], &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR)
        {
        }
        const cmsghdr* header = got == 1 ? CMSG_FIRSTHDR(&message) : nullptr;
        if (!header || header->cmsg_type != SCM_RIGHTS)
            return -1;
        int fd;
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        return fd;
    }

private:
    int m_ends[2] = {-1, -1};
};

// Makes the system stop the calling process at its first call that renames a file, and so what it
// runs and starts from then on: a program stopped just as it would put a written file in place.
// Called in a child before exec (StartTool's prepare); false when the system does not allow it.
inline bool StopAtRename(AtRename what)
{
    if (what == AtRename::End)
    {
        // SIGSYS dumps core by default: the ended program leaves no core file behind.
        const rlimit noCore = {0, 0};
        return ::setrlimit(RLIMIT_CORE, &noCore) == 0 &&
               SetCallFilter(AtRenames(SECCOMP_RET_KILL_PROCESS), 0) == 0;
    }
    // Nobody answers the rename's notification, so it waits while the test process holds the
    // listener: as long as the test runs, and no longer.
    const long listener = SetCallFilter(AtRenames(SECCOMP_RET_USER_NOTIF), SECCOMP_FILTER_FLAG_NEW_LISTENER);
    const bool handed = listener >= 0 && SendDescriptor(HeldListeners(), int(listener));
    if (listener >= 0)
        ::close(int(listener));
    return handed;
}

// Answers each call that a filter's listener hands over, letting it go on once seen(call, written)
// looked at it (written: what the call's first descriptor names, as /proc shows it, or empty), until
// the process whose descriptor `ended` is ends or the listener is gone.
inline void
LetCallsGoOn(int listener, int ended,
             const std::function<void(const seccomp_notif& call, const std::string& written)>& seen,
             const std::function<bool(const seccomp_notif& call)>& keep = {})
{
    while (ended >= 0 && listener >= 0)
    {
        pollfd ready[2] = {{listener, POLLIN, 0}, {ended, POLLIN, 0}};
        const int polled = ::poll(ready, 2, -1);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0 || !(ready[0].revents & POLLIN))
            return;
        seccomp_notif call = {};
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0)
            continue;
        const int target = int(call.data.nr == __NR_copy_file_range ? call.data.args[2] : call.data.args[0]);
        char written[PATH_MAX];
        const ssize_t length =
            ::readlink(("/proc/" + std::to_string(call.pid) + "/fd/" + std::to_string(target)).c_str(),
                       written, sizeof written);
        seen(call, length > 0 ? std::string(written, size_t(length)) : std::string());
        // A call kept is never answered: its thread waits as long as the process runs.
        if (keep && keep(call))
            continue;
        seccomp_notif_resp answer = {};
        answer.id = call.id;
        answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
}

// The text at `address` in the memory of the process of the thread `thread` (a name a held call
// was given), up to its end or PATH_MAX bytes; empty where it cannot be read.
inline std::string TextInProcess(pid_t thread, std::uint64_t address)
{
    std::string text(PATH_MAX, '\0');
    const int memory = ::open(("/proc/" + std::to_string(thread) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = memory < 0 ? -1 : ::pread(memory, text.data(), text.size(), off_t(address));
    if (memory >= 0)
        ::close(memory);
    text.resize(got > 0 ? ::strnlen(text.data(), size_t(got)) : 0);
    return text;
}

// The process whose thread `thread` is; 0 where it is not known.
inline pid_t ProcessOfThread(pid_t thread)
{
    std::ifstream status("/proc/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Tgid:"))
            return pid_t(std::atol(line.c_str() + 5));
    return 0;
}

// Runs the program with its writes (or its own calls `call`, not its children's) watched: the first
// that hold(what the write's descriptor names, the bytes it writes) picks is held while atHold(pid)
// runs (the held thread's id in heldThread, where given), then every call goes on; `forGood`: every
// call but that one, which waits as long as the program runs; `prepare` runs in the program's child
// before it starts (no allocation there). The raw wait status; -1 where the system cannot hold a
// program's calls.
inline int
RunHeldAtAWrite(const std::string& program, const std::vector<std::string>& args,
                const std::function<bool(const std::string& written, const std::string& bytes)>& hold,
                const std::function<void(pid_t)>& atHold, std::string& output, int call = __NR_write,
                pid_t* heldThread = nullptr, bool forGood = false, const std::function<void()>& prepare = {})
{
    HandedListener handed;
    const StartedTool started = StartTool(program, args, ToolStart{},
                                          [call, &handed, &prepare]
                                          {
                                              if (prepare)
                                                  prepare();
                                              if (!handed.Give(NotifyAtCall(call)))
                                                  _exit(125);
                                          });
    if (started.pid <= 0)
        return -1;
    const int ended = int(syscall(SYS_pidfd_open, started.pid, 0));
    const int listener = handed.Take();
    bool taken = false;
    __u64 held = 0;
    LetCallsGoOn(
        listener, ended,
        [&](const seccomp_notif& seen, const std::string& written)
        {
            // What a write writes, read from the program's memory (a child of the test's).
            std::string bytes(seen.data.nr == __NR_write ? std::min<size_t>(seen.data.args[2], 4096) : 0,
                              '\0');
            std::ifstream memory("/proc/" + std::to_string(seen.pid) + "/mem", std::ios::binary);
            memory.seekg(std::streamoff(seen.data.args[1]));
            if (!memory.read(bytes.data(), std::streamsize(bytes.size())))
                bytes.clear();
            // Another call than a write is the program's own (of any of its threads),
            // not a child's it started.
            if (!taken && (seen.data.nr == __NR_write || ProcessOfThread(pid_t(seen.pid)) == started.pid) &&
                hold(written, bytes))
            {
                taken = true;
                held = seen.id;
                if (heldThread)
                    *heldThread = pid_t(seen.pid);
                atHold(started.pid);
            }
        },
        [&](const seccomp_notif& seen) { return forGood && taken && seen.id == held; });
    // The program has ended; what it started may go on (a burner that finds its host gone says so).
    // Its calls are served by no one from now on: closed, the listener fails them at once instead of
    // holding them, and with them the output the test reads to its end.
    if (listener >= 0)
        close(listener);
    int raw = 0;
    output = FinishTool(started, &raw).output;
    if (ended >= 0)
        close(ended);
    return listener < 0 ? -1 : raw;
}

// The calls a fault of the system makes fail (CallFault).
enum class FailedCalls
{
    Renames,    // every call that renames a file
    FileWrites, // every write to a regular file, a copy within the kernel included
};

// Makes the system fail `calls` of the thread that sets it, and of the threads and processes that
// thread starts from then on, with `error` (an errno): a disk or folder that refuses a write, met
// inside the program under test, which holds no switch for it. Only that thread is touched, so a
// test runs the code to fail on a thread of its own. A write is failed only when it goes to a
// regular file: a thread of the setter's answers each one, since pipes, sockets and terminals
// (where the sanitizers check memory, and tools print) keep working on a full disk. The answering
// ends with this object, which outlives the thread and what it started.
class CallFault
{
public:
    CallFault() = default;
    CallFault(const CallFault&) = delete;
    CallFault& operator=(const CallFault&) = delete;
    ~CallFault()
    {
        m_stop = true;
        if (m_answering.joinable())
            m_answering.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    // False when the system does not allow it. Writes fail only to files under the folder `under`
    // (the disk that is full), or to any regular file when it is empty.
    bool Set(FailedCalls calls, int error, const std::string& under = "")
    {
        m_under = under.empty() || under.back() == '/' ? under : under + "/";
        const unsigned fail = SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA);
        if (calls == FailedCalls::Renames)
            return SetCallFilter(AtRenames(fail), 0) == 0;
        // The answering thread is started first: it must not be stopped itself, and starting a
        // thread may write (the sanitizers' checks).
        m_answering = std::thread([this, error] { Answer(error); });
        const long listener =
            SetCallFilter(CallFilter({
                              // A copy within the kernel writes too; its target is not the first
                              // argument, so it is always answered.
                              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_copy_file_range, 9, 0),
                              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 5, 0),
                              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 4, 0),
                              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_writev, 3, 0),
                              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwritev, 2, 0),
                              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwritev2, 1, 0),
                              BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                              // The standard three are never files written whole.
                              BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
                              BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 3, 1, 0),
                              BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                              BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
                          }),
                          SECCOMP_FILTER_FLAG_NEW_LISTENER);
        m_listener = int(listener);
        return listener >= 0;
    }

private:
    // Each write stopped: to a regular file it fails, to anything else it goes ahead.
    void Answer(int error)
    {
        while (!m_stop)
        {
            const int listener = m_listener;
            pollfd ready = {listener, POLLIN, 0};
            if (listener < 0 || ::poll(&ready, 1, 20) <= 0)
            {
                if (listener < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (ready.revents & (POLLHUP | POLLERR))
                return;
            seccomp_notif call = {};
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0)
                continue;
            // Without allocating: the stopped thread may hold the allocator's lock.
            char fd[64];
            const int written =
                int(call.data.nr == __NR_copy_file_range ? call.data.args[2] : call.data.args[0]);
            std::snprintf(fd, sizeof fd, "/proc/%u/fd/%d", unsigned(call.pid), written);
            struct stat target;
            char path[4096];
            const ssize_t length = ::readlink(fd, path, sizeof path);
            const bool file = ::stat(fd, &target) == 0 && S_ISREG(target.st_mode) &&
                              length >= ssize_t(m_under.size()) &&
                              m_under.compare(0, m_under.size(), path, m_under.size()) == 0;
            seccomp_notif_resp answer = {};
            answer.id = call.id;
            if (file)
                answer.error = -error;
            else
                answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
        }
    }

    std::string m_under;
    std::atomic<int> m_listener{-1};
    std::atomic<bool> m_stop{false};
    std::thread m_answering;
};

// Runs fn on a thread of its own to which the system says that it runs as `user` (its geteuid()
// answers that user) while every file keeps its true owner: the thread meets what this process
// made as another user's, whoever runs the test. False, fn not run, where the system does not
// allow it.
inline bool RunSeenAsUser(uid_t user, const std::function<void()>& fn)
{
    int finished[2];
    if (::pipe2(finished, O_CLOEXEC) != 0)
        return false;
    std::promise<int> listening;
    std::future<int> listened = listening.get_future();
    std::thread seen(
        [&]
        {
            const long listener = SetCallFilter(CallFilter({
                                                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_geteuid, 1, 0),
                                                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                                                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
                                                }),
                                                SECCOMP_FILTER_FLAG_NEW_LISTENER);
            listening.set_value(int(listener));
            if (listener >= 0)
                fn();
            ::close(finished[1]);
        });
    // Each geteuid of the thread is answered here until fn has returned; the listener closed, a
    // call the thread makes on its way out fails instead of waiting.
    const int listener = listened.get();
    while (listener >= 0)
    {
        pollfd ready[2] = {{listener, POLLIN, 0}, {finished[0], POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0 || !(ready[0].revents & POLLIN))
        {
            if (ready[1].revents || (ready[0].revents & (POLLHUP | POLLERR)))
                break;
            continue;
        }
        seccomp_notif call = {};
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0)
            continue;
        seccomp_notif_resp answer = {};
        answer.id = call.id;
        answer.val = std::int64_t(user);
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
    if (listener >= 0)
        ::close(listener);
    seen.join();
    ::close(finished[0]);
    return listener >= 0;
}

// The variable through which a test asks a program built for tests (the burner's test build) to
// meet a fault of CallFault from its start: "renames:ERRNO" or "writes:ERRNO:FOLDER".
constexpr const char* kCallFaultVariable = "ES_TEST_CALL_FAULT";

inline std::string CallFaultText(FailedCalls calls, int error, const std::string& under = "")
{
    return (calls == FailedCalls::Renames ? "renames:" : "writes:") + std::to_string(error) + ":" + under;
}

// Meets the fault `asked` names (CallFaultText), if any, for as long as `fault` lives; false when
// it cannot.
inline bool FailCallsAsAsked(const char* asked, CallFault& fault)
{
    if (!asked || !asked[0])
        return true;
    const std::string text(asked);
    const size_t colon = text.find(':');
    const std::string calls = text.substr(0, colon);
    const int error = colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
    const size_t folder = colon == std::string::npos ? colon : text.find(':', colon + 1);
    if (error <= 0 || (calls != "renames" && calls != "writes"))
        return false;
    return fault.Set(calls == "renames" ? FailedCalls::Renames : FailedCalls::FileWrites, error,
                     folder == std::string::npos ? std::string() : text.substr(folder + 1));
}

// A call renaming a file that HeldRenames holds.
struct HeldRename
{
    std::uint64_t id = 0;
    bool flagged = false; // renameat2 with flags (RENAME_NOREPLACE...)
};

// Holds every call that renames a file, of the program that Start starts, until the test answers
// it: the program stopped just as it would put what it wrote in place, for as long as the test
// wants, then let go on, or failed as a file system may fail it (one that refuses the flags).
class HeldRenames
{
public:
    HeldRenames() = default;
    HeldRenames(const HeldRenames&) = delete;
    HeldRenames& operator=(const HeldRenames&) = delete;
    ~HeldRenames()
    {
        for (int fd : {m_listener, m_ended})
            if (fd >= 0)
                ::close(fd);
        if (m_setter.joinable())
        {
            m_done.set_value();
            m_setter.join();
        }
    }

    // As StartTool, once per object; pid -1 when the system does not allow it. The filter is set on
    // a thread of its own, which the program inherits, so that the test's threads are not held; the
    // thread lives as long as this object, the program being asked to die with it.
    StartedTool Start(const std::string& program, const std::vector<std::string>& args,
                      const std::function<void()>& prepare)
    {
        StartedTool started;
        std::promise<void> begun;
        std::future<void> ready = begun.get_future();
        m_setter = std::thread(
            [&, done = m_done.get_future()]
            {
                const long listener =
                    SetCallFilter(AtRenames(SECCOMP_RET_USER_NOTIF), SECCOMP_FILTER_FLAG_NEW_LISTENER);
                if (listener >= 0)
                {
                    m_listener = int(listener);
                    started = StartTool(program, args, prepare);
                }
                begun.set_value();
                done.wait();
            });
        ready.wait();
        if (started.pid > 0)
            m_ended = int(::syscall(SYS_pidfd_open, started.pid, 0));
        if (started.pid > 0 && m_ended < 0)
        {
            ::kill(started.pid, SIGKILL);
            FinishTool(started);
            return {};
        }
        return started;
    }

    // Waits for the program's next call that renames a file; false once the program has ended
    // without one. The bound only keeps a broken run finite.
    bool Next(HeldRename& call)
    {
        for (;;)
        {
            // The program's end is told by its process descriptor: the filter's own signal of it
            // waits until the program is reaped.
            pollfd ready[2] = {{m_listener, POLLIN, 0}, {m_ended, POLLIN, 0}};
            const int polled = m_listener < 0 || m_ended < 0 ? 0 : ::poll(ready, 2, 120 * 1000);
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0 || !(ready[0].revents & POLLIN))
                return false;
            seccomp_notif held = {};
            // A call that a signal ended meanwhile is gone.
            if (::ioctl(m_listener, SECCOMP_IOCTL_NOTIF_RECV, &held) != 0)
                continue;
            call.id = held.id;
            call.flagged = held.data.nr == __NR_renameat2 && (held.data.args[4] & 0xFFFFFFFFu) != 0;
            return true;
        }
    }

    // Lets the call go on (error 0) or fails it with error (an errno).
    void Answer(const HeldRename& call, int error)
    {
        seccomp_notif_resp answer = {};
        answer.id = call.id;
        answer.error = -error;
        answer.flags = error ? 0 : SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(m_listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }

private:
    int m_listener = -1;
    int m_ended = -1; // the program's process descriptor
    std::thread m_setter;
    std::promise<void> m_done;
};

// Whether StopAtRename works here: a child that asks for it is ended at its rename, and one may
// be held.
inline bool StopAtRenameWorks()
{
    int status[2] = {-1, -1};
    HeldListeners();
    for (AtRename what : {AtRename::End, AtRename::Hold})
    {
        const pid_t child = test::Fork();
        if (child == 0)
        {
            const bool set = StopAtRename(what);
            if (set && what == AtRename::End)
                ::rename("/nonexistent/a", "/nonexistent/b");
            ::_exit(set ? 0 : 1);
        }
        if (child < 0 || ::waitpid(child, &status[int(what)], 0) != child)
            return false;
    }
    return WIFSIGNALED(status[0]) && WTERMSIG(status[0]) == SIGSYS && WIFEXITED(status[1]) &&
           WEXITSTATUS(status[1]) == 0;
}
} // namespace test
