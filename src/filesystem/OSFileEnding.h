#pragma once
// What the rooms of the ending share among themselves. Each room does one job:
//   OSFileEndingTable.cpp    the table of what an ending undoes, its entries' locks and the ending's
//                            claim of them;
//   OSFileEndingUndo.cpp     undoing what the claimed entries name (the disk calls of an ending), and
//                            saying what is not settled once the deadline has passed;
//   OSFileEndingSignals.cpp  the thread that takes the ending signals and keeps the deadline (no
//                            disk call), the time limit's road, the done marks;
//   OSFileEndingCrash.cpp    a crash's road.
// What may run in a crash's signal handler says so; the rest may not.
// Not for use beyond them.
#include "filesystem/OSFileInternal.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace OSFileEnding
{
using OSFileDetail::Slot_Free;
using OSFileDetail::Slot_Locked;
using OSFileDetail::Slot_Removing;
using OSFileDetail::Slot_Used;
using OSFileDetail::SlotState;

enum EntryKind : int
{
    Kind_Temporary,     // a whole write's temporary, relative to its folder's descriptor
    Kind_Name,          // a file of this process's in a place of its own, as spelt
    Kind_Folder,        // a folder of this process's in a place of its own, once empty
    Kind_PrivateFolder, // a working folder this process alone fills, with its files
    Kind_Made,          // a file or folder that this process made, as made
    Kind_Placed,        // a name where a whole write of this process may put its file
    Kind_Said,          // a line said once an ending has undone the command, held in `path`
};

struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
};

inline bool IsSame(const struct stat& st, const Identity& identity)
{
    return st.st_dev == identity.device && st.st_ino == identity.inode;
}

inline Identity IdentityOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino};
}

// How far an ending has undone an entry it claimed: said at the deadline where it is not settled.
enum Undone : int
{
    Undone_Not,
    Undone_Begun, // its disk calls are under way: a rename may land after what is said
    Undone_Settled,
};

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
    // How far an ending has undone it (Undone).
    std::atomic<int> undone{Undone_Not};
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
extern Chunk s_first;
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

int NumberOf(const Entry& entry);
Entry& EntryAt(int index);

inline pid_t ThisThread()
{
    return pid_t(syscall(SYS_gettid));
}

// ---- the ending's state, its deadline and its waits (safe in a signal handler) ---------------------

// Whether the process goes on, is done (an ending signal comes too late) or is ending.
enum Ending : int
{
    Ending_Running,
    Ending_Done,
    Ending_Ending,
};
extern std::atomic<int> s_ending;
// The thread undoing the command once the ending has begun, and whether it has undone it all.
extern std::atomic<pid_t> s_undoing;
extern std::atomic<bool> s_undone;
// The moment (CLOCK_MONOTONIC, in nanoseconds) past which nothing is waited for any more: none until
// a second ending signal, the time limit or a crash sets it.
constexpr int64_t kNever = INT64_MAX;
extern std::atomic<int64_t> s_deadline;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);

inline int64_t Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Whether the deadline has passed, or will `before` nanoseconds from now.
inline bool PastTheDeadline(int64_t before = 0)
{
    const int64_t deadline = s_deadline.load();
    return deadline != kNever && Now() >= deadline - before;
}

// From now on nothing is waited for past the bound.
void Hurry();

// Unlocks, the undoing's end and the scopes of making are counted here; a waiter sleeps on the count
// (a futex: the crash's handler waits so too) until it changes or its slice ends.
extern std::atomic<uint32_t> s_changes;
extern std::atomic<int> s_waiters;
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
void Changed();

// Set as what is not settled is said: from then on no entry's undoing begins, so that what was said
// of one not begun holds.
extern std::atomic<bool> s_cutShort;

// Threads that are making what an ending removes, each between entering it and making it
// (OSFileEndingSignalsHeld): an ending waits for them, so that what they make is there to remove.
extern std::atomic<int> s_making;
// constinit: no initialisation call across files, so no program leaves one undefined.
extern thread_local constinit int t_making;

// On the thread that takes the ending signals: whether a second one has come (OSFileEndingSignals.cpp).
bool SecondEndingSignalCame();
extern std::atomic<pid_t> s_endingThread;

// The share of the bound that the undoing's waits for other threads leave to its own calls: what
// no other thread holds is undone by the deadline.
constexpr int64_t kUndoingShare = 1000000000;

// Waits until `settled` holds or the deadline passes (in slices, so that a deadline set meanwhile
// and, on the ending thread, a second ending signal are seen), or `before` nanoseconds before it;
// whether it holds.
template <class Settled> bool WaitUntil(Settled settled, int64_t before = 0)
{
    const bool onEndingThread = s_endingThread.load() == ThisThread();
    s_waiters.fetch_add(1, std::memory_order_seq_cst);
    bool holds;
    for (;;)
    {
        const uint32_t seen = s_changes.load(std::memory_order_seq_cst);
        if ((holds = settled()))
            break;
        const int64_t set = s_deadline.load(), now = Now();
        const int64_t deadline = set == kNever ? kNever : set - before;
        if (now >= deadline)
            break;
        const int64_t slice = std::min<int64_t>(deadline - now, 100000000);
        const timespec wait = {time_t(slice / 1000000000), long(slice % 1000000000)};
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s_changes), FUTEX_WAIT_PRIVATE, seen, &wait, nullptr,
                0);
        // A second ending signal: what the first waits for is waited for within the bound only.
        if (onEndingThread && SecondEndingSignalCame())
            Hurry();
    }
    s_waiters.fetch_sub(1, std::memory_order_seq_cst);
    return holds;
}

// ---- an entry's lock (safe in a signal handler) ---------------------------------------------------

// Locks the entry where it is in the state `expected` (which then holds the state it is in).
inline bool Lock(Entry& entry, int& expected)
{
    if (!entry.state.compare_exchange_strong(expected, Slot_Locked, std::memory_order_seq_cst))
        return false;
    entry.locker.store(ThisThread(), std::memory_order_release);
    return true;
}

inline void Unlock(Entry& entry, SlotState state)
{
    entry.making.store(false, std::memory_order_relaxed);
    entry.inFlight = false;
    entry.locker.store(0, std::memory_order_release);
    entry.state.store(state, std::memory_order_seq_cst);
    Changed();
}

inline bool LockedByAnother(const Entry& entry, pid_t thread)
{
    return entry.state.load(std::memory_order_seq_cst) == Slot_Locked &&
           entry.locker.load(std::memory_order_acquire) != thread;
}

inline bool IsClaimed(const Entry& entry, pid_t self)
{
    return entry.state.load(std::memory_order_acquire) == Slot_Removing && entry.owner == self;
}

// ---- the rooms' calls -------------------------------------------------------------------------------

// OSFileEndingTable.cpp. Claims every entry of this process for the ending, waiting for those
// another thread holds until `before` nanoseconds before the deadline (safe in a signal handler).
void ClaimAllOfThisProcess(int64_t before);

// OSFileEndingUndo.cpp (safe in a signal handler).
// Undoes the command on the calling thread: every entry of this process claimed, each file kept put
// back and, unless `keptOnly` (a crash, which leaves what it made as it stands), what the entries
// name removed. s_undone once it is all done.
void UndoTheCommand(bool keptOnly = false);
// What a thread that crashed holding entries locked had replaced is put back: its rename in flight,
// where it took place, undone.
void PutBackWhatThisThreadHolds();
// Each file kept of an entry the ending claimed, put back (again: what is back stays).
void PutBackClaimed();
// A command done, dropping what it replaced, that crashed meanwhile: the files it kept go.
void DropWhatADoneCommandKept();
// Says, once, the lines the command entered for what no ending undoes (OSFile::SaidAtEnd), then for
// every file of the command that is not settled, where it is or may be, from what the table knows
// alone (no disk call: the disk may not answer). `keptOnly` (a crash): the files
// kept and the renames in flight only.
void SayWhatIsNotSettled(bool keptOnly = false);

// OSFileEndingCrash.cpp (run in the crash's signal handler). What a crash that ends the process puts
// back first; what it says where its handler cut that short at the bound.
void PutBackAtCrash();
void SayWhatACrashLeaves();

// OSFileEndingSignals.cpp. Begins the ending; false where the command was done first or another
// ending has begun (then `was` says which).
bool BeginEnding(int& was);

// Text for stderr, put together with calls safe in a signal handler.
struct Said
{
    char text[3 * PATH_MAX + 256];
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
} // namespace OSFileEnding

// Test seams of the ending's claim: no-ops in the shipped programs (OSFileEndingNoSeams.cpp); a test
// program links its own to order the ending's steps against another thread's.
namespace OSFileEndingSeams
{
// The ending, having waited for the entry to be unlocked, is about to claim it.
void BeforeClaim(int entry);
// The ending tried to claim the entry (`claimed` where it did).
void ClaimTried(int entry, bool claimed);
// A write is about to lock the entry to note the file it put at its name, and has locked it.
void NoteLocking(int entry);
void NoteLocked(int entry);
} // namespace OSFileEndingSeams
