#pragma once
// Named native libraries, registered once per process and bound into configurations on request.
#include "core/FixedString.h"
#include "luaconfig/LuaBinding.h"

#include <list>
#include <utility>
#include <vector>

class LuaConfig;

class LuaLibrary
{
public:
    LuaLibrary() = default;
    virtual ~LuaLibrary();
    LuaLibrary(const LuaLibrary&) = delete;
    LuaLibrary& operator=(const LuaLibrary&) = delete;

    virtual bool Bind(LuaConfig* lc) = 0;
    virtual bool Unbind(LuaConfig* lc) = 0;

    // Keeps a copy of the handle for the configuration.
    void AddBinding(LuaConfig* lc, const LuaBinding& binding);
    // Drops every handle kept for the configuration (removing their functions).
    void RemoveBinding(LuaConfig* lc);

protected:
    std::list<std::pair<LuaConfig*, std::vector<LuaBinding>>> m_lcBindList;
};

// One of the language's standard libraries, opened into a configuration when bound; unbinding
// leaves the opened functions in place.
class LuaDefaultLib : public LuaLibrary
{
public:
    // alsoOpen: a second library opened with the first ("io" brings "os" along).
    LuaDefaultLib(const char* name, lua_CFunction open, lua_CFunction alsoOpen = nullptr,
                  const char* alsoName = nullptr);
    ~LuaDefaultLib() override;

    bool Bind(LuaConfig* lc) override;
    bool Unbind(LuaConfig* lc) override;

private:
    const char* m_name;
    lua_CFunction m_open;
    lua_CFunction m_alsoOpen;
    const char* m_alsoName;
};

class LuaLibMan
{
public:
    static bool RegisterLibrary(const char* name, LuaLibrary* lib);
    static bool UnregisterLibrary(const char* name, LuaLibrary* lib);
    static bool BindLibrary(LuaConfig* lc, const char* libname);
    static bool UnbindLibrary(LuaConfig* lc, const char* libname);
    static bool UnbindAll(LuaConfig* lc);

    struct BindNode
    {
        LuaConfig* lc;
        int count;
    };
    struct Record
    {
        FixedString<23> name;
        LuaLibrary* lib;
        std::list<BindNode> binds;
    };

private:
    static std::list<Record>& Records();
    static Record* Find(const char* name);
};
