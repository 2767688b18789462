/*
 * Writes a text log through a file descriptor that it holds from construction until destruction.
 * The constructor opens the file and, if that worked, writes a header about the program, system,
 * options, folder and user through the same Write that callers use. Open and Write each take the
 * mutex themselves, so the constructor and Finish call them without holding it. Finish comes last:
 * it adds the closing line, withdraws the log from the crash reporter, drops a log left empty and
 * deletes the object.
 */
#include "platform/LogFileIOPort.h"

#include "core/Debug.h"
#include "core/NameShown.h"
#include "core/StlExString.h"
#include "platform/LogFileOpen.h"
#include "platform/RunOptions.h"
#include "platform/Time.h"
#include "platform/WriteRight.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

// The crash reporter's list of attached files. Referenced weakly: a program linked without the
// crash reporter still logs, it only has no report to attach the log to.
int CrashReportAddFile(const char* path, bool deleteAfterSend) __attribute__((weak));
void CrashReportRemoveFile(int slot) __attribute__((weak));

namespace
{
constexpr u32 MaxNumberedLogs = 9;

// The executable's file name in upper case, without folder and extension.
std::string ExecutableName()
{
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length; a failed
    // call gives an empty name.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string name = n > 0 ? std::string(path, size_t(n)) : std::string();
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // Only the last extension goes, and a leading dot is kept: "tool.x86.bin" gives "TOOL.X86",
    // ".tool" gives ".TOOL".
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    for (char& c : name)
        c = char(toupper(u8(c)));
    return name;
}

std::string UserName()
{
    passwd entry;
    passwd* result = nullptr;
    char buffer[1024];
    // pw_name points into the local buffer, so it must be copied into the returned string here. A
    // failed lookup, such as an entry too long for the buffer, falls back to USER.
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &result) == 0 && result && result->pw_name)
        return result->pw_name;
    const char* user = getenv("USER");
    return user ? user : "";
}
} // namespace

LogFileIOPort::LogFileIOPort(const char* fileName, bool timestamps, Plat::LogFileReplacer replace,
                             bool replaceOwn)
    : m_replace(replace), m_replaceOwn(replaceOwn), m_timestamps(timestamps)
{
    // A name given by the caller is tried once, with no numbered fallback.
    if (fileName && *fileName)
        Open(fileName);
    else if (Open("warnings.log") == OpenResult::InUse)
    {
        // Another logger holds the file: the next free numbered name.
        char name[32];
        for (u32 i = 1; i <= MaxNumberedLogs; ++i)
        {
            // Only a file in use moves on to the next number; success or any other failure ends
            // the search. With all nine taken no file is open, and Write does nothing.
            snprintf(name, sizeof name, "warnings%u.log", i);
            if (Open(name) != OpenResult::InUse)
                break;
        }
    }
    if (IsOpen())
        WriteHeader();
}

LogFileIOPort::~LogFileIOPort()
{
    if (m_file >= 0)
        close(m_file);
}

LogFileIOPort::OpenResult LogFileIOPort::Open(const char* name)
{
    Plat::ScopedLock lock(m_mutex);
    if (m_file >= 0)
    {
        dbBreak();
        return OpenResult::Failed;
    }
    const Plat::LogFileOpened opened = Plat::OpenLogFile(name, m_replace, m_replaceOwn);
    m_error = opened.error;
    if (opened.fd < 0)
        return m_error == Plat::Error_InUse ? OpenResult::InUse : OpenResult::Failed;
    // The name is remembered only for a file this open created, so Finish can never remove a log
    // that was there before.
    if (opened.made)
        m_madeName = name;
    m_file = opened.fd;
    if (CrashReportAddFile)
        m_reportSlot = CrashReportAddFile(name, false);
    return OpenResult::Opened;
}

bool LogFileIOPort::MadeFile(struct stat& made) const
{
    return m_file >= 0 && !m_madeName.empty() && fstat(m_file, &made) == 0;
}

void LogFileIOPort::WriteHeader()
{
    Plat::LocalTime now;
    Plat::GetClock().GetLocalTime(now);

    utsname system;
    int major = 0;
    int minor = 0;
    const bool haveSystem = uname(&system) == 0;
    // A release such as "6.1.0-generic" gives 6 and 1; if uname fails, both stay 0.
    if (haveSystem)
        sscanf(system.release, "%d.%d", &major, &minor);
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    const u64 bytes = pages > 0 && pageSize > 0 ? u64(pages) * u64(pageSize) : 0;
    // Rounds up to whole megabytes: 257 pages of 4096 bytes are 1052672 bytes, shown as 2MB.
    const u64 megabytes = (bytes + (1u << 20) - 1) >> 20;

    std::string options;
    Plat::FormatRunOptions(options);
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = 0;

    // The names (the program's, the folder's, the user's, the options given) shown escaped.
    const std::string started =
        StlExString::FormatShown("%s started at %04d-%02d-%02d %02d:%02d", ExecutableName().c_str(), now.year,
                                 now.month, now.day, now.hour, now.minute);
    char os[256];
    snprintf(os, sizeof os, "OS %s %d.%d, %lluMB Physical Memory", haveSystem ? system.sysname : "", major,
             minor, (unsigned long long)megabytes);
    const std::string runOptions = "RUN-OPTIONS " + NameWithEscapes(options);
    const std::string workingDir = "WORKING-DIR " + NameWithEscapes(cwd);
    const std::string user = "USER " + NameWithEscapes(UserName());

    const char* lines[] = {started.c_str(), os, runOptions.c_str(), workingDir.c_str(), user.c_str(), ""};
    Write(lines, u32(sizeof lines / sizeof lines[0]));
}

void LogFileIOPort::Write(const char* const* lines, u32 count)
{
    Plat::ScopedLock lock(m_mutex);
    if (m_file < 0 || !lines)
        return;
    // All lines are gathered first and handed over in one call under the lock, so lines of
    // different threads don't mix within a batch.
    std::string text;
    char stamp[32];
    for (u32 i = 0; i < count; ++i)
    {
        if (m_timestamps)
        {
            Plat::LocalTime now;
            Plat::GetClock().GetLocalTime(now);
            snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%02d   ", now.hour, now.minute, now.second,
                     now.milliseconds / 10);
            text += stamp;
        }
        // A null line still produces its line break.
        if (lines[i])
            text += lines[i];
        text += "\r\n";
    }
    const int error = Plat::WriteLogText(m_file, text.data(), text.size());
    // Keeps the first error; later successes or failures don't replace it, and Finish returns it.
    if (m_writeError == 0)
        m_writeError = error;
}

void LogFileIOPort::Close(int exitCode)
{
    Finish(exitCode);
}

int LogFileIOPort::Finish(int exitCode)
{
    char text[256];
    if (exitCode != 0)
        snprintf(text, sizeof text, "\r\nApplication closed with error code %d", exitCode);
    else
        snprintf(text, sizeof text, "\r\nApplication closed without errors");
    const char* line = text;
    Write(&line, 1);
    if (m_reportSlot >= 0 && CrashReportRemoveFile)
        CrashReportRemoveFile(m_reportSlot);
    m_reportSlot = -1;
    // A log this run made and could not write a line of (a full disk, the file-size limit) is no
    // log: it goes rather than stay empty.
    struct stat st;
    if (m_file >= 0 && !m_madeName.empty() && fstat(m_file, &st) == 0 && st.st_size == 0)
        Plat::RemoveLogFile(m_madeName.c_str(), m_file);
    // Copied out before the delete, after which no member may be touched. The object must
    // therefore come from new, and callers must drop their pointer after Close or Finish.
    const int error = m_writeError;
    delete this;
    return error;
}
