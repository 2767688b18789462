#pragma once
// Raw text to the debugger output: the channel of the units that live beneath the assertion and
// channel machinery (the memory library). Writes the text as it is, without a prefix or a newline.
void dbOutputDebugString(const char* text);

// Whether the debugger's output (dbOutputDebugString, dbOutputDebugLine, traces) reaches stderr: it
// does until a program says otherwise; a program that reads its run options shows it only when they
// ask for it. Warnings, fatal exits and failed assertions reach stderr either way: they are meant
// for the user.
void dbShowDebugOutput(bool show);
