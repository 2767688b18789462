/*
 * Checks the chain of handlers that can be put in front of a window's own procedure. The first
 * handler added replaces the window procedure with WindowHandlerProc, which offers each message to
 * the handlers in the order they were added and passes it to the original procedure if none of
 * them handles it. Each handler is identified by its window and a key address. Recorders and the
 * original procedure write to one shared list, so a test can compare the whole path of a message
 * in a single check.
 */
#include "platform/WindowHandler.h"

#include "support/TestSupport.h"
#include "win32/MessageQueue.h"
#include "win32/Window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Win32;

namespace
{
// Shared by the window procedure and the recorders, and cleared for each test in SetUp.
std::vector<std::string> s_calls;

LRESULT Original(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    // Only messages from WM_USER up are recorded, so those the system sends while creating or
    // destroying a window stay out of the list.
    if (m >= WM_USER)
        s_calls.push_back("window");
    // 5 is not what default handling returns, so it shows that the answer came from this
    // procedure.
    return m == WM_USER ? 5 : DefWindowProc(w, m, wp, lp);
}

// A handler that records its name and reports handled with `answer` when `handles` is set.
Plat::WindowHandler Recorder(std::string name, bool handles = false, LRESULT answer = 0)
{
    return [name, handles, answer](LRESULT& result, HWND, UINT m, WPARAM, LPARAM)
    {
        if (m < WM_USER)
            return false;
        s_calls.push_back(name);
        // The result is written only when the message is handled; otherwise the handler leaves it
        // to those after it.
        if (handles)
            result = answer;
        return handles;
    };
}

class WindowHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WNDCLASS wc{0, &Original, nullptr, nullptr, false, "HandlerTestWindow"};
        RegisterClass(wc);
        m_window = CreateWindowEx(0, "HandlerTestWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr);
        s_calls.clear();
    }
    void TearDown() override
    {
        // A test may have destroyed the window itself. The class can be unregistered only when no
        // window uses it any more.
        if (IsWindow(m_window))
            DestroyWindow(m_window);
        UnregisterClass("HandlerTestWindow");
    }
    HWND m_window = nullptr;
    // Only the addresses matter, as distinct keys; the values are never read.
    int m_keys[4] = {};
};
} // namespace

TEST_F(WindowHandlerTest, UnhandledMessagesPassEveryHandlerInOrderThenTheWindow)
{
    ASSERT_TRUE(Plat::AddWindowHandler(m_window, &m_keys[0], Recorder("first")));
    ASSERT_TRUE(Plat::AddWindowHandler(m_window, &m_keys[1], Recorder("second")));
    EXPECT_EQ(GetWindowLongPtr(m_window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&Plat::WindowHandlerProc));
    EXPECT_EQ(SendMessage(m_window, WM_USER, 0, 0), 5);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"first", "second", "window"}));
}

TEST_F(WindowHandlerTest, TheFirstHandlerThatHandlesAnswers)
{
    Plat::AddWindowHandler(m_window, &m_keys[0], Recorder("first"));
    Plat::AddWindowHandler(m_window, &m_keys[1], Recorder("second", true, 42));
    Plat::AddWindowHandler(m_window, &m_keys[2], Recorder("third", true, 7));
    // The second handler ends the chain with 42. Neither the third, which would have answered 7,
    // nor the window hears the message.
    EXPECT_EQ(SendMessage(m_window, WM_USER, 0, 0), 42);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"first", "second"}));
}

TEST_F(WindowHandlerTest, AKeyTwiceOnOneWindowBreaksAndKeepsOneEntry)
{
    test::AssertCapture capture;
    ASSERT_TRUE(Plat::AddWindowHandler(m_window, &m_keys[0], Recorder("first")));
    EXPECT_FALSE(Plat::AddWindowHandler(m_window, &m_keys[0], Recorder("again")));
    EXPECT_TRUE(capture.Saw("dbBreak"));
    // One "first" in the list shows that the refused handler neither joined nor replaced the
    // entry.
    SendMessage(m_window, WM_USER + 1, 0, 0);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"first", "window"}));
}

TEST_F(WindowHandlerTest, BadArgumentsBreakAndAddNothing)
{
    test::AssertCapture capture;
    // A handle that was valid once but whose window is gone.
    HWND dead = CreateWindowEx(0, "HandlerTestWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr);
    DestroyWindow(dead);
    EXPECT_FALSE(Plat::AddWindowHandler(dead, &m_keys[0], Recorder("x")));
    EXPECT_FALSE(Plat::AddWindowHandler(m_window, nullptr, Recorder("x")));
    EXPECT_FALSE(Plat::AddWindowHandler(m_window, &m_keys[0], Plat::WindowHandler()));
    EXPECT_EQ(capture.Count(), 3u);
    // The refused calls did not even replace the window procedure.
    EXPECT_EQ(GetWindowLongPtr(m_window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&Original));

    Plat::RemoveWindowHandler(m_window, &m_keys[0]); // no record for the window
    // A valid handler gives the window a record, so the removals after it fail for their own
    // reasons.
    Plat::AddWindowHandler(m_window, &m_keys[0], Recorder("first"));
    Plat::RemoveWindowHandler(m_window, &m_keys[1]); // no such key
    Plat::RemoveWindowHandler(m_window, nullptr);
    Plat::RemoveWindowHandler(dead, &m_keys[0]);
    // Three refused additions and four refused removals; the valid addition between them adds
    // nothing to the count.
    EXPECT_EQ(capture.Count(), 7u);
    SendMessage(m_window, WM_USER + 1, 0, 0);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"first", "window"}));
}

TEST_F(WindowHandlerTest, ARemovedHandlerIsSilentAndTheWindowStaysSubclassed)
{
    Plat::AddWindowHandler(m_window, &m_keys[0], Recorder("first", true, 1));
    Plat::RemoveWindowHandler(m_window, &m_keys[0]);
    EXPECT_EQ(SendMessage(m_window, WM_USER, 0, 0), 5);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"window"}));
    // Removing the last handler doesn't restore the old procedure. WindowHandlerProc stays and
    // passes everything on.
    EXPECT_EQ(GetWindowLongPtr(m_window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&Plat::WindowHandlerProc));
    // The key is free again.
    EXPECT_TRUE(Plat::AddWindowHandler(m_window, &m_keys[0], Recorder("again")));
}

TEST_F(WindowHandlerTest, AHandlerMayRemoveHandlersWhileAMessageIsHandled)
{
    // Copied so that the lambda can take them by value; the members themselves can't be captured.
    HWND window = m_window;
    int* keys = m_keys;
    Plat::AddWindowHandler(m_window, &m_keys[0],
                           [window, keys](LRESULT&, HWND, UINT m, WPARAM, LPARAM)
                           {
                               if (m >= WM_USER)
                               {
                                   s_calls.push_back("remover");
                                   // Removes itself while it is running, and then the handler that
                                   // is next in line.
                                   Plat::RemoveWindowHandler(window, &keys[0]);
                                   Plat::RemoveWindowHandler(window, &keys[1]);
                               }
                               return false;
                           });
    Plat::AddWindowHandler(m_window, &m_keys[1], Recorder("removed"));
    Plat::AddWindowHandler(m_window, &m_keys[2], Recorder("kept"));
    SendMessage(m_window, WM_USER + 1, 0, 0);
    SendMessage(m_window, WM_USER + 1, 0, 0);
    // In the first message the removed handler is skipped at once, although the walk had already
    // begun, and "kept" still gets its turn. The second message finds only "kept" and the window.
    EXPECT_EQ(s_calls, (std::vector<std::string>{"remover", "kept", "window", "kept", "window"}));
}

TEST_F(WindowHandlerTest, HandlersHearTheWindowsEndAndAreForgottenWithIt)
{
    std::vector<UINT> heard;
    // Notes every message without handling it, so the window's end takes its normal course.
    Plat::AddWindowHandler(m_window, &m_keys[0],
                           [&heard](LRESULT&, HWND, UINT m, WPARAM, LPARAM)
                           {
                               heard.push_back(m);
                               return false;
                           });
    HWND window = m_window;
    ASSERT_TRUE(DestroyWindow(window));
    // WM_NCDESTROY is the last message a window gets, so the handlers stay in place until then.
    EXPECT_EQ(heard, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    heard.clear();
    // Nothing of the dead window's record answers for its handle any more.
    EXPECT_EQ(Plat::WindowHandlerProc(window, WM_USER, 0, 0), 0);
    // The handler is not called, and the empty list below shows that the original procedure isn't
    // either.
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(s_calls.empty());
}
