#include "core/ToolOutput.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace
{
// The cause of the first write to stdout that failed; 0 while none has.
std::atomic<int> s_failure{0};

// Writes all of `size` bytes to the descriptor of stdout, or fails keeping why. A descriptor made
// non-blocking by another process that shares it is waited on, not taken for a failure.
ssize_t WriteOut(void*, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        const ssize_t written = ::write(STDOUT_FILENO, data + done, size - done);
        if (written > 0)
        {
            done += size_t(written);
            continue;
        }
        const int error = written < 0 ? errno : EIO;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
        {
            pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&ready, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        int none = 0;
        s_failure.compare_exchange_strong(none, error);
        // A stream of a cookie says a failure by writing nothing.
        return 0;
    }
    return ssize_t(done);
}
} // namespace

void TakeToolOutput()
{
    static FILE* s_out = nullptr;
    if (s_out)
        return;
    cookie_io_functions_t functions = {};
    functions.write = &WriteOut;
    s_out = ::fopencookie(nullptr, "w", functions);
    if (!s_out)
        return;
    if (::isatty(STDOUT_FILENO))
        std::setvbuf(s_out, nullptr, _IOLBF, 0);
    std::fflush(stdout);
    stdout = s_out;
}

int AnswerStatus(const char* tool, int status)
{
    const bool flushed = std::fflush(stdout) == 0;
    const int flushError = errno;
    if (flushed && !std::ferror(stdout))
        return status;
    const int failure = s_failure.load() ? s_failure.load() : flushed ? EIO : flushError;
    if (failure != EPIPE)
        std::fprintf(stderr, "%s: write error: %s\n", tool, std::strerror(failure));
    return status != 0 ? status : 1;
}
