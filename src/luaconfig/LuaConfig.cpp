/*
 * Wraps one script state as a typed store of named values. Reads, writes, registrations and
 * iteration work on the table at the top of the stack, which PushTable and PopTable change, so
 * these calls have to pair up. Plain writes pass PrepareWrite, which turns away names held by
 * functions, user data or properties, and then StoreField, which makes a protected call when a
 * metatable could run script. A property is an entry in the table's metatable, and PropertyIndex
 * and PropertyNewIndex pass accesses on to its getter and setter. The registry links the state
 * back to its object for the callbacks.
 */
#include "luaconfig/LuaConfig.h"

#include "core/LocaleFormat.h"
#include "core/Memory.h"
#include "core/Utf8.h"
#include "luaconfig/LuaLibMan.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C"
{
#include <lualib.h>
}

namespace
{
// These are registry keys, kept apart from the script's globals. The last one holds the latest
// number text that GetString handed out.
const char* const kConfigPointer = "_ConfigPointer";
const char* const kConfigName = "_ConfigName";
const char* const kNumberText = "_NumberText";

MMPoolBase* LuaPool()
{
    static MemNamedPool s_pool("Lua");
    return s_pool;
}

void* PoolRealloc(void* p, size_t size)
{
    // The pool takes 32-bit sizes. A larger request fails here, since the cast would cut it down:
    // 0x100000010 would become 16.
    if (size > 0xFFFFFFFFu)
        return nullptr;
    return MemPoolRealloc(LuaPool(), p, u32(size));
}

void PoolFree(void* p)
{
    MemPoolFree(LuaPool(), p);
}

void FatalHook(int code)
{
    dbFatalf("LUA -- Fatal error (%d)", code);
}

// The constructor calls this before it creates the state, because memory has to be resized and
// freed by the same allocator that gave it out. Later configurations find the work done.
void OneTimeSetup()
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    LuaPool();
    SetLuaAllocHooks(PoolRealloc, PoolFree);
    SetLuaFatalHook(FatalHook);
    // In the language's earlier library set, "io" carried "os" with it.
    static LuaDefaultLib s_io("io", luaopen_io, luaopen_os, "os");
    static LuaDefaultLib s_string("string", luaopen_string);
    static LuaDefaultLib s_table("table", luaopen_table);
    static LuaDefaultLib s_math("math", luaopen_math);
    static LuaDefaultLib s_debug("debug", luaopen_debug);
}

// Works from a coroutine as well, since all threads of a state share one registry. A missing entry
// gives null.
LuaConfig* ConfigOf(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kConfigPointer);
    void* p = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return static_cast<LuaConfig*>(p);
}

bool IsMainState(lua_State* L)
{
    // lua_pushthread returns 1 only for the main thread; the thread it pushes is popped again.
    bool main = lua_pushthread(L) == 1;
    lua_pop(L, 1);
    return main;
}

LuaConfig::Type MapType(int type)
{
    switch (type)
    {
    case LUA_TBOOLEAN:
        return LuaConfig::TYPE_Boolean;
    case LUA_TNUMBER:
        return LuaConfig::TYPE_Number;
    case LUA_TSTRING:
        return LuaConfig::TYPE_String;
    case LUA_TTABLE:
        return LuaConfig::TYPE_Table;
    case LUA_TFUNCTION:
        return LuaConfig::TYPE_Function;
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA:
        return LuaConfig::TYPE_UserData;
    // Coroutines end up here too and so read as Nil, the same as an absent value.
    default:
        return LuaConfig::TYPE_Nil;
    }
}

bool ValidName(const char* name)
{
    if (name && *name)
        return true;
    dbBreak();
    return false;
}

// Text of a number as the language writes it, in the C locale.
void NumberText(double value, char* buffer, int size)
{
    // The format writes no trailing zeros, so 3.0 becomes "3" and 0.5 stays "0.5". A failed format
    // leaves an empty text.
    if (LocaleFormat(buffer, size, "%.14g", value) < 0)
        buffer[0] = '\0';
}

// Called through PCall with the table and the key as its arguments, so that an error in a
// metamethod stops at the protected call.
int ProtectedGet(lua_State* L)
{
    lua_gettable(L, 1);
    return 1;
}

int ProtectedSet(lua_State* L)
{
    lua_settable(L, 1);
    return 0;
}

void PushClosure(lua_State* L, lua_CFunction function, int count, void* const* upvalues)
{
    // With a null array the upvalues become null pointers, so the closure still has count of them.
    for (int i = 0; i < count; ++i)
        lua_pushlightuserdata(L, upvalues ? upvalues[i] : nullptr);
    lua_pushcclosure(L, function, count);
}

// Calls a program callback from inside a script function; an exception becomes the message.
template <class F> bool Deliver(const F& callback, const char* text, char* message, size_t size)
{
    // The exception is turned into text here, and the caller raises the script error after this
    // returns, so the error's jump does not cross the try block.
    try
    {
        callback(text);
        return true;
    }
    catch (const std::exception& e)
    {
        snprintf(message, size, "%s", e.what());
    }
    catch (...)
    {
        snprintf(message, size, "unknown exception in a callback");
    }
    return false;
}

// Passed through lua_load as its data pointer. The failed flag and the message carry an exception
// past the loader, which itself sees only that the input ended.
struct ImportReader
{
    LuaConfig::Importer* importer;
    bool failed;
    char message[512];
};

// A null piece or a size of zero tells lua_load that the input is over. An exception ends it the
// same way, and CompileImport tells the two apart by the failed flag.
const char* ReadImportPiece(lua_State*, void* data, size_t* size)
{
    auto* reader = static_cast<ImportReader*>(data);
    *size = 0;
    if (reader->failed)
        return nullptr;
    try
    {
        const char* piece = nullptr;
        u32 n = 0;
        reader->importer->Read(piece, n);
        if (!piece || n == 0)
            return nullptr;
        *size = n;
        return piece;
    }
    catch (const std::exception& e)
    {
        snprintf(reader->message, sizeof reader->message, "%s", e.what());
    }
    catch (...)
    {
        snprintf(reader->message, sizeof reader->message, "unknown exception while importing");
    }
    reader->failed = true;
    return nullptr;
}

// Everything of the import loader that holds program objects; gives false with the message.
__attribute__((noinline)) bool CompileImport(lua_State* L, LuaConfig::ImporterFactory& factory,
                                             const char* name, char* message, size_t size)
{
    // Owned by this frame, so the importer is destroyed on every return, before ImportCallback
    // raises an error with the message.
    std::unique_ptr<LuaConfig::Importer> importer;
    try
    {
        importer.reset(factory(name));
    }
    catch (const std::exception& e)
    {
        snprintf(message, size, "%s", e.what());
        return false;
    }
    catch (...)
    {
        snprintf(message, size, "failed to import '%s', file failed to open", name);
        return false;
    }
    if (!importer)
    {
        snprintf(message, size, "failed to import '%s', file failed to open", name);
        return false;
    }
    ImportReader reader{importer.get(), false, {}};
    int status = lua_load(L, ReadImportPiece, &reader, name);
    // Tested before the status, because a source cut short by the exception may still compile.
    // lua_load leaves one value in either case, the partial chunk or its error text, and that is
    // what is popped.
    if (reader.failed)
    {
        lua_pop(L, 1);
        snprintf(message, size, "%s", reader.message);
        return false;
    }
    if (status != 0)
    {
        const char* text = lua_tostring(L, -1);
        snprintf(message, size, "%s", text ? text : "unknown load error");
        lua_pop(L, 1);
        return false;
    }
    return true;
}
} // namespace

LuaConfig::LuaConfig(const char* name)
{
    dbAssert(name);
    OneTimeSetup();
    m_state = LuaNewState();
    if (!m_state)
    {
        dbFatal("LUA -- Fatal error (%d)", LUA_ERRMEM);
        return;
    }
    lua_State* L = m_state;
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, "_Tags");
    lua_pushlightuserdata(L, this);
    lua_setfield(L, LUA_REGISTRYINDEX, kConfigPointer);
    lua_pushstring(L, name ? name : "");
    lua_setfield(L, LUA_REGISTRYINDEX, kConfigName);
    lua_register(L, "_ALERT", Alert);
    lua_register(L, "_PRINT", Print);
    LuaOpenBase(L);
    LuaImport::Install(L, ImportCallback);
    // The global table stays at the bottom of the stack as the first current table, so values can
    // be read and set without any PushTable.
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    SetGCThreshold(102400);
}

LuaConfig::~LuaConfig()
{
    // Libraries are unbound while the state is still open. The callbacks are dropped only after
    // lua_close, since finalisers that run during the close can still reach Print and Alert.
    LuaLibMan::UnbindAll(this);
    if (m_state)
    {
        lua_settop(m_state, 0);
        lua_close(m_state);
        m_state = nullptr;
    }
    m_print = nullptr;
    m_alert = nullptr;
    m_registered = nullptr;
    m_cleared = nullptr;
    m_importerFactory = nullptr;
}

const char* LuaConfig::GetName() const
{
    lua_getfield(m_state, LUA_REGISTRYINDEX, kConfigName);
    const char* name = lua_type(m_state, -1) == LUA_TSTRING ? lua_tostring(m_state, -1) : nullptr;
    // The pointer outlives the pop because the registry still holds the string; it is good until
    // SetName stores another.
    lua_pop(m_state, 1);
    return name;
}

void LuaConfig::SetName(const char* name)
{
    dbAssert(name);
    if (!name)
        return;
    lua_pushstring(m_state, name);
    lua_setfield(m_state, LUA_REGISTRYINDEX, kConfigName);
}

LuaConfig* LuaConfig::FromState(lua_State* L)
{
    dbAssert(L);
    // A coroutine gives null here without a break. FromCoroutine is the counterpart and refuses
    // the main state.
    if (!L || !IsMainState(L))
        return nullptr;
    return ConfigOf(L);
}

LuaConfig* LuaConfig::FromCoroutine(lua_State* L)
{
    dbAssert(L);
    if (!L)
        return nullptr;
    if (IsMainState(L))
    {
        dbBreak();
        return nullptr;
    }
    return ConfigOf(L);
}

bool LuaConfig::BindLibrary(const char* name)
{
    return LuaLibMan::BindLibrary(this, name);
}

bool LuaConfig::UnbindLibrary(const char* name)
{
    return LuaLibMan::UnbindLibrary(this, name);
}

void LuaConfig::SetGCThreshold(u32 kilobytes)
{
    // The count from lua_gc is in kilobytes, so the constructor's 102400 stands for 100 MB. The
    // comparison is made once, during this call.
    m_gcThreshold = kilobytes;
    // The collector here paces itself; a threshold at or below what is in use collects at once.
    if (kilobytes == 0 || u32(lua_gc(m_state, LUA_GCCOUNT, 0)) >= kilobytes)
        lua_gc(m_state, LUA_GCCOLLECT, 0);
}

void LuaConfig::CollectGarbage()
{
    u32 remembered = m_gcThreshold;
    // Zero forces a full collection but also becomes the threshold, so the remembered value is put
    // back. That collects a second time if at least that much is still in use.
    SetGCThreshold(0);
    SetGCThreshold(remembered);
}

bool LuaConfig::CheckTable(const char* name)
{
    // The height is tested first because index -1 means nothing on an empty stack. The name serves
    // only the message.
    if (lua_gettop(m_state) >= 1 && lua_istable(m_state, -1))
        return true;
    if (name)
        dbFatal("LUA -- luaconfig '%s'", name);
    else
        dbFatal("LUA -- luaconfig");
    return false;
}

void LuaConfig::PushGlobalTable()
{
    lua_pushvalue(m_state, LUA_GLOBALSINDEX);
}

void LuaConfig::PushTable(const char* name)
{
    dbAssert(name != 0 && *name != '\0');
    if (!name || !*name || !CheckTable(name))
        return;
    PushField(name);
    if (lua_istable(m_state, -1))
        return;
    bool absent = lua_isnil(m_state, -1);
    lua_pop(m_state, 1);
    if (!absent)
        ClearVariable(name);
    // The new table goes below the current one, is stored into it, and then becomes current.
    lua_newtable(m_state);
    // With T the current table and N the new one, the stack goes T N, T N N, N T N. StoreField
    // consumes the top N and leaves N T, and the last insert gives T N, with the new table
    // current.
    lua_pushvalue(m_state, -1);
    lua_insert(m_state, -3);
    StoreField(name);
    lua_insert(m_state, -2);
}

void LuaConfig::PopTable()
{
    if (!CheckTable(nullptr))
        return;
    // A second table has to lie underneath to become current. This also keeps the global table at
    // the bottom from being popped.
    if (lua_gettop(m_state) < 2 || !lua_istable(m_state, -2))
    {
        dbFatal("LUA -- luaconfig");
        return;
    }
    lua_pop(m_state, 1);
}

int LuaConfig::CountEntries()
{
    if (!CheckTable(nullptr))
        return 0;
    int count = 0;
    lua_pushnil(m_state);
    // lua_next swaps the key for the next key and its value, so popping only the value leaves the
    // key for the next round. At the end it pushes nothing and the stack is level. Properties live
    // in the metatable and are not counted.
    while (lua_next(m_state, -2))
    {
        ++count;
        lua_pop(m_state, 1);
    }
    return count;
}

bool LuaConfig::PushField(const char* name)
{
    lua_State* L = m_state;
    // Without a metatable a read cannot run script, so a raw read needs no protection. With one,
    // the read goes through a protected call.
    if (!lua_getmetatable(L, -1))
    {
        LuaExtension::PushKey(L, name);
        lua_rawget(L, -2);
        return true;
    }
    lua_pop(L, 1);
    lua_pushcfunction(L, ProtectedGet);
    lua_pushvalue(L, -2);
    LuaExtension::PushKey(L, name);
    if (LuaExtension::PCall(L, 2, 1))
        return true;
    // Callers pop one value whatever the result, so a failed read has to supply a nil.
    lua_pushnil(L);
    return false;
}

bool LuaConfig::StoreField(const char* name)
{
    lua_State* L = m_state;
    // The value is on top with the table right below it, hence -2. The value is consumed on both
    // paths, whether or not the store succeeds.
    if (!lua_getmetatable(L, -2))
    {
        LuaExtension::PushKey(L, name);
        lua_insert(L, -2);
        lua_rawset(L, -3);
        return true;
    }
    lua_pop(L, 1);
    lua_pushcfunction(L, ProtectedSet);
    // With T the table, V the value and f the function, the stack is T V f, so -3 is T. Once T and
    // the key are pushed, -4 is V. The first V is still there after the call and is popped last.
    lua_pushvalue(L, -3);
    LuaExtension::PushKey(L, name);
    lua_pushvalue(L, -4);
    bool ok = LuaExtension::PCall(L, 3, 0);
    lua_pop(L, 1);
    return ok;
}

LuaConfig::Type LuaConfig::GetType(const char* name)
{
    if (!CheckTable(name))
        return TYPE_Nil;
    lua_State* L = m_state;
    // Properties are looked for first, because reading the field would run the getter and report
    // the type of its result.
    if (lua_getmetatable(L, -1))
    {
        LuaExtension::PushKey(L, name);
        lua_rawget(L, -2);
        bool property = lua_istable(L, -1);
        lua_pop(L, 2);
        if (property)
            return TYPE_Property;
    }
    PushField(name);
    Type type = MapType(lua_type(L, -1));
    lua_pop(L, 1);
    return type;
}

bool LuaConfig::GetBoolean(const char* name, bool& value)
{
    if (!CheckTable(name))
        return false;
    PushField(name);
    // Strict, unlike GetBool: the numbers 0 and 1 are not taken for booleans here.
    bool ok = lua_type(m_state, -1) == LUA_TBOOLEAN;
    if (ok)
        value = lua_toboolean(m_state, -1) != 0;
    lua_pop(m_state, 1);
    return ok;
}

bool LuaConfig::GetBool(const char* name, bool& value)
{
    if (!CheckTable(name))
        return false;
    PushField(name);
    bool ok = false;
    if (lua_type(m_state, -1) == LUA_TBOOLEAN)
    {
        value = lua_toboolean(m_state, -1) != 0;
        ok = true;
    }
    else if (lua_type(m_state, -1) == LUA_TNUMBER)
    {
        double number = lua_tonumber(m_state, -1);
        // Only 0 and 1 pass as booleans. A 2 or a 0.5 fails and leaves value as it was.
        ok = number == 0.0 || number == 1.0;
        if (ok)
            value = number == 1.0;
    }
    lua_pop(m_state, 1);
    return ok;
}

bool LuaConfig::ReadNumber(const char* name, double& value)
{
    if (!CheckTable(name))
        return false;
    PushField(name);
    bool ok = false;
    int type = lua_type(m_state, -1);
    if (type == LUA_TNUMBER)
    {
        value = lua_tonumber(m_state, -1);
        ok = true;
    }
    else if (type == LUA_TSTRING)
        ok = LuaStrToNumber(lua_tostring(m_state, -1), &value);
    lua_pop(m_state, 1);
    return ok;
}

bool LuaConfig::GetNumber(const char* name, double& value)
{
    // Read into a local, so that the caller's value changes only on success.
    double number;
    if (!ReadNumber(name, number))
        return false;
    value = number;
    return true;
}

bool LuaConfig::GetFloat(const char* name, float& value)
{
    double number;
    if (!ReadNumber(name, number))
        return false;
    value = float(number);
    return true;
}

bool LuaConfig::GetInt(const char* name, int& value)
{
    double number;
    // The number has to be whole and fit an int: 3.0 passes, 3.5 and 2147483648 fail. NaN fails
    // because it differs from its own floor, and the infinities fail the range tests, so the cast
    // below is defined.
    if (!ReadNumber(name, number) || number != std::floor(number) || number < -2147483648.0 ||
        number > 2147483647.0)
        return false;
    value = int(number);
    return true;
}

bool LuaConfig::GetUnsigned(const char* name, u32& value)
{
    int number;
    // Coming through GetInt, the accepted range is 0 to 2147483647.
    if (!GetInt(name, number) || number < 0)
        return false;
    value = u32(number);
    return true;
}

bool LuaConfig::GetString(const char* name, const char*& value)
{
    if (!CheckTable(name))
        return false;
    lua_State* L = m_state;
    PushField(name);
    bool ok = false;
    if (lua_type(L, -1) == LUA_TSTRING)
    {
        // The text belongs to the script state and lasts only while something there still refers
        // to the string. Callers that keep it have to copy it, as GetStdString does.
        value = lua_tostring(L, -1);
        ok = true;
    }
    else if (lua_type(L, -1) == LUA_TNUMBER)
    {
        // The text of a number is kept in the registry until the next one, so the pointer stays
        // valid after the value leaves the stack.
        char text[32];
        NumberText(lua_tonumber(L, -1), text, sizeof text);
        lua_pushstring(L, text);
        value = lua_tostring(L, -1);
        // lua_setfield pops the text, so the field's own value is on top again for the shared pop
        // below.
        lua_setfield(L, LUA_REGISTRYINDEX, kNumberText);
        ok = true;
    }
    lua_pop(L, 1);
    return ok;
}

bool LuaConfig::GetStringBuf(const char* name, char* buffer, u32 size)
{
    const char* text;
    if (!GetString(name, text))
        return false;
    size_t length = strlen(text);
    // Text that does not fit with its closing zero is refused, not cut: a buffer of 4 takes "abc"
    // but not "abcd".
    if (length >= size)
        return false;
    memcpy(buffer, text, length + 1);
    return true;
}

bool LuaConfig::GetStdString(const char* name, std::string& value)
{
    const char* text;
    if (!GetString(name, text))
        return false;
    value = text;
    return true;
}

bool LuaConfig::GetWString(const char* name, char16_t* buffer, u32 count)
{
    const char* text;
    // No UTF-8 character is longer than four bytes, so text of count * 4 bytes or more cannot fit
    // into count units and is refused before the conversion.
    if (!GetString(name, text) || strlen(text) >= size_t(count) * 4)
        return false;
    return UTF8ToWide(text, buffer, int(count));
}

bool LuaConfig::GetWStdString(const char* name, std::u16string& value)
{
    std::u16string buffer(4096, u'\0');
    if (!GetWString(name, buffer.data(), 4096))
        return false;
    // Assigning from c_str() stops at the first zero unit, so value does not get the unused rest
    // of the buffer.
    value = buffer.c_str();
    return true;
}

bool LuaConfig::GetIntFromString(const char* name, int& value)
{
    if (!CheckTable(name))
        return false;
    PushField(name);
    // Takes only a string, the form that SetIntString writes. strtol stops at the first character
    // that is no digit, so "12abc" gives 12, and text without a number gives 0; both count as
    // success.
    bool ok = lua_type(m_state, -1) == LUA_TSTRING;
    if (ok)
        value = int(strtol(lua_tostring(m_state, -1), nullptr, 10));
    lua_pop(m_state, 1);
    return ok;
}

u32 LuaConfig::GetUIntArray(const char* name, std::vector<u32>& values)
{
    if (!CheckTable(name))
        return 0;
    PushField(name);
    u32 count = 0;
    if (lua_istable(m_state, -1))
    {
        // GetInt reads from the top of the stack, which is now the array itself. Reading stops at
        // the first entry that is absent or not a whole number from 0 up, so {5, 6, -1, 8} gives 5
        // and 6. They are appended to what values already holds.
        for (u32 i = 1;; ++i)
        {
            char index[16];
            snprintf(index, sizeof index, "%u", i);
            int value;
            if (!GetInt(index, value) || value < 0)
                break;
            values.push_back(u32(value));
            ++count;
        }
    }
    lua_pop(m_state, 1);
    return count;
}

bool LuaConfig::GetColor(const char* name, u8& r, u8& g, u8& b)
{
    std::vector<u32> values;
    // The count is tested first, so the three indexes exist. {255, 128, 0} passes; {255, 128},
    // {256, 0, 0} and four usable numbers fail. The outputs are written only once all tests have
    // passed.
    if (GetUIntArray(name, values) != 3 || values[0] > 255 || values[1] > 255 || values[2] > 255)
        return false;
    r = u8(values[0]);
    g = u8(values[1]);
    b = u8(values[2]);
    return true;
}

bool LuaConfig::PrepareWrite(const char* name, Type writing)
{
    if (!ValidName(name) || !CheckTable(name))
        return false;
    // Functions, user data and properties are not overwritten by a plain write. A value of another
    // plain type is cleared before the new one is stored, while one of the same type is simply
    // replaced.
    Type type = GetType(name);
    if (type == TYPE_Function || type == TYPE_UserData || type == TYPE_Property)
        return false;
    if (type != TYPE_Nil && type != writing)
        ClearVariable(name);
    return true;
}

bool LuaConfig::SetBool(const char* name, bool value)
{
    if (!PrepareWrite(name, TYPE_Boolean))
        return false;
    lua_pushboolean(m_state, value);
    return StoreField(name);
}

bool LuaConfig::SetNumber(const char* name, double value)
{
    if (!PrepareWrite(name, TYPE_Number))
        return false;
    lua_pushnumber(m_state, value);
    return StoreField(name);
}

bool LuaConfig::SetString(const char* name, const char* value)
{
    dbAssert(value);
    if (!value || !PrepareWrite(name, TYPE_String))
        return false;
    lua_pushstring(m_state, value);
    return StoreField(name);
}

bool LuaConfig::SetString(const char* name, const std::string& value)
{
    if (!PrepareWrite(name, TYPE_String))
        return false;
    // The explicit length keeps zero bytes inside the text, where the C string overload would end.
    lua_pushlstring(m_state, value.data(), value.size());
    return StoreField(name);
}

bool LuaConfig::SetWString(const char* name, const char16_t* value)
{
    dbAssert(value);
    if (!value)
        return false;
    size_t length = 0;
    while (value[length])
        ++length;
    // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
    // units. Ten units therefore get 31 bytes, the closing zero included.
    std::string text(length * 3 + 1, '\0');
    if (!WideToUTF8(value, text.data(), int(text.size())))
        return false;
    return SetString(name, text.c_str());
}

bool LuaConfig::SetWString(const char* name, char16_t* value, bool freeText)
{
    bool ok = SetWString(name, static_cast<const char16_t*>(value));
    // The text is released whether or not the write succeeded, so with freeText the caller gives
    // it up in both cases and must not use it again.
    if (freeText && value)
        MemFreeString(value);
    return ok;
}

bool LuaConfig::SetIntString(const char* name, int value)
{
    // The longest int, "-2147483648", takes 11 characters and the closing zero.
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return SetString(name, text);
}

bool LuaConfig::RegisterFunction(const char* funcname, NativeFunction func, int upvalueCount,
                                 void* const* upvalues)
{
    dbAssert(funcname && *funcname != '\0');
    dbAssert(func.function != NULL);
    if (!funcname || !*funcname || !func.function || !CheckTable(funcname))
        return false;
    // A function or user data under this name is not replaced; it has to be cleared first. A plain
    // value or a property gives way. LuaBinding sees the false result and then keeps no table
    // reference.
    Type type = GetType(funcname);
    if (type == TYPE_Function || type == TYPE_UserData)
        return false;
    if (type != TYPE_Nil)
        ClearVariable(funcname);
    PushClosure(m_state, func.function, upvalueCount, upvalues);
    if (!StoreField(funcname))
        return false;
    // Told only once the function is in the table, so the callback can already find it there.
    if (m_registered)
        m_registered(funcname);
    return true;
}

bool LuaConfig::RegisterProperty(const char* name, NativeFunction getter, int getterCount,
                                 void* const* getterUpvalues, NativeFunction setter, int setterCount,
                                 void* const* setterUpvalues)
{
    if (!getter.function)
    {
        dbBreak();
        return false;
    }
    if (!ValidName(name) || !CheckTable(name))
        return false;
    Type type = GetType(name);
    if (type == TYPE_Function || type == TYPE_UserData)
        return false;
    // A plain value has to go first: the language asks the metatable only about absent fields, so
    // the value would hide the property.
    if (type != TYPE_Nil)
        ClearVariable(name);
    lua_State* L = m_state;
    // One metatable serves all properties of a table. It is made with the two dispatchers for the
    // first property and reused for later ones.
    if (!lua_getmetatable(L, -1))
    {
        lua_newtable(L);
        lua_pushliteral(L, "__index");
        lua_pushcfunction(L, PropertyIndex);
        lua_rawset(L, -3);
        lua_pushliteral(L, "__newindex");
        lua_pushcfunction(L, PropertyNewIndex);
        lua_rawset(L, -3);
        // lua_setmetatable pops this copy, and the metatable itself stays on top to receive the
        // entry.
        lua_pushvalue(L, -1);
        lua_setmetatable(L, -3);
    }
    // The entry is a small table stored in the metatable under the property's name. Its "__index"
    // is the getter and its "__newindex" the setter; without a setter, PropertyNewIndex reports
    // the property as read-only.
    LuaExtension::PushKey(L, name);
    lua_newtable(L);
    lua_pushliteral(L, "__index");
    PushClosure(L, getter.function, getterCount, getterUpvalues);
    lua_rawset(L, -3);
    if (setter.function)
    {
        lua_pushliteral(L, "__newindex");
        PushClosure(L, setter.function, setterCount, setterUpvalues);
        lua_rawset(L, -3);
    }
    lua_rawset(L, -3);
    lua_pop(L, 1);
    if (m_registered)
        m_registered(name);
    return true;
}

bool LuaConfig::RegisterReadOnlyProperty(const char* name, NativeFunction getter, int count,
                                         void* const* upvalues)
{
    return RegisterProperty(name, getter, count, upvalues, {}, 0, nullptr);
}

void LuaConfig::ClearFunction(const char* name)
{
    if (!ValidName(name) || !CheckTable(name))
        return;
    const char* config = GetName();
    // Only a real function is removed, so a value that the script has since put under the name
    // survives and is merely traced. The callback runs only after an actual removal.
    Type type = GetType(name);
    if (type == TYPE_Nil)
        dbTracef("[%s] ClearFunction called on NIL function '%s'.", config ? config : "", name);
    else if (type != TYPE_Function)
        dbTracef("[%s] ClearFunction called on non-function '%s'.", config ? config : "", name);
    else
    {
        lua_pushnil(m_state);
        StoreField(name);
        if (m_cleared)
            m_cleared(name);
    }
}

void LuaConfig::ClearVariable(const char* name)
{
    if (!ValidName(name) || !CheckTable(name))
        return;
    Type type = GetType(name);
    if (type == TYPE_Nil)
    {
        const char* config = GetName();
        dbTracef("[%s] ClearVariable called on NIL variable '%s'.", config ? config : "", name);
    }
    else if (type == TYPE_Property)
    {
        // The property is the metatable's entry, so the nil is stored there, and raw. StoreField
        // on the table itself would call the setter instead.
        lua_getmetatable(m_state, -1);
        LuaExtension::PushKey(m_state, name);
        lua_pushnil(m_state);
        lua_rawset(m_state, -3);
        lua_pop(m_state, 1);
        if (m_cleared)
            m_cleared(name);
    }
    else if (type != TYPE_Function)
    {
        // Storing nil removes the entry. A function does not get here and stays in place;
        // ClearFunction is the way to remove one.
        lua_pushnil(m_state);
        StoreField(name);
    }
}

bool LuaConfig::RunString(const char* str, bool call)
{
    dbAssert(str);
    if (!str)
        return false;
    lua_State* L = m_state;
    int top = lua_gettop(L);
    std::string text = str;
    // A text that is just the name of a function in the current table becomes a call: "Init" runs
    // as "Init();". The table test comes before GetType, which treats a missing table as fatal.
    if (call && text.size() < 2045 && lua_istable(L, -1) && GetType(str) == TYPE_Function)
        text += "();";
    int status;
    {
        LuaScriptScope scope;
        status = luaL_loadbuffer(L, text.data(), text.size(), text.c_str());
        if (status == 0)
            status = lua_pcall(L, 0, 0, 0);
    }
    if (status != 0)
    {
        // As the earlier runtime did for every failed do-string: the message goes to "_ALERT".
        lua_getglobal(L, "_ALERT");
        if (lua_type(L, -1) == LUA_TFUNCTION)
        {
            // The message lies under the function, hence -2. The call consumes the copy, and the
            // original is popped below. If the alert fails too, its own error is dropped, so the
            // stack returns to its first height on every path.
            lua_pushvalue(L, -2);
            if (lua_pcall(L, 1, 0, 0) != 0)
                lua_pop(L, 1);
        }
        else
            lua_pop(L, 1);
        lua_pop(L, 1);
    }
    int newtop = lua_gettop(L);
    dbAssert(newtop == top);
    if (status == 0)
        return true;
    const char* config = GetName();
    dbTracef("[%s] error running command (%s): %s", config ? config : "", LuaStatusName(status),
             text.c_str());
    return false;
}

template <int LT> LuaConfig::Ref<LT> LuaConfig::MakeRef(int index)
{
    lua_State* L = m_state;
    // A value of another type gives an empty reference, so a filled one pointed to a value of type
    // LT when it was made.
    if (lua_type(L, index) != LT)
        return {};
    lua_pushvalue(L, index);
    int ref = LuaExtension::Ref(L);
    lua_pop(L, 1);
    return Ref<LT>(L, ref);
}

LuaConfig::FunctionRef LuaConfig::GetFunctionRef(int index)
{
    return MakeRef<LUA_TFUNCTION>(index);
}

LuaConfig::FunctionRef LuaConfig::GetFunctionRef(const char* name)
{
    // Looks in the current table if there is one and in the globals otherwise, so a missing table
    // is not fatal here as it is for GetTableRef.
    if (lua_gettop(m_state) >= 1 && lua_istable(m_state, -1))
        PushField(name);
    else
        lua_getglobal(m_state, name);
    FunctionRef ref = MakeRef<LUA_TFUNCTION>(-1);
    lua_pop(m_state, 1);
    return ref;
}

LuaConfig::TableRef LuaConfig::GetTableRef(int index)
{
    return MakeRef<LUA_TTABLE>(index);
}

LuaConfig::TableRef LuaConfig::GetTableRef(const char* name)
{
    if (!CheckTable(name))
        return {};
    PushField(name);
    TableRef ref = MakeRef<LUA_TTABLE>(-1);
    lua_pop(m_state, 1);
    return ref;
}

void LuaConfig::PushTableRef(const TableRef& ref)
{
    // A table is pushed in every case. An empty reference, or one that no longer yields a table,
    // breaks and gives the global table, so that the caller's PopTable still has something to
    // remove.
    if (!ref.IsEmpty())
    {
        LuaExtension::PushRef(m_state, ref.Get());
        if (lua_istable(m_state, -1))
            return;
        lua_pop(m_state, 1);
    }
    dbBreak();
    PushGlobalTable();
}

bool LuaConfig::GetFunctionName(const FunctionRef& ref, char* buffer, u32 size)
{
    if (ref.IsEmpty() || !buffer || size == 0)
        return false;
    LuaExtension::PushRef(m_state, ref.Get());
    lua_Debug ar;
    memset(&ar, 0, sizeof ar);
    const char* name = "";
    // With ">" lua_getinfo takes the function off the stack itself, so only the other branch pops.
    // A function without a known name gives an empty text and still true.
    if (lua_type(m_state, -1) != LUA_TFUNCTION)
        lua_pop(m_state, 1);
    else if (lua_getinfo(m_state, ">n", &ar) && ar.name)
        name = ar.name;
    snprintf(buffer, size, "%s", name);
    return true;
}

int LuaConfig::Print(lua_State* L)
{
    int n = lua_gettop(L);
    // Only the last argument is printed. lua_tostring gives null for anything but a string or a
    // number, and that is raised as an error.
    const char* text = n > 0 ? lua_tostring(L, n) : nullptr;
    if (!text)
        return LuaExtension::Error(L, false, "Print called without valid parameters");
    LuaConfig* lc = ConfigOf(L);
    if (!lc)
        return LuaExtension::Error(L, false, "Print called without valid self");
    if (!lc->m_print)
    {
        dbTracef("%s", text);
        return 0;
    }
    // A plain array, so nothing in this frame needs a destructor when the error below leaves it by
    // a jump.
    char message[512];
    if (!Deliver(lc->m_print, text, message, sizeof message))
        return LuaExtension::Error(L, false, "%s", message);
    return 0;
}

int LuaConfig::Alert(lua_State* L)
{
    int n = lua_gettop(L);
    const char* text = n > 0 ? lua_tostring(L, n) : nullptr;
    // Alert is the path on which RunString reports errors, so a missing text is replaced here
    // where Print would raise an error of its own.
    if (!text)
        text = "nil";
    LuaConfig* lc = ConfigOf(L);
    if (!lc)
    {
        dbBreak();
        return 0;
    }
    if (!lc->m_alert)
    {
        dbTracef("%s", text);
        return 0;
    }
    char message[512];
    if (!Deliver(lc->m_alert, text, message, sizeof message))
        return LuaExtension::Error(L, false, "%s", message);
    return 0;
}

int LuaConfig::PropertyIndex(lua_State* L)
{
    // Fixes the stack at table and key, so that the indexes 1 and 2 below hold whatever the caller
    // passed. The read then tries the raw field, next the property entry in the metatable, and
    // settles on nil.
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    lua_rawget(L, 1);
    if (!lua_isnil(L, -1))
        return 1;
    lua_pop(L, 1);
    if (!lua_getmetatable(L, 1))
    {
        lua_pushnil(L);
        return 1;
    }
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    if (!lua_istable(L, -1))
    {
        lua_pushnil(L);
        return 1;
    }
    lua_pushliteral(L, "__index");
    lua_rawget(L, -2);
    if (lua_isnil(L, -1))
    {
        // An entry without a getter is itself the result: popping the nil leaves the entry table
        // on top.
        lua_pop(L, 1);
        return 1;
    }
    if (lua_type(L, -1) == LUA_TFUNCTION)
    {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        // The getter receives the table and the key, as an "__index" function of the language
        // does. The call is not protected, so an error in the getter goes on to the reader.
        lua_call(L, 2, 1);
        return 1;
    }
    lua_pushnil(L);
    return 1;
}

int LuaConfig::PropertyNewIndex(lua_State* L)
{
    lua_settop(L, 3);
    if (!lua_getmetatable(L, 1))
    {
        lua_rawset(L, 1);
        return 0;
    }
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    if (lua_isnil(L, -1))
    {
        // Cut back to table, key and value, so that lua_rawset finds the pair on top. The store is
        // raw because an ordinary one would come straight back to this function.
        lua_settop(L, 3);
        lua_rawset(L, 1);
        return 0;
    }
    // A name under which the metatable holds something other than a table, such as its own
    // "__index" function, is no property, and the write is dropped.
    if (!lua_istable(L, -1))
        return 0;
    lua_pushliteral(L, "__newindex");
    lua_rawget(L, -2);
    if (lua_type(L, -1) == LUA_TFUNCTION)
    {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_call(L, 3, 0);
        return 0;
    }
    if (!lua_isnil(L, -1))
        return 0;
    // Converted from a copy, because lua_tostring changes a number in place.
    lua_pushvalue(L, 2);
    const char* key = lua_tostring(L, -1);
    return LuaExtension::Error(L, true, "attempt to write to `%s' (a read-only value)", key ? key : "?");
}

int LuaConfig::ImportCallback(lua_State* L)
{
    // The exact type is asked for, since lua_isstring would let numbers through as well.
    if (lua_type(L, 1) != LUA_TSTRING || lua_objlen(L, 1) == 0)
        return LuaExtension::Error(L, false, "import called without valid parameters");
    const char* name = lua_tostring(L, 1);
    LuaConfig* lc = ConfigOf(L);
    if (!lc)
        return LuaExtension::Error(L, false, "import called without valid self");
    if (!lc->m_importerFactory)
        return LuaExtension::Error(L, false, "import not set for this state");
    char message[1024];
    if (!CompileImport(L, lc->m_importerFactory, name, message, sizeof message))
        return LuaExtension::Error(L, false, "%s", message);
    // The compiled chunk that CompileImport left on the stack is handed back; it has not been run
    // here.
    return 1;
}

// The height is remembered so that the increment can check that the stack is as deep as it was at
// the start.
LuaConfig::TableIterator::TableIterator(LuaConfig* lc) : m_lc(lc), m_top(lua_gettop(lc->m_state)) {}

LuaConfig::TableIterator::TableIterator(const TableIterator& other)
    : m_lc(other.m_lc), m_type(other.m_type), m_top(other.m_top), m_atEnd(other.m_atEnd)
{
    memcpy(m_varname, other.m_varname, sizeof m_varname);
    if (m_lc && other.m_keyRef != LUA_NOREF)
    {
        // A registry reference has one owner. The copy fetches the key through the other's
        // reference and makes one of its own, so the two iterators can be released in any order.
        lua_rawgeti(m_lc->m_state, LUA_REGISTRYINDEX, other.m_keyRef);
        m_keyRef = luaL_ref(m_lc->m_state, LUA_REGISTRYINDEX);
    }
}

LuaConfig::TableIterator& LuaConfig::TableIterator::operator=(const TableIterator& other)
{
    if (&other == this)
        return *this;
    // Released while m_lc is still the old one, because the reference belongs to that
    // configuration's state.
    Release();
    m_lc = other.m_lc;
    m_type = other.m_type;
    m_top = other.m_top;
    m_atEnd = other.m_atEnd;
    memcpy(m_varname, other.m_varname, sizeof m_varname);
    if (m_lc && other.m_keyRef != LUA_NOREF)
    {
        lua_rawgeti(m_lc->m_state, LUA_REGISTRYINDEX, other.m_keyRef);
        m_keyRef = luaL_ref(m_lc->m_state, LUA_REGISTRYINDEX);
    }
    return *this;
}

LuaConfig::TableIterator::~TableIterator()
{
    Release();
}

void LuaConfig::TableIterator::Release()
{
    if (m_lc && m_keyRef != LUA_NOREF)
        luaL_unref(m_lc->m_state, LUA_REGISTRYINDEX, m_keyRef);
    m_keyRef = LUA_NOREF;
}

LuaConfig::TableIterator& LuaConfig::TableIterator::operator++()
{
    if (!m_lc || m_atEnd)
        return *this;
    lua_State* L = m_lc->m_state;
    // The table being walked has to be on top at every step. The key waits in the registry between
    // steps, not on the stack, so the loop body can call the getters on the current table.
    if (!m_lc->CheckTable(nullptr))
    {
        Release();
        m_atEnd = true;
        m_varname[0] = '\0';
        m_type = TYPE_Nil;
        return *this;
    }
    dbAssert(m_top == lua_gettop(L));
    // No reference yet means the first step, and nil is the key that starts lua_next. The key has
    // to be on the stack before Release gives up the reference that kept it.
    if (m_keyRef != LUA_NOREF)
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_keyRef);
    else
        lua_pushnil(L);
    Release();
    // At the end lua_next has taken the key and pushed nothing, so the stack is already level.
    if (!lua_next(L, -2))
    {
        m_atEnd = true;
        m_varname[0] = '\0';
        m_type = TYPE_Nil;
        return *this;
    }
    m_type = MapType(lua_type(L, -1));
    switch (lua_type(L, -2))
    {
    case LUA_TSTRING:
        // A long name is cut to the buffer. The walk does not suffer, as it goes on from the
        // referenced key and not from this text.
        snprintf(m_varname, sizeof m_varname, "%s", lua_tostring(L, -2));
        break;
    case LUA_TNUMBER:
        // lua_tostring would turn the key on the stack into a string, and the next lua_next would
        // then look for a key that is not in the table.
        NumberText(lua_tonumber(L, -2), m_varname, sizeof m_varname);
        break;
    case LUA_TBOOLEAN:
        snprintf(m_varname, sizeof m_varname, "%s", lua_toboolean(L, -2) ? "true" : "false");
        break;
    default:
        snprintf(m_varname, sizeof m_varname, "%s", lua_typename(L, lua_type(L, -2)));
        break;
    }
    lua_pop(L, 1);
    // luaL_ref pops the key after the value has gone, which brings the stack back to m_top.
    m_keyRef = luaL_ref(L, LUA_REGISTRYINDEX);
    return *this;
}

bool LuaConfig::TableIterator::operator==(const TableIterator& other) const
{
    if (m_lc != other.m_lc)
    {
        dbBreak();
        return false;
    }
    // Once either side is at its end only the flags count, which is how a loop against TableEnd
    // stops. Otherwise the names decide.
    if (m_atEnd || other.m_atEnd)
        return m_atEnd == other.m_atEnd;
    return strcmp(m_varname, other.m_varname) == 0;
}

const char* LuaConfig::TableIterator::GetName() const
{
    dbAssert(m_lc);
    if (m_atEnd)
        dbAssert(m_varname[0] != '\0');
    return m_varname;
}

LuaConfig::Type LuaConfig::TableIterator::GetType() const
{
    dbAssert(m_lc);
    if (m_atEnd)
        dbAssert(m_varname[0] != '\0');
    return m_type;
}

LuaConfig::TableIterator LuaConfig::TableBegin()
{
    TableIterator it(this);
    // A new iterator stands before the first entry. This step moves it there, or straight to the
    // end when the table is empty.
    ++it;
    return it;
}

LuaConfig::TableIterator LuaConfig::TableEnd()
{
    TableIterator it(this);
    // The flag alone makes an end mark; no key is read or referenced.
    it.m_atEnd = true;
    return it;
}
