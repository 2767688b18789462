/*
 * Keeps a process-wide list of named script libraries and counts how often each configuration has
 * bound each one. The first bind of a configuration calls the library's Bind and the last unbind
 * calls its Unbind; those in between only change the count. A LuaDefaultLib enters itself in the
 * list when constructed and leaves it when destroyed, so its configurations must be unbound before
 * then.
 */
#include "luaconfig/LuaLibMan.h"

#include "core/Debug.h"
#include "luaconfig/LuaConfig.h"

#include <cstring>

LuaLibrary::~LuaLibrary()
{
    dbAssert(m_lcBindList.empty());
}

// Bindings are grouped by configuration, so that RemoveBinding can drop a configuration's whole
// group at once.
void LuaLibrary::AddBinding(LuaConfig* lc, const LuaBinding& binding)
{
    for (auto& node : m_lcBindList)
    {
        if (node.first == lc)
        {
            node.second.push_back(binding);
            return;
        }
    }
    m_lcBindList.emplace_back(lc, std::vector<LuaBinding>{binding});
}

void LuaLibrary::RemoveBinding(LuaConfig* lc)
{
    for (auto it = m_lcBindList.begin(); it != m_lcBindList.end(); ++it)
    {
        if (it->first == lc)
        {
            // Moved out first, so that the list is consistent while the handles remove their
            // functions.
            std::vector<LuaBinding> handles = std::move(it->second);
            m_lcBindList.erase(it);
            return;
        }
    }
}

LuaDefaultLib::LuaDefaultLib(const char* name, lua_CFunction open, lua_CFunction alsoOpen,
                             const char* alsoName)
    : m_name(name), m_open(open), m_alsoOpen(alsoOpen), m_alsoName(alsoName)
{
    LuaLibMan::RegisterLibrary(name, this);
}

LuaDefaultLib::~LuaDefaultLib()
{
    LuaLibMan::UnregisterLibrary(m_name, this);
}

// Both open functions run protected, and the second only if the first succeeded. Restoring the top
// discards any error message.
bool LuaDefaultLib::Bind(LuaConfig* lc)
{
    lua_State* L = lc->GetState();
    int top = lua_gettop(L);
    lua_pushcfunction(L, m_open);
    lua_pushstring(L, m_name);
    bool ok = lua_pcall(L, 1, 0, 0) == 0;
    if (ok && m_alsoOpen)
    {
        lua_pushcfunction(L, m_alsoOpen);
        lua_pushstring(L, m_alsoName ? m_alsoName : "");
        ok = lua_pcall(L, 1, 0, 0) == 0;
    }
    lua_settop(L, top);
    return ok;
}

// Nothing is undone here: whatever the open functions put into the state stays there.
bool LuaDefaultLib::Unbind(LuaConfig*)
{
    return true;
}

// Built on first use, so a library constructed as a static can register whatever the
// initialization order. The list is then complete before that library is, and so is destroyed
// after it. Being a std::list, it keeps Record pointers valid while others are added.
std::list<LuaLibMan::Record>& LuaLibMan::Records()
{
    static std::list<Record> s_records;
    return s_records;
}

LuaLibMan::Record* LuaLibMan::Find(const char* name)
{
    if (!name)
        return nullptr;
    FixedString<23> key;
    // Names are kept cut to 23 characters, so a lookup compares the same cut.
    strncpy(key.data(), name, 23);
    // strncpy writes no terminator when the name has 23 characters or more. Names that agree in
    // their first 23 characters count as the same library.
    key.data()[23] = '\0';
    for (Record& record : Records())
        if (record.name == key)
            return &record;
    return nullptr;
}

bool LuaLibMan::RegisterLibrary(const char* name, LuaLibrary* lib)
{
    dbAssert(name && *name);
    dbAssert(lib);
    if (!name || !*name || !lib)
        return false;
    if (Find(name))
    {
        dbBreak();
        return false;
    }
    // One library object may be listed under one name only.
    for (const Record& record : Records())
    {
        if (record.lib == lib)
        {
            dbBreak();
            return false;
        }
    }
    Record record;
    record.name = name;
    record.lib = lib;
    Records().push_back(std::move(record));
    return true;
}

bool LuaLibMan::UnregisterLibrary(const char* name, LuaLibrary* lib)
{
    Record* found = Find(name);
    if (!found)
    {
        dbBreak();
        return false;
    }
    dbAssert(found->lib == lib);
    if (found->lib != lib)
        return false;
    // Refused while a configuration is still bound, since its later unbind could no longer find
    // the library.
    if (!found->binds.empty())
    {
        dbBreak();
        return false;
    }
    Records().remove_if([found](const Record& record) { return &record == found; });
    return true;
}

bool LuaLibMan::BindLibrary(LuaConfig* lc, const char* libname)
{
    dbAssert(libname != NULL);
    Record* record = Find(libname);
    if (!record)
    {
        dbBreak();
        return false;
    }
    for (BindNode& node : record->binds)
    {
        if (node.lc == lc)
        {
            ++node.count;
            return true;
        }
    }
    // The node is added before Bind runs, so a nested request for the same pair only raises the
    // count.
    record->binds.push_back({lc, 1});
    record->lib->Bind(lc);
    return true;
}

bool LuaLibMan::UnbindLibrary(LuaConfig* lc, const char* libname)
{
    Record* record = Find(libname);
    if (!record)
    {
        dbBreak();
        return false;
    }
    for (auto node = record->binds.begin(); node != record->binds.end(); ++node)
    {
        if (node->lc != lc)
            continue;
        // After two binds the first unbind takes the count from 2 to 1 and stops; the second
        // reaches 0 and calls Unbind. A further one finds no node and ends in the dbBreak below.
        if (--node->count == 0)
        {
            record->binds.erase(node);
            record->lib->Unbind(lc);
        }
        return true;
    }
    dbBreak();
    return false;
}

// Ignores the counts: a library bound three times gets one Unbind. Having nothing bound is fine
// and also gives true.
bool LuaLibMan::UnbindAll(LuaConfig* lc)
{
    for (Record& record : Records())
    {
        for (auto node = record.binds.begin(); node != record.binds.end();)
        {
            if (node->lc == lc)
            {
                node = record.binds.erase(node);
                record.lib->Unbind(lc);
            }
            else
                ++node;
        }
    }
    return true;
}
