#pragma once
// The application's main window: created here or adopted from the host, with its client size,
// windowed and full-screen modes, the message pump, the single-instance guard and the refusal to
// let the system suspend. The renderer and the input layer get the window from here.
#include "win32/Types.h"

namespace Plat
{
class InputDevice;
}

namespace Win32
{
// The main window, and its top-level ancestor (itself when top-level).
extern HWND hWnd;
extern HWND hWndParent;
// The input device, offered every message of the main window first; null without input layer.
extern Plat::InputDevice* pInput;
} // namespace Win32

namespace Plat
{
// Creates the main window (800 x 600 client at 0, 0 in the current styles) under an optional
// parent. With an instance name, a second process of that name gets false and the warning
// "PLATFORM -- Duplicate instance of app".
bool InitWindow(Win32::HWND parent, const char* instanceName);
// Adopts an existing window as the main window.
bool AttachWindow(Win32::HWND window);
// Removes the main window's handlers and destroys it when it was created here.
bool ShutdownWindow();
// Dispatches waiting messages, stopping at a quit message.
void PumpMessages();

// Windowed: child style under a parent, else a visible sizable window with caption and system
// menu, placed at x, y with the given client size.
void SetWindowed(s32 x, s32 y, u32 clientWidth, u32 clientHeight);
// Full screen: a top-most pop-up at 0, 0 of the given size; the Windows key is held back.
void SetFullScreen(u32 width, u32 height);
void ShowMainWindow(bool show);

bool IsWindowActive();
void SetWindowTitle(const char* text);
void SetQuitOnDestroy(bool quit);
bool IsCloseRequested();

// Client height / width of the main window; 1.0 when either is 0.
float GetWindowAspect();
// An aspect below 0.74 (wider than 4:3).
bool IsWideWindow();

Win32::HWND GetMainWindow();
Win32::HWND GetParentWindow();
u32 GetClientWidth();
u32 GetClientHeight();
// The window's position and its client size.
bool GetWindowPlacement(s32& x, s32& y, u32& width, u32& height);

void SleepMs(u32 milliseconds);
} // namespace Plat
