/* A hook library for the tests: reports every call to the test program. */
#include <fenv.h>
#include <stdbool.h>
#include <stddef.h>

extern void PlatHookTestRecord(const char* call, void* window, int disable) __attribute__((weak));

static int s_initializeCalls = 0;

static void Record(const char* call, void* window, int disable)
{
    if (PlatHookTestRecord)
        PlatHookTestRecord(call, window, disable);
}

/* Loading must not change the program's floating-point modes, whatever the library does. */
__attribute__((constructor)) static void Loaded(void) { fesetround(FE_UPWARD); }

bool HookInitialize(void)
{
    Record("HookInitialize", NULL, 0);
    ++s_initializeCalls;
#ifdef PLATHOOK_INITFAILS
    return s_initializeCalls > 1;
#else
    return true;
#endif
}

void HookDisableWinKey(void* window, bool disable) { Record("HookDisableWinKey", window, disable); }

#ifndef PLATHOOK_INCOMPLETE
void HookShutdown(void) { Record("HookShutdown", NULL, 0); }
#endif
