/*
 * Keeps the windows of the headless system and sends the messages that their changes cause:
 * creation and destruction, geometry, stacking, activation, focus and painting, with nothing
 * drawn. All records sit in one shared State behind one lock. A change is made under the lock,
 * what happened is noted in locals, and the messages go out after the lock is released, because a
 * window procedure may call back into these functions and the mutex is not recursive. A handler
 * may also destroy the window, so code looks the handle up again after a Send instead of keeping a
 * record pointer. Helpers that are handed the State expect the caller to hold the lock already.
 */
#include "win32/Window.h"

#include "win32/MessageQueue.h"
#include "win32/State.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace Win32
{
namespace
{
using detail::Find;
using detail::GetState;
using detail::Send;
using detail::State;

// Frame thickness in pixels. Client sizes, client origins and AdjustWindowRectEx all get these
// through FrameOf, so they stay consistent with each other.
constexpr s32 kFrame = 4;
constexpr s32 kBorder = 1;
constexpr s32 kCaption = 20;

// Gives the thickness of each side, not a position. A caption with a sizing frame gives {4, 24, 4,
// 4}, a caption alone {1, 21, 1, 1}, and a plain popup all zeros.
RECT FrameOf(u32 style)
{
    // The sizing frame replaces the thin border and is not added to it.
    s32 edge = (style & WS_THICKFRAME) ? kFrame : ((style & (WS_BORDER | WS_DLGFRAME)) ? kBorder : 0);
    s32 caption = (style & WS_CAPTION) == WS_CAPTION ? kCaption : 0;
    return {edge, edge + caption, edge, edge};
}

// Has to run after a change of the rectangle, the frame styles or WS_MINIMIZE, since the client
// size is stored and not worked out on reading.
void UpdateClientSize(detail::Window& w)
{
    // The outer rectangle is left as it was, so restoring the window gets the old client size back
    // from it.
    if (w.style & WS_MINIMIZE)
    {
        w.clientWidth = 0;
        w.clientHeight = 0;
        return;
    }
    RECT frame = FrameOf(w.style);
    // An outer size smaller than the frame gives 0, not a negative size. With the frame {4, 24, 4,
    // 4}, an outer 100 by 50 leaves 92 by 22.
    w.clientWidth = std::max(0, (w.rect.right - w.rect.left) - frame.left - frame.right);
    w.clientHeight = std::max(0, (w.rect.bottom - w.rect.top) - frame.top - frame.bottom);
}

// Both parts are needed. A window with a parent but no WS_CHILD is merely owned: it keeps screen
// coordinates and its own place in the stacking order.
bool IsChildWindow(const detail::Window& w)
{
    return (w.style & WS_CHILD) && w.parent;
}

// Declared ahead because this and ClientOrigin call each other, climbing one parent per round.
POINT ScreenOrigin(State& state, const detail::Window& w);

POINT ClientOrigin(State& state, const detail::Window& w)
{
    POINT origin = ScreenOrigin(state, w);
    RECT frame = FrameOf(w.style);
    return {origin.x + frame.left, origin.y + frame.top};
}

// A child's rectangle is relative to its parent's client area. With a parent at (100, 100) and the
// frame {4, 24, 4, 4}, a child at (10, 10) has its corner on screen at (114, 134).
POINT ScreenOrigin(State& state, const detail::Window& w)
{
    if (IsChildWindow(w))
        if (const detail::Window* parent = Find(state, w.parent))
        {
            POINT base = ClientOrigin(state, *parent);
            return {base.x + w.rect.left, base.y + w.rect.top};
        }
    // Top-level rectangles are in screen coordinates already; a child whose parent has no record
    // is treated the same way.
    return {w.rect.left, w.rect.top};
}

// The client origin as WM_MOVE reports it: in the parent's client area for child windows.
POINT MoveOrigin(const detail::Window& w)
{
    RECT frame = FrameOf(w.style);
    return {w.rect.left + frame.left, w.rect.top + frame.top};
}

// Class names match without regard to case. The pointer leads into the class list, so it is good
// only under the lock and until a class is added or removed.
detail::WindowClass* FindClass(State& state, const char* name)
{
    for (auto& c : state.classes)
        if (strcasecmp(c.name.c_str(), name) == 0)
            return &c;
    return nullptr;
}

// Does nothing for a handle that is not stacked, so DestroyTree can call it for child windows too.
void Unstack(State& state, HWND window)
{
    state.zOrder.erase(std::remove(state.zOrder.begin(), state.zOrder.end(), window), state.zOrder.end());
}

// The stacking order runs from top to bottom with the topmost windows first. This gives the index
// just behind them, where a normal window goes to lie above the other normal ones: 2 for two
// topmost windows followed by two normal ones.
size_t BandEnd(State& state)
{
    size_t i = 0;
    while (i < state.zOrder.size())
    {
        const detail::Window* w = Find(state, state.zOrder[i]);
        if (!w || !(w->exStyle & WS_EX_TOPMOST))
            break;
        ++i;
    }
    return i;
}

// Moves a top-level window within the stacking order. Child windows are not in that order, so they
// are left alone.
void Restack(State& state, detail::Window& w, HWND insertAfter)
{
    if (IsChildWindow(w))
        return;
    // Taking the window out first keeps its handle in the list once, and lets BandEnd count
    // without it.
    Unstack(state, w.handle);
    if (insertAfter == HWND_TOPMOST)
    {
        // The style bit must change together with the position, because BandEnd finds the end of
        // the topmost windows by this bit.
        w.exStyle |= WS_EX_TOPMOST;
        state.zOrder.insert(state.zOrder.begin(), w.handle);
    }
    else if (insertAfter == HWND_NOTOPMOST)
    {
        w.exStyle &= ~WS_EX_TOPMOST;
        state.zOrder.insert(state.zOrder.begin() + std::ptrdiff_t(BandEnd(state)), w.handle);
    }
    else if (insertAfter == HWND_BOTTOM)
    {
        w.exStyle &= ~WS_EX_TOPMOST;
        state.zOrder.push_back(w.handle);
    }
    else
    {
        // Searched after the removal, which would have made an earlier iterator invalid. Moving C
        // behind A turns A, B, C into A, C, B.
        auto after = std::find(state.zOrder.begin(), state.zOrder.end(), insertAfter);
        // A handle that is not stacked, including the window itself, is treated like HWND_TOP: the
        // window goes to the front of the topmost or of the normal windows, by its own style.
        if (insertAfter != HWND_TOP && after != state.zOrder.end())
            state.zOrder.insert(after + 1, w.handle);
        else if (w.exStyle & WS_EX_TOPMOST)
            state.zOrder.insert(state.zOrder.begin(), w.handle);
        else
            state.zOrder.insert(state.zOrder.begin() + std::ptrdiff_t(BandEnd(state)), w.handle);
    }
}

// The mark is set even on a hidden window, so it is still there once the window is shown. The
// queue of the owning thread is woken only if the window and the parents it is a child of are
// visible.
void MarkInvalid(State& state, detail::Window& w)
{
    w.invalid = true;
    if (IsVisibleChain(state, w))
        if (detail::Queue* q = detail::QueueOf(state, w.thread))
            detail::Wake(*q);
}

// A window does not count as its own descendant. The climb follows the parent link of owned
// windows as well as of children.
bool IsDescendant(State& state, HWND window, HWND ancestor)
{
    for (const detail::Window* w = Find(state, window); w && w->parent; w = Find(state, w->parent))
        if (w->parent == ancestor)
            return true;
    return false;
}

// Destroys a window and everything below it; `sendDestroy` is false when creation was refused
// at WM_NCCREATE, where the real system sends only WM_NCDESTROY.
void DestroyTree(HWND window, bool sendDestroy)
{
    State& state = GetState();
    HWND lostFocus = nullptr;
    bool deactivated = false;
    {
        // The first step only takes the window out of focus and activation, so the handlers called
        // below already see it without them.
        std::lock_guard<std::mutex> lock(state.lock);
        detail::Window* w = Find(state, window);
        if (!w || w->destroying)
            return;
        // Lets a handler call DestroyWindow on the same window during its destruction: the second
        // entry finds the mark and returns.
        w->destroying = true;
        if (state.focus && (state.focus == window || IsDescendant(state, state.focus, window)))
        {
            lostFocus = state.focus;
            state.focus = nullptr;
        }
        if (state.active == window)
        {
            deactivated = true;
            state.active = nullptr;
        }
        if (state.foreground == window)
            state.foreground = nullptr;
    }
    // The order a window sees is loss of focus, deactivation, WM_DESTROY, then the whole
    // destruction of the windows below it, and WM_NCDESTROY last.
    if (lostFocus)
        Send(lostFocus, WM_KILLFOCUS, 0, 0);
    if (deactivated)
        Send(window, WM_ACTIVATE, WA_INACTIVE, 0);
    if (sendDestroy)
        Send(window, WM_DESTROY, 0, 0);

    // The handles are collected first because the recursion erases records from the very map being
    // walked and takes the lock itself. Owned windows are found too, as they use the same parent
    // link.
    std::vector<HWND> below;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        for (auto& [handle, w] : state.windows)
            if (w->parent == window)
                below.push_back(w->handle);
    }
    // Windows below were created in full, so they get WM_DESTROY even if this window was refused.
    for (HWND child : below)
        DestroyTree(child, true);

    Send(window, WM_NCDESTROY, 0, 0);

    std::lock_guard<std::mutex> lock(state.lock);
    // Looked up again, since the lock was free while the handlers ran.
    if (detail::Window* w = Find(state, window))
    {
        // Messages still posted for the window go with it, so none is left in the queue for a dead
        // handle.
        if (detail::Queue* q = detail::QueueOf(state, w->thread))
            q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(),
                                           [window](const MSG& m) { return m.hwnd == window; }),
                            q->posted.end());
        Unstack(state, window);
        // Cleared once more because a handler may have given the dying window focus or activation
        // again after the first step.
        if (state.focus == window)
            state.focus = nullptr;
        if (state.active == window)
            state.active = nullptr;
        if (state.foreground == window)
            state.foreground = nullptr;
        // Ends the record's life, so `w` must not be used after this.
        state.windows.erase(reinterpret_cast<std::uintptr_t>(window));
    }
}

// Needs the lock held, which is why it exists beside GetAncestor. An unknown window gives null
// with no error recorded here; that is left to the callers.
HWND AncestorLocked(State& state, HWND window, u32 flags)
{
    detail::Window* w = Find(state, window);
    if (!w)
        return nullptr;
    switch (flags)
    {
    case GA_PARENT:
        // An owner is not a parent in this sense, although GetParent returns it.
        return IsChildWindow(*w) ? w->parent : nullptr;
    case GA_ROOT:
        // Climbs child links only, so an owned popup is its own root. A missing parent ends the
        // climb at the last window found.
        while (IsChildWindow(*w))
        {
            detail::Window* parent = Find(state, w->parent);
            if (!parent)
                break;
            w = parent;
        }
        return w->handle;
    case GA_ROOTOWNER:
        while (w->parent)
        {
            detail::Window* parent = Find(state, w->parent);
            if (!parent)
                break;
            w = parent;
        }
        return w->handle;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

// The false it returns turns into 0, so functions that return an ATOM or a LONG_PTR can use it as
// their failure value too.
bool Fail(u32 error)
{
    SetLastError(error);
    return false;
}

// Runs `action` on the window's record under the lock; without such a window the error is
// recorded and `failure` given.
template <typename Result, typename Action> Result OnWindow(HWND window, Result failure, Action&& action)
{
    // `action` runs with the lock held, so it must not Send or call a public function that locks:
    // that would hang the thread. The result type is deduced from `failure`, hence the casts such
    // as s32(0) at the calls.
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    detail::Window* w = Find(state, window);
    if (!w)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return failure;
    }
    return action(state, *w);
}

// Copies one member out under the lock. The value may be out of date by the time the caller looks
// at it.
template <typename T> T Read(T State::*member)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    return state.*member;
}

// The corner is translated to the screen, while the outer size is taken over as it is.
RECT WindowRectOf(State& state, const detail::Window& w)
{
    POINT origin = ScreenOrigin(state, w);
    return {origin.x, origin.y, origin.x + (w.rect.right - w.rect.left),
            origin.y + (w.rect.bottom - w.rect.top)};
}
} // namespace

namespace detail
{
// Expects the lock to be held; gives null for an unknown window.
HWND RootOf(State& state, HWND window)
{
    return AncestorLocked(state, window, GA_ROOT);
}

// A child is visible only if the windows above it are too, while an owned window depends on its
// own bit alone. A parent without a record ends the climb and counts as visible.
bool IsVisibleChain(State& state, const Window& window)
{
    for (const Window* w = &window; w; w = IsChildWindow(*w) ? Find(state, w->parent) : nullptr)
        if (!(w->style & WS_VISIBLE))
            return false;
    return true;
}

// Gives a copy, so a caller can release the lock and send to each handle while handlers restack or
// destroy windows.
std::vector<HWND> TopLevelWindows(const State& state)
{
    return state.zOrder;
}

// Calls the procedure directly on the calling thread, whichever thread owns the window. The lock
// must not be held by the caller, since it is taken here and the procedure may take it again.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    State& state = GetState();
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        Window* w = Find(state, window);
        if (!w)
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Copied out so that the call below does not touch the record, which a handler may erase.
        procedure = w->procedure;
    }
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}
} // namespace detail

ATOM RegisterClass(const WNDCLASS& windowClass)
{
    if (!windowClass.lpszClassName || !*windowClass.lpszClassName || !windowClass.lpfnWndProc)
        return Fail(ERROR_INVALID_PARAMETER);
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    // The check ignores case, so "Main" and "MAIN" cannot both be registered.
    if (FindClass(state, windowClass.lpszClassName))
        return Fail(ERROR_CLASS_ALREADY_EXISTS);
    ATOM atom = state.nextAtom++;
    // 0 is the failure result, so when the counter wraps round to 0 it starts again at 0xC000.
    if (state.nextAtom == 0)
        state.nextAtom = 0xC000;
    state.classes.push_back({windowClass.lpszClassName, windowClass.lpfnWndProc, windowClass.hIcon,
                             windowClass.hCursor, windowClass.style, atom});
    return atom;
}

bool UnregisterClass(const char* className)
{
    if (!className)
        return Fail(ERROR_INVALID_PARAMETER);
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    detail::WindowClass* c = FindClass(state, className);
    if (!c)
        return Fail(ERROR_CLASS_DOES_NOT_EXIST);
    // Windows remember the class by name, so the search compares names, again without regard to
    // case.
    for (auto& [handle, w] : state.windows)
        if (strcasecmp(w->className.c_str(), className) == 0)
            return Fail(ERROR_CLASS_HAS_WINDOWS);
    // Turns the pointer into an index to get an iterator for the erase.
    state.classes.erase(state.classes.begin() + (c - state.classes.data()));
    return true;
}

// Builds the record, puts it into the table and the stacking order, then lets the procedure accept
// or refuse it. The record has to be in place before the first message, because the procedure is
// found through it and may already use the handle.
HWND CreateWindowEx(u32 exStyle, const char* className, const char* title, u32 style, s32 x, s32 y, s32 width,
                    s32 height, HWND parent, void* createParams)
{
    State& state = GetState();
    HWND handle = nullptr;
    detail::Window* w = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        detail::WindowClass* c = className ? FindClass(state, className) : nullptr;
        if (!c)
            return SetLastError(ERROR_CANNOT_FIND_WND_CLASS), nullptr;
        if (parent && !Find(state, parent))
            return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
        // A child needs a parent to be placed in; an owned or independent window may go without.
        if ((style & WS_CHILD) && !parent)
            return SetLastError(detail::ERROR_TLW_WITH_WSCHILD), nullptr;
        detail::CurrentQueue(state);

        auto window = std::make_unique<detail::Window>();
        handle = reinterpret_cast<HWND>(state.nextHandle);
        // Handles are counted up and not taken from a free list, so a handle of a destroyed window
        // does not soon name a new one.
        state.nextHandle += 2;
        window->handle = handle;
        window->className = c->name;
        // Procedure and cursor are copied from the class, so a window can later be given a
        // procedure of its own without changing the class.
        window->procedure = c->procedure;
        window->style = style;
        window->exStyle = exStyle;
        window->parent = parent;
        window->thread = std::this_thread::get_id();
        window->text = title ? title : "";
        // Negative sizes become 0, so the right edge does not start out left of the left edge.
        window->rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
        window->userData = 0;
        window->classCursor = c->cursor;
        window->invalid = false;
        window->destroying = false;
        UpdateClientSize(*window);
        // Taken before the move below empties the smart pointer. The record itself stays at the
        // same address inside the table.
        w = window.get();
        state.windows.emplace(reinterpret_cast<std::uintptr_t>(handle), std::move(window));
        Restack(state, *w, HWND_TOP);
    }

    CREATESTRUCT create{createParams, parent, height, width, y, x, style, title, className, exStyle};
    if (Send(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == 0)
    {
        // Refused this early, the window gets no WM_DESTROY, only WM_NCDESTROY.
        DestroyTree(handle, false);
        return nullptr;
    }
    // A window that its own handler has destroyed meanwhile gives 0 here, not -1, and is caught by
    // the lookup below.
    if (Send(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1)
    {
        DestroyTree(handle, true);
        return nullptr;
    }

    POINT origin{};
    s32 cw = 0, ch = 0;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        w = Find(state, handle);
        if (!w)
            return nullptr;
        // Position and size are read after WM_CREATE, so changes made by that handler are what the
        // first WM_SIZE and WM_MOVE report.
        origin = MoveOrigin(*w);
        cw = w->clientWidth;
        ch = w->clientHeight;
        if (w->style & WS_VISIBLE)
            MarkInvalid(state, *w);
    }
    Send(handle, WM_SIZE, SIZE_RESTORED, MakeLParam(u32(cw), u32(ch)));
    Send(handle, WM_MOVE, 0, MakeLParam(u32(origin.x), u32(origin.y)));
    // The two messages above may have destroyed the window as well, so a dead handle is not given
    // out.
    return IsWindow(handle) ? handle : nullptr;
}

bool DestroyWindow(HWND window)
{
    State& state = GetState();
    {
        std::lock_guard<std::mutex> lock(state.lock);
        detail::Window* w = Find(state, window);
        if (!w)
            return Fail(ERROR_INVALID_WINDOW_HANDLE);
        // Only the thread that created a window may destroy it.
        if (w->thread != std::this_thread::get_id())
            return Fail(ERROR_ACCESS_DENIED);
    }
    // Called with the lock released, as DestroyTree takes it for itself.
    DestroyTree(window, true);
    return true;
}

// A window in the middle of its destruction still counts as one until its record is erased.
bool IsWindow(HWND window)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    return Find(state, window) != nullptr;
}

// Gives the owner too, unlike GA_PARENT. Null can mean no parent as well as no such window; only
// the second records an error.
HWND GetParent(HWND window)
{
    return OnWindow(window, HWND(nullptr), [](State&, detail::Window& w) { return w.parent; });
}

HWND GetAncestor(HWND window, u32 flags)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    return AncestorLocked(state, window, flags);
}

LONG_PTR GetWindowLongPtr(HWND window, s32 index)
{
    return OnWindow(window, LONG_PTR(0),
                    [index](State&, detail::Window& w) -> LONG_PTR
                    {
                        switch (index)
                        {
                        case GWLP_WNDPROC:
                            return reinterpret_cast<LONG_PTR>(w.procedure);
                        case GWL_STYLE:
                            return LONG_PTR(w.style);
                        case GWL_EXSTYLE:
                            return LONG_PTR(w.exStyle);
                        case GWLP_USERDATA:
                            return w.userData;
                        default:
                            return Fail(ERROR_INVALID_PARAMETER);
                        }
                    });
}

// Returns the old value, so a caller that replaces the procedure can keep the former one and pass
// messages on through CallWindowProc.
LONG_PTR SetWindowLongPtr(HWND window, s32 index, LONG_PTR value)
{
    return OnWindow(window, LONG_PTR(0),
                    [index, value](State& state, detail::Window& w) -> LONG_PTR
                    {
                        LONG_PTR previous = 0;
                        switch (index)
                        {
                        case GWLP_WNDPROC:
                            // A null procedure is refused; the window keeps the one it has.
                            if (!value)
                                return Fail(ERROR_INVALID_PARAMETER);
                            previous = reinterpret_cast<LONG_PTR>(w.procedure);
                            w.procedure = reinterpret_cast<WNDPROC>(value);
                            break;
                        case GWL_STYLE:
                        {
                            previous = LONG_PTR(w.style);
                            bool wasVisible = w.style & WS_VISIBLE;
                            // Only the word is stored: no message is sent, and the client size
                            // follows a changed frame at the next SetWindowPos or ShowWindow.
                            w.style = u32(value);
                            // Only the step from hidden to visible asks for a paint.
                            if (!wasVisible && (w.style & WS_VISIBLE))
                                MarkInvalid(state, w);
                            break;
                        }
                        case GWL_EXSTYLE:
                            previous = LONG_PTR(w.exStyle);
                            w.exStyle = u32(value);
                            break;
                        case GWLP_USERDATA:
                            previous = w.userData;
                            w.userData = value;
                            break;
                        default:
                            return Fail(ERROR_INVALID_PARAMETER);
                        }
                        // The old value can rightly be 0, so a cleared error is what tells success
                        // from failure.
                        SetLastError(ERROR_SUCCESS);
                        return previous;
                    });
}

// Works without a lookup and without the lock; the procedure gets the handle just as the caller
// gave it.
LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

// The behaviour a window has for messages that its own procedure does not handle.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_NCCREATE:
        // Nonzero accepts the creation; 0 would make CreateWindowEx destroy the window.
        return 1;
    case WM_CLOSE:
        // Closing destroys by default, so a window that wants to ask first must handle WM_CLOSE
        // and not pass it on.
        DestroyWindow(window);
        return 0;
    case WM_SYSCOMMAND:
        // The mask drops the low four bits, so 0xF063 still counts as the close command. It goes
        // out as WM_CLOSE, which gives the window's own procedure the chance to refuse.
        if ((wParam & 0xFFF0) == SC_CLOSE)
            Send(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_PAINT:
    {
        PAINTSTRUCT paint;
        // The empty paint is needed to clear the invalid mark; otherwise UpdateWindow would send
        // WM_PAINT again each time.
        if (BeginPaint(window, &paint))
            EndPaint(window, &paint);
        return 0;
    }
    case WM_SETCURSOR:
    {
        // Copied out of the lock's scope because SetCursor takes the same lock.
        HCURSOR cursor = nullptr;
        {
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.lock);
            if (detail::Window* w = Find(state, window))
                cursor = w->classCursor;
        }
        if (cursor)
            SetCursor(cursor);
        return 0;
    }
    case WM_POWERBROADCAST:
        return 1;
    default:
        (void)lParam;
        return 0;
    }
}

// The corner is (0, 0) by definition, so only the size tells anything; a minimized window gives an
// empty rectangle.
bool GetClientRect(HWND window, RECT* rect)
{
    if (!rect)
        return Fail(ERROR_INVALID_PARAMETER);
    return OnWindow(window, false,
                    [rect](State&, detail::Window& w)
                    {
                        *rect = {0, 0, w.clientWidth, w.clientHeight};
                        return true;
                    });
}

bool GetWindowRect(HWND window, RECT* rect)
{
    if (!rect)
        return Fail(ERROR_INVALID_PARAMETER);
    return OnWindow(window, false,
                    [rect](State& state, detail::Window& w)
                    {
                        *rect = WindowRectOf(state, w);
                        return true;
                    });
}

// Adds the client origin to the point in place: with the origin at (104, 124), (5, 6) becomes
// (109, 130).
bool ClientToScreen(HWND window, POINT* point)
{
    if (!point)
        return Fail(ERROR_INVALID_PARAMETER);
    return OnWindow(window, false,
                    [point](State& state, detail::Window& w)
                    {
                        POINT origin = ClientOrigin(state, w);
                        point->x += origin.x;
                        point->y += origin.y;
                        return true;
                    });
}

// The exact reverse of ClientToScreen; points left of or above the client area come out negative.
bool ScreenToClient(HWND window, POINT* point)
{
    if (!point)
        return Fail(ERROR_INVALID_PARAMETER);
    return OnWindow(window, false,
                    [point](State& state, detail::Window& w)
                    {
                        POINT origin = ClientOrigin(state, w);
                        point->x -= origin.x;
                        point->y -= origin.y;
                        return true;
                    });
}

bool GetWindowInfo(HWND window, WINDOWINFO* info)
{
    if (!info)
        return Fail(ERROR_INVALID_PARAMETER);
    return OnWindow(
        window, false,
        [info, window](State& state, detail::Window& w)
        {
            // Everything is read under one hold of the lock, so both rectangles, the styles and
            // the status belong to the same moment.
            POINT client = ClientOrigin(state, w);
            info->rcWindow = WindowRectOf(state, w);
            info->rcClient = {client.x, client.y, client.x + w.clientWidth, client.y + w.clientHeight};
            info->dwStyle = w.style;
            info->dwExStyle = w.exStyle;
            // The caption counts as active only while the application is active too.
            info->dwWindowStatus = (state.appActive && state.active == window) ? WS_ACTIVECAPTION : 0;
            return true;
        });
}

// Grows a wanted client rectangle to the outer one, the reverse of UpdateClientSize. {0, 0, 640,
// 480} with caption and sizing frame becomes {-4, -24, 644, 484}, which is 648 by 508. A menu is
// refused, as FrameOf knows no height for one.
bool AdjustWindowRectEx(RECT* rect, u32 style, bool hasMenu, u32 exStyle)
{
    (void)exStyle;
    if (!rect || hasMenu)
        return Fail(ERROR_INVALID_PARAMETER);
    RECT frame = FrameOf(style);
    rect->left -= frame.left;
    rect->top -= frame.top;
    rect->right += frame.right;
    rect->bottom += frame.bottom;
    return true;
}

// Changes place, size, stacking and visibility in one step, each unless or only if its flag says
// so, then reports just what really changed.
bool SetWindowPos(HWND window, HWND insertAfter, s32 x, s32 y, s32 width, s32 height, u32 flags)
{
    State& state = GetState();
    bool moved = false, resized = false, shown = false, hidden = false;
    POINT origin{};
    s32 cw = 0, ch = 0;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        detail::Window* w = Find(state, window);
        if (!w)
            return Fail(ERROR_INVALID_WINDOW_HANDLE);
        // The old values are taken before any change, so a call that changes nothing sends no
        // WM_SIZE or WM_MOVE.
        POINT oldOrigin = MoveOrigin(*w);
        s32 oldWidth = w->clientWidth, oldHeight = w->clientHeight;
        s32 outerWidth = w->rect.right - w->rect.left, outerHeight = w->rect.bottom - w->rect.top;
        if (!(flags & SWP_NOMOVE))
        {
            w->rect.left = x;
            w->rect.top = y;
        }
        if (!(flags & SWP_NOSIZE))
        {
            outerWidth = std::max(0, width);
            outerHeight = std::max(0, height);
        }
        // The far edges are rebuilt from the near ones, so a move alone keeps the size: 100 wide,
        // moved from x 10 to x 50, the right edge becomes 150.
        w->rect.right = w->rect.left + outerWidth;
        w->rect.bottom = w->rect.top + outerHeight;
        if (!(flags & SWP_NOZORDER))
            Restack(state, *w, insertAfter);
        bool wasVisible = w->style & WS_VISIBLE;
        if (flags & SWP_SHOWWINDOW)
            w->style |= WS_VISIBLE;
        // Tested second, so hiding wins when both flags are given.
        if (flags & SWP_HIDEWINDOW)
            w->style &= ~WS_VISIBLE;
        shown = !wasVisible && (w->style & WS_VISIBLE);
        hidden = wasVisible && !(w->style & WS_VISIBLE);
        // Runs whatever the flags are, so frame styles set earlier through SetWindowLongPtr take
        // effect here.
        UpdateClientSize(*w);
        origin = MoveOrigin(*w);
        cw = w->clientWidth;
        ch = w->clientHeight;
        // Compares the client origin, so a thicker frame can count as a move although the outer
        // corner stayed.
        moved = origin.x != oldOrigin.x || origin.y != oldOrigin.y;
        resized = cw != oldWidth || ch != oldHeight;
        // A plain move keeps the window valid; a new size, a first showing or a changed frame asks
        // for a paint.
        if (resized || shown || (flags & SWP_FRAMECHANGED))
            MarkInvalid(state, *w);
    }
    // Visibility is reported first, then size, then position. The values sent were noted under the
    // lock, even if a handler changes the window in between.
    if (shown || hidden)
        Send(window, WM_SHOWWINDOW, shown ? 1 : 0, 0);
    if (resized)
        Send(window, WM_SIZE, SIZE_RESTORED, MakeLParam(u32(cw), u32(ch)));
    if (moved)
        Send(window, WM_MOVE, 0, MakeLParam(u32(origin.x), u32(origin.y)));
    return true;
}

bool MoveWindow(HWND window, s32 x, s32 y, s32 width, s32 height, bool repaint)
{
    (void)repaint;
    // nullptr is the same value as HWND_TOP, so without SWP_NOZORDER each move would also raise
    // the window.
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND GetTopWindow(HWND parent)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    // The order holds top-level windows only, so with a parent there is nothing to give.
    if (parent || state.zOrder.empty())
        return nullptr;
    return state.zOrder.front();
}

// Next means one further down, as the front of the list is the top. At either end, and for a
// window that is not stacked, the result is null.
HWND GetWindow(HWND window, u32 command)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    auto it = std::find(state.zOrder.begin(), state.zOrder.end(), window);
    if (it == state.zOrder.end())
        return nullptr;
    if (command == GW_HWNDNEXT)
        return it + 1 == state.zOrder.end() ? nullptr : *(it + 1);
    if (command == GW_HWNDPREV)
        return it == state.zOrder.begin() ? nullptr : *(it - 1);
    return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
}

bool BringWindowToTop(HWND window)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    // A child raises the top-level window it belongs to. For an unknown handle the root is null,
    // and the lookup below then fails.
    HWND root = detail::RootOf(state, window);
    detail::Window* w = Find(state, root);
    if (!w)
        return Fail(ERROR_INVALID_WINDOW_HANDLE);
    Restack(state, *w, HWND_TOP);
    return true;
}

// Returns whether the window was visible before, not whether the call worked, so false is also the
// normal answer for a first showing.
bool ShowWindow(HWND window, s32 command)
{
    State& state = GetState();
    bool wasVisible = false, visibilityChanged = false, activate = false;
    WPARAM sizeKind = SIZE_RESTORED;
    bool sizeChanged = false;
    s32 cw = 0, ch = 0;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        detail::Window* w = Find(state, window);
        if (!w)
            return Fail(ERROR_INVALID_WINDOW_HANDLE);
        wasVisible = w->style & WS_VISIBLE;
        bool wasMinimized = w->style & WS_MINIMIZE;
        switch (command)
        {
        case SW_HIDE:
            w->style &= ~WS_VISIBLE;
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
        case SW_SHOWNOACTIVATE:
            w->style = (w->style | WS_VISIBLE) & ~WS_MINIMIZE;
            // These three commands restore alike and differ only in activation.
            activate = command != SW_SHOWNOACTIVATE;
            break;
        case SW_SHOW:
            // Leaves WS_MINIMIZE alone, so a minimized window is shown and activated but stays
            // minimized.
            w->style |= WS_VISIBLE;
            activate = true;
            break;
        case SW_SHOWNA:
            w->style |= WS_VISIBLE;
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            // A minimized window still counts as visible; it just has no client area.
            w->style |= WS_VISIBLE | WS_MINIMIZE;
            activate = command == SW_SHOWMINIMIZED;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            // An unknown command leaves the window untouched.
            return wasVisible;
        }
        bool minimized = w->style & WS_MINIMIZE;
        UpdateClientSize(*w);
        cw = w->clientWidth;
        ch = w->clientHeight;
        // The outer rectangle does not change here, so the client size is reported only when the
        // window turns minimized or stops being so.
        sizeChanged = minimized != wasMinimized;
        sizeKind = minimized ? SIZE_MINIMIZED : SIZE_RESTORED;
        visibilityChanged = wasVisible != bool(w->style & WS_VISIBLE);
        if ((visibilityChanged && (w->style & WS_VISIBLE)) || (sizeChanged && !minimized))
            MarkInvalid(state, *w);
        // Child windows are not activated by showing them.
        activate = activate && !IsChildWindow(*w);
    }
    if (visibilityChanged)
        Send(window, WM_SHOWWINDOW, wasVisible ? 0 : 1, 0);
    if (sizeChanged)
        Send(window, WM_SIZE, sizeKind, MakeLParam(u32(cw), u32(ch)));
    // Comes last, after visibility and size were reported, and with the lock free because
    // SetActiveWindow takes it.
    if (activate)
        SetActiveWindow(window);
    return wasVisible;
}

bool IsWindowVisible(HWND window)
{
    return OnWindow(window, false, [](State& state, detail::Window& w) { return IsVisibleChain(state, w); });
}

bool IsIconic(HWND window)
{
    return OnWindow(window, false, [](State&, detail::Window& w) { return bool(w.style & WS_MINIMIZE); });
}

// Activation belongs to top-level windows, so a child activates its root. Null leaves no window
// active. Returns the window that was active before, or null.
HWND SetActiveWindow(HWND window)
{
    State& state = GetState();
    HWND previous = nullptr, root = nullptr;
    bool appActivated = false;
    std::vector<HWND> topLevel;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        previous = state.active;
        if (window)
        {
            root = detail::RootOf(state, window);
            if (!root)
                return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
        }
        // Asking for the window that is already active sends nothing, unless the application
        // itself is inactive and still has to be activated.
        if (previous == root && (state.appActive || !root))
            return previous;
        appActivated = root && !state.appActive;
        // Clearing the active window does not make the application inactive; only
        // ActivateOtherApplication does that.
        state.appActive = state.appActive || root;
        // Set before any message goes out, so a handler that asks already sees the new active
        // window.
        state.active = root;
        state.foreground = root;
        topLevel = detail::TopLevelWindows(state);
    }
    // The old window hears of its loss first, then all top-level windows of the application's
    // activation, and the new window last.
    if (previous && IsWindow(previous))
        Send(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(root));
    if (appActivated)
        for (HWND top : topLevel)
            Send(top, WM_ACTIVATEAPP, 1, 0);
    if (root)
        Send(root, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
    return previous;
}

HWND GetActiveWindow()
{
    return Read(&State::active);
}

bool SetForegroundWindow(HWND window)
{
    // Checked here because the null result of SetActiveWindow can also mean that nothing was
    // active before. It also keeps a null handle from clearing the activation.
    if (!IsWindow(window))
        return Fail(ERROR_INVALID_WINDOW_HANDLE);
    SetActiveWindow(window);
    return true;
}

HWND GetForegroundWindow()
{
    return Read(&State::foreground);
}

// Moves the keyboard focus, activating the root of the window first if needed. Null takes the
// focus away from all windows.
HWND SetFocus(HWND window)
{
    State& state = GetState();
    HWND root = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        if (window)
        {
            root = detail::RootOf(state, window);
            if (!root)
                return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
        }
    }
    // Activation comes before the focus is touched, because its handlers may move the focus
    // themselves.
    if (root && GetActiveWindow() != root)
        SetActiveWindow(root);
    HWND previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        // Read only now, so it is the owner left by those handlers.
        previous = state.focus;
        // No messages if the window has the focus already, or if a handler destroyed it during
        // activation.
        if (previous == window || (window && !Find(state, window)))
            return previous;
        state.focus = window;
    }
    // The loser hears first. Each side gets the other's handle in wParam.
    if (previous && IsWindow(previous))
        Send(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (window)
        Send(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

HWND GetFocus()
{
    return Read(&State::focus);
}

// Plays the user's switch to another program: activation, focus and foreground are all cleared in
// one step, and the messages follow.
void ActivateOtherApplication()
{
    State& state = GetState();
    HWND previousActive = nullptr, previousFocus = nullptr;
    bool wasActive = false;
    std::vector<HWND> topLevel;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        previousActive = state.active;
        previousFocus = state.focus;
        wasActive = state.appActive;
        state.active = state.focus = state.foreground = nullptr;
        state.appActive = false;
        topLevel = detail::TopLevelWindows(state);
    }
    if (previousActive)
        Send(previousActive, WM_ACTIVATE, WA_INACTIVE, 0);
    // Only a change is announced, so a second call in a row sends nothing.
    if (wasActive)
        for (HWND top : topLevel)
            Send(top, WM_ACTIVATEAPP, 0, 0);
    if (previousFocus)
        Send(previousFocus, WM_KILLFOCUS, 0, 0);
}

bool InvalidateRect(HWND window, const RECT* rect, bool erase)
{
    (void)rect;
    (void)erase;
    return OnWindow(window, false,
                    [](State& state, detail::Window& w)
                    {
                        // One mark covers the whole client area, so the rectangle given makes no
                        // difference.
                        MarkInvalid(state, w);
                        return true;
                    });
}

bool ValidateRect(HWND window, const RECT* rect)
{
    // For a client area of 200 by 100, {0, 0, 200, 100} or null clears the mark and {0, 0, 200,
    // 50} does not.
    return OnWindow(window, false,
                    [rect](State&, detail::Window& w)
                    {
                        // Only the whole area is tracked: a part leaves the window invalid.
                        if (!rect || (rect->left <= 0 && rect->top <= 0 && rect->right >= w.clientWidth &&
                                      rect->bottom >= w.clientHeight))
                            w.invalid = false;
                        return true;
                    });
}

bool GetUpdateRect(HWND window, RECT* rect, bool erase)
{
    (void)erase;
    return OnWindow(window, false,
                    [rect](State&, detail::Window& w)
                    {
                        // Reading does not clear the mark. The rectangle is optional; a valid
                        // window gives an empty one.
                        if (rect)
                            *rect = w.invalid ? RECT{0, 0, w.clientWidth, w.clientHeight} : RECT{0, 0, 0, 0};
                        return w.invalid;
                    });
}

// Paints at once instead of waiting for the queue. A hidden window gets no message and keeps its
// mark for later.
bool UpdateWindow(HWND window)
{
    bool paint = false;
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.lock);
        detail::Window* w = Find(state, window);
        if (!w)
            return Fail(ERROR_INVALID_WINDOW_HANDLE);
        paint = w->invalid && IsVisibleChain(state, *w);
    }
    if (paint)
        Send(window, WM_PAINT, 0, 0);
    return true;
}

// Starts a paint: reports what is invalid and clears the mark. The window handle itself serves as
// the device context, and EndPaint checks it.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    if (!paint)
        return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    return OnWindow(
        window, HDC(nullptr),
        [paint, window](State&, detail::Window& w)
        {
            // Nothing is drawn: a paint only validates.
            paint->hdc = reinterpret_cast<HDC>(window);
            // Both fields must be read from the mark before it is cleared below.
            paint->fErase = w.invalid;
            paint->rcPaint = w.invalid ? RECT{0, 0, w.clientWidth, w.clientHeight} : RECT{0, 0, 0, 0};
            w.invalid = false;
            // Starts this paint with an empty record, dropping what an unfinished one may have
            // left.
            w.painting.clear();
            return paint->hdc;
        });
}

bool EndPaint(HWND window, const PAINTSTRUCT* paint)
{
    // Refuses a record that BeginPaint filled for another window.
    if (!paint || paint->hdc != reinterpret_cast<HDC>(window))
        return Fail(ERROR_INVALID_PARAMETER);
    return OnWindow(window, false,
                    [](State&, detail::Window& w)
                    {
                        // What was gathered since BeginPaint becomes the finished result only now,
                        // so `painted` does not show half a paint.
                        w.painted = std::move(w.painting);
                        // A container that was moved from has no promised content, so it is
                        // emptied explicitly.
                        w.painting.clear();
                        ++w.paints;
                        return true;
                    });
}

bool SetWindowText(HWND window, const char* text)
{
    return OnWindow(window, false,
                    [text](State&, detail::Window& w)
                    {
                        // A null text counts as empty.
                        w.text = text ? text : "";
                        return true;
                    });
}

s32 GetWindowText(HWND window, char* buffer, s32 size)
{
    return OnWindow(window, s32(0),
                    [buffer, size](State&, detail::Window& w)
                    {
                        // Checked before the subtraction below, which would turn a size of 0 into
                        // a huge unsigned number.
                        if (!buffer || size <= 0)
                            return s32(0);
                        // Leaves room for the terminator: "Hello" with size 4 gives "Hel" and the
                        // result 3.
                        size_t n = std::min(w.text.size(), size_t(size - 1));
                        memcpy(buffer, w.text.data(), n);
                        buffer[n] = 0;
                        return s32(n);
                    });
}

// Counts without the terminator, so a buffer for GetWindowText needs one byte more.
s32 GetWindowTextLength(HWND window)
{
    return OnWindow(window, s32(0), [](State&, detail::Window& w) { return s32(w.text.size()); });
}

HCURSOR LoadCursor(u32 cursorId)
{
    switch (cursorId)
    {
    case IDC_ARROW:
    case IDC_IBEAM:
    case IDC_WAIT:
    case IDC_CROSS:
    case IDC_APPSTARTING:
        // The identifier itself becomes the handle. Nothing is allocated, so nothing has to be
        // freed.
        return reinterpret_cast<HCURSOR>(std::uintptr_t(cursorId));
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

// Takes any nonzero identifier and, as with cursors, turns the number into the handle.
HICON LoadIcon(u32 resourceId)
{
    if (!resourceId)
        return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    return reinterpret_cast<HICON>(std::uintptr_t(resourceId));
}

// One cursor is shared by all windows. The former one is returned so that a caller can put it
// back.
HCURSOR SetCursor(HCURSOR cursor)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    HCURSOR previous = state.cursor;
    state.cursor = cursor;
    return previous;
}

HCURSOR GetCursor()
{
    return Read(&State::cursor);
}
} // namespace Win32
