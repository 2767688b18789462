/*
 * Checks events, semaphores, timers and thread handles through the same two wait calls. A wait
 * with a limit of 0 only polls, which lets most tests read an object's state without sleeping.
 * Such a poll is not neutral, though: success resets an auto-reset event and takes one count from
 * a semaphore, so the order of the checks matters. Tests with a second thread use a long limit
 * instead, and those that measure time check only the lower bound, since a busy machine can make a
 * wait longer but not shorter.
 */
#include "platform/Waitable.h"
#include "support/WaitFor.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace Plat;

namespace
{
using Clock = std::chrono::steady_clock;

// Uses a steady clock, which setting the system time doesn't move. The cast drops fractions, so
// 59.9 ms counts as 59.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Closes a handle at the end of the test.
struct Owned
{
    explicit Owned(Handle h) : h(h) {}
    ~Owned() { CloseHandle(h); }
    // A copy would close the same handle a second time.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    // Lets an Owned be passed straight to the wait and set calls and put into arrays of Handle.
    operator Handle() const { return h; }
    Handle h;
};
} // namespace

TEST(Event, AutoResetReleasesOneWaitThenResets)
{
    // Auto reset and signalled from the start: the first wait takes the signal, the second finds
    // none.
    Owned event(CreateEvent(false, true));
    ASSERT_NE(event.h, nullptr);
    EXPECT_EQ(WaitForSingle(event, 0), Wait_Object0);
    EXPECT_EQ(WaitForSingle(event, 0), Wait_Timeout);
    // Setting twice still releases one wait: an event is signalled or not.
    SetEvent(event);
    SetEvent(event);
    EXPECT_EQ(WaitForSingle(event, 0), Wait_Object0);
    EXPECT_EQ(WaitForSingle(event, 0), Wait_Timeout);
}

TEST(Event, ManualResetStaysSignalledUntilReset)
{
    Owned event(CreateEvent(true, false));
    EXPECT_EQ(WaitForSingle(event, 0), Wait_Timeout);
    SetEvent(event);
    EXPECT_EQ(WaitForSingle(event, 0), Wait_Object0);
    // A successful wait doesn't use up a manual-reset event, so the second poll succeeds as well.
    EXPECT_EQ(WaitForSingle(event, 0), Wait_Object0);
    ResetEvent(event);
    EXPECT_EQ(WaitForSingle(event, 0), Wait_Timeout);
}

TEST(Event, WakesAWaiterOnAnotherThread)
{
    Owned event(CreateEvent(false, false));
    std::thread setter(
        [&]
        {
            // Gives the main thread time to be waiting already. Should it be late, the signal is
            // kept and the wait still succeeds.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            SetEvent(event);
        });
    EXPECT_EQ(WaitForSingle(event, Infinite), Wait_Object0);
    setter.join();
}

TEST(Semaphore, EachWaitTakesOneCount)
{
    // Starts at 2 with a maximum of 3, so two polls succeed and the third times out.
    Owned semaphore(CreateSemaphore(2, 3));
    EXPECT_EQ(WaitForSingle(semaphore, 0), Wait_Object0);
    EXPECT_EQ(WaitForSingle(semaphore, 0), Wait_Object0);
    EXPECT_EQ(WaitForSingle(semaphore, 0), Wait_Timeout);
    // A value the call can't return here, so the 0 below must have been written by it.
    u32 previous = 99;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 3, &previous));
    EXPECT_EQ(previous, 0u);
    // Past the maximum: refused and nothing changes.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1));
    // Exactly three counts are left, so the refused release added nothing.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitForSingle(semaphore, 0), Wait_Object0);
    EXPECT_EQ(WaitForSingle(semaphore, 0), Wait_Timeout);
}

TEST(Semaphore, RejectsImpossibleCounts)
{
    // A maximum of zero is refused, and so is a start of 4 above a maximum of 3.
    EXPECT_EQ(CreateSemaphore(0, 0), nullptr);
    EXPECT_EQ(CreateSemaphore(4, 3), nullptr);
    Owned semaphore(CreateSemaphore(0, 3));
    // Releasing nothing is an error too, even with room left.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0));
}

TEST(Wait, TimesOutAfterTheTimeLimit)
{
    Owned event(CreateEvent(true, false));
    const auto start = Clock::now();
    EXPECT_EQ(WaitForSingle(event, 60), Wait_Timeout);
    EXPECT_GE(MsSince(start), 60);
}

TEST(Wait, ReportsTheLowestSignalledHandle)
{
    Owned a(CreateEvent(true, false));
    Owned b(CreateEvent(true, true));
    Owned c(CreateEvent(true, true));
    Handle handles[] = {a, b, c};
    // The first handle is unset and the other two are set, so the lower of those two is reported,
    // as an index added to Wait_Object0.
    EXPECT_EQ(WaitForMultiple(handles, 3, 0), Wait_Object0 + 1);
    // These events are manual reset and the wait left them set, so each has to be reset by hand to
    // uncover the next.
    ResetEvent(b);
    EXPECT_EQ(WaitForMultiple(handles, 3, 0), Wait_Object0 + 2);
    ResetEvent(c);
    EXPECT_EQ(WaitForMultiple(handles, 3, 10), Wait_Timeout);
}

TEST(Wait, WakesOnWhicheverHandleIsSignalledLater)
{
    Owned semaphore(CreateSemaphore(0, 10));
    Owned stop(CreateEvent(true, false));
    Handle handles[] = {semaphore, stop};
    std::thread signaller(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            SetEvent(stop);
        });
    // The semaphore stays at 0, so only the event at index 1 can end this wait.
    EXPECT_EQ(WaitForMultiple(handles, 2, test::kEventBoundMs), Wait_Object0 + 1);
    signaller.join();
}

TEST(Wait, FailsOnBadArguments)
{
    Owned event(CreateEvent(true, true));
    // One place more than a wait accepts, to try both the limit and the step past it.
    Handle handles[MaxWaitHandles + 1];
    for (Handle& h : handles)
        h = event;
    EXPECT_EQ(WaitForMultiple(handles, 0, 0), Wait_Failed);
    EXPECT_EQ(WaitForMultiple(nullptr, 1, 0), Wait_Failed);
    EXPECT_EQ(WaitForMultiple(handles, MaxWaitHandles + 1, 0), Wait_Failed);
    // Exactly the maximum is accepted, and so is the same handle in every place.
    EXPECT_EQ(WaitForMultiple(handles, MaxWaitHandles, 0), Wait_Object0);
    EXPECT_EQ(WaitForSingle(nullptr, 0), Wait_Failed);
    // The first handle is signalled, but a null anywhere in the array fails the whole wait.
    Handle withNull[] = {event, nullptr};
    EXPECT_EQ(WaitForMultiple(withNull, 2, 0), Wait_Failed);
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_FALSE(CloseHandle(nullptr));
}

TEST(Wait, ManyWaitersOnAnAutoResetEventTakeOneSignalEach)
{
    Owned event(CreateEvent(false, false));
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back(
            [&]
            {
                if (WaitForSingle(event, test::kEventBoundMs) == Wait_Object0)
                    ++woken;
            });
    for (int i = 0; i < 4; ++i)
    {
        // The next signal is sent only after this one was taken. Two signals in a row could merge
        // into one, since an event doesn't count, and a waiter would be left without.
        const int before = woken;
        SetEvent(event);
        EXPECT_TRUE(test::WaitFor([&] { return woken != before; }));
        // More than one step here would mean that a single signal woke two waiters.
        EXPECT_EQ(woken, before + 1);
    }
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken, 4);
}

TEST(WaitableTimer, PeriodicTimerSignalsRepeatedly)
{
    Owned timer(CreateWaitableTimer(false));
    EXPECT_EQ(WaitForSingle(timer, 0), Wait_Timeout);
    // Read before the timer is armed: a wait between the two could only lengthen what is measured.
    const auto start = Clock::now();
    // Due at once, then every 5 ms. Four signals span three periods, 15 ms, and the check below
    // allows one millisecond less.
    ASSERT_TRUE(SetWaitableTimer(timer, 0, 5));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(WaitForSingle(timer, test::kEventBoundMs), Wait_Object0);
    // Due at once, then three periods.
    EXPECT_GE(MsSince(start), 14);
    CancelWaitableTimer(timer);
    // 20 ms is four periods, so a timer that was still running would signal within this wait.
    EXPECT_EQ(WaitForSingle(timer, 20), Wait_Timeout);
}

TEST(WaitableTimer, DueTimeDelaysTheFirstSignal)
{
    Owned timer(CreateWaitableTimer(true));
    const auto start = Clock::now();
    // With a period of 0 the timer fires once, after 30 ms.
    ASSERT_TRUE(SetWaitableTimer(timer, 30, 0));
    EXPECT_EQ(WaitForSingle(timer, test::kEventBoundMs), Wait_Object0);
    EXPECT_GE(MsSince(start), 30);
    // Manual reset: it stays signalled until set again.
    EXPECT_EQ(WaitForSingle(timer, 0), Wait_Object0);
    // Due in minutes, so that it is still waiting however late a loaded machine looks.
    ASSERT_TRUE(SetWaitableTimer(timer, test::kEventBoundMs, 0));
    // Setting the timer again cleared the old signal.
    EXPECT_EQ(WaitForSingle(timer, 0), Wait_Timeout);
}

TEST(ThreadHandle, IsSignalledWhenTheThreadReturns)
{
    // Reaches the thread through its single pointer argument, as a lambda that captures can't
    // become a plain function pointer.
    struct Shared
    {
        std::atomic<u32> id{0};
        Handle release;
    } shared;
    Owned release(CreateEvent(true, false));
    shared.release = release;
    u32 id = 0;
    Owned thread(CreateThread(
        [](void* p)
        {
            auto* s = static_cast<Shared*>(p);
            s->id = GetCurrentThreadId();
            WaitForSingle(s->release, Infinite);
        },
        &shared, &id));
    ASSERT_NE(thread.h, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    // The thread is held by the release event, so its handle can't be signalled yet.
    EXPECT_EQ(WaitForSingle(thread, 20), Wait_Timeout);
    SetEvent(release);
    EXPECT_EQ(WaitForSingle(thread, test::kEventBoundMs), Wait_Object0);
    // The id the thread saw for itself matches the one CreateThread gave out.
    EXPECT_EQ(shared.id, id);
}
