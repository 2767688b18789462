#include "max/SceneImportGuard.h"

#include "core/CrashHandler.h"
#include "core/Memory.h"
#include "core/StandardDescriptors.h"
#include "filesystem/OSFile.h"
#include "max/Interface.h"
#include "max/SceneImport.h"
#include "max/SceneTransfer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace SceneImportGuard
{
bool RunOnLargeStack(const std::function<bool()>& work)
{
    constexpr size_t StackBytes = size_t(256) << 20; // reserved, touched only as deep as it is used
    struct Call
    {
        const std::function<bool()>* work;
        bool result = false;
    } call{&work};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, StackBytes);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void*
        {
            CrashReportAttachThread();
            auto* c = static_cast<Call*>(argument);
            c->result = (*c->work)();
            return nullptr;
        },
        &call);
    pthread_attr_destroy(&attributes);
    if (started != 0)
        return work();
    pthread_join(thread, nullptr);
    return call.result;
}

namespace
{
// What the child tells on the pipe before it ends.
constexpr char CameBack = 1;          // the read came back (and its scene was handed over)
constexpr char NotHandedOver = 2;     // the read came back; its scene could not be handed over
constexpr char OverFileSizeLimit = 3; // the read came back; its scene is larger than a file may be

std::string CannotRead(const char* path, const std::string& why)
{
    return std::string("cannot read scene '") + path + "': " + why;
}

std::string NoChild(const char* path, const char* step)
{
    return CannotRead(path, std::string("no process of its own could be started to read it (") + step + ": " +
                                std::strerror(errno) + ")");
}

// Whether the memory file grew as large as the file-size limit lets it.
bool AtFileSizeLimit(int fd)
{
    rlimit limit;
    struct stat st;
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
           ::fstat(fd, &st) == 0 && rlim_t(st.st_size) >= limit.rlim_cur;
}

// Runs `work` in a child process, whose result byte comes back on a pipe. The byte, or 0 with
// `error` set when no child could be started, it ended without one or it did not finish within
// the time limit.
char InChild(const char* path, int seconds, const std::function<char()>& work, std::string& error)
{
    // Above the standard three, which the child points at /dev/null: a host started with some of
    // them closed would have the pipe take one.
    int done[2] = {-1, -1};
    if (::pipe(done) == 0)
        for (int& end : done)
            end = AboveStandardDescriptors(end);
    if (done[0] < 0 || done[1] < 0)
    {
        const int failed = errno;
        for (int end : done)
            if (end >= 0)
                ::close(end);
        errno = failed;
        error = NoChild(path, "pipe");
        return 0;
    }
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0)
    {
        // A reader blocked on a pipe or spinning must not outlive a tool that was killed: the
        // child ends with the thread that started it, at once if that is already gone, and
        // without it after a while of its own.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        ::signal(SIGALRM, SIG_DFL);
        ::alarm(unsigned(std::max(seconds, 0)) + 5);
        // A hand-over past the file-size limit is a write that fails, told as such, not a signal.
        ::signal(SIGXFSZ, SIG_IGN);
        ::close(done[0]);
        // What the reader prints or a crash reports is the parent's to say.
        CrashReportRemoveFilter();
        // The reader's freed large blocks would be kept mapped on top of the scenes it holds at
        // its peak; a child that ends after one read gives them back at once.
        MemSetKeptLargeBytes(0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // The reader needs a descriptor for the scene: under a low limit (ulimit -n) this one
        // would take it.
        if (null > STDERR_FILENO)
            ::close(null);
        const char result = work();
        (void)!::write(done[1], &result, 1);
        ::_exit(0);
    }
    ::close(done[1]);
    if (child < 0)
    {
        error = NoChild(path, "fork");
        ::close(done[0]);
        return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char result = 0;
    ssize_t n = -1;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{done[0], POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&wait, 1, int(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0)
            n = ::read(done[0], &result, 1);
        break;
    }
    ::close(done[0]);
    if (n < 0)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (n == 1 && result != 0)
        return result;
    if (n < 0)
    {
        error = std::string("importing scene '") + path + "' did not finish within " +
                std::to_string(seconds) + " s";
        return 0;
    }
    // A child ended by the ending signal that ends this process too (a terminal's Ctrl-C reaches the
    // whole process group) found nothing wrong with the scene: the ending speaks for both.
    if (WIFSIGNALED(status))
        OSFile::GiveWayToAnEndingSignal(WTERMSIG(status));
    error =
        CannotRead(path, "the scene reader failed on it (" +
                             (WIFSIGNALED(status) ? std::string("signal ") + std::to_string(WTERMSIG(status))
                                                  : "exit status " + std::to_string(WEXITSTATUS(status))) +
                             ")");
    return 0;
}

// Rebuilds the scene a child wrote into the memory file. The child is gone, but the file is
// sealed before it is mapped, so that nothing can change the bytes while they are checked.
bool ReadHandedOver(int scene, const char* path, Interface& host, SceneImport::Report& report)
{
    struct stat st;
    std::string error;
    if (::fcntl(scene, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
        ::fstat(scene, &st) != 0)
        error = std::string("its bytes cannot be held still (") + std::strerror(errno) + ")";
    else if (st.st_size <= 0)
        error = "no bytes";
    else
    {
        void* bytes = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, scene, 0);
        if (bytes == MAP_FAILED)
            error = std::string("its bytes cannot be mapped (") + std::strerror(errno) + ")";
        else
        {
            SceneTransfer::Read(bytes, size_t(st.st_size), host, report, error);
            ::munmap(bytes, size_t(st.st_size));
        }
    }
    if (error.empty())
        return report.error.empty();
    report.notes.clear();
    report.error = CannotRead(path, "the scene reader handed over a damaged scene (" + error + ")");
    return false;
}
} // namespace

bool ImportIsolated(Interface& host, const char* path, int seconds, SceneImport::Report& report)
{
    report.error.clear();
    report.notes.clear();
    // An untrusted scene is never read in this process: when the child cannot read it or hand it
    // over, the import fails.
    // Above the standard three, which the child points at /dev/null before it writes the scene here.
    const int scene = AboveStandardDescriptors(::memfd_create("scene", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (scene < 0)
    {
        report.error = NoChild(path, "memfd_create");
        return false;
    }
    std::string error;
    const char result = InChild(
        path, seconds,
        [&]
        {
            Interface& read = *new Interface; // not taken apart: the child ends
            read.MakeCurrent();
            SceneImport::Report readReport;
            RunOnLargeStack([&] { return SceneImport::LoadBeforeExit(read, path, readReport); });
            errno = 0;
            if (SceneTransfer::WriteToDescriptor(read, readReport, scene))
                return CameBack;
            return errno == EFBIG || AtFileSizeLimit(scene) ? OverFileSizeLimit : NotHandedOver;
        },
        error);
    bool loaded = false;
    if (result == CameBack)
        loaded = ReadHandedOver(scene, path, host, report);
    else if (result == OverFileSizeLimit)
        report.error = CannotRead(path, "the scene's hand-over exceeds the file-size limit (ulimit -f)");
    else if (result != 0)
        report.error = CannotRead(path, "the scene reader could not hand its scene over");
    else
        report.error = error;
    ::close(scene);
    report.Show();
    return loaded;
}

} // namespace SceneImportGuard
