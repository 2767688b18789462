#pragma once
// The runtime of the configuration language, changed through its API: allocation through
// replaceable hooks, unprotected errors reported to a fatal hook, the program's own number reader,
// tonumber knowing bases 10 and 16 only, and print sent to the script function "_PRINT".
#include "core/Types.h"

#include <cstddef>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

using LuaReallocHook = void* (*)(void* p, size_t size);
using LuaFreeHook = void (*)(void* p);
using LuaFatalHook = void (*)(int code);

// Replaces both allocation hooks for states opened from now on; ignored unless both are set. A
// state keeps the hooks it was opened with, so its blocks always return where they came from.
void SetLuaAllocHooks(LuaReallocHook reallocate, LuaFreeHook release);
// Replaces the hook that an unprotected error ends in (code 1); null is ignored.
void SetLuaFatalHook(LuaFatalHook hook);

// Optional decimal digits, then an optional '.' and optional digits; no sign, exponent, leading
// blank or locale. True when at least one character was taken and only white space follows.
bool LuaStrToNumber(const char* text, double* out);
// Base 10 reads decimal digits, base 16 hexadecimal digits of either case; any other base reads
// nothing. The value wraps modulo 2^32; *end (when given) is the first character not used.
u32 LuaStrToULong(const char* text, char** end, int base);

// What one state may hold unless the run option "luamemory <megabytes>" says otherwise.
constexpr size_t LuaDefaultMemoryLimit = size_t(64) << 20;
// A new state over the current hooks with the fatal hook as its panic, or null when out of memory.
// The state holds at most the memory limit; growing past it is Lua's memory error.
lua_State* LuaNewState();
// The limit of new states: LuaDefaultMemoryLimit, or the run option's.
size_t LuaMemoryLimit();
// Opens the base library with the changed print and tonumber, loaders that refuse precompiled
// chunks, and no newproxy; leaves the stack as it was.
void LuaOpenBase(lua_State* L);
// True when the text starts like a precompiled chunk, which no loader of the program accepts.
bool LuaIsPrecompiled(const char* text, size_t size);
// lua_load for text only: a precompiled chunk fails with LUA_ERRSYNTAX and a message.
int LuaLoadText(lua_State* L, lua_Reader reader, void* data, const char* chunkName);
int LuaLoadText(lua_State* L, const char* text, size_t size, const char* chunkName);
// The name of a status code of a protected call or load: "LUA_ERRRUN", "LUA_ERRFILE",
// "LUA_ERRSYNTAX", "LUA_ERRMEM", "LUA_ERRERR", or "Unknown error".
const char* LuaStatusName(int status);
