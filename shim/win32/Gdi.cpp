/*
 * Keeps fonts and per-window drawing state as plain data, so callers can draw and scroll without a
 * display. Fonts live in a private table keyed by made-up handles, while drawn text and scroll bar
 * values live in the Window records of the shared State. One State lock guards both, and the
 * public functions that touch them take it themselves. Most window functions go through OnWindow,
 * which locks, looks the window up and runs a small action on it. A context is just the window's
 * handle, so drawing calls reach the same record.
 */
#include "win32/Gdi.h"

#include "win32/State.h"
#include "win32/System.h"

#include <algorithm>
#include <map>

namespace Win32
{
namespace
{
using detail::Find;
using detail::GetState;
using detail::State;

struct Font
{
    std::string face;
    s32 height;
    s32 weight;
};

// Fonts and the font each window's context holds; guarded by the window system's lock.
struct GdiState
{
    std::map<std::uintptr_t, Font> fonts;
    std::map<std::uintptr_t, std::uintptr_t> selected; // context -> font
    std::uintptr_t nextFont = 0x40001;
};

// Allocated on first use and never freed, so the tables stay usable even for code that runs while
// the program exits. Callers must hold the State lock before touching them.
GdiState& Gdi()
{
    static GdiState* s_gdi = new GdiState;
    return *s_gdi;
}

HWND WindowOf(HDC context)
{
    return reinterpret_cast<HWND>(context);
}

// Runs the action with the State lock held and the window known to exist; an unknown window gives
// `failure`. The mutex is not recursive, so an action must not call a function that takes it
// again, nor keep the Window reference after it returns. Result is deduced from `failure`, hence
// the typed s32(0) and u32(0) that callers pass.
template <typename Result, typename Action> Result OnWindow(HWND window, Result failure, Action&& action)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    detail::Window* w = Find(state, window);
    if (!w)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return failure;
    }
    return action(*w);
}

// Sets the error itself, so callers test it first and just return their own failure value.
bool VerticalOnly(s32 bar)
{
    if (bar == SB_VERT)
        return true;
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}
} // namespace

HFONT CreateFont(s32 height, s32 weight, const char* faceName)
{
    if (!faceName || !*faceName)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    GdiState& gdi = Gdi();
    std::uintptr_t handle = gdi.nextFont;
    // Handles run 0x40001, 0x40003 and so on and are not reused, so a deleted font's handle does
    // not come to mean another font.
    gdi.nextFont += 2;
    gdi.fonts[handle] = {faceName, height, weight};
    return reinterpret_cast<HFONT>(handle);
}

bool DeleteObject(HFONT font)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    GdiState& gdi = Gdi();
    std::uintptr_t handle = reinterpret_cast<std::uintptr_t>(font);
    if (!gdi.fonts.erase(handle))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Drops the font from contexts that still hold it; otherwise a later SelectObject there would
    // give a dead handle as the previous font. The loop continues from what erase returns, since
    // an erased iterator cannot be advanced.
    for (auto it = gdi.selected.begin(); it != gdi.selected.end();)
        it = it->second == handle ? gdi.selected.erase(it) : std::next(it);
    return true;
}

HFONT SelectObject(HDC context, HFONT font)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    GdiState& gdi = Gdi();
    std::uintptr_t handle = reinterpret_cast<std::uintptr_t>(font);
    // Both checks come before `selected` is indexed, as indexing adds an entry even when the call
    // then fails.
    if (!Find(state, WindowOf(context)) || !gdi.fonts.count(handle))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A context's first selection creates its entry as 0, so the previous font comes back as null.
    std::uintptr_t& held = gdi.selected[reinterpret_cast<std::uintptr_t>(context)];
    std::uintptr_t previous = held;
    held = handle;
    return reinterpret_cast<HFONT>(previous);
}

s32 SetBkMode(HDC context, s32 mode)
{
    if (mode != TRANSPARENT && mode != OPAQUE)
        return 0;
    // The mode is checked but not stored, so a live window gives OPAQUE whichever mode was passed
    // before.
    return OnWindow(WindowOf(context), s32(0), [](detail::Window&) { return OPAQUE; });
}

bool TextOut(HDC context, s32 x, s32 y, const char* text, s32 length)
{
    if (!text || length < 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return OnWindow(WindowOf(context), false,
                    [&](detail::Window& w)
                    {
                        // Goes to `painting`, while GetPaintedText reads `painted`, so this call
                        // alone does not make the text show up there. Exactly `length` characters
                        // are copied: no terminator is needed, and 0 records an empty string.
                        w.painting.push_back({x, y, std::string(text, size_t(length))});
                        return true;
                    });
}

s32 GetDeviceCaps(HDC, s32 index)
{
    return index == LOGPIXELSX || index == LOGPIXELSY ? 96 : 0;
}

bool SetScrollRange(HWND window, s32 bar, s32 min, s32 max, bool)
{
    // std::clamp below needs ordered bounds, so an inverted range is refused, without setting an
    // error. Equal bounds are allowed.
    if (!VerticalOnly(bar) || max < min)
        return false;
    return OnWindow(window, false,
                    [&](detail::Window& w)
                    {
                        w.vertical.min = min;
                        w.vertical.max = max;
                        // Pulls the old position into the new range: at 50, a range of 0 to 20
                        // leaves it at 20.
                        w.vertical.pos = std::clamp(w.vertical.pos, min, max);
                        return true;
                    });
}

bool GetScrollRange(HWND window, s32 bar, s32* min, s32* max)
{
    if (!VerticalOnly(bar) || !min || !max)
        return false;
    // The outputs are written only once the window is found; on failure they keep their values.
    return OnWindow(window, false,
                    [&](detail::Window& w)
                    {
                        *min = w.vertical.min;
                        *max = w.vertical.max;
                        return true;
                    });
}

s32 SetScrollPos(HWND window, s32 bar, s32 pos, bool)
{
    if (!VerticalOnly(bar))
        return 0;
    // A result of 0 can mean a previous position of 0 or a failure, so the value alone does not
    // tell them apart.
    return OnWindow(window, s32(0),
                    [&](detail::Window& w)
                    {
                        s32 previous = w.vertical.pos;
                        w.vertical.pos = std::clamp(pos, w.vertical.min, w.vertical.max);
                        return previous;
                    });
}

s32 GetScrollPos(HWND window, s32 bar)
{
    if (!VerticalOnly(bar))
        return 0;
    return OnWindow(window, s32(0), [](detail::Window& w) { return w.vertical.pos; });
}

bool EnableScrollBar(HWND window, s32 bar, u32 arrows)
{
    // The arrows can only be switched together; other combinations fail without setting an error.
    if (!VerticalOnly(bar) || (arrows != ESB_ENABLE_BOTH && arrows != ESB_DISABLE_BOTH))
        return false;
    return OnWindow(window, false,
                    [&](detail::Window& w)
                    {
                        w.vertical.enabled = arrows == ESB_ENABLE_BOTH;
                        return true;
                    });
}

bool IsScrollBarEnabled(HWND window, s32 bar)
{
    if (!VerticalOnly(bar))
        return false;
    return OnWindow(window, false, [](detail::Window& w) { return w.vertical.enabled; });
}

std::vector<PaintedText> GetPaintedText(HWND window)
{
    // Builds the copy under the lock, so the caller's list is unaffected by later paints.
    return OnWindow(window, std::vector<PaintedText>(),
                    [](detail::Window& w)
                    {
                        std::vector<PaintedText> out;
                        out.reserve(w.painted.size());
                        for (const detail::DrawnText& t : w.painted)
                            out.push_back({t.x, t.y, t.text});
                        return out;
                    });
}

u32 GetPaintCount(HWND window)
{
    return OnWindow(window, u32(0), [](detail::Window& w) { return w.paints; });
}

// Each output may be null and is then skipped. An unknown font leaves them untouched and sets no
// error.
bool GetFontInfo(HFONT font, std::string* faceName, s32* height, s32* weight)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.lock);
    GdiState& gdi = Gdi();
    auto it = gdi.fonts.find(reinterpret_cast<std::uintptr_t>(font));
    if (it == gdi.fonts.end())
        return false;
    if (faceName)
        *faceName = it->second.face;
    if (height)
        *height = it->second.height;
    if (weight)
        *weight = it->second.weight;
    return true;
}
} // namespace Win32
