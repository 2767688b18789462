#pragma once
// Drawing of the headless window system: fonts, text drawn in a window while it paints, device
// capabilities and scroll bars. Nothing reaches a screen; what a window's last paint drew and its
// scroll bar can be read back (GetPaintedText, GetScrollPos, GetScrollRange).
//
// The display has 96 pixels per logical inch on both axes.
#include "win32/Types.h"

#include <string>
#include <vector>

namespace Win32
{
inline constexpr s32 FW_NORMAL = 400;
// GetDeviceCaps.
inline constexpr s32 LOGPIXELSX = 88;
inline constexpr s32 LOGPIXELSY = 90;
// SetBkMode.
inline constexpr s32 TRANSPARENT = 1;
inline constexpr s32 OPAQUE = 2;
// Scroll bars.
inline constexpr s32 SB_VERT = 1;
inline constexpr u32 ESB_ENABLE_BOTH = 0;
inline constexpr u32 ESB_DISABLE_BOTH = 3;

// A font of the given cell height (negative: character height) and weight; null for an empty
// face name.
HFONT CreateFont(s32 height, s32 weight, const char* faceName);
bool DeleteObject(HFONT font);
// Selects a font into a window's drawing context (the window's own handle as HDC, see BeginPaint);
// gives the previously selected font.
HFONT SelectObject(HDC context, HFONT font);
s32 SetBkMode(HDC context, s32 mode);
// Records the text at x, y of the window being painted.
bool TextOut(HDC context, s32 x, s32 y, const char* text, s32 length);
// The capabilities of any context, null for the screen.
s32 GetDeviceCaps(HDC context, s32 index);

// The vertical scroll bar only.
bool SetScrollRange(HWND window, s32 bar, s32 min, s32 max, bool redraw);
bool GetScrollRange(HWND window, s32 bar, s32* min, s32* max);
// Clamped to the range; gives the previous position.
s32 SetScrollPos(HWND window, s32 bar, s32 pos, bool redraw);
s32 GetScrollPos(HWND window, s32 bar);
bool EnableScrollBar(HWND window, s32 bar, u32 arrows);
bool IsScrollBarEnabled(HWND window, s32 bar);

// Stand-in observation: the texts the last finished paint of a window drew, in drawing order, and
// the number of paints finished so far.
struct PaintedText
{
    s32 x;
    s32 y;
    std::string text;
};
std::vector<PaintedText> GetPaintedText(HWND window);
u32 GetPaintCount(HWND window);
// The face name and height of a font; false for an unknown font.
bool GetFontInfo(HFONT font, std::string* faceName, s32* height, s32* weight);
} // namespace Win32
