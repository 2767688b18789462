#pragma once
// The table of what an ending undoes, as the rooms of the ending share it. Each room does one job:
//   OSFileEndingState.cpp    the ending's state, its deadline and its waits (OSFileEndingState.h);
//   OSFileEndingTable.cpp    the table, its entries' locks and the ending's claim of them;
//   OSFileEndingKept.cpp     the records of the files a command keeps, which prove them kept to a
//                            later write of the same user;
//   OSFileEndingUndo.cpp     undoing what the claimed entries name (the disk calls of an ending), and
//                            dropping what a done command kept;
//   OSFileEndingSaid.cpp     saying, from the table alone, what is not settled at the deadline;
//   OSFileEndingSignals.cpp  the thread that takes the ending signals (no disk call), its start in a
//                            process and in a forked child, and the rules by which other threads give
//                            way to an ending;
//   OSFileEndingDone.cpp     the done marks, an ending signal or the time limit that comes once the
//                            command is done, and the time limit's road;
//   OSFileEndingCrash.cpp    a crash's road.
// Each room says whether its code may run in a signal handler. Not for use beyond them.
#include "filesystem/OSFileEndingState.h"
#include "filesystem/OSFileInternal.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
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

// The longest name of a record of a file kept, without its end (OSFileEndingKept.cpp).
constexpr size_t kRecordName = 200;

// What an ending found at a name a command's write put its file at, once it undid it.
enum Fate : int
{
    Fate_Unknown,
    Fate_Restored,     // the command's own file removed, or the file that stood put back
    Fate_AnothersFile, // a file another write put there since stands, and stays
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
    // The record of the file kept (OSFileEndingKept.cpp): its name in the records' folder without its
    // end, empty for none, and the number in this process of the command whose record it is.
    char record[kRecordName] = {};
    unsigned long command = 0;
    // What the ending found at the name (Kind_Placed), for the lines said of it (Kind_Said).
    std::atomic<int> fate{Fate_Unknown};
    // A line (Kind_Said) said only where the entry `about` met the fate `when`; -1: said always.
    int about = -1;
    int when = Fate_Unknown;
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

// A name a whole write put its file at in place of another, which it keeps.
inline bool IsKept(const Entry& entry)
{
    return entry.kind == Kind_Placed && entry.keeps;
}

inline bool IsClaimed(const Entry& entry, pid_t self)
{
    return entry.state.load(std::memory_order_acquire) == Slot_Removing && entry.owner == self;
}

// ---- the rooms' calls -------------------------------------------------------------------------------

// OSFileEndingTable.cpp (safe in a signal handler). Claims every entry of this process for the
// ending, waiting for those another thread holds until `before` nanoseconds before the deadline.
void ClaimAllOfThisProcess(int64_t before);
// Claims, without waiting, each entry of this process that keeps a file its done command replaced:
// no thread begins to drop it after; one a thread is dropping stays that thread's.
void ClaimWhatADoneCommandKept();

// OSFileEndingKept.cpp. Opens (making it where missing) the folder of this user's records of the
// files kept; false where none can be had (not in a signal handler).
bool OpenKeptRecords();
// The rest is safe in a signal handler. Records the file at `name` in the open folder `folder`,
// before it is kept by the process of `stamp` as `kept` in the folder named `keptFolder` (an entry's
// record is left empty where none could be written).
void RecordKept(Entry& entry, std::string_view stamp, int folder, const char* name, const char* keptFolder,
                const char* kept);
// The record says the command is done with the file: it is to be removed, never put back. Made by
// the one mark of the entry's command, which says so of every record of that command at once.
void MarkKeptRecordDone(Entry& entry);
// Makes the done mark of this process's command `command` (Entry::command), by one create: every
// record of that command says done at once, or none does. Records made from then on are the next
// command's.
void MarkCommandDone(unsigned long command);
// Takes the done mark of this process's last command done back: the command goes on after all.
void TakeTheDoneMarkBack();
// The file is no longer kept: its record goes.
void DropKeptRecord(Entry& entry);

// OSFileEndingUndo.cpp (safe in a signal handler).
// Undoes the command on the calling thread: every entry of this process claimed, each file kept put
// back and, unless `keptOnly` (a crash, which leaves what it made as it stands), what the entries
// name removed. s_undone once it is all done.
void UndoTheCommand(bool keptOnly = false);
// What a thread that crashed holding entries locked had replaced is put back: its rename in flight,
// where it took place, undone.
void PutBackWhatThisThreadHolds();
// Removes the file the entry keeps, where its kept name still holds that very file; 0 where it is
// gone (removed, gone before, or another's file at the name, which stays), else why it stays (an
// errno).
int DropKeptFile(const Entry& entry);
// Each file kept of an entry the ending claimed, put back (again: what is back stays).
void PutBackClaimed();
// A command's files kept are the done command's to drop: their records say so, by one mark made
// before the command is marked done (OSFile::EndingSignalsComeTooLate).
void MarkWhatADoneCommandKept();
// A command done, dropping what it replaced, that crashed or was cut short meanwhile: the files it
// kept that it has not dropped are claimed and go, each where its name still holds that very file.
void DropWhatADoneCommandKept();

// OSFileEndingSaid.cpp (safe in a signal handler). Says, once, the lines the command entered for what
// no ending undoes (OSFile::SaidAtEnd), then for every file of the command that is not settled, where
// it is or may be, from what the table knows alone (no disk call: the disk may not answer).
// `keptOnly` (a crash): the files kept and the renames in flight only. Once the command is done, the
// files it kept that are not dropped, as files to remove when no longer needed.
void SayWhatIsNotSettled(bool keptOnly = false);

// OSFileEndingSignals.cpp. Undoes the command, on a thread of its own where `start` (else the one
// begun), waits for it until the deadline and says what is not settled then.
void UndoWithinTheDeadline(bool start);

// OSFileEndingDone.cpp. An ending signal taken once the command was done: the process ends as
// EndOnceDone says, with the line DoneAtPlacing wrote first; returns where a command began anew
// meanwhile (or the mark was taken back before), for the signal to be taken anew.
void TakeOnceDone();
// An ending signal, or the time limit, that comes once the command is done: the
// process ends with the command's status once it has ended by itself, or at the bound, saying what
// the done command has not dropped. Returns only where a command begins anew meanwhile (the process
// goes on). `said`, where given, is said at the bound after the files (not in a signal handler).
void EndOnceDone(const char* said = nullptr);

// OSFileEndingCrash.cpp (run in the crash's signal handler). What a crash that ends the process puts
// back first; what it says where its handler cut that short at the bound.
void PutBackAtCrash();
void SayWhatACrashLeaves();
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
