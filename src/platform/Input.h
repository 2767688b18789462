#pragma once
// The input layer: the main window's keyboard and mouse messages become a queue of device-neutral
// input events with pointer positions normalised to the client area (0..1), the state of every key
// and button is kept, drags, double-clicks and mouse-button auto-repeat are made here, keys have
// names, characters and combinations, and the cursor has shapes, clipping, visibility and a
// relative mode. Text capture (TextCapture.h) runs inside it. Everything runs on the main window's
// thread; the free functions forward to the one device in Win32::pInput.
#include "core/Types.h"

#include <string>

namespace Plat
{
// Key codes. Names (GetKeyName) are the enumerator names without "KEY_"; codes without a name read
// "nil".
enum Key : u32
{
    KEY_Backspace = 8,
    KEY_Tab = 9,
    KEY_Enter = 13,
    KEY_Escape = 27,
    KEY_Space = 32,
    KEY_Apostrophe = 39,
    KEY_Comma = 44,
    KEY_Minus = 45,
    KEY_Period = 46,
    KEY_Slash = 47,
    KEY_0 = 48, // to KEY_0 + 9
    KEY_Semicolon = 59,
    KEY_Equal = 61,
    KEY_A = 65, // to KEY_A + 25
    KEY_LBracket = 91,
    KEY_Backslash = 92,
    KEY_RBracket = 93,
    KEY_Grave = 96,
    KEY_Up = 128,
    KEY_Down,
    KEY_Left,
    KEY_Right,
    KEY_Control,
    KEY_Shift,
    KEY_Alt,
    KEY_CapsLock,
    KEY_NumLock,
    KEY_ScrollLock,
    KEY_Insert,
    KEY_Delete,
    KEY_Home,
    KEY_End,
    KEY_PageUp,
    KEY_PageDown,
    KEY_F1, // to KEY_F1 + 11
    KEY_PrintScreen = KEY_F1 + 12,
    KEY_Pause,
    KEY_Numpad0, // to KEY_Numpad0 + 9
    KEY_NumpadMultiply = KEY_Numpad0 + 10,
    KEY_NumpadPlus,
    KEY_NumpadSeparator,
    KEY_NumpadMinus,
    KEY_NumpadPeriod,
    KEY_NumpadSlash,
    KEY_MouseLeft,
    KEY_MouseRight,
    KEY_MouseMiddle,
    KEY_MouseTop,
    KEY_MouseBottom,
    KEY_ScreenLeft,
    KEY_ScreenRight,
    KEY_ScreenTop,
    KEY_ScreenBottom,
    KEY_Count = 184,
    KEY_None = KEY_Count,
};
static_assert(KEY_Numpad0 == 158 && KEY_MouseLeft == 174 && KEY_ScreenBottom == 182);

enum InputEventType : u32
{
    IE_Move = 0,
    IE_DragBegin = 1,
    IE_Wheel = 2, // the key field holds the notches (120 units each) as a float
    IE_Down = 3,
    IE_Up = 4,
    IE_Repeat = 5,
    IE_DoubleClick = 6,
    IE_TextChanged = 7, // text or cursor
    IE_TextAccept = 8,  // Enter
    IE_TextCancel = 9,  // Escape
    IE_TextTab = 10,
    IE_None = 11,
};

enum InputEventDevice : u32
{
    IED_Mouse = 0,
    IED_Keyboard = 1,
    IED_Text = 2,
    IED_Count = 3,
};

struct InputEvent
{
    u32 type = IE_None;
    u32 device = IED_Mouse;
    u32 key = KEY_None;
    f32 x = 0; // pointer position, 0..1 across the client area
    f32 y = 0;
    f32 dx = 0; // movement in the same units
    f32 dy = 0;
    f64 time = 0; // seconds since the clock started

    f32 GetWheelNotches() const;
    void SetWheelNotches(f32 notches);
};

// Up to four keys; every key but the last is Control, Shift or Alt.
struct KeyCombo
{
    u32 count = 0;
    u32 keys[4] = {KEY_None, KEY_None, KEY_None, KEY_None};
};

// Creates the input device (Win32::pInput), reads the keyboard repeat settings and the double-click
// metrics, and loads the cursor resource when given (0: none) as the current cursor. Gives whether
// events are queued.
bool InitInput(bool exclusive, u32 cursorResource);
bool ShutdownInput();
// Double-click box (normalised by the client size) and time, from the system's settings.
void UpdateInputMetrics();

// Repeat delay (seconds) and rate (per second) of keys and mouse buttons.
f32 GetKeyRepeatDelay();
f32 GetKeyRepeatRate();
// The double-click box in client fractions and the double-click time in seconds.
void GetDoubleClickMetrics(f32& width, f32& height, f32& seconds);

void PostInputEvent(const InputEvent& event);
// The oldest event, false when none waits. Keeps the key state: an up of a key not down is
// delivered as a down first, a down of a key already down as a repeat.
bool GetInputEvent(InputEvent& event);
void FlushInputEvents();

bool IsKeyDown(u32 key);
// A down event of the key waits in the queue.
bool IsKeyDownQueued(u32 key);
void GetPointerPosition(f32& x, f32& y);
void SetPointerPosition(f32 x, f32 y);

const char* GetKeyName(u32 key);
// Without regard to case; KEY_None for names not in the table.
u32 FindKey(const char* name);
// The character of a key on the US layout, shifted while Shift is down; 0 for none.
u16 GetKeyChar(u32 key);

// "Control+Shift+S": at most four names joined by '+', all but the last Control, Shift or Alt;
// anything else gives an empty combo.
KeyCombo ParseKeyCombo(const char* text);
void FormatKeyCombo(const KeyCombo& combo, std::string& out);
bool KeyComboEqual(const KeyCombo& a, const KeyCombo& b);
// A down event of the combo's last key while exactly the combo's modifiers are down.
bool KeyComboMatches(const KeyCombo& combo, const InputEvent& event);

// Activation re-reads the keys held down; deactivation releases every key.
void SetInputActive(bool active);
// Empties the queue, then queues an up event for every key down.
void ReleaseAllKeys();

void DisableIme();
void EnableIme();
bool IsImeDisabled();

// Forwarded to the device (see InputDevice.h).
bool BeginTextCapture(const char16_t* text, u32 cursor, u32 maxChars, const char* fontName);
bool UpdateTextCapture(const char16_t* text, u32 cursor, u32 maxChars, const char* fontName);
bool EndTextCapture();
bool GetCapturedText(char16_t* buffer, u32 size, u32& cursor);
bool SetCapturedText(char16_t* buffer, u32 size);
void BeginRelativeMouse();
void EndRelativeMouse();
void SetPointerClamp(bool clamp);
void ClipCursorToRect(f32 x0, f32 y0, f32 x1, f32 y1);
void UnclipCursorRect();
void ClipCursorToWindow();
void UnclipCursor();
void HideCursor();
void ShowCursor();
u32 LoadCursorResource(u32 resourceId);
u32 CreateCursor(u32 hotX, u32 hotY, const u8 (&andMask)[128], const u8 (&xorMask)[128]);
void SetCursor(u32 cursor);
void PushCursor(u32 cursor);
void PopCursor();
bool GetKeyDisplayName(u32 key, char16_t* buffer, u32 length);
bool GetComboDisplayName(const KeyCombo& combo, char16_t* buffer, u32 length);
void UpdateIme();
void TickInput();
} // namespace Plat
