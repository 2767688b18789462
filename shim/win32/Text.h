#pragma once
// Text services of the headless window system: the ANSI code page (Windows-1252, a single-byte
// code page, so no byte leads a double-byte character) and its conversions to and from wide text
// (UTF-16), and the character types of ANSI characters.
#include "win32/Types.h"

namespace Win32
{
inline constexpr u32 CP_ACP = 0;
inline constexpr u32 CP_1252 = 1252;

// The ANSI code page.
u32 GetACP();
bool IsDBCSLeadByte(u8 byte);

// Converts `length` bytes (-1: up to and with the terminator) into at most `outSize` wide
// characters; with outSize 0 only counts. Gives the characters written (or needed), 0 on failure
// (unknown code page, or an output too small: then nothing is counted as written).
s32 MultiByteToWideChar(u32 codePage, const char* text, s32 length, char16_t* out, s32 outSize);
// The reverse; characters the code page lacks become '?'.
s32 WideCharToMultiByte(u32 codePage, const char16_t* text, s32 length, char* out, s32 outSize);

// GetStringTypeA with CT_CTYPE1: one set of C1_ flags per ANSI character.
inline constexpr u32 CT_CTYPE1 = 1;
inline constexpr u16 C1_UPPER = 0x0001;
inline constexpr u16 C1_LOWER = 0x0002;
inline constexpr u16 C1_DIGIT = 0x0004;
inline constexpr u16 C1_SPACE = 0x0008;
inline constexpr u16 C1_PUNCT = 0x0010;
inline constexpr u16 C1_CNTRL = 0x0020;
inline constexpr u16 C1_BLANK = 0x0040;
inline constexpr u16 C1_ALPHA = 0x0100;
bool GetStringTypeA(u32 infoType, const char* text, s32 count, u16* types);
} // namespace Win32
