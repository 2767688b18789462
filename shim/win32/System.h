#pragma once
// System services of the headless window system: the display and its modes, system metrics, the
// suspend request, named events and the calling thread's last error.
//
// The display starts in the desktop mode 1920 x 1080, 32 bits, 60 Hz, and offers the modes
// 640 x 480, 800 x 600, 1024 x 768, 1280 x 720, 1280 x 1024, 1600 x 900 and 1920 x 1080 at 32
// bits and 60 Hz.
#include "win32/Types.h"

#include <string>

namespace Win32
{
struct DisplayMode
{
    u32 width;
    u32 height;
    u32 bitsPerPixel;
    u32 refreshRate;
};

// Mode `index` of the display's list, or the current one for ENUM_CURRENT_SETTINGS.
bool EnumDisplaySettings(u32 index, DisplayMode* mode);
// Switches to a listed mode (null returns to the desktop mode); a change is announced to every
// top-level window with WM_DISPLAYCHANGE (bits per pixel, width and height). Gives
// DISP_CHANGE_SUCCESSFUL or DISP_CHANGE_BADMODE.
s32 ChangeDisplaySettings(const DisplayMode* mode);
s32 GetSystemMetrics(s32 index);

// The system asks to suspend: every top-level window hears PBT_APMQUERYSUSPEND; true when none
// answered BROADCAST_QUERY_DENY.
bool RequestSuspend();

// A named event, manual or automatic reset, first signalled or not. The name is one for all
// processes of the user: when it exists already (in this process or another) the handle refers to
// it and GetLastError gives ERROR_ALREADY_EXISTS. A name lives while the process that made it
// holds a handle to it, and goes with that process however it ends. Waiting on events belongs to
// the platform's own threads, not to this stand-in.
// The names live in a folder of the user's own: in the runtime folder (XDG_RUNTIME_DIR) where there
// is one, else at a name fixed for the user in the system's temporary folder. Where that folder is
// not the user's own (another user made one at the fixed name first), or no file can be made in
// it, the result is null with ERROR_ACCESS_DENIED and NamedEventRefusal says why.
HANDLE CreateEvent(bool manualReset, bool initialState, const char* name);
bool CloseHandle(HANDLE object);
// Why the last named event CreateEvent refused on this thread was refused, naming the folder and,
// where it is another user's, its owner; empty after one it gave.
std::string NamedEventRefusal();

u32 GetLastError();
void SetLastError(u32 error);
} // namespace Win32
