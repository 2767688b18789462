#pragma once
// Message handlers that any part of the program adds to any window. The first handler of a
// window subclasses it with WindowHandlerProc; handlers then run in the order they were added and
// the first that reports the message handled answers it; otherwise the window's previous procedure
// does. Each handler is known by a key (any address) unique on its window.
#include "win32/Types.h"

#include <functional>

namespace Plat
{
// (result out, window, message, wParam, lParam) -> handled
using WindowHandler = std::function<bool(Win32::LRESULT& result, Win32::HWND window, Win32::UINT message,
                                         Win32::WPARAM wParam, Win32::LPARAM lParam)>;

// False, after a break, for a non-window, a null key, an empty handler or a key already on the
// window.
bool AddWindowHandler(Win32::HWND window, const void* key, WindowHandler handler);
// Breaks for a non-window, a null key, or a window or key without handler. The window stays
// subclassed.
void RemoveWindowHandler(Win32::HWND window, const void* key);
Win32::LRESULT WindowHandlerProc(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                                 Win32::LPARAM lParam);
} // namespace Plat
