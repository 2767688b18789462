/*
 * Writes the globals of a Lua state as Lua text to a stream, a chunk or a file, loads them into a
 * fresh state and checks what arrives. Save and Load carry text through a RamStream, while
 * BuildData and ExpectRebuilt compare a large data set after the round trip. Other tests fix the
 * exact text, down to spaces and CRLF line ends. The rest cover what is left out of a save, and
 * how bad, cut or oversized data is refused.
 */
#include "luaconfig/LuaConfigSave.h"

#include "LuaTestSupport.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/FilePathHDRaw.h"
#include "filesystem/OSFile.h"
#include "filesystem/RamStream.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"
#include "support/WriteFaults.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace
{
// Returns what a save wrote. The 4096 bytes are a starting size: the data script alone holds a
// string of 5000 characters. The result is built from pointer and length, so zero bytes would be
// kept.
std::string Save(LuaConfig& lc, bool indent = false, bool sort = false)
{
    RamStream stream;
    stream.Allocate(4096, ByteStream::Mode_Write);
    EXPECT_TRUE(LuaConfigSave::SaveToStream(&lc, indent, sort, stream));
    return std::string(static_cast<const char*>(stream.GetBuffer()), stream.GetSize());
}

// Runs the text through a stream opened for reading, which is why the const can be cast away. The
// stream name matters: it appears in syntax errors and becomes the name of an unnamed
// configuration.
bool Load(LuaConfig& lc, const std::string& text, const char* name = "saved.lua")
{
    // Gives an empty text the address of a real byte, with a size of zero.
    static char s_empty;
    RamStream stream;
    stream.Attach(text.empty() ? &s_empty : const_cast<char*>(text.data()), u32(text.size()), false,
                  ByteStream::Mode_Read);
    stream.SetName(name);
    return LuaConfigSave::LoadFromStream(&lc, stream);
}

std::string Bytes(const RamStream& stream)
{
    return std::string(static_cast<const char*>(stream.GetBuffer()), stream.GetSize());
}

// Every value kind, nested; `check` compares two such tables in a state.
const char* const s_data = R"lua(
local long = '' for i = 1, 5000 do long = long .. string.char(65 + i % 26) end
data = {
  flag = true, off = false, int = 42, neg = -7, frac = 0.5, third = 1 / 3, tiny = 1e-300, huge = 1e300,
  big = 2^53, negfrac = -3.25, inf = 1 / 0, ninf = -1 / 0, zero = 0,
  quote = 'say "hi"', lf = 'a\nb', crlf = 'a\r\nb', back = 'c:\\path\\x', close = 'x]]y',
  both = 'q"\n', open = '[[', trail = 'a]', ctrl = 'nul\0byte\1\127', tab = 'a\tb', empty = '', long = long,
  array = {1, 2, {3, 4}, 'five'}, sparse = {[1] = 5, [3] = 6}, mixed = {10, 20, name = 'n'},
  hashed = {[7] = 'seven', label = 'x'},
  odd = {['my key'] = 1, ['end'] = 2, ['1abc'] = 3, [1.5] = 4, [-2] = 5, [0] = 6, [true] = 7, ['12'] = 8},
  deep = {a = {b = {c = {d = 'e'}}}},
  nothing = {},
}
top_number = 3
top_string = "text"
PI = {kept = true}
)lua";

// Deep comparison in Lua. The first loop compares the values of a with those of b, where a missing
// key shows as a nil of another type; the second finds keys that b has and a lacks. It keeps no
// record of visited tables, so it must not be given cyclic data.
const char* const s_check = R"lua(
function same(a, b)
  if type(a) ~= type(b) then return false end
  if type(a) ~= 'table' then return a == b end
  for k, v in pairs(a) do if not same(v, b[k]) then return false end end
  for k, v in pairs(b) do if a[k] == nil then return false end end
  return true
end
)lua";

// The data script calls string.char, so the string library is bound first. Its table does not
// reach the saved text, because standard names are left out.
void BuildData(RecordingConfig& c)
{
    c.lc.BindLibrary("string");
    ASSERT_TRUE(c.lc.RunString(s_data)) << (c.alerts.empty() ? "" : c.alerts.back());
}

// Loads the text into a fresh state and checks there that it rebuilt what the data script builds.
void ExpectRebuilt(const std::string& text)
{
    RecordingConfig loaded;
    ASSERT_TRUE(Load(loaded.lc, text))
        << loaded.printed << (loaded.alerts.empty() ? "" : loaded.alerts.back());
    // Bound after loading, so the saved text has to load without any library.
    loaded.lc.BindLibrary("string");
    // Moves the loaded values to other names, because running the data script next assigns data,
    // top_number, top_string and PI again.
    ASSERT_TRUE(
        loaded.lc.RunString("loaded, loaded_n, loaded_s, loaded_pi = data, top_number, top_string, PI"));
    ASSERT_TRUE(loaded.lc.RunString(s_data));
    ASSERT_TRUE(loaded.lc.RunString(s_check));
    // same covers the data table; the other globals are checked one by one. The doubled
    // backslashes leave the escapes for Lua to read.
    ASSERT_TRUE(loaded.lc.RunString(
        "ok = same(loaded, data) and loaded_n == 3 and loaded_s == 'text' "
        "and loaded_pi.kept == true and #loaded.long == 5000 and loaded.crlf == 'a\\r\\nb'"));
    bool ok = false;
    EXPECT_TRUE(loaded.lc.GetBoolean("ok", ok) && ok) << text.substr(0, 3000);
}

TEST(LuaConfigSave, WritesTheLayoutLoadersRelyOn)
{
    RecordingConfig c;
    c.lc.PushTable("settings");
    c.lc.SetNumber("size", 10);
    c.lc.SetString("name", "abc");
    c.lc.PopTable();
    // The fields were set as size and then name, so their order here comes from sorting. Indenting
    // adds just the tabs; the two spaces after the equals sign and the trailing commas stay either
    // way.
    EXPECT_EQ(Save(c.lc, true, true), "settings =  \r\n{\r\n\tname = \"abc\",\r\n\tsize = 10,\r\n}\r\n\r\n");
    EXPECT_EQ(Save(c.lc, false, true), "settings =  \r\n{\r\nname = \"abc\",\r\nsize = 10,\r\n}\r\n\r\n");
}

// A list without gaps is written as bare values. The table with keys 1 and 3 needs its keys, since
// written bare its 6 would load as element 2.
TEST(LuaConfigSave, WritesArraysBareAndOtherNumericTablesWithKeys)
{
    RecordingConfig c;
    ASSERT_TRUE(c.lc.RunString("t = {list = {5, 6}, holes = {[1] = 5, [3] = 6}}"));
    std::string text = Save(c.lc, true, true);
    EXPECT_NE(text.find("\tlist =  \r\n\t{\r\n\t\t5,\r\n\t\t6,\r\n\t},\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t{\r\n\t\t[1] = 5,\r\n\t\t[3] = 6,\r\n\t},\r\n"), std::string::npos) << text;
}

// A value, and the text expected for it after "n = ".
struct NumberCase
{
    double value;
    const char* text;
};

// Whole numbers are written without decimals, and fractions with five if those give the value
// exactly, as -0.125 does in -0.12500. One third would load back changed from 0.33333, so it gets
// 17 significant digits, as does 1e-7.
TEST(LuaConfigSave, WritesNumbersWithFiveDecimalsOrNone)
{
    const NumberCase cases[] = {
        {0.5, "0.50000"},
        {2, "2"},
        {-3.25, "-3.25000"},
        {1e20, "100000000000000000000"},
        {-0.125, "-0.12500"},
        {1.0 / 3.0, "0.33333333333333331"},
        {1e300, "1.0000000000000001e+300"},
        {1e-7, "9.9999999999999995e-08"},
    };
    for (const NumberCase& n : cases)
    {
        // A fresh state for each number, so that n is the single entry and the whole text can be
        // compared.
        RecordingConfig c;
        c.lc.SetNumber("n", n.value);
        EXPECT_EQ(Save(c.lc), std::string("n = ") + n.text + "\r\n\r\n") << n.value;
    }
}

TEST(LuaConfigSave, WritesNumbersWithAPointWhateverTheLocale)
{
    RecordingConfig c;
    c.lc.SetNumber("n", 0.5);
    // Switches the locale after the value is set, so that formatting happens under the decimal
    // comma. Written as 0,50000 the text would still load, but as 0 followed by a second value
    // that Lua drops.
    test::ScopedDecimalCommaLocale comma;
    ASSERT_TRUE(comma.Active()) << "no decimal-comma locale: run ./dev setup";
    EXPECT_EQ(Save(c.lc), "n = 0.50000\r\n\r\n");
    RecordingConfig loaded;
    ASSERT_TRUE(Load(loaded.lc, "x = 0.25\r\ny = '1.5' + 1\r\n"));
    EXPECT_EQ(loaded.Number("x"), 0.25);
    // The string '1.5' is converted while the script runs, so this covers conversion at run time
    // besides the parsing of 0.25.
    EXPECT_EQ(loaded.Number("y"), 2.5);
}

// A string value, and its quoted form as it must stand in the saved text.
struct StringCase
{
    const char* value;
    const char* text;
};

// Double quotes are the rule. Text with a quote or a backslash goes into long brackets, which need
// no escapes, unless it also holds a line break or a double bracket; then it is quoted with
// escapes. Line breaks cannot stay in long brackets, because Lua reads CRLF there as a single line
// feed.
TEST(LuaConfigSave, QuotesStringsSoThatTheyLoadBackUnchanged)
{
    const StringCase cases[] = {
        {"plain", "\"plain\""},     {"say \"hi\"", "[[say \"hi\"]]"},
        {"c:\\dir", "[[c:\\dir]]"}, {"a\nb", "\"a\\nb\""},
        {"a\r\nb", "\"a\\r\\nb\""}, {"q\"\n", "\"q\\\"\\n\""},
        {"x]]y\\", "\"x]]y\\\\\""}, {"a]\"", "[[a]\"]]"},
        {"a]", "\"a]\""},           {"[[\"", "\"[[\\\"\""},
    };
    for (const StringCase& s : cases)
    {
        RecordingConfig c;
        c.lc.SetString("s", s.value);
        std::string text = Save(c.lc);
        EXPECT_EQ(text, std::string("s = ") + s.text + "\r\n\r\n");
        RecordingConfig loaded;
        ASSERT_TRUE(Load(loaded.lc, text)) << text;
        EXPECT_EQ(loaded.String("s"), s.value) << text;
    }
}

TEST(LuaConfigSave, LeavesOutStandardGlobalsAndValuesItCannotWrite)
{
    RecordingConfig c;
    // Collects values that a save skips: a standard name at the top and inside a table, functions,
    // a coroutine, and a table that contains itself.
    ASSERT_TRUE(
        c.lc.RunString("PI = 3.14 t = {PI = 3, math = {x = 1}, f = print} function g() end cyc = {a = 1} "
                       "cyc.me = cyc co = coroutine.create(g)"));
    std::string text = Save(c.lc, false, true);
    EXPECT_EQ(text.find("PI = 3.14"), std::string::npos) << text;
    // The comma marks the entry inside t, where the line above looks for the top-level one.
    EXPECT_EQ(text.find("PI = 3,"), std::string::npos) << text;
    EXPECT_EQ(text.find("math ="), std::string::npos) << "standard names are left out at every depth";
    EXPECT_EQ(text.find("g ="), std::string::npos);
    EXPECT_EQ(text.find("f ="), std::string::npos);
    EXPECT_EQ(text.find("_VERSION"), std::string::npos);
    EXPECT_EQ(text.find("co ="), std::string::npos);
    // Of the cyclic table the plain field is kept and the reference back to itself is dropped.
    EXPECT_NE(text.find("cyc =  \r\n{\r\na = 1,\r\n}"), std::string::npos) << text;
    // PI is skipped while it holds a number, but a table under that name is data and is written.
    RecordingConfig pi;
    ASSERT_TRUE(pi.lc.RunString("PI = {1}"));
    EXPECT_EQ(Save(pi.lc), "PI =  \r\n{\r\n1,\r\n}\r\n\r\n");
}

TEST(LuaConfigSave, RoundTripsEveryValueKindThroughText)
{
    RecordingConfig c;
    BuildData(c);
    ExpectRebuilt(Save(c.lc, true, true));
    // Without sorting the entries follow the table's own order, so the check compares values and
    // not text.
    ExpectRebuilt(Save(c.lc, false, false));
}

TEST(LuaConfigSave, RoundTripsEveryValueKindThroughAChunk)
{
    RecordingConfig c;
    BuildData(c);
    RamStream file;
    file.Allocate(256, ByteStream::Mode_Write);
    ByteStreamAdapter adapter(&file);
    {
        // The scope destroys the writer before the bytes of the file are copied.
        Chunky chunky(adapter);
        ASSERT_TRUE(LuaConfigSave::SaveToChunky(&c.lc, chunky));
    }
    std::string bytes = Bytes(file);
    ASSERT_NE(bytes.find("LCFG"), std::string::npos);
    EXPECT_NE(bytes.find("LuaConfig Chunky"), std::string::npos);

    RamStream in;
    in.Attach(bytes.data(), u32(bytes.size()), false, ByteStream::Mode_Read);
    ByteStreamAdapter reader(&in);
    Chunky chunky(reader);
    RecordingConfig loaded;
    ASSERT_TRUE(LuaConfigSave::LoadFromChunky(&loaded.lc, chunky));
    // The chunk's content goes through text once more into a third state. If that state and the
    // source save to the same text, neither route lost anything. Sorting is needed, since two
    // states may walk equal tables in different orders.
    RecordingConfig direct;
    ASSERT_TRUE(Load(direct.lc, Save(loaded.lc, true, true)));
    EXPECT_EQ(Save(direct.lc, true, true), Save(c.lc, true, true));
}

// Builds a file with one configuration chunk of a chosen version and content, so that tests can
// make chunks that SaveToChunky would not write.
std::string ChunkFile(u32 version, const std::string& content)
{
    RamStream file;
    file.Allocate(256, ByteStream::Mode_Write);
    ByteStreamAdapter adapter(&file);
    {
        Chunky chunky(adapter);
        chunky.PushDataChunk('LCFG', version, "LuaConfig Chunky");
        chunky.Write(content.data(), u32(content.size()));
        chunky.PopChunk();
    }
    return Bytes(file);
}

TEST(LuaConfigSave, RefusesNewerAndMissingChunks)
{
    std::string newer = ChunkFile(2, "x = 1");
    RamStream in;
    in.Attach(newer.data(), u32(newer.size()), false, ByteStream::Mode_Read);
    ByteStreamAdapter adapter(&in);
    Chunky chunky(adapter);
    RecordingConfig c;
    try
    {
        LuaConfigSave::LoadFromChunky(&c.lc, chunky);
        // Reached if loading returns at all; the test passes by way of the exception alone, with
        // code 5 for a newer version and 4 below for a missing chunk.
        ADD_FAILURE() << "a newer chunk loaded";
    }
    catch (const Chunky::Exception& e)
    {
        EXPECT_EQ(e.GetCode(), 5u);
    }
    std::string other = ChunkFile(1, "x = 1");
    // Changes the first letter of the chunk's tag in the finished file, so the file stays well
    // formed but has no LCFG chunk.
    other[other.find("LCFG")] = 'X';
    RamStream otherIn;
    otherIn.Attach(other.data(), u32(other.size()), false, ByteStream::Mode_Read);
    ByteStreamAdapter otherAdapter(&otherIn);
    Chunky otherChunky(otherAdapter);
    try
    {
        LuaConfigSave::LoadFromChunky(&c.lc, otherChunky);
        ADD_FAILURE() << "a missing chunk loaded";
    }
    catch (const Chunky::Exception& e)
    {
        EXPECT_EQ(e.GetCode(), 4u);
    }
    // Both contents assign x, so nil shows that neither was run.
    EXPECT_EQ(c.lc.GetType("x"), LuaConfig::TYPE_Nil);
}

TEST(LuaConfigSave, LoadsAnEmptyChunk)
{
    std::string file = ChunkFile(1, "");
    RamStream in;
    in.Attach(file.data(), u32(file.size()), false, ByteStream::Mode_Read);
    ByteStreamAdapter adapter(&in);
    Chunky chunky(adapter);
    RecordingConfig c;
    EXPECT_TRUE(LuaConfigSave::LoadFromChunky(&c.lc, chunky));
}

TEST(LuaConfigSave, EveryCutOfAChunkFileFailsCleanly)
{
    RecordingConfig c;
    ASSERT_TRUE(c.lc.RunString("cfg = {name = 'tank', speed = 2.5, tags = {'a', 'b'}}"));
    RamStream file;
    file.Allocate(256, ByteStream::Mode_Write);
    ByteStreamAdapter adapter(&file);
    {
        Chunky chunky(adapter);
        ASSERT_TRUE(LuaConfigSave::SaveToChunky(&c.lc, chunky));
    }
    // The callback reports whether a shortened file loaded. False and a Chunky exception both
    // count as a refusal; any other exception would escape and fail the test.
    test::ExpectEveryCutRefused(Bytes(file),
                                [](std::string part)
                                {
                                    static char s_empty;
                                    RamStream in;
                                    in.Attach(part.empty() ? &s_empty : part.data(), u32(part.size()), false,
                                              ByteStream::Mode_Read);
                                    ByteStreamAdapter reader(&in);
                                    RecordingConfig loaded;
                                    bool ok = false;
                                    try
                                    {
                                        // Constructed inside the try block, so that an exception
                                        // from opening a file cut within its header is caught as
                                        // well.
                                        Chunky chunky(reader);
                                        ok = LuaConfigSave::LoadFromChunky(&loaded.lc, chunky);
                                    }
                                    catch (const Chunky::Exception&)
                                    {
                                    }
                                    // Whichever way the load failed, the stack must be back to the
                                    // base table.
                                    EXPECT_EQ(lua_gettop(loaded.lc.GetState()), 1);
                                    return ok;
                                });
}

TEST(LuaConfigSave, ASyntaxErrorIsPrintedAndKeepsEarlierAssignments)
{
    RecordingConfig c;
    EXPECT_FALSE(Load(c.lc, "a = 1\r\nb = = 2\r\n", "broken.lua"));
    EXPECT_NE(c.printed.find("broken.lua:2:"), std::string::npos) << c.printed;
    EXPECT_EQ(c.lc.GetType("a"), LuaConfig::TYPE_Nil) << "nothing ran";
    EXPECT_FALSE(Load(c.lc, "a = 1\r\nerror('stop')\r\nb = 2\r\n"));
    EXPECT_EQ(c.Number("a"), 1);
    EXPECT_EQ(c.lc.GetType("b"), LuaConfig::TYPE_Nil);
    ASSERT_FALSE(c.alerts.empty());
    EXPECT_NE(c.alerts.back().find("stop"), std::string::npos);
    // Values returned by the loaded text are dropped, so the stack does not grow.
    EXPECT_TRUE(Load(c.lc, "return 1, 2, 3"));
    EXPECT_EQ(lua_gettop(c.lc.GetState()), 1);
}

TEST(LuaConfigSave, LoadingNamesAnUnnamedConfiguration)
{
    // The empty name is what lets the stream's name take over.
    LuaConfig lc("");
    ASSERT_TRUE(Load(lc, "x = 1", "settings.lua"));
    EXPECT_STREQ(lc.GetName(), "settings.lua");
}

TEST(LuaConfigSave, LoadsTextLongerThanOnePiece)
{
    // Gives 25780 characters. The last variable proves that the text was read to its end.
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "v" + std::to_string(i) + " = " + std::to_string(i) + "\r\n";
    RecordingConfig c;
    ASSERT_TRUE(Load(c.lc, text));
    EXPECT_EQ(c.Number("v1999"), 1999);
}

TEST(LuaConfigSave, WritesOneFieldOrTheEntriesOfATable)
{
    RecordingConfig c;
    ASSERT_TRUE(c.lc.RunString("cfg = {b = 2, a = 'x'} n = 4"));
    RamStream one;
    one.Allocate(64, ByteStream::Mode_Write);
    EXPECT_TRUE(LuaConfigSave::SaveFieldToStream(&c.lc, "n", true, true, one));
    // A single field ends with one line break, where a saved state puts two after each global.
    EXPECT_EQ(Bytes(one), "n = 4\r\n");
    RamStream entries;
    entries.Allocate(64, ByteStream::Mode_Write);
    EXPECT_TRUE(LuaConfigSave::WriteTableEntries(&c.lc, "cfg", true, true, entries));
    // The entries come without the table's name and braces, but indented and with commas as they
    // would stand inside it.
    EXPECT_EQ(Bytes(entries), "\ta = \"x\",\r\n\tb = 2,\r\n");
    RamStream none;
    none.Allocate(64, ByteStream::Mode_Write);
    test::DebugOutputCapture output;
    EXPECT_FALSE(LuaConfigSave::WriteTableEntries(&c.lc, "n", true, true, none));
    EXPECT_TRUE(output.Contains("Failed to write lua table.  n is not a table."));
}

// Stands in for the normal writing of a value. The second argument is the name being saved, and
// the string left on the stack is used as the text after the equals sign.
int SaveAsCall(lua_State* L)
{
    lua_pushfstring(L, "make('%s')", lua_tostring(L, 2));
    return 1;
}

TEST(LuaConfigSave, ASaveOverrideWritesItsOwnText)
{
    RecordingConfig c;
    lua_State* L = c.lc.GetState();
    ASSERT_TRUE(c.lc.RunString("thing = {hidden = 1}"));
    lua_getglobal(L, "thing");
    lua_newtable(L);
    // The function lands above the new metatable, hence index -2 for setfield, which pops it. Then
    // the metatable is on top and thing at -2, so setmetatable pops the metatable and the last pop
    // removes thing.
    lua_pushcfunction(L, SaveAsCall);
    lua_setfield(L, -2, "_metasave_override");
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    EXPECT_EQ(Save(c.lc), "thing = make('thing')\r\n\r\n");
}

TEST(LuaConfigSave, NamesThatAreNoIdentifiersStillLoad)
{
    RecordingConfig c;
    // A name with a space, a reserved word and a number cannot be written as a plain assignment,
    // yet all three must come back under the same keys.
    ASSERT_TRUE(c.lc.RunString("_G['my key'] = 1 _G['end'] = 2 _G[5] = 'five'"));
    std::string text = Save(c.lc, false, true);
    RecordingConfig loaded;
    ASSERT_TRUE(Load(loaded.lc, text)) << text << loaded.printed;
    EXPECT_TRUE(loaded.lc.RunString("ok = _G['my key'] == 1 and _G['end'] == 2 and _G[5] == 'five'"));
    bool ok = false;
    EXPECT_TRUE(loaded.lc.GetBoolean("ok", ok) && ok) << text;
}

TEST(LuaConfigSave, DeepNestingIsCutWhereTheLoaderStops)
{
    RecordingConfig c;
    // Builds a chain of 300 tables, each in the field next of the one before. The save reports the
    // excess depth, and what it wrote must still compile.
    ASSERT_TRUE(c.lc.RunString("root = {} local t = root for i = 1, 300 do t.next = {} t = t.next end"));
    test::DebugOutputCapture output;
    std::string text = Save(c.lc);
    EXPECT_TRUE(output.Contains("nested too deeply"));
    RecordingConfig loaded;
    EXPECT_TRUE(Load(loaded.lc, text)) << loaded.printed;
}

// Maps drive c: to a temporary folder and the alias cfg to that drive, so cfg:job.lua ends up in
// the folder. Both settings are static and shared by the whole process, so two of these must not
// overlap. The destructor takes them back before the folder member is destroyed.
class TempDrive
{
public:
    TempDrive()
    {
        OSFile::SetDriveRoot(m_folder.Path().c_str());
        FilePath::AddAlias("cfg", "test", 1, FilePathHD::Create("c:\\", ByteStream::Mode_Both));
    }
    ~TempDrive()
    {
        FilePath::RemoveAlias("cfg", "test");
        OSFile::SetDriveRoot("/");
    }
    // Gives the real path, for files that a test writes without going through the alias.
    std::string Native(const char* name) const { return m_folder.File(name); }

private:
    test::TempFolder m_folder;
};

// A table saved to a file that did not reach its place is a failed save, with the system's reason;
// nothing is left behind.
TEST(LuaConfigSave, ASaveThatDidNotReachItsFileFailsAndLeavesNothingBehind)
{
    ASSERT_TRUE(FilePath::AddAlias("out", "test", 1, new FilePathHDRaw(false)));
    // Runs the same save under each write fault and compares the outcome, the file's presence and
    // any leftovers.
    for (const test::WriteFaultCase& c : test::WriteFaults())
    {
        const test::FaultedWrite done = test::WriteUnder(
            c, "job.lua",
            [](const std::string& path) -> std::string
            {
                RecordingConfig config;
                if (!config.lc.RunString("job = {name = 'burn', count = 3}"))
                    return "no table";
                // The error text is fetched right after the failed save, before the configuration
                // is destroyed or another file call can replace it.
                return LuaConfigSave::SaveToFile(&config.lc, true, true, ("out:" + path).c_str())
                           ? "saved"
                           : OSFile::GetLastErrorText();
            });
        EXPECT_EQ(done.result, c.reason) << c.what;
        EXPECT_FALSE(done.fileInPlace) << c.what;
        EXPECT_EQ(done.leftBehind, std::vector<std::string>{}) << c.what;
    }
    FilePath::RemoveAlias("out", "test");
}

TEST(LuaConfigSave, SavesAndLoadsFilesAndImportsThroughPaths)
{
    TempDrive drive;
    RecordingConfig c;
    ASSERT_TRUE(c.lc.RunString("job = {name = 'burn', count = 3}"));
    ASSERT_TRUE(LuaConfigSave::SaveToFile(&c.lc, true, true, "cfg:job.lua"));
    RecordingConfig loaded;
    ASSERT_TRUE(LuaConfigSave::LoadFromFile(&loaded.lc, "cfg:job.lua"));
    loaded.lc.PushTable("job");
    EXPECT_EQ(loaded.String("name"), "burn");
    loaded.lc.PopTable();
    test::DebugOutputCapture output;
    EXPECT_FALSE(LuaConfigSave::LoadFromFile(&loaded.lc, "cfg:missing.lua"));
    EXPECT_TRUE(output.Contains("Failed to load lua file 'cfg:missing.lua'"));

    // The 9000 spaces put the assignment far into the file, so the importer has to deliver more
    // than the beginning.
    test::WriteFile(drive.Native("lib.lua"), std::string(9000, ' ') + "from_lib = 7\n");
    LuaConfigSave::SetFileImporter(&loaded.lc);
    ASSERT_TRUE(loaded.lc.RunString("import('cfg:lib.lua')"))
        << (loaded.alerts.empty() ? "" : loaded.alerts.back());
    EXPECT_EQ(loaded.Number("from_lib"), 7);
    EXPECT_FALSE(loaded.lc.RunString("import('cfg:nope.lua')"));
    EXPECT_TRUE(output.Contains("Failed to import lua file 'cfg:nope.lua'"));
}
} // namespace

namespace
{
TEST(LuaConfigSave, RefusesPrecompiledText)
{
    RecordingConfig source;
    source.lc.BindLibrary("string");
    ASSERT_TRUE(source.lc.RunString("code = string.dump(function() x = 1 end)"));
    std::string code = source.String("code");
    // Compiled Lua code starts with the escape byte; this confirms that the test really has such
    // code in hand before it expects the refusal.
    ASSERT_EQ(code[0], '\033');
    RecordingConfig c;
    EXPECT_FALSE(Load(c.lc, code));
    EXPECT_NE(c.printed.find("precompiled chunks are not accepted"), std::string::npos);
    EXPECT_EQ(c.lc.GetType("x"), LuaConfig::TYPE_Nil);
}
} // namespace

namespace
{
TEST(LuaConfigSave, ReportsDataTooLargeForOneLoadableText)
{
    RecordingConfig fits;
    // Each entry brings a key and a number of its own, about 200000 constants in all, and this
    // still fits into one text.
    ASSERT_TRUE(fits.lc.RunString("data = {} for i = 1, 100000 do data['key' .. i] = i * 0.25 end"));
    std::string text = Save(fits.lc);
    RecordingConfig loaded;
    ASSERT_TRUE(Load(loaded.lc, text));
    loaded.lc.PushTable("data");
    EXPECT_EQ(loaded.lc.CountEntries(), 100000);
    EXPECT_EQ(loaded.Number("key100000"), 25000);
    loaded.lc.PopTable();

    RecordingConfig big;
    // With 140000 entries there are about 280000 different constants. The save itself must fail
    // and say so, instead of producing a text that will not load.
    ASSERT_TRUE(big.lc.RunString("data = {} for i = 1, 140000 do data['key' .. i] = i + 0.5 end"));
    RamStream stream;
    stream.Allocate(4096, ByteStream::Mode_Write);
    test::DebugOutputCapture output;
    EXPECT_FALSE(LuaConfigSave::SaveToStream(&big.lc, false, false, stream));
    EXPECT_TRUE(output.Contains("Lua data too large for one saved text"));
}
} // namespace
