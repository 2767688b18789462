#include "max/SceneImportGuard.h"

#include "core/CrashHandler.h"
#include "max/Interface.h"
#include "max/SceneImport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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

bool ReadsWithoutCrashing(const char* path, int seconds, std::string& error)
{
    // Forked before the tool starts any thread of its own, so that no lock of another thread is
    // copied into the child held.
    int done[2];
    if (::pipe(done) != 0)
        return true; // no isolation to be had: the read below is the only one
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(done[0]);
        // What the reader prints or a crash reports is the parent's to say.
        CrashReportRemoveFilter();
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        Interface host;
        SceneImport::Report report;
        RunOnLargeStack([&] { return SceneImport::Load(host, path, report); });
        const char cameBack = 1;
        (void)!::write(done[1], &cameBack, 1);
        ::_exit(0);
    }
    ::close(done[1]);
    if (child < 0)
    {
        ::close(done[0]);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char cameBack = 0;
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
            n = ::read(done[0], &cameBack, 1);
        break;
    }
    ::close(done[0]);
    if (n < 0)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (n == 1)
        return true;
    if (n < 0)
    {
        error = std::string("importing scene '") + path + "' did not finish within " +
                std::to_string(seconds) + " s";
        return false;
    }
    error = std::string("cannot read scene '") + path + "': the scene reader failed on it (" +
            (WIFSIGNALED(status) ? std::string("signal ") + std::to_string(WTERMSIG(status))
                                 : "exit status " + std::to_string(WEXITSTATUS(status))) +
            ")";
    return false;
}

} // namespace SceneImportGuard
