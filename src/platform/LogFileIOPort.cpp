#include "platform/LogFileIOPort.h"

#include "core/Debug.h"
#include "platform/RunOptions.h"
#include "platform/Time.h"
#include "platform/WriteRight.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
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
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string name = n > 0 ? std::string(path, size_t(n)) : std::string();
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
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
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &result) == 0 && result && result->pw_name)
        return result->pw_name;
    const char* user = getenv("USER");
    return user ? user : "";
}

// The system's reason when the bytes did not all reach the file; 0 when they did.
int WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        size -= size_t(n);
    }
    return 0;
}
// Removes the file at `name` while the name still leads to the file open as fd.
void RemoveIfSame(const char* name, int fd)
{
    struct stat named, held;
    if (lstat(name, &named) == 0 && fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
        unlink(name);
}
} // namespace

LogFileIOPort::LogFileIOPort(const char* fileName, bool timestamps) : m_timestamps(timestamps)
{
    if (fileName && *fileName)
        Open(fileName);
    else if (Open("warnings.log") == OpenResult::InUse)
    {
        // Another logger holds the file: the next free numbered name.
        char name[32];
        for (u32 i = 1; i <= MaxNumberedLogs; ++i)
        {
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
    // Not blocking on the open, and regular files only: a pipe would block the writer for ever. A
    // link at the log's name (symbolic, or a second name of a file) would have the log truncate and
    // write over the file it leads to: refused. A file this process may not write stays as it is,
    // as a whole write leaves it. Made as a model is (0666 less the umask), so that a colleague of a
    // group-shared tree can write it again; written in place, it keeps its owner and group.
    const int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    // One this open makes is written through the descriptor that made it, whatever mode the umask
    // gives it (0400 under one that takes the owner's write); one that is there is asked as a whole
    // write asks.
    bool made = false;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 3; ++attempt)
    {
        fd = open(name, flags | O_CREAT | O_EXCL, 0666);
        made = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = open(name, flags);
        // Gone between the two opens: made anew.
        if (fd < 0 && errno != ENOENT)
            break;
    }
    if (fd < 0)
    {
        // A link refused by O_NOFOLLOW, or a pipe without a reader, is named for what it is; a file
        // refused for its bits is asked as a whole write asks (one without a write bit is read-only).
        const int error = errno;
        struct stat st;
        const bool odd = (error == ELOOP || error == ENXIO || error == EACCES) && lstat(name, &st) == 0;
        const int why = odd && error == EACCES && S_ISREG(st.st_mode) ? Plat::WhyNotWritable(name, st) : 0;
        m_error = odd && S_ISLNK(st.st_mode)                       ? int(Plat::Error_Link)
                  : odd && error != EACCES && !S_ISREG(st.st_mode) ? int(Plat::Error_NotRegular)
                  : why != 0                                       ? why
                                                                   : error;
        return OpenResult::Failed;
    }
    // A file this open made and cannot use goes again: no empty log is left for one not written.
    const auto drop = [&](OpenResult result)
    {
        if (made)
            RemoveIfSame(name, fd);
        close(fd);
        return result;
    };
    struct stat st;
    m_error = fstat(fd, &st) != 0    ? errno
              : !S_ISREG(st.st_mode) ? int(Plat::Error_NotRegular)
              : st.st_nlink != 1     ? int(Plat::Error_Link)
              : made                 ? 0
                                     : Plat::WhyNotWritable(name, st);
    if (m_error == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        m_error = errno;
    if (m_error != 0)
        return drop(OpenResult::Failed);
    // The lock plays the part of the exclusive write share: it keeps two loggers out of one
    // file, and is taken before truncating so that the holder's log survives.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    {
        m_error = Plat::Error_InUse;
        return drop(OpenResult::InUse);
    }
    if (ftruncate(fd, 0) != 0)
    {
        m_error = errno;
        return drop(OpenResult::Failed);
    }
    if (made)
        m_madeName = name;
    m_file = fd;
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
    if (haveSystem)
        sscanf(system.release, "%d.%d", &major, &minor);
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    const u64 bytes = pages > 0 && pageSize > 0 ? u64(pages) * u64(pageSize) : 0;
    const u64 megabytes = (bytes + (1u << 20) - 1) >> 20;

    std::string options;
    Plat::FormatRunOptions(options);
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = 0;

    char started[512];
    snprintf(started, sizeof started, "%s started at %04d-%02d-%02d %02d:%02d", ExecutableName().c_str(),
             now.year, now.month, now.day, now.hour, now.minute);
    char os[256];
    snprintf(os, sizeof os, "OS %s %d.%d, %lluMB Physical Memory", haveSystem ? system.sysname : "", major,
             minor, (unsigned long long)megabytes);
    const std::string runOptions = "RUN-OPTIONS " + options;
    const std::string workingDir = std::string("WORKING-DIR ") + cwd;
    const std::string user = "USER " + UserName();

    const char* lines[] = {started, os, runOptions.c_str(), workingDir.c_str(), user.c_str(), ""};
    Write(lines, u32(sizeof lines / sizeof lines[0]));
}

void LogFileIOPort::Write(const char* const* lines, u32 count)
{
    Plat::ScopedLock lock(m_mutex);
    if (m_file < 0 || !lines)
        return;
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
        if (lines[i])
            text += lines[i];
        text += "\r\n";
    }
    const int error = WriteAll(m_file, text.data(), text.size());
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
        RemoveIfSame(m_madeName.c_str(), m_file);
    const int error = m_writeError;
    delete this;
    return error;
}
