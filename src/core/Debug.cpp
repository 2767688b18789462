/*
 * Turns assertions, fatal errors, traces, warnings and channel messages into lines of text and
 * delivers them to registered hooks or to stderr. A reporting function formats into buffers on its
 * own stack and hands the line pointers to the current dispatcher, which either delivers at once
 * or copies the lines for an owner thread. Both ways end in the DirectDispatcher methods here,
 * which walk the hook tables and fall back to the debugger's output when no print hook takes a
 * print or a warning. The tables, the remembered location and the switches are process-wide
 * atomics. A location has to be set before the fatal or trace call that is to show it, and output
 * is flushed before a step that may end the process.
 */
#include "core/Debug.h"
#include "core/DebugOutput.h"

#include "core/CallStack.h"
#include "core/CrashReport.h"
#include "core/DebugSpewDispatcher.h"
#include "core/StlExString.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/uio.h>
#include <unistd.h>

namespace
{
constexpr u32 kMessageSize = 1024;
constexpr u32 kLocationSize = 256;
constexpr u32 kMaxAssertCallbacks = 32;
constexpr u32 kMaxSpewHooks = 10;
constexpr u32 kMaxChannelHooks = 64;
// The message lines in front of the frames: message, empty line, "--stack trace--" or the like.
constexpr u32 kMaxHeadLines = 4;

// The tables are not locked (hooks are installed at start-up and shut-down); atomic entries let the
// queued dispatcher's owner thread read them while another thread writes.
struct AssertCallback
{
    // Null marks a free entry; the context alone says nothing, because a callback may be
    // registered with a null context.
    std::atomic<void (*)(void*)> fn;
    std::atomic<void*> context;
};

struct ChannelHook
{
    // Channel 0 matches the messages of every channel. The entry is free when fn is null, whatever
    // stands here.
    std::atomic<u32> channel;
    std::atomic<SpewHook> fn;
};

// Static storage starts zeroed, so every entry of these tables is free before the first hook is
// added.
AssertCallback s_assertCallbacks[kMaxAssertCallbacks];
std::atomic<SpewHook> s_printHooks[kMaxSpewHooks];
std::atomic<SpewHook> s_warningHooks[kMaxSpewHooks];
ChannelHook s_channelHooks[kMaxChannelHooks];

// One process-wide location: two threads locating at once can mix their locations.
std::atomic<const char*> s_locationFile{nullptr};
std::atomic<u32> s_locationLine{0};
std::atomic<bool> s_throwOnError{false};
// Only goes up, and switching the counting on or off does not reset it, so a test compares the
// values before and after.
std::atomic<u32> s_trapCount{0};
std::atomic<bool> s_countTraps{false};
std::atomic<dbAssertHook> s_assertHook{nullptr};
std::atomic<dbDebugOutputHook> s_outputHook{nullptr};
std::atomic<bool> s_showDebugOutput{true};

// Keeps the caller's floating-point environment across the handler, whichever way it is left.
class FloatEnvironmentGuard
{
public:
    FloatEnvironmentGuard() { fegetenv(&m_saved); }
    ~FloatEnvironmentGuard() { fesetenv(&m_saved); }
    FloatEnvironmentGuard(const FloatEnvironmentGuard&) = delete;
    FloatEnvironmentGuard& operator=(const FloatEnvironmentGuard&) = delete;

private:
    fenv_t m_saved;
};

void FormatMessage(char* buffer, const char* format, va_list args)
{
    buffer[0] = 0;
    // A negative result means the formatting failed; the message is then empty rather than half
    // written.
    if (format && StlExString::FormatShownV(buffer, kMessageSize, format, args) < 0)
        buffer[0] = 0;
    dbTrimTrailing(buffer);
}

// A message without location that should not be empty: an empty one first breaks into the debugger.
void FormatNonEmpty(char* buffer, const char* format, va_list args)
{
    FormatMessage(buffer, format, args);
    if (buffer[0] == 0)
        dbDebugBreak();
}

void PrintLocated(const char* file, u32 line, const char* format, va_list args)
{
    char message[kMessageSize];
    dbFormatWithLocation(message, sizeof message, file, line, format, args);
    const char* text = message;
    SpewPrint(&text, 1);
}

__attribute__((format(printf, 5, 6))) void FormatLocated(char* buffer, u32 size, const char* file, u32 line,
                                                         const char* format, ...)
{
    va_list args;
    va_start(args, format);
    dbFormatWithLocation(buffer, size, file, line, format, args);
    va_end(args);
}

// head lines followed by one line per frame of stack.
u32 JoinLines(const char** lines, const char* const* head, u32 headCount, const dbCallStack& stack)
{
    u32 count = 0;
    for (u32 i = 0; i < headCount; ++i)
        lines[count++] = head[i];
    for (u32 i = 0; i < stack.GetCount(); ++i)
        lines[count++] = stack.GetLine(i);
    return count;
}

// Scans the whole table even after a free entry is found, so that a duplicate behind it is
// noticed. With A, free, B in the table, adding B again picks the second entry, finds B in the
// third and breaks; if execution goes on, B is stored twice and is called twice for each message.
void AddHook(std::atomic<SpewHook>* table, SpewHook hook)
{
    bool misuse = hook == nullptr;
    std::atomic<SpewHook>* free = nullptr;
    for (u32 i = 0; i < kMaxSpewHooks; ++i)
    {
        SpewHook entry = table[i].load();
        if (entry == nullptr && !free)
            free = &table[i];
        else if (entry == hook)
            misuse = true;
    }
    // A null or duplicate hook is still stored; a full table stores nothing.
    if (misuse || !free)
        dbDebugBreak();
    if (free)
        free->store(hook);
}

void RemoveHook(std::atomic<SpewHook>* table, SpewHook hook)
{
    // Whatever the hook has yet to receive reaches it before it goes.
    SpewFlush();
    // A null hook skips the search and ends in the break below; otherwise it would match a free
    // entry and count as removed. Only the first match is cleared, so a hook stored twice has to
    // be removed twice.
    for (u32 i = 0; hook && i < kMaxSpewHooks; ++i)
    {
        if (table[i].load() == hook)
        {
            table[i].store(nullptr);
            return;
        }
    }
    dbDebugBreak();
}

// The print hooks in table order; false when there is none.
bool ToPrintHooks(const char* const* lines, u32 count)
{
    bool hooked = false;
    for (auto& entry : s_printHooks)
    {
        // Loaded once, so that the pointer tested is the pointer called even if another thread
        // clears the entry in between.
        if (SpewHook hook = entry.load())
        {
            hook(lines, count, 0);
            hooked = true;
        }
    }
    return hooked;
}

// One line to the debugger's output, or for the user (warnings): that one reaches stderr even while
// the debugger's output is not shown.
void OutputLine(const char* line, bool forUser);
} // namespace

// --- delivery -------------------------------------------------------------------------------------

void DirectDispatcher::Print(const char* const* lines, u32 count)
{
    if (!ToPrintHooks(lines, count))
        for (u32 i = 0; i < count; ++i)
            dbOutputDebugLine(lines[i]);
}

// Warning hooks get the lines first, but they do not replace the normal output: only a print hook
// keeps the lines from going to stderr.
void DirectDispatcher::Warning(const char* const* lines, u32 count)
{
    for (auto& entry : s_warningHooks)
        if (SpewHook hook = entry.load())
            hook(lines, count, 0);
    if (!ToPrintHooks(lines, count))
        for (u32 i = 0; i < count; ++i)
            OutputLine(lines[i], true);
}

// There is no fallback as for prints and warnings: a message that no entry matches is dropped.
void DirectDispatcher::Channel(const char* const* lines, u32 count, u32 channel)
{
    for (ChannelHook& entry : s_channelHooks)
    {
        // Read before the channel, the reverse of the order in which dbAddChannelHook stores them,
        // so a newly added function is not paired with the entry's earlier channel.
        SpewHook hook = entry.fn.load();
        u32 wanted = entry.channel.load();
        if (hook && (wanted == channel || wanted == 0))
            hook(lines, count, channel);
    }
}

void dbOutputDebugLine(const char* line)
{
    OutputLine(line, false);
}

namespace
{
void OutputLine(const char* line, bool forUser)
{
    if (!line)
        line = "";
    // The hook comes before the visibility check, so it also receives lines that stderr would not
    // show.
    if (dbDebugOutputHook hook = s_outputHook.load())
    {
        hook(line);
        return;
    }
    if (!forUser && !s_showDebugOutput.load())
        return;
    // Text and line end go out in one call, so that another thread's output does not get between
    // them.
    iovec parts[2] = {{const_cast<char*>(line), strlen(line)}, {const_cast<char*>("\n"), 1}};
    iovec* part = parts;
    for (int left = 2; left > 0;)
    {
        ssize_t written = writev(STDERR_FILENO, part, left);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // A short write is resumed where it stopped. For "abc" and its line end, a result of 2
        // finishes no part: the first moves on by 2 and keeps 1 byte, and the next call sends "c"
        // and the line end. An empty line has a first part of length 0, which is stepped over
        // here.
        while (left > 0 && size_t(written) >= part->iov_len)
        {
            written -= ssize_t(part->iov_len);
            ++part;
            --left;
        }
        if (left > 0)
        {
            part->iov_base = static_cast<char*>(part->iov_base) + written;
            part->iov_len -= size_t(written);
        }
    }
}
} // namespace

void dbOutputDebugString(const char* text)
{
    if (!text)
        return;
    dbDebugOutputHook hook = s_outputHook.load();
    if (!hook)
    {
        if (s_showDebugOutput.load())
            fputs(text, stderr);
        return;
    }
    // A hook receives whole lines; the raw text is cut at its line ends, without allocating.
    char line[1024];
    size_t used = 0;
    for (const char* c = text;; ++c)
    {
        // Three things end a piece: a line end, the end of the text, or 1023 characters in the
        // buffer. "ab\n\ncd" reaches the hook as "ab", an empty line and "cd"; a line end at the
        // very end adds no further empty line. When the buffer is full, the current character is
        // not lost but starts the next piece.
        if (*c == '\n' || *c == 0 || used == sizeof line - 1)
        {
            if (used > 0 || *c == '\n')
            {
                line[used] = 0;
                hook(line);
            }
            used = 0;
            if (*c == 0)
                return;
            if (*c == '\n')
                continue;
        }
        line[used++] = *c;
    }
}

dbDebugOutputHook dbSetDebugOutputHook(dbDebugOutputHook hook)
{
    // Returns the previous hook, so that a test can put it back.
    return s_outputHook.exchange(hook);
}

void dbShowDebugOutput(bool show)
{
    s_showDebugOutput.store(show);
}

// --- formatting -----------------------------------------------------------------------------------

void dbFormatWithLocation(char* buffer, u32 size, const char* file, u32 line, const char* format,
                          va_list args)
{
    if (size == 0)
        return;
    buffer[0] = 0;
    char source[MAXPATH + 1];
    dbFormatSourceName(source, file);
    u32 prefixSize = std::min(size, kLocationSize);
    int written = snprintf(buffer, prefixSize, "%s/%u%s", source, line, ":!");
    u32 prefix = written < 0 ? 0 : std::min(u32(written), prefixSize - 1);
    buffer[prefix] = 0;
    char* message = buffer + prefix;
    if (format && StlExString::FormatShownV(message, size - prefix, format, args) < 0)
        message[0] = 0;
    // Trims from the start of the message only, so the prefix stays whole even when the message is
    // empty.
    dbTrimTrailing(message);
}

// Reports the failure but does not trap: dbAssert, dbVerify and dbBreak call dbDebugBreak after it
// returns. With a debugger present, the stack trace and the callbacks are left out and the message
// only goes to the crash report, or into the exception when throwing is on.
void dbAssertFailed(const char* file, u32 line, const char* expressionText)
{
    if (dbAssertHook hook = s_assertHook.load())
    {
        hook(file, line, expressionText);
        return;
    }
    FloatEnvironmentGuard environment;
    char message[kMessageSize];
    FormatLocated(message, sizeof message, file, line, "Assertion of (%s) failed.",
                  expressionText ? expressionText : "");
    if (!dbIsDebuggerPresent())
    {
        dbCallStack stack = dbCallStack::Capture(1);
        const char* head[] = {message, "", "--stack trace--"};
        const char* lines[kMaxHeadLines + dbCallStack::MaxFrames];
        // A programming error: shown however the debug output is set.
        SpewWarning(lines, JoinLines(lines, head, 3, stack));
        for (AssertCallback& callback : s_assertCallbacks)
            if (auto fn = callback.fn.load())
                fn(callback.context.load());
        // Comes after the callbacks so that what they print is delivered too, before the exception
        // or the caller's trap.
        SpewFlush();
    }
    if (s_throwOnError.load())
        throw std::runtime_error(message);
    CrashReportAddMessage(message);
}

void dbSetLocation(const char* file, u32 line)
{
    s_locationFile.store(file);
    s_locationLine.store(line);
}

// Takes the location last stored by dbSetLocation, which the dbFatal macro calls just before. It
// can return, when a debugger continues or traps are being counted, so the code after a call must
// cope with that.
void dbFatalf(const char* format, ...)
{
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    FormatMessage(message, format, args);
    va_end(args);
    char location[kLocationSize];
    // The empty message leaves just the location prefix, which becomes a line of its own.
    FormatLocated(location, sizeof location, s_locationFile.load(), s_locationLine.load(), "%s", "");

    dbCallStack stack;
    // Under a debugger the lines are still sent, but no stack is captured.
    if (!dbIsDebuggerPresent())
        stack = dbCallStack::Capture(1);
    const char* head[] = {message, "-- FATAL EXIT --", location, "--stack trace--"};
    const char* lines[kMaxHeadLines + dbCallStack::MaxFrames];
    SpewWarning(lines, JoinLines(lines, head, 4, stack));
    // Queued lines have to be delivered now, since the trap below may end the process.
    SpewFlush();

    if (s_throwOnError.load())
        throw std::runtime_error(message);
    CrashReportAddMessage(message);
    dbDebugBreak();
}

void dbTracef(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintLocated(s_locationFile.load(), s_locationLine.load(), format, args);
    va_end(args);
}

void dbTracefAt(const char* file, u32 line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintLocated(file, line, format, args);
    va_end(args);
}

// Goes through the same formatting as a trace, so the text still gets a location prefix, with line
// number 0.
void dbPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintLocated("", 0, format, args);
    va_end(args);
}

// Adds no location prefix. An empty message breaks first and, if execution goes on, is sent as an
// empty line.
void dbWarningf(const char* format, ...)
{
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    FormatNonEmpty(message, format, args);
    va_end(args);
    const char* line = message;
    SpewWarning(&line, 1);
}

void dbChannelf(u32 channel, const char* format, ...)
{
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    FormatNonEmpty(message, format, args);
    va_end(args);
    const char* line = message;
    SpewChannel(&line, 1, channel);
}

// Sends the bytes as one warning line, two digits each with the high half first: 0x3f gives "3f".
// At most 1023 bytes are shown and the rest is dropped without a mark; null data gives an empty
// line.
void dbPrintHex(const void* data, u32 size)
{
    static const char kDigits[] = "0123456789abcdef";
    // A stack buffer rather than a shared static one: two threads may dump at once.
    char text[2 * (kMessageSize - 1) + 1];
    u32 count = data ? std::min(size, kMessageSize - 1) : 0;
    const u8* bytes = static_cast<const u8*>(data);
    for (u32 i = 0; i < count; ++i)
    {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    text[2 * count] = 0;
    const char* line = text;
    SpewWarning(&line, 1);
}

// The text is valid until the next call on the same thread, so two results used in one expression
// both show the later location.
const char* dbFormatLocation(const char* file, int line)
{
    // Per thread, so that a text handed out is not rewritten by another thread.
    static thread_local char s_text[kLocationSize];
    snprintf(s_text, sizeof s_text, "%s:%i", file ? file : "", line);
    return s_text;
}

void dbSetThrowOnError(bool enable)
{
    s_throwOnError.store(enable);
}

// out needs room for 5 characters. The highest byte comes first, and bytes that are not letters or
// in the range 0x21 to 0x40 are left out, spaces included: 0x41422000 gives "AB".
void dbFourCCToText(char* out, u32 code)
{
    int n = 0;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        char c = char((code >> shift) & 0xFF);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0x21 && c <= 0x40))
            out[n++] = c;
    }
    out[n] = 0;
}

void dbCallStack::Print(const dbCallStack& stack, const char* title)
{
    const char* head[] = {title ? title : "", "", "--stack trace--"};
    const char* lines[kMaxHeadLines + MaxFrames];
    SpewPrint(lines, JoinLines(lines, head, 3, stack));
}

// --- hooks and callbacks --------------------------------------------------------------------------

void dbAddSpewHook(SpewHook hook)
{
    AddHook(s_printHooks, hook);
}
void dbRemoveSpewHook(SpewHook hook)
{
    RemoveHook(s_printHooks, hook);
}
void dbAddWarningHook(SpewHook hook)
{
    AddHook(s_warningHooks, hook);
}
void dbRemoveWarningHook(SpewHook hook)
{
    RemoveHook(s_warningHooks, hook);
}

// The same hook may be added for several channels; only the same pair of hook and channel is
// misuse. A hook added for both channel 0 and channel 5 is called twice for a message on channel
// 5.
void dbAddChannelHook(u32 channel, SpewHook hook)
{
    bool misuse = hook == nullptr;
    ChannelHook* free = nullptr;
    for (ChannelHook& entry : s_channelHooks)
    {
        SpewHook fn = entry.fn.load();
        if (fn == nullptr && !free)
            free = &entry;
        else if (fn == hook && entry.channel.load() == channel)
            misuse = true;
    }
    if (misuse || !free)
        dbDebugBreak();
    // Unlike AddHook, a null hook is not stored. A duplicate is, if execution goes on after the
    // break.
    if (free && hook)
    {
        // The function goes in last because it is what makes the entry live; stored first, it
        // could be called for the wrong channel.
        free->channel.store(channel);
        free->fn.store(hook);
    }
}

void dbRemoveChannelHook(u32 channel, SpewHook hook)
{
    for (ChannelHook& entry : s_channelHooks)
    {
        // The channel has to be the one given when adding: 0 removes only an entry added for 0,
        // not the hook's entries for other channels.
        if (hook && entry.fn.load() == hook && entry.channel.load() == channel)
        {
            entry.fn.store(nullptr);
            entry.channel.store(0);
            return;
        }
    }
    dbDebugBreak();
}

void dbAddAssertCallback(void (*fn)(void*), void* context)
{
    for (AssertCallback& entry : s_assertCallbacks)
    {
        if (fn && entry.fn.load() == nullptr)
        {
            // The context is in place before the function makes the entry live, so that a failing
            // assertion on another thread does not call the new function with an old context.
            entry.context.store(context);
            entry.fn.store(fn);
            return;
        }
    }
    // A full table, or no function to call.
    dbDebugBreak();
}

// Finds the callback by its context alone. When several share one context, the first in the table
// goes, so each needs its own call.
void dbRemoveAssertCallback(void* context)
{
    for (AssertCallback& entry : s_assertCallbacks)
    {
        // Free entries hold a null context, so without the test of fn, removing a null context
        // could stop at a free entry.
        if (entry.fn.load() && entry.context.load() == context)
        {
            entry.fn.store(nullptr);
            entry.context.store(nullptr);
            return;
        }
    }
    dbDebugBreak();
}

// --- traps and test seams -------------------------------------------------------------------------

void dbDebugBreak()
{
    // Asked before the counting switch, so a debugger stops here even while traps are counted.
    if (dbIsDebuggerAttached())
    {
        raise(SIGTRAP);
        return;
    }
    if (s_countTraps.load())
    {
        s_trapCount.fetch_add(1);
        return;
    }
    // A crash: the crash handler reports it and ends the process. Should the signal come back
    // (handled elsewhere, or ignored), the process still never runs on after the error.
    raise(SIGTRAP);
    abort();
}

void dbSetTrapCounting(bool count)
{
    s_countTraps.store(count);
}

u32 dbGetTrapCount()
{
    return s_trapCount.load();
}

dbAssertHook dbSetAssertHook(dbAssertHook hook)
{
    return s_assertHook.exchange(hook);
}
