#pragma once
// State utilities of the configuration language: protected calls, script errors carrying the
// call stack, references to values, table copies, formatted printing, and `import`.
#include "luaconfig/LuaRuntime.h"

#include <cfenv>
#include <string>

#include "core/LocaleFormat.h"

// Held around every compile and run of script text: all floating-point exceptions masked (flags
// cleared and the caller's environment restored afterwards), and the C locale on this thread so
// the language reads and writes numbers with '.' whatever the user's locale.
class LuaScriptScope
{
public:
    LuaScriptScope()
    {
        fegetenv(&m_saved);
        fenv_t masked;
        feholdexcept(&masked);
    }
    ~LuaScriptScope()
    {
        feclearexcept(FE_ALL_EXCEPT);
        fesetenv(&m_saved);
    }
    LuaScriptScope(const LuaScriptScope&) = delete;
    LuaScriptScope& operator=(const LuaScriptScope&) = delete;

private:
    fenv_t m_saved;
    ScopedCLocale m_locale;
};

namespace LuaExtension
{
// Protected call with floating-point exceptions masked; a failure's message goes to "_ALERT"
// (popped when that is not a function) and gives false.
bool PCall(lua_State* L, int nargs, int nresults);
// Raises a script error: the message formatted into 2048 bytes and, with the stack flag, "\n"
// and the call stack lines. Never returns; nothing with a destructor may be live in the caller.
int Error(lua_State* L, bool withStack, const char* format, ...) __attribute__((format(printf, 3, 4)));
// One line "  %-15s %-30s Ln %4i (%s)\n" per call level from 1 outward, then "\n".
void AppendCallStack(lua_State* L, std::string& text);
// Calls the global "print" (when it is a function) with the formatted text; its errors are dropped.
void Printf(lua_State* L, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Pushes the key a field name addresses: a name of decimal digits only is that integer (never
// 0), any other name is that string.
void PushKey(lua_State* L, const char* name);
// True (with the value) when the name is made of decimal digits only.
bool IsIndexName(const char* name, double* index);
// References the value on top of the stack (left there): an equal value already referenced keeps
// its number. -1 for nil.
int Ref(lua_State* L);
void Unref(lua_State* L, int ref);
void PushRef(lua_State* L, int ref);
// Pushes the registry's "_RefTable", creating it when absent.
void GetRefTable(lua_State* L);
// Copies every entry of the source table into the target; tables are copied deeply, and a table
// met twice (a cycle included) is copied once and shared as in the source.
void CopyTable(lua_State* L, int source, int target);
// Sets every global to nil.
void ClearGlobals(lua_State* L);
} // namespace LuaExtension

namespace LuaImport
{
// Registry "_ImportTable" = a new table, global "import" = Import, "_ImportCallback" = loader.
void Install(lua_State* L, lua_CFunction loader);
// The script function import(name): runs the named script at most once per state.
int Import(lua_State* L);
} // namespace LuaImport
