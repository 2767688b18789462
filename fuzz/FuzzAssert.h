#pragma once
// Shared by the fuzz targets: an assertion reached from input data ends the run, naming its place.
#include "core/Debug.h"

#include <cstdio>
#include <cstdlib>

namespace FuzzAssert
{
inline void AbortOnAssert(const char* file, u32 line, const char* expression)
{
    fprintf(stderr, "assertion reached from file data: %s:%u: %s\n", file, line, expression);
    abort();
}

// Installs the hook once per process.
inline void Install()
{
    static const bool s_hooked = (dbSetAssertHook(&AbortOnAssert), true);
    (void)s_hooked;
}
} // namespace FuzzAssert
