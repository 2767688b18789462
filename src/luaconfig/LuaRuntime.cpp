/*
 * Builds the Lua states that configurations run in and replaces the parts of the base library that
 * load text, print and read numbers. LuaNewState ties a state to the current hook pair and a
 * memory limit, and from then on Lua's memory requests go through Allocate. LuaOpenBase installs
 * the script-facing functions, whose loaders all end in LoadText; C++ callers use LuaLoadText,
 * which applies the same test for precompiled chunks. The hook pairs and the fatal hook are
 * process-wide, but a state keeps its pair for life while Panic reads the fatal hook at the moment
 * of the error.
 */
#include "luaconfig/LuaRuntime.h"
#include "core/RunOptionHook.h"

#include "core/Debug.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// lualib.h carries no C++ guards of its own, so without this block luaopen_base would be looked up
// under a C++ name and fail to link.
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
// States point straight into this array, so an entry must not be moved or overwritten once it has
// been in use. Slot 0 holds the C library pair.
AllocHooks s_hookPairs[kMaxHookPairs] = {{DefaultRealloc, DefaultFree}};
u32 s_hookPairCount = 1;
u32 s_currentHooks = 0;
LuaFatalHook s_fatalHook = DefaultFatal;

// A state's allocator data: the hooks it was opened with and what it holds against its limit.
// It goes with the state's last block (the state itself, freed last by lua_close).
struct StateMemory
{
    // Points into s_hookPairs and is not owned.
    const AllocHooks* hooks;
    size_t used = 0;
    // In bytes, read once when the state is opened.
    size_t limit;
    bool open = false; // the state exists: its data goes when nothing is held any more
};

// Serves allocation, growth, shrinking and release, as lua_Alloc demands, and keeps the byte count
// in step. The count changes only after a hook has done its work, so a failed request leaves both
// block and count as they were.
void* Allocate(void* ud, void* p, size_t oldSize, size_t size)
{
    auto* memory = static_cast<StateMemory*>(ud);
    // A null block holds nothing, so the size passed with it must not be credited below.
    if (!p)
        oldSize = 0;
    if (size == 0)
    {
        if (p)
        {
            memory->hooks->release(p);
            // The std::min keeps the unsigned count from wrapping below zero.
            memory->used -= std::min(oldSize, memory->used);
            // While lua_newstate is still running the count may also fall to zero, when a
            // half-built state is torn down; open is false then and LuaNewState deletes the data
            // instead.
            if (memory->used == 0 && memory->open)
                delete memory;
        }
        return nullptr;
    }
    // Growing past the limit is Lua's memory error, which the running script or load reports.
    if (size > oldSize && size - oldSize > memory->limit - std::min(memory->limit, memory->used))
        return nullptr;
    // The reallocate hook must accept a null block as a fresh allocation, as realloc does. With a
    // limit of 64 MB and 60 MB held, growing a block from 1 MB to 6 MB needs 5 MB and was refused
    // above; shrinking gets here whatever the count is.
    void* block = memory->hooks->reallocate(p, size);
    if (block)
        memory->used = memory->used - std::min(oldSize, memory->used) + size;
    return block;
}

// Runs when an error finds no protected call. If the fatal hook returns, Lua itself ends the
// process afterwards.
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

// Sends each piece of output to _PRINT in its own call: print("a", 2) calls it with "a", a tab,
// "2" and a newline. Without a _PRINT function the output is dropped silently, though the
// arguments still pass through tostring.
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
        // Piece 0 is the tab before an argument and piece 1 its text; the first argument starts at
        // 1 and so gets no tab. _PRINT is fetched anew for each piece, so a change made during the
        // call takes effect at once.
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

// Gives nil for whatever the program's own readers do not take, so "-5" and "1e3" are not numbers
// here. Numbers pass through unchanged in base 10.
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
        // Bases from 2 to 36 other than 16 pass the range check, but LuaStrToULong reads nothing
        // for them, so end stays at text and the result is nil. In base 16, "ff " gives 255.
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
// Precompiled chunks are refused wherever text is loaded: the runtime does not verify them, and a
// crafted one corrupts memory.
bool IsPrecompiled(const char* text, size_t size)
{
    // One byte decides, since the signature starts with a character that cannot begin Lua source.
    // Empty text counts as source.
    return size > 0 && text[0] == LUA_SIGNATURE[0];
}

// Returns the number of Lua results: 1 for the compiled function, or 2 for nil and a message.
// DoFile relies on this count to tell the cases apart.
int LoadText(lua_State* L, const char* text, size_t size, const char* name)
{
    if (IsPrecompiled(text, size))
    {
        lua_pushnil(L);
        lua_pushfstring(L, "%s: precompiled chunks are not accepted", name);
        return 2;
    }
    if (luaL_loadbuffer(L, text, size, name) != 0)
    {
        lua_pushnil(L);
        // The message is already on top, so nil is moved beneath it to give the order nil,
        // message.
        lua_insert(L, -2);
        return 2;
    }
    return 1;
}

int LoadString(lua_State* L)
{
    size_t size = 0;
    const char* text = luaL_checklstring(L, 1, &size);
    const char* name = luaL_optstring(L, 2, text);
    return LoadText(L, text, size, name);
}

// Gathers everything the reader function returns before compiling, so the signature test sees the
// start of the joined text however it was cut up. Nil or an empty string ends the input.
int Load(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const char* name = luaL_optstring(L, 2, "=(load)");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (;;)
    {
        lua_pushvalue(L, 1);
        lua_call(L, 0, 1);
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 1);
            break;
        }
        if (!lua_isstring(L, -1))
            return luaL_error(L, "reader function must return a string");
        if (lua_objlen(L, -1) == 0)
        {
            lua_pop(L, 1);
            break;
        }
        // Also pops the piece, which keeps the stack level as the buffer needs it between
        // additions.
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    size_t size = 0;
    const char* text = lua_tolstring(L, -1, &size);
    return LoadText(L, text, size, name);
}

// Pushes the whole file as one string and returns 1, or returns 0 with nothing pushed.
int ReadFileText(lua_State* L, const char* path)
{
    FILE* file = path ? fopen(path, "rb") : nullptr;
    if (!file)
        return 0;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    char piece[4096];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, file)) > 0)
        luaL_addlstring(&b, piece, n);
    fclose(file);
    luaL_pushresult(&b);
    return 1;
}

int LoadFile(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    if (!ReadFileText(L, path))
    {
        lua_pushnil(L);
        lua_pushfstring(L, "cannot open %s", path);
        return 2;
    }
    size_t size = 0;
    const char* text = lua_tolstring(L, -1, &size);
    // The leading "@" is Lua's mark for a chunk name that is a file name, so messages show the
    // path.
    lua_pushfstring(L, "@%s", path);
    return LoadText(L, text, size, lua_tostring(L, -1));
}

int DoFile(lua_State* L)
{
    lua_settop(L, 1);
    int n = LoadFile(L);
    if (n == 2)
        return lua_error(L);
    // On success the stack holds path, contents, chunk name and function, so base is 3. The call
    // replaces the function with its results, and what lies above 3 is the number to return.
    int base = lua_gettop(L) - 1;
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - base;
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
    // With the table full, the hooks in force stay in force.
    if (s_hookPairCount == kMaxHookPairs)
    {
        dbBreak();
        return;
    }
    s_hookPairs[s_hookPairCount] = {reallocate, release};
    s_currentHooks = s_hookPairCount++;
}

bool LuaIsPrecompiled(const char* text, size_t size)
{
    return IsPrecompiled(text, size);
}

namespace
{
struct TextReader
{
    lua_Reader inner;
    void* data;
    bool first;
    bool refused;
};

// Lua takes an empty piece as the end of input, so empty pieces are skipped; this also means the
// signature test always has a first byte to look at.
const char* ReadText(lua_State* L, void* data, size_t* size)
{
    auto* reader = static_cast<TextReader*>(data);
    const char* piece;
    do
        piece = reader->inner(L, reader->data, size);
    while (piece && *size == 0);
    if (piece && reader->first && IsPrecompiled(piece, *size))
    {
        reader->refused = true;
        piece = nullptr;
    }
    reader->first = false;
    if (!piece)
        *size = 0;
    return piece;
}
} // namespace

int LuaLoadText(lua_State* L, lua_Reader reader, void* data, const char* chunkName)
{
    TextReader text{reader, data, true, false};
    int status = lua_load(L, ReadText, &text, chunkName);
    // Refusal ended the input early, so lua_load has pushed either a function compiled from
    // nothing or an error message. That one value is replaced by the refusal.
    if (text.refused)
    {
        lua_pop(L, 1);
        lua_pushfstring(L, "%s: precompiled chunks are not accepted", chunkName);
        return LUA_ERRSYNTAX;
    }
    return status;
}

int LuaLoadText(lua_State* L, const char* text, size_t size, const char* chunkName)
{
    if (IsPrecompiled(text, size))
    {
        lua_pushfstring(L, "%s: precompiled chunks are not accepted", chunkName);
        return LUA_ERRSYNTAX;
    }
    return luaL_loadbuffer(L, text, size, chunkName);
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
        // Works from the last digit back to the point: for ".25" the 5 gives 0.5, then the 2 gives
        // 0.2 + 0.05 = 0.25.
        for (const char* digit = p; digit != first;)
        {
            --digit;
            fraction = double(*digit - '0') / 10.0 + fraction * 0.1;
        }
        value += fraction;
    }
    // A lone "." counts as a character taken and reads as 0, while empty text fails. On failure
    // *out is left untouched.
    if (p == text)
        return false;
    while (IsSpace(*p))
        ++p;
    if (*p != '\0')
        return false;
    *out = value;
    return true;
}

// Takes no sign, blank or "0x" prefix: "1F" in base 16 gives 31, but "0x10" gives 0 and stops at
// the x.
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

size_t LuaMemoryLimit()
{
    char value[32];
    if (CoreGetRunOptionString("luamemory", value, sizeof value))
    {
        char* end = nullptr;
        const unsigned long long megabytes = std::strtoull(value, &end, 10);
        // The whole option must be a number from 1 to 2^20; anything else falls back to the
        // default. The upper bound keeps the shifted value within 2^40 bytes, and "256" gives
        // 268435456.
        if (end != value && *end == 0 && megabytes > 0 && megabytes <= (size_t(1) << 20))
            return size_t(megabytes) << 20;
    }
    return LuaDefaultMemoryLimit;
}

lua_State* LuaNewState()
{
    auto* memory = new StateMemory{&s_hookPairs[s_currentHooks], 0, LuaMemoryLimit()};
    lua_State* L = lua_newstate(Allocate, memory);
    if (!L)
    {
        // Blocks released by the failed lua_newstate did not delete the data, because open was
        // still false.
        delete memory;
        return nullptr;
    }
    memory->open = true;
    lua_atpanic(L, Panic);
    return L;
}

void LuaOpenBase(lua_State* L)
{
    int top = lua_gettop(L);
    lua_pushcfunction(L, luaopen_base);
    lua_pushliteral(L, "");
    lua_call(L, 1, 0);
    // The replacements must come after luaopen_base, which would otherwise put the standard
    // functions back over them.
    lua_pushcfunction(L, Print);
    lua_setglobal(L, "print");
    lua_pushcfunction(L, ToNumber);
    lua_setglobal(L, "tonumber");
    lua_pushcfunction(L, LoadString);
    lua_setglobal(L, "loadstring");
    lua_pushcfunction(L, Load);
    lua_setglobal(L, "load");
    lua_pushcfunction(L, LoadFile);
    lua_setglobal(L, "loadfile");
    lua_pushcfunction(L, DoFile);
    lua_setglobal(L, "dofile");
    // Userdata with finalisers would run script code inside any later allocation, where an error
    // has no protected call to land in; the earlier runtime had no such function.
    lua_pushnil(L);
    lua_setglobal(L, "newproxy");
    lua_settop(L, top);
}

// Success has no name here, so status 0 also gives "Unknown error".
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
