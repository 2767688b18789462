/*
 * Binds C++ function objects into a script configuration and counts the handles that keep them
 * there. The constructor registers Trampoline with the shared object as its one upvalue; a script
 * call then runs from Trampoline through InvokeGuarded to the object's Invoke, and an exception
 * comes back as text to be raised as a script error. The last handle to go clears the function
 * from its table and deletes the object, so the configuration must outlive its handles.
 */
#include "luaconfig/LuaBinding.h"

#include "core/Debug.h"
#include "luaconfig/LuaConfig.h"
#include "luaconfig/LuaExtension.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// A stack rather than one pointer, because a bound function may run script that calls another
// bound function.
std::vector<lua_State*>& CurrentStates()
{
    static std::vector<lua_State*> s_states;
    return s_states;
}

void CopyMessage(char* buffer, size_t size, const char* text)
{
    snprintf(buffer, size, "%s", text ? text : "");
}

// Runs the object with every C++ exception caught here, so that none crosses the language's
// frames; gives -1 with the message when one was thrown.
__attribute__((noinline)) int InvokeGuarded(lua_State* L, LuaBinding::ObjInternalBase* object, char* message,
                                            size_t size)
{
    std::vector<lua_State*>& states = CurrentStates();
    size_t depth = states.size();
    int results = -1;
    try
    {
        states.push_back(L);
        results = object->Invoke(L);
    }
    catch (const std::exception& e)
    {
        CopyMessage(message, size, e.what());
    }
    catch (...)
    {
        CopyMessage(message, size, "unknown exception in a bound function");
    }
    // Cutting back to the remembered size serves the normal return and a throw alike, even a throw
    // from push_back itself.
    states.resize(depth);
    return results;
}
} // namespace

LuaBinding::ObjInternalBase::ObjInternalBase(LuaConfig* lc, const char* funcname)
    : m_funcname(funcname), m_lc(lc)
{
    dbAssert(m_lc != 0);
    dbAssert(m_funcname != 0 && m_funcname[0] != '\0');
}

LuaBinding::ObjInternalBase::~ObjInternalBase()
{
    dbAssert(m_count == 0);
}

LuaBinding::LuaBinding(ObjInternalBase* shared) : m_sharedCb(shared)
{
    dbAssert(m_sharedCb != 0);
    if (!m_sharedCb || !m_sharedCb->m_lc || !m_sharedCb->m_funcname || !*m_sharedCb->m_funcname)
        return;
    void* upvalue = m_sharedCb;
    LuaConfig* lc = m_sharedCb->m_lc;
    // After a failed registration the handle still owns the object, but m_tableRef stays -1, so
    // Release leaves alone whatever else holds that name.
    if (!lc->RegisterFunction(m_sharedCb->m_funcname, {Trampoline}, 1, &upvalue))
        return;
    lua_State* L = lc->GetState();
    // A reference of its own: the shared reference table gives one number to every holder of a table.
    lua_pushvalue(L, -1);
    // luaL_ref pops the copy, which leaves the caller's table on top again.
    m_sharedCb->m_tableRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

LuaBinding::LuaBinding(const LuaBinding& other) : m_sharedCb(other.m_sharedCb)
{
    if (m_sharedCb)
        ++m_sharedCb->m_count;
}

LuaBinding& LuaBinding::operator=(const LuaBinding& other)
{
    if (&other == this || other.m_sharedCb == m_sharedCb)
        return *this;
    Release();
    m_sharedCb = other.m_sharedCb;
    if (m_sharedCb)
        ++m_sharedCb->m_count;
    return *this;
}

LuaBinding::~LuaBinding()
{
    Release();
}

void LuaBinding::Release()
{
    if (!m_sharedCb)
        return;
    if (--m_sharedCb->m_count == 0)
    {
        LuaConfig* lc = m_sharedCb->m_lc;
        if (lc && m_sharedCb->m_tableRef != -1)
        {
            lua_State* L = lc->GetState();
            // ClearFunction works on the table at the top of the stack, so the registration table
            // is pushed for it. This comes before the delete because the closure holds only the
            // object's bare address.
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_sharedCb->m_tableRef);
            if (lua_istable(L, -1))
                lc->ClearFunction(m_sharedCb->m_funcname);
            lua_pop(L, 1);
            luaL_unref(L, LUA_REGISTRYINDEX, m_sharedCb->m_tableRef);
            m_sharedCb->m_tableRef = -1;
        }
        delete m_sharedCb;
    }
    m_sharedCb = nullptr;
}

lua_State* LuaBinding::GetCurrentState()
{
    std::vector<lua_State*>& states = CurrentStates();
    if (states.empty())
    {
        dbBreak();
        return nullptr;
    }
    return states.back();
}

void LuaBinding::CheckArgCount(lua_State* L, int count)
{
    if (lua_gettop(L) != count)
        ThrowError("invalid number of arguments");
}

void LuaBinding::ThrowInvalidStack(int before, int results, int after)
{
    ThrowError(
        "Invalid stack after function call (stack index before %d, return count %d, stack index after %d)",
        before, results, after);
}

void LuaBinding::ThrowInvalidParameter(int index, const char* type, const char* funcname)
{
    ThrowError("Invalid parameter %d (type=%s) in function %s", index, type ? type : "",
               funcname ? funcname : "");
}

void LuaBinding::ThrowError(const char* format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    throw Exception(message);
}

int LuaBinding::Trampoline(lua_State* L)
{
    if (!lua_islightuserdata(L, lua_upvalueindex(1)))
    {
        dbFatal("LUA -- Invalid LuaBinding stack ");
        return 0;
    }
    auto* object = static_cast<ObjInternalBase*>(lua_touserdata(L, lua_upvalueindex(1)));
    char message[1024];
    int results = InvokeGuarded(L, object, message, sizeof message);
    // Raised here, after InvokeGuarded has returned, because a script error may leave by a jump
    // that runs no destructors.
    if (results < 0)
        return LuaExtension::Error(L, true, "%s", message);
    return results;
}
