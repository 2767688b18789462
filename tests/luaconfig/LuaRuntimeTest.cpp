/*
 * Exercises the Lua runtime under the configuration class: its number readers, print, allocation
 * hooks, memory limit, status names, panic exits and chunk loading. Many tests run a short script
 * through a RecordingConfig and then read the globals it left, or the alerts raised when it
 * failed. Tests that would end the process, or that depend on hooks not being set yet, run as
 * death tests in a child and report through its exit code. Hooks and run-option queries are
 * process-wide, so a test that replaces one outside a child has to put it back.
 */
#include "luaconfig/LuaRuntime.h"

#include "LuaTestSupport.h"
#include "core/Memory.h"
#include "core/RunOptionHook.h"
#include "support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <cstring>
#include <gtest/gtest.h>

namespace
{
struct NumberCase
{
    const char* text;
    bool ok;
    double value;
};

TEST(LuaRuntime, ReadsNumbersWithoutSignExponentOrLeadingBlank)
{
    // Digits on either side of the point may be missing, so "." reads as 0 and "5." as 5. Blanks
    // may follow the number but not precede it, and the empty text is refused.
    const NumberCase cases[] = {
        {"12", true, 12},    {"1.5", true, 1.5},      {".", true, 0},      {"5.", true, 5},
        {".25", true, 0.25}, {"12 \t\r\n", true, 12}, {"007", true, 7},    {"", false, 0},
        {" 12", false, 0},   {"-3", false, 0},        {"+3", false, 0},    {"1e5", false, 0},
        {"0x10", false, 0},  {"12x", false, 0},       {"1.2.3", false, 0}, {"abc", false, 0},
    };
    for (const NumberCase& c : cases)
    {
        double value = -1;
        EXPECT_EQ(LuaStrToNumber(c.text, &value), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
}

TEST(LuaRuntime, ReadsFractionsFromTheLastDigitBackwards)
{
    double value = 0;
    ASSERT_TRUE(LuaStrToNumber("0.123", &value));
    // The fraction is built from its last digit: 0.3, then 0.2 + 0.03 = 0.23, then 0.1 + 0.023 =
    // 0.123. The comparison is exact because another order of operations can round the last bit
    // differently.
    double fraction = 3.0 / 10.0;
    fraction = 2.0 / 10.0 + fraction * 0.1;
    fraction = 1.0 / 10.0 + fraction * 0.1;
    EXPECT_EQ(value, fraction);
}

TEST(LuaRuntime, IntegerReaderKnowsBasesTenAndSixteenOnly)
{
    char* end = nullptr;
    const char* text = "ff!";
    // 15 * 16 + 15 = 255, and end stops on the '!' that is no digit.
    EXPECT_EQ(LuaStrToULong(text, &end, 16), 255u);
    EXPECT_EQ(end, text + 2);
    EXPECT_EQ(LuaStrToULong("FfA0", nullptr, 16), 0xFFA0u);
    EXPECT_EQ(LuaStrToULong("1234z", &end, 10), 1234u);
    EXPECT_EQ(*end, 'z');
    const char* octal = "17";
    // An unsupported base reads nothing: the result is 0 and end stays at the start, which tells
    // it apart from a real zero.
    EXPECT_EQ(LuaStrToULong(octal, &end, 8), 0u);
    EXPECT_EQ(end, octal);
    // The text stands for 2^32 + 1, so 1 is left.
    EXPECT_EQ(LuaStrToULong("100000001", nullptr, 16), 1u) << "wraps modulo 2^32";
}

TEST(LuaRuntime, ToNumberFollowsTheProgramsReader)
{
    RecordingConfig c;
    // Text that cannot be read yields nil, as does a table, while a trailing blank is accepted
    // with or without a base. Only a base out of range raises an error, which is why that call
    // runs separately below.
    ASSERT_TRUE(c.lc.RunString("a = tonumber('ff', 16) b = tonumber('ff', 8) c = tonumber(' 12')"
                               " d = tonumber('12 ') e = tonumber('-3') f = tonumber('1e5') g = tonumber(7)"
                               " h = tonumber('ff ', 16) i = tonumber({})"));
    EXPECT_EQ(c.Number("a"), 255);
    EXPECT_EQ(c.lc.GetType("b"), LuaConfig::TYPE_Nil);
    EXPECT_EQ(c.lc.GetType("c"), LuaConfig::TYPE_Nil);
    EXPECT_EQ(c.Number("d"), 12);
    EXPECT_EQ(c.lc.GetType("e"), LuaConfig::TYPE_Nil);
    EXPECT_EQ(c.lc.GetType("f"), LuaConfig::TYPE_Nil);
    EXPECT_EQ(c.Number("g"), 7);
    EXPECT_EQ(c.Number("h"), 255);
    EXPECT_EQ(c.lc.GetType("i"), LuaConfig::TYPE_Nil);
    EXPECT_FALSE(c.lc.RunString("tonumber('1', 40)"));
    ASSERT_FALSE(c.alerts.empty());
    EXPECT_NE(c.alerts.back().find("base out of range"), std::string::npos);
}

TEST(LuaRuntime, PrintSendsEachPieceToThePrintFunction)
{
    RecordingConfig c;
    // Two arguments make four calls: "a", a tab, "1" and a newline. The script's _PRINT stores
    // each one under the next number key.
    ASSERT_TRUE(c.lc.RunString("pieces = {} _PRINT = function(s) pieces[#pieces + 1] = s end print('a', 1)"));
    c.lc.PushTable("pieces");
    EXPECT_EQ(c.lc.CountEntries(), 4);
    const char* expected[] = {"a", "\t", "1", "\n"};
    // The script used the numbers 1 to 4 as keys, so a lookup by the text "1" has to reach the
    // number key.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(c.String(std::to_string(i + 1).c_str()), expected[i]);
    c.lc.PopTable();
}

TEST(LuaRuntime, PrintIsSilentWithoutPrintFunctionAndNeedsStringsFromTostring)
{
    RecordingConfig c;
    EXPECT_TRUE(c.lc.RunString("_PRINT = nil print('lost')"));
    EXPECT_EQ(c.printed, "");
    // _PRINT is still nil from the run before, yet print fails: it converts its arguments through
    // the global tostring and checks the result even when nothing would be printed.
    EXPECT_FALSE(c.lc.RunString("tostring = function() return {} end print(1)"));
    ASSERT_FALSE(c.alerts.empty());
    EXPECT_NE(c.alerts.back().find("`tostring' must return a string to `print'"), std::string::npos);
}

TEST(LuaRuntime, ConfigurationStatesAllocateFromTheLuaPool)
{
    RecordingConfig c;
    MMPoolBase* pools[64];
    u32 count = MemGetPools(pools, 64);
    MMPoolBase* lua = nullptr;
    for (u32 i = 0; i < count; ++i)
        if (strcmp(MemGetPoolName(pools[i]), "Lua") == 0)
            lua = pools[i];
    ASSERT_NE(lua, nullptr);
    u32 before = 0, max = 0;
    MemGetPoolStats(lua, &before, &max);
    // Opening the configuration's own state has already taken blocks from the pool.
    EXPECT_GT(before, 0u);
    // The table stays reachable through the global t, so the collector cannot give its memory back
    // before the second reading.
    ASSERT_TRUE(c.lc.RunString("t = {} for i = 1, 10000 do t[i] = i end"));
    u32 after = 0;
    MemGetPoolStats(lua, &after, &max);
    EXPECT_GT(after, before);
}

int s_reallocs = 0;
int s_frees = 0;
void* CountingRealloc(void* p, size_t size)
{
    ++s_reallocs;
    return realloc(p, size);
}
void CountingFree(void* p)
{
    ++s_frees;
    free(p);
}

// Run in a fresh process, so that no configuration has installed its hooks yet.
TEST(LuaRuntimeDeathTest, UnprotectedErrorEndsTheProcessWithCodeOneBeforeHooks)
{
    // The threadsafe style starts the test program again for the child. The fast style would fork
    // this process and inherit hooks installed by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            lua_State* L = LuaNewState();
            lua_pushliteral(L, "boom");
            lua_error(L);
        },
        testing::ExitedWithCode(1), "");
}

TEST(LuaRuntimeDeathTest, StateKeepsTheHooksItWasOpenedWith)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code names the step that failed: 3 if a lone realloc hook was accepted, 4 if a
    // state opened earlier was freed through the new hooks, 5 if a state opened afterwards did not
    // use both.
    EXPECT_EXIT(
        {
            SetLuaAllocHooks(CountingRealloc, nullptr); // ignored: both are needed
            lua_State* L = LuaNewState();
            if (s_reallocs != 0)
                exit(3);
            SetLuaAllocHooks(CountingRealloc, CountingFree);
            lua_close(L); // returns its blocks to the C runtime it came from
            if (s_frees != 0)
                exit(4);
            L = LuaNewState();
            lua_close(L);
            exit(s_reallocs > 0 && s_frees > 0 ? 0 : 5);
        },
        testing::ExitedWithCode(0), "");
}

TEST(LuaRuntime, StatusCodesHaveTheirNames)
{
    EXPECT_STREQ(LuaStatusName(LUA_ERRRUN), "LUA_ERRRUN");
    EXPECT_STREQ(LuaStatusName(LUA_ERRFILE), "LUA_ERRFILE");
    EXPECT_STREQ(LuaStatusName(LUA_ERRSYNTAX), "LUA_ERRSYNTAX");
    EXPECT_STREQ(LuaStatusName(LUA_ERRMEM), "LUA_ERRMEM");
    EXPECT_STREQ(LuaStatusName(LUA_ERRERR), "LUA_ERRERR");
    // A yield is a status but not an error, so it gets the same fallback as an unknown code.
    EXPECT_STREQ(LuaStatusName(LUA_YIELD), "Unknown error");
    EXPECT_STREQ(LuaStatusName(77), "Unknown error");
}

TEST(LuaRuntime, RunawayRecursionIsAScriptErrorNotACrash)
{
    RecordingConfig c;
    // The addition after the call keeps it from being a tail call. A plain "return f(n + 1)" would
    // reuse its frame and loop forever instead of filling the stack.
    EXPECT_FALSE(c.lc.RunString("function f(n) return 1 + f(n + 1) end f(1)"));
    ASSERT_FALSE(c.alerts.empty());
    EXPECT_NE(c.alerts.back().find("stack overflow"), std::string::npos);
    // The state must remain usable after the overflow.
    EXPECT_TRUE(c.lc.RunString("ok = 1"));
}

TEST(LuaRuntime, ScriptNumbersIgnoreTheUsersLocale)
{
    RecordingConfig c;
    test::ScopedDecimalCommaLocale comma;
    ASSERT_TRUE(comma.Active()) << "no decimal-comma locale: run ./dev setup";
    // Covers three conversions: the literal 1.5 in the source, a number turned into text, and text
    // turned into a number by arithmetic. Reading x as a string below adds the conversion on the
    // C++ side.
    ASSERT_TRUE(c.lc.RunString("x = 1.5 + 1 s = tostring(0.25) y = '2.5' + 1"));
    EXPECT_EQ(c.Number("x"), 2.5);
    EXPECT_EQ(c.String("s"), "0.25");
    EXPECT_EQ(c.Number("y"), 3.5);
    EXPECT_EQ(c.String("x"), "2.5");
}
} // namespace

namespace
{
TEST(LuaRuntime, LoadersRefusePrecompiledChunks)
{
    RecordingConfig c;
    c.lc.BindLibrary("string");
    // The reader given to load hands out the dumped code once and then nil, which ends the chunk.
    // Source text through loadstring must still work, as h shows.
    ASSERT_TRUE(c.lc.RunString(
        "local code = string.dump(function() return 1 end) "
        "f, message = loadstring(code) "
        "pieces = {code} g = load(function() local p = pieces[1] pieces[1] = nil return p end) "
        "h = loadstring('return 2') two = h()"));
    EXPECT_EQ(c.lc.GetType("f"), LuaConfig::TYPE_Nil);
    EXPECT_NE(c.String("message").find("precompiled chunks are not accepted"), std::string::npos);
    EXPECT_EQ(c.lc.GetType("g"), LuaConfig::TYPE_Nil);
    EXPECT_EQ(c.Number("two"), 2);
    EXPECT_EQ(c.lc.GetType("newproxy"), LuaConfig::TYPE_Nil);
    // Octal 033 is the escape character that begins Lua's binary chunk signature, so RunString is
    // held to the same rule as the script loaders.
    EXPECT_FALSE(c.lc.RunString("\033Lua"));
}
} // namespace

namespace
{
TEST(LuaRuntimeDeathTest, UnprotectedErrorInAConfigurationIsAFatalExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            LuaConfig lc("doomed");
            lua_pushliteral(lc.GetState(), "boom");
            lua_error(lc.GetState());
        },
        testing::ExitedWithCode(1), "LUA -- Fatal error \\(1\\)");
}
} // namespace

namespace
{
bool OneMegabyteOfLua(const char* name, char* buffer, u32 size)
{
    // A size of 2 is the least that holds "1" and its terminator.
    if (std::string(name) != "luamemory" || size < 2)
        return false;
    std::snprintf(buffer, size, "1");
    return true;
}

// Runs a script that keeps growing in a new state; answers its status and the kilobytes it held.
std::pair<int, int> GrowWithoutEnd()
{
    lua_State* L = LuaNewState();
    if (!L)
        return {-1, 0};
    LuaOpenBase(L);
    // Each new table stays referenced from t, so collection cannot free any of them and the state
    // must reach its limit.
    int status = luaL_loadstring(L, "local t, i = {}, 1 while true do t[i] = {i, i} i = i + 1 end");
    if (status == 0)
        status = lua_pcall(L, 0, 0, 0);
    // Read before lua_close, while the state still exists; the count is in kilobytes.
    const int kilobytes = lua_gc(L, LUA_GCCOUNT, 0);
    lua_close(L);
    return {status, kilobytes};
}
} // namespace

TEST(LuaRuntime, AStateThatGrowsPastItsLimitGetsLuasMemoryError)
{
    const auto [status, kilobytes] = GrowWithoutEnd();
    EXPECT_EQ(status, LUA_ERRMEM);
    // The shift turns bytes into kilobytes. The lower bound of half the limit shows that the
    // script failed by growing, not by some early refusal.
    EXPECT_LE(size_t(kilobytes), LuaDefaultMemoryLimit >> 10);
    EXPECT_GT(size_t(kilobytes), (LuaDefaultMemoryLimit >> 10) / 2);

    // A run option sets another limit for new states.
    SetRunOptionValueQuery(&OneMegabyteOfLua);
    EXPECT_EQ(LuaMemoryLimit(), size_t(1) << 20);
    const auto [smallStatus, smallKilobytes] = GrowWithoutEnd();
    // Removed before the checks, so that later states get the default limit again.
    SetRunOptionValueQuery(nullptr);
    EXPECT_EQ(smallStatus, LUA_ERRMEM);
    EXPECT_LE(smallKilobytes, 1024);
    EXPECT_EQ(LuaMemoryLimit(), LuaDefaultMemoryLimit);
}
