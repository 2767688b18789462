#pragma once
// Assertions, fatal exit, trace, warning and channel output. The unit allocates nothing from the
// memory library, so the memory library may report through it.
#include "core/Types.h"

#include <cstdarg>

using SpewHook = void (*)(const char* const* lines, u32 count, u32 channel);

void dbAssertFailed(const char* file, u32 line, const char* expressionText);
void dbSetLocation(const char* file, u32 line);
// The formatted output: each text argument (%s, %c) shown as NameWithEscapes shows it, so that a
// name read from a file cannot act on a terminal or forge a line of the output or a log.
void dbFatalf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dbTracef(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dbTracefAt(const char* file, u32 line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void dbPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dbWarningf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dbChannelf(u32 channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
void dbPrintHex(const void* data, u32 size);
const char* dbFormatLocation(const char* file, int line);
void dbSetThrowOnError(bool enable);
void dbFlush();
void dbFourCCToText(char* out, u32 code);
// Writes the source name of file, "/", line and ":!" (at most 255 characters), then the formatted
// message with its trailing blanks, CR and LF removed, into buffer (cut at size - 1 characters).
void dbFormatWithLocation(char* buffer, u32 size, const char* file, u32 line, const char* format,
                          va_list args);

void dbAddSpewHook(SpewHook hook);
void dbRemoveSpewHook(SpewHook hook);
void dbAddWarningHook(SpewHook hook);
void dbRemoveWarningHook(SpewHook hook);
void dbAddChannelHook(u32 channel, SpewHook hook);
void dbRemoveChannelHook(u32 channel, SpewHook hook);
void dbAddAssertCallback(void (*fn)(void*), void* context);
void dbRemoveAssertCallback(void* context);
// Queued output: messages are copied and delivered later, in order, on an owner thread of their own.
void dbSetQueuedOutput(bool queued);

// The debugger's output: one line goes to stderr as one write with its "\n", unless a hook takes it.
void dbOutputDebugLine(const char* line);
// Test seam: when set, each line bound for the debugger's output goes to this hook instead.
using dbDebugOutputHook = void (*)(const char* line);
dbDebugOutputHook dbSetDebugOutputHook(dbDebugOutputHook hook);

// The breakpoint trap after an assertion, a fatal exit or a programming error: with a debugger
// attached it breaks into it; without one it is a crash, which the crash handler reports before
// the process ends. Only where trap counting is on (tests, through their support library) is it
// counted (dbGetTrapCount) and execution goes on, so that a test can observe it.
void dbDebugBreak();
u32 dbGetTrapCount();
// Test seam: counting instead of crashing.
void dbSetTrapCounting(bool count);

// Test seam: when set, dbAssertFailed hands the failure to this hook instead of its normal
// output and continues, so a test can assert that a programming error was reported.
using dbAssertHook = void (*)(const char* file, u32 line, const char* expressionText);
dbAssertHook dbSetAssertHook(dbAssertHook hook);

#define dbAssert(expr)                                                                                       \
    do                                                                                                       \
    {                                                                                                        \
        static bool s_dbIgnore = false;                                                                      \
        if (!(expr) && !s_dbIgnore)                                                                          \
        {                                                                                                    \
            dbAssertFailed(__FILE__, __LINE__, #expr);                                                       \
            dbDebugBreak();                                                                                  \
        }                                                                                                    \
    } while (0)

// Asserts expr and yields it, for a check whose failure the caller handles as well:
//     if (!dbVerify(buffer != nullptr))
//         return false;
#define dbVerify(expr) ((expr) ? true : (dbAssertFailed(__FILE__, __LINE__, #expr), dbDebugBreak(), false))

#define dbBreak()                                                                                            \
    do                                                                                                       \
    {                                                                                                        \
        static bool s_dbIgnore = false;                                                                      \
        if (!s_dbIgnore)                                                                                     \
        {                                                                                                    \
            dbAssertFailed(__FILE__, __LINE__, "dbBreak");                                                   \
            dbDebugBreak();                                                                                  \
        }                                                                                                    \
    } while (0)
#define dbFatal(...) (dbSetLocation(__FILE__, __LINE__), dbFatalf(__VA_ARGS__))
#define dbTrace(...) dbTracefAt(__FILE__, __LINE__, __VA_ARGS__)
