/*
 * Checks how C++ functions and libraries are attached to a Lua state, called from scripts and
 * taken away again. Tests run a short script in a RecordingConfig and then read back globals,
 * counters or the recorded alerts. Libraries are registered by name and bound with a count, so a
 * helper library counts the calls that really reach it. Import tests serve their scripts from a
 * map in memory, and the last tests work on the raw Lua stack.
 */
#include "luaconfig/LuaBinding.h"

#include "LuaTestSupport.h"
#include "luaconfig/LuaExtension.h"
#include "luaconfig/LuaLibMan.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <map>

namespace
{
// Binds one global function, counted, and counts how often it is bound, unbound and called. The
// counters belong to the object, so a test sees whether a second BindLibrary reached Bind or
// merely raised a count elsewhere.
class CountingLibrary : public LuaLibrary
{
public:
    bool Bind(LuaConfig* lc) override
    {
        ++binds;
        // The lambda holds a plain this pointer, so the library must outlive the binding it hands
        // to AddBinding. RemoveBinding in Unbind ends that binding.
        AddBinding(lc, LuaBinding::Make(lc, "counted", [this]() { ++calls; }));
        return true;
    }
    bool Unbind(LuaConfig* lc) override
    {
        ++unbinds;
        RemoveBinding(lc);
        return true;
    }
    int binds = 0, unbinds = 0, calls = 0;
};

// Registers its library for the length of a scope. It must be declared before the RecordingConfig
// that binds it: locals die in reverse order, so the configuration unbinds first, and
// unregistering is refused while a library is still bound. The registry is given the address of
// lib, so the object must stay where it is.
struct ScopedLibrary
{
    explicit ScopedLibrary(const char* name) : name(name)
    {
        EXPECT_TRUE(LuaLibMan::RegisterLibrary(name, &lib));
    }
    ~ScopedLibrary() { LuaLibMan::UnregisterLibrary(name, &lib); }
    const char* name;
    CountingLibrary lib;
};

TEST(LuaLibMan, BindingTwiceBindsOnceAndNeedsTwoUnbinds)
{
    ScopedLibrary library("counting");
    RecordingConfig c;
    EXPECT_TRUE(c.lc.BindLibrary("counting"));
    EXPECT_TRUE(c.lc.BindLibrary("counting"));
    // The second bind succeeds without running Bind again; two unbinds are then needed, and the
    // second of them runs Unbind.
    EXPECT_EQ(library.lib.binds, 1);
    ASSERT_TRUE(c.lc.RunString("counted()"));
    EXPECT_EQ(library.lib.calls, 1);
    EXPECT_TRUE(c.lc.UnbindLibrary("counting"));
    EXPECT_EQ(library.lib.unbinds, 0);
    EXPECT_TRUE(c.lc.UnbindLibrary("counting"));
    EXPECT_EQ(library.lib.unbinds, 1);
    EXPECT_EQ(c.lc.GetType("counted"), LuaConfig::TYPE_Nil);
    // Counting starts after the calls that must succeed. The third unbind finds nothing bound and
    // the other name was never registered, so two traps are the least that can follow.
    test::TrapCounter traps;
    EXPECT_FALSE(c.lc.UnbindLibrary("counting"));
    EXPECT_FALSE(c.lc.BindLibrary("no such library"));
    EXPECT_GE(traps.Count(), 2u);
}

TEST(LuaLibMan, UnbindAllUnbindsWhateverTheCount)
{
    ScopedLibrary library("counting");
    {
        RecordingConfig c;
        c.lc.BindLibrary("counting");
        c.lc.BindLibrary("counting");
        EXPECT_TRUE(LuaLibMan::UnbindAll(&c.lc));
        // Two binds are outstanding, yet UnbindAll runs Unbind once and the function is gone.
        EXPECT_EQ(library.lib.unbinds, 1);
        EXPECT_EQ(c.lc.GetType("counted"), LuaConfig::TYPE_Nil);
        // Binds once more, so that leaving the scope has something to unbind and the count goes
        // from 1 to 2.
        c.lc.BindLibrary("counting");
    }
    EXPECT_EQ(library.lib.unbinds, 2) << "the destructor unbinds";
}

// A registration is refused if either half is in use already: the name with another object, or the
// object under another name.
TEST(LuaLibMan, RefusesDuplicatesAndUnregisteringWhileBound)
{
    ScopedLibrary library("dup");
    CountingLibrary other;
    test::TrapCounter traps;
    EXPECT_FALSE(LuaLibMan::RegisterLibrary("dup", &other));
    EXPECT_FALSE(LuaLibMan::RegisterLibrary("another", &library.lib));
    EXPECT_GE(traps.Count(), 2u);
    RecordingConfig c;
    c.lc.BindLibrary("dup");
    EXPECT_EQ(library.lib.binds, 1) << "the first library stays registered";
    // The library is still bound to c here, and the refusal leaves both the registration and the
    // binding as they were.
    EXPECT_FALSE(LuaLibMan::UnregisterLibrary("dup", &library.lib));
    c.lc.UnbindLibrary("dup");
}

// The name has 26 letters and is stored as its first 23, a to w. Binding and unregistering below
// use the shortened form. The library is a plain local, so it has to be unregistered before the
// test ends.
TEST(LuaLibMan, LongNamesAreCutToTwentyThreeCharacters)
{
    CountingLibrary lib;
    test::AssertCapture asserts;
    EXPECT_TRUE(LuaLibMan::RegisterLibrary("abcdefghijklmnopqrstuvwxyz", &lib));
    EXPECT_TRUE(asserts.Saw("T::length( rhs ) <= LEN") || asserts.Count() == 1u);
    RecordingConfig c;
    EXPECT_TRUE(c.lc.BindLibrary("abcdefghijklmnopqrstuvw"));
    c.lc.UnbindLibrary("abcdefghijklmnopqrstuvw");
    EXPECT_TRUE(LuaLibMan::UnregisterLibrary("abcdefghijklmnopqrstuvw", &lib));
}

TEST(LuaDefaultLib, StandardLibrariesOpenOnRequest)
{
    RecordingConfig c;
    EXPECT_TRUE(c.lc.BindLibrary("math"));
    EXPECT_TRUE(c.lc.BindLibrary("string"));
    ASSERT_TRUE(c.lc.RunString("x = math.floor(2.5) s = string.rep('ab', 2)"));
    EXPECT_EQ(c.Number("x"), 2);
    EXPECT_EQ(c.String("s"), "abab");
    EXPECT_EQ(c.lc.GetType("os"), LuaConfig::TYPE_Nil);
    EXPECT_TRUE(c.lc.BindLibrary("io"));
    EXPECT_EQ(c.lc.GetType("io"), LuaConfig::TYPE_Table);
    // Binding io brings the os table along, which was nil three lines earlier.
    EXPECT_EQ(c.lc.GetType("os"), LuaConfig::TYPE_Table);
    EXPECT_TRUE(c.lc.UnbindLibrary("math"));
    EXPECT_EQ(c.lc.GetType("math"), LuaConfig::TYPE_Table) << "opened functions stay";
    // The one remaining stack entry is the base table, so opening libraries left nothing behind.
    EXPECT_EQ(lua_gettop(c.lc.GetState()), 1);
}

TEST(LuaBinding, CopiesShareTheFunctionUntilTheLastGoes)
{
    RecordingConfig c;
    int calls = 0;
    // Both bindings live on the heap so that the test chooses which is destroyed first. Deleting
    // the original must leave the function callable through the copy's share.
    auto* first = new LuaBinding(LuaBinding::Make(&c.lc, "tick", [&calls]() { ++calls; }));
    auto* copy = new LuaBinding(*first);
    delete first;
    ASSERT_TRUE(c.lc.RunString("tick()"));
    EXPECT_EQ(calls, 1);
    delete copy;
    EXPECT_EQ(c.lc.GetType("tick"), LuaConfig::TYPE_Nil);

    LuaBinding a = LuaBinding::Make(&c.lc, "tock", []() {});
    LuaBinding b = LuaBinding::Make(&c.lc, "tuck", []() {});
    // Self-assignment must not drop the function before taking it again. The next assignment does
    // release tock, because a held its last share, and leaves tuck shared by a and b.
    a = a;
    EXPECT_EQ(c.lc.GetType("tock"), LuaConfig::TYPE_Function);
    a = b;
    EXPECT_EQ(c.lc.GetType("tock"), LuaConfig::TYPE_Nil);
    EXPECT_EQ(c.lc.GetType("tuck"), LuaConfig::TYPE_Function);
}

TEST(LuaBinding, RemovedWhileAnotherTableIsCurrentClearsItsOwnTable)
{
    // The function lives in the table that was current at binding; removing it from whatever
    // table is current later would leave the script a function over a freed object.
    RecordingConfig c;
    auto* binding = new LuaBinding(LuaBinding::Make(&c.lc, "tick", []() {}));
    c.lc.PushTable("other");
    delete binding;
    c.lc.PopTable();
    EXPECT_EQ(c.lc.GetType("tick"), LuaConfig::TYPE_Nil);
    // Asks the script as well, since GetType looks from the C++ side.
    EXPECT_TRUE(c.lc.RunString("ok = tick == nil"));
    bool ok = false;
    EXPECT_TRUE(c.lc.GetBool("ok", ok));
    EXPECT_TRUE(ok);

    // Bound inside a table: removed from there while the global table is current.
    c.lc.PushTable("inner");
    auto* inner = new LuaBinding(LuaBinding::Make(&c.lc, "tock", []() {}));
    c.lc.PopTable();
    delete inner;
    EXPECT_TRUE(c.lc.RunString("gone = inner.tock == nil"));
    bool gone = false;
    EXPECT_TRUE(c.lc.GetBool("gone", gone));
    EXPECT_TRUE(gone);
}

TEST(LuaBinding, ProgramExceptionsBecomeScriptErrorsWithTheCallStack)
{
    RecordingConfig c;
    LuaBinding bad = LuaBinding::Make(&c.lc, "fail", []() { throw LuaBinding::Exception("bad value"); });
    LuaBinding odd = LuaBinding::Make(&c.lc, "odd", []() { throw 42; });
    // The plain call keeps a stack frame for outer, so its name can appear in the call stack; a
    // tail call would have dropped it.
    EXPECT_FALSE(c.lc.RunString("function outer() fail() end outer()"));
    ASSERT_EQ(c.alerts.size(), 1u);
    // Comparing rfind from position 0 with 0 is a prefix test: the message comes first and the
    // call stack follows after the line break.
    EXPECT_EQ(c.alerts[0].rfind("bad value\n", 0), 0u) << c.alerts[0];
    EXPECT_NE(c.alerts[0].find("outer"), std::string::npos) << c.alerts[0];
    // An int carries no message, so the alert has a fixed text instead.
    EXPECT_FALSE(c.lc.RunString("odd()"));
    EXPECT_NE(c.alerts.back().find("unknown exception"), std::string::npos);
    // pcall catches the error, so the script goes on and gets the same message as a value.
    ASSERT_TRUE(c.lc.RunString("ok, message = pcall(fail)"));
    EXPECT_EQ(c.String("message").rfind("bad value", 0), 0u);
}

TEST(LuaBinding, ChecksArgumentsAndTheStack)
{
    RecordingConfig c;
    double seen = 0;
    LuaBinding add = LuaBinding::Make(&c.lc, "add", [](double a, int b) { return a + b; });
    LuaBinding take = LuaBinding::Make(&c.lc, "take", [&seen](double v) { seen = v; });
    LuaBinding greet =
        LuaBinding::Make(&c.lc, "greet", [](const std::string& who) { return std::string("hi ") + who; });
    // Pushes a value although it returns void. The stack grows from 0 to 1 with a return count of
    // 0, which is the mismatch reported in the last case below.
    LuaBinding messy = LuaBinding::Make(&c.lc, "messy", []() { lua_pushnil(LuaBinding::GetCurrentState()); });
    ASSERT_TRUE(c.lc.RunString("r = add(1.5, 2) take(4) g = greet('you')"));
    EXPECT_EQ(c.Number("r"), 3.5);
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(c.String("g"), "hi you");
    struct Case
    {
        const char* script;
        const char* message;
    };
    // Parameters are numbered from 1, so the table in add(1, {}) is parameter 2. The argument
    // count is checked apart from the types.
    const Case cases[] = {
        {"take()", "invalid number of arguments"},
        {"take(1, 2)", "invalid number of arguments"},
        {"take('x')", "Invalid parameter 1 (type=string) in function take"},
        {"add(1, {})", "Invalid parameter 2 (type=table) in function add"},
        {"messy()",
         "Invalid stack after function call (stack index before 0, return count 0, stack index after 1)"},
    };
    for (const Case& test : cases)
    {
        EXPECT_FALSE(c.lc.RunString(test.script)) << test.script;
        EXPECT_EQ(c.alerts.back().rfind(test.message, 0), 0u) << c.alerts.back();
    }
}

TEST(LuaBinding, KnowsTheStateOfTheCallInProgress)
{
    RecordingConfig c;
    lua_State* during = nullptr;
    LuaBinding probe =
        LuaBinding::Make(&c.lc, "probe", [&during]() { during = LuaBinding::GetCurrentState(); });
    ASSERT_TRUE(c.lc.RunString("probe()"));
    EXPECT_EQ(during, c.lc.GetState());
    test::TrapCounter traps;
    // No bound function is running any more, so there is no current state: the result is null and
    // a trap is raised.
    EXPECT_EQ(LuaBinding::GetCurrentState(), nullptr);
    EXPECT_GE(traps.Count(), 1u);
}

// Hands out its text in order and gives a size of zero once it is used up: seven characters come
// as 3, 3, 1 and then 0. The pointers lead into m_text, so they hold as long as the importer
// lives.
class MapImporter : public LuaConfig::Importer
{
public:
    explicit MapImporter(std::string text) : m_text(std::move(text)) {}
    void Read(const char*& data, u32& size) override
    {
        // Pieces of three bytes, so that the loader joins them.
        size = u32(std::min<size_t>(3, m_text.size() - m_pos));
        data = m_text.data() + m_pos;
        m_pos += size;
    }

private:
    std::string m_text;
    size_t m_pos = 0;
};

struct ImportFixture
{
    ImportFixture()
    {
        // The factory captures this, so the fixture must not move. An unknown name gives null,
        // which the import reports as a file that failed to open; otherwise the caller receives a
        // newly allocated importer.
        c.lc.SetImporterFactory(
            [this](const char* name) -> LuaConfig::Importer*
            {
                auto it = scripts.find(name);
                return it == scripts.end() ? nullptr : new MapImporter(it->second);
            });
    }
    RecordingConfig c;
    std::map<std::string, std::string> scripts;
};

TEST(LuaImport, RunsAScriptOncePerConfiguration)
{
    ImportFixture f;
    // The script imports itself, so its name must count as imported before its body has finished.
    // Otherwise it would recurse, and count would pass 1.
    f.scripts["a.lua"] = "count = (count or 0) + 1 import('a.lua')";
    ASSERT_TRUE(f.c.lc.RunString("import('a.lua') import('a.lua')"));
    EXPECT_EQ(f.c.Number("count"), 1);
}

TEST(LuaImport, AFailedImportCanBeRetried)
{
    ImportFixture f;
    // The global tries is raised before the error and survives it. The first run therefore fails
    // with 1 and the second passes with 2, which shows that a failed import is not remembered as
    // done.
    f.scripts["b.lua"] = "tries = (tries or 0) + 1 if tries == 1 then error('first time') end";
    EXPECT_FALSE(f.c.lc.RunString("import('b.lua')"));
    EXPECT_NE(f.c.alerts.back().find("first time"), std::string::npos);
    EXPECT_TRUE(f.c.lc.RunString("import('b.lua')"));
    EXPECT_EQ(f.c.Number("tries"), 2);
}

TEST(LuaImport, ReportsBadCallsMissingFilesAndCompileErrors)
{
    ImportFixture f;
    f.scripts["broken.lua"] = "x = = 1";
    struct Case
    {
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {"import(3)", "import called without valid parameters"},
        {"import('')", "import called without valid parameters"},
        {"import('missing.lua')", "failed to import 'missing.lua', file failed to open"},
        {"import('broken.lua')", "broken.lua"},
    };
    for (const Case& test : cases)
    {
        EXPECT_FALSE(f.c.lc.RunString(test.script)) << test.script;
        EXPECT_NE(f.c.alerts.back().find(test.message), std::string::npos) << f.c.alerts.back();
    }
    // No importer factory is set here, which gives a different message from a missing file.
    RecordingConfig bare;
    EXPECT_FALSE(bare.lc.RunString("import('x')"));
    EXPECT_NE(bare.alerts.back().find("import not set for this state"), std::string::npos);
}

TEST(LuaExtension, ReferencesCopiesAndClearing)
{
    RecordingConfig c;
    lua_State* L = c.lc.GetState();
    ASSERT_TRUE(c.lc.RunString("t = {inner = {1, 2}, n = 3} t.self = t"));
    lua_getglobal(L, "t");
    // Ref leaves the table on the stack, which is why it can be called twice in a row and the copy
    // below can still find its source at -2. The same table gives the same number both times.
    int first = LuaExtension::Ref(L);
    int second = LuaExtension::Ref(L);
    EXPECT_EQ(first, second);
    lua_newtable(L);
    // The copy is deep: inner becomes a new table, and the reference of t to itself becomes one of
    // the copy to itself.
    LuaExtension::CopyTable(L, -2, -1);
    lua_setglobal(L, "copy");
    lua_pop(L, 1);
    ASSERT_TRUE(c.lc.RunString("ok = copy.inner ~= t.inner and copy.inner[2] == 2 and copy.n == 3 "
                               "and copy.self == copy"));
    bool ok = false;
    EXPECT_TRUE(c.lc.GetBoolean("ok", ok) && ok);
    LuaExtension::PushRef(L, first);
    EXPECT_TRUE(lua_istable(L, -1));
    lua_pop(L, 1);
    // A single Unref releases the number although Ref was called twice for it.
    LuaExtension::Unref(L, first);
    LuaExtension::PushRef(L, first);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    LuaExtension::ClearGlobals(L);
    EXPECT_EQ(c.lc.GetType("t"), LuaConfig::TYPE_Nil);
    EXPECT_EQ(c.lc.GetType("print"), LuaConfig::TYPE_Nil);
}

TEST(LuaExtension, PrintfAndAppendCallStack)
{
    RecordingConfig c;
    LuaExtension::Printf(c.lc.GetState(), "%d apples at %.1f", 3, 0.5);
    EXPECT_EQ(c.printed, "3 apples at 0.5\n");
    std::string stack;
    LuaExtension::AppendCallStack(c.lc.GetState(), stack);
    // No Lua function is running, so just the line break is appended.
    EXPECT_EQ(stack, "\n");
}
} // namespace
