#pragma once
// The ending's state, its deadline and its waits, which every room of the ending reads
// (OSFileEndingState.cpp defines them). Everything here is safe in a signal handler.
// Not for use beyond the ending's rooms.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace OSFileEnding
{
inline pid_t ThisThread()
{
    return pid_t(syscall(SYS_gettid));
}

// Whether the process goes on, is done (its command's work stands: an ending signal no longer undoes
// it) or is ending.
enum Ending : int
{
    Ending_Running,
    Ending_Done,
    Ending_Ending,
};
extern std::atomic<int> s_ending;
// Set where a done command's process is ending at the bound (the time limit, or an ending signal, met
// once it was done, OSFileEndingDone.cpp): the ending is the done command's, which undoes nothing.
extern std::atomic<bool> s_doneCommandEnds;
// Whether the command's work stands: done, or ending as done.
inline bool CommandIsDone()
{
    return s_ending.load(std::memory_order_seq_cst) == Ending_Done || s_doneCommandEnds.load();
}
// The thread undoing the command once the ending has begun, and whether it has undone it all.
extern std::atomic<pid_t> s_undoing;
extern std::atomic<bool> s_undone;
// The moment (CLOCK_MONOTONIC, in nanoseconds) past which nothing is waited for any more: none until
// a second ending signal, the time limit, a crash or a signal once the command is done sets it.
constexpr int64_t kNever = INT64_MAX;
extern std::atomic<int64_t> s_deadline;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);

inline int64_t Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Whether the deadline has passed, or will `before` nanoseconds from now.
inline bool PastTheDeadline(int64_t before = 0)
{
    const int64_t deadline = s_deadline.load();
    return deadline != kNever && Now() >= deadline - before;
}

// From now on nothing is waited for past the bound, nor past `bound` (a moment as Now() tells it).
void Hurry();
void HurryUntil(int64_t bound);

// Unlocks, the undoing's end, the scopes of making and the done marks are counted here; a waiter
// sleeps on the count (a futex: the crash's handler waits so too) until it changes or its slice ends.
extern std::atomic<uint32_t> s_changes;
extern std::atomic<int> s_waiters;
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
void Changed();

// Set as what is not settled is said: from then on no entry's undoing begins, so that what was said
// of one not begun holds.
extern std::atomic<bool> s_cutShort;

// Threads that are making what an ending removes, each between entering it and making it
// (OSFileEndingSignalsHeld): an ending waits for them, so that what they make is there to remove.
extern std::atomic<int> s_making;
// constinit: no initialisation call across files, so no program leaves one undefined.
extern thread_local constinit int t_making;

// The thread that takes the ending signals, and whether a second one has come to it
// (OSFileEndingSignals.cpp).
extern std::atomic<pid_t> s_endingThread;
bool SecondEndingSignalCame();

// The share of the bound that the undoing's waits for other threads leave to its own calls: what
// no other thread holds is undone by the deadline.
constexpr int64_t kUndoingShare = 1000000000;

// Waits until `settled` holds or the deadline passes (in slices, so that a deadline set meanwhile
// and, on the ending thread, a second ending signal are seen), or `before` nanoseconds before it;
// whether it holds.
template <class Settled> bool WaitUntil(Settled settled, int64_t before = 0)
{
    const bool onEndingThread = s_endingThread.load() == ThisThread();
    s_waiters.fetch_add(1, std::memory_order_seq_cst);
    bool holds;
    for (;;)
    {
        const uint32_t seen = s_changes.load(std::memory_order_seq_cst);
        if ((holds = settled()))
            break;
        const int64_t set = s_deadline.load(), now = Now();
        const int64_t deadline = set == kNever ? kNever : set - before;
        if (now >= deadline)
            break;
        const int64_t slice = std::min<int64_t>(deadline - now, 100000000);
        const timespec wait = {time_t(slice / 1000000000), long(slice % 1000000000)};
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s_changes), FUTEX_WAIT_PRIVATE, seen, &wait, nullptr,
                0);
        // A second ending signal: what the first waits for is waited for within the bound only.
        if (onEndingThread && SecondEndingSignalCame())
            Hurry();
    }
    s_waiters.fetch_sub(1, std::memory_order_seq_cst);
    return holds;
}

// Begins the ending; false where the command was done first or another ending has begun (then `was`
// says which).
bool BeginEnding(int& was);

// Writes what the ending says to `fd` as far as the output takes it within a brief grace shared by
// all the ending says (a pipe its reader empties): an output that does not take it (a full pipe, a
// file on a disk that stops answering) never holds the ending past its bound; what it cannot take is
// lost.
void SayBriefly(int fd, const char* text, size_t size);
} // namespace OSFileEnding
