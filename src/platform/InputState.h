#pragma once
// Internal: the input layer's process-wide state, shared by the free functions and the device.
#include "core/MemoryNodeAlloc.h"
#include "platform/Input.h"
#include "win32/Types.h"

#include <bitset>
#include <list>

namespace Plat::detail
{
// One mouse button's press (KEY_MouseLeft .. KEY_MouseBottom).
struct PointerRecord
{
    f32 pressX = 0;
    f32 pressY = 0;
    f32 repeatTime = 0; // seconds after the press of the next repeat
    bool held = false;  // between its down and up events
    bool dragging = false;
    bool repeatActive = false; // held since its down message
    bool doubleClick = false;  // inside a double-click sequence
    f64 pressTime = 0;
};

constexpr u32 kFirstButton = KEY_MouseLeft;
constexpr u32 kButtonCount = KEY_MouseBottom - KEY_MouseLeft + 1;

using EventQueue = std::list<InputEvent, MemoryNodeAlloc<InputEvent>>;

struct InputState
{
    InputState();

    EventQueue queue;
    std::bitset<KEY_Count> keysDown;
    PointerRecord buttons[kButtonCount];
    // The position the application has seen (events taken, or set), and the one the device last
    // delivered from a message.
    f32 x = 0;
    f32 y = 0;
    f32 deliveredX = 0;
    f32 deliveredY = 0;
    bool queueing = false;
    bool exclusive = false;
    s32 imeDisabled = 0;
    f32 repeatDelay = 0;
    f32 repeatRate = 0.1f;
    f32 doubleClickWidth = 0;
    f32 doubleClickHeight = 0;
    f32 doubleClickTime = 0;
    bool relativeMouse = false;
    Win32::POINT savedCursor{0, 0};
    Win32::POINT centre{0, 0}; // client pixels
    s32 clipCount = 0;
    Win32::RECT savedClip{0, 0, 0, 0};
    bool clamp = true;
};

InputState& GetInputState();
// Seconds since the clock started.
f64 NowSeconds();
// The pointer record of a mouse button, or null for any other key.
PointerRecord* ButtonRecord(u32 key);
// Main, extended and state tables of virtual keys.
u32 KeyFromVirtualKey(u32 virtualKey, bool extended);
// The virtual key of a key code through the state table, 0 when it has none.
u32 VirtualKeyOf(u32 key);
} // namespace Plat::detail
