// How a command that is not done ends, and what that undoes: one table of what this process made,
// which a failed command's removal reads too (MadeByCommand::Remove), and one road every ending takes.
//
// The ending signals (an interrupt, a termination, a closed terminal, a quit) are blocked in every
// thread from the process's start and taken by one thread of the process's own, which waits for
// them: no signal handler ever runs for them, so none races the thread it meets. That thread, the
// export's time limit (OSFile::RemoveOpenTemporaries) and a crash (before its report) each undo the
// command through the same table, in this order:
//   - the temporaries of the whole writes this process has open, each where its name still holds
//     the file this process created (device and inode, taken from the descriptor that created it);
//   - the names this process makes in places of its own, which nobody else writes (RemoveAtEnd: a
//     private copy of a program, a pipe's socket; a private working folder with its files);
//   - a command's own files (MadeByCommand): the file it put in place and the log it made, each only
//     where its name still holds the very file this process made or wrote; where that file replaced
//     one, the file replaced (kept under a private name until the command is done) takes its name
//     back, and where another finished write has taken the name meanwhile, goes as a done command's
//     would;
//   - the folders the command's own mkdir made, deepest first, each only where it is then empty.
// Outside its places of its own it never removes a file this process did not make, never empties a
// folder, and never removes one that holds anything; nor does it touch what its parent entered (a
// forked child ends with its parent's entries in place).
//
// An entry locked by a thread (a rename in flight and its record) is waited for: however long for
// the first ending signal, and at most EndingBoundSeconds once a second one comes, for the time
// limit and for a crash, so that an ending always ends whatever a disk does. What is then still in
// flight is said: the file that stood, where it waits (the user's next write into its folder puts it
// back: OSFileWholeWrite.cpp).
//
// A command done before the signal came keeps what it made: EndingSignalsComeTooLate marks the
// process done, and a signal taken from then on is ignored. The mark and the ending's start are one
// exchange, so that a command is either done whole or ended whole.
#include "core/CrashHandler.h"
#include "filesystem/OSFileInternal.h"

#include "platform/Leftovers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

using namespace OSFileDetail;

namespace
{
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

enum EntryKind : int
{
    Kind_Temporary,     // a whole write's temporary, relative to its folder's descriptor
    Kind_Name,          // a file of this process's in a place of its own, as spelt
    Kind_Folder,        // a folder of this process's in a place of its own, once empty
    Kind_PrivateFolder, // a working folder this process alone fills, with its files
    Kind_Made,          // a file or folder that this process made, as made
    Kind_Placed,        // a name where a whole write of this process may put its file
};

struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
};

bool IsSame(const struct stat& st, const Identity& identity)
{
    return st.st_dev == identity.device && st.st_ino == identity.inode;
}

Identity IdentityOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino};
}

// Every member starts as zero bytes, so that the table is zero storage the system gives, with no
// code at start that writes each entry (and so brings in each of its pages).
struct Entry
{
    std::atomic<int> state{Slot_Free};
    // The thread that holds the entry locked (Slot_Locked); 0 as it takes or gives up the lock.
    std::atomic<pid_t> locker{0};
    // Locked while a caller makes what it names (MadeAtEnd), which may wait for what an ending
    // thread holds: waited for a moment only.
    std::atomic<bool> making{false};
    // A forked child inherits the table, but not what is in it.
    pid_t owner = 0;
    int kind = Kind_Temporary;
    // Removed relative to the folder's descriptor (AT_FDCWD for a name removed as it is spelt), by
    // the name from nameAt on.
    int folder = 0;
    size_t nameAt = 0;
    // The identity of what is removed, where one is known: a name whose file is another is left.
    bool known = false;
    bool isFolder = false;
    Identity file;
    char path[PATH_MAX] = {};
    // A name a whole write put its file at (Kind_Placed) in place of another: the file replaced,
    // kept (`keeps`) in the folder open as keptFolder under the name `kept` until the command is
    // done. Where a reader may find the name free for an instant as it is put back (a log), its
    // write may move it aside where the disk cannot exchange names.
    bool mayStandFree = false;
    bool keeps = false;
    int keptFolder = 0;
    Identity keptFile;
    char kept[NAME_MAX + 1] = {};
    // The rename over the name that the locking thread is making (Kind_Placed): the new file, the
    // file that stood, and the name in keptFolder that the file that stood takes. Told by the
    // identities at the names where the rename cannot be waited for.
    bool inFlight = false;
    Identity flightNew;
    Identity flightOld;
    int flightFolder = -1;
    char flightName[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The table grows by chunks linked as they are made, never freed nor moved: an ending walks the
// links as they stand, and an entry made a moment ago by another thread waits as being created.
constexpr int kChunkEntries = 64;
struct Chunk
{
    Entry entries[kChunkEntries];
    std::atomic<Chunk*> next{nullptr};
};
Chunk s_first;
static_assert(std::atomic<Chunk*>::is_always_lock_free);

// Every entry of the table, in the order of their numbers.
class Entries
{
public:
    class Iterator
    {
    public:
        Iterator(Chunk* chunk) : m_chunk(chunk) {}
        Entry& operator*() const { return m_chunk->entries[m_at]; }
        Iterator& operator++()
        {
            if (++m_at == kChunkEntries)
            {
                m_chunk = m_chunk->next.load(std::memory_order_acquire);
                m_at = 0;
            }
            return *this;
        }
        bool operator!=(const Iterator& other) const
        {
            return m_chunk != other.m_chunk || m_at != other.m_at;
        }

    private:
        Chunk* m_chunk;
        int m_at = 0;
    };
    Iterator begin() const { return Iterator(&s_first); }
    Iterator end() const { return Iterator(nullptr); }
};

int NumberOf(const Entry& entry)
{
    int base = 0;
    for (const Chunk* chunk = &s_first; chunk;
         chunk = chunk->next.load(std::memory_order_acquire), base += kChunkEntries)
        if (&entry >= chunk->entries && &entry < chunk->entries + kChunkEntries)
            return base + int(&entry - chunk->entries);
    return -1;
}

Entry& EntryAt(int index)
{
    Chunk* chunk = &s_first;
    for (; index >= kChunkEntries; index -= kChunkEntries)
        chunk = chunk->next.load(std::memory_order_acquire);
    return chunk->entries[index];
}

pid_t ThisThread()
{
    return pid_t(syscall(SYS_gettid));
}

// ---- the ending's state and its bound -------------------------------------------------------------

// Whether the process goes on, is done (an ending signal comes too late) or is ending.
enum Ending : int
{
    Ending_Running,
    Ending_Done,
    Ending_Ending,
};
std::atomic<int> s_ending{Ending_Running};
// The thread undoing the command once the ending has begun, and whether it has undone it all.
std::atomic<pid_t> s_undoing{0};
std::atomic<bool> s_undone{false};
// The moment (CLOCK_MONOTONIC, in nanoseconds) past which nothing locked is waited for any more:
// none until a second ending signal, the time limit or a crash sets it.
constexpr int64_t kNever = INT64_MAX;
std::atomic<int64_t> s_deadline{kNever};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);

int64_t Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// From now on nothing locked is waited for past the bound.
void Hurry()
{
    const int64_t bound = Now() + int64_t(OSFile::EndingBoundSeconds) * 1000000000;
    for (int64_t deadline = s_deadline.load();
         bound < deadline && !s_deadline.compare_exchange_weak(deadline, bound);)
    {
    }
}

// Unlocks and the undoing's end are counted here; a waiter sleeps on the count (a futex: the crash's
// handler waits so too) until it changes or its slice ends.
std::atomic<uint32_t> s_changes{0};
std::atomic<int> s_waiters{0};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

void Changed()
{
    s_changes.fetch_add(1, std::memory_order_seq_cst);
    if (s_waiters.load(std::memory_order_seq_cst) > 0)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s_changes), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
                nullptr, 0);
}

// Threads that are making what an ending removes, each between entering it and making it
// (OSFileEndingSignalsHeld): an ending waits for them, so that what they make is there to remove.
std::atomic<int> s_making{0};
thread_local int t_making = 0;

sigset_t s_taken; // the ending signals the ending thread takes
std::atomic<bool> s_takes{false};
std::atomic<pid_t> s_endingThread{0};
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

// Waits until `settled` holds or the deadline passes (in slices, so that a deadline set meanwhile
// and, on the ending thread, a second ending signal are seen); whether it holds.
template <class Settled> bool WaitUntil(Settled settled)
{
    const bool onEndingThread = s_endingThread.load() == ThisThread();
    s_waiters.fetch_add(1, std::memory_order_seq_cst);
    bool holds;
    for (;;)
    {
        const uint32_t seen = s_changes.load(std::memory_order_seq_cst);
        if ((holds = settled()))
            break;
        const int64_t deadline = s_deadline.load(), now = Now();
        if (now >= deadline)
            break;
        const int64_t slice = std::min<int64_t>(deadline - now, 100000000);
        const timespec wait = {time_t(slice / 1000000000), long(slice % 1000000000)};
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s_changes), FUTEX_WAIT_PRIVATE, seen, &wait, nullptr,
                0);
        if (onEndingThread)
        {
            // A second ending signal: what the first waits for is waited for within the bound only.
            const timespec none = {0, 0};
            siginfo_t info;
            if (sigtimedwait(&s_taken, &info, &none) > 0)
                Hurry();
        }
    }
    s_waiters.fetch_sub(1, std::memory_order_seq_cst);
    return holds;
}

// ---- an entry's lock ------------------------------------------------------------------------------

// Locks the entry where it is in the state `expected` (which then holds the state it is in).
bool Lock(Entry& entry, int& expected)
{
    if (!entry.state.compare_exchange_strong(expected, Slot_Locked, std::memory_order_seq_cst))
        return false;
    entry.locker.store(ThisThread(), std::memory_order_release);
    return true;
}

void Unlock(Entry& entry, SlotState state)
{
    entry.making.store(false, std::memory_order_relaxed);
    entry.inFlight = false;
    entry.locker.store(0, std::memory_order_release);
    entry.state.store(state, std::memory_order_seq_cst);
    Changed();
}

bool LockedByAnother(const Entry& entry, pid_t thread)
{
    return entry.state.load(std::memory_order_seq_cst) == Slot_Locked &&
           entry.locker.load(std::memory_order_acquire) != thread;
}

// ---- undoing what the entries name ----------------------------------------------------------------

// Removes the name where it still holds the file or folder known as `entry`'s.
bool RemoveIfSame(int at, const char* name, const Entry& entry)
{
    struct stat st;
    return fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && IsSame(st, entry.file) &&
           S_ISDIR(st.st_mode) == entry.isFolder &&
           unlinkat(at, name, entry.isFolder ? AT_REMOVEDIR : 0) == 0;
}

// Whether an entry of this process's is one of the temporaries it is writing whose file now stands
// at the name: a file put in place keeps the inode its temporary had.
bool IsOwnTemporaryOf(const struct stat& st, pid_t self)
{
    for (const Entry& entry : Entries())
    {
        const int state = entry.state.load(std::memory_order_acquire);
        if ((state == Slot_Used || state == Slot_Removing) && entry.owner == self &&
            entry.kind == Kind_Temporary && entry.known && IsSame(st, entry.file))
            return true;
    }
    return false;
}

bool Holds(int folder, const char* name, const Identity& identity)
{
    struct stat st;
    return fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && IsSame(st, identity);
}

// Puts the file a command's write replaced back at its name, where the name still holds the file
// the write put there: one rename, so that a reader finds the one or the other. Where another
// finished write has taken the name meanwhile, the file kept goes, as it would once the command
// was done: nothing is left hidden in the folder.
void PutBackReplaced(const Entry& entry)
{
    if (!Holds(entry.keptFolder, entry.kept, entry.keptFile))
        return;
    if (entry.known && Holds(AT_FDCWD, entry.path, entry.file))
        renameat(entry.keptFolder, entry.kept, AT_FDCWD, entry.path);
    else
        unlinkat(entry.keptFolder, entry.kept, 0);
}

// A rename in flight whose thread will not record it (it crashed, or it is past the bound): told by
// what stands at the names. The new file at the name (or none, where the old was moved aside first)
// with the file that stood at the flight's name: the rename took place, and is undone where
// `undo`; else where the name holds another's file since, the file that stood goes where `undo`.
// True where the file that stood is at its name, or gone as it should be.
bool SettleFlight(const Entry& entry, bool undo)
{
    if (!Holds(entry.flightFolder, entry.flightName, entry.flightOld))
        return true;
    struct stat now;
    const bool stands = fstatat(AT_FDCWD, entry.path, &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!stands || IsSame(now, entry.flightNew))
        return undo && renameat(entry.flightFolder, entry.flightName, AT_FDCWD, entry.path) == 0;
    return undo && unlinkat(entry.flightFolder, entry.flightName, 0) == 0;
}

// Unlinks the files in a private working folder, with calls safe in a signal handler. The listing
// is read again from its start until it yields nothing more to remove, as removing may move what is
// not yet read.
void UnlinkFilesIn(const char* path)
{
    const int folder = openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    alignas(dirent64) char entries[4096];
    for (bool removed = true; removed;)
    {
        removed = false;
        lseek(folder, 0, SEEK_SET);
        for (ssize_t got; (got = getdents64(folder, entries, sizeof entries)) > 0;)
            for (ssize_t at = 0; at < got;)
            {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                if (entry->d_type != DT_DIR && unlinkat(folder, entry->d_name, 0) == 0)
                    removed = true;
            }
    }
    close(folder);
}

// Removes a file the entry names, where it is this process's.
void RemoveFile(const Entry& entry, pid_t self)
{
    const char* name = entry.path + entry.nameAt;
    struct stat st;
    switch (entry.kind)
    {
    case Kind_Temporary:
        if (entry.known)
            RemoveIfSame(entry.folder, name, entry);
        break;
    case Kind_Name:
        unlinkat(entry.folder, name, 0);
        break;
    case Kind_PrivateFolder:
        UnlinkFilesIn(entry.path);
        break;
    case Kind_Made:
        if (!entry.isFolder)
            RemoveIfSame(AT_FDCWD, name, entry);
        break;
    case Kind_Placed:
        if (entry.keeps)
            PutBackReplaced(entry);
        else if (fstatat(AT_FDCWD, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                 ((entry.known && IsSame(st, entry.file)) || IsOwnTemporaryOf(st, self)))
            unlinkat(AT_FDCWD, name, 0);
        break;
    }
}

// Removes a folder the entry names where it is empty; true when it went.
bool RemoveFolder(const Entry& entry)
{
    switch (entry.kind)
    {
    case Kind_Folder:
    case Kind_PrivateFolder:
        return unlinkat(entry.folder, entry.path + entry.nameAt, AT_REMOVEDIR) == 0;
    case Kind_Made:
        return entry.isFolder && RemoveIfSame(AT_FDCWD, entry.path, entry);
    default:
        return false;
    }
}

// Removes what the entries that `taken` picks name, with calls safe in a signal handler: the files
// first, then the folders they emptied, again as long as one goes (a folder entered before one made
// in it goes once that one is gone).
template <class Taken> void RemoveEntries(Taken taken)
{
    const int saved = errno;
    const pid_t self = getpid();
    // The temporaries before the names a write puts its file at: a write that puts its temporary in
    // place meanwhile on another thread either fails for want of it or has put it where the name
    // is looked at next.
    for (bool command : {false, true})
        for (const Entry& entry : Entries())
            if (taken(entry) && (entry.kind == Kind_Made || entry.kind == Kind_Placed) == command)
                RemoveFile(entry, self);
    for (bool removed = true; removed;)
    {
        removed = false;
        for (const Entry& entry : Entries())
            if (taken(entry) && RemoveFolder(entry))
                removed = true;
    }
    errno = saved;
}

// ---- the one road of an ending --------------------------------------------------------------------

// Text for stderr, put together with calls safe in a signal handler.
struct Said
{
    char text[2 * PATH_MAX + 256];
    size_t size = 0;
    Said& Append(const char* part, size_t length)
    {
        length = std::min(length, sizeof text - 1 - size);
        memcpy(text + size, part, length);
        size += length;
        return *this;
    }
    Said& operator<<(const char* part) { return Append(part, strlen(part)); }
    Said& operator<<(long number)
    {
        char digits[24];
        int at = int(sizeof digits);
        digits[--at] = 0;
        do
            digits[--at] = char('0' + number % 10);
        while ((number /= 10) > 0 && at > 0);
        return *this << digits + at;
    }
    void Say() const { (void)!write(STDERR_FILENO, text, size); }
};

// Claims every entry of this process for the ending: another thread that goes on meanwhile (a
// command done a moment too late, forgetting what it made) neither frees an entry being undone nor
// takes its slot for another. An entry another thread holds locked (a rename in flight and its
// record, a file kept being dropped) is waited for until it is unlocked or the deadline passes; one
// locked while its caller makes what it names, a moment only (the maker may wait for what this
// thread holds); none this very thread holds (a crash on it: PutBackWhatThisThreadHolds).
void ClaimAllOfThisProcess()
{
    const pid_t self = getpid();
    const pid_t thread = ThisThread();
    const int64_t momentOnly = Now() + 1000000000;
    for (Entry& entry : Entries())
    {
        // Sequentially consistent with the ending mark set before: a thread reserving an entry
        // either sees the mark or is seen here (Reserve).
        WaitUntil(
            [&]
            {
                return !LockedByAnother(entry, thread) ||
                       (entry.making.load(std::memory_order_acquire) && Now() >= momentOnly);
            });
        int state = entry.state.load(std::memory_order_seq_cst);
        if (entry.owner == self && state == Slot_Used)
            entry.state.compare_exchange_strong(state, Slot_Removing, std::memory_order_acq_rel);
    }
}

// What a thread that crashed holding entries locked had replaced is put back: its rename in
// flight, where it took place, undone.
void PutBackWhatThisThreadHolds()
{
    const pid_t self = getpid();
    const pid_t thread = ThisThread();
    for (const Entry& entry : Entries())
        if (entry.owner == self && entry.kind == Kind_Placed &&
            entry.state.load(std::memory_order_seq_cst) == Slot_Locked && entry.locker.load() == thread)
        {
            // A rename of a later file of the command's over its own earlier one keeps the first
            // file that stood where it was: that goes back over whichever of the two stands.
            if (entry.keeps && Holds(entry.keptFolder, entry.kept, entry.keptFile) && entry.inFlight &&
                Holds(AT_FDCWD, entry.path, entry.flightNew))
                renameat(entry.keptFolder, entry.kept, AT_FDCWD, entry.path);
            else if (entry.keeps)
                PutBackReplaced(entry);
            else if (entry.inFlight)
                SettleFlight(entry, true);
        }
}

bool IsClaimed(const Entry& entry, pid_t self)
{
    return entry.state.load(std::memory_order_acquire) == Slot_Removing && entry.owner == self;
}

// Says, for each rename still in flight on another thread, where the file that stood waits; files
// it only made are left as they are.
void SayWhatWaits()
{
    const pid_t self = getpid();
    const pid_t thread = ThisThread();
    for (const Entry& entry : Entries())
    {
        if (entry.owner != self || entry.kind != Kind_Placed || !LockedByAnother(entry, thread))
            continue;
        const char* waits = entry.keeps && Holds(entry.keptFolder, entry.kept, entry.keptFile) ? entry.kept
                            : !entry.keeps && entry.inFlight && !SettleFlight(entry, false) ? entry.flightName
                                                                                            : nullptr;
        if (!waits)
            continue;
        const char* slash = strrchr(entry.path, '/');
        Said said;
        said << program_invocation_short_name << ": '" << entry.path << "' was not put back within "
             << long(OSFile::EndingBoundSeconds) << " s: the file that stood waits at '";
        if (slash)
            said.Append(entry.path, size_t(slash - entry.path) + 1);
        said << waits << "'; the next write into its folder puts it back.\n";
        said.Say();
    }
}

// Undoes the command: every entry of this process claimed, each file kept put back and, unless
// `keptOnly` (a crash, which leaves what it made as it stands), what the entries name removed; what
// is still in flight once the deadline passed, said. The thread says so in its name (ps -L).
void UndoTheCommand(bool keptOnly = false)
{
    prctl(PR_SET_NAME, "es-undoing");
    s_undoing.store(ThisThread());
    // What another thread is making as the ending begins is made first (within the deadline).
    WaitUntil([] { return s_making.load() <= t_making; });
    ClaimAllOfThisProcess();
    const pid_t self = getpid();
    if (keptOnly)
    {
        const int saved = errno;
        for (const Entry& entry : Entries())
            if (IsClaimed(entry, self) && entry.kind == Kind_Placed && entry.keeps)
                PutBackReplaced(entry);
        errno = saved;
    }
    else
        RemoveEntries([self](const Entry& entry) { return IsClaimed(entry, self); });
    SayWhatWaits();
    s_undone.store(true);
    Changed();
}

// Begins the ending; false where the command was done first or another ending has begun (then
// `was` says which).
bool BeginEnding(int& was)
{
    was = Ending_Running;
    return s_ending.compare_exchange_strong(was, Ending_Ending, std::memory_order_seq_cst);
}

// An ending that another thread began: hurried, and waited for until that thread has undone the
// command (a crash's report may end the process meanwhile).
void WaitForTheUndoing()
{
    Hurry();
    WaitUntil([] { return s_undone.load(); });
}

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

// What a signal that comes once a command's file was put in place for good says, once: written as
// the file is put in place (DoneAtPlacing), with the file's name.
char s_doneNotice[PATH_MAX + 128];
std::atomic<size_t> s_doneNoticeSize{0};
// The signal that came too late while the mark is one a put-in-place may take back (NotDoneAtPlacing).
std::atomic<int> s_lateSignal{0};
// Set by a tool whose one command is the last it does: its done mark lasts to its end.
std::atomic<bool> s_toolEndsWithItsCommand{false};

// An ending signal, taken by the ending thread.
void Take(int signal)
{
    // A crash being reported ends the process itself: the signal waits for it, and does its work
    // only where the process goes on.
    if (CrashReportInProgress())
        CrashReportWaitForTheReport();
    for (int was;;)
    {
        if (BeginEnding(was))
        {
            UndoTheCommand();
            EndBy(signal);
        }
        if (was == Ending_Ending)
        {
            // The time limit or a crash is ending the command: it ends the process, or this signal
            // does once the command is undone.
            WaitForTheUndoing();
            EndBy(signal);
        }
        // Done: too late, and said where the done mark can still be taken back; where it is
        // meanwhile (the rename failed), the signal is taken anew.
        s_lateSignal.store(signal, std::memory_order_seq_cst);
        if (s_ending.load(std::memory_order_seq_cst) == Ending_Done)
        {
            if (const size_t size = s_doneNoticeSize.exchange(0, std::memory_order_acq_rel))
                (void)!write(STDERR_FILENO, s_doneNotice, size);
            return;
        }
        if (s_lateSignal.exchange(0, std::memory_order_seq_cst) == 0)
            return;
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
    pthread_attr_destroy(&attributes);
}

// A crash that ends the process before its command is done undoes what the command replaced before
// its report, as an ending does, within the bound; what it made besides stays as a crash leaves it.
// A command already done keeps what it made. Where another thread is undoing it, it is given the
// bound to finish; a crash on the undoing thread itself (or one that is not done within the bound)
// puts back what is claimed itself.
void PutBackAtCrash()
{
    const int saved = errno;
    Hurry();
    int was;
    if (s_ending.load() != Ending_Done)
        PutBackWhatThisThreadHolds();
    if (BeginEnding(was))
        UndoTheCommand(true);
    else if (was == Ending_Ending)
    {
        if (s_undoing.load() != ThisThread())
            WaitUntil([] { return s_undone.load(); });
        const pid_t self = getpid();
        for (const Entry& entry : Entries())
            if (IsClaimed(entry, self) && entry.kind == Kind_Placed && entry.keeps)
                PutBackReplaced(entry);
    }
    errno = saved;
}

// A child made by fork is a process of its own, neither done nor ending, whose ending signals
// (inherited blocked) a thread of its own takes.
void AtFork()
{
    s_ending.store(Ending_Running, std::memory_order_relaxed);
    s_undoing.store(0);
    s_undone.store(false);
    s_deadline.store(kNever);
    s_waiters.store(0);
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
    CrashReportPutBackAtCrash(&PutBackAtCrash);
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

// A free entry of this process locked by this thread, of that kind and name; -1 when there is none.
// Where an ending has begun nothing more is made outside a scope of making: the thread waits for the
// process to end.
int Reserve(int kind, const std::string& name, int folder, size_t nameAt)
{
    if (name.size() >= PATH_MAX)
        return -1;
    Chunk* chunk = &s_first;
    for (int base = 0;; base += kChunkEntries)
    {
        for (int at = 0; at < kChunkEntries; ++at)
        {
            Entry& entry = chunk->entries[at];
            int expected = Slot_Free;
            if (!Lock(entry, expected))
                continue;
            // Inside a scope of making the ending waits for this thread, and takes the entry after.
            if (s_ending.load(std::memory_order_seq_cst) == Ending_Ending && t_making == 0)
            {
                Unlock(entry, Slot_Free);
                OSFileDetail::WaitForTheEnd();
            }
            entry.making.store(false, std::memory_order_relaxed);
            entry.owner = Leftovers::ProcessId();
            entry.kind = kind;
            entry.folder = folder;
            entry.nameAt = nameAt;
            entry.known = false;
            entry.isFolder = false;
            entry.mayStandFree = false;
            entry.keeps = false;
            entry.inFlight = false;
            memcpy(entry.path, name.c_str(), name.size() + 1);
            return base + at;
        }
        // Every entry taken: a chunk more, linked once whole; of two threads linking one, the
        // second takes the first's.
        Chunk* next = chunk->next.load(std::memory_order_acquire);
        if (!next)
        {
            Chunk* made = new (std::nothrow) Chunk();
            if (!made)
                return -1;
            if (chunk->next.compare_exchange_strong(next, made, std::memory_order_acq_rel))
                next = made;
            else
                delete made;
        }
        chunk = next;
    }
}

void Know(Entry& entry, const struct stat& st)
{
    entry.file = IdentityOf(st);
    entry.isFolder = S_ISDIR(st.st_mode);
    entry.known = true;
}

// The file a whole write just put in place at a name the command entered (Kind_Placed) is known
// there from now on, as the temporary it was goes from the table.
void NotePlaced(const Entry& temporary)
{
    const pid_t self = Leftovers::ProcessId();
    for (Entry& entry : Entries())
    {
        int state = entry.state.load(std::memory_order_acquire);
        struct stat st;
        if (state != Slot_Used || entry.owner != self || entry.kind != Kind_Placed ||
            fstatat(AT_FDCWD, entry.path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !IsSame(st, temporary.file))
            continue;
        if (!Lock(entry, state))
            continue;
        Know(entry, st);
        Unlock(entry, Slot_Used);
    }
}

// The one way an entry leaves the table: locked (waited for while another thread holds it), the
// file it keeps dropped where `drop` (the command is done or failed with its new file whole), and
// freed in the same step, so that no ending meanwhile finds the name known without the file it
// kept. One an ending has claimed is left to it: it puts the file back, or drops it where the name
// is another's.
void Release(int slot, bool drop)
{
    if (slot < 0)
        return;
    Entry& entry = EntryAt(slot);
    if (entry.kind == Kind_Temporary && entry.known && entry.state.load() == Slot_Used)
        NotePlaced(entry);
    const pid_t thread = ThisThread();
    int state = Slot_Used;
    if (!(entry.state.load() == Slot_Locked && entry.locker.load() == thread))
    {
        // Locked by another thread (its write noting the name's new file): waited for.
        for (;;)
        {
            state = Slot_Used;
            if (Lock(entry, state) || state == Slot_Removing || state == Slot_Free)
                break;
            WaitUntil([&] { return entry.state.load(std::memory_order_seq_cst) != Slot_Locked; });
        }
        if (state == Slot_Removing || state == Slot_Free)
            return;
    }
    if (drop && entry.kind == Kind_Placed && entry.keeps)
    {
        if (Holds(entry.keptFolder, entry.kept, entry.keptFile))
            unlinkat(entry.keptFolder, entry.kept, 0);
        close(entry.keptFolder);
        entry.keeps = false;
    }
    Unlock(entry, Slot_Free);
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

int ReserveTemporary(const std::string& temporary, int folder, size_t nameAt)
{
    return Reserve(Kind_Temporary, temporary, folder, nameAt);
}

void Rename(int slot, const std::string& temporary)
{
    if (slot >= 0 && temporary.size() < PATH_MAX)
        memcpy(EntryAt(slot).path, temporary.c_str(), temporary.size() + 1);
}

void UnlockAsUsed(int slot, int made)
{
    if (slot < 0)
        return;
    Entry& entry = EntryAt(slot);
    struct stat st;
    if (made >= 0 && fstat(made, &st) == 0)
        Know(entry, st);
    Unlock(entry, Slot_Used);
}

void ForgetEntry(int slot)
{
    Release(slot, false);
}

PlacedName ClaimPlacedName(const struct stat& old, const struct stat* ours, int folder, const char* temporary)
{
    const pid_t self = Leftovers::ProcessId();
    for (Entry& entry : Entries())
    {
        int state = entry.state.load(std::memory_order_acquire);
        struct stat st;
        if ((state != Slot_Used && state != Slot_Removing) || entry.owner != self ||
            entry.kind != Kind_Placed || fstatat(AT_FDCWD, entry.path, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            st.st_dev != old.st_dev || st.st_ino != old.st_ino)
            continue;
        if (state == Slot_Used && Lock(entry, state))
        {
            // What the rename will leave, for an ending that cannot wait for its record.
            if (ours && strlen(temporary) < sizeof entry.flightName)
            {
                entry.flightNew = IdentityOf(*ours);
                entry.flightOld = IdentityOf(old);
                entry.flightFolder = folder;
                memcpy(entry.flightName, temporary, strlen(temporary) + 1);
                entry.inFlight = true;
            }
            return {NumberOf(entry), entry.mayStandFree, entry.keeps};
        }
        // Claimed by an ending on another thread: the command is ending.
        if (state == Slot_Removing)
            return {.ending = true};
    }
    return {};
}

void FlightMovesAside(int entry, const char* aside)
{
    Entry& named = EntryAt(entry);
    if (named.inFlight && strlen(aside) < sizeof named.flightName)
        memcpy(named.flightName, aside, strlen(aside) + 1);
}

void SettlePlacedName(int entry, const struct stat* placed, int keptFolder, const char* kept,
                      const struct stat* replaced)
{
    Entry& named = EntryAt(entry);
    if (placed)
        Know(named, *placed);
    if (keptFolder >= 0)
    {
        named.keeps = true;
        named.keptFolder = keptFolder;
        named.keptFile = IdentityOf(*replaced);
        strncpy(named.kept, kept, sizeof named.kept - 1);
    }
    Unlock(named, Slot_Used);
}

bool DoneAtPlacing(const std::string& file)
{
    const int size = snprintf(
        s_doneNotice, sizeof s_doneNotice,
        "'%s' was put in place whole before the signal came: it is kept, with its log.\n", file.c_str());
    s_doneNoticeSize.store(size_t(std::clamp(size, 0, int(sizeof s_doneNotice) - 1)),
                           std::memory_order_release);
    int running = Ending_Running;
    return s_ending.compare_exchange_strong(running, Ending_Done, std::memory_order_seq_cst) ||
           running == Ending_Done;
}

void NotDoneAtPlacing()
{
    OSFile::CommandBegins();
}
} // namespace OSFileDetail

bool OSFile::RemoveOpenTemporaries()
{
    Hurry();
    int was;
    if (BeginEnding(was))
    {
        UndoTheCommand();
        return true;
    }
    if (was == Ending_Done)
        return false;
    // An ending signal or a crash is ending the command on another thread, which ends the process
    // once it is undone; should it not, the caller does.
    WaitForTheUndoing();
    return true;
}

void OSFile::CommandBegins()
{
    int done = Ending_Done;
    if (!s_ending.compare_exchange_strong(done, Ending_Running, std::memory_order_seq_cst))
        return;
    s_doneNoticeSize.store(0, std::memory_order_release);
    // A signal that came meanwhile, ignored as too late for the command done, is not: it is taken
    // anew, and ends the process as it would have.
    if (const int signal = s_lateSignal.exchange(0, std::memory_order_seq_cst))
        kill(getpid(), signal);
}

void OSFile::CommandEnds()
{
    if (!s_toolEndsWithItsCommand.load())
        CommandBegins();
}

void OSFile::ToolEndsWithItsCommand()
{
    s_toolEndsWithItsCommand.store(true);
}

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

int OSFile::RemoveAtEnd(const std::string& name, bool folder, bool withFiles)
{
    const int entry = Reserve(withFiles ? Kind_PrivateFolder
                              : folder  ? Kind_Folder
                                        : Kind_Name,
                              name, AT_FDCWD, 0);
    UnlockAsUsed(entry, -1);
    return entry;
}

int OSFile::MadeAtEnd(const std::string& name, const std::function<bool(struct stat& made)>& make)
{
    const int entry = Reserve(Kind_Made, name, AT_FDCWD, 0);
    if (entry >= 0)
        EntryAt(entry).making.store(true, std::memory_order_release);
    struct stat made;
    if (!make(made))
    {
        Release(entry, false);
        return -1;
    }
    if (entry >= 0)
        Know(EntryAt(entry), made);
    UnlockAsUsed(entry, -1);
    return entry;
}

int OSFile::PlacedAtEnd(const std::string& name, bool mayStandFree)
{
    const int entry = Reserve(Kind_Placed, name, AT_FDCWD, 0);
    if (entry >= 0)
        EntryAt(entry).mayStandFree = mayStandFree;
    UnlockAsUsed(entry, -1);
    return entry;
}

void OSFile::ForgetAtEnd(int entry)
{
    Release(entry, false);
}

void OSFile::DropReplacedAndForget(int entry)
{
    Release(entry, true);
}

void OSFile::RemoveNow(const std::vector<int>& entries)
{
    // An ending on the ending thread meanwhile removes the same, by the same identities, and keeps
    // the entries it began on.
    const pid_t self = getpid();
    RemoveEntries(
        [&](const Entry& entry)
        {
            const int state = entry.state.load(std::memory_order_acquire);
            return entry.owner == self && (state == Slot_Used || state == Slot_Removing) &&
                   std::find(entries.begin(), entries.end(), NumberOf(entry)) != entries.end();
        });
    for (int entry : entries)
        Release(entry, false);
}

void OSFile::EndingSignalsComeTooLate()
{
    int running = Ending_Running;
    if (s_ending.compare_exchange_strong(running, Ending_Done, std::memory_order_seq_cst) ||
        running == Ending_Done)
        return;
    // An ending has begun on another thread, which ends the process.
    WaitForTheEnd();
}

OSFileEndingSignalsHeld::OSFileEndingSignalsHeld()
{
    static const sigset_t s_held = CrashReportEndingSignals();
    pthread_sigmask(SIG_BLOCK, &s_held, &m_previous);
    ++t_making;
    s_making.fetch_add(1, std::memory_order_seq_cst);
    // Nothing more is made once an ending has begun: counted first, so that an ending either waits
    // for this scope or is seen here.
    GiveWayToAnEnding();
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
