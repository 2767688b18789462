#pragma once
// Runs a program of the build as a user would and collects what it prints and its exit status.
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test
{
struct ToolRun
{
    int status = -1;    // the exit status, -1 when the program did not exit normally
    std::string output; // stdout and stderr together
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

// Runs a shell command line and collects its stdout and exit status.
inline ToolRun RunShell(const std::string& command)
{
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// program: a path from the build; args: trusted test text, passed through the shell.
inline ToolRun RunTool(const std::string& program, const std::string& args)
{
    return RunShell(program + " " + args + " 2>&1");
}

struct ToolStreams
{
    int status = -1; // as ToolRun::status
    std::string out; // stdout
    std::string err; // stderr
};

// As RunTool, with what the program printed on stdout and on stderr apart.
inline ToolStreams RunToolApart(const std::string& program, const std::string& args)
{
    ToolStreams run;
    char errName[] = "/tmp/es_tool_stderr_XXXXXX";
    const int errFile = ::mkstemp(errName);
    if (errFile < 0)
        return run;
    ::close(errFile);
    const ToolRun outOnly = RunShell(program + " " + args + " 2>" + errName);
    run.status = outOnly.status;
    run.out = outOnly.output;
    std::ifstream in(errName, std::ios::binary);
    run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ::unlink(errName);
    return run;
}

// A program of the build started in a child that `prepare` sets up first (limits, signal
// dispositions, StopAtRename); its stdout and stderr go to `output`.
struct StartedTool
{
    pid_t pid = -1;
    int output = -1;
};

inline StartedTool StartTool(const std::string& program, const std::vector<std::string>& args,
                             const std::function<void()>& prepare)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        prepare();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0)
    {
        ::close(out[0]);
        return {};
    }
    return {pid, out[0]};
}

// What a started program printed, once it has ended, and how it ended.
inline ToolRun FinishTool(const StartedTool& started, int* rawStatus = nullptr)
{
    ToolRun run;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(started.output, buffer, sizeof buffer)) > 0)
        run.output.append(buffer, size_t(n));
    ::close(started.output);
    int raw = 0;
    if (::waitpid(started.pid, &raw, 0) == started.pid && WIFEXITED(raw))
        run.status = WEXITSTATUS(raw);
    if (rawStatus)
        *rawStatus = raw;
    return run;
}

// What the system does to a program at its first call that renames a file (StopAtRename).
enum class AtRename
{
    End,  // ends the process there, by SIGSYS
    Hold, // holds the renaming thread there for as long as the program runs; its other threads go on
};

// Makes the system stop the calling process at its first call that renames a file, and so what it
// runs and starts from then on: a program stopped just as it would put a written file in place.
// Called in a child before exec (StartTool's prepare); false when the system does not allow it.
inline bool StopAtRename(AtRename what)
{
#if defined(__x86_64__)
    constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
    constexpr unsigned kArch = 0;
#endif
#ifdef __NR_rename
    constexpr unsigned kRename = __NR_rename;
#else
    constexpr unsigned kRename = __NR_renameat;
#endif
    const unsigned stop = what == AtRename::End ? SECCOMP_RET_KILL_PROCESS : SECCOMP_RET_USER_NOTIF;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kRename, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, stop),
    };
    const sock_fprog filter = {static_cast<unsigned short>(std::size(program)), program};
    if (kArch == 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    if (what == AtRename::End)
    {
        // SIGSYS dumps core by default: the ended program leaves no core file behind.
        const rlimit noCore = {0, 0};
        return ::setrlimit(RLIMIT_CORE, &noCore) == 0 &&
               ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
    }
    // Nobody answers the rename's notification, so it waits while the program holds the listener,
    // kept open across exec: as long as it runs.
    const long listener =
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter);
    return listener >= 0 && ::fcntl(int(listener), F_SETFD, 0) == 0;
}

// Whether StopAtRename works here: a child that asks for it is ended at its rename, and one may
// be held.
inline bool StopAtRenameWorks()
{
    int status[2] = {-1, -1};
    for (AtRename what : {AtRename::End, AtRename::Hold})
    {
        const pid_t child = ::fork();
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
