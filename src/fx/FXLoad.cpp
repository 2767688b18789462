#include "fx/FXLoad.h"

#include "core/Debug.h"
#include "filesystem/FilePath.h"
#include "luaconfig/LuaConfig.h"
#include "luaconfig/LuaConfigSave.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace
{
const char* const k_StyleNames[8] = {"STYLE_SPRAY", "STYLE_RING",  "STYLE_BEAM",    "STYLE_TRAIL",
                                     "STYLE_COMBO", "STYLE_LIGHT", "STYLE_WEATHER", ""};
const char* const k_VarTypeNames[9] = {"VARTYPE_FLOAT",
                                       "VARTYPE_BOOL",
                                       "VARTYPE_INT",
                                       "VARTYPE_VECTOR3",
                                       "VARTYPE_STRING",
                                       "VARTYPE_COLOUR",
                                       "VARTYPE_ARRAY_TIMEFLOAT",
                                       "VARTYPE_ARRAY_TIMEVECTOR3",
                                       "VARTYPE_ARRAY_TIMECOLOUR"};

FXLoad::TypeFactory s_factories[FXManager::STYLE_NONE] = {};

bool IsTable(LuaConfig& config, const char* key)
{
    return config.GetType(key) == LuaConfig::TYPE_Table;
}

// Colour components from files are clamped to a byte before conversion.
u8 ColourByte(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return u8(int(v));
}

float ToFloat(double v)
{
    if (v > double(FLT_MAX))
        return INFINITY;
    if (v < -double(FLT_MAX))
        return -INFINITY;
    return float(v);
}

int TruncateToInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return int(v);
}

void BudgetHook(lua_State* L, lua_Debug*)
{
    luaL_error(L, "FX -- definition ran past its instruction budget");
}

// The index of the table's name that the key's string equals exactly (shorter than 256).
bool NameIndex(LuaConfig& config, const char* key, const char* const* names, u32 count, u32& out)
{
    char text[256];
    if (!config.GetStringBuf(key, text, sizeof text))
        return false;
    for (u32 i = 0; i < count; ++i)
        if (strcmp(text, names[i]) == 0)
        {
            out = i;
            return true;
        }
    return false;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}
} // namespace

namespace FXLoad
{
void RegisterStyle(u32 style, TypeFactory factory)
{
    dbAssert(style < FXManager::STYLE_NONE);
    if (style < FXManager::STYLE_NONE)
        s_factories[style] = factory;
}

TypeFactory GetStyleFactory(u32 style)
{
    return style < FXManager::STYLE_NONE ? s_factories[style] : nullptr;
}

const char* StyleName(u32 style)
{
    if (style > 7)
    {
        dbBreak();
        return "";
    }
    return k_StyleNames[style];
}

bool StyleFromName(LuaConfig& config, u32& style)
{
    return NameIndex(config, "style", k_StyleNames, 7, style);
}

const char* VarTypeName(u32 code)
{
    if (code > 8)
    {
        dbBreak();
        return "";
    }
    return k_VarTypeNames[code];
}

bool VarTypeFromName(LuaConfig& config, u32& code)
{
    code = VARTYPE_NONE;
    return NameIndex(config, "type", k_VarTypeNames, 9, code);
}

// Reading ----------------------------------------------------------------------------------------

u32 ReadNumberList(LuaConfig& config, const char* key, std::vector<float>& out)
{
    out.clear();
    if (!IsTable(config, key))
        return 0;
    config.PushTable(key);
    bool ended = false;
    for (u32 i = 1; i <= k_MaxListLength; ++i)
    {
        char index[16];
        snprintf(index, sizeof index, "%u", i);
        double value;
        if (!config.GetNumber(index, value))
        {
            ended = true;
            break;
        }
        out.push_back(ToFloat(value));
    }
    config.PopTable();
    if (!ended)
        out.clear(); // no end in sight: read as no list
    return u32(out.size());
}

bool ReadValue(LuaConfig& config, u32 valueType, VarMulti& value)
{
    double number = 0.0;
    std::vector<float> numbers;
    switch (valueType)
    {
    case VARTYPE_FLOAT:
        if (!config.GetNumber("value", number))
            return false;
        value.Set(ToFloat(number));
        return true;
    case VARTYPE_BOOL:
        if (!config.GetNumber("value", number))
            return false;
        value.Set(number != 0.0);
        return true;
    case VARTYPE_INT:
        if (!config.GetNumber("value", number))
            return false;
        value.Set(TruncateToInt(number));
        return true;
    case VARTYPE_STRING:
    {
        const char* text;
        if (!config.GetString("value", text) || strlen(text) >= 4096)
            return false;
        value.Set(text);
        return true;
    }
    case VARTYPE_VECTOR3:
        if (ReadNumberList(config, "value", numbers) != 3)
            return false;
        value.Set(Math::Vector3f(numbers[0], numbers[1], numbers[2]));
        return true;
    case VARTYPE_COLOUR:
        if (ReadNumberList(config, "value", numbers) != 4)
            return false;
        value.Set(MathPrim::Colour::FromBytes(ColourByte(numbers[0]), ColourByte(numbers[1]),
                                              ColourByte(numbers[2]), ColourByte(numbers[3])));
        return true;
    case VARTYPE_ARRAY_TIMEFLOAT:
    {
        const u32 count = ReadNumberList(config, "value", numbers);
        // An odd count leaves a time without its value: the record is refused.
        if (count == 0 || count % 2 != 0)
            return false;
        FXTimeArrayFloat keys;
        for (u32 i = 0; i < count; i += 2)
            keys.emplace_back(numbers[i], numbers[i + 1]);
        value.Set(keys);
        return true;
    }
    case VARTYPE_ARRAY_TIMEVECTOR3:
    case VARTYPE_ARRAY_TIMECOLOUR:
    {
        if (!IsTable(config, "value"))
            return false;
        config.PushTable("value");
        FXTimeArrayVector3 vectors;
        FXTimeArrayColour colours;
        const u32 want = valueType == VARTYPE_ARRAY_TIMEVECTOR3 ? 4 : 5;
        bool ok = true;
        for (u32 k = 0; ok; ++k)
        {
            if (k == k_MaxListLength)
            {
                ok = false;
                break;
            }
            char entry[32];
            snprintf(entry, sizeof entry, "entry_%02u", k);
            if (config.GetType(entry) == LuaConfig::TYPE_Nil)
                break;
            if (ReadNumberList(config, entry, numbers) != want)
            {
                ok = false;
                break;
            }
            if (want == 4)
                vectors.emplace_back(numbers[0], Math::Vector3f(numbers[1], numbers[2], numbers[3]));
            else
                colours.emplace_back(
                    numbers[0], MathPrim::Colour::FromBytes(ColourByte(numbers[1]), ColourByte(numbers[2]),
                                                            ColourByte(numbers[3]), ColourByte(numbers[4])));
        }
        config.PopTable();
        if (!ok)
            return false;
        if (want == 4)
            value.Set(vectors);
        else
            value.Set(colours);
        return true;
    }
    default:
        dbBreak();
        return false;
    }
}

bool ReadPropertyDef(LuaConfig& config, char* name, u32 maxn, VarMulti& value)
{
    dbAssert((name != NULL) && (maxn > 0));
    if (!name || maxn == 0)
        return false;
    name[0] = '\0';
    value.Clear();
    u32 code = VARTYPE_NONE;
    if (!config.GetStringBuf("name", name, maxn) || !VarTypeFromName(config, code) ||
        !ReadValue(config, code, value))
        return false;
    // 0/0, 1/0 or a number past the range of floats: refused with its record, as other bad values
    // are, before it can reach an effect.
    if (!FXFinite(value))
    {
        dbChannelf('ART', "FX -- property '%s' holds a number that is not finite; its definition is refused.",
                   name);
        return false;
    }
    return true;
}

bool ReadTypeDef(LuaConfig& config, TypeDef& out)
{
    out.style = FXManager::STYLE_NONE;
    out.properties.clear();
    if (!IsTable(config, "fx"))
        return false;
    config.PushTable("fx");
    bool ok = StyleFromName(config, out.style) && IsTable(config, "properties");
    if (ok)
    {
        config.PushTable("properties");
        lua_State* L = config.GetState();
        // Every entry, in the table's own order; each is made current while it is read.
        lua_pushnil(L);
        while (lua_next(L, -2))
        {
            if (!lua_istable(L, -1))
            {
                ok = false;
                lua_pop(L, 2);
                break;
            }
            char name[256];
            PropertyDef def;
            const bool read = ReadPropertyDef(config, name, sizeof name, def.value);
            lua_pop(L, 1);
            if (!read)
            {
                ok = false;
                lua_pop(L, 1);
                break;
            }
            def.name = name;
            out.properties.push_back(std::move(def));
        }
        config.PopTable();
    }
    config.PopTable();
    return ok;
}

bool ReadTypeDefs(LuaConfig& config, TypeDefs& out)
{
    out.clear();
    if (IsTable(config, "fxtypes"))
    {
        config.PushTable("fxtypes");
        for (u32 i = 1; i <= k_MaxRecords; ++i)
        {
            char index[16];
            snprintf(index, sizeof index, "%u", i);
            if (!IsTable(config, index))
                break;
            out.emplace_back();
            config.PushTable(index);
            const bool ok = config.GetStdString("effect", out.back().name) && ReadTypeDef(config, out.back());
            if (!ok)
                out.pop_back();
            config.PopTable();
        }
        config.PopTable();
    }
    else if (IsTable(config, "fx"))
    {
        TypeDef def;
        if (ReadTypeDef(config, def))
            out.push_back(std::move(def));
    }
    return !out.empty();
}

bool ReadFile(TypeDefs& out, const char* typeName)
{
    out.clear();
    char path[MAXPATH];
    if (!FXManager::MakeEffectFileName(path, typeName))
    {
        dbChannelf('ART', "FX -- type name '%.48s' (%u characters) cannot name an effect file; refused.",
                   typeName ? typeName : "", u32(typeName ? strlen(typeName) : 0));
        return false;
    }
    dbChannelf('FXUS', "FX USAGE -- Loading FX '%s'...", path);
    ByteStreamPtr stream = FilePath::OpenStream(path, ByteStream::Mode_Read);
    if (!stream)
        return false;
    LuaConfig config("fx");
    // Definitions are data: a script that runs away is stopped.
    lua_sethook(config.GetState(), BudgetHook, LUA_MASKCOUNT, k_InstructionBudget);
    if (!LuaConfigSave::LoadFromStream(&config, *stream))
        return false;
    if (!ReadTypeDefs(config, out))
        return false;
    out.front().name = typeName;
    return true;
}

// Writing ----------------------------------------------------------------------------------------

void WriteNumberList(LuaConfig& config, const char* key, const double* values, u32 count)
{
    config.PushTable(key);
    for (u32 i = 0; i < count; ++i)
    {
        char index[16];
        snprintf(index, sizeof index, "%u", i + 1);
        config.SetNumber(index, values[i]);
    }
    config.PopTable();
}

void WriteValue(LuaConfig& config, const VarMulti& value)
{
    switch (value.GetType())
    {
    case VARTYPE_FLOAT:
    {
        float f = 0.0f;
        value.Get(f);
        config.SetNumber("value", double(f));
        break;
    }
    case VARTYPE_INT:
    {
        int i = 0;
        value.Get(i);
        config.SetNumber("value", double(i));
        break;
    }
    case VARTYPE_BOOL:
    {
        bool b = false;
        value.Get(b);
        config.SetNumber("value", b ? 1.0 : 0.0);
        break;
    }
    case VARTYPE_STRING:
    {
        std::string s;
        value.Get(s);
        config.SetString("value", s);
        break;
    }
    case VARTYPE_VECTOR3:
    {
        Math::Vector3f v;
        value.Get(v);
        const double d[3] = {v.x, v.y, v.z};
        WriteNumberList(config, "value", d, 3);
        break;
    }
    case VARTYPE_COLOUR:
    {
        MathPrim::Colour c;
        value.Get(c);
        const double d[4] = {double(c.R()), double(c.G()), double(c.B()), double(c.A())};
        WriteNumberList(config, "value", d, 4);
        break;
    }
    case VARTYPE_ARRAY_TIMEFLOAT:
    {
        FXTimeArrayFloat a;
        value.Get(a);
        std::vector<double> d;
        for (const auto& key : a)
        {
            d.push_back(key.first);
            d.push_back(key.second);
        }
        WriteNumberList(config, "value", d.data(), u32(d.size()));
        break;
    }
    case VARTYPE_ARRAY_TIMEVECTOR3:
    case VARTYPE_ARRAY_TIMECOLOUR:
    {
        config.PushTable("value");
        FXTimeArrayVector3 vectors;
        FXTimeArrayColour colours;
        value.Get(vectors);
        value.Get(colours);
        const size_t count = value.GetType() == VARTYPE_ARRAY_TIMEVECTOR3 ? vectors.size() : colours.size();
        for (size_t k = 0; k < count; ++k)
        {
            char entry[32];
            snprintf(entry, sizeof entry, "entry_%02u", u32(k));
            if (value.GetType() == VARTYPE_ARRAY_TIMEVECTOR3)
            {
                const auto& key = vectors[k];
                const double d[4] = {key.first, key.second.x, key.second.y, key.second.z};
                WriteNumberList(config, entry, d, 4);
            }
            else
            {
                const auto& key = colours[k];
                const double d[5] = {key.first, double(key.second.R()), double(key.second.G()),
                                     double(key.second.B()), double(key.second.A())};
                WriteNumberList(config, entry, d, 5);
            }
        }
        config.PopTable();
        break;
    }
    default:
        break;
    }
}

bool WriteTypeDef(LuaConfig& config, const TypeDef& def)
{
    config.PushTable("fx");
    config.SetString("style", StyleName(def.style));
    config.PushTable("properties");
    for (size_t k = 0; k < def.properties.size(); ++k)
    {
        char key[32];
        snprintf(key, sizeof key, "property_%02u", u32(k));
        config.PushTable(key);
        config.SetString("name", def.properties[k].name);
        config.SetString("type", VarTypeName(def.properties[k].value.GetType()));
        WriteValue(config, def.properties[k].value);
        config.PopTable();
    }
    config.PopTable();
    config.PopTable();
    return true;
}

bool WriteTypeDefs(LuaConfig& config, const TypeDefs& defs)
{
    dbAssert(defs.size() > 0);
    config.PushTable("fxtypes");
    for (size_t i = 0; i < defs.size(); ++i)
    {
        char index[16];
        snprintf(index, sizeof index, "%u", u32(i + 1));
        config.PushTable(index);
        config.SetString("effect", defs[i].name);
        WriteTypeDef(config, defs[i]);
        config.PopTable();
    }
    config.PopTable();
    return true;
}

bool WriteFile(const TypeDefs& defs, const char* fileName)
{
    if (defs.empty())
    {
        dbAssert(defs.size() > 0);
        return false;
    }
    LuaConfig config("fx");
    WriteTypeDefs(config, defs);
    char path[MAXPATH];
    if (!FXManager::MakeEffectFileName(path, fileName))
        return false;
    ByteStreamPtr stream = FilePath::OpenStream(path, ByteStream::Mode_Write);
    if (!stream)
        return false;
    return LuaConfigSave::SaveToStream(&config, true, true, *stream);
}

std::string MangleName(const FXManager::Type* type, const FXManager::Type* root, const char* name)
{
    if (type == root)
        return MANGLE_ROOT;
    return MangleName(type->GetParent(), root, type->GetName()) + MANGLE_SEPARATOR + (name ? name : "");
}

void CollectTypeDefs(TypeDefs& out, FXManager::Type* type, FXManager::Type* root)
{
    TypeDef def;
    def.name = MangleName(type->GetParent(), root, type->GetName());
    def.style = type->GetStyle();
    std::list<FXPropertyRecord> records;
    type->GetProperties().GetRecords(records);
    for (FXPropertyRecord& r : records)
        def.properties.push_back({r.name, r.value});
    out.push_back(std::move(def));
    FXManager::SubTypeList subs;
    type->GetSubTypes(subs);
    for (auto& sub : subs)
        if (sub.second)
            CollectTypeDefs(out, sub.second, root);
}

bool SaveType(FXManager::Type* type)
{
    if (!type)
    {
        dbBreak();
        return false;
    }
    TypeDefs defs;
    CollectTypeDefs(defs, type, nullptr);
    return WriteFile(defs, type->GetName());
}

bool SaveTypeAs(FXManager::Type* type, const char* fileName)
{
    if (!type)
    {
        dbBreak();
        return false;
    }
    TypeDefs defs;
    CollectTypeDefs(defs, type, type->GetParent());
    return WriteFile(defs, fileName);
}

namespace
{
std::string Lower(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

char LowerChar(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

const std::string k_RootPrefix = std::string(MANGLE_ROOT) + MANGLE_SEPARATOR;

// The text of the path MangleName gives a child called name of parent, after its leading "root>":
// the names of parent's ancestors below the top-level type, parent's own (unless it is the
// top-level type) and name, joined by ">". Read backwards, one character at a time, without
// building it.
class PathFromEnd
{
public:
    PathFromEnd(const FXManager::Type* parent, const char* name) : m_next(parent), m_part(name)
    {
        m_left = strlen(name);
    }
    // The next character going backwards; false at the start of the path.
    bool Previous(char& out)
    {
        while (m_left == 0)
        {
            // A part before this one exists when its type is below the top-level type.
            if (!m_next || !m_next->GetParent())
                return false;
            if (!m_separatorDone)
            {
                m_separatorDone = true;
                out = MANGLE_SEPARATOR[0];
                return true;
            }
            m_part = m_next->GetName();
            m_left = strlen(m_part);
            m_next = m_next->GetParent();
            m_separatorDone = false;
        }
        out = LowerChar(m_part[--m_left]);
        return true;
    }

private:
    const FXManager::Type* m_next;
    const char* m_part;
    size_t m_left;
    bool m_separatorDone = false;
};

// How "root>" + the lower-case name from `from` on ends the path FindTypeDef tries for a child
// called name of parent: not at all, after one of the path's separators, or as the whole path.
enum class PathEnd
{
    None,
    Part,
    Whole,
};
PathEnd EndOfThePath(const std::string& lowerName, size_t from, const FXManager::Type* parent,
                     const char* name)
{
    PathFromEnd path(parent, name);
    char c;
    for (size_t i = lowerName.size(); i-- > from;)
        if (!path.Previous(c) || c != lowerName[i])
            return PathEnd::None;
    if (!path.Previous(c))
        return PathEnd::Whole;
    return c == MANGLE_SEPARATOR[0] ? PathEnd::Part : PathEnd::None;
}

// What follows the last separator of a name; all of it when it has none.
std::string LastPart(const std::string& lowerName)
{
    const size_t at = lowerName.rfind(MANGLE_SEPARATOR[0]);
    return at == std::string::npos ? lowerName : lowerName.substr(at + 1);
}

std::string ChildKey(u32 parentId, const std::string& lowerLastPart)
{
    return std::to_string(parentId) + MANGLE_SEPARATOR + lowerLastPart;
}
} // namespace

TypeDefIndex::TypeDefIndex(const TypeDefs& defs) : m_idOf(defs.size()), m_taken(defs.size(), false)
{
    m_ids.emplace(MANGLE_ROOT, k_RootPath);
    m_positions.emplace_back();
    m_lower.reserve(defs.size());
    for (u32 i = 0; i < defs.size(); ++i)
    {
        m_lower.push_back(Lower(defs[i].name));
        const std::string& name = m_lower.back();
        const auto [it, added] = m_ids.emplace(name, u32(m_positions.size()));
        if (added)
            m_positions.emplace_back();
        m_positions[it->second].push_back(i);
        m_idOf[i] = it->second;
        if (name.compare(0, k_RootPrefix.size(), k_RootPrefix) == 0)
            m_byLastPart[LastPart(name.substr(k_RootPrefix.size()))].push_back(i);
    }
    // Each name under "root>" is known as a child of the name before its last separator, when that
    // name is a record's too (or plain "root").
    for (const auto& [name, id] : m_ids)
    {
        const size_t at = name.rfind(MANGLE_SEPARATOR[0]);
        if (at == std::string::npos || at + 1 < k_RootPrefix.size() ||
            name.compare(0, k_RootPrefix.size(), k_RootPrefix) != 0)
            continue;
        const auto parent = m_ids.find(name.substr(0, at));
        if (parent != m_ids.end())
            m_childIds.emplace(ChildKey(parent->second, name.substr(at + 1)), id);
    }
}

size_t TypeDefIndex::FirstOf(u32 id) const
{
    for (u32 i : m_positions[id])
        if (!m_taken[i])
            return i;
    return m_taken.size();
}

size_t TypeDefIndex::FirstByName(const std::string& lowerName) const
{
    const auto it = m_ids.find(lowerName);
    return it == m_ids.end() ? m_taken.size() : FirstOf(it->second);
}

size_t TypeDefIndex::FindChild(const TypeDefs& defs, u32 parentPath, const char* name) const
{
    if (parentPath >= m_positions.size())
        return defs.size();
    const auto it = m_childIds.find(ChildKey(parentPath, Lower(name)));
    return it == m_childIds.end() ? defs.size() : FirstOf(it->second);
}

size_t TypeDefIndex::Find(const TypeDefs& defs, const char* name, const FXManager::Type* parent,
                          u32* wholePath) const
{
    if (wholePath)
        *wholePath = k_NoPath;
    if (!parent)
    {
        // The top-level record by its exact name, else a record called plain "root".
        const size_t exact = FirstByName(Lower(name));
        return exact < defs.size() ? exact : FirstByName(MANGLE_ROOT);
    }
    // root>a>b>smoke is tried first, then root>b>smoke, then root>smoke: of the records that end
    // the path, the longest wins, and of equal names the first in the file.
    const auto it = m_byLastPart.find(LastPart(Lower(name)));
    if (it == m_byLastPart.end())
        return defs.size();
    size_t best = defs.size();
    size_t bestLength = 0;
    PathEnd bestEnd = PathEnd::None;
    for (u32 i : it->second)
    {
        if (m_taken[i])
            continue;
        const size_t length = m_lower[i].size();
        if (best < defs.size() && length <= bestLength)
            continue;
        const PathEnd end = EndOfThePath(m_lower[i], k_RootPrefix.size(), parent, name);
        if (end != PathEnd::None)
        {
            best = i;
            bestLength = length;
            bestEnd = end;
        }
    }
    if (wholePath && bestEnd == PathEnd::Whole)
        *wholePath = m_idOf[best];
    return best;
}

TypeDefs::iterator FindTypeDef(TypeDefs& defs, const char* name, const FXManager::Type* parent)
{
    const TypeDefIndex index(defs);
    return defs.begin() + std::ptrdiff_t(index.Find(defs, name, parent));
}

FXManager::Type* CreateType(const char* name, FXManager::Type* parent, u32 style)
{
    TypeFactory factory = GetStyleFactory(style);
    if (!factory)
    {
        dbChannelf('ART', "FX -- no effect kind is built for style %s; '%s' not created",
                   style < 8 ? k_StyleNames[style] : "?", name);
        return nullptr;
    }
    FXManager::Type* type = factory(name, parent);
    if (type)
        type->RegisterProperties();
    return type;
}

// Loading ----------------------------------------------------------------------------------------

Loader::~Loader()
{
    dbAssert(m_stack.empty());
}

Loader::File::File(std::string fileName, TypeDefs records)
    : name(std::move(fileName)), defs(std::move(records)), index(defs)
{
}

FXManager::Type* Loader::LoadType(const char* name, FXManager::Type* parent)
{
    m_refused = false;
    if (!name || !*name)
        return nullptr;
    if (!parent)
        dbAssert(m_stack.empty());
    if (m_active == 0)
    {
        m_read.clear();
        m_created = 0;
        m_limitReported = false;
        m_loading = name;
    }
    ++m_active;
    FXManager::Type* type = Build(name, parent);
    if (--m_active == 0)
        m_read.clear();
    return type;
}

bool Loader::Open(const char* name, FXManager::Type* parent)
{
    char path[MAXPATH];
    if (!FXManager::MakeEffectFileName(path, name))
    {
        dbChannelf('ART', "FX -- type name '%.48s' (%u characters) cannot name an effect file; refused.",
                   name, u32(strlen(name)));
        m_refused = true;
        return false;
    }
    for (const File& open : m_stack)
        if (EqualNoCase(open.name, name))
        {
            dbChannelf('ART', "FX -- type (%s) names itself as a sub-effect (through '%s'); refused.", name,
                       parent ? parent->GetName() : name);
            m_refused = true;
            return false;
        }
    if (m_stack.size() >= k_MaxDepth)
    {
        dbChannelf('ART', "FX -- type (%s): sub-effect files nest deeper than %u; refused.", name,
                   k_MaxDepth);
        m_refused = true;
        return false;
    }
    // A file named by many properties is read at its first request; later ones build from a copy
    // of its records as read (a file that did not read stays unread).
    const std::string key = Lower(path);
    auto it = m_read.find(key);
    if (it == m_read.end())
    {
        auto records = std::make_shared<TypeDefs>();
        it = m_read.emplace(key, ReadFile(*records, name) ? std::move(records) : nullptr).first;
    }
    if (!it->second)
        return false;
    TypeDefs records = *it->second;
    records.front().name = name;
    m_stack.emplace_back(name, std::move(records));
    return true;
}

FXManager::Type* Loader::Build(const char* name, FXManager::Type* parent)
{
    if (m_active > k_MaxNesting)
    {
        dbChannelf('ART', "FX -- type (%s): sub-effects nest deeper than %u; '%s' refused.",
                   m_loading.c_str(), k_MaxNesting, name);
        m_refused = true;
        return nullptr;
    }
    if (m_created >= k_MaxTypesPerLoad)
    {
        if (!m_limitReported)
            dbChannelf('ART',
                       "FX -- type (%s): one load makes at most %u types; '%s' and the rest are refused.",
                       m_loading.c_str(), k_MaxTypesPerLoad, name);
        m_limitReported = true;
        m_refused = true;
        return nullptr;
    }
    size_t found = 0;
    bool inFile = false;
    u32 path = TypeDefIndex::k_NoPath;
    if (parent && !m_stack.empty())
    {
        File& file = m_stack.back();
        // A parent whose record is its whole path has its children's records under that path:
        // found without walking the parents, however deep they nest.
        const bool known = !m_building.empty() && m_building.back().type == parent &&
                           m_building.back().file + 1 == m_stack.size() &&
                           m_building.back().path != TypeDefIndex::k_NoPath;
        found = known ? file.index.FindChild(file.defs, m_building.back().path, name) : file.defs.size();
        if (found < file.defs.size())
            path = file.index.PathOf(found);
        else
            found = file.index.Find(file.defs, name, parent, &path);
        inFile = found < file.defs.size();
    }
    bool pushed = false;
    if (!inFile)
    {
        if (!Open(name, parent))
            return nullptr;
        pushed = true;
        File& file = m_stack.back();
        found = file.index.Find(file.defs, name, nullptr);
        // The children of a type with a parent are named by the parent's path as well.
        path = parent ? TypeDefIndex::k_NoPath : TypeDefIndex::k_RootPath;
    }

    FXManager::Type* type = nullptr;
    // Taken out before the properties are set: setting a sub-effect loads more, which may grow the
    // stack of open files.
    File& file = m_stack.back();
    if (found < file.defs.size())
    {
        file.index.Take(found);
        const TypeDef def = std::move(file.defs[found]);
        type = CreateType(name, parent, def.style);
        if (type)
        {
            ++m_created;
            m_building.push_back({type, m_stack.size() - 1, path});
            for (const PropertyDef& p : def.properties)
                type->GetProperties().SetValue(p.name.c_str(), p.value);
            m_building.pop_back();
        }
    }
    if (pushed)
    {
        dbAssert(!m_stack.empty());
        m_stack.pop_back();
    }
    m_refused = false;
    return type;
}
} // namespace FXLoad

FXPropertyRecord FXSubFXRecord(const FXManager::Type& type, const char* name)
{
    FXPropertyRecord record;
    if (const FXProp* p = type.FindProperty(name))
    {
        record.name = p->GetName();
        record.help = p->GetHelp();
        p->Get(record.value);
    }
    return record;
}

VarMulti& FXPropSubFX::Get(VarMulti& out) const
{
    out.Set(m_slot.get() ? m_slot->GetName() : "");
    return out;
}

bool FXPropSubFX::Set(const VarMulti& v)
{
    std::string name;
    if (!v.Get(name))
        return false;
    FXManager* manager = FXManager::Instance();
    FXManager::Type* child = manager ? manager->LoadType(name.c_str(), m_owner, nullptr, true) : nullptr;
    dbAssert(child == 0 || child != m_slot.get());
    m_slot.reset(child);
    return true;
}
