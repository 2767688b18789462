#pragma once
// Windows of the headless window system: classes, windows with parents and owners, window
// procedures and subclassing, geometry and client sizes, visibility, activation and focus, the
// z-order of top-level windows, painting state, text and cursors.
//
// Nothing is drawn. A window belongs to the thread that created it; only that thread may destroy
// it. Messages sent with SendMessage run on the caller's thread; other threads reach a window by
// posting (MessageQueue.h).
//
// Frame metrics of the stand-in (GetSystemMetrics): a sizing frame is 4 pixels on every side, a
// thin border 1, and a caption adds 20 above the client area.
#include "win32/Types.h"

namespace Win32
{
struct WNDCLASS
{
    u32 style;
    WNDPROC lpfnWndProc;
    HICON hIcon;
    HCURSOR hCursor;
    bool hasBackground;
    const char* lpszClassName;
};

// What WM_NCCREATE and WM_CREATE carry in lParam.
struct CREATESTRUCT
{
    void* lpCreateParams;
    HWND hwndParent;
    s32 cy;
    s32 cx;
    s32 y;
    s32 x;
    u32 style;
    const char* lpszName;
    const char* lpszClass;
    u32 dwExStyle;
};

struct WINDOWINFO
{
    RECT rcWindow;
    RECT rcClient;
    u32 dwStyle;
    u32 dwExStyle;
    u32 dwWindowStatus;
};

struct PAINTSTRUCT
{
    HDC hdc;
    bool fErase;
    RECT rcPaint;
};

// Classes (names compare without regard to case). A second registration of a name fails.
ATOM RegisterClass(const WNDCLASS& windowClass);
// Fails while windows of the class exist.
bool UnregisterClass(const char* className);

// Creates a window of a registered class. With a parent, a WS_CHILD window is placed in the
// parent's client area; any other window is owned by it. Sends WM_NCCREATE, WM_CREATE, WM_SIZE and
// WM_MOVE; a procedure that refuses WM_NCCREATE (0) or WM_CREATE (-1) leaves no window.
HWND CreateWindowEx(u32 exStyle, const char* className, const char* title, u32 style, s32 x, s32 y, s32 width,
                    s32 height, HWND parent, void* createParams);
// Sends WM_DESTROY, destroys the child and owned windows, sends WM_NCDESTROY and forgets the
// window; its posted messages are discarded. Only the creating thread may destroy a window.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);

// The parent of a child window, the owner of any other window, or null.
HWND GetParent(HWND window);
// GA_PARENT: the parent of a child window; GA_ROOT: the top-level window reached through child
// windows' parents; GA_ROOTOWNER: the end of the GetParent walk (parents and owners).
HWND GetAncestor(HWND window, u32 flags);

// Procedures and subclassing (GWLP_WNDPROC, GWL_STYLE, GWL_EXSTYLE, GWLP_USERDATA). A style change
// takes effect on the frame at the next SetWindowPos, as on the real system.
LONG_PTR GetWindowLongPtr(HWND window, s32 index);
LONG_PTR SetWindowLongPtr(HWND window, s32 index, LONG_PTR value);
LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Default handling: close destroys the window, the close command sends close, paint validates,
// set-cursor shows the class cursor, a suspend query is granted; everything else gives 0.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Geometry. Window rectangles are in screen coordinates; a child window's position arguments are
// relative to its parent's client area.
bool GetClientRect(HWND window, RECT* rect);
bool GetWindowRect(HWND window, RECT* rect);
bool ClientToScreen(HWND window, POINT* point);
bool ScreenToClient(HWND window, POINT* point);
bool GetWindowInfo(HWND window, WINDOWINFO* info);
// Grows a client rectangle into the window rectangle of the given styles.
bool AdjustWindowRectEx(RECT* rect, u32 style, bool hasMenu, u32 exStyle);
// Moves, sizes, re-frames and re-stacks a window; sends WM_MOVE and WM_SIZE when the client
// origin or size change. HWND_TOPMOST and HWND_NOTOPMOST move a top-level window into or out of
// the top-most band. Activation is left to the activation functions.
bool SetWindowPos(HWND window, HWND insertAfter, s32 x, s32 y, s32 width, s32 height, u32 flags);
bool MoveWindow(HWND window, s32 x, s32 y, s32 width, s32 height, bool repaint);
// The front top-level window (parent null; other parents have no z-order here) and the window
// behind a top-level window (GW_HWNDNEXT) or in front of it (GW_HWNDPREV).
HWND GetTopWindow(HWND parent);
HWND GetWindow(HWND window, u32 command);
bool BringWindowToTop(HWND window);

// Visibility and minimising. Gives whether the window was visible before.
bool ShowWindow(HWND window, s32 command);
bool IsWindowVisible(HWND window);
bool IsIconic(HWND window);

// Activation and focus. The application becomes active with its first activated window and
// every top-level window hears WM_ACTIVATEAPP when that changes.
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow();
bool SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
HWND SetFocus(HWND window);
HWND GetFocus();
// The user switched to another application: the active window, the focus and the application
// lose their activation.
void ActivateOtherApplication();

// Painting. An invalid, visible window receives WM_PAINT once its thread's queue holds nothing
// else, until something validates it.
bool InvalidateRect(HWND window, const RECT* rect, bool erase);
bool ValidateRect(HWND window, const RECT* rect);
bool GetUpdateRect(HWND window, RECT* rect, bool erase);
bool UpdateWindow(HWND window);
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
bool EndPaint(HWND window, const PAINTSTRUCT* paint);

// Text.
bool SetWindowText(HWND window, const char* text);
// Copies at most size - 1 characters and terminates; gives the number copied.
s32 GetWindowText(HWND window, char* buffer, s32 size);
s32 GetWindowTextLength(HWND window);

// Cursors and icons. System cursors exist for the IDC_ ids; an icon handle stands for any
// non-zero resource id of the executable.
HCURSOR LoadCursor(u32 cursorId);
HICON LoadIcon(u32 resourceId);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
} // namespace Win32
