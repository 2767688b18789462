// The report tool: where it is looked for (the folder or the program set, else the default beside
// the program's folder or above it), its argument vector, and its start in the log's folder, not
// waited for. All of it may run in a signal handler: the crashed process starts the tool itself, so
// the arguments are built in fixed storage and the child only enters the folder and runs the tool.
// A launch at exit (CrashReportExit) uses the same road.
#include "core/CallStack.h"
#include "core/CrashInternal.h"
#include "core/CrashReport.h"
#include "core/ProcessInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

using namespace CrashDetail;

namespace
{
// The report tool as set: a folder that holds "bugreport", or the program itself.
const char* const kToolName = "bugreport";
char s_toolValue[PATH_MAX] = "bugreport";
char s_configPath[312] = "";

bool FileExists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The program's own folder, or that of the program it was copied from: where the report tool and
// its configuration are looked for.
const char* ProgramFolder()
{
    return g_copiedFrom[0] ? g_copiedFrom : dbGetExecutableFolder();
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

} // namespace

namespace CrashDetail
{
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
} // namespace CrashDetail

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

void dbLaunchBugReport(const char* title, const char* info, bool flag)
{
    CrashReportLaunch(title, info, flag);
}

void dbSetBugReportPath(const char* path)
{
    CrashReportSetToolPath(path);
}

void CrashReportExit()
{
    const char* name = nullptr;
    const char* path = nullptr;
    bool flag = false;
    if (!dbIsDebuggerPresent() && CrashReportGetInfo(&name, &path, &flag))
        CrashReportLaunch(name, path, flag);
}
