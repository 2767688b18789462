#pragma once
// Conversion between UTF-8 and the system's wide text, UTF-16 in char16_t.
//
// Both write an empty string first and succeed only when the whole text and its terminator fit in
// `maxn` units; on failure the output is left empty. A null source converts to the empty text.
// Ill-formed input is not an error: each maximal ill-formed subsequence of UTF-8, and each unpaired
// surrogate of UTF-16, becomes U+FFFD.
#include "core/Types.h"

bool UTF8ToWide(const char* ansi, char16_t* wide, int maxn);
bool WideToUTF8(const char16_t* wide, char* ansi, int maxn);
