/*
 * Backs each waitable object with a Linux descriptor, an eventfd or a timerfd, so that one ppoll
 * call can wait on a mix of them. Readable means signalled: events, semaphores and ending threads
 * write to the descriptor, timers expire in the kernel. A wait polls first and then lets Acquire
 * claim the signal by reading it; when another thread has read it sooner, the wait goes on with
 * the time left. Waits never read manual-reset objects or threads, so these stay signalled for
 * every waiter.
 */
#include "platform/Waitable.h"

#include "core/CrashHandler.h"
#include "win32/MessageQueue.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace Plat
{
namespace
{
// A thread's end signal outlives the handle when the handle is closed while the thread runs.
struct ThreadEnd
{
    explicit ThreadEnd(int fd) : fd(fd) {}
    // Runs when the last shared_ptr goes, be it the handle's or the running thread's, so neither
    // side is left with a closed descriptor.
    ~ThreadEnd() { close(fd); }
    ThreadEnd(const ThreadEnd&) = delete;
    ThreadEnd& operator=(const ThreadEnd&) = delete;

    int fd;
    std::atomic<u32> threadId{0};
};

// Every signal is a release on this counter and every wait that ends on a signal an acquire, so
// what a thread wrote before signalling is visible to the thread it woke in the language's memory
// model too, not only through the kernel (race detectors see only the former).
std::atomic<u64> s_signals{0};

bool WriteCount(int fd, u64 count)
{
    // Counted before the write: a waiter can wake as soon as the write lands, and its acquire has
    // to find this increment.
    s_signals.fetch_add(1, std::memory_order_release);
    ssize_t n;
    do
        n = write(fd, &count, sizeof count);
    while (n < 0 && errno == EINTR);
    return n == sizeof count;
}

// A non-blocking read: takes the signal of an eventfd or timerfd when there is one.
bool Take(int fd)
{
    // A plain eventfd hands over its whole count and drops to zero; one made with EFD_SEMAPHORE
    // gives up 1 per read.
    u64 value;
    ssize_t n;
    do
        n = read(fd, &value, sizeof value);
    while (n < 0 && errno == EINTR);
    return n == sizeof value;
}
} // namespace

class Waitable
{
public:
    enum class Kind
    {
        Event,
        Semaphore,
        Timer,
        Thread,
    };

    Waitable(Kind kind, int fd, bool manualReset) : m_kind(kind), m_fd(fd), m_manualReset(manualReset) {}
    ~Waitable()
    {
        // A thread's descriptor is closed by ThreadEnd; a second close here could hit a number
        // already in use again.
        if (m_kind != Kind::Thread)
            close(m_fd);
    }
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;

    // Called when poll reports the descriptor readable: resetting kinds must win the signal.
    bool Acquire()
    {
        // Adding zero changes nothing, but a read-modify-write reads the newest value, where a
        // plain load could return an older one and miss the release.
        s_signals.fetch_add(0, std::memory_order_acq_rel);
        if (m_manualReset)
            return true;
        if (!Take(m_fd))
            return false;
        // The read has already lowered the kernel's count; m_count follows, since ReleaseSemaphore
        // checks it against the maximum.
        if (m_kind == Kind::Semaphore)
            m_count.fetch_sub(1, std::memory_order_relaxed);
        return true;
    }

    Kind m_kind;
    int m_fd;
    bool m_manualReset;
    // Semaphores: the count as far as the maximum check needs it.
    std::atomic<u32> m_count{0};
    u32 m_maximum = 0;
    // Threads.
    std::thread m_thread;
    std::shared_ptr<ThreadEnd> m_end;
};

Handle CreateEvent(bool manualReset, bool initiallySignalled)
{
    int fd = eventfd(initiallySignalled ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return new Waitable(Waitable::Kind::Event, fd, manualReset);
}

bool SetEvent(Handle event)
{
    if (!event || event->m_kind != Waitable::Kind::Event)
        return false;
    // Sets add up in the eventfd but one read empties it: three sets with no wait between them
    // release one auto-reset waiter.
    return WriteCount(event->m_fd, 1);
}

bool ResetEvent(Handle event)
{
    if (!event || event->m_kind != Waitable::Kind::Event)
        return false;
    Take(event->m_fd);
    return true;
}

Handle CreateSemaphore(u32 initialCount, u32 maximumCount)
{
    if (maximumCount == 0 || initialCount > maximumCount)
        return nullptr;
    int fd = eventfd(initialCount, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    Handle h = new Waitable(Waitable::Kind::Semaphore, fd, false);
    h->m_count.store(initialCount, std::memory_order_relaxed);
    h->m_maximum = maximumCount;
    return h;
}

bool ReleaseSemaphore(Handle semaphore, u32 count, u32* previousCount)
{
    if (!semaphore || semaphore->m_kind != Waitable::Kind::Semaphore || count == 0)
        return false;
    u32 current = semaphore->m_count.load(std::memory_order_relaxed);
    do
    {
        // Subtracting keeps the sum from wrapping: with a maximum of 5 and a count of 3, releasing
        // 3 fails because 3 > 2. A failed exchange reloads current, so the check runs again on the
        // fresh count.
        if (count > semaphore->m_maximum - current)
            return false;
    } while (!semaphore->m_count.compare_exchange_weak(current, current + count, std::memory_order_relaxed));
    // m_count rises before the descriptor does, so a waiter woken at once cannot take it below
    // zero. A failed write gives the reservation back.
    if (!WriteCount(semaphore->m_fd, count))
    {
        semaphore->m_count.fetch_sub(count, std::memory_order_relaxed);
        return false;
    }
    if (previousCount)
        *previousCount = current;
    return true;
}

Handle CreateWaitableTimer(bool manualReset)
{
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return new Waitable(Waitable::Kind::Timer, fd, manualReset);
}

bool SetWaitableTimer(Handle timer, u32 dueMs, u32 periodMs)
{
    if (!timer || timer->m_kind != Waitable::Kind::Timer)
        return false;
    itimerspec timing{};
    // A zero expiry would disarm the timer; "due now" is the earliest non-zero one.
    timing.it_value.tv_sec = dueMs / 1000;
    timing.it_value.tv_nsec = dueMs ? long(dueMs % 1000) * 1000000 : 1;
    // With periodMs 0 both interval fields are zero and the timer expires once.
    timing.it_interval.tv_sec = periodMs / 1000;
    timing.it_interval.tv_nsec = long(periodMs % 1000) * 1000000;
    // Re-arming also clears an expiry nobody has taken yet.
    return timerfd_settime(timer->m_fd, 0, &timing, nullptr) == 0;
}

bool CancelWaitableTimer(Handle timer)
{
    if (!timer || timer->m_kind != Waitable::Kind::Timer)
        return false;
    // A zero expiry disarms the timer and drops an expiry nobody took, so a manual-reset timer
    // stops being signalled.
    itimerspec timing{};
    return timerfd_settime(timer->m_fd, 0, &timing, nullptr) == 0;
}

u32 GetCurrentThreadId()
{
    return u32(gettid());
}

Handle CreateThread(void (*proc)(void*), void* argument, u32* threadId)
{
    if (!proc)
        return nullptr;
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto end = std::make_shared<ThreadEnd>(fd);
    // Made manual-reset so that no wait reads the end signal: each later wait on a finished thread
    // succeeds too.
    Handle h = new Waitable(Waitable::Kind::Thread, fd, true);
    h->m_end = end;
    try
    {
        h->m_thread = std::thread(
            [end, proc, argument]
            {
                CrashReportAttachThread();
                end->threadId.store(GetCurrentThreadId(), std::memory_order_release);
                end->threadId.notify_all();
                proc(argument);
                WriteCount(end->fd, 1);
            });
    }
    catch (const std::system_error&)
    {
        // m_thread never started, so its destructor has nothing to join; the last ThreadEnd
        // reference closes fd.
        delete h;
        return nullptr;
    }
    // Sleeps until the new thread has stored its id, so *threadId is valid on return.
    end->threadId.wait(0, std::memory_order_acquire);
    if (threadId)
        *threadId = end->threadId.load(std::memory_order_acquire);
    return h;
}

bool CloseHandle(Handle handle)
{
    if (!handle)
        return false;
    // Destroying a std::thread that is still joinable ends the program, so it is joined or
    // detached first. The end signal is written after proc returns, so a join here has next to
    // nothing to wait for.
    if (handle->m_kind == Waitable::Kind::Thread && handle->m_thread.joinable())
    {
        pollfd p{handle->m_fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN))
            handle->m_thread.join();
        else
            handle->m_thread.detach();
    }
    delete handle;
    return true;
}

u32 WaitForSingle(Handle handle, u32 timeoutMs)
{
    return WaitForMultiple(&handle, 1, timeoutMs);
}

u32 WaitForMultiple(const Handle* handles, u32 count, u32 timeoutMs)
{
    if (!handles || count == 0 || count > MaxWaitHandles)
        return Wait_Failed;
    pollfd fds[MaxWaitHandles];
    for (u32 i = 0; i < count; ++i)
    {
        if (!handles[i])
            return Wait_Failed;
        fds[i] = pollfd{handles[i]->m_fd, POLLIN, 0};
    }

    // An absolute deadline, so interruptions and signals lost to other waiters do not lengthen the
    // wait.
    timespec deadline{};
    if (timeoutMs != Infinite)
    {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += long(timeoutMs % 1000) * 1000000;
        if (deadline.tv_nsec >= 1000000000)
        {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        }
    }

    // The first pass only looks; later passes sleep until something is signalled or time is up.
    bool first = true;
    for (;;)
    {
        // Zero on the first pass, so a timeout of 0 still gets one look at the handles.
        timespec remaining{};
        const timespec* limit = &remaining;
        if (!first)
        {
            if (timeoutMs == Infinite)
                limit = nullptr;
            else
            {
                timespec now;
                clock_gettime(CLOCK_MONOTONIC, &now);
                s64 ns = s64(deadline.tv_sec - now.tv_sec) * 1000000000 + (deadline.tv_nsec - now.tv_nsec);
                if (ns <= 0)
                    return Wait_Timeout;
                remaining.tv_sec = time_t(ns / 1000000000);
                remaining.tv_nsec = long(ns % 1000000000);
            }
        }
        first = false;

        int ready = ppoll(fds, count, limit, nullptr);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            return Wait_Failed;
        }
        // Goes up from index 0, so the lowest handle that can be claimed wins, and stops there so
        // that the others keep their signals.
        for (u32 i = 0; i < count && ready > 0; ++i)
        {
            if (fds[i].revents & (POLLERR | POLLNVAL))
                return Wait_Failed;
            // Another waiter may take an auto-reset signal between poll and read: then go on.
            if ((fds[i].revents & POLLIN) && handles[i]->Acquire())
                return Wait_Object0 + i;
        }
    }
}

u32 MsgWaitForMultiple(const Handle* handles, u32 count, u32 timeoutMs)
{
    // Unlike in WaitForMultiple a count of 0 is allowed: the wait is then for messages alone.
    if ((count && !handles) || count > MaxWaitHandles)
        return Wait_Failed;
    int fds[MaxWaitHandles];
    for (u32 i = 0; i < count; ++i)
    {
        if (!handles[i])
            return Wait_Failed;
        fds[i] = handles[i]->m_fd;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;)
    {
        u32 remaining = timeoutMs;
        if (timeoutMs != Infinite)
        {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            s64 elapsed = s64(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            // With a timeout of 100 and 30 ms gone, 70 are left for the next call. The test for
            // elapsed > 0 lets a timeout of 0 look once while less than a millisecond has passed.
            if (elapsed >= s64(timeoutMs) && elapsed > 0)
                return Wait_Timeout;
            remaining = u32(std::max<s64>(0, s64(timeoutMs) - elapsed));
        }
        u32 result = Win32::MsgWaitForMultipleObjects(count, fds, remaining);
        if (result == Win32::WAIT_TIMEOUT)
            return Wait_Timeout;
        if (result == Win32::WAIT_FAILED || result > Win32::WAIT_OBJECT_0 + count)
            return Wait_Failed;
        u32 index = result - Win32::WAIT_OBJECT_0;
        if (index == count)
            return Wait_Object0 + count;
        // Another waiter may take an auto-reset signal first: then wait again.
        if (handles[index]->Acquire())
            return Wait_Object0 + index;
    }
}
} // namespace Plat
