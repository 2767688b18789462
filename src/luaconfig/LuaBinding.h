#pragma once
// A program function bound as a script function of a configuration, alive while a handle to it
// exists. Exceptions of the program function reach the script as script errors.
#include "luaconfig/LuaRuntime.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

class LuaConfig;

class LuaBinding
{
public:
    class Exception : public std::runtime_error
    {
    public:
        explicit Exception(const std::string& message) : std::runtime_error(message) {}
    };

    class ObjInternalBase
    {
    public:
        // funcname is kept by pointer and must outlive the object.
        ObjInternalBase(LuaConfig* lc, const char* funcname);
        virtual ~ObjInternalBase();
        ObjInternalBase(const ObjInternalBase&) = delete;
        ObjInternalBase& operator=(const ObjInternalBase&) = delete;
        virtual int Invoke(lua_State* L) = 0;

        const char* m_funcname;
        LuaConfig* m_lc;
        int m_count = 1;
        // The registry reference of the table the function was registered in: it is cleared
        // there, whichever table is current when the last handle goes.
        int m_tableRef = -1;
    };

    // A bound function object taking Args from the script (bool, integers, floating point, C or
    // standard strings) and returning nothing or one such value.
    template <class R, class... Args> class ObjInternal : public ObjInternalBase
    {
    public:
        ObjInternal(LuaConfig* lc, const char* funcname, std::function<R(Args...)> fn)
            : ObjInternalBase(lc, funcname), m_fn(std::move(fn))
        {
        }
        int Invoke(lua_State* L) override { return InvokeWith(L, std::index_sequence_for<Args...>()); }

    private:
        template <size_t... I> int InvokeWith(lua_State* L, std::index_sequence<I...>)
        {
            CheckArgCount(L, int(sizeof...(Args)));
            int before = lua_gettop(L);
            if constexpr (std::is_void_v<R>)
            {
                m_fn(Arg<Args>(L, int(I) + 1)...);
                CheckStack(L, before, 0);
                return 0;
            }
            else
            {
                R result = m_fn(Arg<Args>(L, int(I) + 1)...);
                CheckStack(L, before, 0);
                Push(L, result);
                return 1;
            }
        }
        template <class T> std::decay_t<T> Arg(lua_State* L, int index)
        {
            using V = std::decay_t<T>;
            if constexpr (std::is_same_v<V, bool>)
            {
                if (!lua_isboolean(L, index))
                    ThrowInvalidParameter(index, lua_typename(L, lua_type(L, index)), m_funcname);
                return lua_toboolean(L, index) != 0;
            }
            else if constexpr (std::is_arithmetic_v<V>)
            {
                if (lua_type(L, index) != LUA_TNUMBER)
                    ThrowInvalidParameter(index, lua_typename(L, lua_type(L, index)), m_funcname);
                return V(lua_tonumber(L, index));
            }
            else
            {
                static_assert(std::is_same_v<V, const char*> || std::is_same_v<V, std::string>);
                if (lua_type(L, index) != LUA_TSTRING)
                    ThrowInvalidParameter(index, lua_typename(L, lua_type(L, index)), m_funcname);
                return V(lua_tostring(L, index));
            }
        }
        template <class T> static void Push(lua_State* L, const T& value)
        {
            if constexpr (std::is_same_v<T, bool>)
                lua_pushboolean(L, value);
            else if constexpr (std::is_arithmetic_v<T>)
                lua_pushnumber(L, lua_Number(value));
            else if constexpr (std::is_same_v<T, std::string>)
                lua_pushlstring(L, value.data(), value.size());
            else
                lua_pushstring(L, value);
        }
        static void CheckStack(lua_State* L, int before, int results)
        {
            if (lua_gettop(L) != before)
                ThrowInvalidStack(before, results, lua_gettop(L));
        }

        std::function<R(Args...)> m_fn;
    };
    using ObjInternal0 = ObjInternal<void>;

    // Registers the shared object's function under its name in the current table of its
    // configuration; the handle owns one count of the object.
    explicit LuaBinding(ObjInternalBase* shared);
    LuaBinding(const LuaBinding& other);
    LuaBinding& operator=(const LuaBinding& other);
    ~LuaBinding();

    // A binding of any callable whose arguments and result are of the kinds above.
    template <class F> static LuaBinding Make(LuaConfig* lc, const char* funcname, F fn)
    {
        return MakeFrom(lc, funcname, std::function(std::move(fn)));
    }
    template <class R, class... Args>
    static LuaBinding MakeFrom(LuaConfig* lc, const char* funcname, std::function<R(Args...)> fn)
    {
        return LuaBinding(new ObjInternal<R, Args...>(lc, funcname, std::move(fn)));
    }

    // The state of the innermost binding call in progress; breaks and gives null when none.
    static lua_State* GetCurrentState();

    static void CheckArgCount(lua_State* L, int count);
    [[noreturn]] static void ThrowInvalidStack(int before, int results, int after);
    [[noreturn]] static void ThrowInvalidParameter(int index, const char* type, const char* funcname);
    [[noreturn]] static void ThrowError(const char* format, ...) __attribute__((format(printf, 1, 2)));

    static int Trampoline(lua_State* L);

private:
    void Release();

    ObjInternalBase* m_sharedCb;
};
