/*
 * These helpers work on a Lua state: they run functions and report failures, raise errors, keep
 * values under numbers, copy tables and import scripts. References and import progress live in two
 * registry tables, so each state has its own and the C++ side stores neither. Import asks the
 * global loader for a function, runs it, and turns a failure in either step into a script error
 * through Error.
 */
#include "luaconfig/LuaExtension.h"

#include "core/Debug.h"
#include "core/StlExString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// Progress of one script in the import table. A name with no entry was never imported or has
// failed, so it can be loaded again.
constexpr int kImportLoading = 101;
constexpr int kImportLoaded = 303;
const char* const kRefTable = "_RefTable";
const char* const kImportTable = "_ImportTable";

// The locale scope closes on return. Error depends on this: lua_error can leave by a long jump,
// which would skip the destructor of a scope still open there.
int FormatV(char* buffer, size_t size, const char* format, va_list args)
{
    ScopedCLocale c;
    return vsnprintf(buffer, size, format, args);
}

// The call stack line of one level; false when the language has no such level.
bool CallStackLine(lua_State* L, int level, char* line, size_t size)
{
    lua_Debug ar;
    if (!lua_getstack(L, level, &ar))
        return false;
    // None of these options pushes a value. Error relies on the unchanged stack, because its
    // luaL_Buffer may keep pieces there between additions.
    lua_getinfo(L, "nSl", &ar);
    snprintf(line, size, "  %-15s %-30s Ln %4i (%s)\n", ar.what ? ar.what : "", ar.short_src, ar.currentline,
             ar.name ? ar.name : "");
    return true;
}

// The three indices must be absolute, as the stack grows during the walk. The seen table maps a
// source table to its copy. Keys are carried over as they are, even table keys, and metatables are
// not copied.
void CopyInto(lua_State* L, int source, int target, int seen)
{
    lua_pushnil(L);
    while (lua_next(L, source))
    {
        if (lua_type(L, -1) == LUA_TTABLE)
        {
            int value = lua_gettop(L);
            lua_pushvalue(L, value);
            lua_rawget(L, seen);
            if (lua_isnil(L, -1))
            {
                lua_pop(L, 1);
                lua_newtable(L);
                // The copy is entered before it is filled. With t.self = t the recursion then
                // finds it in the seen table; entered afterwards, the recursion would not end.
                lua_pushvalue(L, value);
                lua_pushvalue(L, -2);
                lua_rawset(L, seen);
                CopyInto(L, value, lua_gettop(L), seen);
            }
            lua_replace(L, value);
        }
        // lua_settable pops a key and a value, so the key is duplicated beneath the value and the
        // original stays for lua_next.
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_settable(L, target);
    }
}
} // namespace

namespace LuaExtension
{
bool PCall(lua_State* L, int nargs, int nresults)
{
    int status;
    {
        LuaScriptScope scope;
        status = lua_pcall(L, nargs, nresults, 0);
    }
    if (status == 0)
        return true;
    lua_getglobal(L, "_ALERT");
    if (lua_type(L, -1) == LUA_TFUNCTION)
    {
        // Turns message, _ALERT into _ALERT, message, the order lua_pcall expects. After a failure
        // neither remains, and no results are pushed whatever nresults says.
        lua_insert(L, -2);
        if (lua_pcall(L, 1, 0, 0) != 0)
            lua_pop(L, 1);
    }
    else
        lua_pop(L, 2);
    return false;
}

int Error(lua_State* L, bool withStack, const char* format, ...)
{
    char message[2048];
    va_list args;
    va_start(args, format);
    FormatV(message, sizeof message, format, args);
    va_end(args);
    if (!withStack)
    {
        lua_pushstring(L, message);
        return lua_error(L);
    }
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    luaL_addstring(&b, message);
    luaL_addchar(&b, '\n');
    char line[512];
    // Level 0 is the function now running, so the listing starts with its caller.
    for (int level = 1; CallStackLine(L, level, line, sizeof line); ++level)
        luaL_addstring(&b, line);
    luaL_addchar(&b, '\n');
    luaL_pushresult(&b);
    return lua_error(L);
}

void AppendCallStack(lua_State* L, std::string& text)
{
    char line[512];
    for (int level = 1; CallStackLine(L, level, line, sizeof line); ++level)
        text += line;
    text += "\n";
}

void Printf(lua_State* L, const char* format, ...)
{
    static std::string s_buffer;
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up its argument list, so the writing pass needs a copy taken
    // beforehand.
    va_copy(again, args);
    int n = FormatV(nullptr, 0, format, args);
    va_end(args);
    if (n < 0)
    {
        va_end(again);
        return;
    }
    if (s_buffer.size() < size_t(n) + 1)
        s_buffer.resize(size_t(n) + 1);
    int ch = FormatV(s_buffer.data(), s_buffer.size(), format, again);
    va_end(again);
    dbAssert(ch == n);
    lua_getglobal(L, "print");
    if (lua_type(L, -1) != LUA_TFUNCTION)
    {
        lua_pop(L, 1);
        return;
    }
    // Lua copies the text here, so a "print" that leads back into Printf may overwrite the shared
    // buffer.
    lua_pushlstring(L, s_buffer.data(), size_t(n));
    if (lua_pcall(L, 1, 0, 0) != 0)
        lua_pop(L, 1);
}

bool IsIndexName(const char* name, double* index)
{
    if (!name || !*name)
        return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    // Nine digits or fewer read exactly as the 32-bit reader does; longer ones keep their value
    // instead of wrapping into another key.
    if (strlen(name) <= 9)
        *index = double(LuaStrToULong(name, nullptr, 10));
    else
        LuaStrToNumber(name, index);
    return true;
}

// "12" and "012" both give the number 12, while "12a" stays a string. An all-zero name such as "0"
// trips the assertion and, if execution continues, is pushed as a string.
void PushKey(lua_State* L, const char* name)
{
    double index = 0;
    if (IsIndexName(name, &index))
    {
        dbAssert(index > 0);
        if (index > 0)
        {
            lua_pushnumber(L, index);
            return;
        }
    }
    lua_pushstring(L, name);
}

void GetRefTable(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kRefTable);
    if (lua_type(L, -1) == LUA_TTABLE)
        return;
    if (!lua_isnil(L, -1))
        dbFatal("LUA -- ref");
    lua_pop(L, 1);
    lua_newtable(L);
    // lua_setfield pops what it stores; the duplicate leaves the table on top, as the early return
    // does.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kRefTable);
}

// Searches the whole table for an equal value before adding one. No count is kept, so one Unref of
// a shared number releases it for every holder.
int Ref(lua_State* L)
{
    dbAssert(lua_type(L, -1) != LUA_TNIL);
    if (lua_type(L, -1) == LUA_TNIL)
        return -1;
    int top = lua_gettop(L);
    GetRefTable(L);
    int table = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, table))
    {
        if (lua_type(L, -2) == LUA_TNUMBER && lua_equal(L, -1, top))
        {
            int ref = int(lua_tointeger(L, -2));
            lua_settop(L, top);
            return ref;
        }
        lua_pop(L, 1);
    }
    lua_pushvalue(L, top);
    int ref = luaL_ref(L, table);
    lua_settop(L, top);
    return ref;
}

void Unref(lua_State* L, int ref)
{
    if (ref == -1)
        return;
    GetRefTable(L);
    luaL_unref(L, -1, ref);
    lua_pop(L, 1);
}

void PushRef(lua_State* L, int ref)
{
    GetRefTable(L);
    lua_rawgeti(L, -1, ref);
    lua_remove(L, -2);
}

void CopyTable(lua_State* L, int source, int target)
{
    int top = lua_gettop(L);
    // Relative indices are fixed before the pushes below shift them: with five values on the
    // stack, -1 becomes 5. Pseudo-indices lie at or below LUA_REGISTRYINDEX and pass unchanged.
    source = source < 0 && source > LUA_REGISTRYINDEX ? top + source + 1 : source;
    target = target < 0 && target > LUA_REGISTRYINDEX ? top + target + 1 : target;
    dbAssert(lua_istable(L, source) && lua_istable(L, target));
    if (!lua_istable(L, source) || !lua_istable(L, target))
        return;
    lua_newtable(L);
    int seen = lua_gettop(L);
    // Listing the target as the source's copy makes references back to the source point to the
    // target.
    lua_pushvalue(L, source);
    lua_pushvalue(L, target);
    lua_rawset(L, seen);
    CopyInto(L, source, target, seen);
    lua_settop(L, top);
}

void ClearGlobals(lua_State* L)
{
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX))
    {
        // Clearing an existing field is allowed during lua_next. The key is duplicated because
        // lua_rawset pops it and the next step still needs it.
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_pushnil(L);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }
}
} // namespace LuaExtension

namespace LuaImport
{
// Installing again replaces the table, so scripts imported earlier will run again when next
// requested.
void Install(lua_State* L, lua_CFunction loader)
{
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kImportTable);
    lua_pushcfunction(L, Import);
    lua_setglobal(L, "import");
    lua_pushcfunction(L, loader);
    lua_setglobal(L, "_ImportCallback");
}

int Import(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TSTRING)
        return LuaExtension::Error(L, false, "import called without valid parameters");
    // Drops extra arguments so that the name is at index 1 and the table at index 2 from here on.
    lua_settop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, kImportTable);
    if (lua_type(L, 2) != LUA_TTABLE)
    {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, kImportTable);
    }
    lua_pushvalue(L, 1);
    lua_rawget(L, 2);
    if (lua_type(L, -1) == LUA_TNUMBER)
    {
        lua_Integer state = lua_tointeger(L, -1);
        if (state != kImportLoading && state != kImportLoaded)
            dbBreak();
        return 0;
    }
    lua_pop(L, 1);

    // Marked before loading so that cycles end: if a imports b and b imports a, the inner call
    // returns at once, while a is still only partly run.
    lua_pushvalue(L, 1);
    lua_pushinteger(L, kImportLoading);
    lua_rawset(L, 2);

    lua_getglobal(L, "_ImportCallback");
    lua_pushvalue(L, 1);
    int status = lua_pcall(L, 1, 1, 0);
    if (status == 0)
    {
        dbAssert(lua_type(L, -1) == LUA_TFUNCTION);
        if (lua_type(L, -1) != LUA_TFUNCTION)
        {
            lua_pop(L, 1);
            lua_pushfstring(L, "import of '%s' did not compile to a function", lua_tostring(L, 1));
            status = LUA_ERRRUN;
        }
        else
            status = lua_pcall(L, 0, 0, 0);
    }
    if (status != 0)
    {
        // Removing the mark lets a later import try again. The two pushed values are popped by
        // lua_rawset, which leaves the error message on top.
        lua_pushvalue(L, 1);
        lua_pushnil(L);
        lua_rawset(L, 2);
        const char* message = lua_tostring(L, -1);
        return LuaExtension::Error(L, true, "%s", message ? message : "(error object is not a string)");
    }
    lua_pushvalue(L, 1);
    lua_pushinteger(L, kImportLoaded);
    lua_rawset(L, 2);
    return 0;
}
} // namespace LuaImport
