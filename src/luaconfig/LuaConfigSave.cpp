/*
 * Turns the globals or one field of a Lua state into script text, and loads such text back by
 * compiling and running it. Saving goes through WriteGlobals, whose Writer recurses between
 * WriteValue and WriteEntries and sends text to a stream; the file and Chunky variants differ in
 * the stream they supply. Loading feeds a stream to the compiler piece by piece, then runs the
 * result, so saved data comes back as plain assignments. A save fails when a write fails or when
 * the counted distinct constants exceed what one compiled chunk holds.
 */
#include "luaconfig/LuaConfigSave.h"
#include "filesystem/OSFile.h"

#include "core/Debug.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"
#include "filesystem/RamStream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Name and type must both match: a script that sets PI to a string gets its value saved, while the
// number PI is left out.
struct StandardGlobal
{
    const char* name;
    int type;
};

const StandardGlobal s_standardGlobals[] = {
    {"_VERSION", LUA_TSTRING}, {"_LOADED", LUA_TTABLE}, {"_G", LUA_TTABLE},    {"PI", LUA_TNUMBER},
    {"coroutine", LUA_TTABLE}, {"arg", LUA_TTABLE},     {"table", LUA_TTABLE}, {"io", LUA_TTABLE},
    {"os", LUA_TTABLE},        {"string", LUA_TTABLE},  {"math", LUA_TTABLE},  {"debug", LUA_TTABLE},
};

const char* const s_reserved[] = {"and", "break",    "do",     "else", "elseif", "end",   "false",
                                  "for", "function", "if",     "in",   "local",  "nil",   "not",
                                  "or",  "repeat",   "return", "then", "true",   "until", "while"};

bool IsStandardGlobal(const std::string& name, int type)
{
    for (const StandardGlobal& global : s_standardGlobals)
        if (global.type == type && name == global.name)
            return true;
    return false;
}

// Decides whether a key can stand bare before an equals sign. Reserved words fail, so a key "end"
// is written in brackets and quotes. The loop starts again at the first character, so a byte from
// 0x80 up is refused there too, even if the locale calls it a letter.
bool IsIdentifier(const std::string& name)
{
    if (name.empty() || !(isalpha(u8(name[0])) || name[0] == '_'))
        return false;
    for (char c : name)
        if (!(isalnum(u8(c)) || c == '_') || u8(c) >= 0x80)
            return false;
    for (const char* word : s_reserved)
        if (name == word)
            return false;
    return true;
}

// A number as text that reads back to the same value: whole numbers as "%0.0f", others as
// "%0.5f" when five places hold them exactly, else with all the digits needed.
void FormatNumber(double value, std::string& out)
{
    char text[32];
    // NaN and infinity have no literal in the language. The division yields NaN when the text
    // runs, and 1e9999 overflows to infinity when it is read.
    if (std::isnan(value))
    {
        out += "(0/0)";
        return;
    }
    if (std::isinf(value))
    {
        out += value > 0 ? "1e9999" : "-1e9999";
        return;
    }
    // A result that fills the buffer or more is refused rather than used cut off: 1e40 needs 41
    // digits, so it falls through to the "%.17g" form below.
    auto fits = [&](const char* format) {
        int n = LuaExtension::Format(text, sizeof text, format, value);
        return n > 0 && n < int(sizeof text);
    };
    if (value == std::floor(value))
    {
        if (fits("%0.0f"))
        {
            out += text;
            return;
        }
    }
    else if (fits("%0.5f"))
    {
        double back = 0;
        {
            // LoadFromStream holds the same scope while compiling, so this trial reading happens
            // under the conditions the saved text will meet.
            LuaScriptScope c;
            back = strtod(text, nullptr);
        }
        // 0.5 becomes "0.50000" and reads back equal, so it is kept; one third becomes "0.33333",
        // which differs, and goes on to the long form.
        if (back == value)
        {
            out += text;
            return;
        }
    }
    // Seventeen significant digits are enough to restore any double exactly.
    LuaExtension::Format(text, sizeof text, "%.17g", value);
    out += text;
}

// Text between double quotes with every character the reader would change escaped.
void AppendEscaped(const char* text, size_t length, std::string& out)
{
    out += '"';
    for (size_t i = 0; i < length; ++i)
    {
        u8 c = u8(text[i]);
        switch (c)
        {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            // Three digits are written every time because the reader takes up to three: byte 1
            // followed by the character 2 gives \0012, where \12 would be read as byte 12. A zero
            // byte becomes \000, which also keeps Emit from ending the line early, as it passes a
            // C string.
            if (c < 0x20 && c != '\t')
            {
                char code[8];
                snprintf(code, sizeof code, "\\%03u", unsigned(c));
                out += code;
            }
            else
                out += char(c);
        }
    }
    out += '"';
}

// Picks the shorter readable form. Text without quotes, backslashes or control characters goes in
// double quotes; text with quotes or backslashes goes in long brackets if nothing in it could
// disturb them, so C:\dir becomes [[C:\dir]]; the rest is escaped.
void AppendString(const char* text, size_t length, std::string& out)
{
    bool quoteOrBackslash = false, lineFeed = false, other = false;
    for (size_t i = 0; i < length; ++i)
    {
        u8 c = u8(text[i]);
        if (c == '"' || c == '\\')
            quoteOrBackslash = true;
        else if (c == '\n')
            lineFeed = true;
        else if (c < 0x20 && c != '\t')
            other = true;
    }
    if (!quoteOrBackslash && !other)
    {
        // Line feeds become the two characters backslash and n inside double quotes.
        AppendEscaped(text, length, out);
        return;
    }
    std::string_view view(text, length);
    // A final ] would join the closing pair, so that the string ended one character early. Line
    // feeds are kept out because the reader drops one directly after the opening brackets, and
    // control characters need the decimal escapes.
    bool longForm = !lineFeed && !other && view.find("[[") == std::string_view::npos &&
                    view.find("]]") == std::string_view::npos && (length == 0 || text[length - 1] != ']');
    if (longForm)
    {
        out += "[[";
        out.append(text, length);
        out += "]]";
        return;
    }
    AppendEscaped(text, length, out);
}

// One key of a table as the writer met it.
struct Key
{
    // One of LUA_TSTRING, LUA_TNUMBER or LUA_TBOOLEAN, the key types WriteEntries collects; it
    // tells which of the fields below Push uses.
    int type;
    // Raw bytes for a string key, source text for a number or boolean. Sorting and trace messages
    // use it for all three.
    std::string text;
    double number = 0;
    bool boolean = false;

    // True for whole numbers from 1 to 2^53, the range in which a double still tells neighbouring
    // integers apart. 3 passes; 0, -1 and 2.5 do not and are written with their key.
    bool IsIndex() const
    {
        return type == LUA_TNUMBER && number >= 1 && number <= 9007199254740992.0 &&
               number == std::floor(number);
    }
    // Pushes the original value rather than its text, so a raw lookup finds the same field again.
    void Push(lua_State* L) const
    {
        if (type == LUA_TSTRING)
            lua_pushlstring(L, text.data(), text.size());
        else if (type == LUA_TNUMBER)
            lua_pushnumber(L, number);
        else
            lua_pushboolean(L, boolean);
    }
};

// lua_tolstring is called on string keys alone: on a number it would convert the stack slot in
// place and confuse the lua_next walk this key comes from. Numbers are formatted from their value
// instead.
Key MakeKey(lua_State* L, int index)
{
    Key key;
    key.type = lua_type(L, index);
    if (key.type == LUA_TSTRING)
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        key.text.assign(text, length);
    }
    else if (key.type == LUA_TNUMBER)
    {
        key.number = lua_tonumber(L, index);
        FormatNumber(key.number, key.text);
    }
    else
    {
        key.boolean = lua_toboolean(L, index) != 0;
        key.text = key.boolean ? "true" : "false";
    }
    return key;
}

// Writes one value or table as text. WriteValue and WriteEntries call each other for nested
// tables, and tables are read with raw access, so index metamethods do not run; the one hook is
// "_metasave_override". The stream is held by reference and must outlive the writer.
class Writer
{
public:
    Writer(lua_State* L, ByteStream& stream, bool indent, bool sort)
        : m_L(L), m_stream(stream), m_indent(indent), m_sort(sort)
    {
    }

    // The value at valueIndex under the key (null: the globals table itself). False when nothing
    // was written.
    bool WriteValue(const Key* key, int valueIndex, int depth, bool bracket);
    // tableIndex must be an absolute stack index, since keys and values are pushed while the table
    // is read.
    void WriteEntries(int tableIndex, int depth);
    bool Ok() const { return m_ok; }
    // Counts repeats, so it is a cheap upper bound for Constants, which sorts and removes
    // duplicates in place. After a call to Constants both give the same number.
    size_t Written() const { return m_constants.size(); }
    size_t Constants()
    {
        std::sort(m_constants.begin(), m_constants.end());
        m_constants.erase(std::unique(m_constants.begin(), m_constants.end()), m_constants.end());
        return m_constants.size();
    }

private:
    void Indent(std::string& line, int depth) const
    {
        if (m_indent)
            line.append(size_t(std::min(depth, 255)), '\t');
    }
    // The first failed write stops all later output, and Ok reports it at the end, so callers in
    // the recursion need no checks of their own.
    void Emit(const std::string& text)
    {
        if (m_ok && !ByteStream::WriteText(text.c_str(), m_stream))
            m_ok = false;
    }
    void AppendPrefix(const Key& key, int depth, bool bracket, std::string& line);
    // Looks at the tables being written right now, not at all those seen. A table that contains
    // itself is caught, while one referenced from two sibling fields is written twice and loads as
    // two separate tables.
    bool OnPath(const void* table) const
    {
        return std::find(m_path.begin(), m_path.end(), table) != m_path.end();
    }

    lua_State* m_L;
    ByteStream& m_stream;
    bool m_indent;
    bool m_sort;
    bool m_ok = true;
    std::vector<const void*> m_path;
    // The strings and numbers of the text, by hash: its loader holds at most 2^18 - 1 distinct
    // ones. A collision can only make the count smaller, never refuse text that loads.
    std::vector<size_t> m_constants;
    void AddConstant(char kind, const char* text, size_t length)
    {
        size_t hash = std::hash<std::string_view>()(std::string_view(text, length));
        // The complement keeps the number 1 and the string "1" apart, as they are two constants
        // though their text is equal.
        m_constants.push_back(kind == 's' ? hash : ~hash);
    }
};

// Inside a table, key "hp" gives hp = , key "a b" gives ["a b"] = , and index 3 of a gapless array
// gives nothing, so its position supplies the key. At the top level the second becomes _G["a b"] =
// . The constants of the prefix are counted as it is built.
void Writer::AppendPrefix(const Key& key, int depth, bool bracket, std::string& line)
{
    // At the top level an assignment needs a name; keys that are no name go through _G there.
    const char* open = depth == 0 ? "_G[" : "[";
    if (key.type == LUA_TSTRING && IsIdentifier(key.text))
    {
        line += key.text;
        line += " = ";
        AddConstant('s', key.text.data(), key.text.size());
    }
    else if (key.IsIndex() && !bracket && depth > 0)
        return;
    else
    {
        line += open;
        if (key.type == LUA_TSTRING)
            AppendEscaped(key.text.data(), key.text.size(), line);
        else
            line += key.text;
        if (key.type != LUA_TBOOLEAN)
            AddConstant(key.type == LUA_TSTRING ? 's' : 'n', key.text.data(), key.text.size());
        line += "] = ";
    }
}

bool Writer::WriteValue(const Key* key, int valueIndex, int depth, bool bracket)
{
    lua_State* L = m_L;
    int type = lua_type(L, valueIndex);
    // Functions, userdata and nil have no text form, so nothing is written for them. Nil arrives
    // here when a field is gone by the time it is looked up, or when PushField failed.
    if (type != LUA_TBOOLEAN && type != LUA_TNUMBER && type != LUA_TSTRING && type != LUA_TTABLE)
        return false;
    if (key && key->type == LUA_TSTRING && IsStandardGlobal(key->text, type))
        return false;
    if (type == LUA_TTABLE && (OnPath(lua_topointer(L, valueIndex)) || depth > LuaConfigSave::MaxDepth))
    {
        dbTracef("Lua table '%s' left out of saved text: %s", key ? key->text.c_str() : "",
                 depth > LuaConfigSave::MaxDepth ? "nested too deeply" : "it contains itself");
        return false;
    }
    std::string line;
    if (key)
    {
        Indent(line, depth);
        AppendPrefix(*key, depth, bracket, line);
    }
    switch (type)
    {
    case LUA_TBOOLEAN:
        line += lua_toboolean(L, valueIndex) ? "true" : "false";
        break;
    case LUA_TNUMBER:
    {
        // The line may already hold tabs and a prefix; the start marks where the number's own text
        // begins, so that just this part is hashed.
        size_t start = line.size();
        FormatNumber(lua_tonumber(L, valueIndex), line);
        AddConstant('n', line.data() + start, line.size() - start);
    }
    break;
    case LUA_TSTRING:
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, valueIndex, &length);
        AppendString(text, length, line);
        AddConstant('s', text, length);
        break;
    }
    case LUA_TTABLE:
    {
        int top = lua_gettop(L);
        bool overridden = false;
        // A C function stored as "_metasave_override" in the metatable may supply the value's
        // text. It gets the table and the key, or an empty string for the globals, and the string
        // it returns stands in place of the braces and entries. If it fails or returns another
        // type, the table is written normally.
        if (lua_getmetatable(L, valueIndex))
        {
            lua_pushliteral(L, "_metasave_override");
            lua_rawget(L, -2);
            if (lua_iscfunction(L, -1))
            {
                lua_pushvalue(L, valueIndex);
                if (key)
                    key->Push(L);
                else
                    lua_pushliteral(L, "");
                if (lua_pcall(L, 2, 1, 0) == 0 && lua_type(L, -1) == LUA_TSTRING)
                {
                    size_t length = 0;
                    const char* text = lua_tolstring(L, -1, &length);
                    line.append(text, length);
                    overridden = true;
                }
                else
                    dbTracef("Lua save override of '%s' gave no text; the table is written as it is",
                             key ? key->text.c_str() : "");
            }
        }
        // Drops the metatable and whatever the override left; its text has already been copied
        // into the line.
        lua_settop(L, top);
        if (!overridden)
        {
            if (key)
            {
                line += " \n";
                Indent(line, depth);
                line += "{\n";
                // The opening must reach the stream before the nested entries, which emit
                // themselves. The line is then cleared and reused for the closing brace.
                Emit(line);
                line.clear();
            }
            m_path.push_back(lua_topointer(L, valueIndex));
            // Entries of the globals stay at depth 0 and become separate assignments; entries of a
            // keyed table go one level deeper.
            WriteEntries(valueIndex, key ? depth + 1 : 0);
            m_path.pop_back();
            if (key)
            {
                Indent(line, depth);
                line += "}";
            }
        }
        break;
    }
    }
    // Inside a table each entry ends in a comma, which the language also allows after the last
    // one. At depth 0 the lines are statements, where a comma would not compile.
    line += depth > 0 ? ",\n" : "\n";
    Emit(line);
    // True means the value was of a kind that gets written; a stream failure shows in Ok instead.
    return true;
}

void Writer::WriteEntries(int tableIndex, int depth)
{
    lua_State* L = m_L;
    // Each level holds a few values on the stack; the language only guarantees a handful free.
    if (!lua_checkstack(L, 16))
    {
        m_ok = false;
        return;
    }
    int top = lua_gettop(L);
    // All keys are gathered before anything is written. Sorting needs the full list, and an
    // override called during writing could assign to the table, which lua_next does not allow in
    // the middle of a walk.
    std::vector<Key> keys;
    lua_pushnil(L);
    while (lua_next(L, tableIndex))
    {
        int keyType = lua_type(L, -2);
        // Tables, functions and userdata used as keys cannot be written as text, so their entries
        // are skipped.
        if (keyType == LUA_TSTRING || keyType == LUA_TNUMBER || keyType == LUA_TBOOLEAN)
            keys.push_back(MakeKey(L, -2));
        lua_pop(L, 1);
    }
    if (keys.empty())
        return;

    auto writeKey = [&](const Key& key, bool bracket)
    {
        key.Push(L);
        lua_rawget(L, tableIndex);
        WriteValue(&key, lua_gettop(L), depth, bracket);
        lua_settop(L, top);
    };

    // The first key met decides the layout: a number means array-like, with indices put in
    // ascending order and the remaining keys after them, whether or not sorting was asked for.
    if (keys.front().type == LUA_TNUMBER)
    {
        std::vector<Key> indices, others;
        for (Key& key : keys)
            (key.IsIndex() ? indices : others).push_back(std::move(key));
        std::sort(indices.begin(), indices.end(),
                  [](const Key& a, const Key& b) { return a.number < b.number; });
        // Indices 1, 2, 3 pass and are written as bare values. With 1, 2, 4 the third fails, as 4
        // is not 3, and every index then gets its bracketed key.
        bool array = true;
        for (size_t i = 0; i < indices.size() && array; ++i)
            array = indices[i].number == double(i + 1);
        for (const Key& key : indices)
            writeKey(key, !array);
        if (m_sort)
            std::sort(others.begin(), others.end(),
                      [](const Key& a, const Key& b) { return a.text < b.text; });
        for (const Key& key : others)
            writeKey(key, true);
        return;
    }
    if (m_sort)
    {
        // Keys are ordered by text, so number key 10 comes before 2.
        std::sort(keys.begin(), keys.end(),
                  [](const Key& a, const Key& b)
                  {
                      return a.text.compare(0, 256, b.text, 0, 256) < 0 ||
                             (a.text.compare(0, 256, b.text, 0, 256) == 0 && a.text < b.text);
                  });
    }
    // In table order a number key is written with its key: a bare value would load under another.
    for (const Key& key : keys)
        writeKey(key, m_sort || key.type != LUA_TSTRING);
}

struct StreamReader
{
    ByteStream* stream;
    // Set when the stream throws. A C++ exception must not travel through the interpreter's own
    // frames, so it is carried out as this flag.
    bool failed;
    char buffer[2048];
};

// Serves the compiler up to 2048 bytes a call: 5000 bytes arrive as 2048, 2048 and 904. Null with
// size zero ends the text, and a failure looks the same to the compiler, which is why the caller
// must check the flag afterwards.
const char* ReadStreamPiece(lua_State*, void* data, size_t* size)
{
    auto* reader = static_cast<StreamReader*>(data);
    *size = 0;
    if (reader->failed)
        return nullptr;
    try
    {
        ByteStream& stream = *reader->stream;
        u32 position = stream.GetPos(), total = stream.GetSize();
        // Besides ending the text, this keeps the unsigned subtraction below from wrapping.
        if (position >= total)
            return nullptr;
        u32 want = std::min<u32>(total - position, sizeof reader->buffer);
        u32 got = stream.Read(reader->buffer, want);
        if (got == 0)
            return nullptr;
        *size = got;
        return reader->buffer;
    }
    catch (...)
    {
        reader->failed = true;
        return nullptr;
    }
}

// Takes the bytes of the LCFG chunk just entered: its size is checked against what is left of the
// stream before the buffer is allocated.
bool ReadChunkBytes(Chunky& chunky, RamStream& text)
{
    ChunkReader in(chunky);
    const u32 size = in.Remaining();
    ByteStream* stream = chunky.GetAdapter().GetStream();
    // The position is compared with the size first; otherwise the unsigned difference could wrap
    // to a huge value and let any chunk size pass.
    if (!stream || stream->GetPos() > stream->GetSize() || size > stream->GetSize() - stream->GetPos())
    {
        dbTracef("Lua chunk of %u bytes is larger than what is left of '%s'", size,
                 stream ? stream->GetName() : "");
        return false;
    }
    // An empty chunk counts as read, and the text stream stays unallocated.
    if (size == 0)
        return true;
    if (!text.Allocate(size, ByteStream::Mode_Read))
    {
        dbTracef("Lua chunk of %u bytes could not be held in memory", size);
        return false;
    }
    try
    {
        in.ReadArray(static_cast<char*>(text.GetBuffer()), size);
    }
    catch (const Chunky::Exception&)
    {
        // The stream gave fewer bytes than it holds: a failed load, as any other unreadable text.
        dbTracef("Lua chunk of %u bytes could not be read", size);
        return false;
    }
    return true;
}

// Text with more distinct constants than one compiled chunk holds would fail to load: the save
// reports it instead of succeeding.
bool FitsOneChunk(Writer& writer)
{
    // 262143. If the count with repeats is within it, the distinct count must be too, so the sort
    // is paid for just by larger saves. 300000 values of which 10 differ still pass.
    constexpr size_t kMaxConstants = (1u << 18) - 1;
    if (writer.Written() <= kMaxConstants)
        return true;
    size_t distinct = writer.Constants();
    if (distinct <= kMaxConstants)
        return true;
    dbTracef("Lua data too large for one saved text: %zu distinct strings and numbers, at most %zu load",
             distinct, kMaxConstants);
    return false;
}

// Works in three ways: an empty name writes all globals as assignments, a name writes that field
// as one assignment, and entriesOnly writes the field's entries at depth 1 without name or braces.
// entriesOnly needs the field to be a table, as it is walked directly.
bool WriteGlobals(LuaConfig* lc, const char* name, bool indent, bool sort, ByteStream& stream,
                  bool entriesOnly)
{
    lua_State* L = lc->GetState();
    int top = lua_gettop(L);
    Writer writer(L, stream, indent, sort);
    if (!name || !*name)
    {
        lua_pushvalue(L, LUA_GLOBALSINDEX);
        writer.WriteValue(nullptr, lua_gettop(L), 0, false);
    }
    else
    {
        if (lc->GetType(name) == LuaConfig::TYPE_Property)
            return false;
        lc->PushField(name);
        if (entriesOnly)
            writer.WriteEntries(lua_gettop(L), 1);
        else
        {
            double index = 0;
            Key key;
            // A name that stands for an index is looked up as a number, so the key is written as
            // one too: _G[3] = rather than _G["3"] = , which would load into a different field.
            if (LuaExtension::IsIndexName(name, &index))
            {
                key.type = LUA_TNUMBER;
                key.number = index;
                FormatNumber(index, key.text);
            }
            else
            {
                key.type = LUA_TSTRING;
                key.text = name;
            }
            // For a single field, writing nothing is a failure; for the globals the result is
            // ignored, as skipped entries are normal there.
            bool written = writer.WriteValue(&key, lua_gettop(L), 0, false);
            lua_settop(L, top);
            return written && writer.Ok() && FitsOneChunk(writer);
        }
    }
    lua_settop(L, top);
    return writer.Ok() && FitsOneChunk(writer);
}
} // namespace

LuaConfigSave::Importer::Importer(ByteStreamPtr& file) : m_file(file)
{
    dbAssert(m_file);
}

// The piece lies in the importer's own buffer and is overwritten by the next call. A missing file,
// the end of the file and an empty read all give null and size zero, which ends the import.
void LuaConfigSave::Importer::Read(const char*& data, u32& size)
{
    data = nullptr;
    size = 0;
    if (!m_file || m_file->GetPos() >= m_file->GetSize())
        return;
    u32 want = std::min<u32>(m_file->GetSize() - m_file->GetPos(), sizeof m_buffer);
    size = m_file->Read(m_buffer, want);
    data = size ? m_buffer : nullptr;
}

bool LuaConfigSave::SaveToStream(LuaConfig* lc, bool indent, bool sort, ByteStream& stream)
{
    return WriteGlobals(lc, "", indent, sort, stream, false);
}

bool LuaConfigSave::SaveFieldToStream(LuaConfig* lc, const char* name, bool indent, bool sort,
                                      ByteStream& stream)
{
    // An empty name has to be refused here, because WriteGlobals would take it to mean the whole
    // globals table.
    if (!name || !*name || !lc->CheckTable(name))
        return false;
    return WriteGlobals(lc, name, indent, sort, stream, false);
}

bool LuaConfigSave::WriteTableEntries(LuaConfig* lc, const char* name, bool indent, bool sort,
                                      ByteStream& stream)
{
    if (!name || !*name || !lc->CheckTable(name) || lc->GetType(name) != LuaConfig::TYPE_Table)
    {
        dbTracef("Failed to write lua table.  %s is not a table.", name ? name : "");
        return false;
    }
    if (!WriteGlobals(lc, name, indent, sort, stream, true))
    {
        dbTracef("Failed to write lua table to ram stream");
        return false;
    }
    return true;
}

bool LuaConfigSave::SaveToFile(LuaConfig* lc, bool indent, bool sort, const char* path)
{
    OSFileWholeWrite whole; // the file takes its name only once written whole
    ByteStreamPtr file = FilePath::OpenStream(path, ByteStream::Mode_Write);
    if (!file)
        return false;
    // The result of Close is the result of the save, so an error that shows up at closing is
    // reported as well.
    if (SaveToStream(lc, indent, sort, *file))
        return file->Close();
    file->Abandon();
    return false;
}

bool LuaConfigSave::SaveToChunky(LuaConfig* lc, Chunky& chunky)
{
    // The text is completed in memory first, so a failed save returns before any chunk has been
    // started in the Chunky.
    RamStream text;
    if (!text.Allocate(4096, ByteStream::Mode_Write) || !SaveToStream(lc, false, false, text))
    {
        dbTracef("Failed to save lua file to chunky");
        return false;
    }
    chunky.PushDataChunk(ChunkId, ChunkVersion, "LuaConfig Chunky");
    chunky.Write(static_cast<const char*>(text.GetBuffer()), text.GetSize());
    chunky.PopChunk();
    return true;
}

bool LuaConfigSave::LoadFromStream(LuaConfig* lc, ByteStream& stream)
{
    lua_State* L = lc->GetState();
    int top = lua_gettop(L);
    const char* name = lc->GetName();
    // The stream's name is given to a configuration that has none; an existing name stays.
    if (!name || !*name)
        lc->SetName(stream.GetName());
    // A leading @ tells Lua that the chunk name is a file name, which error messages then show
    // without quoting it as source text.
    std::string chunkName = std::string("@") + stream.GetName();
    StreamReader reader{&stream, false, {}};
    int status;
    {
        // The scope covers compiling alone and ends before the script runs.
        LuaScriptScope scope;
        status = LuaLoadText(L, ReadStreamPiece, &reader, chunkName.c_str());
    }
    // Text cut short by a stream failure may still compile as a shorter script. The compiled
    // function is replaced by an error message, so the branch below reports it and nothing runs.
    if (status == 0 && reader.failed)
    {
        lua_pop(L, 1);
        lua_pushfstring(L, "%s: the stream failed while it was read", stream.GetName());
        status = LUA_ERRFILE;
    }
    if (status != 0)
    {
        const char* text = lua_tostring(L, -1);
        // Copied before the pop, because the interpreter may free the string once it has left the
        // stack.
        std::string message = text ? text : "unknown load error";
        lua_pop(L, 1);
        LuaExtension::Printf(L, "%s", message.c_str());
        lua_settop(L, top);
        return false;
    }
    bool ok = LuaExtension::PCall(L, 0, LUA_MULTRET);
    // Discards any values the script returned, since all results were asked for.
    lua_settop(L, top);
    return ok;
}

bool LuaConfigSave::LoadFromFile(LuaConfig* lc, const char* path)
{
    ByteStreamPtr file = FilePath::OpenStream(path, ByteStream::Mode_Read);
    if (!file)
    {
        dbTracef("Failed to load lua file '%s'", path ? path : "");
        return false;
    }
    return LoadFromStream(lc, *file);
}

bool LuaConfigSave::LoadFromChunky(LuaConfig* lc, Chunky& chunky)
{
    chunky.OpenDataChunk(ChunkId, ChunkVersion);
    RamStream text;
    bool read = ReadChunkBytes(chunky, text);
    // The chunk is left before the result is tested, so the Chunky is back at the outer level
    // after a failed read too.
    chunky.PopChunk();
    if (!read)
        return false;
    // LoadFromStream uses this name in error messages and for an unnamed configuration.
    text.SetName("LuaConfig Chunky");
    return LoadFromStream(lc, text);
}

void LuaConfigSave::SetFileImporter(LuaConfig* lc)
{
    lc->SetImporterFactory(&LuaConfigSave::OpenImporter);
}

// Returns null when the file cannot be opened. Otherwise the importer is newly allocated and
// nothing here keeps a pointer to it, so it belongs to the caller.
LuaConfig::Importer* LuaConfigSave::OpenImporter(const char* name)
{
    ByteStreamPtr file = FilePath::OpenStream(name, ByteStream::Mode_Read);
    if (!file)
    {
        dbTracef("Failed to import lua file '%s'", name ? name : "");
        return nullptr;
    }
    return new Importer(file);
}
