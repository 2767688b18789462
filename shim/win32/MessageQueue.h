#pragma once
// Message queues of the headless window system: one per thread, created on first use.
//
// A thread's queue yields, in this order, posted messages (in posting order), a quit request, and
// WM_PAINT for its invalid visible windows. Any thread may post; only the owner takes messages.
#include "win32/Types.h"

namespace Win32
{
// Posts to the queue of the window's thread, or with a null window to the calling thread's queue.
bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure on the calling thread and gives its result (0 for no window).
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Asks the calling thread's loop to end: WM_QUIT with the exit code follows the posted messages.
void PostQuitMessage(s32 exitCode);

// Window filter: null for every message of the thread, HWND_THREAD for those posted without a
// window, otherwise that window's. A message range of 0, 0 takes every message; WM_QUIT is taken
// whatever the filters. PM_REMOVE removes the message (a paint stays until validated).
bool PeekMessage(MSG* message, HWND window, UINT filterMin, UINT filterMax, u32 removeFlags);
// Waits for a message; 0 for WM_QUIT, -1 for a bad window filter, else 1.
s32 GetMessage(MSG* message, HWND window, UINT filterMin, UINT filterMax);
// Calls the procedure of the message's window; messages without a window are not dispatched.
LRESULT DispatchMessage(const MSG* message);

// Waits until one of the file descriptors can be read, or the calling thread's queue holds a
// message, or the time runs out. Gives WAIT_OBJECT_0 + i for the first readable descriptor i,
// WAIT_OBJECT_0 + count for queue input, WAIT_TIMEOUT or WAIT_FAILED. The descriptors stand for
// the kernel objects a loop waits on besides its windows; they are polled, never read.
u32 MsgWaitForMultipleObjects(u32 count, const int* descriptors, u32 timeoutMs);
// Waits without a time limit until the calling thread's queue holds a message.
bool WaitMessage();
} // namespace Win32
