/*
 * Keeps per-thread message queues in the shared state and lets threads sleep on them through an
 * eventfd. A post appends under the state's lock and then writes the target queue's descriptor.
 * GetMessage and MsgWaitForMultipleObjects go round one loop: drain the descriptor, look at the
 * queue under the lock, then poll with the lock released. The drain must come before the look, or
 * a wake could be swallowed along with its message. PeekLocked is the one place that chooses the
 * next message, so peeking, getting and waiting agree on the order.
 */
#include "win32/MessageQueue.h"

#include "win32/State.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Win32
{
namespace detail
{
namespace
{
// Forgets the thread's queue and the windows it left behind when the thread ends.
struct ThreadQueueGuard
{
    bool armed = false;
    ~ThreadQueueGuard()
    {
        // Only CurrentQueue arms the guard, so a thread that never had a queue ends without taking
        // the lock.
        if (!armed)
            return;
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.lock);
        std::thread::id self = std::this_thread::get_id();
        for (auto it = state.windows.begin(); it != state.windows.end();)
        {
            if (it->second->thread != self)
            {
                ++it;
                continue;
            }
            HWND handle = it->second->handle;
            state.zOrder.erase(std::remove(state.zOrder.begin(), state.zOrder.end(), handle),
                               state.zOrder.end());
            for (HWND* held : {&state.active, &state.focus, &state.foreground})
                if (*held == handle)
                    *held = nullptr;
            // Erasing gives the next iterator, which is why only the skipping branch above
            // advances by itself.
            it = state.windows.erase(it);
        }
        // A thread id may be reused once its thread has ended; an entry left here would hand its
        // old messages to a new thread.
        state.queues.erase(self);
    }
};
thread_local ThreadQueueGuard t_queueGuard;

bool InRange(UINT message, UINT filterMin, UINT filterMax)
{
    return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

// Takes or copies the first message that the filters let through; the lock must be held.
bool PeekLocked(State& state, Queue& queue, MSG* out, HWND window, UINT filterMin, UINT filterMax,
                bool remove)
{
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it)
    {
        bool windowMatches = !window || (window == HWND_THREAD ? it->hwnd == nullptr : it->hwnd == window);
        if (windowMatches && InRange(it->message, filterMin, filterMax))
        {
            *out = *it;
            if (remove)
                queue.posted.erase(it);
            return true;
        }
    }
    // Reached only when no posted message passed the filters, so a quit can overtake posted
    // messages that the filters hold back.
    if (queue.quit)
    {
        *out = MSG{nullptr, WM_QUIT, WPARAM(queue.quitCode), 0, TickMs(), {0, 0}};
        if (remove)
            queue.quit = false;
        return true;
    }
    // Paints are made up on the spot from the windows' invalid flags and never stored in the
    // queue. The map runs by handle, so among several invalid windows the lowest handle is painted
    // first. HWND_THREAD skips this, as a paint belongs to a window.
    if (window != HWND_THREAD && InRange(WM_PAINT, filterMin, filterMax))
    {
        std::thread::id self = std::this_thread::get_id();
        for (auto& [handle, w] : state.windows)
            if (w->thread == self && w->invalid && (!window || w->handle == window) &&
                IsVisibleChain(state, *w))
            {
                *out = MSG{w->handle, WM_PAINT, 0, 0, TickMs(), {0, 0}};
                return true;
            }
    }
    return false;
}

// A read of an eventfd takes the whole counter: after three wakes the first read gets 3 and leaves
// 0, and the second fails because the descriptor is non-blocking, which ends the loop. On a
// blocking descriptor that second read would hang.
void Drain(const Queue& queue)
{
    eventfd_t value;
    while (eventfd_read(queue.wakeFd, &value) == 0)
    {
    }
}

bool BadFilter(State& state, HWND window)
{
    return window && window != HWND_THREAD && !Find(state, window);
}
} // namespace

Queue::~Queue()
{
    if (wakeFd >= 0)
        close(wakeFd);
}

State& GetState()
{
    static State* s_state = new State;
    return *s_state;
}

Window* Find(State& state, HWND window)
{
    if (!window)
        return nullptr;
    auto it = state.windows.find(reinterpret_cast<std::uintptr_t>(window));
    return it == state.windows.end() ? nullptr : it->second.get();
}

Queue& CurrentQueue(State& state)
{
    std::thread::id self = std::this_thread::get_id();
    auto it = state.queues.find(self);
    if (it != state.queues.end())
        return *it->second;
    auto queue = std::make_shared<Queue>();
    queue->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Touching the thread-local guard also makes sure it is constructed, so its destructor runs
    // when this thread ends.
    t_queueGuard.armed = true;
    return *state.queues.emplace(self, std::move(queue)).first->second;
}

Queue* QueueOf(State& state, std::thread::id thread)
{
    auto it = state.queues.find(thread);
    return it == state.queues.end() ? nullptr : it->second.get();
}

void Wake(const Queue& queue)
{
    if (queue.wakeFd >= 0)
        eventfd_write(queue.wakeFd, 1);
}

u32 TickMs()
{
    using namespace std::chrono;
    // Cut to 32 bits, the count wraps after about 49.7 days. Compare two ticks by unsigned
    // subtraction, not by which is larger.
    return u32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
} // namespace detail

using detail::GetState;
using detail::State;

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    // Stays null both for an unknown window and for one whose thread has no queue yet; the two end
    // in the same error. Only the calling thread's own queue is created on demand.
    detail::Queue* queue = nullptr;
    if (!window)
        queue = &detail::CurrentQueue(state);
    else if (detail::Window* w = detail::Find(state, window))
        queue = detail::QueueOf(state, w->thread);
    if (!queue)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // With 10000 messages waiting the next post is refused and the queue is left as it was. Quit
    // requests and paints are not held in this list and don't count.
    if (queue->posted.size() >= detail::kPostedLimit)
    {
        SetLastError(detail::ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    queue->posted.push_back(MSG{window, message, wParam, lParam, detail::TickMs(), {0, 0}});
    detail::Wake(*queue);
    return true;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return detail::Send(window, message, wParam, lParam);
}

void PostQuitMessage(s32 exitCode)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    detail::Queue& queue = detail::CurrentQueue(state);
    // A flag rather than a list entry: two calls before the quit is taken, with codes 1 and 2,
    // yield a single WM_QUIT carrying 2.
    queue.quit = true;
    queue.quitCode = exitCode;
    detail::Wake(queue);
}

bool PeekMessage(MSG* message, HWND window, UINT filterMin, UINT filterMax, u32 removeFlags)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    if (!message || detail::BadFilter(state, window))
    {
        SetLastError(message ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return false;
    }
    return detail::PeekLocked(state, detail::CurrentQueue(state), message, window, filterMin, filterMax,
                              removeFlags & PM_REMOVE);
}

s32 GetMessage(MSG* message, HWND window, UINT filterMin, UINT filterMax)
{
    State& state = GetState();
    std::shared_ptr<detail::Queue> queue;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        if (!message || detail::BadFilter(state, window))
        {
            SetLastError(message ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
            return -1;
        }
        // Makes sure the entry exists, so the lookup below finds it instead of inserting a null
        // pointer. The shared pointer is copied because the queue is used after the lock is
        // released.
        detail::CurrentQueue(state);
        queue = state.queues[std::this_thread::get_id()];
    }
    for (;;)
    {
        // Drained before looking, so a post after the look is still seen by the poll.
        detail::Drain(*queue);
        {
            std::lock_guard<std::mutex> lock(state.lock);
            // Checked again on each round, since the lock is free during the poll and another
            // thread may change the window table meanwhile.
            if (detail::BadFilter(state, window))
            {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return -1;
            }
            if (detail::PeekLocked(state, *queue, message, window, filterMin, filterMax, true))
                return message->message == WM_QUIT ? 0 : 1;
        }
        pollfd wait{queue->wakeFd, POLLIN, 0};
        // A signal only sends the loop round again. So does a wake for a message the filters
        // reject: it stays queued, and the drained descriptor lets the next poll sleep.
        if (poll(&wait, 1, -1) < 0 && errno != EINTR)
            return -1;
    }
}

LRESULT DispatchMessage(const MSG* message)
{
    if (!message || !message->hwnd)
        return 0;
    return detail::Send(message->hwnd, message->message, message->wParam, message->lParam);
}

u32 MsgWaitForMultipleObjects(u32 count, const int* descriptors, u32 timeoutMs)
{
    if (count && !descriptors)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    State& state = GetState();
    std::shared_ptr<detail::Queue> queue;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        detail::CurrentQueue(state);
        queue = state.queues[std::this_thread::get_id()];
    }
    // The queue takes the last slot, so the caller's descriptors keep their own indices and queue
    // input becomes index count.
    std::vector<pollfd> waits(count + 1);
    for (u32 i = 0; i < count; ++i)
        waits[i] = {descriptors[i], POLLIN, 0};
    waits[count] = {queue->wakeFd, POLLIN, 0};

    // Fixed once, so wakes without a message don't stretch the wait: with 100 ms asked and such a
    // wake after 60, the next poll gets about 40.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        detail::Drain(*queue);
        bool input = false;
        {
            std::lock_guard<std::mutex> lock(state.lock);
            MSG ignored;
            input = detail::PeekLocked(state, *queue, &ignored, nullptr, 0, 0, false);
        }
        int wait = -1;
        // Even with a message at hand the descriptors are polled once without waiting, because a
        // ready descriptor is reported ahead of queue input.
        if (input)
            wait = 0;
        else if (timeoutMs != INFINITE)
            wait = int(std::max<s64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count()));
        int ready = poll(waits.data(), nfds_t(waits.size()), wait);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            return WAIT_FAILED;
        }
        for (u32 i = 0; i < count; ++i)
        {
            if (waits[i].revents & POLLNVAL)
            {
                SetLastError(detail::ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            // A hang-up or error counts as ready too, since a read would then return at once
            // instead of blocking.
            if (waits[i].revents & (POLLIN | POLLHUP | POLLERR))
                return WAIT_OBJECT_0 + i;
        }
        if (input)
            return WAIT_OBJECT_0 + count;
        if (ready == 0 && wait >= 0)
            return WAIT_TIMEOUT;
        // The queue was woken: look again whether a message is really there.
    }
}

bool WaitMessage()
{
    // With no descriptors, queue input is WAIT_OBJECT_0 + 0, hence the plain comparison.
    return MsgWaitForMultipleObjects(0, nullptr, INFINITE) == WAIT_OBJECT_0;
}
} // namespace Win32
