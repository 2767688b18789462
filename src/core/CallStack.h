#pragma once
// Call stacks and symbol lookup beneath the debug unit and the crash handler, the process switches
// ("nodbg", "notrace", "notrap", "noreport") and the debugger test. Nothing here allocates from the
// memory library: resolved frame lines come from the C runtime's heap, everything else is static.
#include "core/Types.h"

#include <ucontext.h>

// The first place in commandLine where word occurs, or null. A plain, case-sensitive substring
// search: "xnodbgx" contains "nodbg".
const char* dbCommandLineHas(const char* commandLine, const char* word);
// Whether a debugger is attached to the process; always false when the command line has "nodbg".
bool dbIsDebuggerPresent();
// The operating system's own answer (a tracer is attached), whatever the command line says.
bool dbIsDebuggerAttached();

// The file part of path (after the last '\' or '/'), ended one character after its last '.' and
// lower-cased: "...\Debug\db.cpp" gives "db.c". out holds MAXPATH + 1 bytes; longer names are cut.
void dbFormatSourceName(char* out, const char* path);
// Removes trailing ' ', '\n' and '\r' in place, never the first character.
void dbTrimTrailing(char* text);

// A captured call stack: up to 32 code addresses, innermost first, with text lines resolved on the
// first GetLine. Each address names the call instruction of its frame (return address less one).
class dbCallStack
{
public:
    static constexpr u32 MaxFrames = 32;

    dbCallStack() = default;
    // Copies count and addresses only: the copy resolves its own lines.
    dbCallStack(const dbCallStack& other);
    dbCallStack& operator=(const dbCallStack& other);
    ~dbCallStack() { Clear(); }

    // The current thread's stack, starting with the call site in Capture's caller when skip is 0;
    // each unit of skip drops one more frame. Empty with "notrace" on the command line.
    static dbCallStack Capture(u32 skip);
    // Sends title, an empty line, "--stack trace--" and one line per frame to the debug output.
    static void Print(const dbCallStack& stack, const char* title);

    bool operator==(const dbCallStack& other) const;

    u32 GetCount() const { return m_count; }
    uintptr_t GetAddress(u32 i) const { return i < m_count ? m_address[i] : 0; }
    // "" when i >= GetCount() or when the frame cannot be resolved.
    const char* GetLine(u32 i) const;
    void Clear();

private:
    void Resolve() const;

    u32 m_count = 0;
    uintptr_t m_address[MaxFrames] = {};
    mutable char* m_line[MaxFrames] = {};
    mutable bool m_resolved = false;
};

// The raw capture: clears out[0], walks up to 64 frames from here and copies frames skip to
// skip + count - 1 (zeros where the walk ended early). Raw frame 0 lies in the walker, 1 in
// dbCaptureStack, 2 in its caller. False when count + skip exceeds 64 or symbol access is missing.
bool dbCaptureStack(uintptr_t* out, u32 count, u32 skip);
// Walks the stack of a processor context of this thread (getcontext, or a signal handler's context)
// into up to count slots, cleared first; frame 0 is the context's instruction pointer. False when
// symbol access cannot be opened.
bool dbWalkStack(const ucontext_t& context, uintptr_t* out, u32 count);

// Module path, function, shortened source name and line of address. Every output is cleared first
// and holds MAXPATH bytes; results are cut to the symbol cache's field sizes (62, 62 and 34
// characters) so that a cached and a fresh answer read the same. False for 0 or an unknown address.
bool dbResolveSymbol(uintptr_t address, char* module, char* function, char* file, u32* line);
// One frame line: "0x%08x: <file padded to 35> Ln <line in 4> (<module>)" when the frame has a
// source line, otherwise "0x%08x: <function padded to 35>         (<module>)"; cut to size - 1.
bool dbFormatStackFrame(uintptr_t address, char* out, u32 size);
// Opens symbol access for the process; a failed attempt is repeated at the next call.
bool dbLoadDebugHelp();

// The cache of resolved addresses: 2027 buckets of 6 entries, least recently used replaced first.
void dbSymbolCacheReset();
bool dbSymbolCacheLookup(uintptr_t address, char* module, char* function, char* file, u32* line);
void dbSymbolCacheInsert(uintptr_t address, const char* module, const char* function, const char* file,
                         u32 line);
