#include "core/CrashHandler.h"

#include "core/CallStack.h"
#include "core/CrashReport.h"
#include "core/Debug.h"
#include "core/DebugOutput.h"
#include "core/NameShown.h"
#include "core/ProcessInfo.h"
#include "core/UserStateFolder.h"
#include "debughelp/DebugHelp.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfenv>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <typeinfo>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace
{
// ---- exception texts -------------------------------------------------------------------------

struct CodeText
{
    u32 code;
    const char* text;
};
constexpr CodeText s_texts[] = {
    {0x40010005, "a Control-C"},
    {0x40010008, "a Control-Break"},
    {0x80000002, "a Datatype Misalignment"},
    {0x80000003, "a Breakpoint"},
    {0xC0000005, "an Access Violation"},
    {0xC0000006, "an In Page Error"},
    {0xC0000017, "a No Memory"},
    {0xC000001D, "an Illegal Instruction"},
    {0xC0000025, "a Noncontinuable Exception"},
    {0xC0000026, "an Invalid Disposition"},
    {0xC000008C, "a Array Bounds Exceeded"},
    {0xC000008D, "a Float Denormal Operand"},
    {0xC000008E, "a Float Divide by Zero"},
    {0xC000008F, "a Float Inexact Result"},
    {0xC0000090, "a Float Invalid Operation"},
    {0xC0000091, "a Float Overflow"},
    {0xC0000092, "a Float Stack Check"},
    {0xC0000093, "a Float Underflow"},
    {0xC0000094, "an Integer Divide by Zero"},
    {0xC0000095, "an Integer Overflow"},
    {0xC0000096, "a Privileged Instruction"},
    {0xC00000FD, "a Stack Overflow"},
    {0xC0000142, "a DLL Initialization Failed"},
    {0xE06D7363, "a C++ Exception"},
};

// ---- callbacks and settings ------------------------------------------------------------------

struct Callback
{
    void (*fn)();
    float priority;
};
Callback s_callbacks[CrashCallbackCount];

// The report tool as set: a folder that holds "bugreport", or the program itself.
const char* const kToolName = "bugreport";
char s_toolValue[PATH_MAX] = "bugreport";
// The folder of the program this one was copied from (CrashCopiedFromVariable); empty for a program
// that runs from its own place.
char s_copiedFrom[PATH_MAX] = "";
char s_configPath[312] = "";
constexpr size_t PathBytes = PATH_MAX;
char s_logPath[PathBytes] = "";
char s_dumpPath[PathBytes] = "";

// What a crash needs and may not look up itself, found at installation: the user's state folder,
// the local time's offset, the file a starter reads the notice from.
char s_stateFolder[PATH_MAX] = "";
long s_utcOffset = 0;
char s_noticePath[PATH_MAX] = "";
bool s_recordsInStateFolder = false;
// The user's name for the log's "run by" line: the user database allocates, which a crash may not.
char s_userName[256] = "Unknown";

// Processes that end with a crash of this one (CrashReportEndAtCrash).
struct EndAtCrash
{
    std::atomic<pid_t> pid{0};
    const char* what = nullptr;
};
EndAtCrash s_endAtCrash[4];
// What a crash that ends the process puts back first (CrashReportPutBackAtCrash).
std::atomic<void (*)()> s_putBackAtCrash{nullptr};

// ---- installation ----------------------------------------------------------------------------

constexpr int s_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
// The signals that ask a process to end: they wait while a crash is reported.
constexpr int s_endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction s_previous[std::size(s_signals)];
std::terminate_handler s_previousTerminate = nullptr;
bool s_installed = false;
// The thread whose crash is being reported (0 while none is); a crash meanwhile on another thread
// waits for that report to end the process.
std::atomic<pid_t> s_handlingThread{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);
// Set in the copy of the process that writes the report: a crash there ends that copy alone.
volatile sig_atomic_t s_inReportWriter = 0;
// How long the report's writer may take: one that hangs (on a lock another thread held when it was
// made) or crawls is ended, so that every crash ends its process within seconds.
int s_reportSeconds = CrashReportWriteSeconds;
// The bound of a crash past the report's own and the tool's start: the watchdog then says so and
// ends the process; where its words meet what stopped the report (a pipe nobody reads), it is ended
// a second later without them.
int WatchdogSeconds()
{
    return s_reportSeconds + 2;
}
int LastSeconds()
{
    return WatchdogSeconds() + 1;
}

// The handler and the report it writes (symbol lookups included) run on the alternate stack, so it
// is generous; its pages are committed only as they are touched.
constexpr size_t AltStackBytes = 1024 * 1024;

// A thread's alternate stack, with an inaccessible page below it (so that the handler running out
// of it faults rather than writing over what lies below), unmapped when the thread ends.
struct ThreadAltStack
{
    char* mapping = nullptr;
    stack_t previous{}; // what the thread had before (a sanitizer's smaller one, say), put back
    ~ThreadAltStack()
    {
        if (!mapping)
            return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == mapping + PageBytes)
        {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(previous.ss_flags & SS_DISABLE ? &off : &previous, nullptr);
        }
        munmap(mapping, PageBytes + AltStackBytes);
    }
    static constexpr size_t PageBytes = 4096;
};
thread_local ThreadAltStack t_altStack;
void MapAltStack();

// A guarded call in progress on this thread: where a crash jumps back to.
thread_local sigjmp_buf* t_guard = nullptr;

// ---- text helpers ----------------------------------------------------------------------------

void Copy(char* out, size_t size, const char* text)
{
    const size_t n = text ? strnlen(text, size - 1) : 0;
    memcpy(out, text ? text : "", n);
    out[n] = 0;
}

const char* BaseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void ExecutablePath(char* out, size_t size)
{
    const ssize_t n = readlink("/proc/self/exe", out, size - 1);
    out[n > 0 ? size_t(n) : 0] = 0;
}

// The local time with even seconds, as a DOS time stamp keeps it; false when it cannot be had.
bool LocalTime(time_t when, tm& out)
{
    if (!localtime_r(&when, &out))
        return false;
    out.tm_sec &= ~1;
    return true;
}

bool FileExists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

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
        for (; name && *name; ++name)
        {
            const char one[2] = {*name, 0};
            const char* escape = NameCharacterEscape(*name);
            *this << (escape ? escape : one);
        }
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

// The program's own folder, or that of the program it was copied from: where the report tool and
// its configuration are looked for.
const char* ProgramFolder()
{
    return s_copiedFrom[0] ? s_copiedFrom : dbGetExecutableFolder();
}

// The value set, taken against `folder` where relative, and where it names a folder, the program
// "bugreport" in it; `found` tells whether anything stands there.
bool ToolPathIn(SafeText& out, const char* folder, size_t folderLength, bool& found)
{
    if (s_toolValue[0] != '/')
    {
        out.Part(folder, folderLength) << "/";
    }
    out << s_toolValue;
    struct stat st;
    found = out.Whole() && stat(out.Get(), &st) == 0;
    if (found && S_ISDIR(st.st_mode))
        out << "/" << kToolName;
    return out.Whole();
}

// The report tool's full path: the value set, taken against the program's folder, else (where
// relative and nothing stands there) against the folder above it, where the build and the README's
// tree put the tool (tools/<name>/<name> beside tools/bugreport/bugreport). False where it does not
// fit.
bool ToolPath(SafeText& out)
{
    const char* folder = ProgramFolder();
    bool found = false;
    if (!ToolPathIn(out, folder, strlen(folder), found))
        return false;
    const char* slash = strrchr(folder, '/');
    if (found || s_toolValue[0] == '/' || !slash || slash == folder)
        return true;
    char above[PATH_MAX];
    SafeText other(above, sizeof above);
    if (ToolPathIn(other, folder, size_t(slash - folder), found) && found)
        out.Clear() << above;
    return true;
}

// ---- the error log ---------------------------------------------------------------------------

class Log
{
public:
    explicit Log(int fd) : m_fd(fd) {}
    __attribute__((format(printf, 2, 3))) void Line(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        const int n = vsnprintf(m_line, sizeof m_line, format, args);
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

// Copies bytes of this process's memory; false where they cannot be read.
bool ReadMemory(uintptr_t address, void* out, size_t n)
{
    iovec local{out, n};
    iovec remote{reinterpret_cast<void*>(address), n};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(n);
}

// A hexadecimal number at text, which is moved past it.
uintptr_t Hex(const char*& text)
{
    uintptr_t value = 0;
    for (;; ++text)
    {
        const char c = *text;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return value;
        value = value * 16 + uintptr_t(digit);
    }
}

// The end of the mapping that holds address (the stack's base for a stack pointer), and the file
// mapped there into `path` (empty for none). Read from /proc/self/maps by hand: nothing here
// allocates, so it serves the part of the report written first.
uintptr_t MappingOf(uintptr_t address, char* path = nullptr, size_t pathSize = 0)
{
    if (path)
        path[0] = 0;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buffer[8192];
    size_t used = 0;
    uintptr_t end = 0;
    for (;;)
    {
        const ssize_t n = read(fd, buffer + used, sizeof buffer - 1 - used);
        if (n <= 0)
            break;
        used += size_t(n);
        buffer[used] = 0;
        char* line = buffer;
        char* newline;
        while (!end && (newline = strchr(line, '\n')))
        {
            *newline = 0;
            const char* at = line;
            const uintptr_t lo = Hex(at);
            const uintptr_t hi = *at == '-' ? Hex(++at) : 0;
            if (address >= lo && address < hi)
            {
                end = hi;
                // Past the permissions, offset, device and inode.
                for (int field = 0; field < 4 && *at; ++field)
                {
                    while (*at == ' ')
                        ++at;
                    while (*at && *at != ' ')
                        ++at;
                }
                while (*at == ' ')
                    ++at;
                if (path)
                    Copy(path, pathSize, *at == '/' ? at : "");
            }
            line = newline + 1;
        }
        if (end)
            break;
        used = size_t(buffer + used - line);
        memmove(buffer, line, used);
        // A line longer than the buffer is dropped.
        if (used == sizeof buffer - 1)
            used = 0;
    }
    close(fd);
    return end;
}

void Registers(Log& log, const ucontext_t* context, uintptr_t& ip, uintptr_t& sp)
{
    ip = sp = 0;
    log.Line("\r\nRegisters:\r\n");
#if defined(__x86_64__)
    if (!context)
        return;
    const greg_t* r = context->uc_mcontext.gregs;
    auto g = [r](int i) { return (unsigned long long)r[i]; };
    const unsigned cs = unsigned(g(REG_CSGSFS) & 0xFFFF);
    const unsigned gs = unsigned((g(REG_CSGSFS) >> 16) & 0xFFFF);
    const unsigned fs = unsigned((g(REG_CSGSFS) >> 32) & 0xFFFF);
    log.Line("RAX=%016llx CS=%04x RIP=%016llx EFLGS=%08llx\r\n", g(REG_RAX), cs, g(REG_RIP), g(REG_EFL));
    log.Line("RBX=%016llx SS=%04x RSP=%016llx RBP=%016llx\r\n", g(REG_RBX), 0x2bu, g(REG_RSP), g(REG_RBP));
    log.Line("RCX=%016llx DS=%04x RSI=%016llx FS=%04x\r\n", g(REG_RCX), 0u, g(REG_RSI), fs);
    log.Line("RDX=%016llx ES=%04x RDI=%016llx GS=%04x\r\n", g(REG_RDX), 0u, g(REG_RDI), gs);
    log.Line("R8=%016llx R9=%016llx R10=%016llx R11=%016llx\r\n", g(REG_R8), g(REG_R9), g(REG_R10),
             g(REG_R11));
    log.Line("R12=%016llx R13=%016llx R14=%016llx R15=%016llx\r\n", g(REG_R12), g(REG_R13), g(REG_R14),
             g(REG_R15));
    ip = uintptr_t(g(REG_RIP));
    sp = uintptr_t(g(REG_RSP));
#endif
    log.Line("Bytes at CS:RIP:\r\n");
    for (u32 i = 0; i < 16; ++i)
    {
        unsigned char byte;
        if (ip && ReadMemory(ip + i, &byte, 1))
            log.Line("%02x ", byte);
        else
            log.Line("?? ");
    }
    log.Line("\r\n\r\n");
}

void CallStackSection(Log& log, const ucontext_t* context)
{
    log.Line("Call Stack:\r\n");
    uintptr_t frames[64] = {};
    if (context && dbWalkStack(*context, frames, 64))
        for (u32 i = 0; i < 64 && frames[i]; ++i)
        {
            char module[MAXPATH] = "", function[512] = "", file[MAXPATH] = "";
            uint32_t line = 0;
            dhModuleFromAddr(frames[i], module, sizeof module);
            dhSymFromAddr(frames[i], function, sizeof function);
            if (dhLineFromAddr(frames[i], file, sizeof file, &line) && file[0] && line)
                log.Line("0x%08llX: %s Ln %4d (%s)\r\n", (unsigned long long)frames[i], file, int(line),
                         module);
            else
                log.Line("0x%08llX: %s         (%s)\r\n", (unsigned long long)frames[i], function, module);
        }
    else
        log.Line("Exception encountered during stack trace.\r\n");
    log.Line("\r\n");
}

void StackDump(Log& log, uintptr_t sp)
{
    log.Line("Stack dump:\r\n");
    const uintptr_t base = sp ? MappingOf(sp) : 0;
    if (!base)
    {
        log.Line("Exception encountered during stack dump.\r\n\r\n");
        return;
    }
    static char s_dump[32 * 1024];
    const uintptr_t limit = std::min(base, sp + 8192);
    size_t used = 0;
    u32 column = 0;
    for (uintptr_t at = sp; at + sizeof(uintptr_t) <= limit; at += sizeof(uintptr_t))
    {
        uintptr_t word = 0;
        ReadMemory(at, &word, sizeof word);
        if (column == 0)
            used +=
                size_t(snprintf(s_dump + used, sizeof s_dump - used, "%016llx: ", (unsigned long long)at));
        const bool last = at + 2 * sizeof(uintptr_t) > limit;
        used += size_t(snprintf(s_dump + used, sizeof s_dump - used, "%016llx%s", (unsigned long long)word,
                                column == 7 || last ? "\r\n" : " "));
        column = (column + 1) % 8;
        if (used >= sizeof s_dump - 64)
            break;
    }
    log.Write(s_dump, used);
    log.Line("\r\n\r\n");
}

// The local time of a crash, with even seconds, from the time zone's offset taken at installation:
// the time zone's own functions may lock and allocate.
struct CivilTime
{
    long long month, day, year, hour, minute, second;
};
CivilTime CivilTimeOf(time_t when)
{
    const long long local = (long long)when + s_utcOffset;
    long long days = local / 86400;
    long long seconds = local % 86400;
    if (seconds < 0)
    {
        seconds += 86400;
        --days;
    }
    // The civil date of a day count from 1970-01-01.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shifted = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const long long month = shifted < 10 ? shifted + 3 : shifted - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2);
    return {month, day, year, seconds / 3600, seconds / 60 % 60, seconds % 60 & ~1};
}

void TimeText(char* out, size_t size, time_t when)
{
    tm t;
    if (LocalTime(when, t))
        snprintf(out, size, "%d/%d/%d %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour,
                 t.tm_min, t.tm_sec);
    else
        out[0] = 0;
}

int ModuleLine(dl_phdr_info* info, size_t, void* data)
{
    auto& log = *static_cast<Log*>(data);
    char path[MAXPATH];
    if (info->dlpi_name && info->dlpi_name[0])
        Copy(path, sizeof path, info->dlpi_name);
    else
        ExecutablePath(path, sizeof path);
    if (!path[0])
        return 0;
    struct stat st;
    const bool known = stat(path, &st) == 0;
    char date[64] = "";
    if (known)
    {
        char when[48];
        TimeText(when, sizeof when, st.st_mtime);
        if (when[0])
            snprintf(date, sizeof date, " - file date is %s", when);
    }
    // ELF images carry no link time stamp: the field stays 0.
    log.Line("%-35s, loaded at 0x%08llx - %5lld bytes - %08x%s\r\n", path,
             (unsigned long long)info->dlpi_addr, known ? (long long)st.st_size : 0LL, 0u, date);
    return 0;
}

// The process that crashed: the report is written by a forked copy of it, whose own id names
// nothing the user can find.
pid_t s_crashedPid = 0;
// When it crashed: the report's name and its "Error occurred at" line.
time_t s_crashTime = 0;

int CrashedProcessId()
{
    return int(s_crashedPid ? s_crashedPid : getpid());
}

// The dump: a small file of our own holding the exception, the registers and the stack's bytes,
// written into the file the crashed process made for it: 0, or why it could not be written whole.
int WriteDump(int fd, const CrashException& exception, uintptr_t sp)
{
    struct Header
    {
        char magic[4];
        u32 version;
        u32 code;
        u32 pid;
        u64 params[2];
        u64 registers[23];
        u64 stackAddress;
        u64 stackBytes;
    } header{};
    memcpy(header.magic, "ESMD", 4);
    header.version = 1;
    header.code = exception.code;
    header.pid = u32(CrashedProcessId());
    header.params[0] = exception.params[0];
    header.params[1] = exception.params[1];
#if defined(__x86_64__)
    if (exception.context)
        for (int i = 0; i < 23; ++i)
            header.registers[i] = u64(exception.context->uc_mcontext.gregs[i]);
#endif
    static unsigned char s_stack[8192];
    size_t bytes = 0;
    if (sp)
    {
        const uintptr_t limit = std::min(MappingOf(sp), sp + sizeof s_stack);
        if (limit > sp && ReadMemory(sp, s_stack, limit - sp))
            bytes = limit - sp;
    }
    header.stackAddress = sp;
    header.stackBytes = bytes;
    Log out(fd);
    out.Write(reinterpret_cast<const char*>(&header), sizeof header);
    out.Write(reinterpret_cast<const char*>(s_stack), bytes);
    // A disk that takes the bytes only on their way out says so here.
    if (!out.Failed() && fdatasync(fd) != 0 && errno != EINVAL)
        return errno;
    return out.Error();
}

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
const char* const s_partTexts[] = {
    "", "its heading", "its registers", "its return addresses", "its call stack", "its stack dump", ""};

// What the writer of a report did, in memory it shares with the crashed process: the crashed
// process names only what was written whole, and where the writing was cut.
struct WriterOutcome
{
    int logPart;   // LogPart
    int logError;  // why a write of the log failed (a full disk...); 0 where none did
    int dumpError; // the same for the dump
};
WriterOutcome* s_outcome = nullptr;

// Made at installation (a report made without it maps it then): where it cannot be, how far the
// writer got is judged by what it left.
void MapOutcome()
{
    if (s_outcome)
        return;
    void* shared =
        mmap(nullptr, sizeof(WriterOutcome), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    s_outcome = shared == MAP_FAILED ? nullptr : static_cast<WriterOutcome*>(shared);
}

void Reached(LogPart part, const Log& log)
{
    if (s_outcome && !log.Failed())
        s_outcome->logPart = part;
    if (s_outcome && log.Failed() && !s_outcome->logError)
        s_outcome->logError = log.Error();
}

// The return addresses of the crashed thread as its frame pointers chain them (the instruction's own
// first), read with nothing that allocates or locks; a frame without them ends the list.
u32 ReturnAddresses(const ucontext_t* context, uintptr_t* out, u32 max)
{
    u32 n = 0;
#if defined(__x86_64__)
    if (!context || max == 0)
        return 0;
    const greg_t* r = context->uc_mcontext.gregs;
    out[n++] = uintptr_t(r[REG_RIP]);
    const uintptr_t sp = uintptr_t(r[REG_RSP]);
    const uintptr_t end = sp ? MappingOf(sp) : 0;
    for (uintptr_t bp = uintptr_t(r[REG_RBP]); n < max && bp >= sp && bp + 16 <= end && !(bp & 7);)
    {
        uintptr_t frame[2];
        if (!ReadMemory(bp, frame, sizeof frame) || !frame[1])
            break;
        out[n++] = frame[1];
        if (frame[0] <= bp)
            break;
        bp = frame[0];
    }
#endif
    return n;
}

// The log's first part: the heading, the dump, the registers and the crashed thread's return
// addresses. Nothing here allocates, locks or loads: a crash in the allocator, or one that holds the
// loader's lock, still leaves it.
void WriteFirstPart(Log& log, int dumpFd, const CrashException& exception)
{
    char exePath[MAXPATH];
    ExecutablePath(exePath, sizeof exePath);
    const char* exeName = BaseName(exePath);
    const char* text = CrashReportExceptionText(exception.code);
    char cppText[1024];
    if (exception.code == CrashCode_CppException && exception.text)
    {
        snprintf(cppText, sizeof cppText, "%s (%s)", text, exception.text);
        text = cppText;
    }
    uintptr_t ip = 0, sp = 0;
    unsigned cs = 0;
#if defined(__x86_64__)
    if (exception.context)
    {
        ip = uintptr_t(exception.context->uc_mcontext.gregs[REG_RIP]);
        sp = uintptr_t(exception.context->uc_mcontext.gregs[REG_RSP]);
        cs = unsigned(exception.context->uc_mcontext.gregs[REG_CSGSFS] & 0xFFFF);
    }
#endif
    char module[MAXPATH] = "";
    if (ip)
        MappingOf(ip, module, sizeof module);
    log.Line("%s caused %s in module %s at %04x:%08llx.\r\n", exeName, text,
             module[0] ? BaseName(module) : "Unknown", cs, (unsigned long long)ip);
    if (s_crashTime == time_t(-1))
        log.Line("Error occurred at .\r\n");
    else
    {
        const CivilTime t = CivilTimeOf(s_crashTime);
        log.Line("Error occurred at %lld/%lld/%lld %02lld:%02lld:%02lld.\r\n", t.month, t.day, t.year, t.hour,
                 t.minute, t.second);
    }
    log.Line("%s, run by %s.\r\n", exeName, s_userName);
    utsname name;
    if (uname(&name) == 0)
        log.Line("%s %s.\r\n", name.sysname, name.release);
    log.Line("%d processor(s), type %d.\r\n", int(sysconf(_SC_NPROCESSORS_ONLN)),
#if defined(__x86_64__)
             8664
#else
             0
#endif
    );
    const unsigned long long pages = (unsigned long long)sysconf(_SC_PHYS_PAGES);
    const unsigned long long total = pages * (unsigned long long)sysconf(_SC_PAGESIZE);
    log.Line("%llu MBytes physical memory.\r\n", (total + (1ull << 20) - 1) >> 20);
    if (exception.code == CrashCode_AccessViolation && exception.paramCount >= 2)
        log.Line("%s location %08llx caused an access violation.\r\n",
                 exception.params[0] ? "Write to" : "Read from", (unsigned long long)exception.params[1]);
    // Our dump needs no debug information: it is written whatever loads later.
    log.Line("\r\n");
    const int dumpError = dumpFd >= 0 ? WriteDump(dumpFd, exception, sp) : EBADF;
    if (dumpError == 0)
        log.Line("MiniDump saved to file '%s'", s_dumpPath);
    else
        log.Line("MiniDump failed to save.");
    if (s_outcome && dumpFd >= 0)
        s_outcome->dumpError = dumpError;
    log.Line("\r\n");
    Reached(Part_Heading, log);

    Registers(log, exception.context, ip, sp);
    Reached(Part_Registers, log);

    log.Line("Return addresses:\r\n");
    uintptr_t addresses[64];
    const u32 count = ReturnAddresses(exception.context, addresses, 64);
    for (u32 i = 0; i < count; ++i)
        log.Line("0x%08llX\r\n", (unsigned long long)addresses[i]);
    log.Line("\r\n");
    Reached(Part_ReturnAddresses, log);
}

// The rest of the log, which loads debug information and looks up names: a crash or a lock met
// here cuts the log after its first part.
void WriteRest(Log& log, const CrashException& exception)
{
    uintptr_t sp = 0;
#if defined(__x86_64__)
    if (exception.context)
        sp = uintptr_t(exception.context->uc_mcontext.gregs[REG_RSP]);
#endif
    if (!dbLoadDebugHelp())
        log.Line("Call Stack:\r\nException encountered during stack trace.\r\n\r\n");
    else
        CallStackSection(log, exception.context);
    Reached(Part_CallStack, log);
    StackDump(log, sp);
    Reached(Part_StackDump, log);
    log.Line("\r\nModule list: names, addresses, sizes, time stamps and file times:\r\n");
    dl_iterate_phdr(&ModuleLine, &log);
    Reached(Part_Whole, log);
}

// ---- handling --------------------------------------------------------------------------------
//
// The crashed process itself does only what is safe in a crashing process: it names and makes the
// report's files, lets a copy of itself (made by _Fork) write them within a bound, starts the
// report tool, says what happened and ends. The copy does the rest, which need not be safe: a lock
// held by the crashed thread at most stops the copy, which is then ended.

// The file a starter named for the notice, opened to add to it; -1 where there is none of this user's.
int OpenNotice()
{
    if (!s_noticePath[0])
        return -1;
    const int fd = open(s_noticePath, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()))
    {
        close(fd);
        return -1;
    }
    return fd;
}

// How much of the notice its file has been given as the crash began.
size_t s_noticeBegun = 0;

// The notice's start (what crashed), given to the starter's file at once: the starter then knows a
// crash is being reported, and waits for it.
void BeginNotice(const SafeText& text)
{
    s_noticeBegun = 0;
    const int fd = OpenNotice();
    if (fd < 0)
        return;
    Log(fd).Write(text.Get(), text.Size());
    s_noticeBegun = text.Size();
    close(fd);
}

// The notice: to the file a starter that relays it named, else to stderr.
void Say(const SafeText& text)
{
    const int fd = OpenNotice();
    if (fd < 0)
        Log(STDERR_FILENO).Write(text.Get(), text.Size());
    else
    {
        const size_t begun = std::min(s_noticeBegun, text.Size());
        Log(fd).Write(text.Get() + begun, text.Size() - begun);
        close(fd);
    }
    s_noticeBegun = 0;
}

// The program's own name, or "???" where it cannot be read.
const char* ProgramName(char* storage, size_t size)
{
    ExecutablePath(storage, size);
    return storage[0] ? BaseName(storage) : "???";
}

// The report's base name: "<month>-<day>-<year>_<hh>_<mm>_<ss>_<pid>" in local time with even
// seconds (the time zone's offset taken at installation), else the program's name and the pid.
void BaseNameOfReport(SafeText& out, time_t now)
{
    if (now == time_t(-1))
    {
        char exe[MAXPATH];
        const char* name = ProgramName(exe, sizeof exe);
        const char* dot = strrchr(name, '.');
        char stem[MAXPATH];
        Copy(stem, dot ? std::min(sizeof stem, size_t(dot - name) + 1) : sizeof stem, name);
        out << stem << "_";
        out.Number(CrashedProcessId());
        return;
    }
    const CivilTime t = CivilTimeOf(now);
    out.Number(t.month) << "-";
    out.Number(t.day) << "-";
    out.Number(t.year) << "_";
    out.Number(t.hour, 2) << "_";
    out.Number(t.minute, 2) << "_";
    out.Number(t.second, 2) << "_";
    out.Number(CrashedProcessId());
}

// A file made for this process alone to write: never through a link at its name, never in place of
// anything. Its name goes to `path` (empty where it does not fit).
int MakeRecord(char* path, size_t size, const char* folder, const char* base, const char* end, mode_t mode,
               int flags)
{
    SafeText name(path, size);
    name << folder << "/" << base << end;
    if (!name.Whole())
    {
        path[0] = 0;
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | flags, mode);
    if (fd < 0)
        path[0] = 0;
    return fd;
}

// Removes a record this process made and left empty, while its name still leads to it.
void RemoveRecord(int fd, char* path)
{
    struct stat made, named;
    if (fstat(fd, &made) == 0 && lstat(path, &named) == 0 && made.st_dev == named.st_dev &&
        made.st_ino == named.st_ino)
        unlink(path);
    path[0] = 0;
}

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void Pause()
{
    const timespec step{0, 2 * 1000 * 1000};
    nanosleep(&step, nullptr);
}

// How the report's writer ended.
enum class Writer
{
    Done,
    NotStarted, // no copy of the process could be made: `error`
    TimedOut,   // ended after s_reportSeconds
    Crashed,    // `error` is its signal
};

// Writes the error log and the dump into their files in a copy of the process, and waits for it
// until the deadline. The crash callbacks run there too (where asked), after the log's first part:
// they are the program's own code, which may meet what the crash broke.
Writer WriteInCopy(const CrashException& exception, int logFd, int dumpFd, bool callbacks, double deadline,
                   int& error)
{
    const pid_t writer = _Fork();
    if (writer == 0)
    {
        s_inReportWriter = 1;
        // Should the crashed process be gone, the copy still ends (by the system's own action: the
        // crashed process's watchdog is not the copy's).
        struct sigaction end
        {
        };
        end.sa_handler = SIG_DFL;
        sigemptyset(&end.sa_mask);
        sigaction(SIGALRM, &end, nullptr);
        alarm(unsigned(std::max(0.0, deadline - Now())) + 2);
        feclearexcept(FE_ALL_EXCEPT);
        Log log(logFd);
        if (logFd >= 0)
            WriteFirstPart(log, dumpFd, exception);
        if (callbacks)
            for (const Callback& entry : s_callbacks)
                if (entry.fn)
                    entry.fn();
        if (logFd >= 0 && !log.Failed())
            WriteRest(log, exception);
        _exit(0);
    }
    if (writer < 0)
    {
        error = errno;
        return Writer::NotStarted;
    }
    int status = 0;
    for (;;)
    {
        const pid_t done = waitpid(writer, &status, WNOHANG);
        // A program that has its children reaped for it leaves nothing to wait for.
        if (done == writer || (done < 0 && errno != EINTR))
            break;
        if (Now() >= deadline)
        {
            kill(writer, SIGKILL);
            while (waitpid(writer, &status, 0) < 0 && errno == EINTR)
            {
            }
            return Writer::TimedOut;
        }
        Pause();
    }
    // The copy ends a crash of its own with 128 and the signal; the system ends it for one it held.
    if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) > 128))
    {
        error = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status) - 128;
        return Writer::Crashed;
    }
    return Writer::Done;
}

void SayWhat(SafeText& say, const CrashException& exception)
{
    if (!exception.signal)
    {
        say << "an uncaught C++ exception";
        if (exception.text && exception.text[0])
            say << " (" << exception.text << ")";
        return;
    }
    const char* name = sigabbrev_np(exception.signal);
    if (name)
        say << "SIG" << name;
    else
        say.Number(exception.signal);
    if (exception.sender > 0 && exception.sender != CrashedProcessId())
        (say << " sent by process ").Number(exception.sender);
    if (exception.code != CrashCode_Abort)
        say << ", " << CrashReportExceptionText(exception.code);
}

// Adds one argument, copied into the storage; false when it does not fit.
bool Add(CrashReportArguments& out, size_t& used, const char* text)
{
    const size_t n = strlen(text) + 1;
    if (used + n > sizeof out.storage || out.argc + 1 >= std::size(out.argv))
        return false;
    memcpy(out.storage + used, text, n);
    out.argv[out.argc++] = out.storage + used;
    out.argv[out.argc] = nullptr;
    used += n;
    return true;
}

// The argument vector, with the crash's own files (null-ended, may be null) after the attached ones.
bool BuildArguments(CrashReportArguments& out, const char* title, const char* info, bool flag,
                    const char* const* ownFiles)
{
    out.argc = 0;
    out.argv[0] = nullptr;
    if (!s_toolValue[0])
        return false;
    size_t used = 0;
    char tool[PATH_MAX];
    SafeText toolPath(tool, sizeof tool);
    char exePath[MAXPATH];
    ExecutablePath(exePath, sizeof exePath);
    char pid[24];
    SafeText(pid, sizeof pid).Number(CrashedProcessId());
    if (!s_configPath[0])
    {
        char ini[sizeof s_configPath];
        SafeText iniPath(ini, sizeof ini);
        iniPath << ProgramFolder() << "/bugreport.ini";
        if (iniPath.Whole() && FileExists(ini))
            Copy(s_configPath, sizeof s_configPath, ini);
    }
    bool ok = ToolPath(toolPath) && Add(out, used, tool) && Add(out, used, pid) &&
              Add(out, used, exePath[0] ? BaseName(exePath) : "???") && Add(out, used, title ? title : "");
    if (info && info[0])
        ok = ok && Add(out, used, "-i") && Add(out, used, info);
    if (const char* text = CrashReportGetString1(); text[0])
        ok = ok && Add(out, used, "-v") && Add(out, used, text);
    if (const char* text = CrashReportGetString2(); text[0])
        ok = ok && Add(out, used, "-l") && Add(out, used, text);
    if (s_configPath[0])
        ok = ok && Add(out, used, "-c") && Add(out, used, s_configPath);
    if (!flag)
        ok = ok && Add(out, used, "-m");
    for (u32 i = 0; i < CrashReportMaxMessages; ++i)
        if (const char* message = CrashReportGetMessage(i); message[0])
            ok = ok && Add(out, used, "-t") && Add(out, used, message);
    for (int slot = 0; slot < int(CrashReportMaxFiles); ++slot)
    {
        bool deleteAfterSend = false;
        if (const char* path = CrashReportGetFile(slot, &deleteAfterSend))
            ok = ok && Add(out, used, deleteAfterSend ? "-fd" : "-f") && Add(out, used, path);
    }
    for (; ownFiles && *ownFiles; ++ownFiles)
        ok = ok && Add(out, used, "-fd") && Add(out, used, *ownFiles);
    return ok;
}

// Starts the tool in `folder` and does not wait for it: 0, or the system's reason it could not be
// started (`inFolder` set where entering the folder failed). The child only enters the folder and
// runs the tool, so this is safe in a crashing process too.
int StartTool(char* const argv[], const char* folder, bool& inFolder)
{
    inFolder = false;
    int told[2];
    if (pipe2(told, O_CLOEXEC) != 0)
        return errno;
    const pid_t child = _Fork();
    if (child == 0)
    {
        // The tool starts with no signal held: the crash's own is, in its handler.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int failure[2] = {1, 0};
        if (chdir(folder) == 0)
        {
            failure[0] = 2;
            execve(argv[0], argv, environ);
        }
        failure[1] = errno;
        [[maybe_unused]] const ssize_t written = write(told[1], failure, sizeof failure);
        _exit(127);
    }
    const int forkError = errno;
    close(told[1]);
    if (child < 0)
    {
        close(told[0]);
        return forkError;
    }
    // The pipe closes at the tool's start; the child's step and reason come through it otherwise.
    int failure[2] = {0, 0};
    ssize_t n;
    while ((n = read(told[0], failure, sizeof failure)) < 0 && errno == EINTR)
    {
    }
    close(told[0]);
    if (n != ssize_t(sizeof failure))
        return 0;
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    inFolder = failure[0] == 1;
    return failure[1] ? failure[1] : EIO;
}

// Starts the report tool in `folder` with the report's contents and says so in `say`: started, or
// why not. 0, or the reason it could not be started.
int Launch(SafeText& say, const char* folder, const char* title, const char* info, bool flag,
           const char* const* ownFiles)
{
    static CrashReportArguments s_arguments;
    if (!BuildArguments(s_arguments, title, info, flag, ownFiles))
    {
        if (!s_toolValue[0])
            say << "no report tool was started: none is set.";
        else
            say << "no report tool was started: its arguments do not fit.";
        return E2BIG;
    }
    bool inFolder = false;
    const int error = StartTool(s_arguments.argv, folder, inFolder);
    (say << "the report tool '").Name(s_arguments.argv[0]) << "' ";
    if (!error)
        return (say << "was started."), 0;
    say << "could not be started: ";
    if (inFolder)
        (say << "its working folder '").Name(folder) << "': ";
    say.Reason(error) << ".";
    return error;
}

// Ends the processes that go with this one (its burner) and says so: none of their work follows the
// crash. SIGTERM first, so that each removes what it had begun; SIGKILL where one has not ended
// within a second.
void EndWhatGoesWithIt(SafeText& say)
{
    for (EndAtCrash& entry : s_endAtCrash)
        if (const pid_t pid = entry.pid.load(); pid > 0)
            kill(pid, SIGTERM);
    const double until = Now() + 1;
    for (EndAtCrash& entry : s_endAtCrash)
    {
        const pid_t pid = entry.pid.exchange(0);
        if (pid <= 0)
            continue;
        bool killed = false;
        for (;;)
        {
            const pid_t done = waitpid(pid, nullptr, WNOHANG);
            // Reaped here, or by the thread that started it.
            if (done == pid || (done < 0 && errno != EINTR))
                break;
            if (!killed && Now() >= until)
            {
                kill(pid, SIGKILL);
                killed = true;
            }
            Pause();
        }
        (say << " Its " << (entry.what ? entry.what : "child") << " (process ").Number(pid) << ") was ended.";
    }
}

// Why the writing of a log stopped before its end.
void SayWhyCut(SafeText& say, Writer writer, int error)
{
    if (writer == Writer::TimedOut)
        (say << "its writing did not end within ").Number(s_reportSeconds) << " s";
    else if (writer == Writer::Crashed)
        say << "its writing crashed with SIG" << (sigabbrev_np(error) ? sigabbrev_np(error) : "?");
    else if (writer == Writer::NotStarted)
        (say << "no process could write it: ").Reason(error);
    else
        say << "its writing ended before its end";
}

void ReportAndLaunch(const CrashException& exception)
{
    s_crashedPid = getpid();
    s_crashTime = time(nullptr);
    s_logPath[0] = s_dumpPath[0] = 0;
    char exe[MAXPATH];
    const char* name = ProgramName(exe, sizeof exe);
    char base[256];
    SafeText baseName(base, sizeof base);
    BaseNameOfReport(baseName, s_crashTime);
    static char s_notice[8192];
    SafeText say(s_notice, sizeof s_notice);
    say.Name(name) << " (process ";
    say.Number(CrashedProcessId()) << ") crashed: ";
    SayWhat(say, exception);
    say << ".";
    BeginNotice(say);
    EndWhatGoesWithIt(say);

    // The records go beside the program, else to the user's state folder; a program that runs from
    // a copy removed after its run keeps them in the state folder, else beside the program it was
    // copied from, never beside the copy.
    const char* folders[2] = {dbGetExecutableFolder(), s_stateFolder};
    if (s_copiedFrom[0])
        folders[0] = s_copiedFrom;
    if (s_recordsInStateFolder || s_copiedFrom[0])
        std::swap(folders[0], folders[1]);
    struct Refusal
    {
        const char* folder;
        int error;
    } refused[2]{};
    int refusals = 0;
    int logFd = -1;
    const char* recordFolder = nullptr;
    MapOutcome();
    // One bound for the writing wherever it goes: a second place is tried only in what is left.
    const double deadline = Now() + s_reportSeconds;
    Writer writer = Writer::Done;
    int writerError = 0, part = Part_Whole, dumpLost = 0;
    bool callbacks = true;
    for (size_t i = 0; i < std::size(folders); ++i)
    {
        const char* folder = folders[i];
        if (!folder[0] || Now() >= deadline)
            continue;
        const bool last = i + 1 == std::size(folders) || !folders[i + 1][0];
        const bool state = folder == s_stateFolder;
        if (const int made = state ? MakeUserStateFolder(folder) : 0)
        {
            refused[refusals++] = {folder, made};
            continue;
        }
        // The crashed user's alone, wherever they lie: they hold paths, messages and stack bytes.
        logFd = MakeRecord(s_logPath, sizeof s_logPath, folder, base, "_ErrorLog.txt", 0600, O_SYNC);
        if (logFd < 0)
        {
            refused[refusals++] = {folder, errno};
            continue;
        }
        const int dumpFd = MakeRecord(s_dumpPath, sizeof s_dumpPath, folder, base, "_MiniDump.dmp", 0600, 0);
        if (s_outcome)
            *s_outcome = WriterOutcome{};
        writer = WriteInCopy(exception, logFd, dumpFd, callbacks, deadline, writerError);
        callbacks = false;
        struct stat st;
        const bool empty = fstat(logFd, &st) == 0 && st.st_size == 0;
        part = s_outcome ? s_outcome->logPart : writer == Writer::Done ? Part_Whole : Part_None;
        const int logError = s_outcome ? s_outcome->logError : 0;
        const int dumpError = s_outcome && dumpFd >= 0 ? s_outcome->dumpError : 0;
        // What this folder could not take whole is tried in the other: nothing of it stays here.
        if (logError || (dumpError && !last))
        {
            RemoveRecord(logFd, s_logPath);
            close(logFd);
            logFd = -1;
            if (dumpFd >= 0)
            {
                RemoveRecord(dumpFd, s_dumpPath);
                close(dumpFd);
            }
            refused[refusals++] = {folder, logError ? logError : dumpError};
            continue;
        }
        if (dumpFd >= 0)
        {
            if (dumpError || (fstat(dumpFd, &st) == 0 && st.st_size == 0))
                RemoveRecord(dumpFd, s_dumpPath);
            close(dumpFd);
        }
        dumpLost = dumpError;
        // A log its writer left empty is no record.
        if (empty)
        {
            RemoveRecord(logFd, s_logPath);
            close(logFd);
            logFd = -1;
            break;
        }
        close(logFd);
        recordFolder = folder;
        break;
    }

    if (recordFolder)
    {
        (say << " Error log: '").Name(s_logPath) << "'";
        for (int i = 0; i < refusals; ++i)
            ((say << " (the folder '").Name(refused[i].folder) << "' refused it: ").Reason(refused[i].error)
                << ")";
        say << ".";
        if (part < Part_Whole || writer != Writer::Done)
        {
            say << " It is cut short";
            if (part > Part_None && part < Part_Whole)
                say << " after " << s_partTexts[part];
            say << ": ";
            SayWhyCut(say, writer, writerError);
            say << ".";
        }
        if (dumpLost)
            (say << " No dump could be written: ").Reason(dumpLost) << ".";
    }
    else if (refusals == 0 && writer == Writer::Done)
        say << " No error log could be written: there is no folder for it.";
    else
    {
        say << " No error log could be written: ";
        for (int i = 0; i < refusals; ++i)
            ((say << (i ? "; '" : "'")).Name(refused[i].folder) << "': ").Reason(refused[i].error);
        if (writer != Writer::Done)
            SayWhyCut(say << (refusals ? "; " : ""), writer, writerError);
        say << ".";
    }
    (say << "\n").Name(name) << ": ";
    if (!recordFolder)
        say << "no report tool was started: there is no error log to report.";
    else if (dbCommandLineHas(dbGetCommandLine(), "noreport"))
        say << "no report tool was started (\"noreport\" on the command line).";
    else
    {
        const char* ownFiles[] = {s_logPath, s_dumpPath[0] ? s_dumpPath : nullptr, nullptr};
        Launch(say, recordFolder, "Crash", nullptr, true, ownFiles);
    }
    say << "\n";
    Say(say);
}

// Where another thread reports its crash: the process ends with that report, within its bound.
[[noreturn]] void WaitForTheReport()
{
    const double deadline = Now() + LastSeconds();
    while (Now() < deadline)
        Pause();
    _exit(1);
}

void EndNow(int)
{
    kill(getpid(), SIGKILL);
}

// Past the bound, whatever the report met (a system call that never returns, say), it is said to be
// cut short, and the process is ended.
void WatchdogFired(int)
{
    // Its words may block where the report's did: they are given a second.
    struct sigaction end
    {
    };
    end.sa_handler = &EndNow;
    sigemptyset(&end.sa_mask);
    sigaction(SIGALRM, &end, nullptr);
    alarm(unsigned(LastSeconds() - WatchdogSeconds()));
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr);
    char exe[MAXPATH], line[MAXPATH + 128];
    SafeText say(line, sizeof line);
    say.Name(ProgramName(exe, sizeof exe)) << ": the report of its crash did not end within ";
    say.Number(WatchdogSeconds()) << " s; the process is ended.\n";
    Say(say);
    kill(getpid(), SIGKILL);
}

// Set for the report, put back where the process goes on (a guarded call).
struct Watchdog
{
    struct sigaction previousAction
    {
    };
    sigset_t previousMask{};
    unsigned previousAlarm = 0;

    void Arm()
    {
        struct sigaction fire
        {
        };
        fire.sa_handler = &WatchdogFired;
        sigemptyset(&fire.sa_mask);
        sigaction(SIGALRM, &fire, &previousAction);
        sigset_t alarmOnly;
        sigemptyset(&alarmOnly);
        sigaddset(&alarmOnly, SIGALRM);
        pthread_sigmask(SIG_UNBLOCK, &alarmOnly, &previousMask);
        previousAlarm = alarm(unsigned(WatchdogSeconds()));
    }
    void Disarm()
    {
        alarm(previousAlarm);
        sigaction(SIGALRM, &previousAction, nullptr);
        pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    }
};

// The ending signals' dispositions that would end the process at once, replaced while a crash is
// reported by one that waits for the report (another thread may take a signal sent to the process).
struct sigaction s_endingPrevious[std::size(s_endingSignals)];
bool s_endingReplaced[std::size(s_endingSignals)];

void WaitThenEnd(int signal)
{
    CrashReportWaitForTheReport();
    // The process goes on (a guarded call): the signal does what it would have done.
    for (size_t i = 0; i < std::size(s_endingSignals); ++i)
        if (s_endingSignals[i] == signal && s_endingReplaced[i])
            sigaction(signal, &s_endingPrevious[i], nullptr);
    raise(signal);
}

// The ending signals wait while the crash is reported: held by this thread, and taken by one that
// waits where another thread would meet them. The previous mask goes to `previous`.
void HoldEndingSignals(sigset_t& previous)
{
    const sigset_t ending = CrashReportEndingSignals();
    pthread_sigmask(SIG_BLOCK, &ending, &previous);
    for (size_t i = 0; i < std::size(s_endingSignals); ++i)
    {
        struct sigaction current;
        s_endingReplaced[i] = sigaction(s_endingSignals[i], nullptr, &current) == 0 &&
                              !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
        if (!s_endingReplaced[i])
            continue;
        struct sigaction wait
        {
        };
        wait.sa_handler = &WaitThenEnd;
        wait.sa_mask = ending;
        sigaction(s_endingSignals[i], &wait, &s_endingPrevious[i]);
    }
}

void ReleaseEndingSignals(const sigset_t& previous)
{
    for (size_t i = 0; i < std::size(s_endingSignals); ++i)
        if (std::exchange(s_endingReplaced[i], false))
            sigaction(s_endingSignals[i], &s_endingPrevious[i], nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void EndWithReport(const CrashException& exception)
{
    // A crash of the report's writer ends that copy alone; the crashed process says so.
    if (s_inReportWriter)
        _exit(128 + (exception.signal > 0 ? exception.signal : SIGABRT));
    const pid_t thread = pid_t(gettid());
    pid_t handling = 0;
    if (!s_handlingThread.compare_exchange_strong(handling, thread))
    {
        if (handling != thread)
            WaitForTheReport();
        // A crash while the crash is handled ends the process.
        char exe[MAXPATH], line[MAXPATH + 64];
        SafeText say(line, sizeof line);
        say.Name(ProgramName(exe, sizeof exe)) << ": crashed again while it reported a crash.\n";
        Say(say);
        _exit(1);
    }
    sigset_t previousMask;
    HoldEndingSignals(previousMask);
    // A guarded call goes on after its crash: only a process that ends undoes its command. Before
    // the watchdog: the put-back waits for a rename in flight, however long it takes.
    if (!t_guard)
        if (void (*putBack)() = s_putBackAtCrash.load())
            putBack();
    Watchdog watchdog;
    watchdog.Arm();
    ReportAndLaunch(exception);
    if (sigjmp_buf* guard = t_guard)
    {
        watchdog.Disarm();
        ReleaseEndingSignals(previousMask);
        s_handlingThread.store(0);
        t_guard = nullptr;
        siglongjmp(*guard, 1);
    }
    _exit(1);
}

CrashException FromSignal(int sig, const siginfo_t* info, const ucontext_t* context)
{
    CrashException e{};
    e.context = context;
    e.signal = sig;
    // Sent by a process (kill, or raise and abort in this one) rather than met by an instruction.
    if (info->si_code <= 0)
        e.sender = info->si_pid > 0 ? info->si_pid : -1;
    switch (sig)
    {
    case SIGSEGV:
    {
        e.code = CrashCode_AccessViolation;
        // One sent by a process touched no address: its fields hold the sender instead.
        if (e.sender)
            break;
        const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
        bool write = false;
        uintptr_t sp = 0;
#if defined(__x86_64__)
        write = (context->uc_mcontext.gregs[REG_ERR] & 2) != 0;
        sp = uintptr_t(context->uc_mcontext.gregs[REG_RSP]);
#endif
        // A fault right at the stack pointer is the stack running out.
        if (sp && address <= sp + 4096 && address + 65536 >= sp)
            e.code = CrashCode_StackOverflow;
        e.paramCount = 2;
        e.params[0] = write ? 1 : 0;
        e.params[1] = address;
        break;
    }
    case SIGBUS:
        e.code = info->si_code == BUS_ADRALN ? CrashCode_Misalignment : CrashCode_InPageError;
        break;
    case SIGILL:
        e.code = info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG ? CrashCode_PrivilegedInstruction
                                                                            : CrashCode_IllegalInstruction;
        break;
    case SIGFPE:
        switch (info->si_code)
        {
        case FPE_INTDIV:
            e.code = CrashCode_IntegerDivideByZero;
            break;
        case FPE_INTOVF:
            e.code = 0xC0000095;
            break;
        case FPE_FLTDIV:
            e.code = CrashCode_FloatDivideByZero;
            break;
        case FPE_FLTOVF:
            e.code = 0xC0000091;
            break;
        case FPE_FLTUND:
            e.code = 0xC0000093;
            break;
        case FPE_FLTRES:
            e.code = 0xC000008F;
            break;
        case FPE_FLTSUB:
            e.code = 0xC000008C;
            break;
        default:
            e.code = 0xC0000090;
            break;
        }
        break;
    case SIGTRAP:
        e.code = CrashCode_Breakpoint;
        break;
    default:
        e.code = CrashCode_Abort;
        break;
    }
    return e;
}

void SignalHandler(int sig, siginfo_t* info, void* context)
{
    // Sent from outside while this thread reports a crash: that report goes on.
    if (info->si_code <= 0 && !s_inReportWriter && s_handlingThread.load() == pid_t(gettid()))
        return;
    EndWithReport(FromSignal(sig, info, static_cast<const ucontext_t*>(context)));
}

void TerminateHandler()
{
    char text[768] = "unknown";
    if (std::type_info* type = abi::__cxa_current_exception_type())
    {
        int status = 0;
        char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        const char* typeName = status == 0 && readable ? readable : type->name();
        const char* what = nullptr;
        try
        {
            throw;
        }
        catch (const std::exception& e)
        {
            what = e.what();
            snprintf(text, sizeof text, "%s: %s", typeName, what);
        }
        catch (...)
        {
            snprintf(text, sizeof text, "%s", typeName);
        }
        free(readable);
    }
    static ucontext_t s_context;
    getcontext(&s_context);
    CrashException e{};
    e.code = CrashCode_CppException;
    e.context = &s_context;
    e.text = text;
    EndWithReport(e);
}

} // namespace

const char* CrashReportExceptionText(u32 code)
{
    for (const CodeText& entry : s_texts)
        if (entry.code == code)
            return entry.text;
    return "Unknown exception type";
}

void dbAddCrashCallback(void (*fn)(), float priority)
{
    for (Callback& entry : s_callbacks)
        if (!entry.fn)
        {
            entry = {fn, priority};
            std::stable_sort(std::begin(s_callbacks), std::end(s_callbacks),
                             [](const Callback& a, const Callback& b)
                             {
                                 const float pa = a.fn ? a.priority : 3.4028235e38f;
                                 const float pb = b.fn ? b.priority : 3.4028235e38f;
                                 return pa < pb;
                             });
            return;
        }
    dbDebugBreak();
}

void dbRemoveCrashCallback(void (*fn)())
{
    for (Callback& entry : s_callbacks)
        if (entry.fn && entry.fn == fn)
        {
            entry.fn = nullptr;
            return;
        }
    dbDebugBreak();
}

void CrashReportInstallFilter()
{
    if (s_installed || dbIsDebuggerPresent() || dbCommandLineHas(dbGetCommandLine(), "notrap"))
        return;
    // Found now, so that a crash need not look: the executable's folder, the state folder, the
    // local time's offset and the notice's file, which the programs this one starts do not take.
    dbGetExecutableFolder();
    UserStateFolder(s_stateFolder, sizeof s_stateFolder);
    const time_t now = time(nullptr);
    tm local;
    s_utcOffset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
    s_noticePath[0] = 0;
    if (const char* notice = getenv(CrashNoticeVariable))
    {
        if (notice[0] == '/')
            Copy(s_noticePath, sizeof s_noticePath, notice);
        unsetenv(CrashNoticeVariable);
    }
    s_copiedFrom[0] = 0;
    if (const char* from = getenv(CrashCopiedFromVariable))
    {
        if (from[0] == '/')
            Copy(s_copiedFrom, sizeof s_copiedFrom, from);
        unsetenv(CrashCopiedFromVariable);
    }
    passwd pw;
    passwd* found = nullptr;
    char pwBuffer[1024];
    if (getpwuid_r(getuid(), &pw, pwBuffer, sizeof pwBuffer, &found) == 0 && found)
        Copy(s_userName, sizeof s_userName, found->pw_name);
    MapOutcome();
    MapAltStack();
    struct sigaction action
    {
    };
    action.sa_sigaction = &SignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // An ending signal waits while the crash is reported, from the handler's first instruction.
    action.sa_mask = CrashReportEndingSignals();
    for (size_t i = 0; i < std::size(s_signals); ++i)
        sigaction(s_signals[i], &action, &s_previous[i]);
    s_previousTerminate = std::set_terminate(&TerminateHandler);
    s_installed = true;
}

namespace
{
// Maps the calling thread's alternate stack and puts it in place of any other.
void MapAltStack()
{
    if (t_altStack.mapping)
        return;
    constexpr size_t page = ThreadAltStack::PageBytes;
    void* mapping = mmap(nullptr, page + AltStackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    // An overflow of the handler's own stack faults rather than writing below it.
    mprotect(mapping, page, PROT_NONE);
    stack_t alt{};
    alt.ss_sp = static_cast<char*>(mapping) + page;
    alt.ss_size = AltStackBytes;
    if (sigaltstack(&alt, &t_altStack.previous) != 0)
    {
        munmap(mapping, page + AltStackBytes);
        return;
    }
    t_altStack.mapping = static_cast<char*>(mapping);
}
} // namespace

void CrashReportAttachThread()
{
    // One as large as ours stays; a smaller one (a sanitizer's) would not hold the report's work.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_size >= AltStackBytes)
        return;
    MapAltStack();
}

void CrashReportRemoveFilter()
{
    if (!s_installed)
        return;
    for (size_t i = 0; i < std::size(s_signals); ++i)
        sigaction(s_signals[i], &s_previous[i], nullptr);
    std::set_terminate(s_previousTerminate);
    s_installed = false;
}

bool CrashReportFilterInstalled()
{
    return s_installed;
}

void CrashReportHandleException(const CrashException& exception)
{
    ReportAndLaunch(exception);
}

bool CrashReportGuardedCall(void (*fn)(void*), void* arg)
{
    if (dbIsDebuggerPresent() || !s_installed)
    {
        fn(arg);
        return true;
    }
    sigjmp_buf guard;
    sigjmp_buf* outer = t_guard;
    if (sigsetjmp(guard, 1) != 0)
    {
        t_guard = outer;
        return false;
    }
    t_guard = &guard;
    fn(arg);
    t_guard = outer;
    return true;
}

bool CrashReportBuildArguments(CrashReportArguments& out, const char* title, const char* info, bool flag)
{
    return BuildArguments(out, title, info, flag, nullptr);
}

void CrashReportLaunch(const char* title, const char* info, bool flag)
{
    if (dbCommandLineHas(dbGetCommandLine(), "noreport"))
        return;
    // Not waited for; a tool that cannot be started is said on stderr.
    char exe[MAXPATH], line[2 * PATH_MAX];
    SafeText say(line, sizeof line);
    say.Name(ProgramName(exe, sizeof exe)) << ": ";
    if (Launch(say, ProgramFolder(), title, info, flag, nullptr) != 0)
        Log(STDERR_FILENO).Write((say << "\n").Get(), say.Size());
}

void CrashReportSetToolPath(const char* path)
{
    if (!path || !path[0])
    {
        s_toolValue[0] = s_configPath[0] = 0;
        return;
    }
    Copy(s_toolValue, sizeof s_toolValue, path);
}

bool CrashReportInProgress()
{
    return s_handlingThread.load() != 0;
}

void CrashReportWaitForTheReport()
{
    while (s_handlingThread.load() != 0)
        Pause();
}

void CrashReportEndAtCrash(pid_t pid, const char* what)
{
    for (EndAtCrash& entry : s_endAtCrash)
    {
        pid_t free = 0;
        if (entry.pid.load() == 0)
        {
            entry.what = what;
            if (entry.pid.compare_exchange_strong(free, pid))
                return;
        }
    }
}

void CrashReportForgetAtCrash(pid_t pid)
{
    for (EndAtCrash& entry : s_endAtCrash)
    {
        pid_t held = pid;
        entry.pid.compare_exchange_strong(held, 0);
    }
}

void CrashReportPutBackAtCrash(void (*putBack)())
{
    s_putBackAtCrash.store(putBack);
}

void CrashReportSetWriteSeconds(int seconds)
{
    s_reportSeconds = seconds > 0 ? seconds : CrashReportWriteSeconds;
}

void CrashReportKeepRecordsInStateFolder()
{
    s_recordsInStateFolder = true;
}

void dbLaunchBugReport(const char* title, const char* info, bool flag)
{
    CrashReportLaunch(title, info, flag);
}

void dbSetBugReportPath(const char* path)
{
    CrashReportSetToolPath(path);
}

const char* CrashReportLastLogPath()
{
    return s_logPath;
}

const char* CrashReportLastDumpPath()
{
    return s_dumpPath;
}

void CrashReportExit()
{
    const char* name = nullptr;
    const char* path = nullptr;
    bool flag = false;
    if (!dbIsDebuggerPresent() && CrashReportGetInfo(&name, &path, &flag))
        CrashReportLaunch(name, path, flag);
}

sigset_t CrashReportEndingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : s_endingSignals)
        sigaddset(&set, signal);
    return set;
}
