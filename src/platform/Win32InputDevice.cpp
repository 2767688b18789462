/*
 * Turns the main window's messages into input events and drives the system cursor: its shape,
 * position and clip rectangle. During a text capture a message goes first to the IME, then to the
 * active capture mode, and reaches the switch that posts events only when neither handles it.
 * Pointer position, clip count and button records live in the shared detail::InputState.
 * MouseMoved updates the position there before a button event is posted, and Tick posts repeats
 * from the records that ButtonDown and ButtonUp switch on and off. Text capture needs Init to have
 * run.
 */
#include "platform/Win32InputDevice.h"

#include "core/Debug.h"
#include "platform/Ime.h"
#include "platform/Input.h"
#include "platform/InputState.h"
#include "platform/Window.h"
#include "win32/Input.h"
#include "win32/Text.h"
#include "win32/Window.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Plat
{
namespace
{
using namespace Win32;

// Catching up after a long stall posts at most this many repeats of one button per tick.
constexpr u32 kMaxRepeatsPerTick = 100;
constexpr u32 kDisplayNameBytes = 2048;
constexpr u32 kComboDisplayChars = 1024;

bool IsExtendedKey(u32 key)
{
    // These keys share scan codes with other keys, many of them on the number pad, so
    // GetKeyDisplayName sets the extended flag to get the right name.
    switch (key)
    {
    case KEY_Home:
    case KEY_End:
    case KEY_PageUp:
    case KEY_PageDown:
    case KEY_Insert:
    case KEY_Delete:
    case KEY_Up:
    case KEY_Down:
    case KEY_Left:
    case KEY_Right:
    case KEY_NumLock:
    case KEY_NumpadSlash:
        return true;
    default:
        return false;
    }
}

// Client size less one, never below one: the last pixel maps to 1.0.
f32 Span(u32 size)
{
    // 1920 gives 1919; 0 and 1 both give 1, so callers can divide by the result.
    return f32(std::max<u32>(size, 2) - 1);
}

POINT ToScreen(f32 x, f32 y)
{
    // The inverse of Normalise, rounded to the nearest pixel: with a width of 1281, 0.25 is client
    // pixel 320. Without a window the point stays in client coordinates.
    POINT p{s32(std::lround(x * Span(GetClientWidth()))), s32(std::lround(y * Span(GetClientHeight())))};
    if (Win32::hWnd)
        ClientToScreen(Win32::hWnd, &p);
    return p;
}

detail::PointerRecord& Record(u32 key)
{
    // Dereferenced unchecked, so key has to be a mouse button that has a record.
    return *detail::ButtonRecord(key);
}
} // namespace

Win32InputDevice::Win32InputDevice()
{
    // Entry 0 exists from the start, which keeps m_cursors.front() valid; Shutdown does not
    // destroy it, as it was not created here.
    m_cursors.push_back(Win32::GetCursor());
}

Win32InputDevice::~Win32InputDevice() = default;

bool Win32InputDevice::Init(bool exclusive)
{
    m_exclusive = exclusive;
    m_latin = std::make_unique<LatinTextCaptureMode>();
    m_ime = std::make_unique<IMETextCaptureMode>(m_latin.get());
    return true;
}

bool Win32InputDevice::Shutdown()
{
    if (m_active)
        EndTextCapture();
    detail::InputState& s = detail::GetInputState();
    if (s.relativeMouse)
        EndRelativeMouse();
    if (s.clipCount > 0)
    {
        // However deep the clips are nested, one UnclipCursorRect now restores the clip saved by
        // the outermost call.
        s.clipCount = 1;
        UnclipCursorRect();
    }
    if (m_clippedToWindow)
        UnclipCursor();
    // The first cursor comes back before the others are destroyed, so none of them is still
    // showing. Win32:: is needed because the member SetCursor hides the system call.
    Win32::SetCursor(m_cursors.front());
    for (size_t i = 1; i < m_cursors.size(); ++i)
        DestroyCursor(m_cursors[i]);
    m_cursors.resize(1);
    m_currentCursor.clear();
    return true;
}

void Win32InputDevice::Normalise(s32 px, s32 py, f32& x, f32& y) const
{
    x = f32(px) / Span(GetClientWidth());
    y = f32(py) / Span(GetClientHeight());
    if (detail::GetInputState().clamp)
    {
        x = std::clamp(x, 0.0f, 1.0f);
        y = std::clamp(y, 0.0f, 1.0f);
    }
}

void Win32InputDevice::Post(u32 type, u32 device, u32 key, f32 dx, f32 dy)
{
    detail::InputState& s = detail::GetInputState();
    InputEvent event;
    event.type = type;
    event.device = device;
    event.key = key;
    // Events carry the delivered position, so code that moves the pointer has to update it before
    // posting.
    event.x = s.deliveredX;
    event.y = s.deliveredY;
    event.dx = dx;
    event.dy = dy;
    event.time = detail::NowSeconds();
    PostInputEvent(event);
}

void Win32InputDevice::MouseMoved(LPARAM lParam)
{
    detail::InputState& s = detail::GetInputState();
    s32 px = SignedLoWord(std::uintptr_t(lParam));
    s32 py = SignedHiWord(std::uintptr_t(lParam));
    f32 dx = 0, dy = 0;
    if (s.relativeMouse)
    {
        // The reported position stays; only the way travelled from the last point counts.
        dx = f32(px - s.centre.x) / Span(GetClientWidth());
        dy = f32(py - s.centre.y) / Span(GetClientHeight());
        // The next message is measured from here: with a width of 1281, going from 639 to 671
        // gives 32 / 1280 = 0.025.
        s.centre = {px, py};
    }
    else
    {
        f32 x = 0, y = 0;
        Normalise(px, py, x, y);
        // Measured after clamping, so pushing on against an edge gives no distance and posts
        // nothing.
        dx = x - s.deliveredX;
        dy = y - s.deliveredY;
        s.deliveredX = x;
        s.deliveredY = y;
    }
    if (dx != 0 || dy != 0)
        Post(IE_Move, IED_Mouse, KEY_None, dx, dy);
}

void Win32InputDevice::ButtonDown(u32 key, bool doubleClick)
{
    detail::PointerRecord& record = Record(key);
    record.repeatActive = true;
    // Counted from pressTime: the first repeat is due one full delay after the press, and Tick
    // then moves this on interval by interval.
    record.repeatTime = GetKeyRepeatDelay();
    Post(doubleClick ? IE_DoubleClick : IE_Down, IED_Mouse, key);
}

void Win32InputDevice::ButtonUp(u32 key)
{
    Record(key).repeatActive = false;
    Post(IE_Up, IED_Mouse, key);
}

LRESULT Win32InputDevice::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                        bool& handled)
{
    // Stays false for the messages that merely post events below; the switch claims WM_SETCURSOR
    // alone, and only while a cursor is on the stack.
    handled = false;
    if (m_active)
    {
        LRESULT result = m_ime->HandleMessage(window, message, wParam, lParam, handled);
        if (handled)
            return result;
        result = m_active->HandleMessage(window, message, wParam, lParam, handled);
        if (handled)
            return result;
    }

    detail::InputState& s = detail::GetInputState();
    switch (message)
    {
    case WM_SETCURSOR:
        if (m_currentCursor.empty())
            return 0;
        ShowTopCursor();
        handled = true;
        return 1;
    case WM_MOUSEMOVE:
        MouseMoved(lParam);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    {
        // The button message carries its own position; taking it first makes the button event
        // report where the click happened.
        MouseMoved(lParam);
        // Three messages per button: down, up, double-click.
        u32 offset = message - WM_LBUTTONDOWN;
        // WM_RBUTTONUP lies 4 past WM_LBUTTONDOWN: 4 / 3 = 1 picks the second button and 4 % 3 = 1
        // means up. The KEY_Mouse values have to follow the message order left, right, middle.
        u32 key = KEY_MouseLeft + offset / 3;
        if (offset % 3 == 1)
            ButtonUp(key);
        else
            ButtonDown(key, offset % 3 == 2);
        return 0;
    }
    case WM_MOUSEWHEEL:
    {
        InputEvent wheel;
        wheel.type = IE_Wheel;
        wheel.device = IED_Mouse;
        // The high word is signed: with WHEEL_DELTA at 120, -240 gives -2 notches and 60 gives
        // half a notch.
        wheel.SetWheelNotches(f32(SignedHiWord(wParam)) / f32(WHEEL_DELTA));
        wheel.x = s.deliveredX;
        wheel.y = s.deliveredY;
        wheel.time = detail::NowSeconds();
        PostInputEvent(wheel);
        // The middle button is the wheel: its up can be lost while the wheel turns.
        if (Record(KEY_MouseMiddle).repeatActive && !(GetAsyncKeyState(VK_MBUTTON) & 0x8000))
            ButtonUp(KEY_MouseMiddle);
        return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    {
        u32 key = detail::KeyFromVirtualKey(u32(wParam), lParam & KF_EXTENDED);
        u32 repeats = u32(lParam & 0xFFFF);
        // A count of 3 posts three IE_Repeat events, a count of 0 or 1 a single IE_Down.
        if (repeats >= 2)
            for (u32 i = 0; i < repeats; ++i)
                Post(IE_Repeat, IED_Keyboard, key);
        else
            Post(IE_Down, IED_Keyboard, key);
        return 0;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
    {
        u32 key = detail::KeyFromVirtualKey(u32(wParam), lParam & KF_EXTENDED);
        Post(IE_Up, IED_Keyboard, key);
        // Releasing Backspace with Control down toggles the window clip; in exclusive mode both
        // calls return without effect.
        if (key == KEY_Backspace && IsKeyDown(KEY_Control))
        {
            if (m_clippedToWindow)
                UnclipCursor();
            else
                ClipCursorToWindow();
        }
        return 0;
    }
    case WM_ACTIVATEAPP:
        // A button-up can go to another application while this one is inactive, so no repeat is
        // carried across the change.
        for (detail::PointerRecord& record : s.buttons)
            record.repeatActive = false;
        if (wParam)
            ReleaseAllKeys();
        return 0;
    case WM_SIZE:
    case WM_DISPLAYCHANGE:
        // The double-click box is a fraction of the client size.
        UpdateInputMetrics();
        return 0;
    default:
        return 0;
    }
}

bool Win32InputDevice::FilterMessage(const MSG&)
{
    return false;
}

void Win32InputDevice::UpdateIme()
{
    if (!IsImeInitialized())
        return;
    u32 width = 0, height = 0;
    GetImeFont().GetTextExtent(" ", &width, &height);
    // One and a half times the font height, held to what a u8 can carry: 20 gives 30, while 200
    // gives 255 instead of 300 wrapping to 44.
    SetImeSetting(ImeSetting_LineHeight, u8(std::min<u32>(height * 3 / 2, 255)));
}

bool Win32InputDevice::BeginTextCapture(const char16_t* str, u32 cursor, u32 maxChars, const char* fontName)
{
    dbAssert(str);
    if (m_active || !str || !m_latin)
        return false;
    // Set before UpdateTextCapture, which refuses without an active mode. m_active only points at
    // the mode; m_latin owns it.
    m_active = m_latin.get();
    m_active->Begin();
    m_active->SetCompositionText(u"");
    return UpdateTextCapture(str, cursor, maxChars, fontName);
}

bool Win32InputDevice::UpdateTextCapture(const char16_t* str, u32 cursor, u32 maxChars, const char* fontName)
{
    dbAssert(str);
    if (!m_active || !str)
        return false;
    m_active->SetMaxChars(maxChars);
    m_active->SetText(str);
    // Follows SetText because the cursor is a position in the new text. A null fontName below
    // leaves the font alone.
    m_active->SetCursorPos(cursor);
    if (fontName)
        SetImeFontName(fontName);
    return true;
}

bool Win32InputDevice::EndTextCapture()
{
    if (!m_active)
        return false;
    m_active->End();
    m_active = nullptr;
    return true;
}

bool Win32InputDevice::GetCapturedText(char16_t* buffer, u32 size, u32& cursor)
{
    if (!m_active || !buffer || size == 0)
        return false;
    const std::u16string& text = m_active->GetText();
    // size includes the terminator: with size 8 a text of 10 characters is cut to 7. The cursor is
    // not cut along with it and can lie past the copied part.
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    cursor = m_active->GetCursorPos();
    return true;
}

bool Win32InputDevice::SetCapturedText(char16_t* buffer, u32 size)
{
    if (!m_active || !buffer || size == 0)
        return false;
    const std::u16string& text = m_active->GetCompositionText();
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    return true;
}

void Win32InputDevice::Tick()
{
    detail::InputState& s = detail::GetInputState();
    f64 now = detail::NowSeconds();
    f32 rate = GetKeyRepeatRate();
    // A rate of 4 gives 0.25 s between repeats; zero or less falls back to one second instead of
    // dividing by it.
    f32 interval = rate > 0 ? 1.0f / rate : 1.0f;
    for (u32 key : {u32(KEY_MouseLeft), u32(KEY_MouseMiddle), u32(KEY_MouseRight)})
    {
        detail::PointerRecord& record = Record(key);
        if (!record.repeatActive)
            continue;
        u32 posted = 0;
        while (now - record.pressTime >= f64(record.repeatTime))
        {
            if (posted++ == kMaxRepeatsPerTick)
            {
                // Skips the repeats still owed and keeps the rhythm. With a delay of 0.5 and an
                // interval of 0.25, repeatTime is 25.5 after 100 posts; 60 s after the press
                // behind is 34.5, so 139 intervals are added and the next repeat is due at 60.25.
                f64 behind = now - record.pressTime - f64(record.repeatTime);
                record.repeatTime += interval * f32(std::floor(behind / interval) + 1);
                break;
            }
            InputEvent repeat;
            repeat.type = IE_Repeat;
            repeat.device = IED_Mouse;
            repeat.key = key;
            repeat.x = s.deliveredX;
            repeat.y = s.deliveredY;
            // Stamped with the time it was due, not the time of this tick, so repeats caught up
            // together stay evenly spaced.
            repeat.time = record.pressTime + f64(record.repeatTime);
            PostInputEvent(repeat);
            record.repeatTime += interval;
        }
    }
    if (s.relativeMouse && Win32::hWnd)
    {
        s32 cx = s32(GetClientWidth() / 2) - 1, cy = s32(GetClientHeight() / 2) - 1;
        // Noted before the cursor jumps back, so a move message reporting this point measures no
        // distance.
        s.centre = {cx, cy};
        POINT p = s.centre;
        ClientToScreen(Win32::hWnd, &p);
        SetCursorPos(p.x, p.y);
    }
}

void Win32InputDevice::SetPointerPosition(f32 x, f32 y)
{
    detail::InputState& s = detail::GetInputState();
    POINT p = ToScreen(x, y);
    SetCursorPos(p.x, p.y);
    // The state takes the new place at once, without a move event, and the next move is measured
    // from here.
    s.x = s.deliveredX = x;
    s.y = s.deliveredY = y;
}

bool Win32InputDevice::IsKeyDownNow(u32 key)
{
    u32 vk = detail::VirtualKeyOf(key);
    // Asks the system, not the recorded event state. A key without a virtual key counts as up.
    return vk && (GetAsyncKeyState(vk) & 0x8000);
}

void Win32InputDevice::BeginRelativeMouse()
{
    detail::InputState& s = detail::GetInputState();
    if (s.relativeMouse || !Win32::hWnd)
        return;
    GetCursorPos(&s.savedCursor);
    POINT client = s.savedCursor;
    ScreenToClient(Win32::hWnd, &client);
    // Fixes the position events will carry during relative mode, in which MouseMoved leaves it
    // alone.
    Normalise(client.x, client.y, s.deliveredX, s.deliveredY);
    s.x = s.deliveredX;
    s.y = s.deliveredY;
    s.centre = {s32(GetClientWidth() / 2) - 1, s32(GetClientHeight() / 2) - 1};
    POINT p = s.centre;
    ClientToScreen(Win32::hWnd, &p);
    SetCursorPos(p.x, p.y);
    ClipCursorToWindow();
    s.relativeMouse = true;
}

void Win32InputDevice::EndRelativeMouse()
{
    detail::InputState& s = detail::GetInputState();
    if (!s.relativeMouse)
        return;
    s.relativeMouse = false;
    // Comes before the cursor goes back: the saved point may lie outside the window, where the
    // clip would not let it go.
    UnclipCursor();
    SetCursorPos(s.savedCursor.x, s.savedCursor.y);
    if (Win32::hWnd)
    {
        POINT client = s.savedCursor;
        ScreenToClient(Win32::hWnd, &client);
        Normalise(client.x, client.y, s.deliveredX, s.deliveredY);
        s.x = s.deliveredX;
        s.y = s.deliveredY;
    }
}

void Win32InputDevice::SetPointerClamp(bool clamp)
{
    detail::GetInputState().clamp = clamp;
}

void Win32InputDevice::ClipCursorToRect(f32 x0, f32 y0, f32 x1, f32 y1)
{
    detail::InputState& s = detail::GetInputState();
    // Calls nest by count alone: the outermost rectangle stays in force and inner ones are
    // ignored. The clip saved below returns when the count is back at zero.
    if (s.clipCount++ > 0)
        return;
    GetClipCursor(&s.savedClip);
    POINT topLeft = ToScreen(std::min(x0, x1), std::min(y0, y1));
    POINT bottomRight = ToScreen(std::max(x0, x1), std::max(y0, y1));
    // A RECT does not include its right and bottom edges, hence the + 1 to keep the last pixel
    // reachable. The min and max above allow the corners in either order.
    RECT rect{topLeft.x, topLeft.y, bottomRight.x + 1, bottomRight.y + 1};
    Win32::ClipCursor(&rect);
}

void Win32InputDevice::UnclipCursorRect()
{
    detail::InputState& s = detail::GetInputState();
    dbAssert(s.clipCount > 0);
    if (s.clipCount <= 0)
        return;
    if (--s.clipCount == 0)
        Win32::ClipCursor(&s.savedClip);
}

void Win32InputDevice::ClipCursorToWindow()
{
    if (m_exclusive || !Win32::hWnd)
        return;
    RECT client{};
    GetClientRect(Win32::hWnd, &client);
    POINT topLeft{client.left, client.top}, bottomRight{client.right, client.bottom};
    ClientToScreen(Win32::hWnd, &topLeft);
    ClientToScreen(Win32::hWnd, &bottomRight);
    // No + 1 as in ClipCursorToRect: the client rectangle already ends one past its last pixel.
    RECT rect{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    if (Win32::ClipCursor(&rect))
        m_clippedToWindow = true;
}

void Win32InputDevice::UnclipCursor()
{
    if (m_exclusive)
        return;
    Win32::ClipCursor(nullptr);
    m_clippedToWindow = false;
}

void Win32InputDevice::HideCursor()
{
    Win32::ShowCursor(false);
}

void Win32InputDevice::ShowCursor()
{
    Win32::ShowCursor(true);
}

u32 Win32InputDevice::LoadCursorResource(u32 resourceId)
{
    HCURSOR cursor = Win32::LoadCursorResource(resourceId);
    if (!cursor)
        return 0;
    m_cursors.push_back(cursor);
    return u32(m_cursors.size());
}

u32 Win32InputDevice::CreateCursor(u32 hotX, u32 hotY, const u8 (&andMask)[128], const u8 (&xorMask)[128])
{
    // 32 by 32 pixels at one bit each fill the 128 bytes of a mask. The limit keeps a large hot
    // spot from turning negative as s32.
    HCURSOR cursor = Win32::CreateCursor(s32(std::min<u32>(hotX, 0x7FFF)), s32(std::min<u32>(hotY, 0x7FFF)),
                                         32, 32, andMask, xorMask);
    if (!cursor)
        return 0;
    m_cursors.push_back(cursor);
    return u32(m_cursors.size());
}

void Win32InputDevice::ShowTopCursor()
{
    Win32::SetCursor(m_currentCursor.empty() ? m_cursors.front() : m_cursors[m_currentCursor.back()]);
}

void Win32InputDevice::SetCursor(u32 cursor)
{
    dbAssert(cursor >= 1 && cursor <= m_cursors.size());
    if (cursor < 1 || cursor > m_cursors.size())
        return;
    // Replaces the whole stack, so cursors pushed earlier do not come back on PopCursor.
    m_currentCursor.clear();
    m_currentCursor.push_back(cursor - 1);
    ShowTopCursor();
}

void Win32InputDevice::PushCursor(u32 cursor)
{
    dbAssert(cursor >= 1 && cursor <= m_cursors.size());
    if (cursor < 1 || cursor > m_cursors.size())
        return;
    m_currentCursor.push_back(cursor - 1);
    ShowTopCursor();
}

void Win32InputDevice::PopCursor()
{
    dbAssert(!m_currentCursor.empty());
    if (m_currentCursor.empty())
        return;
    // When this empties the stack the first cursor shows and WM_SETCURSOR is no longer claimed.
    m_currentCursor.pop_back();
    ShowTopCursor();
}

void Win32InputDevice::SetActive(bool active)
{
    if (!active)
        return;
    detail::InputState& s = detail::GetInputState();
    // Keys already held when the application comes back count as down, without events.
    bool queueing = s.queueing;
    s.queueing = false;
    for (u32 key = 0; key < KEY_Count; ++key)
        if (IsKeyDownNow(key))
            Post(IE_Down, key >= KEY_MouseLeft && key <= KEY_MouseBottom ? IED_Mouse : IED_Keyboard, key);
    // Put back as found, since queueing may have been off before.
    s.queueing = queueing;
}

bool Win32InputDevice::GetKeyDisplayName(u32 key, char16_t* buffer, u32 length)
{
    if (!buffer || length == 0 || length >= kDisplayNameBytes)
        return false;
    buffer[0] = 0;
    u32 vk = detail::VirtualKeyOf(key);
    if (!vk)
        return false;
    u32 scan = MapVirtualKey(vk, MAPVK_VK_TO_VSC);
    if (key == KEY_Pause)
        scan = 69;
    else if (key == KEY_NumpadSlash)
        scan = 53;
    // The scan code goes into bits 16 to 23, as in a key message: 53 becomes 0x350000.
    LPARAM lParam = LPARAM(scan & 0xFF) << 16;
    if (IsExtendedKey(key))
        lParam |= KF_EXTENDED;
    char name[kDisplayNameBytes];
    s32 n = GetKeyNameText(lParam, name, sizeof name);
    if (n <= 0)
        return false;
    s32 count = std::min<s32>(n, s32(length) - 1);
    // Each byte has to yield exactly one character; otherwise the buffer is emptied and the call
    // fails.
    if (MultiByteToWideChar(CP_ACP, name, count, buffer, s32(length) - 1) != count)
    {
        buffer[0] = 0;
        return false;
    }
    buffer[count] = 0;
    return true;
}

bool Win32InputDevice::GetComboDisplayName(const KeyCombo& combo, char16_t* buffer, u32 length)
{
    if (!buffer || length == 0)
        return false;
    buffer[0] = 0;
    if (combo.count == 0 || combo.count > 4)
        return false;
    std::u16string joined;
    for (u32 i = 0; i < combo.count; ++i)
    {
        char16_t name[kComboDisplayChars + 1];
        // One key without a name fails the whole combination and leaves the caller's buffer empty.
        if (!GetKeyDisplayName(combo.keys[i], name, kComboDisplayChars + 1))
            return false;
        if (i)
            joined += u"+";
        joined += name;
    }
    // Keys named Ctrl and A join to Ctrl+A; a length of 5 leaves room for Ctrl and the terminator.
    size_t n = std::min<size_t>({joined.size(), size_t(kComboDisplayChars), size_t(length - 1)});
    std::copy_n(joined.data(), n, buffer);
    buffer[n] = 0;
    return true;
}
} // namespace Plat
