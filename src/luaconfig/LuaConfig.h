#pragma once
// One interpreter state of the configuration language used as a configuration store: typed access
// to the fields of a current table by name, native functions and read-only properties registered
// into it, script text run in it, and output and errors reported through replaceable callbacks.
#include "core/Debug.h"
#include "luaconfig/LuaExtension.h"
#include "luaconfig/LuaRuntime.h"

#include <functional>
#include <string>
#include <vector>

class LuaConfig
{
public:
    enum Type
    {
        TYPE_Nil = 0,
        TYPE_Boolean = 1,
        TYPE_Number = 2,
        TYPE_String = 3,
        TYPE_Table = 4,
        TYPE_Function = 5,
        TYPE_UserData = 6,
        TYPE_Property = 7,
    };

    // Hands out the text of an imported script piece by piece; a size of zero ends it.
    class Importer
    {
    public:
        virtual ~Importer() = default;
        virtual void Read(const char*& data, u32& size) = 0;
    };

    using PrintCallback = std::function<void(const char*)>;
    using AlertCallback = std::function<void(const char*)>;
    using RegisteredCallback = std::function<void(const char*)>;
    using ClearedCallback = std::function<void(const char*)>;
    using ImporterFactory = std::function<Importer*(const char*)>;

    // A native function as registered into a table.
    struct NativeFunction
    {
        lua_CFunction function = nullptr;
    };

    // A number in the registry's "_RefTable"; -1 when empty.
    template <int LT> class Ref
    {
    public:
        Ref() = default;
        Ref(lua_State* L, int ref);
        bool IsEmpty() const { return m_ref == -1; }
        int Get() const { return m_ref; }

    private:
        friend class LuaConfig;
        int m_ref = -1;
    };
    using FunctionRef = Ref<LUA_TFUNCTION>;
    using TableRef = Ref<LUA_TTABLE>;

    // Walks the current table in the language's order. The key is kept in the registry between
    // steps, so every key (long, numeric, of any type) continues the walk; its text is cut to 127
    // characters.
    class TableIterator
    {
    public:
        TableIterator() = default;
        TableIterator(const TableIterator& other);
        TableIterator& operator=(const TableIterator& other);
        ~TableIterator();

        TableIterator& operator++();
        bool operator==(const TableIterator& other) const;
        bool operator!=(const TableIterator& other) const { return !(*this == other); }
        const char* GetName() const;
        Type GetType() const;

    private:
        friend class LuaConfig;
        explicit TableIterator(LuaConfig* lc);
        void Release();

        LuaConfig* m_lc = nullptr;
        char m_varname[128] = {};
        Type m_type = TYPE_Nil;
        int m_top = 0;
        bool m_atEnd = false;
        int m_keyRef = LUA_NOREF;
    };

    explicit LuaConfig(const char* name);
    ~LuaConfig();
    LuaConfig(const LuaConfig&) = delete;
    LuaConfig& operator=(const LuaConfig&) = delete;

    lua_State* GetState() const { return m_state; }
    const char* GetName() const;
    void SetName(const char* name);
    void SetPrintCallback(PrintCallback callback) { m_print = std::move(callback); }
    void SetAlertCallback(AlertCallback callback) { m_alert = std::move(callback); }
    void SetRegisteredCallback(RegisteredCallback callback) { m_registered = std::move(callback); }
    void SetClearedCallback(ClearedCallback callback) { m_cleared = std::move(callback); }
    void SetImporterFactory(ImporterFactory factory) { m_importerFactory = std::move(factory); }

    static LuaConfig* FromState(lua_State* L);
    static LuaConfig* FromCoroutine(lua_State* L);

    bool BindLibrary(const char* name);
    bool UnbindLibrary(const char* name);

    void SetGCThreshold(u32 kilobytes);
    void CollectGarbage();

    // Current table.
    void PushGlobalTable();
    void PushTable(const char* name);
    void PopTable();
    int CountEntries();
    TableIterator TableBegin();
    TableIterator TableEnd();

    // Reading: true with the out value set when the field exists with an acceptable type.
    Type GetType(const char* name);
    bool GetBoolean(const char* name, bool& value);
    bool GetBool(const char* name, bool& value);
    bool GetNumber(const char* name, double& value);
    bool GetDouble(const char* name, double& value) { return GetNumber(name, value); }
    bool GetFloat(const char* name, float& value);
    bool GetInt(const char* name, int& value);
    bool GetLong(const char* name, int& value) { return GetInt(name, value); }
    bool GetUnsigned(const char* name, u32& value);
    bool GetString(const char* name, const char*& value);
    bool GetStringBuf(const char* name, char* buffer, u32 size);
    bool GetStdString(const char* name, std::string& value);
    bool GetWString(const char* name, char16_t* buffer, u32 count);
    bool GetWStdString(const char* name, std::u16string& value);
    bool GetIntFromString(const char* name, int& value);
    u32 GetUIntArray(const char* name, std::vector<u32>& values);
    bool GetColor(const char* name, u8& r, u8& g, u8& b);

    // Writing: refused (false, nothing written) on a function, userdata or property field.
    bool SetBool(const char* name, bool value);
    bool SetNumber(const char* name, double value);
    bool SetNumber(const char* name, float value) { return SetNumber(name, double(value)); }
    bool SetNumber(const char* name, int value) { return SetNumber(name, double(value)); }
    bool SetNumber(const char* name, long value) { return SetNumber(name, double(value)); }
    bool SetNumber(const char* name, unsigned value) { return SetNumber(name, double(value)); }
    bool SetString(const char* name, const char* value);
    bool SetString(const char* name, const std::string& value);
    bool SetWString(const char* name, const char16_t* value);
    // As above, then frees the text with the string allocator.
    bool SetWString(const char* name, char16_t* value, bool freeText);
    bool SetIntString(const char* name, int value);

    bool RegisterFunction(const char* name, NativeFunction func, int upvalueCount, void* const* upvalues);
    bool RegisterProperty(const char* name, NativeFunction getter, int getterCount,
                          void* const* getterUpvalues, NativeFunction setter, int setterCount,
                          void* const* setterUpvalues);
    bool RegisterReadOnlyProperty(const char* name, NativeFunction getter, int count, void* const* upvalues);
    void ClearFunction(const char* name);
    void ClearVariable(const char* name);

    bool RunString(const char* text, bool call = false);

    // References.
    FunctionRef GetFunctionRef(int index);
    FunctionRef GetFunctionRef(const char* name);
    TableRef GetTableRef(int index);
    TableRef GetTableRef(const char* name);
    void PushTableRef(const TableRef& ref);
    template <int LT> void ReleaseRef(Ref<LT>& ref);
    bool GetFunctionName(const FunctionRef& ref, char* buffer, u32 size);

    // The loader that `import` calls: compiles the named script through the importer factory.
    static int ImportCallback(lua_State* L);

    // Pushes the field of the current table (metamethods run protected); false when the access
    // failed (an error from a property getter: reported, nil pushed).
    bool PushField(const char* name);
    // Fatal unless the top of the stack is a table.
    bool CheckTable(const char* name);

    u32 m_gcThreshold = 102400;

private:
    friend class TableIterator;
    static int Print(lua_State* L);
    static int Alert(lua_State* L);
    static int PropertyIndex(lua_State* L);
    static int PropertyNewIndex(lua_State* L);

    // Stores the value on top of the stack into the field (metamethods run protected) and pops it.
    bool StoreField(const char* name);
    // Pushes the field's number, converting a string with the program's own reader; false (and
    // nothing pushed) when it is neither.
    bool ReadNumber(const char* name, double& value);
    bool PrepareWrite(const char* name, Type writing);
    template <int LT> Ref<LT> MakeRef(int index);
    void Report(const char* text, bool alert);

    lua_State* m_state = nullptr;
    PrintCallback m_print;
    AlertCallback m_alert;
    RegisteredCallback m_registered;
    ClearedCallback m_cleared;
    ImporterFactory m_importerFactory;
};

template <int LT> LuaConfig::Ref<LT>::Ref(lua_State* L, int ref) : m_ref(ref)
{
    if (ref == -1)
        return;
    lua_getfield(L, LUA_REGISTRYINDEX, "_RefTable");
    if (lua_istable(L, -1))
        lua_rawgeti(L, -1, ref);
    else
        lua_pushnil(L);
    dbAssert(lua_type(L, -1) == LT);
    lua_pop(L, 2);
}

template <int LT> void LuaConfig::ReleaseRef(Ref<LT>& ref)
{
    LuaExtension::Unref(m_state, ref.m_ref);
    ref.m_ref = -1;
}
