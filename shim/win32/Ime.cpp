/*
 * Answers input method queries from two strings that setters fill in, with one fixed handle as the
 * context. This state has its own lock, and the window check runs before that lock is taken.
 * Switching the input method off only stops ImmGetContext from giving the handle; a caller that
 * already has it can go on reading.
 */
#include "win32/Ime.h"

#include "win32/System.h"
#include "win32/Window.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace Win32
{
namespace
{
struct ImeState
{
    std::mutex lock;
    bool available = true;
    std::u16string composition;
    std::u16string result;
};

ImeState& Ime()
{
    static ImeState* s_ime = new ImeState;
    return *s_ime;
}

// The one context's handle.
HIMC const kContext = reinterpret_cast<HIMC>(std::uintptr_t(0x30001));
} // namespace

HIMC ImmGetContext(HWND window)
{
    if (!IsWindow(window))
        return nullptr;
    ImeState& ime = Ime();
    std::lock_guard<std::mutex> lock(ime.lock);
    return ime.available ? kContext : nullptr;
}

bool ImmReleaseContext(HWND window, HIMC context)
{
    // No count of handed-out contexts is kept, so releasing changes nothing and can be repeated.
    return IsWindow(window) && context == kContext;
}

s32 ImmGetCompositionStringW(HIMC context, u32 index, void* buffer, u32 bytes)
{
    if (context != kContext || (index != GCS_COMPSTR && index != GCS_RESULTSTR))
        return IMM_ERROR_GENERAL;
    ImeState& ime = Ime();
    std::lock_guard<std::mutex> lock(ime.lock);
    const std::u16string& text = index == GCS_COMPSTR ? ime.composition : ime.result;
    u32 needed = u32(text.size() * sizeof(char16_t));
    if (!buffer || bytes == 0)
        return s32(needed);
    // Rounds the buffer down to whole 2-byte characters: three characters need 6 bytes, and a
    // 5-byte buffer takes 5 / 2 * 2 = 4. No terminator is copied or counted.
    u32 copied = std::min(needed, bytes / u32(sizeof(char16_t)) * u32(sizeof(char16_t)));
    memcpy(buffer, text.data(), copied);
    return s32(copied);
}

void SetImeAvailable(bool available)
{
    ImeState& ime = Ime();
    std::lock_guard<std::mutex> lock(ime.lock);
    ime.available = available;
}

void SetImeCompositionString(const char16_t* text)
{
    ImeState& ime = Ime();
    std::lock_guard<std::mutex> lock(ime.lock);
    ime.composition = text ? text : u"";
}

void SetImeResultString(const char16_t* text)
{
    ImeState& ime = Ime();
    std::lock_guard<std::mutex> lock(ime.lock);
    ime.result = text ? text : u"";
}
} // namespace Win32
