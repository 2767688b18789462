/*
 * Exercises the script value layer: native functions are registered by name and called with arrays
 * of Value pointers, and their results are converted, printed and collected. Command-line text is
 * parsed into the same kinds of values. The name registry, the listener and the set of live values
 * outlast a single test, so primitives and captures are confined to scopes, and the tests that
 * depend on earlier text or values clear them first. Values made with new are not deleted here;
 * they are left to CollectGarbage, which spares what a ValueLocal protects.
 */
#include "max/MaxScript.h"

#include <gtest/gtest.h>

#include <exception>
#include <type_traits>

static_assert(!std::is_base_of_v<std::exception, MAXScriptException>,
              "argument errors must pass through a command's handlers of standard errors");

namespace
{
// The count is checked before args[0] is read, since an empty call would have no such element. The
// result is a new value, so a caller that keeps it should hold it in a ValueLocal.
Value* Echo(Value** args, int count)
{
    check_arg_count("test_echo", 1, count);
    if (!is_string(args[0]))
        throw TypeError("test_echo text", args[0], "String");
    mprintf("echo %s\n", args[0]->to_string());
    return new String(args[0]->to_string());
}

// Gives the registration test a second function to put under the same name; it is never called
// here.
Value* CountArgs(Value** args, int count)
{
    (void)args;
    return new Integer(count);
}
} // namespace

TEST(Primitive, RegistersByNameWithoutRegardToCase)
{
    EXPECT_EQ(Primitive::Find("test_echo"), nullptr);
    {
        Primitive echo("test_echo", Echo);
        EXPECT_EQ(Primitive::Find("TEST_Echo"), &echo);
        {
            // A later registration hides the earlier one of the same name, and its destructor
            // brings the earlier one back.
            Primitive other("test_echo", CountArgs);
            EXPECT_EQ(Primitive::Find("test_echo"), &other);
        }
        EXPECT_EQ(Primitive::Find("test_echo"), &echo);
    }
    EXPECT_EQ(Primitive::Find("test_echo"), nullptr);
    EXPECT_EQ(Primitive::Find(nullptr), nullptr);
}

TEST(Primitive, CallsWithArgumentsAndWritesToTheListener)
{
    Primitive echo("test_echo", Echo);
    ListenerCapture capture;
    String arg("hello");
    Value* args[] = {&arg};
    ValueLocal<> result(echo.apply(args, 1));
    // PrintValue adds quotes around a string, while Echo's mprintf wrote the bare text.
    EXPECT_EQ(PrintValue(result.Get()), "\"hello\"");
    EXPECT_EQ(capture.Text(), "echo hello\n");
}

TEST(Primitive, ArgumentErrorsNameTheFunction)
{
    Primitive echo("test_echo", Echo);
    String a("a"), b("b");
    Value* two[] = {&a, &b};
    try
    {
        // The first argument is a valid String, so only the count of 2 can cause the error.
        echo.apply(two, 2);
        FAIL() << "no error";
    }
    catch (const ArgCountError& e)
    {
        EXPECT_EQ(e.Function(), "test_echo");
        EXPECT_EQ(e.Wanted(), 1);
        EXPECT_EQ(e.Got(), 2);
        EXPECT_EQ(e.Message(), "-- Argument count error: test_echo wanted 1, got 2");
    }
    Integer number(42);
    // The count of 1 passes this time, so the call gets as far as the is_string test, and the
    // message prints the offending value, 42.
    Value* wrong[] = {&number};
    try
    {
        echo.apply(wrong, 1);
        FAIL() << "no error";
    }
    catch (const TypeError& e)
    {
        EXPECT_EQ(e.Text(), "test_echo text");
        EXPECT_EQ(e.Message(), "-- Type error: test_echo text requires String, got: 42");
    }
}

TEST(Value, ConversionsRefuseOtherKinds)
{
    Integer i(3);
    Float f(-2.75f);
    String s("x");
    EXPECT_EQ(i.to_int(), 3);
    // Conversion cuts towards zero: -2.75 gives -2, where rounding down would give -3.
    EXPECT_EQ(f.to_int(), -2);
    EXPECT_EQ(i.to_float(), 3.0f);
    EXPECT_TRUE(true_value.to_bool());
    EXPECT_FALSE(false_value.to_bool());
    EXPECT_THROW(i.to_string(), ConversionError);
    EXPECT_THROW(s.to_bool(), ConversionError);
    EXPECT_THROW(undefined.to_int(), ConversionError);
    // 1e20 is far outside the range of int, so the conversion has to throw instead of casting.
    Float huge(1e20f);
    EXPECT_THROW(huge.to_int(), ConversionError);
    try
    {
        s.to_bool();
    }
    catch (const ConversionError& e)
    {
        EXPECT_EQ(e.Message(), "-- Unable to convert: \"x\" to type: Boolean");
    }
}

TEST(Value, PrintsAsTheListenerShowsIt)
{
    auto* array = new Array;
    // Guards the array before it is filled; its elements need no guards of their own because they
    // are reached through it.
    ValueLocal<> keep(array);
    array->append(new String("a \"q\" \\ b"));
    array->append(new Integer(-7));
    array->append(new Float(2.0f));
    array->append(new Float(0.25f));
    array->append(&true_value);
    // A null element reads back as undefined, as the check of index 5 shows.
    array->append(nullptr);
    auto* inner = new Array;
    array->append(inner);
    EXPECT_EQ(PrintValue(array), "#(\"a \\\"q\\\" \\\\ b\", -7, 2.0, 0.25, true, undefined, #())");
    EXPECT_EQ(array->size(), 7);
    // Indexes start at 0, so 7 is one past the last element; reading there gives undefined and
    // does not throw.
    EXPECT_EQ(array->get(7), &undefined);
    EXPECT_TRUE(is_array(array));
    EXPECT_TRUE(is_undefined(array->get(5)));
    CollectGarbage();
}

TEST(Value, CollectionKeepsProtectedValuesAndWhatTheyHold)
{
    // Values left over from earlier tests must go first, or they would vanish during this test and
    // upset the counts relative to before.
    CollectGarbage();
    const size_t before = LiveValueCount();
    auto* kept = new Array;
    kept->append(new String("held"));
    new String("dropped");
    {
        ValueLocal<> guard(kept);
        CollectGarbage();
        // The two survivors are the array and the "held" string inside it; "dropped" was reachable
        // from nowhere.
        EXPECT_EQ(LiveValueCount(), before + 2);
        EXPECT_EQ(PrintValue(kept->get(0)), "\"held\"");
    }
    CollectGarbage();
    EXPECT_EQ(LiveValueCount(), before);
    // The constants are never collected.
    EXPECT_TRUE(true_value.IsPermanent());
}

TEST(Listener, CaptureNestsAndRestores)
{
    // Listener text accumulates across tests, and the exact comparison at the end needs an empty
    // start.
    ClearListener();
    mprintf("outer %d\n", 1);
    {
        ListenerCapture a;
        mputs("a");
        {
            // Output goes to the innermost capture only. When b ends, a takes over again and adds
            // "a2" to its "a", and neither text reaches the listener.
            ListenerCapture b;
            mputs("b");
            EXPECT_EQ(b.Text(), "b");
        }
        mputs("a2");
        EXPECT_EQ(a.Text(), "aa2");
    }
    mputs("outer 2\n");
    EXPECT_EQ(ListenerText(), "outer 1\nouter 2\n");
    EXPECT_EQ(CurrentStdout(), ListenerStream());
    ClearListener();
}

TEST(ParseScriptArgument, ReadsCommandLineValues)
{
    struct Case
    {
        const char* text;
        const char* printed;
    };
    // Text that is no keyword, number, array or quoted string becomes a String as it stands, so
    // the bare path keeps its single backslashes and only the printed form doubles them.
    // 99999999999 does not fit an int and falls back to a String, while 2e3 becomes a Float and
    // prints with its ".0".
    const Case cases[] = {
        {"true", "true"},
        {"FALSE", "false"},
        {"undefined", "undefined"},
        {"42", "42"},
        {"-7", "-7"},
        {"+3", "3"},
        {"1.5", "1.5"},
        {"2e3", "2000.0"},
        {"c:\\art\\tank.max", "\"c:\\\\art\\\\tank.max\""},
        {"two words", "\"two words\""},
        {"\"quoted \\\"x\\\"\"", "\"quoted \\\"x\\\"\""},
        {"", "\"\""},
        {"99999999999", "\"99999999999\""},
        {"#()", "#()"},
        {"#(a.sgm, \"b c\", 3, #(true))", "#(\"a.sgm\", \"b c\", 3, #(true))"},
    };
    for (const Case& c : cases)
    {
        std::string error;
        Value* v = ParseScriptArgument(c.text, error);
        ASSERT_NE(v, nullptr) << c.text << ": " << error;
        EXPECT_EQ(PrintValue(v), c.printed) << c.text;
    }
    // In order: an unclosed quote, an unclosed array, an empty element, a missing comma, text
    // after the closing quote, and an unknown escape. Escapes count only inside quotes.
    const char* bad[] = {"\"open", "#(1, 2", "#(1,,2)", "#(1 2)", "\"a\" b", "\"\\q\""};
    for (const char* text : bad)
    {
        std::string error;
        EXPECT_EQ(ParseScriptArgument(text, error), nullptr) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    CollectGarbage();
}

TEST(ParseScriptArgument, NestingIsLimitedAndDeeperInputIsAnArgumentError)
{
    // Wraps a 1 in the given number of arrays: 2 gives "#(#(1))".
    const auto arrays = [](u32 levels)
    {
        std::string text;
        for (u32 i = 0; i < levels; ++i)
            text += "#(";
        return text + "1" + std::string(levels, ')');
    };
    std::string error;
    Value* deepest = ParseScriptArgument(arrays(MaxScriptArgumentNesting).c_str(), error);
    ASSERT_NE(deepest, nullptr) << error;
    EXPECT_EQ(PrintValue(deepest), arrays(MaxScriptArgumentNesting));
    for (u32 levels : {MaxScriptArgumentNesting + 1, 12000u})
    {
        SCOPED_TRACE(levels);
        // The same error string serves every call, so a failure must replace its text and not add
        // to it.
        EXPECT_EQ(ParseScriptArgument(arrays(levels).c_str(), error), nullptr);
        EXPECT_EQ(error, "arrays nested deeper than 64 levels");
    }
    // Unclosed, as an attacker would send it.
    std::string open;
    for (u32 i = 0; i < 12000; ++i)
        open += "#(";
    // The nesting error wins over the missing brackets, so depth has to be checked as arrays open,
    // not once they close.
    EXPECT_EQ(ParseScriptArgument(open.c_str(), error), nullptr);
    EXPECT_EQ(error, "arrays nested deeper than 64 levels");
    CollectGarbage();
}
