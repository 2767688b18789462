// What an ending signal (an interrupt, a termination, a closed terminal, a quit) removes before the
// process ends: one table of what this process made, which a failed command's removal reads too
// (MadeByCommand::Remove).
//
// It removes, in this order:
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
// Outside its places of its own it never removes a file this process did not make (another user's,
// a hand-saved file, another run's model or log, one put at the name meanwhile), never empties a
// folder, and never removes one that holds anything; nor does it touch what its parent entered (a
// forked child ends with its parent's entries in place).
//
// A command done before the signal came keeps what it made: EndingSignalsComeTooLate marks the
// process done, and a signal handled from then on is ignored. The mark and the handler's start are
// one exchange, so that a command is either done whole or ended whole. A signal taken by any thread,
// the export's time limit (OSFile::RemoveOpenTemporaries) and a crash that ends the process take the
// same road: each waits for a rename in flight on another thread to settle, however long it takes,
// and then puts back every file kept.
#include "core/CrashHandler.h"
#include "filesystem/OSFileInternal.h"

#include "platform/Leftovers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// Every member starts as zero bytes, so that the table is zero storage the system gives, with no
// code at start that writes each entry (and so brings in each of its pages).
struct Entry
{
    std::atomic<int> state{Slot_Free};
    // The thread that holds the entry locked (Slot_Locked); 0 as it takes or gives up the lock.
    std::atomic<pid_t> locker{0};
    // Locked while a caller makes what it names (MadeAtEnd), which may take a lock an ending thread
    // holds: waited for a moment only. Every other lock is held over a few calls of the system that
    // wait for nothing of this process's (a rename, a look, an unlink): waited for however long.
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
    dev_t device = 0;
    ino_t inode = 0;
    char path[PATH_MAX] = {};
    // A name a whole write put its file at (Kind_Placed) in place of another: the file replaced,
    // kept (`keeps`) in the folder open as keptFolder under the name `kept` until the command is
    // done. Where a reader may find the name free for an instant as it is put back (a log), its
    // write may move it aside where the disk cannot exchange names.
    bool mayStandFree = false;
    bool keeps = false;
    int keptFolder = 0;
    dev_t keptDevice = 0;
    ino_t keptInode = 0;
    char kept[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The table grows by chunks linked as they are made, never freed nor moved: a handler walks the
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

// Whether the process goes on, is done (a signal comes too late) or is ending (a signal's removal
// has begun, or a removal before an immediate end).
enum Ending : int
{
    Ending_Running,
    Ending_Done,
    Ending_Ending,
};
std::atomic<int> s_ending{Ending_Running};
static_assert(std::atomic<int>::is_always_lock_free);

bool IsSame(const struct stat& st, const Entry& entry)
{
    return st.st_dev == entry.device && st.st_ino == entry.inode;
}

pid_t ThisThread()
{
    return pid_t(syscall(SYS_gettid));
}

// Locks the entry where it is in the state `expected` (which then holds the state it is in), by a
// thread that holds the ending signals back until it unlocks it.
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
    entry.locker.store(0, std::memory_order_release);
    entry.state.store(state, std::memory_order_release);
}

// Removes the name where it still holds the file or folder known as `entry`'s.
bool RemoveIfSame(int at, const char* name, const Entry& entry)
{
    struct stat st;
    return fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && IsSame(st, entry) &&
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
            entry.kind == Kind_Temporary && entry.known && IsSame(st, entry))
            return true;
    }
    return false;
}

// Whether the private name still holds the very file a command's write replaced.
bool StillKept(const Entry& entry)
{
    struct stat kept;
    return fstatat(entry.keptFolder, entry.kept, &kept, AT_SYMLINK_NOFOLLOW) == 0 &&
           kept.st_dev == entry.keptDevice && kept.st_ino == entry.keptInode;
}

// Puts the file a command's write replaced back at its name, where the name still holds the file
// the write put there: one rename, so that a reader finds the one or the other. Where another
// finished write has taken the name meanwhile, the file kept goes, as it would once the command
// was done: nothing is left hidden in the folder.
void PutBackReplaced(const Entry& entry)
{
    if (!StillKept(entry))
        return;
    struct stat placed;
    if (fstatat(AT_FDCWD, entry.path, &placed, AT_SYMLINK_NOFOLLOW) == 0 && entry.known &&
        IsSame(placed, entry))
        renameat(entry.keptFolder, entry.kept, AT_FDCWD, entry.path);
    else
        unlinkat(entry.keptFolder, entry.kept, 0);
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
                 ((entry.known && IsSame(st, entry)) || IsOwnTemporaryOf(st, self)))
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

// Claims every entry of this process for removal: another thread that goes on
// meanwhile (a command done a moment too late, forgetting what it made) neither frees an entry being
// removed nor takes its slot for another. An entry that another thread holds locked (a rename in
// flight and its record, a file kept being dropped) is waited for until it is unlocked, however
// long: then what it names is known whole. One locked while its caller makes what it names is waited
// for a moment only (the maker may wait for a lock the ending thread holds), as is none that this
// very thread holds (a crash on it): neither keeps a file.
void ClaimAllOfThisProcess()
{
    const pid_t self = getpid();
    const pid_t thread = ThisThread();
    for (Entry& entry : Entries())
    {
        // Sequentially consistent with the ending mark set before: a thread reserving an entry
        // either sees the mark or is seen here (Reserve).
        int state = entry.state.load(std::memory_order_seq_cst);
        for (int waited = 0; state == Slot_Locked && entry.locker.load(std::memory_order_acquire) != thread &&
                             (!entry.making.load(std::memory_order_acquire) || waited < 1000);
             ++waited)
        {
            const timespec millisecond = {0, 1000000};
            nanosleep(&millisecond, nullptr);
            state = entry.state.load(std::memory_order_seq_cst);
        }
        if (entry.owner == self && state == Slot_Used)
            entry.state.compare_exchange_strong(state, Slot_Removing, std::memory_order_acq_rel);
    }
}

bool IsClaimed(const Entry& entry, pid_t self)
{
    return entry.state.load(std::memory_order_acquire) == Slot_Removing && entry.owner == self;
}

void RemoveAllOfThisProcess()
{
    ClaimAllOfThisProcess();
    const pid_t self = getpid();
    RemoveEntries([self](const Entry& entry) { return IsClaimed(entry, self); });
}

// What a signal that comes once a command's file was put in place for good says, once: written as
// the file is put in place (DoneAtPlacing), with the file's name.
char s_doneNotice[PATH_MAX + 128];
std::atomic<size_t> s_doneNoticeSize{0};
// The signal that came too late while the mark is one a put-in-place may take back (NotDoneAtPlacing).
std::atomic<int> s_lateSignal{0};

void RemoveAllAndEnd(int signal)
{
    // A crash being reported ends the process itself, as crashed and with its record whole: the
    // signal waits for it, and does its work only where the process goes on.
    if (CrashReportInProgress())
        CrashReportWaitForTheReport();
    int running = Ending_Running;
    // Done: the signal comes too late and is ignored. Already ending: the thread that began it ends
    // the process.
    if (!s_ending.compare_exchange_strong(running, Ending_Ending, std::memory_order_seq_cst))
    {
        if (const size_t size = s_doneNoticeSize.exchange(0, std::memory_order_acq_rel);
            size > 0 && running == Ending_Done)
        {
            s_lateSignal.store(signal, std::memory_order_release);
            (void)!write(STDERR_FILENO, s_doneNotice, size);
        }
        return;
    }
    RemoveAllOfThisProcess();
    // Held back until the handler returns, the signal then ends the process as it would have
    // without it.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(signal, &byDefault, nullptr);
    raise(signal);
}

std::atomic<bool> s_signalsWatched{false};

// A crash that ends the process before its command is done puts back, before its report, every file
// the command replaced, as an ending signal does; what it made besides stays as a crash leaves it.
// A command already done keeps what it made, and one that a signal is ending goes on being ended on
// its thread.
void PutBackAtCrash()
{
    int running = Ending_Running;
    if (!s_ending.compare_exchange_strong(running, Ending_Ending, std::memory_order_seq_cst))
        return;
    const int saved = errno;
    ClaimAllOfThisProcess();
    const pid_t self = getpid();
    for (const Entry& entry : Entries())
        if (IsClaimed(entry, self) && entry.kind == Kind_Placed && entry.keeps)
            PutBackReplaced(entry);
    errno = saved;
}

// Sets the handler for each ending signal that would end the process by default: a host's own
// handler or an ignored signal is left as it is.
void HandleEndingSignals()
{
    static const bool s_forksWatched = []
    {
        // A child made by fork is a process of its own, neither done nor ending.
        pthread_atfork(nullptr, nullptr,
                       []
                       {
                           s_signalsWatched.store(false, std::memory_order_relaxed);
                           s_ending.store(Ending_Running, std::memory_order_relaxed);
                       });
        CrashReportPutBackAtCrash(&PutBackAtCrash);
        return true;
    }();
    (void)s_forksWatched;
    for (int signal : kEndingSignals)
    {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
            current.sa_handler != SIG_DFL)
            continue;
        struct sigaction action = {};
        action.sa_handler = &RemoveAllAndEnd;
        action.sa_mask = CrashReportEndingSignals();
        // A signal that comes too late is as if it never came: the call it met goes on.
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, nullptr);
    }
}

// A free entry of this process locked by this thread, of that kind and name; -1 when there is none.
// Taken by a thread that holds the ending signals back, while what it names is not made yet: an
// ending signal's handler on another thread either waits for it or has begun before it, in which
// case nothing more is made (the thread waits for the process to end), since the handler's removal
// would pass it by.
int Reserve(int kind, const std::string& name, int folder, size_t nameAt)
{
    if (name.size() >= PATH_MAX)
        return -1;
    WatchEndingSignals();
    Chunk* chunk = &s_first;
    for (int base = 0;; base += kChunkEntries)
    {
        for (int at = 0; at < kChunkEntries; ++at)
        {
            Entry& entry = chunk->entries[at];
            int expected = Slot_Free;
            if (!Lock(entry, expected))
                continue;
            if (s_ending.load(std::memory_order_seq_cst) == Ending_Ending)
            {
                Unlock(entry, Slot_Free);
                for (;;)
                    pause();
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
    entry.device = st.st_dev;
    entry.inode = st.st_ino;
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
            fstatat(AT_FDCWD, entry.path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !IsSame(st, temporary))
            continue;
        // Locked meanwhile: a handler waits for it rather than read half of it.
        OSFileEndingSignalsHeld held;
        if (!Lock(entry, state))
            continue;
        Know(entry, st);
        Unlock(entry, Slot_Used);
    }
}

// Frees the entry, unless an ending has claimed it; one this thread holds locked is unlocked.
void Forget(Entry& entry)
{
    std::atomic<int>& state = entry.state;
    for (int now = state.load(std::memory_order_acquire); now != Slot_Removing;)
    {
        if (now == Slot_Locked && entry.locker.load(std::memory_order_acquire) == ThisThread())
        {
            Unlock(entry, Slot_Free);
            return;
        }
        if (state.compare_exchange_weak(now, Slot_Free, std::memory_order_acq_rel))
            return;
    }
}
} // namespace

namespace OSFileDetail
{
// Looked at once per process, a child made by fork looking again: a host that sets its own handler
// later replaces this one, and should the host's handler end the process, its temporaries are swept
// by a later write, as any killed writer's.
void WatchEndingSignals()
{
    if (!s_signalsWatched.exchange(true, std::memory_order_acq_rel))
        HandleEndingSignals();
}

int ReserveTemporary(const std::string& temporary, int folder, size_t nameAt)
{
    return Reserve(Kind_Temporary, temporary, folder, nameAt);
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
    if (slot < 0)
        return;
    Entry& entry = EntryAt(slot);
    if (entry.kind == Kind_Temporary && entry.known)
        NotePlaced(entry);
    Forget(entry);
}

PlacedName ClaimPlacedName(const struct stat& old)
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
            return {NumberOf(entry), entry.mayStandFree, entry.keeps};
        // Claimed by a handler on another thread that has passed it by: the command is ending.
        if (state == Slot_Removing)
            return {.ending = true};
    }
    return {};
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
        named.keptDevice = replaced->st_dev;
        named.keptInode = replaced->st_ino;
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
    return s_ending.compare_exchange_strong(running, Ending_Done, std::memory_order_acq_rel) ||
           running == Ending_Done;
}

void NotDoneAtPlacing()
{
    s_doneNoticeSize.store(0, std::memory_order_release);
    int done = Ending_Done;
    s_ending.compare_exchange_strong(done, Ending_Running, std::memory_order_acq_rel);
    // A signal that came meanwhile, ignored as too late, is not: it ends the command as it would have.
    if (const int signal = s_lateSignal.exchange(0, std::memory_order_acq_rel))
        raise(signal);
}
} // namespace OSFileDetail

bool OSFile::RemoveOpenTemporaries()
{
    int running = Ending_Running;
    if (!s_ending.compare_exchange_strong(running, Ending_Ending, std::memory_order_seq_cst))
    {
        if (running == Ending_Done)
            return false;
        // A signal's removal has begun on another thread, which ends the process.
        for (;;)
            pause();
    }
    RemoveAllOfThisProcess();
    return true;
}

int OSFile::RemoveAtEnd(const std::string& name, bool folder, bool withFiles)
{
    OSFileEndingSignalsHeld held;
    const int entry = Reserve(withFiles ? Kind_PrivateFolder
                              : folder  ? Kind_Folder
                                        : Kind_Name,
                              name, AT_FDCWD, 0);
    UnlockAsUsed(entry, -1);
    return entry;
}

int OSFile::MadeAtEnd(const std::string& name, const std::function<bool(struct stat& made)>& make)
{
    OSFileEndingSignalsHeld held;
    const int entry = Reserve(Kind_Made, name, AT_FDCWD, 0);
    if (entry >= 0)
        EntryAt(entry).making.store(true, std::memory_order_release);
    struct stat made;
    if (!make(made))
    {
        ForgetEntry(entry);
        return -1;
    }
    if (entry >= 0)
        Know(EntryAt(entry), made);
    UnlockAsUsed(entry, -1);
    return entry;
}

int OSFile::PlacedAtEnd(const std::string& name, bool mayStandFree)
{
    OSFileEndingSignalsHeld held;
    const int entry = Reserve(Kind_Placed, name, AT_FDCWD, 0);
    if (entry >= 0)
        EntryAt(entry).mayStandFree = mayStandFree;
    UnlockAsUsed(entry, -1);
    return entry;
}

void OSFile::ForgetAtEnd(int entry)
{
    ForgetEntry(entry);
}

void OSFile::DropReplacedAndForget(int slot)
{
    if (slot < 0)
        return;
    Entry& entry = EntryAt(slot);
    OSFileEndingSignalsHeld held;
    // Claimed by an ending: it puts the file back, or drops it where the name is another's. Locked
    // by another thread (its write noting the name's new file): a moment later it is not.
    for (int state = Slot_Used; !Lock(entry, state); state = Slot_Used)
        if (state != Slot_Locked)
            return;
    if (entry.kind == Kind_Placed && entry.keeps)
    {
        if (StillKept(entry))
            unlinkat(entry.keptFolder, entry.kept, 0);
        close(entry.keptFolder);
        entry.keeps = false;
    }
    // Freed as it is unlocked: no ending finds the name known without the file it kept, and so
    // none removes the new file once the old one is gone.
    Unlock(entry, Slot_Free);
}

void OSFile::RemoveNow(const std::vector<int>& entries)
{
    // No signal on this thread comes between; one on another thread removes the same, by the same
    // identities, and keeps the entries it began on.
    OSFileEndingSignalsHeld held;
    const pid_t self = getpid();
    RemoveEntries(
        [&](const Entry& entry)
        {
            const int state = entry.state.load(std::memory_order_acquire);
            return entry.owner == self && (state == Slot_Used || state == Slot_Removing) &&
                   std::find(entries.begin(), entries.end(), NumberOf(entry)) != entries.end();
        });
    for (int entry : entries)
        ForgetEntry(entry);
}

void OSFile::EndingSignalsComeTooLate()
{
    // The handler first, so that a signal before the mark still finds it: it then ends the command
    // whole, and after the mark it is ignored.
    HandleEndingSignals();
    int running = Ending_Running;
    if (s_ending.compare_exchange_strong(running, Ending_Done, std::memory_order_acq_rel) ||
        running == Ending_Done)
        return;
    // A signal's removal has begun on another thread, which ends the process.
    for (;;)
        pause();
}

OSFileEndingSignalsHeld::OSFileEndingSignalsHeld()
{
    static const sigset_t s_held = CrashReportEndingSignals();
    pthread_sigmask(SIG_BLOCK, &s_held, &m_previous);
}

OSFileEndingSignalsHeld::~OSFileEndingSignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}
