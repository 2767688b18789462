#pragma once
// What the fuzz targets that run Lua text share: an assertion reached from file data is a finding,
// and no single Lua allocation may exceed 16 MiB, so scripts that grow without end fail instead.
#include "core/Debug.h"
#include "luaconfig/LuaRuntime.h"

#include <cstdio>
#include <cstdlib>

namespace fuzzlua
{
inline void AbortOnAssert(const char* file, u32 line, const char* expression)
{
    fprintf(stderr, "assertion reached from file data: %s:%u: %s\n", file, line, expression);
    abort();
}

constexpr size_t kMaxBlock = 16u << 20;
inline void* CappedRealloc(void* p, size_t size)
{
    return size > kMaxBlock ? nullptr : realloc(p, size);
}
inline void CappedFree(void* p)
{
    free(p);
}

// Assertions abort, traps are counted, and Lua's allocations are capped (after the configuration
// layer installed its own hooks).
inline void Install()
{
    dbSetAssertHook(&AbortOnAssert);
    dbSetTrapCounting(true);
    SetLuaAllocHooks(CappedRealloc, CappedFree);
}
} // namespace fuzzlua
