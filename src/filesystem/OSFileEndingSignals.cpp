// The ending's signal thread: how a command that is not done ends.
//
// The ending signals (an interrupt, a termination, a closed terminal, a quit) are blocked in every
// thread from the process's start and taken by one thread of the process's own, which waits for
// them: no signal handler ever runs for them, so none races the thread it meets. That thread begins
// the ending, hands the undoing of the command to a thread of its own (`es-undoing`,
// OSFileEndingUndo.cpp) and waits for it; it makes no disk call itself, so that a disk that stops
// answering never holds it. The first ending signal waits for the undoing however long it takes (a
// rename in flight waited for included); a second one, the time limit and a crash set one deadline,
// EndingBoundSeconds on, past which the process ends all the same, first saying from the table
// alone, for each file not settled, where it is or may be (OSFileEndingSaid.cpp). A signal that comes
// once the command is done is OSFileEndingDone.cpp's.
//
// Here too: the thread's start in a process and in a forked child, and the rules by which the other
// threads give way to an ending (a scope of making, a thread that meets an ending begun).
//
// Nothing here runs in a signal handler.
#include "core/CrashHandler.h"
#include "filesystem/OSFileEnding.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <utility>

using namespace OSFileDetail;

using namespace OSFileEnding;

namespace
{
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t s_taken; // the ending signals the ending thread takes
std::atomic<bool> s_takes{false};
// What the ending thread waits on: a descriptor of the taken signals, which tells that one is
// pending without taking it (a forked child's reads its own). -1 where none could be had. Its
// identity tells it from a file that took its number once a forked child closed it.
int s_signalsReady = -1;
Identity s_signalsReadyIs;
// The ending signals the ending thread is taking, each marked before it leaves the pending set, so
// that it is always one or the other (OSFile::GiveWayToAnEndingSignal).
std::atomic<uint64_t> s_coming{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

uint64_t Bit(int signal)
{
    return uint64_t(1) << signal;
}

// Whether the ending signal `signal` (any where 0) that this process takes is pending or being
// taken. The pending set is looked at first: a signal gone from it has been marked before.
bool EndingSignalComing(int signal)
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        sigemptyset(&pending);
    const uint64_t coming = s_coming.load(std::memory_order_seq_cst);
    for (int each : kEndingSignals)
        if ((signal == 0 || signal == each) && sigismember(&s_taken, each) &&
            (sigismember(&pending, each) || (coming & Bit(each))))
            return true;
    return false;
}
} // namespace

namespace OSFileEnding
{
bool SecondEndingSignalCame()
{
    const timespec none = {0, 0};
    siginfo_t info;
    return sigtimedwait(&s_taken, &info, &none) > 0;
}
} // namespace OSFileEnding

namespace
{
// The undoing thread never ends: the process ends once it is done, and a thread's end takes locks
// (the allocator's, the thread list's) that a crash's report, made by a copy of the process, could
// find held for good.
void* Undo(void*)
{
    UndoTheCommand();
    for (;;)
        pause();
    return nullptr;
}
} // namespace

namespace OSFileEnding
{
void UndoWithinTheDeadline(bool start)
{
    if (start)
    {
        // On a thread of its own, which alone makes the disk calls; on this one where no thread can be
        // made.
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attributes, 256 * 1024);
        pthread_t thread;
        const bool started = pthread_create(&thread, &attributes, &Undo, nullptr) == 0;
        pthread_attr_destroy(&attributes);
        if (!started)
            UndoTheCommand();
    }
    WaitUntil([] { return s_undone.load(); });
    SayWhatIsNotSettled();
}
} // namespace OSFileEnding

namespace
{
// Ends the process by the ending signal, as it would have ended without being taken.
[[noreturn]] void EndBy(int signal)
{
    // A crash being reported ends the process itself, as crashed and with its record whole.
    if (CrashReportInProgress())
        CrashReportWaitForTheReport();
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    syscall(SYS_tgkill, getpid(), ThisThread(), signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Ended by now; should the signal not end it, the status still says which.
    _exit(128 + signal);
}

// An ending signal, taken by the ending thread.
void Take(int signal)
{
    // A crash being reported ends the process itself: the signal waits for it, and does its work
    // only where the process goes on.
    if (CrashReportInProgress())
        CrashReportWaitForTheReport();
    for (int was;;)
    {
        // A done command's process is ending with its status (the time limit met once it was done):
        // it ends so, whatever signal comes.
        if (s_doneCommandEnds.load())
            for (;;)
                pause();
        if (BeginEnding(was))
        {
            UndoWithinTheDeadline(true);
            EndBy(signal);
        }
        if (was == Ending_Ending)
        {
            // The time limit or a crash is ending the command: it ends the process, or this signal
            // does once the command is undone, within the bound.
            Hurry();
            UndoWithinTheDeadline(false);
            EndBy(signal);
        }
        // Done: too late to undo the command; taken anew where a command begins meanwhile.
        TakeOnceDone();
    }
}

// The next ending signal, marked as coming before it is taken off the pending set; 0 where none
// was taken.
int NextEndingSignal()
{
    siginfo_t info;
    if (s_signalsReady < 0)
        return std::max(sigwaitinfo(&s_taken, &info), 0);
    pollfd ready = {s_signalsReady, POLLIN, 0};
    sigset_t pending;
    if (poll(&ready, 1, -1) <= 0 || sigpending(&pending) != 0)
        return 0;
    for (int signal : kEndingSignals)
    {
        if (!sigismember(&s_taken, signal) || !sigismember(&pending, signal))
            continue;
        s_coming.fetch_or(Bit(signal), std::memory_order_seq_cst);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        const timespec now = {0, 0};
        if (sigtimedwait(&only, &info, &now) == signal)
            return signal;
        s_coming.fetch_and(~Bit(signal), std::memory_order_seq_cst);
        return 0;
    }
    // Woken with none pending: a descriptor closed under the thread, or another file at its number,
    // is given up for the wait the thread made without it.
    struct stat now;
    if (fstat(s_signalsReady, &now) != 0 || !IsSame(now, s_signalsReadyIs))
        s_signalsReady = -1;
    return 0;
}

void* TakeEndingSignals(void*)
{
    prctl(PR_SET_NAME, "es-ending");
    s_endingThread.store(ThisThread());
    Changed();
    for (;;)
    {
        if (const int signal = NextEndingSignal())
        {
            Take(signal);
            // Taken and let pass, too late for a command done.
            s_coming.fetch_and(~Bit(signal), std::memory_order_seq_cst);
            Changed();
        }
    }
    return nullptr;
}

void StartEndingThread()
{
    s_endingThread.store(0);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, &TakeEndingSignals, nullptr) != 0)
    {
        // Without the thread the signals end the process as they would have.
        pthread_sigmask(SIG_UNBLOCK, &s_taken, nullptr);
        s_takes.store(false);
    }
    else
        // The process goes on once the thread runs: a fork meanwhile would copy its start half done
        // (a sanitizer's allocator holds its lock there), and the child would wait on that lock for good.
        WaitUntil([] { return s_endingThread.load() != 0; });
    pthread_attr_destroy(&attributes);
}

// A child made by fork is a process of its own, neither done nor ending, whose ending signals
// (inherited blocked) a thread of its own takes.
void AtFork()
{
    s_ending.store(Ending_Running, std::memory_order_relaxed);
    s_doneCommandEnds.store(false);
    s_undoing.store(0);
    s_undone.store(false);
    s_deadline.store(kNever);
    s_waiters.store(0);
    s_cutShort.store(false);
    s_coming.store(0);
    // The forking thread's scopes are the child's one thread's.
    s_making.store(t_making);
    if (!s_takes.load())
        return;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer ends a child of a threaded process that starts a thread: there the signals end
    // the child by default, undoing nothing.
    pthread_sigmask(SIG_UNBLOCK, &s_taken, nullptr);
    s_takes.store(false);
#else
    StartEndingThread();
#endif
}

// A thread that would end the process another way (its command failing, main returning) once an
// ending has begun waits for the ending to end it, with its status.
void WaitForTheEndingAtExit()
{
    if (s_ending.load() == Ending_Ending && s_endingThread.load() != ThisThread())
        OSFileDetail::WaitForTheEnd();
}

// From the process's start, before any other thread is made: each ending signal that would end the
// process by default is blocked and taken by the ending thread; one the process was started with
// ignored stays so.
__attribute__((constructor(101))) void TakeEndingSignalsFromTheStart()
{
    sigemptyset(&s_taken);
    for (int signal : kEndingSignals)
    {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_DFL)
            sigaddset(&s_taken, signal);
    }
    CrashReportPutBackAtCrash(&PutBackAtCrash, &SayWhatACrashLeaves);
    pthread_atfork(nullptr, nullptr, &AtFork);
    if (sigisemptyset(&s_taken) || pthread_sigmask(SIG_BLOCK, &s_taken, nullptr) != 0)
        return;
    s_signalsReady = signalfd(-1, &s_taken, SFD_CLOEXEC | SFD_NONBLOCK);
    // Above the standard three, which a program started with one of them closed would take for it.
    if (s_signalsReady >= 0 && s_signalsReady <= STDERR_FILENO)
    {
        const int above = fcntl(s_signalsReady, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(s_signalsReady);
        s_signalsReady = above;
    }
    struct stat made;
    if (s_signalsReady >= 0 && fstat(s_signalsReady, &made) == 0)
        s_signalsReadyIs = IdentityOf(made);
    else if (s_signalsReady >= 0)
    {
        close(s_signalsReady);
        s_signalsReady = -1;
    }
    s_takes.store(true);
    atexit(&WaitForTheEndingAtExit);
    CrashReportEndingSignalsAreTaken();
    StartEndingThread();
}

} // namespace

namespace OSFileDetail
{
void WaitForTheEnd()
{
    // Nothing more is made here: the ending does not wait for this thread, nor for an entry it holds
    // (one it was making, whose file is not known, is passed by).
    const pid_t self = getpid(), thread = ThisThread();
    for (Entry& entry : Entries())
        if (entry.owner == self && entry.state.load() == Slot_Locked && entry.locker.load() == thread)
            Unlock(entry, Slot_Used);
    s_making.fetch_sub(std::exchange(t_making, 0));
    Changed();
    for (;;)
        pause();
}

void GiveWayToAnEnding()
{
    if (s_ending.load(std::memory_order_seq_cst) == Ending_Ending && s_undoing.load() != ThisThread())
        WaitForTheEnd();
}

} // namespace OSFileDetail

sigset_t OSFile::EndingSignalsTakenSet()
{
    return s_taken;
}

bool OSFile::AnEndingSignalCame(int signal)
{
    return s_takes.load() && s_ending.load(std::memory_order_seq_cst) != Ending_Done &&
           EndingSignalComing(signal);
}

void OSFile::GiveWayToAnEndingSignal(int signal)
{
    if (!AnEndingSignalCame(signal))
        return;
    // The ending thread takes it: it begins the ending, or lets it pass as too late for a command
    // done meanwhile.
    while (!WaitUntil([signal] { return s_ending.load() != Ending_Running || !EndingSignalComing(signal); }))
    {
    }
    GiveWayToAnEnding();
}

OSFileEndingSignalsHeld::OSFileEndingSignalsHeld()
{
    static const sigset_t s_held = CrashReportEndingSignals();
    pthread_sigmask(SIG_BLOCK, &s_held, &m_previous);
    ++t_making;
    s_making.fetch_add(1, std::memory_order_seq_cst);
    // Nothing more is made once an ending has begun, nor once an ending signal has come that the
    // ending thread has yet to act on: counted first, so that an ending either waits for this scope
    // or is seen here.
    GiveWayToAnEnding();
    OSFile::GiveWayToAnEndingSignal();
}

OSFileEndingSignalsHeld::~OSFileEndingSignalsHeld()
{
    // What the scope's last call set errno to is its caller's to read.
    const int saved = errno;
    if (t_making > 0)
    {
        --t_making;
        s_making.fetch_sub(1);
        Changed();
    }
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    errno = saved;
}
