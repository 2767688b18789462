// The report's writer: names and makes the crash's records (the user's alone, never through a link
// or in place of anything), beside the program or else in the other place, has a copy of the
// process write them within one bound, judges what that copy left (a record is named only where it
// was written whole) and says so. It runs in the crashed process's signal handler, so it does only
// what is safe there; the copy it forks (WriteInCopy) writes the record (CrashRecord.cpp) and runs
// the crash callbacks, which need not be safe: what they meet ends that copy alone. Its settings
// (the callbacks, the bound, the records' place) are set outside any crash.
#include "core/CrashInternal.h"
#include "core/Debug.h"
#include "core/ProcessInfo.h"
#include "core/UserStateFolder.h"

#include <cfenv>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>

using namespace CrashDetail;

namespace
{
// The crash callbacks (dbAddCrashCallback), kept by ascending priority: the copy runs them after the
// log's first part.
struct Callback
{
    void (*fn)();
    float priority;
};
Callback s_callbacks[CrashCallbackCount];

// Where the records go first: the state folder for a program that runs from a copy removed after
// its run (CrashReportKeepRecordsInStateFolder).
bool s_recordsInStateFolder = false;
// How long the report's writer may take: one that hangs (on a lock another thread held when it was
// made) or crawls is ended, so that every crash ends its process within seconds.
int s_reportSeconds = CrashReportWriteSeconds;

// What the notice says a log cut short holds, by LogPart.
const char* const s_partTexts[] = {
    "", "its heading", "its registers", "its return addresses", "its call stack", "its stack dump", ""};
// Where the writer tells how far it got: shared with the crashed process (MapOutcome).
WriterOutcome* s_outcome = nullptr;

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
        g_inReportWriter = 1;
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
            WriteFirstPart(log, dumpFd, exception, s_outcome);
        if (callbacks)
            for (const Callback& entry : s_callbacks)
                if (entry.fn)
                    entry.fn();
        if (logFd >= 0 && !log.Failed())
            WriteRest(log, exception, s_outcome);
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

// A folder that refused the records: `before` the folder and `after` it, then the reason; where the
// state folder could not be made for a folder on its way (`unmade`), that folder is named as the cause.
SafeText& SayRefusal(SafeText& say, const char* folder, const char* unmade, int error, const char* before,
                     const char* after)
{
    if (unmade)
    {
        (say << "the state folder '").Name(folder) << "' could not be made: '";
        return (say.Name(unmade) << "': ").Reason(error);
    }
    return ((say << before).Name(folder) << after).Reason(error);
}
} // namespace

namespace CrashDetail
{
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

int WriteSeconds()
{
    return s_reportSeconds;
}

const char* WriteRecords(const CrashException& exception, SafeText& say)
{
    char base[256];
    SafeText baseName(base, sizeof base);
    BaseNameOfReport(baseName, g_crashTime);

    // The records go beside the program, else to the user's state folder; a program that runs from
    // a copy removed after its run keeps them in the state folder, else beside the program it was
    // copied from, never beside the copy.
    const char* folders[2] = {dbGetExecutableFolder(), g_stateFolder};
    if (g_copiedFrom[0])
        folders[0] = g_copiedFrom;
    if (s_recordsInStateFolder || g_copiedFrom[0])
        std::swap(folders[0], folders[1]);
    struct Refusal
    {
        const char* folder;
        int error;
        // The folder on the state folder's way that could not be made, the cause; null for the
        // folder itself.
        const char* unmade;
    } refused[2]{};
    static char s_unmade[PATH_MAX];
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
        const bool state = folder == g_stateFolder;
        if (const int made = state ? MakeUserStateFolder(folder, s_unmade, sizeof s_unmade) : 0)
        {
            refused[refusals++] = {folder, made, strcmp(s_unmade, folder) != 0 ? s_unmade : nullptr};
            continue;
        }
        // The crashed user's alone, wherever they lie: they hold paths, messages and stack bytes.
        logFd = MakeRecord(g_logPath, sizeof g_logPath, folder, base, "_ErrorLog.txt", 0600, O_SYNC);
        if (logFd < 0)
        {
            refused[refusals++] = {folder, errno, nullptr};
            continue;
        }
        const int dumpFd = MakeRecord(g_dumpPath, sizeof g_dumpPath, folder, base, "_MiniDump.dmp", 0600, 0);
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
            RemoveRecord(logFd, g_logPath);
            close(logFd);
            logFd = -1;
            if (dumpFd >= 0)
            {
                RemoveRecord(dumpFd, g_dumpPath);
                close(dumpFd);
            }
            refused[refusals++] = {folder, logError ? logError : dumpError, nullptr};
            continue;
        }
        if (dumpFd >= 0)
        {
            if (dumpError || (fstat(dumpFd, &st) == 0 && st.st_size == 0))
                RemoveRecord(dumpFd, g_dumpPath);
            close(dumpFd);
        }
        dumpLost = dumpError;
        // A log its writer left empty is no record.
        if (empty)
        {
            RemoveRecord(logFd, g_logPath);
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
        (say << " Error log: '").Name(g_logPath) << "'";
        for (int i = 0; i < refusals; ++i)
            SayRefusal(say << " (", refused[i].folder, refused[i].unmade, refused[i].error, "the folder '",
                       "' refused it: ")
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
            SayRefusal(say << (i ? "; " : ""), refused[i].folder, refused[i].unmade, refused[i].error, "'",
                       "': ");
        if (writer != Writer::Done)
            SayWhyCut(say << (refusals ? "; " : ""), writer, writerError);
        say << ".";
    }
    return recordFolder;
}
} // namespace CrashDetail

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

void CrashReportSetWriteSeconds(int seconds)
{
    s_reportSeconds = seconds > 0 ? seconds : CrashReportWriteSeconds;
}

void CrashReportKeepRecordsInStateFolder()
{
    s_recordsInStateFolder = true;
}

const char* CrashReportLastLogPath()
{
    return g_logPath;
}

const char* CrashReportLastDumpPath()
{
    return g_dumpPath;
}
