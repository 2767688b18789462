#include "core/CrashHandler.h"

#include "core/CallStack.h"
#include "core/CrashReport.h"
#include "core/Debug.h"
#include "core/DebugOutput.h"
#include "core/ProcessInfo.h"
#include "debughelp/DebugHelp.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfenv>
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
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <typeinfo>
#include <unistd.h>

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

char s_toolFolder[MAXPATH] = "";
char s_toolName[MAXPATH] = "bugreport";
char s_configPath[312] = "";
constexpr size_t PathBytes = 1200;
char s_logPath[PathBytes] = "";
char s_dumpPath[PathBytes] = "";

// ---- installation ----------------------------------------------------------------------------

constexpr int s_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
struct sigaction s_previous[std::size(s_signals)];
std::terminate_handler s_previousTerminate = nullptr;
bool s_installed = false;
std::atomic<int> s_handling{0};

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

// The tool's full path: the tool folder and name taken against the executable's folder.
void ToolPath(char* out, size_t size)
{
    if (s_toolName[0] == '/' || s_toolFolder[0] == '/')
        snprintf(out, size, "%s%s", s_toolFolder, s_toolName);
    else
        snprintf(out, size, "%s/%s%s", dbGetExecutableFolder(), s_toolFolder, s_toolName);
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
            const ssize_t w = write(m_fd, text, n);
            if (w <= 0 && errno != EINTR)
                return;
            if (w > 0)
            {
                text += w;
                n -= size_t(w);
            }
        }
    }

private:
    int m_fd;
    char m_line[2048];
};

// Copies bytes of this process's memory; false where they cannot be read.
bool ReadMemory(uintptr_t address, void* out, size_t n)
{
    iovec local{out, n};
    iovec remote{reinterpret_cast<void*>(address), n};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(n);
}

// The end of the mapping that holds address (the stack's base for a stack pointer).
uintptr_t MappingEnd(uintptr_t address)
{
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
        while ((newline = strchr(line, '\n')))
        {
            *newline = 0;
            unsigned long long lo = 0, hi = 0;
            if (sscanf(line, "%llx-%llx", &lo, &hi) == 2 && address >= lo && address < hi)
                end = uintptr_t(hi);
            line = newline + 1;
        }
        used = size_t(buffer + used - line);
        memmove(buffer, line, used);
        if (end)
            break;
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
    const uintptr_t base = sp ? MappingEnd(sp) : 0;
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

int CrashedProcessId()
{
    return int(s_crashedPid ? s_crashedPid : getpid());
}

// The dump: a small file of our own holding the exception, the registers and the stack's bytes.
bool WriteDump(const char* path, const CrashException& exception, uintptr_t sp)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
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
        const uintptr_t limit = std::min(MappingEnd(sp), sp + sizeof s_stack);
        if (limit > sp && ReadMemory(sp, s_stack, limit - sp))
            bytes = limit - sp;
    }
    header.stackAddress = sp;
    header.stackBytes = bytes;
    Log out(fd);
    out.Write(reinterpret_cast<const char*>(&header), sizeof header);
    out.Write(reinterpret_cast<const char*>(s_stack), bytes);
    return close(fd) == 0;
}

void WriteReport(const CrashException& exception)
{
    s_logPath[0] = s_dumpPath[0] = 0;
    char exePath[MAXPATH];
    ExecutablePath(exePath, sizeof exePath);
    const char* exeName = BaseName(exePath);
    const time_t now = time(nullptr);
    char base[1024];
    tm t;
    if (LocalTime(now, t))
        snprintf(base, sizeof base, "%s/%d-%d-%d_%02d_%02d_%02d_%d", dbGetExecutableFolder(), t.tm_mon + 1,
                 t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, CrashedProcessId());
    else
    {
        char stem[MAXPATH];
        Copy(stem, sizeof stem, exeName);
        if (char* dot = strrchr(stem, '.'))
            *dot = 0;
        snprintf(base, sizeof base, "%s/%s_%d", dbGetExecutableFolder(), stem, CrashedProcessId());
    }
    char logPath[PathBytes];
    snprintf(logPath, sizeof logPath, "%s_ErrorLog.txt", base);
    const int fd = open(logPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_SYNC, 0644);
    if (fd < 0)
    {
        dbOutputDebugString("RecordExceptionInfo: error creating exception report\n");
        return;
    }
    Copy(s_logPath, sizeof s_logPath, logPath);
    Log log(fd);

    const char* text = CrashReportExceptionText(exception.code);
    char cppText[1024];
    if (exception.code == CrashCode_CppException && exception.text)
    {
        snprintf(cppText, sizeof cppText, "%s (%s)", text, exception.text);
        text = cppText;
    }
    uintptr_t ip = 0;
#if defined(__x86_64__)
    if (exception.context)
        ip = uintptr_t(exception.context->uc_mcontext.gregs[REG_RIP]);
#endif
    const bool symbols = dbLoadDebugHelp();
    char module[MAXPATH] = "";
    const bool hasModule = symbols && ip && dhModuleFromAddr(ip, module, sizeof module);
    unsigned cs = 0;
#if defined(__x86_64__)
    if (exception.context)
        cs = unsigned(exception.context->uc_mcontext.gregs[REG_CSGSFS] & 0xFFFF);
#endif
    log.Line("%s caused %s in module %s at %04x:%08llx.\r\n", exeName, text,
             hasModule ? BaseName(module) : "Unknown", cs, (unsigned long long)ip);
    char when[48];
    TimeText(when, sizeof when, now);
    log.Line("Error occurred at %s.\r\n", when);
    char user[256] = "Unknown";
    passwd pw;
    passwd* found = nullptr;
    char pwBuffer[1024];
    if (getpwuid_r(getuid(), &pw, pwBuffer, sizeof pwBuffer, &found) == 0 && found)
        Copy(user, sizeof user, found->pw_name);
    log.Line("%s, run by %s.\r\n", exeName, user);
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

    uintptr_t sp = 0;
#if defined(__x86_64__)
    if (exception.context)
        sp = uintptr_t(exception.context->uc_mcontext.gregs[REG_RSP]);
#endif
    char dumpPath[PathBytes];
    snprintf(dumpPath, sizeof dumpPath, "%s_MiniDump.dmp", base);
    Copy(s_dumpPath, sizeof s_dumpPath, dumpPath);
    if (!symbols)
    {
        log.Line("MiniDump failed to save - error loading symbols.");
        s_dumpPath[0] = 0;
    }
    else
    {
        log.Line("\r\n");
        if (WriteDump(dumpPath, exception, sp))
            log.Line("MiniDump saved to file '%s'", dumpPath);
        else
        {
            log.Line("MiniDump failed to save.");
            s_dumpPath[0] = 0;
        }
        log.Line("\r\n");
    }

    Registers(log, exception.context, ip, sp);
    CallStackSection(log, exception.context);
    StackDump(log, sp);
    log.Line("\r\nModule list: names, addresses, sizes, time stamps and file times:\r\n");
    dl_iterate_phdr(&ModuleLine, &log);
    close(fd);
}

// ---- handling --------------------------------------------------------------------------------

void RunInChild(const CrashException& exception)
{
    // The report is written by a copy of the process: what it does need not be async-signal-safe,
    // and a crash while writing it cannot touch this one.
    s_crashedPid = getpid();
    const pid_t child = _Fork();
    if (child == 0)
    {
        // A copy that hangs (on a lock another thread held when it was made) must not keep the
        // crashed process waiting for ever.
        alarm(60);
        CrashReportHandleException(exception);
        _exit(0);
    }
    if (child > 0)
    {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
}

void EndWithReport(const CrashException& exception)
{
    if (s_handling.fetch_add(1) == 0)
        RunInChild(exception);
    if (sigjmp_buf* guard = t_guard)
    {
        s_handling.store(0);
        t_guard = nullptr;
        siglongjmp(*guard, 1);
    }
    _exit(1);
}

CrashException FromSignal(int sig, const siginfo_t* info, const ucontext_t* context)
{
    CrashException e{};
    e.context = context;
    switch (sig)
    {
    case SIGSEGV:
    {
        e.code = CrashCode_AccessViolation;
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
    MapAltStack();
    struct sigaction action
    {
    };
    action.sa_sigaction = &SignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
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
    feclearexcept(FE_ALL_EXCEPT);
    for (const Callback& entry : s_callbacks)
        if (entry.fn)
            entry.fn();
    WriteReport(exception);
    // A report without its dump still goes out with the files it has.
    if (s_logPath[0])
        CrashReportAddFile(s_logPath, true);
    if (s_dumpPath[0])
        CrashReportAddFile(s_dumpPath, true);
    if (s_logPath[0])
        CrashReportLaunch("Crash", nullptr, true);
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
    out.argc = 0;
    out.argv[0] = nullptr;
    if (!s_toolName[0])
        return false;
    size_t used = 0;
    char tool[2 * MAXPATH + 2];
    ToolPath(tool, sizeof tool);
    char exePath[MAXPATH];
    ExecutablePath(exePath, sizeof exePath);
    char pid[16];
    snprintf(pid, sizeof pid, "%d", CrashedProcessId());
    if (!s_configPath[0])
    {
        char ini[312];
        if (snprintf(ini, sizeof ini, "%s/bugreport.ini", dbGetExecutableFolder()) < int(sizeof ini) &&
            FileExists(ini))
            Copy(s_configPath, sizeof s_configPath, ini);
    }
    bool ok = Add(out, used, tool) && Add(out, used, pid) &&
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
    return ok;
}

void CrashReportLaunch(const char* title, const char* info, bool flag)
{
    if (dbCommandLineHas(dbGetCommandLine(), "noreport"))
        return;
    static CrashReportArguments s_arguments;
    if (!CrashReportBuildArguments(s_arguments, title, info, flag))
        return;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return;
    posix_spawn_file_actions_addchdir_np(&actions, dbGetExecutableFolder());
    pid_t pid;
    // A tool that cannot be started is ignored; it is not waited for.
    posix_spawn(&pid, s_arguments.argv[0], &actions, nullptr, s_arguments.argv, environ);
    posix_spawn_file_actions_destroy(&actions);
}

void CrashReportSetToolPath(const char* path)
{
    if (!path || !path[0])
    {
        s_toolFolder[0] = s_toolName[0] = s_configPath[0] = 0;
        return;
    }
    const char* name = BaseName(path);
    Copy(s_toolFolder, std::min(sizeof s_toolFolder, size_t(name - path) + 1), path);
    Copy(s_toolName, sizeof s_toolName, name);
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
