// The handling of a crash: the handler's installation (its signals, uncaught exceptions, each
// thread's alternate stack), the handlers themselves, what they hold while the crash is reported
// (the ending signals, a crash on another thread, the watchdog that ends the process within its
// bound), what goes with a crash (the burner ended, what a command replaced put back), and the
// notice that says it all. The signal handlers do only what is safe in a signal handler (what is not,
// the report's writing, a copy of the process does: CrashWriter.cpp); the uncaught exception's
// handler runs outside one, names the exception (which allocates) and then takes the same road.
// Installation and the settings run outside any crash.
#include "core/CrashHandler.h"

#include "core/CallStack.h"
#include "core/CrashInternal.h"
#include "core/ProcessInfo.h"
#include "core/UserStateFolder.h"
#include "core/WriteByACopy.h"

#include <atomic>
#include <csetjmp>
#include <cxxabi.h>
#include <exception>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <typeinfo>
#include <utility>

using namespace CrashDetail;

namespace
{
// ---- what goes with a crash ----------------------------------------------------------------------

// Processes that end with a crash of this one (CrashReportEndAtCrash).
struct EndAtCrash
{
    std::atomic<pid_t> pid{0};
    const char* what = nullptr;
};
EndAtCrash s_endAtCrash[4];
// What a crash that ends the process puts back first, and says where that is cut short
// (CrashReportPutBackAtCrash).
std::atomic<void (*)()> s_putBackAtCrash{nullptr};
std::atomic<void (*)()> s_putBackCutShort{nullptr};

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

// ---- installation and the crash in progress -------------------------------------------------------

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
// The bound of a crash past the report's own and the tool's start: the watchdog then says so and
// ends the process; where its words meet what stopped the report (a pipe nobody reads), it is ended
// a second later without them.
int WatchdogSeconds()
{
    return WriteSeconds() + 2;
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

// ---- the notice ---------------------------------------------------------------------------------

// The file a starter named for the notice, opened to add to it; -1 where there is none of this user's.
int OpenNotice()
{
    if (!g_noticePath[0])
        return -1;
    const int fd = open(g_noticePath, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()))
    {
        close(fd);
        return -1;
    }
    return fd;
}

// The notice's text, written by a copy of the process, which alone waits on the output: an output on
// a disk whose calls hold even SIGKILL (stderr, or the starter's file) holds that copy, while this
// process waits in a call the watchdog's end still cuts short.
void WriteAside(int fd, const char* text, size_t size)
{
    WriteByACopy::Write(fd, text, size, WriteByACopy::kUntilDone);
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
    WriteAside(fd, text.Get(), text.Size());
    s_noticeBegun = text.Size();
    close(fd);
}

// The notice: to the file a starter that relays it named, else to stderr.
void Say(const SafeText& text)
{
    const int fd = OpenNotice();
    if (fd < 0)
        WriteAside(STDERR_FILENO, text.Get(), text.Size());
    else
    {
        const size_t begun = std::min(s_noticeBegun, text.Size());
        WriteAside(fd, text.Get() + begun, text.Size() - begun);
        close(fd);
    }
    s_noticeBegun = 0;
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

// ---- the report ---------------------------------------------------------------------------------
//
// The crashed process itself does only what is safe in a crashing process: it names and makes the
// report's files, lets a copy of itself (made by _Fork) write them within a bound, starts the
// report tool, says what happened and ends. The copy does the rest, which need not be safe: a lock
// held by the crashed thread at most stops the copy, which is then ended.

void ReportAndLaunch(const CrashException& exception)
{
    g_crashedPid = getpid();
    g_crashTime = time(nullptr);
    g_logPath[0] = g_dumpPath[0] = 0;
    char exe[MAXPATH];
    const char* name = ProgramName(exe, sizeof exe);
    static char s_notice[8192];
    SafeText say(s_notice, sizeof s_notice);
    say.Name(name) << " (process ";
    say.Number(CrashedProcessId()) << ") crashed: ";
    SayWhat(say, exception);
    say << ".";
    BeginNotice(say);
    EndWhatGoesWithIt(say);
    const char* recordFolder = WriteRecords(exception, say);
    (say << "\n").Name(name) << ": ";
    if (!recordFolder)
        say << "no report tool was started: there is no error log to report.";
    else if (dbCommandLineHas(dbGetCommandLine(), "noreport"))
        say << "no report tool was started (\"noreport\" on the command line).";
    else
    {
        const char* ownFiles[] = {g_logPath, g_dumpPath[0] ? g_dumpPath : nullptr, nullptr};
        Launch(say, recordFolder, "Crash", nullptr, true, ownFiles);
    }
    say << "\n";
    Say(say);
}

// ---- the handlers, the watchdog and the ending signals held ----------------------------------------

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

// The put-back of a crash in progress: the thread doing it, and where its bound cuts it short.
std::atomic<pid_t> s_puttingBack{0};
sigjmp_buf s_putBackCut;

// The put-back's bound is met: what it leaves is said, and the crash goes on to its report, whatever
// call the put-back waits in. The alarm may come to another thread, which hands it on.
void PutBackBoundMet(int)
{
    const pid_t thread = pid_t(gettid());
    const pid_t puttingBack = s_puttingBack.load();
    if (puttingBack != thread)
    {
        if (puttingBack > 0)
            tgkill(getpid(), puttingBack, SIGALRM);
        return;
    }
    if (void (*cutShort)() = s_putBackCutShort.load())
        cutShort();
    siglongjmp(s_putBackCut, 1);
}

// What the command replaced, put back before the report, within CrashReportPutBackSeconds.
void PutBackWithinItsBound()
{
    void (*putBack)() = s_putBackAtCrash.load();
    if (!putBack)
        return;
    struct sigaction cut
    {
    }, previousAction{};
    cut.sa_handler = &PutBackBoundMet;
    cut.sa_flags = SA_ONSTACK;
    sigfillset(&cut.sa_mask);
    sigaction(SIGALRM, &cut, &previousAction);
    sigset_t alarmOnly, previousMask;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarmOnly, &previousMask);
    s_puttingBack.store(pid_t(gettid()));
    if (sigsetjmp(s_putBackCut, 1) == 0)
    {
        alarm(unsigned(CrashReportPutBackSeconds));
        putBack();
    }
    alarm(0);
    s_puttingBack.store(0);
    sigaction(SIGALRM, &previousAction, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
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
std::atomic<bool> s_endingTaken{false};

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
    for (size_t i = 0; i < std::size(s_endingSignals) && !s_endingTaken.load(); ++i)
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
    if (g_inReportWriter)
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
    // A guarded call goes on after its crash: only a process that ends undoes its command.
    if (!t_guard)
        PutBackWithinItsBound();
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
    if (info->si_code <= 0 && !g_inReportWriter && s_handlingThread.load() == pid_t(gettid()))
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

void CrashReportInstallFilter()
{
    if (s_installed || dbIsDebuggerPresent() || dbCommandLineHas(dbGetCommandLine(), "notrap"))
        return;
    // Found now, so that a crash need not look: the executable's folder, the state folder, the
    // local time's offset and the notice's file, which the programs this one starts do not take.
    dbGetExecutableFolder();
    UserStateFolder(g_stateFolder, sizeof g_stateFolder);
    const time_t now = time(nullptr);
    tm local;
    g_utcOffset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
    g_noticePath[0] = 0;
    if (const char* notice = getenv(CrashNoticeVariable))
    {
        if (notice[0] == '/')
            Copy(g_noticePath, sizeof g_noticePath, notice);
        unsetenv(CrashNoticeVariable);
    }
    g_copiedFrom[0] = 0;
    if (const char* from = getenv(CrashCopiedFromVariable))
    {
        if (from[0] == '/')
            Copy(g_copiedFrom, sizeof g_copiedFrom, from);
        unsetenv(CrashCopiedFromVariable);
    }
    passwd pw;
    passwd* found = nullptr;
    char pwBuffer[1024];
    if (getpwuid_r(getuid(), &pw, pwBuffer, sizeof pwBuffer, &found) == 0 && found)
        Copy(g_userName, sizeof g_userName, found->pw_name);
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

bool CrashReportInProgress()
{
    return s_handlingThread.load() != 0;
}

void CrashReportWaitForTheReport()
{
    while (s_handlingThread.load() != 0)
        Pause();
}

void CrashReportEndingSignalsAreTaken()
{
    s_endingTaken.store(true);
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

void CrashReportPutBackAtCrash(void (*putBack)(), void (*cutShort)())
{
    s_putBackCutShort.store(cutShort);
    s_putBackAtCrash.store(putBack);
}

sigset_t CrashReportEndingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : s_endingSignals)
        sigaddset(&set, signal);
    return set;
}
