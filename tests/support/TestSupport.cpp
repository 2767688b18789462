/*
 * Routes the debug library's process-wide hooks into fixed storage and gives tests readers that
 * copy it out. A base assertion hook notes what nobody expected; AssertCapture puts a recorder in
 * its place and later restores the hook it found, so nested captures must end in reverse order.
 * Output and channel captures register in a list per kind, and one forwarding function, hooked in
 * while that list is occupied, hands each message to all of them. Writers fill storage under a
 * lock and then publish a count; readers take no lock and look only at entries below that count.
 */
#include "support/TestSupport.h"

#include "core/CrashHandler.h"

#include "core/ProcessInfo.h"

#include <cstdlib>
#if defined(ES_SANITIZED) && !defined(ES_TSAN)
#include <sanitizer/lsan_interface.h>
#endif
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>

namespace test
{
namespace
{
void NoteUnseenAssert(const char* file, u32 line, const char* expression);
}

// Call this before any AssertCapture exists: the capture then finds NoteUnseenAssert as its
// previous hook and puts it back at its end.
void PrepareTestProcess()
{
    dbSetTrapCounting(true);
    CrashReportRemoveFilter();
    dbSetAssertHook(&NoteUnseenAssert);
}
} // namespace test

namespace test
{
namespace
{
// --- failed assertions, in fixed storage --------------------------------------------------------

struct AssertSlot
{
    char file[MAXPATH + 1];
    u32 line;
    char expression[512];
};

// Once the slots are full, further assertions are discarded, so AssertCapture::Count() stops at
// 1024.
constexpr u32 kMaxAsserts = 1024;
std::mutex s_assertLock;
AssertSlot s_assertSlots[kMaxAsserts];
std::atomic<u32> s_assertCount{0};

// Needs a size of at least 1, as the terminator is always written. With size 512 and a text of 600
// characters, n is 511 and the zero goes to out[511]; a null text gives an empty string.
void CopyCut(char* out, size_t size, const char* text)
{
    size_t n = text ? strnlen(text, size - 1) : 0;
    if (n)
        memcpy(out, text, n);
    out[n] = 0;
}

void RecordAssert(const char* file, u32 line, const char* expression)
{
    std::lock_guard<std::mutex> lock(s_assertLock);
    // Relaxed is enough here because the count changes only under s_assertLock, which this thread
    // holds.
    u32 n = s_assertCount.load(std::memory_order_relaxed);
    if (n == kMaxAsserts)
        return;
    CopyCut(s_assertSlots[n].file, sizeof s_assertSlots[n].file, file);
    s_assertSlots[n].line = line;
    CopyCut(s_assertSlots[n].expression, sizeof s_assertSlots[n].expression, expression);
    // Published after the slot is filled: a reader whose acquire load sees n + 1 also sees slot n
    // complete.
    s_assertCount.store(n + 1, std::memory_order_release);
}

void ClearAsserts()
{
    std::lock_guard<std::mutex> lock(s_assertLock);
    s_assertCount.store(0);
}

// --- active captures ------------------------------------------------------------------------------

// Hooks are plain functions, so one forwarding function serves every live capture of a kind.
constexpr u32 kMaxActive = 8;

// The caller holds `lock` across Add or Remove and the hook change that follows from the result,
// so list and hook cannot get out of step.
template <class Capture> struct ActiveList
{
    std::mutex lock;
    Capture* items[kMaxActive] = {};
    u32 count = 0;

    // True when the list was empty before.
    bool Add(Capture* capture)
    {
        // A ninth capture fails the test and stays out of the list: it receives nothing, and its
        // own Remove later finds no match and leaves the hook alone.
        if (count == kMaxActive)
        {
            ADD_FAILURE() << "more than " << kMaxActive << " nested captures";
            return false;
        }
        items[count++] = capture;
        return count == 1;
    }
    // True when the list is empty after.
    bool Remove(Capture* capture)
    {
        for (u32 i = 0; i < count; ++i)
        {
            if (items[i] == capture)
            {
                // The last item fills the gap, so order is not kept: removing A from [A, B, C]
                // leaves [C, B].
                items[i] = items[--count];
                return count == 0;
            }
        }
        return false;
    }
};

ActiveList<DebugOutputCapture> s_outputCaptures;
dbDebugOutputHook s_previousOutputHook = nullptr;
ActiveList<ChannelCapture> s_channelCaptures;

void ForwardOutput(const char* line)
{
    // Held while delivering, so a capture's destructor waits until Receive has returned. Receive
    // must not print debug output itself, as this mutex is not recursive.
    std::lock_guard<std::mutex> lock(s_outputCaptures.lock);
    for (u32 i = 0; i < s_outputCaptures.count; ++i)
        s_outputCaptures.items[i]->Receive(line);
}

void ForwardChannel(const char* const* lines, u32 count, u32 channel)
{
    std::lock_guard<std::mutex> lock(s_channelCaptures.lock);
    for (u32 i = 0; i < s_channelCaptures.count; ++i)
        s_channelCaptures.items[i]->Receive(lines, count, channel);
}

// --- assertions no capture took, in fixed storage -------------------------------------------------

std::mutex s_unseenLock;
u32 s_unseenCount = 0;
AssertSlot s_firstUnseen;
std::atomic<u32> s_trapCounters{0};

// The hook under every AssertCapture: the assertion is reported as without a hook (its lines, the
// crash report's message) and, unless a DebugOutputCapture takes those lines, noted as unseen.
void NoteUnseenAssert(const char* file, u32 line, const char* expression)
{
    bool captured = false;
    {
        // Released before dbAssertFailed runs below, since the lines that prints can come back
        // through ForwardOutput, which takes the same lock.
        std::lock_guard<std::mutex> lock(s_outputCaptures.lock);
        captured = s_outputCaptures.count > 0 || s_trapCounters.load() > 0;
    }
    if (!captured)
    {
        std::lock_guard<std::mutex> lock(s_unseenLock);
        if (s_unseenCount++ == 0)
        {
            CopyCut(s_firstUnseen.file, sizeof s_firstUnseen.file, file);
            s_firstUnseen.line = line;
            CopyCut(s_firstUnseen.expression, sizeof s_firstUnseen.expression, expression);
        }
    }
    // Puts the hook back on leaving the function. The exchange returns the hook it displaced: null
    // means the place was still empty, anything else was installed during the report and is set
    // again.
    struct Rehook
    {
        ~Rehook()
        {
            // Put back only if no capture came meanwhile.
            if (dbAssertHook now = dbSetAssertHook(&NoteUnseenAssert); now != nullptr)
                dbSetAssertHook(now);
        }
    } rehook;
    // Taken out for the call, so that dbAssertFailed reports the assertion itself instead of
    // handing it back here.
    dbSetAssertHook(nullptr);
    dbAssertFailed(file, line, expression);
}

// Each line is searched by itself, so a text that spans two lines is not found.
bool AnyLineContains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}
} // namespace

// --- TrapCounter ----------------------------------------------------------------------------------

TrapCounter::TrapCounter() : m_start(dbGetTrapCount())
{
    // A count rather than a flag: with nested counters, assertions stay expected until the last
    // one is gone.
    ++s_trapCounters;
}

TrapCounter::~TrapCounter()
{
    --s_trapCounters;
}

// --- AssertCapture --------------------------------------------------------------------------------

UnseenAssertions TakeUnseenAssertions()
{
    std::lock_guard<std::mutex> lock(s_unseenLock);
    UnseenAssertions unseen{s_unseenCount, {}};
    if (s_unseenCount)
        unseen.first = {s_firstUnseen.file, s_firstUnseen.line, s_firstUnseen.expression};
    // Zero also makes NoteUnseenAssert store the next assertion as the new first one.
    s_unseenCount = 0;
    return unseen;
}

// All captures share the same slots, so a nested capture wipes what the outer one has recorded,
// both here and at its end.
AssertCapture::AssertCapture() : m_previous(dbSetAssertHook(&RecordAssert))
{
    ClearAsserts();
}

AssertCapture::~AssertCapture()
{
    // The hook goes back first, so that later assertions no longer land in the slots being
    // cleared.
    dbSetAssertHook(m_previous);
    ClearAsserts();
}

// Rebuilds m_view on every call, and Count, Saw and Last call it too: references to elements from
// an earlier call do not survive. m_view has no lock, so one capture is to be read by one thread
// at a time.
const std::vector<RecordedAssert>& AssertCapture::Asserts() const
{
    u32 n = s_assertCount.load(std::memory_order_acquire);
    m_view.clear();
    for (u32 i = 0; i < n; ++i)
        m_view.push_back({s_assertSlots[i].file, s_assertSlots[i].line, s_assertSlots[i].expression});
    return m_view;
}

// Compares the whole expression, so one that was cut when stored does not match its full text.
bool AssertCapture::Saw(const std::string& expression) const
{
    for (const auto& a : Asserts())
        if (a.expression == expression)
            return true;
    return false;
}

RecordedAssert AssertCapture::Last() const
{
    const auto& asserts = Asserts();
    return asserts.empty() ? RecordedAssert{"", 0, ""} : asserts.back();
}

void AssertCapture::Clear()
{
    ClearAsserts();
}

// --- LineRecorder ---------------------------------------------------------------------------------

LineRecorder::LineRecorder() : m_text(new char[kTextBytes]), m_entries(new Entry[kMaxLines]) {}

void LineRecorder::Add(const char* const* lines, u32 count, u32 channel)
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    // One number per call ties its lines together. It is used up even if every line is dropped;
    // Messages only compares neighbours, so gaps do no harm.
    u32 message = m_messages++;
    u32 published = m_published.load(std::memory_order_relaxed);
    for (u32 i = 0; i < count; ++i)
    {
        const char* line = lines[i] ? lines[i] : "";
        size_t length = strlen(line);
        // m_textUsed never exceeds kTextBytes, so the subtraction cannot wrap. With 4194300 of
        // 4194304 bytes used, a line of 5 characters is dropped, yet a later one of 4 still fits,
        // hence `continue` and not `break`.
        if (published == kMaxLines || length > kTextBytes - m_textUsed)
        {
            m_dropped.fetch_add(1);
            continue;
        }
        memcpy(m_text.get() + m_textUsed, line, length);
        m_entries[published] = {m_textUsed, u32(length), channel, message};
        m_textUsed += u32(length);
        ++published;
    }
    // Published once after the loop, so a reader sees all the kept lines of a message or none of
    // them.
    m_published.store(published, std::memory_order_release);
}

std::vector<CapturedMessage> LineRecorder::Messages() const
{
    std::vector<CapturedMessage> messages;
    u32 n = m_published.load(std::memory_order_acquire);
    for (u32 i = 0; i < n; ++i)
    {
        const Entry& entry = m_entries[i];
        // The lock in Add keeps a message's entries adjacent, so a changed number starts a new
        // one: entries numbered 0, 0, 2 give two messages, of two lines and one.
        if (i == 0 || entry.message != m_entries[i - 1].message)
            messages.push_back({entry.channel, {}});
        messages.back().lines.emplace_back(m_text.get() + entry.offset, entry.length);
    }
    return messages;
}

std::vector<std::string> LineRecorder::Lines() const
{
    std::vector<std::string> lines;
    u32 n = m_published.load(std::memory_order_acquire);
    for (u32 i = 0; i < n; ++i)
        lines.emplace_back(m_text.get() + m_entries[i].offset, m_entries[i].length);
    return lines;
}

// Not to be called while another thread is in Messages or Lines: they take no lock, and the next
// Add writes over the text from offset 0.
void LineRecorder::Clear()
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    m_published.store(0);
    m_dropped.store(0);
    m_textUsed = 0;
    m_messages = 0;
}

// --- DebugOutputCapture ---------------------------------------------------------------------------

DebugOutputCapture::DebugOutputCapture()
{
    std::lock_guard<std::mutex> lock(s_outputCaptures.lock);
    // m_recorder is already built at this point, so lines may arrive as soon as the hook is set.
    if (s_outputCaptures.Add(this))
        s_previousOutputHook = dbSetDebugOutputHook(&ForwardOutput);
}

DebugOutputCapture::~DebugOutputCapture()
{
    std::lock_guard<std::mutex> lock(s_outputCaptures.lock);
    if (s_outputCaptures.Remove(this))
        dbSetDebugOutputHook(s_previousOutputHook);
}

std::string DebugOutputCapture::Text() const
{
    std::string text;
    for (const std::string& line : Lines())
        text += line + "\n";
    return text;
}

bool DebugOutputCapture::Contains(const std::string& text) const
{
    return AnyLineContains(Lines(), text);
}

void DebugOutputCapture::Receive(const char* line)
{
    m_recorder.Add(&line, 1, 0);
}

// --- ChannelCapture -------------------------------------------------------------------------------

ChannelCapture::ChannelCapture(u32 channel) : m_channel(channel)
{
    std::lock_guard<std::mutex> lock(s_channelCaptures.lock);
    // Registered once under channel 0 for all captures, whatever channel each wants; Receive does
    // the narrowing.
    if (s_channelCaptures.Add(this))
        dbAddChannelHook(0, &ForwardChannel);
}

ChannelCapture::~ChannelCapture()
{
    std::lock_guard<std::mutex> lock(s_channelCaptures.lock);
    if (s_channelCaptures.Remove(this))
        dbRemoveChannelHook(0, &ForwardChannel);
}

bool ChannelCapture::Contains(const std::string& text) const
{
    return AnyLineContains(Lines(), text);
}

void ChannelCapture::Receive(const char* const* lines, u32 count, u32 channel)
{
    if (m_channel == 0 || m_channel == channel)
        m_recorder.Add(lines, count, channel);
}

// --- process overrides ----------------------------------------------------------------------------

ScopedCommandLine::ScopedCommandLine(const char* commandLine)
{
    dbSetCommandLineOverride(commandLine);
}
ScopedCommandLine::~ScopedCommandLine()
{
    // Clears the override instead of restoring an earlier one, so these objects do not nest: the
    // end of an inner one also ends the outer one's effect.
    dbSetCommandLineOverride(nullptr);
}

ScopedExecutableFolder::ScopedExecutableFolder(const char* folder)
{
    dbSetExecutableFolderOverride(folder);
}
ScopedExecutableFolder::~ScopedExecutableFolder()
{
    dbSetExecutableFolderOverride(nullptr);
}
// --- a locale with a decimal comma ---------------------------------------------------------------

locale_t DecimalCommaLocale()
{
    // Looked up once per process and never freed; a failed lookup is remembered as well.
    static locale_t s_locale = []
    {
        locale_t found = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
        if (!found)
        {
            // The C library reads LOCPATH on every lookup, so the tree's own copy can be named
            // late; the process's locale search is left as it was afterwards.
            const char* previous = getenv("LOCPATH");
            // Copied because setenv may invalidate the pointer that getenv returned. `previous` is
            // afterwards tested only for null, which tells an unset variable from an empty one.
            std::string saved = previous ? previous : "";
            setenv("LOCPATH", ES_LOCALE_DIR, 1);
            {
#if defined(ES_SANITIZED) && !defined(ES_TSAN)
                // The C library keeps its parsed search path for the life of the locale.
                __lsan::ScopedDisabler keep;
#endif
                found = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
            }
            if (previous)
                setenv("LOCPATH", saved.c_str(), 1);
            else
                unsetenv("LOCPATH");
        }
        return found;
    }();
    return s_locale;
}

ScopedDecimalCommaLocale::ScopedDecimalCommaLocale()
    : m_previous(DecimalCommaLocale() ? uselocale(DecimalCommaLocale()) : locale_t(0))
{
}

ScopedDecimalCommaLocale::~ScopedDecimalCommaLocale()
{
    // uselocale acts on the calling thread, so the object must be destroyed on the thread that
    // made it. A zero m_previous means that nothing was switched.
    if (m_previous)
        uselocale(m_previous);
}
} // namespace test
