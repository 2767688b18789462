#pragma once
// The input method of the headless window system: one input context that every window shares,
// holding the string being composed and the last result. Tests fill the strings and then send the
// composition messages (WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION with GCS_COMPSTR or
// GCS_RESULTSTR in lParam, WM_IME_ENDCOMPOSITION) the real input method would send.
#include "win32/Types.h"

namespace Win32
{
// Null for a non-window, or while the input method is switched off.
HIMC ImmGetContext(HWND window);
bool ImmReleaseContext(HWND window, HIMC context);
// GCS_COMPSTR or GCS_RESULTSTR, in bytes: with a null buffer or 0 bytes the size the string needs,
// otherwise the bytes copied (at most `bytes`, whole characters). IMM_ERROR_GENERAL for a bad
// context or index.
inline constexpr s32 IMM_ERROR_GENERAL = -2;
s32 ImmGetCompositionStringW(HIMC context, u32 index, void* buffer, u32 bytes);

// Stand-in control.
void SetImeAvailable(bool available);
void SetImeCompositionString(const char16_t* text);
void SetImeResultString(const char16_t* text);
} // namespace Win32
