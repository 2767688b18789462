#pragma once
// The input device of the window system: the main window's keyboard and mouse messages become
// input events, text capture runs in its Latin and IME modes, and the cursor keeps its shapes,
// clip and visibility.
#include "platform/InputDevice.h"
#include "platform/TextCapture.h"

#include <memory>
#include <vector>

namespace Plat
{
class Win32InputDevice : public InputDevice
{
public:
    Win32InputDevice();
    ~Win32InputDevice() override;

    bool Init(bool exclusive) override;
    bool Shutdown() override;
    Win32::LRESULT HandleMessage(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                                 Win32::LPARAM lParam, bool& handled) override;
    bool FilterMessage(const Win32::MSG& message) override;
    void UpdateIme() override;
    // Refused while a capture is active; the text must not be null.
    bool BeginTextCapture(const char16_t* text, u32 cursor, u32 maxChars, const char* fontName) override;
    bool EndTextCapture() override;
    bool UpdateTextCapture(const char16_t* text, u32 cursor, u32 maxChars, const char* fontName) override;
    // The text (at most size - 1 characters) and the cursor.
    bool GetCapturedText(char16_t* buffer, u32 size, u32& cursor) override;
    // Copies the composition text out (at most size - 1 characters).
    bool SetCapturedText(char16_t* buffer, u32 size) override;
    void Tick() override;
    void SetPointerPosition(f32 x, f32 y) override;
    bool IsKeyDownNow(u32 key) override;
    void BeginRelativeMouse() override;
    void EndRelativeMouse() override;
    void SetPointerClamp(bool clamp) override;
    void ClipCursorToRect(f32 x0, f32 y0, f32 x1, f32 y1) override;
    void UnclipCursorRect() override;
    void ClipCursorToWindow() override;
    void UnclipCursor() override;
    void HideCursor() override;
    void ShowCursor() override;
    // Cursor number n is entry n - 1 of the list: 1 is the cursor current at construction, added
    // cursors get the list's new size. 0 when the cursor cannot be had.
    u32 LoadCursorResource(u32 resourceId) override;
    u32 CreateCursor(u32 hotX, u32 hotY, const u8 (&andMask)[128], const u8 (&xorMask)[128]) override;
    void SetCursor(u32 cursor) override;
    void PushCursor(u32 cursor) override;
    void PopCursor() override;
    void SetActive(bool active) override;
    // The system's name of the key (buffers of 2048 characters or more are refused).
    bool GetKeyDisplayName(u32 key, char16_t* buffer, u32 length) override;
    bool GetComboDisplayName(const KeyCombo& combo, char16_t* buffer, u32 length) override;

    // The active capture mode, null without a capture.
    TextCaptureMode* GetActiveCapture() const { return m_active; }
    IMETextCaptureMode* GetImeCapture() const { return m_ime.get(); }
    bool IsCursorClippedToWindow() const { return m_clippedToWindow; }

private:
    void Post(u32 type, u32 device, u32 key, f32 dx = 0, f32 dy = 0);
    void MouseMoved(Win32::LPARAM lParam);
    void ButtonDown(u32 key, bool doubleClick);
    void ButtonUp(u32 key);
    void ShowTopCursor();
    // Client pixels to the normalised position; a one-pixel client does not divide by zero.
    void Normalise(s32 px, s32 py, f32& x, f32& y) const;

    bool m_exclusive = false;
    std::unique_ptr<LatinTextCaptureMode> m_latin;
    std::unique_ptr<IMETextCaptureMode> m_ime;
    TextCaptureMode* m_active = nullptr;
    std::vector<Win32::HCURSOR> m_cursors;
    std::vector<u32> m_currentCursor; // indices into m_cursors, top last
    bool m_clippedToWindow = false;
};
} // namespace Plat
