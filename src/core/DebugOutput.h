#pragma once
// Raw text to the debugger output: the channel of the units that live beneath the assertion and
// channel machinery (the memory library). Writes the text as it is, without a prefix or a newline.
void dbOutputDebugString(const char* text);
