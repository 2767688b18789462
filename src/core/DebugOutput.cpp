#include "core/DebugOutput.h"

#include <cstdio>

// There is no debugger output stream here; stderr is unbuffered and never allocates.
void dbOutputDebugString(const char* text)
{
    if (text)
        fputs(text, stderr);
}
