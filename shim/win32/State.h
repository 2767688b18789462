#pragma once
// Internal: the one state of the headless window system, shared by its units under one lock.
// Window procedures are always called with the lock released.
#include "win32/System.h"
#include "win32/Window.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Win32::detail
{
struct WindowClass
{
    std::string name;
    WNDPROC procedure;
    HICON icon;
    HCURSOR cursor;
    u32 style;
    ATOM atom;
};

// One text drawn in a window's client area.
struct DrawnText
{
    s32 x;
    s32 y;
    std::string text;
};

struct ScrollBar
{
    s32 min = 0;
    s32 max = 0;
    s32 pos = 0;
    bool enabled = true;
};

struct Window
{
    HWND handle;
    std::string className;
    WNDPROC procedure;
    u32 style;
    u32 exStyle;
    HWND parent; // the parent of a child window, the owner of any other
    std::thread::id thread;
    std::string text;
    RECT rect; // child windows: in the parent's client area; others: on the screen
    s32 clientWidth;
    s32 clientHeight;
    LONG_PTR userData;
    HCURSOR classCursor;
    bool invalid;
    bool destroying;
    ScrollBar vertical;
    std::vector<DrawnText> painting; // drawn since BeginPaint
    std::vector<DrawnText> painted;  // what the last finished paint drew
    u32 paints = 0;
};

struct Queue
{
    std::deque<MSG> posted;
    bool quit = false;
    s32 quitCode = 0;
    int wakeFd = -1; // eventfd written whenever the queue may have gained a message
    ~Queue();
};

// Windows refuse further posts past this many waiting messages, as the real system does.
inline constexpr size_t kPostedLimit = 10000;
inline constexpr u32 ERROR_NOT_ENOUGH_QUOTA = 1816;
inline constexpr u32 ERROR_TLW_WITH_WSCHILD = 1406;
inline constexpr u32 ERROR_INVALID_HANDLE = 6;

struct State
{
    std::mutex lock;
    std::map<std::uintptr_t, std::unique_ptr<Window>> windows; // by handle: creation order
    std::vector<WindowClass> classes;
    std::vector<HWND> zOrder; // top-level windows, front to back, the top-most band first
    std::map<std::thread::id, std::shared_ptr<Queue>> queues;
    std::uintptr_t nextHandle = 0x10010;
    ATOM nextAtom = 0xC000;
    HWND active = nullptr;
    HWND focus = nullptr;
    HWND foreground = nullptr;
    bool appActive = false;
    HCURSOR cursor = nullptr;
    DisplayMode display{1920, 1080, 32, 60};
};

// Never destroyed, so threads that end after static destruction still find it.
State& GetState();

// The functions below expect the lock to be held.
Window* Find(State& state, HWND window);
// The calling thread's queue, created on first use; it goes away with the thread, and the windows
// the thread left behind with it.
Queue& CurrentQueue(State& state);
Queue* QueueOf(State& state, std::thread::id thread);
void Wake(const Queue& queue);
bool IsVisibleChain(State& state, const Window& window);
HWND RootOf(State& state, HWND window);
std::vector<HWND> TopLevelWindows(const State& state);

// Sends to a window's current procedure with the lock released; 0 when it has none.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
u32 TickMs();
} // namespace Win32::detail
