/*
 * Turns Lua effect definitions into trees of effect types and writes such trees back. Reading runs
 * a file into a LuaConfig and checks its records, and a TypeDefIndex then matches sub-effects to
 * records by their path of names. Build creates a type and sets its properties; a sub-effect
 * property loads its child in turn, so one load is a recursion that shares a stack of open files,
 * a cache of read ones and a count of created types. Saving walks the tree and names each record
 * by the path that the index later looks up.
 */
#include "fx/FXLoad.h"

#include "core/Debug.h"
#include "filesystem/FilePath.h"
#include "luaconfig/LuaConfig.h"
#include "luaconfig/LuaConfigSave.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace
{
// The position of a name is its style number, so the order is tied to the FXManager style values.
// The eighth entry is reachable by number only, as StyleFromName searches the first 7.
const char* const k_StyleNames[8] = {"STYLE_SPRAY", "STYLE_RING",  "STYLE_BEAM",    "STYLE_TRAIL",
                                     "STYLE_COMBO", "STYLE_LIGHT", "STYLE_WEATHER", ""};
// The position of a name is its VARTYPE code. Files hold the name and not the number.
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
    // The negated test also catches NaN, which fails every comparison. So -3 and NaN give 0, 300
    // gives 255 and 99.9 gives 99.
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return u8(int(v));
}

float ToFloat(double v)
{
    // Converting a double beyond the float range is undefined in C++, so 1e40 is turned into
    // infinity by hand, which ReadPropertyDef can then refuse. NaN fails both tests and stays NaN.
    if (v > double(FLT_MAX))
        return INFINITY;
    if (v < -double(FLT_MAX))
        return -INFINITY;
    return float(v);
}

int TruncateToInt(double v)
{
    // The cast is undefined for NaN and for numbers outside the int range, so these are settled
    // first: NaN gives 0 and 3e9 gives 2147483647. Other numbers lose their fraction towards zero,
    // as -2.7 becomes -2.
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
    // This call does not return: it raises a Lua error that abandons the running script, so even
    // an endless loop comes to a stop.
    luaL_error(L, "FX -- definition ran past its instruction budget");
}

// The index of the table's name that the key's string equals exactly (shorter than 256).
bool NameIndex(LuaConfig& config, const char* key, const char* const* names, u32 count, u32& out)
{
    // The comparison is case-sensitive, and out is written only on a match, so callers set their
    // own default beforehand.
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
    // Lua lists count from 1, and the first index that yields no number ends the list, so 1, 2,
    // nil, 4 reads as two numbers. That end must turn up within k_MaxListLength steps. A list of
    // that many numbers or more is emptied and returns 0, a count that ReadValue refuses for every
    // list type.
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

// The value is assigned only after its whole entry has been read and counted, so a false return
// leaves it as it was.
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
        // Booleans travel as numbers: WriteValue stores 1 or 0, and here a number other than 0
        // counts as true.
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
        // Times and values alternate: the list 0, 1, 0.5, 3 makes the keys (0, 1) and (0.5, 3).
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
        // Each entry is a flat list: a time with x, y and z makes 4 numbers, a time with four
        // colour components makes 5.
        const u32 want = valueType == VARTYPE_ARRAY_TIMEVECTOR3 ? 4 : 5;
        bool ok = true;
        for (u32 k = 0; ok; ++k)
        {
            if (k == k_MaxListLength)
            {
                ok = false;
                break;
            }
            // The keys run entry_00, entry_01 and so on, as WriteValue names them. The first
            // missing key ends the array, so a gap hides the entries after it, while an entry with
            // the wrong count fails the whole value.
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
        // Popped on failure too, because the caller goes on reading from the table that was
        // current before.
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
        // Each lua_next call takes the key on top of the stack and pushes the next key and its
        // value, the entry table that the reads below work on. Popping one item leaves the key for
        // the next round. Leaving early must remove the key as well, hence two pops for an entry
        // that is no table and a second single pop after a failed read. When the table is
        // exhausted, lua_next has already removed the key.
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
            // The record is read in place at the end of the list and removed again if it can't be
            // read. Reading goes on with the next index, so a bad record costs only itself,
            // whereas an index that holds no table ends the list.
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
        // The single form carries no effect name; ReadFile names the first record after the
        // requested type.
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
    // The hook has to be installed by now, since loading is what runs the script.
    if (!LuaConfigSave::LoadFromStream(&config, *stream))
        return false;
    if (!ReadTypeDefs(config, out))
        return false;
    // The first record is the effect that the file was opened for, which a saved file calls
    // "root". Renaming it lets a search by type name find it. ReadTypeDefs returned true, so there
    // is at least one record.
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
        // Both kinds were asked for above; the stored type decides which array is counted and
        // written.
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
    // The keys number the properties in order, but ReadTypeDef walks the table with lua_next,
    // whose order is unspecified. A property must not depend on being set before or after another
    // one.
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
    // The whole definition is built in memory and the name is checked before the stream is opened,
    // so a refused name touches no file.
    WriteTypeDefs(config, defs);
    char path[MAXPATH];
    if (!FXManager::MakeEffectFileName(path, fileName))
        return false;
    ByteStreamPtr stream = FilePath::OpenStream(path, ByteStream::Mode_Write);
    if (!stream)
        return false;
    return LuaConfigSave::SaveToStream(&config, true, true, *stream);
}

// Climbs from type to root and joins the names found below it, ending with name. With blast at the
// top, glow in it and spark in glow, and a null root, the records are called "root", "root>glow"
// and "root>glow>spark". The top type's own name is left out, which is why StateOf leaves it out
// too. The root must be null or an ancestor of type, as the climb ends only there.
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
    // A type is stored before its sub-effects. ReadFile relies on the first record being the saved
    // type itself, and the index finds a parent's record already entered when it comes to a
    // child's.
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
    // With the type's own parent as root, its record is called "root" wherever it sits in a tree,
    // so a sub-effect is saved as an effect in its own right.
    CollectTypeDefs(defs, type, type->GetParent());
    return WriteFile(defs, fileName);
}

namespace
{
std::string Lower(const std::string& text)
{
    // Only A to Z are changed, whatever the locale, so stored names and searched names are folded
    // alike.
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

// Calls part(text) for each part of name (the text between its separators), lower-cased.
template <class Part> void ForEachPart(const char* name, Part&& part)
{
    // "Glow>Spark" yields "glow" and "spark", "a>" yields "a" and an empty part, and an empty name
    // yields one empty part. The string is reused between calls, so a callback that keeps a part
    // must copy it.
    std::string text;
    for (const char* c = name;; ++c)
    {
        if (*c == MANGLE_SEPARATOR[0] || *c == '\0')
        {
            part(text);
            if (*c == '\0')
                return;
            text.clear();
        }
        else
            text += LowerChar(*c);
    }
}
} // namespace

// One map holds the edges of all nodes, keyed for example "3>spark". The number contains no
// separator, so two different pairs of state and part can't make the same key.
std::string TypeDefIndex::EdgeKey(u32 state, const std::string& part)
{
    return std::to_string(state) + MANGLE_SEPARATOR + part;
}

// Builds a tree of name parts from the records under "root>", with fallback links for matching the
// end of a path. A node stands for a run of parts. Its fallback is the longest shorter run ending
// in the same parts that is also in the tree, and its shorter link leads to the nearest such run
// that is a record's name. A search can then pass from a long match to shorter ones without
// reading the path again.
TypeDefIndex::TypeDefIndex(const TypeDefs& defs) : m_taken(defs.size(), false)
{
    m_nodes.emplace_back();
    std::vector<u32> parentOf = {k_Start};
    std::vector<std::string> partOf(1);
    // By id, the node its name ends at (k_None when it is not under "root>"); plain "root" is the
    // start, which no record ends.
    std::vector<u32> nodeOf = {k_Start};
    m_ids.emplace(MANGLE_ROOT, 0);
    m_positions.emplace_back();
    for (u32 i = 0; i < defs.size(); ++i)
    {
        const std::string name = Lower(defs[i].name);
        const auto [it, added] = m_ids.emplace(name, u32(m_positions.size()));
        if (added)
        {
            m_positions.emplace_back();
            nodeOf.push_back(k_None);
        }
        const u32 id = it->second;
        // Records with the same name share one id, and their positions stay in file order, the
        // order in which FirstOf offers them.
        m_positions[id].push_back(i);
        if (nodeOf[id] != k_None || name.compare(0, k_RootPrefix.size(), k_RootPrefix) != 0)
            continue;
        // From the node of the name one part shorter when a record has that name, as a writer saves
        // them: a record costs the length of its name, not the parts of it.
        u32 at = k_Start;
        size_t from = k_RootPrefix.size();
        const size_t last = name.rfind(MANGLE_SEPARATOR[0]);
        const auto shorter = m_ids.find(name.substr(0, last));
        if (shorter != m_ids.end() && nodeOf[shorter->second] != k_None)
        {
            at = nodeOf[shorter->second];
            from = last + 1;
        }
        ForEachPart(name.c_str() + from,
                    [&](const std::string& part)
                    {
                        // The current node count is the number a new node would get. An edge that
                        // already exists is kept, so names with the same beginning share nodes.
                        // The arrays parentOf and partOf grow together with m_nodes and use the
                        // same numbers.
                        const auto edge = m_edges.emplace(EdgeKey(at, part), u32(m_nodes.size()));
                        if (edge.second)
                        {
                            m_nodes.push_back({k_None, k_Start, k_None, m_nodes[at].depth + 1});
                            parentOf.push_back(at);
                            partOf.push_back(part);
                        }
                        at = edge.first->second;
                    });
        m_nodes[at].id = id;
        nodeOf[id] = at;
    }
    // Sized only now, when the number of distinct names is known.
    m_firstLeft.assign(m_positions.size(), 0);
    // Shallower nodes first: a node's fallback is shallower than it.
    std::vector<u32> byDepth(m_nodes.size());
    for (u32 n = 0; n < byDepth.size(); ++n)
        byDepth[n] = n;
    std::stable_sort(byDepth.begin(), byDepth.end(),
                     [this](u32 a, u32 b) { return m_nodes[a].depth < m_nodes[b].depth; });
    for (u32 n : byDepth)
    {
        if (n == k_Start)
            continue;
        Node& node = m_nodes[n];
        // The parent's fallback extended by this node's part. With the records "root>glow>spark"
        // and "root>spark", the node for glow>spark falls back to the one for spark. Nodes
        // directly below the start keep the start as their fallback.
        if (parentOf[n] != k_Start)
            node.fallback = Step(m_nodes[parentOf[n]].fallback, partOf[n]);
        const Node& fallback = m_nodes[node.fallback];
        // Skips fallbacks where no record ends, by taking over the link those nodes already hold.
        // This needs the fallback to be finished first, which the order by depth ensures.
        node.shorter = fallback.id != k_None ? node.fallback : fallback.shorter;
    }
}

// Returns the node for the longest ending of the path, extended by part, that is in the tree. When
// no edge fits, it retries from ever shorter endings, and a part unknown even at the start leads
// back to the start.
u32 TypeDefIndex::Step(u32 state, const std::string& part) const
{
    for (u32 at = state;; at = m_nodes[at].fallback)
    {
        ++m_steps;
        const auto edge = m_edges.find(EdgeKey(at, part));
        if (edge != m_edges.end())
            return edge->second;
        if (at == k_Start)
            return k_Start;
    }
}

u32 TypeDefIndex::Follow(u32 state, const char* name) const
{
    // A name that contains separators counts as several parts and moves on by several nodes.
    ForEachPart(name, [&](const std::string& part) { state = Step(state, part); });
    return state;
}

u32 TypeDefIndex::StateOf(const FXManager::Type* type) const
{
    std::vector<const char*> names;
    // Names are gathered from the type upwards, then followed in reverse from the top. The
    // top-level type is left out, so both it and a null type give the start state.
    for (const FXManager::Type* t = type; t && t->GetParent(); t = t->GetParent())
        names.push_back(t->GetName());
    u32 state = k_Start;
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        state = Follow(state, *name);
    return state;
}

size_t TypeDefIndex::FirstOf(u32 id)
{
    const std::vector<u32>& positions = m_positions[id];
    // The cursor is kept by reference and only moves forward, so taken records are passed over
    // once and not at each search. The record count stands for "none left".
    u32& first = m_firstLeft[id];
    while (first < positions.size() && m_taken[positions[first]])
    {
        ++first;
        ++m_steps;
    }
    return first < positions.size() ? positions[first] : m_taken.size();
}

size_t TypeDefIndex::FirstByName(const std::string& lowerName)
{
    const auto it = m_ids.find(lowerName);
    return it == m_ids.end() ? m_taken.size() : FirstOf(it->second);
}

size_t TypeDefIndex::FindAt(u32 state)
{
    // Starts with the longest record name that ends the path and moves to shorter ones until one
    // has a record left. For the path glow>spark, a record "root>glow>spark" is preferred, and
    // once it is taken the next spark in a glow gets "root>spark".
    const u32 longest = m_nodes[state].id != k_None ? state : m_nodes[state].shorter;
    u32 found = longest;
    while (found != k_None && FirstOf(m_nodes[found].id) == m_taken.size())
    {
        found = m_nodes[found].shorter;
        ++m_steps;
    }
    // Names whose records are all taken stay so: later searches pass over them at once.
    for (u32 at = longest; at != found;)
    {
        const u32 next = m_nodes[at].shorter;
        m_nodes[at].shorter = found;
        at = next;
    }
    // A state where no record ends was not on the chain shortened above, so its own link is
    // updated here.
    if (m_nodes[state].id == k_None)
        m_nodes[state].shorter = found;
    return found == k_None ? m_taken.size() : FirstOf(m_nodes[found].id);
}

size_t TypeDefIndex::Find(const char* name, const FXManager::Type* parent)
{
    // With a parent, only the path counts, and a miss isn't retried by plain name.
    if (parent)
        return FindAt(Follow(StateOf(parent), name));
    // The top-level record by its exact name, else a record called plain "root".
    const size_t exact = FirstByName(Lower(name));
    return exact < m_taken.size() ? exact : FirstByName(MANGLE_ROOT);
}

TypeDefs::iterator FindTypeDef(TypeDefs& defs, const char* name, const FXManager::Type* parent)
{
    TypeDefIndex index(defs);
    // A miss comes back as the record count, which makes this iterator defs.end().
    return defs.begin() + std::ptrdiff_t(index.Find(name, parent));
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
    // Registration is a virtual call and so waits until the factory has finished construction. It
    // must precede the setting of values, which looks properties up by name.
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
    // Setting a sub-effect property enters this method again before the outer call returns. Only
    // the outermost call resets the cache, the counters and the reported name, so the limits hold
    // for the whole tree and not for each sub-effect.
    if (m_active == 0)
    {
        m_read.clear();
        m_created = 0;
        m_limitReported = false;
        m_loading = name;
        m_lookupSteps = 0;
    }
    ++m_active;
    FXManager::Type* type = Build(name, parent);
    // The cache lasts for one load, so a file changed in between is read anew by the next.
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
    // A file that leads back to itself, directly or through others, is still on the stack when it
    // is asked for again. Without this test the recursion would go on until another limit stopped
    // it.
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
    // A copy, because Build moves records out as it uses them and the cached set must stay whole
    // for the next opening.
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
        // Reported once per load, as the remaining sub-effects would each repeat the message.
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
    u32 state = TypeDefIndex::k_Unread;
    if (parent && !m_stack.empty())
    {
        // Only the innermost open file is searched for a child. If it has no matching record left,
        // the child's own file is opened further down.
        File& file = m_stack.back();
        // The parent being built from this file has its path read: a child's is one name further.
        Building* building = !m_building.empty() && m_building.back().type == parent &&
                                     m_building.back().file + 1 == m_stack.size()
                                 ? &m_building.back()
                                 : nullptr;
        u32 from = building ? building->state : TypeDefIndex::k_Unread;
        if (from == TypeDefIndex::k_Unread)
            from = file.index.StateOf(parent);
        // The parent's state is kept with its entry, so its path is worked out for the first child
        // and reused for the others.
        if (building)
            building->state = from;
        state = file.index.Follow(from, name);
        found = file.index.FindAt(state);
        inFile = found < file.defs.size();
    }
    bool pushed = false;
    if (!inFile)
    {
        if (!Open(name, parent))
            return nullptr;
        pushed = true;
        File& file = m_stack.back();
        found = file.index.Find(name, nullptr);
        // A top-level type's path has no parts; a sub-effect's own file reads its path when a
        // child needs it.
        state = parent ? TypeDefIndex::k_Unread : TypeDefIndex::k_Start;
    }

    FXManager::Type* type = nullptr;
    // Taken out before the properties are set: setting a sub-effect loads more, which may grow the
    // stack of open files.
    File& file = m_stack.back();
    if (found < file.defs.size())
    {
        // Marked before the properties are set, so that a nested sub-effect whose path ends in the
        // same names can't be given this record again.
        file.index.Take(found);
        const TypeDef def = std::move(file.defs[found]);
        type = CreateType(name, parent, def.style);
        if (type)
        {
            ++m_created;
            // Its children's paths go on from its name as the type keeps it.
            m_building.push_back({type, m_stack.size() - 1,
                                  EqualNoCase(type->GetName(), name) ? state : TypeDefIndex::k_Unread});
            for (const PropertyDef& p : def.properties)
                type->GetProperties().SetValue(p.name.c_str(), p.value);
            m_building.pop_back();
        }
    }
    if (pushed)
    {
        // The file stays open while the properties are set, so that children find their records in
        // it and Open notices a cycle. A type built from its parent's file pushed nothing and must
        // leave that file in place.
        dbAssert(!m_stack.empty());
        m_lookupSteps += m_stack.back().index.Steps();
        m_stack.pop_back();
    }
    // Refused children may have set the flag during the loop above; it is cleared because it
    // describes this call and not theirs.
    m_refused = false;
    return type;
}
} // namespace FXLoad

FXPropertyRecord FXSubFXRecord(const FXManager::Type& type, const char* name)
{
    // If the type has no property of that name, the record is returned as default-built.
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

// Returns false only when v yields no string. A name that loads nothing empties the slot and still
// counts as set. The child is loaded with m_owner as its parent, which lets the loader find it by
// its path, and the previous child stays in the slot until that load has finished.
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
