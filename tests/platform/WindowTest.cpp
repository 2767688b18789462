/*
 * Drives the main window functions of Plat through the Win32 layer and checks styles, sizes,
 * messages, activation and the refusal of a duplicate instance. The fixture's tests share
 * process-wide state (main window, input device pointer, quit setting, message queue, messages
 * heard by host windows), so it is put back around each test. Such a test makes a window with
 * InitWindow or AttachWindow, usually acts on it, and reads the outcome through Win32 queries or
 * the accessors. The instance tests need separate processes: they start this executable again on
 * one disabled test, hand it the name in the environment, and judge it by exit status and output.
 */
#include "platform/Window.h"
#include "math/Camera.h"

#include "core/ProcessInfo.h"
#include "platform/InputDevice.h"
#include "platform/PlatHook.h"
#include "platform/WindowHandler.h"
#include "support/Descriptor.h"
#include "support/Fork.h"
#include "support/OwnRuntimeFolder.h"
#include "support/OwnView.h"
#include "support/PrivateMount.h"
#include "support/TestSupport.h"
#include "support/ToolRun.h"
#include "support/WriteFaults.h"
#include "win32/MessageQueue.h"
#include "win32/System.h"
#include "win32/Window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Win32;

namespace
{
// Has to match the class name InitWindow registers. The first test registers this name itself
// after a shutdown, which can succeed only if the name has been freed.
const char* const kMainClass = "Plat::Window {DB3DC0D7-BBA3-4d06-BCD8-40CD448B4AE3}";

// Stands in for the input device behind Win32::pInput. It records the messages offered to it and
// the activation changes it is told of; a test sets consumes or filters to the one message the
// device should take at dispatch or before it. Left at 0, they match only message 0.
struct FakeInput : Plat::InputDevice
{
    std::vector<UINT> offered;
    std::vector<bool> activity;
    UINT consumes = 0;
    UINT filters = 0;

    // The answer 77 differs from the 0 that the window gives for an unhandled user message, so a
    // test can tell from SendMessage's result who answered.
    LRESULT HandleMessage(HWND, UINT message, WPARAM, LPARAM, bool& handled) override
    {
        offered.push_back(message);
        handled = message == consumes;
        return handled ? 77 : 0;
    }
    bool FilterMessage(const MSG& message) override { return message.message == filters; }
    void SetActive(bool active) override { activity.push_back(active); }
};

// A plain window class for host windows and for windows that hear what the main window does not.
std::vector<UINT> s_hostHeard;
LRESULT HostProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    // Recorded before the default handling, so messages that DefWindowProc sends in turn are
    // listed after the one that caused them. The list is shared by the host windows and grows
    // until a test or SetUp clears it.
    s_hostHeard.push_back(m);
    return DefWindowProc(w, m, wp, lp);
}

class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WNDCLASS wc{0, &HostProc, nullptr, nullptr, false, "HostWindow"};
        RegisterClass(wc);
        // The styles of the last mode outlive the window; start every test from a frameless one.
        Plat::SetQuitOnDestroy(false);
        // This window exists just to carry a full-screen mode and is destroyed at once. Quit on
        // destroy is off meanwhile, so that its end posts no quit message.
        Plat::InitWindow(nullptr, nullptr);
        Plat::SetFullScreen(800, 600);
        Plat::ShutdownWindow();
        Plat::SetQuitOnDestroy(true);
        // Tests start with the application inactive, so that the first activation is a real
        // change; the input device test counts on hearing it. Draining and clearing come last, to
        // sweep up whatever the steps above caused.
        ActivateOtherApplication();
        Drain();
        s_hostHeard.clear();
    }
    void TearDown() override
    {
        // The device is a local variable of the test body and is gone by the time TearDown runs.
        // The pointer has to be cleared before ShutdownWindow, whose messages could otherwise be
        // offered to a dead object.
        Win32::pInput = nullptr;
        if (Win32::hWnd)
            Plat::ShutdownWindow();
        // A test may end with quitting switched off, as the one that loops over both settings
        // does.
        Plat::SetQuitOnDestroy(true);
        Plat::PlatHook::Get().Unload();
        dbSetExecutableFolderOverride(nullptr);
        // Some hosts are already gone here: a test may destroy one itself, and destroying a parent
        // takes its child windows along. The class is unregistered after the loop because Win32
        // refuses that while a window of the class exists.
        for (HWND w : m_hosts)
            if (IsWindow(w))
                DestroyWindow(w);
        UnregisterClass("HostWindow");
        Drain();
    }
    // Leaves no message, paint or quit from earlier tests in the queue.
    static void Drain()
    {
        MSG m;
        // A paint message is generated for as long as a window has an invalid area, and PM_REMOVE
        // does not take it away. Without ValidateRect the loop would get the same paint again and
        // again.
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
            if (m.message == WM_PAINT)
                ValidateRect(m.hwnd, nullptr);
    }
    // Remembers the handle for TearDown, so a test can make hosts freely and return early on a
    // failed assertion without leaving windows behind.
    HWND Host(u32 style, HWND parent = nullptr, s32 width = 400, s32 height = 300)
    {
        HWND w = CreateWindowEx(0, "HostWindow", "", style, 0, 0, width, height, parent, nullptr);
        m_hosts.push_back(w);
        return w;
    }
    static bool QuitWaiting()
    {
        MSG m;
        // Looks without removing. A test that expects a quit has to take it out itself before it
        // checks for the next one.
        return PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE);
    }
    std::vector<HWND> m_hosts;
};
} // namespace

TEST_F(MainWindow, InitWindowCreatesAnOwnedPopUpOf800By600)
{
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    HWND w = Plat::GetMainWindow();
    ASSERT_TRUE(IsWindow(w));
    // With no parent given, the main window counts as its own parent window.
    EXPECT_EQ(Plat::GetParentWindow(), w);
    EXPECT_TRUE(GetWindowLongPtr(w, GWL_STYLE) & WS_POPUP);
    EXPECT_EQ(Plat::GetClientWidth(), 800u);
    EXPECT_EQ(Plat::GetClientHeight(), 600u);
    EXPECT_FLOAT_EQ(Plat::GetWindowAspect(), 0.75f);
    EXPECT_FALSE(Plat::IsWideWindow());
    EXPECT_EQ(GetCursor(), LoadCursor(IDC_ARROW));
    EXPECT_EQ(GetWindowLongPtr(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&Plat::WindowHandlerProc));

    ASSERT_TRUE(Plat::ShutdownWindow());
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(Win32::hWnd, nullptr);
    EXPECT_EQ(Plat::GetClientWidth(), 0u);
    // The class went with the window.
    WNDCLASS probe{0, &DefWindowProc, nullptr, nullptr, false, kMainClass};
    // Registering a name that is still taken returns 0. The probe is unregistered right after, or
    // the next InitWindow would find the name in use.
    EXPECT_NE(RegisterClass(probe), 0);
    UnregisterClass(kMainClass);
}

TEST_F(MainWindow, ASecondMainWindowOrANonWindowParentIsRefused)
{
    test::AssertCapture capture;
    // A handle that was valid once and no longer names a window, so InitWindow has to test it
    // rather than just compare it with null.
    HWND dead = Host(WS_POPUP);
    DestroyWindow(dead);
    EXPECT_FALSE(Plat::InitWindow(dead, nullptr));
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    EXPECT_FALSE(Plat::InitWindow(nullptr, nullptr));
    EXPECT_FALSE(Plat::AttachWindow(Host(WS_POPUP)));
    // One assertion for each refusal: the destroyed parent, the second InitWindow, and
    // AttachWindow while a main window exists.
    EXPECT_EQ(capture.Count(), 3u);
    EXPECT_TRUE(capture.Saw("dbBreak"));
}

TEST_F(MainWindow, WithoutMainWindowTheAccessorsAssert)
{
    test::AssertCapture capture;
    // The accessors return null as well as asserting, so a caller that runs on past the assertion
    // gets a defined value. The capture compares the text of the asserted expression, which makes
    // that text part of what is tested.
    EXPECT_EQ(Plat::GetMainWindow(), nullptr);
    EXPECT_EQ(Plat::GetParentWindow(), nullptr);
    EXPECT_TRUE(capture.Saw("::IsWindow( Win32::hWnd )"));
    EXPECT_TRUE(capture.Saw("::IsWindow( Win32::hWndParent )"));
    EXPECT_FLOAT_EQ(Plat::GetWindowAspect(), 1.0f);
    EXPECT_FALSE(Plat::IsWindowActive());
    s32 x = 0, y = 0;
    u32 width = 0, height = 0;
    EXPECT_FALSE(Plat::GetWindowPlacement(x, y, width, height));
}

TEST_F(MainWindow, TheAspectIsClientHeightOverWidth)
{
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    struct Case
    {
        bool fullScreen;
        u32 width, height;
        float aspect;
        bool wide;
    };
    // Height over width: 720 / 1280 = 0.5625 and 1024 / 1280 = 0.8. A window counts as wide when
    // the ratio lies clearly below 4:3: 739 / 1000 = 0.739 is wide, 768 / 1024 = 0.75 is not. A
    // zero width or height gives 1.0 and not wide, so no division by zero or ratio of 0 reaches a
    // caller. Both modes take part because each sets the size in its own way.
    for (const Case& c : {Case{true, 1280, 720, 0.5625f, true}, Case{false, 1024, 768, 0.75f, false},
                          Case{true, 1280, 1024, 0.8f, false}, Case{false, 1000, 739, 0.739f, true},
                          Case{false, 0, 600, 1.0f, false}, Case{true, 800, 0, 1.0f, false}})
    {
        if (c.fullScreen)
            Plat::SetFullScreen(c.width, c.height);
        else
            Plat::SetWindowed(20, 30, c.width, c.height);
        EXPECT_EQ(Plat::GetClientWidth(), c.width);
        EXPECT_EQ(Plat::GetClientHeight(), c.height);
        EXPECT_FLOAT_EQ(Plat::GetWindowAspect(), c.aspect) << c.width << " x " << c.height;
        EXPECT_EQ(Plat::IsWideWindow(), c.wide) << c.width << " x " << c.height;
    }
    // Minimised, the client area is empty.
    Plat::SetWindowed(0, 0, 1280, 720);
    ShowWindow(Plat::GetMainWindow(), SW_MINIMIZE);
    EXPECT_FLOAT_EQ(Plat::GetWindowAspect(), 1.0f);
    ShowWindow(Plat::GetMainWindow(), SW_RESTORE);
    EXPECT_FLOAT_EQ(Plat::GetWindowAspect(), 0.5625f);
    // Resizing the window from outside is followed.
    SetWindowPos(Plat::GetMainWindow(), nullptr, 0, 0, 648, 508, SWP_NOMOVE | SWP_NOZORDER);
    // The outer size was set here, and the frame takes 8 from the width and 28 from the height:
    // 648 - 8 = 640 and 508 - 28 = 480.
    EXPECT_EQ(Plat::GetClientWidth(), 640u);
    EXPECT_EQ(Plat::GetClientHeight(), 480u);
}

TEST_F(MainWindow, CamerasTakeTheMainWindowsAspect)
{
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    Plat::SetFullScreen(1280, 720);
    EXPECT_FLOAT_EQ(Camera().GetWindowAspect(), 0.5625f);
    // Up to 4:3 a window is projected as 4:3.
    Plat::SetWindowed(0, 0, 1024, 1024);
    // The window's own ratio is 1024 / 1024 = 1.0, but the camera answers 0.75. The limit
    // therefore belongs to the camera, and GetWindowAspect of Plat stays unlimited.
    EXPECT_FLOAT_EQ(Camera().GetWindowAspect(), 0.75f);
}

TEST_F(MainWindow, WindowedModeIsACaptionedSizableWindowAtThePlace)
{
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    // Going through full screen first shows that its pop-up and top-most styles are dropped. The
    // style checks below compare for equality, so one leftover bit would fail them.
    Plat::SetFullScreen(1280, 720);
    Plat::SetWindowed(50, 60, 640, 480);
    HWND w = Plat::GetMainWindow();
    EXPECT_EQ(GetWindowLongPtr(w, GWL_STYLE), LONG_PTR(WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME));
    EXPECT_EQ(GetWindowLongPtr(w, GWL_EXSTYLE), LONG_PTR(WS_EX_APPWINDOW));
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.top, 60);
    // SetWindowed takes the client size and grows the window by the frame: the right edge is 50 +
    // 640 + 8 = 698 and the bottom 60 + 480 + 28 = 568.
    EXPECT_EQ(r.right, 50 + 640 + 8);
    EXPECT_EQ(r.bottom, 60 + 480 + 28);
    s32 x = 0, y = 0;
    u32 width = 0, height = 0;
    // The placement pairs the outer top-left corner with the client size, the same four values
    // SetWindowed takes, so a saved placement can be passed straight back without the window
    // growing by its frame.
    ASSERT_TRUE(Plat::GetWindowPlacement(x, y, width, height));
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 60);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 480u);
    EXPECT_EQ(GetActiveWindow(), w);
    EXPECT_EQ(GetFocus(), w);
    EXPECT_EQ(GetForegroundWindow(), w);
    EXPECT_TRUE(Plat::IsWindowActive());
}

TEST_F(MainWindow, FullScreenIsATopMostPopUpAtTheOrigin)
{
    HWND other = Host(WS_POPUP | WS_VISIBLE);
    // A rival top-most window: being top-most alone does not put the main window first, it also
    // has to be raised above this one.
    SetWindowPos(other, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    HWND w = Plat::GetMainWindow();
    // Moves the window off the origin, so that the 0, 0 found below must come from SetFullScreen.
    SetWindowPos(w, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Plat::SetFullScreen(1920, 1080);
    EXPECT_EQ(GetWindowLongPtr(w, GWL_STYLE), LONG_PTR(WS_POPUP | WS_VISIBLE | WS_SYSMENU));
    EXPECT_TRUE(GetWindowLongPtr(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(GetTopWindow(nullptr), w);
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 1920);
    EXPECT_EQ(r.bottom, 1080);
    EXPECT_TRUE(Plat::IsWindowActive());

    // Showing again in full-screen mode puts it back in front of the other top-most window.
    SetWindowPos(other, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Confirms that the main window really has fallen behind; otherwise the check after showing it
    // again would prove nothing.
    EXPECT_EQ(GetTopWindow(nullptr), other);
    Plat::ShowMainWindow(false);
    EXPECT_FALSE(IsWindowVisible(w));
    Plat::ShowMainWindow(true);
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(GetTopWindow(nullptr), w);
    EXPECT_EQ(GetFocus(), w);
}

TEST_F(MainWindow, ShowingBeforeAModeIsChosenAsserts)
{
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    test::AssertCapture capture;
    Plat::ShowMainWindow(true);
    // SetUp has already put an earlier window in full-screen mode, so this also shows that the
    // mode is forgotten with its window, although the styles are kept.
    EXPECT_TRUE(capture.Saw("s_windowMode != WINMODE_Unknown"));
}

TEST_F(MainWindow, UnderAParentTheWindowedModeIsAChild)
{
    HWND host = Host(WS_POPUP | WS_VISIBLE | WS_CAPTION);
    ASSERT_TRUE(Plat::InitWindow(host, nullptr));
    HWND w = Plat::GetMainWindow();
    EXPECT_EQ(Plat::GetParentWindow(), host);
    Plat::SetWindowed(10, 10, 320, 240);
    // Exactly WS_CHILD: no caption, no frame, and no WS_VISIBLE either. With no frame, the client
    // size equals the size asked for.
    EXPECT_EQ(GetWindowLongPtr(w, GWL_STYLE), LONG_PTR(WS_CHILD));
    EXPECT_EQ(GetAncestor(w, GA_ROOT), host);
    EXPECT_EQ(Plat::GetClientWidth(), 320u);
    EXPECT_EQ(Plat::GetClientHeight(), 240u);

    // Without a parent the next main window is a pop-up again.
    Plat::ShutdownWindow();
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    EXPECT_EQ(GetWindowLongPtr(Plat::GetMainWindow(), GWL_STYLE), LONG_PTR(WS_POPUP));
}

TEST_F(MainWindow, CloseBoxAndCloseCommandOnlyRequestClosing)
{
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    HWND w = Plat::GetMainWindow();
    EXPECT_FALSE(Plat::IsCloseRequested());
    // The default handling of WM_CLOSE destroys the window. Here the message is answered with 0
    // and merely noted, which leaves the program to decide when to shut down.
    EXPECT_EQ(SendMessage(w, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(Plat::IsCloseRequested());
    EXPECT_TRUE(IsWindow(w));
    Plat::ShutdownWindow();

    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    w = Plat::GetMainWindow();
    // A request belongs to the window it was made to; the next window must not start out as
    // already closing.
    EXPECT_FALSE(Plat::IsCloseRequested());
    // Windows uses the low four bits of a WM_SYSCOMMAND parameter internally, so the command has
    // to be compared with them masked off. SC_CLOSE | 2 is 0xF062, and masking with 0xFFF0 gives
    // 0xF060, which is SC_CLOSE.
    EXPECT_EQ(SendMessage(w, WM_SYSCOMMAND, SC_CLOSE | 2, 0), 0);
    EXPECT_TRUE(Plat::IsCloseRequested());
    EXPECT_TRUE(IsWindow(w));
    // The answer 1 tells the system that the cursor has been dealt with and ends further
    // processing of the message.
    EXPECT_EQ(SendMessage(w, WM_SETCURSOR, 0, 0), 1);
}

TEST_F(MainWindow, DestroyingTheMainWindowForgetsItAndQuitsWhenAsked)
{
    for (bool quit : {true, false})
    {
        Plat::SetQuitOnDestroy(quit);
        ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
        DestroyWindow(Plat::GetMainWindow());
        EXPECT_EQ(Win32::hWnd, nullptr);
        EXPECT_EQ(QuitWaiting(), quit);
        MSG m;
        // Takes out the quit of the first pass. Left in the queue, it would make the second pass,
        // which expects none, fail.
        PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
        // Shutting down succeeds even though the window was destroyed from outside and its handle
        // is already forgotten.
        EXPECT_TRUE(Plat::ShutdownWindow());
    }
}

TEST_F(MainWindow, SuspendIsRefusedWhileTheWindowExists)
{
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    EXPECT_FALSE(RequestSuspend());
    Plat::ShutdownWindow();
    EXPECT_TRUE(RequestSuspend());
}

TEST_F(MainWindow, AltDoesNotOpenTheMenuUnlessMinimised)
{
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    HWND w = Plat::GetMainWindow();
    std::vector<WPARAM> passed;
    int key = 0;
    // The handler returns false, so it watches without consuming. An empty list therefore means
    // that the window procedure dropped the menu command before it came to the added handlers.
    Plat::AddWindowHandler(w, &key,
                           [&passed](LRESULT&, HWND, UINT m, WPARAM wp, LPARAM)
                           {
                               if (m == WM_SYSCOMMAND)
                                   passed.push_back(wp);
                               return false;
                           });
    SendMessage(w, WM_SYSCOMMAND, SC_KEYMENU, 0);
    // The same command with a low bit set, which must be recognised just like the plain one.
    SendMessage(w, WM_SYSCOMMAND, SC_KEYMENU | 1, 0);
    EXPECT_TRUE(passed.empty());
    ShowWindow(w, SW_MINIMIZE);
    SendMessage(w, WM_SYSCOMMAND, SC_KEYMENU, 0);
    EXPECT_EQ(passed, (std::vector<WPARAM>{SC_KEYMENU}));
    // The handler holds a reference to a local vector. It must go before the test body ends,
    // because TearDown still shuts the window down and would send messages through it.
    Plat::RemoveWindowHandler(w, &key);
}

TEST_F(MainWindow, TheInputDeviceHearsMessagesFirstAndActivation)
{
    FakeInput input;
    Win32::pInput = &input;
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    HWND w = Plat::GetMainWindow();
    input.consumes = WM_USER + 1;
    EXPECT_EQ(SendMessage(w, WM_USER + 1, 0, 0), 77);
    EXPECT_EQ(SendMessage(w, WM_USER + 2, 0, 0), 0);
    // Both messages were offered, the consumed one and the other. The list holds nothing from the
    // creation of the window, although the device was in place before InitWindow.
    EXPECT_EQ(input.offered, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));

    Plat::SetWindowed(0, 0, 320, 200);
    // The application's activation and the window's focus.
    EXPECT_EQ(input.activity, (std::vector<bool>{true, true}));
    input.activity.clear();
    ActivateOtherApplication();
    // Losing activation is reported twice as well, once for the application and once for the
    // window's focus.
    EXPECT_EQ(input.activity, (std::vector<bool>{false, false}));

    // A consumed focus message is the device's business alone.
    input.activity.clear();
    input.consumes = WM_SETFOCUS;
    SetFocus(w);
    // One entry instead of two: the application's activation still reaches the device, while the
    // report for the focus is left out because the device took WM_SETFOCUS itself.
    EXPECT_EQ(input.activity, (std::vector<bool>{true}));

    // Consumed by the filter, a message is never dispatched.
    input.filters = WM_USER + 3;
    input.offered.clear();
    PostMessage(w, WM_USER + 3, 0, 0);
    PostMessage(w, WM_USER + 4, 0, 0);
    Plat::PumpMessages();
    // The filter sees a posted message before dispatch, so WM_USER + 3 does not even appear among
    // the offered ones. Pumping then carries on with the next message.
    EXPECT_EQ(input.offered, (std::vector<UINT>{WM_USER + 4}));
}

TEST_F(MainWindow, PumpingStopsAtQuitAndLeavesAWaitingQuitAlone)
{
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    HWND w = Plat::GetMainWindow();
    std::vector<UINT> dispatched;
    int key = 0;
    Plat::AddWindowHandler(w, &key,
                           [&dispatched](LRESULT&, HWND, UINT m, WPARAM, LPARAM)
                           {
                               // Leaves out system messages such as paints, so that the list can
                               // be compared exactly.
                               if (m >= WM_USER)
                                   dispatched.push_back(m);
                               return false;
                           });
    PostMessage(w, WM_USER + 1, 0, 0);
    Plat::PumpMessages();
    EXPECT_EQ(dispatched, (std::vector<UINT>{WM_USER + 1}));

    PostQuitMessage(0);
    PostMessage(w, WM_USER + 2, 0, 0);
    Plat::PumpMessages();
    // Still the single message from before: with a quit already waiting, PumpMessages returns
    // without dispatching the message posted after it.
    EXPECT_EQ(dispatched.size(), 1u);
    MSG m;
    // A quit is handed out only once no posted message is left, so this unfiltered look gets
    // WM_USER + 2 first, although the quit was asked for earlier.
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 2u);
    EXPECT_TRUE(QuitWaiting());

    // A quit that comes while pumping is taken and ends the pumping before the paint.
    PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    int quitter = 0;
    Plat::AddWindowHandler(w, &quitter,
                           [](LRESULT&, HWND, UINT m, WPARAM, LPARAM)
                           {
                               if (m == WM_USER + 3)
                                   PostQuitMessage(0);
                               return false;
                           });
    // Only a visible window gets paint messages. SW_SHOWNA shows it without activating it, and the
    // invalidated area below leaves a paint pending behind the posted message.
    ShowWindow(w, SW_SHOWNA);
    InvalidateRect(w, nullptr, false);
    PostMessage(w, WM_USER + 3, 0, 0);
    Plat::PumpMessages();
    EXPECT_EQ(dispatched, (std::vector<UINT>{WM_USER + 1, WM_USER + 3}));
    EXPECT_FALSE(QuitWaiting());
    // The area is still invalid, so the pump stopped at the quit before it reached the paint. The
    // next call, with no quit in the way, paints and so validates it.
    EXPECT_TRUE(GetUpdateRect(w, nullptr, false));
    Plat::PumpMessages();
    EXPECT_FALSE(GetUpdateRect(w, nullptr, false));
    Plat::RemoveWindowHandler(w, &quitter);
    Plat::RemoveWindowHandler(w, &key);
}

TEST_F(MainWindow, AnAdoptedHostWindowIsFollowedButNotDestroyed)
{
    HWND host = Host(WS_POPUP | WS_VISIBLE | WS_CAPTION, nullptr, 1000, 800);
    HWND viewport = Host(WS_CHILD | WS_VISIBLE, host, 640, 360);
    HWND other = Host(WS_POPUP | WS_VISIBLE);
    ASSERT_TRUE(Plat::AttachWindow(viewport));
    EXPECT_EQ(Plat::GetMainWindow(), viewport);
    EXPECT_EQ(Plat::GetParentWindow(), host);
    // The size the host gave the window counts from the moment it is attached: 360 / 640 = 0.5625.
    // No mode has to be chosen first.
    EXPECT_FLOAT_EQ(Plat::GetWindowAspect(), 0.5625f);

    SetWindowPos(viewport, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(Plat::GetClientWidth(), 400u);
    EXPECT_FLOAT_EQ(Plat::GetWindowAspect(), 0.75f);

    // The application coming back brings the host's top-level window to the front.
    EXPECT_EQ(GetTopWindow(nullptr), other);
    // The application is inactive since SetUp, so activating any of its windows brings the whole
    // application back. The host ends up in front even though it was the other window that was
    // activated.
    SetActiveWindow(other);
    EXPECT_EQ(GetTopWindow(nullptr), host);

    s_hostHeard.clear();
    ASSERT_TRUE(Plat::ShutdownWindow());
    EXPECT_TRUE(IsWindow(viewport));
    EXPECT_EQ(Win32::hWnd, nullptr);
    // Detaching sends the adopted window nothing at all, neither a destroy nor a size message, so
    // its owner does not notice the release.
    EXPECT_TRUE(s_hostHeard.empty());
    SetWindowPos(viewport, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER);
    // The window lives on but is no longer followed: its new width of 200 does not show, and the
    // client width stays at the 0 that the shutdown left.
    EXPECT_EQ(Plat::GetClientWidth(), 0u);
}

TEST_F(MainWindow, IsActiveOnlyInFrontWithAnAreaAndNotMinimised)
{
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    Plat::SetWindowed(0, 0, 640, 480);
    HWND w = Plat::GetMainWindow();
    EXPECT_TRUE(Plat::IsWindowActive());
    ActivateOtherApplication();
    EXPECT_FALSE(Plat::IsWindowActive());
    SetForegroundWindow(w);
    EXPECT_TRUE(Plat::IsWindowActive());
    ShowWindow(w, SW_MINIMIZE);
    EXPECT_FALSE(Plat::IsWindowActive());
    ShowWindow(w, SW_RESTORE);
    EXPECT_TRUE(Plat::IsWindowActive());
    // The window is in front and not minimised, so its zero height alone makes it inactive.
    Plat::SetWindowed(0, 0, 640, 0);
    EXPECT_FALSE(Plat::IsWindowActive());
}

TEST_F(MainWindow, TheTitleIsTheWindowsText)
{
    ASSERT_TRUE(Plat::InitWindow(nullptr, nullptr));
    Plat::SetWindowTitle("Ember Siege");
    char text[32];
    GetWindowText(Plat::GetMainWindow(), text, sizeof text);
    EXPECT_STREQ(text, "Ember Siege");
}

namespace
{
ES_OWN_RUNTIME_FOLDER();
} // namespace

// Run only as the second process of the test below.
TEST(WindowInstance, DISABLED_SecondProcessIsRefused)
{
    const char* name = getenv("ES_TEST_INSTANCE");
    // Stops the test when it is run by hand without the variable, before a null name could reach
    // InitWindow.
    ASSERT_NE(name, nullptr);
    // The expectations are turned round: this process passes, and exits with 0, when its window is
    // refused. The parent test reads that status.
    EXPECT_FALSE(Plat::InitWindow(nullptr, name));
    EXPECT_EQ(Win32::hWnd, nullptr);
    // A second try meets the same refusal.
    EXPECT_FALSE(Plat::InitWindow(nullptr, name));
}

TEST(WindowInstance, ASecondProcessOfTheSameNameIsRefusedWithAWarning)
{
    ES_IN_OWN_VIEW(test::RuntimeKept::No);
    // A name of this process alone: another program's test of the same name running beside this one
    // would hold it.
    const std::string name = "EmberSiegeTest-" + std::to_string(getpid());
    ASSERT_TRUE(Plat::InitWindow(nullptr, name.c_str()));

    test::Pipe output;
    ASSERT_TRUE(output.Open());
    pid_t child = test::Fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Standard output and error both go into the pipe, because the parent looks for the
        // warning in the text and shows all of it on a failure.
        dup2(output.write.Get(), 1);
        dup2(output.write.Get(), 2);
        output.read.Close();
        setenv("ES_TEST_INSTANCE", name.c_str(), 1);
        // Running the executable afresh matters: a forked copy alone would carry over this
        // process's window and its single-instance mark, and would not be a true second instance.
        execl("/proc/self/exe", "platform_tests", "--gtest_also_run_disabled_tests",
              "--gtest_filter=WindowInstance.DISABLED_SecondProcessIsRefused", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit ends the child without running the parent's exit
        // handlers or the remaining tests a second time, and 127 makes the status check below
        // fail.
        _exit(127);
    }
    // The read loop ends when the last write end is closed. If the parent kept its own open, the
    // loop would wait for ever.
    output.write.Close();
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting for the child. Waiting first could lock both up, with the
    // child blocked on a full pipe.
    for (ssize_t n; (n = read(output.read.Get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    output.read.Close();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("PLATFORM -- Duplicate instance of app"), std::string::npos) << text;

    // The same process may make its window again.
    Plat::ShutdownWindow();
    EXPECT_TRUE(Plat::InitWindow(nullptr, name.c_str()));
    Plat::ShutdownWindow();
}

void InstancesMeet();

// Run only as the first process of the test below: makes its window, says whether it did on the
// descriptor ES_TEST_READY, and holds it until the descriptor ES_TEST_GO meets its end.
TEST(WindowInstance, DISABLED_HoldsItsWindowUntilTold)
{
    const char* name = getenv("ES_TEST_INSTANCE");
    const char* ready = getenv("ES_TEST_READY");
    const char* go = getenv("ES_TEST_GO");
    ASSERT_TRUE(name && ready && go);
    const bool made = Plat::InitWindow(nullptr, name);
    // Reports failure too, as 'n', so that the parent is not left waiting and can tell a refused
    // window from a process that died without a word.
    ASSERT_EQ(write(atoi(ready), made ? "m" : "n", 1), 1);
    char byte;
    // A result of 0 is the end of the pipe, which comes when the parent closes its write end or
    // dies. No byte is ever sent, so the window cannot outlive the parent's interest in it.
    EXPECT_EQ(read(atoi(go), &byte, 1), 0);
}

// Two instances of one user meet whatever their environments say, in either order: one of a desktop
// session, with a runtime folder, and one of an ssh, su, cron or CI session, without; where the
// system keeps a runtime folder for the user and where it keeps none. The second is refused as a
// duplicate while the first runs. Each a process of its own: the mark is made once per process.
TEST(WindowInstance, InstancesWithAndWithoutARuntimeFolderMeet)
{
    for (const test::RuntimeKept kept : {test::RuntimeKept::No, test::RuntimeKept::Yes})
    {
        SCOPED_TRACE(kept == test::RuntimeKept::Yes ? "the system keeps a runtime folder for the user"
                                                    : "the system keeps no runtime folder for the user");
        test::OwnView view(kept);
        if (!view.InChild())
        {
            // A non-empty answer is the reason for skipping. GTEST_SKIP returns from the test, so
            // a skip in the first pass leaves out the second as well.
            if (const std::string skip = view.Relay(); !skip.empty())
                GTEST_SKIP() << skip;
            continue;
        }
        InstancesMeet();
    }
}

// The body of the test above, in a view of its own.
void InstancesMeet()
{
    const std::string name = "EmberSiegeTest-meet-" + std::to_string(getpid());
    const std::vector<std::string> holds = {"--gtest_also_run_disabled_tests",
                                            "--gtest_filter=WindowInstance.DISABLED_HoldsItsWindowUntilTold"};
    const std::vector<std::string> refused = {
        "--gtest_also_run_disabled_tests", "--gtest_filter=WindowInstance.DISABLED_SecondProcessIsRefused"};
    // A desktop session's instance keeps the tests' runtime folder; another has none.
    const auto session = [&](bool desktop)
    {
        test::ToolStart how{.environment = {{"ES_TEST_INSTANCE", name}}};
        if (!desktop)
            how.environment.insert(how.environment.end(),
                                   {{"XDG_RUNTIME_DIR", ""}, {test::OwnRuntimeFolder::kHanded, ""}});
        return how;
    };
    for (const bool firstOfDesktop : {true, false})
    {
        SCOPED_TRACE(firstOfDesktop ? "the desktop's instance first"
                                    : "the instance without a runtime folder first");
        test::Pipe ready, go;
        // Close-on-exec keeps the pipe ends out of the started programs unless they are released
        // on purpose. If the first instance inherited the write end of go, it would hold that pipe
        // open itself and never meet its end.
        ASSERT_TRUE(ready.Open(O_CLOEXEC) && go.Open(O_CLOEXEC));
        test::ToolStart how = session(firstOfDesktop);
        how.environment.insert(how.environment.end(), {{"ES_TEST_READY", std::to_string(ready.write.Get())},
                                                       {"ES_TEST_GO", std::to_string(go.read.Get())}});
        const test::StartedTool first = test::StartTool("/proc/self/exe", holds, how,
                                                        [&]
                                                        {
                                                            // Lets just the two ends that the first instance
                                                            // uses survive into it. A descriptor keeps its
                                                            // number across exec, so the numbers passed in the
                                                            // environment stay right.
                                                            fcntl(ready.write.Get(), F_SETFD, 0);
                                                            fcntl(go.read.Get(), F_SETFD, 0);
                                                        });
        // With the parent's copy closed, the read below returns 0 if the first instance ends
        // before it writes, instead of blocking.
        ready.write.Close();
        go.read.Close();
        char byte = 0;
        const bool said = read(ready.read.Get(), &byte, 1) == 1;
        // The second instance is started only while the first is known to hold its window;
        // otherwise a refusal, or the lack of one, would say nothing. The first runs with one kind
        // of session and the second with the other.
        const test::ToolRun second = byte == 'm'
                                         ? test::RunTool("/proc/self/exe", refused, session(!firstOfDesktop))
                                         : test::ToolRun{};
        // Lets the first instance go and collects it before any assertion can return from the
        // function, so a failure leaves no process behind. Its output is then at hand for the
        // message.
        go.write.Close();
        const test::ToolRun held = test::FinishTool(first);
        ASSERT_TRUE(said && byte == 'm') << "the first instance made no window: " << held.output;
        EXPECT_EQ(held.status, 0) << held.output;
        EXPECT_EQ(second.status, 0) << second.output;
        EXPECT_NE(second.output.find("PLATFORM -- Duplicate instance of app"), std::string::npos)
            << second.output;
    }
}

// Run only as the process of the test below.
TEST(WindowInstance, DISABLED_MakesItsWindowWhereNoMarkCanBeMade)
{
    EXPECT_TRUE(Plat::InitWindow(nullptr, "EmberSiegeTest-planted"));
    EXPECT_NE(Win32::hWnd, nullptr);
    Plat::ShutdownWindow();
}

// Where no single-instance mark can be made (another user's folder stands at the name fixed for the
// user's named events, and there is no runtime folder), the window is made all the same, saying
// why a second instance is not refused: a stranger cannot stop the user's program. A process of its
// own: the mark is made once per process.
TEST(WindowInstance, AMarkThatCannotBeMadeIsSaidAndTheWindowMade)
{
    ES_REQUIRE_PRIVATE_MOUNTS();
    // The user's id is part of the folder name, so the folder planted below stands exactly where
    // this user's named events would go.
    const std::string fixed = "/tmp/EmberSiege-" + std::to_string(getuid());
    const test::ToolRun run = test::FinishTool(
        test::StartTool("/proc/self/exe",
                        {"--gtest_also_run_disabled_tests",
                         "--gtest_filter=WindowInstance.DISABLED_MakesItsWindowWhereNoMarkCanBeMade"},
                        {.environment = {{"XDG_RUNTIME_DIR", ""}, {test::OwnRuntimeFolder::kHanded, ""}}},
                        [&]
                        {
                            // Runs in the started process before the test program does. If the
                            // view cannot be set up, the folder already exists or its owner cannot
                            // be changed, the process ends with 120 and the status check fails,
                            // rather than the test passing without the obstacle in place.
                            if (!test::WhyNoOwnView(test::RuntimeKept::No).empty() ||
                                mkdir(fixed.c_str(), 0755) != 0 ||
                                chown(fixed.c_str(), test::kOtherUser, test::kOtherUser) != 0)
                                _exit(120);
                        }));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(
                  "PLATFORM -- No single-instance mark, a second instance is not refused: the folder of "
                  "named events '" +
                  fixed + "' belongs to another user, "),
              std::string::npos)
        << run.output;
}
