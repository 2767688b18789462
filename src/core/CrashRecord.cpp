// What a crash's error log and dump hold: the log's first part (what crashed and where, the time,
// the user and the machine, the dump, the registers, the bytes at the instruction, the return
// addresses as the frame pointers chain them), written with nothing that allocates, locks or loads,
// and the rest (the named call stack, the stack dump, the module list), which loads debug
// information. None of it runs in the signal handler itself: the report's writer, a copy of the
// crashed process (CrashWriter.cpp), writes it, so that what the rest meets ends that copy alone.
#include "core/CallStack.h"
#include "core/CrashInternal.h"
#include "debughelp/DebugHelp.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/utsname.h>

using namespace CrashDetail;

namespace
{
// The local time with even seconds, as a DOS time stamp keeps it; false when it cannot be had.
bool LocalTime(time_t when, tm& out)
{
    if (!localtime_r(&when, &out))
        return false;
    out.tm_sec &= ~1;
    return true;
}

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

// Tells the crashed process how far the log is whole, or why its writing failed.
void Reached(LogPart part, const Log& log, WriterOutcome* outcome)
{
    if (outcome && !log.Failed())
        outcome->logPart = part;
    if (outcome && log.Failed() && !outcome->logError)
        outcome->logError = log.Error();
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
} // namespace

namespace CrashDetail
{
// The log's first part: the heading, the dump, the registers and the crashed thread's return
// addresses. Nothing here allocates, locks or loads: a crash in the allocator, or one that holds the
// loader's lock, still leaves it.
void WriteFirstPart(Log& log, int dumpFd, const CrashException& exception, WriterOutcome* outcome)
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
    if (g_crashTime == time_t(-1))
        log.Line("Error occurred at .\r\n");
    else
    {
        const CivilTime t = CivilTimeOf(g_crashTime);
        log.Line("Error occurred at %lld/%lld/%lld %02lld:%02lld:%02lld.\r\n", t.month, t.day, t.year, t.hour,
                 t.minute, t.second);
    }
    log.Line("%s, run by %s.\r\n", exeName, g_userName);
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
        log.Line("MiniDump saved to file '%s'", g_dumpPath);
    else
        log.Line("MiniDump failed to save.");
    if (outcome && dumpFd >= 0)
        outcome->dumpError = dumpError;
    log.Line("\r\n");
    Reached(Part_Heading, log, outcome);

    Registers(log, exception.context, ip, sp);
    Reached(Part_Registers, log, outcome);

    log.Line("Return addresses:\r\n");
    uintptr_t addresses[64];
    const u32 count = ReturnAddresses(exception.context, addresses, 64);
    for (u32 i = 0; i < count; ++i)
        log.Line("0x%08llX\r\n", (unsigned long long)addresses[i]);
    log.Line("\r\n");
    Reached(Part_ReturnAddresses, log, outcome);
}

// The rest of the log, which loads debug information and looks up names: a crash or a lock met
// here cuts the log after its first part.
void WriteRest(Log& log, const CrashException& exception, WriterOutcome* outcome)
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
    Reached(Part_CallStack, log, outcome);
    StackDump(log, sp);
    Reached(Part_StackDump, log, outcome);
    log.Line("\r\nModule list: names, addresses, sizes, time stamps and file times:\r\n");
    dl_iterate_phdr(&ModuleLine, &log);
    Reached(Part_Whole, log, outcome);
}
} // namespace CrashDetail
