// The ending's state and its deadline, which every room of the ending shares.
//
// Everything here is safe in a signal handler.
#include "filesystem/OSFileEndingState.h"
#include "filesystem/OSFile.h"

#include "core/WriteByACopy.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/wait.h>

namespace OSFileEnding
{
std::atomic<int> s_ending{Ending_Running};
std::atomic<bool> s_doneCommandEnds{false};
std::atomic<pid_t> s_undoing{0};
std::atomic<bool> s_undone{false};
std::atomic<int64_t> s_deadline{kNever};
std::atomic<uint32_t> s_changes{0};
std::atomic<int> s_waiters{0};
std::atomic<bool> s_cutShort{false};
std::atomic<int> s_making{0};
constinit thread_local int t_making = 0;
std::atomic<pid_t> s_endingThread{0};

void Hurry()
{
    HurryUntil(Now() + int64_t(OSFile::EndingBoundSeconds) * 1000000000);
}

void HurryUntil(int64_t bound)
{
    for (int64_t deadline = s_deadline.load();
         bound < deadline && !s_deadline.compare_exchange_weak(deadline, bound);)
    {
    }
}

void Changed()
{
    s_changes.fetch_add(1, std::memory_order_seq_cst);
    if (s_waiters.load(std::memory_order_seq_cst) > 0)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s_changes), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
                nullptr, 0);
}

void SayBriefly(int fd, const char* text, size_t size)
{
    // At most this long for all the ending says, line after line.
    static std::atomic<int64_t> s_sayUntil{0};
    int64_t until = 0;
    s_sayUntil.compare_exchange_strong(until, Now() + 200000000);
    until = s_sayUntil.load();
    if (size == 0 || Now() >= until)
        return;
    // Written by a copy of the process, which alone waits on the output: a regular file on a disk that
    // stops answering is always "ready", and a write to it, like one to a terminal held or a pipe
    // nobody reads, may never return; what is not written by then is lost.
    WriteByACopy::Write(fd, text, size, until);
}

bool BeginEnding(int& was)
{
    was = Ending_Running;
    if (!s_ending.compare_exchange_strong(was, Ending_Ending, std::memory_order_seq_cst))
        return false;
    // A thread giving way to an ending signal waits for this.
    Changed();
    return true;
}
} // namespace OSFileEnding
