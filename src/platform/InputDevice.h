#pragma once
// The input device as the window layer reaches it through Win32::pInput: it is offered the main
// window's messages first, may consume messages before they are dispatched, and hears whether the
// application is active; the input layer's free functions (Input.h) forward the rest to it.
// Facilities a device lacks keep the defaults here: they do nothing and report failure.
#include "win32/Types.h"

namespace Plat
{
struct KeyCombo;

class InputDevice
{
public:
    virtual ~InputDevice() = default;

    virtual bool Init(bool exclusive)
    {
        (void)exclusive;
        return false;
    }
    virtual bool Shutdown() { return true; }
    // Sets `handled` when the message is consumed; the result is then the message's answer.
    virtual Win32::LRESULT HandleMessage(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                                         Win32::LPARAM lParam, bool& handled) = 0;
    // True when a message taken from the queue is consumed and must not be dispatched.
    virtual bool FilterMessage(const Win32::MSG& message) = 0;
    virtual void UpdateIme() {}
    virtual bool BeginTextCapture(const char16_t*, u32, u32, const char*) { return false; }
    virtual bool EndTextCapture() { return false; }
    virtual bool UpdateTextCapture(const char16_t*, u32, u32, const char*) { return false; }
    virtual bool GetCapturedText(char16_t*, u32, u32&) { return false; }
    virtual bool SetCapturedText(char16_t*, u32) { return false; }
    virtual void Tick() {}
    virtual void SetPointerPosition(f32, f32) {}
    virtual bool IsKeyDownNow(u32) { return false; }
    virtual void BeginRelativeMouse() {}
    virtual void EndRelativeMouse() {}
    virtual void SetPointerClamp(bool) {}
    virtual void ClipCursorToRect(f32, f32, f32, f32) {}
    virtual void UnclipCursorRect() {}
    virtual void ClipCursorToWindow() {}
    virtual void UnclipCursor() {}
    virtual void HideCursor() {}
    virtual void ShowCursor() {}
    virtual u32 LoadCursorResource(u32) { return 0; }
    virtual u32 CreateCursor(u32, u32, const u8 (&)[128], const u8 (&)[128]) { return 0; }
    virtual void SetCursor(u32) {}
    virtual void PushCursor(u32) {}
    virtual void PopCursor() {}
    virtual void SetActive(bool active) = 0;
    virtual bool GetKeyDisplayName(u32, char16_t*, u32) { return false; }
    virtual bool GetComboDisplayName(const KeyCombo&, char16_t*, u32) { return false; }
};
} // namespace Plat
