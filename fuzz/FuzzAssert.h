#pragma once
// Shared by the fuzz targets: an assertion or any other trap reached from input data ends the run,
// naming its place, so that the fuzzer keeps the input. Nothing is let through: a call of the
// harness's own that asserts is mended in the harness.
#include "core/Debug.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace FuzzAssert
{
inline void AbortOnAssert(const char* file, u32 line, const char* expression)
{
    fprintf(stderr, "assertion reached from input data: %s:%u: %s\n", file, line, expression);
    abort();
}

// A trap without an assertion (a fatal exit, a programming error that breaks alone) ends the run
// as an abort, which the fuzzer reports with the input; the trap signal alone it does not.
inline void AbortOnTrap(int)
{
    static const char text[] = "trap reached from input data\n";
    (void)!write(2, text, sizeof text - 1);
    abort();
}

// Installs the hooks once per process.
inline void Install()
{
    static const bool s_hooked = []
    {
        dbSetAssertHook(&AbortOnAssert);
        dbSetTrapCounting(false);
        std::signal(SIGTRAP, &AbortOnTrap);
        return true;
    }();
    (void)s_hooked;
}
} // namespace FuzzAssert
