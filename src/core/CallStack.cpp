/*
 * Captures the raw code addresses of a stack and turns them into text only when a line is asked
 * for. Capture goes through dbCaptureStack to the stack walker and keeps bare addresses; GetLine
 * later runs Resolve, which formats each address through dbFormatStackFrame and dbResolveSymbol.
 * That lookup tries the shared symbol cache, then the debug-help calls, and stores what they found
 * for the next request. One mutex guards the cache, and an atomic flag records that debug help is
 * open; walks and uncached lookups go through dbLoadDebugHelp first.
 */
#include "core/CallStack.h"

#include "core/Debug.h"
#include "core/ProcessInfo.h"
#include "debughelp/DebugHelp.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfenv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace
{
// The raw walk covers at most this many frames.
constexpr u32 kWalkFrames = 64;
// Raw frames in front of Capture's caller: the walker, dbCaptureStack and Capture itself.
constexpr u32 kCaptureFrames = 3;
constexpr u32 kFrameLineSize = 256;

// Copies at most size - 1 characters and terminates the result, so size must be at least 1: with 0
// the subtraction would wrap.
void CopyCut(char* out, size_t size, const char* text)
{
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = 0;
}

// Needs room for maxLength + 1 bytes only when the text is longer than maxLength; a text of
// exactly maxLength characters stays whole.
void CutInPlace(char* text, size_t maxLength)
{
    if (strnlen(text, maxLength + 1) > maxLength)
        text[maxLength] = 0;
}

// --- symbol cache ---------------------------------------------------------------------------------

constexpr u32 kCacheBuckets = 2027;
constexpr u32 kCacheWays = 6;

struct CacheEntry
{
    uintptr_t address; // 0: free
    // Inserts pass sizeof - 1 as the buffer size, so 64 bytes keep 62 characters and the 36 of
    // file keep 34.
    char module[64];
    char function[64];
    char file[36];
    u32 line;
    u32 lastUse;
};

std::mutex s_cacheLock;
CacheEntry s_cache[kCacheBuckets][kCacheWays];
u32 s_cacheUse = 0;
// False until the first insert: a reset of the cache as the program got it touches none of its pages.
bool s_cacheFilled = false;

std::atomic<bool> s_debugHelpLoaded{false};

// Asks the stand-in of the debug-help library; the module and function are required.
bool DebugHelpResolve(uintptr_t address, char* module, char* function, char* file, u32* line)
{
    module[0] = function[0] = file[0] = 0;
    *line = 0;
    if (!s_debugHelpLoaded.load(std::memory_order_acquire))
        return false;
    if (!dhModuleFromAddr(address, module, MAXPATH) || !dhSymFromAddr(address, function, 256))
        return false;
    u32 number = 0;
    if (dhLineFromAddr(address, file, MAXPATH, &number))
        *line = number;
    return true;
}

// Reads the TracerPid field of /proc/self/status into a stack buffer.
int TracerPid()
{
    // A status file that cannot be opened reads as "no tracer".
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[4096];
    size_t used = 0;
    // read may deliver the text in pieces, so it is repeated until the end, an error or a full
    // buffer; one byte stays free for the terminator.
    for (ssize_t n; used < sizeof text - 1 && (n = read(fd, text + used, sizeof text - 1 - used)) > 0;)
        used += size_t(n);
    close(fd);
    text[used] = 0;
    const char* field = strstr(text, "\nTracerPid:");
    // The newline in the pattern ties the match to the start of a line. "\nTracerPid:" is 11
    // characters long, and atoi skips the blank before the number.
    return field ? atoi(field + 11) : 0;
}
} // namespace

// --- switches and text helpers --------------------------------------------------------------------

const char* dbCommandLineHas(const char* commandLine, const char* word)
{
    if (!commandLine || !word)
        return nullptr;
    return strstr(commandLine, word);
}

bool dbIsDebuggerAttached()
{
    return TracerPid() != 0;
}

bool dbIsDebuggerPresent()
{
    if (dbCommandLineHas(dbGetCommandLine(), "nodbg"))
        return false;
    return dbIsDebuggerAttached();
}

void dbFormatSourceName(char* out, const char* path)
{
    out[0] = 0;
    if (!path)
        return;
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            name = p + 1;
    size_t length = strlen(name);
    // Keeps the dot and one character after it: in "Foo.cpp" the dot is at 3, so 5 characters
    // remain. The minimum stops a name that ends in its dot, such as "foo.", from being read past
    // its end.
    if (const char* dot = strrchr(name, '.'))
        length = std::min(length, size_t(dot - name) + 2);
    length = std::min(length, size_t(MAXPATH));
    // tolower is undefined for negative values, which a plain char above 127 may be, hence the
    // cast.
    for (size_t i = 0; i < length; ++i)
        out[i] = char(tolower(static_cast<unsigned char>(name[i])));
    out[length] = 0;
}

void dbTrimTrailing(char* text)
{
    if (!text)
        return;
    size_t length = strlen(text);
    while (length > 1 && (text[length - 1] == ' ' || text[length - 1] == '\n' || text[length - 1] == '\r'))
        text[--length] = 0;
}

// --- call stacks ----------------------------------------------------------------------------------

dbCallStack::dbCallStack(const dbCallStack& other) : m_count(other.m_count)
{
    // m_line stays null and m_resolved false; with shared line pointers both destructors would
    // free the same memory.
    memcpy(m_address, other.m_address, sizeof m_address);
}

dbCallStack& dbCallStack::operator=(const dbCallStack& other)
{
    // On self-assignment Clear would wipe the addresses before they are copied.
    if (this != &other)
    {
        Clear();
        m_count = other.m_count;
        memcpy(m_address, other.m_address, sizeof m_address);
    }
    return *this;
}

bool dbCallStack::operator==(const dbCallStack& other) const
{
    return m_count == other.m_count && memcmp(m_address, other.m_address, m_count * sizeof m_address[0]) == 0;
}

// Must remain a frame of its own, because kCaptureFrames counts it; inlining would shift the first
// recorded frame.
__attribute__((noinline)) dbCallStack dbCallStack::Capture(u32 skip)
{
    dbCallStack stack;
    // The bound on skip keeps skip + kCaptureFrames from wrapping. The largest skip that yields
    // frames is 29, as 32 + 29 + 3 = 64; from 30 on dbCaptureStack refuses and the stack stays
    // empty.
    if (dbCommandLineHas(dbGetCommandLine(), "notrace") || skip > kWalkFrames)
        return stack;
    if (dbCaptureStack(stack.m_address, MaxFrames, skip + kCaptureFrames))
        while (stack.m_count < MaxFrames && stack.m_address[stack.m_count] != 0)
            ++stack.m_count;
    // Addresses after the first zero do not belong to the record.
    memset(stack.m_address + stack.m_count, 0, (MaxFrames - stack.m_count) * sizeof stack.m_address[0]);
    return stack;
}

// The first call fills mutable members without a lock, so two threads must not ask the same object
// at once.
const char* dbCallStack::GetLine(u32 i) const
{
    if (i >= m_count)
        return "";
    if (!m_resolved)
        Resolve();
    return m_line[i] ? m_line[i] : "";
}

void dbCallStack::Resolve() const
{
    for (u32 i = 0; i < m_count; ++i)
    {
        char text[kFrameLineSize];
        dbFormatStackFrame(m_address[i], text, sizeof text);
        size_t length = strlen(text);
        // The C runtime's heap stands for the process heap: never the memory library.
        m_line[i] = static_cast<char*>(calloc(length + 1, 1));
        if (m_line[i])
            memcpy(m_line[i], text, length);
    }
    // Set even when a frame had no symbol or its allocation failed, so such lines stay empty until
    // Clear.
    m_resolved = true;
}

void dbCallStack::Clear()
{
    for (char*& line : m_line)
    {
        free(line);
        line = nullptr;
    }
    m_count = 0;
    memset(m_address, 0, sizeof m_address);
    m_resolved = false;
}

__attribute__((noinline)) bool dbCaptureStack(uintptr_t* out, u32 count, u32 skip)
{
    if (count > 0)
        out[0] = 0;
    // The sum is taken in 64 bits so that a huge skip cannot wrap round and pass the test.
    if (u64(count) + skip > kWalkFrames || !dbLoadDebugHelp())
        return false;
    uintptr_t frames[kWalkFrames];
    u32 walked = dhStackWalk(frames, kWalkFrames);
    for (u32 i = 0; i < count; ++i)
        out[i] = skip + i < walked ? frames[skip + i] : 0;
    return true;
}

bool dbWalkStack(const ucontext_t& context, uintptr_t* out, u32 count)
{
    memset(out, 0, count * sizeof out[0]);
    if (!dbLoadDebugHelp())
        return false;
    dhStackWalkContext(context, out, count);
    return true;
}

// --- symbols --------------------------------------------------------------------------------------

bool dbLoadDebugHelp()
{
    if (s_debugHelpLoaded.load(std::memory_order_acquire))
        return true;
    // Loading reads libraries' debug information; the caller's floating-point state is kept.
    fenv_t environment;
    fegetenv(&environment);
    bool loaded = dhInitialize();
    fesetenv(&environment);
    // The release store pairs with the acquire loads: a thread that sees true also sees what
    // dhInitialize wrote.
    if (loaded)
        s_debugHelpLoaded.store(true, std::memory_order_release);
    return loaded;
}

bool dbResolveSymbol(uintptr_t address, char* module, char* function, char* file, u32* line)
{
    module[0] = function[0] = file[0] = 0;
    *line = 0;
    if (address == 0)
        return false;
    // Lookup and insert each take the cache lock themselves, and it is not held in between, so a
    // slow symbol query blocks no cached lookup. A failed query is not cached and is repeated next
    // time.
    if (dbSymbolCacheLookup(address, module, function, file, line))
        return true;
    if (!dbLoadDebugHelp() || !DebugHelpResolve(address, module, function, file, line))
        return false;
    char source[MAXPATH + 1];
    dbFormatSourceName(source, file);
    // The insert cuts the texts for its entry; the lines below cut the outputs to the same
    // lengths.
    dbSymbolCacheInsert(address, module, function, source, *line);
    CutInPlace(module, sizeof CacheEntry::module - 2);
    CutInPlace(function, sizeof CacheEntry::function - 2);
    CopyCut(file, sizeof CacheEntry::file - 1, source);
    return true;
}

bool dbFormatStackFrame(uintptr_t address, char* out, u32 size)
{
    if (size > 0)
        out[0] = 0;
    char module[MAXPATH], function[MAXPATH], file[MAXPATH];
    u32 line = 0;
    if (!dbResolveSymbol(address, module, function, file, &line))
        return false;
    // The nine blanks of the second form stand for " Ln ", the four-digit line and a space, so the
    // modules line up as long as the function name fits its 35 columns.
    if (file[0] && line != 0)
        snprintf(out, size, "0x%08" PRIxPTR ": %-35s Ln %4u (%s)", address, file, line, module);
    else
        snprintf(out, size, "0x%08" PRIxPTR ": %-35s         (%s)", address, function, module);
    return true;
}

void dbSymbolCacheReset()
{
    std::lock_guard<std::mutex> lock(s_cacheLock);
    if (s_cacheFilled)
        memset(s_cache, 0, sizeof s_cache);
    s_cacheFilled = false;
    s_cacheUse = 0;
}

bool dbSymbolCacheLookup(uintptr_t address, char* module, char* function, char* file, u32* line)
{
    std::lock_guard<std::mutex> lock(s_cacheLock);
    // Misses advance the count too. An insert takes the current value, so a new entry ranks among
    // the most recently used.
    ++s_cacheUse;
    for (CacheEntry& entry : s_cache[address % kCacheBuckets])
    {
        // Free entries hold address 0, so a lookup of 0 would otherwise match one.
        if (entry.address != address || address == 0)
            continue;
        strcpy(module, entry.module);
        strcpy(function, entry.function);
        strcpy(file, entry.file);
        *line = entry.line;
        entry.lastUse = s_cacheUse;
        return true;
    }
    return false;
}

void dbSymbolCacheInsert(uintptr_t address, const char* module, const char* function, const char* file,
                         u32 line)
{
    if (address == 0)
        return;
    std::lock_guard<std::mutex> lock(s_cacheLock);
    CacheEntry* bucket = s_cache[address % kCacheBuckets];
    // The address itself (two threads resolved it at once), else the first free entry, else the
    // least recently used one (the first of equals).
    CacheEntry* target = nullptr;
    for (u32 i = 0; i < kCacheWays && !target; ++i)
        if (bucket[i].address == address)
            target = &bucket[i];
    for (u32 i = 0; i < kCacheWays && !target; ++i)
        if (bucket[i].address == 0)
            target = &bucket[i];
    if (!target)
    {
        // With lastUse values 5, 3, 3, 9, 7, 8 the strict comparison settles on the second entry.
        target = &bucket[0];
        for (u32 i = 1; i < kCacheWays; ++i)
            if (bucket[i].lastUse < target->lastUse)
                target = &bucket[i];
    }
    s_cacheFilled = true;
    target->address = address;
    CopyCut(target->module, sizeof target->module - 1, module ? module : "");
    CopyCut(target->function, sizeof target->function - 1, function ? function : "");
    CopyCut(target->file, sizeof target->file - 1, file ? file : "");
    target->line = line;
    target->lastUse = s_cacheUse;
}
