/*
 * Pins down what the debug output routines send, to whom and in which order, first with delivery
 * on the calling thread and later through a queue with a thread of its own. Numbered hooks append
 * their calls to one locked record, which a test empties with TakeReceived; text that no print
 * hook takes is read from a DebugOutputCapture. Misuse shows as a rising trap count. The hook
 * tables and the output mode belong to the process, so tests take out the hooks they add and
 * switch queued output off again.
 */
#include "core/Debug.h"
#include "core/CallStack.h"
#include "core/CrashReport.h"
#include "core/DebugOutput.h"
#include "core/DebugSpewDispatcher.h"
#include "support/TestSupport.h"
#include "support/WaitFor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;

// One call of a hook. The lines are copied into strings, so the record does not depend on how long
// the caller's pointers live.
struct Received
{
    int hook;
    u32 channel;
    Lines lines;
    std::thread::id thread;
};

// Guards s_received, since hooks run on the queue's thread while the test's thread reads.
std::mutex s_receivedLock;
std::vector<Received> s_received;

// Returning by move leaves s_received empty, and the result is built before the lock is released,
// so a line arriving meanwhile is either in this batch or in the next.
std::vector<Received> TakeReceived()
{
    std::lock_guard<std::mutex> lock(s_receivedLock);
    return std::move(s_received);
}

// Lets a test wait for a number of calls without emptying the record.
size_t ReceivedCount()
{
    std::lock_guard<std::mutex> lock(s_receivedLock);
    return s_received.size();
}

// Each N makes a separate function with its own address, so the tables see different hooks and the
// record tells which one was called.
template <int N> void Hook(const char* const* lines, u32 count, u32 channel)
{
    std::lock_guard<std::mutex> lock(s_receivedLock);
    s_received.push_back({N, channel, Lines(lines, lines + count), std::this_thread::get_id()});
}

std::string Number(u32 value)
{
    return std::to_string(value);
}

// Every test starts without a debugger in sight, with empty report messages and nothing received.
class Debug : public ::testing::Test
{
protected:
    // These tests look at an assertion's own report, frames included: the test main's hook stands
    // aside while they run.
    Debug() : m_testMainHook(dbSetAssertHook(nullptr))
    {
        CrashReportClearMessages();
        TakeReceived();
    }
    // Throw mode is switched off here because the tests that turn it on leave it on. The test
    // main's hook goes back last.
    ~Debug() override
    {
        dbSetThrowOnError(false);
        CrashReportClearMessages();
        dbSetAssertHook(m_testMainHook);
    }

    // Holds the hook that dbSetAssertHook returned when it was replaced, for the destructor to
    // restore.
    dbAssertHook m_testMainHook;

    test::ScopedCommandLine m_commandLine{"core_tests nodbg"};
};

// Kept out of line so that the failing site has a stack frame of its own, and volatile so that the
// comparison is made at run time. The return must stay on the line directly below the assertion,
// because it works out that line's number from its own.
__attribute__((noinline)) u32 FailAnAssertion()
{
    volatile int value = 1;
    dbAssert(value == 2);
    return __LINE__ - 1;
}

std::string FrameLinePart(u32 line)
{
    char text[32];
    snprintf(text, sizeof text, " Ln %4u (", line);
    return text;
}
} // namespace

// The path is reduced to its last part, lower-cased, and .cpp becomes .c, so C:\a\b\Foo.cpp reads
// foo.c. The format's own newline is not doubled in the raw text.
TEST_F(Debug, TraceLineCarriesSourceNameLineAndMessage)
{
    test::DebugOutputCapture output;
    dbSetLocation("C:\\a\\b\\Foo.cpp", 12);
    dbTracef("x = %d\n", 5);
    EXPECT_EQ(output.Lines(), Lines{"foo.c/12:!x = 5"});
    EXPECT_EQ(output.Text(), "foo.c/12:!x = 5\n");
}

// Without a location the name is empty and the line is 0; a null file keeps its line number, as in
// "/9:!". dbTrace takes the place of its call, so the __LINE__ statement has to follow it
// directly.
TEST_F(Debug, LocatedLinesNameTheirSource)
{
    test::DebugOutputCapture output;
    dbPrintf("hello");
    dbTracefAt("/work/src/platform/Os/W32Logger.cpp", 7, "%s|%u", "ok  \r\n", 3u);
    dbTracefAt(nullptr, 9, "none");
    dbTrace("here");
    u32 line = __LINE__ - 1;
    // A text argument's line ends are shown escaped: only the format's own end a line.
    EXPECT_EQ(output.Lines(), (Lines{"/0:!hello", "w32logger.c/7:!ok  \\r\\n|3", "/9:!none",
                                     "debugtest.c/" + Number(line) + ":!here"}));
}

// The prefix "main.c/1:!" takes 10 of the 1023 characters and leaves room for 1013 of the text. In
// the second line the 300 letters fill the location's 255, so its extension, line number and
// separator are lost and the message follows at once.
TEST_F(Debug, LocatedLineIsCutAt1023CharactersAndItsLocationAt255)
{
    test::DebugOutputCapture output;
    std::string longText(2000, 'm');
    dbTracefAt("Main.cpp", 1, "%s", longText.c_str());
    std::string longFile = std::string(300, 'f') + ".cpp";
    dbTracefAt(longFile.c_str(), 1, "tail");
    Lines lines = output.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "main.c/1:!" + std::string(1023 - 10, 'm'));
    EXPECT_EQ(lines[1], std::string(255, 'f') + "tail");
}

// Five lines are the three fixed ones and at least two frames. The crash report keeps the located
// message alone, without the marker or the frames.
TEST_F(Debug, AssertionSendsLocatedMessageBlankLineMarkerAndFrames)
{
    test::DebugOutputCapture output;
    test::TrapCounter traps;
    u32 line = FailAnAssertion();
    Lines lines = output.Lines();
    ASSERT_GE(lines.size(), 5u);
    std::string message = "debugtest.c/" + Number(line) + ":!Assertion of (value == 2) failed.";
    EXPECT_EQ(lines[0], message);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "--stack trace--");
    // The first frame is the failing site itself.
    EXPECT_NE(lines[3].find("debugtest.c"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find(FrameLinePart(line)), std::string::npos) << lines[3];
    EXPECT_EQ(traps.Count(), 1u);
    EXPECT_EQ(CrashReportGetMessage(0), message);
}

TEST_F(Debug, AssertionWithNotraceSendsOnlyTheFirstThreeLines)
{
    // Lies over the fixture's command line for this test. With notrace the marker is still sent,
    // and only the frames are dropped.
    test::ScopedCommandLine commandLine("core_tests nodbg notrace");
    test::DebugOutputCapture output;
    dbAssertFailed("D:\\Game\\Unit.cpp", 77, "hp >= 0");
    EXPECT_EQ(output.Lines(), (Lines{"unit.c/77:!Assertion of (hp >= 0) failed.", "", "--stack trace--"}));
}

// dbBreak takes the same path as a failed assertion, with its own name as the expression. The
// capture keeps the file name as the compiler gave it, capitals included. The line is computed
// from the statement after the call, so the two must stay adjacent.
TEST_F(Debug, UnconditionalFailurePointAssertsDbBreak)
{
    test::AssertCapture asserts;
    test::TrapCounter traps;
    dbBreak();
    u32 line = __LINE__ - 1;
    ASSERT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(asserts.Last().expression, "dbBreak");
    EXPECT_EQ(asserts.Last().line, line);
    EXPECT_NE(asserts.Last().file.find("DebugTest.cpp"), std::string::npos);
    EXPECT_EQ(traps.Count(), 1u);
}

namespace
{
std::vector<std::string> s_callbackCalls;
void NoteCallback(void* context)
{
    s_callbackCalls.push_back(static_cast<const char*>(context));
}
void OtherCallback(void* context)
{
    s_callbackCalls.push_back(std::string("other ") + static_cast<const char*>(context));
}
} // namespace

TEST_F(Debug, AssertCallbacksRunInTableOrderAfterTheOutput)
{
    test::DebugOutputCapture output;
    // The context is both what the callback receives and the key for its removal, so each entry
    // needs an address of its own.
    static char first[] = "first", second[] = "second";
    dbAddAssertCallback(&NoteCallback, first);
    dbAddAssertCallback(&OtherCallback, second);
    s_callbackCalls.clear();
    dbAssertFailed("a.cpp", 1, "x");
    EXPECT_EQ(s_callbackCalls, (std::vector<std::string>{"first", "other second"}));

    dbRemoveAssertCallback(first);
    s_callbackCalls.clear();
    dbAssertFailed("a.cpp", 2, "y");
    EXPECT_EQ(s_callbackCalls, (std::vector<std::string>{"other second"}));
    dbRemoveAssertCallback(second);
}

TEST_F(Debug, ThrowOnErrorTurnsAnAssertionIntoARuntimeError)
{
    test::DebugOutputCapture output;
    dbSetThrowOnError(true);
    try
    {
        dbAssertFailed("C:\\src\\Foo.cpp", 12, "x > 0");
        // Reached only if the failed assertion returns instead of throwing.
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "foo.c/12:!Assertion of (x > 0) failed.");
    }
    // Printed first, but not recorded for the crash report.
    EXPECT_EQ(output.Lines().at(0), "foo.c/12:!Assertion of (x > 0) failed.");
    EXPECT_STREQ(CrashReportGetMessage(0), "");
}

// The warning hook gets the whole report in a single call. The location stands on a line of its
// own with nothing after the "!", and the message goes without it into the crash report. A warning
// hook does not divert the output, so the capture holds the same lines.
TEST_F(Debug, FatalExitWarnsWithMarkerLocationAndStackThenTraps)
{
    test::DebugOutputCapture output;
    test::TrapCounter traps;
    dbAddWarningHook(&Hook<1>);
    dbSetLocation("C:\\x\\Main.cpp", 40);
    dbFatalf("bad %d\n", 3);
    dbRemoveWarningHook(&Hook<1>);

    std::vector<Received> received = TakeReceived();
    ASSERT_EQ(received.size(), 1u);
    const Lines& lines = received[0].lines;
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "bad 3");
    EXPECT_EQ(lines[1], "-- FATAL EXIT --");
    EXPECT_EQ(lines[2], "main.c/40:!");
    EXPECT_EQ(lines[3], "--stack trace--");
    EXPECT_NE(lines[4].find("debugtest.c"), std::string::npos) << lines[4];
    EXPECT_EQ(output.Lines(), lines);
    EXPECT_EQ(traps.Count(), 1u);
    EXPECT_STREQ(CrashReportGetMessage(0), "bad 3");
}

TEST_F(Debug, FatalExitUnderThrowOnErrorThrowsTheMessage)
{
    test::DebugOutputCapture output;
    test::TrapCounter traps;
    dbSetThrowOnError(true);
    EXPECT_THROW(
        {
            try
            {
                dbFatal("cannot open %s", "units.lua");
            }
            catch (const std::runtime_error& error)
            {
                EXPECT_STREQ(error.what(), "cannot open units.lua");
                // Thrown on so that EXPECT_THROW can check the type after the text has been
                // checked here.
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(traps.Count(), 0u);
    // Index 2 is the location line, after the message and the exit marker. It names the call's own
    // file although no location was set, and a result of 0 from rfind means that the line starts
    // with it.
    EXPECT_EQ(output.Lines().at(2).rfind("debugtest.c/", 0), 0u);
}

// Both tables are walked in the order of adding, warning hooks first, which gives 1, 3, 2, 3. Hook
// 3 is in both and is called twice, as nothing is merged between the tables. It is the print hooks
// that keep the text from the direct output.
TEST_F(Debug, WarningReachesWarningHooksThenPrintHooks)
{
    test::DebugOutputCapture output;
    dbAddWarningHook(&Hook<1>);
    dbAddWarningHook(&Hook<3>);
    dbAddSpewHook(&Hook<2>);
    dbAddSpewHook(&Hook<3>);
    dbWarningf("low memory: %u KB", 12u);
    dbRemoveWarningHook(&Hook<1>);
    dbRemoveWarningHook(&Hook<3>);
    dbRemoveSpewHook(&Hook<2>);
    dbRemoveSpewHook(&Hook<3>);

    std::vector<Received> received = TakeReceived();
    ASSERT_EQ(received.size(), 4u);
    const int order[] = {1, 3, 2, 3};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(received[i].hook, order[i]);
        EXPECT_EQ(received[i].channel, 0u);
        EXPECT_EQ(received[i].lines, Lines{"low memory: 12 KB"});
    }
    EXPECT_TRUE(output.Lines().empty());

    dbWarningf("alone");
    EXPECT_EQ(output.Lines(), Lines{"alone"});
}

TEST_F(Debug, EmptyWarningBreaksAndIsStillSent)
{
    test::DebugOutputCapture output;
    test::TrapCounter traps;
    dbWarningf("%s", "");
    EXPECT_EQ(traps.Count(), 1u);
    // Trimming never removes the first character, so a lone newline is not empty.
    dbWarningf("\n");
    EXPECT_EQ(traps.Count(), 1u);
    EXPECT_EQ(output.Lines(), (Lines{"", "\n"}));
}

TEST_F(Debug, PrintHookTakesTheOutputUntilRemoved)
{
    test::DebugOutputCapture output;
    dbAddSpewHook(&Hook<1>);
    dbPrintf("hooked");
    dbRemoveSpewHook(&Hook<1>);
    dbPrintf("direct");
    std::vector<Received> received = TakeReceived();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].lines, Lines{"/0:!hooked"});
    EXPECT_EQ(output.Lines(), Lines{"/0:!direct"});
}

// The three messages make four calls: ANIM goes to hook 1, SND to hooks 1 and 2, INV to hook 1.
// The empty INV message traps once and is delivered all the same.
TEST_F(Debug, ChannelHookOfChannelZeroReceivesEveryChannel)
{
    test::DebugOutputCapture output;
    test::TrapCounter traps;
    dbAddChannelHook(0, &Hook<1>);
    dbAddChannelHook('SND', &Hook<2>);
    dbChannelf('ANIM', "walk %d", 1);
    dbChannelf('SND', "boom\r\n");
    dbChannelf('INV', "%s", "");
    dbRemoveChannelHook(0, &Hook<1>);
    dbRemoveChannelHook('SND', &Hook<2>);
    EXPECT_EQ(traps.Count(), 1u);

    std::vector<Received> received = TakeReceived();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].hook, 1);
    EXPECT_EQ(received[0].channel, u32('ANIM'));
    EXPECT_EQ(received[0].lines, Lines{"walk 1"});
    EXPECT_EQ(received[1].hook, 1);
    EXPECT_EQ(received[1].channel, u32('SND'));
    EXPECT_EQ(received[2].hook, 2);
    EXPECT_EQ(received[2].lines, Lines{"boom"});
    EXPECT_EQ(received[3].hook, 1);
    EXPECT_EQ(received[3].channel, u32('INV'));
    // Channel messages reach nobody else.
    EXPECT_TRUE(output.Lines().empty());
}

// Each byte becomes two lower-case digits without a separator, so 1023 of the 2000 bytes give 2046
// characters. The second dump reaches the warning hook and the direct output alike.
TEST_F(Debug, PrintHexWritesTheFirst1023BytesAsWarning)
{
    test::DebugOutputCapture output;
    std::vector<u8> bytes(2000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = u8(i * 7);
    dbPrintHex(bytes.data(), u32(bytes.size()));
    const u8 small[] = {0xAB, 0x01, 0x00, 0xF0};
    dbAddWarningHook(&Hook<1>);
    dbPrintHex(small, sizeof small);
    dbRemoveWarningHook(&Hook<1>);

    std::string expected;
    for (size_t i = 0; i < 1023; ++i)
    {
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", bytes[i]);
        expected += pair;
    }
    Lines lines = output.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 2046u);
    EXPECT_EQ(lines[0], expected);
    EXPECT_EQ(lines[1], "ab0100f0");
    EXPECT_EQ(TakeReceived().size(), 1u);
}

TEST_F(Debug, FormatLocationJoinsFileAndLine)
{
    EXPECT_STREQ(dbFormatLocation("src/a.cpp", -3), "src/a.cpp:-3");
    EXPECT_STREQ(dbFormatLocation("b.cpp", 120), "b.cpp:120");
}

// Bytes that are not kept are skipped, not replaced: 0x41000042 gives "AB" and 'A[b]' gives "Ab".
// A three-letter code such as 'SND' has a zero top byte, which drops out the same way.
TEST_F(Debug, FourCCTextKeepsLettersDigitsAndPunctuation)
{
    struct Case
    {
        u32 code;
        const char* text;
    };
    const Case cases[] = {
        {'ANIM', "ANIM"}, {'SND', "SND"}, {'ab12', "ab12"}, {0x41000042, "AB"},
        {'A[b]', "Ab"},   {'@!~ ', "@!"}, {0, ""},
    };
    for (const Case& c : cases)
    {
        // Filled beforehand so that a missing terminator after a short text would show. Four
        // characters and the terminator are the most it has to hold.
        char text[5] = "xxxx";
        dbFourCCToText(text, c.code);
        EXPECT_STREQ(text, c.text) << std::hex << c.code;
    }
}

TEST_F(Debug, HookTableMisuseTraps)
{
    test::DebugOutputCapture output;
    test::TrapCounter traps;
    dbAddSpewHook(nullptr);
    EXPECT_EQ(traps.Count(), 1u);

    // A duplicate is stored all the same and called twice.
    dbAddSpewHook(&Hook<1>);
    dbAddSpewHook(&Hook<1>);
    EXPECT_EQ(traps.Count(), 2u);
    dbPrintf("twice");
    EXPECT_EQ(TakeReceived().size(), 2u);
    // A removal takes out one entry, so the duplicate needs two. The third finds nothing and
    // traps.
    dbRemoveSpewHook(&Hook<1>);
    dbRemoveSpewHook(&Hook<1>);
    EXPECT_EQ(traps.Count(), 2u);
    dbRemoveSpewHook(&Hook<1>);
    EXPECT_EQ(traps.Count(), 3u);

    // Ten print hooks fill the table; the eleventh is refused.
    dbAddSpewHook(&Hook<10>), dbAddSpewHook(&Hook<11>), dbAddSpewHook(&Hook<12>), dbAddSpewHook(&Hook<13>);
    dbAddSpewHook(&Hook<14>), dbAddSpewHook(&Hook<15>), dbAddSpewHook(&Hook<16>), dbAddSpewHook(&Hook<17>);
    dbAddSpewHook(&Hook<18>), dbAddSpewHook(&Hook<19>);
    EXPECT_EQ(traps.Count(), 3u);
    dbAddSpewHook(&Hook<20>);
    EXPECT_EQ(traps.Count(), 4u);
    dbPrintf("full");
    // The calls come in the order of adding, 10 to 19; the refused hook 20 is not among them.
    std::vector<Received> received = TakeReceived();
    ASSERT_EQ(received.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(received[i].hook, 10 + i);
    dbRemoveSpewHook(&Hook<10>), dbRemoveSpewHook(&Hook<11>), dbRemoveSpewHook(&Hook<12>);
    dbRemoveSpewHook(&Hook<13>), dbRemoveSpewHook(&Hook<14>), dbRemoveSpewHook(&Hook<15>);
    dbRemoveSpewHook(&Hook<16>), dbRemoveSpewHook(&Hook<17>), dbRemoveSpewHook(&Hook<18>);
    dbRemoveSpewHook(&Hook<19>);
    EXPECT_EQ(traps.Count(), 4u);

    // Channel hooks: the pair is what must be unique.
    dbAddChannelHook('ART', &Hook<1>);
    dbAddChannelHook('INV', &Hook<1>);
    EXPECT_EQ(traps.Count(), 4u);
    dbAddChannelHook('ART', &Hook<1>);
    EXPECT_EQ(traps.Count(), 5u);
    // The duplicate pair was stored despite its trap, so both removals of 'ART' succeed and the
    // count stays at 5.
    dbRemoveChannelHook('ART', &Hook<1>);
    dbRemoveChannelHook('ART', &Hook<1>);
    dbRemoveChannelHook('INV', &Hook<1>);
    EXPECT_EQ(traps.Count(), 5u);
    // Neither was ever added: the hook is known but not for this channel, and hook 2 is not in the
    // warning table. Each traps, which makes 7.
    dbRemoveChannelHook('STAT', &Hook<1>);
    dbRemoveWarningHook(&Hook<2>);
    EXPECT_EQ(traps.Count(), 7u);
}

TEST_F(Debug, AssertCallbackTableMisuseTraps)
{
    test::TrapCounter traps;
    // Only the addresses matter, as keys: 32 fill the table and the 33rd is the one refused.
    static char contexts[33];
    for (int i = 0; i < 32; ++i)
        dbAddAssertCallback(&NoteCallback, &contexts[i]);
    EXPECT_EQ(traps.Count(), 0u);
    dbAddAssertCallback(&NoteCallback, &contexts[32]);
    EXPECT_EQ(traps.Count(), 1u);
    // Traps because the refused entry was never stored.
    dbRemoveAssertCallback(&contexts[32]);
    EXPECT_EQ(traps.Count(), 2u);
    for (int i = 0; i < 32; ++i)
        dbRemoveAssertCallback(&contexts[i]);
    EXPECT_EQ(traps.Count(), 2u);
    dbAddAssertCallback(nullptr, &contexts[0]);
    EXPECT_EQ(traps.Count(), 3u);
}

// A capture made for 'ART' leaves other channels out, while one made without a channel records
// both messages, so the 'SND' one is its second.
TEST_F(Debug, TestSupportRecordsAssertionsAndChannels)
{
    test::AssertCapture asserts;
    test::ChannelCapture art('ART');
    test::ChannelCapture all;
    dbAssert(1 + 1 == 3);
    dbChannelf('ART', "TEXTURES -- missing '%s'", "grass.tga");
    dbChannelf('SND', "no device");
    EXPECT_TRUE(asserts.Saw("1 + 1 == 3"));
    EXPECT_EQ(art.Lines(), Lines{"TEXTURES -- missing 'grass.tga'"});
    std::vector<test::CapturedMessage> messages = all.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].channel, u32('SND'));
    EXPECT_TRUE(all.Contains("no dev"));
}

// --- queued output ----------------------------------------------------------------------------------

namespace
{
// The handshake between HoldingHook and the test, with both flags guarded by this lock. A test
// clears them before it adds the hook, or a release left from an earlier test would let "hold"
// pass without stopping.
std::mutex s_holdLock;
std::condition_variable s_holdChanged;
bool s_holding = false;
bool s_released = false;

// Records like Hook<0>, and stops on a line holding "hold" until released.
void HoldingHook(const char* const* lines, u32 count, u32 channel)
{
    // Recorded before stopping, so the held line already counts as received. The record's lock is
    // free again by the time the hook waits.
    Hook<0>(lines, count, channel);
    if (count == 1 && strstr(lines[0], "hold"))
    {
        std::unique_lock<std::mutex> lock(s_holdLock);
        s_holding = true;
        s_holdChanged.notify_all();
        s_holdChanged.wait(lock, [] { return s_released; });
    }
}

void Release()
{
    std::lock_guard<std::mutex> lock(s_holdLock);
    s_released = true;
    s_holdChanged.notify_all();
}

// On return the delivering thread is stuck inside the hook and "hold" has left the queue, so the
// counts a test reads next do not include it.
void WaitUntilHolding()
{
    std::unique_lock<std::mutex> lock(s_holdLock);
    s_holdChanged.wait(lock, [] { return s_holding; });
}

// The text is often a temporary that is gone before the queue's thread gets to it, so the queue
// cannot rely on the caller's characters.
void Send(DebugSpewDispatcher& dispatcher, const std::string& text)
{
    const char* line = text.c_str();
    dispatcher.Print(&line, 1);
}
} // namespace

// Eleven messages have passed through when the hook stops, so the 1024 that follow run past the
// ring's end and start again at its front. They fill it exactly without growth; "last" is number
// 1025 and doubles it. Growing must put the wrapped part back in order, which the final comparison
// checks.
TEST_F(Debug, QueuedRingFullAt1024GrowsTo2048AndKeepsTheOrder)
{
    s_holding = s_released = false;
    dbAddSpewHook(&HoldingHook);
    QueuedDispatcher queue;
    ASSERT_TRUE(queue.Start());
    // Let the ring advance first, so that it has wrapped when it grows.
    Lines expected;
    for (int i = 0; i < 10; ++i)
    {
        expected.push_back("a" + std::to_string(i));
        Send(queue, expected.back());
    }
    queue.Flush();
    Send(queue, "hold");
    expected.push_back("hold");
    WaitUntilHolding();
    for (int i = 0; i < 1024; ++i)
    {
        expected.push_back("b" + std::to_string(i));
        Send(queue, expected.back());
    }
    EXPECT_EQ(queue.GetCount(), 1024u);
    EXPECT_EQ(queue.GetCapacity(), 1024u);
    expected.push_back("last");
    Send(queue, "last");
    EXPECT_EQ(queue.GetCount(), 1025u);
    EXPECT_EQ(queue.GetCapacity(), 2048u);

    Release();
    // A flush gives up after a second, which a loaded machine's owner thread may need for the
    // drain: flushed again until it is done.
    EXPECT_TRUE(test::WaitFor(
        [&]
        {
            queue.Flush();
            return queue.GetCount() == 0;
        }));
    // Ends the queue while the hook is still in place, so that nothing left in it is delivered
    // without being recorded.
    queue.Shutdown();
    dbRemoveSpewHook(&HoldingHook);

    Lines received;
    for (const Received& r : TakeReceived())
        received.insert(received.end(), r.lines.begin(), r.lines.end());
    EXPECT_EQ(received, expected);
}

// The 300 prints, the channel message and the warning share one queue, so they keep their order
// across kinds: the channel's is number 300 and the warning 301. That makes the 302 calls waited
// for.
TEST_F(Debug, QueuedOutputArrivesInOrderOnItsOwnThread)
{
    dbAddSpewHook(&Hook<1>);
    dbAddChannelHook('ANIM', &Hook<2>);
    dbSetQueuedOutput(true);
    for (u32 i = 0; i < 300; ++i)
        dbPrintf("line %u", i);
    dbChannelf('ANIM', "step");
    dbWarningf("careful");
    // A flush gives up after a second, which a loaded machine's owner thread may need.
    EXPECT_TRUE(test::WaitFor(
        []
        {
            dbFlush();
            return ReceivedCount() >= 302;
        }));
    std::vector<Received> received = TakeReceived();
    dbSetQueuedOutput(false);
    dbRemoveSpewHook(&Hook<1>);
    dbRemoveChannelHook('ANIM', &Hook<2>);

    ASSERT_EQ(received.size(), 302u);
    for (u32 i = 0; i < 300; ++i)
    {
        EXPECT_EQ(received[i].lines, Lines{"/0:!line " + Number(i)});
        EXPECT_NE(received[i].thread, std::this_thread::get_id());
    }
    EXPECT_EQ(received[300].hook, 2);
    EXPECT_EQ(received[300].channel, u32('ANIM'));
    EXPECT_EQ(received[301].lines, Lines{"careful"});
}

TEST_F(Debug, RemovingAHookDeliversWhatIsQueuedFirst)
{
    dbAddSpewHook(&Hook<1>);
    dbSetQueuedOutput(true);
    for (u32 i = 0; i < 100; ++i)
        dbPrintf("%u", i);
    // Nothing has been flushed, so the removal itself has to deliver the 100 lines. Switching off
    // afterwards also delivers, but by then the hook is gone.
    dbRemoveSpewHook(&Hook<1>);
    dbSetQueuedOutput(false);
    EXPECT_EQ(TakeReceived().size(), 100u);
}

TEST_F(Debug, SwitchingOffQueuedOutputDeliversTheRest)
{
    s_holding = s_released = false;
    dbAddSpewHook(&HoldingHook);
    dbSetQueuedOutput(true);
    dbPrintf("hold");
    WaitUntilHolding();
    for (u32 i = 0; i < 50; ++i)
        dbPrintf("%u", i);
    // The switch below waits for the queue to drain, and the queue's thread is held in the hook,
    // so the release has to come from another thread. The pause lets the switch start while "hold"
    // is still held; with it, 51 lines arrive.
    std::thread releaser(
        []
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Release();
        });
    dbSetQueuedOutput(false);
    releaser.join();
    dbRemoveSpewHook(&HoldingHook);
    EXPECT_EQ(TakeReceived().size(), 51u);
}

TEST_F(Debug, QueuedFlushGivesUpWhenTheOwnerThreadHangs)
{
    s_holding = s_released = false;
    dbAddSpewHook(&HoldingHook);
    QueuedDispatcher queue;
    ASSERT_TRUE(queue.Start());
    Send(queue, "hold");
    Send(queue, "waiting");
    WaitUntilHolding();
    auto start = std::chrono::steady_clock::now();
    // "hold" sits in the hook and "waiting" behind it, so this flush cannot finish. It has to
    // return after about a second with that one message still queued; the 900 ms bound leaves some
    // slack.
    queue.Flush();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_EQ(queue.GetCount(), 1u);
    Release();
    queue.Shutdown();
    dbRemoveSpewHook(&HoldingHook);
    EXPECT_EQ(TakeReceived().size(), 2u);
}

namespace
{
// Atomic because both the queue's thread and the posting threads can deliver. It counts lines,
// which equals messages here, since Send passes one line at a time.
std::atomic<u32> s_counted{0};

void CountingHook(const char* const*, u32 count, u32)
{
    s_counted.fetch_add(count);
}
} // namespace

// Repeated 40 times because the overlap of posting and shutdown differs from run to run.
TEST_F(Debug, QueuedShutdownLosesNothingThatThreadsAreStillPosting)
{
    dbAddSpewHook(&CountingHook);
    for (int round = 0; round < 40; ++round)
    {
        s_counted = 0;
        QueuedDispatcher queue;
        ASSERT_TRUE(queue.Start());
        std::atomic<bool> stop{false};
        std::atomic<u32> sent{0};
        std::vector<std::thread> posters;
        for (int t = 0; t < 3; ++t)
            posters.emplace_back(
                [&]
                {
                    while (!stop.load())
                    {
                        Send(queue, "posted");
                        sent.fetch_add(1);
                    }
                });
        // Makes sure that the posters are well under way before the shutdown begins.
        while (sent.load() < 200)
            std::this_thread::yield();
        // Messages posted while the owner thread goes, and after, are delivered all the same.
        queue.Shutdown();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        stop = true;
        for (std::thread& poster : posters)
            poster.join();
        // Compared once the posters have joined, so both counts are final. No flush comes between,
        // so a message posted after the shutdown must have been delivered by the time its Send
        // returned.
        ASSERT_EQ(s_counted.load(), sent.load()) << "round " << round;
    }
    dbRemoveSpewHook(&CountingHook);
}

// Direct output is in force at the start, so asking for it again traps, as does the second request
// for the queue. The last call is a real change and puts direct output back for later tests.
TEST_F(Debug, SwitchingToTheCurrentDispatcherTraps)
{
    test::TrapCounter traps;
    dbSetQueuedOutput(false);
    EXPECT_EQ(traps.Count(), 1u);
    dbSetQueuedOutput(true);
    dbSetQueuedOutput(true);
    EXPECT_EQ(traps.Count(), 2u);
    dbSetQueuedOutput(false);
    EXPECT_EQ(traps.Count(), 2u);
}

TEST(DebugOutput, RawTextReachesACaptureLineByLine)
{
    test::DebugOutputCapture capture;
    dbOutputDebugString("MemoryLib: (INFO) : Pool Foo");
    dbOutputDebugString(", Leaks detected (3)\nnext\n");
    // Text without a line end still reaches the hook, as a line of its own.
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{"MemoryLib: (INFO) : Pool Foo", ", Leaks detected (3)", "next"}));
}

TEST(DebugVerify, YieldsTheConditionAndReportsOnlyAFailure)
{
    test::AssertCapture capture;
    // This test runs without the fixture, so it compares against the count at its start instead of
    // expecting a fixed number.
    const u32 traps = dbGetTrapCount();
    int evaluated = 0;
    EXPECT_TRUE(dbVerify(++evaluated == 1));
    EXPECT_EQ(capture.Count(), 0u);
    const char* missing = nullptr;
    EXPECT_FALSE(dbVerify(missing != nullptr));
    // Still 1, as dbVerify evaluates its condition once; a second evaluation would have raised it.
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(capture.Count(), 1u);
    EXPECT_EQ(capture.Last().expression, "missing != nullptr");
    EXPECT_EQ(capture.Last().file, __FILE__);
    EXPECT_EQ(dbGetTrapCount(), traps + 1);
}
