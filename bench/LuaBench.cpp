// The configuration layer beside the raw Lua C API on the same work: number fields of a
// 1 000-field table read and written by name, a bound program function beside a raw C function
// called from a script loop, and a table of 100 000 entries saved as text and loaded back (beside
// the same text compiled and run straight through the C API).
#include "filesystem/RamStream.h"
#include "luaconfig/LuaBinding.h"
#include "luaconfig/LuaConfigSave.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// The Lua header declares plain C functions and sets no linkage itself; without this block the
// linker would look for C++ names.
extern "C"
{
#include <lualib.h>
}

namespace
{
constexpr int kFields = 1000;
constexpr int kPasses = 1000; // 1 000 passes over 1 000 fields: 1 000 000 reads and writes
constexpr int kCalls = 100000;
constexpr int kEntries = 100000;

// The list is built on the first call, which both field benches make while setting up, so its cost
// stays out of their timed loops.
const std::vector<std::string>& FieldNames()
{
    static std::vector<std::string> s_names = []
    {
        std::vector<std::string> names;
        for (int i = 0; i < kFields; ++i)
            names.push_back("field" + std::to_string(i));
        return names;
    }();
    return s_names;
}

// The table stays pushed from the set-up to the PopTable after the loop, so the timed calls name
// only the field. Each write depends on the value just read: a field starts at 1 and stands at
// 1001 after the first iteration.
void ConfigReadWrite(benchmark::State& state)
{
    LuaConfig lc("bench");
    lc.PushTable("values");
    for (const std::string& name : FieldNames())
        lc.SetNumber(name.c_str(), 1.0);
    for (auto _ : state)
    {
        for (int pass = 0; pass < kPasses; ++pass)
        {
            for (const std::string& name : FieldNames())
            {
                double value = 0;
                lc.GetNumber(name.c_str(), value);
                lc.SetNumber(name.c_str(), value + 1.0);
            }
        }
    }
    lc.PopTable();
    // The factor 2 counts the read and the write separately, which makes 2,000,000 items per
    // iteration.
    state.SetItemsProcessed(state.iterations() * kPasses * kFields * 2);
}
BENCHMARK(ConfigReadWrite)->Unit(benchmark::kMillisecond);

// The same work as ConfigReadWrite by direct stack calls. The table stays on top of the stack
// between fields, and each step must leave it there.
void RawReadWrite(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    lua_newtable(L);
    for (const std::string& name : FieldNames())
    {
        lua_pushnumber(L, 1.0);
        lua_setfield(L, -2, name.c_str());
    }
    for (auto _ : state)
    {
        for (int pass = 0; pass < kPasses; ++pass)
        {
            for (const std::string& name : FieldNames())
            {
                // The read pushes the value and the pop takes it off again. The new value is then
                // pushed, which moves the table to index -2, and lua_setfield removes that value,
                // so the table is back at -1 for the next field.
                lua_getfield(L, -1, name.c_str());
                double value = lua_tonumber(L, -1);
                lua_pop(L, 1);
                lua_pushnumber(L, value + 1.0);
                lua_setfield(L, -2, name.c_str());
            }
        }
    }
    lua_close(L);
    state.SetItemsProcessed(state.iterations() * kPasses * kFields * 2);
}
BENCHMARK(RawReadWrite)->Unit(benchmark::kMillisecond);

// Both call benches run this text, so each must register its function under the global name
// "step". As total and step are globals, a name lookup and a global store are part of every
// measured call.
const std::string& CallLoop()
{
    static std::string s_loop = "for i = 1, " + std::to_string(kCalls) + " do total = step(i) end";
    return s_loop;
}

void BoundFunctionCall(benchmark::State& state)
{
    LuaConfig lc("bench");
    // The binding is kept in a local so that it lives through the whole loop. Its arithmetic must
    // stay the same as that of RawStep for the comparison to hold.
    LuaBinding step = LuaBinding::Make(&lc, "step", [](double x) { return x * 0.5; });
    for (auto _ : state)
        lc.RunString(CallLoop().c_str());
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BoundFunctionCall)->Unit(benchmark::kMillisecond);

int RawStep(lua_State* L)
{
    lua_pushnumber(L, luaL_checknumber(L, 1) * 0.5);
    // Tells Lua how many values on top of the stack are results.
    return 1;
}

void RawFunctionCall(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    lua_register(L, "step", RawStep);
    for (auto _ : state)
    {
        // The text is compiled anew in each iteration, as BoundFunctionCall also hands over the
        // text each time. Loading pushes the chunk and the call takes it off with no results kept,
        // so the stack does not grow.
        luaL_loadstring(L, CallLoop().c_str());
        lua_pcall(L, 0, 0, 0);
    }
    lua_close(L);
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(RawFunctionCall)->Unit(benchmark::kMillisecond);

// Fills the global table data with key1 = 0.25 up to key100000 = 25000. Quarters are exact in
// binary floating point, so the values carry no rounding.
void FillEntries(LuaConfig& lc)
{
    lc.RunString(
        ("data = {} for i = 1, " + std::to_string(kEntries) + " do data['key' .. i] = i * 0.25 end").c_str());
}

std::string SaveEntries(LuaConfig& lc)
{
    RamStream out;
    out.Allocate(1 << 20, ByteStream::Mode_Write);
    LuaConfigSave::SaveToStream(&lc, true, false, out);
    // The bytes are copied out with their explicit size because the stream ends with this
    // function. SaveTable therefore times the copy as well as the save.
    return std::string(static_cast<const char*>(out.GetBuffer()), out.GetSize());
}

void SaveTable(benchmark::State& state)
{
    LuaConfig lc("bench");
    FillEntries(lc);
    size_t bytes = 0;
    for (auto _ : state)
        bytes = SaveEntries(lc).size();
    state.SetItemsProcessed(state.iterations() * kEntries);
    // The table does not change between iterations, so the size of the last save stands for all of
    // them.
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}
BENCHMARK(SaveTable)->Unit(benchmark::kMillisecond);

void LoadTable(benchmark::State& state)
{
    LuaConfig source("bench");
    FillEntries(source);
    std::string text = SaveEntries(source);
    for (auto _ : state)
    {
        // A new configuration for each pass makes every load start from nothing; its making and
        // destruction are counted, as are those of the Lua state in RawLoadTable.
        LuaConfig lc("load");
        RamStream in;
        in.Attach(text.data(), u32(text.size()), false, ByteStream::Mode_Read);
        benchmark::DoNotOptimize(LuaConfigSave::LoadFromStream(&lc, in));
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(LoadTable)->Unit(benchmark::kMillisecond);

// The reference for loading: the same text compiled and run straight through the C API.
void RawLoadTable(benchmark::State& state)
{
    // The configuration layer writes the text here too, so both loaders are given the same kind of
    // input. Only the loop below bypasses it.
    LuaConfig source("bench");
    FillEntries(source);
    std::string text = SaveEntries(source);
    for (auto _ : state)
    {
        // No standard library is opened in this state, so the saved text has to run without
        // calling one.
        lua_State* L = luaL_newstate();
        luaL_loadbuffer(L, text.data(), text.size(), "text");
        benchmark::DoNotOptimize(lua_pcall(L, 0, 0, 0));
        lua_close(L);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(RawLoadTable)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
