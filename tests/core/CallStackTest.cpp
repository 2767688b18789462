/*
 * Tests stack capture and the steps that turn an address into a line of text: collect the frames,
 * resolve an address with the symbol cache in front, format the result. Small helpers that are
 * kept from being inlined give the captures known frames and report the source line to expect. The
 * symbol cache outlives a single test, so tests that insert made-up entries reset it before they
 * end. Two tests walk from a saved register context instead, one filled by getcontext and one
 * handed to a signal handler, and pass their frames through a static array.
 */
#include "core/CallStack.h"
#include "core/DebugSpewDispatcher.h"
#include "support/TestSupport.h"

#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <ucontext.h>
#include <unistd.h>

namespace
{
// Pads to at least eight digits and never cuts: 16 becomes 0x00000010, while a longer 64-bit
// address is printed whole.
std::string Hex(uintptr_t address)
{
    char text[32];
    snprintf(text, sizeof text, "0x%08" PRIxPTR, address);
    return text;
}

std::string ExecutablePath()
{
    // readlink writes no terminator, so the string is built from the returned length; a failure
    // gives an empty string.
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// Fills up to a column width but leaves longer text whole. "callstacktest.c" has 15 characters, so
// a width of 35 adds 20 spaces.
std::string Padded(const std::string& text, size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Must stay out of line, or there would be no frame of its own to find. The line it reports is
// that of the statement right after the assignment, so the two must stay next to each other.
__attribute__((noinline)) dbCallStack CaptureHere(u32 skip, u32* line)
{
    *line = __LINE__ + 1;
    dbCallStack stack = dbCallStack::Capture(skip);
    asm volatile("" ::: "memory"); // keeps the capture from becoming a tail call
    return stack;
}

// The skip of 1 drops the frame of CaptureHere, so the capture starts at the call in this
// function. The line CaptureHere reports is therefore ignored.
__attribute__((noinline)) dbCallStack CaptureThroughHelper(u32* line)
{
    u32 inner = 0;
    *line = __LINE__ + 1;
    dbCallStack stack = CaptureHere(1, &inner);
    asm volatile("" ::: "memory");
    return stack;
}

struct Resolved
{
    bool ok;
    char module[MAXPATH];
    char function[MAXPATH];
    char file[MAXPATH];
    u32 line;
};

// The fields are not preset: after a failure they hold whatever dbResolveSymbol wrote, which the
// test for unknown addresses relies on.
Resolved Resolve(uintptr_t address)
{
    Resolved r;
    r.ok = dbResolveSymbol(address, r.module, r.function, r.file, &r.line);
    return r;
}
} // namespace

TEST(CallStack, CaptureStartsAtTheCallSiteInTheCaller)
{
    u32 line = 0;
    dbCallStack stack = CaptureHere(0, &line);
    ASSERT_GE(stack.GetCount(), 2u);

    Resolved frame = Resolve(stack.GetAddress(0));
    ASSERT_TRUE(frame.ok);
    EXPECT_NE(strstr(frame.function, "CaptureHere"), nullptr) << frame.function;
    // The file name comes back in lower case, without its folder, and with the extension cut to
    // one character.
    EXPECT_STREQ(frame.file, "callstacktest.c");
    EXPECT_EQ(frame.line, line);
    // Module paths are kept to 62 characters, so only that much of the real path is compared.
    EXPECT_EQ(ExecutablePath().compare(0, 62, frame.module), 0) << frame.module;

    Resolved caller = Resolve(stack.GetAddress(1));
    EXPECT_NE(strstr(caller.function, "CaptureStartsAtTheCallSiteInTheCaller"), nullptr) << caller.function;

    char expected[64];
    snprintf(expected, sizeof expected, " Ln %4u (", line);
    std::string text = stack.GetLine(0);
    // rfind with position 0 matches only at the start, so this checks the prefix up to the opening
    // parenthesis and leaves the module path after it open.
    EXPECT_EQ(text.rfind(Hex(stack.GetAddress(0)) + ": " + Padded("callstacktest.c", 35) + expected, 0), 0u)
        << text;
}

TEST(CallStack, EachSkipDropsOneMoreFrame)
{
    u32 line = 0;
    dbCallStack stack = CaptureThroughHelper(&line);
    ASSERT_GE(stack.GetCount(), 1u);
    Resolved frame = Resolve(stack.GetAddress(0));
    EXPECT_NE(strstr(frame.function, "CaptureThroughHelper"), nullptr) << frame.function;
    EXPECT_EQ(frame.line, line);
}

TEST(CallStack, NotraceAnywhereInTheCommandLineGivesEmptyCaptures)
{
    // The word stands inside a folder name here, not as a switch of its own, and still turns
    // captures off.
    test::ScopedCommandLine commandLine("/opt/tools/host -root /data/notrace_maps/x");
    u32 line = 0;
    dbCallStack stack = CaptureHere(0, &line);
    EXPECT_EQ(stack.GetCount(), 0u);
    EXPECT_EQ(stack.GetAddress(0), 0u);
}

TEST(CallStack, CaptureSkippingThirtyFramesIsEmpty)
{
    // 30 skipped + 3 capture frames + 32 wanted exceed the 64 frames of the walk.
    EXPECT_EQ(dbCallStack::Capture(30).GetCount(), 0u);
    // 1 + 3 + 32 = 36 frames stay within the limit, where 30 gave 65.
    EXPECT_GT(dbCallStack::Capture(1).GetCount(), 0u);
}

TEST(CallStack, RawCaptureRefusesMoreThanSixtyFourFrames)
{
    // Filled with ones so that a zero afterwards proves the refused call cleared the slot.
    uintptr_t out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // 57 skipped + 8 wanted = 65, one too many; the 56 below gives exactly 64, which is still
    // accepted.
    EXPECT_FALSE(dbCaptureStack(out, 8, 57));
    EXPECT_EQ(out[0], 0u);
    EXPECT_TRUE(dbCaptureStack(out, 8, 56));
}

TEST(CallStack, LineAndAddressBeyondTheCountAreEmpty)
{
    u32 line = 0;
    dbCallStack stack = CaptureHere(0, &line);
    u32 count = stack.GetCount();
    ASSERT_GT(count, 0u);
    // Valid indexes end at count - 1, so count itself is the first one outside.
    EXPECT_STREQ(stack.GetLine(count), "");
    EXPECT_EQ(stack.GetAddress(count), 0u);
    EXPECT_STREQ(dbCallStack().GetLine(0), "");
}

TEST(CallStack, CopyOfResolvedStackIsEqualAndResolvesItsOwnLines)
{
    u32 line = 0;
    dbCallStack stack = CaptureHere(0, &line);
    // Asking for a line before the copy is made means the copy is taken from a stack whose text is
    // already resolved.
    const char* original = stack.GetLine(0);

    dbCallStack copy(stack);
    EXPECT_TRUE(copy == stack);
    const char* copied = copy.GetLine(0);
    // Different pointers with equal text: the copy does not hand out the source's buffer.
    EXPECT_NE(copied, original);
    EXPECT_STREQ(copied, original);

    dbCallStack assigned;
    assigned = stack;
    EXPECT_TRUE(assigned == stack);
    // Self-assignment must keep the frames.
    assigned = assigned;
    EXPECT_TRUE(assigned == stack);

    copy.Clear();
    EXPECT_EQ(copy.GetCount(), 0u);
    EXPECT_FALSE(copy == stack);
    EXPECT_TRUE(copy == dbCallStack());
}

TEST(CallStack, PrintSendsTitleBlankLineMarkerAndFrames)
{
    u32 line = 0;
    dbCallStack stack = CaptureHere(0, &line);
    test::DebugOutputCapture output;
    dbCallStack::Print(stack, "Leak of 'Grunt'");
    std::vector<std::string> lines = output.Lines();
    // Three heading lines come first, then one line for each frame.
    ASSERT_EQ(lines.size(), 3 + stack.GetCount());
    EXPECT_EQ(lines[0], "Leak of 'Grunt'");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "--stack trace--");
    for (u32 i = 0; i < stack.GetCount(); ++i)
        EXPECT_EQ(lines[3 + i], stack.GetLine(i));
}

// InitGoogleTest is overloaded, so the cast picks the char** version before its address is taken.
TEST(CallStack, FrameWithoutLineInformationNamesTheFunction)
{
    // The test framework's library is linked in without line information.
    uintptr_t address =
        reinterpret_cast<uintptr_t>(static_cast<void (*)(int*, char**)>(&testing::InitGoogleTest));
    Resolved r = Resolve(address);
    ASSERT_TRUE(r.ok);
    if (r.line != 0)
        GTEST_SKIP() << "the test framework has line information here";
    EXPECT_STREQ(r.function, "testing::InitGoogleTest");
    EXPECT_EQ(ExecutablePath().compare(0, 62, r.module), 0) << r.module;
    char text[256];
    ASSERT_TRUE(dbFormatStackFrame(address, text, sizeof text));
    // The function name takes the file's column, and nine spaces stand where " Ln %4u " would be,
    // so the parenthesis stays in the same column.
    EXPECT_EQ(std::string(text), Hex(address) + ": " + Padded("testing::InitGoogleTest", 35) + "         (" +
                                     ExecutablePath().substr(0, 62) + ")");
}

TEST(CallStack, FrameLineIsCutToTheBuffer)
{
    u32 line = 0;
    dbCallStack stack = CaptureHere(0, &line);
    // Room for 19 characters and the terminator; a line that is cut still counts as a success.
    char text[20];
    ASSERT_TRUE(dbFormatStackFrame(stack.GetAddress(0), text, sizeof text));
    EXPECT_EQ(strlen(text), 19u);
    EXPECT_EQ(std::string(stack.GetLine(0)).compare(0, 19, text), 0);
}

TEST(CallStack, UnknownAddressesFailAndAreNotCached)
{
    // The old content shows that a failure empties the buffer instead of leaving it alone.
    char text[256] = "x";
    EXPECT_FALSE(dbFormatStackFrame(0, text, sizeof text));
    EXPECT_STREQ(text, "");
    Resolved r = Resolve(16);
    EXPECT_FALSE(r.ok);
    EXPECT_STREQ(r.module, "");
    EXPECT_EQ(r.line, 0u);
    char module[MAXPATH], function[MAXPATH], file[MAXPATH];
    u32 line = 0;
    // The failed Resolve above must not have stored an entry for address 16.
    EXPECT_FALSE(dbSymbolCacheLookup(16, module, function, file, &line));
}

TEST(CallStack, ResolvedAddressIsAnsweredFromTheCache)
{
    dbSymbolCacheReset();
    const uintptr_t address = 7 * 2027 + 5; // no module lies there
    // As no module covers the address, Resolve can succeed only by finding this entry.
    dbSymbolCacheInsert(address, "/opt/game/bin/host", "Fight::Update", "fight.c", 88);
    Resolved r = Resolve(address);
    ASSERT_TRUE(r.ok);
    EXPECT_STREQ(r.module, "/opt/game/bin/host");
    EXPECT_STREQ(r.function, "Fight::Update");
    EXPECT_STREQ(r.file, "fight.c");
    EXPECT_EQ(r.line, 88u);
    char text[256];
    ASSERT_TRUE(dbFormatStackFrame(address, text, sizeof text));
    // "fight.c" has 7 characters, and 28 spaces bring it to the 35 of the column; 88 is set to the
    // right in a width of four.
    EXPECT_EQ(std::string(text),
              Hex(address) + ": fight.c" + std::string(28, ' ') + " Ln   88 (/opt/game/bin/host)");
    dbSymbolCacheReset();
}

TEST(CallStack, SymbolCacheReplacesTheLeastRecentlyUsedEntryOfABucket)
{
    dbSymbolCacheReset();
    char module[MAXPATH], function[MAXPATH], file[MAXPATH];
    u32 line = 0;
    // The addresses are 2027 apart (2030, 4057, 6084 and so on), which puts them all in one
    // bucket.
    auto address = [](u32 i) { return uintptr_t(3 + 2027 * (i + 1)); };
    // As resolution does it: a lookup (missing) before each insert.
    for (u32 i = 0; i < 6; ++i)
    {
        ASSERT_FALSE(dbSymbolCacheLookup(address(i), module, function, file, &line));
        dbSymbolCacheInsert(address(i), "m", "f", "x.c", i + 1);
    }
    // Using the first entry makes the second the oldest.
    ASSERT_TRUE(dbSymbolCacheLookup(address(0), module, function, file, &line));
    EXPECT_EQ(line, 1u);
    ASSERT_FALSE(dbSymbolCacheLookup(address(6), module, function, file, &line));
    // The bucket holds six entries, so this seventh has to push one out. Address 0 was just used,
    // which leaves address 1 as the one to go.
    dbSymbolCacheInsert(address(6), "m", "f", "x.c", 7);

    EXPECT_TRUE(dbSymbolCacheLookup(address(0), module, function, file, &line));
    EXPECT_FALSE(dbSymbolCacheLookup(address(1), module, function, file, &line));
    for (u32 i = 2; i < 7; ++i)
    {
        EXPECT_TRUE(dbSymbolCacheLookup(address(i), module, function, file, &line)) << i;
        EXPECT_EQ(line, i + 1);
    }
    dbSymbolCacheReset();
}

TEST(CallStack, SevenInsertsWithoutUseReplaceTheFirstEntry)
{
    dbSymbolCacheReset();
    char module[MAXPATH], function[MAXPATH], file[MAXPATH];
    u32 line = 0;
    // With no lookups in between, the order of insertion alone decides the age, so the seventh
    // entry replaces 11 + 2027 = 2038.
    for (u32 i = 0; i < 7; ++i)
        dbSymbolCacheInsert(11 + 2027 * (i + 1), "m", "f", "x.c", i + 1);
    EXPECT_FALSE(dbSymbolCacheLookup(11 + 2027, module, function, file, &line));
    for (u32 i = 1; i < 7; ++i)
        EXPECT_TRUE(dbSymbolCacheLookup(11 + 2027 * (i + 1), module, function, file, &line)) << i;
    dbSymbolCacheReset();
}

TEST(CallStack, SymbolCacheCutsItsTexts)
{
    dbSymbolCacheReset();
    std::string longName(100, 'n');
    // Each text is 100 characters long; module and function keep 62 of them, the file name only
    // 34.
    dbSymbolCacheInsert(99, longName.c_str(), longName.c_str(), longName.c_str(), 5);
    char module[MAXPATH], function[MAXPATH], file[MAXPATH];
    u32 line = 0;
    ASSERT_TRUE(dbSymbolCacheLookup(99, module, function, file, &line));
    EXPECT_EQ(std::string(module), std::string(62, 'n'));
    EXPECT_EQ(std::string(function), std::string(62, 'n'));
    EXPECT_EQ(std::string(file), std::string(34, 'n'));
    dbSymbolCacheReset();
}

TEST(CallStack, FormatSourceNameKeepsFileNameUpToOneCharacterAfterTheLastDot)
{
    struct Case
    {
        const char* path;
        const char* expected;
    };
    // Both kinds of slash end a folder, and a dot inside a folder name does not count, so
    // "src/dir.d/Makefile" keeps its whole last part. A name that ends in a dot has nothing more
    // to keep.
    const Case cases[] = {
        {"C:\\Work\\shared\\cross\\Debug\\db.cpp", "db.c"},
        {"pc\\platform\\Os\\w32Logger.cpp", "w32logger.c"},
        {"/work/src/core/CallStack.H", "callstack.h"},
        {"src/dir.d/Makefile", "makefile"},
        {"Archive.tar.gz", "archive.tar.g"},
        {"ends.", "ends."},
        {"folder\\", ""},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        // The result can be MAXPATH characters long, so the buffer needs one more for the
        // terminator.
        char out[MAXPATH + 1] = "junk";
        dbFormatSourceName(out, c.path);
        EXPECT_STREQ(out, c.expected) << c.path;
    }
    char out[MAXPATH + 1] = "junk";
    dbFormatSourceName(out, nullptr);
    EXPECT_STREQ(out, "");
    // The length limit cuts the name before its extension is reached.
    dbFormatSourceName(out, (std::string(400, 'q') + ".cpp").c_str());
    EXPECT_EQ(std::string(out), std::string(MAXPATH, 'q'));
}

TEST(CallStack, TrimTrailingNeverRemovesTheFirstCharacter)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };
    // Spaces, carriage returns and newlines are trimmed, tabs are not. Text made only of such
    // characters keeps its first one, so three spaces become one.
    const Case cases[] = {
        {"x = 5 \r\n", "x = 5"}, {"\n", "\n"}, {"   ", " "}, {"a\tb\t", "a\tb\t"}, {"", ""}};
    for (const Case& c : cases)
    {
        char text[32];
        // The trim works in place and needs a writable copy of the literal.
        strcpy(text, c.text);
        dbTrimTrailing(text);
        EXPECT_STREQ(text, c.expected) << '"' << c.text << '"';
    }
}

TEST(CallStack, CommandLineSwitchIsAPlainSubstring)
{
    const char* commandLine = "host.exe -xnodbgx -level 2";
    // The match is a pointer into the searched text: "host.exe -x" is 11 characters long, and
    // "nodbg" follows it.
    EXPECT_EQ(dbCommandLineHas(commandLine, "nodbg"), commandLine + 11);
    EXPECT_EQ(dbCommandLineHas(commandLine, "NODBG"), nullptr);
    EXPECT_EQ(dbCommandLineHas(nullptr, "nodbg"), nullptr);
    EXPECT_EQ(dbCommandLineHas(commandLine, nullptr), nullptr);
}

TEST(CallStack, NodbgHidesTheDebugger)
{
    {
        test::ScopedCommandLine commandLine("host nodbg");
        EXPECT_FALSE(dbIsDebuggerPresent());
    }
    // Compared with the real state and not with false, because the tests may themselves be run
    // under a debugger.
    EXPECT_EQ(dbIsDebuggerPresent(), dbIsDebuggerAttached());
}

namespace
{
// Static because a signal handler has no argument through which a test could pass its own array.
// The tests zero it first so that no frames of an earlier walk remain.
uintptr_t s_walked[16];
u32 s_walkLine = 0;

// The walk has to happen before this function returns, while the frame described by the context is
// still live.
__attribute__((noinline)) void WalkFromGetContext()
{
    ucontext_t context;
    getcontext(&context);
    s_walkLine = __LINE__ - 1;
    dbWalkStack(context, s_walked, 16);
    asm volatile("" ::: "memory");
}

// With SA_SIGINFO the third argument points to the registers of the interrupted code, so the walk
// starts there and not in the handler.
void WalkInSignalHandler(int, siginfo_t*, void* context)
{
    dbWalkStack(*static_cast<ucontext_t*>(context), s_walked, 16);
}

// raise returns only after the handler has run in this thread, so s_walked is filled by then. The
// statement after the call keeps this frame on the stack during it.
__attribute__((noinline)) void RaiseHere()
{
    raise(SIGUSR1);
    asm volatile("" ::: "memory");
}

bool AnyFrameIn(const char* function)
{
    for (uintptr_t address : s_walked)
    {
        Resolved r = Resolve(address);
        // The name is looked at only when the address resolved, which passes over slots that the
        // walk left unused.
        if (r.ok && strstr(r.function, function))
            return true;
    }
    return false;
}
} // namespace

TEST(CallStack, WalkFromAContextStartsAtItsInstruction)
{
    memset(s_walked, 0, sizeof s_walked);
    WalkFromGetContext();
    Resolved first = Resolve(s_walked[0]);
    ASSERT_TRUE(first.ok);
    EXPECT_NE(strstr(first.function, "WalkFromGetContext"), nullptr) << first.function;
    EXPECT_STREQ(first.file, "callstacktest.c");
    // The second slot must be the caller, which shows that the walk goes on past the frame of the
    // context without a gap.
    Resolved caller = Resolve(s_walked[1]);
    EXPECT_NE(strstr(caller.function, "WalkFromAContextStartsAtItsInstruction"), nullptr) << caller.function;
}

TEST(CallStack, WalkFromASignalContextReachesTheRaisingFunction)
{
    memset(s_walked, 0, sizeof s_walked);
    struct sigaction action = {}, previous = {};
    action.sa_sigaction = &WalkInSignalHandler;
    action.sa_flags = SA_SIGINFO;
    // The earlier handling of SIGUSR1 is saved here and put back after the raise, so it is not
    // changed for other tests.
    sigaction(SIGUSR1, &action, &previous);
    RaiseHere();
    sigaction(SIGUSR1, &previous, nullptr);
    // The signal arrives inside raise, so the first frame need not be RaiseHere; it is searched
    // for among all the slots.
    EXPECT_NE(s_walked[0], 0u);
    // The lambda runs only when the check fails and then lists every slot with its resolved name.
    EXPECT_TRUE(AnyFrameIn("RaiseHere")) << []
    {
        std::string text;
        for (uintptr_t address : s_walked)
            text += Hex(address) + " " + Resolve(address).function + "\n";
        return text;
    }();
}

TEST(CallStack, ResetEmptiesTheCacheAfterInsertsAndStaysEmpty)
{
    char module[MAXPATH], function[MAXPATH], file[MAXPATH];
    u32 line = 0;
    dbSymbolCacheInsert(41, "m", "f", "x.c", 3);
    // 2027 further on lies in the same bucket, so the reset must clear more than one entry of it.
    dbSymbolCacheInsert(41 + 2027, "m", "g", "y.c", 4);
    ASSERT_TRUE(dbSymbolCacheLookup(41, module, function, file, &line));
    dbSymbolCacheReset();
    EXPECT_FALSE(dbSymbolCacheLookup(41, module, function, file, &line));
    EXPECT_FALSE(dbSymbolCacheLookup(41 + 2027, module, function, file, &line));
    // A reset of an empty cache, then an insert: the cache works as before.
    dbSymbolCacheReset();
    dbSymbolCacheInsert(41, "m", "f", "x.c", 5);
    ASSERT_TRUE(dbSymbolCacheLookup(41, module, function, file, &line));
    EXPECT_EQ(line, 5u);
    dbSymbolCacheReset();
    EXPECT_FALSE(dbSymbolCacheLookup(41, module, function, file, &line));
}
