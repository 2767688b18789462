/*
 * Gives the headless window system its vocabulary: handle types, the point, rectangle and message
 * records, and the numbers that go with them. A message carries two pointer-sized words, so the
 * small helpers pack two 16-bit values into one word and take them apart again, with or without a
 * sign. The header holds types, constants and inline functions and no changeable state, so it can
 * be included from several files.
 */
#pragma once
// Handles, records and numbers of the headless window system.
// Message, style and command numbers are the ones the platform layer and the renderer speak in
// (3 is a move, 15 a paint, 0xF060 the close command), so code written against them reads the same.
#include "core/Types.h"

#include <cstdint>

namespace Win32
{
// Opaque handles: never dereferenced, only looked up, so a stale or made-up handle is refused.
struct WindowTag;
// A tag of its own per handle kind makes each handle a distinct pointer type, so passing an icon
// where a cursor is wanted fails to compile.
struct CursorTag;
struct IconTag;
struct DeviceContextTag;
struct KernelObjectTag;
struct FontTag;
struct InputContextTag;
using HWND = WindowTag*;
using HCURSOR = CursorTag*;
using HICON = IconTag*;
using HDC = DeviceContextTag*;
using HANDLE = KernelObjectTag*;
using HFONT = FontTag*;
using HIMC = InputContextTag*;

using UINT = u32;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using ATOM = u16;

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Serves for screen and for client positions alike. The record does not tell which, so the caller
// must keep track; ClientToScreen and ScreenToClient convert it in place.
struct POINT
{
    s32 x;
    s32 y;
};

// Right and bottom lie just outside, so the width is right - left: {10, 20, 110, 70} is 100 by 50.
// Window.cpp also uses this record for frame thickness, where the four fields are widths per side
// and not positions.
struct RECT
{
    s32 left;
    s32 top;
    s32 right;
    s32 bottom;
};

// `hwnd` ties a queued message to its window; destroying a window uses it to drop what is still
// posted for that handle.
struct MSG
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    u32 time;
    POINT pt;
};

// Each half keeps only its low 16 bits, so a coordinate outside -32768..32767 does not survive the
// trip. A negative one does: -5 goes in as 0xFFFB and SignedLoWord gives -5 back.
inline constexpr LPARAM MakeLParam(u32 low, u32 high)
{
    // The halves are joined as unsigned numbers before widening, so where LPARAM has 64 bits a
    // high word of 0x8000 or more does not spread its top bit upwards.
    return LPARAM((low & 0xFFFF) | ((high & 0xFFFF) << 16));
}
// Right for sizes and command codes, wrong for coordinates: a packed -5 would read here as 65531.
inline constexpr u32 LoWord(std::uintptr_t value)
{
    return u32(value & 0xFFFF);
}
// The mask after the shift matters where the word has 64 bits: without it bits 32 to 47 would land
// in the result.
inline constexpr u32 HiWord(std::uintptr_t value)
{
    return u32((value >> 16) & 0xFFFF);
}
// Signed coordinates and wheel deltas packed into a message word.
inline constexpr s32 SignedLoWord(std::uintptr_t value)
{
    // Going through s16 makes bit 15 the sign before the value is widened.
    return s32(s16(u16(value & 0xFFFF)));
}
inline constexpr s32 SignedHiWord(std::uintptr_t value)
{
    // A wheel message has its delta in this half: 0xFF88 gives -120, one notch in the negative
    // direction.
    return s32(s16(u16((value >> 16) & 0xFFFF)));
}

// Messages.
inline constexpr UINT WM_NULL = 0x0000;
// Sent after WM_NCCREATE; a result of -1 makes CreateWindowEx destroy the window again.
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
// Carries the origin of the client area, not of the outer frame, so it must be unpacked with the
// signed helpers.
inline constexpr UINT WM_MOVE = 0x0003;
// Carries the client size, not the outer size; the kind (restored or minimized) is in wParam.
inline constexpr UINT WM_SIZE = 0x0005;
// wParam holds a WA_ state and lParam the handle of the window on the other side of the change, or
// null.
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
// Stands for a window's invalid mark. A handler has to go through BeginPaint or validate the
// window, or the mark stays set.
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
// The first message of a window. Zero refuses the creation, so a procedure that handles it must
// give a nonzero result itself or pass it on to DefWindowProc.
inline constexpr UINT WM_NCCREATE = 0x0081;
// The last message a window gets from its destruction; its record is erased straight after.
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_INPUTLANGCHANGEREQUEST = 0x0050;
inline constexpr UINT WM_INPUTLANGCHANGE = 0x0051;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
inline constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
inline constexpr UINT WM_IME_COMPOSITION = 0x010F;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_IME_SETCONTEXT = 0x0281;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// Keyboard message lParam: repeat count in bits 0-15, scan code in 16-23, then these flags.
inline constexpr LPARAM KF_EXTENDED = LPARAM(1) << 24;
// Set when the key was already down, which tells an auto-repeat from a first press.
inline constexpr LPARAM KF_PREVIOUS = LPARAM(1) << 30;
inline constexpr LPARAM KF_UP = LPARAM(1) << 31;
// The scan code keeps 8 bits only, so an extended key has to be told through `extended` and not
// through a prefix in the code.
inline constexpr LPARAM MakeKeyLParam(u32 repeatCount, u32 scanCode, bool extended, bool previouslyDown,
                                      bool released)
{
    // Releasing a key with scan code 0x1E and repeat count 1 gives 0x00000001 | 0x001E0000 |
    // 0x40000000 | 0x80000000 = 0xC01E0001.
    return LPARAM(repeatCount & 0xFFFF) | (LPARAM(scanCode & 0xFF) << 16) | (extended ? KF_EXTENDED : 0) |
           (previouslyDown ? KF_PREVIOUS : 0) | (released ? KF_UP : 0);
}

// Mouse message wParam: the buttons and keys held.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
// The values are single bits and are combined with OR: left button and Shift together are 0x0005.
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
// Wheel units of one notch.
inline constexpr s32 WHEEL_DELTA = 120;

// Virtual keys.
inline constexpr u32 VK_LBUTTON = 0x01;
inline constexpr u32 VK_RBUTTON = 0x02;
inline constexpr u32 VK_MBUTTON = 0x04;
inline constexpr u32 VK_BACK = 0x08;
inline constexpr u32 VK_TAB = 0x09;
inline constexpr u32 VK_CLEAR = 0x0C;
inline constexpr u32 VK_RETURN = 0x0D;
inline constexpr u32 VK_SHIFT = 0x10;
inline constexpr u32 VK_CONTROL = 0x11;
// The Alt key.
inline constexpr u32 VK_MENU = 0x12;
inline constexpr u32 VK_PAUSE = 0x13;
inline constexpr u32 VK_CAPITAL = 0x14;
inline constexpr u32 VK_ESCAPE = 0x1B;
inline constexpr u32 VK_SPACE = 0x20;
inline constexpr u32 VK_PRIOR = 0x21;
inline constexpr u32 VK_NEXT = 0x22;
inline constexpr u32 VK_END = 0x23;
inline constexpr u32 VK_HOME = 0x24;
inline constexpr u32 VK_LEFT = 0x25;
inline constexpr u32 VK_UP = 0x26;
inline constexpr u32 VK_RIGHT = 0x27;
inline constexpr u32 VK_DOWN = 0x28;
inline constexpr u32 VK_SNAPSHOT = 0x2C;
inline constexpr u32 VK_INSERT = 0x2D;
inline constexpr u32 VK_DELETE = 0x2E;
// The other pad digits follow in order, so pad 7 is 0x67.
inline constexpr u32 VK_NUMPAD0 = 0x60;
inline constexpr u32 VK_MULTIPLY = 0x6A;
inline constexpr u32 VK_ADD = 0x6B;
inline constexpr u32 VK_SEPARATOR = 0x6C;
inline constexpr u32 VK_SUBTRACT = 0x6D;
inline constexpr u32 VK_DECIMAL = 0x6E;
inline constexpr u32 VK_DIVIDE = 0x6F;
// The further function keys follow in order, so F5 is 0x74.
inline constexpr u32 VK_F1 = 0x70;
inline constexpr u32 VK_NUMLOCK = 0x90;
inline constexpr u32 VK_SCROLL = 0x91;
inline constexpr u32 VK_OEM_1 = 0xBA; // ;:
inline constexpr u32 VK_OEM_PLUS = 0xBB;
inline constexpr u32 VK_OEM_COMMA = 0xBC;
inline constexpr u32 VK_OEM_MINUS = 0xBD;
inline constexpr u32 VK_OEM_PERIOD = 0xBE;
inline constexpr u32 VK_OEM_2 = 0xBF; // /?
inline constexpr u32 VK_OEM_3 = 0xC0; // `~
inline constexpr u32 VK_OEM_4 = 0xDB; // [{
inline constexpr u32 VK_OEM_5 = 0xDC; // \|
inline constexpr u32 VK_OEM_6 = 0xDD; // ]}
inline constexpr u32 VK_OEM_7 = 0xDE; // '"

// WM_IME_COMPOSITION lParam and ImmGetCompositionString.
inline constexpr u32 GCS_COMPSTR = 0x0008;
// Text that is finished, while GCS_COMPSTR is text still being composed. They are separate bits,
// so one message can carry both.
inline constexpr u32 GCS_RESULTSTR = 0x0800;

// WM_VSCROLL requests (low word of wParam; the thumb position in the high word).
inline constexpr u32 SB_LINEUP = 0;
inline constexpr u32 SB_LINEDOWN = 1;
inline constexpr u32 SB_PAGEUP = 2;
inline constexpr u32 SB_PAGEDOWN = 3;
inline constexpr u32 SB_THUMBPOSITION = 4;
inline constexpr u32 SB_THUMBTRACK = 5;
inline constexpr u32 SB_TOP = 6;
inline constexpr u32 SB_BOTTOM = 7;
inline constexpr u32 SB_ENDSCROLL = 8;

// WM_SYSCOMMAND commands (the low four bits are the system's own).
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_KEYMENU = 0xF100;

// WM_ACTIVATE states.
inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;

// WM_SIZE kinds.
inline constexpr WPARAM SIZE_RESTORED = 0;
// ShowWindow sends it with a client size of 0 by 0, so a handler should look at the kind before it
// uses the size.
inline constexpr WPARAM SIZE_MINIMIZED = 1;

// WM_POWERBROADCAST.
inline constexpr WPARAM PBT_APMQUERYSUSPEND = 0x0000;
// The answer that refuses a suspend request; DefWindowProc gives 1 instead.
inline constexpr LRESULT BROADCAST_QUERY_DENY = 0x424D5144;

// Window styles.
inline constexpr u32 WS_OVERLAPPED = 0x00000000;
inline constexpr u32 WS_POPUP = 0x80000000;
inline constexpr u32 WS_CHILD = 0x40000000;
inline constexpr u32 WS_MINIMIZE = 0x20000000;
// The window's own wish only: a child with this bit is still unseen while a window above it lacks
// the bit.
inline constexpr u32 WS_VISIBLE = 0x10000000;
// Two bits, WS_BORDER and WS_DLGFRAME together. Test for a title bar by comparing the whole mask,
// since a nonzero AND is also true for a plain border.
inline constexpr u32 WS_CAPTION = 0x00C00000;
inline constexpr u32 WS_BORDER = 0x00800000;
inline constexpr u32 WS_DLGFRAME = 0x00400000;
inline constexpr u32 WS_VSCROLL = 0x00200000;
inline constexpr u32 WS_SYSMENU = 0x00080000;
inline constexpr u32 WS_THICKFRAME = 0x00040000;
inline constexpr u32 WS_EX_TOPMOST = 0x00000008;
// Extended styles live in a word of their own, so numbers repeat: 0x00040000 is WS_THICKFRAME in
// the plain style.
inline constexpr u32 WS_EX_APPWINDOW = 0x00040000;

// Window state of GetWindowInfo.
inline constexpr u32 WS_ACTIVECAPTION = 0x0001;

// GetWindowLongPtr / SetWindowLongPtr.
inline constexpr s32 GWLP_WNDPROC = -4;
inline constexpr s32 GWL_STYLE = -16;
inline constexpr s32 GWL_EXSTYLE = -20;
inline constexpr s32 GWLP_USERDATA = -21;

// GetAncestor.
inline constexpr u32 GA_PARENT = 1;
inline constexpr u32 GA_ROOT = 2;
// Climbs through owners as well, where GA_ROOT stops at the first window that is not a child.
inline constexpr u32 GA_ROOTOWNER = 3;

// GetWindow.
inline constexpr u32 GW_HWNDNEXT = 2;
inline constexpr u32 GW_HWNDPREV = 3;

// ShowWindow.
inline constexpr s32 SW_HIDE = 0;
inline constexpr s32 SW_SHOWNORMAL = 1;
inline constexpr s32 SW_SHOWMINIMIZED = 2;
// Restores a minimized window without activating it; SW_SHOWNA also leaves activation alone but
// keeps the window minimized.
inline constexpr s32 SW_SHOWNOACTIVATE = 4;
inline constexpr s32 SW_SHOW = 5;
inline constexpr s32 SW_MINIMIZE = 6;
inline constexpr s32 SW_SHOWNA = 8;
inline constexpr s32 SW_RESTORE = 9;

// SetWindowPos.
inline constexpr u32 SWP_NOSIZE = 0x0001;
inline constexpr u32 SWP_NOMOVE = 0x0002;
inline constexpr u32 SWP_NOZORDER = 0x0004;
inline constexpr u32 SWP_NOACTIVATE = 0x0010;
inline constexpr u32 SWP_FRAMECHANGED = 0x0020;
inline constexpr u32 SWP_SHOWWINDOW = 0x0040;
inline constexpr u32 SWP_HIDEWINDOW = 0x0080;
inline const HWND HWND_TOP = nullptr;
// A number in the shape of a handle, so it has to be compared before a handle is looked up. These
// are const and not constexpr because reinterpret_cast is not allowed in a constant expression.
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(std::intptr_t(1));
// The same value as HWND_THREAD below: only the function it is passed to tells which one is meant.
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(std::intptr_t(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(std::intptr_t(-2));
// PeekMessage's window filter for messages posted to the thread rather than to a window.
inline const HWND HWND_THREAD = reinterpret_cast<HWND>(std::intptr_t(-1));

// PeekMessage.
inline constexpr u32 PM_NOREMOVE = 0x0000;
inline constexpr u32 PM_REMOVE = 0x0001;

// Waits.
inline constexpr u32 INFINITE = 0xFFFFFFFF;
inline constexpr u32 WAIT_OBJECT_0 = 0;
inline constexpr u32 WAIT_TIMEOUT = 258;
// The same number as INFINITE, but this one is a result of a wait and the other a timeout given to
// it.
inline constexpr u32 WAIT_FAILED = 0xFFFFFFFF;

// Standard cursors.
inline constexpr u32 IDC_ARROW = 32512;
inline constexpr u32 IDC_IBEAM = 32513;
inline constexpr u32 IDC_WAIT = 32514;
inline constexpr u32 IDC_CROSS = 32515;
// LoadCursor takes exactly these five identifiers and uses the number itself as the handle.
inline constexpr u32 IDC_APPSTARTING = 32650;

// System metrics.
inline constexpr s32 SM_CXSCREEN = 0;
inline constexpr s32 SM_CYSCREEN = 1;
inline constexpr s32 SM_CYCAPTION = 4;
inline constexpr s32 SM_CXBORDER = 5;
inline constexpr s32 SM_CYBORDER = 6;
inline constexpr s32 SM_CXFRAME = 32;
inline constexpr s32 SM_CYFRAME = 33;
inline constexpr s32 SM_CXDOUBLECLK = 36;
inline constexpr s32 SM_CYDOUBLECLK = 37;

// ChangeDisplaySettings.
inline constexpr s32 DISP_CHANGE_SUCCESSFUL = 0;
inline constexpr s32 DISP_CHANGE_BADMODE = -2;
inline constexpr u32 ENUM_CURRENT_SETTINGS = 0xFFFFFFFF;

// Last-error codes.
inline constexpr u32 ERROR_SUCCESS = 0;
inline constexpr u32 ERROR_ACCESS_DENIED = 5;
inline constexpr u32 ERROR_INVALID_PARAMETER = 87;
inline constexpr u32 ERROR_ALREADY_EXISTS = 183;
// Recorded for null, stale and made-up handles alike, since all of them simply fail the lookup.
inline constexpr u32 ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr u32 ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr u32 ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr u32 ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr u32 ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr u32 ERROR_RESOURCE_NOT_FOUND = 1814;
} // namespace Win32
