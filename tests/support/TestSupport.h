#pragma once
// Test support shared by every test program: failed assertions, the debugger's output, channel
// messages and breakpoint traps are recorded instead of stopping the test, and the process's command
// line and executable folder can be replaced for the length of a test. The hooks behind the captures
// never allocate, so they may fire inside the memory library; the readers allocate.
#include "core/Debug.h"

#include <atomic>
#include <locale.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace test
{
// What every test program does first: breakpoint traps are counted and execution goes on (so that
// a test can assert a programming error, see TrapCounter), and the crash handler is taken out, so
// that death tests die plainly. A crash test installs the handler again in its child.
void PrepareTestProcess();

struct RecordedAssert
{
    std::string file;
    u32 line;
    std::string expression;
};

// The failed assertions that no AssertCapture took and whose lines no DebugOutputCapture took,
// since the last call: the count and the first. The test main fails a test that meets one.
struct UnseenAssertions
{
    u32 count = 0;
    RecordedAssert first;
};
UnseenAssertions TakeUnseenAssertions();

// Records every failed assertion while alive; execution continues past each one (the breakpoint
// trap that follows is counted, see TrapCounter). Expressions are kept up to 511 characters.
class AssertCapture
{
public:
    AssertCapture();
    ~AssertCapture();
    AssertCapture(const AssertCapture&) = delete;
    AssertCapture& operator=(const AssertCapture&) = delete;

    const std::vector<RecordedAssert>& Asserts() const;
    size_t Count() const { return Asserts().size(); }
    bool Saw(const std::string& expression) const;
    // The most recent assertion; an empty record when there was none.
    RecordedAssert Last() const;
    void Clear();

private:
    dbAssertHook m_previous;
    mutable std::vector<RecordedAssert> m_view;
};

// One message as a hook received it.
struct CapturedMessage
{
    u32 channel;
    std::vector<std::string> lines;
};

// Fixed storage for lines arriving on any thread: Add never allocates and never blocks a reader;
// what does not fit is dropped and counted.
class LineRecorder
{
public:
    LineRecorder();
    void Add(const char* const* lines, u32 count, u32 channel);
    std::vector<CapturedMessage> Messages() const;
    std::vector<std::string> Lines() const;
    u32 Dropped() const { return m_dropped.load(); }
    void Clear();

private:
    struct Entry
    {
        u32 offset;
        u32 length;
        u32 channel;
        u32 message;
    };
    static constexpr u32 kTextBytes = 4u << 20;
    static constexpr u32 kMaxLines = 65536;

    std::mutex m_writeLock;
    std::unique_ptr<char[]> m_text;
    std::unique_ptr<Entry[]> m_entries;
    u32 m_textUsed = 0;
    u32 m_messages = 0;
    std::atomic<u32> m_published{0};
    std::atomic<u32> m_dropped{0};
};

// Takes every line bound for the debugger's output (stderr) while alive, on any thread.
class DebugOutputCapture
{
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    std::vector<std::string> Lines() const { return m_recorder.Lines(); }
    // The lines as they would have reached stderr, each followed by "\n".
    std::string Text() const;
    // Whether any line contains text.
    bool Contains(const std::string& text) const;
    void Clear() { m_recorder.Clear(); }

    void Receive(const char* line);

private:
    LineRecorder m_recorder;
};

// Records the channel messages of one channel, or of every channel when it is 0, while alive.
class ChannelCapture
{
public:
    explicit ChannelCapture(u32 channel = 0);
    ~ChannelCapture();
    ChannelCapture(const ChannelCapture&) = delete;
    ChannelCapture& operator=(const ChannelCapture&) = delete;

    std::vector<CapturedMessage> Messages() const { return m_recorder.Messages(); }
    std::vector<std::string> Lines() const { return m_recorder.Lines(); }
    bool Contains(const std::string& text) const;
    void Clear() { m_recorder.Clear(); }

    void Receive(const char* const* lines, u32 count, u32 channel);

private:
    u32 m_channel;
    LineRecorder m_recorder;
};

// Counts the breakpoint traps (dbDebugBreak without a debugger) since construction or Reset. A
// test that counts them expects assertions: while one is alive, none counts as unseen.
class TrapCounter
{
public:
    TrapCounter();
    ~TrapCounter();
    TrapCounter(const TrapCounter&) = delete;
    TrapCounter& operator=(const TrapCounter&) = delete;
    u32 Count() const { return dbGetTrapCount() - m_start; }
    void Reset() { m_start = dbGetTrapCount(); }

private:
    u32 m_start;
};

// Replaces the process's command line while alive; the real one comes back afterwards.
class ScopedCommandLine
{
public:
    explicit ScopedCommandLine(const char* commandLine);
    ~ScopedCommandLine();
    ScopedCommandLine(const ScopedCommandLine&) = delete;
    ScopedCommandLine& operator=(const ScopedCommandLine&) = delete;
};

// Replaces the executable's folder while alive; the real one comes back afterwards.
class ScopedExecutableFolder
{
public:
    explicit ScopedExecutableFolder(const char* folder);
    ~ScopedExecutableFolder();
    ScopedExecutableFolder(const ScopedExecutableFolder&) = delete;
    ScopedExecutableFolder& operator=(const ScopedExecutableFolder&) = delete;
};
// A locale whose decimal point is a comma (de_DE.UTF-8): the system's, else the one that ./dev setup
// generates into build/locale. Null when neither exists.
locale_t DecimalCommaLocale();

// Puts the calling thread into the decimal-comma locale while alive; Active() is false (and
// nothing changes) when there is none.
class ScopedDecimalCommaLocale
{
public:
    ScopedDecimalCommaLocale();
    ~ScopedDecimalCommaLocale();
    ScopedDecimalCommaLocale(const ScopedDecimalCommaLocale&) = delete;
    ScopedDecimalCommaLocale& operator=(const ScopedDecimalCommaLocale&) = delete;
    bool Active() const { return m_previous != locale_t(0); }

private:
    locale_t m_previous;
};
} // namespace test
