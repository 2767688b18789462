/*
 * Pins down how a thread's message queue orders, filters, limits and waits for messages. A queue
 * belongs to its thread and outlives a single test, so tests drain it with TakeAll or leave that
 * to the destructor of MessageLog. Two threads are involved where a wake-up, a foreign queue or a
 * window's owning thread matters.
 */
#include "MessageLog.h"

#include "support/Descriptor.h"
#include "win32/System.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

using namespace Win32;
using test::Heard;
using test::MessageLog;

namespace
{
// Removes and lists the messages that pass the filter; a low and high of 0 mean no range. Painting
// has to be validated here, as WM_PAINT comes back until it is and the loop would not end.
std::vector<UINT> TakeAll(HWND filter = nullptr, UINT low = 0, UINT high = 0)
{
    std::vector<UINT> out;
    MSG m;
    while (PeekMessage(&m, filter, low, high, PM_REMOVE))
    {
        out.push_back(m.message);
        if (m.message == WM_PAINT)
            ValidateRect(m.hwnd, nullptr);
    }
    return out;
}
} // namespace

TEST(MessageQueue, PostedMessagesComeFirstThenQuitThenPaint)
{
    MessageLog log;
    HWND w = log.Create(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
    PostMessage(w, WM_USER + 1, 7, 8);
    // Quit is requested between the two posts yet comes after both, since it is held back until no
    // posted message is left.
    PostQuitMessage(3);
    PostMessage(nullptr, WM_USER + 2, 0, 0);

    MSG m{};
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.message, WM_USER + 1);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(m.lParam, 8);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(m.message, WM_USER + 2);
    ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_EQ(TakeAll(), (std::vector<UINT>{WM_PAINT}));
}

TEST(MessageQueue, FiltersChooseWindowAndRangeButQuitAlwaysPasses)
{
    MessageLog log;
    HWND a = log.Create(WS_POPUP, 0, 0, 1, 1);
    HWND b = log.Create(WS_POPUP, 0, 0, 1, 1);
    PostMessage(a, WM_USER + 1, 0, 0);
    PostMessage(b, WM_USER + 2, 0, 0);
    PostMessage(nullptr, WM_USER + 3, 0, 0);
    PostMessage(a, WM_USER + 4, 0, 0);

    EXPECT_EQ(TakeAll(b), (std::vector<UINT>{WM_USER + 2}));
    // HWND_THREAD selects messages posted without a window.
    EXPECT_EQ(TakeAll(HWND_THREAD), (std::vector<UINT>{WM_USER + 3}));
    EXPECT_EQ(TakeAll(a, WM_USER + 4, WM_USER + 9), (std::vector<UINT>{WM_USER + 4}));
    PostQuitMessage(0);
    MSG m;
    // Nothing of window a is left in this range, so quit is what passes. PM_NOREMOVE leaves it
    // pending for the TakeAll below, which gets the older WM_USER + 1 first.
    EXPECT_TRUE(PeekMessage(&m, a, WM_USER + 4, WM_USER + 4, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(TakeAll(a, WM_USER + 1, WM_USER + 1), (std::vector<UINT>{WM_USER + 1, WM_QUIT}));

    DestroyWindow(b);
    EXPECT_FALSE(PeekMessage(&m, b, 0, 0, PM_REMOVE));
    // An invalid window gives -1, which is neither a message nor quit; a loop has to test for more
    // than 0.
    EXPECT_EQ(GetMessage(&m, b, 0, 0), -1);
}

TEST(MessageQueue, ADestroyedWindowTakesItsMessagesWithIt)
{
    MessageLog log;
    HWND w = log.Create(WS_POPUP, 0, 0, 1, 1);
    PostMessage(w, WM_USER, 0, 0);
    DestroyWindow(w);
    EXPECT_TRUE(TakeAll().empty());
    EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 0);
    MSG none{nullptr, WM_USER, 0, 0, 0, {0, 0}};
    EXPECT_EQ(DispatchMessage(&none), 0);
}

TEST(MessageQueue, AQueueRefusesPostsPastItsLimit)
{
    u32 accepted = 0;
    // The bound of 20000 only ends the loop should the queue have no limit. The post after the
    // 10000th fails, and TakeAll then empties the queue for the next test.
    while (accepted < 20000 && PostMessage(nullptr, WM_USER, 0, 0))
        ++accepted;
    EXPECT_EQ(accepted, 10000u);
    EXPECT_EQ(GetLastError(), 1816u);
    EXPECT_EQ(TakeAll().size(), 10000u);
}

TEST(MessageQueue, GetMessageWakesForAPostFromAnotherThread)
{
    MessageLog log;
    HWND w = log.Create(WS_POPUP, 0, 0, 1, 1);
    std::thread poster(
        [w]
        {
            // The pause gives GetMessage time to block first, but the result is the same if the
            // post wins.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            PostMessage(w, WM_USER + 5, 1, 2);
        });
    MSG m{};
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
    poster.join();
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.message, WM_USER + 5);
    EXPECT_EQ(DispatchMessage(&m), 0);
    EXPECT_EQ(log.Take({WM_USER + 5}), (std::vector<Heard>{{w, WM_USER + 5, 1, 2}}));
}

TEST(MessageQueue, WaitingEndsForADescriptorForInputOrForTime)
{
    test::Pipe pipeEnds;
    ASSERT_TRUE(pipeEnds.Open());
    // The same descriptor twice makes both entries ready together, which shows that the lowest
    // index is reported.
    int descriptors[2] = {pipeEnds.read.Get(), pipeEnds.read.Get()};

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MsgWaitForMultipleObjects(1, descriptors, 30), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));

    PostMessage(nullptr, WM_USER, 0, 0);
    // The index just past the descriptors stands for queue input: with one descriptor that is
    // WAIT_OBJECT_0 + 1.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, descriptors, INFINITE), WAIT_OBJECT_0 + 1);
    ASSERT_EQ(write(pipeEnds.write.Get(), "x", 1), 1);
    // An object comes before input, the lowest index first.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, descriptors, INFINITE), WAIT_OBJECT_0);
    TakeAll();
    // The byte in the pipe was never read, so the descriptor stays ready after the queue is
    // drained.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, descriptors, 0), WAIT_OBJECT_0);
    pipeEnds.read.Close();
    pipeEnds.write.Close();
    EXPECT_EQ(MsgWaitForMultipleObjects(1, descriptors, 0), WAIT_FAILED);

    std::thread poster(
        []
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            PostMessage(nullptr, WM_USER, 0, 0); // the poster's own queue: not ours
        });
    // The wait of 60 milliseconds outlasts the poster's 20, so the foreign post falls within it.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 60), WAIT_TIMEOUT);
    poster.join();
}

namespace
{
std::atomic<int> s_workerHeard{0};
LRESULT WorkerProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_USER + 7)
        s_workerHeard += int(wp);
    if (m == WM_DESTROY)
        PostQuitMessage(5);
    return DefWindowProc(w, m, wp, lp);
}
} // namespace

TEST(MessageQueue, AWindowOnAWorkerThreadRunsItsOwnLoop)
{
    s_workerHeard = 0;
    WNDCLASS wc{0, &WorkerProc, nullptr, nullptr, false, "WorkerWindow"};
    ASSERT_NE(RegisterClass(wc), 0);
    std::atomic<HWND> window{nullptr};
    s32 exitCode = -1;
    std::thread worker(
        [&]
        {
            // Created on the worker, so the window's messages go to the worker's queue and loop.
            window = CreateWindowEx(0, "WorkerWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr);
            MSG m;
            while (GetMessage(&m, nullptr, 0, 0) > 0)
                DispatchMessage(&m);
            // The loop ends on WM_QUIT, whose wParam carries the 5 from PostQuitMessage. The test
            // reads exitCode only after the join.
            exitCode = s32(m.wParam);
        });
    while (!window)
        std::this_thread::yield();
    PostMessage(window, WM_USER + 7, 2, 0);
    PostMessage(window, WM_USER + 7, 3, 0);
    // Posted last, so both numbers are added first, 2 + 3 = 5. The default handling of WM_CLOSE
    // destroys the window, and WM_DESTROY then posts the quit that ends the loop.
    PostMessage(window, WM_CLOSE, 0, 0);
    worker.join();
    EXPECT_EQ(s_workerHeard, 5);
    EXPECT_EQ(exitCode, 5);
    EXPECT_FALSE(IsWindow(window));

    // A thread that ends leaves no windows behind.
    std::thread leaver(
        [&] { window = CreateWindowEx(0, "WorkerWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr); });
    leaver.join();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostMessage(window, WM_USER, 0, 0));
    EXPECT_TRUE(UnregisterClass("WorkerWindow"));
}
