#pragma once
// What the fuzz targets that run Lua text share: an assertion reached from file data is a finding,
// and no single Lua allocation may exceed 16 MiB, so scripts that grow without end fail instead.
#include "FuzzAssert.h"
#include "luaconfig/LuaRuntime.h"

#include <cstdlib>

namespace fuzzlua
{

constexpr size_t kMaxBlock = 16u << 20;
inline void* CappedRealloc(void* p, size_t size)
{
    return size > kMaxBlock ? nullptr : realloc(p, size);
}
inline void CappedFree(void* p)
{
    free(p);
}

// Assertions and traps end the run, and Lua's allocations are capped (after the configuration
// layer installed its own hooks).
inline void Install()
{
    FuzzAssert::Install();
    SetLuaAllocHooks(CappedRealloc, CappedFree);
}
} // namespace fuzzlua
