#pragma once
// What the rooms of the crash handler share, and nothing beyond them may use: the handling
// (CrashHandler.cpp) calls the writer (CrashWriter.cpp), which has the record (CrashRecord.cpp)
// written by a copy of the process, and the report tool (CrashReportTool.cpp); below them all,
// the state found at installation and the crash's own, and helpers of text and time
// (CrashInternal.cpp). Everything declared here may run in a signal handler, unless its comment
// says otherwise: nothing allocates, locks or loads.
#include "core/CrashHandler.h"
#include "core/NameShown.h"
#include "core/StlExString.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace CrashDetail
{
// ---- state ---------------------------------------------------------------------------------------

// What a crash needs and may not look up itself, found at installation (CrashHandler.cpp): the
// user's state folder, the local time's offset, the file a starter reads the notice from, the
// folder of the program this one was copied from (CrashCopiedFromVariable; empty for a program that
// runs from its own place).
extern char g_stateFolder[PATH_MAX];
extern long g_utcOffset;
extern char g_noticePath[PATH_MAX];
extern char g_copiedFrom[PATH_MAX];
// The user's name for the log's "run by" line: the user database allocates, which a crash may not.
extern char g_userName[256];

// The process that crashed: the report is written by a forked copy of it, whose own id names
// nothing the user can find.
extern pid_t g_crashedPid;
// When it crashed: the report's name and its "Error occurred at" line.
extern time_t g_crashTime;
int CrashedProcessId();
// The paths of the crash's records ("" before, and where none was written).
constexpr size_t PathBytes = PATH_MAX;
extern char g_logPath[PathBytes];
extern char g_dumpPath[PathBytes];
// Set in the copy of the process that writes the report: a crash there ends that copy alone.
extern volatile sig_atomic_t g_inReportWriter;

// ---- text and time -----------------------------------------------------------------------------

void Copy(char* out, size_t size, const char* text);
const char* BaseName(const char* path);
void ExecutablePath(char* out, size_t size);
// The program's own name, or "???" where it cannot be read.
const char* ProgramName(char* storage, size_t size);

// The local time of a crash, with even seconds, from the time zone's offset taken at installation:
// the time zone's own functions may lock and allocate.
struct CivilTime
{
    long long month, day, year, hour, minute, second;
};
CivilTime CivilTimeOf(time_t when);

// The monotonic clock in seconds, and a short wait of a loop that polls.
double Now();
void Pause();

// Text put together in fixed storage by copies alone: what the crashed process itself says and
// starts is made so, since the crashed thread may hold any lock (the allocator's, stdio's, the time
// zone's). Cut at its size; Whole() tells whether all of it fitted.
class SafeText
{
public:
    SafeText(char* storage, size_t size) : m_text(storage), m_size(size) { m_text[0] = 0; }
    SafeText& operator<<(const char* text)
    {
        for (; text && *text; ++text)
        {
            if (m_used + 1 >= m_size)
            {
                m_cut = true;
                break;
            }
            m_text[m_used++] = *text;
        }
        m_text[m_used] = 0;
        return *this;
    }
    // The first n bytes of text.
    SafeText& Part(const char* text, size_t n)
    {
        for (size_t i = 0; i < n && text[i]; ++i)
        {
            const char one[2] = {text[i], 0};
            *this << one;
        }
        return *this;
    }
    SafeText& Clear()
    {
        m_used = 0;
        m_cut = false;
        m_text[0] = 0;
        return *this;
    }
    SafeText& Number(long long value, int digits = 1)
    {
        char reversed[24];
        int n = 0;
        unsigned long long rest = value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value;
        do
        {
            reversed[n++] = char('0' + rest % 10);
            rest /= 10;
        } while (rest || n < digits);
        if (value < 0)
            reversed[n++] = '-';
        char text[24];
        for (int i = 0; i < n; ++i)
            text[i] = reversed[n - 1 - i];
        text[n] = 0;
        return *this << text;
    }
    // A name as messages write one (core/NameShown.h): the notice keeps its lines, and a burn that
    // relays it as one line names the files that are there.
    SafeText& Name(const char* name)
    {
        if (!name)
            return *this;
        const size_t length = strlen(name);
        const size_t room = m_size - 1 - m_used;
        size_t taken = 0;
        m_used += AppendNameShown(m_text + m_used, room, name, length, &taken);
        if (taken < length)
            m_cut = true;
        m_text[m_used] = 0;
        return *this;
    }
    // The system's reason, in English (no locale is read).
    SafeText& Reason(int error)
    {
        const char* text = strerrordesc_np(error);
        return text ? *this << text : (*this << "error ").Number(error);
    }
    const char* Get() const { return m_text; }
    size_t Size() const { return m_used; }
    bool Whole() const { return !m_cut; }

private:
    char* m_text;
    size_t m_size;
    size_t m_used = 0;
    bool m_cut = false;
};

// Writes to a file descriptor, on through interruptions and short writes; the first failure stops
// it and is kept. Line formats as vsnprintf does, its texts (paths, module and user names) shown
// escaped (StlExString::FormatShownV, which allocates nothing), for the record alone (in the
// report's writer); Write is safe anywhere.
class Log
{
public:
    explicit Log(int fd) : m_fd(fd) {}
    __attribute__((format(printf, 2, 3))) void Line(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        const int n = StlExString::FormatShownV(m_line, sizeof m_line, format, args);
        va_end(args);
        if (n > 0)
            Write(m_line, std::min(size_t(n), sizeof m_line - 1));
    }
    void Write(const char* text, size_t n)
    {
        while (n > 0)
        {
            if (m_failed)
                return;
            const ssize_t w = write(m_fd, text, n);
            if (w <= 0 && errno != EINTR)
            {
                m_failed = true;
                m_error = w < 0 ? errno : ENOSPC;
                return;
            }
            if (w > 0)
            {
                text += w;
                n -= size_t(w);
            }
        }
    }
    bool Failed() const { return m_failed; }
    // Why a write failed (a full disk, a quota, an I/O error); 0 while none has.
    int Error() const { return m_error; }

private:
    int m_fd;
    bool m_failed = false;
    int m_error = 0;
    char m_line[2048];
};

// ---- the record (CrashRecord.cpp) ---------------------------------------------------------------

// How far the log was written: its parts, each whole once written.
enum LogPart : int
{
    Part_None,
    Part_Heading,         // sections 1 to 8, the dump written
    Part_Registers,       // and the bytes at the instruction
    Part_ReturnAddresses, // unnamed, as the frame pointers give them
    Part_CallStack,
    Part_StackDump,
    Part_Whole, // and the module list
};

// What the writer of a report did, in memory it shares with the crashed process: the crashed
// process names only what was written whole, and where the writing was cut.
struct WriterOutcome
{
    int logPart;   // LogPart
    int logError;  // why a write of the log failed (a full disk...); 0 where none did
    int dumpError; // the same for the dump
};

// The log's first part: the heading, the dump, the registers and the crashed thread's return
// addresses, with nothing that allocates, locks or loads. `outcome` (may be null) learns how far it
// got.
void WriteFirstPart(Log& log, int dumpFd, const CrashException& exception, WriterOutcome* outcome);
// The rest of the log, which loads debug information and looks up names: not safe in a signal
// handler, so run only by the report's writer.
void WriteRest(Log& log, const CrashException& exception, WriterOutcome* outcome);

// ---- the writer (CrashWriter.cpp) ----------------------------------------------------------------

// Maps the memory the writer tells its outcome in (at installation, else at the crash).
void MapOutcome();
// How long the report's writer may take, in seconds (CrashReportSetWriteSeconds).
int WriteSeconds();
// Writes the crash's records beside the program, else in the other place, within the bound; says in
// `say` where the log is (and where it was cut short) or why there is none. The folder that holds
// the log, or null where none was written.
const char* WriteRecords(const CrashException& exception, SafeText& say);

// ---- the report tool (CrashReportTool.cpp) -------------------------------------------------------

// Starts the report tool in `folder` with the report's contents (and `ownFiles`, null-ended, may be
// null, after the attached ones) and says so in `say`: started, or why not. 0, or the reason it
// could not be started.
int Launch(SafeText& say, const char* folder, const char* title, const char* info, bool flag,
           const char* const* ownFiles);
} // namespace CrashDetail
