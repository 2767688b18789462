#include "luaconfig/LuaRuntime.h"

#include "core/Debug.h"

#include <cstdlib>

extern "C"
{
#include <lualib.h>
}

namespace
{
void* DefaultRealloc(void* p, size_t size)
{
    return realloc(p, size);
}

void DefaultFree(void* p)
{
    free(p);
}

void DefaultFatal(int code)
{
    exit(code);
}

struct AllocHooks
{
    LuaReallocHook reallocate;
    LuaFreeHook release;
};

// Every pair ever installed stays here, so that a state's allocator data outlives any change of
// hooks; installing a known pair again reuses its slot.
constexpr u32 kMaxHookPairs = 16;
AllocHooks s_hookPairs[kMaxHookPairs] = {{DefaultRealloc, DefaultFree}};
u32 s_hookPairCount = 1;
u32 s_currentHooks = 0;
LuaFatalHook s_fatalHook = DefaultFatal;

void* Allocate(void* ud, void* p, size_t, size_t size)
{
    const AllocHooks* hooks = static_cast<const AllocHooks*>(ud);
    if (size == 0)
    {
        if (p)
            hooks->release(p);
        return nullptr;
    }
    return hooks->reallocate(p, size);
}

int Panic(lua_State* L)
{
    const char* message = lua_tostring(L, -1);
    dbTracef("LUA -- unprotected error: %s", message ? message : "(no message)");
    s_fatalHook(1);
    return 0;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int Print(lua_State* L)
{
    int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= n; ++i)
    {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (lua_type(L, -1) != LUA_TSTRING && lua_type(L, -1) != LUA_TNUMBER)
            return luaL_error(L, "`tostring' must return a string to `print'");
        for (int piece = (i > 1 ? 0 : 1); piece < 2; ++piece)
        {
            lua_getglobal(L, "_PRINT");
            if (lua_type(L, -1) != LUA_TFUNCTION)
            {
                lua_pop(L, 1);
                continue;
            }
            if (piece == 0)
                lua_pushliteral(L, "\t");
            else
                lua_pushvalue(L, -2);
            lua_call(L, 1, 0);
        }
        lua_pop(L, 1);
    }
    lua_getglobal(L, "_PRINT");
    if (lua_type(L, -1) == LUA_TFUNCTION)
    {
        lua_pushliteral(L, "\n");
        lua_call(L, 1, 0);
    }
    return 0;
}

int ToNumber(lua_State* L)
{
    int base = int(luaL_optinteger(L, 2, 10));
    if (base == 10)
    {
        luaL_checkany(L, 1);
        double value = 0;
        if (lua_type(L, 1) == LUA_TNUMBER)
        {
            lua_pushvalue(L, 1);
            return 1;
        }
        if (lua_type(L, 1) == LUA_TSTRING && LuaStrToNumber(lua_tostring(L, 1), &value))
        {
            lua_pushnumber(L, value);
            return 1;
        }
    }
    else
    {
        const char* text = luaL_checkstring(L, 1);
        luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
        char* end = nullptr;
        u32 value = LuaStrToULong(text, &end, base);
        if (end != text)
        {
            while (IsSpace(*end))
                ++end;
            if (*end == '\0')
            {
                lua_pushnumber(L, double(value));
                return 1;
            }
        }
    }
    lua_pushnil(L);
    return 1;
}
} // namespace

void SetLuaAllocHooks(LuaReallocHook reallocate, LuaFreeHook release)
{
    if (!reallocate || !release)
        return;
    for (u32 i = 0; i < s_hookPairCount; ++i)
    {
        if (s_hookPairs[i].reallocate == reallocate && s_hookPairs[i].release == release)
        {
            s_currentHooks = i;
            return;
        }
    }
    if (s_hookPairCount == kMaxHookPairs)
    {
        dbBreak();
        return;
    }
    s_hookPairs[s_hookPairCount] = {reallocate, release};
    s_currentHooks = s_hookPairCount++;
}

void SetLuaFatalHook(LuaFatalHook hook)
{
    if (hook)
        s_fatalHook = hook;
}

bool LuaStrToNumber(const char* text, double* out)
{
    const char* p = text;
    double value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10.0 + double(*p++ - '0');
    if (*p == '.')
    {
        const char* first = ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        double fraction = 0;
        for (const char* digit = p; digit != first;)
        {
            --digit;
            fraction = double(*digit - '0') / 10.0 + fraction * 0.1;
        }
        value += fraction;
    }
    if (p == text)
        return false;
    while (IsSpace(*p))
        ++p;
    if (*p != '\0')
        return false;
    *out = value;
    return true;
}

u32 LuaStrToULong(const char* text, char** end, int base)
{
    const char* p = text;
    u32 value = 0;
    if (base == 10)
    {
        while (*p >= '0' && *p <= '9')
            value = value * 10u + u32(*p++ - '0');
    }
    else if (base == 16)
    {
        for (;; ++p)
        {
            u32 digit;
            if (*p >= '0' && *p <= '9')
                digit = u32(*p - '0');
            else if (*p >= 'a' && *p <= 'f')
                digit = u32(*p - 'a' + 10);
            else if (*p >= 'A' && *p <= 'F')
                digit = u32(*p - 'A' + 10);
            else
                break;
            value = value * 16u + digit;
        }
    }
    if (end)
        *end = const_cast<char*>(p);
    return value;
}

lua_State* LuaNewState()
{
    lua_State* L = lua_newstate(Allocate, &s_hookPairs[s_currentHooks]);
    if (L)
        lua_atpanic(L, Panic);
    return L;
}

void LuaOpenBase(lua_State* L)
{
    int top = lua_gettop(L);
    lua_pushcfunction(L, luaopen_base);
    lua_pushliteral(L, "");
    lua_call(L, 1, 0);
    lua_pushcfunction(L, Print);
    lua_setglobal(L, "print");
    lua_pushcfunction(L, ToNumber);
    lua_setglobal(L, "tonumber");
    lua_settop(L, top);
}

const char* LuaStatusName(int status)
{
    switch (status)
    {
    case LUA_ERRRUN:
        return "LUA_ERRRUN";
    case LUA_ERRFILE:
        return "LUA_ERRFILE";
    case LUA_ERRSYNTAX:
        return "LUA_ERRSYNTAX";
    case LUA_ERRMEM:
        return "LUA_ERRMEM";
    case LUA_ERRERR:
        return "LUA_ERRERR";
    default:
        return "Unknown error";
    }
}
