#pragma once
// The crash handler: turns a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT) or an
// uncaught C++ exception into a crash report (an error log and a small dump of our own), starts
// the report tool with it, says on stderr in two lines what happened, where the log is and whether
// the tool started (or why not), and ends the process with exit code 1, within seconds whatever
// the crashed thread held. The log and the dump go beside the program, else, where its folder
// refuses them, to the user's state folder (core/UserStateFolder.h), which the notice names.
#include "core/Types.h"

#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

// Exception codes of the report, one per kind of crash.
enum : u32
{
    CrashCode_ControlC = 0x40010005,
    CrashCode_Misalignment = 0x80000002,
    CrashCode_Breakpoint = 0x80000003,
    CrashCode_AccessViolation = 0xC0000005,
    CrashCode_InPageError = 0xC0000006,
    CrashCode_IllegalInstruction = 0xC000001D,
    CrashCode_FloatDivideByZero = 0xC000008E,
    CrashCode_IntegerDivideByZero = 0xC0000094,
    CrashCode_PrivilegedInstruction = 0xC0000096,
    CrashCode_StackOverflow = 0xC00000FD,
    CrashCode_CppException = 0xE06D7363,
    CrashCode_Abort = 0x40000015, // abort(): no text of its own
};

// One exception as the handler sees it.
struct CrashException
{
    u32 code;
    u32 paramCount;
    uintptr_t params[2];       // access violations: 1 for a write, then the address
    const ucontext_t* context; // the processor state at the fault
    const char* text;          // a C++ exception's text; null for the others
    int signal;                // the signal; 0 for an uncaught exception
    int sender;                // the process that sent the signal; 0 for one of the processor's
};

// A starter that relays its child's crash names, in this variable of the child's environment, a
// file of the starter's user that it made: the notice goes there instead of stderr, its first words
// (what crashed) as the crash begins, so that the starter knows to wait for the rest. Read (and taken
// out of the environment) when the handler is installed.
constexpr const char* CrashNoticeVariable = "ES_CRASH_NOTICE";

// A starter that runs this program from a private copy of it (the burner's client) names, in this
// variable of the child's environment, the folder of the program it was copied from: the report tool
// is looked for from there, and the crash's records go to the user's state folder, else to that
// folder, never beside the copy (which goes with the run). Read (and taken out of the environment)
// when the handler is installed, so that it holds from the program's first instruction.
constexpr const char* CrashCopiedFromVariable = "ES_CRASH_COPIED_FROM";

// "an Access Violation" and the rest; "Unknown exception type" for codes without a text.
const char* CrashReportExceptionText(u32 code);

// Crash callbacks, run in ascending priority before the report is written. 16 at most.
constexpr u32 CrashCallbackCount = 16;
void dbAddCrashCallback(void (*fn)(), float priority);
void dbRemoveCrashCallback(void (*fn)());

// Installs the handler for the fatal signals (on an alternate stack of the installing thread) and
// for uncaught exceptions, unless a debugger is present or the command line has "notrap".
void CrashReportInstallFilter();
// Puts back what was installed before (test support runs without the handler).
void CrashReportRemoveFilter();
// Gives the calling thread an alternate signal stack of its own, so that running out of its stack
// is still reported; kept until the thread ends. Threads the libraries start or register call it
// first thing; a thread that has one already keeps it when it is as large.
void CrashReportAttachThread();
bool CrashReportFilterInstalled();

// True while a crash of this process is reported. The ending signals (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) wait meanwhile: the reporting thread holds them, and a handler of them that runs on
// another thread calls CrashReportWaitForTheReport, so that the process ends as crashed, with its
// record whole and named.
bool CrashReportInProgress();
// The signals that ask a process to end, as a set to hold or mask.
sigset_t CrashReportEndingSignals();
// Waits while a crash is reported; returns only where the process goes on (a guarded call).
void CrashReportWaitForTheReport();
// The ending signals are blocked in every thread and taken by a thread of the process's own, which
// waits for the report itself: the crash then leaves their dispositions as they are.
void CrashReportEndingSignalsAreTaken();

// A process this one started whose work goes with this one (the burner of a tool): a crash ends it
// first thing (SIGTERM, then SIGKILL where it has not ended within a second) and the notice says so.
// `what` names it there (kept as given: a literal). Up to 4; forgotten when it has ended otherwise.
void CrashReportEndAtCrash(pid_t pid, const char* what);
void CrashReportForgetAtCrash(pid_t pid);

// What a crash that ends the process undoes first, before its report: the files a command replaced
// and had not yet given up are put back (the file system registers it), within
// CrashReportPutBackSeconds: past them the put-back is cut short, whatever call it waits in (a disk
// that stops answering), `cutShort` says what it leaves where, and the report follows. The cut is an
// alarm (ITIMER_REAL) set as `putBack` is called: its waits end by what is left of it. Both run in
// the crash's signal handler, so they may call only what is safe there. nullptr forgets them.
void CrashReportPutBackAtCrash(void (*putBack)(), void (*cutShort)());
constexpr int CrashReportPutBackSeconds = 5;

// How long the copy that writes a crash's report may take before it is ended (the report is then
// cut short): the crashed process ends a little after (3 s at the most), whatever the crashed thread
// held.
constexpr int CrashReportWriteSeconds = 6;
// Test seam: another bound for the writer (0 restores the default), for a test that reads whole
// reports whatever the machine's load, or one that meets the bound.
void CrashReportSetWriteSeconds(int seconds);

// Writes the report, starts the report tool with the log and the dump after the attached files, and
// says so. The report is written by a copy of the process (it need not be async-signal-safe), which
// is ended when it takes more than a few seconds; this process does only what is safe in a crash.
void CrashReportHandleException(const CrashException& exception);
// Calls fn(arg); when it crashes, the report is made and false is returned (the process goes on).
// With a debugger present, just calls it.
bool CrashReportGuardedCall(void (*fn)(void*), void* arg);

// The report tool: a folder that holds the program "bugreport", or the program itself (told apart by
// what stands at the name when it is started), taken against the executable's folder where relative,
// and where nothing stands there, against the folder above it (the build's and the install's layout:
// tools/<name>/<name> beside tools/bugreport/bugreport), so that the default finds the tool before
// any configuration names one.
// It starts in the folder that holds the error log (the executable's for a launch at exit), and is
// not waited for; "bugreport.ini" is read from the executable's folder only. A launch at exit that
// cannot start the tool says why on stderr.
void CrashReportLaunch(const char* title, const char* info, bool flag);
void CrashReportSetToolPath(const char* path);
// For a program that runs from a copy removed after its run (the burner): its error log and dump go
// to the user's state folder first, beside the program only where that refuses them.
void CrashReportKeepRecordsInStateFolder();
void dbLaunchBugReport(const char* title, const char* info, bool flag);
void dbSetBugReportPath(const char* path);

// The report tool's argument vector, built into fixed storage (nothing is allocated).
struct CrashReportArguments
{
    char storage[48 * 1024];
    char* argv[2 * 64 + 2 * 4 + 16];
    u32 argc;
};
// False when the tool is disabled (empty name).
bool CrashReportBuildArguments(CrashReportArguments& out, const char* title, const char* info, bool flag);

// The paths of the last report written in this process ("" before).
const char* CrashReportLastLogPath();
const char* CrashReportLastDumpPath();

// What the handler object does at process exit: with report information set and no debugger,
// starts the report tool with it.
void CrashReportExit();
