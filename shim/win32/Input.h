#pragma once
// Keyboard and mouse of the headless window system: the user's keyboard and double-click settings,
// the physical state of keys and buttons, the cursor (position, clipping, display count, shapes)
// and the names of keys by scan code, on the US layout.
//
// Nothing here moves by itself: tests press keys (SetPhysicalKeyDown), change the settings and
// send the keyboard and mouse messages (Types.h) that the real system would send.
//
// Defaults: keyboard delay 1 (of 0-3) and speed 31 (of 0-31); double-click time 500 ms inside a
// 4 x 4 pixel box; the cursor at the screen's centre, clipped to the screen, display count 0.
#include "win32/Types.h"

namespace Win32
{
// SystemParametersInfo actions: the get forms write to *out, the set forms take `value`.
inline constexpr u32 SPI_GETKEYBOARDSPEED = 0x000A;
inline constexpr u32 SPI_SETKEYBOARDSPEED = 0x000B;
inline constexpr u32 SPI_GETKEYBOARDDELAY = 0x0016;
inline constexpr u32 SPI_SETKEYBOARDDELAY = 0x0017;
inline constexpr u32 SPI_SETDOUBLECLKWIDTH = 0x001D;
inline constexpr u32 SPI_SETDOUBLECLKHEIGHT = 0x001E;

// False for an unknown action, a missing output or a value out of range (delay 0-3, speed 0-31).
bool SystemParametersInfo(u32 action, u32 value, u32* out);
u32 GetDoubleClickTime();
bool SetDoubleClickTime(u32 milliseconds);
// The double-click box (SM_CXDOUBLECLK, SM_CYDOUBLECLK of GetSystemMetrics).
s32 DoubleClickWidth();
s32 DoubleClickHeight();

// Physical key state by virtual key (VK_LBUTTON, VK_RBUTTON and VK_MBUTTON for the buttons):
// 0x8000 set while down.
s16 GetAsyncKeyState(u32 virtualKey);
s16 GetKeyState(u32 virtualKey);
// Stand-in control: presses or releases a key or button; out-of-range keys are ignored.
void SetPhysicalKeyDown(u32 virtualKey, bool down);
void ReleasePhysicalKeys();

// The cursor in screen coordinates, always inside the clip rectangle.
bool GetCursorPos(POINT* point);
bool SetCursorPos(s32 x, s32 y);
// Null clips to the whole screen; an empty or inverted rectangle is refused.
bool ClipCursor(const RECT* rect);
bool GetClipCursor(RECT* rect);
// Raises (show) or lowers the display count and gives the new count; shown while it is >= 0.
s32 ShowCursor(bool show);

// Cursor shapes: a cursor resource of the executable (only those the stand-in was given with
// AddExecutableCursor exist), and cursors made from 32 x 32 AND and XOR masks of 128 bytes each.
void AddExecutableCursor(u32 resourceId);
HCURSOR LoadCursorResource(u32 resourceId);
HCURSOR CreateCursor(s32 hotX, s32 hotY, s32 width, s32 height, const void* andMask, const void* xorMask);
bool DestroyCursor(HCURSOR cursor);
// Whether a handle names a cursor of any kind (system, resource or created).
bool IsCursor(HCURSOR cursor);

// MapVirtualKey with MAPVK_VK_TO_VSC (0): the scan code of a virtual key, 0 when it has none
// (Pause, the numpad divide key and unmapped keys).
inline constexpr u32 MAPVK_VK_TO_VSC = 0;
u32 MapVirtualKey(u32 code, u32 mapType);
// The name of the key in bits 16-24 of lParam (scan code and extended flag), copied as at most
// size - 1 characters and terminated; gives the number of characters, 0 for a key without name.
s32 GetKeyNameText(LPARAM lParam, char* buffer, s32 size);
// Stand-in control: names a key (null removes the name).
void SetKeyNameText(u32 scanCode, bool extended, const char* name);
// Stand-in control: every setting of this file back to its default.
void ResetInputState();
} // namespace Win32
