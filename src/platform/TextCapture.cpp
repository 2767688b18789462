/*
 * Edits one line of text in response to window messages and reports changes as text-device events.
 * The base mode works directly on the UTF-16 text and its cursor, and the Latin mode adds typed
 * characters and input-method results to it. The IME mode instead edits a null-terminated ANSI
 * copy and derives the wide text and cursor from it after each edit. Compositions and results read
 * from the input method go to the IME mode's listener rather than into its own text.
 */
#include "platform/TextCapture.h"

#include "core/Debug.h"
#include "platform/Input.h"
#include "platform/InputState.h"
#include "win32/Ime.h"
#include "win32/Text.h"

#include <algorithm>
#include <cstring>

namespace Plat
{
namespace
{
using namespace Win32;

// Counts UTF-16 units before the terminator, so a surrogate pair counts as two. The text must not
// be null.
u32 Length(const char16_t* text)
{
    u32 n = 0;
    while (text[n])
        ++n;
    return n;
}
} // namespace

TextCaptureMode::TextCaptureMode() : m_maxChars(MAXCHARS - 1), m_cursor(0)
{
    m_text.reserve(MAXCHARS);
}

// The event carries no text. A receiver has to read the current text and cursor from the mode
// itself.
void TextCaptureMode::Post(u32 type)
{
    InputEvent event;
    event.type = type;
    event.device = IED_Text;
    event.key = KEY_None;
    event.time = detail::NowSeconds();
    PostInputEvent(event);
}

// The editing calls are virtual, so a derived mode that overrides them gets these keys applied to
// its own storage. Tab, Enter and Escape leave the text as it is and only post their event.
LRESULT TextCaptureMode::HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM, bool&)
{
    if (message != WM_KEYDOWN)
        return 0;
    switch (wParam)
    {
    case VK_BACK:
        Delete(true);
        break;
    case VK_DELETE:
        Delete(false);
        break;
    case VK_LEFT:
        CursorLeft();
        break;
    case VK_RIGHT:
        CursorRight();
        break;
    case VK_HOME:
        CursorHome();
        break;
    case VK_END:
        CursorEnd();
        break;
    case VK_TAB:
        Post(IE_TextTab);
        break;
    case VK_RETURN:
        Post(IE_TextAccept);
        break;
    case VK_ESCAPE:
        Post(IE_TextCancel);
        break;
    default:
        break;
    }
    return 0;
}

// At the matching end of the text nothing is removed and no event is posted. With "abc" and the
// cursor at 2, backwards removes "b" and leaves the cursor at 1, while forwards removes "c" and
// leaves it at 2.
void TextCaptureMode::Delete(bool backwards)
{
    if (backwards)
    {
        if (m_cursor == 0)
            return;
        m_text.erase(--m_cursor, 1);
    }
    else
    {
        if (m_cursor >= m_text.size())
            return;
        m_text.erase(m_cursor, 1);
    }
    Post(IE_TextChanged);
}

// An index past the end is clamped to the end. A real move posts IE_TextChanged as well, so that
// event means that the text or only the cursor changed.
void TextCaptureMode::SetCursorPos(u32 index)
{
    index = std::min<u32>(index, u32(m_text.size()));
    if (index == m_cursor)
        return;
    m_cursor = index;
    Post(IE_TextChanged);
}

bool TextCaptureMode::CursorLeft()
{
    if (m_cursor == 0)
        return false;
    SetCursorPos(m_cursor - 1);
    return true;
}

bool TextCaptureMode::CursorRight()
{
    if (m_cursor >= m_text.size())
        return false;
    SetCursorPos(m_cursor + 1);
    return true;
}

void TextCaptureMode::CursorHome()
{
    SetCursorPos(0);
}

void TextCaptureMode::CursorEnd()
{
    SetCursorPos(u32(m_text.size()));
}

// The length is capped at m_maxChars whatever the assertion does. A cursor at 5 in "abcdef"
// becomes 2 when the text is replaced by "xy".
void TextCaptureMode::SetText(const char16_t* text)
{
    dbAssert(text);
    if (!text || m_text == text)
        return;
    u32 len = Length(text);
    dbAssert(len < MAXCHARS);
    m_text.assign(text, std::min(len, m_maxChars));
    m_cursor = std::min<u32>(m_cursor, u32(m_text.size()));
    Post(IE_TextChanged);
}

void TextCaptureMode::SetMaxChars(u32 maxChars)
{
    // clang-format off
    dbAssert(maxChars<MAXCHARS);
    // clang-format on
    m_maxChars = std::min(maxChars, MAXCHARS - 1);
    if (m_text.size() > m_maxChars)
    {
        m_text.resize(m_maxChars);
        // InsertChar uses the cursor as an offset into the string, so it must never exceed the
        // text's length.
        m_cursor = std::min<u32>(m_cursor, m_maxChars);
    }
}

// The limit counts UTF-16 units. The new character goes in before the one at the cursor, and the
// cursor ends up behind it.
bool TextCaptureMode::InsertChar(char16_t character)
{
    if (m_text.size() >= m_maxChars)
        return false;
    m_text.insert(m_text.begin() + m_cursor, character);
    ++m_cursor;
    Post(IE_TextChanged);
    return true;
}

// The composition is kept apart from the edited text and does not count towards its limit. Null
// clears it.
void TextCaptureMode::SetCompositionText(const char16_t* text)
{
    m_composition = text ? text : u"";
    Post(IE_TextChanged);
}

// --- Latin ---------------------------------------------------------------------------------------

LRESULT LatinTextCaptureMode::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                            bool& handled)
{
    // Editing keys come as WM_KEYDOWN and are dealt with by the base; only WM_CHAR continues
    // below.
    LRESULT result = TextCaptureMode::HandleMessage(window, message, wParam, lParam, handled);
    // Characters of an ANSI window are single bytes of the ANSI code page.
    if (message != WM_CHAR || wParam > 0xFF)
        return result;
    char character = char(u8(wParam));
    dbAssert(IsDBCSLeadByte(u8(character)) == 0);
    u16 type = 0;
    // WM_CHAR also delivers Backspace, Tab, Enter and Escape as control characters. The base
    // already acts on their key-down messages, so without this filter they would also be inserted
    // as text. A lone lead byte is only half a character and is dropped too.
    if (IsDBCSLeadByte(u8(character)) || !GetStringTypeA(CT_CTYPE1, &character, 1, &type) ||
        (type & C1_CNTRL))
        return result;
    char16_t wide = 0;
    if (MultiByteToWideChar(CP_ACP, &character, 1, &wide, 1) == 1)
        InsertChar(wide);
    return result;
}

void LatinTextCaptureMode::OnComposition(const char16_t* text)
{
    SetCompositionText(text);
}

// Inserts the result one unit at a time, with one change event for each unit accepted. Once the
// text is full, the remaining units are dropped. Null inserts nothing.
void LatinTextCaptureMode::OnResult(const char16_t* text)
{
    for (const char16_t* c = text; c && *c; ++c)
        InsertChar(*c);
}

// --- IME -----------------------------------------------------------------------------------------

struct IMETextCaptureMode::State
{
    f32 rect[4] = {0, 0, 0, 0};
    // True from a WM_INPUTLANGCHANGEREQUEST until the WM_INPUTLANGCHANGE that follows it.
    bool languageChangePending = false;
    const char* marker = nullptr; // where the input method last placed its text
    // InputByte has stored the first half of a double-byte character in leadByte and takes the
    // next byte as its second half.
    bool leadBytePending = false;
    u8 leadByte = 0;
    // The copy that edits are made on, always null-terminated. Change it only together with
    // multibyteCursor, then call Rebuild.
    char multibyte[MultibyteBytes] = {};
    // A byte offset that has to lie on a character boundary, since Rebuild converts the bytes
    // before it on their own.
    u32 multibyteCursor = 0;
    // The extra element holds the terminator when the composition fills the buffer.
    char16_t composition[CompositionChars + 1] = {};
    u32 compositionBytes = 0;
    // Not owned and may be null; it has to outlive this mode.
    ImeListener* listener = nullptr;
};

IMETextCaptureMode::IMETextCaptureMode(ImeListener* listener) : m_state(std::make_unique<State>())
{
    m_state->listener = listener;
}

// Defined here because unique_ptr needs the complete State type to delete it.
IMETextCaptureMode::~IMETextCaptureMode() = default;

LRESULT IMETextCaptureMode::HandleMessage(HWND window, UINT message, WPARAM, LPARAM lParam, bool& handled)
{
    State& s = *m_state;
    // While the input method is switched off its messages take their default course.
    if (IsImeDisabled())
        return 0;
    switch (message)
    {
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
        // Start and end both empty the composition, so the listener drops what it was showing.
        s.compositionBytes = 0;
        s.composition[0] = 0;
        if (s.listener)
            s.listener->OnComposition(s.composition);
        handled = true;
        return 0;
    case WM_IME_COMPOSITION:
    {
        handled = true;
        // When a message announces both a result and a composition, the result is the one read.
        u32 kind = (lParam & GCS_RESULTSTR) ? GCS_RESULTSTR : (lParam & GCS_COMPSTR) ? GCS_COMPSTR : 0;
        if (!kind)
        {
            s.compositionBytes = 0;
            s.composition[0] = 0;
            return 0;
        }
        HIMC context = ImmGetContext(window);
        if (!context)
            return 0;
        // The call returns a byte count, or a negative value on error, and writes no terminator.
        // Three characters give 6 bytes, so the terminator goes to index 3; a full 2048 bytes put
        // it at index 1024, the last element.
        s32 bytes =
            ImmGetCompositionStringW(context, kind, s.composition, CompositionChars * sizeof(char16_t));
        ImmReleaseContext(window, context);
        s.compositionBytes = bytes > 0 ? u32(bytes) : 0;
        s.composition[s.compositionBytes / sizeof(char16_t)] = 0;
        if (!s.listener)
            return 0;
        if (kind == GCS_RESULTSTR)
            s.listener->OnResult(s.composition);
        else
            s.listener->OnComposition(s.composition);
        return 0;
    }
    case WM_INPUTLANGCHANGEREQUEST:
        s.languageChangePending = true;
        return 0;
    case WM_INPUTLANGCHANGE:
        s.languageChangePending = false;
        s.marker = nullptr;
        return 0;
    case WM_IME_SETCONTEXT:
        // The system's own composition window stays hidden: the game draws the composition.
        handled = true;
        return 0;
    default:
        return 0;
    }
}

// The wide cursor is the number of units that the bytes before the byte cursor convert to. For a
// double-byte character followed by "a", byte cursor 2 normally becomes wide cursor 1. An event is
// posted only if the text or cursor differs from before.
void IMETextCaptureMode::Rebuild()
{
    State& s = *m_state;
    u32 length = u32(strlen(s.multibyte));
    char16_t wide[MultibyteBytes + 1];
    // A zero length is an error for MultiByteToWideChar, so empty text skips the call. A failed
    // conversion also yields empty text.
    s32 n = length ? MultiByteToWideChar(CP_ACP, s.multibyte, s32(length), wide, MultibyteBytes) : 0;
    s32 before =
        s.multibyteCursor ? MultiByteToWideChar(CP_ACP, s.multibyte, s32(s.multibyteCursor), nullptr, 0) : 0;
    std::u16string text(wide, size_t(std::max(n, 0)));
    bool changed = text != m_text || u32(before) != m_cursor;
    m_text = text;
    m_cursor = u32(std::max(before, 0));
    if (changed)
        Post(IE_TextChanged);
}

namespace
{
// The byte offset of the character before `cursor`: scanned from the start, since a trail byte
// can look like a lead byte.
u32 PreviousCharacter(const char* text, u32 cursor)
{
    u32 at = 0, previous = 0;
    while (at < cursor)
    {
        previous = at;
        // The check of the second byte keeps a lead byte directly before the terminator from
        // stepping past the end.
        at += (IsDBCSLeadByte(u8(text[at])) && text[at + 1]) ? 2 : 1;
    }
    return previous;
}

// Returns the cursor unchanged at the end of the text, which callers take as the sign that there
// is nothing further.
u32 NextCharacter(const char* text, u32 cursor)
{
    if (!text[cursor])
        return cursor;
    return cursor + ((IsDBCSLeadByte(u8(text[cursor])) && text[cursor + 1]) ? 2 : 1);
}
} // namespace

void IMETextCaptureMode::Delete(bool backwards)
{
    State& s = *m_state;
    u32 from = 0, to = 0;
    if (backwards)
    {
        if (s.multibyteCursor == 0)
            return;
        from = PreviousCharacter(s.multibyte, s.multibyteCursor);
        to = s.multibyteCursor;
    }
    else
    {
        from = s.multibyteCursor;
        to = NextCharacter(s.multibyte, from);
        if (to == from)
            return;
    }
    // Closes the gap over the removed bytes; the extra byte moves the terminator along.
    memmove(s.multibyte + from, s.multibyte + to, strlen(s.multibyte + to) + 1);
    s.multibyteCursor = from;
    Rebuild();
}

// The index counts characters, not bytes, so the offset is found by walking from the start. The
// walk stops at the end of the text.
void IMETextCaptureMode::SetCursorPos(u32 index)
{
    State& s = *m_state;
    u32 at = 0;
    for (u32 i = 0; i < index && s.multibyte[at]; ++i)
        at = NextCharacter(s.multibyte, at);
    s.multibyteCursor = at;
    Rebuild();
}

bool IMETextCaptureMode::CursorLeft()
{
    State& s = *m_state;
    if (s.multibyteCursor == 0)
        return false;
    s.multibyteCursor = PreviousCharacter(s.multibyte, s.multibyteCursor);
    Rebuild();
    return true;
}

bool IMETextCaptureMode::CursorRight()
{
    State& s = *m_state;
    u32 next = NextCharacter(s.multibyte, s.multibyteCursor);
    if (next == s.multibyteCursor)
        return false;
    s.multibyteCursor = next;
    Rebuild();
    return true;
}

void IMETextCaptureMode::CursorHome()
{
    m_state->multibyteCursor = 0;
    Rebuild();
}

void IMETextCaptureMode::CursorEnd()
{
    m_state->multibyteCursor = u32(strlen(m_state->multibyte));
    Rebuild();
}

void IMETextCaptureMode::SetText(const char16_t* text)
{
    dbAssert(text);
    if (!text)
        return;
    State& s = *m_state;
    u32 len = Length(text);
    dbAssert(len < MAXCHARS);
    len = std::min(len, m_maxChars);
    // One byte is kept back for the terminator. At two bytes each, the longest text of 2047
    // characters needs 4094 of the 4095 available.
    s32 bytes = len ? WideCharToMultiByte(CP_ACP, text, s32(len), s.multibyte, MultibyteBytes - 1) : 0;
    s.multibyte[std::max(bytes, 0)] = 0;
    // The old offset may now fall inside a character. Offset 1 in a double-byte character has its
    // previous start at 0 and the next boundary at 2, not 1, so the cursor drops back to 0.
    s.multibyteCursor = std::min<u32>(s.multibyteCursor, u32(std::max(bytes, 0)));
    // Never inside a double-byte character.
    s.multibyteCursor =
        NextCharacter(s.multibyte, PreviousCharacter(s.multibyte, s.multibyteCursor)) == s.multibyteCursor
            ? s.multibyteCursor
            : PreviousCharacter(s.multibyte, s.multibyteCursor);
    Rebuild();
}

void IMETextCaptureMode::InputByte(u8 byte)
{
    State& s = *m_state;
    char character[2];
    u32 count = 0;
    if (s.leadBytePending)
    {
        // The second byte is accepted whatever its value, since a trail byte can look like an
        // ordinary character.
        s.leadBytePending = false;
        character[0] = char(s.leadByte);
        character[1] = char(byte);
        count = 2;
    }
    else if (IsDBCSLeadByte(byte))
    {
        s.leadBytePending = true;
        s.leadByte = byte;
        return;
    }
    else
    {
        character[0] = char(byte);
        count = 1;
        u16 type = 0;
        if (!GetStringTypeA(CT_CTYPE1, character, 1, &type) || (type & C1_CNTRL))
            return;
    }
    u32 length = u32(strlen(s.multibyte));
    // Both limits apply: characters in the wide text, and bytes including the terminator. A
    // character that does not fit is dropped whole.
    if (m_text.size() >= m_maxChars || length + count >= MultibyteBytes)
        return;
    // Opens a gap at the cursor, moving the rest of the text and its terminator.
    memmove(s.multibyte + s.multibyteCursor + count, s.multibyte + s.multibyteCursor,
            length - s.multibyteCursor + 1);
    memcpy(s.multibyte + s.multibyteCursor, character, count);
    s.multibyteCursor += count;
    Rebuild();
}

bool IMETextCaptureMode::IsLanguageChangePending() const
{
    return m_state->languageChangePending;
}

// Points into the mode's own buffer, so later edits change what it shows and it ends with the
// mode.
const char* IMETextCaptureMode::GetMultibyteText() const
{
    return m_state->multibyte;
}

u32 IMETextCaptureMode::GetMultibyteCursor() const
{
    return m_state->multibyteCursor;
}
} // namespace Plat
