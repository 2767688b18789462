/*
 * Checks the configuration object around a Lua state: typed reads and writes of fields, nested
 * tables, properties, callbacks, references and script errors. Named operations work on the
 * current table, which is the top of the Lua stack; PushTable and PopTable change it, and the base
 * table stays at the bottom. Values are mostly set on one side, script or C++, and read on the
 * other. Several tests end by checking that the stack is back at its height of one.
 */
#include "luaconfig/LuaConfig.h"

#include "LuaTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <set>

namespace
{
TEST(LuaConfig, KeepsItsNameAndIsFoundFromItsState)
{
    LuaConfig lc("sound");
    EXPECT_STREQ(lc.GetName(), "sound");
    lc.SetName("effects");
    EXPECT_STREQ(lc.GetName(), "effects");
    EXPECT_EQ(LuaConfig::FromState(lc.GetState()), &lc);
    // The new coroutine stays on the main stack while it is in use, since that entry keeps it from
    // being collected; it is popped once both lookups are done.
    lua_State* co = lua_newthread(lc.GetState());
    // The two lookups are kept apart: FromState knows the main state alone, FromCoroutine takes a
    // coroutine and traps when given the main state.
    EXPECT_EQ(LuaConfig::FromState(co), nullptr);
    EXPECT_EQ(LuaConfig::FromCoroutine(co), &lc);
    lua_pop(lc.GetState(), 1);
    test::TrapCounter traps;
    EXPECT_EQ(LuaConfig::FromCoroutine(lc.GetState()), nullptr);
    EXPECT_GE(traps.Count(), 1u);
    EXPECT_EQ(lc.m_gcThreshold, 102400u);
}

TEST(LuaConfig, StartsWithoutIoOsOrDebug)
{
    RecordingConfig c;
    // These tables appear when their library is bound. The functions and the coroutine table
    // checked below are there from the start.
    for (const char* name : {"io", "os", "debug", "string", "math", "table"})
        EXPECT_EQ(c.lc.GetType(name), LuaConfig::TYPE_Nil) << name;
    EXPECT_EQ(c.lc.GetType("print"), LuaConfig::TYPE_Function);
    EXPECT_EQ(c.lc.GetType("import"), LuaConfig::TYPE_Function);
    EXPECT_EQ(c.lc.GetType("coroutine"), LuaConfig::TYPE_Table);
}

// A script that sets v, whether GetInt accepts it, and the result; the value is not used when ok
// is false.
struct IntCase
{
    const char* script;
    bool ok;
    int value;
};

TEST(LuaConfig, GetIntTakesWholeNumbersInRange)
{
    // Both ends of the int range are accepted and the next number outside each is refused. Strings
    // count if they hold a whole number, so '2.0' gives 2 while the number 2.5 fails.
    const IntCase cases[] = {
        {"v = 7", true, 7},
        {"v = -2147483648", true, INT32_MIN},
        {"v = 2147483647", true, INT32_MAX},
        {"v = 2.5", false, 0},
        {"v = 2147483648", false, 0},
        {"v = -2147483649", false, 0},
        {"v = '7'", true, 7},
        {"v = '2.0'", true, 2},
        {"v = 'x'", false, 0},
        {"v = true", false, 0},
        {"v = nil", false, 0},
    };
    for (const IntCase& c : cases)
    {
        RecordingConfig config;
        ASSERT_TRUE(config.lc.RunString(c.script));
        // The 99 shows that a refused read leaves the caller's variable alone.
        int value = 99;
        EXPECT_EQ(config.lc.GetInt("v", value), c.ok) << c.script;
        EXPECT_EQ(value, c.ok ? c.value : 99) << c.script;
    }
}

TEST(LuaConfig, TypedGettersAcceptTheirKinds)
{
    RecordingConfig c;
    ASSERT_TRUE(c.lc.RunString("one = 1 two = 2 zero = 0 yes = true neg = -3 text = '1.25' num = 0.5 "
                               "digits = '42abc' colour = {255, 128, 0} bad = {256, 1, 2} short = {1, 2} "
                               "list = {4, 5, -1, 6}"));
    bool b = false;
    // GetBool takes the numbers 0 and 1 as well but refuses 2, while GetBoolean insists on a real
    // boolean and refuses even 1.
    EXPECT_TRUE(c.lc.GetBool("one", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(c.lc.GetBool("zero", b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(c.lc.GetBool("two", b));
    EXPECT_FALSE(c.lc.GetBoolean("one", b));
    EXPECT_TRUE(c.lc.GetBoolean("yes", b));
    u32 u = 0;
    EXPECT_FALSE(c.lc.GetUnsigned("neg", u));
    EXPECT_TRUE(c.lc.GetUnsigned("two", u));
    EXPECT_EQ(u, 2u);
    double d = 0;
    EXPECT_TRUE(c.lc.GetDouble("text", d));
    EXPECT_EQ(d, 1.25);
    float f = 0;
    EXPECT_TRUE(c.lc.GetFloat("num", f));
    EXPECT_EQ(f, 0.5f);
    const char* s = nullptr;
    EXPECT_TRUE(c.lc.GetString("num", s));
    EXPECT_STREQ(s, "0.5");
    // The text 42abc needs six bytes with its terminator, so four are too few and eight are
    // enough.
    char small[4];
    EXPECT_FALSE(c.lc.GetStringBuf("digits", small, sizeof small));
    char big[8];
    EXPECT_TRUE(c.lc.GetStringBuf("digits", big, sizeof big));
    EXPECT_STREQ(big, "42abc");
    int i = 0;
    // Reads the leading digits of a string and ignores the rest. A field that holds a number is
    // refused, as the next check on one shows.
    EXPECT_TRUE(c.lc.GetIntFromString("digits", i));
    EXPECT_EQ(i, 42);
    EXPECT_FALSE(c.lc.GetIntFromString("one", i));
    u8 r = 0, g = 0, bl = 0;
    EXPECT_TRUE(c.lc.GetColor("colour", r, g, bl));
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 128);
    EXPECT_EQ(bl, 0);
    // 256 does not fit a byte, and the table short lacks a third component.
    EXPECT_FALSE(c.lc.GetColor("bad", r, g, bl));
    EXPECT_FALSE(c.lc.GetColor("short", r, g, bl));
    std::vector<u32> values;
    // Reading stops at the first element that is no unsigned number: -1 ends the list after 4 and
    // 5, and the 6 behind it is not reached.
    EXPECT_EQ(c.lc.GetUIntArray("list", values), 2u);
    EXPECT_EQ(values, (std::vector<u32>{4, 5}));
}

TEST(LuaConfig, WideTextRoundTripsThroughUtf8)
{
    RecordingConfig c;
    const char16_t text[] = u"Gr\u00fc\u00dfe \u6f22";
    EXPECT_TRUE(c.lc.SetWString("w", text));
    std::u16string back;
    EXPECT_TRUE(c.lc.GetWStdString("w", back));
    EXPECT_EQ(back, text);
    // The text has seven units and a terminator, so three are not enough and the call reports
    // failure.
    char16_t tiny[3];
    EXPECT_FALSE(c.lc.GetWString("w", tiny, 3));
    // The literal is split because e is a hexadecimal digit and would otherwise be read as part of
    // the escape before it. The two umlaut letters take two bytes each in UTF-8 and the last
    // character takes three.
    EXPECT_EQ(c.String("w"), "Gr\xc3\xbc\xc3\x9f"
                             "e \xe6\xbc\xa2");
}

// A Lua function in C: it pushes one result and returns how many it pushed.
int ReturnSeven(lua_State* L)
{
    lua_pushnumber(L, 7);
    return 1;
}

TEST(LuaConfig, SettersReplaceOtherValuesButNeverFunctions)
{
    RecordingConfig c;
    ASSERT_TRUE(c.lc.SetString("x", "text"));
    EXPECT_TRUE(c.lc.SetNumber("x", 3));
    EXPECT_EQ(c.lc.GetType("x"), LuaConfig::TYPE_Number);
    ASSERT_TRUE(c.lc.RegisterFunction("f", {ReturnSeven}, 0, nullptr));
    // A function is protected from being overwritten, both by a setter and by a second
    // registration under its name; the string x above was replaced without complaint.
    EXPECT_FALSE(c.lc.SetNumber("f", 3));
    EXPECT_EQ(c.lc.GetType("f"), LuaConfig::TYPE_Function);
    EXPECT_FALSE(c.lc.RegisterFunction("f", {ReturnSeven}, 0, nullptr));
    EXPECT_TRUE(c.lc.SetIntString("s", -12));
    EXPECT_EQ(c.String("s"), "-12");
    EXPECT_TRUE(c.lc.SetBool("b", true));
    // Lies above the largest int, so it shows that the unsigned value is stored without turning
    // negative.
    EXPECT_TRUE(c.lc.SetNumber("u", 4000000000u));
    EXPECT_EQ(c.Number("u"), 4000000000.0);
    test::TrapCounter traps;
    EXPECT_FALSE(c.lc.SetNumber("", 1));
    EXPECT_GE(traps.Count(), 1u);
}

TEST(LuaConfig, DigitNamesAddressArrayElements)
{
    RecordingConfig c;
    // A name made of digits alone addresses an array element, so "2" gives 20. The name x3 also
    // holds a digit but stays an ordinary key.
    ASSERT_TRUE(c.lc.RunString("t = {10, 20, x3 = 'named'}"));
    c.lc.PushTable("t");
    EXPECT_EQ(c.Number("2"), 20);
    EXPECT_EQ(c.String("x3"), "named");
    EXPECT_TRUE(c.lc.SetNumber("3", 30));
    c.lc.PopTable();
    // The length of 3 proves that "3" was stored under the number and not as a string key.
    ASSERT_TRUE(c.lc.RunString("ok = t[3] == 30 and #t == 3"));
    bool ok = false;
    EXPECT_TRUE(c.lc.GetBoolean("ok", ok) && ok);
    test::AssertCapture asserts;
    // Lua arrays start at 1, so the name "0" raises the assertion.
    c.lc.GetType("0");
    EXPECT_TRUE(asserts.Saw("index > 0"));
}

TEST(LuaConfig, PushTableReplacesANonTableAndPopReturns)
{
    RecordingConfig c;
    ASSERT_TRUE(c.lc.SetNumber("n", 5));
    // The number 5 is replaced by an empty table, hence the count of zero.
    c.lc.PushTable("n");
    EXPECT_EQ(c.lc.CountEntries(), 0);
    ASSERT_TRUE(c.lc.SetNumber("inner", 1));
    c.lc.PopTable();
    EXPECT_EQ(c.lc.GetType("n"), LuaConfig::TYPE_Table);
    ASSERT_TRUE(c.lc.RunString("ok = n.inner == 1"));
    bool ok = false;
    EXPECT_TRUE(c.lc.GetBoolean("ok", ok) && ok);
    // Missing tables are created on the way, and each push needs its own pop.
    c.lc.PushTable("fresh");
    c.lc.PushTable("deeper");
    c.lc.SetString("leaf", "x");
    c.lc.PopTable();
    c.lc.PopTable();
    ASSERT_TRUE(c.lc.RunString("ok2 = fresh.deeper.leaf == 'x'"));
    EXPECT_TRUE(c.lc.GetBoolean("ok2", ok) && ok);
}

TEST(LuaConfig, TheBaseTableCannotBePopped)
{
    RecordingConfig c;
    test::TrapCounter traps;
    // The base table is already current. The pop traps and leaves it in place, so the object can
    // still be used.
    c.lc.PopTable();
    EXPECT_GE(traps.Count(), 1u);
    EXPECT_EQ(lua_gettop(c.lc.GetState()), 1);
    EXPECT_TRUE(c.lc.SetNumber("still", 1));
}

TEST(LuaConfig, IteratesKeysWithTheirTypes)
{
    RecordingConfig c;
    ASSERT_TRUE(c.lc.RunString("t = {true, 'b', name = {}}"));
    c.lc.PushTable("t");
    // A set, because Lua does not promise an order when walking a table. Array positions appear as
    // names too, as "1" and "2".
    std::set<std::pair<std::string, int>> seen;
    for (LuaConfig::TableIterator it = c.lc.TableBegin(); it != c.lc.TableEnd(); ++it)
        seen.insert({it.GetName(), it.GetType()});
    c.lc.PopTable();
    std::set<std::pair<std::string, int>> expected = {
        {"1", LuaConfig::TYPE_Boolean}, {"2", LuaConfig::TYPE_String}, {"name", LuaConfig::TYPE_Table}};
    EXPECT_EQ(seen, expected);
}

// Covers a fraction, a string of digits, a boolean, a very long string and an empty string as
// keys. The loop just counts, since the point is that such keys neither end the walk early nor get
// skipped.
TEST(LuaConfig, IteratesKeysThatHaveNoFieldName)
{
    RecordingConfig c;
    std::string longKey(300, 'k');
    ASSERT_TRUE(c.lc.RunString(
        ("t = {[1.5] = 1, ['12'] = 2, [true] = 3, ['" + longKey + "'] = 4, [''] = 5}").c_str()));
    c.lc.PushTable("t");
    int count = 0;
    for (LuaConfig::TableIterator it = c.lc.TableBegin(); it != c.lc.TableEnd(); ++it)
        ++count;
    c.lc.PopTable();
    EXPECT_EQ(count, 5);
}

// Counts the getter's calls. It is a global because a plain C function cannot capture anything, so
// a test must reset it before counting.
int s_getterCalls = 0;
// Reads the double whose address was registered as the first upvalue, so a property always shows
// the variable's present value.
int GetSpeed(lua_State* L)
{
    ++s_getterCalls;
    lua_pushnumber(L, *static_cast<double*>(lua_touserdata(L, lua_upvalueindex(1))));
    return 1;
}
// The new value is the third argument, after the table and the key, as Lua passes them on an
// assignment.
int SetSpeed(lua_State* L)
{
    *static_cast<double*>(lua_touserdata(L, lua_upvalueindex(1))) = lua_tonumber(L, 3);
    return 0;
}

TEST(LuaConfig, ReadOnlyPropertyReadsThroughItsGetterAndRefusesWrites)
{
    RecordingConfig c;
    double speed = 12;
    // Registration takes an array of upvalues; the address of this one pointer serves as an array
    // of length 1. The variable speed must outlive the property.
    void* upvalue = &speed;
    std::vector<std::string> registered;
    c.lc.SetRegisteredCallback([&](const char* name) { registered.push_back(name); });
    ASSERT_TRUE(c.lc.RegisterReadOnlyProperty("speed", {GetSpeed}, 1, &upvalue));
    EXPECT_EQ(registered, std::vector<std::string>{"speed"});
    EXPECT_EQ(c.lc.GetType("speed"), LuaConfig::TYPE_Property);
    s_getterCalls = 0;
    ASSERT_TRUE(c.lc.RunString("a = speed speed2 = speed * 2"));
    // Two reads in the script make two calls, so the value is not cached; changing the variable
    // below is seen at once.
    EXPECT_EQ(s_getterCalls, 2);
    speed = 20;
    EXPECT_EQ(c.Number("speed"), 20);
    EXPECT_FALSE(c.lc.RunString("speed = 5"));
    ASSERT_FALSE(c.alerts.empty());
    // The message comes first and the call stack after it, so the prefix is compared and the
    // position in the script is looked for separately.
    EXPECT_EQ(c.alerts.back().rfind("attempt to write to `speed' (a read-only value)\n", 0), 0u)
        << c.alerts.back();
    EXPECT_NE(c.alerts.back().find("Ln"), std::string::npos);
    EXPECT_EQ(speed, 20);
    // Writing from C++ is refused just as it is from a script.
    EXPECT_FALSE(c.lc.SetNumber("speed", 1));
    // A property is not listed when the table is walked, although GetType knows it.
    int count = 0;
    for (LuaConfig::TableIterator it = c.lc.TableBegin(); it != c.lc.TableEnd(); ++it)
        count += std::string(it.GetName()) == "speed";
    EXPECT_EQ(count, 0);
}

TEST(LuaConfig, PropertyWithSetterWritesAndClearingRemovesIt)
{
    RecordingConfig c;
    double speed = 1;
    void* upvalue = &speed;
    std::vector<std::string> cleared;
    c.lc.SetClearedCallback([&](const char* name) { cleared.push_back(name); });
    ASSERT_TRUE(c.lc.RegisterProperty("speed", {GetSpeed}, 1, &upvalue, {SetSpeed}, 1, &upvalue));
    // The second assignment checks that an ordinary global can still be created beside a property.
    ASSERT_TRUE(c.lc.RunString("speed = 42 other = 3"));
    EXPECT_EQ(speed, 42);
    EXPECT_EQ(c.Number("other"), 3);
    c.lc.ClearVariable("speed");
    EXPECT_EQ(cleared, std::vector<std::string>{"speed"});
    EXPECT_EQ(c.lc.GetType("speed"), LuaConfig::TYPE_Nil);
    // With the property gone the name is an ordinary field again: 7 is stored in Lua, and the C++
    // variable keeps its 42.
    EXPECT_TRUE(c.lc.SetNumber("speed", 7));
    EXPECT_EQ(speed, 42);
    EXPECT_EQ(c.Number("speed"), 7);
}

TEST(LuaConfig, ClearingReportsMisuseAndKeepsFunctionsFromClearVariable)
{
    RecordingConfig c;
    test::DebugOutputCapture output;
    c.lc.ClearFunction("missing");
    EXPECT_TRUE(output.Contains("[test] ClearFunction called on NIL function 'missing'."));
    c.lc.SetNumber("n", 1);
    c.lc.ClearFunction("n");
    EXPECT_TRUE(output.Contains("[test] ClearFunction called on non-function 'n'."));
    c.lc.ClearVariable("nothing");
    EXPECT_TRUE(output.Contains("[test] ClearVariable called on NIL variable 'nothing'."));
    ASSERT_TRUE(c.lc.RegisterFunction("f", {ReturnSeven}, 0, nullptr));
    // ClearVariable leaves functions alone; ClearFunction has to be used, and it also runs the
    // cleared callback.
    c.lc.ClearVariable("f");
    EXPECT_EQ(c.lc.GetType("f"), LuaConfig::TYPE_Function);
    std::vector<std::string> cleared;
    c.lc.SetClearedCallback([&](const char* name) { cleared.push_back(name); });
    c.lc.ClearFunction("f");
    EXPECT_EQ(c.lc.GetType("f"), LuaConfig::TYPE_Nil);
    EXPECT_EQ(cleared, std::vector<std::string>{"f"});
    c.lc.ClearVariable("n");
    EXPECT_EQ(c.lc.GetType("n"), LuaConfig::TYPE_Nil);
}

TEST(LuaConfig, RunStringWithCallFlagCallsAFunctionField)
{
    RecordingConfig c;
    ASSERT_TRUE(c.lc.RunString("calls = 0 function go() calls = calls + 1 end number = 3"));
    // With the flag set the text is taken as the name of a field to call, not as code. A field
    // that is no function fails and gives one alert.
    EXPECT_TRUE(c.lc.RunString("go", true));
    EXPECT_EQ(c.Number("calls"), 1);
    test::DebugOutputCapture output;
    EXPECT_FALSE(c.lc.RunString("number", true));
    EXPECT_TRUE(output.Contains("[test] error running command (LUA_ERRSYNTAX): number")) << output.Text();
    EXPECT_EQ(c.alerts.size(), 1u);
}

TEST(LuaConfig, RunStringReportsRunErrorsAndKeepsTheStack)
{
    RecordingConfig c;
    int top = lua_gettop(c.lc.GetState());
    test::DebugOutputCapture output;
    EXPECT_FALSE(c.lc.RunString("error('bad thing')"));
    EXPECT_TRUE(output.Contains("[test] error running command (LUA_ERRRUN): error('bad thing')"));
    ASSERT_EQ(c.alerts.size(), 1u);
    EXPECT_NE(c.alerts[0].find("bad thing"), std::string::npos);
    // Values returned by the script are discarded, so the stack keeps its height after both a
    // failure and a success.
    EXPECT_TRUE(c.lc.RunString("return 1, 2, 3"));
    EXPECT_EQ(lua_gettop(c.lc.GetState()), top);
}

TEST(LuaConfig, PrintAndAlertGoToCallbacksOrTheTrace)
{
    RecordingConfig c;
    ASSERT_TRUE(c.lc.RunString("print('hello', 2) _ALERT('careful')"));
    // Arguments are joined by a tab and the line is ended, while _ALERT passes its text on as it
    // is.
    EXPECT_EQ(c.printed, "hello\t2\n");
    EXPECT_EQ(c.alerts, std::vector<std::string>{"careful"});
    EXPECT_FALSE(c.lc.RunString("_PRINT()"));
    EXPECT_NE(c.alerts.back().find("Print called without valid parameters"), std::string::npos);
    // Without callbacks the printed text goes to the debug output.
    LuaConfig plain("plain");
    test::DebugOutputCapture output;
    ASSERT_TRUE(plain.RunString("print('to the trace')"));
    EXPECT_TRUE(output.Contains("to the trace"));
}

TEST(LuaConfig, CallbackExceptionsBecomeScriptErrors)
{
    RecordingConfig c;
    // The exception must not pass through Lua's own C code. It is turned into a Lua error that
    // carries its text, so the script fails and an alert follows.
    c.lc.SetPrintCallback([](const char*) { throw std::runtime_error("printer jammed"); });
    EXPECT_FALSE(c.lc.RunString("print('x')"));
    ASSERT_FALSE(c.alerts.empty());
    EXPECT_NE(c.alerts.back().find("printer jammed"), std::string::npos);
}

TEST(LuaConfig, ReferencesShareOneNumberPerValue)
{
    RecordingConfig c;
    ASSERT_TRUE(c.lc.RunString("t = {a = 1} u = t function f() end"));
    LuaConfig::TableRef first = c.lc.GetTableRef("t");
    LuaConfig::TableRef second = c.lc.GetTableRef("u");
    ASSERT_FALSE(first.IsEmpty());
    // Both names hold the same table, so both references carry the same number.
    EXPECT_EQ(first.Get(), second.Get());
    // A function is no table, so the reference comes back empty.
    EXPECT_TRUE(c.lc.GetTableRef("f").IsEmpty());
    c.lc.PushTableRef(first);
    EXPECT_EQ(c.Number("a"), 1);
    c.lc.PopTable();
    LuaConfig::FunctionRef fn = c.lc.GetFunctionRef("f");
    EXPECT_FALSE(fn.IsEmpty());
    char name[32] = "junk";
    EXPECT_TRUE(c.lc.GetFunctionName(fn, name, sizeof name));
    c.lc.ReleaseRef(fn);
    // Releasing also empties the handle passed in, so the lookup after it fails instead of using
    // an old number.
    EXPECT_TRUE(fn.IsEmpty());
    EXPECT_FALSE(c.lc.GetFunctionName(fn, name, sizeof name));
    test::TrapCounter traps;
    // Pushing an empty reference raises a trap; after the pop below the stack holds just the base
    // table again.
    c.lc.PushTableRef(LuaConfig::TableRef());
    EXPECT_GE(traps.Count(), 1u);
    c.lc.PopTable();
    EXPECT_EQ(lua_gettop(c.lc.GetState()), 1);
}

TEST(LuaConfig, CollectGarbageKeepsTheThreshold)
{
    RecordingConfig c;
    c.lc.SetGCThreshold(2048);
    // Leaves a thousand small tables behind, so that the collection has something to free.
    ASSERT_TRUE(c.lc.RunString("for i = 1, 1000 do local t = {i} end"));
    int before = lua_gc(c.lc.GetState(), LUA_GCCOUNT, 0);
    c.lc.CollectGarbage();
    EXPECT_LE(lua_gc(c.lc.GetState(), LUA_GCCOUNT, 0), before);
    EXPECT_EQ(c.lc.m_gcThreshold, 2048u);
}

TEST(LuaConfig, OperationsWithoutACurrentTableAreFatal)
{
    RecordingConfig c;
    // Puts a number on top of the stack, where the current table is expected. Reading and writing
    // both trap and return false until it is popped again.
    lua_pushnumber(c.lc.GetState(), 1);
    test::TrapCounter traps;
    double value = 0;
    EXPECT_FALSE(c.lc.GetNumber("x", value));
    EXPECT_FALSE(c.lc.SetNumber("x", 1));
    EXPECT_GE(traps.Count(), 2u);
    lua_pop(c.lc.GetState(), 1);
}

TEST(LuaConfig, NumberTextIgnoresTheUsersLocale)
{
    RecordingConfig c;
    test::ScopedDecimalCommaLocale comma;
    ASSERT_TRUE(comma.Active()) << "no decimal-comma locale: run ./dev setup";
    c.lc.SetNumber("x", 0.75);
    // Under a decimal comma the C library would give 0,75 here, and would stop reading the 3.5
    // below at its point.
    EXPECT_EQ(c.String("x"), "0.75");
    c.lc.SetString("s", "3.5");
    EXPECT_EQ(c.Number("s"), 3.5);
    LuaConfig::TableIterator it = c.lc.TableBegin();
    (void)it;
}
} // namespace
