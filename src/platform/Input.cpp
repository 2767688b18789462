/*
 * Queues input events, hands them out in order and tracks which keys are held. PostInputEvent adds
 * drag and double-click handling on the way in; GetInputEvent, on the way out, makes downs and ups
 * agree with the held keys and moves the pointer. While queueing is on, held keys therefore
 * describe events already delivered, not those still waiting. The shared state sits in one
 * detail::InputState, and Win32::pInput holds the device between InitInput and ShutdownInput.
 * Cursor, text capture and display name calls are passed on to that device.
 */
#include "platform/Input.h"

#include "core/Debug.h"
#include "core/FastString.h"
#include "platform/InputState.h"
#include "platform/Time.h"
#include "platform/Win32InputDevice.h"
#include "platform/Window.h"
#include "win32/Input.h"
#include "win32/System.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace Plat
{
namespace
{
using namespace Win32;

MemNamedPool& InputPool()
{
    static MemNamedPool s_pool("Input", MemPool_Heap, 0, 0);
    return s_pool;
}

// Names by key code; built once, never changed.
const std::array<const char*, KEY_Count>& Names()
{
    static const std::array<const char*, KEY_Count> s_names = []
    {
        std::array<const char*, KEY_Count> names;
        // Every slot starts with the same pointer, which FindKey relies on to tell unnamed codes
        // from named ones.
        names.fill("nil");
        static const char* const kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
        static const char* const kLetters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                               "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                               "S", "T", "U", "V", "W", "X", "Y", "Z"};
        static const char* const kFunctions[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                 "F7", "F8", "F9", "F10", "F11", "F12"};
        static const char* const kNumpad[] = {"Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4",
                                              "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9"};
        for (u32 i = 0; i < 10; ++i)
        {
            names[KEY_0 + i] = kDigits[i];
            names[KEY_Numpad0 + i] = kNumpad[i];
        }
        for (u32 i = 0; i < 26; ++i)
            names[KEY_A + i] = kLetters[i];
        for (u32 i = 0; i < 12; ++i)
            names[KEY_F1 + i] = kFunctions[i];
        const std::pair<u32, const char*> named[] = {
            {KEY_Backspace, "Backspace"},
            {KEY_Tab, "Tab"},
            {KEY_Enter, "Enter"},
            {KEY_Escape, "Escape"},
            {KEY_Space, "Space"},
            {KEY_Apostrophe, "Apostrophe"},
            {KEY_Comma, "Comma"},
            {KEY_Minus, "Minus"},
            {KEY_Period, "Period"},
            {KEY_Slash, "Slash"},
            {KEY_Semicolon, "Semicolon"},
            {KEY_Equal, "Equal"},
            {KEY_LBracket, "LBracket"},
            {KEY_Backslash, "Backslash"},
            {KEY_RBracket, "RBracket"},
            {KEY_Grave, "Grave"},
            {KEY_Up, "Up"},
            {KEY_Down, "Down"},
            {KEY_Left, "Left"},
            {KEY_Right, "Right"},
            {KEY_Control, "Control"},
            {KEY_Shift, "Shift"},
            {KEY_Alt, "Alt"},
            {KEY_CapsLock, "CapsLock"},
            {KEY_NumLock, "NumLock"},
            {KEY_ScrollLock, "ScrollLock"},
            {KEY_Insert, "Insert"},
            {KEY_Delete, "Delete"},
            {KEY_Home, "Home"},
            {KEY_End, "End"},
            {KEY_PageUp, "PageUp"},
            {KEY_PageDown, "PageDown"},
            {KEY_PrintScreen, "PrintScreen"},
            {KEY_Pause, "Pause"},
            {KEY_NumpadMultiply, "NumpadMultiply"},
            {KEY_NumpadPlus, "NumpadPlus"},
            {KEY_NumpadSeparator, "NumpadSeparator"},
            {KEY_NumpadMinus, "NumpadMinus"},
            {KEY_NumpadPeriod, "NumpadPeriod"},
            {KEY_NumpadSlash, "NumpadSlash"},
            {KEY_MouseLeft, "MouseLeft"},
            {KEY_MouseRight, "MouseRight"},
            {KEY_MouseMiddle, "MouseMiddle"},
            {KEY_MouseTop, "MouseTop"},
            {KEY_MouseBottom, "MouseBottom"},
            {KEY_ScreenLeft, "ScreenLeft"},
            {KEY_ScreenRight, "ScreenRight"},
            {KEY_ScreenTop, "ScreenTop"},
            {KEY_ScreenBottom, "ScreenBottom"},
        };
        for (const auto& [key, name] : named)
            names[key] = name;
        return names;
    }();
    return s_names;
}

// Translations between Windows virtual keys and key codes. main serves keys without the extended
// flag; extended overrides it for keys with the flag, KEY_None meaning no override. state holds
// one code per virtual key for the reverse search in VirtualKeyOf.
struct VirtualKeyTables
{
    u32 main[256];
    u32 extended[256];
    u32 state[256];
};

const VirtualKeyTables& Tables()
{
    static const VirtualKeyTables s_tables = []
    {
        VirtualKeyTables t;
        std::fill(std::begin(t.main), std::end(t.main), u32(KEY_None));
        std::fill(std::begin(t.extended), std::end(t.extended), u32(KEY_None));
        // These codes have the same value as their virtual key, as do the digits and letters
        // below.
        for (u32 vk : {VK_BACK, VK_TAB, VK_RETURN, VK_ESCAPE, VK_SPACE})
            t.main[vk] = vk;
        for (u32 vk = '0'; vk <= '9'; ++vk)
            t.main[vk] = vk;
        for (u32 vk = 'A'; vk <= 'Z'; ++vk)
            t.main[vk] = vk;
        const std::pair<u32, u32> main[] = {
            {VK_SHIFT, KEY_Shift},
            {VK_CONTROL, KEY_Control},
            {VK_MENU, KEY_Alt},
            {VK_CAPITAL, KEY_CapsLock},
            {VK_PAUSE, KEY_Pause},
            {VK_NUMLOCK, KEY_NumLock},
            {VK_SCROLL, KEY_ScrollLock},
            {VK_SNAPSHOT, KEY_PrintScreen},
            {VK_OEM_PLUS, KEY_Equal},
            {VK_OEM_MINUS, KEY_Minus},
            {VK_OEM_4, KEY_LBracket},
            {VK_OEM_6, KEY_RBracket},
            {VK_OEM_5, KEY_Backslash},
            {VK_OEM_1, KEY_Semicolon},
            {VK_OEM_7, KEY_Apostrophe},
            {VK_OEM_COMMA, KEY_Comma},
            {VK_OEM_PERIOD, KEY_Period},
            {VK_OEM_2, KEY_Slash},
            {VK_OEM_3, KEY_Grave},
            {VK_MULTIPLY, KEY_NumpadMultiply},
            {VK_ADD, KEY_NumpadPlus},
            {VK_SEPARATOR, KEY_NumpadSeparator},
            {VK_SUBTRACT, KEY_NumpadMinus},
            {VK_DECIMAL, KEY_NumpadPeriod},
            {VK_DIVIDE, KEY_NumpadSlash},
            // Navigation keys without the extended flag are the numeric pad's.
            {VK_HOME, KEY_Numpad0 + 7},
            {VK_UP, KEY_Numpad0 + 8},
            {VK_PRIOR, KEY_Numpad0 + 9},
            {VK_LEFT, KEY_Numpad0 + 4},
            {VK_CLEAR, KEY_Numpad0 + 5},
            {VK_RIGHT, KEY_Numpad0 + 6},
            {VK_END, KEY_Numpad0 + 1},
            {VK_DOWN, KEY_Numpad0 + 2},
            {VK_NEXT, KEY_Numpad0 + 3},
            {VK_INSERT, KEY_Numpad0},
            {VK_DELETE, KEY_NumpadPeriod},
        };
        for (const auto& [vk, key] : main)
            t.main[vk] = key;
        for (u32 i = 0; i < 10; ++i)
            t.main[VK_NUMPAD0 + i] = KEY_Numpad0 + i;
        for (u32 i = 0; i < 12; ++i)
            t.main[VK_F1 + i] = KEY_F1 + i;
        const std::pair<u32, u32> extended[] = {
            {VK_HOME, KEY_Home},     {VK_UP, KEY_Up},         {VK_PRIOR, KEY_PageUp},
            {VK_LEFT, KEY_Left},     {VK_RIGHT, KEY_Right},   {VK_END, KEY_End},
            {VK_DOWN, KEY_Down},     {VK_NEXT, KEY_PageDown}, {VK_INSERT, KEY_Insert},
            {VK_DELETE, KEY_Delete}, {VK_PAUSE, KEY_NumLock},
        };
        for (const auto& [vk, key] : extended)
            t.extended[vk] = key;
        // Starts from main and then prefers the navigation keys, so VK_HOME stands for KEY_Home
        // here, while the pad's 7 is found at VK_NUMPAD0 + 7.
        std::copy(std::begin(t.main), std::end(t.main), std::begin(t.state));
        // VK_PAUSE is left out: turning it into KEY_NumLock would leave KEY_Pause with no virtual
        // key, and KEY_NumLock already has VK_NUMLOCK.
        for (const auto& [vk, key] : extended)
            if (vk != VK_PAUSE)
                t.state[vk] = key;
        // Mouse buttons are entered in state only, so KeyFromVirtualKey gives KEY_None for them.
        t.state[VK_LBUTTON] = KEY_MouseLeft;
        t.state[VK_RBUTTON] = KEY_MouseRight;
        t.state[VK_MBUTTON] = KEY_MouseMiddle;
        return t;
    }();
    return s_tables;
}

// Characters of the US layout, unshifted and shifted; present between InitInput and ShutdownInput.
struct CharacterTables
{
    u16 plain[KEY_Count];
    u16 shifted[KEY_Count];
};
std::unique_ptr<CharacterTables> s_characters;

// Fills a new table and hands it over at the end. Codes that get no character stay 0, which
// GetKeyChar passes on.
void BuildCharacters()
{
    auto t = std::make_unique<CharacterTables>();
    std::fill(std::begin(t->plain), std::end(t->plain), u16(0));
    std::fill(std::begin(t->shifted), std::end(t->shifted), u16(0));
    auto both = [&](u32 key, char plain, char shifted)
    {
        t->plain[key] = u16(u8(plain));
        t->shifted[key] = u16(u8(shifted));
    };
    both(KEY_Space, ' ', ' ');
    // Indexed by digit: position 4 holds the $ of Shift and 4.
    const char* digitsShifted = ")!@#$%^&*(";
    for (u32 i = 0; i < 10; ++i)
    {
        both(KEY_0 + i, char('0' + i), digitsShifted[i]);
        both(KEY_Numpad0 + i, char('0' + i), char('0' + i));
    }
    for (u32 i = 0; i < 26; ++i)
        both(KEY_A + i, char('a' + i), char('A' + i));
    both(KEY_Apostrophe, '\'', '"');
    both(KEY_Comma, ',', '<');
    both(KEY_Minus, '-', '_');
    both(KEY_Period, '.', '>');
    both(KEY_Slash, '/', '?');
    both(KEY_Semicolon, ';', ':');
    both(KEY_Equal, '=', '+');
    both(KEY_LBracket, '[', '{');
    both(KEY_Backslash, '\\', '|');
    both(KEY_RBracket, ']', '}');
    both(KEY_Grave, '`', '`');
    both(KEY_NumpadMultiply, '*', '*');
    both(KEY_NumpadPlus, '+', '+');
    both(KEY_NumpadSeparator, '_', '_');
    both(KEY_NumpadMinus, '-', '-');
    both(KEY_NumpadPeriod, '.', '.');
    both(KEY_NumpadSlash, '/', '/');
    s_characters = std::move(t);
}

bool IsModifier(u32 key)
{
    return key == KEY_Control || key == KEY_Shift || key == KEY_Alt;
}

// Types whose key field must be a valid key code. It cannot be demanded of every event, because
// SetWheelNotches stores float bits in the same field.
bool NeedsKey(u32 type)
{
    return type == IE_Down || type == IE_Up || type == IE_Repeat || type == IE_DoubleClick;
}

// Asserts when there is no device but still returns the null, so each caller tests the pointer
// before using it.
InputDevice* Device()
{
    dbAssert(Win32::pInput);
    return Win32::pInput;
}

void Queue(const InputEvent& event)
{
    detail::GetInputState().queue.push_back(event);
}
} // namespace

f32 InputEvent::GetWheelNotches() const
{
    return std::bit_cast<f32>(key);
}

void InputEvent::SetWheelNotches(f32 notches)
{
    // Keeps the bits, not the number: 1.0 is stored as 0x3F800000, so key is no key code in such
    // an event.
    key = std::bit_cast<u32>(notches);
}

namespace detail
{
InputState::InputState() : queue(EventQueue::allocator_type(InputPool())) {}

InputState& GetInputState()
{
    // Destroyed before its pool, which was made first.
    static InputState s_state;
    return s_state;
}

f64 NowSeconds()
{
    return TimeMsToSeconds(GetClock().TimerMs());
}

PointerRecord* ButtonRecord(u32 key)
{
    if (key < kFirstButton || key >= kFirstButton + kButtonCount)
        return nullptr;
    return &GetInputState().buttons[key - kFirstButton];
}

// The extended table wins where it has an entry and main decides otherwise, so the right Control
// key, which comes with the flag, still gives KEY_Control.
u32 KeyFromVirtualKey(u32 virtualKey, bool extended)
{
    if (virtualKey >= 256)
        return KEY_None;
    const VirtualKeyTables& t = Tables();
    if (extended && t.extended[virtualKey] != KEY_None)
        return t.extended[virtualKey];
    return t.main[virtualKey];
}

u32 VirtualKeyOf(u32 key)
{
    if (key >= KEY_Count)
        return 0;
    // From the top: a numeric-pad key is its own virtual key rather than a navigation key's.
    const VirtualKeyTables& t = Tables();
    // KEY_Numpad0 + 5 stands at both VK_CLEAR, 0x0C, and VK_NUMPAD0 + 5, 0x65; going down, the
    // search meets 0x65 first. Entry 0 is not searched, as 0 means not found.
    for (u32 vk = 255; vk > 0; --vk)
        if (t.state[vk] == key)
            return vk;
    return 0;
}
} // namespace detail

// Creates the device, resets the input state and reads the system's keyboard settings. Fails
// without changing anything when a device already exists. If the device's own Init returns false
// the device stays in place and events are applied at once instead of queued, so ShutdownInput is
// still needed before another InitInput.
bool InitInput(bool exclusive, u32 cursorResource)
{
    detail::InputState& s = detail::GetInputState();
    if (Win32::pInput)
    {
        dbBreak();
        return false;
    }
    Win32::pInput = new Win32InputDevice();
    // A fresh start: nothing held, the pointer at the origin.
    s.queue.clear();
    s.keysDown.reset();
    for (detail::PointerRecord& record : s.buttons)
        record = detail::PointerRecord{};
    s.x = s.y = s.deliveredX = s.deliveredY = 0;
    s.relativeMouse = false;
    s.clipCount = 0;
    s.clamp = true;
    s.exclusive = exclusive;
    s.queueing = Win32::pInput->Init(exclusive);
    Names();
    Tables();
    BuildCharacters();
    s.repeatDelay = 0;
    s.repeatRate = 0.1f;
    u32 delay = 0, speed = 0;
    // Windows gives 0 to 3 in quarter-second steps: 0 becomes 0.25 seconds and 3 becomes 1.
    if (SystemParametersInfo(SPI_GETKEYBOARDDELAY, 0, &delay))
        s.repeatDelay = f32(delay) * 0.25f + 0.25f;
    // Windows gives 0 to 31: 0 becomes 2.5 and 31 becomes 27.5 + 2.5 = 30 repeats a second.
    if (SystemParametersInfo(SPI_GETKEYBOARDSPEED, 0, &speed))
        s.repeatRate = f32(speed) / 31.0f * 27.5f + 2.5f;
    UpdateInputMetrics();
    if (cursorResource)
        if (u32 cursor = Win32::pInput->LoadCursorResource(cursorResource))
            Win32::pInput->SetCursor(cursor);
    return s.queueing;
}

// Waiting events are dropped and held keys forgotten, with no up events sent for them. The
// device's own result is returned, or false when there was no device.
bool ShutdownInput()
{
    detail::InputState& s = detail::GetInputState();
    InputDevice* device = Device();
    if (!device)
        return false;
    bool result = device->Shutdown();
    delete device;
    Win32::pInput = nullptr;
    s.queueing = false;
    s.queue.clear();
    s.keysDown.reset();
    s_characters.reset();
    return result;
}

// Scales the double-click box from pixels to fractions of the client area, so that it can be
// compared with event positions: 4 pixels of an 800 pixel width become 0.005. The box is also the
// drag threshold in PostInputEvent. It depends on the window size, so this must run again after a
// resize.
void UpdateInputMetrics()
{
    detail::InputState& s = detail::GetInputState();
    // A window not yet sized counts as one pixel, so the box stays finite.
    f32 width = f32(std::max<u32>(GetClientWidth(), 1));
    f32 height = f32(std::max<u32>(GetClientHeight(), 1));
    s.doubleClickWidth = f32(GetSystemMetrics(SM_CXDOUBLECLK)) / width;
    s.doubleClickHeight = f32(GetSystemMetrics(SM_CYDOUBLECLK)) / height;
    s.doubleClickTime = f32(GetDoubleClickTime()) / 1000.0f;
}

f32 GetKeyRepeatDelay()
{
    return detail::GetInputState().repeatDelay;
}

f32 GetKeyRepeatRate()
{
    return detail::GetInputState().repeatRate;
}

void GetDoubleClickMetrics(f32& width, f32& height, f32& seconds)
{
    detail::InputState& s = detail::GetInputState();
    width = s.doubleClickWidth;
    height = s.doubleClickHeight;
    seconds = s.doubleClickTime;
}

// Takes one event in. While queueing is on it may add others: a move can be followed by drag
// begins, a double click by a down. With queueing off, held keys and pointer change at once and
// nothing is stored.
void PostInputEvent(const InputEvent& event)
{
    if (event.type >= IE_None || event.device >= IED_Count)
    {
        dbBreak();
        return;
    }
    // Key codes index keysDown, so one out of range is dropped before it can reach the queue.
    if (NeedsKey(event.type) && event.key >= KEY_Count)
        return;
    detail::InputState& s = detail::GetInputState();
    if (!s.queueing)
    {
        if (event.type == IE_Down)
            s.keysDown.set(event.key);
        else if (event.type == IE_Up)
            s.keysDown.reset(event.key);
        else if (event.type == IE_Move)
        {
            s.x = event.x;
            s.y = event.y;
        }
        return;
    }
    if (event.type == IE_Move)
    {
        // last is held back one step so that the move goes out before the drags it starts. With
        // two buttons passing the limit the queue gets the move, the first button's drag begin and
        // then the second's; with none, just the move.
        InputEvent last = event;
        for (u32 i = 0; i < detail::kButtonCount; ++i)
        {
            detail::PointerRecord& record = s.buttons[i];
            if (!record.held || record.dragging)
                continue;
            // Either axis alone is enough. The distance is measured from the press, not from the
            // previous move, so slow movement adds up.
            if (std::abs(event.x - record.pressX) > s.doubleClickWidth ||
                std::abs(event.y - record.pressY) > s.doubleClickHeight)
            {
                Queue(last);
                last = event;
                last.type = IE_DragBegin;
                last.key = detail::kFirstButton + i;
                record.dragging = true;
            }
        }
        Queue(last);
        return;
    }
    // Done when the up is posted, not when it is delivered, so moves posted after it cannot begin
    // a drag.
    if (event.type == IE_Up && event.device == IED_Mouse)
        if (detail::PointerRecord* record = detail::ButtonRecord(event.key))
        {
            record->held = false;
            record->dragging = false;
        }
    if ((event.type == IE_Down || event.type == IE_DoubleClick) && event.device == IED_Mouse)
        if (detail::PointerRecord* record = detail::ButtonRecord(event.key))
        {
            record->pressX = event.x;
            record->pressY = event.y;
            record->pressTime = event.time;
            record->held = true;
            record->dragging = false;
            // GetInputEvent does not mark a key held on IE_DoubleClick, so the down queued right
            // after it does that, with the same key, position and time.
            if (event.type == IE_DoubleClick && !record->doubleClick)
            {
                record->doubleClick = true;
                Queue(event);
                InputEvent down = event;
                down.type = IE_Down;
                Queue(down);
                return;
            }
            record->doubleClick = false;
        }
    Queue(event);
}

// Takes the oldest event and changes its type where it contradicts the held keys: a down of a held
// key becomes a repeat, and a repeat of a key not held becomes a down. Returns false, with event
// untouched, when nothing waits.
bool GetInputEvent(InputEvent& event)
{
    detail::InputState& s = detail::GetInputState();
    if (s.queue.empty())
        return false;
    event = s.queue.front();
    s.queue.pop_front();
    // The pointer moves on delivery, so GetPointerPosition agrees with the mouse event being
    // handled.
    if (event.device == IED_Mouse)
    {
        s.x = event.x;
        s.y = event.y;
    }
    if (event.key < KEY_Count)
    {
        switch (event.type)
        {
        case IE_Down:
            if (s.keysDown.test(event.key))
                event.type = IE_Repeat;
            else
                s.keysDown.set(event.key);
            break;
        case IE_Up:
            // A lone up thus takes two calls: this one returns a down, and a later one returns the
            // up, after whatever was already waiting.
            if (!s.keysDown.test(event.key))
            {
                // Up always follows down: the up waits at the back while its down goes first.
                s.queue.push_back(event);
                event.type = IE_Down;
                s.keysDown.set(event.key);
            }
            else
                s.keysDown.reset(event.key);
            break;
        case IE_Repeat:
            if (!s.keysDown.test(event.key))
            {
                event.type = IE_Down;
                s.keysDown.set(event.key);
            }
            break;
        default:
            break;
        }
    }
    return true;
}

// Drains through GetInputEvent instead of clearing the queue, so held keys and pointer position
// end up as if the events had been handled.
void FlushInputEvents()
{
    InputEvent event;
    while (GetInputEvent(event))
    {
    }
}

// In exclusive mode the device is asked directly; otherwise the answer comes from keysDown, which
// GetInputEvent updates as it delivers.
bool IsKeyDown(u32 key)
{
    detail::InputState& s = detail::GetInputState();
    if (s.exclusive && Win32::pInput)
        return Win32::pInput->IsKeyDownNow(key);
    return key < KEY_Count && s.keysDown.test(key);
}

// Looks only at downs still waiting; a key held since an earlier delivery is not found by this.
bool IsKeyDownQueued(u32 key)
{
    for (const InputEvent& event : detail::GetInputState().queue)
        if (event.type == IE_Down && event.key == key)
            return true;
    return false;
}

void GetPointerPosition(f32& x, f32& y)
{
    detail::InputState& s = detail::GetInputState();
    x = s.x;
    y = s.y;
}

// Only asks the device; the position that GetPointerPosition returns is not written here.
void SetPointerPosition(f32 x, f32 y)
{
    if (InputDevice* device = Device())
        device->SetPointerPosition(x, y);
}

const char* GetKeyName(u32 key)
{
    dbAssert(key < KEY_Count);
    if (key >= KEY_Count)
        return "nil";
    return Names()[key];
}

u32 FindKey(const char* key)
{
    dbAssert(key != 0);
    if (!key)
        return KEY_None;
    const auto& names = Names();
    // Comparing pointers with names[0] skips codes that still have the filler name. Case is
    // ignored, so "enter" finds KEY_Enter.
    for (u32 code = 0; code < KEY_Count; ++code)
        if (names[code] != names[0] && FastString::EqualNoCase(names[code], key))
            return code;
    return KEY_None;
}

// Shift is the only modifier looked at, so caps lock has no effect. Gives 0 for keys without a
// character, and while the tables are absent before InitInput or after ShutdownInput.
u16 GetKeyChar(u32 key)
{
    if (key >= KEY_Count || !s_characters)
        return 0;
    return IsKeyDown(KEY_Shift) ? s_characters->shifted[key] : s_characters->plain[key];
}

// Splits the text at each plus sign and looks every piece up by name, so "Control+Shift+A" gives
// three keys. One bad piece makes the whole result a default KeyCombo, as does null text. The plus
// sign itself cannot name a key; the names Equal and NumpadPlus do that.
KeyCombo ParseKeyCombo(const char* text)
{
    KeyCombo combo;
    if (!text)
        return KeyCombo{};
    const char* start = text;
    for (;;)
    {
        const char* end = strchr(start, '+');
        size_t length = end ? size_t(end - start) : strlen(start);
        // Room for four keys, and for 63 characters with their terminator; tested before either
        // array is written.
        if (combo.count == 4 || length >= 64)
            return KeyCombo{};
        char name[64];
        memcpy(name, start, length);
        name[length] = 0;
        u32 key = FindKey(name);
        if (key == KEY_None)
            return KeyCombo{};
        combo.keys[combo.count++] = key;
        if (!end)
            break;
        start = end + 1;
    }
    // Only the last key may be an ordinary one: "A+Control" is refused, while "Control+A" and
    // plain "Shift" pass.
    for (u32 i = 0; i + 1 < combo.count; ++i)
        if (!IsModifier(combo.keys[i]))
            return KeyCombo{};
    return combo;
}

void FormatKeyCombo(const KeyCombo& combo, std::string& out)
{
    out.clear();
    for (u32 i = 0; i < combo.count && i < 4; ++i)
    {
        if (i)
            out += '+';
        // The range is tested here so that a bad code gives "nil" without setting off GetKeyName's
        // assertion.
        out += combo.keys[i] < KEY_Count ? GetKeyName(combo.keys[i]) : "nil";
    }
}

// Order counts, so Control+Shift+A and Shift+Control+A differ here, although KeyComboMatches
// accepts the same events for both.
bool KeyComboEqual(const KeyCombo& a, const KeyCombo& b)
{
    if (a.count != b.count || a.count > 4)
        return false;
    return std::equal(a.keys, a.keys + a.count, b.keys);
}

// True for the down of the last key while exactly the named modifiers are held. Meant for an event
// just taken from GetInputEvent, which has already marked its key as held; a combo of Control
// alone depends on that. Repeats do not match, so holding the key down triggers it once.
bool KeyComboMatches(const KeyCombo& combo, const InputEvent& event)
{
    if (combo.count == 0 || combo.count > 4)
        return false;
    for (u32 i = 0; i < combo.count; ++i)
        if (combo.keys[i] >= KEY_Count)
            return false;
    u32 last = combo.keys[combo.count - 1];
    if (event.type != IE_Down || event.key != last)
        return false;
    // Tested both ways: a held modifier that is not named also refuses, so Control+A does not
    // match while Shift is down.
    for (u32 modifier : {u32(KEY_Control), u32(KEY_Shift), u32(KEY_Alt)})
    {
        bool named = std::find(combo.keys, combo.keys + combo.count, modifier) != combo.keys + combo.count;
        if (named != IsKeyDown(modifier))
            return false;
    }
    return true;
}

// Reads the device pointer directly, without Device's assertion, so it can be called when there is
// no device. Going inactive posts an up for each held key; while queueing is on, the keys count as
// held until those ups are delivered.
void SetInputActive(bool active)
{
    if (InputDevice* device = Win32::pInput)
        device->SetActive(active);
    if (active)
        return;
    detail::InputState& s = detail::GetInputState();
    f64 now = detail::NowSeconds();
    for (u32 key = 0; key < KEY_Count; ++key)
        if (s.keysDown.test(key))
        {
            InputEvent up;
            up.type = IE_Up;
            up.device = IED_Keyboard;
            up.key = key;
            up.x = s.deliveredX;
            up.y = s.deliveredY;
            up.time = now;
            PostInputEvent(up);
        }
    for (detail::PointerRecord& record : s.buttons)
        record.repeatTime = 0;
}

void ReleaseAllKeys()
{
    detail::InputState& s = detail::GetInputState();
    // Cleared first, or the ups posted below would be thrown away with the old events.
    s.queue.clear();
    f64 now = detail::NowSeconds();
    for (u32 key = 0; key < KEY_Count; ++key)
    {
        if (!s.keysDown.test(key))
            continue;
        // Relies on the order of the codes: screen edges come last, from KEY_ScreenLeft, and mouse
        // buttons just before them, from KEY_MouseLeft.
        if (key >= KEY_ScreenLeft)
        {
            // Screen edges are no device's keys: nothing to tell, only forget them.
            s.keysDown.reset(key);
            continue;
        }
        InputEvent up;
        up.type = IE_Up;
        // Marking a button's up as a mouse event lets PostInputEvent end the held and dragging
        // state in its record.
        up.device = key >= KEY_MouseLeft ? IED_Mouse : IED_Keyboard;
        up.key = key;
        up.x = s.deliveredX;
        up.y = s.deliveredY;
        up.time = now;
        PostInputEvent(up);
    }
}

// Calls nest: after two DisableIme, one EnableIme still leaves it disabled.
void DisableIme()
{
    ++detail::GetInputState().imeDisabled;
}

void EnableIme()
{
    s32& g_IMEDisabled = detail::GetInputState().imeDisabled;
    dbAssert(g_IMEDisabled > 0);
    // Keeps an unmatched call from making the count negative, which would cancel out a later
    // DisableIme.
    if (g_IMEDisabled > 0)
        --g_IMEDisabled;
}

bool IsImeDisabled()
{
    return detail::GetInputState().imeDisabled > 0;
}

// Like the other text capture calls, returns false when there is no device, without looking at its
// arguments.
bool BeginTextCapture(const char16_t* text, u32 cursor, u32 maxChars, const char* fontName)
{
    InputDevice* device = Device();
    return device && device->BeginTextCapture(text, cursor, maxChars, fontName);
}

bool UpdateTextCapture(const char16_t* text, u32 cursor, u32 maxChars, const char* fontName)
{
    InputDevice* device = Device();
    return device && device->UpdateTextCapture(text, cursor, maxChars, fontName);
}

bool EndTextCapture()
{
    InputDevice* device = Device();
    return device && device->EndTextCapture();
}

bool GetCapturedText(char16_t* buffer, u32 size, u32& cursor)
{
    InputDevice* device = Device();
    return device && device->GetCapturedText(buffer, size, cursor);
}

bool SetCapturedText(char16_t* buffer, u32 size)
{
    InputDevice* device = Device();
    return device && device->SetCapturedText(buffer, size);
}

// Each use expands to a null-checked call on the device, so the functions below do nothing without
// one beyond Device's assertion. Commas between arguments do not split the macro's parameter,
// because they stand inside the call's own parentheses.
#define ES_FORWARD(call)                                                                                     \
    if (InputDevice* device = Device())                                                                      \
    device->call

void BeginRelativeMouse()
{
    ES_FORWARD(BeginRelativeMouse());
}
void EndRelativeMouse()
{
    ES_FORWARD(EndRelativeMouse());
}
void SetPointerClamp(bool clamp)
{
    ES_FORWARD(SetPointerClamp(clamp));
}
void ClipCursorToRect(f32 x0, f32 y0, f32 x1, f32 y1)
{
    ES_FORWARD(ClipCursorToRect(x0, y0, x1, y1));
}
void UnclipCursorRect()
{
    ES_FORWARD(UnclipCursorRect());
}
void ClipCursorToWindow()
{
    ES_FORWARD(ClipCursorToWindow());
}
void UnclipCursor()
{
    ES_FORWARD(UnclipCursor());
}
void HideCursor()
{
    ES_FORWARD(HideCursor());
}
void ShowCursor()
{
    ES_FORWARD(ShowCursor());
}
void SetCursor(u32 cursor)
{
    ES_FORWARD(SetCursor(cursor));
}
void PushCursor(u32 cursor)
{
    ES_FORWARD(PushCursor(cursor));
}
void PopCursor()
{
    ES_FORWARD(PopCursor());
}
void UpdateIme()
{
    ES_FORWARD(UpdateIme());
}
void TickInput()
{
    ES_FORWARD(Tick());
}
#undef ES_FORWARD

u32 LoadCursorResource(u32 resourceId)
{
    InputDevice* device = Device();
    return device ? device->LoadCursorResource(resourceId) : 0;
}

// The masks are references to whole arrays, so an array of another size does not compile. Returns
// 0 when there is no device.
u32 CreateCursor(u32 hotX, u32 hotY, const u8 (&andMask)[128], const u8 (&xorMask)[128])
{
    InputDevice* device = Device();
    return device ? device->CreateCursor(hotX, hotY, andMask, xorMask) : 0;
}

// The device supplies this name, unlike the fixed ones of GetKeyName, which FindKey can read back.
bool GetKeyDisplayName(u32 key, char16_t* buffer, u32 length)
{
    InputDevice* device = Device();
    return device && device->GetKeyDisplayName(key, buffer, length);
}

bool GetComboDisplayName(const KeyCombo& combo, char16_t* buffer, u32 length)
{
    InputDevice* device = Device();
    return device && device->GetComboDisplayName(combo, buffer, length);
}
} // namespace Plat
