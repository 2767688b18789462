#pragma once
// Single-line text entry inside the input layer: while a capture is active, keyboard messages
// edit a wide text with a cursor, and changes, Enter, Escape and Tab become events of the text
// device (IED_Text, key KEY_None, position 0). Typed characters arrive through the Latin mode;
// text composed with an input method arrives through the IME mode, which hands compositions and
// results to a listener (the Latin mode).
#include "win32/Types.h"

#include <memory>
#include <string>

namespace Plat
{
// Texts hold fewer characters than this.
constexpr u32 MAXCHARS = 2048;

class TextCaptureMode
{
public:
    TextCaptureMode();
    virtual ~TextCaptureMode() = default;
    TextCaptureMode(const TextCaptureMode&) = delete;
    TextCaptureMode& operator=(const TextCaptureMode&) = delete;

    // Editing keys of key-down messages; never marks a message handled.
    virtual Win32::LRESULT HandleMessage(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                                         Win32::LPARAM lParam, bool& handled);
    virtual bool Begin() { return true; }
    virtual bool End() { return true; }
    // Backwards: the character before the cursor, which moves back; else the one at the cursor.
    virtual void Delete(bool backwards);
    virtual void SetCursorPos(u32 index);
    virtual bool CursorLeft();
    virtual bool CursorRight();
    virtual void CursorHome();
    virtual void CursorEnd();
    // Unchanged text does nothing; otherwise the text, cut to the maximum, with the cursor kept
    // inside it.
    virtual void SetText(const char16_t* text);

    // Below MAXCHARS; a longer current text is cut.
    void SetMaxChars(u32 maxChars);
    // False when the text is full.
    bool InsertChar(char16_t character);
    void SetCompositionText(const char16_t* text);

    const std::u16string& GetText() const { return m_text; }
    u32 GetCursorPos() const { return m_cursor; }
    u32 GetMaxChars() const { return m_maxChars; }
    const std::u16string& GetCompositionText() const { return m_composition; }

protected:
    // Posts a text-device event: IE_TextChanged, IE_TextAccept, IE_TextCancel or IE_TextTab.
    static void Post(u32 type);

    std::u16string m_text;
    u32 m_maxChars;
    u32 m_cursor;
    std::u16string m_composition;
};

class ImeListener
{
public:
    virtual ~ImeListener() = default;
    virtual void OnComposition(const char16_t* text) = 0;
    virtual void OnResult(const char16_t* text) = 0;
};

// Characters typed directly; compositions of the input method shown, its results inserted.
class LatinTextCaptureMode : public TextCaptureMode, public ImeListener
{
public:
    Win32::LRESULT HandleMessage(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                                 Win32::LPARAM lParam, bool& handled) override;
    void OnComposition(const char16_t* text) override;
    void OnResult(const char16_t* text) override;
};

// The input method's messages, offered before the active mode. When it edits itself it keeps a
// copy of the text in the ANSI code page and moves by whole multibyte characters.
class IMETextCaptureMode : public TextCaptureMode
{
public:
    // Composition buffer, in wide characters.
    static constexpr u32 CompositionChars = 1024;
    static constexpr u32 MultibyteBytes = 4096;

    explicit IMETextCaptureMode(ImeListener* listener);
    ~IMETextCaptureMode() override;

    Win32::LRESULT HandleMessage(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                                 Win32::LPARAM lParam, bool& handled) override;
    void Delete(bool backwards) override;
    void SetCursorPos(u32 index) override;
    bool CursorLeft() override;
    bool CursorRight() override;
    void CursorHome() override;
    void CursorEnd() override;
    void SetText(const char16_t* text) override;
    // Character input of one byte in the ANSI code page: a lead byte waits for its trail byte;
    // printable characters are inserted at the cursor.
    void InputByte(u8 byte);

    bool IsLanguageChangePending() const;
    // The multibyte copy and its cursor (in bytes).
    const char* GetMultibyteText() const;
    u32 GetMultibyteCursor() const;

private:
    struct State;
    // Rebuilds the wide text and cursor from the multibyte copy.
    void Rebuild();

    std::unique_ptr<State> m_state;
};
} // namespace Plat
