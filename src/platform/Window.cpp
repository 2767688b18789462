/*
 * Runs the program's one main window: creates or adopts it, switches its mode, pumps its messages
 * and reports its size and state. InitWindow builds a window and passes it to AttachWindow, which
 * puts one handler on it and one on its top-level ancestor, then fills the shared globals.
 * Messages pass those handlers, where the size is cached and the input device is asked, and reach
 * the window procedure when nobody answers. A window must be attached before a mode is set, and be
 * gone before another is attached.
 */
#include "platform/Window.h"

#include "core/Debug.h"
#include "math/Camera.h"
#include "platform/Input.h"
#include "platform/InputDevice.h"
#include "platform/PlatHook.h"
#include "platform/WindowHandler.h"
#include "win32/MessageQueue.h"
#include "win32/System.h"
#include "win32/Window.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

// So that the assertions read as the window system's own check.
using Win32::IsWindow;

namespace Win32
{
HWND hWnd = nullptr;
HWND hWndParent = nullptr;
Plat::InputDevice* pInput = nullptr;
} // namespace Win32

namespace Plat
{
namespace
{
using namespace Win32;

enum WindowMode
{
    WINMODE_Windowed = 0,
    WINMODE_FullScreen = 1,
    WINMODE_Unknown = 2,
};

const char* const kWindowClass = "Plat::Window {DB3DC0D7-BBA3-4d06-BCD8-40CD448B4AE3}";
constexpr u32 kIconResource = 101;

// The cached client size, refreshed on attaching and on size or display changes; 0 after shutdown.
u32 s_clientWidth = 0;
u32 s_clientHeight = 0;
// Set only for a window made by InitWindow; ShutdownWindow leaves an adopted one alive.
bool s_windowOwned = false;
bool s_closeRequested = false;
bool s_quitOnDestroy = true;
WindowMode s_windowMode = WINMODE_Unknown;
// The styles outlive the window, so that a later InitWindow creates its window in the mode last
// set.
u32 s_windowStyle = WS_POPUP;
u32 s_windowExStyle = 0;
HWND s_parentWindow = nullptr;
// Stays open through ShutdownWindow, which keeps the name taken; while it is set, InitWindow skips
// the instance check.
HANDLE s_instanceEvent = nullptr;

// Caps a size at INT_MAX / 2, which leaves room to add the frame's borders without overflowing
// s32.
s32 ToCoordinate(u32 size)
{
    return s32(std::min<u32>(size, INT_MAX / 2));
}

// Keeps the earlier size when the query fails.
void ReadClientSize(HWND window)
{
    RECT client{};
    if (GetClientRect(window, &client))
    {
        s_clientWidth = u32(std::max(0, client.right - client.left));
        s_clientHeight = u32(std::max(0, client.bottom - client.top));
    }
}

void TellInput(bool active)
{
    if (Win32::pInput)
        SetInputActive(active);
}

// The class procedure of windows created here. Once a window is attached, it sees only what the
// handlers left unanswered.
LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_DESTROY:
        // Only the main window: a window refused at adoption dies without ending the program.
        if (window == Win32::hWnd)
        {
            PlatHook::Get().Deactivate();
            // ShutdownWindow watches this handle to learn that the window has gone.
            Win32::hWnd = nullptr;
            if (s_quitOnDestroy)
                PostQuitMessage(0);
        }
        return 0;
    case WM_CLOSE:
        dbTrace("WM_CLOSE received");
        // Only noted: passing WM_CLOSE to DefWindowProc would destroy the window, while the
        // program is to poll IsCloseRequested and decide itself.
        s_closeRequested = true;
        return 0;
    case WM_SETCURSOR:
        // A nonzero answer stops the default handling, which would set the class or frame cursor.
        return 1;
    case WM_SYSCOMMAND:
        // The system uses the low four bits of wParam itself, so they are masked off before
        // comparing.
        if ((wParam & 0xFFF0) == SC_CLOSE)
        {
            s_closeRequested = true;
            return 0;
        }
        break;
    case WM_POWERBROADCAST:
        return BROADCAST_QUERY_DENY;
    default:
        break;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

// Runs ahead of the class procedure; returning true keeps the message from it.
bool MainWindowHandler(LRESULT& result, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Comes before the input device, so the cached size is right even when the device answers the
    // message.
    if (message == WM_SIZE || message == WM_DISPLAYCHANGE)
        ReadClientSize(window);
    bool handled = false;
    // A result written without handled being set does no harm: WindowHandlerProc drops the answer
    // of a handler that returns false.
    if (Win32::pInput)
        result = Win32::pInput->HandleMessage(window, message, wParam, lParam, handled);
    if (handled)
        return true;
    switch (message)
    {
    case WM_SETFOCUS:
        TellInput(true);
        break;
    case WM_KILLFOCUS:
        TellInput(false);
        break;
    case WM_SYSCOMMAND:
        // Alt alone must not open the system menu.
        if ((wParam & 0xFFF0) == SC_KEYMENU && !IsIconic(window))
        {
            result = 0;
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

// Sits on the top-level window because WM_ACTIVATEAPP is sent there, not to a child. It returns
// false so that the message travels on.
bool TopLevelHandler(LRESULT&, HWND window, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_ACTIVATEAPP)
    {
        if (wParam)
            BringWindowToTop(window);
        TellInput(wParam != 0);
    }
    return false;
}

void Present(HWND window)
{
    UpdateWindow(window);
    SetActiveWindow(window);
    SetFocus(window);
    SetForegroundWindow(window);
}
} // namespace

// Creates, attaches, then records ownership; a failure after registration undoes the earlier
// steps. The instance event is the exception and stays held.
bool InitWindow(HWND parent, const char* instanceName)
{
    // Cameras take their aspect from the window layer; math cannot call upwards, so it is handed over.
    Math::SetWindowAspectSource(&GetWindowAspect);
    if (parent && !IsWindow(parent))
    {
        dbBreak();
        return false;
    }
    if (Win32::hWnd)
    {
        dbBreak();
        return false;
    }
    if (instanceName && *instanceName && !s_instanceEvent)
    {
        // An existing name still yields a valid handle; only the last error tells the two cases
        // apart, so it must be read before another system call changes it.
        HANDLE event = CreateEvent(true, true, instanceName);
        if (!event)
            // A mark that could not be made tells nothing of another instance, and a stranger who
            // made the folder must not stop the user's program: it runs, saying so.
            dbWarningf("PLATFORM -- No single-instance mark, a second instance is not refused: %s",
                       NamedEventRefusal().c_str());
        else if (GetLastError() == ERROR_ALREADY_EXISTS)
        {
            // Not kept: a later call must meet the same refusal.
            CloseHandle(event);
            dbWarningf("PLATFORM -- Duplicate instance of app");
            return false;
        }
        // Null after a failed creation, so the next call tries again.
        s_instanceEvent = event;
    }

    WNDCLASS windowClass{0,     &MainWindowProc, LoadIcon(kIconResource), LoadCursor(IDC_ARROW),
                         false, kWindowClass};
    // A class still registered from before serves as well as a new one.
    if (!RegisterClass(windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    // The child style of a windowed mode under an earlier parent cannot stand without one.
    u32 style = s_windowStyle;
    if (!parent && (style & WS_CHILD))
        style = (style & ~WS_CHILD) | WS_POPUP;
    HWND window = CreateWindowEx(s_windowExStyle, kWindowClass, "", style, 0, 0, 800, 600, parent, nullptr);
    if (!window)
    {
        UnregisterClass(kWindowClass);
        return false;
    }
    if (!AttachWindow(window))
    {
        DestroyWindow(window);
        UnregisterClass(kWindowClass);
        return false;
    }
    // Must follow AttachWindow, which clears the flag because it treats its window as adopted.
    s_windowOwned = true;
    s_parentWindow = parent;
    return true;
}

// Changes the shared state only after both handlers are in place, so a refusal leaves the globals
// as they were.
bool AttachWindow(HWND window)
{
    if (window && !IsWindow(window))
    {
        dbBreak();
        return false;
    }
    // A second main window would leave the first one's handlers feeding this state.
    if (Win32::hWnd)
    {
        dbBreak();
        return false;
    }
    // Follows parents and owners to the top; a window with neither yields itself.
    HWND topLevel = GetAncestor(window, GA_ROOTOWNER);
    // The addresses of the two globals serve as keys. They differ, so both handlers can sit on the
    // same window when it is its own top-level window.
    if (!AddWindowHandler(window, &Win32::hWnd, &MainWindowHandler))
        return false;
    if (!AddWindowHandler(topLevel, &Win32::hWndParent, &TopLevelHandler))
    {
        RemoveWindowHandler(window, &Win32::hWnd);
        return false;
    }
    Win32::hWnd = window;
    Win32::hWndParent = topLevel;
    ReadClientSize(window);
    s_windowOwned = false;
    s_windowMode = WINMODE_Unknown;
    s_closeRequested = false;
    SetCursor(LoadCursor(IDC_ARROW));
    return true;
}

// Takes the handlers off first, so that messages sent during destruction no longer reach the input
// device. The class procedure still gets them and clears hWnd.
bool ShutdownWindow()
{
    HWND window = Win32::hWnd;
    if (window && IsWindow(window))
        RemoveWindowHandler(window, &Win32::hWnd);
    if (Win32::hWndParent && IsWindow(Win32::hWndParent))
        RemoveWindowHandler(Win32::hWndParent, &Win32::hWndParent);
    if (s_windowOwned)
    {
        if (window && DestroyWindow(window))
            while (Win32::hWnd == window && IsWindow(window))
                PumpMessages();
        UnregisterClass(kWindowClass);
    }
    s_windowOwned = false;
    s_parentWindow = nullptr;
    Win32::hWnd = nullptr;
    Win32::hWndParent = nullptr;
    s_clientWidth = 0;
    s_clientHeight = 0;
    return true;
}

void PumpMessages()
{
    MSG message;
    // A waiting quit message is only looked at and stays queued, for whoever runs the outer loop
    // to find.
    if (PeekMessage(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE))
        return;
    while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE))
    {
        if (message.message == WM_QUIT)
            break;
        // The input device may swallow a message here, before any window procedure sees it.
        if (Win32::pInput && Win32::pInput->FilterMessage(message))
            continue;
        DispatchMessage(&message);
    }
}

void SetWindowed(s32 x, s32 y, u32 clientWidth, u32 clientHeight)
{
    HWND window = GetMainWindow();
    if (!IsWindow(window))
        return;
    s_windowStyle = s_parentWindow ? WS_CHILD : (WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME);
    s_windowExStyle = WS_EX_APPWINDOW;
    SetWindowLongPtr(window, GWL_STYLE, LONG_PTR(s_windowStyle));
    SetWindowLongPtr(window, GWL_EXSTYLE, LONG_PTR(s_windowExStyle));
    // Leaves the top-most group that full screen put the window in. This takes a call of its own,
    // since the next one keeps the z-order.
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    RECT outer{0, 0, ToCoordinate(clientWidth), ToCoordinate(clientHeight)};
    // Grows the client rectangle by the frame. With borders of 8 pixels, a width of 800 becomes
    // left -8 and right 808, so the window is made 816 wide.
    AdjustWindowRectEx(&outer, s_windowStyle, false, s_windowExStyle);
    // SWP_FRAMECHANGED makes the system apply the styles written above, which it otherwise keeps
    // cached.
    SetWindowPos(window, nullptr, x, y, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOZORDER | SWP_FRAMECHANGED);
    Present(window);
    s_windowMode = WINMODE_Windowed;
    PlatHook::Get().Deactivate();
}

void SetFullScreen(u32 width, u32 height)
{
    HWND window = GetMainWindow();
    if (!IsWindow(window))
        return;
    s_windowStyle = WS_POPUP | WS_VISIBLE | WS_SYSMENU;
    s_windowExStyle = WS_EX_TOPMOST;
    SetWindowLongPtr(window, GWL_STYLE, LONG_PTR(s_windowStyle));
    SetWindowLongPtr(window, GWL_EXSTYLE, LONG_PTR(s_windowExStyle));
    // A pop-up without caption or border has no frame to add, so the given size is used as it is.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, ToCoordinate(width), ToCoordinate(height), SWP_FRAMECHANGED);
    Present(window);
    s_windowMode = WINMODE_FullScreen;
    PlatHook::Get().Activate(window);
}

// Needs a mode set by SetWindowed or SetFullScreen first.
void ShowMainWindow(bool show)
{
    dbAssert(s_windowMode != WINMODE_Unknown);
    HWND window = GetMainWindow();
    if (!IsWindow(window))
        return;
    ShowWindow(window, show ? SW_SHOW : SW_HIDE);
    if (show && s_windowMode == WINMODE_FullScreen)
    {
        // Leaving and re-entering the top-most group puts the window in front of other top-most
        // windows.
        SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        BringWindowToTop(window);
    }
    SetActiveWindow(window);
    SetFocus(window);
}

bool IsWindowActive()
{
    HWND window = Win32::hWnd;
    if (!IsWindow(window) || IsIconic(window))
        return false;
    // The foreground window is a top-level one, so the ancestor is compared and not the main
    // window, which may be a child.
    if (GetForegroundWindow() != Win32::hWndParent)
        return false;
    WINDOWINFO info{};
    if (!GetWindowInfo(Win32::hWndParent, &info) || !(info.dwWindowStatus & WS_ACTIVECAPTION))
        return false;
    return s_clientWidth > 0 && s_clientHeight > 0;
}

void SetWindowTitle(const char* text)
{
    HWND window = GetMainWindow();
    if (IsWindow(window))
        SetWindowText(window, text);
}

// Read when WM_DESTROY arrives, so it has to be set before the window is destroyed.
void SetQuitOnDestroy(bool quit)
{
    s_quitOnDestroy = quit;
}
// Stays true once set, until another window is attached.
bool IsCloseRequested()
{
    return s_closeRequested;
}

float GetWindowAspect()
{
    if (s_clientWidth == 0 || s_clientHeight == 0)
        return 1.0f;
    return float(s_clientHeight) / float(s_clientWidth);
}

bool IsWideWindow()
{
    // 800 x 600 gives 0.75 and is not wide; 1280 x 720 gives 0.5625 and is. An unknown size counts
    // as 1.0, not wide.
    return GetWindowAspect() < 0.74f;
}

HWND GetMainWindow()
{
    // clang-format off
    dbAssert(::IsWindow( Win32::hWnd ));
    // clang-format on
    return Win32::hWnd;
}

HWND GetParentWindow()
{
    // clang-format off
    dbAssert(::IsWindow( Win32::hWndParent ));
    // clang-format on
    return Win32::hWndParent;
}

u32 GetClientWidth()
{
    return s_clientWidth;
}
u32 GetClientHeight()
{
    return s_clientHeight;
}

// Pairs the outer position with the client size, as SetWindowed takes them for a top-level window.
// The outputs are untouched on failure.
bool GetWindowPlacement(s32& x, s32& y, u32& width, u32& height)
{
    RECT rect{};
    if (!IsWindow(Win32::hWnd) || !GetWindowRect(Win32::hWnd, &rect))
        return false;
    x = rect.left;
    y = rect.top;
    width = s_clientWidth;
    height = s_clientHeight;
    return true;
}

void SleepMs(u32 milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
} // namespace Plat
