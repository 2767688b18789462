// What every room of the crash handler stands on: the state found at installation and the crash's
// own, the exception texts, and helpers of text and time. All of it may run in a signal handler:
// copies, arithmetic and system calls, nothing that allocates, locks or loads.
#include "core/CrashInternal.h"

#include <ctime>

namespace
{
// The exception texts by code, which the log's first line and the notice name a crash by.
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
} // namespace

namespace CrashDetail
{
char g_stateFolder[PATH_MAX] = "";
long g_utcOffset = 0;
char g_noticePath[PATH_MAX] = "";
char g_copiedFrom[PATH_MAX] = "";
char g_userName[256] = "Unknown";
pid_t g_crashedPid = 0;
time_t g_crashTime = 0;
char g_logPath[PathBytes] = "";
char g_dumpPath[PathBytes] = "";
volatile sig_atomic_t g_inReportWriter = 0;

int CrashedProcessId()
{
    return int(g_crashedPid ? g_crashedPid : getpid());
}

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

const char* ProgramName(char* storage, size_t size)
{
    ExecutablePath(storage, size);
    return storage[0] ? BaseName(storage) : "???";
}

CivilTime CivilTimeOf(time_t when)
{
    const long long local = (long long)when + g_utcOffset;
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
} // namespace CrashDetail

const char* CrashReportExceptionText(u32 code)
{
    for (const CodeText& entry : s_texts)
        if (entry.code == code)
            return entry.text;
    return "Unknown exception type";
}
